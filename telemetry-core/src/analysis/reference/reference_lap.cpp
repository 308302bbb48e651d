/*
 * Judges which laps of a set can serve as a reference and why the others cannot, then has the
 * candidates put in order. The lap lengths that pass the timing and trace tests yield one typical
 * length for the whole set, and each lap is then judged against it, so one lap's result can depend
 * on the others. Results run parallel to the laps passed in, and no state is kept between calls.
 * Distances are in metres, stamps in milliseconds and speeds in mph.
 */
#include "telemetry/analysis/reference/reference_lap.h"

#include <algorithm>
#include <cmath>

#include "analysis/reference/reference_lap_internal.h"
#include "telemetry/analysis/lap_points/lap_points.h"
#include "telemetry/math/units.h"

namespace telemetry {
namespace {

// A cap that ignores the recorded speed, so it also limits steps whose speeds are missing or zero.
constexpr double kMaxImpliedSpeedMps = 150.0;
constexpr double kSpeedFactor = 1.5;
constexpr double kStepSlackM = 15.0;
constexpr double kLongStepSlackM = 50.0;
constexpr double kEndToleranceM = 1.0;
constexpr double kLengthTolerance = 0.1;
constexpr double kClusterWidth = 0.9;

// Widening before the subtraction keeps stamps at opposite ends of the 64-bit range from
// overflowing.
double step_ms(std::span<const std::int64_t> t, std::size_t i) {
  return static_cast<double>(static_cast<__int128>(t[i]) - static_cast<__int128>(t[i - 1]));
}

// Three sample intervals, held between 1.5 s and 10 s: q = 100 gives 1500, q = 1000 gives 3000, q
// = 5000 gives 10000. Without an interval the lower bound applies.
double gap_limit_ms(std::optional<double> q) {
  if (!q) return 1500.0;
  return std::min(10000.0, std::max(1500.0, 3.0 * *q));
}

// A flag list shorter than the lap list reads as false for the laps beyond its end.
bool flag_at(std::span<const bool> flags, std::size_t i) { return i < flags.size() && flags[i]; }

// Every step longer than the gap limit can be tested and is plausible with
// the long-step slack.
bool long_steps_plausible(const LapTelemetryData& lap, double limit_ms) {
  for (std::size_t i = 1; i < lap.t.size(); ++i) {
    if (!(step_ms(lap.t, i) > limit_ms)) continue;
    const auto ok = step_distance_plausible(lap, i, kLongStepSlackM);
    // A long step without a positive speed at either end fails here, whereas lap_trace_usable lets
    // such a step pass.
    if (!ok || !*ok) return false;
  }
  return true;
}

}  // namespace

// NaN, infinite, zero and negative candidates are ignored, so start comes back when nothing valid
// exceeds it.
double larger_positive_value(double start, std::optional<double> a, std::optional<double> b) {
  double out = start;
  for (const auto& v : {a, b}) {
    if (v && std::isfinite(*v) && *v > 0.0 && *v > out) out = *v;
  }
  return out;
}

// The binary search needs ascending input. The result doubles as the index of the first length
// inside the window that ends at d.
std::size_t count_below_ninety_percent(std::span<const double> sorted, double d) {
  return static_cast<std::size_t>(
      std::partition_point(sorted.begin(), sorted.end(),
                           [&](double v) { return v < kClusterWidth * d; }) -
      sorted.begin());
}

std::size_t count_up_to_value(std::span<const double> sorted, double d) {
  return static_cast<std::size_t>(
      std::partition_point(sorted.begin(), sorted.end(), [&](double v) { return v <= d; }) -
      sorted.begin());
}

// Taking the lower quartile keeps a few long gaps from stretching the interval: steps of 100, 100,
// 100 and 700 ms give index 3 / 4 = 0, so 100. A stamp that repeats or goes back leaves no
// interval at all.
std::optional<double> lower_quartile_sample_interval(std::span<const std::int64_t> t) {
  if (t.size() < 3) return std::nullopt;
  std::vector<double> steps;
  steps.reserve(t.size() - 1);
  for (std::size_t i = 1; i < t.size(); ++i) {
    const double s = step_ms(t, i);
    if (!(s > 0.0)) return std::nullopt;
    steps.push_back(s);
  }
  std::sort(steps.begin(), steps.end());
  return steps[(steps.size() - 1) / 4];
}

bool lap_timing_consistent(const LapTelemetryData& lap) {
  const auto q = lower_quartile_sample_interval(lap.t);
  if (!q) return false;
  // The first stamp may miss zero, and the last the lap time, by one sample interval, but never by
  // less than 1 ms.
  const double s = std::max(*q, 1.0);
  const double first = static_cast<double>(lap.t.front());
  const double last = static_cast<double>(static_cast<__int128>(lap.t.back()) -
                                          static_cast<__int128>(lap.lap_time_ms));
  return std::fabs(first) <= s && std::fabs(last) <= s;
}

bool lap_has_no_time_gap(const LapTelemetryData& lap) {
  if (!lap_timing_consistent(lap)) return false;
  const double limit = gap_limit_ms(lower_quartile_sample_interval(lap.t));
  for (std::size_t i = 1; i < lap.t.size(); ++i) {
    if (step_ms(lap.t, i) > limit) return false;
  }
  return true;
}

// An empty result means the step cannot be tested, which callers must tell apart from false. The
// faster of the two end speeds sets the allowance: 100 ms at 50 mph gives about 3.35 m plus the
// slack. A backward step passes, so direction has to be checked elsewhere.
std::optional<bool> step_distance_plausible(const LapTelemetryData& lap, std::size_t i,
                                            double slack_m) {
  if (i == 0 || i >= lap.t.size() || i >= lap.d.size() || i >= lap.speed.size())
    return std::nullopt;
  const double v = larger_positive_value(0.0, lap.speed[i - 1], lap.speed[i]);
  if (!(v > 0.0)) return std::nullopt;
  const double allowed = step_ms(lap.t, i) * v * kSpeedFactor * kMpsPerMph / 1000.0 + slack_m;
  return allowed >= lap.d[i] - lap.d[i - 1];
}

bool lap_trace_usable(const LapTelemetryData& lap) {
  const std::size_t n = lap.d.size();
  if (n <= 2 || lap.t.size() != n || lap.speed.size() != n) return false;
  for (const double x : lap.d) {
    if (!std::isfinite(x)) return false;
  }
  if (!std::isfinite(lap.track_length) || !(lap.track_length > 0.0)) return false;
  // The trace must cover the whole lap, from near zero to near the track length.
  if (std::fabs(lap.d.front()) > kEndToleranceM ||
      std::fabs(lap.d.back() - lap.track_length) > kEndToleranceM) {
    return false;
  }
  const auto q = lower_quartile_sample_interval(lap.t);
  const double limit = gap_limit_ms(q);
  for (std::size_t i = 1; i < n; ++i) {
    // Equal neighbours are one point met twice: exports write interpolated
    // rows a millisecond beside a fix at the same distance. Only a distance
    // that goes back makes the trace unusable.
    if (!(lap.d[i] >= lap.d[i - 1])) return false;
    const double dt = step_ms(lap.t, i) / 1000.0;
    // dt is tested first so that the division never sees zero or a negative time.
    if (!(dt > 0.0) || !((lap.d[i] - lap.d[i - 1]) / dt <= kMaxImpliedSpeedMps)) return false;
    const double slack = q && step_ms(lap.t, i) > limit ? kLongStepSlackM : kStepSlackM;
    const auto ok = step_distance_plausible(lap, i, slack);
    if (ok && !*ok) return false;
  }
  return true;
}

bool lap_matches_typical_length(const LapTelemetryData& lap, double typical_length_m) {
  const double x = typical_length_m;
  return x > 0.0 && std::fabs(lap.track_length - x) / x <= kLengthTolerance &&
         lap_timing_consistent(lap);
}

// Each length v closes a window from 0.9 v to v, and the fullest window wins. Laps with a long gap
// still count if the distance across it is plausible, and selection plays no part. Zero means no
// lap qualified.
double typical_lap_length(std::span<const LapTelemetryData> laps,
                          std::span<const bool> valid_flags) {
  std::vector<double> lengths;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const LapTelemetryData& lap = laps[i];
    if (!flag_at(valid_flags, i)) continue;
    if (!lap_timing_consistent(lap) || !lap_trace_usable(lap)) continue;
    if (!long_steps_plausible(lap, gap_limit_ms(lower_quartile_sample_interval(lap.t)))) continue;
    if (!std::isfinite(lap.track_length) || !(lap.track_length > 0.0)) continue;
    lengths.push_back(lap.track_length);
  }
  if (lengths.empty()) return 0.0;
  std::sort(lengths.begin(), lengths.end());
  std::size_t best_count = 0;
  std::size_t best_lo = 0;
  std::size_t best_hi = 0;
  for (const double v : lengths) {
    const std::size_t lo = count_below_ninety_percent(lengths, v);
    const std::size_t hi = count_up_to_value(lengths, v);
    // Lengths ascend, so >= hands a tie to the longer cluster: 900, 950, 1400 and 1450 form two
    // pairs, and the result is 1425.
    if (hi > lo && hi - lo >= best_count) {
      best_count = hi - lo;
      best_lo = lo;
      best_hi = hi;
    }
  }
  if (best_count == 0) return 0.0;
  return (lengths[best_lo] + lengths[best_hi - 1]) / 2.0;
}

