/*
 * Works out, for the corners of a lap, the braking zone before each one, its turn-in, how far
 * braking carries on past turn-in, and the drive from the apex to full throttle. Facts about the
 * whole lap are gathered once and handed to every corner's analysis, so a lap of many corners does
 * not scan its channels again for each. Within a corner the order matters: the braking zone is
 * found and checked against the corner before, then the turn-in, and only then the trail braking
 * that needs both, while the exit stands alone. Results are first tied to whole samples, with
 * positions between samples returned beside them. Two further functions summarise plain lists of
 * points without this path.
 */
#include "telemetry/analysis/corners/corner_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/braking/braking_internal.h"
#include "analysis/corners/corner_analysis_internal.h"
#include "analysis/corners/corners_internal.h"
#include "analysis/corners/turn_in_internal.h"
#include "telemetry/analysis/corners/corners.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kLookBackM = 200.0;
constexpr double kExitLengthM = 200.0;
constexpr std::int64_t kTurnInSpanMs = 150;
// Used three ways: to tell whether the lap shows deceleration at all, to judge braking from the
// mean G at turn-in when there is no pressure, and as the level at which such braking counts as
// released.
constexpr double kDecelShownG = -0.08;
constexpr double kBrakeFirm = 5.0;
constexpr double kBrakeLight = 2.0;
constexpr double kLightDecelG = -0.05;
constexpr double kThrottlePresent = 10.0;
constexpr double kMinThrottlePeak = 20.0;
constexpr double kFirmAccelG = 0.08;
constexpr double kFirmAccelMs = 200.0;

// A missing time reads as 0, so with no times at all every difference is 0 ms: time limits are
// then never passed and durations come out as 0.
std::int64_t time_at(const std::vector<std::int64_t>& t, std::size_t i) {
  return i < t.size() ? t[i] : 0;
}

// b − a in ms as a float: outside times never overflow a signed subtraction.
double ms_between(std::int64_t a, std::int64_t b) {
  return static_cast<double>(static_cast<__int128>(b) - static_cast<__int128>(a));
}

// What the analyses of every corner of a lap ask of the whole lap, taken once.
struct LapFacts {
  bool has_pressure = false;
  bool decel_shown = false;   // some lon_g below -0.08 g
  bool has_throttle = false;  // some throttle above 10
  // Distances that never go back and hold no NaN: a run of samples within a
  // distance is then found by halving instead of a walk.
  bool distance_ascending = false;
  std::vector<bool> cornering_loads;  // the braking search's, sample by sample
};

LapFacts lap_facts(const LapTelemetryData& lap) {
  LapFacts f;
  f.has_pressure = lap_has_brake_pressure(lap);
  f.decel_shown =
      std::any_of(lap.lon_g.begin(), lap.lon_g.end(), [](double g) { return g < kDecelShownG; });
  f.has_throttle = std::any_of(lap.throttle.begin(), lap.throttle.end(),
                               [](double v) { return v > kThrottlePresent; });
  // The NaN test is needed beside is_sorted: a NaN compares false both ways, so a list holding one
  // can pass as sorted and then mislead the halving search in run_end.
  f.distance_ascending =
      std::none_of(lap.d.begin(), lap.d.end(), [](double x) { return std::isnan(x); }) &&
      std::is_sorted(lap.d.begin(), lap.d.end());
  f.cornering_loads = cornering_loads(lap);
  return f;
}

// Whether the brake and throttle traces are built: callers that read
// neither leave them out, as at 1 kHz they are most of a corner's work.
enum class Traces { Kept, LeftOut };

// Only these four channels are required. Time, brake and throttle may be shorter or empty, so code
// after this check still has to guard its reads of them.
bool long_enough(const LapTelemetryData& lap) {
  return lap.d.size() >= 10 && lap.speed.size() >= 10 && lap.lon_g.size() >= 10 &&
         lap.lat_g.size() >= 10;
}

