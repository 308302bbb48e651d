/*
 * Measures how one lap runs through one stretch of track. The raw channels become samples whose
 * distance and time strictly rise, a window is cut from them with both ends interpolated at the
 * exact boundary distances, and the metrics, the evenly spaced trace and the technique are read
 * from that window. A window that starts beyond its end runs over the finish line and is served by
 * appending the lap's samples again, shifted by one lap. Broken timing or a gap ends the
 * measurement with an exclusion reason, while a missing channel only leaves its own values empty.
 * Samples prepared once can serve many windows of the same lap.
 */
#include "telemetry/analysis/segments/traversal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "telemetry/math/sample_math.h"
#include "analysis/segments/definition_internal.h"
#include "analysis/segments/g_thresholds.h"
#include "analysis/segments/traversal_internal.h"
#include "gps/fix_rules.h"
#include "math/constants.h"
#include "telemetry/analysis/source_interval/source_interval.h"
#include "telemetry/math/units.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// Allows for rounding at the lap's ends: a fix may lie this far past the lap length, and a window
// over the line accepts samples that miss either end by this much.
constexpr double kDistanceSlackM = 0.001;
// Floor of the gap limit, which is otherwise three median intervals: a median of 100 ms gives 1500
// ms rather than 300, a median of 1000 ms gives 3000.
constexpr double kMinGapLimitMs = 1500.0;

using Reason = SegmentExclusionReason;

// A sample without a flag counts as available, so an empty flag list allows the whole channel.
bool flag_allows(const std::vector<bool>& flags, std::size_t i) {
  return i >= flags.size() || flags[i];
}

// A channel is used only with one value per sample and some finite,
// non-zero value where the channel is available.
bool channel_accepted(const std::vector<double>& values, const std::vector<bool>& flags,
                      std::size_t n) {
  if (values.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // One such value accepts the channel, and its zeros then count as real readings. A channel of
    // nothing but zeros is turned down as a whole, so a brake that reads 0 all lap gives no brake
    // values rather than "not braking".
    if (std::isfinite(values[i]) && values[i] != 0.0 && flag_allows(flags, i)) return true;
  }
  return false;
}

std::optional<double> usable_value(bool accepted, const std::vector<double>& values,
                                   const std::vector<bool>& flags, std::size_t i) {
  // The index test matters for the G channels, which are read without the length check of
  // channel_accepted and may be shorter than the lap.
  if (!accepted || i >= values.size() || !flag_allows(flags, i) || !std::isfinite(values[i]))
    return std::nullopt;
  return values[i];
}

std::optional<double> lerp(const std::optional<double>& a, const std::optional<double>& b,
                           double f) {
  // A value missing on either side stays missing; nothing is carried over from the other side.
  if (!a || !b) return std::nullopt;
  return *a + (*b - *a) * f;
}

// Whole milliseconds of an offset, saturating; NaN gives 0.
std::int64_t to_ms(double x) { return round_to<std::int64_t>(x); }

// A G channel counts as measured when the lap marks it so and carries values.
bool measured_lon_g(const LapTelemetryData& lap) {
  return lap.channel_roles.lon_g == true && !lap.lon_g.empty();
}
bool measured_lat_g(const LapTelemetryData& lap) {
  return lap.channel_roles.lat_g == true && !lap.lat_g.empty();
}

}  // namespace

// The median time between neighbouring samples, 0 when there are fewer than two. With an even
// number of gaps it is the upper of the two middle ones: 100, 100, 200 and 300 give 200.
double lap_interval_median_ms(std::span<const SegmentLapSample> samples) {
  if (samples.size() < 2) return 0.0;
  std::vector<double> diffs;
  diffs.reserve(samples.size() - 1);
  for (std::size_t i = 1; i < samples.size(); ++i)
    diffs.push_back(samples[i].elapsed_ms - samples[i - 1].elapsed_ms);
  const auto mid = diffs.begin() + static_cast<std::ptrdiff_t>(diffs.size() / 2);
  // Only the middle element has to land in its sorted place, so a full sort is not needed.
  std::nth_element(diffs.begin(), mid, diffs.end());
  return *mid;
}

