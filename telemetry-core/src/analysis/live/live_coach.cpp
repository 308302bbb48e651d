/*
 * Turns live position ticks into short spoken hints about lap times or corners, and keeps account
 * of why a hint was spoken or held back. On a tick, publish_full stores the sample, checks the
 * IMU, moves the pending cue forward, and then evaluates the corners whose exits were just passed.
 * An evaluated corner is compared with its own recent readings; a difference above the noise
 * floors becomes a cue, which schedule_cue fits into a stretch before a coming corner. At most one
 * cue is pending: it is published on a steady straight or withdrawn, and report_delivery later
 * records what became of it. All state lives in LiveCoach, and the order of steps within a tick
 * matters.
 */
#include "telemetry/analysis/live/live_coach.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <numbers>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/live/coach_setup_internal.h"
#include "analysis/live/corner_trace.h"
#include "analysis/live/live_coach_internal.h"
#include "math/constants.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/math/statistics.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

constexpr double kKeyAccuracyM = 2.5;

// Compares bit patterns, so a NaN reference matches an identical NaN, while 0.0 and -0.0 count as
// different.
bool same_ref(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Counters stop at their maximum instead of wrapping back to zero.
void bump(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// Median of a small list (the mean of the two middle values of an even count).
double median_of(std::vector<double> values) {
  // An empty list gives NaN, which makes later comparisons false; callers rely on that or check
  // for emptiness first. The list is taken by value because the median is found by reordering it.
  if (values.empty()) return kNaN;
  return median_in_place(values);
}

double sigma_of(std::vector<double> values) { return robust_sigma(values); }

// The last counter is an extra tally of outcomes with braking at the marker. It overlaps the
// per-outcome counters, so the counters must not be summed to get a total.
void record_cue_outcome(OutcomeLog& log, CueOutcome outcome) {
  bump(log.counts[static_cast<std::size_t>(outcome.outcome)]);
  if (outcome.marker == CueMarkerPosition::AtMarker) bump(log.counts[kOutcomeCounters - 1]);
  log.entries.push(std::move(outcome));
}

// A published cue is counted as having an unknown outcome until report_delivery moves it to its
// final counter. The mute state is copied now because a later report of "muted" is accepted only
// for an entry marked as muted.
void log_published_cue(LiveCoach& coach, const Cue& cue) {
  CueDelivery entry;
  entry.seq = cue.seq;
  entry.lap_number = cue.lap_number;
  entry.lap_scope = cue.lap_scope;
  entry.turn_ref = cue.turn_ref;
  entry.kind = cue.kind;
  entry.muted = coach.muted;
  coach.deliveries.entries.push(entry);
  bump(coach.deliveries.counts[kCuesPublished]);
  bump(coach.deliveries.counts[kOutcomeUnknown]);
}

CueOutcome outcome_of(const PendingCue& p, CueOutcomeName name) {
  return {p.cue.lap_number, p.cue.lap_scope, p.cue.turn_ref,        p.cue.kind, name,
          p.deferred,       p.marker,        p.cue.segment_delta_ms};
}

CueOutcome turn_outcome(std::uint32_t lap, double ref, CueOutcomeName name) {
  CueOutcome o;
  o.lap_number = lap;
  o.turn_ref = ref;
  o.outcome = name;
  return o;
}

CueOutcome lap_outcome(std::uint32_t lap, CueOutcomeName name) {
  CueOutcome o;
  o.lap_number = lap;
  o.lap_scope = true;
  o.outcome = name;
  return o;
}

bool focus_in_use(const LiveCoach& c) { return c.focus != FocusState::NotUsed; }

// ---- speaking room ---------------------------------------------------------

struct SpeakingWindow {
  // Positions in this struct are metres after the scheduling point, and speeds are in km/h. The
  // marker limit is where the earliest recent braking for the next corner began.
  std::optional<double> marker_limit;
  std::optional<double> approach_speed;
  double start = 0.0, end = 0.0;
  double peak_speed = 0.0, expected_speed = 0.0;
  // True while the window ends before the finish line, measured from the scheduling point. The
  // first window is tried regardless of it.
  bool usable = false;
};

// Offsets of the newest five readings' brake onsets before the corner's
// entry, kept as signed steps so that braking either side of the finish line
// is measured as the short way round.
std::vector<SpeakingWindow> collect_speaking_windows(const LiveCoach& coach, double r,
                                                     std::size_t s, double fallback_speed,
                                                     double length) {
  std::vector<SpeakingWindow> out;
  const std::size_t n = coach.order.size();
  // Looks at up to three stretches: from the scheduling point to the next corner, then the ones
  // after the following two corners.
  const std::size_t count = std::min<std::size_t>(n, 3);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t ci = coach.order[(s + k) % n];
    const std::size_t xi = coach.order[(s + k + 1) % n];
    const CornerRow& c = coach.rows[ci];
    const CornerRow& x = coach.rows[xi];
    SpeakingWindow w;
    const double h = k == 0 ? r : c.exit;
    w.start = k == 0 ? 0.0 : wrap_lap(h - r, length);
    double gap = wrap_lap(x.entry - h, length);
    if (xi != ci) {
      const double inside = wrap_lap(x.entry - c.entry, length);
      // If the next corner begins before this one ends, the wrapped gap would come out as almost a
      // full lap. On a 1000 m lap with a corner from 100 to 200 and the next entry at 180, the gap
      // is 980; taking off a lap gives -20, a window with no room.
      if (inside > 0.0 && inside <= wrap_lap(h - c.entry, length)) gap -= length;
    }
    w.end = w.start + gap;
    const auto& readings = coach.histories[xi].readings;
    const std::size_t take = std::min<std::size_t>(readings.size(), 5);
    std::optional<double> largest;
    std::vector<double> approaches;
    for (std::size_t j = readings.size() - take; j < readings.size(); ++j) {
      const Reading& rd = readings[j];
      approaches.push_back(rd.approach_speed);
      if (rd.brake_onset) {
        const double step = lap_step(*rd.brake_onset, x.entry, length);
        // The largest step from onset to entry is the earliest braking. With a window end at 400 m
        // and onsets 90 and 110 m before the entry, the limit becomes 290 m.
        if (!largest || step > *largest) largest = step;
      }
    }
    if (largest) w.marker_limit = w.end - *largest;
    if (!approaches.empty()) w.approach_speed = median_of(approaches);
    if (k == 0) {
      w.expected_speed = fallback_speed;
    } else {
      // For later stretches the driver has not left the corner yet, so its typical exit speed
      // stands in for the measured one.
      const auto typical = typical_reading(coach.histories[ci]);
      w.expected_speed = typical ? typical->exit_speed_kph : fallback_speed;
    }
    w.peak_speed = coach.peak_speed;
    w.usable = r + w.end < length;
    out.push_back(w);
  }
  return out;
}

// Seconds needed to say the text: 2.8 words a second, plus the audio route's latency and half a
// second of margin. Seven words at 200 ms latency need 2.5 + 0.2 + 0.5 = 3.2 s.
double speaking_need_s(const LiveCoach& coach, const std::string& utterance) {
  return static_cast<double>(count_spoken_words(utterance)) / 2.8 +
         static_cast<double>(coach.prepared.route_latency_ms) / 1000.0 + 0.5;
}

// Takes the first window with enough room and makes the cue pending there. An older pending cue is
// withdrawn only once a place is found; if there is none, the older cue stays and the new one is
// logged as having no room.
void schedule_cue(LiveCoach& coach, Cue cue, double point,
                  const std::vector<SpeakingWindow>& windows, std::optional<double> report_offset,
                  std::optional<CueMarkerPosition> marker) {
  // Reads the cue by reference, so it must not run after the cue has been moved into the pending
  // slot; the return after that move ensures this.
  auto no_room = [&] {
    CueOutcome o{cue.lap_number,
                 cue.lap_scope,
                 cue.turn_ref,
                 cue.kind,
                 CueOutcomeName::SuppressedNoRoom,
                 false,
                 marker,
                 cue.segment_delta_ms};
    record_cue_outcome(coach.outcomes, o);
  };
  if (cue.words > 9) return no_room();
  const double need = speaking_need_s(coach, cue.utterance);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const SpeakingWindow& w = windows[i];
    if (i > 0 && !w.usable) continue;
    double d = w.approach_speed.value_or(0.0);
    if (!w.marker_limit) {
      // Without a known braking point the highest speed seen so far is used, which is the cautious
      // choice: a faster car covers the window in less time.
      d = std::max(d, w.peak_speed);
    } else {
      d = w.approach_speed ? *w.approach_speed : w.peak_speed;
    }
    // Speed in m/s, at least 1.3 times the speed expected at the start of the stretch because the
    // car accelerates along it. The lower bound of 1 km/h keeps the divisions below finite.
    const double g = std::max(std::max(d, 1.3 * w.expected_speed), 1.0) / 3.6;
    // Speech must stay clear of the corner by three seconds of travel, and must not run into the
    // braking point.
    double latest_end = w.end - 3.0 * g;
    if (w.marker_limit) latest_end = std::min(latest_end, *w.marker_limit);
    // A further 1.5 s of travel is kept free. At 50 m/s, with the window end at 600 m and braking
    // at 500 m, the end is min(450, 500) = 450 and this limit is 375 m. advance_pending takes the
    // speaking time off again, so the words should be over by here.
    const double latest_start = latest_end - 1.5 * g;
    // Leaves the driver one second of travel, or at least 40 m, after the corner before talking
    // starts.
    double earliest = w.start + std::max(w.expected_speed / 3.6, 40.0);
    if (i == 0 && report_offset) {
      const double b = *report_offset;
      // In the first window the cue waits until the report card's position, provided that enough
      // speaking time remains after it.
      if (earliest < b && b < latest_start && (latest_start - b) / g >= need) earliest = b;
    }
    // The negated comparison also rejects the window when a NaN slipped into the distances or the
    // speed.
    if (!((latest_start - earliest) / g >= need)) continue;
    withdraw_pending_cue(coach);
    PendingCue p;
    p.cue = std::move(cue);
    p.earliest_start = earliest;
    p.latest_start = latest_start;
    p.speed_mps = g;
    // Deferred means that the cue is spoken after a later corner than the one it was scheduled
    // from.
    p.deferred = i > 0;
    p.scheduling_point = point;
    p.marker = marker;
    coach.pending = std::move(p);
    return;
  }
  no_room();
}

