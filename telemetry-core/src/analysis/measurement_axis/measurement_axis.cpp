/*
 * Converts the host's telemetry points into per-lap channel arrays and lines the analysed result
 * up with those points again. Points without a usable time or distance are filtered out first, and
 * the rest are resolved into channels and passed with the source laps to
 * prepare_analysis_lap_channels. expand_to_measurement_axis then uses the kept indices to put
 * every sample back at its host position, with filler in the gaps. The kept indices are therefore
 * the link between both ends: entry k names the host point behind sample k.
 */
#include "telemetry/analysis/measurement_axis/measurement_axis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "analysis/measurement_axis/measurement_axis_internal.h"
#include "analysis/measurement_axis/point_time.h"
#include "gps/fix_rules.h"
#include "math/constants.h"

namespace telemetry {
namespace {

constexpr double kMaxRawAccelerationOffsetMs = 100.0;
constexpr double kGThreshold = 3.5;
// Equals 2^32 - 1, the largest unsigned 32-bit value; it is compared with the time after rounding.
constexpr double kMaxKeptTimeMs = 4294967295.0;

using NamedValues = std::vector<std::pair<std::string, std::optional<double>>>;

// One point's channel values before a final source is chosen. The named list keeps its order and
// may hold duplicates, and steering_unavailable overrides any steering value present.
struct SampleRecord {
  std::optional<double> brake, throttle, lateral_g, longitudinal_g, steering;
  std::optional<NamedValues> named;
  bool steering_unavailable = false;
};

// In these four lists the order is the priority, as first_named stops at the first name with a
// finite value. The GPS names appear again among the general aliases, where they no longer match
// anything because resolve_g has already tried them.
constexpr std::array<std::string_view, 4> kGpsLat = {"GPS LatAcc", "GPS_LatAcc", "gps_latacc",
                                                     "lat_accel_g"};
constexpr std::array<std::string_view, 13> kLatAliases = {
    "latG", "lateralG",  "GPS LatAcc", "GPS_LatAcc", "gps_latacc", "lat_accel_g", "LatA",
    "ALAT", "lateral_g", "lat_g",      "Lateral G",  "LatAcc",     "LateralAcc"};
constexpr std::array<std::string_view, 4> kGpsLon = {"GPS LonAcc", "GPS_LonAcc", "gps_lonacc",
                                                     "long_accel_g"};
constexpr std::array<std::string_view, 16> kLonAliases = {
    "longG",  "longitudinalG", "GPS LonAcc",     "GPS_LonAcc",     "gps_lonacc", "long_accel_g",
    "InlA",   "ALON",          "longitudinal_g", "long_g",         "lon_g",      "Longitudinal G",
    "LonAcc", "LongAcc",       "InlineAcc",      "LongitudinalAcc"};

// Treats NaN and infinity like a missing value, so callers can move on to their next source.
std::optional<double> usable(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

// The first entry of `name`, when it holds a finite value.
std::optional<double> named_value(const SampleRecord& r, std::string_view name) {
  if (!r.named) return std::nullopt;
  for (const auto& [n, v] : *r.named) {
    // Stops at the first match even when its value is unusable; a later duplicate of the name is
    // not consulted.
    if (n == name) return usable(v);
  }
  return std::nullopt;
}

// Follows the order of `names`, not that of the record, and passes over a name whose value is
// missing or not finite.
template <std::size_t N>
std::optional<double> first_named(const SampleRecord& r,
                                  const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (auto v = named_value(r, name)) return v;
  }
  return std::nullopt;
}

// The point's own field wins, then the lower-case name, then the capitalised one. The result is
// held to 0 to 100, so 104 becomes 100.
std::optional<double> resolve_pedal(const SampleRecord& r, const std::optional<double>& own,
                                    std::string_view lower, std::string_view upper) {
  auto v = usable(own);
  if (!v) v = named_value(r, lower);
  if (!v) v = named_value(r, upper);
  if (v) *v = std::clamp(*v, 0.0, 100.0);
  return v;
}

// Named GPS channels come before the point's own field, and the general aliases are the last
// resort.
template <std::size_t N, std::size_t M>
std::optional<double> resolve_g(const SampleRecord& r, const std::optional<double>& own,
                                const std::array<std::string_view, N>& gps,
                                const std::array<std::string_view, M>& aliases) {
  auto v = first_named(r, gps);
  if (!v) v = usable(own);
  if (!v && r.named) v = first_named(r, aliases);
  // A magnitude above 3.5 is taken to be in m/s² and converted: 9.8 becomes about 1 g, while 3.4
  // is kept as it is.
  if (v && std::abs(*v) > kGThreshold) *v /= kStandardGravity;
  return v;
}

std::optional<double> resolve_steering(const SampleRecord& r) {
  if (r.steering_unavailable) return std::nullopt;
  // A steering field that is present but not finite ends the search, unlike the pedals, which
  // would go on to the named channels.
  if (r.steering) return usable(r.steering);
  for (std::string_view name : {"steeringAngle", "Steering Angle", "STAN"}) {
    if (auto v = named_value(r, name)) return v;
  }
  return std::nullopt;
}

// One entry per record, 0 where a record has none; empty when none has any.
template <class Resolve>
std::vector<double> channel_list(const std::vector<SampleRecord>& records, Resolve resolve) {
  std::vector<double> out;
  out.reserve(records.size());
  bool any = false;
  for (const auto& r : records) {
    const auto v = resolve(r);
    any = any || v.has_value();
    out.push_back(v.value_or(0.0));
  }
  if (!any) out.clear();
  return out;
}

// The check before inserting makes the first of several equal names win, the same choice
// named_value makes on the unkeyed list.
PointChannels to_keyed(const NamedValues& values) {
  PointChannels out;
  for (const auto& [name, v] : values) {
    if (!out.find(name)) out.insert_or_replace(name, v);
  }
  return out;
}

NamedValues from_keyed(const PointChannels& values) {
  NamedValues out;
  out.reserve(values.size());
  for (const auto& e : values) out.emplace_back(e.key, e.value);
  return out;
}

// Yields the records in point order. A lap whose channels are already resolved is copied straight
// from its points; otherwise the raw channels go through build_cockpit_lap_channels, and each
// value a row lacks falls back to the point's own.
std::vector<SampleRecord> sample_records(const HostLapTelemetry& lap,
                                         std::span<const HostTelemetryPoint* const> pts) {
  std::vector<SampleRecord> records;
  records.reserve(pts.size());
  if (lap.channels_resolved) {
    for (const auto* p : pts) {
      records.push_back({p->brake, p->throttle, p->lateral_g, p->longitudinal_g, p->steering,
                         p->channels, p->steering_unavailable});
    }
    return records;
  }
  LapChannelsRequest request;
  request.lap_number = lap.lap_number;
  request.is_valid = lap.is_valid;
  request.raw_channels = lap.raw_channels;
  request.channel_descriptors = lap.channel_descriptors;
  request.channel_alias_sources = lap.channel_alias_sources;
  request.max_raw_acceleration_offset_ms = kMaxRawAccelerationOffsetMs;
  request.points.reserve(pts.size());
  for (const auto* p : pts) {
    CockpitPoint c{p->t, p->brake, p->throttle, p->lateral_g, p->longitudinal_g, std::nullopt};
    if (p->channels) c.channels = to_keyed(*p->channels);
    request.points.push_back(std::move(c));
  }
  const auto rows = build_cockpit_lap_channels(request);
  // Row i is paired with point i, so the loop is bounded by the shorter of the two.
  const std::size_t n = std::min(rows.size(), pts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = pts[i];
    const auto& row = rows[i];
    SampleRecord r;
    r.brake = row.brake ? row.brake : p->brake;
    r.throttle = row.throttle ? row.throttle : p->throttle;
    r.lateral_g = row.lateral_g ? row.lateral_g : p->lateral_g;
    r.longitudinal_g = row.longitudinal_g ? row.longitudinal_g : p->longitudinal_g;
    // The row's named channels replace the point's whole list; the two are not merged.
    if (row.channels) {
      r.named = from_keyed(*row.channels);
    } else {
      r.named = p->channels;
    }
    // Steering is not part of the request, so it comes from the point itself.
    r.steering = p->steering;
    r.steering_unavailable = p->steering_unavailable;
    records.push_back(std::move(r));
  }
  return records;
}

// Each entry of `prepared` at the point's sample position, else `fallback`.
template <class T>
std::vector<T> spread(const std::vector<T>& prepared,
                      const std::vector<std::optional<std::size_t>>& position, T fallback) {
  std::vector<T> out;
  out.reserve(position.size());
  for (const auto& pos : position)
    out.push_back(pos && *pos < prepared.size() ? prepared[*pos] : fallback);
  return out;
}

// A point that was not kept gets false, which marks its filler values as not covered.
std::vector<bool> spread_flags(const std::vector<bool>& prepared,
                               const std::vector<std::optional<std::size_t>>& position) {
  std::vector<bool> out;
  out.reserve(position.size());
  for (const auto& pos : position)
    out.push_back(pos && *pos < prepared.size() ? bool(prepared[*pos]) : false);
  return out;
}

// Stretches arrays with one entry per kept point to one entry per host point. With five host
// points and kept indices 0, 2, 3, the positions are 0, none, 1, 2, none, so speeds 50, 60, 70
// become 50, -1, 60, 70, -1.
AxisAnalysisLap expand_to_measurement_axis(MeasuredAnalysisLap prepared,
                                           const HostLapTelemetry& host,
                                           const MeasurementAxisLap& axis) {
  const std::size_t n = host.points.size();
  // With nothing dropped the arrays already match the host points, and the missing time list tells
  // the caller so.
  if (axis.kept_points.size() == n) return {std::move(prepared), std::nullopt};
  std::vector<std::optional<std::size_t>> position(n);
  for (std::size_t k = 0; k < axis.kept_points.size(); ++k) {
    if (axis.kept_points[k] < n) position[axis.kept_points[k]] = k;
  }
  LapTelemetryData& lap = prepared.lap;
  // Distances are taken from the host again rather than spread, so a dropped point keeps whatever
  // distance it came with.
  lap.d.clear();
  for (const auto& p : host.points) lap.d.push_back(p.distance);
  lap.speed = spread(lap.speed, position, -1.0);
  for (auto* list :
       {&lap.brake, &lap.throttle, &lap.lat_g, &lap.lon_g, &lap.steering, &lap.lat, &lap.lon}) {
    *list = spread(*list, position, 0.0);
  }
  // Yaw rate has an empty optional as filler, and a lap without the channel keeps its empty list.
  if (!lap.yaw_rate.empty()) lap.yaw_rate = spread(lap.yaw_rate, position, std::optional<double>{});
  if (lap.speed_resolution_mph) {
    lap.speed_resolution_mph = spread(*lap.speed_resolution_mph, position, std::optional<double>{});
  }
  if (lap.speed_from_gps) lap.speed_from_gps = spread_flags(*lap.speed_from_gps, position);
  NativeChannelCoverage& c = prepared.coverage;
  for (auto* flags :
       {&c.lat_g, &c.lon_g, &c.throttle, &c.brake, &c.steering, &c.speed, &c.yaw_rate}) {
    *flags = spread_flags(*flags, position);
  }
  // The lap's own time list is left at one entry per kept point; the full-length times are
  // returned beside it.
  std::vector<double> times;
  times.reserve(n);
  for (const auto& p : host.points) times.push_back(point_time_rounded(p.t));
  return {std::move(prepared), std::move(times)};
}

// Shared body of both public overloads. An error from the channel preparation is returned
// unchanged and no laps are produced.
template <class Source>
std::expected<std::vector<AxisAnalysisLap>, std::string> analysis_laps(
    std::span<const Source> sources, std::span<const HostLapTelemetry> laps) {
  const auto axes = measurement_axis_for_laps(laps);
  std::vector<LapTelemetryData> telemetry;
  telemetry.reserve(axes.size());
  // Copied rather than moved, since the axes are used again below for their kept indices.
  for (const auto& a : axes) telemetry.push_back(a.telemetry);
  auto prepared = prepare_analysis_lap_channels(sources, telemetry);
  if (!prepared) return std::unexpected(prepared.error());
  // Laps are matched by position, so only as many are built as all three lists can supply.
  const std::size_t n = std::min({prepared->size(), laps.size(), axes.size()});
  std::vector<AxisAnalysisLap> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(expand_to_measurement_axis(std::move((*prepared)[i]), laps[i], axes[i]));
  }
  return out;
}

}  // namespace

