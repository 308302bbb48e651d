// GPS fix cleaning for lap work: the usable-fix filter, the conversion of
// capture fixes to the timed positions of the lap geometry, the fix times of
// recording windows, and a channel read at the fixes' times.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "telemetry/gps/lap_geometry.h"
#include "telemetry/gps/lap_timing.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// Copies, in order, of the fixes with a finite position in range, not at
// (0, 0), whose `fix` is absent or not 0.
std::vector<GPSPoint> valid_gps_fixes(std::span<const GPSPoint> points);

// The same filter, converted: the speed (m/s) is kept when finite and >= 0.
std::vector<TimedPosition> to_geo_fixes(std::span<const GPSPoint> points);

// The values sorted ascending with equal neighbours removed, in place (no
// value may be NaN).
void sorted_distinct_values(std::vector<double>& values);

// One span per (start, end) window, in window order: the finite fix times t
// with start <= t <= end, ascending, exact duplicates removed.
std::vector<SampleSpan> fix_times_in_windows(std::span<const std::pair<double, double>> windows,
                                             std::span<const TimedPosition> fixes);

// The (time, value) series, sorted by time and non-empty, read at every fix's
// time: linear between pairs, the first value before and the last after.
std::vector<double> sample_channel_at_fixes(std::span<const GPSPoint> fixes,
                                            std::span<const std::pair<double, double>> series);

}  // namespace telemetry
