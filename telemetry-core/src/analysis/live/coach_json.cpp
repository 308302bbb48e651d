/*
 * Builds the JSON texts that describe a live coach, and passes delivery reports and mute requests
 * on to it. The status, the summary and the corner options each branch on which alternative a
 * coach variant holds, and give the full picture when corners could be prepared. Small writers
 * append members to an object their caller has opened, so they share one json::Writer and the
 * order of calls is the order in the text. The corner options and the cue preview start from
 * configuration text instead of a session, and run it through the same timing, route and coaching
 * steps first.
 */
#include "analysis/live/coach_json.h"

#include <algorithm>
#include <bit>
#include <numbers>

#include "analysis/live/live_coach_internal.h"
#include "analysis/live/spoken_cue_internal.h"
#include "telemetry/analysis/live/coaching_config_json.h"
#include "telemetry/analysis/live/live_session.h"
#include "telemetry/json/json.h"
#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

// Turns the flag into text for cues, outcomes and deliveries alike, so a reader can tell a
// whole-lap entry from a turn entry without testing whether turn_ref is there.
void write_scope(json::Writer& w, bool lap_scope) {
  w.key("scope");
  w.string(lap_scope ? "lap" : "turn");
}

// Keeps the key in place and writes null for a missing value. Other members here are left out
// altogether when they have no value, so choosing between this helper and a plain if changes the
// shape of the JSON.
void write_optional_number(json::Writer& w, std::string_view key, const std::optional<double>& v) {
  w.key(key);
  if (v) {
    w.f64(*v);
  } else {
    w.null();
  }
}

// A null reason goes with states that need no explanation, such as "off" or "available".
void write_reason(json::Writer& w, std::optional<std::string_view> reason) {
  w.key("reason");
  if (reason) {
    w.string(*reason);
  } else {
    w.null();
  }
}

// The "kind" member of a spoken cue and of its outcome.
void serialize_kind_field(json::Writer& w, CueKind kind) {
  w.key("kind");
  w.string(cue_kind_text(kind));
}

// Writes one complete object, so it can stand as the value of a key. turn_ref stays as null when
// there is none, while the two delta members are dropped, because a given cue may carry either,
// both or neither.
void write_cue(json::Writer& w, const Cue& cue) {
  w.begin_object();
  w.key("seq");
  w.uint(cue.seq);
  w.key("lap_number");
  w.uint(cue.lap_number);
  write_scope(w, cue.lap_scope);
  write_optional_number(w, "turn_ref", cue.turn_ref);
  serialize_kind_field(w, cue.kind);
  w.key("utterance");
  w.string(cue.utterance);
  w.key("words");
  w.uint(cue.words);
  w.key("budget_ms");
  w.uint(cue.budget_ms);
  // Tests that the optional is set, not that the number is non-zero, so a delta of 0 is still
  // written.
  if (cue.segment_delta_ms) {
    w.key("segment_delta_ms");
    w.sint(*cue.segment_delta_ms);
  }
  if (cue.metric_delta) {
    w.key("metric_delta");
    w.f64(*cue.metric_delta);
  }
  w.end_object();
}

// The switch has no default label, which lets a compiler warn when an enumerator is added without
// a case. The return after it covers a value outside the enumerators.
std::string_view marker_text(CueMarkerPosition m) {
  switch (m) {
    case CueMarkerPosition::AtMarker:
      return "at_marker";
    case CueMarkerPosition::BeforeMarker:
      return "before_marker";
    case CueMarkerPosition::PastMarker:
      return "past_marker";
  }
  return "at_marker";
}

std::string_view marker_status_text(MarkerRouteStatus s) { return json::enum_text(s); }

