/*
 * Measures the newest pass through one corner from the coach's buffered samples and fills a
 * Reading. A first walk back from the newest sample finds the top approach speed, which fixes how
 * much track before the entry belongs to the window. A second walk collects the points of that
 * window, overwriting coach.scratch_accuracies, and turn_window_metrics_for_lap turns them into
 * times and speeds. Poor accuracy and time gaps only clear the clean flag, whereas too little
 * history leaves the trace unmeasured.
 */
#include "analysis/live/corner_trace.h"

#include <algorithm>
#include <cmath>

#include "analysis/live/coach_setup_internal.h"
#include "analysis/live/live_coach_internal.h"
#include "analysis/turn_window_metrics.h"
#include "math/constants.h"
#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

constexpr double kMaxApproachM = 400.0;
constexpr double kMinApproachM = 150.0;
constexpr double kPoorAccuracyM = 2.5;

}  // namespace

CornerTrace build_corner_trace(LiveCoach& coach, const CornerRow& row, double length) {
  CornerTrace out;
  const auto& samples = coach.samples;
  if (samples.empty()) return out;
  const double turn = wrap_lap(row.exit - row.entry, length);
  // Keeps the approach from reaching back round the lap into this corner's own exit: a 500 m lap
  // with a 200 m turn leaves 299 m.
  const double room = std::clamp(length - turn - 1.0, 0.0, kMaxApproachM);

  // Walk back from the newest sample, measuring the distance before the exit.
  const std::size_t newest = samples.size() - 1;
  // Distance still to drive to the exit, so 12 m past it gives -12. The newest sample must already
  // be past the exit; one just short of it would count as nearly a lap beyond.
  double running = -wrap_lap(samples[newest].pos - row.exit, length);
  double approach_speed = 0.0;
  bool any_approach = false;
  std::size_t start = newest;
  bool covered = false;
  if (running >= turn) {
    any_approach = true;
    approach_speed = std::max(approach_speed, samples[newest].speed);
  }
  if (running > turn + room) covered = true;
  for (std::size_t j = newest; j-- > 0 && !covered;) {
    running += lap_step(samples[j].pos, samples[j + 1].pos, length);
    start = j;
    if (running >= turn) {
      any_approach = true;
      if (samples[j].speed > approach_speed) approach_speed = samples[j].speed;
    }
    if (running > turn + room) covered = true;
  }
  // A full buffer that still falls short is given up; one still filling is used with what it
  // holds.
  if (!covered && samples.full()) return out;
  if (!any_approach) return out;

  // From km/h to m/s: 180 km/h is 50 m/s, so the longer of 150 m and 208 m gives a 208 m approach.
  const double v = approach_speed / 3.6;
  const double approach_len =
      std::min(std::clamp(std::max(3.0 * v, v * v / 12.0), kMinApproachM, kMaxApproachM), room);
  const double span = turn + approach_len;

  const std::optional<double> median_interval = rolling_median(coach);
  bool clean = true;
  auto& accuracies = coach.scratch_accuracies;
  accuracies.clear();
  struct Point {
    LiveLapSample sample;
    double accuracy;
  };
  std::vector<Point> points;
  points.reserve(std::min<std::size_t>(samples.size(), 2048));
  running = -wrap_lap(samples[newest].pos - row.exit, length);
  double kept_distance = 0.0;
  for (std::size_t j = newest + 1; j-- > start;) {
    if (j != newest) {
      running += lap_step(samples[j].pos, samples[j + 1].pos, length);
      if (running > span) break;
      if (median_interval && *median_interval > 0.0 &&
          samples[j + 1].time - samples[j].time > 3.0 * *median_interval) {
        clean = false;
      }
    }
    const double d = span - running;
    const CoachSample& s = samples[j];
    if (d >= approach_len && d <= span) {
      if (s.accuracy > kPoorAccuracyM) clean = false;
      accuracies.push_back(s.accuracy);
    }
    // Keeps only points strictly further back than the last one kept, so distances rise strictly
    // after the reversal even if the car stood still or positions jittered.
    if (points.empty() || d < kept_distance) {
      LiveLapSample p;
      p.speed = s.speed;
      p.lateral_g = s.lateral_g;
      p.longitudinal_g = s.longitudinal_g;
      p.elapsed_ms = s.time;
      p.distance_m = d;
      points.push_back({p, s.accuracy});
      kept_distance = d;
    }
  }
  std::reverse(points.begin(), points.end());
  LiveLap trace;
  trace.samples.reserve(points.size());
  for (const auto& p : points) trace.samples.push_back(p.sample);
  const double apex = approach_len + std::min(wrap_lap(row.apex - row.entry, length), turn);
  const auto metrics = turn_window_metrics_for_lap(trace, approach_len, apex, span);
  if (!metrics) return out;

  // An index past the end counts as not poor, which lets b + 1 be asked without a bounds check.
  auto poor = [&](std::size_t i) {
    return i < points.size() && points[i].accuracy > kPoorAccuracyM;
  };
  if (metrics->brake_start_index) {
    const std::size_t b = *metrics->brake_start_index;
    if (poor(b) || (b > 0 && poor(b - 1)) || poor(b + 1)) clean = false;
  }
  for (std::size_t i = points.size(); i-- > 0;) {
    if (points[i].sample.distance_m < approach_len) {
      if (poor(i)) clean = false;
      break;
    }
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].sample.distance_m >= span) {
      if (poor(i)) clean = false;
      break;
    }
  }
  if (poor(metrics->start_index) || poor(metrics->end_index)) clean = false;

  Reading& r = out.reading;
  if (metrics->brake_point_before_mid_m) {
    // Turns a window distance back into a lap distance: entry 200, approach 150, apex at 270 in
    // the window and braking 170 before it give 150. Wrapping covers a window that starts before
    // the finish line.
    r.brake_onset =
        wrap_lap(row.entry - approach_len + apex - *metrics->brake_point_before_mid_m, length);
    if (metrics->brake_start_index && *metrics->brake_start_index < points.size()) {
      r.onset_speed = points[*metrics->brake_start_index].sample.speed;
    }
  }
  r.segment_ms = metrics->window_time_ms;
  r.entry_speed_kph = metrics->start_speed;
  r.min_speed_kph = metrics->min_speed;
  r.exit_speed_kph = metrics->end_speed;
  r.approach_speed = approach_speed;
  r.accuracy = accuracies.empty() ? samples[newest].accuracy : median_in_place(accuracies);
  r.interval = median_interval ? *median_interval / 1000.0 : 0.0;
  auto level = [&](std::size_t i) {
    if (i >= points.size() || !points[i].sample.longitudinal_g) return 0.0;
    return std::fabs(*points[i].sample.longitudinal_g * kStandardGravity);
  };
  r.braking_level = (level(metrics->start_index) + level(metrics->end_index)) / 2.0;
  out.measured = true;
  out.clean = clean;
  return out;
}

}  // namespace telemetry
