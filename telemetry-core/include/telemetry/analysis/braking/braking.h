// Where a lap decelerates and where the driver brakes for a corner:
// deceleration runs of the longitudinal-G trace, the braking zone that serves
// one corner with its brake-on, brake-end and release positions, and the
// braking zones of a plain list of telemetry points. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/analysis/corners/corner.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct TelemetrySample;

struct DecelerationRun {
  double start_distance = 0.0;
  double end_distance = 0.0;
  double start_speed = 0.0;
  double end_speed = 0.0;
  double peak_decel_g = 0.0;
  double duration_s = 0.0;
  std::size_t start_index = 0;
  std::size_t end_index = 0;
  friend bool operator==(const DecelerationRun&, const DecelerationRun&) = default;
};

struct BrakingZone {
  std::optional<double> start_pressure;  // present when pressure decided the zone
  std::optional<double> peak_pressure;
  std::optional<double> end_pressure;
  double start_distance = 0.0;
  double end_distance = 0.0;
  double release_distance = 0.0;
  double start_speed = 0.0;
  double end_speed = 0.0;
  double release_speed = 0.0;
  double peak_decel_g = 0.0;
  double duration_s = 0.0;
  double release_duration_s = 0.0;
  std::size_t start_index = 0;
  std::size_t end_index = 0;
  std::size_t release_index = 0;
  bool has_pressure_data = false;
  friend bool operator==(const BrakingZone&, const BrakingZone&) = default;
};

// The brake-on, brake-end and brake-release positions of a zone.
struct BrakingPointAnalysis {
  EventPosition brake_on;
  EventPosition brake_end;
  EventPosition brake_release;
  friend bool operator==(const BrakingPointAnalysis&, const BrakingPointAnalysis&) = default;
};

struct PointBrakingZone {
  std::optional<double> start_lat;
  std::optional<double> start_lon;
  std::optional<double> end_lat;
  std::optional<double> end_lon;
  double start_distance = 0.0;
  double end_distance = 0.0;
  double start_speed = 0.0;
  double min_speed = 0.0;
  double peak_value = 0.0;
  std::int64_t duration_ms = 0;
  double shed_rate_mph_per_s = 0.0;
  std::uint32_t zone_number = 0;
};

std::vector<DecelerationRun> find_decel_runs(const LapTelemetryData& lap, double onset_g,
                                             double release_g, double min_duration_s);
DecelerationRun refine_braking_zone_edges(const LapTelemetryData& lap, const DecelerationRun& run,
                                          double onset_g, double release_g);
std::vector<DecelerationRun> default_decel_zones(const LapTelemetryData& lap);

// Searches back from the corner's apex; every caller passes 200 m.
std::optional<BrakingZone> find_braking_zone_before_corner(const LapTelemetryData& lap,
                                                           const Corner& corner,
                                                           double look_back_m);
// The same with the lap's pressure test already taken (lap_has_brake_pressure).
std::optional<BrakingZone> find_braking_zone_before_corner(const LapTelemetryData& lap,
                                                           const Corner& corner, double look_back_m,
                                                           bool has_pressure);
// Brake pressure decides the zones: the brake list covers the distances and
// more than two samples exceed 5.
bool lap_has_brake_pressure(const LapTelemetryData& lap);
BrakingPointAnalysis refine_braking_point(const LapTelemetryData& lap, const BrakingZone& zone);
BrakingZone sample_marks(const BrakingPointAnalysis& events, const LapTelemetryData& lap,
                         const BrakingZone& zone);
std::optional<BrakingZone> located_braking_zone(const LapTelemetryData& lap, const Corner& corner,
                                                double look_back_m);

// Which corner braking can serve. Braking that begins at or before the apex
// of the corner before is that corner's, never this one's. A corner counts as
// the one before only when it has an apex of its own: one still slowing at
// its exit (its exit no faster than its lowest speed) is crossed on the way to
// what follows, and braking begun inside it may serve the next corner.
// Distances lie on a closed lap of `period` metres; on an open axis (a period
// that is not above 0) they are taken as they are.
bool has_apex_of_its_own(const Corner& corner);
// How far back from `apex` the nearest apex of another corner of its own
// lies; none when there is none.
std::optional<double> previous_apex_back(std::span<const Corner> corners, double apex,
                                         double period);
// Whether braking that begins at `start` may serve the corner at `apex`,
// whose previous apex lies `back` behind it.
bool braking_may_serve(double apex, double start, std::optional<double> back, double period);

// The same previous apexes for every corner of a lap at once: the apexes are
// sorted once, so each corner's is found by a binary search rather than a
// pass over every corner.
class PreviousApexes {
 public:
  // The apex distances of the corners that have an apex of their own.
  PreviousApexes(std::vector<double> own_apexes, double period);
  std::optional<double> back_from(double apex) const;
  double period() const { return period_; }

 private:
  std::vector<double> apexes_;  // the finite ones, placed on the lap and sorted
  double period_ = 0.0;
};

std::vector<PointBrakingZone> detect_braking_zones_from_points(
    std::span<const TelemetrySample> points);

}  // namespace telemetry