// Adds the two members "counts" and "laps" to the object the caller has open. Both the lap-time
// coach and the full coach use it, so their summaries share this part.
void write_outcome_log(json::Writer& w, const OutcomeLog& log) {
  // Each name labels the counter at the same index in log.counts, so the order here must follow
  // the order in which the counters are numbered. The array takes its size from kOutcomeCounters:
  // a surplus name fails to compile, but a missing one leaves an empty string that would be
  // written as a key.
  static constexpr std::array<std::string_view, kOutcomeCounters> kNames{"spoken",
                                                                         "suppressed_reference_set",
                                                                         "suppressed_inside_floor",
                                                                         "suppressed_no_room",
                                                                         "suppressed_outlier",
                                                                         "suppressed_unclean",
                                                                         "suppressed_not_straight",
                                                                         "suppressed_no_corner_map",
                                                                         "at_marker"};
  w.key("counts");
  w.begin_object();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    w.key(kNames[i]);
    w.uint(log.counts[i]);
  }
  w.end_object();
  w.key("laps");
  w.begin_array();
  for (std::size_t i = 0; i < log.entries.size(); ++i) {
    // Entries are read by index through the log's own operator, so they come out in the order that
    // the log presents them.
    const CueOutcome& o = log.entries[i];
    w.begin_object();
    w.key("lap_number");
    w.uint(o.lap_number);
    write_scope(w, o.lap_scope);
    // Unlike in a cue, a missing turn_ref is left out here and not written as null. The same goes
    // for kind, marker and segment_delta_ms, while lap_number, scope, outcome and deferred are
    // present in every entry.
    if (o.turn_ref) {
      w.key("turn_ref");
      w.f64(*o.turn_ref);
    }
    if (o.kind) {
      serialize_kind_field(w, *o.kind);
    }
    w.key("outcome");
    w.string(cue_outcome_text(o.outcome));
    w.key("deferred");
    w.boolean(o.deferred);
    if (o.marker) {
      w.key("marker");
      w.string(marker_text(*o.marker));
    }
    if (o.segment_delta_ms) {
      w.key("segment_delta_ms");
      w.sint(*o.segment_delta_ms);
    }
    w.end_object();
  }
  w.end_array();
}

// Adds "cue_counts" and "cues", names chosen apart from the "counts" and "laps" of the outcome log
// because the summary writes both logs into one object.
void write_delivery_log(json::Writer& w, const DeliveryLog& log) {
  // Matched to log.counts by index, as with the outcome names, so a new delivery counter needs its
  // name at the same position.
  static constexpr std::array<std::string_view, kDeliveryCounters> kNames{
      "cues_published",
      "cues_spoken",
      "cues_aborted",
      "dropped_stale",
      "dropped_busy",
      "dropped_interrupted",
      "dropped_route_unavailable",
      "cues_muted",
      "outcome_unknown",
      "aborts_issued"};
  w.key("cue_counts");
  w.begin_object();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    w.key(kNames[i]);
    w.uint(log.counts[i]);
  }
  w.end_object();
  w.key("cues");
  w.begin_array();
  for (std::size_t i = 0; i < log.entries.size(); ++i) {
    const CueDelivery& d = log.entries[i];
    w.begin_object();
    w.key("seq");
    w.uint(d.seq);
    w.key("lap_number");
    w.uint(d.lap_number);
    write_scope(w, d.lap_scope);
    write_optional_number(w, "turn_ref", d.turn_ref);
    serialize_kind_field(w, d.kind);
    w.key("outcome");
    w.string(delivery_outcome_text(d.outcome));
    w.end_object();
  }
  w.end_array();
}

// Serves both a corner's typical reading and the reading inside a lap evaluation, so a change of
// members shows in both places. The brake onset is left out when the reading has none.
void write_reading(json::Writer& w, const Reading& r) {
  w.begin_object();
  w.key("segment_ms");
  w.f64(r.segment_ms);
  w.key("entry_speed_kph");
  w.f64(r.entry_speed_kph);
  w.key("min_speed_kph");
  w.f64(r.min_speed_kph);
  w.key("exit_speed_kph");
  w.f64(r.exit_speed_kph);
  if (r.brake_onset) {
    w.key("brake_onset_m");
    w.f64(*r.brake_onset);
  }
  w.end_object();
}

// A lap reading's "floors" member (written only when the reading has them).
void serialize_floors_field(json::Writer& w, const Floors& f) {
  w.key("floors");
  w.begin_object();
  w.key("time_ms");
  w.f64(f.time_ms);
  w.key("entry_kph");
  w.f64(f.entry_kph);
  w.key("min_kph");
  w.f64(f.min_kph);
  w.key("exit_kph");
  w.f64(f.exit_kph);
  w.key("marker_m");
  w.f64(f.marker_m);
  w.end_object();
}

