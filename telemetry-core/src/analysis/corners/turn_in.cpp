/*
 * Locates where the driver begins to turn into a corner and measures distance, speed, angle and
 * build-up rate there. A window function first picks the lap samples that lead up to the corner,
 * then analyze_turn_in lays a signal along that window, signed so that turning into the corner is
 * positive, and searches it for the onset. Steering is preferred in automatic mode and lateral G
 * takes over when steering shows nothing. The result is last moved from the sample grid to an
 * interpolated position. The steering centre and sign travel in a TurnInContext, which belongs to
 * one lap and can be reused for its corners.
 */
#include "telemetry/analysis/corners/turn_in.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/corners/corners_internal.h"
#include "analysis/corners/turn_in_internal.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/math/statistics.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// The two levels are in the unit of their own signal, centred steering or lateral G, so a level
// must never be used with the other signal. The scale turns lateral G into an angle-like figure:
// 0.25 g reads as 7.5.
constexpr double kApproachM = 150.0;
constexpr double kSteeringLevel = 5.0;
constexpr double kLateralLevel = 0.25;
constexpr double kLateralAngleScale = 30.0;
// Lateral load of a corner before this one, in g (either direction).
constexpr double kPreviousCornerG = 0.5;

// A missing or non-finite reading counts as 0, which lies below both levels and keeps NaN out of
// the comparisons.
double finite_at(const std::vector<double>& v, std::size_t i) {
  return i < v.size() && std::isfinite(v[i]) ? v[i] : 0.0;
}

// This asks for ten samples in each channel but not for equal lengths, so later reads still check
// their own index.
bool channels_long_enough(const LapTelemetryData& lap) {
  return lap.d.size() >= 10 && lap.speed.size() >= 10 && lap.lon_g.size() >= 10 &&
         lap.lat_g.size() >= 10;
}

// The two fields separate two kinds of failure: a signal that never exceeds the level lets
// automatic mode try lateral G, while one that exceeds it without a clear start ends the analysis.
struct Onset {
  bool exceeds = false;  // the signal exceeds the level somewhere
  std::optional<std::size_t> position;
};

// Finds the last sample above the level, then a quiet sample (at most half the level) before it,
// and returns the first sample above the level after the quiet one. With level 5, m = 4 and the
// signal 0, 6, 1, 2, 7, 9, the quiet sample is index 3 and the onset index 4, so the bump at index
// 1 is ignored.
Onset find_turn_in_onset(std::span<const double> s, double level, std::size_t m) {
  Onset out;
  std::optional<std::size_t> j;
  for (std::size_t k = s.size(); k-- > 0;) {
    if (s[k] > level) {
      j = k;
      break;
    }
  }
  if (!j) return out;
  out.exceeds = true;
  // m may be past the end when the corner's first sample is not in the window. Taking the smaller
  // value keeps the search inside the signal and no later than the last loaded sample.
  const std::size_t from = std::min(m, *j);
  std::optional<std::size_t> quiet;
  for (std::size_t k = from; k-- > 0;) {
    if (s[k] <= level / 2.0) {
      quiet = k;
      break;
    }
  }
  // Nothing was quiet before the corner began, so look for a quiet sample inside it, still ahead
  // of the last loaded sample.
  if (!quiet) {
    for (std::size_t k = from; k < *j; ++k) {
      if (s[k] <= level / 2.0) {
        quiet = k;
        break;
      }
    }
  }
  if (quiet) {
    for (std::size_t k = *quiet + 1; k < s.size(); ++k) {
      if (s[k] > level) {
        out.position = k;
        return out;
      }
    }
    return out;
  }
  // The signal never calmed down before its last loaded sample, so the onset is taken from the
  // foot of the rise to the peak instead of from a level crossing.
  std::size_t c = 0;
  for (std::size_t k = 1; k < s.size(); ++k) {
    if (s[k] > s[c]) c = k;
  }
  std::size_t lowest = 0;
  // With <= the last of several equal minima wins, which puts the foot as close to the peak as
  // possible.
  for (std::size_t k = 0; k <= c; ++k) {
    if (s[k] <= s[lowest]) lowest = k;
  }
  const double min_v = s[lowest];
  // A rise smaller than the level itself is too weak to place an onset, though the level was
  // exceeded.
  if (s[c] - min_v < level) return out;
  // Move on from the minimum while the signal stays within a fifth of the level above it. With
  // level 5 and the signal 4, 3, 3.5, 8, 12, the minimum is index 1 and the onset becomes index 2.
  std::size_t p = lowest;
  while (p + 1 < c && s[p + 1] <= min_v + 0.2 * level) ++p;
  if (p + 1 == c && s[c] <= min_v + 0.2 * level) p = c;
  // A foot on the very first sample means the rise may have begun before the window, so no
  // position is given.
  if (p == 0) return out;
  out.position = p;
  return out;
}

