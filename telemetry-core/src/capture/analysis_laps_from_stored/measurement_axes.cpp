// A measurement axis built elsewhere (times, distances, positions, speeds)
// filled with the channels of the stored lap of its number, read from the
// lap's own series alone; with, per point, whether a real sample of the lap
// gave each driver input.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/analysis_laps_from_stored/stored_lap_stages_internal.h"
#include "gps/fix_rules.h"
#include "telemetry/gps/fix_windows.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/units.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

bool axis_dimensions_agree(const LapTelemetryData& axis) {
  const std::size_t n = axis.t.size();
  return axis.d.size() == n && axis.speed.size() == n && axis.lat.size() == n &&
         axis.lon.size() == n;
}

// Coverage: a real sample of the lap at the point that passes the
// channel's test.
NativeChannelCoverage native_coverage(const ViewRefs& own, const ChannelRoleAvailability& roles,
                                      std::span<const LapStreamFix> pseudo) {
  NativeChannelCoverage cover;
  const auto covered = [&](bool role, AnalysisChannel c, auto test, std::vector<bool>& flags) {
    flags.reserve(pseudo.size());
    for (const LapStreamFix& point : pseudo) {
      const auto v = role ? sample_series_at(own.r[c], point.timestamp_ms) : std::nullopt;
      flags.push_back(v && test(*v));
    }
  };
  const auto g = [](double v) { return std::fabs(v) <= kMaxPointG; };
  const auto pedal = [](double v) { return pedal_percent(v).has_value(); };
  covered(*roles.lat_g, kLatG, g, cover.lat_g);
  covered(*roles.lon_g, kLonG, g, cover.lon_g);
  covered(*roles.throttle, kThrottle, pedal, cover.throttle);
  covered(*roles.brake, kBrake, pedal, cover.brake);
  covered(
      *roles.steering, kSteering, [](double) { return true; }, cover.steering);
  return cover;
}

// The uncertainty of each GPS speed, judged by the stored fixes around the
// fix that lies exactly at the point's time; none elsewhere.
std::vector<std::optional<double>> gps_speed_resolution(std::span<const LapStreamFix> pseudo,
                                                        std::span<const double> speed_mph,
                                                        const std::vector<bool>& from_gps,
                                                        std::span<const GPSPoint> fixes,
                                                        std::int64_t start, std::int64_t end) {
  const std::size_t n = pseudo.size();
  std::vector<std::optional<double>> resolution(n);
  std::vector<LapStreamFix> session_fixes;
  session_fixes.reserve(fixes.size());
  for (const GPSPoint& f : fixes)
    session_fixes.push_back(
        {saturating_add(start, f.timestamp_ms), f.latitude, f.longitude, f.speed});
  const SpeedResolutionContext context = speed_resolution_context({}, start, end, session_fixes);
  for (std::size_t i = 0; i < n; ++i) {
    if (!from_gps[i]) continue;
    const SpeedAt cur{static_cast<double>(pseudo[i].timestamp_ms), speed_mph[i]};
    const auto at = std::lower_bound(context.gps.begin(), context.gps.end(), cur.t,
                                     [](const SpeedAt& x, double t) { return x.t < t; });
    if (at == context.gps.end() || at->t != cur.t) continue;
    resolution[i] = speed_resolution_at_fix(
        context, SpeedSource::Gps, cur, static_cast<std::size_t>(at - context.gps.begin()), true);
  }
  return resolution;
}

// Speeds of a lap without a speed channel: each point's GPS speed at exactly
// its time when the lap has GPS speeds at all (the speed source times are
// their fixes'), else the axis' own speeds.
void set_gps_speeds(LapTelemetryData& out, const LapTelemetryData& axis,
                    std::span<const LapStreamFix> pseudo, std::span<const GPSPoint> fixes,
                    std::int64_t start, std::int64_t end) {
  const std::size_t n = pseudo.size();
  std::vector<std::int64_t> gps_times = gps_speed_fix_times(fixes);
  std::vector<bool> from_gps(n, false);
  std::vector<std::optional<double>> resolution(n);
  if (!gps_times.empty()) {
    out.speed = speed_mph_per_point(pseudo);
    from_gps = non_negative_mask(out.speed);
    resolution = gps_speed_resolution(pseudo, out.speed, from_gps, fixes, start, end);
  } else {
    out.speed = axis.speed;
  }
  out.speed_resolution_mph = std::move(resolution);
  out.speed_from_gps = std::move(from_gps);
  out.channel_source_t.speed = std::move(gps_times);
}

// Speeds of a lap with a speed channel: where each point's speed came from
// and how finely its source resolves it.
void set_channel_speed_sources(LapTelemetryData& out, std::span<const LapStreamFix> pseudo,
                               const LapSeries& own, const ViewRefs& view, std::int64_t start,
                               std::int64_t end) {
  out.speed_from_gps = speeds_from_gps(pseudo, view.r[kSpeedMps]);
  const SpeedResolutionContext context =
      speed_resolution_context(own[kSpeedMps], start, end, pseudo);
  out.speed_resolution_mph =
      speed_resolution_per_point(pseudo, out.speed, view.r[kSpeedMps], view.r[kSpeedMps], context);
}