// reading, typical_delta_ms and floors are independent of one another: each is written when it is
// set, so an evaluation can shrink to its lap number and the two flags.
void write_evaluation(json::Writer& w, const LapEvaluation& e) {
  w.begin_object();
  w.key("lap_number");
  w.uint(e.lap_number);
  w.key("clean");
  w.boolean(e.clean);
  w.key("outlier");
  w.boolean(e.outlier);
  if (e.reading) {
    w.key("reading");
    write_reading(w, *e.reading);
  }
  if (e.typical_delta_ms) {
    w.key("typical_delta_ms");
    w.f64(*e.typical_delta_ms);
  }
  if (e.floors) serialize_floors_field(w, *e.floors);
  w.end_object();
}

// A turn record's "last" member: its latest lap reading, or null.
void serialize_last_field(json::Writer& w, const std::optional<LapEvaluation>& last) {
  w.key("last");
  if (last) {
    write_evaluation(w, *last);
  } else {
    w.null();
  }
}

std::string_view priority_source(bool driver) { return driver ? "driver" : "geometry"; }

// Replaces Resolved with Reversed once the car is seen driving against the direction the corners
// were prepared for. An observed direction of 0.0 means none is known yet and changes nothing.
// With direction_sign 1.0, an observed -1.0 turns Resolved into Reversed, while OffRoute stays
// OffRoute, since a marker that never resolved keeps its own cause.
MarkerRouteStatus shown_status(const LiveCoach& coach, MarkerRouteStatus s) {
  if (s == MarkerRouteStatus::Resolved && coach.observed_direction != 0.0 &&
      coach.observed_direction != coach.prepared.direction_sign) {
    return MarkerRouteStatus::Reversed;
  }
  return s;
}

// Joins three lists by index: the prepared corners, the rows for the direction in use and the lap
// histories. The rows may be shorter or empty, but histories is read without a check, so it must
// hold an entry for each prepared corner.
void write_corner_records(json::Writer& w, const LiveCoach& coach) {
  w.key("corners");
  w.begin_array();
  for (std::size_t i = 0; i < coach.prepared.corners.size(); ++i) {
    const PreparedCorner& c = coach.prepared.corners[i];
    // A null row means that this corner has no placement at present. Its label, counts and
    // readings are still written, and the members that come from the row become null.
    const CornerRow* row = i < coach.rows.size() ? &coach.rows[i] : nullptr;
    const CornerHistory& h = coach.histories[i];
    // Applies a getter to the row, or yields no value without one, so that write_optional_number
    // prints null instead of a misleading 0.
    auto from_row = [&](auto get) -> std::optional<double> {
      if (!row) return std::nullopt;
      return get(*row);
    };
    w.begin_object();
    w.key("turn_ref");
    w.f64(c.ref);
    w.key("label");
    w.string(c.label);
    write_optional_number(w, "entry_m", from_row([](const CornerRow& r) { return r.entry; }));
    write_optional_number(w, "apex_m", from_row([](const CornerRow& r) { return r.apex; }));
    write_optional_number(w, "exit_m", from_row([](const CornerRow& r) { return r.exit; }));
    write_optional_number(w, "exit_straight_m",
                          from_row([](const CornerRow& r) { return r.exit_straight; }));
    w.key("geometric_priority");
    if (row) {
      w.uint(row->geometric_priority);
    } else {
      w.null();
    }
    w.key("priority");
    if (row) {
      w.uint(row->priority);
    } else {
      w.null();
    }
    w.key("priority_source");
    if (row) {
      w.string(priority_source(row->driver_priority));
    } else {
      w.null();
    }
    w.key("has_brake_marker");
    // With a row, the answer is whether that row carries a marker for the direction in use.
    // Without one, it falls back on whether the marker resolved when the configuration was
    // prepared.
    w.boolean(row ? row->brake_marker.has_value()
                  : c.brake_marker.status == MarkerRouteStatus::Resolved);
    w.key("brake_marker_status");
    w.string(marker_status_text(shown_status(coach, c.brake_marker.status)));
    w.key("report_card_status");
    w.string(marker_status_text(shown_status(coach, c.report_card.status)));
    // The status above and the position here can differ: the status starts from the prepared
    // corner, while the position exists just when a row holds one.
    write_optional_number(w, "brake_marker_m", row ? row->brake_marker : std::nullopt);
    write_optional_number(w, "report_card_m", row ? row->report_card : std::nullopt);
    w.key("clean_count");
    w.uint(h.clean_count);
    w.key("unclean_count");
    w.uint(h.unclean_count);
    w.key("outlier_count");
    w.uint(h.outlier_count);
    w.key("typical");
    // The typical reading is worked out from the history at the time of writing, and is null while
    // the history cannot yet give one.
    if (const auto t = typical_reading(h)) {
      write_reading(w, *t);
    } else {
      w.null();
    }
    write_optional_number(w, "best_segment_ms", h.best_segment_ms);
    serialize_last_field(w, h.last);
    w.end_object();
  }
  w.end_array();
}

