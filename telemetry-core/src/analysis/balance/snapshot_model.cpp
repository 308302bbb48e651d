/*
 * Turns the laps of a request and the resolved layouts into one snapshot model. Laps are first
 * copied and sorted by distance; from them come the reference lap and the track length, which the
 * later requests depend on. With a layout chosen, its GPS offset and stored geometry go to the
 * turn bounds analysis, whose alignments then go to the coaching windows analysis. Its answers are
 * matched back to laps by position, so the order of request laps must not change between building
 * and reading. Without layouts or an analysis answer, the model keeps its default alignment and
 * empty window lists.
 */
#include "analysis/balance/snapshot_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "telemetry/analysis/layout_corner_metrics/requests_json.h"
#include "analysis/layout_corner_metrics/script_values.h"
#include "math/constants.h"
#include "telemetry/analysis/layout_corner_metrics/coaching_windows.h"
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"

namespace telemetry {
namespace {

// NaN counts as no distance because it compares false with everything and would break the sort
// order. An infinite distance still counts as one.
bool has_distance(const SnapshotPoint& p) { return p.d && !std::isnan(*p.d); }

// Points without a distance come first (in their order), then the others by
// distance: a strict weak order, so sorting is defined for every input, and
// the plain order by distance whenever every point has one.
bool before_by_distance(const SnapshotPoint& a, const SnapshotPoint& b) {
  if (!has_distance(a)) return has_distance(b);
  if (!has_distance(b)) return false;
  return *a.d < *b.d;
}

// The pointer refers into `layout` and lives no longer than it. A numeric id gives null, so such a
// layout can be chosen only by its default flag or as the first one.
const std::string* id_text(const json::Value& layout) {
  const json::Value* id = layout.find("id");
  return id && id->is_string() ? &id->as_string() : nullptr;
}

// The alignment a model starts with; it stays in place unless the turn bounds answer brings a
// representative of its own.
json::Value default_representative() {
  json::Object o;
  o.push_back({"source", json::Value("logger-sf")});
  o.push_back({"offsetM", json::Value(0)});
  o.push_back({"confidence", json::Value(0)});
  o.push_back({"reversed", json::Value(false)});
  return json::Value(std::move(o));
}

// Sets `key` in an object whose members keep the order they were given: the
// first member of that name takes the value, or the member is appended.
void upsert_member(json::Value& object, std::string_view key, json::Value value) {
  // A value of another kind is discarded and replaced by an empty object, so the member can always
  // be set.
  if (!object.is_object()) object = json::Value(json::Object{});
  json::Object& o = object.as_object();
  for (json::Member& m : o) {
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  }
  o.push_back({std::string(key), std::move(value)});
}

// The value at a path of object member names; null when a step finds none.
json::Value value_at(const json::Value& root, std::initializer_list<std::string_view> path) {
  const json::Value* v = &root;
  for (std::string_view key : path) {
    v = v->find(key);
    if (!v) return json::Value();
  }
  return *v;
}

// Picks out just the members that the turn bounds request carries. A member the layout lacks is
// still set, as null.
json::Value stored_layout_object(const json::Value& layout) {
  json::Value reference(json::Object{});
  reference.set("lengthMeters", value_at(layout, {"referenceLayout", "lengthMeters"}));
  reference.set("centerline", value_at(layout, {"referenceLayout", "centerline"}));
  json::Value stored(json::Object{});
  stored.set("referenceLayout", std::move(reference));
  stored.set("startFinishPosition", value_at(layout, {"startFinishPosition"}));
  stored.set("turns", value_at(layout, {"turns"}));
  stored.set("turnCount", value_at(layout, {"turnCount"}));
  return stored;
}

// Translates model laps into the request's own types. Values that are not finite are left unset
// rather than passed on, except for a point's distance, and the points keep the order they have in
// the lap.
layout_metrics::LayoutTurnBoundsRequest turn_bounds_request(
    std::span<const ModelLap> laps, const std::optional<SnapshotOffset>& offset,
    json::Value stored_layout, double model_ref_lap, double track_length) {
  layout_metrics::LayoutTurnBoundsRequest r;
  r.laps.reserve(laps.size());
  for (const ModelLap& lap : laps) {
    layout_metrics::Lap out;
    out.lap_number = lap.lap_number;
    if (std::isfinite(lap.last_distance)) out.track_length_meters = lap.last_distance;
    out.points.reserve(lap.points.size());
    for (const SnapshotPoint& p : lap.points) {
      layout_metrics::LapPoint q;
      if (p.t && std::isfinite(*p.t)) q.t = *p.t;
      // The point is kept even without a distance, with NaN marking the gap.
      q.d = p.d ? *p.d : kNaN;
      q.lat = p.lat;
      q.lon = p.lon;
      out.points.push_back(q);
    }
    r.laps.push_back(std::move(out));
  }
  if (offset) r.layout_offset = layout_metrics::LayoutOffset{offset->delta_lat, offset->delta_lon};
  r.stored_layout = std::move(stored_layout);
  if (std::isfinite(model_ref_lap)) r.ref_lap = model_ref_lap;
  r.representative_length_meters = track_length;
  return r;
}

// An alignment as the windows request reads it: null counts as absent.
std::optional<json::Value> request_alignment(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  return v;
}

}  // namespace

// The result can be shorter than the input, so an index into it is not an index into the request's
// laps. A lap with no validity flag counts as valid.
std::vector<ModelLap> model_laps(std::span<const SnapshotLap> laps) {
  std::vector<ModelLap> out;
  for (const SnapshotLap& lap : laps) {
    if (lap.points.size() < 2) continue;
    ModelLap m;
    m.points = lap.points;
    // Stability keeps points at equal distance in recorded order. As points without a distance
    // sort first, the last point lacks one only when the whole lap does.
    std::stable_sort(m.points.begin(), m.points.end(), before_by_distance);
    m.lap_number = lap.lap_number.value_or(kNaN);
    m.lap_time_ms = lap.lap_time_ms.value_or(kNaN);
    m.valid = lap.is_valid.value_or(true);
    m.last_distance = m.points.back().d.value_or(kNaN);
    out.push_back(std::move(m));
  }
  return out;
}

std::size_t fastest_model_lap(std::span<const ModelLap* const> laps) {
  std::size_t chosen = 0;
  double best = kNaN;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const double t = laps[i]->lap_time_ms;
    if (std::isnan(t)) continue;
    // The strict comparison keeps the earlier lap on a tie; the NaN test lets the first usable
    // time in.
    if (std::isnan(best) || t < best) {
      best = t;
      chosen = i;
    }
  }
  return chosen;
}

