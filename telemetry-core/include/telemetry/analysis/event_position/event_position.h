// Where a driver event (brake on, turn-in, throttle on, a G level passed)
// lies between two consecutive samples of a lap, when such a position is
// valid, the search for a threshold crossing between two samples, and its
// refinement against the channel's native (logged) samples, so that an
// event's time follows the source sampling rather than the resampled grid.
// Pure; a failure is an absent result or a fallback position, never an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/analysis/source_interval/source_interval.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// A channel value there is c[lower] + fraction × (c[upper] − c[lower]); a
// position at sample k has both indices k and fraction 1.
struct EventPosition {
  std::size_t lower_index = 0;
  std::size_t upper_index = 0;
  double fraction = 1.0;
  friend bool operator==(const EventPosition&, const EventPosition&) = default;
};

inline EventPosition position_at_sample(std::size_t k) { return {k, k, 1.0}; }

struct FractionBetween {
  bool valid = false;
  double fraction = 0.0;
};

std::optional<EventPosition> event_position_between_samples(const LapTelemetryData& lap,
                                                            std::size_t lower, std::size_t upper,
                                                            double fraction);
std::optional<EventPosition> event_position_at_distance(const LapTelemetryData& lap,
                                                        std::size_t index, double distance_m);
FractionBetween fraction_between(double a, double b, double value);

// The native coverage at a position: the state of both ends combined.
SourceInterval event_position_channel_state(const EventPosition& position,
                                            const LapTelemetryData& lap, SourceChannel channel);

// Always a position: a failed search gives the position at the upper index.
// A series that is the lap's own stored list (same storage) is refined
// against the native samples; a derived series never is.
EventPosition locate_threshold_crossing(const LapTelemetryData& lap, std::span<const double> series,
                                        std::size_t lower, std::size_t upper, double threshold,
                                        SourceChannel channel);
EventPosition refine_event_with_native_samples(const LapTelemetryData& lap,
                                               const EventPosition& position, SourceChannel channel,
                                               double threshold);

// True when a timing gap lies in or near the window (margin in metres on
// both sides), or when the lap's timing cannot be judged.
bool turn_window_time_gap(const LapTelemetryData& lap, const TrackTurnWindow& window,
                          double margin_m);

// Reading a channel at a position; absent when a sample is missing or a
// value (or the result) is not finite.
std::optional<double> value_at_position(std::span<const double> channel,
                                        const EventPosition& position);
// The time in ms at a position, the two stamps subtracted in integers.
std::optional<double> time_at_position(std::span<const std::int64_t> t,
                                       const EventPosition& position);

// The lap's fixes, one per sample, for i below the shortest of lat, lon and t.
std::vector<TimedPosition> lap_fixes(const LapTelemetryData& lap);

// Each sample's distance along the reference trace, one per sample; none
// when the lap's positions do not cover its distances, the traces cannot be
// aligned, or the lap's positions stray more than 20 m from the reference's
// path where they are placed (a lap of another track). The lap's first and
// last fixes are placed where they lie along the reference's path within
// 25 m either side of its first fix, or within two and a half times the
// longest step beside the line (the reference's first and last, the lap's
// first and last) when a sparse logger makes that longer, never more than a
// quarter of the reference's path (before its first fix: a negative
// distance, on the step from its last fix back to its first; past its
// last: beyond the reference's length), the placement fading out over the
// stretch to the alignment's nearest gate. Fixes the capture route would
// not keep (not usable, or a lone fix far off its neighbours) are passed
// over in both traces: such a sample takes the distance interpolated in time
// between the samples around it.
std::optional<std::vector<double>> align_lap_to_reference_trace(
    std::span<const TimedPosition> reference, const LapTelemetryData& lap);
// Whether the lap lies on the reference lap's distance axis, by the rule
// reference consistency and balance keep a lap by. The lap is aligned to the
// reference's trace (align_lap_to_reference_trace, its ends placed where
// they lie or, as a route that starts every lap's distances at its record's
// start has them, at the reference's first and last fixes); it lies on the
// axis when its own distances agree within 1 m with where that puts its
// samples, as the reference's path measures it, or, read through the
// reference lap's own distances, within 1 m at its first and last samples
// and over a quarter of them and nowhere more than 15 m apart. Two laps
// share an axis whichever is the reference: it lies on it too when the
// reference's distances agree so with where the reference's positions fall
// along the lap. A lap that cannot be aligned, or strays from the
// reference's path, does not.
bool lap_on_reference_axis(const LapTelemetryData& reference, const LapTelemetryData& lap);
// `distances` has one value per sample, each within 1 m of the lap's own.
bool lap_distances_match(std::span<const double> distances, const LapTelemetryData& lap);
// The fixes of the set's representative lap: a valid lap near the median
// path length, gap-free first, then the fastest.
std::optional<std::vector<TimedPosition>> representative_lap_of_set(
    std::span<const LapTelemetryData> laps);
// The same over laps held elsewhere, none of them copied.
std::optional<std::vector<TimedPosition>> representative_lap_of_set(
    std::span<const LapTelemetryData* const> laps);

}  // namespace telemetry
