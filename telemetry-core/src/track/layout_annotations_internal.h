// The module's own helpers behind telemetry/track/layout_annotations.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/track/layout_annotations.h"

namespace telemetry {

bool is_finite_number(const json::Value* value);

std::optional<double> annotation_value_fraction(const AnnotationLine& line,
                                                const json::Value* value);

// The corner and start-finish features in document order with their index
// in `features`, when any of them carries a marker member; else empty.
std::vector<std::pair<std::uint64_t, const json::Value*>> marker_features(
    const json::Value& document);

std::optional<AnnotationMarker> annotation_marker_positions(std::uint64_t feature_index,
                                                            std::uint64_t corner_ordinal,
                                                            const json::Value& feature,
                                                            const AnnotationLine& line);

}  // namespace telemetry
