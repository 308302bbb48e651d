// Coaching and focus: lap coaching against a reference lap with its insights
// and evidence (`analyze_lap_coaching`, `lap_coaching_with_evidence`,
// `insight_order`, `mark_focus_insight`); the focus layer: focus
// specifications from a driver's choice (`focus_spec_json`,
// `choose_focus_spec`), the coaching focus of a corner
// (`coaching_focus_from_json`, `choose_coaching_focus`), session metrics
// (`focus_session_metrics_json`, `focus_session_metrics`) and before/after
// verdicts (`compare_focus_json`, `compare_focus`), with their records.
#pragma once

#include "telemetry/analysis/coaching/coaching_enums.h"
#include "telemetry/analysis/coaching/evidence.h"  // lap_coaching_with_evidence
#include "telemetry/analysis/coaching/insights.h"  // insight_order, mark_focus_insight
#include "telemetry/analysis/coaching/lap_coaching.h"  // analyze_lap_coaching, lap_corner_priorities, lap_point_at
#include "telemetry/analysis/focus/coaching_focus.h"  // coaching_focus_from_json, choose_coaching_focus
#include "telemetry/analysis/focus/focus_choice.h"  // focus_spec_json, choose_focus_spec
#include "telemetry/analysis/focus/focus_enums.h"
#include "telemetry/analysis/focus/focus_records.h"
#include "telemetry/analysis/focus/metric_quality.h"
#include "telemetry/analysis/focus/session_metrics.h"  // focus_session_metrics_json, focus_session_metrics
#include "telemetry/analysis/focus/summary_members.h"
#include "telemetry/analysis/focus/value_tree.h"
#include "telemetry/analysis/focus/verdict.h"  // compare_focus_json, compare_focus