// `turn_in`: the corner's turn-in event (turn_in_event_for_corner), as
// the caller has it.
std::optional<TrailBrakingResult> trail_braking(const LapTelemetryData& lap, const Corner& corner,
                                                const std::optional<BrakingZone>& given,
                                                const std::optional<TurnInAnalysis>& turn_in,
                                                const LapFacts& facts, Traces traces) {
  // Judges whether the brake is still on around turn-in, then follows it to its release or to the
  // end of the window. A missing zone or turn-in gives no result, whereas a driver off the brake
  // by turn-in gives a result with is_trail_braking false.
  if (!long_enough(lap)) return std::nullopt;
  const auto zone =
      given ? given : find_braking_zone_before_corner(lap, corner, kLookBackM, facts.has_pressure,
                                                      facts.cornering_loads);
  if (!zone || zone->end_index >= lap.d.size()) return std::nullopt;
  if (!turn_in) return std::nullopt;
  const std::size_t n = lap.d.size();
  const std::size_t j =
      static_cast<std::size_t>(std::min<std::uint64_t>(turn_in->turn_in_index, n - 1));
  // The window runs from turn-in j to the later of the zone's end and j, so e is never before j. A
  // zone ending at sample 480 with turn-in at 450 gives 450 to 480; with turn-in at 500 it shrinks
  // to sample 500 alone.
  const std::size_t e = std::min(std::max(zone->end_index, j), n - 1);

  std::vector<std::size_t> turn_in_samples{j};
  const std::int64_t tj = time_at(lap.t, j);
  for (std::size_t k = j + 1; k <= e; ++k) {
    // With samples 10 ms apart, j and the 15 after it are taken, as a difference of exactly 150 ms
    // still counts. The list always holds j, even when the window is a single sample.
    if (ms_between(tj, time_at(lap.t, k)) > static_cast<double>(kTurnInSpanMs)) break;
    turn_in_samples.push_back(k);
  }

  bool braking = false;
  std::size_t h = j;
  if (zone->has_pressure_data) {
    const bool decel_shown = facts.decel_shown;
    for (std::size_t k : turn_in_samples) {
      if (k >= lap.brake.size()) continue;
      const double b = lap.brake[k];
      // Light pressure needs deceleration to back it, but only on a lap whose G channel shows any.
      // Pressure 3 at -0.02 g is no hit on such a lap, while 5 is a hit by itself; on a lap that
      // never goes below -0.08 g, pressure 3 is enough.
      const bool hit = decel_shown ? (b >= kBrakeFirm ||
                                      (b >= kBrakeLight && at_or_zero(lap.lon_g, k) < kLightDecelG))
                                   : b >= kBrakeLight;
      if (hit) {
        braking = true;
        h = k;
        break;
      }
    }
  } else {
    // Points without a G reading (NaN) are left out of the mean.
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k : turn_in_samples) {
      const double g = at_or_zero(lap.lon_g, k);
      if (!std::isfinite(g)) continue;
      sum += g;
      ++count;
    }
    // With no finite reading this is 0/0, a NaN, which the next line takes as not braking.
    const double mean = sum / static_cast<double>(count);
    braking = std::isfinite(mean) && mean < kDecelShownG;
  }

  TrailBrakingResult out;
  auto& a = out.analysis;
  a.is_trail_braking = braking;
  a.trail_braking_by_pressure = braking && zone->has_pressure_data;
  a.start_brake_pressure = at_or_zero(lap.brake, braking ? h : j);

  // Without braking the end stays at turn-in, so the stretch has no length.
  std::size_t end = j;
  bool by_threshold = false;
  std::size_t search_start = j;
  if (braking) {
    if (zone->has_pressure_data) {
      if (h <= e) {
        search_start = h;
        end = e;
        // The scan starts at the hit h, not at j: pressure may still be under the light level
        // between the two, and a scan from j would end there at once. If it never drops below the
        // level, the end stays at e.
        for (std::size_t k = h; k <= e && k < lap.brake.size(); ++k) {
          if (lap.brake[k] < kBrakeLight) {
            end = k;
            by_threshold = true;
            break;
          }
        }
      }
    } else {
      end = e;
      for (std::size_t k = j; k <= e && k < lap.lon_g.size(); ++k) {
        if (lap.lon_g[k] > kDecelShownG) {
          end = k;
          by_threshold = true;
          break;
        }
      }
    }
  }
  out.end_position = position_at_sample(end);
  // Without pressure only the mean was tested, so sample j itself may already lie above the level.
  // The end is then j, with no earlier sample in the search to place a crossing from, and the
  // whole-sample position stands.
  if (by_threshold && end > search_start) {
    out.end_position = zone->has_pressure_data
                           ? locate_threshold_crossing(lap, lap.brake, end - 1, end, kBrakeLight,
                                                       SourceChannel::Brake)
                           : locate_threshold_crossing(lap, lap.lon_g, end - 1, end, kDecelShownG,
                                                       SourceChannel::LonG);
  }

  // Brake trace from the zone's start through the later of apex and exit.
  if (traces == Traces::Kept) {
    const std::size_t trace_start = std::min(zone->start_index, n - 1);
    const auto exit_it = std::partition_point(lap.d.begin(), lap.d.end(),
                                              [&](double x) { return x <= corner.exit_distance; });
    // When the exit lies past the line its distance is smaller than the apex's, and taking the
    // larger index keeps the trace going up to the apex.
    std::size_t trace_end = corner.apex_index;
    // With no sample at or before the exit, the subtraction of 1 would wrap round to a huge index.
    if (exit_it != lap.d.begin())
      trace_end = std::max(trace_end, static_cast<std::size_t>(exit_it - lap.d.begin()) - 1);
    trace_end = std::min(trace_end, n - 1);
    // The unsigned difference would wrap if the start lay beyond the end; the loop below then
    // simply adds nothing.
    if (trace_start <= trace_end) a.brake_trace.reserve(trace_end - trace_start + 1);
    for (std::size_t k = trace_start; k <= trace_end; ++k)
      a.brake_trace.push_back({lap.d[k], at_or_zero(lap.brake, k)});
  }

  a.trail_start_distance = lap.d[j];
  a.trail_end_distance = at_or_zero(lap.d, end);
  if (braking) {
    // The share of the window's distance covered before release: turn-in at 1000 m, window end at
    // 1040 m and release at 1010 m give 25 %. A window of one sample divides 0 by 0, and the
    // denominator test below turns that into 0 %.
    const double share = (lap.d[end] - lap.d[j]) / (lap.d[e] - lap.d[j]);
    const double denominator = lap.d[e] - lap.d[j];
    const double pct =
        denominator != 0.0 && std::isfinite(denominator) && std::isfinite(share) ? share : 0.0;
    a.corner_brake_percentage = std::clamp(pct * 100.0, 0.0, 100.0);
    // Counted from sample j even when the brake was first found at a later h, and up to the whole
    // sample `end` rather than the crossing located between samples.
    const double duration = ms_between(time_at(lap.t, j), time_at(lap.t, end)) / 1000.0;
    a.duration_sec = std::isfinite(duration) ? duration : 0.0;
  }
  out.turn_in_position =
      event_position_at_distance(lap, j, turn_in->turn_in_distance).value_or(position_at_sample(j));
  out.window_end_distance = lap.d[e];
  return out;
}

}  // namespace

