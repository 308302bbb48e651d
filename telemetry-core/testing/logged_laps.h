// Laps as a logger records them, for tests that build captures by hand.
#pragma once

#include <cstdint>

#include "telemetry/records/capture.h"

namespace telemetry::testing {

inline Lap logged_lap(std::uint16_t number, std::int64_t start_ms, std::int64_t end_ms,
                      bool valid = true) {
  Lap l;
  l.number = number;
  l.start_time_ms = start_ms;
  l.end_time_ms = end_ms;
  l.time_ms = end_ms - start_ms;
  l.valid = valid;
  return l;
}

}  // namespace telemetry::testing