namespace {

// Only the first failing test is reported, so the order of the checks decides which issue a lap
// shows. NotSelected comes last and therefore marks a lap that passed everything else.
std::optional<ReferenceIssue> lap_issue(const LapTelemetryData& lap, bool valid, bool selected,
                                        double x) {
  if (!valid) return ReferenceIssue::NotValid;
  if (!lap_timing_consistent(lap)) return ReferenceIssue::TimingMismatch;
  // With no typical length there is nothing to compare against, so the lap's own defects are
  // reported ahead of a length mismatch.
  if (x == 0.0) {
    if (!lap_trace_usable(lap)) return ReferenceIssue::TraceUnusable;
    if (!lap_has_no_time_gap(lap)) return ReferenceIssue::TimeGap;
    return ReferenceIssue::LengthMismatch;
  }
  if (!(x > 0.0) || std::fabs(lap.track_length - x) / x > kLengthTolerance)
    return ReferenceIssue::LengthMismatch;
  if (!lap_trace_usable(lap)) return ReferenceIssue::TraceUnusable;
  if (!lap_has_no_time_gap(lap)) return ReferenceIssue::TimeGap;
  if (!selected) return ReferenceIssue::NotSelected;
  return std::nullopt;
}

std::vector<std::uint16_t> order_of(std::span<const LapTelemetryData> laps,
                                    std::span<const std::optional<ReferenceIssue>> issues,
                                    ReferenceLapPreference preference) {
  std::vector<std::int8_t> marks;
  marks.reserve(issues.size());
  // Issues become their enum values and -1 stands for a lap without one, keeping marks aligned
  // with laps by index.
  for (const auto& issue : issues)
    marks.push_back(issue ? static_cast<std::int8_t>(*issue) : std::int8_t{-1});
  std::optional<std::uint16_t> preferred;
  // In any other mode the preferred lap number is ignored.
  if (preference.mode == 1) preferred = preference.lap_number;
  return ordered_lap_numbers(laps, marks, preferred);
}

}  // namespace