// Accepts any selection of the lap's points. The pedal, g and steering lists do not depend on the
// axis check below, and each may be empty if no point supplies a value.
LapTelemetryData lap_telemetry_from_points(const HostLapTelemetry& host,
                                           std::span<const HostTelemetryPoint* const> pts) {
  const auto records = sample_records(host, pts);
  LapTelemetryData lap;
  // All or nothing: a single point with a non-finite time or distance leaves time, distance, speed
  // and position empty and the length 0, so callers wanting those arrays must filter first.
  const bool axis = std::all_of(pts.begin(), pts.end(), [](const HostTelemetryPoint* p) {
    return std::isfinite(p->t) && std::isfinite(p->distance);
  });
  double length = 0.0;
  if (axis) {
    for (const auto* p : pts) {
      lap.t.push_back(point_time_whole_ms(p->t));
      lap.d.push_back(p->distance);
      // Minus one stands for a missing speed because 0 is a valid reading for a stationary car.
      lap.speed.push_back(p->speed && std::isfinite(*p->speed) && *p->speed >= 0.0 ? *p->speed
                                                                                   : -1.0);
      lap.lat.push_back(valid_latitude_or_zero(p->lat, p->lon));
      lap.lon.push_back(valid_longitude_or_zero(p->lat, p->lon));
      if (!std::isnan(p->distance)) length = std::max(length, p->distance);
    }
  }
  lap.brake = channel_list(
      records, [](const SampleRecord& r) { return resolve_pedal(r, r.brake, "brake", "Brake"); });
  lap.throttle = channel_list(records, [](const SampleRecord& r) {
    return resolve_pedal(r, r.throttle, "throttle", "Throttle");
  });
  lap.lat_g = channel_list(records, [](const SampleRecord& r) {
    return resolve_g(r, r.lateral_g, kGpsLat, kLatAliases);
  });
  lap.lon_g = channel_list(records, [](const SampleRecord& r) {
    return resolve_g(r, r.longitudinal_g, kGpsLon, kLonAliases);
  });
  lap.steering = channel_list(records, resolve_steering);

  const double number = host.lap_number;
  // Converting NaN or an out-of-range double to an integer is undefined, and clamp lets NaN
  // through, so NaN is tested first. A number of 70000 becomes 65535.
  lap.lap_number =
      std::isnan(number) ? 0 : static_cast<std::uint16_t>(std::clamp(number, 0.0, 65535.0));
  lap.lap_time_ms = point_time_whole_ms(host.lap_time_ms);
  lap.track_length = length;
  return lap;
}