// Seconds since the time stamp of `base`, a negative difference wrapped by
// the lap time, below 1 ms counted 0.
double seconds_since(const LapTelemetryData& lap, std::size_t base, std::size_t k) {
  if (base >= lap.t.size() || k >= lap.t.size()) return 0.0;
  // The difference is taken in 128 bits so that stamps far apart cannot overflow.
  double diff = static_cast<double>(static_cast<__int128>(lap.t[k]) - lap.t[base]);
  // Across the finish line the stamps restart: base 89900 ms and sample 150 ms in a lap of 90000
  // ms give -89750 + 90000 = 250 ms.
  if (diff < 0.0 && lap.lap_time_ms > 0) diff += static_cast<double>(lap.lap_time_ms);
  if (!std::isfinite(diff) || diff < 1.0) return 0.0;
  return diff / 1000.0;
}

// Average rise per second from the onset to 90 % of the way to the peak, with both ends
// interpolated between samples. For level 5 and the signal 3, 7, 21, 25 at 0, 0.1, 0.2 and 0.3 s,
// the rise runs from 5 at 0.05 s to 23 at 0.25 s, which gives 90 per second.
double turn_in_build_up_rate(const LapTelemetryData& lap, std::span<const std::size_t> v,
                             std::span<const double> s, std::size_t o, std::size_t p,
                             double level) {
  // All times count from the sample before the onset, because the interpolated start can lie
  // between the two.
  const std::size_t base = v[o > 0 ? o - 1 : 0];
  double x = level;
  double start = 0.0;
  if (o > 0 && s[o - 1] < x && s[o] >= x) {
    const double t0 = seconds_since(lap, base, v[o - 1]);
    const double t1 = seconds_since(lap, base, v[o]);
    const double f = std::clamp((x - s[o - 1]) / (s[o] - s[o - 1]), 0.0, 1.0);
    start = t0 + f * (t1 - t0);
  } else {
    // No level crossing lies between these two samples, as with an onset at the foot of a rise, so
    // the onset sample's own value and time start the measurement.
    start = seconds_since(lap, base, v[o]);
    x = s[o];
  }
  const double u = x + 0.9 * (s[p] - x);
  if (s[p] < u) return 0.0;
  std::size_t i = p;
  for (std::size_t k = o; k <= p; ++k) {
    if (s[k] >= u) {
      i = k;
      break;
    }
  }
  double end = 0.0;
  if (i > o && s[i - 1] < u) {
    const double t0 = seconds_since(lap, base, v[i - 1]);
    const double t1 = seconds_since(lap, base, v[i]);
    const double f = std::clamp((u - s[i - 1]) / (s[i] - s[i - 1]), 0.0, 1.0);
    end = t0 + f * (t1 - t0);
  } else {
    end = seconds_since(lap, base, v[i]);
  }
  const double dt = end - start;
  // Equal times occur when the onset is also the peak or when time stamps are missing; the rate is
  // then 0 instead of a division by zero.
  if (!std::isfinite(dt) || dt == 0.0) return 0.0;
  const double rate = std::max(u - x, 0.0) / dt;
  if (!std::isfinite(rate)) return 0.0;
  return std::max(rate, 0.0);
}

}  // namespace

