/*
 * Condenses several traversals of one segment into a single average traversal, and picks the lap
 * with the best time. Means are taken over the traversals that hold a value, and the number of
 * contributors is stored beside most of them, so a reader can tell a mean of two laps from a mean
 * of ten. Traces are averaged point by point by index, which relies on every trace using the same
 * progress grid. Text and origin fields cannot be averaged, so they are kept where the traversals
 * agree.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <set>

#include "analysis/segments/traversal_internal.h"
#include "telemetry/analysis/segments/traversal.h"
#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

// Mean over the traversals that have the value, accumulated as the sum of
// value / count in traversal order; with the count.
template <class Get>
std::pair<std::optional<double>, std::uint64_t> mean_with_count(
    std::span<const SegmentTraversal> ts, Get get) {
  // The count has to be known before summing, because each value is divided as it is added: 40 and
  // 60 give 40/2 + 60/2 = 50.
  std::uint64_t count = 0;
  for (const auto& t : ts) count += get(t).has_value() ? 1 : 0;
  // Without this a value that nobody has would come out as a mean of 0.
  if (count == 0) return {std::nullopt, 0};
  double mean = 0.0;
  for (const auto& t : ts) {
    if (const auto v = get(t)) mean += *v / static_cast<double>(count);
  }
  return {mean, count};
}

}  // namespace

std::vector<SegmentTracePoint> averaged_segment_trace(std::span<const SegmentTraversal> ts) {
  std::vector<SegmentTracePoint> out;
  out.reserve(kTracePointCount);
  using Member = std::optional<double> SegmentTracePoint::*;
  // In the order of their keys, so that each point's counts are entered
  // at the end of its map.
  constexpr std::size_t kColumns = 7;
  static constexpr std::pair<Member, std::string_view> columns[kColumns] = {
      {&SegmentTracePoint::brake_pct, "brake_pct"},
      {&SegmentTracePoint::lateral_g, "lateral_g"},
      {&SegmentTracePoint::longitudinal_g, "longitudinal_g"},
      {&SegmentTracePoint::rpm, "rpm"},
      {&SegmentTracePoint::speed_mph, "speed_mph"},
      {&SegmentTracePoint::steering_deg, "steering_deg"},
      {&SegmentTracePoint::throttle_pct, "throttle_pct"},
  };
  for (std::size_t k = 0; k < kTracePointCount; ++k) {
    SegmentTracePoint p;
    // The grid has steps of 1/200 of the segment, so point 50 stands at 0.25.
    p.progress = static_cast<double>(k) / 200.0;
    // Each mean is the sum of value / count in traversal order (as
    // mean_with_count), taken for every column in one pass over the
    // traversals for the counts and one for the sums.
    std::uint64_t elapsed_count = 0;
    std::array<std::uint64_t, kColumns> counts{};
    for (const auto& t : ts) {
      // The second pass must skip the same traces as this one, or the divisors would not match the
      // number of terms.
      if (k >= t.trace.size()) continue;
      const SegmentTracePoint& q = t.trace[k];
      ++elapsed_count;
      for (std::size_t c = 0; c < kColumns; ++c) counts[c] += (q.*columns[c].first).has_value();
    }
    std::array<double, kColumns> sums{};
    for (const auto& t : ts) {
      if (k >= t.trace.size()) continue;
      const SegmentTracePoint& q = t.trace[k];
      // Elapsed time is a plain number, not an optional: where no trace reaches, nothing is added
      // and a contributor count of 0 is the sign that the point is empty.
      p.elapsed_ms += q.elapsed_ms / static_cast<double>(elapsed_count);
      for (std::size_t c = 0; c < kColumns; ++c) {
        if (const auto& v = q.*columns[c].first) sums[c] += *v / static_cast<double>(counts[c]);
      }
    }
    for (std::size_t c = 0; c < kColumns; ++c) {
      // A column without contributors stays empty instead of becoming 0.
      if (counts[c] > 0) p.*columns[c].first = sums[c];
    }
    // "elapsed_ms" sorts between "brake_pct" and "lateral_g".
    auto& map = p.contributor_counts;
    map.emplace_hint(map.end(), columns[0].second, counts[0]);
    map.emplace_hint(map.end(), "elapsed_ms", elapsed_count);
    for (std::size_t c = 1; c < kColumns; ++c)
      map.emplace_hint(map.end(), columns[c].second, counts[c]);
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<SegmentTraversal> average_segment_traversal(std::span<const SegmentTraversal> ts,
                                                          bool include_max_speed) {
  if (ts.empty()) return std::nullopt;
  SegmentTraversal avg;
  // Counts all traversals, also those that lack some metric; the count for each metric is in
  // contributor_counts.
  avg.lap_count = ts.size();
  using Member = std::optional<double> SegmentMetrics::*;
  std::vector<std::pair<Member, const char*>> metrics;
  // Left out, the metric has neither a mean nor a key in contributor_counts. The comparison asks
  // for it on straights and not on turns.
  if (include_max_speed) metrics.emplace_back(&SegmentMetrics::max_speed_mph, "max_speed_mph");
  metrics.insert(metrics.end(),
                 {{&SegmentMetrics::time_ms, "time_ms"},
                  {&SegmentMetrics::entry_speed_mph, "entry_speed_mph"},
                  {&SegmentMetrics::min_speed_mph, "min_speed_mph"},
                  {&SegmentMetrics::exit_speed_mph, "exit_speed_mph"},
                  {&SegmentMetrics::peak_decel_g, "peak_decel_g"},
                  {&SegmentMetrics::peak_accel_g, "peak_accel_g"},
                  {&SegmentMetrics::decel_duration_ms, "decel_duration_ms"},
                  {&SegmentMetrics::accel_duration_ms, "accel_duration_ms"},
                  {&SegmentMetrics::following_straight_max_mph, "following_straight_max_mph"}});
  for (const auto& [member, key] : metrics) {
    const auto [mean, count] = mean_with_count(
        ts, [member = member](const SegmentTraversal& t) { return t.metrics.*member; });
    avg.metrics.*member = mean;
    avg.contributor_counts[key] = count;
  }
  avg.trace = averaged_segment_trace(ts);
  std::set<std::string> sources;
  for (const auto& t : ts) {
    // Traversals without a source are passed over, so "a", none, "a" still gives "a"; two
    // different names give "mixed".
    if (t.longitudinal_g_source) sources.insert(*t.longitudinal_g_source);
  }
  if (sources.size() == 1) avg.longitudinal_g_source = *sources.begin();
  if (sources.size() > 1) avg.longitudinal_g_source = "mixed";
  const auto [approach, approach_count] =
      mean_with_count(ts, [](const SegmentTraversal& t) { return t.approach_peak_decel_g; });
  avg.approach_peak_decel_g = approach;
  avg.contributor_counts["approach_peak_decel_g"] = approach_count;
  // The one mean here whose count is dropped.
  avg.distance_m =
      mean_with_count(ts, [](const SegmentTraversal& t) { return t.distance_m; }).first;
  avg.technique = average_segment_technique(ts);
  SegmentGOrigin origin;
  if (ts.front().g_origin) {
    // An origin survives if the first traversal has it and every other has the same; one that
    // differs or lacks it empties the field.
    auto agreed = [&](std::optional<GOrigin> SegmentGOrigin::*m) -> std::optional<GOrigin> {
      const auto first = (*ts.front().g_origin).*m;
      if (!first) return std::nullopt;
      for (const auto& t : ts) {
        if (!t.g_origin || (*t.g_origin).*m != first) return std::nullopt;
      }
      return first;
    };
    origin.lon_g = agreed(&SegmentGOrigin::lon_g);
    origin.lat_g = agreed(&SegmentGOrigin::lat_g);
  }
  // Set even when nothing was agreed, so the average holds an origin whose two fields may both be
  // empty.
  avg.g_origin = origin;
  return avg;
}

std::optional<std::string> optimal_lap_id(std::span<const SegmentTraversal> ts) {
  const SegmentTraversal* best = nullptr;
  for (const auto& t : ts) {
    const double v = t.metrics.time_ms.value_or(std::numeric_limits<double>::quiet_NaN());
    // A strict comparison, so the earlier of two equal times stays. A missing time enters as NaN
    // and its rank rests on where total_order_less puts NaN. The first traversal is taken
    // unconditionally, so a non-empty list gives an id even when no time is known.
    if (best == nullptr || total_order_less(v, best->metrics.time_ms.value_or(
                                                   std::numeric_limits<double>::quiet_NaN()))) {
      best = &t;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->lap_id;
}

}  // namespace telemetry
