/*
 * Turns the stretches of a lap where it corners into measured corners with apex, entry, exit,
 * lateral G and direction. The stretches come from the lap's own turn windows or, where it has
 * none, from turn detection. Each window, given as fractions of the lap, becomes index ranges
 * through binary search on the distances, so these must ascend, with NaN only at the end. The
 * lateral G is the lap's own where that is a reading, else one derived from its GPS path;
 * steering, centred and signed over the whole lap, settles the direction where G does not.
 */
#include "telemetry/analysis/corners/corners.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "analysis/corners/corners_internal.h"
#include "gps/gps_channels.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/analysis/source_interval/source_interval.h"
#include "telemetry/math/statistics.h"
#include "telemetry/math/units.h"

namespace telemetry {

namespace {

constexpr double kMinApexSpeedMph = 5.0;
constexpr double kApexPlateauMph = 0.5;
// Samples from 0.1 g up to just below 0.28 g count as neither straight nor cornering, so a gentle
// bend shifts neither the steering centre nor its sign.
constexpr double kStraightLatG = 0.1;
constexpr double kCorneringLatG = 0.28;
constexpr std::size_t kMinStraightSamples = 10;

struct Range {
  std::size_t first = 0;
  std::size_t end = 0;  // one past the last
  // A window with a NaN end gets end 0 behind its first index; unsigned subtraction would wrap
  // there, so it counts as empty.
  std::size_t size() const { return end > first ? end - first : 0; }
};

// First sample in [0, n) whose distance is not below x (NaN never found).
std::size_t first_not_below(std::span<const double> d, double x) {
  // A trailing NaN compares false, which keeps the list partitioned. If no number reaches x, the
  // result is the index of the first NaN, or the list's size.
  return static_cast<std::size_t>(
      std::partition_point(d.begin(), d.end(), [x](double v) { return v < x; }) - d.begin());
}
// One past the last sample whose distance is at or below x.
std::size_t past_last_at_or_below(std::span<const double> d, double x) {
  return static_cast<std::size_t>(
      std::partition_point(d.begin(), d.end(), [x](double v) { return v <= x; }) - d.begin());
}
// The numeric part of the distances: a trailing run of NaN is left out.
std::size_t numeric_end(std::span<const double> d) {
  std::size_t e = d.size();
  while (e > 0 && std::isnan(d[e - 1])) --e;
  return e;
}

bool steering_covered(const LapTelemetryData& lap, std::size_t i) {
  // A sample without a time cannot be looked up and counts as covered.
  return i >= lap.t.size() ||
         source_interval_at(lap, SourceChannel::Steering, lap.t[i]).state != SourceState::Uncovered;
}

// Lower speed wins; below 5 mph or NaN is worse than any valid speed.
bool better_apex_speed(double candidate, double best) {
  const bool cv = candidate >= kMinApexSpeedMph;
  const bool bv = best >= kMinApexSpeedMph;
  if (cv != bv) return cv;
  // Two speeds of the same kind are compared directly, so in a window that stays below 5 mph the
  // slowest sample still wins.
  return total_order_less(candidate, best);
}

}  // namespace

// Takes the centre first, as the median steering on straights, because the sign is read from
// steering relative to it. Multiplying a centred steering value by the sign makes it positive in
// right-handers, matching lateral G.
SteeringCentre estimate_steering_centre_and_sign(const LapTelemetryData& lap) {
  SteeringCentre out;
  const std::size_t n = std::min(lap.lat_g.size(), lap.steering.size());
  std::vector<double> straight;
  straight.reserve(n);  // a long lap's list is not grown and copied step by step
  for (std::size_t i = 0; i < n; ++i) {
    const double g = lap.lat_g[i], s = lap.steering[i];
    if (!std::isfinite(g) || !(std::fabs(g) < kStraightLatG) || !std::isfinite(s)) continue;
    // Only a known low speed rules a sample out; one with no finite speed still counts.
    if (i < lap.speed.size() && std::isfinite(lap.speed[i]) && lap.speed[i] < kMinApexSpeedMph)
      continue;
    if (!steering_covered(lap, i)) continue;
    straight.push_back(s);
  }
  if (straight.size() >= kMinStraightSamples) out.centre = median_by_selection(straight);
  if (lap.lat_g.empty() || lap.steering.empty()) return out;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double g = lap.lat_g[i], s = lap.steering[i];
    if (!std::isfinite(g) || !(std::fabs(g) >= kCorneringLatG) || !std::isfinite(s) ||
        !steering_covered(lap, i)) {
      continue;
    }
    // With centre 2, steering -20 at 0.8 g adds -22 * 0.8 = -17.6. A negative total means this car
    // reads right turns as negative; harder cornering weighs more.
    sum += (s - out.centre) * g;
  }
  out.sign = sum < 0.0 ? -1.0 : 1.0;
  return out;
}