// A point whose axis speed is no speed, or where the lap's speed channel
// reads none, has no speed (-1).
void mark_speedless_points(LapTelemetryData& out, const LapTelemetryData& axis,
                           std::span<const LapStreamFix> pseudo, const ViewRefs& view,
                           bool speed_channel) {
  for (std::size_t i = 0; i < pseudo.size(); ++i) {
    if (!(axis.speed[i] >= 0.0)) out.speed[i] = -1.0;
    if (speed_channel &&
        speed_at_time(view.r[kSpeedMps], pseudo[i].timestamp_ms, pseudo[i].speed).source ==
            SpeedSource::None) {
      out.speed[i] = -1.0;
    }
  }
}

// What the stored lap cannot give stays the axis': the values of roles it
// lacks, the track length and turns; the lap's number, time and timing are
// the stored lap's.
void keep_axis_values(LapTelemetryData& out, const LapTelemetryData& axis,
                      const AnalysisStoredLap& stored) {
  const ChannelRoleAvailability& roles = out.channel_roles;
  if (!*roles.lat_g) out.lat_g = axis.lat_g;
  if (!*roles.lon_g) out.lon_g = axis.lon_g;
  if (!*roles.brake) out.brake = axis.brake;
  if (!*roles.throttle) out.throttle = axis.throttle;
  if (!*roles.steering) out.steering = axis.steering;
  out.track_length = axis.track_length;
  out.turn_windows = axis.turn_windows;
  out.lap_number = stored.number;
  out.lap_time_ms = stored.time_ms;
  out.timing_source = stored.timing_source;
  out.timing_resolution_ms = stored.timing_resolution_ms;
}

}  // namespace

std::expected<MeasuredAnalysisLap, std::string> check_measurement_axes(
    const SessionStage& s, const LapTelemetryData& axis) {
  if (!axis_dimensions_agree(axis)) return std::unexpected("Measurement axis dimensions differ");
  const auto found = find_stored_lap(s.laps, axis.lap_number);
  if (found == s.laps.end()) return std::unexpected("Measurement source lap missing");
  const auto index = static_cast<std::size_t>(found - s.laps.begin());
  const AnalysisStoredLap& stored = *found;
  const std::int64_t start = s.offsets[index];
  const std::int64_t end = saturating_add(start, stored.time_ms);
  Lap window;
  window.number = stored.number;
  window.time_ms = stored.time_ms;
  window.start_time_ms = start;
  window.end_time_ms = end;
  const LapSeries own = lap_channel_series(stored, start, s.brake[index]);
  ViewRefs view;
  for (std::size_t c = 0; c < kChannelCount; ++c) view.r[c] = series_ref(own[c]);

  const std::vector<GPSPoint> fixes = sorted_valid_fixes(stored.fixes);
  const std::vector<LapStreamFix> pseudo = measurement_pseudo_fixes(axis, start, fixes);

  MeasuredAnalysisLap result;
  result.lap = build_axis_lap(window, pseudo, axis.d, view);
  LapTelemetryData& out = result.lap;
  set_roles_and_provenance(out, stored, s.flags);
  out.channel_source_t = channel_source_times(own, start, end, out.channel_roles);
  drop_yaw_outside_lap(out, stored);
  out.channel_source_samples = channel_source_samples(own, start, end, out.t, out.channel_roles);
  result.coverage = native_coverage(view, out.channel_roles, pseudo);

  const bool speed_channel = !own[kSpeedMps].empty();
  if (speed_channel) {
    set_channel_speed_sources(out, pseudo, own, view, start, end);
  } else {
    set_gps_speeds(out, axis, pseudo, fixes, start, end);
  }
  mark_speedless_points(out, axis, pseudo, view, speed_channel);
  keep_axis_values(out, axis, stored);
  return result;
}

std::vector<LapStreamFix> measurement_pseudo_fixes(const LapTelemetryData& axis,
                                                   std::int64_t lap_start,
                                                   std::span<const GPSPoint> sorted_fixes) {
  const std::size_t n = std::min({axis.t.size(), axis.lat.size(), axis.lon.size()});
  std::vector<LapStreamFix> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    LapStreamFix f{saturating_add(lap_start, axis.t[i]), axis.lat[i], axis.lon[i], std::nullopt};
    const auto it =
        std::lower_bound(sorted_fixes.begin(), sorted_fixes.end(), axis.t[i],
                         [](const GPSPoint& p, std::int64_t t) { return p.timestamp_ms < t; });
    if (it != sorted_fixes.end() && it->timestamp_ms == axis.t[i] && it->speed) f.speed = it->speed;
    out.push_back(f);
  }
  return out;
}

}  // namespace telemetry