Cue make_cue(const LiveCoach& coach, std::uint32_t lap, bool lap_scope, std::optional<double> ref,
             CueKind kind, std::string utterance, std::optional<std::int64_t> delta,
             std::optional<double> metric) {
  (void)coach;
  Cue cue;
  cue.lap_number = lap;
  cue.lap_scope = lap_scope;
  cue.turn_ref = ref;
  cue.kind = kind;
  // Words are counted before the text is moved away on the next line.
  cue.words = count_words(utterance);
  cue.utterance = std::move(utterance);
  cue.segment_delta_ms = delta;
  cue.metric_delta = metric;
  return cue;
}

// ---- lap-time cue ----------------------------------------------------------

void lap_time_decision(LiveCoach& coach, const CircuitRoute& route, const CoachTick& tick) {
  // This lap is compared with the laps before it; its own time is pushed only after the outlier
  // test, so it cannot influence its own reference.
  const double t = static_cast<double>(tick.completed_lap_ms);
  const std::size_t n = coach.lap_times.size();
  std::vector<double> newest5, newest20;
  for (std::size_t i = n - std::min<std::size_t>(n, 5); i < n; ++i)
    newest5.push_back(coach.lap_times[i]);
  for (std::size_t i = n - std::min<std::size_t>(n, 20); i < n; ++i)
    newest20.push_back(coach.lap_times[i]);
  const double median5 = median_of(newest5);
  const double sigma = std::max(sigma_of(newest20), 100.0);
  // Only slow laps are rejected. With a median of 90,000 ms and a small spread, the limit is 5
  // percent, or 4,500 ms, so a lap above 94,500 ms is left out of the list and cannot shift later
  // medians.
  if (n > 0 && t - median5 > std::max(0.05 * median5, std::max(3.0 * sigma, 3000.0))) {
    record_cue_outcome(coach.outcomes,
                       lap_outcome(tick.completed_lap_number, CueOutcomeName::SuppressedOutlier));
    return;
  }
  coach.lap_times.push(t);
  const std::optional<double> best_before = coach.best_lap_ms;
  coach.best_lap_ms = best_before ? std::min(*best_before, t) : t;
  std::optional<double> metric;
  // The first lap has nothing to be compared with; it just sets the reference.
  if (n == 0) {
    record_cue_outcome(coach.outcomes, lap_outcome(tick.completed_lap_number,
                                                   CueOutcomeName::SuppressedReferenceSet));
    return;
  }
  // A new best lap must beat the old one by more than the spread. The empty metric then passes NaN
  // to the utterance, in place of a difference from the median.
  if (best_before && t < *best_before - sigma) {
    metric = std::nullopt;
  } else {
    const double delta = median5 - t;
    if (!(std::fabs(delta) >= sigma)) {
      record_cue_outcome(coach.outcomes, lap_outcome(tick.completed_lap_number,
                                                     CueOutcomeName::SuppressedInsideFloor));
      return;
    }
    metric = delta;
  }
  const double value = metric.value_or(kNaN);
  std::optional<double> finite_metric;
  if (metric && std::isfinite(*metric)) finite_metric = metric;
  // The metric is positive for a faster lap, while the stored delta is lap minus median and so
  // negative for a faster one.
  Cue cue = make_cue(
      coach, tick.completed_lap_number, true, std::nullopt, CueKind::LapTime,
      cue_utterance("", CueKind::LapTime, value, coach.prepared.speed_unit, tick.completed_lap_ms),
      round_to<std::int64_t>(t - median5), finite_metric);
  // Must come before the window search, because the size minus one below would wrap around for an
  // empty order.
  if (coach.order.empty()) {
    record_cue_outcome(coach.outcomes, CueOutcome{cue.lap_number, true, std::nullopt, cue.kind,
                                                  CueOutcomeName::SuppressedNoRoom, false,
                                                  std::nullopt, cue.segment_delta_ms});
    return;
  }
  // The scheduling point is the finish line at 0. Starting at the last corner in lap order makes
  // the first window end at the entry of the first corner.
  const auto windows = collect_speaking_windows(coach, 0.0, coach.order.size() - 1,
                                                tick.message.speed_kmh, route.length_m);
  schedule_cue(coach, std::move(cue), 0.0, windows, std::nullopt, std::nullopt);
}

// ---- turn cue --------------------------------------------------------------

