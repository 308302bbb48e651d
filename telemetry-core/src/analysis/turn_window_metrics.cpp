/*
 * Turns a lap and three positions into the figures of one turn. Samples with a NaN distance are
 * dropped first, since the binary searches need ascending distances, and the resulting indices are
 * mapped back at the end. In between, the positions are matched to their nearest samples to form a
 * window of indices in driving order, which may run across the line. The speed, braking, throttle
 * and peak figures are then read from that window, while its edge times are interpolated at the
 * exact positions where possible.
 */
#include "analysis/turn_window_metrics.h"

#include <algorithm>
#include <cmath>

namespace telemetry {

namespace {

// A missing or non-finite reading counts as 0, so it cannot spread through a sum or a peak.
double value_or_zero(const std::optional<double>& v) { return v && std::isfinite(*v) ? *v : 0.0; }
bool usable(const std::optional<double>& v) { return v && std::isfinite(*v); }

// A distance difference wrapped into (−L/2, L/2]; unwrapped when L ≤ 0.
double wrapped_distance(double x, double length) {
  if (!(length > 0.0)) return x;
  // fmod keeps the sign of x, so the length is added and the remainder taken again to land in [0,
  // L). With L = 5000, x = -20 gives 4980, and the next step turns that back into -20 as the
  // shorter way round.
  double r = std::fmod(std::fmod(x, length) + length, length);
  if (std::fabs(r - length) < std::fabs(r)) r -= length;
  return r;
}

// A negative difference means the line was crossed, so one lap time is added: from 249000 ms to
// 3000 ms on a lap of 250000 ms is 4000 ms.
double wrapped_time(double dt, double lap_time) {
  if (dt < 0.0) dt += lap_time;
  return std::max(dt, 0.0);
}

double interpolate(double x, double d0, double t0, double d1, double t1) {
  if (x == d1) return t1;
  // Two samples at one distance leave no width to divide by, so the later time is taken.
  if (!(d1 - d0 > 0.0)) return t1;
  return t0 + (t1 - t0) * std::clamp(x - d0, 0.0, d1 - d0) / (d1 - d0);
}

// Halves go towards positive infinity: 42.5 gives 43 and -2.5 gives -2, where std::round would
// give -3.
double rounded_half_up(double v) {
  const double f = std::floor(v);
  return v - f >= 0.5 ? f + 1.0 : f;
}

}  // namespace

// Either signal is enough on its own: a low brake reading does not overrule a strong deceleration.
// Both limits are strict, so exactly 8 % does not count.
bool is_braking_sample(const LiveLapSample& s) {
  return (usable(s.brake) && *s.brake > 8.0) ||
         (usable(s.longitudinal_g) && *s.longitudinal_g < -0.25);
}

// Needs ascending distances. An empty span also gives 0, so callers must check for samples before
// using the index.
std::size_t nearest_sample_index(std::span<const LiveLapSample> samples, double x) {
  if (samples.empty()) return 0;
  const auto it =
      std::lower_bound(samples.begin(), samples.end(), x,
                       [](const LiveLapSample& s, double v) { return s.distance_m < v; });
  const std::size_t k = static_cast<std::size_t>(it - samples.begin());
  if (k == 0) return 0;
  if (k >= samples.size()) return samples.size() - 1;
  // Of several samples sharing the lower distance the first is taken. A tie between below and
  // above goes to the lower one: with samples every 10 m, 15 m gives the sample at 10 m.
  std::size_t lower = k - 1;
  while (lower > 0 && samples[lower - 1].distance_m == samples[lower].distance_m) --lower;
  const double below = std::fabs(x - samples[lower].distance_m);
  const double above = std::fabs(samples[k].distance_m - x);
  return above < below ? k : lower;
}

double time_at_position(const LiveLap& lap, double x) {
  const auto& s = lap.samples;
  if (s.empty()) return 0.0;
  const std::size_t last = s.size() - 1;
  const double length = lap.lap_length_m;
  // The stretch from the last sample over the line to the first one. It is bridged only when it is
  // at most twice the neighbouring sample step; otherwise the edge sample's time is held.
  const double gap = length - s[last].distance_m + s[0].distance_m;
  if (x <= s[0].distance_m) {
    const double limit = s.size() > 1 ? 2.0 * (s[1].distance_m - s[0].distance_m) : 0.0;
    if (gap > 0.0 && gap <= limit) {
      // The last sample is moved back by one lap in both distance and time, which puts it before
      // the first. On a 505 m lap of 25250 ms, a sample at 500 m and 25000 ms becomes -5 m and
      // -250 ms.
      return interpolate(x, s[last].distance_m - length, s[last].elapsed_ms - lap.lap_time_ms,
                         s[0].distance_m, s[0].elapsed_ms);
    }
    return s[0].elapsed_ms;
  }
  if (x > s[last].distance_m) {
    const double limit = s.size() > 1 ? 2.0 * (s[last].distance_m - s[last - 1].distance_m) : 0.0;
    if (gap > 0.0 && gap <= limit) {
      return interpolate(x, s[last].distance_m, s[last].elapsed_ms, s[0].distance_m + length,
                         s[0].elapsed_ms + lap.lap_time_ms);
    }
    return s[last].elapsed_ms;
  }
  const auto it = std::lower_bound(
      s.begin(), s.end(), x, [](const LiveLapSample& a, double v) { return a.distance_m < v; });
  // With x above the first distance and not above the last, k lies between 1 and last, so k - 1 is
  // a valid index.
  const std::size_t k = static_cast<std::size_t>(it - s.begin());
  return interpolate(x, s[k - 1].distance_m, s[k - 1].elapsed_ms, s[k].distance_m, s[k].elapsed_ms);
}

std::optional<TurnWindow> turn_window_indices(const LiveLap& lap, double a, double b, double c) {
  const auto& s = lap.samples;
  if (s.empty()) return std::nullopt;
  const std::size_t n = s.size();
  const std::size_t si = nearest_sample_index(s, a);
  const std::size_t mi = nearest_sample_index(s, b);
  const std::size_t ei = nearest_sample_index(s, c);
  const bool wraps = a > c;
  TurnWindow w;
  // Appends an inclusive range. A wrapped one runs to the lap's last sample and continues from 0,
  // keeping driving order, so the indices are not ascending there.
  auto run = [&](std::size_t from, std::size_t to, bool wrap) {
    if (wrap) {
      for (std::size_t i = from; i < n; ++i) w.indices.push_back(i);
      for (std::size_t i = 0; i <= to; ++i) w.indices.push_back(i);
    } else {
      for (std::size_t i = std::min(from, to); i <= std::max(from, to); ++i) w.indices.push_back(i);
    }
  };
  const double span_time = wrapped_time(s[ei].elapsed_ms - s[si].elapsed_ms, lap.lap_time_ms);
  if ((si != ei && span_time != 0.0) || n == 1) {
    run(si, ei, wraps);
    w.start = si;
    w.mid = mi;
    w.end = ei;
  } else if (!wraps) {
    // Start and end fell on one sample or span no time, so the window becomes the mid sample and
    // its neighbours, cut off at the ends of the lap.
    w.start = mi > 0 ? mi - 1 : 0;
    w.end = std::min(mi + 1, n - 1);
    w.mid = mi;
    run(w.start, w.end, false);
  } else {
    std::size_t from = (mi + n - 1) % n;
    std::size_t to = (mi + 1) % n;
    // With the mid on sample 0 the window reaches two samples back over the line: 98, 99, 0, 1 for
    // 100 samples. With three samples, both ends would be sample 1, so the end is moved to 0.
    if (mi == 0 && n >= 3) {
      from = n - 2;
      if (n == 3) to = 0;
    }
    w.start = from;
    w.end = to;
    w.mid = mi;
    run(from, to, from > to);
  }
  // The values are signed, so left and right cancel out here, unlike in peak_lateral_g.
  for (std::size_t i : w.indices) w.lateral_g_sum += value_or_zero(s[i].lateral_g);
  return w;
}

namespace {

// The metrics of a lap whose sample distances are all numbers.
std::optional<TurnWindowMetrics> metrics_of_numbered_lap(const LiveLap& lap, double a, double b,
                                                         double c);

}  // namespace

// Samples without a distance cannot be placed on the lap: they are left out,
// and the indices of the result still refer to the lap's own samples.
std::optional<TurnWindowMetrics> turn_window_metrics_for_lap(const LiveLap& lap, double a, double b,
                                                             double c) {
  const auto& samples = lap.samples;
  if (std::none_of(samples.begin(), samples.end(),
                   [](const LiveLapSample& x) { return std::isnan(x.distance_m); })) {
    return metrics_of_numbered_lap(lap, a, b, c);
  }
  LiveLap numbered{{}, lap.lap_ref, lap.lap_time_ms, lap.lap_length_m};
  // Maps a position in the reduced lap to the index in the caller's lap. A new index field in the
  // metrics needs the same mapping below.
  std::vector<std::size_t> original;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::isnan(samples[i].distance_m)) continue;
    numbered.samples.push_back(samples[i]);
    original.push_back(i);
  }
  auto m = metrics_of_numbered_lap(numbered, a, b, c);
  if (!m) return std::nullopt;
  for (std::size_t& i : m->window_indices) i = original[i];
  m->start_index = original[m->start_index];
  m->mid_index = original[m->mid_index];
  m->end_index = original[m->end_index];
  if (m->brake_start_index) m->brake_start_index = original[*m->brake_start_index];
  return m;
}