// Works in two passes: the first picks the fixes to keep and gives up on the lap at the first
// broken one, the second reads every channel at the kept indexes. The result has at least two
// samples with strictly rising distance and time, and the interpolation depends on that when it
// divides by the distance between neighbours.
std::expected<std::vector<SegmentLapSample>, SegmentExclusionReason> segment_lap_samples(
    const SegmentLapInput& input) {
  const auto& lap = input.telemetry;
  const auto& avail = input.channel_availability;
  const double length = lap.lap_length();
  const std::size_t n = lap.d.size();
  // Distance and time are read with the same index, so they must pair up one to one.
  if (!std::isfinite(length) || !(length > 0.0) || n < 2 || lap.t.size() != n ||
      lap.lap_time_ms <= 0) {
    return std::unexpected(Reason::MissingTiming);
  }
  // A sample that repeats the distance of the one before (a fix that did not
  // move, or the same fix twice) places nothing new on the lap's distance
  // axis: the first sample at that distance stands for it. Distances that go
  // back, and times that do not go forward, are broken timing.
  std::vector<std::size_t> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = lap.d[i];
    if (!std::isfinite(d) || d < 0.0 || d > length + kDistanceSlackM)
      return std::unexpected(Reason::MissingTiming);
    if (!kept.empty()) {
      const std::size_t p = kept.back();
      // The comparison is with the last kept fix, not the last one read. Distances 5, 5, 5, 9 at
      // 100, 200, 300, 400 ms keep the first and the last, so a standstill becomes one interval of
      // 300 ms and can later count as a gap.
      if (d == lap.d[p]) {
        if (!(lap.t[i] >= lap.t[p])) return std::unexpected(Reason::MissingTiming);
        continue;
      }
      if (!(d > lap.d[p]) || !(lap.t[i] > lap.t[p])) return std::unexpected(Reason::MissingTiming);
    }
    kept.push_back(i);
  }
  // Dropping repeats can leave a single sample, for instance when the car did not move at all.
  if (kept.size() < 2) return std::unexpected(Reason::MissingTiming);
  // Channels are judged over all n raw fixes, including those dropped as repeats, because the
  // channel vectors are still indexed by raw fix.
  const bool throttle = channel_accepted(lap.throttle, avail.throttle, n);
  const bool brake = channel_accepted(lap.brake, avail.brake, n);
  const bool steering = channel_accepted(lap.steering, avail.steering, n);
  const bool rpm = channel_accepted(input.engine_channels.rpm, avail.rpm, n);
  const bool gear = channel_accepted(input.engine_channels.gear, avail.gear, n);
  const bool measured_lon = measured_lon_g(lap);
  // Speed stands in for longitudinal G only when the lap has no measured channel. Holes in a
  // measured channel stay empty, so the two sources do not mix within a lap.
  const bool derived_lon = !measured_lon && lap.speed.size() == n;
  // A negative speed counts as missing, as does one that is not finite.
  auto speed_at = [&](std::size_t i) -> std::optional<double> {
    if (i < lap.speed.size() && std::isfinite(lap.speed[i]) && lap.speed[i] >= 0.0)
      return lap.speed[i];
    return std::nullopt;
  };

  std::vector<SegmentLapSample> out(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::size_t i = kept[k];
    auto& s = out[k];
    s.distance_m = lap.d[i];
    // Time from the lap's first fix. The subtraction is done in 128 bits because the difference of
    // two extreme 64-bit times could overflow.
    s.elapsed_ms = static_cast<double>(static_cast<__int128>(lap.t[i]) - lap.t[0]);
    s.speed_mph = speed_at(i);
    if (measured_lon) {
      s.longitudinal_g = usable_value(true, lap.lon_g, avail.lon_g, i);
    } else if (derived_lon && s.speed_mph) {
      // The slope is taken between the raw fixes on either side, dropped repeats included, and is
      // one-sided at the lap's first and last fix. A fall from 60 to 50 mph over 200 ms comes to
      // about -2.28 g.
      const std::size_t j0 = i == 0 ? 0 : i - 1;
      const std::size_t j1 = std::min(i + 1, n - 1);
      const auto v0 = speed_at(j0), v1 = speed_at(j1);
      if (v0 && v1) {
        const double dt_s =
            static_cast<double>(static_cast<__int128>(lap.t[j1]) - lap.t[j0]) / 1000.0;
        const double g = (*v1 - *v0) * kMpsPerMph / dt_s / kStandardGravity;
        // Raw neighbours may share the same time when a fix is repeated; the division by zero then
        // gives no finite number and the value stays empty.
        if (std::isfinite(g)) s.longitudinal_g = g;
      }
    }
    // Latitude and longitude are set together or not at all.
    if (i < lap.lat.size() && i < lap.lon.size()) {
      const double la = lap.lat[i], lo = lap.lon[i];
      if (is_usable_position(la, lo)) {
        s.lat = la;
        s.lon = lo;
      }
    }
    // The G channels pass `true` here, so unlike the pedals they are kept even when they are zero
    // throughout or shorter than the lap.
    s.lateral_g = usable_value(true, lap.lat_g, avail.lat_g, i);
    s.throttle_pct = usable_value(throttle, lap.throttle, avail.throttle, i);
    s.brake_pct = usable_value(brake, lap.brake, avail.brake, i);
    s.steering_deg = usable_value(steering, lap.steering, avail.steering, i);
    s.rpm = usable_value(rpm, input.engine_channels.rpm, avail.rpm, i);
    s.gear = usable_value(gear, input.engine_channels.gear, avail.gear, i);
  }
  return out;
}

