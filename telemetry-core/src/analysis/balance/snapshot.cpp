/*
 * Turns a JSON request of recorded laps and stored track layouts into a balance snapshot. One call
 * runs up to four stages, each feeding the next: ranking the laps to get an automatic reference
 * lap, resolving the stored layouts, matching the laps to a layout, and building the model from
 * those results. The optional step name in the request limits the call to part of this, so a host
 * can run the stages separately and hand an earlier match back in. Only a request that cannot be
 * parsed or a model that cannot be built is an error; a ranking or match that cannot be made
 * leaves its part of the result unset.
 */
#include "telemetry/analysis/balance/snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "analysis/balance/sample_rules.h"
#include "analysis/balance/snapshot_internal.h"
#include "analysis/balance/snapshot_model.h"
#include "telemetry/analysis/balance/snapshot_records_json.h"
#include "telemetry/analysis/layout_corner_metrics/requests_json.h"
#include "gps/fix_rules.h"
#include "math/constants.h"
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"
#include "telemetry/analysis/reference/reference_lap.h"
#include "telemetry/json/json.h"

namespace telemetry {
namespace {

// 2^63 is exact as a double while the largest int64 is not, so the range checks below are
// half-open: at least -2^63 and strictly below 2^63.
constexpr double kTwoTo63 = 9223372036854775808.0;
// Entries of "referenceSelectedLaps" at most, the automatic lap included.
constexpr std::size_t kMaxReferenceSelection = 10;

bool is_number(const json::Value* v) { return v && v->is_number(); }

}  // namespace

// All or nothing: one value that is not finite or does not fit refuses the whole list, because
// dropping it would shift the later entries against the other channels. Fractions are cut toward
// zero, so 12.9 gives 12 and -12.9 gives -12.
std::optional<std::vector<std::int64_t>> convert_f64s_to_i64(std::span<const double> values) {
  std::vector<std::int64_t> out;
  out.reserve(values.size());
  for (double v : values) {
    if (!std::isfinite(v) || v < -kTwoTo63 || v >= kTwoTo63) return std::nullopt;
    out.push_back(static_cast<std::int64_t>(v));
  }
  return out;
}

// The result points into the caller's laps and keeps their order, so it must not outlive them. A
// lap's validity is not checked here; the ranking gets it as a separate flag.
std::vector<const SnapshotLap*> eligible_reference_laps(std::span<const SnapshotLap> laps) {
  std::vector<const SnapshotLap*> out;
  for (const SnapshotLap& lap : laps) {
    if (!lap.lap_number || !lap.lap_time_ms || !std::isfinite(*lap.lap_time_ms)) continue;
    const double n = *lap.lap_number;
    // Written as a negated range so that NaN, which fails both comparisons, is skipped as well.
    // 3.5 is skipped because a reference lap is identified by a whole 16-bit number.
    if (!(n >= 0.0 && n <= 65535.0) || std::trunc(n) != n) continue;
    out.push_back(&lap);
  }
  return out;
}

std::optional<LapTelemetryData> snapshot_lap_telemetry(const SnapshotLap& lap) {
  LapTelemetryData out;
  const double n = lap.lap_number.value_or(0.0);
  // NaN is handled first because a clamp would pass it through and casting it to an integer is
  // undefined. Other values saturate: -3 gives 0 and 70000 gives 65535.
  out.lap_number = std::isnan(n) ? 0 : static_cast<std::uint16_t>(std::clamp(n, 0.0, 65535.0));
  if (!lap.lap_time_ms || !std::isfinite(*lap.lap_time_ms)) return std::nullopt;
  const double time = round_half_up(*lap.lap_time_ms);
  if (!(time >= -kTwoTo63 && time < kTwoTo63)) return std::nullopt;
  out.lap_time_ms = static_cast<std::int64_t>(time);

  const std::vector<double> t = snapshot_times_filled(lap.points);
  std::vector<double> d = snapshot_distances_filled(lap.points);
  out.speed.reserve(lap.points.size());
  // A missing or non-finite speed becomes -1 instead of being skipped, which keeps one speed entry
  // per point.
  for (const SnapshotPoint& p : lap.points)
    out.speed.push_back(p.speed && std::isfinite(*p.speed) ? *p.speed : -1.0);
  auto times = convert_f64s_to_i64(t);
  if (!times) return std::nullopt;
  out.t = std::move(*times);
  // The track length is the largest distance rather than the last one, so distances that step back
  // do not shorten it.
  for (double v : d) out.track_length = std::max(out.track_length, v);
  out.d = std::move(d);
  return out;
}

// Gives nothing when the bounds cannot be computed or hold no layout. The layout is copied out
// because the bounds it sits in end with this call.
std::optional<json::Value> resolve_stored_layout(const json::Value& stored) {
  layout_metrics::LayoutTurnBoundsRequest request;
  if (!stored.is_null()) request.stored_layout = stored;
  auto bounds = layout_metrics::layout_turn_bounds(request);
  if (!bounds) return std::nullopt;
  const json::Value* layout = bounds->find("layout");
  if (!layout || layout->is_null()) return std::nullopt;
  return *layout;
}

// Several layouts may share an id and all of them are returned. The pointers refer into the given
// span, so its storage must not grow while they are in use.
std::vector<const json::Value*> layouts_with_id(std::span<const json::Value> layouts,
                                                const std::optional<std::string>& id) {
  std::vector<const json::Value*> out;
  if (!id) return out;
  for (const json::Value& layout : layouts) {
    const json::Value* own = layout.find("id");
    if (own && own->is_string() && own->as_string() == *id) out.push_back(&layout);
  }
  return out;
}

std::vector<std::pair<double, double>> centerline_track_points(
    std::span<const json::Value> points) {
  std::vector<std::pair<double, double>> out;
  for (const json::Value& p : points) {
    const json::Value* lat = p.find("lat");
    const json::Value* lon = p.find("lon");
    if (!is_number(lat) || !is_number(lon)) continue;
    const double a = lat->as_number().as_f64(), b = lon->as_number().as_f64();
    if (std::isfinite(a) && std::isfinite(b)) out.emplace_back(a, b);
  }
  return out;
}

std::vector<std::pair<double, double>> layout_centerline_points(const json::Value& layout) {
  const json::Value* reference = layout.find("referenceLayout");
  if (!reference) return {};
  const json::Value* line = reference->find("centerline");
  if (!line || !line->is_array() || line->as_array().empty()) return {};
  const json::Array& points = line->as_array();
  const json::Value* length = reference->find("lengthMeters");
  const json::Value* last_d = points.back().find("d");
  auto out = centerline_track_points(points);
  // With a length of 4000 m and a last point at 3990 m the first point is added again at the end;
  // with the last point at 4000 m the line stays as it is. If the first point has no usable
  // coordinates, nothing is added.
  if (is_number(length) && is_number(last_d) &&
      length->as_number().as_f64() > last_d->as_number().as_f64()) {
    // A circuit whose centreline stops short of its length: close the loop.
    const auto first = centerline_track_points(std::span<const json::Value>(points.data(), 1));
    out.insert(out.end(), first.begin(), first.end());
  }
  return out;
}

std::vector<LayoutCandidate> layout_candidates(std::span<const json::Value* const> layouts,
                                               std::span<const json::Value> track_layouts) {
  std::vector<LayoutCandidate> out;
  out.reserve(layouts.size());
  for (const json::Value* layout : layouts) {
    LayoutCandidate c;
    const json::Value* id = layout->find("id");
    if (id && id->is_string()) c.id = id->as_string();
    c.coordinates = layout_centerline_points(*layout);
    // The default is judged against the stored layouts, not against the resolved candidates in the
    // other argument.
    c.is_default = layout_is_default(track_layouts, *layout);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::pair<double, double>> snapshot_track_points(
    std::span<const SnapshotPoint> points) {
  std::vector<std::pair<double, double>> out;
  for (const SnapshotPoint& p : points) {
    if (!p.lat || !p.lon || !is_usable_position(*p.lat, *p.lon)) continue;
    out.emplace_back(*p.lat, *p.lon);
  }
  return out;
}

// Laps with fewer than two points are left out, but a lap whose points all lack a usable position
// stays in with an empty line.
std::optional<std::vector<MatchLap>> snapshot_match_laps(std::span<const SnapshotLap> laps) {
  std::vector<MatchLap> out;
  for (const SnapshotLap& lap : laps) {
    if (lap.points.size() < 2) continue;
    MatchLap m;
    if (lap.lap_number && std::isfinite(*lap.lap_number)) {
      const double x = std::max(0.0, std::trunc(*lap.lap_number));
      // A number of 2^63 or more gives up the match for all laps, while one that merely exceeds 32
      // bits becomes 0. So 2.7 gives 2, and both -3 and 5000000000 give 0.
      if (x >= kTwoTo63) return std::nullopt;
      m.lap_number = x > 4294967295.0 ? 0 : static_cast<std::uint32_t>(x);
    }
    m.valid = lap.is_valid.value_or(true);
    m.points = snapshot_track_points(lap.points);
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<BalanceSnapshot, std::string> balance_snapshot(
    const BalanceSnapshotRequest& request) {
  BalanceSnapshot out;
  const std::optional<std::string>& steps = request.steps;

  // Reference: the ranking of the eligible laps and the automatic reference lap.
  std::optional<std::uint16_t> automatic;
  if (!steps || *steps == "reference") {
    std::vector<LapTelemetryData> converted;
    std::vector<bool> valid;
    // A single eligible lap that cannot be converted drops the whole ranking, and with it the
    // automatic lap, rather than ranking an incomplete set.
    bool complete = true;
    for (const SnapshotLap* lap : eligible_reference_laps(request.laps)) {
      auto data = snapshot_lap_telemetry(*lap);
      if (!data) {
        complete = false;
        break;
      }
      converted.push_back(std::move(*data));
      valid.push_back(lap->is_valid.value_or(true));
    }
    if (complete) {
      // The spans want contiguous bools, which std::vector<bool> has not.
      const auto valid_flags = std::make_unique<bool[]>(valid.size());
      const auto selected_flags = std::make_unique<bool[]>(valid.size());
      for (std::size_t i = 0; i < valid.size(); ++i) {
        valid_flags[i] = valid[i];
        selected_flags[i] = true;
      }
      ReferenceLaps ranked = select_reference_lap(
          converted, std::span<const bool>(valid_flags.get(), valid.size()),
          std::span<const bool>(selected_flags.get(), valid.size()), ReferenceLapPreference{});
      // The front must be read before the next line moves the order away.
      if (!ranked.order.empty()) automatic = ranked.order.front();
      out.order = std::move(ranked.order);
    }
  }

  // Reference lap source: the automatic lap stands for the host's choice.
  std::optional<double> requested_ref_lap = request.ref_lap;
  // The model step alone computes no automatic lap, so there the host's own reference lap is used
  // even when its source is "default".
  if (automatic && request.ref_lap_source && *request.ref_lap_source == "default") {
    out.reference_lap = automatic;
    requested_ref_lap = static_cast<double>(*automatic);
    if (request.selected_laps) {
      const double a = *automatic;
      const auto& selected = *request.selected_laps;
      const bool listed = std::any_of(selected.begin(), selected.end(),
                                      [&](const std::optional<double>& s) { return s && *s == a; });
      // The list is only returned when it changes. The automatic lap goes first and the cap cuts
      // from the end: with ten laps selected and the automatic one not among them, the result is
      // that lap and the first nine.
      if (!listed) {
        std::vector<double> laps{a};
        for (const auto& s : selected) {
          if (laps.size() >= kMaxReferenceSelection) break;
          // An empty selection entry keeps its place as NaN.
          laps.push_back(s.value_or(kNaN));
        }
        out.reference_selected_laps = std::move(laps);
      }
    }
  }

  // Resolved layouts.
  if (!(steps && *steps == "reference")) {
    // Stored layouts that do not resolve are skipped, so positions here need not agree with those
    // in the request. The list must be finished before the match below, which holds pointers into
    // it.
    for (const json::Value& stored : request.track_layouts) {
      if (auto layout = resolve_stored_layout(stored))
        out.resolved_layouts.push_back(std::move(*layout));
    }
  }

  // Layout match.
  if (steps && *steps == "model") {
    out.match = request.layout_match;
  } else if (!steps || *steps == "layoutMatch") {
    std::vector<const json::Value*> candidates =
        layouts_with_id(out.resolved_layouts, request.selected_track_layout_id);
    // A missing id, or one that no resolved layout carries, widens the match to all resolved
    // layouts.
    if (candidates.empty()) {
      for (const json::Value& layout : out.resolved_layouts) candidates.push_back(&layout);
    }
    if (!candidates.empty()) {
      if (auto match_laps = snapshot_match_laps(request.laps)) {
        const std::vector<LayoutCandidate> layouts =
            layout_candidates(candidates, request.track_layouts);
        out.match = match_layout(*match_laps, layouts);
      }
    }
  }

  // Only a request without a step name or with "model" goes on to the model; the others return
  // what has been gathered so far.
  if (steps && *steps != "model") return out;
  auto model = balance_snapshot_model(request, out.resolved_layouts, out.match, requested_ref_lap);
  if (!model) return std::unexpected(std::move(model.error()));
  out.model = std::move(*model);
  return out;
}

// Parse failures get a prefix naming the request, while errors from building the snapshot are
// passed on unchanged.
std::expected<std::string, std::string> balance_snapshot_json(std::string_view request_text) {
  auto request = deserialize_balance_snapshot_request(request_text);
  if (!request)
    return std::unexpected("Invalid balance snapshot request: " + request.error().to_string());
  auto snapshot = balance_snapshot(*request);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return json::to_json_text(*snapshot);
}

json::Result<BalanceSnapshotRequest> deserialize_balance_snapshot_request(std::string_view text) {
  return json::from_json_text<BalanceSnapshotRequest>(text);
}

json::Result<SnapshotLap> deserialize_snapshot_lap(std::string_view text) {
  return json::from_json_text<SnapshotLap>(text);
}

json::Result<SnapshotPoint> deserialize_snapshot_point(std::string_view text) {
  return json::from_json_text<SnapshotPoint>(text);
}

}  // namespace telemetry
