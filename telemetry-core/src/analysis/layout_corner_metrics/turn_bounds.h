// Layout turn bounds: how each lap of a session lies against a resolved
// layout's distance axis (start/finish offset, direction, anchors, confidence,
// coverage) and where every turn of the layout begins, peaks and ends on a
// representative lap and on every lap.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/layout_corner_metrics/layout.h"
#include "analysis/layout_corner_metrics/requests.h"

namespace telemetry::layout_metrics {

// Nearest point of the closed centreline to a position, as (fraction of the
// length, distance in metres); none outside |lon| <= 180, |lat| <= 85 or for
// a length that is not a finite positive number. Built once per layout: long
// centrelines answer through a grid of their segments.
class CenterlineIndex {
 public:
  CenterlineIndex(const std::vector<LayoutCenterlinePoint>& line, double length);
  ~CenterlineIndex();
  CenterlineIndex(const CenterlineIndex&) = delete;
  CenterlineIndex& operator=(const CenterlineIndex&) = delete;
  std::optional<std::pair<double, double>> project(double lon, double lat) const;

 private:
  struct Grid;
  const std::vector<LayoutCenterlinePoint>& line_;
  double length_;
  Grid* grid_ = nullptr;
};

enum class LapDirection { Forward, Reversed, Undetermined };

LapDirection lap_runs_reversed(const std::vector<LapPoint>& fixes,
                               const CenterlineIndex& centerline);
bool lap_covers_layout(const std::vector<LapPoint>& fixes, const ResolvedLayout& layout,
                       const CenterlineIndex& centerline, double lap_length);
bool fractions_run_reversed(const std::vector<double>& fractions);

// The lap distance where the lap crosses the gate across the centreline at
// reference distance x, the crossing nearest the centreline among those the
// filter accepts (none: no filter).
std::optional<double> find_gate_crossing(
    const std::vector<LapPoint>& fixes, const LayoutGeometry& g, double x, bool reversed,
    double half_width, const std::optional<double>& previous_anchor_lap_m = std::nullopt,
    double offset_m = 0.0, double lap_max = 0.0);

LayoutAlignment align_lap(const Lap& lap, const ResolvedLayout* layout,
                          const CenterlineIndex* centerline);

// Laps x turns of one call at most; a request that would need more is
// refused with this text.
inline constexpr double kMaxLapTurnEntries = 2'000'000;
inline constexpr std::string_view kTooManyEntriesText =
    "Layout turn bounds refused: the result would exceed 2000000 lap turn entries";
// Anchor gates searched per lap at most (one per 500 m of layout: 100 km).
inline constexpr double kMaxAnchorGates = 200;

// The turn bounds document; a refusal text when the work would exceed the
// bounds above or a stored layout's densified centreline its point bound.
std::expected<json::Value, std::string> layout_turn_bounds(const LayoutTurnBoundsRequest& request);

}  // namespace telemetry::layout_metrics

namespace telemetry {

// "Invalid layout turn bounds request: " and the reader's message on a
// request that does not decode.
std::expected<std::string, std::string> layout_turn_bounds_json(std::string_view request);

}  // namespace telemetry