std::expected<SegmentLapSamples, SegmentExclusionReason> prepared_lap_samples(
    const SegmentLapInput& lap) {
  auto samples = segment_lap_samples(lap);
  if (!samples) return std::unexpected(samples.error());
  SegmentLapSamples out;
  // The median has to be taken before the next line moves the samples away.
  out.interval_median_ms = lap_interval_median_ms(*samples);
  out.samples = std::move(*samples);
  return out;
}

std::optional<SegmentLapSample> segment_sample_at_distance(
    std::span<const SegmentLapSample> samples, double x) {
  // Nothing is extrapolated beyond the first or last sample. The comparisons are negated so that a
  // NaN distance is refused too.
  if (samples.empty() || !(x >= samples.front().distance_m) || !(x <= samples.back().distance_m)) {
    return std::nullopt;
  }
  // Needs samples sorted by distance. The range check guarantees a sample at or after x, and when
  // that sample is not exactly at x there is one before it.
  const auto it = std::partition_point(samples.begin(), samples.end(),
                                       [x](const SegmentLapSample& s) { return s.distance_m < x; });
  const SegmentLapSample& b = *it;
  if (b.distance_m == x) return b;
  const SegmentLapSample& a = *(it - 1);
  // Share of the way from a to b by distance. Between 100 m at 2000 ms and 110 m at 2400 ms, x =
  // 104 gives 0.4 and a time of 2160 ms.
  const double f = (x - a.distance_m) / (b.distance_m - a.distance_m);
  // Rounding can bring the share to exactly 0 or 1 although x lies between the samples. The nearer
  // sample is then copied whole, so a value it has is not lost because the other one lacks it.
  if (f == 0.0) {
    SegmentLapSample s = a;
    s.distance_m = x;
    return s;
  }
  if (f == 1.0) {
    SegmentLapSample s = b;
    s.distance_m = x;
    s.elapsed_ms = b.elapsed_ms;
    return s;
  }
  SegmentLapSample s;
  s.speed_mph = lerp(a.speed_mph, b.speed_mph, f);
  s.longitudinal_g = lerp(a.longitudinal_g, b.longitudinal_g, f);
  s.lat = lerp(a.lat, b.lat, f);
  s.lon = lerp(a.lon, b.lon, f);
  // A position with only one coordinate is dropped.
  if (!s.lat || !s.lon) s.lat = s.lon = std::nullopt;
  s.throttle_pct = lerp(a.throttle_pct, b.throttle_pct, f);
  s.brake_pct = lerp(a.brake_pct, b.brake_pct, f);
  s.steering_deg = lerp(a.steering_deg, b.steering_deg, f);
  s.lateral_g = lerp(a.lateral_g, b.lateral_g, f);
  s.rpm = lerp(a.rpm, b.rpm, f);
  // Gears are steps, so the nearer sample's gear is taken instead of a value between two gears;
  // halfway goes to the later one.
  s.gear = f < 0.5 ? a.gear : b.gear;
  s.distance_m = x;
  s.elapsed_ms = a.elapsed_ms + (b.elapsed_ms - a.elapsed_ms) * f;
  return s;
}

