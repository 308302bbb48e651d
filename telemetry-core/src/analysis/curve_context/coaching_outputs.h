// The coaching records the application shows: one per corner analysis of a
// lap and one per deceleration run, with points on the map (time and lap
// distance), short traces along the zone or corner, a speed class and the
// corner's curve context. In precise mode every event that the corner
// analysis placed between two samples is re-read there; in sample mode the
// stored values are taken and points sit on samples where possible. Pure;
// what cannot be formed is left absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/coaching/corner_phase_times.h"
#include "telemetry/analysis/braking/braking.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// A trace never holds more points than this, whatever the distances claim.
inline constexpr std::size_t kMaxTracePoints = 100'000;
// Nor do all the traces of one lap together: a lap whose distances claim
// thousands of kilometres costs one long trace, not one per corner and zone.
// A lap of ordinary length asks for a few thousand.
inline constexpr std::size_t kMaxLapTracePoints = 100'000;

// What the records of one lap share, made once per lap and handed to each
// of its corner and zone records in turn: the phase times of its corners,
// the trace points left to its traces, and whether it has brake pressure.
class LapRecords {
 public:
  explicit LapRecords(const LapTelemetryData& lap) : lap_(&lap) {}
  const LapPhaseTimes& phase_times();
  std::size_t& trace_points_left() { return trace_points_left_; }
  bool has_pressure_data();

 private:
  const LapTelemetryData* lap_;
  std::optional<LapPhaseTimes> phase_times_;
  std::size_t trace_points_left_ = kMaxLapTracePoints;
  std::optional<bool> has_pressure_data_;
};

std::optional<CornerCoachingOutput> corner_coaching_output(const LapTelemetryData& lap,
                                                           const PendingCornerAnalysis& pending,
                                                           bool precise, LapRecords& records);
// `position`: the run's place in the lap's full list of runs.
std::optional<BrakingZoneOutput> braking_zone_output(const LapTelemetryData& lap,
                                                     const DecelerationRun& run,
                                                     std::uint32_t position, LapRecords& records);
// The same for a record made on its own.
std::optional<CornerCoachingOutput> corner_coaching_output(const LapTelemetryData& lap,
                                                           const PendingCornerAnalysis& pending,
                                                           bool precise);
std::optional<BrakingZoneOutput> braking_zone_output(const LapTelemetryData& lap,
                                                     const DecelerationRun& run,
                                                     std::uint32_t position);

std::optional<GeoPoint> geo_point_at_distance(const LapTelemetryData& lap, double distance_m);
std::optional<GeoPoint> geo_point_at_event(const LapTelemetryData& lap,
                                           const EventPosition& position);
// An event known by its distance and the sample at or just after it.
std::optional<GeoPoint> geo_point_near_sample(const LapTelemetryData& lap, double distance_m,
                                              std::size_t index);

// Every 5 m from `from_m` to `to_m`; the pressure is the brake channel with
// pressure data, else 30 % per g of deceleration, capped at 100 %. Each
// distance walked takes one of `points_left`; the trace ends when none is
// left.
std::vector<BrakeTracePoint> sample_brake_trace(const LapTelemetryData& lap, double from_m,
                                                double to_m, bool has_pressure,
                                                std::size_t& points_left);
std::vector<SteeringTracePoint> sample_steering_trace(const LapTelemetryData& lap, double from_m,
                                                      double to_m, bool has_pressure,
                                                      std::size_t& points_left);
// The same with the room of one trace.
std::vector<BrakeTracePoint> sample_brake_trace(const LapTelemetryData& lap, double from_m,
                                                double to_m, bool has_pressure);
std::vector<SteeringTracePoint> sample_steering_trace(const LapTelemetryData& lap, double from_m,
                                                      double to_m, bool has_pressure);

// Seconds from the turn-in to the apex sample.
std::optional<double> turn_in_lead_time_s(const LapTelemetryData& lap, double turn_in_distance_m,
                                          std::size_t turn_in_index, const Corner& corner);
std::optional<double> zone_sample_interval_s(const LapTelemetryData& lap, std::size_t first,
                                             std::size_t last);
std::optional<double> distance_at_event(const LapTelemetryData& lap, const EventPosition& position);

CornerAnalysis resolve_corner_event_positions(const PendingCornerAnalysis& pending,
                                              const LapTelemetryData& lap);
TrailBrakingAnalysis resolve_trail_braking_positions(
    const TrailBrakingAnalysis& trail, const std::pair<EventPosition, EventPosition>& positions,
    double window_end_distance, const LapTelemetryData& lap);

}  // namespace telemetry
