// The module's own helpers behind telemetry/analysis/segments/line/registration.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/segments/line/registration.h"

namespace telemetry {

// Nothing unless the window cut has more than 2 points, every point of both
// cuts is finite, each cut is at most 5000 m long and edges of both lists lie
// beside at least 90 % of the window cut's 1 m points.
std::optional<RegistrationCorner> registration_corner(std::span<const PlanePoint> window_cut,
                                                      std::span<const PlanePoint> extended_cut,
                                                      const SegmentLayoutEdges& edges,
                                                      const FixProjection& frame);

// Per point: whether an edge of the first list lies beside it on the left,
// and one of the second list on the right.
std::optional<std::pair<std::vector<bool>, std::vector<bool>>> edge_coverage_masks(
    std::span<const LonLat> points, const SegmentLayoutEdges& edges);

// Prepares the edges and registers the laps when the session allows it;
// removes `no_edges` and appends every refusal to the line quality's
// reasons; on acceptance sets its registration and `absolute_available`.
// Nothing happens without edges.
std::optional<LineRegistrationContext> register_segments(
    std::span<const SegmentResult> segments, std::span<const LineLap> laps,
    const std::unordered_map<std::string, std::size_t>& lap_index, LineQualityAnalysis& context,
    const SegmentLayoutEdges* edges);

std::optional<SegmentEdgeRecord> segment_edge_record(const LineRegistrationContext& context,
                                                     std::size_t segment);

// The margins around a corner's window over which its path is read: 40 m
// before, 60 m after.
inline constexpr double kBeforeM = 40.0;
inline constexpr double kAfterM = 60.0;

}  // namespace telemetry
