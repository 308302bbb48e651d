// The focus members of the session summary: the verdict of the current focus
// ("focus_result"), the next focus to work on ("next_focus") and the baseline
// distributions per turn ("baseline_metrics"), each written into an object
// the summary writer has opened. A baseline metric is the turn reference
// followed by the distribution's value tree without its per-lap entries, so
// its members come in byte order of their keys.
// The JSON schemas and codecs of these records: analysis/focus/summary_members_json.h.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "telemetry/analysis/coaching/coaching_enums.h"
#include "telemetry/analysis/focus/focus_records.h"
#include "telemetry/json/writer.h"
#include "telemetry/records/coaching.h"

namespace telemetry {

struct NextFocus {
  std::optional<FocusSpec> focus_spec;
  std::optional<InsightKind> kind;
  std::optional<double> turn_ref;
  std::string label;
  NextFocusReason reason = NextFocusReason::TopOpportunity;
  std::optional<FocusPresetKey> preset_key;
  std::optional<std::string> baseline_telemetry_session_id;
  friend bool operator==(const NextFocus&, const NextFocus&) = default;
};

struct BaselineMetric {
  std::optional<double> turn_ref;
  MetricDistribution distribution;
  friend bool operator==(const BaselineMetric&, const BaselineMetric&) = default;
};

void serialize_field_focus_result(json::Writer& w, const std::optional<FocusVerdict>& verdict);
void serialize_field_next_focus(json::Writer& w, const std::optional<NextFocus>& next);
void serialize_field_baseline_metrics(json::Writer& w, std::span<const BaselineMetric> metrics);
// One baseline metric as an object value.
void write_baseline_metric(json::Writer& w, const BaselineMetric& metric);

}  // namespace telemetry
