/*
 * Turns timed GPS positions into numbered laps by finding where the recordings cross a circuit
 * layout's start/finish line. Each layout whose box covers enough of the fixes gets a gate at its
 * line; the crossing times of that gate are thinned by time and distance, cut into start/end pairs
 * and scored, and the pairs of the best layout become the capture's laps. Splitting also works
 * without a known lap length, which it then estimates from the crossings. A capture's laps are
 * replaced only after a detection succeeds. The window lookups are binary searches, so they need
 * fixes in time order.
 */
#include "telemetry/track/start_finish.h"

#include <algorithm>
#include <tuple>
#include <cmath>
#include <limits>

#include "gps/fix_cleaning.h"
#include "gps/fix_rules.h"
#include "records/lap_reasons.h"
#include "telemetry/gps/gates.h"
#include "telemetry/track/route.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kCoverageMarginM = 50.0;
constexpr double kCoverageShare = 0.8;
constexpr double kDefaultGateWidthM = 30.0;
constexpr double kCrossingDirectionProbeM = 5.0;
constexpr double kDirectionHalfSpanMs = 500.0;
constexpr double kMinCrossingSpacingMs = 3000.0;
constexpr double kMinLapMs = 10000.0;
constexpr double kMaxLapMs = 600000.0;
constexpr double kEdgeLapMinMs = 1000.0;
constexpr double kLengthTolerance = 0.1;
constexpr std::uint32_t kMaxLapNumber = 65535;
// Steps ending this long before a candidate crossing no longer depend on it.
constexpr double kSettledStepMs = 2001.0;

// Takes the element at (n - 1) / 2 after sorting, so four values give the second smallest and the
// result is a value that really occurs, not an average. The input must not be empty, because
// size() - 1 would wrap around.
double lower_median(std::vector<double> values) {
  std::sort(values.begin(), values.end(), total_order_less);
  return values[(values.size() - 1) / 2];
}

// One guess at the true crossings: `laps` counts the gaps between them, and `consistent` counts
// the gaps whose path is within a tenth of `median_distance`.
struct CrossingCandidate {
  std::size_t consistent = 0;
  std::size_t laps = 0;
  double median_distance = 0.0;
  std::vector<double> crossings;
};

// Tests the idea that the gate is passed k times per lap. It sums every run of k neighbouring
// distances, takes the lower median as the lap length and drops crossings closer than half of it.
// With distances 1000, 3000, 1000, 3000 and k = 2, each sum is 4000, so the crossings 1000 m after
// a kept one fall away and two laps of about 4000 m remain.
std::optional<CrossingCandidate> build_candidate(std::span<const double> kept,
                                                 std::span<const TimedPosition> fixes,
                                                 std::size_t k, bool ordered) {
  const std::vector<double> d = lap_distances(kept, fixes);
  if (d.size() < k) return std::nullopt;
  std::vector<double> sums;
  for (std::size_t i = 0; i + k <= d.size(); ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < k; ++j) s += d[i + j];
    sums.push_back(s);
  }
  if (sums.empty()) return std::nullopt;
  const double b = lower_median(sums);
  CrossingCandidate c;
  c.crossings = refine_crossings_by_distance(kept, fixes, b, ordered);
  // The laps are measured again after thinning, so the median and the consistency count describe
  // the crossings that were kept, not the raw ones.
  const std::vector<double> p = lap_distances(c.crossings, fixes);
  if (p.empty()) return std::nullopt;
  c.laps = p.size();
  c.median_distance = lower_median(p);
  for (double v : p) {
    if (std::fabs(v - c.median_distance) <= kLengthTolerance * c.median_distance) ++c.consistent;
  }
  return c;
}

bool times_ordered(std::span<const TimedPosition> fixes) {
  for (std::size_t i = 1; i < fixes.size(); ++i) {
    // Equal times pass, but the negated comparison makes a NaN time count as unordered.
    if (!(fixes[i].time_ms >= fixes[i - 1].time_ms)) return false;
  }
  return true;
}

}  // namespace