namespace {

// Cuts the window from start_m to end_m, in metres along the lap. A start beyond the end means the
// window crosses the finish line; equal distances give a window without duration, which is refused
// at the end.
std::expected<SegmentLapWindow, SegmentExclusionReason> window_on(
    std::span<const SegmentLapSample> all, double median, double start_m, double end_m,
    double period_m, double lap_time_ms) {
  if (all.size() < 2) return std::unexpected(Reason::MissingTiming);
  std::vector<SegmentLapSample> extended;
  std::span<const SegmentLapSample> list = all;
  if (start_m > end_m) {
    // Joining the lap to itself only works when its samples reach both ends of the lap and the
    // last one is within two median intervals of the lap time, since that sample's time is used as
    // the length of the first round.
    if (!(all.front().distance_m <= kDistanceSlackM) ||
        !(all.back().distance_m >= period_m - kDistanceSlackM) ||
        !(std::fabs(all.back().elapsed_ms - lap_time_ms) <= 2.0 * std::max(median, 1.0))) {
      return std::unexpected(Reason::MissingTiming);
    }
    // On a lap of 4000 m, a window from 3900 to 100 becomes 3900 to 4100, and the sample at 50 m
    // is found again at 4050.
    end_m += period_m;
    // Only the stretch around the window is needed: from the sample before
    // the start to one sample past the end on the second round.
    auto lo = std::partition_point(all.begin(), all.end(),
                                   [&](const auto& s) { return s.distance_m <= start_m; });
    std::size_t first = lo == all.begin() ? 0 : static_cast<std::size_t>(lo - all.begin()) - 1;
    // One more sample is kept ahead of the one at or before the start, because a start exactly on
    // a sample also needs the interval leading up to it.
    if (first > 0) --first;
    extended.assign(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
    const double shift_ms = all.back().elapsed_ms;
    // Sample 0 is skipped: once shifted it would lie at practically the same distance and time as
    // the last sample of the first round.
    for (std::size_t i = 1; i < all.size(); ++i) {
      SegmentLapSample s = all[i];
      s.distance_m += period_m;
      s.elapsed_ms += shift_ms;
      // Tested before the push, so one sample beyond the first that reaches the end is added as
      // well. An end exactly on a sample needs the interval after it.
      const bool past_end = extended.back().distance_m >= end_m;
      extended.push_back(std::move(s));
      if (past_end) break;
    }
    list = extended;
  }
  const auto start = segment_sample_at_distance(list, start_m);
  const auto end = segment_sample_at_distance(list, end_m);
  if (!start || !end) return std::unexpected(Reason::MissingTiming);

  SegmentLapWindow w;
  const auto dist_le = [&](double x) {  // index of the last sample at or before x
    auto it = std::partition_point(list.begin(), list.end(),
                                   [x](const auto& s) { return s.distance_m <= x; });
    return it == list.begin() ? std::size_t{0} : static_cast<std::size_t>(it - list.begin()) - 1;
  };
  const auto dist_ge = [&](double x) {  // index of the first sample at or after x, else the last
    auto it = std::partition_point(list.begin(), list.end(),
                                   [x](const auto& s) { return s.distance_m < x; });
    return it == list.end() ? list.size() - 1 : static_cast<std::size_t>(it - list.begin());
  };
  // a and b enclose the window, so the intervals cut by its boundaries count in full. With samples
  // at 10, 20, 30 and 40 m, a window from 15 to 38 covers all three intervals.
  const std::size_t a = dist_le(start_m);
  const std::size_t b = dist_ge(end_m);
  std::vector<double> spacings;
  for (std::size_t i = a; i < b; ++i) {
    const double dt = list[i + 1].elapsed_ms - list[i].elapsed_ms;
    if (dt > 0.0 && std::isfinite(dt)) spacings.push_back(dt);
  }
  if (!spacings.empty()) {
    std::sort(spacings.begin(), spacings.end());
    const std::size_t k = spacings.size();
    // Unlike the lap's median this one averages the two middle values: 100, 100, 200 and 300 give
    // 150.
    w.sample_interval_ms =
        k % 2 == 1 ? spacings[k / 2] : (spacings[k / 2 - 1] + spacings[k / 2]) / 2.0;
    w.max_sample_interval_ms = spacings.back();
  }
  // The sample interval at a boundary: the one that contains x, or the longer of the two that meet
  // when x falls exactly on a sample. Without a neighbour it gives an infinity or NaN, which the
  // check below turns away.
  auto boundary_spacing = [&](double x) {
    const std::size_t k = dist_le(x);
    if (list[k].distance_m == x) {
      double best = -std::numeric_limits<double>::infinity();
      if (k > 0) best = std::max(best, list[k].elapsed_ms - list[k - 1].elapsed_ms);
      if (k + 1 < list.size()) best = std::max(best, list[k + 1].elapsed_ms - list[k].elapsed_ms);
      return best;
    }
    if (k + 1 >= list.size()) return std::numeric_limits<double>::quiet_NaN();
    return list[k + 1].elapsed_ms - list[k].elapsed_ms;
  };
  const double bs = boundary_spacing(start_m), be = boundary_spacing(end_m);
  // The pair is stored only when both boundaries have a usable interval.
  if (bs > 0.0 && std::isfinite(bs) && be > 0.0 && std::isfinite(be))
    w.boundary_interval_ms = std::make_pair(bs, be);

  // The limit comes from the whole lap's median, so sparse sampling inside the window cannot raise
  // its own limit.
  const double gap_limit = std::max(3.0 * median, kMinGapLimitMs);
  for (std::size_t i = a; i + 1 < list.size() && list[i].distance_m < end_m; ++i) {
    if (!(list[i + 1].distance_m > start_m)) continue;
    const double dt = list[i + 1].elapsed_ms - list[i].elapsed_ms;
    // An interval that only partly overlaps the window counts at its full length: with a median of
    // 100 ms, 2000 ms between two samples excludes the traversal even if just the last metre of it
    // is inside.
    if (!(dt > 0.0) || dt > gap_limit) return std::unexpected(Reason::TelemetryGap);
  }

  // The ends are the interpolated samples, and only samples strictly between them are added, so
  // one lying on a boundary does not appear twice. A window therefore has at least two points.
  w.points.push_back(*start);
  for (std::size_t i = a; i < list.size() && list[i].distance_m < end_m; ++i) {
    if (list[i].distance_m > start_m) w.points.push_back(list[i]);
  }
  w.points.push_back(*end);
  if (!(w.points.front().elapsed_ms < w.points.back().elapsed_ms))
    return std::unexpected(Reason::MissingTiming);
  return w;
}

}  // namespace

std::expected<SegmentLapWindow, SegmentExclusionReason> segment_window_on_lap(
    std::span<const SegmentLapSample> samples, double start_m, double end_m, double period_m,
    double lap_time_ms) {
  // Recomputes the lap's median on every call; the overload for prepared samples reuses the stored
  // one.
  return window_on(samples, lap_interval_median_ms(samples), start_m, end_m, period_m, lap_time_ms);
}

std::expected<SegmentLapWindow, SegmentExclusionReason> segment_window_on_lap(
    const SegmentLapSamples& samples, double start_m, double end_m, double period_m,
    double lap_time_ms) {
  return window_on(samples.samples, samples.interval_median_ms, start_m, end_m, period_m,
                   lap_time_ms);
}

namespace {

// Time spent beyond a threshold, a crossing between two points interpolated.
double time_beyond(std::span<const SegmentLapSample> pts, double h, bool below) {
  // Every point must have longitudinal G, which the caller checks first, as the values are read
  // without a test.
  double total = 0.0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const double g0 = *pts[i].longitudinal_g, g1 = *pts[i + 1].longitudinal_g;
    const bool b0 = below ? g0 < h : g0 > h;
    const bool b1 = below ? g1 < h : g1 > h;
    // The share of the interval spent beyond h, taking G as linear in time. Below h = -0.2, going
    // from 0 to -0.5 crosses at 0.4 of the interval, so 0.6 counts: 60 of 100 ms.
    double s = 0.0;
    if (b0 && b1)
      s = 1.0;
    else if (b0)
      s = (h - g0) / (g1 - g0);
    else if (b1)
      s = 1.0 - (h - g0) / (g1 - g0);
    s = std::clamp(s, 0.0, 1.0);
    total += (pts[i + 1].elapsed_ms - pts[i].elapsed_ms) * s;
  }
  return total;
}

bool all_have(std::span<const SegmentLapSample> pts, std::optional<double> SegmentLapSample::*m) {
  return std::all_of(pts.begin(), pts.end(), [m](const auto& p) { return (p.*m).has_value(); });
}

// The smallest and the largest value of a member that every point has.
std::pair<double, double> value_range(std::span<const SegmentLapSample> pts,
                                      std::optional<double> SegmentLapSample::*m) {
  // Needs at least one point; all_have is also true for an empty list and does not ensure that.
  double lo = *(pts.front().*m), hi = lo;
  for (const auto& p : pts) {
    lo = std::min(lo, *(p.*m));
    hi = std::max(hi, *(p.*m));
  }
  return {lo, hi};
}

std::optional<GOrigin> origin_of(const std::optional<GChannelOrigin>& o) {
  if (!o) return std::nullopt;
  // Every origin other than the IMU is reported as derived from GPS.
  return *o == GChannelOrigin::Imu ? GOrigin::Measured : GOrigin::DerivedGps;
}

// Neighbour window from `from_frac` to `to_frac`, when it can be placed.
std::optional<SegmentLapWindow> neighbour_window(const SegmentLapSamples& samples,
                                                 const SegmentLapInput& lap, double length,
                                                 double from_frac, double to_frac) {
  // Segments that touch have no stretch between them.
  if (from_frac * length == to_frac * length) return std::nullopt;
  auto w = segment_window_on_lap(samples, from_frac * length, to_frac * length, length,
                                 static_cast<double>(lap.telemetry.lap_time_ms));
  // The reason is dropped on purpose of the return type: a neighbour stretch that cannot be
  // measured leaves its own metrics empty and does not exclude the traversal.
  if (!w) return std::nullopt;
  return std::move(*w);
}

// The stretch of the lap from the end of `from` to the start of `to`; none
// when `to` starts inside `from` (a segment is never inside itself: its
// stretch runs once round the lap).
std::optional<SegmentLapWindow> stretch_between(const SegmentLapSamples& samples,
                                                const SegmentLapInput& lap, double length,
                                                const SegmentDefinition& from,
                                                const SegmentDefinition& to) {
  // Compares the length of `from` with the way from its start to the start of `to`. For `from` 0.2
  // to 0.4, a start at 0.3 overlaps (0.2 > 0.1), while a start at 0.5 leaves the stretch from 0.4
  // to 0.5.
  const bool overlaps = to.id != from.id && wrap_unit(from.end_frac - from.start_frac) >
                                                wrap_unit(to.start_frac - from.start_frac);
  if (overlaps) return std::nullopt;
  return neighbour_window(samples, lap, length, from.end_frac, to.start_frac);
}

// The approach from the previous segment's end and the straight that follows
// up to the next segment's start.
struct NeighbourWindows {
  std::optional<SegmentLapWindow> approach;
  std::optional<SegmentLapWindow> following;
};

NeighbourWindows neighbour_windows(const SegmentLapSamples& samples, const SegmentLapInput& lap,
                                   double length,
                                   const std::optional<SegmentNeighbours>& neighbours) {
  NeighbourWindows out;
  // Both stretches are measured against the segment itself, so without it neither can be placed.
  // Beyond that, each side may be missing on its own.
  if (!neighbours || neighbours->self == nullptr) return out;
  const auto& self = *neighbours->self;
  if (const auto* next = neighbours->next; next != nullptr && !next->window_unavailable)
    out.following = stretch_between(samples, lap, length, self, *next);
  if (const auto* prev = neighbours->previous; prev != nullptr && !prev->window_unavailable)
    out.approach = stretch_between(samples, lap, length, *prev, self);
  return out;
}

// Speeds, G peaks and the time spent braking and accelerating over the
// window; the top speed of the straight that follows.
SegmentMetrics window_metrics(std::span<const SegmentLapSample> pts,
                              const std::optional<SegmentLapWindow>& following,
                              bool measure_max_speed) {
  SegmentMetrics m;
  const auto& p0 = pts.front();
  const auto& pk = pts.back();
  m.time_ms = pk.elapsed_ms - p0.elapsed_ms;
  // Entry and exit speed need only their own end point, whereas the extremes and durations below
  // need a value at every point, as a hole could hide the true extreme.
  m.entry_speed_mph = p0.speed_mph;
  m.exit_speed_mph = pk.speed_mph;
  if (all_have(pts, &SegmentLapSample::speed_mph)) {
    const auto [lo, hi] = value_range(pts, &SegmentLapSample::speed_mph);
    m.min_speed_mph = lo;
    if (measure_max_speed) m.max_speed_mph = hi;
  }
  if (all_have(pts, &SegmentLapSample::longitudinal_g)) {
    const auto [lo, hi] = value_range(pts, &SegmentLapSample::longitudinal_g);
    // Deceleration is negative, so its peak is the smallest value; it is positive when the car
    // gained speed throughout.
    m.peak_decel_g = lo;
    m.peak_accel_g = hi;
    m.decel_duration_ms = time_beyond(pts, kBrakingThresholdG, true);
    m.accel_duration_ms = time_beyond(pts, kAccelThresholdG, false);
  }
  // The window's own metrics do not depend on this stretch; a missing speed in it costs only this
  // one figure.
  if (following && all_have(following->points, &SegmentLapSample::speed_mph)) {
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto& p : following->points) hi = std::max(hi, *p.speed_mph);
    m.following_straight_max_mph = hi;
  }
  return m;
}

