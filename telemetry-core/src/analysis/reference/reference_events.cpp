#include "analysis/reference/reference_events.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "analysis/event_position/event_position_internal.h"
#include "analysis/event_position/reference_axis_internal.h"
#include "analysis/layout_axis_map/build.h"
#include "analysis/reference/reference_event_search.h"
#include "analysis/reference/reference_statistics.h"
#include "gps/fix_rules.h"
#include "gps/gps_channels.h"
#include "gps/velocity_g.h"
#include "records/turn_id.h"
#include "telemetry/analysis/braking/lap_braking.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "analysis/corners/corner_analysis_internal.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/analysis/layout_axis_map/layout_axis_map.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/statistics.h"
#include "telemetry/math/units.h"

namespace telemetry {
namespace {

constexpr std::size_t kMaxTurns = 64;
constexpr double kTraceMarginM = 150.0;
constexpr std::size_t kTraceBudget = 8000;
constexpr double kMinTraceSpacingM = 2.0;
constexpr double kGapMarginM = 150.0;

// The fraction halfway through a window, also across the start line.
double window_midpoint(double start, double end) {
  return wrap_unit(start + wrap_unit(end - start) * 0.5);
}

// A length along the axis, at most one lap; left whole when the axis length
// is not a number.
double clamp_to_axis(double length, double len) {
  return std::isnan(len) ? length : std::min(length, len);
}

}  // namespace

FilledG fill_missing_g_from_gps(LapTelemetryData& lap) {
  const bool want_lat = lap.channel_roles.lat_g == false || lap.lat_g.empty();
  const bool want_lon = lap.channel_roles.lon_g == false || lap.lon_g.empty();
  if (!want_lat && !want_lon) return {};
  const std::size_t n = lap.t.size();
  if (lap.speed.size() != n || lap.lat.size() != n || lap.lon.size() != n) return {};
  auto usable = [&](std::size_t i) { return is_usable_position(lap.lat[i], lap.lon[i]); };
  std::vector<GpsMotionSample> fixes;
  fixes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = i == 0 ? 0 : i - 1;
    const std::size_t b = std::min(i + 1, n - 1);
    if (!usable(a) || !usable(b)) continue;
    if (lap.lat[a] == lap.lat[b] && lap.lon[a] == lap.lon[b]) continue;
    const double v = lap.speed[i] * kMpsPerMph;
    if (!std::isfinite(v)) continue;
    fixes.push_back(
        {lap.t[i], v, initial_bearing_deg(lap.lat[a], lap.lon[a], lap.lat[b], lap.lon[b])});
  }
  const std::vector<GpsGSample> rows = derive_g_from_gps_default(fixes);
  auto value_at = [&](std::int64_t t, bool lateral) {
    const auto it =
        std::lower_bound(rows.begin(), rows.end(), t,
                         [](const GpsGSample& r, std::int64_t x) { return r.t_ms < x; });
    if (it == rows.end() || it->t_ms != t) return 0.0;
    return lateral ? it->lat_g : it->lon_g;
  };
  // One value per sample time; 0 where the derivation gave none.
  auto channel = [&](bool lateral) {
    std::vector<double> out;
    out.reserve(n);
    for (const std::int64_t t : lap.t) out.push_back(value_at(t, lateral));
    return out;
  };
  if (want_lat) {
    lap.lat_g = channel(true);
    lap.channel_source_t.lat_g = lap.channel_source_t.speed;
  }
  if (want_lon) {
    lap.lon_g = channel(false);
    lap.channel_source_t.lon_g = lap.channel_source_t.speed;
  }
  return {want_lat, want_lon};
}