// Finds the turn-in and the lap's facts anew on every call. For many corners of one lap,
// corner_analyses_for_lap does the shared part once.
std::optional<TrailBrakingResult> analyze_trail_braking(const LapTelemetryData& lap,
                                                        const Corner& corner,
                                                        const std::optional<BrakingZone>& zone) {
  return trail_braking(lap, corner, zone, turn_in_event_for_corner(lap, corner), lap_facts(lap),
                       Traces::Kept);
}

// Returns where the run began, not where it had lasted long enough. With samples 50 ms apart and
// 200 ms asked, the fifth sample in a row confirms the run and the first is the answer. Values
// past the end read as 0, and a NaN breaks the run because it fails the comparison. A run still
// too short when the indices end does not count.
std::optional<EventPosition> first_sustained_at_or_above(const LapTelemetryData& lap,
                                                         std::span<const double> values,
                                                         double level, double duration_ms,
                                                         std::span<const std::size_t> indices,
                                                         bool wrap) {
  if (indices.empty()) return std::nullopt;
  bool previous_at_or_above = false;
  std::optional<std::size_t> run_start_pos;
  std::optional<std::size_t> answer;
  for (std::size_t p = 0; p < indices.size(); ++p) {
    const std::size_t k = indices[p];
    const double v = k < values.size() ? values[k] : 0.0;
    const bool above = v >= level;
    if (!above) {
      previous_at_or_above = false;
      run_start_pos.reset();
      continue;
    }
    // Kept as a place in `indices`, not as a sample index, so that the sample visited just before
    // the run can be looked up at the end, also across the line.
    if (!previous_at_or_above) run_start_pos = p;
    previous_at_or_above = true;
    const std::size_t s = indices[*run_start_pos];
    double elapsed = ms_between(time_at(lap.t, s), time_at(lap.t, k));
    // Past the line the clock starts again. A run from 89900 ms to 50 ms in a lap of 90000 ms
    // gives -89850, and adding the lap time makes it 150 ms.
    if (wrap && k < s && lap.lap_time_ms > 0) elapsed += static_cast<double>(lap.lap_time_ms);
    if (elapsed >= duration_ms) {
      answer = *run_start_pos;
      break;
    }
  }
  if (!answer) return std::nullopt;
  const std::size_t s = indices[*answer];
  // A run that starts at the first index has no sample before it to interpolate from.
  if (*answer == 0) return position_at_sample(s);
  // The channel label is chosen by whether `values` is the lap's own throttle list, by address and
  // size; anything else is labelled as longitudinal G.
  const bool own_throttle =
      values.data() == lap.throttle.data() && values.size() == lap.throttle.size();
  return locate_threshold_crossing(lap, values, indices[*answer - 1], s, level,
                                   own_throttle ? SourceChannel::Throttle : SourceChannel::LonG);
}

