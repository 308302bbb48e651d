// The module's own helpers behind telemetry/analysis/lap_delta/lap_delta.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include <optional>
#include <string>

#include "analysis/position_delta/position_delta_internal.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"

namespace telemetry {

DistanceTimeMap distance_time_map(const LapTelemetryData& lap, bool use_last_time);

// Why a lap's own times cannot time a stretch of it, none when they can:
// each time at or after the one before, and their span within a 64-bit
// count of milliseconds. The rule by which the session summary names a lap
// that lends no time to the optimal lap, and the delta traces refuse one.
std::optional<std::string> lap_clock_refusal(const LapTelemetryData& lap);

// What lap_delta_trace reads of the reference lap alone, each part taken the
// first time a trace asks for it and kept for the traces of every lap
// compared with it (the reference's fixes are projected once, not once a
// lap). Holds the lap by reference; not for use from two threads at once.
class DeltaReference {
 public:
  explicit DeltaReference(const LapTelemetryData& lap) : lap_(lap) {}
  const LapTelemetryData& lap() const { return lap_; }
  const std::optional<double>& driven_extent() const;
  bool mappable() const;
  const PositionDeltaReference& fixes() const;
  const std::optional<DistanceTimeMap>& position_map() const;
  const DistanceTimeMap& distance_map(bool use_last_time) const;

 private:
  const LapTelemetryData& lap_;
  mutable std::optional<std::optional<double>> driven_extent_;
  mutable std::optional<bool> mappable_;
  mutable std::optional<PositionDeltaReference> fixes_;
  mutable std::optional<std::optional<DistanceTimeMap>> position_map_;
  mutable std::optional<DistanceTimeMap> distance_map_[2];
};

// Why the delta traces refuse two laps, none when they do not: a lap whose
// own clock cannot time it (lap_clock_refusal), or whose lap time is below
// 0, shorter than its times' span or more than twice it.
std::optional<std::string> delta_trace_refusal(const LapTelemetryData& reference,
                                               const LapTelemetryData& compared);

// The trace, empty where delta_trace_refusal refuses the laps.
std::vector<DeltaTracePoint> lap_delta_trace(const DeltaReference& reference,
                                             const LapTelemetryData& compared, double step);

}  // namespace telemetry