// Leaves out overlong laps while still preferring a full one. For 3000, 4990, 5000, 5020 and 9800
// the median is 5000 and the band 4000 to 6000, so 9800 is passed over and 5020 returned.
double representative_track_length(std::span<const ModelLap> laps) {
  std::vector<double> lengths;
  for (const ModelLap& lap : laps) {
    if (std::isfinite(lap.last_distance) && lap.last_distance > 0.0)
      lengths.push_back(lap.last_distance);
  }
  if (lengths.empty()) return 0.0;
  std::sort(lengths.begin(), lengths.end());
  const double m = lengths[lengths.size() / 2];
  // Walks down from the longest. The median lies within its own band, so the search ends there at
  // the latest.
  for (auto it = lengths.rbegin(); it != lengths.rend(); ++it) {
    if (0.8 * m <= *it && *it <= 1.2 * m) return *it;
  }
  return m;
}

// Entries whose key is not a finite number, or whose value is not exactly 1, 2 or 3, are dropped
// silently: 2.5 and 4 both go.
std::vector<PriorityOverride> priority_overrides(
    const std::optional<json::KeyedMap<json::Value>>& by_ref) {
  std::vector<PriorityOverride> out;
  if (!by_ref) return out;
  for (const auto& entry : *by_ref) {
    const double turn_ref = parse_number_text(entry.key);
    if (!std::isfinite(turn_ref) || !entry.value.is_number()) continue;
    const double priority = entry.value.as_number().as_f64();
    if (!(priority == 1.0 || priority == 2.0 || priority == 3.0)) continue;
    const double key = turn_ref + 0.0;  // -0 held as 0
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const PriorityOverride& o) { return o.turn_ref == key; });
    if (same != out.end()) {
      // Keys that parse to the same number share one entry: the later value wins but keeps the
      // earlier position, so turn references stay unique.
      same->priority = static_cast<std::int64_t>(priority);
    } else {
      out.push_back({key, static_cast<std::int64_t>(priority)});
    }
  }
  return out;
}