// Writes status and reason into an object that is already open, and neither opens nor closes it,
// so callers can add their own members afterwards.
void write_kind_only(json::Writer& w, std::string_view status,
                     std::optional<std::string_view> reason) {
  w.key("status");
  w.string(status);
  write_reason(w, reason);
}

// A complete document for a coach that is off. It has the same status, reason and corners members
// as the written forms, so a change to those must be repeated here by hand.
constexpr std::string_view kOffText = R"({"status":"off","reason":null,"corners":[]})";

// Carries the route along with the coaching result because mapping the turns needs it again later.
// When has_coaching is false, kind is just a default value and should not be read as a verdict on
// the configuration.
struct Prepared {
  CircuitRoute route;
  PreparedCoachKind kind;
  bool has_coaching = false;
};

// Returns an error when the timing configuration cannot be parsed or the route cannot be built.
// Trouble in the coaching part is no error: it comes back inside kind, so the callers can report
// it as a status with a reason.
std::expected<Prepared, TelemetryError> prepare_from_config(std::string_view config_text) {
  auto config = parse_timing_config(config_text);
  if (!config) return std::unexpected(std::move(config.error()));
  auto route = build_circuit_route(*config);
  if (!route) return std::unexpected(std::move(route.error()));
  Prepared p;
  p.route = std::move(*route);
  const auto& coaching = config->coaching;
  // Testing for a non-blank character first means that both searches below find a position and the
  // substring is valid. Surrounding blanks are then cut, so " null " counts as no coaching, the
  // same as empty text.
  if (coaching && coaching->find_first_not_of(" \t\r\n") != std::string::npos) {
    const auto first = coaching->find_first_not_of(" \t\r\n");
    const auto last = coaching->find_last_not_of(" \t\r\n");
    if (coaching->substr(first, last - first + 1) != "null") {
      p.has_coaching = true;
      p.kind = validate_coaching_config(*coaching, p.route, config->coordinates);
    }
  }
  return p;
}

}  // namespace

// Writes one complete object for the status record. cue and abort_seq are present in every case,
// null where there is nothing to say, so a reader can look them up without knowing the state. The
// mute members appear for a full coach alone.
void write_coach_status(json::Writer& w, const CoachKind& kind) {
  w.begin_object();
  if (const auto* coach = std::get_if<LiveCoach>(&kind)) {
    const CoachStatus status = coach_status(*coach);
    write_kind_only(w, status.status, status.reason);
    w.key("imu_disagrees");
    w.boolean(coach->imu_disagrees);
    // focus is left out when no corner is being coached. The index refers to the prepared corners,
    // and the rows may be shorter, hence the separate check before the priority is read.
    if (const auto focus = coached_corner(*coach)) {
      const PreparedCorner& c = coach->prepared.corners[*focus];
      const CornerRow* row = *focus < coach->rows.size() ? &coach->rows[*focus] : nullptr;
      w.key("focus");
      w.begin_object();
      w.key("turn_ref");
      w.f64(c.ref);
      w.key("label");
      w.string(c.label);
      w.key("priority");
      if (row) {
        w.uint(row->priority);
      } else {
        w.null();
      }
      w.key("priority_source");
      if (row) {
        w.string(priority_source(row->driver_priority));
      } else {
        w.null();
      }
      w.end_object();
    }
    w.key("cue");
    if (coach->active) {
      write_cue(w, *coach->active);
    } else {
      w.null();
    }
    w.key("abort_seq");
    if (coach->abort_seq) {
      w.uint(*coach->abort_seq);
    } else {
      w.null();
    }
    w.key("muted");
    w.boolean(coach->muted);
    // Muting is offered while the coach regards the car as stationary, whatever the present mute
    // state is.
    w.key("mute_available");
    w.boolean(coach->stationary);
  } else {
    if (std::holds_alternative<CoachUnavailable>(kind)) {
      write_kind_only(w, "unavailable", std::get<CoachUnavailable>(kind).reason);
    } else if (std::holds_alternative<LapTimeCoach>(kind)) {
      write_kind_only(w, "unavailable", kReasonNoCorners);
    } else {
      write_kind_only(w, "off", std::nullopt);
    }
    w.key("cue");
    w.null();
    w.key("abort_seq");
    w.null();
  }
  w.end_object();
}

