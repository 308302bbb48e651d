// Laps for captures whose logger recorded none: decides which stored layout
// the capture was driven on, lays the timing gate across the track at that
// layout's start/finish point, finds the crossings and splits the fixes into
// laps judged against the layout's length and the typical lap duration.
// `split_laps_at_crossings` is shared with the VBO reader's timing gates;
// without a known lap length it infers one from the crossings.
//
// Nothing persists between calls; no lap is an ordinary (empty) result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/error/error.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/gps/lap_timing.h"
#include "telemetry/records/capture.h"
#include "telemetry/track/layout_line.h"

namespace telemetry {

// Replaces the capture's laps with laps found at a layout's start/finish gate
// when no lap of it has a non-zero number; returns the index of the layout
// whose gate produced them. Leaves the capture unchanged otherwise.
std::optional<std::size_t> detect_laps_for_capture(CaptureTelemetry& capture,
                                                   std::span<const LayoutLine> layouts);
// The same over fixes collected apart from the capture (in place of its GPS
// points, which are not read).
std::optional<std::size_t> detect_laps_for_capture(CaptureTelemetry& capture,
                                                   std::span<const TimedPosition> fixes,
                                                   std::span<const LayoutLine> layouts);

struct StartFinishDetection {
  std::size_t layout_index = 0;
  std::vector<CrossingPair> pairs;
};
// Recording windows are (start, end) ms pairs, start <= end; each window's
// fixes are a separate recording. Without windows the series is one recording.
std::optional<StartFinishDetection> detect_start_finish(
    std::span<const TimedPosition> fixes, std::span<const LayoutLine> layouts,
    std::optional<std::span<const std::pair<double, double>>> windows = std::nullopt);

// Laps between crossings at least 3 s apart; with a reference length R the
// crossings are refined by distance and laps judged against R, otherwise R is
// inferred from the crossings' lap distances. Numbers above 65535: no pairs.
std::vector<CrossingPair> split_laps_at_crossings(std::span<const TimedPosition> fixes,
                                                  std::span<const double> crossings,
                                                  bool reference_given, double reference_length_m);

// (latitude, longitude) of the point at `fraction` of the lap, from the
// circuit route built over the layout's coordinates; the route's error when
// it cannot be built.
std::expected<std::pair<double, double>, TelemetryError> finish_point_from_route(
    std::span<const std::pair<double, double>> lonlat, double fraction);

// The first crossing, then every crossing at least R/2 of driving after the
// last one kept. `fix_times_ordered` allows running sums instead of a fresh
// distance per crossing (the result is the same).
std::vector<double> refine_crossings_by_distance(std::span<const double> crossings,
                                                 std::span<const TimedPosition> fixes,
                                                 double reference_length_m, bool fix_times_ordered);

std::vector<double> lap_distances(std::span<const double> crossings,
                                  std::span<const TimedPosition> fixes);
std::vector<double> lap_durations(std::span<const double> crossings);

// For each window, the run of fixes with start <= time_ms <= end.
std::vector<std::span<const TimedPosition>> points_in_windows(
    std::span<const std::pair<double, double>> windows, std::span<const TimedPosition> fixes);

std::vector<double> sorted_unique_fix_times(std::span<const TimedPosition> fixes);

// Whether some numbered, timed, valid lap covers a positive GPS distance.
bool any_lap_with_gps_distance(std::span<const Lap> laps, std::span<const TimedPosition> fixes);

}  // namespace telemetry
