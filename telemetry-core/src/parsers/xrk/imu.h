// Inertial channels of an XRK recording: the measurement codes that make a
// channel an accelerometer, gyroscope or magnetometer channel (never its
// name), the zero-offset table the CAL sections carry, and the spike repair
// of inertial series.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parsers/xrk/bytes.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

// The logger's own axis codes, sensor axes 1, 2, 3.
inline constexpr std::uint16_t kAccelerometerAxisCodes[3] = {4355, 4483, 4611};
inline constexpr std::uint16_t kGyroscopeAxisCodes[3] = {4357, 4485, 4613};

struct ImuCalibrationTable {
  std::unordered_map<std::uint16_t, float> offsets;  // axis code -> zero offset
  bool present = false;
};

// Reads the calibration table from 40-byte CAL windows (12-byte header and the
// first 28 payload bytes), in file order; a later record of a code replaces
// an earlier one.
ImuCalibrationTable read_imu_calibration(const std::vector<Bytes>& records);

bool is_imu_axis_code(std::uint16_t code);

// Short name -> some_id, later channels replacing earlier ones.
std::unordered_map<std::string, std::uint16_t> imu_code_by_short_name(
    const std::vector<Channel>& channels);

// The series name is a channel's short name whose code's quantity is 3 or 5
// (motion) / 3, 5 or 37 (any inertial sensor).
bool is_imu_motion_series(const std::unordered_map<std::string, std::uint16_t>& lookup,
                          std::string_view name);
bool is_imu_series(const std::unordered_map<std::string, std::uint16_t>& lookup,
                   std::string_view name);

// Repairs out-of-range and isolated spike values of every inertial series in
// place (values only; times and counts stay).
void repair_imu_spikes(ChannelSeriesMap& series, const std::vector<Channel>& channels);

// The spike repair of one series of values (exposed for tests): hard limit and
// median limit of its class.
void repair_spikes(std::vector<double>& values, double hard_limit, double median_limit);

}  // namespace telemetry::xrk