namespace {

struct LayoutWindow {
  double start = 0.0;
  double end = 0.0;
  double apex = 0.0;
};

bool unit_fraction(const std::optional<double>& f) {
  return f && std::isfinite(*f) && *f >= 0.0 && *f < 1.0;
}

std::optional<LayoutWindow> turn_layout_window(const TrackTurnWindow& w) {
  if (!unit_fraction(w.layout_start_frac) || !unit_fraction(w.layout_end_frac)) return std::nullopt;
  const double start = *w.layout_start_frac;
  const double end = *w.layout_end_frac;
  if (!w.official_apex_frac || !std::isfinite(*w.official_apex_frac))
    return LayoutWindow{start, end, window_midpoint(start, end)};
  if (!unit_fraction(w.layout_official_apex_frac)) return std::nullopt;
  return LayoutWindow{start, end, *w.layout_official_apex_frac};
}

// One window per working turn on a lap of own length x; a layout-covered
// turn whose fractions fall outside [0, 1) has none.
std::vector<TrackTurnWindow> windows_on_lap_axis(std::span<const ReferenceTurnWindow> turns,
                                                 double x) {
  std::vector<TrackTurnWindow> out;
  for (const ReferenceTurnWindow& t : turns) {
    if (!t.layout_covered) {
      out.push_back(t.window);
      continue;
    }
    if (!(x > 0.0)) continue;
    TrackTurnWindow w = t.window;
    w.start_frac = t.start_d / x;
    w.end_frac = t.end_d / x;
    bool ok = w.start_frac >= 0.0 && w.start_frac < 1.0 && w.end_frac >= 0.0 && w.end_frac < 1.0;
    if (w.official_apex_frac) {
      w.official_apex_frac = t.anchor_d / x;
      ok = ok && *w.official_apex_frac >= 0.0 && *w.official_apex_frac < 1.0;
    }
    if (ok) out.push_back(std::move(w));
  }
  return out;
}

std::vector<ReferenceTraceRun> reference_trace(std::span<const AxisTracePoint> points,
                                               std::span<const ReferenceTurnWindow> turns,
                                               double len, double& spacing) {
  spacing = kMinTraceSpacingM;
  if (turns.empty()) return {};
  std::vector<AxisInterval> intervals;
  intervals.reserve(turns.size());
  for (const auto& t : turns) intervals.push_back(turn_search_window(t.start_d, t.end_d, len));
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const AxisInterval& a, const AxisInterval& b) {
                     return total_order_less(a.start, b.start);
                   });
  std::vector<AxisInterval> merged;
  for (const AxisInterval& iv : intervals) {
    if (!merged.empty() && iv.start <= merged.back().start + merged.back().length) {
      AxisInterval& k = merged.back();
      k.length = std::max(k.length, iv.start + iv.length - k.start);
    } else {
      merged.push_back(iv);
    }
  }
  while (merged.size() >= 2 &&
         merged.back().start + merged.back().length >= len + merged.front().start) {
    const double first_end = merged.front().start + merged.front().length + len;
    const double last_end = merged.back().start + merged.back().length;
    merged.erase(merged.begin());
    merged.back().length = std::max(first_end, last_end) - merged.back().start;
  }
  double total = 0.0;
  bool whole = false;
  for (const auto& iv : merged) {
    total += iv.length;
    whole = whole || iv.length >= len;
  }
  if (total >= len || whole) {
    merged = {AxisInterval{0.0, len}};
    total = len;
  }
  std::size_t divisor = 1;
  if (2 * merged.size() <= kTraceBudget) divisor = kTraceBudget - 2 * merged.size();
  if (divisor == 0) divisor = 1;
  spacing = total / static_cast<double>(divisor);
  if (!(spacing > kMinTraceSpacingM)) spacing = kMinTraceSpacingM;

  std::vector<ReferenceTraceRun> runs;
  for (const AxisInterval& iv : merged) {
    std::vector<std::pair<double, const AxisTracePoint*>> in;
    for (const AxisTracePoint& p : points) {
      const double off = wrap_to_period(p.distance_m - iv.start, len);
      if (off <= iv.length) in.emplace_back(off, &p);
    }
    std::stable_sort(in.begin(), in.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (in.empty()) continue;
    ReferenceTraceRun run;
    double last_kept = 0.0;
    for (std::size_t k = 0; k < in.size(); ++k) {
      const bool keep = k == 0 || k + 1 == in.size() || in[k].first - last_kept >= spacing;
      if (!keep) continue;
      run.push_back({in[k].second->lat, in[k].second->lon, in[k].second->distance_m});
      last_kept = in[k].first;
    }
    runs.push_back(std::move(run));
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const ReferenceTraceRun& a, const ReferenceTraceRun& b) {
                     return a.front()[2] < b.front()[2];
                   });
  return runs;
}

