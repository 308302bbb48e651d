#include "analysis/layout_corner_metrics/turn_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "analysis/layout_corner_metrics/centerline_geometry.h"
#include "analysis/layout_corner_metrics/distance_map.h"
#include "analysis/layout_corner_metrics/lap_coverage.h"
#include "analysis/layout_corner_metrics/script_values.h"
#include "analysis/layout_corner_metrics/stored_layout.h"
#include "math/sample_math.h"
#include "json/json.h"
#include "util/unicode.h"

namespace telemetry::layout_metrics {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kStartSearchM = 60.0;

// Largest d of the fixes, from 0; NaN propagates.
double max_lap_distance(const std::vector<LapPoint>& fixes) {
  double m = 0.0;
  for (const LapPoint& p : fixes) {
    if (std::isnan(p.d)) return kNaN;
    if (p.d > m || (p.d == 0.0 && m == 0.0 && !std::signbit(p.d))) m = p.d;
  }
  return m;
}

}  // namespace

LayoutAlignment align_lap(const Lap& lap, const ResolvedLayout* layout,
                          const CenterlineIndex* centerline) {
  LayoutAlignment out;
  const auto coverage = [&](LayoutAlignment a) {
    if (layout && !layout->turns.empty() && centerline) {
      const double lambda = lap.track_length_meters && *lap.track_length_meters > 0.0
                                ? *lap.track_length_meters
                                : max_lap_distance(lap.points);
      a.covers_layout = lap_covers_layout(lap.points, *layout, *centerline, lambda);
    }
    return a;
  };
  if (!layout || !layout->start_finish_position || lap.points.empty() || !centerline)
    return coverage(out);
  const double l = layout->length_meters;
  const LayoutGeometry g = geometry_of(*layout);
  const double s_ref = *layout->start_finish_position * l;
  const auto sf_point = point_at_centerline_distance(layout->centerline, l, s_ref);
  if (!sf_point || !std::isfinite(sf_point->first) || !std::isfinite(sf_point->second))
    return coverage(out);
  std::optional<std::size_t> nearest;
  double m = 0.0;
  for (std::size_t i = 0; i < lap.points.size(); ++i) {
    const LapPoint& p = lap.points[i];
    if (!has_usable_position(p)) continue;
    const double d = flat_distance_between(sf_point->first, sf_point->second, *p.lat, *p.lon);
    if (!nearest || d < m) {
      nearest = i;
      m = d;
    }
  }
  if (!nearest || !(m <= kStartSearchM)) return coverage(out);
  const LapPoint& fix = lap.points[*nearest];
  const double lap_max = max_lap_distance(lap.points);
  bool reversed = false;
  switch (lap_runs_reversed(lap.points, *centerline)) {
    case LapDirection::Forward:
      reversed = false;
      break;
    case LapDirection::Reversed:
      reversed = true;
      break;
    case LapDirection::Undetermined: {
      if (!(lap_max <= 0.0)) {
        const std::size_t n = lap.points.size();
        std::optional<std::size_t> chosen;
        bool at_200 = false;
        double ahead_last = kNaN, chosen_ahead = kNaN;
        for (std::size_t k = 1; k < n; ++k) {
          const LapPoint& p = lap.points[(*nearest + k) % n];
          const double ahead =
              wrap_to_period(wrap_to_period(p.d - fix.d, lap_max) + lap_max, lap_max);
          ahead_last = ahead;
          if (!has_usable_position(p)) continue;
          if (ahead >= 200.0) {
            chosen = (*nearest + k) % n;
            chosen_ahead = ahead;
            at_200 = true;
            break;
          }
          if (ahead >= 50.0) chosen = (*nearest + k) % n;
        }
        if (chosen) {
          const double a = at_200 ? chosen_ahead : ahead_last;
          const double pos =
              l <= 0.0 ? 0.0 : wrap_to_period(wrap_to_period(s_ref + std::min(a, 200.0), l) + l, l);
          const auto ahead_point = point_at_centerline_distance(layout->centerline, l, pos);
          const LapPoint& c = lap.points[*chosen];
          const auto lap_dir = unit_direction_between(*fix.lat, *fix.lon, *c.lat, *c.lon);
          const auto layout_dir =
              ahead_point ? unit_direction_between(sf_point->first, sf_point->second,
                                                   ahead_point->first, ahead_point->second)
                          : std::nullopt;
          if (lap_dir && layout_dir) {
            reversed = lap_dir->east * layout_dir->east + lap_dir->north * layout_dir->north < -0.5;
          }
        }
      }
      break;
    }
  }
  out.reversed = reversed;
  out.offset_m = find_gate_crossing(lap.points, g, s_ref, reversed, 60.0, accept_any_crossing())
                     .value_or(fix.d);
  if (l > 500.0 && lap_max > 0.0) {
    const double gates = std::max(1.0, std::floor(l / 500.0));
    if (gates <= kMaxAnchorGates) {
      const double spacing = l / (gates + 1.0);
      std::vector<Anchor> anchors;
      for (double k = 1; k <= gates; k += 1.0) {
        const double s = k * spacing;
        const double gate =
            wrap_to_period(wrap_to_period(reversed ? s_ref - s : s_ref + s, l) + l, l);
        std::optional<double> previous;
        if (!anchors.empty()) previous = anchors.back().lap_m;
        const auto c =
            find_gate_crossing(lap.points, g, gate, reversed, 25.0,
                               crossing_after_previous_anchor(previous, out.offset_m, lap_max));
        if (c)
          anchors.push_back(
              {s, wrap_to_period(wrap_to_period(*c - out.offset_m, lap_max) + lap_max, lap_max)});
      }
      if (!anchors.empty()) out.anchors = std::move(anchors);
    }
  }
  out.confidence = 1.0 - m / kStartSearchM;
  out.layout_sf = true;
  return coverage(out);
}

