// A track layout derived from the form in which the web application stores
// it: a GeoJSON centreline, annotation features marking turns and the
// start/finish, and a few descriptive members. The result is used exactly
// like a resolved layout and is written back so that the caller can keep it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/layout.h"

namespace telemetry::layout_metrics {

class CenterlineIndex;

// A turn read from a stored corner, and whether the corner named itself.
struct TurnCandidate {
  LayoutTurn turn;
  bool auto_named = false;
};

// One stored corner at `index` (counted over all corners of the list): its
// position from `position`, else from a coordinate projected onto the
// centreline; none when neither places it.
std::optional<TurnCandidate> read_stored_corner(const json::Value& corner, std::size_t index,
                                                const CenterlineIndex& centerline, double length);
// Drops a candidate within 0.008 of the one before it in the list, then
// gives every auto-named candidate the label of its turn number.
std::vector<LayoutTurn> finish_stored_turns(std::vector<TurnCandidate> candidates);
// A corner entry of an annotation document: positions as given (NaN when
// not numbers), distances from them.
LayoutTurn read_position_entry_turn(const json::Value& entry, double length);

// Densified centreline points per layout at most (150 km of centreline at
// the 3 m spacing; the longest circuits are a fraction of that); a stored
// layout needing more is refused with this text. The derived layout is
// returned whole, so its points bound the size of the result too.
inline constexpr double kMaxDensifiedPoints = 50'000;
inline constexpr std::string_view kTooManyPointsText =
    "Layout turn bounds refused: the stored layout's centreline would exceed 50000 points";

struct DerivedLayout {
  ResolvedLayout layout;
  json::Value document;  // the derived layout as the caller keeps it
};

// None when the stored layout gives no centreline of at least two points;
// the refusal text when densifying it would exceed the point bound.
std::expected<std::optional<DerivedLayout>, std::string> derive_stored_layout(
    const json::Value& stored);

// The centreline inserted with points at most 3 m apart on a centripetal
// Catmull-Rom curve through the given ones (closed when `length` exceeds
// the last point's distance); none when that would exceed the point bound.
std::optional<std::vector<LayoutCenterlinePoint>> densify_centerline(
    const std::vector<LayoutCenterlinePoint>& points, double length);

json::Value centerline_points_to_json(const std::vector<LayoutCenterlinePoint>& points);

}  // namespace telemetry::layout_metrics
