// One legacy telemetry record: a record read at a ")(" boundary whose values
// are taken as signed 16-bit integers without any channel definition. Kept
// light: the capture record includes it.
#pragma once

#include <cstdint>
#include <vector>

namespace telemetry {

struct LegacyRecord {
  std::vector<double> values;  // raw signed 16-bit readings, never absent
  std::int64_t time_ms = 0;
  std::uint8_t channel_id = 0;  // low byte of the record's channel index
  friend bool operator==(const LegacyRecord&, const LegacyRecord&) = default;
};

}  // namespace telemetry