// The names of the laps and the laps that lie on the reference lap's axis.
struct LapEligibility {
  std::vector<std::string> ids;
  std::vector<std::size_t> eligible;
};

// Why a lap cannot take part, if it cannot: listed as invalid, or not on the
// reference lap's axis.
std::optional<LapExclusion> lap_exclusion(const LapTelemetryData& lap, ReferenceLapAxis* axis,
                                          std::span<const std::uint16_t> invalid_lap_numbers) {
  if (std::find(invalid_lap_numbers.begin(), invalid_lap_numbers.end(), lap.lap_number) !=
      invalid_lap_numbers.end())
    return LapExclusion::InvalidLap;
  if (axis == nullptr || axis->fit(lap) != AxisFit::On) return LapExclusion::OffSharedAxis;
  return std::nullopt;
}

// One eligibility row per lap, in input order; a lap is named by the caller's
// id when the caller names every lap, else by its number.
LapEligibility lap_eligibility(std::span<const LapTelemetryData> laps, const LapTelemetryData* ref,
                               const std::optional<std::vector<std::string>>& lap_ids,
                               std::span<const std::uint16_t> invalid_lap_numbers,
                               std::vector<ReferenceLapEligibility>& rows) {
  std::optional<ReferenceLapAxis> axis;
  if (ref != nullptr) axis.emplace(*ref);
  const bool use_ids = lap_ids && lap_ids->size() == laps.size();
  LapEligibility out;
  out.ids.reserve(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const LapTelemetryData& lap = laps[i];
    out.ids.push_back(use_ids ? (*lap_ids)[i] : std::to_string(lap.lap_number));
    ReferenceLapEligibility e{out.ids.back(), lap.lap_number, false, std::nullopt};
    e.exclusion = lap_exclusion(lap, axis ? &*axis : nullptr, invalid_lap_numbers);
    if (!e.exclusion) {
      e.eligible = true;
      out.eligible.push_back(i);
    }
    rows.push_back(std::move(e));
  }
  return out;
}

// The explicit turn windows of the session: the reference lap's, else those
// of the first lap that has any; none when no lap has windows.
const std::vector<TrackTurnWindow>* explicit_turn_windows(std::span<const LapTelemetryData> laps,
                                                          const LapTelemetryData& ref) {
  if (!ref.turn_windows.empty()) return &ref.turn_windows;
  for (const auto& lap : laps) {
    if (!lap.turn_windows.empty()) return &lap.turn_windows;
  }
  return nullptr;
}

// One working turn per explicit window, anchored at its official apex when it
// has one, else at its midpoint.
std::vector<ReferenceTurnWindow> turns_from_windows(std::span<const TrackTurnWindow> windows) {
  std::vector<ReferenceTurnWindow> turns;
  for (const TrackTurnWindow& w : windows) {
    if (turns.size() == kMaxTurns) break;
    ReferenceTurnWindow t;
    t.window = w;
    t.turn_id = turn_id(w.turn_ref);
    if (w.official_apex_frac && std::isfinite(*w.official_apex_frac)) {
      t.anchor_frac = *w.official_apex_frac;
      t.anchor_kind = ReferenceAnchor::OfficialApex;
    } else {
      t.anchor_frac = window_midpoint(w.start_frac, w.end_frac);
      t.anchor_kind = ReferenceAnchor::WindowMidpoint;
    }
    t.is_explicit = true;
    turns.push_back(std::move(t));
  }
  return turns;
}