// The hardest braking on the approach, when every point of it has a value.
std::optional<double> approach_peak_decel(const std::optional<SegmentLapWindow>& approach) {
  if (!approach || !all_have(approach->points, &SegmentLapSample::longitudinal_g))
    return std::nullopt;
  // The infinity does not survive, since a window holds at least its two ends.
  double lo = std::numeric_limits<double>::infinity();
  for (const auto& p : approach->points) lo = std::min(lo, *p.longitudinal_g);
  return lo;
}

// One count per metric, 1 where it was measured.
void count_contributors(SegmentTraversal& t, bool measure_max_speed) {
  const auto& m = t.metrics;
  auto count = [&](const char* key, bool present) { t.contributor_counts[key] = present ? 1 : 0; };
  count("approach_peak_decel_g", t.approach_peak_decel_g.has_value());
  // When top speed was not asked for, its key is left out instead of being counted as 0.
  if (measure_max_speed) count("max_speed_mph", m.max_speed_mph.has_value());
  // A window without positive duration has already been refused, so the time is there for every
  // traversal.
  count("time_ms", true);
  count("entry_speed_mph", m.entry_speed_mph.has_value());
  count("min_speed_mph", m.min_speed_mph.has_value());
  count("exit_speed_mph", m.exit_speed_mph.has_value());
  count("peak_decel_g", m.peak_decel_g.has_value());
  count("peak_accel_g", m.peak_accel_g.has_value());
  count("decel_duration_ms", m.decel_duration_ms.has_value());
  count("accel_duration_ms", m.accel_duration_ms.has_value());
  count("following_straight_max_mph", m.following_straight_max_mph.has_value());
}