// Given the direction sign as scale, load into the corner is positive for left and right alike. A
// candidate without a reading counts as 0 and can still win, so the result is empty only when no
// candidate lies at or after the apex.
std::optional<std::size_t> best_scaled_candidate(std::span<const std::size_t> candidates,
                                                 double scale, const LapTelemetryData& lap,
                                                 const Corner& corner) {
  std::optional<std::size_t> best;
  double best_v = 0.0;
  for (std::size_t k : candidates) {
    if (k < corner.apex_index) continue;
    const double v = finite_at(lap.lat_g, k) * scale;
    if (!best || !total_order_less(v, best_v)) {
      best = k;
      best_v = v;
    }
  }
  return best;
}

namespace {

// The first sample of the approach that lies past the corner before: walking
// back from the corner's entry, once the lateral load has dropped below the
// turn-in level, a sample loaded again like a corner belongs to the previous
// corner, and the approach starts after it. `first` when there is none.
std::size_t after_previous_corner(const LapTelemetryData& lap, const Corner& corner,
                                  std::size_t first) {
  const auto& d = lap.d;
  const double entry = corner.entry_distance;
  auto k = static_cast<std::size_t>(
      std::partition_point(d.begin(), d.end(), [entry](double x) { return x < entry; }) -
      d.begin());
  // For a corner that crosses the finish line the entry lies behind the apex in sample order, so
  // the walk starts no later than the apex.
  k = std::min(k, corner.apex_index);
  bool quiet = false;
  while (k > first) {
    --k;
    const double g = std::fabs(finite_at(lap.lat_g, k));
    // The load must first fall below the turn-in level, otherwise the corner's own load near its
    // entry would pass for the previous corner.
    if (g < kLateralLevel) {
      quiet = true;
    } else if (quiet && g >= kPreviousCornerG) {
      return k + 1;
    }
  }
  return first;
}

}  // namespace

// Returns a gapless run of sample indices from up to 150 m before the corner to its apex or its
// strongest lateral load, whichever is later.
std::optional<std::vector<std::size_t>> approach_samples_before_corner(const LapTelemetryData& lap,
                                                                       const Corner& corner) {
  if (!channels_long_enough(lap) || corner.apex_index >= lap.d.size()) return std::nullopt;
  const auto& d = lap.d;
  // The approach would reach back over the finish line, which one ascending run of indices cannot
  // express; approach_window_samples handles that case.
  if (corner.entry_distance > corner.exit_distance && d[corner.apex_index] < kApproachM)
    return std::nullopt;
  // With the apex at 420 m and the entry at 380 m the target is 230 m. It is then held within the
  // recorded distances.
  double target = std::min(corner.apex_distance, corner.entry_distance) - kApproachM;
  if (!std::isnan(d.front()) && target < d.front()) target = d.front();
  if (!std::isnan(d.back()) && target > d.back()) target = d.back();
  const auto it =
      std::partition_point(d.begin(), d.end(), [target](double x) { return x <= target; });
  // Stepping back by one gives the last sample at or before the target, so the window covers the
  // full approach.
  const std::size_t first = after_previous_corner(
      lap, corner, it == d.begin() ? 0 : static_cast<std::size_t>(it - d.begin()) - 1);
  const auto own = corner_samples(lap, corner);
  const auto peak = best_scaled_candidate(own, direction_sign(corner.direction), lap, corner);
  std::size_t last = std::max(corner.apex_index, peak.value_or(0));
  last = std::min(last, d.size() - 1);
  // The window size is computed from last - first, which would wrap around if last were smaller.
  last = std::max(last, first);
  std::vector<std::size_t> window(last - first + 1);
  std::iota(window.begin(), window.end(), first);
  return window;
}