// The result is as long as the distance list, with NaN at samples for which the path gives no G.
std::vector<double> gps_path_lateral_g(const LapTelemetryData& lap) {
  std::vector<double> out(lap.d.size(), std::numeric_limits<double>::quiet_NaN());
  const std::size_t n = std::min({lap.d.size(), lap.t.size(), lap.lat.size(), lap.lon.size()});
  std::vector<GPSPoint> fixes;
  std::vector<std::size_t> sample_of;
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid_fix_at(lap, i)) continue;
    // Times must strictly ascend for the matching by time below, so a repeated or earlier fix is
    // dropped.
    if (!fixes.empty() && lap.t[i] <= fixes.back().timestamp_ms) continue;
    GPSPoint p;
    p.latitude = lap.lat[i];
    p.longitude = lap.lon[i];
    p.timestamp_ms = lap.t[i];
    if (i < lap.speed.size() && std::isfinite(lap.speed[i]) && lap.speed[i] >= 0.0)
      p.speed = lap.speed[i] * kMpsPerMph;
    fixes.push_back(p);
    // Runs parallel to fixes and leads from a kept fix back to its lap sample.
    sample_of.push_back(i);
  }
  const auto rows = derive_g_from_gps_default(gps_motion_samples(fixes, FixSpeedUnit::Mps));
  std::size_t f = 0;
  for (const auto& row : rows) {
    while (f < fixes.size() && fixes[f].timestamp_ms < row.t_ms) ++f;
    if (f < fixes.size() && fixes[f].timestamp_ms == row.t_ms) out[sample_of[f]] = row.lat_g;
  }
  return out;
}

std::vector<double> derived_lateral_g(const LapTelemetryData& lap) {
  auto path = gps_path_lateral_g(lap);
  // One finite value is enough to choose the path's list, whose other entries may be NaN.
  if (std::any_of(path.begin(), path.end(), [](double g) { return std::isfinite(g); })) return path;
  return lap.lat_g;
}

std::vector<Corner> measure_corners_in_windows(const LapTelemetryData& lap,
                                               std::span<const TrackTurnWindow> windows) {
  std::vector<Corner> corners;
  const double length = lap.lap_length();
  if (lap.speed.size() < 10 || lap.d.empty() || !(length > 0.0) || windows.empty()) {
    return corners;
  }
  // A measured reading is read in place, not copied.
  const bool measured = lateral_g_is_measured(lap);
  std::vector<double> derived;
  if (!measured) derived = derived_lateral_g(lap);
  const std::vector<double>& lat_g = measured ? lap.lat_g : derived;
  if (lat_g.empty()) return corners;
  // Cut to the shortest list, so one index is valid in distance, speed and G alike.
  const std::size_t n = std::min({lap.d.size(), lap.speed.size(), lat_g.size()});
  const std::span<const double> d(lap.d.data(), n);
  const auto steer = estimate_steering_centre_and_sign(lap);
  std::uint32_t counter = 0;
  std::vector<std::size_t> samples;
  for (const auto& w : windows) {
    // Counted before any skip, so a corner's number stays its window's position: if the second of
    // three is skipped, the others are 1 and 3.
    ++counter;
    const double start =
        std::isnan(w.start_frac) ? w.start_frac : std::clamp(w.start_frac, 0.0, 1.0) * length;
    const double end =
        std::isnan(w.end_frac) ? w.end_frac : std::clamp(w.end_frac, 0.0, 1.0) * length;
    Range a, b;
    // A NaN on either side also lands here: a NaN start begins at the first sample, a NaN end
    // gives an empty range.
    if (!(start > end)) {
      a = {first_not_below(d, start), past_last_at_or_below(d, end)};
    } else {
      // The window crosses the line. On a 1000 m lap sampled every 5 m, 0.97 to 0.03 gives samples
      // 194 to 200, then 0 to 6. The first part runs to the lap's end, so trailing NaN distances
      // must be cut off.
      const std::size_t numeric = numeric_end(d);
      a = {first_not_below(d.first(numeric), start), numeric};
      b = {first_not_below(d, 0.0), past_last_at_or_below(d, end)};
    }
    if (a.size() + b.size() < 2) continue;
    // Kept in driving order, so the plateau search below can run across the line.
    samples.clear();
    for (std::size_t k = a.first; k < a.end; ++k) samples.push_back(k);
    for (std::size_t k = b.first; k < b.end; ++k) samples.push_back(k);

    std::size_t min_pos = 0;
    for (std::size_t p = 1; p < samples.size(); ++p) {
      if (better_apex_speed(lap.speed[samples[p]], lap.speed[samples[min_pos]])) min_pos = p;
    }
    const double min_speed = lap.speed[samples[min_pos]];
    std::size_t apex = samples[min_pos];
    if (std::isfinite(min_speed) && min_speed >= kMinApexSpeedMph) {
      std::size_t lo = min_pos, hi = min_pos;
      auto near = [&](std::size_t p) {
        const double v = lap.speed[samples[p]];
        return std::isfinite(v) && v <= min_speed + kApexPlateauMph;
      };
      while (lo > 0 && near(lo - 1)) --lo;
      while (hi + 1 < samples.size() && near(hi + 1)) ++hi;
      // Speeds 45, 40, 40.3, 40.4, 41 have their plateau at positions 1 to 3, so the apex is
      // position 2. An even count takes the earlier of the middle two.
      apex = samples[(lo + hi) / 2];
    }
    // Either part can be empty when the window crosses the line, so entry and exit fall back to
    // the other one.
    const std::size_t entry = a.size() > 0 ? a.first : b.first;
    const std::size_t exit = b.size() > 0 ? b.end - 1 : a.end - 1;

    double max_g = 0.0, sum_abs = 0.0, sum_g = 0.0, sum_steer = 0.0;
    for (std::size_t k : samples) {
      const double g = lat_g[k];
      // A non-finite G adds nothing but still counts in the average's divisor.
      const double abs_g = std::isfinite(g) ? std::fabs(g) : 0.0;
      max_g = std::max(max_g, abs_g);
      sum_abs += abs_g;
      if (std::isfinite(g)) sum_g += g;
      if (k < lap.steering.size() && std::isfinite(lap.steering[k])) {
        sum_steer += (lap.steering[k] - steer.centre) * steer.sign;
      }
    }
    // The signed G sum decides first, then the steering sum; left is what remains when both are
    // within kDecided of zero.
    CornerDirection direction = CornerDirection::Left;
    if (std::fabs(sum_g) > kDecided) {
      direction = sum_g > 0.0 ? CornerDirection::Right : CornerDirection::Left;
    } else if (std::fabs(sum_steer) > kDecided) {
      direction = sum_steer > 0.0 ? CornerDirection::Right : CornerDirection::Left;
    }

    Corner c;
    c.turn_ref = w.turn_ref;
    c.turn_label = w.label;
    c.turn_name = w.name;
    c.apex_distance = lap.d[apex];
    c.entry_distance = lap.d[entry];
    c.exit_distance = lap.d[exit];
    // The lowest speed itself, which can be slightly below the speed at the plateau's middle
    // sample.
    c.apex_speed = min_speed;
    c.entry_speed = lap.speed[entry];
    c.exit_speed = lap.speed[exit];
    c.max_lateral_g = max_g;
    c.avg_lateral_g = sum_abs / static_cast<double>(samples.size());
    c.apex_index = apex;
    c.corner_number = counter;
    c.direction = direction;
    corners.push_back(std::move(c));
  }
  return corners;
}