// The input pairs are longitude first, while the returned pair is latitude first. The route's
// finish point is in metres from its origin, and a degree of longitude shrinks with the cosine of
// the latitude: at 60 degrees the cosine is 0.5, so a metre east is twice as many degrees as a
// metre north.
std::expected<std::pair<double, double>, TelemetryError> finish_point_from_route(
    std::span<const std::pair<double, double>> lonlat, double fraction) {
  auto route = build_circuit_route(lonlat, fraction);
  if (!route) return std::unexpected(std::move(route.error()));
  const double lat = route->origin_latitude + route->finish_point.y / kRouteMetresPerDegree;
  const double lon = route->origin_longitude +
                     route->finish_point.x / (kRouteMetresPerDegree *
                                              std::cos(route->origin_latitude * kRadiansPerDegree));
  return std::pair{lat, lon};
}

// Gives one path length per neighbouring pair, so n crossings yield n - 1 values, and none or one
// yields an empty list.
std::vector<double> lap_distances(std::span<const double> crossings,
                                  std::span<const TimedPosition> fixes) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
    out.push_back(distance_between_times(fixes, crossings[i], crossings[i + 1]));
  }
  return out;
}

std::vector<double> lap_durations(std::span<const double> crossings) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < crossings.size(); ++i)
    out.push_back(crossings[i + 1] - crossings[i]);
  return out;
}

// Keeps the first crossing, then each one whose path from the last kept crossing is at least half
// the reference length. Measuring from the last kept one matters: with a reference of 4000 m, a
// crossing 1000 m on is dropped and the next, 4000 m on, is still measured from the original
// start. The running form below must give the same answer as the direct distance in the fallback
// loop.
std::vector<double> refine_crossings_by_distance(std::span<const double> crossings,
                                                 std::span<const TimedPosition> fixes,
                                                 double reference_length_m,
                                                 bool fix_times_ordered) {
  std::vector<double> out;
  if (crossings.empty()) return out;
  const double half = reference_length_m / 2.0;
  out.push_back(crossings[0]);
  bool incremental = fix_times_ordered;
  for (std::size_t i = 0; incremental && i < crossings.size(); ++i) {
    // The running form only ever moves its window end forward, so it needs finite, strictly rising
    // crossings as well as ordered fixes. Anything else takes the direct path.
    if (!std::isfinite(crossings[i]) || (i > 0 && !(crossings[i] > crossings[i - 1])))
      incremental = false;
  }
  if (!incremental) {
    for (std::size_t i = 1; i < crossings.size(); ++i) {
      if (distance_between_times(fixes, out.back(), crossings[i]) >= half)
        out.push_back(crossings[i]);
    }
    return out;
  }

  // Running form of distance_between_times(fixes, last kept, candidate): the
  // window's fixes are gathered once, and the step values of the steps that
  // end more than 2001 ms before the candidate are summed once (they cannot
  // depend on where the window ends).
  std::vector<TimedPosition> window;
  // Index of the first fix not yet copied into `window`; it only advances between restarts.
  std::size_t next_fix = 0;
  std::size_t settled = 0;  // steps 1..settled of `window` are summed
  std::size_t settled_short = 0;
  double sum_dense = 0.0, sum_normal = 0.0;
  // Begins a new window at a kept crossing. The interpolated point stands for the position at t0
  // itself, so copying resumes with the first fix strictly later than t0; otherwise a fix exactly
  // at t0 would appear twice.
  auto restart = [&](double t0) {
    window.clear();
    settled = 0;
    settled_short = 0;
    sum_dense = sum_normal = 0.0;
    if (auto p = interpolate_fix_at(fixes, t0)) window.push_back(*p);
    next_fix = static_cast<std::size_t>(
        std::partition_point(fixes.begin(), fixes.end(),
                             [t0](const TimedPosition& p) { return !(p.time_ms > t0); }) -
        fixes.begin());
  };
  restart(crossings[0]);
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    const double c = crossings[i];
    const auto end_point = interpolate_fix_at(fixes, c);
    double distance;
    if (!end_point) {
      // With no position at the candidate, the distance is taken directly and the window stays
      // untouched, so the next candidate can carry on from it.
      distance = distance_between_times(fixes, out.back(), c);
    } else {
      // The strict comparison leaves out a fix exactly at c, which the interpolated end point
      // already represents.
      while (next_fix < fixes.size() && fixes[next_fix].time_ms < c)
        window.push_back(fixes[next_fix++]);
      // The end point belongs to this candidate alone and is popped again after the sum, so that
      // later fixes follow real fixes. Pushing it also keeps the window non-empty, so size() - 1
      // below cannot wrap.
      window.push_back(*end_point);
      const std::span<const TimedPosition> w(window);
      // Moves steps into the running sums once their end is more than 2001 ms before the
      // candidate; for a candidate at 100000 ms, those ending before 97999 ms. The temporary end
      // point is kept out by the index bound, and since candidates rise, a settled step stays
      // settled.
      while (settled + 1 < window.size() - 1 && window[settled + 1].time_ms < c - kSettledStepMs) {
        const CumulativeStep step = cumulative_step_values(w, settled + 1);
        sum_dense += step.dense;
        sum_normal += step.normal;
        if (step.short_step) ++settled_short;
        ++settled;
      }
      // These last steps may still change with the window's end, so they are worked out afresh for
      // each candidate and are not added to the running sums.
      std::vector<CumulativeStep> recent;
      std::size_t short_steps = settled_short;
      for (std::size_t k = settled + 1; k < window.size(); ++k) {
        recent.push_back(cumulative_step_values(w, k));
        if (recent.back().short_step) ++short_steps;
      }
      const std::size_t steps = window.size() - 1;
      // The choice covers the whole window: more than half of the steps must be short, so 3 of 5
      // is enough but 2 of 4 is not. It can flip as the window grows, which is why both sums are
      // carried along.
      const bool dense = steps > 0 && short_steps > steps / 2;
      distance = dense ? sum_dense : sum_normal;
      for (const CumulativeStep& s : recent) distance += dense ? s.dense : s.normal;
      window.pop_back();
    }
    if (distance >= half) {
      out.push_back(c);
      restart(c);
    }
  }
  return out;
}

