// Live lap timing from RaceBox data messages, one message at a time: a
// session clock built from GPS time (never the system clock), the car's
// progress along the circuit route, the driving direction, finish-line
// crossings, completed laps, the current lap's time-at-distance profile and
// the live delta against the best lap or the session optimal. Implausible
// data never fails: it breaks timing and the snapshot says "invalid_lap".
// When the configuration carries a coaching block the session holds a coach
// and hands it every accepted fix.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/live/live_coach.h"
#include "telemetry/analysis/live/ring.h"
#include "telemetry/error/error.h"
#include "telemetry/racebox/session.h"
#include "telemetry/track/route.h"

namespace telemetry {

inline constexpr std::size_t kProfileBins = 2048;

struct CompletedLap {
  std::uint32_t lap_number = 0;
  std::int64_t time_ms = 0;
  std::int64_t completed_at_ms = 0;
  bool valid = false;
  std::optional<double> start_crossing_interval_ms;
  double end_crossing_interval_ms = 0.0;
};

struct LiveOptimalSector {
  double end_bin = 0.0;
  double best_ms = 0.0;
  std::uint32_t best_lap = 0;
};

struct LiveOptimal {
  std::vector<double> boundaries;  // bins from the finish line in coordinate order
  std::vector<LiveOptimalSector> sectors;
  std::optional<std::vector<double>> profile;  // bin 2048: the optimal lap time
};

struct PreviousTime {
  std::optional<std::int64_t> unix_ms;
  std::uint32_t itow_ms = 0;
};

struct PreviousFix {
  RouteVector point;
  double route_distance_m = 0.0;
  double clock_ms = 0.0;
};

struct LiveSession {
  CircuitRoute route;
  std::optional<PreviousTime> previous_time;
  double session_clock_ms = 0.0;
  std::optional<PreviousFix> previous_fix;
  double direction = 0.0;
  double direction_evidence_m = 0.0;
  std::uint32_t lap_number = 0;
  std::optional<double> lap_start_ms;
  std::optional<double> lap_start_interval_ms;
  double lap_progress_m = 0.0;
  double max_lap_progress_m = 0.0;
  bool armed = false;
  bool lap_timed = false;
  bool lap_invalid = false;
  std::optional<std::int64_t> last_lap_ms;
  std::optional<std::int64_t> best_lap_ms;
  std::optional<std::int64_t> delta_ms;
  Ring<CompletedLap> completed_laps{100};
  std::vector<double> lap_profile = std::vector<double>(kProfileBins + 1, 0.0);
  std::uint64_t profile_filled_to = 0;
  std::optional<std::vector<double>> best_lap_profile;
  std::optional<LiveOptimal> optimal;
  bool delta_from_optimal = false;
  CoachKind coach;
};

// Errors: those of reading the configuration and building the route.
std::expected<LiveSession, TelemetryError> live_session_new(std::string_view config_text);
// One data-message payload (80 bytes); the timing snapshot JSON.
std::expected<std::string, TelemetryError> push_live_payload(LiveSession& session,
                                                             std::span<const std::uint8_t> payload);
std::string interrupt_live_session(LiveSession& session);
std::string reset_live_session(LiveSession& session);
std::string timing_snapshot(const LiveSession& session);

// One decoded message, as the payload entry and the layout matcher feed it.
std::string coach_summary_json(const LiveSession& session);
std::expected<std::string, TelemetryError> corner_options_json(std::string_view config_text);
bool report_cue_delivery(LiveSession& session, std::uint32_t seq, std::string_view outcome);
bool set_coach_muted(LiveSession& session, bool muted);
std::expected<std::string, TelemetryError> preview_cue_utterance(std::string_view config_text);

inline constexpr std::string_view kLivePayloadSize = "Expected an 80-byte live RaceBox payload";
inline constexpr std::string_view kLiveWeekTime = "Invalid RaceBox GPS week time";

}  // namespace telemetry
