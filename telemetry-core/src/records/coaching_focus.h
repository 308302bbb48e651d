// The request of the coaching focus choice: two traversals of one segment
// (side `a`, coached; side `b`, the reference), each with its metrics, its
// technique and its racing line, plus the segment's line thresholds and the
// corner's priority. The answer, a CoachingFocusKind, is read here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/segments/line.h"
#include "records/segments/technique.h"
#include "json/schema.h"

namespace telemetry {

// Value order matters because the texts below are given by position. RepeatReference is a choice
// of its own, so an answer always names one of these.
enum class CoachingFocusKind : std::uint8_t {
  ThrottleSooner,
  ProgressiveRelease,
  CarryMinimumSpeed,
  UseExitRoad,
  LaterApex,
  WiderEntry,
  RepeatReference
};

// Empty optionals keep a missing metric apart from a measured 0. The time is a double in
// milliseconds, not in seconds.
struct CoachingFocusMetrics {
  std::optional<double> min_speed_mph;
  std::optional<double> exit_speed_mph;
  std::optional<double> time_ms;
  friend bool operator==(const CoachingFocusMetrics&, const CoachingFocusMetrics&) = default;
};

// Metrics and technique are always present as objects, though metrics may be empty inside; the
// line can be missing as a whole, so test it before use.
struct CoachingFocusSide {
  CoachingFocusMetrics metrics;
  SegmentTechnique technique;
  std::optional<TraversalLine> line;
  friend bool operator==(const CoachingFocusSide&, const CoachingFocusSide&) = default;
};

struct CoachingFocusRequest {
  CoachingFocusSide a;
  CoachingFocusSide b;
  // Named segment, but it holds line thresholds and not the segment itself.
  std::optional<LineThresholds> segment;
  std::optional<std::uint8_t> corner_priority;
  friend bool operator==(const CoachingFocusRequest&, const CoachingFocusRequest&) = default;
};

}  // namespace telemetry

namespace telemetry::json {

// Seven texts for seven enumerators, paired by position.
TELEMETRY_JSON_ENUM(CoachingFocusKind, "throttle_sooner", "progressive_release",
                    "carry_minimum_speed", "use_exit_road", "later_apex", "wider_entry",
                    "repeat_reference");

// With all three keys kDefaulted, the metrics have no mandatory member.
template <>
struct Schema<CoachingFocusMetrics> {
  using R = CoachingFocusMetrics;
  static constexpr std::string_view name = "CoachingFocusMetrics";
  static constexpr auto fields =
      field_list(field<&R::min_speed_mph>("min_speed_mph", kDefaulted),
                      field<&R::exit_speed_mph>("exit_speed_mph", kDefaulted),
                      field<&R::time_ms>("time_ms", kDefaulted));
};

// No key is required, so a side is tied to no minimum content; code that uses it must cope with
// empty metrics and no line.
template <>
struct Schema<CoachingFocusSide> {
  using R = CoachingFocusSide;
  static constexpr std::string_view name = "CoachingFocusSide";
  static constexpr auto fields = field_list(field<&R::metrics>("metrics", kDefaulted),
                                                 field<&R::technique>("technique", kDefaulted),
                                                 field<&R::line>("line", kDefaulted));
};

// Both sides are required, since a focus comes from comparing them. They share one type, so
// swapping them compiles and reverses who is coached.
template <>
struct Schema<CoachingFocusRequest> {
  using R = CoachingFocusRequest;
  static constexpr std::string_view name = "CoachingFocusRequest";
  static constexpr auto fields =
      field_list(field<&R::a>("a", kRequired), field<&R::b>("b", kRequired),
                      field<&R::segment>("segment", kDefaulted),
                      field<&R::corner_priority>("corner_priority", kDefaulted));
};

}  // namespace telemetry::json