// Uses every point without filtering, unlike measurement_axis_for_laps, so one unmeasurable point
// empties the axis arrays.
LapTelemetryData measurement_axis_for_lap(const HostLapTelemetry& lap) {
  std::vector<const HostTelemetryPoint*> pts;
  pts.reserve(lap.points.size());
  for (const auto& p : lap.points) pts.push_back(&p);
  return lap_telemetry_from_points(lap, pts);
}

// Returns ascending indices, which expand_to_measurement_axis later reads as the sample order.
// Negative times are dropped, but a negative distance is kept as long as it is finite.
std::vector<std::size_t> keep_measurable_points(const HostLapTelemetry& lap) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lap.points.size(); ++i) {
    const auto& p = lap.points[i];
    if (std::isfinite(p.t) && p.t >= 0.0 && point_time_rounded(p.t) <= kMaxKeptTimeMs &&
        std::isfinite(p.distance)) {
      out.push_back(i);
    }
  }
  return out;
}

// The pointers refer into lap.points, so they are valid only while that vector lives and is not
// resized. Indices past the end are skipped.
std::vector<const HostTelemetryPoint*> points_at_indices(const HostLapTelemetry& lap,
                                                         std::span<const std::size_t> indices) {
  std::vector<const HostTelemetryPoint*> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) {
    if (i < lap.points.size()) out.push_back(&lap.points[i]);
  }
  return out;
}

