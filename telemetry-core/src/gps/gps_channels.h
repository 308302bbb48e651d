// GPS fix and derived channels. A capture keeps its GPS fixes as GPSPoint
// records, but the analyses also want the GPS quantities as time-stamped
// channels, plus channels that exist only by derivation: travelled distance,
// road slope, longitudinal and lateral acceleration, yaw rate and turn radius.
//
// The fixes handed to these operations carry their speed in km/h (a capture's
// fixes hold m/s; the callers pass a copy with speeds multiplied by 3.6).
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gps/velocity_g.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// Channel name -> samples in the order they were appended; a name is present
// only once it has a sample.
using ChannelSampleTable = ChannelSeriesMap;

// Derived channel names that a stretch of fixes would yield.
using DerivedChannelNames = std::set<std::string>;

// The distance driven before a stretch (read) and after it (written), so that
// GPS Distance continues across stretches.
struct DistanceCarry {
  double distance_offset_m = 0.0;
  std::optional<double> last_distance_m;
};

inline constexpr std::string_view kGpsSpeedChannel = "GPS Speed";
inline constexpr std::string_view kGpsHeadingChannel = "GPS Heading";
inline constexpr std::string_view kGpsAltitudeChannel = "GPS Altitude";
inline constexpr std::string_view kGpsNsatChannel = "GPS Nsat";
inline constexpr std::string_view kGpsPosAccuracyChannel = "GPS PosAccuracy";
inline constexpr std::string_view kGpsSpdAccuracyChannel = "GPS SpdAccuracy";
inline constexpr std::string_view kGpsDistanceChannel = "GPS Distance";
inline constexpr std::string_view kGpsSlopeChannel = "GPS Slope";
inline constexpr std::string_view kGpsLonAccChannel = "GPS LonAcc";
inline constexpr std::string_view kGpsLatAccChannel = "GPS LatAcc";
inline constexpr std::string_view kGpsGyroChannel = "GPS Gyro";
inline constexpr std::string_view kGpsRadiusChannel = "GPS Radius";

// Initial bearing from A to B, degrees in [0, 360).
double initial_bearing_deg(double lat_a, double lon_a, double lat_b, double lon_b);

void push_channel_sample(ChannelSampleTable& table, std::string_view name, std::int64_t t_ms,
                         double value);

// The unit of the fixes' `speed` as handed to the operations below. They are
// specified on km/h fixes; a caller holding a capture's m/s fixes may pass
// them with `Mps` instead of a copy multiplied by 3.6 and gets exactly the
// same samples (each speed is multiplied by 3.6 where it is read).
enum class FixSpeedUnit : std::uint8_t { Kmh, Mps };

// One optional quantity of a fix as a timed sample: present values only, no
// range test (the speed in the fix's own unit).
inline std::optional<TimedSample> altitude_sample(const GPSPoint& p) {
  if (!p.altitude) return std::nullopt;
  return TimedSample{p.timestamp_ms, *p.altitude};
}
inline std::optional<TimedSample> speed_sample(const GPSPoint& p) {
  if (!p.speed) return std::nullopt;
  return TimedSample{p.timestamp_ms, *p.speed};
}
inline std::optional<TimedSample> heading_sample(const GPSPoint& p) {
  if (!p.heading) return std::nullopt;
  return TimedSample{p.timestamp_ms, *p.heading};
}

// GPS Speed, Heading, Altitude, Nsat, PosAccuracy and SpdAccuracy of every
// fix whose field is present.
void gps_fix_channels(std::span<const GPSPoint> fixes, ChannelSampleTable& table,
                      FixSpeedUnit unit = FixSpeedUnit::Kmh);

// GPS Distance, Slope, LonAcc, LatAcc, Gyro and Radius of one stretch. A
// series this call starts is made room for `expected_samples` samples (the
// stretch's fixes when 0): a caller deriving a recording stretch by stretch
// passes all of its fixes, so that no series grows by copies.
void add_derived_gps_channels(std::span<const GPSPoint> fixes, DistanceCarry& carry,
                              ChannelSampleTable& table, FixSpeedUnit unit = FixSpeedUnit::Kmh,
                              std::size_t expected_samples = 0);

// GPS LonAcc and GPS LatAcc alone, as add_derived_gps_channels gives them,
// for a caller that reads no other derived channel.
void add_gps_acceleration_channels(std::span<const GPSPoint> fixes, ChannelSampleTable& table,
                                   FixSpeedUnit unit = FixSpeedUnit::Kmh);

// The same walk, recording only which derived channels get a sample.
void derive_gps_channels(std::span<const GPSPoint> fixes, DistanceCarry& carry,
                         DerivedChannelNames& names);

// All twelve channels of one fix list (distance from 0).
ChannelSampleTable gps_channel_table(std::span<const GPSPoint> fixes);

// Whether row k is the row before it written again while the fix says it
// moves: the same position, speed and heading under a later stamp, at a
// speed (1 m/s or more) that would have carried it on. Its speed belongs to
// the earlier fix's time, not its stamp, so it gives no G and no point of a
// lap; a fix standing still keeps its rows.
bool copied_while_moving(std::span<const GPSPoint> fixes, std::size_t k,
                         FixSpeedUnit unit = FixSpeedUnit::Kmh);

// Time, speed (m/s) and heading of every fix for which both are known or can
// be estimated from its neighbours.
std::vector<GpsMotionSample> gps_motion_samples(std::span<const GPSPoint> fixes,
                                                FixSpeedUnit unit = FixSpeedUnit::Kmh);

// Time, speed (m/s) and course of fix i: its own speed and heading when
// present, else estimated from its neighbours; none when an estimate fails.
std::optional<GpsMotionSample> fix_speed_and_course(std::span<const GPSPoint> fixes, std::size_t i,
                                                    FixSpeedUnit unit = FixSpeedUnit::Kmh);

// Course at fix i from the nearest fixes at least 0.5 m away (steps of at
// most 1000 ms, at most 2000 ms in all), backward first.
std::optional<double> course_from_neighbours(std::span<const GPSPoint> fixes, std::size_t i);

}  // namespace telemetry
