// Why the session summary proposes its next focus.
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
