// The live coaching configuration that a RaceBox live session keeps as a
// parsed value and reads when it starts or validates a configuration, the
// track-layout candidates of the live layout matcher, and the marker route
// status that the session's corner options report. These records are read
// only from parsed values (members in key order, unknown keys skipped,
// messages without position); the decoders check kinds only, ranges are the
// live session's to check.
// The JSON schemas and codecs of these records: analysis/live/coaching_config_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/json/core.h"
#include "telemetry/json/value.h"

namespace telemetry {

enum class CoachingMode : std::uint8_t { Off, FocusTurn, LapTime, TopOpportunity };
enum class SpeedUnit : std::uint8_t { Kph, Mph };
enum class DirectionHint : std::uint8_t { Forward, Reverse };
enum class Direction : std::uint8_t { Clockwise, Counterclockwise, Both };
// Where a configured marker landed on the circuit route; written only.
enum class MarkerRouteStatus : std::uint8_t {
  Resolved,
  Absent,
  OffRoute,
  OutsideApproach,
  Ambiguous,
  Disagrees,
  Reversed
};

struct MarkerConfig {
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> lap_fraction;
  friend bool operator==(const MarkerConfig&, const MarkerConfig&) = default;
};

struct CornerConfig {
  double ref = 0.0;
  std::string label;
  std::optional<std::string> name;
  double position = 0.0;
  double start_position = 0.0;
  double end_position = 0.0;
  friend bool operator==(const CornerConfig&, const CornerConfig&) = default;
};

struct TurnRecordConfig {
  double ref = 0.0;
  std::optional<double> priority_override;
  std::optional<MarkerConfig> brake_marker;
  std::optional<MarkerConfig> report_card;
  friend bool operator==(const TurnRecordConfig&, const TurnRecordConfig&) = default;
};

struct CoachingConfig {
  std::uint32_t version = 0;
  std::vector<CornerConfig> corners;
  std::optional<std::vector<std::array<double, 2>>> annotation_line;  // [longitude, latitude]
  std::optional<DirectionHint> direction_hint;
  std::vector<TurnRecordConfig> turn_records;
  CoachingMode mode = CoachingMode::Off;
  std::optional<double> focus_turn_ref;
  SpeedUnit speed_unit = SpeedUnit::Kph;
  std::optional<std::uint32_t> route_latency_ms;
  friend bool operator==(const CoachingConfig&, const CoachingConfig&) = default;
};

struct CandidateInput {
  std::string track_id;
  std::string layout_id;
  std::string track_name;
  std::string layout_name;
  Direction direction = Direction::Clockwise;
  std::vector<std::array<double, 2>> coordinates;
  double start_finish_position = 0.0;
  friend bool operator==(const CandidateInput&, const CandidateInput&) = default;
};

json::Result<CandidateInput> candidate_input_from_value(const json::Value& v);

// The texts of the configuration's enumerations in a value tree.
json::Value speed_unit_value(SpeedUnit unit);
json::Value direction_hint_value(DirectionHint hint);

}  // namespace telemetry