// ---- The analysis ---------------------------------------------------------------------

std::expected<json::Value, std::string> layout_turn_bounds(const LayoutTurnBoundsRequest& q) {
  std::optional<ResolvedLayout> layout;
  json::Value derived_document(nullptr);
  if (q.resolved_layout) {
    layout = read_resolved_layout(*q.resolved_layout);
  } else if (q.stored_layout) {
    auto derived = derive_stored_layout(*q.stored_layout);
    if (!derived) return std::unexpected(std::move(derived.error()));
    if (*derived) {
      layout = std::move((*derived)->layout);
      derived_document = std::move((*derived)->document);
    }
  }
  std::vector<Lap> laps = q.laps;
  if (q.layout_offset) {
    for (Lap& lap : laps) {
      for (LapPoint& p : lap.points) {
        if (!has_usable_position(p)) continue;
        *p.lat += q.layout_offset->delta_lat;
        double lon = *p.lon + q.layout_offset->delta_lon;
        if (lon < -180.0 || lon > 180.0)
          lon = std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0) - 180.0;
        *p.lon = lon;
      }
    }
  }
  const std::size_t turn_count = layout ? layout->turns.size() : 0;
  if (static_cast<double>(laps.size()) * static_cast<double>(turn_count) > kMaxLapTurnEntries)
    return std::unexpected(std::string(kTooManyEntriesText));

  std::vector<std::pair<double, LayoutAlignment>> by_lap;
  // The first entry of each lap number, so that a request of many laps is
  // not searched lap by lap.
  std::unordered_map<double, std::size_t> first_index;
  std::size_t indexed = 0;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const auto first_with_number = [&](double number) {
    for (; indexed < by_lap.size(); ++indexed) {
      if (!std::isnan(by_lap[indexed].first)) first_index.emplace(by_lap[indexed].first, indexed);
    }
    const auto it = std::isnan(number) ? first_index.end() : first_index.find(number);
    return it == first_index.end() ? kNone : it->second;
  };
  LayoutAlignment representative;
  if (q.alignments) {
    if (const json::Value* b = q.alignments->is_object() ? q.alignments->find("byLap") : nullptr;
        b && b->is_object()) {
      for (const json::Member& mbr : b->as_object())
        by_lap.emplace_back(parse_number_text(mbr.key), read_layout_alignment(mbr.value));
    }
    if (const json::Value* r =
            q.alignments->is_object() ? q.alignments->find("representative") : nullptr)
      representative = read_layout_alignment(*r);
  } else if (!laps.empty()) {
    std::optional<CenterlineIndex> index;
    if (layout) index.emplace(layout->centerline, layout->length_meters);
    for (const Lap& lap : laps) {
      LayoutAlignment a = align_lap(lap, layout ? &*layout : nullptr, index ? &*index : nullptr);
      if (const auto i = first_with_number(lap.lap_number); i != kNone) {
        by_lap[i].second = std::move(a);
      } else {
        by_lap.emplace_back(lap.lap_number, std::move(a));
      }
    }
    const Lap* rep = &laps.front();
    if (q.ref_lap) {
      for (const Lap& lap : laps) {
        if (lap.lap_number == *q.ref_lap) {
          rep = &lap;
          break;
        }
      }
    }
    if (const auto i = first_with_number(rep->lap_number); i != kNone)
      representative = by_lap[i].second;
    const auto big_r = q.representative_length_meters;
    if (rep->track_length_meters && big_r) {
      const double t = *rep->track_length_meters, r = *big_r;
      const bool trivial = representative.offset_m == 0.0 && !representative.anchors;
      if (t != 0.0 && r != 0.0 && !trivial && t > 0.0 && r > 0.0 && t != r) {
        const double k = r / t;
        representative.offset_m =
            wrap_to_period(wrap_to_period(representative.offset_m * k, r) + r, r);
        if (representative.anchors) {
          representative.anchors =
              scale_anchor_lap_distances(std::move(*representative.anchors), k);
        }
      }
    }
  }

  // Members gathered, then put in key order once (a later pair with the same
  // text replaces an earlier one).
  json::Object by_lap_members;
  by_lap_members.reserve(by_lap.size());
  for (const auto& [number, a] : by_lap)
    by_lap_members.push_back({format_number_text(number), alignment_to_json(a)});
  json::sort_members(by_lap_members);
  json::Value by_lap_json{std::move(by_lap_members)};
  json::Value alignments{json::Object{}};
  alignments.set("byLap", std::move(by_lap_json));
  alignments.set("representative", alignment_to_json(representative));

  json::Array turns;
  const auto rep_length = q.representative_length_meters;
  if (layout && !layout->turns.empty() && rep_length && std::isfinite(*rep_length) &&
      *rep_length > 0.0) {
    const LayoutGeometry g = geometry_of(*layout);
    const std::vector<double> numbers = turn_numbers(layout->turns);
    const LapAxis rep_axis(*rep_length, g, representative);
    // One prepared axis per lap.
    std::vector<LapAxis> axes;
    std::vector<double> lengths;
    std::vector<bool> lap_reversed;
    axes.reserve(laps.size());
    for (const Lap& lap : laps) {
      const double len = lap.track_length_meters && *lap.track_length_meters > 0.0
                             ? *lap.track_length_meters
                             : *rep_length;
      const auto i = first_with_number(lap.lap_number);
      const LayoutAlignment* a = i != kNone ? &by_lap[i].second : &representative;
      axes.emplace_back(len, g, *a);
      lengths.push_back(len);
      lap_reversed.push_back(a->reversed);
    }
    for (std::size_t i = 0; i < layout->turns.size(); ++i) {
      const LayoutTurn& t = layout->turns[i];
      json::Value turn{json::Object{}};
      turn.set("id", static_cast<std::uint64_t>(i + 1));
      turn.set("turnRef", i < numbers.size() ? json::Value(numbers[i]) : json::Value(nullptr));
      const std::string_view label = trim_unicode_whitespace(t.label);
      turn.set("label", label.empty() ? json::Value(nullptr) : json::Value(std::string(label)));
      const TurnBounds rb = turn_bounds_on_lap(t, rep_axis, *rep_length, representative.reversed);
      json::Value rep_json{json::Object{}};
      rep_json.set("apexDistance", rb.apex);
      rep_json.set("endDistance", rb.end);
      rep_json.set("startDistance", rb.start);
      turn.set("representative", std::move(rep_json));
      json::Array per_lap;
      per_lap.reserve(laps.size());
      for (std::size_t k = 0; k < laps.size(); ++k) {
        per_lap.push_back(
            lap_turn_bounds_entry(t, axes[k], lengths[k], lap_reversed[k], laps[k].lap_number));
      }
      turn.set("laps", json::Value(std::move(per_lap)));
      turns.push_back(std::move(turn));
    }
  }
  json::Value result{json::Object{}};
  result.set("alignments", std::move(alignments));
  result.set("layout", std::move(derived_document));
  result.set("turns", json::Value(std::move(turns)));
  return result;
}

}  // namespace telemetry::layout_metrics

namespace telemetry {

std::expected<std::string, std::string> layout_turn_bounds_json(std::string_view request) {
  auto q = json::from_json_text<layout_metrics::LayoutTurnBoundsRequest>(request);
  if (!q) return std::unexpected("Invalid layout turn bounds request: " + q.error().to_string());
  const auto result = layout_metrics::layout_turn_bounds(*q);
  if (!result) return std::unexpected(result.error());
  json::Writer w;
  w.value(*result);
  return w.take();
}

}  // namespace telemetry