// Joins the end of the lap to its start for a corner that crosses the finish line with its apex in
// the first 150 m. The indices then jump back once, so neighbours in the window need not be
// neighbours in the lap.
std::optional<std::vector<std::size_t>> approach_window_samples(const LapTelemetryData& lap,
                                                                const Corner& corner) {
  const double length = lap.lap_length();
  if (length > 0.0 && corner.apex_distance < kApproachM &&
      corner.entry_distance > corner.exit_distance && channels_long_enough(lap) &&
      corner.apex_index < lap.d.size()) {
    std::vector<std::size_t> window;
    // With a lap of 4000 m and an apex at 50 m the window begins at 3900 m.
    const double from = corner.apex_distance - kApproachM + length;
    for (std::size_t k = 0; k < lap.d.size(); ++k) {
      if (lap.d[k] >= from) window.push_back(k);
    }
    for (std::size_t k = 0; k <= corner.apex_index; ++k) window.push_back(k);
    return window;
  }
  return approach_samples_before_corner(lap, corner);
}

TurnInContext turn_in_context(const LapTelemetryData& lap) {
  const auto steer = estimate_steering_centre_and_sign(lap);
  TurnInContext c{steer.centre, steer.sign, false};
  // One finite reading beyond the level, to either side, is enough. A channel that stays near its
  // centre counts as not moving, and automatic mode then goes straight to lateral G.
  for (double s : lap.steering) {
    if (std::isfinite(s) && std::fabs((s - c.centre) * c.sign) > kSteeringLevel) {
      c.steering_moves = true;
      break;
    }
  }
  return c;
}

std::optional<TurnInAnalysis> analyze_turn_in(const LapTelemetryData& lap, const Corner& corner,
                                              std::span<const std::size_t> v, TurnInMode mode) {
  return analyze_turn_in(lap, corner, v, mode, turn_in_context(lap));
}

// Here o, p and m are positions in the window v, while v[o] is a sample of the lap; mixing them up
// breaks windows that cross the finish line. An empty window yields no result.
std::optional<TurnInAnalysis> analyze_turn_in(const LapTelemetryData& lap, const Corner& corner,
                                              std::span<const std::size_t> v, TurnInMode mode,
                                              const TurnInContext& steer) {
  const double s_dir = direction_sign(corner.direction);
  const auto own = corner_samples(lap, corner);
  if (!own.empty()) {
    double sum_g = 0.0;
    for (std::size_t k : own) {
      if (k < lap.lat_g.size() && std::isfinite(lap.lat_g[k])) sum_g += lap.lat_g[k];
    }
    // If neither lateral G nor steering adds up to a clear side over the corner's own samples, its
    // direction has no support and no turn-in is reported.
    if (std::fabs(sum_g) <= kDecided) {
      double sum_s = 0.0;
      for (std::size_t k : own) {
        if (k < lap.steering.size() && std::isfinite(lap.steering[k])) {
          sum_s += (lap.steering[k] - steer.centre) * steer.sign;
        }
      }
      if (std::fabs(sum_s) <= kDecided) return std::nullopt;
    }
  }
  // m marks the corner's first own sample, from which the onset search looks backwards for a quiet
  // stretch.
  std::size_t m = v.size();
  if (!own.empty()) {
    const auto it = std::find(v.begin(), v.end(), own.front());
    if (it != v.end()) m = static_cast<std::size_t>(it - v.begin());
  }

  auto centred = [&](std::size_t k) {
    return k < lap.steering.size() && std::isfinite(lap.steering[k])
               ? (lap.steering[k] - steer.centre) * steer.sign
               : 0.0;
  };
  bool use_steering =
      mode == TurnInMode::Steering || (mode == TurnInMode::Automatic && steer.steering_moves);

  std::vector<double> signal(v.size());
  std::optional<std::size_t> onset;
  double level = kSteeringLevel;
  if (use_steering) {
    for (std::size_t p = 0; p < v.size(); ++p) signal[p] = centred(v[p]) * s_dir;
    const auto o = find_turn_in_onset(signal, kSteeringLevel, m);
    if (!o.exceeds) {
      if (mode == TurnInMode::Steering) return std::nullopt;
      use_steering = false;
    } else if (!o.position) {
      // Steering that passed the level without a clear start ends the analysis even in automatic
      // mode; lateral G is not tried.
      return std::nullopt;
    } else {
      onset = o.position;
    }
  }
  if (!use_steering) {
    // The level has to change together with the signal, since the interpolation and the rate below
    // use both.
    level = kLateralLevel;
    for (std::size_t p = 0; p < v.size(); ++p) signal[p] = finite_at(lap.lat_g, v[p]) * s_dir;
    const auto o = find_turn_in_onset(signal, kLateralLevel, m);
    if (!o.position) return std::nullopt;
    onset = o.position;
  }
  const std::size_t o = *onset;
  std::size_t p = o;
  for (std::size_t k = o; k < v.size(); ++k) {
    if (signal[k] > signal[p]) p = k;
  }

  double distance = at_or_zero(lap.d, v[o]);
  // Interpolate the level crossing: 3 at 200 m and 7 at 202 m put level 5 at 201 m. Where distance
  // does not increase, as at the finish line, the sample's own distance stays.
  if (o > 0 && signal[o - 1] < level && signal[o - 1] < signal[o] && signal[o] >= level &&
      at_or_zero(lap.d, v[o]) > at_or_zero(lap.d, v[o - 1])) {
    const double d0 = at_or_zero(lap.d, v[o - 1]), d1 = at_or_zero(lap.d, v[o]);
    distance = d0 + (level - signal[o - 1]) / (signal[o] - signal[o - 1]) * (d1 - d0);
  }
  // Unlike the signal, the angle is not multiplied by the corner direction, so it keeps its left
  // or right sign.
  auto angle = [&](std::size_t k) {
    return use_steering ? centred(k) : finite_at(lap.lat_g, k) * kLateralAngleScale;
  };
  TurnInAnalysis t;
  t.turn_in_distance = distance;
  t.turn_in_steering_angle = angle(v[o]);
  t.turn_in_speed = at_or_zero(lap.speed, v[o]);
  t.peak_steering_angle = angle(v[p]);
  t.peak_steering_distance = at_or_zero(lap.d, v[p]);
  const double rate = turn_in_build_up_rate(lap, v, signal, o, p, level);
  t.steering_rate = use_steering ? rate : rate * kLateralAngleScale;
  t.has_steering_data = use_steering;
  t.turn_in_index = v[o];
  return t;
}