// Gives the long form of the coach's state. A session with no coach and one with coaching switched
// off return the same fixed text. Otherwise the full coach closes its object itself, and the other
// cases share the empty corners list at the end.
std::string coach_summary_json(const LiveSession& session) {
  const CoachKind& kind = session.coach;
  if (std::holds_alternative<NoCoach>(kind) || std::holds_alternative<CoachOff>(kind))
    return std::string(kOffText);
  json::Writer w;
  w.begin_object();
  if (const auto* u = std::get_if<CoachUnavailable>(&kind)) {
    write_kind_only(w, "unavailable", u->reason);
  } else if (const auto* lap_only = std::get_if<LapTimeCoach>(&kind)) {
    write_kind_only(w, "unavailable", kReasonNoCorners);
    w.key("mode");
    w.string("lap_time");
    write_outcome_log(w, lap_only->outcomes);
  } else {
    const LiveCoach& coach = std::get<LiveCoach>(kind);
    const PreparedCoaching& p = coach.prepared;
    const CoachStatus status = coach_status(coach);
    write_kind_only(w, status.status, status.reason);
    w.key("mode");
    w.string(json::enum_text(p.mode));
    std::optional<double> focus_ref;
    // In this mode the focus is whichever corner the coach has picked at the moment, so it can
    // change between calls or be missing. In other modes it is the configured turn.
    if (p.mode == CoachingMode::TopOpportunity) {
      if (const auto c = coached_corner(coach)) focus_ref = p.corners[*c].ref;
    } else {
      focus_ref = p.focus_turn_ref;
    }
    if (focus_ref) {
      w.key("focus_turn_ref");
      w.f64(*focus_ref);
    }
    w.key("speed_unit");
    w.string(json::enum_text(p.speed_unit));
    w.key("route_latency_ms");
    w.uint(p.route_latency_ms);
    if (p.direction_hint) {
      w.key("direction_hint");
      w.string(json::enum_text(*p.direction_hint));
    }
    if (coach.observed_direction != 0.0) {
      // The sign of table.total tells which way the annotation line runs along the route. Driving
      // the same way is "forward": with a total of -5000 the orientation is -1.0, so an observed
      // -1.0 gives "forward" and 1.0 gives "reverse". Comparing with 1.0 directly would swap the
      // two for such a line.
      const double orientation = p.table.total > 0.0 ? 1.0 : -1.0;
      w.key("direction");
      w.string(coach.observed_direction == orientation ? "forward" : "reverse");
    }
    w.key("imu_disagrees");
    w.boolean(coach.imu_disagrees);
    write_outcome_log(w, coach.outcomes);
    write_delivery_log(w, coach.deliveries);
    write_corner_records(w, coach);
    // Returns here because write_corner_records has already written "corners", and falling through
    // would add the key a second time.
    w.end_object();
    return w.take();
  }
  w.key("corners");
  w.begin_array();
  w.end_array();
  w.end_object();
  return w.take();
}