void turn_cue_decision(LiveCoach& coach, const CircuitRoute& route, std::size_t ci,
                       std::uint32_t lap, const Reading& reading, const Floors& floors,
                       const std::optional<Reading>& typical, std::optional<double> best_before) {
  const double length = route.length_m;
  const CornerRow& row = coach.rows[ci];
  const PreparedCorner& corner = coach.prepared.corners[ci];
  const double T = reading.segment_ms;
  // Braking is compared with the marker only while the IMU is trusted and both positions are
  // known. A positive offset means braking past the marker.
  const bool measured = row.brake_marker && reading.brake_onset && !coach.imu_disagrees;
  const double offset = measured ? lap_step(*row.brake_marker, *reading.brake_onset, length) : 0.0;
  // The first measured offset becomes the reference even on a lap without a typical reading.
  // Braking like that again is then the driver's habit and does not trigger a marker cue.
  if (row.priority == 2 && !coach.last_spoken_marker && !coach.first_marker_offset && measured) {
    coach.first_marker_offset = offset;
  }
  if (!typical) {
    record_cue_outcome(coach.outcomes,
                       turn_outcome(lap, corner.ref, CueOutcomeName::SuppressedReferenceSet));
    return;
  }
  std::optional<CueMarkerPosition> side;
  std::optional<CueKind> kind;
  double metric = 0.0;
  if (row.priority == 2 && measured) {
    const std::optional<double> reference =
        coach.last_spoken_marker ? coach.last_spoken_marker : coach.first_marker_offset;
    if (std::fabs(offset) < floors.marker_m) {
      side = CueMarkerPosition::AtMarker;
    } else {
      side = offset > 0.0 ? CueMarkerPosition::PastMarker : CueMarkerPosition::BeforeMarker;
      // A marker cue is not repeated while the driver stays near the reference. With a floor of 10
      // m and a reference of +15, braking at +22 stays silent, but +27 or a change of side is
      // mentioned.
      const bool same_side = reference && (*reference > 0.0) == (offset > 0.0) &&
                             std::fabs(offset - *reference) < floors.marker_m;
      if (!same_side) {
        kind = offset > 0.0 ? CueKind::PastMarker : CueKind::BeforeMarker;
        metric = offset;
      }
    }
  }
  // The old best must be beaten by more than the time floor, so a gain within measurement noise is
  // not announced.
  if (!kind && best_before && *best_before - floors.time_ms > T) {
    kind = CueKind::Gain;
    metric = *best_before - T;
  }
  if (!kind) {
    struct SpeedCheck {
      CueKind kind;
      double delta;
      double floor;
    };
    const SpeedCheck exit{CueKind::ExitSpeed, reading.exit_speed_kph - typical->exit_speed_kph,
                          floors.exit_kph};
    const SpeedCheck entry{CueKind::EntrySpeed, reading.entry_speed_kph - typical->entry_speed_kph,
                           floors.entry_kph};
    const SpeedCheck slowest{CueKind::MinSpeed, reading.min_speed_kph - typical->min_speed_kph,
                             floors.min_kph};
    // The priority decides which speed is looked at first: exit for 1, entry for 2, the slowest
    // point otherwise. The first difference that reaches its floor is used, even if the second is
    // larger.
    std::array<SpeedCheck, 2> checks = row.priority == 1   ? std::array{exit, slowest}
                                       : row.priority == 2 ? std::array{entry, slowest}
                                                           : std::array{slowest, exit};
    for (const auto& c : checks) {
      if (std::fabs(c.delta) >= c.floor) {
        kind = c.kind;
        metric = c.delta;
        break;
      }
    }
  }
  if (!kind && std::fabs(typical->segment_ms - T) >= floors.time_ms) {
    kind = CueKind::Time;
    metric = typical->segment_ms - T;
  }
  const std::int64_t delta = round_to<std::int64_t>(T - typical->segment_ms);
  // Braking at the marker starts the comparison over, and a marker cue still awaiting its delivery
  // report no longer counts. From a reference of +4 with a floor of 10, +12 stays silent and +15
  // is mentioned.
  if (side == CueMarkerPosition::AtMarker) {
    coach.first_marker_offset = offset;
    coach.last_spoken_marker.reset();
    coach.awaited_marker_cue.reset();
  }
  if (!kind) {
    CueOutcome o = turn_outcome(lap, corner.ref, CueOutcomeName::SuppressedInsideFloor);
    o.marker = side;
    o.segment_delta_ms = delta;
    record_cue_outcome(coach.outcomes, o);
    return;
  }
  Cue cue = make_cue(coach, lap, false, corner.ref, *kind,
                     cue_utterance(spoken_turn_label(corner.ref, corner.label), *kind, metric,
                                   coach.prepared.speed_unit, std::nullopt),
                     delta, metric);
  // The window search needs the corner's place in lap order, which can differ from its row index.
  std::size_t place = 0;
  for (std::size_t k = 0; k < coach.order.size(); ++k) {
    if (coach.order[k] == ci) place = k;
  }
  const auto windows =
      collect_speaking_windows(coach, row.exit, place, reading.exit_speed_kph, length);
  std::optional<double> report;
  if (row.report_card) report = wrap_lap(*row.report_card - row.exit, length);
  schedule_cue(coach, std::move(cue), row.exit, windows, report, side);
}

// ---- corner evaluation -----------------------------------------------------

Floors floors_for(const CornerHistory& history, const Reading& r, double length, double entry) {
  std::vector<double> seg, en, mi, ex, onset;
  const auto& ring = history.readings;
  for (std::size_t i = ring.size() - std::min<std::size_t>(ring.size(), 20); i < ring.size(); ++i) {
    seg.push_back(ring[i].segment_ms);
    en.push_back(ring[i].entry_speed_kph);
    mi.push_back(ring[i].min_speed_kph);
    ex.push_back(ring[i].exit_speed_kph);
    // Onsets are taken as signed distances from the entry, so braking on either side of the finish
    // line does not look like a huge spread.
    if (ring[i].brake_onset) onset.push_back(lap_step(entry, *ring[i].brake_onset, length));
  }
  const double dt = r.interval;
  const double h = std::max(r.accuracy, 0.0);
  const double a = r.braking_level;
  const double ve = std::max(r.entry_speed_kph / 3.6, 1.0);
  const double vx = std::max(r.exit_speed_kph / 3.6, 1.0);
  Floors f;
  // Position error turned into time at entry and exit: 1 m of error at 40 m/s at both ends gives
  // about 71 ms. The floor is never below one sample interval or 60 ms.
  f.time_ms = std::max({sigma_of(seg), 2000.0 * h * std::sqrt(1.0 / (ve * ve) + 1.0 / (vx * vx)),
                        std::max(1000.0 * dt, 60.0)});
  const double speed_floor = std::max(1.8 * a * std::max(dt, 0.0), 2.0);
  f.entry_kph = std::max(sigma_of(en), speed_floor);
  f.min_kph = std::max(sigma_of(mi), speed_floor);
  f.exit_kph = std::max(sigma_of(ex), speed_floor);
  const double vm = r.onset_speed.value_or(r.approach_speed) / 3.6;
  // Distance noise grows with speed. At 50 m/s with 0.1 s samples and 1 m accuracy it is 7.5 + 2 *
  // (0.25 * 50 + 1) = 34.5 m; the minimum is 10 m.
  f.marker_m =
      std::max(sigma_of(onset),
               std::max(0.15 * vm + 2.0 * (std::max(2.5 * std::max(dt, 0.0), 0.1) * vm + h), 10.0));
  return f;
}

