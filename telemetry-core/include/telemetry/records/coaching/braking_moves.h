// The classification of a braking move against the reference lap's, with its evidence.
// Part of the coaching records (records/coaching.h); their JSON form is in
// records/coaching_json.h.
#pragma once

#include <cstdint>
#include <optional>

namespace telemetry {

enum class BrakingMove : std::uint8_t {
  ShorterZone,
  BrakeLater,
  ReleaseEarlier,
  BrakeLighter,
  BrakeEarlier
};
enum class BrakingMoveQuality : std::uint8_t { Measured, ThinEvidence };

struct BrakingMoveEvidence {
  double start_distance_delta = 0.0;
  double end_distance_delta = 0.0;
  double length_delta = 0.0;
  double peak_decel_delta = 0.0;
  double duration_delta = 0.0;
  std::optional<double> release_distance_delta;
  std::optional<double> speed_shed_rate_delta;
  friend bool operator==(const BrakingMoveEvidence&, const BrakingMoveEvidence&) = default;
};

struct BrakingMoveClassification {
  std::optional<BrakingMove> primary;
  std::optional<BrakingMove> secondary;
  BrakingMoveQuality quality = BrakingMoveQuality::Measured;
  BrakingMoveEvidence evidence;
  friend bool operator==(const BrakingMoveClassification&,
                         const BrakingMoveClassification&) = default;
};

}  // namespace telemetry