// One working turn per numbered turn detected on the reference lap,
// anchored at its apex on that lap.
std::vector<ReferenceTurnWindow> detected_turns(const LapTelemetryData& ref) {
  std::vector<ReferenceTurnWindow> turns;
  LapTelemetryData copy = ref;
  fill_missing_g_from_gps(copy);
  for (const SegmentDefinition& s : detect_turn_segments(copy)) {
    if (!s.turn_number) continue;
    if (turns.size() == kMaxTurns) break;
    ReferenceTurnWindow t;
    t.window.turn_ref = static_cast<double>(*s.turn_number);
    t.window.label = "T" + std::to_string(*s.turn_number);
    t.window.start_frac = s.start_frac;
    t.window.end_frac = s.end_frac;
    t.turn_id = s.id;
    t.anchor_frac = s.apex_frac;
    t.anchor_kind = ReferenceAnchor::ReferenceApex;
    t.is_explicit = false;
    turns.push_back(std::move(t));
  }
  return turns;
}

// The session's turns, each placed on the axis by its fractions.
std::vector<ReferenceTurnWindow> working_turns(std::span<const LapTelemetryData> laps,
                                               const LapTelemetryData& ref, double len) {
  const std::vector<TrackTurnWindow>* windows = explicit_turn_windows(laps, ref);
  std::vector<ReferenceTurnWindow> turns =
      windows != nullptr ? turns_from_windows(*windows) : detected_turns(ref);
  for (ReferenceTurnWindow& t : turns) {
    t.anchor_d = wrap_to_period(t.anchor_frac * len, len);
    t.start_d = wrap_to_period(t.window.start_frac * len, len);
    t.end_d = wrap_to_period(t.window.end_frac * len, len);
  }
  return turns;
}

// The reference lap's usable fixes by distance on the axis, one per distance
// (the earliest stays).
std::vector<AxisTracePoint> reference_points(const LapTelemetryData& ref, double len) {
  std::vector<AxisTracePoint> points;
  const std::size_t n = std::min({ref.lat.size(), ref.lon.size(), ref.d.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double lat = ref.lat[i];
    const double lon = ref.lon[i];
    const double d = wrap_to_period(ref.d[i], len);
    if (!is_usable_position(lat, lon) || !std::isfinite(d)) continue;
    points.push_back({lat, lon, d});
  }
  std::stable_sort(
      points.begin(), points.end(),
      [](const AxisTracePoint& a, const AxisTracePoint& b) { return a.distance_m < b.distance_m; });
  std::vector<AxisTracePoint> unique;
  unique.reserve(points.size());
  for (const auto& p : points) {
    if (!unique.empty() && unique.back().distance_m == p.distance_m) continue;
    unique.push_back(p);
  }
  return unique;
}

// The explicit turns and their layout windows, in turn order.
struct TurnLayoutWindows {
  std::vector<std::size_t> turns;
  std::vector<LayoutWindow> windows;
};

// The layout window of every explicit turn; none as soon as one explicit
// turn has no layout window, since the layout then cannot be matched.
std::optional<TurnLayoutWindows> collect_turn_layout_windows(
    std::span<const ReferenceTurnWindow> turns) {
  TurnLayoutWindows out;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (!turns[i].is_explicit) continue;
    const auto lw = turn_layout_window(turns[i].window);
    if (!lw) return std::nullopt;
    out.turns.push_back(i);
    out.windows.push_back(*lw);
  }
  return out;
}

// A turn's layout shape is looked for this far beyond its window on either
// side: a fixed margin and a share of the lap.
constexpr double kLayoutSearchMarginM = 150.0;
constexpr double kLayoutSearchShareOfLap = 0.1;