// Measures one corner just passed and sorts the result into unclean, outlier or accepted. Only
// accepted readings enter the history and can lead to a cue, so a disturbed lap cannot shift what
// counts as typical.
void evaluate_corner(LiveCoach& coach, const CircuitRoute& route, std::size_t ci, std::uint32_t lap,
                     bool timed) {
  const double length = route.length_m;
  CornerRow& row = coach.rows[ci];
  CornerHistory& history = coach.histories[ci];
  const std::optional<std::size_t> coached = coached_corner(coach);
  const bool is_coached = coached && *coached == ci;
  const double ref = coach.prepared.corners[ci].ref;

  auto unclean = [&](std::optional<Reading> reading) {
    // The failed attempt still replaces the last evaluation, which makes review_focus_after_lap
    // see that this lap was not fully clean.
    bump(history.unclean_count);
    LapEvaluation e;
    e.lap_number = lap;
    e.reading = std::move(reading);
    history.last = std::move(e);
    if (is_coached)
      record_cue_outcome(coach.outcomes, turn_outcome(lap, ref, CueOutcomeName::SuppressedUnclean));
  };

  const auto trace = build_corner_trace(coach, row, length);
  if (!trace.measured) return unclean(std::nullopt);
  // Lap number 0 and untimed laps are treated as unclean, however good the trace is.
  bool clean = lap != 0 && timed && trace.clean;
  const Reading& reading = trace.reading;
  if (!clean) return unclean(reading);

  // Floors and the typical reading are taken before this reading is stored, so it is judged
  // against earlier laps and not partly against itself.
  const Floors floors = floors_for(history, reading, length, row.entry);
  const std::optional<Reading> typical = typical_reading(history);
  LapEvaluation e;
  e.lap_number = lap;
  e.clean = true;
  e.reading = reading;
  e.floors = floors;
  if (typical) {
    // Only a slow pass can be an outlier. For a typical 8,000 ms and a time floor of 80 ms, the
    // limits are 2,000, 240 and 1,500, so more than 2,000 ms slower is too much.
    e.typical_delta_ms = reading.segment_ms - typical->segment_ms;
    e.outlier = *e.typical_delta_ms >
                std::max(0.25 * typical->segment_ms, std::max(3.0 * floors.time_ms, 1500.0));
  }
  bump(history.clean_count);
  const bool outlier = e.outlier;
  history.last = e;
  if (outlier) {
    bump(history.outlier_count);
    if (is_coached)
      record_cue_outcome(coach.outcomes, turn_outcome(lap, ref, CueOutcomeName::SuppressedOutlier));
    return;
  }
  // Kept before the update below, because otherwise a new best would be compared with itself and
  // no gain could be found.
  const std::optional<double> best_before = history.best_segment_ms;
  history.readings.push(reading);
  if (!history.best_segment_ms || *history.best_segment_ms > reading.segment_ms) {
    history.best_segment_ms = reading.segment_ms;
  }
  if (is_coached) turn_cue_decision(coach, route, ci, lap, reading, floors, typical, best_before);
}

// Evaluates the corners whose exits lie in the stretch from the previous position p over the
// distance d. With a filter, just the corners that belong to that lap are handled.
void evaluate_coach_lap(LiveCoach& coach, const CircuitRoute& route, const CoachTick& tick,
                        double p, double d, std::optional<std::uint32_t> filter) {
  const double length = route.length_m;
  for (std::size_t i = 0; i < coach.rows.size(); ++i) {
    const double e = wrap_lap(coach.rows[i].exit - p, length);
    // An exit exactly at p is left out because the step that ended there already included it; one
    // exactly at the new position is included.
    if (!(e > 0.0 && e <= d)) continue;
    // On a tick that completes a lap, exits up to the finish line belong to the old lap. On a 1000
    // m lap with p at 980 and 40 m moved, an exit at 990 counts for the old lap and one at 10 for
    // the new lap.
    const bool ended = tick.completed_lap_valid != 2 && e <= length - p;
    const std::uint32_t lap = ended ? tick.lap_number_before : tick.lap_number;
    if (filter && lap != *filter) continue;
    // Position noise can carry the car back over an exit; the corner is still evaluated just once
    // in a lap.
    if (coach.rows[i].evaluated && coach.rows[i].evaluated_lap == lap) continue;
    coach.rows[i].evaluated = true;
    coach.rows[i].evaluated_lap = lap;
    const bool timed = ended ? tick.lap_timed_before == 1 : tick.lap_timed;
    evaluate_corner(coach, route, i, lap, timed);
  }
}

// ---- direction and focus ---------------------------------------------------

void switch_focus_turn(LiveCoach& coach, std::size_t k) {
  // Picking the same corner again leaves its counters and marker references alone.
  if (coach.focus == FocusState::Chosen && coach.focus_corner == k) return;
  withdraw_pending_cue(coach);
  // The marker references describe braking at the former corner and mean nothing for the new one.
  coach.first_marker_offset.reset();
  coach.last_spoken_marker.reset();
  coach.awaited_marker_cue.reset();
  coach.focus = FocusState::Chosen;
  coach.focus_corner = k;
  coach.laps_since_chosen = 0;
  coach.closed_gap_streak = 0;
}

// Runs once for a completed lap and decides whether to choose or change the focus corner. It needs
// the evaluations of that lap's corners to be finished, as it reads the last one of each corner.
void review_focus_after_lap(LiveCoach& coach, std::uint32_t lap, bool valid) {
  if (!focus_in_use(coach)) return;
  if (coach.last_reviewed_lap) {
    // A lap already reviewed is ignored, and a skipped lap number breaks the streak, since the
    // laps of a streak must follow one another.
    if (lap <= *coach.last_reviewed_lap) return;
    if (lap != *coach.last_reviewed_lap + 1) coach.closed_gap_streak = 0;
  }
  coach.last_reviewed_lap = lap;
  if (coach.focus == FocusState::Chosen) bump(coach.laps_since_chosen);
  bool fully_clean = valid && lap != 0 && !coach.annotations_off_route && !coach.rows.empty();
  // One corner that is missing, unclean or an outlier spoils the lap. The lap number must match
  // too, so an old evaluation left from an earlier lap does not count.
  for (std::size_t i = 0; fully_clean && i < coach.histories.size(); ++i) {
    const auto& last = coach.histories[i].last;
    fully_clean = last && last->lap_number == lap && last->clean && !last->outlier &&
                  last->reading && last->floors;
  }
  if (!fully_clean) {
    coach.closed_gap_streak = 0;
    return;
  }
  bump(coach.clean_laps);
  if (coach.focus == FocusState::Chosen) {
    const CornerHistory& h = coach.histories[coach.focus_corner];
    const auto typical = typical_reading(h);
    const double gap =
        typical && h.best_segment_ms ? typical->segment_ms - *h.best_segment_ms : kNaN;
    const double floor = h.last && h.last->floors ? h.last->floors->time_ms : kNaN;
    // While the typical time is still behind the best by at least the floor, there is time to gain
    // here and the focus stays.
    if (gap >= floor) {
      coach.closed_gap_streak = 0;
      return;
    }
    const std::uint8_t before = coach.closed_gap_streak;
    if (coach.closed_gap_streak != 255) ++coach.closed_gap_streak;
    // A change needs a second closed lap in a row and at least three laps on the current focus.
    // Before a first choice, three fully clean laps are needed instead.
    if (before == 0 || coach.laps_since_chosen < 3) return;
  } else if (coach.clean_laps < 3) {
    return;
  }
  std::optional<std::size_t> pick;
  double pick_score = 0.0;
  for (std::size_t k : coach.order) {
    const auto typical = typical_reading(coach.histories[k]);
    const auto& best = coach.histories[k].best_segment_ms;
    if (!typical || !best) continue;
    const std::uint8_t p = coach.rows[k].priority;
    // Scores the gap between typical and best time by priority: 200 ms at priority 1 gives 240 and
    // beats 270 ms at priority 3, which gives about 230. On a tie the corner earlier in the lap is
    // kept.
    const double weight = p == 1 ? 1.2 : p == 3 ? 0.85 : 1.0;
    const double score = (typical->segment_ms - *best) * weight;
    if (!pick || score > pick_score) {
      pick = k;
      pick_score = score;
    }
  }
  if (pick) switch_focus_turn(coach, *pick);
}

