// The enumerations of the handling-balance results, written as their texts.
// The JSON schemas and codecs of these records: analysis/balance/balance_enums_json.h.
#pragma once

#include <cstdint>

namespace telemetry {

enum class BalanceTier : std::uint8_t { None, Rotation, Steering, SteeringYaw };
enum class BalanceLean : std::uint8_t { Understeer, Neutral, Oversteer, Mixed };
enum class BalancePhase : std::uint8_t { Entry, Mid, Exit };

}  // namespace telemetry
