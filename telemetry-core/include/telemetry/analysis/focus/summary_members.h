// The focus members of the session summary: the verdict of the current focus
// ("focus_result"), the next focus to work on ("next_focus") and the baseline
// distributions per turn ("baseline_metrics"). Their writers, each writing
// into an object the summary writer has opened, are in
// analysis/focus/summary_members_json.h: a baseline metric is the turn
// reference followed by the distribution's value tree without its per-lap
// entries, so its members come in byte order of their keys.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "telemetry/analysis/coaching/coaching_enums.h"
#include "telemetry/analysis/focus/focus_records.h"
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

}  // namespace telemetry