// The trace steps through the window in equal distances, one step short of
// its point count.
constexpr double kTraceSteps = static_cast<double>(kTracePointCount - 1);

// The window's samples at evenly spaced distances, timed from its start.
std::vector<SegmentTracePoint> window_trace(std::span<const SegmentLapSample> pts) {
  const auto& p0 = pts.front();
  const auto& pk = pts.back();
  std::vector<SegmentTracePoint> trace;
  trace.reserve(kTracePointCount);
  const double span = pk.distance_m - p0.distance_m;
  for (std::size_t i = 0; i < kTracePointCount; ++i) {
    // Runs from exactly 0 at the window's start to exactly 1 at its end.
    const double progress = static_cast<double>(i) / kTraceSteps;
    // Rounding could carry the last distance just past the window, where no sample would be found.
    const double x = std::min(p0.distance_m + span * progress, pk.distance_m);
    // Points are interpolated, so a peak between two of them can be flattened; the metrics are
    // read from the window's samples instead.
    const auto s = segment_sample_at_distance(pts, x).value_or(pk);
    SegmentTracePoint tp;
    tp.progress = progress;
    tp.elapsed_ms = s.elapsed_ms - p0.elapsed_ms;
    tp.speed_mph = s.speed_mph;
    tp.longitudinal_g = s.longitudinal_g;
    tp.lat = s.lat;
    tp.lon = s.lon;
    tp.throttle_pct = s.throttle_pct;
    tp.brake_pct = s.brake_pct;
    tp.steering_deg = s.steering_deg;
    tp.lateral_g = s.lateral_g;
    tp.rpm = s.rpm;
    tp.gear = s.gear;
    trace.push_back(std::move(tp));
  }
  return trace;
}

