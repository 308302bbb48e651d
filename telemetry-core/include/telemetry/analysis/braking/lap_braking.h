// The braking zones of a whole lap and the driver events along it:
// deceleration runs, split and extended by brake pressure where it is
// logged, joined with the zones the corner analysis found before each
// corner and across the start/finish line, each tied to the corner it
// serves; and one distance-ordered list of brake on, brake off, turn-in,
// apex and full-throttle events. Pure functions of the lap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/analysis/braking/braking.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct PendingCornerAnalysis;

// Where full throttle was reached after a corner's apex.
struct FullThrottlePoint {
  double distance = 0.0;
  double throttle_pct = 0.0;  // the throttle reached
  bool found = false;
  friend bool operator==(const FullThrottlePoint&, const FullThrottlePoint&) = default;
};

// What the lap braking zones and events read of one analysed corner.
struct CornerSummary {
  std::int32_t corner_number = 0;
  double start_distance = 0.0;
  std::optional<BrakingZone> braking_zone;
  bool direction_positive = false;  // the corner's lateral G sums positive
  std::optional<EventPosition> turn_in_position;
  double apex_distance = 0.0;
  // The corner's exit is faster than its lowest speed: braking begun at or
  // before this apex is this corner's, not the next one's.
  bool own_apex = true;
  double mean_abs_lat_g = 0.0;
  double max_abs_lat_g = 0.0;
  std::optional<FullThrottlePoint> full_throttle;
  std::optional<EventPosition> full_throttle_position;
  friend bool operator==(const CornerSummary&, const CornerSummary&) = default;
};

// One braking zone of a lap; a zone across the start/finish line has its
// start distance above its end distance.
struct LapBrakingZone {
  std::optional<std::int32_t> corner_number;
  double start_distance = 0.0;
  double end_distance = 0.0;
  EventPosition brake_on;
  EventPosition brake_off;
  double peak_decel_g = 0.0;
  friend bool operator==(const LapBrakingZone&, const LapBrakingZone&) = default;
};

enum class LapEventKind : std::uint8_t {
  BrakeOn = 0,
  BrakeOff = 1,
  TurnIn = 2,
  Apex = 3,
  FullThrottle = 4
};

struct LapBrakingEvent {
  std::optional<std::int32_t> corner_number;
  double distance = 0.0;
  double value = 0.0;
  std::uint8_t kind = 0;  // a LapEventKind
  friend bool operator==(const LapBrakingEvent&, const LapBrakingEvent&) = default;
};

// The working record of a zone found on the lap's own samples: a
// deceleration run with its start and end positions between samples.
struct LapZone {
  DecelerationRun run;
  EventPosition brake_on;
  EventPosition brake_off;
  friend bool operator==(const LapZone&, const LapZone&) = default;
};

// Reduces analysed corners to what the braking zones and events read.
std::vector<CornerSummary> corner_summaries(const LapTelemetryData& lap,
                                            std::span<const PendingCornerAnalysis> analyses);

// Deceleration runs split by brake applications, then pressure zones that
// absorb the runs they overlap, sorted by start sample.
std::vector<LapZone> lap_zones(const LapTelemetryData& lap);

std::vector<LapBrakingZone> detect_lap_braking_zones(const LapTelemetryData& lap,
                                                     std::span<const CornerSummary> corners);

// The lap's corners analysed, their zones found, and every event ordered by
// distance (ties keep corner events before the zones' brake events).
std::vector<LapBrakingEvent> lap_braking_events(const LapTelemetryData& lap);

// The point where the brake first falls below 2 after the first sample above
// 5 in [start, end]; the fallback when no sample exceeds 5.
EventPosition brake_release_event(const LapTelemetryData& lap, std::size_t start, std::size_t end,
                                  const EventPosition& fallback);

// The same two answers for many zones of one lap: the next sample above 5
// and the next release (below 2, or not a number) after every sample are
// found once, so a zone's release is not searched for to the end of the lap
// again for each zone.
class BrakeReleaseSearch {
 public:
  explicit BrakeReleaseSearch(const LapTelemetryData& lap);
  EventPosition event(std::size_t start, std::size_t end, const EventPosition& fallback) const;
  double distance(const LapZone& zone) const;

 private:
  const LapTelemetryData& lap_;
  std::vector<std::size_t> next_on_;   // per sample; brake.size() when none follows
  std::vector<std::size_t> next_off_;  // per sample below min(brake, d) sizes; that size when none
};

}  // namespace telemetry
