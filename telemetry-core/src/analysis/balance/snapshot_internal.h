// The module's own helpers behind telemetry/analysis/balance/snapshot.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/balance/snapshot.h"

namespace telemetry {

// The stages' operations.
std::vector<const SnapshotLap*> eligible_reference_laps(std::span<const SnapshotLap> laps);

// The "layout" of the turn bounds of a stored layout; absent when it has none.
std::optional<json::Value> resolve_stored_layout(const json::Value& stored);

std::vector<std::pair<double, double>> centerline_track_points(std::span<const json::Value> points);

// Fixes with both coordinates finite, not both exactly 0.
std::vector<std::pair<double, double>> snapshot_track_points(std::span<const SnapshotPoint> points);

}  // namespace telemetry