// Runs when the driving direction is first known or changes. Readings and lap times from the other
// direction are not comparable, so they are dropped, and the corners are placed again for the new
// direction.
void direction_reset(LiveCoach& coach, const CircuitRoute& route, double d) {
  // Set first, so that a failed mapping is not attempted again on each tick in the same direction.
  coach.observed_direction = d;
  if (coach.prepared.mode == CoachingMode::TopOpportunity) {
    withdraw_pending_cue(coach);
    coach.focus = FocusState::NoneChosen;
    coach.last_reviewed_lap.reset();
    coach.clean_laps = 0;
    coach.laps_since_chosen = 0;
    coach.closed_gap_streak = 0;
    coach.spoken_on_lap = false;
    coach.last_spoken_lap = 0;
  }
  coach.first_marker_offset.reset();
  coach.last_spoken_marker.reset();
  coach.awaited_marker_cue.reset();
  for (auto& h : coach.histories) {
    h.readings.clear();
    h.best_segment_ms.reset();
    h.last.reset();
  }
  coach.lap_times.clear();
  coach.best_lap_ms.reset();
  coach.rows.clear();
  coach.order.clear();
  auto rows = map_turns_for_direction(coach, route, d);
  if (!rows) {
    // Leaves the rows empty, so no corner is evaluated, and coach_status reports the coach as
    // unavailable.
    coach.annotations_off_route = true;
    return;
  }
  coach.rows = std::move(*rows);
  coach.order = corner_order(coach.rows);
  // typical_reading needs the lap length to average onsets across the finish line.
  for (auto& h : coach.histories) h.lap_length = route.length_m;
}

// ---- IMU check and steady straight -----------------------------------------

double peak_speed_within_2s(const Ring<SpeedEntry>& h, double now, double start) {
  double best = start;
  for (std::size_t i = h.size(); i-- > 0;) {
    if (!(now - h[i].time <= 2000.0)) break;
    if (!std::isnan(h[i].speed_mps) && !(h[i].speed_mps <= best)) best = h[i].speed_mps;
  }
  return best;
}

double sum_history_third_values(const Ring<SpeedEntry>& h, std::size_t from, double start) {
  double sum = start;
  for (std::size_t i = from; i < h.size(); ++i) sum += h[i].longitudinal_g;
  return sum;
}

// Compares the IMU's longitudinal value with the braking seen by GPS. Once a mismatch has lasted
// long enough the flag is set and not cleared here, so the IMU stays distrusted until the session
// is reset.
void imu_check(LiveCoach& coach) {
  if (coach.imu_disagrees || coach.intervals.empty()) return;
  const auto median = rolling_median(coach);
  if (!median) return;
  // The number of samples in about 200 ms, at least 1. Samples 40 ms apart give 5, so the GPS
  // slope and the IMU mean cover 11 samples, or 400 ms.
  const std::size_t k = std::max<std::size_t>(round_to<std::uint32_t>(200.0 / *median), 1);
  const auto& h = coach.speeds;
  if (!(h.size() > 2 * k)) return;
  const std::size_t oldest = h.size() - 1 - 2 * k;
  const SpeedEntry& newest = h.back();
  const SpeedEntry& older = h[oldest];
  if (!(newest.time > older.time)) return;
  const double gps = (newest.speed_mps - older.speed_mps) / ((newest.time - older.time) / 1000.0) /
                     kStandardGravity;
  const double imu = sum_history_third_values(h, oldest, 0.0) / static_cast<double>(2 * k + 1);
  const double drop =
      (peak_speed_within_2s(h, newest.time, newest.speed_mps) - newest.speed_mps) * 3.6;
  // The check runs during clear braking only: at least 0.25 g of slowing and 15 km/h lost within
  // two seconds. Otherwise both timers go back to zero.
  if (gps <= -0.25 && drop >= 15.0) {
    const double interval = coach.intervals.back();
    if (std::fabs(imu - gps) > 0.4) {
      coach.imu_timer_a += interval;
    } else {
      coach.imu_timer_a = 0.0;
    }
    // The second timer catches a sensor that shows acceleration while the car brakes. It trips
    // after 500 ms, sooner than the 1000 ms allowed for a mere difference in size.
    if (imu > 0.1) {
      coach.imu_timer_b += interval;
    } else {
      coach.imu_timer_b = 0.0;
    }
  } else {
    coach.imu_timer_a = 0.0;
    coach.imu_timer_b = 0.0;
  }
  if (coach.imu_timer_b > 500.0 || coach.imu_timer_a > 1000.0) coach.imu_disagrees = true;
}

struct StraightState {
  bool steady = false;
  bool busy = false;
};

// Compares the present heading and speed with the newest entry at least 200 ms old. The caller
// must have pushed the current sample into the motion history already.
StraightState steady_straight(LiveCoach& coach, double clock, double heading, double speed_mps) {
  const auto& m = coach.motion;
  std::size_t counted = 0;
  for (std::size_t i = m.size(); i-- > 0;) {
    if (clock - m[i].time >= 200.0) break;
    ++counted;
  }
  // No entry is old enough yet, so nothing can be said; the straight has to be timed from the
  // start again.
  if (counted >= m.size()) {
    coach.straight_start.reset();
    coach.steady = false;
    return {};
  }
  const std::size_t base_index = m.size() - 1 - counted;
  const MotionEntry& base = m[base_index];
  const double dt = (clock - base.time) / 1000.0;
  // The change is brought into the range from -180 to 180 degrees: from 350 to 10 gives 200 - 180
  // = 20, not -340.
  const double change = wrap_lap(heading - base.heading + 540.0, 360.0) - 180.0;
  // Lateral load from turn rate times speed, in g. A change of 5 degrees in 0.2 s at 40 m/s is
  // about 1.8 g.
  const double lateral =
      std::fabs(change * std::numbers::pi / 180.0 * speed_mps / dt / kStandardGravity);
  const double gps = (speed_mps - base.speed_mps) / dt / kStandardGravity;
  bool busy, straight_like;
  if (coach.imu_disagrees) {
    const bool braking = gps < -0.2;
    busy = braking || lateral > 0.6;
    straight_like = !braking && lateral <= 0.35;
  } else {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = base_index; i < m.size(); ++i) {
      if (!m[i].imu_trusted) continue;
      sum += m[i].longitudinal_g;
      ++count;
    }
    // Without a trusted sample the mean is NaN, and the comparison below then reads as not
    // braking, so GPS alone decides.
    const double imu = count == 0 ? kNaN : sum / static_cast<double>(count);
    const bool imu_braking = imu < -0.2;
    // Between 0.35 and 0.6 g sideways the car is neither busy nor on a straight: a new cue has to
    // wait, but one already being spoken goes on.
    busy = gps < -0.2 || imu_braking || lateral > 0.6;
    straight_like = gps >= -0.2 && !imu_braking && lateral <= 0.35;
  }
  StraightState out;
  out.busy = busy;
  if (straight_like) {
    if (!coach.straight_start) coach.straight_start = clock;
    // The straight has to hold for half a second before speech may start; one tick that does not
    // look straight resets the timer.
    out.steady = clock - *coach.straight_start >= 500.0;
  } else {
    coach.straight_start.reset();
  }
  coach.steady = out.steady;
  return out;
}