std::vector<std::optional<ReferenceIssue>> reference_lap_issues(
    std::span<const LapTelemetryData> laps, std::span<const bool> valid_flags,
    std::span<const bool> selected_flags) {
  const double x = typical_lap_length(laps, valid_flags);
  std::vector<std::optional<ReferenceIssue>> out;
  out.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    out.push_back(lap_issue(laps[i], flag_at(valid_flags, i), flag_at(selected_flags, i), x));
  }
  return out;
}

std::vector<std::uint16_t> reference_lap_order(std::span<const LapTelemetryData> laps,
                                               std::span<const bool> valid_flags,
                                               std::span<const bool> selected_flags,
                                               ReferenceLapPreference preference) {
  const auto issues = reference_lap_issues(laps, valid_flags, selected_flags);
  return order_of(laps, issues, preference);
}

ReferenceLaps select_reference_lap(std::span<const LapTelemetryData> laps,
                                   std::span<const bool> valid_flags,
                                   std::span<const bool> selected_flags,
                                   ReferenceLapPreference preference) {
  ReferenceLaps out;
  const double x = typical_lap_length(laps, valid_flags);
  out.issues.reserve(laps.size());
  out.length_flags.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    out.issues.push_back(
        lap_issue(laps[i], flag_at(valid_flags, i), flag_at(selected_flags, i), x));
    // Length flags depend on length and timing alone, so a lap that is invalid or not selected can
    // still have its flag set.
    out.length_flags.push_back(lap_matches_typical_length(laps[i], x));
  }
  out.order = order_of(laps, out.issues, preference);
  return out;
}

}  // namespace telemetry