// The native sample spacing of the G and speed channels over the window's
// time span on the lap's own clock (two spans when the window runs past the
// lap's last sample); a channel that leaves a span uncovered is listed so.
SegmentSourceIntervals native_source_intervals(const LapTelemetryData& tel, double e_end,
                                               const SegmentLapSample& p0,
                                               const SegmentLapSample& pk) {
  const std::int64_t t0 = tel.t.front();
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  // Turns an offset from the lap's start into the clock of the raw times, saturating instead of
  // overflowing.
  auto at_clock = [&](double offset) { return saturating_add(t0, to_ms(offset)); };
  if (pk.elapsed_ms <= e_end) {
    // Rounding outwards keeps the whole window inside the range: 1200.4 to 1850.2 ms becomes 1200
    // to 1851.
    ranges.emplace_back(at_clock(std::floor(p0.elapsed_ms)), at_clock(std::ceil(pk.elapsed_ms)));
  } else {
    // With the last sample at 90000 ms, a window from 88000 to 91500 is split into 88000 to 90000
    // and 0 to 1500, undoing the shift of the second round.
    ranges.emplace_back(at_clock(std::floor(p0.elapsed_ms)), at_clock(std::ceil(e_end)));
    ranges.emplace_back(t0, at_clock(std::ceil(pk.elapsed_ms - e_end)));
  }
  SegmentSourceIntervals sources;
  auto measure_channel = [&](SourceChannel channel, SegmentSourceChannel tag,
                             std::optional<double>& out) {
    bool uncovered = false;
    std::optional<double> best;
    for (const auto& [ra, rb] : ranges) {
      SourceInterval r;
      // Speed is looked up by fix index, from the last fix at or before the range to the first at
      // or after it, held within the lap's fixes. The G channels are looked up by time.
      if (channel == SourceChannel::Speed) {
        const auto& ts = tel.t;
        auto le = std::upper_bound(ts.begin(), ts.end(), ra);
        const std::size_t i0 = le == ts.begin() ? 0 : static_cast<std::size_t>(le - ts.begin()) - 1;
        auto ge = std::lower_bound(ts.begin(), ts.end(), rb);
        const std::size_t i1 =
            ge == ts.end() ? ts.size() - 1 : static_cast<std::size_t>(ge - ts.begin());
        r = source_interval_over_indices(tel, channel, i0, i1);
      } else {
        r = source_interval_over_times(tel, channel, ra, rb);
      }
      if (r.state == SourceState::Uncovered) uncovered = true;
      // Over two spans the coarser spacing stands for the channel.
      if (r.state == SourceState::Covered)
        best = best ? std::max(*best, r.spacing_ms) : r.spacing_ms;
    }
    // One uncovered span is enough to withhold the spacing, even if the other span was covered.
    if (uncovered) {
      sources.uncovered.push_back(tag);
    } else {
      out = best;
    }
  };
  measure_channel(SourceChannel::LonG, SegmentSourceChannel::LonG, sources.lon_g);
  measure_channel(SourceChannel::LatG, SegmentSourceChannel::LatG, sources.lat_g);
  measure_channel(SourceChannel::Speed, SegmentSourceChannel::Speed, sources.speed);
  return sources;
}