// ---- the pending cue -------------------------------------------------------

void advance_pending(LiveCoach& coach, double pos, double length, const CoachTick& tick,
                     StraightState straight) {
  if (!coach.pending) return;
  PendingCue& p = *coach.pending;
  double travelled = wrap_lap(pos - p.scheduling_point, length);
  // A position up to 10 m behind the scheduling point counts as slightly negative instead of
  // almost a full lap. On a 5000 m lap, 4997 becomes -3, so noise at the start does not expire the
  // cue.
  if (travelled > length - 10.0) travelled -= length;
  if (travelled > p.latest_start && travelled - p.latest_start < length / 2.0)
    return withdraw_pending_cue(coach);
  if (p.published) {
    // Once published, the cue is watched until it runs past its limit; braking or hard cornering
    // before that calls it off.
    if (straight.busy) withdraw_pending_cue(coach);
    return;
  }
  if (travelled < p.earliest_start) return;
  double speed = std::max(p.speed_mps, 1.0);
  const double sample = tick.message.speed_kmh / 3.6;
  if (!std::isnan(sample)) speed = std::max(speed, sample);
  // The speaking time is turned into metres at the higher of planned and present speed, so driving
  // faster than planned brings the last possible start forward.
  const double need = speaking_need_s(coach, p.cue.utterance) * speed;
  if (travelled > p.latest_start - need) return withdraw_pending_cue(coach);
  const bool ready = straight.steady && tick.message.speed_kmh >= 50.0 &&
                     tick.message.horizontal_accuracy_m <= kKeyAccuracyM && tick.lap_timed &&
                     tick.session_clock_ms >= coach.resume_time;
  if (!ready) return;
  const bool top = coach.prepared.mode == CoachingMode::TopOpportunity;
  // With an automatically chosen focus, one cue is allowed per lap.
  if (top && coach.spoken_on_lap && p.cue.lap_number <= coach.last_spoken_lap)
    return withdraw_pending_cue(coach);
  if (coach.cue_seq != std::numeric_limits<std::uint32_t>::max()) ++coach.cue_seq;
  p.cue.seq = coach.cue_seq;
  p.published = true;
  // The time left until the cue must be over, in milliseconds: 275 m at 50 m/s gives 5500. It is
  // clamped to fit 32 bits.
  const double budget =
      std::clamp((p.latest_start - travelled) / speed * 1000.0, 0.0, 4294967295.0);
  p.cue.budget_ms = round_to<std::uint32_t>(budget);
  log_published_cue(coach, p.cue);
  if (top) {
    coach.spoken_on_lap = true;
    coach.last_spoken_lap = p.cue.lap_number;
  }
  if (p.cue.kind == CueKind::BeforeMarker || p.cue.kind == CueKind::PastMarker) {
    // The offset is held back until the report arrives. It becomes the marker reference only if
    // the cue was spoken to its end.
    coach.awaited_marker_cue = std::pair{p.cue.seq, p.cue.metric_delta.value_or(kNaN)};
  }
  // The copy is made after the sequence number and budget are set; withdraw_pending_cue later
  // compares that number.
  coach.active = p.cue;
  coach.abort_flag = false;
  record_cue_outcome(coach.outcomes, outcome_of(p, CueOutcomeName::Spoken));
}

// The steps depend on their order: the previous position is read before the new sample is stored,
// the IMU check needs the new speed, and the pending cue is advanced before this tick can schedule
// another one.
void publish_full(LiveCoach& coach, const CircuitRoute& route, const CoachTick& tick) {
  if (tick.direction == 0.0) return;
  const double length = route.length_m;
  if (tick.direction != coach.observed_direction) direction_reset(coach, route, tick.direction);
  // Position in metres from the finish line, counted in the driving direction, so corners and
  // samples share one scale whichever way the route was drawn.
  const double pos =
      wrap_lap((tick.route_distance_m - route.finish_distance_m) * tick.direction, length);
  const double clock = tick.session_clock_ms;
  const RaceBoxDataMessage& m = tick.message;

  std::optional<double> previous_pos;
  if (!coach.samples.empty()) {
    const CoachSample& newest = coach.samples.back();
    const double interval = clock - newest.time;
    if (interval > 0.0) coach.intervals.push(interval);
    previous_pos = newest.pos;
  }
  coach.samples.push({clock, pos, m.speed_kmh, m.g_y, m.g_x, m.horizontal_accuracy_m});
  while (!coach.speeds.empty() && (coach.speeds.size() >= coach.speeds.capacity() ||
                                   clock - coach.speeds.front().time > 2000.0)) {
    coach.speeds.pop_front();
  }
  coach.speeds.push({clock, m.speed_kmh / 3.6, m.g_x});
  imu_check(coach);
  if (coach.resume_pending) {
    coach.resume_pending = false;
    // After a timing break no cue is published for five seconds, counted from the first sample
    // that follows it.
    coach.resume_time = clock + 5000.0;
  }
  coach.latest_accuracy = m.horizontal_accuracy_m;
  if (m.speed_kmh > coach.peak_speed) coach.peak_speed = m.speed_kmh;
  coach.motion.push({clock, m.heading_deg, m.speed_kmh / 3.6, !coach.imu_disagrees, m.g_x});
  const StraightState straight = steady_straight(coach, clock, m.heading_deg, m.speed_kmh / 3.6);
  advance_pending(coach, pos, length, tick, straight);

  if (tick.completed_lap_valid == 1 && coach.prepared.mode == CoachingMode::LapTime) {
    lap_time_decision(coach, route, tick);
  }

  const bool completed = tick.completed_lap_valid != 2;
  const double moved = previous_pos ? wrap_lap(pos - *previous_pos, length) : 0.0;
  // A backward move wraps to almost a full lap. Steps above half a lap are therefore ignored and
  // no corner counts as passed.
  if (previous_pos && moved > 0.0 && moved <= length / 2.0) {
    if (completed && focus_in_use(coach)) {
      // Corners of the finished lap come first, then the review that may change the focus, then
      // corners already passed in the new lap. Otherwise a new-lap evaluation could replace one
      // that the review needs, or be made for the old focus.
      evaluate_coach_lap(coach, route, tick, *previous_pos, moved, tick.completed_lap_number);
      review_focus_after_lap(coach, tick.completed_lap_number, tick.completed_lap_valid == 1);
      evaluate_coach_lap(coach, route, tick, *previous_pos, moved, tick.lap_number);
    } else {
      evaluate_coach_lap(coach, route, tick, *previous_pos, moved, std::nullopt);
      if (completed)
        review_focus_after_lap(coach, tick.completed_lap_number, tick.completed_lap_valid == 1);
    }
  } else if (completed) {
    review_focus_after_lap(coach, tick.completed_lap_number, tick.completed_lap_valid == 1);
  }
}

// Counts runs of characters between separators. A malformed byte sequence decodes to a negative
// value and is treated as part of a word.
void utf8_words(std::string_view text, bool split_dash, std::uint64_t& count) {
  bool in_word = false;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    const bool separator =
        (c >= 0 && is_unicode_whitespace(static_cast<char32_t>(c))) || (split_dash && c == '-');
    if (separator) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++count;
    }
  }
}

}  // namespace

