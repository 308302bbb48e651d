// The enumerations of reference consistency (event table, statistics and
// results): closed lists stored as their position, crossing the JSON
// boundary as texts; with their member writers and text conversions.
// The JSON schemas and codecs of these records: analysis/reference/reference_enums_json.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace telemetry {

// The five reference points of a turn, in the order every metric list is
// scanned.
enum class ReferenceMetricKey : std::uint8_t { BrakeOn, TurnIn, BrakeOff, MinSpeed, ThrottleOn };
inline constexpr std::size_t kReferenceMetricCount = 5;
// The signal an event was searched in; InferredDecel, LateralG and
// InferredDrive rest on acceleration.
enum class ReferenceMetricInput : std::uint8_t {
  MeasuredBrake,
  InferredDecel,
  Steering,
  LateralG,
  Speed,
  MeasuredThrottle,
  InferredDrive
};
// In the order of the rules that give them.
enum class ReferenceMetricStatus : std::uint8_t {
  NotResolvable,
  Absent,
  Mixed,
  InsufficientLaps,
  Broad,
  ResolutionLimited,
  Measured
};
enum class LapExclusion : std::uint8_t {
  InvalidLap,
  OffSharedAxis,
  NotSelected,
  WindowUnresolved,
  TelemetryGap
};
enum class OffsetFrame : std::uint8_t { Layout, Linear };
enum class MetricExclusion : std::uint8_t {
  InputMismatch,
  NoChannelCoverage,
  SearchEdge,
  LapNotResolvable
};
enum class MarkerUnavailableReason : std::uint8_t { LayoutUnmatched };
enum class GSource : std::uint8_t { Measured, DerivedSpeed, DerivedGps, Mixed };
enum class ReferenceAnchor : std::uint8_t { OfficialApex, WindowMidpoint, ReferenceApex };
enum class ReferenceVerdictKind : std::uint8_t { FirmUp, Repeatable, Insufficient };
enum class ReferenceTurnProvenance : std::uint8_t { Explicit, Detected };

// True for the inputs that rest on acceleration.
inline constexpr bool input_from_acceleration(ReferenceMetricInput i) {
  return i == ReferenceMetricInput::InferredDecel || i == ReferenceMetricInput::LateralG ||
         i == ReferenceMetricInput::InferredDrive;
}

}  // namespace telemetry