// Matches the layout to the reference points and moves every explicit turn
// whose shape was found to its layout apex, start and end on the axis.
void place_turns_on_layout(std::vector<ReferenceTurnWindow>& turns,
                           std::span<const AxisTracePoint> points, double len,
                           LayoutAxisMap& layout_map) {
  const std::optional<TurnLayoutWindows> layout = collect_turn_layout_windows(turns);
  if (!layout) return;
  const double tol = kLayoutSearchMarginM + kLayoutSearchShareOfLap * len;
  std::vector<LayoutAxisSource> sources;
  for (std::size_t k = 0; k < layout->turns.size(); ++k) {
    const TrackTurnWindow& w = turns[layout->turns[k]].window;
    const double extent = wrap_unit(w.end_frac - w.start_frac) * len + 2 * tol;
    sources.push_back({w.geometry, wrap_to_period(w.start_frac * len - tol, len),
                       clamp_to_axis(extent, len), layout->windows[k].start, layout->windows[k].end,
                       layout->windows[k].apex});
  }
  LayoutAxisMapBuild built = build_layout_axis_map(points, len, sources);
  layout_map = std::move(built.map);
  for (std::size_t k = 0; k < layout->turns.size(); ++k) {
    if (!built.covered[k]) continue;
    const auto& lw = layout->windows[k];
    const auto a = layout_fraction_to_axis(layout_map, len, lw.apex);
    const auto s = layout_fraction_to_axis(layout_map, len, lw.start);
    const auto e = layout_fraction_to_axis(layout_map, len, lw.end);
    if (!a || !s || !e) continue;
    ReferenceTurnWindow& t = turns[layout->turns[k]];
    t.anchor_d = *a;
    t.start_d = *s;
    t.end_d = *e;
    t.layout_covered = true;
  }
}

// An eligible lap made ready for the event search: the turns on its own
// axis, its missing G derived, its corners and braking zones found.
PreparedReferenceLap prepare_lap(const LapTelemetryData& lap, std::size_t index,
                                 std::span<const ReferenceTurnWindow> turns) {
  PreparedReferenceLap p;
  p.lap = lap;
  p.lap_index = index;
  p.lap.turn_windows = windows_on_lap_axis(turns, lap.lap_length());
  const FilledG g = fill_missing_g_from_gps(p.lap);
  p.lat_g_derived = g.lat;
  p.lon_g_derived = g.lon;
  const std::vector<PendingCornerAnalysis> analyses =
      corner_analyses_without_traces(p.lap, std::nullopt);
  p.corners.reserve(analyses.size());
  for (const auto& a : analyses) p.corners.push_back(a.analysis.corner);
  p.zones = detect_lap_braking_zones(p.lap, corner_summaries(p.lap, analyses));
  p.median_interval_s = median_sample_interval_s(p.lap.t);
  p.search_steps = reference_search_steps(p.lap);
  p.turn_in = turn_in_context(p.lap);
  return p;
}

// The priority of each turn's corner on the reference lap, by turn reference.
std::map<double, std::uint8_t> corner_priorities(const LapTelemetryData& ref,
                                                 std::span<const ReferenceTurnWindow> turns) {
  std::map<double, std::uint8_t> priorities;
  LapTelemetryData copy = ref;
  copy.turn_windows = windows_on_lap_axis(turns, ref.lap_length());
  for (const CornerPriorityEntry& e : lap_corner_priorities(copy)) {
    if (e.turn_ref) priorities[*e.turn_ref] = e.priority;
  }
  return priorities;
}

// The turn's events on one lap; the lap is excluded when the turn has no
// window or no corner on it, or when its telemetry has a gap in the window.
ReferenceTurnLap turn_lap_entry(const PreparedReferenceLap& p, const ReferenceTurnWindow& t,
                                const std::string& id, const LayoutAxisMap& layout_map,
                                double len) {
  const TrackTurnWindow* window = nullptr;
  for (const auto& w : p.lap.turn_windows) {
    if (w.turn_ref == t.window.turn_ref) {
      window = &w;
      break;
    }
  }
  const Corner* corner = nullptr;
  for (const auto& c : p.corners) {
    if (c.turn_ref && *c.turn_ref == t.window.turn_ref) {
      corner = &c;
      break;
    }
  }
  if (window == nullptr || corner == nullptr)
    return {id, p.lap.lap_number, LapExclusion::WindowUnresolved, {}, {}, {}, {}};
  if (turn_window_time_gap(p.lap, *window, kGapMarginM, p.median_interval_s))
    return {id, p.lap.lap_number, LapExclusion::TelemetryGap, {}, {}, {}, {}};
  return find_lap_turn_events(p, *corner, p.zones, t, layout_map, len, id);
}

