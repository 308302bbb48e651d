// The segments of a lap on the lap-fraction axis: turns (`SegmentDefinition`)
// and the straights between consecutive turns (`StraightSegmentDefinition`),
// their JSON forms, and the identities the system gives to the turns it
// detects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/schema.h"

namespace telemetry {

// The JSON strings given to TELEMETRY_JSON_ENUM below stand in enumerator order, here and for
// SegmentProvenance, so a new enumerator needs its string at the same position.
enum class SegmentKind : std::uint8_t { Turn, Straight };
enum class SegmentProvenance : std::uint8_t { Explicit, InferredAnnotation, Detected };

// The three fractions follow the direction of travel, not numeric order: a detected turn that runs
// across the start line can have start_frac 0.97 and end_frac 0.02. Code that takes end minus
// start has to allow for that wrap.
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
  // For a detected turn this holds the same k that is written into id and label, so the three must
  // change together.
  std::optional<std::uint32_t> turn_number;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
  // Compares every member, fractions included, with no tolerance; a NaN fraction makes a
  // definition unequal even to its own copy.
  friend bool operator==(const SegmentDefinition&, const SegmentDefinition&) = default;
};

struct StraightSegmentDefinition {
  std::string id;
  std::string label;
  std::optional<std::string> name;
  SegmentProvenance provenance = SegmentProvenance::Explicit;
  // The turns on either side are held as ids, so renaming a turn's id means updating the straights
  // that refer to it.
  std::string preceding_turn_id;
  std::string following_turn_id;
  // Unlike a turn's plain doubles, a straight's bounds may be absent, and the schema marks them
  // kOptional to match.
  std::optional<double> start_frac;
  std::optional<double> end_frac;
  bool window_unavailable = false;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
  friend bool operator==(const StraightSegmentDefinition&,
                         const StraightSegmentDefinition&) = default;
};

// Turn k (from 1) as detection names it.
SegmentDefinition detected_turn_definition(std::uint32_t k, double start_frac, double apex_frac,
                                           double end_frac);

// rem1(x): x modulo 1 taken into [0, 1).
double rem1(double x);

}  // namespace telemetry

namespace telemetry::json {

TELEMETRY_JSON_ENUM(SegmentKind, "turn", "straight");
TELEMETRY_JSON_ENUM(SegmentProvenance, "explicit", "inferred_annotation", "detected");

template <>
struct Schema<SegmentDefinition> {
  using R = SegmentDefinition;
  static constexpr std::string_view name = "SegmentDefinition";
  // A member added to the struct reaches JSON only through an entry here. window_unavailable is
  // kDefaulted for a turn but kRequired for a straight, so the two lists can't be copied from one
  // another.
  static constexpr auto fields = field_list(
      field<&R::id>("id", kRequired), field<&R::label>("label", kRequired),
      field<&R::name>("name", kOptional), field<&R::provenance>("provenance", kRequired),
      field<&R::start_frac>("start_frac", kRequired), field<&R::apex_frac>("apex_frac", kRequired),
      field<&R::end_frac>("end_frac", kRequired), field<&R::marker_only>("marker_only", kDefaulted),
      field<&R::window_unavailable>("window_unavailable", kDefaulted),
      field<&R::turn_number>("turn_number", kDefaulted),
      field<&R::short_name>("short_name", kDefaulted),
      field<&R::long_name>("long_name", kDefaulted));
};

template <>
struct Schema<StraightSegmentDefinition> {
  using R = StraightSegmentDefinition;
  static constexpr std::string_view name = "StraightSegmentDefinition";
  static constexpr auto fields = field_list(
      field<&R::id>("id", kRequired), field<&R::label>("label", kRequired),
      field<&R::name>("name", kOptional), field<&R::provenance>("provenance", kRequired),
      field<&R::preceding_turn_id>("preceding_turn_id", kRequired),
      field<&R::following_turn_id>("following_turn_id", kRequired),
      field<&R::start_frac>("start_frac", kOptional), field<&R::end_frac>("end_frac", kOptional),
      field<&R::window_unavailable>("window_unavailable", kRequired),
      field<&R::short_name>("short_name", kDefaulted),
      field<&R::long_name>("long_name", kDefaulted));
};

}  // namespace telemetry::json
