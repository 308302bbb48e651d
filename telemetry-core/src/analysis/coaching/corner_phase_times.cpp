#include "analysis/coaching/corner_phase_times.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/math/sample_math.h"
#include "util/numeric.h"

namespace telemetry {
namespace {

constexpr std::uint64_t kMinWholeSamples = 6;
constexpr std::uint64_t kMinPhaseSamples = 3;
constexpr std::int64_t kMaxGapMs = 1500;
constexpr double kMaxApproachM = 300.0;

bool fraction_ok(double f) { return std::isfinite(f) && f >= 0.0 && f < 1.0; }

}  // namespace

double lap_sample_interval_s(const LapTelemetryData& lap) {
  return median_sample_interval_s(lap.t).value_or(0.0);
}

std::optional<IntervalElapsedTime> interval_elapsed_time(const LapTelemetryData& lap,
                                                         double lap_length_m, double s, double e) {
  if (lap.d.empty()) return std::nullopt;
  const bool wrapped = s >= e;
  if (!(lap.d.front() <= std::min(s, e)) || !(lap.d.back() >= std::max(s, e))) return std::nullopt;
  if (wrapped && (!(lap.d.front() <= 0.0) || !(lap.d.back() >= lap_length_m))) return std::nullopt;
  const auto inside = [&](double x) { return wrapped ? (x >= s || x <= e) : (s <= x && x <= e); };

  IntervalElapsedTime out;
  for (double x : lap.d) out.sample_count += inside(x) ? 1 : 0;

  const std::size_t m = std::min(lap.t.size(), lap.d.size());
  if (m < 2) return std::nullopt;
  std::size_t first = m;
  for (std::size_t i = 0; i + 1 < m; ++i) {
    if (inside(lap.d[i]) || inside(lap.d[i + 1])) {
      first = i;
      break;
    }
  }
  if (first == m) return std::nullopt;
  std::int64_t max_gap = std::numeric_limits<std::int64_t>::min();
  for (std::size_t j = first; j + 1 < m; ++j) {
    if (inside(lap.d[j]) || inside(lap.d[j + 1])) {
      max_gap = std::max(max_gap, saturating_sub(lap.t[j + 1], lap.t[j]));
    }
  }
  out.max_gap_ms = max_gap;

  const auto time_at = [&](double x) -> std::optional<double> {
    const auto sample = sample_at_distance(lap, x);
    if (!sample) return std::nullopt;
    return sample->time_ms;
  };
  double elapsed = 0.0;
  const auto ts = time_at(s);
  const auto te = time_at(e);
  if (!ts || !te) return std::nullopt;
  if (wrapped) {
    const auto t0 = time_at(0.0);
    const auto tl = time_at(lap_length_m);
    if (!t0 || !tl) return std::nullopt;
    elapsed = *te - *t0 + *tl - *ts;
  } else {
    elapsed = *te - *ts;
  }
  out.elapsed_s = elapsed / 1000.0;
  if (!std::isfinite(out.elapsed_s) || out.elapsed_s <= 0.0) return std::nullopt;
  return out;
}

std::optional<double> bounded_interval_time(const LapTelemetryData& lap, double lap_length_m,
                                            double s, double e) {
  const auto m = interval_elapsed_time(lap, lap_length_m, s, e);
  if (!m || m->sample_count < kMinPhaseSamples || m->max_gap_ms > kMaxGapMs) return std::nullopt;
  return m->elapsed_s;
}

double approach_length(const TrackTurnWindow& w, const std::vector<TrackTurnWindow>& windows,
                       double lap_length_m) {
  double f = wrap_unit(w.start_frac - w.end_frac);
  for (const auto& o : windows) {
    if (o.turn_ref == w.turn_ref) continue;
    const bool outside =
        wrap_unit(w.start_frac - o.start_frac) > wrap_unit(o.end_frac - o.start_frac);
    const double u = outside ? wrap_unit(w.start_frac - o.end_frac) : 0.0;
    f = std::min(f, u);
  }
  return std::min(f * lap_length_m, kMaxApproachM);
}

std::optional<CornerPerformance> corner_phase_times(const LapTelemetryData& lap,
                                                    std::optional<double> turn_ref) {
  if (!turn_ref || lap.turn_windows.empty()) return std::nullopt;
  const auto& windows = lap.turn_windows;
  const auto found = std::find_if(windows.begin(), windows.end(), [&](const TrackTurnWindow& w) {
    return w.turn_ref == *turn_ref;
  });
  if (found == windows.end()) return std::nullopt;
  const TrackTurnWindow& w = *found;

  const double length = lap.lap_length();
  if (!std::isfinite(length) || length <= 0.0) return std::nullopt;
  if (lap.t.size() != lap.d.size() || lap.t.size() <= 2) return std::nullopt;
  for (const auto& o : windows) {
    if (!fraction_ok(o.start_frac) || !fraction_ok(o.end_frac)) return std::nullopt;
  }

  const TrackTurnWindow* next = &w;
  double best = 0.0;
  for (const auto& o : windows) {
    if (o.turn_ref == w.turn_ref) continue;
    const double gap = wrap_unit(o.start_frac - w.start_frac);
    if (next == &w || gap < best) {
      next = &o;
      best = gap;
    }
  }
  const double len = wrap_unit(w.end_frac - w.start_frac);
  const double gap = next == &w ? 1.0 : wrap_unit(next->start_frac - w.start_frac);
  if (gap <= len) return std::nullopt;

  for (std::size_t i = 0; i < lap.d.size(); ++i) {
    if (!std::isfinite(lap.d[i])) return std::nullopt;
    if (i > 0 && (!(lap.d[i] > lap.d[i - 1]) || lap.t[i] <= lap.t[i - 1])) return std::nullopt;
  }

  const double start_m = w.start_frac * length;
  const double next_m = next->start_frac * length;
  const auto whole = interval_elapsed_time(lap, length, start_m, next_m);
  if (!whole || whole->sample_count < kMinWholeSamples || whole->max_gap_ms > kMaxGapMs)
    return std::nullopt;

  double apex = wrap_unit(w.start_frac + 0.5 * len);
  if (w.official_apex_frac && fraction_ok(*w.official_apex_frac) &&
      wrap_unit(*w.official_apex_frac - w.start_frac) <= len) {
    apex = *w.official_apex_frac;
  }
  const double approach_start =
      wrap_to_period(start_m - approach_length(w, windows, length), length);

  CornerPerformance out;
  out.next_turn_ref = next->turn_ref;
  out.time_sec = whole->elapsed_s;
  out.sample_count = whole->sample_count;
  out.max_gap_ms = whole->max_gap_ms;
  out.approach_time_sec = bounded_interval_time(lap, length, approach_start, apex * length);
  out.corner_time_sec = bounded_interval_time(lap, length, start_m, w.end_frac * length);
  out.exit_time_sec = bounded_interval_time(lap, length, apex * length, next_m);
  return out;
}

}  // namespace telemetry
