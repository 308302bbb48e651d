// Why the session summary proposes its next focus.
// The JSON schemas and codecs of these records: analysis/coaching/coaching_enums_json.h.
#pragma once

#include <cstdint>
#include <optional>

namespace telemetry {

enum class NextFocusReason : std::uint8_t {
  Landed,
  ChangedButSlower,
  KeepWorking,
  TopOpportunity,
  NotMeasured
};

}  // namespace telemetry