// Lists the turns a driver can choose from, using configuration text and no session. Markers show
// their prepared status, as there is no observed direction that could mark them as reversed.
std::expected<std::string, TelemetryError> corner_options_json(std::string_view config_text) {
  auto prepared = prepare_from_config(config_text);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (!prepared->has_coaching) return std::string(kOffText);
  json::Writer w;
  w.begin_object();
  // Finishes the open object with an empty corners list and takes the text out of the writer, so
  // the caller must return its result at once and write nothing more.
  auto empty = [&](std::string_view status, std::optional<std::string_view> reason) {
    write_kind_only(w, status, reason);
    w.key("corners");
    w.begin_array();
    w.end_array();
    w.end_object();
    return w.take();
  };
  if (std::holds_alternative<CoachOff>(prepared->kind)) return empty("off", std::nullopt);
  if (const auto* u = std::get_if<CoachUnavailable>(&prepared->kind))
    return empty("unavailable", u->reason);
  if (std::holds_alternative<CoachLapTimeOnly>(prepared->kind))
    return empty("unavailable", kReasonNoCorners);
  // The kind is moved out here, and the pointer and variant tests above are finished with it by
  // then. The route is a separate member and stays usable for the mapping on the next line.
  const LiveCoach coach = make_live_coach(std::get<PreparedCoaching>(std::move(prepared->kind)));
  const auto rows = map_turns_for_direction(coach, prepared->route, coach.prepared.direction_sign);
  if (!rows) return empty("unavailable", kReasonAnnotationsOffRoute);
  write_kind_only(w, "available", std::nullopt);
  w.key("corners");
  w.begin_array();
  // The loop follows the order that corner_order gives, not the configured one. Each i indexes
  // both the prepared corners and the rows, so the two must stay parallel.
  for (std::size_t i : corner_order(*rows)) {
    const PreparedCorner& c = coach.prepared.corners[i];
    const CornerRow& row = (*rows)[i];
    w.begin_object();
    w.key("turn_ref");
    w.f64(c.ref);
    w.key("label");
    w.string(c.label);
    w.key("spoken_label");
    w.string(spoken_turn_label(c.ref, c.label));
    w.key("geometric_priority");
    w.uint(row.geometric_priority);
    w.key("priority");
    w.uint(row.priority);
    w.key("priority_source");
    w.string(priority_source(row.driver_priority));
    w.key("has_brake_marker");
    w.boolean(c.brake_marker.status == MarkerRouteStatus::Resolved);
    w.key("brake_marker_status");
    w.string(marker_status_text(c.brake_marker.status));
    w.key("report_card_status");
    w.string(marker_status_text(c.report_card.status));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Returns false when the session has no full coach, since the test stops before the report is
// made. Otherwise the result is the coach's own answer.
bool report_cue_delivery(LiveSession& session, std::uint32_t seq, std::string_view outcome) {
  auto* coach = std::get_if<LiveCoach>(&session.coach);
  return coach && report_delivery(*coach, seq, outcome);
}

bool set_coach_muted(LiveSession& session, bool muted) {
  auto* coach = std::get_if<LiveCoach>(&session.coach);
  return coach && set_muted(*coach, muted);
}

// Builds a sample sentence that fits the configured mode and unit. Absent coaching, or coaching
// that is off or unavailable, gets the fixed default, so an error comes back just for a timing
// configuration or route that fails.
std::expected<std::string, TelemetryError> preview_cue_utterance(std::string_view config_text) {
  auto prepared = prepare_from_config(config_text);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  constexpr std::string_view kDefault = "Turn five, exit speed up two.";
  const auto* full = std::get_if<PreparedCoaching>(&prepared->kind);
  const bool lap_time = std::holds_alternative<CoachLapTimeOnly>(prepared->kind) ||
                        (full && full->mode == CoachingMode::LapTime);
  // Covers both ways of coaching lap times, with and without corners. Without corners there is no
  // prepared coaching to ask for a unit, so km/h stands in.
  if (prepared->has_coaching && lap_time) {
    return cue_utterance("", CueKind::LapTime, 200.0, full ? full->speed_unit : SpeedUnit::Kph,
                         84300);
  }
  if (!prepared->has_coaching || !full) return std::string(kDefault);
  // The value is handed over in km/h, so 2 mph has to be given as 2 x 1.609344 = 3.218688 for the
  // sentence to speak of two in either unit.
  const double value = full->speed_unit == SpeedUnit::Mph ? 3.218688 : 2.0;
  std::string label = "Turn";
  if (full->mode == CoachingMode::FocusTurn && full->focus_turn_ref) {
    for (const auto& c : full->corners) {
      // Compares the bits, as the check for the focus turn does during validation, so both agree
      // on which turn is meant. If nothing matches, the label stays "Turn".
      if (std::bit_cast<std::uint64_t>(c.ref) ==
          std::bit_cast<std::uint64_t>(*full->focus_turn_ref)) {
        label = spoken_turn_label(c.ref, c.label);
        break;
      }
    }
  }
  if (full->mode != CoachingMode::FocusTurn && full->mode != CoachingMode::TopOpportunity) {
    return std::string(kDefault);
  }
  return cue_utterance(label, CueKind::ExitSpeed, value, full->speed_unit, std::nullopt);
}

}  // namespace telemetry