std::vector<json::Value> apply_priority_overrides(std::span<const json::Value> windows,
                                                  std::span<const PriorityOverride> overrides) {
  std::vector<json::Value> out;
  out.reserve(windows.size());
  for (const json::Value& w : windows) {
    if (!w.is_object()) {
      // An empty object holds the place, so the output has as many windows as the input.
      out.emplace_back(json::Object{});
      continue;
    }
    json::Value copy = w;
    const json::Value* ref = w.find("turn_ref");
    if (ref && ref->is_number()) {
      const double r = ref->as_number().as_f64();
      auto o = std::find_if(overrides.begin(), overrides.end(),
                            [&](const PriorityOverride& p) { return p.turn_ref == r; });
      // A priority already in the window is overwritten where it stands; windows without a
      // matching override are copied unchanged.
      if (o != overrides.end()) upsert_member(copy, "priority_override", json::Value(o->priority));
    }
    out.push_back(std::move(copy));
  }
  return out;
}

bool layout_is_default(std::span<const json::Value> track_layouts, const json::Value& layout) {
  const json::Value* id = layout.find("id");
  for (const json::Value& entry : track_layouts) {
    const json::Value* entry_id = entry.find("id");
    const bool same = id ? (entry_id && *entry_id == *id) : entry_id == nullptr;
    if (!same) continue;
    const json::Value* flag = entry.find("isDefault");
    // The first entry with the same id decides, even when its flag is missing or false; later
    // duplicates are not consulted.
    return flag && flag->is_bool() && flag->as_bool();
  }
  return false;
}

