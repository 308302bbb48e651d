/*
 * Turns a capture into one record per lap, holding points with time, distance, position and
 * channel values. Both public builders end in assemble, which resolves the channel streams once,
 * sorts the fixes and asks lap_fix_streams for each lap's cleaned fixes and distances. That
 * function rates the laps by gap and length, projects one representative lap as a reference path
 * with gates, and derives each lap's distance axis with it. Laps, fixes and results share one
 * index order throughout, so no step may drop or reorder a lap.
 */
#include "parsers/lap_stream/lap_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "geo/fix_rules.h"
#include "geo/fix_windows.h"
#include "parsers/lap_stream/channel_streams.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr std::size_t kPreviewPoints = 500;
constexpr double kGateWidthM = 40.0;
constexpr double kMaxGpsKmh = 500.0;
constexpr double kVspdTrustKmh = 18.0;

// Speeds keep the unit of the fix. A missing or non-finite speed leaves the default of
// TimedPosition in place, so NaN never travels on as a speed.
std::vector<TimedPosition> to_timed_points(std::span<const GPSPoint> fixes) {
  std::vector<TimedPosition> out;
  out.reserve(fixes.size());
  for (const GPSPoint& f : fixes) {
    TimedPosition t;
    t.latitude = f.latitude;
    t.longitude = f.longitude;
    t.time_ms = static_cast<double>(f.timestamp_ms);
    if (f.speed && std::isfinite(*f.speed)) t.speed = *f.speed;
    out.push_back(t);
  }
  return out;
}

