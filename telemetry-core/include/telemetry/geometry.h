// Track geometry: the consensus centreline of a session's laps, layout lines
// and their projections, the GeoJSON centreline, the track's borders and
// measured half widths (build_track_borders, measure_half_widths,
// edge_coverage), layout matching, line registration against track edges,
// and the layout annotations with their map labels and turn labels
// (build_annotation_features, annotation_turn_labels). The corner metrics of
// a layout's laps are in `corners_segments.h`.
#pragma once

#include "telemetry/track/borders.h"  // build_track_borders, measure_half_widths, edge_coverage
#include "telemetry/track/centerline.h"
#include "telemetry/track/consensus.h"
#include "telemetry/track/edges.h"
#include "telemetry/track/layout_annotations.h"  // build_annotation_features, annotation_turn_labels
#include "telemetry/track/layout_line.h"
#include "telemetry/track/layout_match.h"
#include "telemetry/track/line_registration.h"
