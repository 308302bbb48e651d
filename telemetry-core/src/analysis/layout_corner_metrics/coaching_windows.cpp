/*
 * Turns a request of laps and one resolved layout into a JSON array with one entry per lap, itself
 * an array of turn windows. One budget is passed by reference through all the laps, so their
 * windows and centreline samples draw on the same allowance. For a lap, the turn marks are
 * converted from reference to lap metres, made into windows, ranked by middle distance and given
 * geometry where the alignment passes the checks. From lap_coaching_windows upward, an empty array
 * means a lap without windows, while nullopt means that the budget ran out and ends the whole
 * call.
 */
#include "telemetry/analysis/layout_corner_metrics/coaching_windows.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/layout_corner_metrics/coaching_windows_internal.h"
#include "analysis/layout_corner_metrics/distance_map_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "telemetry/analysis/layout_corner_metrics/requests_json.h"
#include "telemetry/analysis/layout_corner_metrics/distance_map.h"
#include "telemetry/json/json.h"

namespace telemetry::layout_metrics {

namespace {

// An upper bound on the spacing: the real step shrinks until a whole number of steps covers the
// window and both margins.
constexpr double kSampleStepM = 5.0;
constexpr double kSampleMarginM = 20.0;

// The members that a trusted alignment adds to a window object.
bool add_window_geometry(json::Value& o, const ResolvedLayout& layout, const LayoutGeometry& g,
                         double l, const LayoutAlignment& a, const LapAxis& axis, double start,
                         double end, double apex_reference, std::uint64_t& budget) {
  const double big_r = g.length_meters;
  std::vector<Anchor> kept =
      a.anchors ? anchors_within_lengths(*a.anchors, big_r, l) : std::vector<Anchor>{};
  // The anchors left must number exactly one per full 500 m, so a 5300 m layout needs 10 and a
  // layout under 500 m never qualifies. Returning true here keeps the window without the extra
  // members; false is kept for an exhausted budget. The negated comparisons also turn NaN away.
  const double n = std::floor(big_r / 500.0);
  if (!(n >= 1.0) || !a.layout_sf || !(a.confidence >= 0.5) ||
      static_cast<double>(kept.size()) != n)
    return true;
  const double ratio = l / big_r;
  if (!(ratio >= 0.9 && ratio <= 1.1)) return true;
  Anchor previous{0.0, 0.0};
  // The end of both lengths joins as a last anchor, so the stretch after the final real anchor is
  // checked like the others. Both distances must rise strictly, and the local scale must stay
  // within 0.8 to 1.2.
  kept.push_back({big_r, l});
  for (const Anchor& an : kept) {
    const double dr = an.reference_m - previous.reference_m, dl = an.lap_m - previous.lap_m;
    if (!(dr > 0.0 && dl > 0.0)) return true;
    const double step = dl / dr;
    if (!(step >= 0.8 && step <= 1.2)) return true;
    previous = an;
  }
  const double i_ref = axis.to_reference(start);
  const double h_ref = axis.to_reference(end);
  // These two members stay on the window even when a later check leaves out the samples.
  o.set("layout_start_frac", layout_fraction(i_ref, g, a.reversed));
  o.set("layout_end_frac", layout_fraction(h_ref, g, a.reversed));
  if (big_r <= 0.0) return true;
  const double dir = a.reversed ? -1.0 : 1.0;
  // The span is measured in the driving direction and wrapped over the layout's origin. With 5000
  // m, a window from 4900 to 100 gives wrap(-4800) = 200; driven in reverse from 100 to 4900 it is
  // 200 as well.
  const double span = wrap((h_ref - i_ref) * dir, big_r);
  // With its margins the window must be shorter than the layout, or the samples would overlap
  // their own beginning.
  if (!(span > 0.0 && big_r > span + 2 * kSampleMarginM)) return true;
  // m counts steps, not samples: a span of 200 gives 240 / 5 = 48 steps and 49 samples.
  const double m = std::ceil((span + 2 * kSampleMarginM) / kSampleStepM);
  if (m > kMaxWindowSamples) return true;
  // Compared before subtracting, because the unsigned budget would wrap round below zero.
  if (m + 1.0 > static_cast<double>(budget)) return false;
  budget -= static_cast<std::uint64_t>(m + 1.0);
  json::Array samples;
  for (double i = 0; i <= m; i += 1.0) {
    // Offsets run from -20 to span + 20 in the driving direction. With span 200, start 4900 and
    // 5000 m driven forwards, the first sample lies at 4880 and the last at wrap(5120) = 120.
    const double q =
        wrap((i * (span + 2 * kSampleMarginM) / m - kSampleMarginM) * dir + i_ref, big_r);
    const auto p = point_at_centerline_distance(g.centerline, big_r, q);
    // One point that is missing or not finite drops the whole geometry, and the budget already
    // taken for it is not given back.
    if (!p || !std::isfinite(p->first) || !std::isfinite(p->second)) return true;
    json::Value s{json::Object{}};
    s.set("lap_frac", axis.to_lap(q) / l);
    s.set("lat", p->first);
    s.set("layout_frac", layout_fraction(q, g, a.reversed));
    s.set("lon", p->second);
    samples.push_back(std::move(s));
  }
  o.set("geometry", json::Value(std::move(samples)));
  const bool racing = layout.centerline_kind && layout.centerline_kind->is_string() &&
                      layout.centerline_kind->as_string() == "racingLine";
  o.set("geometry_kind", racing ? "racing_line" : "centerline");
  o.set("official_apex_frac", axis.to_lap(apex_reference) / l);
  o.set("layout_official_apex_frac", layout_fraction(apex_reference, g, a.reversed));
  return true;
}

}  // namespace

std::vector<AnnotationWindowRequest> turn_work_record(std::span<const TurnEntry> entries,
                                                      std::size_t k0) {
  std::vector<AnnotationWindowRequest> out;
  out.reserve(entries.size());
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const double k = static_cast<double>(k0 + j);
    // Each entry takes three consecutive numbers, so entries never share one: k = 2 gives 7, 6 and
    // 8.
    out.push_back({entries[j].name, entries[j].value, 3.0 * k + 1.0, 3.0 * k, 3.0 * k + 2.0});
  }
  return out;
}

