// One recording as the logger's session list describes it. Filled from the
// logger's CSV by the device link; written as JSON by the companion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dravik {

struct DeviceSession {
  std::string name;        // always ends with ".xrz"
  std::uint64_t size = 0;  // bytes
  std::string date;
  std::string time;
  std::uint32_t laps = 0;
  std::uint32_t best_lap = 0;
  std::uint32_t best_time_ms = 0;
  std::string driver;
  std::string track;
  std::string vehicle;
  std::string championship;
  std::string venue_type;
  std::string vehicle_type;
  std::string mode;
  std::string track_type;
  std::string test_duration;
  std::optional<double> max_speed;
  std::string max_speed_raw;
  std::string end_reason;
  std::optional<double> track_lat;
  std::optional<double> track_lon;
  std::string race_mode;
  std::string partial_lap_name;
  std::string partial_lap_type;
  std::string partial_lap_time;
  std::string partial_lap_distance;
  std::string partial_lap_max_speed;
  friend bool operator==(const DeviceSession&, const DeviceSession&) = default;
};

}  // namespace dravik