// Gives one record per lap in the order of `laps`, even for a lap without fixes, whose point list
// is then empty. With `preview` a lap has at most kPreviewPoints points and carries no
// descriptors, native channels or alias sources.
std::vector<CaptureLap> assemble(const CaptureTelemetry& capture, std::span<const Lap> laps,
                                 bool preview) {
  const std::vector<ChannelStream> streams = build_channel_streams(capture);
  const std::vector<NativeSeriesPeriod> series = native_series_periods(capture.native_series);
  std::set<std::string> series_keys;
  for (const NativeChannelSeries& s : capture.native_series) series_keys.insert(s.descriptor.key);
  // These pointers refer to elements of `streams`, so that vector must not change while the laps
  // are sampled. Keys that a native series also provides are left out, because their values come
  // from `series`.
  std::vector<const ChannelStream*> own_streams;
  for (const ChannelStream& s : streams) {
    if (!series_keys.contains(s.key)) own_streams.push_back(&s);
  }
  const std::vector<GPSPoint> fixes = sorted_valid_fixes(capture.gps_points);
  std::vector<LapFixStream> lap_fixes = lap_fix_streams(fixes, laps);
  const std::vector<TimedSample> gps_speed = gps_speed_samples(fixes);
  // Milliseconds to microseconds: fixes 100 ms apart give 100000. Without a positive step the
  // median is 0, and so is the period.
  const std::uint32_t gps_speed_period_us =
      truncate_to<std::uint32_t>(median_sample_interval_ms(gps_speed) * 1000.0);

  std::vector<CaptureLap> out;
  out.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const Lap& lap = laps[i];
    LapFixStream& stream = lap_fixes[i];
    CaptureLap record;
    record.lap_number = lap.number;
    record.lap_time_ms = lap.time_ms;
    record.start_time_ms = lap.start_time_ms;
    record.valid = lap.valid;
    record.timing_source = lap.timing_source;
    record.timing_resolution_ms = lap.timing_resolution_ms;
    const std::size_t n = stream.fixes.size();
    const std::size_t w = preview ? std::min(n, kPreviewPoints) : n;
    record.points.reserve(w);
    for (std::size_t k = 0; k < w; ++k) {
      // Spreads w picks evenly over n fixes and always includes the first and the last: with n =
      // 1001 and w = 500, k = 1 gives 1000 / 499 = 2 and k = 499 gives 1000. When w equals n this
      // is simply k. A single point is handled apart because w - 1 would divide by zero, and the
      // 128-bit product cannot overflow.
      const std::size_t fi =
          w == 1
              ? 0
              : static_cast<std::size_t>((static_cast<unsigned __int128>(k) * (n - 1)) / (w - 1));
      const GPSPoint& f = stream.fixes[fi];
      CaptureLapPoint p;
      p.t = saturating_sub(f.timestamp_ms, lap.start_time_ms);
      p.d = fi < stream.distances_m.size() ? stream.distances_m[fi] : 0.0;
      p.lat = f.latitude;
      p.lon = f.longitude;
      p.channels = sample_channels_at(own_streams, series, f.timestamp_ms);
      if (f.speed) {
        const double v = *f.speed * 3.6;
        // The factor 3.6 takes m/s to km/h, so 10 becomes 36. A NaN speed fails both comparisons
        // and adds nothing.
        if (v >= 0.0 && v <= kMaxGpsKmh) {
          p.channels.insert_or_assign("GPS_Speed", v);
          const auto vspd = p.channels.find("VSPD");
          // The GPS speed fills in a missing VSPD and replaces one that reads 1 or less while GPS
          // shows at least 18 km/h. At 50 km/h a VSPD of 0 becomes 50; at 10 km/h it stays 0.
          if (vspd == p.channels.end() || !(v < kVspdTrustKmh || vspd->second > 1.0)) {
            p.channels.insert_or_assign("VSPD", v);
          }
        }
      }
      record.points.push_back(std::move(p));
    }
    if (!preview) {
      LapStreamChannelSet set =
          lap_channel_set(streams, series, series_keys, gps_speed, gps_speed_period_us, lap);
      record.channel_descriptors = std::move(set.descriptors);
      record.native_channels = std::move(set.native_channels);
      record.channel_alias_sources = std::move(set.alias_sources);
    }
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

// Preview of the capture's own laps. Laps numbered 0 or without a positive time are dropped first,
// so the result can be shorter than capture.laps.
std::vector<CaptureLap> build_lap_streams(const CaptureTelemetry& capture) {
  std::vector<Lap> laps;
  for (const Lap& l : capture.laps) {
    if (l.number != 0 && l.time_ms > 0) laps.push_back(l);
  }
  return assemble(capture, laps, true);
}

// Full-resolution streams for the caller's laps, taken as they are: nothing is filtered, so
// results match `laps` index by index.
std::vector<CaptureLap> build_lap_streams_for_laps(const CaptureTelemetry& capture,
                                                   std::span<const Lap> laps) {
  return assemble(capture, laps, false);
}

// Picks among the eligible candidates whose value lies within 3 % of the median. For 1000, 1010
// and 1500 the median is 1010 and the margin 30.3, so 1500 is out. Of the rest, one without a gap
// beats one with a gap, then the smaller key wins, and a full tie keeps the earlier index.
std::optional<std::size_t> pick_representative_lap(std::span<const LapCandidate> candidates) {
  std::vector<double> values;
  for (const LapCandidate& c : candidates) {
    if (c.eligible && c.value > 0.0) values.push_back(c.value);
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end(), total_order_less);
  // For an even count this is the upper of the two middle values, so it is always the value of a
  // real candidate.
  const double median = values[values.size() / 2];
  std::optional<std::size_t> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const LapCandidate& c = candidates[i];
    if (!(c.eligible && c.value > 0.0) || !(std::fabs(c.value - median) <= 0.03 * median)) continue;
    if (!kept) {
      kept = i;
      continue;
    }
    const LapCandidate& k = candidates[*kept];
    if ((!c.has_gap && k.has_gap) || (c.has_gap == k.has_gap && c.key < k.key)) kept = i;
  }
  return kept;
}

// Projects around the centre of the bounding box of the points. NaN coordinates are kept out of
// the box but their points are still projected, so path.points stays parallel to the input. Fewer
// than two points, or a path without positive length, give none.
std::optional<ProjectedPath> project_lap_path(std::span<const TimedPosition> points) {
  if (points.size() < 2) return std::nullopt;
  double min_lat = std::numeric_limits<double>::infinity();
  double max_lat = -min_lat;
  double min_lon = min_lat;
  double max_lon = -min_lat;
  for (const TimedPosition& p : points) {
    if (!std::isnan(p.latitude)) {
      min_lat = std::min(min_lat, p.latitude);
      max_lat = std::max(max_lat, p.latitude);
    }
    if (!std::isnan(p.longitude)) {
      min_lon = std::min(min_lon, p.longitude);
      max_lon = std::max(max_lon, p.longitude);
    }
  }
  ProjectedPath path;
  path.centre_latitude = (min_lat + max_lat) / 2.0;
  path.centre_longitude = (min_lon + max_lon) / 2.0;
  path.projection = LocalProjection::at(path.centre_latitude, path.centre_longitude);
  path.points.reserve(points.size());
  for (const TimedPosition& p : points)
    path.points.push_back(path.projection.project(p.latitude, p.longitude));
  path.cumulative = cumulative_distances(points, path.projection);
  if (path.cumulative.empty() || !(path.cumulative.back() > 0.0)) return std::nullopt;
  return path;
}