// Turns the stored distance and index back into a position between sample j - 1 and j. Each check
// that fails falls back to sample j itself.
EventPosition turn_in_event_position(const LapTelemetryData& lap, const TurnInAnalysis& turn_in) {
  const std::size_t j = static_cast<std::size_t>(turn_in.turn_in_index);
  const EventPosition at_sample = position_at_sample(j);
  if (!std::isfinite(turn_in.turn_in_distance) || j >= lap.d.size()) return at_sample;
  const SourceChannel channel =
      turn_in.has_steering_data ? SourceChannel::Steering : SourceChannel::LatG;
  EventPosition candidate = at_sample;
  if (turn_in.turn_in_distance != lap.d[j]) {
    if (j == 0) return at_sample;
    const double d0 = lap.d[j - 1], d1 = lap.d[j];
    if (!std::isfinite(d0) || !std::isfinite(d1) || d0 == d1 || !std::isfinite(d1 - d0))
      return at_sample;
    const double f = (turn_in.turn_in_distance - d0) / (d1 - d0);
    // A fraction outside 0 to 1 means the distance does not belong to this interval.
    if (!std::isfinite(f) || f < 0.0 || f > 1.0) return at_sample;
    const auto p = event_position_between_samples(lap, j - 1, j, f);
    if (!p) return at_sample;
    candidate = *p;
  }
  if (event_position_channel_state(candidate, lap, channel).state == SourceState::Uncovered)
    return at_sample;
  const auto& list = turn_in.has_steering_data ? lap.steering : lap.lat_g;
  // The refinement is given the channel value interpolated at the candidate; if the channel is too
  // short for that, the candidate is returned unrefined.
  if (candidate.lower_index < list.size() && candidate.upper_index < list.size()) {
    const double lo = list[candidate.lower_index], hi = list[candidate.upper_index];
    return refine_event_with_native_samples(lap, candidate, channel,
                                            lo + candidate.fraction * (hi - lo));
  }
  return candidate;
}

