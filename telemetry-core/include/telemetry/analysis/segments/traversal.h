// One lap's pass through one segment of a segment comparison: the lap's
// plausible samples on its own distance axis, a window cut out of them with
// its timing checks, and the measured traversal (metrics, 201-point trace,
// technique, sample spacings, native coverage, G origins), or the reason the
// lap cannot be measured there.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/analysis/segments/comparison_records.h"
#include "telemetry/analysis/segments/definition.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct SegmentEngineChannels {
  std::vector<double> rpm;
  std::vector<double> gear;
};

struct SegmentLapInput {
  LapTelemetryData telemetry;
  std::string lap_id;
  SegmentChannelAvailability channel_availability;
  SegmentEngineChannels engine_channels;
  std::uint16_t lap_number = 0;
  bool is_valid = false;
  bool is_complete = false;
  bool alignment_compatible = false;
};

struct SegmentLapSample {
  std::optional<double> speed_mph;
  std::optional<double> longitudinal_g;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> throttle_pct;
  std::optional<double> brake_pct;
  std::optional<double> steering_deg;
  std::optional<double> lateral_g;
  std::optional<double> rpm;
  std::optional<double> gear;
  double distance_m = 0.0;
  double elapsed_ms = 0.0;
};

struct SegmentLapWindow {
  std::vector<SegmentLapSample> points;
  std::optional<double> sample_interval_ms;
  std::optional<double> max_sample_interval_ms;
  std::optional<std::pair<double, double>> boundary_interval_ms;
};

// A lap's samples with the median of its sample spacings, which every
// window on the lap needs; built once per lap.
struct SegmentLapSamples {
  std::vector<SegmentLapSample> samples;
  double interval_median_ms = 0.0;
};

using SegmentOutcome = std::expected<SegmentTraversal, SegmentExclusionReason>;

// One sample per distance of the lap, in lap order: a sample that repeats the
// distance before it is passed over. Refused with missing_timing when the
// distances go back or leave [0, length], or the times do not go forward.
std::expected<std::vector<SegmentLapSample>, SegmentExclusionReason> segment_lap_samples(
    const SegmentLapInput& lap);

std::expected<SegmentLapWindow, SegmentExclusionReason> segment_window_on_lap(
    std::span<const SegmentLapSample> samples, double start_m, double end_m, double period_m,
    double lap_time_ms);
std::expected<SegmentLapWindow, SegmentExclusionReason> segment_window_on_lap(
    const SegmentLapSamples& samples, double start_m, double end_m, double period_m,
    double lap_time_ms);

struct SegmentNeighbours {
  const SegmentDefinition* self = nullptr;
  const SegmentDefinition* previous = nullptr;
  const SegmentDefinition* next = nullptr;
};

SegmentOutcome measure_segment_traversal(const SegmentLapInput& lap, double start_frac,
                                         double end_frac,
                                         const std::optional<SegmentNeighbours>& neighbours,
                                         bool measure_max_speed);
// The same on samples already built for the lap (or their failure).
SegmentOutcome measure_segment_traversal(
    const SegmentLapInput& lap,
    const std::expected<SegmentLapSamples, SegmentExclusionReason>& samples, double start_frac,
    double end_frac, const std::optional<SegmentNeighbours>& neighbours, bool measure_max_speed);

// Which samples of a traversal count as braking: the pedal above 5 % when the
// brake is measured, else a deceleration beyond a quarter g. NaN never
// counts.
std::vector<bool> brake_above_five(std::span<const double> brake);
std::vector<bool> decel_below_quarter_g(std::span<const double> longitudinal_g);
SegmentTechnique classify_segment_technique(std::span<const SegmentTracePoint> trace,
                                            double distance_m);
SegmentTechnique average_segment_technique(std::span<const SegmentTraversal> traversals);

std::vector<SegmentTracePoint> averaged_segment_trace(std::span<const SegmentTraversal> traversals);
// The lap of the shortest traversal; the earlier wins ties.
std::optional<std::string> optimal_lap_id(std::span<const SegmentTraversal> traversals);

inline constexpr std::size_t kTracePointCount = 201;

}  // namespace telemetry