std::vector<MeasurementAxisLap> measurement_axis_for_laps(std::span<const HostLapTelemetry> laps) {
  std::vector<MeasurementAxisLap> out;
  out.reserve(laps.size());
  for (const auto& lap : laps) {
    MeasurementAxisLap m;
    m.kept_points = keep_measurable_points(lap);
    m.telemetry = lap_telemetry_from_points(lap, points_at_indices(lap, m.kept_points));
    // The length is measured again over all host points, including those dropped for their time.
    // If the last point, at 1000 m, has a NaN time and the last kept one is at 500 m, the track
    // length is still 1000. This must follow the assignment of telemetry, which would otherwise
    // overwrite it.
    double length = 0.0;
    for (const auto& p : lap.points) {
      if (std::isfinite(p.distance)) length = std::max(length, p.distance);
    }
    m.telemetry.track_length = length;
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<std::vector<AxisAnalysisLap>, std::string> measurement_axis_analysis_laps(
    std::span<const StoredLapJson> source_laps, std::span<const HostLapTelemetry> laps) {
  return analysis_laps(source_laps, laps);
}

std::expected<std::vector<AxisAnalysisLap>, std::string> measurement_axis_analysis_laps(
    std::span<const AnalysisStoredLap> source_laps, std::span<const HostLapTelemetry> laps) {
  return analysis_laps(source_laps, laps);
}

}  // namespace telemetry
