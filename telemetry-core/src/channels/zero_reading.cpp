/*
 * Supplies the two checks that zero_reading_channels combines: samples reading only zero, and AVI
 * column names to skip.
 */
#include "channels/zero_reading.h"

namespace telemetry {

bool samples_read_only_zero(std::span<const TimedSample> samples) {
  for (const auto& s : samples)
    if (!(s.value == 0.0)) return false;
  return true;
}

bool is_avi_column_name(std::string_view name) {
  return name == "avitime" || name == "aviindex" || name == "avisynctime" || name == "avifileindex";
}

}  // namespace telemetry