std::optional<std::vector<AnnotationTurnWindow>> lap_turn_windows(const TurnMarks& marks, double l,
                                                                  bool reversed) {
  // Here nullopt stands for an unusable lap length, NaN and infinity included; the caller turns it
  // into an empty list, not into a refusal.
  if (!std::isfinite(l) || !(l > 0.0)) return std::nullopt;
  return annotation_turn_windows(turn_work_record(marks.entries, 0), marks.rows, l, reversed);
}

std::optional<json::Array> lap_coaching_windows(const ResolvedLayout& layout,
                                                const LayoutGeometry& g, double l,
                                                const LayoutAlignment& a, std::uint64_t& budget) {
  if (l <= 0.0 || layout.turns.empty() || !a.covers_layout) return json::Array{};
  // Built once per lap and shared by all turns, since construction filters and copies the anchors
  // twice.
  const LapAxis axis(l, g, a);
  const std::vector<double> numbers = turn_numbers(layout.turns);
  TurnMarks marks;
  marks.entries.reserve(layout.turns.size());
  marks.rows.reserve(layout.turns.size());
  for (std::size_t i = 0; i < layout.turns.size(); ++i) {
    const LayoutTurn& t = layout.turns[i];
    // Entries and rows grow in step, so index i means the same turn in both and in layout.turns.
    marks.entries.push_back({t.label, numbers[i]});
    marks.rows.push_back(
        {axis.to_lap(t.start_distance), axis.to_lap(t.distance), axis.to_lap(t.end_distance)});
  }
  const auto windows = lap_turn_windows(marks, l, a.reversed);
  if (!windows) return json::Array{};
  std::vector<std::size_t> order(windows->size());
  std::iota(order.begin(), order.end(), 0);
  // Equal middles keep the layout's order because the sort is stable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return (*windows)[x].middle_m < (*windows)[y].middle_m;
  });
  std::vector<std::uint64_t> rank(windows->size());
  // Inverts the sorted order into a rank per turn, counted from 1: middles 900, 100, 500 sort as
  // 1, 2, 0 and give ranks 3, 1, 2.
  for (std::size_t k = 0; k < order.size(); ++k) rank[order[k]] = k + 1;
  json::Array out;
  out.reserve(windows->size());
  for (std::size_t i = 0; i < windows->size(); ++i) {
    const AnnotationTurnWindow& w = (*windows)[i];
    const LayoutTurn& t = layout.turns[i];
    // The window itself costs one unit, on top of the samples that add_window_geometry takes.
    if (budget == 0) return std::nullopt;
    --budget;
    json::Value o{json::Object{}};
    o.set("driven_rank", rank[i]);
    o.set("start_frac", w.start_m / l);
    o.set("end_frac", w.end_m / l);
    o.set("label", t.label);
    o.set("name", t.name ? json::Value(*t.name) : json::Value(nullptr));
    o.set("turn_ref", w.carried);
    if (!add_window_geometry(o, layout, g, l, a, axis, w.start_m, w.end_m, t.distance, budget))
      return std::nullopt;
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<json::Value> coaching_turn_windows(const CoachingTurnWindowsRequest& q) {
  const auto layout = read_resolved_layout(q.resolved_layout);
  json::Array out;
  out.reserve(q.laps.size());
  if (!layout) {
    // An unreadable layout still yields one empty array per lap, so results line up with the
    // request's laps.
    for (std::size_t i = 0; i < q.laps.size(); ++i) out.emplace_back(json::Array{});
    return json::Value(std::move(out));
  }
  const LayoutGeometry g = geometry_of(*layout);
  std::uint64_t budget = kMaxCenterlineSamples;
  // Every lap may give a window per turn: refuse at once what could not fit.
  if (static_cast<double>(q.laps.size()) * static_cast<double>(layout->turns.size()) >
      static_cast<double>(budget))
    return std::nullopt;
  for (const CoachingWindowLap& lap : q.laps) {
    const LayoutAlignment a =
        lap.alignment ? read_layout_alignment(*lap.alignment) : LayoutAlignment{};
    auto windows = lap_coaching_windows(*layout, g, lap.lap_length_meters, a, budget);
    // A budget that runs out on one lap discards the finished laps too; no partial result is
    // returned.
    if (!windows) return std::nullopt;
    out.emplace_back(std::move(*windows));
  }
  return json::Value(std::move(out));
}

}  // namespace telemetry::layout_metrics

namespace telemetry {

std::expected<std::string, std::string> coaching_turn_windows_json(std::string_view request) {
  auto q = json::from_json_text<layout_metrics::CoachingTurnWindowsRequest>(request);
  // A request that does not decode carries the reader's message, while an exhausted budget gives
  // the fixed text below.
  if (!q) return std::unexpected("Invalid coaching turn windows request: " + q.error().to_string());
  const auto result = layout_metrics::coaching_turn_windows(*q);
  if (!result) return std::unexpected(std::string(layout_metrics::kTooManySamplesText));
  json::Writer w;
  w.value(*result);
  return w.take();
}

}  // namespace telemetry
