// The segments of a lap on the lap-fraction axis: turns (`SegmentDefinition`)
// and the straights between consecutive turns (`StraightSegmentDefinition`),
// their JSON forms, and the identities the system gives to the turns it
// detects.
// The JSON schemas and codecs of these records: analysis/segments/definition_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

enum class SegmentKind : std::uint8_t { Turn, Straight };
enum class SegmentProvenance : std::uint8_t { Explicit, InferredAnnotation, Detected };

struct SegmentDefinition {
  std::string id;
  std::string label;
  std::optional<std::string> name;
  SegmentProvenance provenance = SegmentProvenance::Explicit;
  double start_frac = 0.0;
  double apex_frac = 0.0;
  double end_frac = 0.0;
  bool marker_only = false;
  bool window_unavailable = false;
  std::optional<std::uint32_t> turn_number;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
  friend bool operator==(const SegmentDefinition&, const SegmentDefinition&) = default;
};

struct StraightSegmentDefinition {
  std::string id;
  std::string label;
  std::optional<std::string> name;
  SegmentProvenance provenance = SegmentProvenance::Explicit;
  std::string preceding_turn_id;
  std::string following_turn_id;
  std::optional<double> start_frac;
  std::optional<double> end_frac;
  bool window_unavailable = false;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
  friend bool operator==(const StraightSegmentDefinition&,
                         const StraightSegmentDefinition&) = default;
};

}  // namespace telemetry
