// Records built from a fixed seed, for pinning the exact written text of the
// capture record, a lap's telemetry and a capture lap, and for measuring how
// fast they are written. Every number comes from integer arithmetic and
// single correctly rounded operations, so the records (and their texts) are
// the same on every build. The values mix what recordings hold (times,
// distances with full digits, readings with one or two decimals, whole
// percentages, absent values) with the writer's hard cases (NaN and
// infinities, -0.0, 1e15/1e16, subnormals, the largest float, strings that
// need escapes).
#pragma once

#include <cstddef>

#include "telemetry/records/capture.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry::testing {

// A capture with 12 channels, 40 laps, `fixes` GPS points (all optional
// members varied), track, warnings and metadata.
CaptureTelemetry generated_capture(std::size_t fixes);

// A lap of `samples` samples in every series, with turn windows, native
// times and samples, resolutions and provenance.
LapTelemetryData generated_lap_telemetry(std::size_t samples);

// A capture lap of `points` points with six channels each, descriptors, two
// native channels of twice as many samples, and alias sources.
CaptureLap generated_capture_lap(std::size_t points);

}  // namespace telemetry::testing