// Only distance and speed move to the interpolated position, each keeping its old value when none
// can be read there. Angles, rate and index still refer to samples.
TurnInAnalysis interpolate_event_distance_speed(const LapTelemetryData& lap,
                                                const TurnInAnalysis& turn_in) {
  TurnInAnalysis out = turn_in;
  const auto p = turn_in_event_position(lap, turn_in);
  if (const auto dist = value_at_position(lap.d, p)) out.turn_in_distance = *dist;
  if (const auto sp = value_at_position(lap.speed, p)) out.turn_in_speed = *sp;
  return out;
}

namespace {

std::optional<TurnInAnalysis> event_point(const LapTelemetryData& lap, const Corner& corner,
                                          const std::optional<std::vector<std::size_t>>& window,
                                          TurnInMode mode, const TurnInContext& context) {
  if (!window) return std::nullopt;
  const auto t = analyze_turn_in(lap, corner, *window, mode, context);
  if (!t) return std::nullopt;
  return interpolate_event_distance_speed(lap, *t);
}

}  // namespace

std::optional<TurnInAnalysis> event_point_for_corner(const LapTelemetryData& lap,
                                                     const Corner& corner, bool steering) {
  return event_point_for_corner(lap, corner, steering, turn_in_context(lap));
}

// The flag fixes the signal, so there is no change to lateral G when steering shows nothing.
std::optional<TurnInAnalysis> event_point_for_corner(const LapTelemetryData& lap,
                                                     const Corner& corner, bool steering,
                                                     const TurnInContext& context) {
  return event_point(lap, corner, approach_window_samples(lap, corner),
                     steering ? TurnInMode::Steering : TurnInMode::LateralG, context);
}

std::optional<TurnInAnalysis> event_point_for_corner_approach(const LapTelemetryData& lap,
                                                              const Corner& corner) {
  return event_point_for_corner_approach(lap, corner, turn_in_context(lap));
}

std::optional<TurnInAnalysis> event_point_for_corner_approach(const LapTelemetryData& lap,
                                                              const Corner& corner,
                                                              const TurnInContext& context) {
  return event_point(lap, corner, approach_window_samples(lap, corner), TurnInMode::Automatic,
                     context);
}

std::optional<TurnInAnalysis> turn_in_event_for_corner(const LapTelemetryData& lap,
                                                       const Corner& corner) {
  return turn_in_event_for_corner(lap, corner, turn_in_context(lap));
}

// Uses the window that does not cross the finish line, so a corner that wraps with its apex in the
// first 150 m gets no event here, unlike in event_point_for_corner_approach.
std::optional<TurnInAnalysis> turn_in_event_for_corner(const LapTelemetryData& lap,
                                                       const Corner& corner,
                                                       const TurnInContext& context) {
  return event_point(lap, corner, approach_samples_before_corner(lap, corner),
                     TurnInMode::Automatic, context);
}

// Applies the same levels as the onset search to a single sample. With steering, centre and sign
// are estimated from the whole lap on each call.
bool turn_in_signal_above(const LapTelemetryData& lap, const Corner& corner, std::size_t index,
                          bool steering) {
  if (index >= lap.d.size()) return false;
  const double s_dir = direction_sign(corner.direction);
  if (steering) {
    const auto steer = estimate_steering_centre_and_sign(lap);
    const double raw = finite_at(lap.steering, index);
    // The missing reading is tested again because finite_at gives 0, and 0 minus a centre that is
    // not zero would look like a real angle.
    const double centred = index < lap.steering.size() && std::isfinite(lap.steering[index])
                               ? (raw - steer.centre) * steer.sign
                               : 0.0;
    return centred * s_dir > kSteeringLevel;
  }
  return finite_at(lap.lat_g, index) * s_dir > kLateralLevel;
}

}  // namespace telemetry