// The table's record of one turn, before its entries on the laps.
ReferenceEventTurn turn_record(const ReferenceTurnWindow& t,
                               const std::map<double, std::uint8_t>& priorities, double len) {
  ReferenceEventTurn turn;
  turn.turn_ref = t.window.turn_ref;
  turn.turn_id = t.turn_id;
  turn.label = t.window.label;
  turn.provenance =
      t.is_explicit ? ReferenceTurnProvenance::Explicit : ReferenceTurnProvenance::Detected;
  turn.anchor = t.anchor_kind;
  turn.start_frac = t.start_d / len;
  turn.end_frac = t.end_d / len;
  if (const auto it = priorities.find(t.window.turn_ref); it != priorities.end())
    turn.corner_priority = it->second;
  return turn;
}

}  // namespace

AxisInterval turn_search_window(double start_d, double end_d, double axis_length_m) {
  const double len = axis_length_m;
  const double sum = wrap_to_period(end_d - start_d, len) + 2 * kTraceMarginM;
  return {wrap_to_period(start_d - kTraceMarginM, len), clamp_to_axis(sum, len)};
}

ReferenceEventTable build_reference_event_table(
    std::span<const LapTelemetryData> laps, std::uint64_t reference_index,
    const std::optional<std::vector<std::string>>& lap_ids,
    std::span<const std::uint16_t> invalid_lap_numbers) {
  ReferenceEventTable table;
  table.axis.reference_trace_spacing_m = kMinTraceSpacingM;
  const bool has_reference = reference_index < laps.size();
  const LapTelemetryData* ref =
      has_reference ? &laps[static_cast<std::size_t>(reference_index)] : nullptr;
  const LapEligibility eligibility =
      lap_eligibility(laps, ref, lap_ids, invalid_lap_numbers, table.laps);

  if (ref == nullptr || ref->d.empty()) return table;
  const double len = ref->lap_length();
  if (!(len > 0.0)) return table;

  std::vector<ReferenceTurnWindow> turns = working_turns(laps, *ref, len);
  const std::vector<AxisTracePoint> points = reference_points(*ref, len);
  place_turns_on_layout(turns, points, len, table.axis.layout_map);

  const std::map<double, std::uint8_t> priorities = corner_priorities(*ref, turns);
  table.turns.reserve(turns.size());
  for (const ReferenceTurnWindow& t : turns) {
    table.turns.push_back(turn_record(t, priorities, len));
    table.turns.back().laps.reserve(eligibility.eligible.size());
  }
  // A prepared lap is a copy of the lap with its corners and zones: each is
  // made, read for every turn and let go before the next, so that many laps
  // cost one lap's copy rather than a second copy of them all.
  for (const std::size_t i : eligibility.eligible) {
    const PreparedReferenceLap p = prepare_lap(laps[i], i, turns);
    for (std::size_t k = 0; k < turns.size(); ++k)
      table.turns[k].laps.push_back(
          turn_lap_entry(p, turns[k], eligibility.ids[i], table.axis.layout_map, len));
  }

  table.axis.length_m = len;
  for (const ReferenceTurnWindow& t : turns)
    table.axis.turns.push_back({t.window.turn_ref, t.anchor_d, t.layout_covered});
  table.axis.reference_trace =
      reference_trace(points, turns, len, table.axis.reference_trace_spacing_m);
  return table;
}

}  // namespace telemetry