namespace {

// The exit window: the samples from the apex on while their distance stays
// within the window's end, and, when the corner's exit lies past the line,
// the rest of the lap and then the samples from the lap's start on. Held as
// the two runs of indices [apex, first_end) and [0, second_end), in that
// order: at 1 kHz a window holds thousands of samples.
struct ExitWindow {
  std::size_t apex = 0;
  std::size_t first_end = 0;
  std::size_t second_end = 0;

  // Relies on first_end never being below apex, as the difference is unsigned. exit_window keeps
  // to this: run_end never returns less than its start.
  std::size_t size() const { return (first_end - apex) + second_end; }
  bool empty() const { return size() == 0; }
  // An empty window also gives 0 when its first run is empty, so test empty() before using this.
  std::size_t front() const { return first_end > apex ? apex : 0; }
  // Calls f(k) for each index in order until f returns false; false then.
  template <class F>
  bool each(F&& f) const {
    for (std::size_t k = apex; k < first_end; ++k)
      if (!f(k)) return false;
    for (std::size_t k = 0; k < second_end; ++k)
      if (!f(k)) return false;
    return true;
  }
  std::vector<std::size_t> indices() const {
    std::vector<std::size_t> out;
    out.reserve(size());
    each([&](std::size_t k) {
      out.push_back(k);
      return true;
    });
    return out;
  }
};

// The largest of 0 and the values over [from, to), those past the list read
// as 0 and NaN passed over: as a fold of std::max from 0, in any order, since
// equal values above 0 are one and the same number.
double largest_from_zero(const std::vector<double>& v, std::size_t from, std::size_t to) {
  // When `from` lies at or past the clamped end, neither loop runs and the result is 0. The exit
  // analysis counts on this for the second run of a window that does not cross the line.
  to = std::min(to, v.size());
  // Four lanes, so that each comparison need not wait for the one before.
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t k = from;
  for (; k + 4 <= to; k += 4) {
    // The running maximum has to be the first argument: std::max gives back its first unless that
    // is less than its second, so a NaN reading is dropped. Swapped round, the NaN would replace
    // the maximum.
    for (std::size_t j = 0; j < 4; ++j) m[j] = std::max(m[j], v[k + j]);
  }
  for (; k < to; ++k) m[0] = std::max(m[0], v[k]);
  return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// The end of the run of samples from `from` on whose distances lie at or
// below `end`: the first of [from, to) that does not.
std::size_t run_end(const std::vector<double>& d, std::size_t from, std::size_t to, double end,
                    bool ascending) {
  // Halving is right only for ascending distances without NaN. Otherwise the walk below stops at
  // the first distance beyond the end, or at a NaN, even if later samples come back within it.
  if (ascending) {
    const auto first = d.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = d.begin() + static_cast<std::ptrdiff_t>(to);
    return from + static_cast<std::size_t>(std::partition_point(first, last, [end](double x) {
                                             return x <= end;
                                           }) - first);
  }
  std::size_t k = from;
  while (k < to && d[k] <= end) ++k;
  return k;
}

// On a lap of 4000 m with the apex at 3950 m and the window's end at 230 m, the first run holds
// the rest of the lap and the second the samples from 0 to 230 m. The second run stops short of
// the apex at the latest, so no sample is listed twice.
ExitWindow exit_window(const std::vector<double>& d, std::size_t apex, double end_distance,
                       bool wraps, bool ascending) {
  ExitWindow w;
  w.apex = apex;
  if (!wraps) {
    w.first_end = run_end(d, apex, d.size(), end_distance, ascending);
  } else {
    w.first_end = d.size();
    w.second_end = run_end(d, 0, apex, end_distance, ascending);
  }
  return w;
}

// Takes the first sample at full throttle after the apex, or failing that the first one near the
// peak throttle. On a lap without throttle data it looks for sustained acceleration, then for the
// strongest positive G. It gives no result when the throttle peak stays under 20 or no
// acceleration is found.
std::optional<CornerExitResult> corner_exit(const LapTelemetryData& lap, const Corner& corner,
                                            double exit_length_m, const LapFacts& facts,
                                            Traces traces) {
  if (!long_enough(lap) || corner.apex_index >= lap.d.size()) return std::nullopt;
  const std::size_t apex = corner.apex_index;
  const bool has_throttle = facts.has_throttle;
  const double length = lap.lap_length();
  const double last_d = lap.d.back();
  const double end_distance = std::isnan(last_d)
                                  ? corner.exit_distance + exit_length_m
                                  : std::min(corner.exit_distance + exit_length_m, last_d);
  // An exit distance below the apex's means the corner runs over the line. Without a positive lap
  // length this cannot be unrolled, so the window is then taken as one that does not cross it.
  const bool wraps = corner.exit_distance < corner.apex_distance && length > 0.0;
  const ExitWindow window = exit_window(lap.d, apex, end_distance, wraps, facts.distance_ascending);

  CornerExitResult out;
  auto& a = out.analysis;
  a.has_throttle_data = has_throttle;
  std::size_t full = apex;
  if (has_throttle) {
    if (window.empty()) return std::nullopt;
    const auto& throttle = lap.throttle;
    if (traces == Traces::Kept) {
      a.throttle_trace.reserve(window.size());
      window.each([&](std::size_t k) {
        a.throttle_trace.push_back({lap.d[k], at_or_zero(throttle, k)});
        return true;
      });
    }
    const double max_throttle = std::max(largest_from_zero(throttle, window.apex, window.first_end),
                                         largest_from_zero(throttle, 0, window.second_end));
    a.max_throttle = max_throttle;
    if (max_throttle < kMinThrottlePeak) return std::nullopt;
    bool reached = false;
    const std::size_t first = window.front();
    if (at_or_zero(throttle, first) >= kFullThrottle) {
      full = first;
      out.full_throttle_position = position_at_sample(full);
      reached = true;
    } else {
      // `previous` follows the window's own order, so at the line the crossing is placed between
      // the lap's last sample and sample 0; k - 1 would wrap there. The first sample is skipped
      // because it was tested above.
      std::size_t previous = first;
      bool at_first = true;
      window.each([&](std::size_t k) {
        if (at_first) {
          at_first = false;
          return true;
        }
        if (at_or_zero(throttle, k) >= kFullThrottle) {
          reached = true;
          full = k;
          out.full_throttle_position = locate_threshold_crossing(
              lap, throttle, previous, k, kFullThrottle, SourceChannel::Throttle);
          return false;
        }
        previous = k;
        return true;
      });
    }
    // Full throttle was never reached, so the first sample within 0.01 of the peak stands in: with
    // a peak of 82, the first at 81.99 or more. One is always found, as the peak came from these
    // same samples.
    if (!reached) {
      window.each([&](std::size_t k) {
        if (std::fabs(at_or_zero(throttle, k) - max_throttle) <= 0.01) {
          full = k;
          return false;
        }
        return true;
      });
      out.full_throttle_position = position_at_sample(full);
    }
  } else {
    const std::vector<std::size_t> indices = window.indices();
    const auto sustained =
        first_sustained_at_or_above(lap, lap.lon_g, kFirmAccelG, kFirmAccelMs, indices, wraps);
    if (sustained) {
      full = sustained->upper_index;
      out.full_throttle_position = *sustained;
    } else {
      std::optional<std::size_t> best;
      for (std::size_t k : indices) {
        if (k < lap.lon_g.size() && std::isfinite(lap.lon_g[k]) &&
            (!best || lap.lon_g[k] > lap.lon_g[*best]))
          best = k;
      }
      // Coasting or slowing through the whole window has no point of drive to report. On equal
      // peaks the earliest sample was kept.
      if (!best || !(lap.lon_g[*best] > 0.0)) return std::nullopt;
      full = *best;
      out.full_throttle_position = position_at_sample(full);
    }
    a.max_throttle = 0.0;
  }

  double dt = ms_between(time_at(lap.t, apex), time_at(lap.t, full));
  if (wraps && dt < 0.0 && lap.lap_time_ms > 0) dt += static_cast<double>(lap.lap_time_ms);
  if (dt <= 0.0) dt = 0.0;
  a.time_to_full_throttle = std::isfinite(dt / 1000.0) ? dt / 1000.0 : 0.0;
  // Across the line the difference is negative and one lap is added: apex at 3950 m and full
  // throttle at 40 m on a 4000 m lap give -3910 + 4000 = 90 m.
  double dd = at_or_zero(lap.d, full) - lap.d[apex];
  if (wraps && dd < 0.0) dd += length;
  a.distance_to_full_throttle = std::max(dd, 0.0);
  a.apex_distance = lap.d[apex];
  a.full_throttle_lap_distance = at_or_zero(lap.d, full);
  a.start_speed = at_or_zero(lap.speed, apex);
  a.full_throttle_speed = at_or_zero(lap.speed, full);
  a.start_throttle = at_or_zero(lap.throttle, apex);
  a.start_index = apex;
  a.full_throttle_index = full;
  return out;
}

}  // namespace

std::optional<CornerExitResult> analyze_corner_exit(const LapTelemetryData& lap,
                                                    const Corner& corner, double exit_length_m) {
  return corner_exit(lap, corner, exit_length_m, lap_facts(lap), Traces::Kept);
}

// Moves an exit measured at a whole sample to the point p between two samples. It expects `exit`
// to have been measured at p.upper_index, since the time is reduced by the part of the step after
// the crossing: 1.20 s with a 100 ms step and fraction 0.25 becomes 1.125 s. Time, distance and
// speed are each adjusted only if their own channel covers both samples, and otherwise stay as
// given.
CornerExitAnalysis resolve_exit_event(const CornerExitAnalysis& exit, const EventPosition& p,
                                      const LapTelemetryData& lap) {
  CornerExitAnalysis out = exit;
  const std::size_t a = p.lower_index, b = p.upper_index;
  const double f = p.fraction;
  if (a < lap.t.size() && b < lap.t.size()) {
    out.time_to_full_throttle = std::max(
        0.0, out.time_to_full_throttle - (1.0 - f) * ms_between(lap.t[a], lap.t[b]) / 1000.0);
  }
  if (a < lap.d.size() && b < lap.d.size() && std::isfinite(lap.d[a]) && std::isfinite(lap.d[b])) {
    const double x = lap.d[a] + f * (lap.d[b] - lap.d[a]);
    if (std::isfinite(x)) {
      // Has to come before the lap distance is overwritten below, as the shift is measured from
      // the old one.
      out.distance_to_full_throttle =
          std::max(0.0, out.distance_to_full_throttle + (x - out.full_throttle_lap_distance));
      out.full_throttle_lap_distance = x;
    }
  }
  if (a < lap.speed.size() && b < lap.speed.size()) {
    const double v = lap.speed[a] + f * (lap.speed[b] - lap.speed[a]);
    if (std::isfinite(lap.speed[a]) && std::isfinite(lap.speed[b]) && std::isfinite(v))
      out.full_throttle_speed = v;
  }
  return out;
}

namespace {

// `previous_apex_back`: how far back the apex of the corner before lies, when
// the lap's other corners are known; braking begun there or earlier is that
// corner's, not this one's.
PendingCornerAnalysis analyze_one(const LapTelemetryData& lap, const Corner& corner,
                                  const TurnInContext& context, const LapFacts& facts,
                                  Traces traces,
                                  std::optional<double> previous_apex_back = std::nullopt) {
  PendingCornerAnalysis out;
  auto& a = out.analysis;
  a.corner = corner;
  a.corner_number = corner.corner_number;
  a.direction = corner.direction;
  a.braking_zone = find_braking_zone_before_corner(lap, corner, kLookBackM, facts.has_pressure,
                                        facts.cornering_loads);
  // Dropped before anything is derived from it, so neither the braking point nor the trail braking
  // rests on a zone that belongs to another corner.
  if (a.braking_zone && !braking_may_serve(corner.apex_distance, a.braking_zone->start_distance,
                                           previous_apex_back, lap.lap_length())) {
    a.braking_zone.reset();
  }
  if (a.braking_zone) out.braking_point = refine_braking_point(lap, *a.braking_zone);
  // The turn-in, found once: as it is for the corner's row, and placed
  // between samples (turn_in_event_for_corner) for the trail braking.
  if (const auto window = approach_samples_before_corner(lap, corner)) {
    a.turn_in = analyze_turn_in(lap, corner, *window, TurnInMode::Automatic, context);
    if (a.turn_in) out.turn_in_position = turn_in_event_position(lap, *a.turn_in);
  }
  // This guard matters: given no zone, trail_braking searches for one itself with the same
  // arguments and would bring back the zone rejected above.
  if (a.braking_zone) {
    const auto turn_in = a.turn_in ? std::optional<TurnInAnalysis>(
                                         interpolate_event_distance_speed(lap, *a.turn_in))
                                   : std::nullopt;
    if (auto trail = trail_braking(lap, corner, a.braking_zone, turn_in, facts, traces)) {
      a.trail_braking = std::move(trail->analysis);
      out.trail_positions = std::make_pair(trail->turn_in_position, trail->end_position);
      out.trail_window_end_distance = trail->window_end_distance;
    }
  }
  // Independent of the steps before it: a corner taken without braking or without a turn-in found
  // can still have an exit.
  if (auto exit = corner_exit(lap, corner, kExitLengthM, facts, traces)) {
    a.exit = std::move(exit->analysis);
    out.full_throttle_position = exit->full_throttle_position;
  }
  return out;
}

}  // namespace

// Knows no other corners, so braking is not checked against a previous apex here; the same corner
// may keep a zone that the analysis of the whole lap drops.
PendingCornerAnalysis analyze_corner(const LapTelemetryData& lap, const Corner& corner) {
  return analyze_one(lap, corner, turn_in_context(lap), lap_facts(lap), Traces::Kept);
}

namespace {

std::vector<PendingCornerAnalysis> analyses_for_lap(const LapTelemetryData& lap,
                                                    const std::optional<std::vector<Corner>>& corners,
                                                    Traces traces) {
  // Corners given by the caller win, then the lap's turn windows, then detection. A list that is
  // given but empty gives an empty result and does not fall back to detection.
  const auto own =
      corners ? std::vector<Corner>{}
              : (lap.turn_windows.empty() ? corners_from_detected_windows(lap)
                                          : measure_corners_in_windows(lap, lap.turn_windows));
  const auto& list = corners ? *corners : own;
  std::vector<PendingCornerAnalysis> out;
  out.reserve(list.size());
  // Leaves before the turn-in context and the lap's facts are worked out, as both would be wasted
  // without a corner.
  if (list.empty()) return out;
  const auto context = turn_in_context(lap);
  const auto facts = lap_facts(lap);
  std::vector<double> own_apexes;
  // Gathered over the whole list before any corner is analysed, since each one asks how far back
  // the nearest earlier apex lies. Corners without an apex of their own are left out of that
  // search.
  for (const auto& c : list) {
    if (has_apex_of_its_own(c)) own_apexes.push_back(c.apex_distance);
  }
  const PreviousApexes apexes(std::move(own_apexes), lap.lap_length());
  for (const auto& c : list)
    out.push_back(analyze_one(lap, c, context, facts, traces, apexes.back_from(c.apex_distance)));
  return out;
}

}  // namespace

std::vector<PendingCornerAnalysis> corner_analyses_for_lap(
    const LapTelemetryData& lap, const std::optional<std::vector<Corner>>& corners) {
  return analyses_for_lap(lap, corners, Traces::Kept);
}

// The same results as corner_analyses_for_lap, except that brake_trace and throttle_trace stay
// empty.
std::vector<PendingCornerAnalysis> corner_analyses_without_traces(
    const LapTelemetryData& lap, const std::optional<std::vector<Corner>>& corners) {
  return analyses_for_lap(lap, corners, Traces::LeftOut);
}

PointLapSummary analyze_points_lap(std::span<const TelemetrySample> points) {
  PointLapSummary s;
  if (points.empty()) return s;
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& p : points) {
    // Points that stand still, lack a speed or hold a NaN are left out of the mean as well as the
    // maximum, so a stop does not pull the average down. The mean is per point, not weighted by
    // time.
    if (p.speed && *p.speed > 0.0) {
      s.max_speed = std::max(s.max_speed, *p.speed);
      sum += *p.speed;
      ++count;
    }
    if (p.lat_g && !std::isnan(*p.lat_g))
      s.max_lateral_g = std::max(s.max_lateral_g, std::fabs(*p.lat_g));
    if (p.lon_g && !std::isnan(*p.lon_g)) {
      // Braking is negative longitudinal G, so it is negated: -0.9 counts as 0.9 of braking and
      // cannot raise the acceleration figure.
      s.max_braking_g = std::max(s.max_braking_g, -*p.lon_g);
      s.max_acceleration_g = std::max(s.max_acceleration_g, *p.lon_g);
    }
  }
  s.avg_speed = count > 0 ? sum / static_cast<double>(count) : 0.0;
  s.braking_zone_count = detect_braking_zones_from_points(points).size();
  s.corner_count = detect_lateral_g_corners(points).size();
  return s;
}

