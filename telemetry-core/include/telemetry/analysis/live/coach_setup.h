// The coaching block of a timing configuration turned into what the live
// coach works with: the annotation line laid onto the circuit route, every
// corner placed on the lap as entry, apex and exit distances from the finish
// line, the brake and report-card markers resolved to route positions, and
// the driver's priority overrides. A block that cannot be used becomes the
// unavailable kind with a reason code; it never fails otherwise.
//
// Lap distance: metres from the finish line along the route in the driving
// direction, in [0, L).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "telemetry/analysis/live/coaching_config.h"
#include "telemetry/track/route.h"

namespace telemetry {

inline constexpr std::string_view kReasonInvalidConfig = "invalid_config";
inline constexpr std::string_view kReasonTooManyCorners = "too_many_corners";
inline constexpr std::string_view kReasonNoCorners = "no_corners";
inline constexpr std::string_view kReasonFocusTurnMissing = "focus_turn_missing";
inline constexpr std::string_view kReasonAnnotationsOffRoute = "annotations_off_route";

// The most samples the annotation line is cut into (one per 5 m): a line
// longer than 60 km is refused as an invalid configuration.
inline constexpr std::size_t kMaxAnnotationSamples = 12000;

// Route progress of evenly spaced samples of the annotation line, and the
// signed progress of one lap of the line.
struct AnnotationTable {
  std::vector<double> progress;
  double total = 0.0;
};

struct PreparedMarker {
  std::optional<double> progress;  // route progress when resolved
  MarkerRouteStatus status = MarkerRouteStatus::Absent;
};

struct PlacedCorner {
  double entry = 0.0, apex = 0.0, exit = 0.0;  // lap distances
  double widening = 0.0;
};

struct PreparedCorner {
  std::string label;
  double ref = 0.0;
  // The configured fractions of the annotation line.
  double position = 0.0, start_position = 0.0, end_position = 0.0;
  PlacedCorner placed;  // for the prepared direction
  PreparedMarker brake_marker, report_card;
  bool override_valid = false;
  std::uint8_t override_value = 0;
};

struct PreparedCoaching {
  AnnotationTable table;
  double direction_sign = 1.0;
  bool reversed = false;
  std::vector<PreparedCorner> corners;
  std::uint32_t route_latency_ms = 400;
  CoachingMode mode = CoachingMode::Off;
  SpeedUnit speed_unit = SpeedUnit::Kph;
  std::optional<DirectionHint> direction_hint;
  std::optional<double> focus_turn_ref;
  bool latency_configured = false;
};

struct CoachOff {};
struct CoachUnavailable {
  std::string_view reason;
};
struct CoachLapTimeOnly {};

using PreparedCoachKind =
    std::variant<CoachOff, CoachUnavailable, CoachLapTimeOnly, PreparedCoaching>;

// `coaching_text`: the coaching block as JSON text (not null).
PreparedCoachKind validate_coaching_config(std::string_view coaching_text,
                                           const CircuitRoute& route,
                                           std::span<const std::pair<double, double>> coordinates);

}  // namespace telemetry
