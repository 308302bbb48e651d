// Logger mounting: a logger can sit in the car in any orientation, so its
// accelerometer and gyroscope axes need not point along the car. The
// estimation compares half-second averages of the accelerometer with the
// longitudinal and lateral accelerations that follow from GPS speed and
// heading, and with gravity, and finds the rotation from the sensor frame to
// the vehicle frame (Horn's closed-form absolute orientation). When the
// rotation passes its checks the inertial channels are rewritten in the
// vehicle frame; what cannot be measured or confirmed is withheld, with the
// logged values kept as "_Raw" series and one warning.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry::xrk {

inline constexpr std::string_view kMountingWarning =
    "Logger IMU mounting could not be measured against GPS; its accelerometer or gyro channels are "
    "withheld "
    "(logged values kept as _Raw)";

using Matrix3 = std::array<std::array<double, 3>, 3>;  // vehicle = W * sensor
using ClaimedNames = std::set<std::string>;
using ChannelRefs = std::vector<const Channel*>;

struct GpsMotionBucket {
  double longitudinal_g = 0.0;
  double lateral_g = 0.0;
  double heading_rate = 0.0;  // deg/s
  double speed = 0.0;         // m/s
  double duration_ms = 0.0;
};

// How an inertial unit's axis channels matched the three axis codes.
enum class ImuTripleStatus : std::uint8_t {
  Complete,   // one channel per code
  Duplicate,  // a code occurs more than once
  Missing,    // a code is missing
};

struct ImuTriple {
  ImuTripleStatus status = ImuTripleStatus::Missing;
  std::array<const Channel*, 3> channels{};  // sensor-axis order (status 0)
  std::array<int, 3> axis_map{0, 1, 2};      // vehicle axis carried by each channel
  double limit = 0.0;
};

struct AxisClass {
  bool matched = false;
  int axis = 2;
};
AxisClass classify_accelerometer_axis(std::string_view text);
AxisClass classify_gyroscope_axis(std::string_view text);

ImuTriple select_imu_triple(const ChannelRefs& channels, const std::array<std::uint16_t, 3>& codes,
                            AxisClass (*classify)(std::string_view), double limit);

// 500 ms buckets of GPS motion keyed by floor(t / 500), ascending.
std::map<std::int64_t, GpsMotionBucket> gps_motion_buckets(const std::vector<GPSPoint>& points);

// --- Application on the capture's data ---

std::optional<std::string> series_name_of_channel(const Channel& channel,
                                                  const ChannelSeriesMap& series);
std::optional<std::string> pick_unclaimed_channel(const Channel& channel,
                                                  const ChannelSeriesMap& series,
                                                  const ClaimedNames& claimed);
void copy_raw_imu_channels(const ChannelRefs& first, const ChannelRefs& second,
                           ChannelSeriesMap& series, const std::vector<NativeChannelSeries>& native,
                           const ClaimedNames& claimed);
void withhold_imu_channels(const ChannelRefs& channels, ChannelSeriesMap& series,
                           std::vector<NativeChannelSeries>& native);

using SeriesRef = const std::vector<TimedSample>*;
std::optional<TimedSample> rotate_imu_sample(const std::array<SeriesRef, 3>& series, int i,
                                             const TimedSample& sample, const Matrix3& W,
                                             const std::array<int, 3>& axis_map, double limit);
std::array<std::vector<TimedSample>, 3> rotate_imu_triple(const std::array<SeriesRef, 3>& series,
                                                          const Matrix3& W,
                                                          const std::array<int, 3>& axis_map,
                                                          double limit);

struct ImuRotationPlan {
  std::vector<std::pair<std::string, std::vector<TimedSample>>> inserts;
  std::vector<std::string> removals;
  std::vector<std::pair<std::size_t, std::vector<TimedSample>>> native_replacements;
};
std::optional<ImuRotationPlan> plan_imu_rotation(const ImuTriple& triple, const Matrix3& W,
                                                 const ChannelSeriesMap& series,
                                                 const std::vector<NativeChannelSeries>& native,
                                                 const ClaimedNames& claimed);
void commit_imu_rotation(ImuRotationPlan plan, ChannelSeriesMap& series,
                         std::vector<NativeChannelSeries>& native);

// Horn's rotation from matched (sensor mean a, vehicle vector b) pairs.
Matrix3 horn_rotation(
    const std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>>& pairs);

// Runs the estimation over the capture's data; returns the warning when some
// inertial channels were withheld.
std::optional<std::string> estimate_logger_mounting(const std::vector<Channel>& channels,
                                                    ChannelSeriesMap& series,
                                                    std::vector<NativeChannelSeries>& native,
                                                    const std::vector<GPSPoint>& points);

}  // namespace telemetry::xrk