LapGeometryValue lap_geometry_value(std::span<const TimedPosition> points, double start_ms,
                                    double end_ms) {
  const std::vector<TimedPosition> w = fix_window(points, start_ms, end_ms);
  return {series_has_gap(w), distance_between_times(points, start_ms, end_ms)};
}

// Lists of unequal length give none, not false. The window runs from the first to the last entry,
// so the times are expected in ascending order.
std::optional<bool> track_has_gps_gap(std::span<const double> latitudes,
                                      std::span<const double> longitudes,
                                      std::span<const double> times_ms) {
  if (latitudes.size() != longitudes.size() || latitudes.size() != times_ms.size())
    return std::nullopt;
  std::vector<TimedPosition> points;
  points.reserve(times_ms.size());
  for (std::size_t i = 0; i < times_ms.size(); ++i)
    points.push_back({std::nullopt, latitudes[i], longitudes[i], times_ms[i]});
  const double a = points.empty() ? 0.0 : points.front().time_ms;
  const double b = points.empty() ? 0.0 : points.back().time_ms;
  return lap_geometry_value(points, a, b).has_gap;
}

std::vector<LapFixStream> lap_fix_streams(std::span<const GPSPoint> fixes,
                                          std::span<const Lap> laps) {
  const FixSegmentIndex index = build_fix_segments(fixes);
  std::vector<std::vector<GPSPoint>> cleaned;
  std::vector<std::vector<TimedPosition>> points;
  std::vector<LapCandidate> candidates;
  cleaned.reserve(laps.size());
  points.reserve(laps.size());
  // The first pass must cover all laps before the second starts, since the reference is chosen
  // among them. An invalid lap stays ineligible but still gets its fixes and an axis. The key is
  // the lap time, so the faster of two equally good laps wins.
  for (const Lap& lap : laps) {
    cleaned.push_back(
        lap_window_fixes(fixes, index, lap.start_time_ms, lap.end_time_ms, std::nullopt));
    points.push_back(to_timed_points(cleaned.back()));
    LapCandidate c;
    c.key = lap.time_ms;
    c.eligible = lap.valid;
    if (lap.valid) {
      const LapGeometryValue g =
          lap_geometry_value(points.back(), static_cast<double>(lap.start_time_ms),
                             static_cast<double>(lap.end_time_ms));
      c.has_gap = g.has_gap;
      c.value = g.length_m;
    }
    candidates.push_back(c);
  }
  std::optional<ReferenceLapPath> reference;
  if (const auto r = pick_representative_lap(candidates)) {
    const Lap& lap = laps[*r];
    const std::vector<TimedPosition> w = fix_window(
        points[*r], static_cast<double>(lap.start_time_ms), static_cast<double>(lap.end_time_ms));
    if (auto path = project_lap_path(w)) {
      reference.emplace();
      // The gates are computed from the path before it is moved into the reference; the other
      // order would read a moved-from path.
      reference->gates = gates_along_path(*path, kGateWidthM);
      reference->path = std::move(*path);
    }
  }
  std::vector<LapFixStream> out;
  out.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    LapGeometryInput input{&laps[i], cleaned[i], points[i]};
    // Without a reference the axis is built from the lap alone. It must be finished before
    // cleaned[i] is moved out below, because the input is made from those fixes.
    LapDistanceAxis axis = lap_distance_axis(input, reference ? &*reference : nullptr);
    out.push_back({std::move(cleaned[i]), std::move(axis.distances_m)});
  }
  return out;
}

// Both names must match the same pair byte for byte; "gps_speed" under another display name is not
// a GPS channel here.
bool is_gps_channel_name(std::string_view key, std::string_view display_name) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"GPS Speed", "gps_speed"},       {"GPS Slope", "gps_slope"},
      {"GPS LonAcc", "gps_lonacc"},     {"GPS LatAcc", "gps_latacc"},
      {"GPS Radius", "gps_radius"},     {"GPS Heading", "gps_heading"},
      {"GPS Altitude", "gps_altitude"}, {"GPS Distance", "gps_distance"},
      {"GPS Nsat", "gps_nsat"},         {"GPS Gyro", "gps_gyro"}};
  for (const auto& [display, k] : kPairs) {
    if (display == display_name && k == key) return true;
  }
  return false;
}

}  // namespace telemetry