// Returns one view per window, in the same order, with both window ends included. The views point
// into `fixes`, which must outlive them.
std::vector<std::span<const TimedPosition>> points_in_windows(
    std::span<const std::pair<double, double>> windows, std::span<const TimedPosition> fixes) {
  std::vector<std::span<const TimedPosition>> out;
  out.reserve(windows.size());
  for (const auto& [start, end] : windows) {
    const auto first = std::partition_point(
        fixes.begin(), fixes.end(), [start](const TimedPosition& p) { return p.time_ms < start; });
    auto last = std::partition_point(fixes.begin(), fixes.end(),
                                     [end](const TimedPosition& p) { return p.time_ms <= end; });
    // A window whose end lies before its start would give a reversed range; it becomes an empty
    // view instead, keeping the results lined up with the windows.
    if (last < first) last = first;
    out.emplace_back(first, last);
  }
  return out;
}

std::vector<double> sorted_unique_fix_times(std::span<const TimedPosition> fixes) {
  std::vector<double> out;
  out.reserve(fixes.size());
  for (const TimedPosition& f : fixes) {
    // NaN has no place in the ordering std::sort relies on, so non-finite times are dropped before
    // sorting.
    if (std::isfinite(f.time_ms)) out.push_back(f.time_ms);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Lap 0, laps without positive time and invalid laps do not count; the search stops at the first
// remaining lap with a path longer than zero.
bool any_lap_with_gps_distance(std::span<const Lap> laps, std::span<const TimedPosition> fixes) {
  for (const Lap& lap : laps) {
    if (lap.number == 0 || lap.time_ms <= 0 || !lap.valid) continue;
    if (distance_between_times(fixes, static_cast<double>(lap.start_time_ms),
                               static_cast<double>(lap.end_time_ms)) > 0.0) {
      return true;
    }
  }
  return false;
}

// Thins the crossings, settles on a lap length, then emits pairs in time order: an optional
// lead-in numbered 0, the laps from 1 up, and an optional trailing piece with the next number.
// Fewer than two remaining crossings give no pairs at all, not even edge pieces.
std::vector<CrossingPair> split_laps_at_crossings(std::span<const TimedPosition> input,
                                                  std::span<const double> crossings,
                                                  bool reference_given, double reference_length_m) {
  const std::vector<TimedPosition> fixes = valid_timed_points(input);
  if (fixes.empty()) return {};
  const bool ordered = times_ordered(fixes);
  std::vector<double> kept;
  for (double c : crossings) {
    if (!std::isfinite(c)) continue;
    // The spacing is measured from the last kept crossing: 0, 2000 and 4000 ms keep 0 and 4000. A
    // time earlier than the last kept one gives a negative gap and is dropped, so `kept` is
    // strictly rising.
    if (kept.empty() || c - kept.back() >= kMinCrossingSpacingMs) kept.push_back(c);
  }

  std::vector<double> q;
  std::optional<double> reference;
  bool evaluate = true;
  if (reference_given && std::isfinite(reference_length_m) && reference_length_m > 0.0) {
    q = refine_crossings_by_distance(kept, fixes, reference_length_m, ordered);
    reference = reference_length_m;
  } else {
    std::optional<CrossingCandidate> best;
    // Tries one, two and three gate passes per lap and keeps the most convincing result.
    for (std::size_t k = 1; k <= 3; ++k) {
      auto c = build_candidate(kept, fixes, k, ordered);
      if (!c) continue;
      bool better = !best;
      if (best) {
        if (c->consistent != best->consistent) {
          better = c->consistent > best->consistent;
        } else if (c->laps != best->laps) {
          // With at least two consistent laps, fewer laps win, because a gate passed twice per lap
          // can look consistent in pieces too. For distances 1000, 3000, 1000, 3000, k = 1 gives
          // four laps and k = 2 gives two, both with two consistent, so k = 2 wins. Below two
          // consistent laps, more laps win.
          better = c->consistent < 2 ? c->laps > best->laps : c->laps < best->laps;
        } else {
          better = true;  // the later k wins a full tie
        }
      }
      if (better) best = std::move(c);
    }
    if (best) {
      q = std::move(best->crossings);
      reference = best->median_distance;
      // Several laps that do not agree on a length leave nothing to judge by, so every lap is then
      // marked invalid. A single lap is its own median and can still be judged.
      evaluate = best->consistent >= 2 || best->laps < 2;
    } else {
      q = kept;
    }
  }
  if (q.size() < 2) return {};

  // At least two crossings remain here, so the list of durations is not empty, as lower_median
  // requires.
  const double longest = 2.0 * lower_median(lap_durations(q));
  const double first_time = fixes.front().time_ms;
  const double last_time = fixes.back().time_ms;
  // An edge piece must cover a tenth of the lap length, 400 m for a 4000 m lap, so standing still
  // beside the line adds none. Without a reference the length is not checked.
  auto far_enough = [&](double t0, double t1) {
    return !reference || distance_between_times(fixes, t0, t1) >= kLengthTolerance * *reference;
  };
  const bool trailing = last_time - q.back() >= kEdgeLapMinMs && far_enough(q.back(), last_time);
  // The highest number handed out is q.size() - 1, or q.size() with a trailing piece. Refusing
  // larger totals here is what keeps the 16-bit casts below from wrapping.
  if (q.size() - 1 + (trailing ? 1 : 0) > kMaxLapNumber) return {};

  std::vector<CrossingPair> pairs;
  // A pair is valid exactly when nothing is held against it.
  const auto add_pair = [&](double start, double end, std::uint16_t number,
                            std::optional<std::string> why) {
    // Braced initialisers are evaluated left to right, so `!why` is read before the reason is
    // moved out.
    pairs.push_back({start, end, number, !why, std::move(why)});
  };
  if (q.front() - first_time >= kEdgeLapMinMs && far_enough(first_time, q.front()))
    add_pair(first_time, q.front(), 0,
             "the piece before the first line crossing, where the recording begins");
  // The checks run from coarse to fine and the first that fails supplies the reason. Laps of
  // exactly 10000 ms or 600000 ms pass the time limits. With a reference of 4000 m, paths from
  // 3600 m to 4400 m are valid, and the negated comparison rejects a NaN path as well.
  for (std::size_t j = 1; j < q.size(); ++j) {
    const double duration = q[j] - q[j - 1];
    const auto ms = round_to<std::int64_t>(duration);
    std::optional<std::string> why;
    if (!evaluate)
      why = "the line crossings give no consistent lap length to judge it by";
    else if (duration < kMinLapMs)
      why = lap_reasons::shorter_than(ms, static_cast<std::int64_t>(kMinLapMs));
    else if (duration > kMaxLapMs)
      why = lap_reasons::longer_than(ms, static_cast<std::int64_t>(kMaxLapMs));
    else if (duration > longest)
      why = lap_reasons::over_twice_median(ms, round_to<std::int64_t>(longest / 2.0));
    else if (reference) {
      const double path = distance_between_times(fixes, q[j - 1], q[j]);
      if (!(std::fabs(path - *reference) <= kLengthTolerance * *reference))
        why = cat("its path of ", round_to<std::int64_t>(path),
                  " m is not within a tenth of the lap length of ",
                  round_to<std::int64_t>(*reference), " m");
    }
    add_pair(q[j - 1], q[j], static_cast<std::uint16_t>(j), std::move(why));
  }
  if (trailing)
    add_pair(q.back(), last_time, static_cast<std::uint16_t>(q.size()),
             lap_reasons::ends_inside("the last line crossing"));
  return pairs;
}

namespace {

// At least 80 % of the fixes inside the layout's box widened by 50 m.
bool layout_covers_fixes(const std::vector<std::pair<double, double>>& coords,
                         std::span<const TimedPosition> fixes) {
  // The layout stores longitude first, hence the swapped indices. `coords` must not be empty;
  // detect_start_finish checks that before calling.
  const LocalProjection layout_frame = LocalProjection::at(coords[0].second, coords[0].first);
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x,
         max_y = -min_x;
  for (const auto& [lon, lat] : coords) {
    const PlanePoint p = layout_frame.project(lat, lon);
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  min_x -= kCoverageMarginM;
  max_x += kCoverageMarginM;
  min_y -= kCoverageMarginM;
  max_y += kCoverageMarginM;
  std::size_t inside = 0;
  for (const TimedPosition& f : fixes) {
    const PlanePoint p = layout_frame.project(f.latitude, f.longitude);
    if (p.x >= min_x && p.x <= max_x && p.y >= min_y && p.y <= max_y) ++inside;
  }
  // Eight of ten fixes inside are enough, so a few stray positions or a short drive away from the
  // circuit do not rule a layout out.
  return static_cast<double>(inside) >= kCoverageShare * static_cast<double>(fixes.size());
}

// The start/finish line of a layout: where it stands, how wide its gate is,
// the layout's length, and the direction of travel at the line (absent when
// the layout has no length or the probe ahead finds no point).
struct FinishLine {
  double latitude = 0.0;
  double longitude = 0.0;
  double gate_width_m = 0.0;
  double reference_length_m = 0.0;
  LocalProjection frame;
  // A difference vector in the metres of `frame`, not scaled to unit length, since just the sign
  // of its dot product is used.
  std::optional<PlanePoint> direction;
};

// Gives no line when the route cannot be built. A missing, non-finite or non-positive gate width
// falls back to the default.
std::optional<FinishLine> finish_line_of(const LayoutLine& layout) {
  const auto& coords = layout.coordinates;
  const auto finish = finish_point_from_route(coords, layout.start_finish_position);
  if (!finish) return std::nullopt;
  FinishLine line;
  std::tie(line.latitude, line.longitude) = *finish;
  line.gate_width_m =
      layout.gate_width_m && std::isfinite(*layout.gate_width_m) && *layout.gate_width_m > 0.0
          ? *layout.gate_width_m
          : kDefaultGateWidthM;
  line.reference_length_m = closed_path_length(coords);
  line.frame = LocalProjection::at(line.latitude, line.longitude);
  if (line.reference_length_m > 0.0) {
    // Looks 5 m further along the loop and wraps at its end: on a 1000 m layout with the line at
    // 0.998, the sum 1.003 becomes 0.003. std::fmod keeps the sign of its first argument, so a
    // negative result is shifted up by one.
    double fraction = std::fmod(
        kCrossingDirectionProbeM / line.reference_length_m + layout.start_finish_position, 1.0);
    if (fraction < 0.0) fraction += 1.0;
    if (const auto ahead = finish_point_from_route(coords, fraction)) {
      const PlanePoint a = line.frame.project(ahead->first, ahead->second);
      const PlanePoint o = line.frame.project(line.latitude, line.longitude);
      line.direction = PlanePoint{a.x - o.x, a.y - o.y};
    }
  }
  return line;
}

// How well one layout's start/finish line splits the recordings into laps.
struct LayoutScore {
  std::size_t index = 0;
  std::size_t valid_laps = 0;
  bool forward = false;
  double median_deviation = 0.0;
  std::vector<CrossingPair> pairs;
};

// Counts crossings driven along (forward) and against (backward) the
// layout's direction, from the fixes a short span either side of each one.
void count_crossing_directions(std::span<const TimedPosition> recording,
                               std::span<const double> times, const FinishLine& line,
                               std::size_t& forward, std::size_t& backward) {
  if (!line.direction || recording.empty()) return;
  const double first = recording.front().time_ms;
  const double last = recording.back().time_ms;
  for (double c : times) {
    // Near the start or end of a recording the span is cut to the times it covers; a crossing left
    // with no span is not counted in either direction.
    const double a = std::max(c - kDirectionHalfSpanMs, first);
    const double b = std::min(c + kDirectionHalfSpanMs, last);
    if (!(a < b)) continue;
    const auto pa = interpolate_fix_at(recording, a);
    const auto pb = interpolate_fix_at(recording, b);
    if (!pa || !pb) continue;
    const PlanePoint qa = line.frame.project(pa->latitude, pa->longitude);
    const PlanePoint qb = line.frame.project(pb->latitude, pb->longitude);
    // A positive dot product means the movement has a part along the layout's direction. Zero
    // counts as backward.
    if ((qb.x - qa.x) * line.direction->x + (qb.y - qa.y) * line.direction->y > 0.0) {
      ++forward;
    } else {
      ++backward;
    }
  }
}

// Scores one layout over every recording; absent when no lap is valid. Lap
// numbers run on across recordings; a number past the largest lap number
// refuses the whole detection (`overflow` set).
std::optional<LayoutScore> score_layout(std::size_t index, const FinishLine& line,
                                        std::span<const std::span<const TimedPosition>> recordings,
                                        bool& overflow) {
  std::vector<CrossingPair> layout_pairs;
  std::vector<double> deviations;
  std::size_t forward = 0, backward = 0;
  for (const std::span<const TimedPosition> recording : recordings) {
    const auto gate =
        gate_across_track_at(recording, line.latitude, line.longitude, line.gate_width_m);
    if (!gate) continue;
    std::vector<GateCrossing> chosen = filter_gate_crossings(recording, *gate, 0.0);
    std::vector<GateCrossing> reverse = filter_gate_crossings(recording, gate->swapped(), 0.0);
    // The gate is tried in both orientations and the one with more crossings is used; on a tie the
    // unswapped gate stays.
    if (reverse.size() > chosen.size()) chosen = std::move(reverse);
    std::vector<double> times;
    times.reserve(chosen.size());
    for (const GateCrossing& c : chosen) times.push_back(c.time_ms);
    // Passes the layout's length as the reference; if that length is zero, the split estimates one
    // from the crossings instead.
    std::vector<CrossingPair> pairs =
        split_laps_at_crossings(recording, times, true, line.reference_length_m);

    if (!layout_pairs.empty() && !pairs.empty()) {
      // If the pairs so far end at 4 and this recording starts with a lead-in numbered 0, the
      // offset is 5 and its first full lap becomes 6. If it starts at 1, the offset is 4. Numbers
      // therefore stay unique across recordings.
      const std::int64_t offset =
          std::max<std::int64_t>(0, static_cast<std::int64_t>(layout_pairs.back().number) + 1 -
                                        static_cast<std::int64_t>(pairs.front().number));
      for (CrossingPair& p : pairs) {
        const std::int64_t number = static_cast<std::int64_t>(p.number) + offset;
        if (number > kMaxLapNumber) {
          overflow = true;
          return std::nullopt;
        }
        p.number = static_cast<std::uint16_t>(number);
      }
    }
    for (const CrossingPair& p : pairs) {
      if (p.valid) {
        deviations.push_back(std::fabs(distance_between_times(recording, p.start_ms, p.end_ms) -
                                       line.reference_length_m));
      }
    }
    layout_pairs.insert(layout_pairs.end(), pairs.begin(), pairs.end());
    count_crossing_directions(recording, times, line, forward, backward);
  }
  if (deviations.empty()) return std::nullopt;

  LayoutScore score;
  score.index = index;
  score.valid_laps = deviations.size();
  score.forward = forward > backward;
  std::sort(deviations.begin(), deviations.end(), total_order_less);
  // Takes the upper middle for an even count, the third of four, unlike lower_median. The list
  // cannot be empty after the check above.
  score.median_deviation = deviations[score.valid_laps / 2];
  score.pairs = std::move(layout_pairs);
  return score;
}

// More valid laps first, then driven forward, then the smaller median
// deviation from the layout's length; a full tie keeps the earlier layout.
bool better_score(const LayoutScore& candidate, const LayoutScore& best) {
  if (candidate.valid_laps != best.valid_laps) return candidate.valid_laps > best.valid_laps;
  if (candidate.forward != best.forward) return candidate.forward;
  return candidate.median_deviation < best.median_deviation;
}

}  // namespace

// Without `windows` all fixes form one recording; with them each window is its own, though
// coverage is still judged on all valid fixes. The recordings are views into the local `fixes`, so
// they must not leave this function.
std::optional<StartFinishDetection> detect_start_finish(
    std::span<const TimedPosition> input, std::span<const LayoutLine> layouts,
    std::optional<std::span<const std::pair<double, double>>> windows) {
  const std::vector<TimedPosition> fixes = valid_timed_points(input);
  if (fixes.empty() || layouts.empty()) return std::nullopt;
  std::vector<std::span<const TimedPosition>> recordings;
  if (windows) {
    recordings = points_in_windows(*windows, fixes);
  } else {
    recordings.emplace_back(fixes);
  }

  std::optional<LayoutScore> best;
  for (std::size_t index = 0; index < layouts.size(); ++index) {
    const LayoutLine& layout = layouts[index];
    if (layout.coordinates.empty() || !layout_covers_fixes(layout.coordinates, fixes)) continue;
    const auto line = finish_line_of(layout);
    if (!line) continue;
    bool overflow = false;
    auto score = score_layout(index, *line, recordings, overflow);
    // One layout running out of lap numbers ends the whole detection, even if an earlier layout
    // already scored.
    if (overflow) return std::nullopt;
    if (score && (!best || better_score(*score, *best))) best = std::move(score);
  }
  if (!best) return std::nullopt;
  return StartFinishDetection{best->index, std::move(best->pairs)};
}

// Checks for numbered laps before converting the GPS points, so a capture that already has laps
// skips that work. The other overload repeats the check because it can be called directly.
std::optional<std::size_t> detect_laps_for_capture(CaptureTelemetry& capture,
                                                   std::span<const LayoutLine> layouts) {
  for (const Lap& lap : capture.laps) {
    if (lap.number != 0) return std::nullopt;
  }
  const std::vector<TimedPosition> positions = to_geo_fixes(capture.gps_points);
  return detect_laps_for_capture(capture, positions, layouts);
}

std::optional<std::size_t> detect_laps_for_capture(CaptureTelemetry& capture,
                                                   std::span<const TimedPosition> positions,
                                                   std::span<const LayoutLine> layouts) {
  for (const Lap& lap : capture.laps) {
    if (lap.number != 0) return std::nullopt;
  }
  std::optional<std::vector<std::pair<double, double>>> windows;
  if (capture.lap_detection_windows) {
    // A window list that is present but empty means nothing to search, whereas an absent list
    // means the whole capture.
    if (capture.lap_detection_windows->empty()) return std::nullopt;
    windows.emplace();
    for (const LapDetectionWindow& w : *capture.lap_detection_windows)
      windows->emplace_back(w.lower, w.upper);
  }
  std::optional<std::span<const std::pair<double, double>>> window_view;
  // This view points into the local `windows`, which must stay unchanged while detection runs.
  if (windows) window_view = std::span<const std::pair<double, double>>(*windows);
  auto detection = detect_start_finish(positions, layouts, window_view);
  if (!detection) return std::nullopt;
  std::vector<SampleSpan> spans;
  if (windows) {
    spans = fix_times_in_windows(*windows, positions);
  } else {
    // Without windows, one span without time limits carries all distinct finite fix times.
    spans.push_back({-std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity(), sorted_unique_fix_times(positions)});
  }
  // Replaces the whole list, including any lap numbered 0; the earlier returns leave the capture
  // untouched.
  capture.laps = laps_from_crossing_pairs(detection->pairs, spans);
  return detection->layout_index;
}

}  // namespace telemetry
