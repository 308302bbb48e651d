// The enumerations of the handling-balance results, written as their texts.
#pragma once

#include <cstdint>

#include "json/schema.h"

namespace telemetry {

enum class BalanceTier : std::uint8_t { None, Rotation, Steering, SteeringYaw };
enum class BalanceLean : std::uint8_t { Understeer, Neutral, Oversteer, Mixed };
enum class BalancePhase : std::uint8_t { Entry, Mid, Exit };

}  // namespace telemetry

namespace telemetry::json {

TELEMETRY_JSON_ENUM(BalanceTier, "none", "rotation", "steering", "steering_yaw");
TELEMETRY_JSON_ENUM(BalanceLean, "understeer", "neutral", "oversteer", "mixed");
TELEMETRY_JSON_ENUM(BalancePhase, "entry", "mid", "exit");

}  // namespace telemetry::json