std::vector<Corner> corners_from_detected_windows(const LapTelemetryData& lap) {
  // Without a lateral-G reading the turns are found on the GPS path instead.
  if (lap.speed.size() < 10 || lap.d.empty() || !(lap.lap_length() > 0.0)) return {};
  // A lap without a lateral-G reading is searched with its smoothed path G:
  // the turn search's own fix-to-fix headings split a lap logged at a high
  // fix rate into many short turns.
  std::optional<LapTelemetryData> with_path;
  if (!lateral_g_is_measured(lap)) {
    with_path = lap;
    with_path->lat_g = derived_lateral_g(lap);
    with_path->channel_roles.lat_g.reset();
  }
  std::vector<TrackTurnWindow> windows;
  for (const auto& def : detect_turn_segments(with_path ? *with_path : lap)) {
    TrackTurnWindow w;
    w.start_frac = def.start_frac;
    w.end_frac = def.end_frac;
    windows.push_back(std::move(w));
  }
  // Measures the lap itself, not the copy with replaced G, which served the search only.
  auto corners = measure_corners_in_windows(lap, windows);
  for (auto& c : corners) {
    c.turn_ref.reset();
    c.turn_label.reset();
    c.turn_name.reset();
  }
  return corners;
}

std::vector<Corner> find_lap_corners(const LapTelemetryData& lap) {
  // Given windows rule out detection even if none of them yields a corner.
  if (!lap.turn_windows.empty()) return measure_corners_in_windows(lap, lap.turn_windows);
  return corners_from_detected_windows(lap);
}

// Recovers a corner's samples from its distances alone; an entry beyond the exit marks a corner
// across the line. Samples sharing the entry or exit distance are all included.
std::vector<std::size_t> corner_samples(const LapTelemetryData& lap, const Corner& corner) {
  const std::span<const double> d(lap.d);
  std::vector<std::size_t> out;
  if (corner.entry_distance <= corner.exit_distance) {
    const std::size_t a = first_not_below(d, corner.entry_distance);
    const std::size_t b = past_last_at_or_below(d, corner.exit_distance);
    if (a < b) out.reserve(b - a);
    for (std::size_t k = a; k < b; ++k) out.push_back(k);
    return out;
  }
  const std::size_t numeric = numeric_end(d);
  // Searching only the numeric part yields numeric itself when no sample reaches the entry, which
  // leaves the first loop empty.
  const std::size_t a = first_not_below(d.first(numeric), corner.entry_distance);
  const std::size_t b = past_last_at_or_below(d, corner.exit_distance);
  out.reserve((a < numeric ? numeric - a : 0) + b);
  for (std::size_t k = a; k < numeric; ++k) out.push_back(k);
  for (std::size_t k = 0; k < b; ++k) out.push_back(k);
  return out;
}

}  // namespace telemetry