namespace {

std::optional<TurnWindowMetrics> metrics_of_numbered_lap(const LiveLap& lap, double a, double b,
                                                         double c) {
  const auto& s = lap.samples;
  const auto window = turn_window_indices(lap, a, b, c);
  if (!window) return std::nullopt;
  const double lap_time = lap.lap_time_ms;
  const double length = lap.lap_length_m;
  TurnWindowMetrics m;
  m.window_indices = window->indices;
  m.start_index = window->start;
  m.mid_index = window->mid;
  m.end_index = window->end;
  m.lateral_g_sum = window->lateral_g_sum;
  m.lap_ref = lap.lap_ref;

  double t_start, t_mid, t_end;
  // False when the window was rebuilt around the mid. Times at the positions would then not match
  // its samples, so the samples' own times are used: for 101, 102 and 103 m the window covers 90
  // to 110 m.
  if (window->start == nearest_sample_index(s, a) && window->end == nearest_sample_index(s, c)) {
    t_start = time_at_position(lap, a);
    t_mid = time_at_position(lap, b);
    t_end = time_at_position(lap, c);
  } else {
    t_start = s[window->start].elapsed_ms;
    t_mid = s[window->mid].elapsed_ms;
    t_end = s[window->end].elapsed_ms;
  }

  const auto& idx = window->indices;
  // Stays at the window's first sample when no speed reaches 5. Among equal speeds the earliest
  // wins.
  std::size_t slowest = idx.front();
  std::optional<double> slowest_speed;
  bool brake_present = false;
  for (std::size_t i : idx) {
    if (usable(s[i].speed) && *s[i].speed >= 5.0 &&
        (!slowest_speed || *s[i].speed < *slowest_speed)) {
      slowest = i;
      slowest_speed = s[i].speed;
    }
    if (usable(s[i].brake) && *s[i].brake > 1.0) brake_present = true;
  }

  struct Run {
    std::size_t start, end, count;
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (!is_braking_sample(s[idx[k]])) continue;
    Run r{idx[k], idx[k], 0};
    std::size_t j = k;
    while (j < idx.size() && is_braking_sample(s[idx[j]])) {
      r.end = idx[j];
      ++r.count;
      ++j;
    }
    // Braking already under way when the window opens is followed back to its real start, but not
    // past sample 0. The count still covers only samples inside the window.
    if (k == 0) {
      while (r.start > 0 && is_braking_sample(s[r.start - 1])) --r.start;
    }
    runs.push_back(r);
    // The loop's own increment then resumes at j, the first sample after the run.
    k = j - 1;
  }
  std::optional<Run> chosen;
  for (const Run& r : runs) {
    // Measured from first to last sample, so a run of a single sample lasts 0 ms.
    if (wrapped_time(s[r.end].elapsed_ms - s[r.start].elapsed_ms, lap_time) >= 200.0) {
      chosen = r;
      break;
    }
  }
  if (!chosen && !runs.empty()) {
    chosen = runs.front();
    for (const Run& r : runs) {
      // Strictly more samples are needed to replace the choice, so equal runs leave the earlier
      // one.
      if (r.count > chosen->count) chosen = r;
    }
  }
  if (chosen) {
    m.braking_from_lap_start = chosen->start == 0 && is_braking_sample(s[0]);
    m.brake_start_index = chosen->start;
    // Wrapping keeps this right across the line: mid at 20 m and braking from 4980 m on a 5000 m
    // lap gives 40 m. Braking that starts after the mid gives 0.
    m.brake_point_before_mid_m =
        std::max(0.0, wrapped_distance(b - s[chosen->start].distance_m, length));
    m.braking_time_ms =
        chosen->start == chosen->end
            ? 0.0
            : wrapped_time(s[chosen->end].elapsed_ms - s[chosen->start].elapsed_ms, lap_time);
  }

  // The search for throttle starts at the mid's place in the window, or at the window's first
  // sample if the mid is not in it.
  std::size_t from = 0;
  if (const auto it = std::find(idx.begin(), idx.end(), window->mid); it != idx.end()) {
    from = static_cast<std::size_t>(it - idx.begin());
  }
  // If the throttle does not reach 50 %, the window's last sample stands in and the distance runs
  // to there.
  std::size_t pickup = window->end;
  for (std::size_t k = from; k < idx.size(); ++k) {
    if (usable(s[idx[k]].throttle) && *s[idx[k]].throttle >= 50.0) {
      pickup = idx[k];
      break;
    }
  }
  m.throttle_after_mid_m = std::max(0.0, wrapped_distance(s[pickup].distance_m - b, length));

  double peak_brake = 0.0, peak_any = 0.0;
  for (std::size_t i : idx) {
    m.peak_lateral_g = std::max(m.peak_lateral_g, std::fabs(value_or_zero(s[i].lateral_g)));
    const double lon = value_or_zero(s[i].longitudinal_g);
    if (lon < 0.0) m.peak_decel_g = std::max(m.peak_decel_g, -lon);
    peak_brake = std::max(peak_brake, value_or_zero(s[i].brake));
    peak_any =
        std::max(peak_any, std::max(value_or_zero(s[i].brake), value_or_zero(s[i].brake_fallback)));
  }
  // One brake reading above 1 % shows that the channel is live, and the fallback is then ignored
  // even if it is higher.
  m.peak_brake = brake_present ? peak_brake : peak_any;

  m.window_time_ms = wrapped_time(t_end - t_start, lap_time);
  m.mid_to_end_ms = wrapped_time(t_end - t_mid, lap_time);
  m.min_to_end_ms = wrapped_time(t_end - s[slowest].elapsed_ms, lap_time);
  // Negative when the slowest point comes before the mid.
  m.min_speed_offset_m = wrapped_distance(s[slowest].distance_m - b, length);
  m.start_speed = rounded_half_up(value_or_zero(s[window->start].speed));
  m.min_speed = rounded_half_up(value_or_zero(s[slowest].speed));
  m.mid_speed = rounded_half_up(value_or_zero(s[window->mid].speed));
  m.end_speed = rounded_half_up(value_or_zero(s[window->end].speed));
  return m;
}

}  // namespace

}  // namespace telemetry
