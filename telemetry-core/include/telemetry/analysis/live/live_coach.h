// The live coach: what it keeps between fixes (short histories of the newest
// samples, per-corner readings, the cue logs), how it judges a corner each
// time the car passes the corner's exit, what it decides to say, how a cue is
// fitted into the straights ahead and published on a steady straight, how it
// follows the driving direction and the focus turn, and its one-line status.
//
// The live session hands it one CoachTick per accepted fix; the host speaks
// a published cue's utterance and reports its fate back. All times are the
// session's GPS clock in ms; distances are lap distances in metres.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "telemetry/analysis/live/coach_setup.h"
#include "telemetry/analysis/live/ring.h"
#include "telemetry/analysis/live/spoken_cue.h"
#include "telemetry/analysis/live/live_enums.h"
#include "telemetry/racebox/session.h"
#include "telemetry/track/route.h"

namespace telemetry {

// Handed to the coach after every accepted fix that has a predecessor.
struct CoachTick {
  std::uint32_t lap_number_before = 0;
  std::uint8_t lap_timed_before = 2;  // 2: the lap number did not change
  std::int64_t completed_lap_ms = 0;
  std::uint32_t completed_lap_number = 0;
  std::uint8_t completed_lap_valid = 2;  // 2: no lap completed on this fix
  RaceBoxDataMessage message;
  double route_distance_m = 0.0;
  double session_clock_ms = 0.0;
  double direction = 0.0;
  std::uint32_t lap_number = 0;
  bool lap_timed = false;
};

struct Reading {
  std::optional<double> brake_onset;  // lap distance
  std::optional<double> onset_speed;  // km/h
  double segment_ms = 0.0;
  double entry_speed_kph = 0.0, min_speed_kph = 0.0, exit_speed_kph = 0.0;
  double approach_speed = 0.0;  // km/h
  double accuracy = 0.0;        // m
  double interval = 0.0;        // s
  double braking_level = 0.0;   // m/s²
};

struct Floors {
  double time_ms = 0.0, entry_kph = 0.0, min_kph = 0.0, exit_kph = 0.0, marker_m = 0.0;
};

struct LapEvaluation {
  std::uint32_t lap_number = 0;
  bool clean = false;
  bool outlier = false;
  std::optional<Reading> reading;
  std::optional<double> typical_delta_ms;
  std::optional<Floors> floors;
};

struct CornerHistory {
  std::optional<double> best_segment_ms;
  std::optional<LapEvaluation> last;
  Ring<Reading> readings{20};
  std::uint32_t clean_count = 0, unclean_count = 0, outlier_count = 0;
  // The lap length of the readings' distances; when positive, brake onsets
  // either side of the finish line are medianed the short way round.
  double lap_length = 0.0;
};

struct CornerRow {
  std::optional<double> brake_marker;  // lap distance
  std::optional<double> report_card;
  bool evaluated = false;
  std::uint32_t evaluated_lap = 0;
  double entry = 0.0, apex = 0.0, exit = 0.0;
  double exit_straight = 0.0;
  bool driver_priority = false;
  std::uint8_t geometric_priority = 3;
  std::uint8_t priority = 3;
};

enum class CueOutcomeName : std::uint8_t {
  Spoken,
  SuppressedReferenceSet,
  SuppressedInsideFloor,
  SuppressedNoRoom,
  SuppressedOutlier,
  SuppressedUnclean,
  SuppressedNotStraight,
  SuppressedNoCornerMap
};
inline constexpr std::size_t kOutcomeCounters = 9;  // the eight outcomes and at_marker

enum class DeliveryOutcome : std::uint8_t {
  OutcomeUnknown,
  Finished,
  StoppedAbort,
  DroppedStale,
  DroppedBusy,
  DroppedInterrupted,
  DroppedRouteUnavailable,
  Muted
};
enum DeliveryCounter : std::uint8_t {
  kCuesPublished,
  kCuesSpoken,
  kCuesAborted,
  kDroppedStale,
  kDroppedBusy,
  kDroppedInterrupted,
  kDroppedRouteUnavailable,
  kCuesMuted,
  kOutcomeUnknown,
  kAbortsIssued,
  kDeliveryCounters
};

struct Cue {
  std::uint32_t seq = 0;
  std::uint32_t lap_number = 0;
  bool lap_scope = false;  // "lap", else "turn"
  std::optional<double> turn_ref;
  CueKind kind = CueKind::ReferenceSet;
  std::string utterance;
  std::uint64_t words = 0;
  std::uint32_t budget_ms = 0;
  std::optional<std::int64_t> segment_delta_ms;
  std::optional<double> metric_delta;
};

struct PendingCue {
  Cue cue;
  double earliest_start = 0.0, latest_start = 0.0;  // distance travelled from the scheduling point
  double speed_mps = 0.0;
  bool deferred = false;
  double scheduling_point = 0.0;
  bool published = false;
  std::optional<CueMarkerPosition> marker;
};

struct CueOutcome {
  std::uint32_t lap_number = 0;
  bool lap_scope = false;
  std::optional<double> turn_ref;
  std::optional<CueKind> kind;
  CueOutcomeName outcome = CueOutcomeName::Spoken;
  bool deferred = false;
  std::optional<CueMarkerPosition> marker;
  std::optional<std::int64_t> segment_delta_ms;
};

struct OutcomeLog {
  Ring<CueOutcome> entries{100};
  std::array<std::uint32_t, kOutcomeCounters> counts{};
};

struct CueDelivery {
  std::uint32_t seq = 0;
  std::uint32_t lap_number = 0;
  bool lap_scope = false;
  std::optional<double> turn_ref;
  CueKind kind = CueKind::ReferenceSet;
  DeliveryOutcome outcome = DeliveryOutcome::OutcomeUnknown;
  bool muted = false;
};

struct DeliveryLog {
  Ring<CueDelivery> entries{100};
  std::array<std::uint32_t, kDeliveryCounters> counts{};
};

struct CoachSample {
  double time = 0.0, pos = 0.0, speed = 0.0, lateral_g = 0.0, longitudinal_g = 0.0, accuracy = 0.0;
};
struct SpeedEntry {
  double time = 0.0, speed_mps = 0.0, longitudinal_g = 0.0;
};
struct MotionEntry {
  double time = 0.0, heading = 0.0, speed_mps = 0.0;
  bool imu_trusted = true;
  double longitudinal_g = 0.0;
};

enum class FocusState : std::uint8_t { NotUsed, NoneChosen, Chosen };

struct LiveCoach {
  PreparedCoaching prepared;
  double observed_direction = 0.0;
  std::vector<CornerRow> rows;
  std::vector<std::size_t> order;
  std::vector<CornerHistory> histories;
  Ring<CoachSample> samples{2048};
  Ring<double> intervals{50};
  Ring<SpeedEntry> speeds{512};
  Ring<MotionEntry> motion{64};
  Ring<double> lap_times{20};
  std::optional<double> best_lap_ms;
  double imu_timer_a = 0.0, imu_timer_b = 0.0;
  bool imu_disagrees = false;
  std::optional<double> straight_start;
  bool steady = false;
  std::optional<PendingCue> pending;
  std::optional<Cue> active;
  bool abort_flag = false;
  std::optional<std::uint32_t> abort_seq;
  OutcomeLog outcomes;
  DeliveryLog deliveries;
  std::uint32_t cue_seq = 0;
  // Focus turn of "top_opportunity" mode.
  FocusState focus = FocusState::NotUsed;
  std::size_t focus_corner = 0;
  std::optional<std::uint32_t> last_reviewed_lap;
  std::uint32_t clean_laps = 0, laps_since_chosen = 0;
  std::uint8_t closed_gap_streak = 0;
  bool spoken_on_lap = false;
  std::uint32_t last_spoken_lap = 0;
  // Marker memory.
  std::optional<double> first_marker_offset;
  std::optional<double> last_spoken_marker;
  std::optional<std::pair<std::uint32_t, double>> awaited_marker_cue;  // seq, metric
  // GPS pause.
  double resume_time = 0.0;
  bool resume_pending = false;
  // Stationary state, kept by the live session.
  std::optional<double> stationary_start;
  bool stationary = false;
  double latest_accuracy = 0.0;
  double peak_speed = 0.0;
  bool annotations_off_route = false;
  bool muted = false;
  // Scratch room for a corner's trace.
  std::vector<double> scratch_accuracies;
};

// What the live session keeps as its coach.
struct NoCoach {};
struct LapTimeCoach {
  OutcomeLog outcomes;
};
using CoachKind = std::variant<NoCoach, CoachOff, CoachUnavailable, LapTimeCoach, LiveCoach>;

struct CoachStatus {
  std::string_view status;
  std::optional<std::string_view> reason;
};

std::optional<Reading> typical_reading(const CornerHistory& history);

std::uint64_t count_words(std::string_view text);
std::uint64_t count_spoken_words(std::string_view text);
// 65250 ms → "1:05.250"; "65.250".
std::string format_lap_time(double ms);
std::string format_seconds(double ms);

}  // namespace telemetry
