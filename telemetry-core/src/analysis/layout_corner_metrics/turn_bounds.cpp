#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "analysis/layout_corner_metrics/centerline_geometry_internal.h"
#include "analysis/layout_corner_metrics/distance_map_internal.h"
#include "analysis/layout_corner_metrics/lap_coverage_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "telemetry/analysis/layout_corner_metrics/requests_json.h"
#include "analysis/layout_corner_metrics/script_values.h"
#include "analysis/layout_corner_metrics/stored_layout.h"
#include "analysis/layout_corner_metrics/turn_bounds_internal.h"
#include "math/constants.h"
#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"
#include "telemetry/analysis/layout_corner_metrics/distance_map.h"
#include "telemetry/analysis/layout_corner_metrics/lap_coverage.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/json/json.h"
#include "telemetry/math/sample_math.h"
#include "util/unicode.h"

namespace telemetry::layout_metrics {

namespace {

// The alignment, over `read` where the caller has read the lap already.
// Without one, the lap is read once where its direction is asked for, and
// that reading serves its coverage too.
LayoutAlignment align_lap_with(const Lap& lap, const ResolvedLayout* layout,
                               const CenterlineIndex* centerline, const LapOnLayout* read) {
  std::optional<LapOnLayout> own;
  LayoutAlignment out;
  const auto coverage = [&](LayoutAlignment a) {
    if (layout && !layout->turns.empty() && centerline) {
      a.covers_layout = !lap_coverage_refusal(lap.points, *layout, *centerline,
                                              coverage_lap_length(lap), read);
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
  if (!read) read = &own.emplace(read_lap_on_layout(lap.points, *layout, *centerline));
  switch (lap_direction(*read)) {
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
  // A lap starts and ends at a line of its own, a few metres either side of
  // the layout's: the layout's line may lie between its last fix and its
  // first, so that step is searched too, and a pass beside the line mid-lap,
  // further to the side, is not taken for the crossing.
  const auto crossing =
      search_gate_crossing(lap.points, g, s_ref, reversed, 60.0, accept_any_crossing(), lap_max);
  out.offset_m = crossing ? crossing->lap_m : fix.d;
  if (l > 500.0 && lap_max > 0.0) {
    const double gates = std::max(1.0, std::floor(l / 500.0));
    if (gates <= kMaxAnchorGates) {
      const double spacing = l / (gates + 1.0);
      std::vector<double> along, at;
      for (double k = 1; k <= gates; k += 1.0) {
        const double s = k * spacing;
        along.push_back(s);
        at.push_back(wrap_to_period(wrap_to_period(reversed ? s_ref - s : s_ref + s, l) + l, l));
      }
      // Every gate's crossings are found in one walk over the lap; each gate
      // then takes, of those after the previous anchor, the one nearest the
      // centreline (the first of equals).
      const auto candidates = gate_crossing_candidates(lap.points, g, at, reversed, 25.0);
      std::vector<Anchor> anchors;
      for (std::size_t k = 0; k < along.size(); ++k) {
        std::optional<double> previous;
        if (!anchors.empty()) previous = anchors.back().lap_m;
        const GateFilter after = crossing_after_previous_anchor(previous, out.offset_m, lap_max);
        const LapGateCrossing* best = nullptr;
        for (const LapGateCrossing& c : candidates[k])
          if (after(c.lap_m) && (!best || c.lateral_m < best->lateral_m)) best = &c;
        if (best)
          anchors.push_back({along[k], wrap_to_period(wrap_to_period(best->lap_m - out.offset_m,
                                                                     lap_max) + lap_max,
                                                      lap_max)});
      }
      if (!anchors.empty()) out.anchors = std::move(anchors);
    }
  }
  out.confidence = 1.0 - m / kStartSearchM;
  out.layout_sf = true;
  return coverage(out);
}

}  // namespace

LayoutAlignment align_lap(const Lap& lap, const ResolvedLayout* layout,
                          const CenterlineIndex* centerline) {
  return align_lap_with(lap, layout, centerline, nullptr);
}

LayoutAlignment align_lap(const Lap& lap, const ResolvedLayout& layout,
                          const CenterlineIndex& centerline, const LapOnLayout& read) {
  return align_lap_with(lap, &layout, &centerline, &read);
}

// ---- The analysis, stage by stage -------------------------------------------------------

namespace {

// The layout the request gives: read from its resolved form, or derived from
// its stored form together with the derived document the caller keeps
// (null otherwise); a refusal when deriving would exceed its bound.
struct RequestLayout {
  std::optional<ResolvedLayout> layout;
  json::Value derived_document{nullptr};
};

std::expected<RequestLayout, std::string> resolve_request_layout(const LayoutTurnBoundsRequest& q) {
  RequestLayout out;
  if (q.resolved_layout) {
    out.layout = read_resolved_layout(*q.resolved_layout);
  } else if (q.stored_layout) {
    auto derived = derive_stored_layout(*q.stored_layout);
    if (!derived) return std::unexpected(std::move(derived.error()));
    if (*derived) {
      out.layout = std::move((*derived)->layout);
      out.derived_document = std::move((*derived)->document);
    }
  }
  return out;
}

// The laps with every usable fix moved by the layout offset, the longitude
// brought back into [-180, 180].
std::vector<Lap> laps_shifted_by(const std::vector<Lap>& laps,
                                 const std::optional<LayoutOffset>& offset) {
  std::vector<Lap> out = laps;
  if (!offset) return out;
  for (Lap& lap : out) {
    for (LapPoint& p : lap.points) {
      if (!has_usable_position(p)) continue;
      *p.lat += offset->delta_lat;
      *p.lon = wrap_longitude_beyond_180(*p.lon + offset->delta_lon);
    }
  }
  return out;
}

// The per-lap alignments in request order, with the first entry of each lap
// number indexed as the list grows, so that a request of many laps is not
// searched lap by lap.
class AlignmentsByLap {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::vector<std::pair<double, LayoutAlignment>>& entries() { return by_lap_; }
  const std::vector<std::pair<double, LayoutAlignment>>& entries() const { return by_lap_; }

  std::size_t first_with_number(double number) {
    for (; indexed_ < by_lap_.size(); ++indexed_) {
      if (!std::isnan(by_lap_[indexed_].first))
        first_index_.emplace(by_lap_[indexed_].first, indexed_);
    }
    const auto it = std::isnan(number) ? first_index_.end() : first_index_.find(number);
    return it == first_index_.end() ? kNone : it->second;
  }

  // The lap number's alignment: its first entry's, else the fallback.
  const LayoutAlignment& of(double number, const LayoutAlignment& fallback) {
    const std::size_t i = first_with_number(number);
    return i != kNone ? by_lap_[i].second : fallback;
  }

 private:
  std::vector<std::pair<double, LayoutAlignment>> by_lap_;
  std::unordered_map<double, std::size_t> first_index_;
  std::size_t indexed_ = 0;
};

// Alignments the request carries are taken as they are.
void read_given_alignments(const json::Value& given, AlignmentsByLap& by_lap,
                           LayoutAlignment& representative) {
  if (const json::Value* b = given.is_object() ? given.find("byLap") : nullptr;
      b && b->is_object()) {
    for (const json::Member& mbr : b->as_object())
      by_lap.entries().emplace_back(parse_number_text(mbr.key), read_layout_alignment(mbr.value));
  }
  if (const json::Value* r = given.is_object() ? given.find("representative") : nullptr)
    representative = read_layout_alignment(*r);
}

// Every lap aligned to the layout (a repeated lap number keeps its first
// place and its last alignment).
void align_laps(const std::vector<Lap>& laps, const std::optional<ResolvedLayout>& layout,
                AlignmentsByLap& by_lap) {
  std::optional<CenterlineIndex> index;
  if (layout) index.emplace(layout->centerline, layout->length_meters);
  for (const Lap& lap : laps) {
    LayoutAlignment a = align_lap(lap, layout ? &*layout : nullptr, index ? &*index : nullptr);
    if (const auto i = by_lap.first_with_number(lap.lap_number); i != AlignmentsByLap::kNone) {
      by_lap.entries()[i].second = std::move(a);
    } else {
      by_lap.entries().emplace_back(lap.lap_number, std::move(a));
    }
  }
}

// The representative lap: the first with the requested number, else the
// first lap.
const Lap& representative_lap(const std::vector<Lap>& laps, const std::optional<double>& ref_lap) {
  if (ref_lap) {
    for (const Lap& lap : laps) {
      if (lap.lap_number == *ref_lap) return lap;
    }
  }
  return laps.front();
}

// The representative lap's alignment moved onto the representative length
// when both lengths are known, positive and differ, and it aligns anything.
// The offset is wrapped into the representative length; an anchor scaled
// past it (a lap whose own length contradicts its distances) is dropped, as
// no placement could read it.
LayoutAlignment rescaled_to_representative_length(LayoutAlignment a, const Lap& rep,
                                                  const std::optional<double>& big_r) {
  if (!rep.track_length_meters || !big_r) return a;
  const double t = *rep.track_length_meters, r = *big_r;
  const bool trivial = a.offset_m == 0.0 && !a.anchors;
  if (!trivial && t > 0.0 && r > 0.0 && t != r) {
    const double k = r / t;
    a.offset_m = wrap_to_period(wrap_to_period(a.offset_m * k, r) + r, r);
    if (a.anchors) {
      a.anchors = anchors_within_lengths(scale_anchor_lap_distances(std::move(*a.anchors), k),
                                         std::numeric_limits<double>::infinity(), r);
      if (a.anchors->empty()) a.anchors.reset();
    }
  }
  return a;
}

// The alignments member: per lap under its number's text (a later pair with
// the same text replaces an earlier one), and the representative.
json::Value alignments_json(const AlignmentsByLap& by_lap, const LayoutAlignment& representative) {
  // Members gathered, then put in key order once.
  json::Object by_lap_members;
  by_lap_members.reserve(by_lap.entries().size());
  for (const auto& [number, a] : by_lap.entries())
    by_lap_members.push_back({format_number_text(number), alignment_to_json(a)});
  json::sort_members(by_lap_members);
  json::Value by_lap_json{std::move(by_lap_members)};
  json::Value alignments{json::Object{}};
  alignments.set("byLap", std::move(by_lap_json));
  alignments.set("representative", alignment_to_json(representative));
  return alignments;
}

// Each lap's axis against the layout: its own length when positive, else the
// representative length, and its own alignment, else the representative one.
struct LapAxes {
  std::vector<LapAxis> axes;
  std::vector<double> lengths;
  std::vector<bool> reversed;
};

LapAxes lap_axes(const std::vector<Lap>& laps, const LayoutGeometry& g, double rep_length,
                 AlignmentsByLap& by_lap, const LayoutAlignment& representative) {
  LapAxes out;
  out.axes.reserve(laps.size());
  for (const Lap& lap : laps) {
    const double len = lap.track_length_meters && *lap.track_length_meters > 0.0
                           ? *lap.track_length_meters
                           : rep_length;
    const LayoutAlignment& a = by_lap.of(lap.lap_number, representative);
    out.axes.emplace_back(len, g, a);
    out.lengths.push_back(len);
    out.reversed.push_back(a.reversed);
  }
  return out;
}

// The turn objects: each turn's number, label and bounds on the
// representative lap and on every lap.
json::Array turns_json(const ResolvedLayout& layout, const std::vector<Lap>& laps,
                       double rep_length, AlignmentsByLap& by_lap,
                       const LayoutAlignment& representative) {
  json::Array turns;
  const LayoutGeometry g = geometry_of(layout);
  const std::vector<double> numbers = turn_numbers(layout.turns);
  const LapAxis rep_axis(rep_length, g, representative);
  const LapAxes axes = lap_axes(laps, g, rep_length, by_lap, representative);
  for (std::size_t i = 0; i < layout.turns.size(); ++i) {
    const LayoutTurn& t = layout.turns[i];
    json::Value turn{json::Object{}};
    turn.set("id", static_cast<std::uint64_t>(i + 1));
    turn.set("turnRef", i < numbers.size() ? json::Value(numbers[i]) : json::Value(nullptr));
    const std::string_view label = trim_unicode_whitespace(t.label);
    turn.set("label", label.empty() ? json::Value(nullptr) : json::Value(std::string(label)));
    const TurnBounds rb = turn_bounds_on_lap(t, rep_axis, rep_length, representative.reversed);
    json::Value rep_json{json::Object{}};
    rep_json.set("apexDistance", rb.apex);
    rep_json.set("endDistance", rb.end);
    rep_json.set("startDistance", rb.start);
    turn.set("representative", std::move(rep_json));
    json::Array per_lap;
    per_lap.reserve(laps.size());
    for (std::size_t k = 0; k < laps.size(); ++k) {
      per_lap.push_back(lap_turn_bounds_entry(t, axes.axes[k], axes.lengths[k], axes.reversed[k],
                                              laps[k].lap_number));
    }
    turn.set("laps", json::Value(std::move(per_lap)));
    turns.push_back(std::move(turn));
  }
  return turns;
}

}  // namespace

std::expected<json::Value, std::string> layout_turn_bounds(const LayoutTurnBoundsRequest& q) {
  auto resolved = resolve_request_layout(q);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::optional<ResolvedLayout>& layout = resolved->layout;
  const std::vector<Lap> laps = laps_shifted_by(q.laps, q.layout_offset);
  const std::size_t turn_count = layout ? layout->turns.size() : 0;
  if (static_cast<double>(laps.size()) * static_cast<double>(turn_count) > kMaxLapTurnEntries)
    return std::unexpected(std::string(kTooManyEntriesText));

  AlignmentsByLap by_lap;
  LayoutAlignment representative;
  if (q.alignments) {
    read_given_alignments(*q.alignments, by_lap, representative);
  } else if (!laps.empty()) {
    align_laps(laps, layout, by_lap);
    const Lap& rep = representative_lap(laps, q.ref_lap);
    if (const auto i = by_lap.first_with_number(rep.lap_number); i != AlignmentsByLap::kNone)
      representative = by_lap.entries()[i].second;
    representative = rescaled_to_representative_length(std::move(representative), rep,
                                                       q.representative_length_meters);
  }

  json::Value alignments = alignments_json(by_lap, representative);
  json::Array turns;
  const auto rep_length = q.representative_length_meters;
  if (layout && !layout->turns.empty() && rep_length && std::isfinite(*rep_length) &&
      *rep_length > 0.0)
    turns = turns_json(*layout, laps, *rep_length, by_lap, representative);
  json::Value result{json::Object{}};
  result.set("alignments", std::move(alignments));
  result.set("layout", std::move(resolved->derived_document));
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
