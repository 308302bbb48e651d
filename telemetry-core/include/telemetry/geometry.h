// Track layout geometry and per-layout corner metrics: the consensus
// centreline of a session's laps, layout lines and their projections, the
// GeoJSON centreline, the track's borders and measured half widths
// (build_track_borders, measure_half_widths, edge_coverage), layout
// matching, line registration against track edges, the layout annotations
// with their map labels and turn labels (build_annotation_features,
// annotation_turn_labels); and, on a resolved or stored layout, the turn
// bounds, distance maps, coaching turn windows and corner-metrics entries of
// every lap (JSON text in, JSON text or an error text out).
#pragma once

#include "telemetry/analysis/layout_corner_metrics/coaching_windows.h"  // coaching_turn_windows_json
#include "telemetry/analysis/layout_corner_metrics/distance_map.h"      // layout_distance_map_json
#include "telemetry/analysis/layout_corner_metrics/entries.h"      // corner_metrics_entries_json
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"  // layout_turn_bounds_json
#include "telemetry/track/borders.h"  // build_track_borders, measure_half_widths, edge_coverage
#include "telemetry/track/centerline.h"
#include "telemetry/track/consensus.h"
#include "telemetry/track/edges.h"
#include "telemetry/track/layout_annotations.h"  // build_annotation_features, annotation_turn_labels
#include "telemetry/track/layout_line.h"
#include "telemetry/track/layout_match.h"
#include "telemetry/track/line_registration.h"
