// The module's own helpers behind telemetry/track/line_registration.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/track/line_registration.h"

namespace telemetry {

std::vector<SegmentFrame> segment_frames(std::span<const PlanarPoint> points);

std::optional<EdgeOffset> project_onto_registration_line(PlanarPoint p, PlanarPoint direction,
                                                         const RegistrationLine& line,
                                                         VisitedSegments& visited);

std::vector<EdgeClearance> edge_clearances(std::span<const RegistrationLine> references,
                                           const EdgeReferences& edges,
                                           std::span<const LapLinePoint> lap,
                                           VisitedSegments& visited);

}  // namespace telemetry