// The detected entry, apex and exit are indices into `points` itself, so the same span must serve
// for detection and lookup. A missing speed is reported as 0.
std::vector<PointCorner> corners_from_points(std::span<const TelemetrySample> points) {
  std::vector<PointCorner> out;
  std::uint32_t number = 0;
  for (const auto& tr : detect_lateral_g_corners(points)) {
    PointCorner c;
    const auto& apex = points[tr.apex];
    c.apex_lead_value_a = apex.lead_value_a;
    c.apex_lead_value_b = apex.lead_value_b;
    c.apex_distance = apex.distance;
    c.entry_speed = points[tr.entry].speed.value_or(0.0);
    c.apex_speed = apex.speed.value_or(0.0);
    c.exit_speed = points[tr.exit].speed.value_or(0.0);
    // Entry and exit samples are both included; readings that are absent or not finite are passed
    // over.
    for (std::size_t k = tr.entry; k <= tr.exit; ++k) {
      const auto& g = points[k].lat_g;
      if (g && std::isfinite(*g)) c.max_lateral_g = std::max(c.max_lateral_g, std::fabs(*g));
    }
    // Numbers start at 1 and follow the order in which the corners were detected.
    c.corner_number = ++number;
    out.push_back(c);
  }
  return out;
}

}  // namespace telemetry
