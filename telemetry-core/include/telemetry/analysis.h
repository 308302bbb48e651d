// The analyses for hosts: the laps of an opened capture as the analyses read
// them, channels picked and converted (analysis_laps_from_capture); the
// corners of a lap and how each was driven
// (find_lap_corners, analyze_points_lap, corners_from_points), corners aligned
// between two laps (compare_lap_corners), turn segments detected from a JSON
// request (detect_segments_from_json) and the segment comparison of a session's
// laps (compare_segments, whose racing lines register on the layout's track
// edges when the request carries them); the braking zones and driver events of
// a lap (lap_braking_events, detect_lap_braking_zones); the racing lines of two
// traversals compared (compare_lines_json); the balance lap of a
// handling-balance request, the balance result records, the handling balance of
// a request (balance_json, balance_from_request, prepare_balance_request) and
// of typed laps (session_balance_of_laps), the join of a balance row with a
// corner list (find_joined_corner) and the texts of the result enumerations;
// the balance snapshot of a session's laps and its circuit's stored layouts
// (balance_snapshot_json, balance_snapshot); lap coaching against a reference
// lap with its insights, evidence and braking-move classification; a host's
// measured lap points put on a measurement axis (measurement_axis_for_lap,
// measurement_axis_analysis_laps) and a lap's points completed from its raw
// channels (cockpit_lap_channels_json); the reference consistency of a
// session's laps (reference event table, statistics and verdicts) and the
// choice of a reference lap; the summary of a session with its opportunities
// and next focus (session_summary_json); channel-role assignment over a
// session's stored laps (assign_channel_roles, with pooled_unitless_samples and
// per_lap_final_series) and the per-lap lookups of a balance request
// (lap_alignment_for, lap_corners_cached); the cockpit laps of a saved session
// taken up from its stored payloads (saved_session_cockpit_laps_json).
#pragma once

#include "telemetry/analysis/balance/balance_enums.h"
#include "telemetry/analysis/balance/balance_join.h"  // find_joined_corner
#include "telemetry/analysis/balance/balance_lap.h"
#include "telemetry/analysis/balance/balance_request.h"  // balance_json, balance_from_request, prepare_balance_request
#include "telemetry/analysis/balance/balance_result.h"
#include "telemetry/analysis/balance/lap_lookups.h"      // lap_alignment_for, lap_corners_cached
#include "telemetry/analysis/balance/session_balance.h"  // session_balance_of_laps
#include "telemetry/analysis/balance/snapshot.h"         // balance_snapshot_json, balance_snapshot
#include "telemetry/analysis/braking/lap_braking.h"      // lap_braking_events
#include "telemetry/analysis/capture_laps/capture_laps.h"  // analysis_laps_from_capture
#include "telemetry/analysis/channel_roles.h"          // assign_channel_roles, per_lap_final_series
#include "telemetry/analysis/coaching/braking_move.h"  // classify_braking_move
#include "telemetry/analysis/coaching/coaching_enums.h"
#include "telemetry/analysis/coaching/comparison.h"  // compare_laps, compare_lap_to_analysis, compare_lap_analyses
#include "telemetry/analysis/coaching/evidence.h"  // lap_coaching_with_evidence
#include "telemetry/analysis/coaching/insights.h"  // insight_order, mark_focus_insight
#include "telemetry/analysis/coaching/lap_coaching.h"  // analyze_lap_coaching, lap_corner_priorities, lap_point_at
#include "telemetry/analysis/coaching/optimal.h"  // optimal_lap_reference, compare_laps_with_optimal
#include "telemetry/analysis/cockpit/cockpit_lap_channels.h"  // cockpit_lap_channels_json, build_cockpit_lap_channels
#include "telemetry/analysis/corners/alignment.h"        // compare_lap_corners
#include "telemetry/analysis/corners/corner_analysis.h"  // analyze_points_lap, corners_from_points
#include "telemetry/analysis/corners/corners.h"          // find_lap_corners
// The focus layer: focus specifications from a driver's choice, before/after
// verdicts, the coaching focus of a corner, session metrics and the records.
#include "telemetry/analysis/focus/coaching_focus.h"  // coaching_focus_from_json, choose_coaching_focus
#include "telemetry/analysis/focus/focus_choice.h"  // focus_spec_json, choose_focus_spec
#include "telemetry/analysis/focus/focus_enums.h"
#include "telemetry/analysis/focus/focus_records.h"
#include "telemetry/analysis/focus/metric_quality.h"
#include "telemetry/analysis/focus/session_metrics.h"  // focus_session_metrics_json, focus_session_metrics
#include "telemetry/analysis/focus/summary_members.h"
#include "telemetry/analysis/focus/value_tree.h"
#include "telemetry/analysis/focus/verdict.h"  // compare_focus_json, compare_focus
#include "telemetry/analysis/measurement_axis/measurement_axis.h"  // measurement_axis_for_lap, measurement_axis_analysis_laps
#include "telemetry/analysis/reference/reference_consistency.h"  // reference_events_json, reference_consistency_json,
// reference_stats_json, reference_event_table,
// reference_consistency
#include "telemetry/analysis/reference/reference_enums.h"
#include "telemetry/analysis/reference/reference_lap.h"  // select_reference_lap
#include "telemetry/analysis/segments/comparison.h"      // compare_segments
#include "telemetry/analysis/segments/detection.h"       // detect_segments_from_json
#include "telemetry/analysis/segments/line/compare.h"    // compare_lines_json
#include "telemetry/analysis/session_cockpit_laps/session_cockpit_laps.h"  // saved_session_cockpit_laps_json
#include "telemetry/analysis/summary/session_summary.h"  // session_summary_json, build_session_summary
