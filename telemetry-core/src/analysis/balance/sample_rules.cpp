/*
 * Turns raw lap channels into the numbers, flags and filtered lists that the balance works on. The
 * per-sample reads give NaN for an index past the list, so later threshold comparisons fail
 * without a separate check. Sample ranges include `from` and exclude `to`. The cornering samples
 * of a lap feed both the list for the session and the check of a lap against a session level,
 * which in turn decides which laps are representative. No function keeps state or changes its
 * input.
 */
#include "analysis/balance/sample_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gps/fix_rules.h"
#include "math/constants.h"
#include "telemetry/math/statistics.h"
#include "telemetry/math/units.h"

namespace telemetry {

namespace {

// Infinity becomes NaN as well: an infinite speed would pass a `>=` gate, while NaN fails it.
double finite_or_nan(double x) { return std::isfinite(x) ? x : kNaN; }

}  // namespace

bool in_corner_range(const CornerCoachingOutput& corner, double d) {
  const double entry = corner.entry_distance, exit = corner.exit_distance;
  // A range from 4900 to 100 runs across the start line, so it needs only one of the two
  // conditions: 4950 and 50 are inside, 2000 is not.
  return entry <= exit ? (entry <= d && d <= exit) : (d >= entry || d <= exit);
}

double balance_speed_mps(std::span<const double> speed, std::size_t i) {
  return i < speed.size() ? finite_or_nan(speed[i]) * kMpsPerMph : kNaN;
}

double balance_finite_sample(std::span<const double> values, std::size_t i) {
  return i < values.size() ? finite_or_nan(values[i]) : kNaN;
}

double balance_raw_sample(std::span<const double> steering, std::size_t i) {
  return i < steering.size() ? steering[i] : kNaN;
}

double balance_centred_steering(std::span<const double> steering, const SteeringCentre& reference,
                                std::size_t i) {
  if (i >= steering.size() || !std::isfinite(steering[i])) return kNaN;
  // With a centre of 3 and a sign of -1, a reading of 10 becomes -7.
  return (steering[i] - reference.centre) * reference.sign;
}

std::vector<double> sign_change_times(std::span<const double> values,
                                      std::span<const double> times_ms) {
  std::vector<double> out;
  // Zero means that no sign has been seen yet; real signs are 1 or -1.
  double prev = 0.0;
  for (std::size_t i = 0; i < values.size() && i < times_ms.size(); ++i) {
    const double v = values[i];
    // Skipped values leave the previous sign in place, so noise around zero adds no changes: 0.5,
    // 0.05, -0.05, -0.3 gives one change, at the time of -0.3.
    if (!std::isfinite(v) || std::abs(v) < 0.1) continue;
    const double sign = v > 0.0 ? 1.0 : -1.0;
    if (prev != 0.0 && sign != prev) out.push_back(times_ms[i]);
    prev = sign;
  }
  return out;
}

std::vector<bool> near_sign_change(std::span<const double> times_ms,
                                   std::span<const double> change_times_ms) {
  // The nearest change time to t is one of its two neighbours in sorted
  // order, so a sorted copy answers each time in a logarithmic search.
  std::vector<double> changes(change_times_ms.begin(), change_times_ms.end());
  // NaN has no place in the order that std::sort and std::lower_bound rely on, so it has to go
  // before the sort.
  std::erase_if(changes, [](double c) { return std::isnan(c); });
  std::sort(changes.begin(), changes.end());
  std::vector<bool> out(times_ms.size(), false);
  for (std::size_t i = 0; i < times_ms.size(); ++i) {
    const double t = times_ms[i];
    // Finds the first change at or after t; the entry before it is the nearest earlier one. With t
    // = 1000 and changes at 600 and 1600, the later one is 600 ms away but the earlier one 400 ms,
    // so the flag is set. A NaN t fails both comparisons.
    const auto it = std::lower_bound(changes.begin(), changes.end(), t);
    if (it != changes.end() && std::abs(t - *it) < 500.0) out[i] = true;
    if (it != changes.begin() && std::abs(t - *(it - 1)) < 500.0) out[i] = true;
  }
  return out;
}

double usable_lap_length(const LapTelemetryData& lap) {
  return std::isfinite(lap.track_length) && lap.track_length > 0.0
             ? lap.track_length
             : (lap.d.empty() ? 0.0 : lap.d.back());
}

bool lap_has_track_length(std::span<const LapTelemetryData* const> laps) {
  for (const LapTelemetryData* lap : laps) {
    // The fallback distance comes back unchecked, so the length has to be tested again here.
    const double length = usable_lap_length(*lap);
    if (std::isfinite(length) && length > 0.0) return true;
  }
  return false;
}

double yaw_rate_sample(std::span<const std::optional<double>> yaw_rate, std::size_t i) {
  if (i >= yaw_rate.size() || !yaw_rate[i]) return kNaN;
  return finite_or_nan(*yaw_rate[i]);
}

std::vector<bool> valid_position_mask(std::span<const double> lat, std::span<const double> lon,
                                      std::size_t from, std::size_t to) {
  // The flags count from the start of the range: entry k belongs to sample from + k.
  std::vector<bool> out;
  for (std::size_t i = from; i < to; ++i) {
    const double la = i < lat.size() ? lat[i] : kNaN;
    const double lo = i < lon.size() ? lon[i] : kNaN;
    out.push_back(is_usable_position(la, lo));
  }
  return out;
}

double round_half_up(double x) {
  const double f = std::floor(x);
  // Comparing the fraction avoids floor(x + 0.5), which rounds the double just below 0.5 up to 1.
  // Halves go up for negative values too, so -2.5 gives -2. NaN and infinity come back as they
  // are, which lets callers test the result with isfinite.
  return x - f >= 0.5 ? f + 1.0 : f;
}

double first_snapshot_time(std::span<const SnapshotPoint> points) {
  for (const SnapshotPoint& p : points) {
    if (p.t && std::isfinite(round_half_up(*p.t))) return round_half_up(*p.t);
  }
  return 0.0;
}

std::vector<double> snapshot_times_filled(std::span<const SnapshotPoint> points) {
  std::vector<double> out;
  out.reserve(points.size());
  // Starting from the first usable time fills a gap at the front: missing, 10.4, missing, 20.5
  // becomes 10, 10, 10, 21.
  double last = first_snapshot_time(points);
  for (const SnapshotPoint& p : points) {
    const double r = p.t ? round_half_up(*p.t) : kNaN;
    if (std::isfinite(r)) last = r;
    out.push_back(last);
  }
  return out;
}

std::vector<double> snapshot_distances_filled(std::span<const SnapshotPoint> points) {
  // Looks ahead for the first finite distance so that leading gaps take it; 0 remains when there
  // is none. Distances are not rounded, unlike the times.
  double last = 0.0;
  for (const SnapshotPoint& p : points) {
    if (p.d && std::isfinite(*p.d)) {
      last = *p.d;
      break;
    }
  }
  std::vector<double> out;
  out.reserve(points.size());
  for (const SnapshotPoint& p : points) {
    if (p.d && std::isfinite(*p.d)) last = *p.d;
    out.push_back(last);
  }
  return out;
}

LapTelemetryData lap_with_scaled_steering(const LapTelemetryData& lap, double factor) {
  LapTelemetryData copy = lap;
  for (double& v : copy.steering) v *= factor;
  return copy;
}

// Each result is a full copy of its lap, in the order of the input, so the source laps keep their
// own steering.
std::vector<LapTelemetryData> scale_lap_steering(std::span<const LapTelemetryData* const> laps,
                                                 double factor) {
  std::vector<LapTelemetryData> out;
  out.reserve(laps.size());
  for (const LapTelemetryData* lap : laps) out.push_back(lap_with_scaled_steering(*lap, factor));
  return out;
}

std::vector<std::size_t> samples_in_distance_bounds(const LapTelemetryData& lap, std::size_t from,
                                                    std::size_t to, DistanceBound lower,
                                                    DistanceBound upper) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; ++i) {
    // There is no bounds check here, so `to` must not exceed the number of distances.
    const double d = lap.d[i];
    // Each end has its own inclusive flag, so two windows that meet at 50 m can share that edge
    // without both claiming a sample there.
    if ((lower.inclusive ? d >= lower.value : d > lower.value) &&
        (upper.inclusive ? d <= upper.value : d < upper.value))
      out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> samples_in_phase_window(const LapTelemetryData& lap, std::size_t from,
                                                 std::size_t to, const PhaseWindow& window) {
  return samples_in_distance_bounds(lap, from, to, {window.start, window.start_included},
                                    {window.end, window.end_included});
}

const BalancePhaseSummary& phase_summary(const CornerBalance& corner, int phase) {
  // Any index other than 0 or 1 gives the exit. The reference points into `corner` and is valid
  // only as long as it is.
  return phase == 0 ? corner.entry : phase == 1 ? corner.mid : corner.exit;
}

std::vector<double> phase_values(std::span<const CornerBalance* const> corners, int phase) {
  std::vector<double> out;
  for (const CornerBalance* c : corners) {
    // Corners without a median are left out, so positions in the result need not match those in
    // `corners`.
    if (const auto& v = phase_summary(*c, phase).median_pct) out.push_back(*v);
  }
  return out;
}

std::vector<double> lap_value_offsets(std::span<const BalancePhaseLap> rows,
                                      const LapNumberSet& laps, double reference) {
  std::vector<double> out;
  for (const BalancePhaseLap& row : rows) {
    // An index of 57 against a reference of 50 gives 7; values below the reference give negative
    // offsets.
    if (laps.contains(row.lap_number) && row.index_pct) out.push_back(*row.index_pct - reference);
  }
  return out;
}

std::vector<double> cornering_abs_lat_g(const BalanceLapSignals& signals, std::size_t from,
                                        std::size_t to) {
  std::vector<double> out;
  for (std::size_t i = from; i < to; ++i) {
    // A NaN speed fails the comparison, so samples without a usable speed drop out here too.
    if (signals.speed_mps[i] >= kMinCorneringSpeedMps && std::isfinite(signals.lat_g_smooth[i]))
      out.push_back(std::abs(signals.lat_g_smooth[i]));
  }
  return out;
}

std::vector<double> session_cornering_abs_lat_g(std::span<BalanceLapSignals* const> laps) {
  std::vector<double> out;
  for (const BalanceLapSignals* s : laps) {
    const auto one = cornering_abs_lat_g(*s, 0, s->sample_count);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

std::vector<double> cornering_abs_steering(std::span<BalanceLapSignals* const> laps,
                                           double min_abs_lat_g) {
  std::vector<double> out;
  for (const BalanceLapSignals* s : laps) {
    for (std::size_t i = 0; i < s->sample_count; ++i) {
      const double g = s->lat_g_smooth[i];
      // The last condition tests that a steering value is present, not that it is nonzero, so a
      // steering of 0 still counts.
      if (s->speed_mps[i] >= kMinCorneringSpeedMps && std::isfinite(g) &&
          std::abs(g) >= min_abs_lat_g && s->steering[i])
        out.push_back(std::abs(*s->steering[i]));
    }
  }
  return out;
}

bool lap_reaches_cornering_level(const BalanceLapSignals& signals, double g_ref) {
  const LapTelemetryData& lap = *signals.lap;
  // Without a lateral G channel there is nothing to judge the lap by, so it passes. An unset role
  // does not count as false and goes on to the samples.
  if (lap.channel_roles.lat_g == std::optional<bool>(false) || lap.lat_g.empty()) return true;
  const auto q = quantile(cornering_abs_lat_g(signals, 0, signals.sample_count), 0.95);
  // With a session level of 1.2 the lap's quantile must reach 1.08. A lap for which no quantile
  // exists fails.
  return q && *q >= 0.9 * g_ref;
}

LapNumberSet representative_lap_numbers(std::span<BalanceLapSignals* const> laps,
                                        const std::optional<double>& median_lap_time_ms,
                                        double g_ref) {
  LapNumberSet out;
  for (const BalanceLapSignals* s : laps) {
    const LapTelemetryData& lap = *s->lap;
    // With a median of 90 s the limit is about 96.3 s. The time check needs no samples, so slow
    // laps are dropped before the quantile is computed; without a median it is skipped.
    if (median_lap_time_ms && static_cast<double>(lap.lap_time_ms) > 1.07 * *median_lap_time_ms)
      continue;
    if (!lap_reaches_cornering_level(*s, g_ref)) continue;
    out.insert(lap.lap_number);
  }
  return out;
}

std::vector<BalanceTracePoint> balance_trace_points(const LapTelemetryData& lap,
                                                    std::span<const std::optional<double>> index,
                                                    std::span<const std::optional<double>> sideslip,
                                                    std::size_t from, std::size_t to) {
  std::vector<BalanceTracePoint> out;
  // The sizes are unsigned, so an inverted range would wrap to a huge number without this check.
  out.reserve(to > from ? to - from : 0);
  for (std::size_t i = from; i < to; ++i)
    out.push_back(BalanceTracePoint{lap.d[i], index[i], sideslip[i]});
  return out;
}

}  // namespace telemetry
