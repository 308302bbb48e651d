// Corners and segments: the corners of a lap and how each was driven
// (`find_lap_corners`, `analyze_points_lap`, `corners_from_points`), corners
// matched between two laps (`compare_lap_corners`), turn segments detected
// from a JSON request (`detect_segments_from_json`) and the segment
// comparison of a session's laps (`compare_segments`, whose racing lines
// register on the layout's track edges when the request carries them), the
// racing lines of two traversals compared (`compare_lines_json`); and, on a
// resolved or stored layout, the turn bounds, distance maps, coaching turn
// windows and corner-metrics entries of every lap (JSON text in, JSON text or
// an error text out).
#pragma once

#include "telemetry/analysis/corners/alignment.h"        // compare_lap_corners
#include "telemetry/analysis/corners/corner_analysis.h"  // analyze_points_lap, corners_from_points
#include "telemetry/analysis/corners/corners.h"          // find_lap_corners
#include "telemetry/analysis/layout_corner_metrics/coaching_windows.h"  // coaching_turn_windows_json
#include "telemetry/analysis/layout_corner_metrics/distance_map.h"      // layout_distance_map_json
#include "telemetry/analysis/layout_corner_metrics/entries.h"      // corner_metrics_entries_json
#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"  // set_layout_turn_windows, session_layout_from_lap
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"  // layout_turn_bounds_json
#include "telemetry/analysis/segments/comparison.h"                // compare_segments
#include "telemetry/analysis/segments/detection.h"                 // detect_segments_from_json
#include "telemetry/analysis/segments/line/compare.h"              // compare_lines_json