std::string_view cue_outcome_text(CueOutcomeName outcome) {
  // Indexed by the enum's value, so the texts must stay in the order of the enum.
  static constexpr std::array<std::string_view, 8> kTexts{"spoken",
                                                          "suppressed_reference_set",
                                                          "suppressed_inside_floor",
                                                          "suppressed_no_room",
                                                          "suppressed_outlier",
                                                          "suppressed_unclean",
                                                          "suppressed_not_straight",
                                                          "suppressed_no_corner_map"};
  return kTexts[static_cast<std::size_t>(outcome)];
}

static constexpr std::array<std::string_view, 8> kDeliveryTexts{"outcome_unknown",
                                                                "finished",
                                                                "stopped_abort",
                                                                "dropped_stale",
                                                                "dropped_busy",
                                                                "dropped_interrupted",
                                                                "dropped_route_unavailable",
                                                                "muted"};

std::string_view delivery_outcome_text(DeliveryOutcome outcome) {
  return kDeliveryTexts[static_cast<std::size_t>(outcome)];
}

std::optional<DeliveryOutcome> delivery_outcome_from_text(std::string_view text) {
  // Starts at 1 because index 0 is the undecided state, which cannot be reported as a result.
  for (std::size_t i = 1; i < kDeliveryTexts.size(); ++i) {
    if (kDeliveryTexts[i] == text) return static_cast<DeliveryOutcome>(i);
  }
  return std::nullopt;
}

LiveCoach make_live_coach(PreparedCoaching prepared) {
  LiveCoach coach;
  // The corner count and the mode are read before the prepared data is moved into the coach.
  coach.histories.resize(prepared.corners.size());
  coach.focus =
      prepared.mode == CoachingMode::TopOpportunity ? FocusState::NoneChosen : FocusState::NotUsed;
  coach.prepared = std::move(prepared);
  coach.scratch_accuracies.reserve(2048);
  return coach;
}

CoachKind coach_from_prepared(PreparedCoachKind prepared) {
  if (auto* p = std::get_if<PreparedCoaching>(&prepared)) return make_live_coach(std::move(*p));
  if (std::holds_alternative<CoachLapTimeOnly>(prepared)) return LapTimeCoach{};
  if (auto* u = std::get_if<CoachUnavailable>(&prepared)) return *u;
  return CoachOff{};
}

// A coach for lap times alone logs each valid lap as lacking a corner map and says nothing. For
// the kinds other than these two, nothing happens.
void publish_cue(CoachKind& kind, const CircuitRoute& route, const CoachTick& tick) {
  if (auto* lap_only = std::get_if<LapTimeCoach>(&kind)) {
    if (tick.completed_lap_valid == 1) {
      record_cue_outcome(lap_only->outcomes, lap_outcome(tick.completed_lap_number,
                                                         CueOutcomeName::SuppressedNoCornerMap));
    }
    return;
  }
  if (auto* coach = std::get_if<LiveCoach>(&kind)) publish_full(*coach, route, tick);
}

// Drops the short-term samples so that no corner, slope or straight is measured across a gap in
// time. Readings, lap times and the focus are kept, but the focus streak starts over.
void coach_timing_break(LiveCoach& coach) {
  coach.samples.clear();
  coach.speeds.clear();
  coach.motion.clear();
  coach.imu_timer_a = coach.imu_timer_b = 0.0;
  coach.straight_start.reset();
  coach.steady = false;
  coach.resume_pending = true;
  if (focus_in_use(coach)) coach.closed_gap_streak = 0;
  withdraw_pending_cue(coach);
}

void coach_session_reset(CoachKind& kind) {
  if (auto* lap_only = std::get_if<LapTimeCoach>(&kind)) {
    lap_only->outcomes = OutcomeLog{};
    return;
  }
  auto* coach = std::get_if<LiveCoach>(&kind);
  if (!coach) return;
  LiveCoach& c = *coach;
  c.abort_flag = false;
  c.abort_seq.reset();
  withdraw_pending_cue(c);
  // The sequence number survives the reset, so a late delivery report for an old cue cannot match
  // a new one.
  const std::uint32_t seq = c.cue_seq;
  PreparedCoaching prepared = std::move(c.prepared);
  c = make_live_coach(std::move(prepared));
  c.cue_seq = seq;
}

// The first matching reason wins: a failed mapping hides a missing direction, which in turn hides
// poor GPS quality. The coach is armed once a reference lap or reading exists.
CoachStatus coach_status(const LiveCoach& coach) {
  if (coach.annotations_off_route) return {"unavailable", "annotations_off_route"};
  if (coach.observed_direction == 0.0) return {"awaiting_reference", "direction_pending"};
  if (coach.resume_pending || coach.latest_accuracy > kKeyAccuracyM ||
      (!coach.samples.empty() && coach.resume_time > coach.samples.back().time)) {
    return {"paused", "gps_quality"};
  }
  if (coach.prepared.mode == CoachingMode::LapTime) {
    return coach.lap_times.empty() ? CoachStatus{"awaiting_reference", std::nullopt}
                                   : CoachStatus{"armed", std::nullopt};
  }
  const auto corner = coached_corner(coach);
  if (!corner) return {"awaiting_reference", std::nullopt};
  return coach.histories[*corner].readings.empty() ? CoachStatus{"awaiting_reference", std::nullopt}
                                                   : CoachStatus{"armed", std::nullopt};
}

// Gives the index of the corner being coached: the chosen focus or the driver's fixed turn. In
// lap-time mode, or before a focus is chosen, there is none.
std::optional<std::size_t> coached_corner(const LiveCoach& coach) {
  if (coach.prepared.mode == CoachingMode::TopOpportunity) {
    if (coach.focus == FocusState::Chosen) return coach.focus_corner;
    return std::nullopt;
  }
  if (coach.prepared.mode == CoachingMode::FocusTurn && coach.prepared.focus_turn_ref) {
    for (std::size_t i = 0; i < coach.prepared.corners.size(); ++i) {
      if (same_ref(coach.prepared.corners[i].ref, *coach.prepared.focus_turn_ref)) return i;
    }
  }
  return std::nullopt;
}

// Median of the newest five readings, taken field by field, so the result need not match any
// single lap. Fields without a median here are copied from the newest reading.
std::optional<Reading> typical_reading(const CornerHistory& history) {
  const auto& ring = history.readings;
  if (ring.empty()) return std::nullopt;
  const std::size_t from = ring.size() - std::min<std::size_t>(ring.size(), 5);
  std::vector<double> seg, en, mi, ex, ap, onset, onset_speed;
  for (std::size_t i = from; i < ring.size(); ++i) {
    const Reading& r = ring[i];
    seg.push_back(r.segment_ms);
    en.push_back(r.entry_speed_kph);
    mi.push_back(r.min_speed_kph);
    ex.push_back(r.exit_speed_kph);
    ap.push_back(r.approach_speed);
    if (r.brake_onset) {
      // Onsets as steps from the first one, so that braking that begins
      // before the finish line on one lap and after it on another is not
      // averaged into the middle of the lap.
      const double reference = onset.empty() ? *r.brake_onset : onset.front();
      onset.push_back(history.lap_length > 0.0
                          ? reference + lap_step(reference, *r.brake_onset, history.lap_length)
                          : *r.brake_onset);
    }
    if (r.onset_speed) onset_speed.push_back(*r.onset_speed);
  }
  Reading t = ring.back();
  t.segment_ms = median_of(seg);
  t.entry_speed_kph = median_of(en);
  t.min_speed_kph = median_of(mi);
  t.exit_speed_kph = median_of(ex);
  t.approach_speed = median_of(ap);
  if (!onset.empty()) {
    const double m = median_of(onset);
    // On a 5000 m lap, onsets at 4990 and 10 become 4990 and 5010; their median of 5000 wraps to
    // 0, the finish line.
    t.brake_onset = history.lap_length > 0.0 ? wrap_lap(m, history.lap_length) : m;
  } else {
    t.brake_onset.reset();
  }
  t.onset_speed =
      onset_speed.empty() ? std::nullopt : std::optional<double>(median_of(onset_speed));
  return t;
}