// Where the lap's G channels came from: a measured channel's own provenance,
// else longitudinal G derived from speed and no lateral G.
SegmentGOrigin g_origin_of(const LapTelemetryData& tel) {
  SegmentGOrigin origin;
  // A measured channel without recorded provenance gives an empty origin. The fallback is set from
  // the channel's role alone and does not show whether any sample got a value.
  origin.lon_g = measured_lon_g(tel) ? origin_of(tel.g_channel_provenance.lon_g)
                                     : std::optional<GOrigin>(GOrigin::DerivedSpeed);
  origin.lat_g = measured_lat_g(tel) ? origin_of(tel.g_channel_provenance.lat_g)
                                     : std::optional<GOrigin>(GOrigin::Missing);
  return origin;
}

}  // namespace

std::optional<SegmentExclusionReason> segment_lap_exclusion(const SegmentLapInput& lap) {
  // The first failing test names the reason, so an invalid lap without times is reported as
  // invalid.
  if (!lap.is_valid) return Reason::InvalidLap;
  if (lap.telemetry.t.empty()) return Reason::MissingTiming;
  if (!lap.is_complete) return Reason::IncompleteLap;
  if (!lap.alignment_compatible) return Reason::IncompatibleAlignment;
  return std::nullopt;
}

SegmentOutcome measure_segment_traversal(const SegmentLapInput& lap, double start_frac,
                                         double end_frac,
                                         const std::optional<SegmentNeighbours>& neighbours,
                                         bool measure_max_speed) {
  // Preparation runs before the exclusion tests here, yet an exclusion reason still takes
  // precedence over a preparation error, because the overload checks it first.
  return measure_segment_traversal(lap, prepared_lap_samples(lap), start_frac, end_frac, neighbours,
                                   measure_max_speed);
}

SegmentOutcome measure_segment_traversal(
    const SegmentLapInput& lap,
    const std::expected<SegmentLapSamples, SegmentExclusionReason>& prepared, double start_frac,
    double end_frac, const std::optional<SegmentNeighbours>& neighbours, bool measure_max_speed) {
  // `prepared` must come from this same lap: its distances are combined below with the lap's own
  // length, time and raw channels.
  if (const auto reason = segment_lap_exclusion(lap)) return std::unexpected(*reason);
  if (!prepared) return std::unexpected(prepared.error());
  const auto& tel = lap.telemetry;
  const double length = tel.lap_length();
  const double lap_time = static_cast<double>(tel.lap_time_ms);
  auto window =
      segment_window_on_lap(*prepared, start_frac * length, end_frac * length, length, lap_time);
  if (!window) return std::unexpected(window.error());
  // These refer into `window`, which must stay in place and unchanged until the traversal is
  // complete.
  const auto& pts = window->points;
  const auto& p0 = pts.front();
  const auto& pk = pts.back();
  const NeighbourWindows around = neighbour_windows(*prepared, lap, length, neighbours);

  SegmentTraversal t;
  t.lap_id = lap.lap_id;
  t.lap_number = lap.lap_number;
  t.lap_count = 1;
  t.window = SegmentWindow{start_frac, end_frac};
  t.metrics = window_metrics(pts, around.following, measure_max_speed);
  t.approach_peak_decel_g = approach_peak_decel(around.approach);
  count_contributors(t, measure_max_speed);
  // The source is named as soon as one point has longitudinal G, while the peaks need it at all
  // points; a source without peaks is therefore possible.
  if (std::any_of(pts.begin(), pts.end(),
                  [](const auto& p) { return p.longitudinal_g.has_value(); })) {
    t.longitudinal_g_source = measured_lon_g(tel) ? "measured" : "derived_speed";
  }
  t.trace = window_trace(pts);
  const double span = pk.distance_m - p0.distance_m;
  t.distance_m = span;
  // Reads the trace, so the trace has to be filled first; the span turns its progress shares back
  // into metres.
  t.technique = classify_segment_technique(t.trace, span);
  t.sample_interval_ms = window->sample_interval_ms;
  t.max_sample_interval_ms = window->max_sample_interval_ms;
  if (window->boundary_interval_ms) {
    t.boundary_interval_ms = SegmentBoundaryInterval{window->boundary_interval_ms->first,
                                                     window->boundary_interval_ms->second};
  }
  // The end points carry times counted from the lap's first fix, and a time beyond the last
  // sample's tells that the window ran over the line.
  t.source_interval_ms = native_source_intervals(tel, prepared->samples.back().elapsed_ms, p0, pk);
  t.g_origin = g_origin_of(tel);
  return t;
}

}  // namespace telemetry
