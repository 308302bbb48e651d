/*
 * Writes three summary members as a key followed by a value, so the caller must already have an
 * object open in the writer. Baseline metrics become an array of flat objects, filled from the
 * distribution's value tree.
 */
#include "telemetry/analysis/focus/summary_members_json.h"

#include "telemetry/analysis/focus/value_tree.h"

namespace telemetry {

void serialize_field_focus_result(json::Writer& w, const std::optional<FocusVerdict>& verdict) {
  w.key("focus_result");
  json::Codec<std::optional<FocusVerdict>>::write(w, verdict);
}

void serialize_field_next_focus(json::Writer& w, const std::optional<NextFocus>& next) {
  w.key("next_focus");
  json::Codec<std::optional<NextFocus>>::write(w, next);
}

void write_baseline_metric(json::Writer& w, const BaselineMetric& metric) {
  w.begin_object();
  w.key("turn_ref");
  json::Codec<std::optional<double>>::write(w, metric.turn_ref);
  const json::Value tree = metric_distribution_tree(metric.distribution);
  for (const json::Member& m : tree.as_object()) {
    // The lap entries are dropped by key name, so this text must stay the same as the key set in
    // metric_distribution_tree.
    if (m.key == "per_lap") continue;
    w.key(m.key);
    w.value(m.value);
  }
  w.end_object();
}

void serialize_field_baseline_metrics(json::Writer& w, std::span<const BaselineMetric> metrics) {
  w.key("baseline_metrics");
  w.begin_array();
  for (const BaselineMetric& m : metrics) write_baseline_metric(w, m);
  w.end_array();
}

}  // namespace telemetry