std::optional<double> rolling_median(const LiveCoach& coach) {
  if (coach.intervals.empty()) return std::nullopt;
  std::vector<double> v;
  v.reserve(coach.intervals.size());
  for (std::size_t i = 0; i < coach.intervals.size(); ++i) v.push_back(coach.intervals[i]);
  return median_of(std::move(v));
}

// A cue not yet published is logged as suppressed. A published one already has its outcome, so an
// abort is raised instead, provided it is still the active cue.
void withdraw_pending_cue(LiveCoach& coach) {
  if (!coach.pending) return;
  PendingCue p = std::move(*coach.pending);
  coach.pending.reset();
  if (!p.published) {
    record_cue_outcome(coach.outcomes, outcome_of(p, CueOutcomeName::SuppressedNotStraight));
    return;
  }
  if (coach.active && coach.active->seq == p.cue.seq) {
    coach.abort_flag = true;
    coach.abort_seq = p.cue.seq;
    bump(coach.deliveries.counts[kAbortsIssued]);
    coach.active.reset();
  }
}

std::uint64_t count_words(std::string_view text) {
  std::uint64_t n = 0;
  utf8_words(text, false, n);
  return n;
}

// Also splits at hyphens: "twenty-one" is one written word but takes the time of two when spoken.
std::uint64_t count_spoken_words(std::string_view text) {
  std::uint64_t n = 0;
  utf8_words(text, true, n);
  return n;
}

// Minutes and seconds with three decimals, padded to two digits before the point: 83456 ms gives
// "1:23.456".
std::string format_lap_time(double ms) {
  const std::int32_t minutes = truncate_to<std::int32_t>(std::floor(ms / 1000.0 / 60.0));
  const double seconds = std::fmod(ms / 1000.0, 60.0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d:%06.3f", minutes, seconds);
  return buf;
}

std::string format_seconds(double ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
  return buf;
}

// Accepts one final outcome for a cue still marked as unknown. It returns false for an
// unrecognised text, a cue no longer in the log, a second report, or "muted" for a cue that was
// not muted.
bool report_delivery(LiveCoach& coach, std::uint32_t seq, std::string_view text) {
  const auto outcome = delivery_outcome_from_text(text);
  if (!outcome) return false;
  CueDelivery* entry = nullptr;
  for (std::size_t i = 0; i < coach.deliveries.entries.size(); ++i) {
    CueDelivery& e = coach.deliveries.entries[i];
    if (e.seq == seq && e.outcome == DeliveryOutcome::OutcomeUnknown) {
      entry = &e;
      break;
    }
  }
  if (!entry) return false;
  if (*outcome == DeliveryOutcome::Muted && !entry->muted) return false;
  entry->outcome = *outcome;
  auto& counts = coach.deliveries.counts;
  if (counts[kOutcomeUnknown] > 0) --counts[kOutcomeUnknown];
  // Maps an outcome to its counter; the entries must follow the order of the outcome enum.
  static constexpr std::array<DeliveryCounter, 8> kCounter{kOutcomeUnknown,
                                                           kCuesSpoken,
                                                           kCuesAborted,
                                                           kDroppedStale,
                                                           kDroppedBusy,
                                                           kDroppedInterrupted,
                                                           kDroppedRouteUnavailable,
                                                           kCuesMuted};
  bump(counts[kCounter[static_cast<std::size_t>(*outcome)]]);
  if (coach.awaited_marker_cue && coach.awaited_marker_cue->first == seq) {
    if (*outcome == DeliveryOutcome::Finished)
      coach.last_spoken_marker = coach.awaited_marker_cue->second;
    // The wait ends with any outcome. A cue that was cut off leaves the earlier marker reference
    // in place.
    coach.awaited_marker_cue.reset();
  }
  return true;
}

// Muting can be changed only while the car stands still. A newest cue without an outcome is marked
// as well, so that "muted" can be reported for it.
bool set_muted(LiveCoach& coach, bool muted) {
  if (!coach.stationary) return false;
  if (muted && !coach.muted && !coach.deliveries.entries.empty()) {
    CueDelivery& newest = coach.deliveries.entries.back();
    if (newest.outcome == DeliveryOutcome::OutcomeUnknown) newest.muted = true;
  }
  coach.muted = muted;
  return true;
}

std::optional<std::vector<CornerRow>> map_turns_for_direction(const LiveCoach& coach,
                                                              const CircuitRoute& route,
                                                              double direction) {
  const PreparedCoaching& p = coach.prepared;
  // The sign of the table's total gives the sense in which the corners were drawn. When the car
  // drives the other way, placement is told that they are reversed.
  const double orientation = p.table.total > 0.0 ? 1.0 : -1.0;
  const auto placed =
      place_corners_on_route(p.corners, p.table, route.length_m, route.finish_distance_m, direction,
                             orientation * direction < 0.0);
  if (!placed) return std::nullopt;
  std::vector<CornerSpan> spans;
  spans.reserve(placed->size());
  for (const auto& c : *placed) spans.push_back({c.entry, c.exit});
  const auto priorities = corner_priorities(spans, route.length_m);
  std::vector<CornerRow> rows(placed->size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CornerRow& row = rows[i];
    const PreparedCorner& corner = p.corners[i];
    row.entry = (*placed)[i].entry;
    row.apex = (*placed)[i].apex;
    row.exit = (*placed)[i].exit;
    if (i < priorities.size()) {
      row.exit_straight = priorities[i].exit_straight;
      row.geometric_priority = priorities[i].priority;
    }
    row.driver_priority = corner.override_valid;
    // A priority set by the driver replaces the one derived from the geometry, which is still kept
    // in the row.
    row.priority = corner.override_valid ? corner.override_value : row.geometric_priority;
    // Brake markers and report cards apply to the direction they were prepared for. Driven the
    // other way, they stay unset and no braking offset is measured.
    if (direction == p.direction_sign) {
      if (corner.brake_marker.status == MarkerRouteStatus::Resolved &&
          corner.brake_marker.progress) {
        row.brake_marker = lap_distance_of_progress(
            *corner.brake_marker.progress, route.finish_distance_m, direction, route.length_m);
      }
      if (corner.report_card.status == MarkerRouteStatus::Resolved && corner.report_card.progress) {
        row.report_card = lap_distance_of_progress(
            *corner.report_card.progress, route.finish_distance_m, direction, route.length_m);
      }
    }
  }
  return rows;
}

// Returns row indices sorted by entry position; rows with the same entry keep their index order.
// The rows themselves stay in place because histories and prepared corners share their index.
std::vector<std::size_t> corner_order(const std::vector<CornerRow>& rows) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_less(rows[a].entry, rows[b].entry);
  });
  return order;
}

}  // namespace telemetry