// Fails only when no lap has two points. A failed layout analysis is not reported: the model is
// returned with whatever was filled in before it.
std::expected<BalanceSnapshotModel, std::string> balance_snapshot_model(
    const BalanceSnapshotRequest& request, std::span<const json::Value> resolved_layouts,
    const std::optional<LayoutMatch>& match, std::optional<double> requested_ref_lap) {
  const std::vector<ModelLap> laps = model_laps(request.laps);
  if (laps.empty()) return std::unexpected(std::string(kNoModelLapsText));

  // The model reference lap: the requested lap unless it is invalid while
  // the fastest lap is valid; else the fastest of the valid laps (of all
  // laps when none is valid).
  std::vector<const ModelLap*> pool;
  for (const ModelLap& lap : laps) {
    if (lap.valid) pool.push_back(&lap);
  }
  if (pool.empty()) {
    for (const ModelLap& lap : laps) pool.push_back(&lap);
  }
  // The index counts within the pool, not within `laps`. The pool's pointers stay good because
  // `laps` is const and never resized.
  const ModelLap* reference = pool[fastest_model_lap(pool)];
  if (requested_ref_lap) {
    auto found = std::find_if(laps.begin(), laps.end(), [&](const ModelLap& lap) {
      return lap.lap_number == *requested_ref_lap;
    });
    // An invalid requested lap is accepted only when the pool had no valid lap either. An unknown
    // number, or NaN, matches nothing and leaves the fastest lap in place.
    if (found != laps.end() && (found->valid || !reference->valid)) reference = &*found;
  }

  BalanceSnapshotModel model;
  model.model_ref_lap = reference->lap_number;
  model.track_length_meters = representative_track_length(laps);
  model.representative = default_representative();
  model.lap_alignments = json::Value(json::Object{});

  std::vector<json::Value> windows;
  const std::vector<PriorityOverride> overrides =
      priority_overrides(request.corner_type_overrides_by_ref);
  if (!resolved_layouts.empty()) {
    const auto with_text_id = [&](const std::string& id) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < resolved_layouts.size(); ++i) {
        const std::string* text = id_text(resolved_layouts[i]);
        if (text && *text == id) return i;
      }
      return std::nullopt;
    };
    // Each choice is tried only if the one before found nothing: the selected id, the best fit,
    // the first layout flagged as default, then index 0. A selected id that no layout has
    // therefore falls through instead of failing.
    std::optional<std::size_t> chosen;
    if (request.selected_track_layout_id) chosen = with_text_id(*request.selected_track_layout_id);
    if (!chosen && match && match->best_fit) chosen = with_text_id(*match->best_fit);
    for (std::size_t i = 0; !chosen && i < resolved_layouts.size(); ++i) {
      if (layout_is_default(request.track_layouts, resolved_layouts[i])) chosen = i;
    }
    if (!chosen) chosen = 0;
    model.selected_layout_index = *chosen;
    const json::Value& layout = resolved_layouts[*chosen];

    if (const std::string* id = id_text(layout); id && match) {
      // Searched from the back, so among several fits with this id the last one that has an offset
      // supplies it.
      for (auto fit = match->fits.rbegin(); fit != match->fits.rend(); ++fit) {
        if (fit->id == *id && fit->offset) {
          const LayoutOffset& o = *fit->offset;
          model.offset = SnapshotOffset{o.delta_lat, o.delta_lon, o.distance_m, o.laps_used,
                                        o.laps_considered};
          break;
        }
      }
    }

    // The reference lap, track length and offset must already be in the model here, since the
    // request is built from them.
    const auto bounds = layout_metrics::layout_turn_bounds(
        turn_bounds_request(laps, model.offset, stored_layout_object(layout), model.model_ref_lap,
                            model.track_length_meters));
    const json::Value* alignments = bounds ? bounds->find("alignments") : nullptr;
    if (alignments) {
      const json::Value* rep = alignments->find("representative");
      // Three cases: an object is taken over, a value of another kind becomes an empty object, and
      // a missing member leaves the default.
      if (rep && rep->is_object()) {
        model.representative = *rep;
      } else if (rep) {
        model.representative = json::Value(json::Object{});
      }
      if (const json::Value* by_lap = alignments->find("byLap")) model.lap_alignments = *by_lap;
    }

    const json::Value* turns = layout.find("turns");
    if (turns && turns->is_array() && !turns->as_array().empty()) {
      layout_metrics::CoachingTurnWindowsRequest wr;
      wr.resolved_layout = layout;
      wr.laps.reserve(laps.size() + 1);
      // Slot 0 stands for the track as a whole, so the lap at index j has its answer at j + 1.
      wr.laps.push_back({model.track_length_meters, request_alignment(model.representative)});
      for (const ModelLap& lap : laps) {
        // A NaN length also fails this comparison and falls back to the track length.
        const double length =
            lap.last_distance > 0.0 ? lap.last_distance : model.track_length_meters;
        const json::Value* own = model.lap_alignments.is_object()
                                     ? model.lap_alignments.find(format_number_text(lap.lap_number))
                                     : nullptr;
        // Only a lap with no entry borrows the representative alignment. An entry that is null is
        // sent as absent instead.
        wr.laps.push_back({length, request_alignment(own ? *own : model.representative)});
      }
      if (auto answer = layout_metrics::coaching_turn_windows(wr); answer && answer->is_array()) {
        windows = std::move(answer->as_array());
      }
    }
  }

  // Every lap number gets an entry, with an empty list when the analysis gave no windows for it.
  // Laps whose numbers format to the same text share one key.
  for (std::size_t j = 0; j < laps.size(); ++j) {
    std::vector<json::Value> lap_windows;
    if (j + 1 < windows.size() && windows[j + 1].is_array()) {
      lap_windows = apply_priority_overrides(windows[j + 1].as_array(), overrides);
    }
    model.coaching_turn_windows_by_lap.insert_or_replace(format_number_text(laps[j].lap_number),
                                                         std::move(lap_windows));
  }
  if (!windows.empty() && windows[0].is_array()) {
    model.coaching_turn_windows = apply_priority_overrides(windows[0].as_array(), overrides);
  }
  // The GPS distance is added to this copy alone; `representative` stays as the analysis gave it.
  model.alignment = model.representative;
  if (model.offset)
    upsert_member(model.alignment, "gpsOffsetM", json::Value(model.offset->distance_m));
  return model;
}

}  // namespace telemetry
