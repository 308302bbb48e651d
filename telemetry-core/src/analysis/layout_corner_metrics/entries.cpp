/*
 * Reduces the lap metrics of each turn to one entry built around the turn's fastest usable lap,
 * and offers the same work over JSON text. The request is first copied into small views for
 * check_entries_request, and no entry is computed once that reports an error. The JSON form
 * parses, calls corner_metrics_entries and prints the result, with one prefix before parse errors
 * and rule errors alike.
 */
#include "telemetry/analysis/layout_corner_metrics/entries_json.h"

#include <cmath>
#include <map>

#include "telemetry/json/json.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

std::optional<double> positive(const std::optional<double>& v) {
  if (v && std::isfinite(*v) && *v > 0.0) return v;
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<CornerMetricsEntry>, CornerMetricsEntriesError> corner_metrics_entries(
    const CornerMetricsEntriesRequest& request) {
  std::vector<EntriesLapSourceView> lap_views;
  lap_views.reserve(request.laps.size());
  for (const EntryLapSource& l : request.laps) {
    lap_views.push_back(
        {l.lap_number, l.population == CaptureReplayPopulationV1::FullProducerWindow, l.thinned});
  }
  std::vector<EntriesTurnView> turn_views;
  turn_views.reserve(request.turns.size());
  for (const EntryTurn& t : request.turns) {
    EntriesTurnView v{t.turn_ref, {}};
    v.metric_laps.reserve(t.lap_metrics.size());
    for (const EntryLapMetrics& m : t.lap_metrics) v.metric_laps.push_back(m.lap_number);
    turn_views.push_back(std::move(v));
  }
  if (auto error = check_entries_request(lap_views, turn_views)) return std::unexpected(*error);

  // The check above has refused repeated lap numbers, so emplace drops none. The pointers refer
  // into the request, which outlives the map.
  std::map<std::uint32_t, const EntryLapSource*> laps;
  for (const EntryLapSource& l : request.laps) laps.emplace(l.lap_number, &l);

  std::vector<CornerMetricsEntry> out;
  for (const EntryTurn& turn : request.turns) {
    const EntryLapMetrics* best = nullptr;
    double best_time = 0.0, slowest = 0.0;
    std::uint32_t count = 0;
    bool seen[3] = {false, false, false};
    bool thinned = false;
    for (const EntryLapMetrics& m : turn.lap_metrics) {
      const auto lap = laps.find(m.lap_number);
      // Metrics for an unlisted lap, or without a finite time above zero, are skipped rather than
      // refused.
      if (lap == laps.end() || !positive(m.segment_time_ms)) continue;
      const double time = *m.segment_time_ms;
      // A tie goes to the lower lap number, so the order of the metrics does not matter: laps 7
      // and 4 both at 5000 ms give lap 4.
      if (!best || time < best_time || (time == best_time && m.lap_number < best->lap_number)) {
        best = &m;
        best_time = time;
      }
      if (count == 0 || time > slowest) slowest = time;
      ++count;
      // The population's numeric value is the index, so a value above 2 would need a larger array
      // and a longer loop below.
      seen[static_cast<int>(lap->second->population)] = true;
      thinned = thinned || lap->second->thinned;
    }
    // A turn with no usable lap gets no entry, so the result can be shorter than the request.
    if (!best) continue;
    CornerMetricsEntry e;
    e.turn_ref = turn.turn_ref;
    e.turn_label = turn.turn_label;
    if (turn.turn_position && std::isfinite(*turn.turn_position))
      e.turn_position = turn.turn_position;
    e.best_segment_time_ms = round_to<std::int64_t>(best_time);
    // The spread is rounded from the exact difference: 1000.4 and 1001.6 give a best of 1000 and a
    // spread of 1, not 2. A single lap leaves it untouched.
    if (count != 1) e.segment_time_spread_ms = round_to<std::int64_t>(slowest - best_time);
    // These come from the fastest lap alone; a value it lacks is not borrowed from a slower one.
    e.min_speed_mph = positive(best->min_speed_mph);
    e.exit_speed_mph = positive(best->exit_speed_mph);
    e.brake_start_distance_m = positive(best->brake_start_distance_m);
    e.lap_count = count;
    for (int p = 0; p < 3; ++p) {
      if (seen[p]) e.source.populations.push_back(static_cast<CaptureReplayPopulationV1>(p));
    }
    e.source.thinned = thinned;
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<std::string, std::string> corner_metrics_entries_json(std::string_view request) {
  constexpr std::string_view kPrefix = "invalid corner metrics entries request: ";
  auto q = json::from_json_text<CornerMetricsEntriesRequest>(request);
  if (!q) return std::unexpected(std::string(kPrefix) + q.error().to_string());
  auto entries = corner_metrics_entries(*q);
  if (!entries)
    return std::unexpected(std::string(kPrefix) + display_entries_error(entries.error()));
  return json::to_json_text(*entries);
}

}  // namespace telemetry
