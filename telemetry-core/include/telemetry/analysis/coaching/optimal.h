// The optimal lap of a set of laps, the best lap the driver could put
// together from them, and every lap compared with it: where each lap lost
// time against the best version of each corner, with the comparison
// insights.
//
// The rule, in one place (the README and laps_summary.h point here):
// - Where a lap is: every lap (the base lap too) is read along the base
//   lap's path (its fixes with a position, about every 5 m). Its fixes are
//   first moved by the one constant offset that lays them best on that path
//   (fitted across the path by the fit the racing lines use: as a median
//   first, then without the fixes far across it, so a lap's own line
//   through a turn moves it little): a receiver's drift between laps is no
//   time. Each fix is then projected onto the path, and the lap
//   passes a point where its run along the path first reaches it, read
//   between the two fixes either side. A lap without positions (or a base
//   lap without them) is read at the shares of its own length its
//   distances reach.
// - Which laps count: a lap counts when it drives the base lap's path once
//   round in order, by the rule that gives laps their turn windows (0.9 to
//   1.1 rounds from its first reading to its furthest; never more than 0.02
//   of the lap back from the furthest it reached; never more than 0.08 of
//   it between two readings, nor more than 0.1 between the line and its
//   first reading or its furthest and the line a round on), and its times
//   run forward (each at or after the one before, no run of fixes of one
//   time spread over more than a metre along the path, at any rate of
//   fixes). A lap whose readings tell that it runs the path the other way
//   round (its steps of up to a quarter of the path get more than a tenth
//   of it against the path beyond those along it) is named for that before
//   any other figure, by the rule that names it for the turn windows.
//   Where any lap carries turn windows, a lap without them does not
//   count (the layout could not be placed on it). Only laps that count lend
//   times; the base lap comes from the laps that may count.
// - The cut: the base lap is the one with the most corner rows, then the
//   most it can time itself (a row whose turn window the lap covers), then
//   the faster, then the lower lap number, then the one whose samples come
//   first; of up to three such laps in that order, the first that more
//   than half the laps that may count count on (else the one most count
//   on). Its turns (each window's edges, or the edges of a corner found on
//   its trace where it has no windows; of a lap's windows, those on the
//   stretch the laps agree on for their turn, the fastest lap's on a tie,
//   unless the caller gives its own mask) cut it at ONE sorted list of
//   points:
//   each turn from its entry to its exit, never back past the previous apex
//   nor on past the next, two overlapping turns meeting at the middle of
//   the overlap, points less than a millimetre apart taken as one, and no
//   stretch shorter than the laps that count typically run between two
//   fixes (a shorter turn runs on to that length, a shorter straight goes
//   to the turn before it). The
//   stretches [cut k, cut k+1) round the lap, turns and the straights
//   between them, are never empty and their lengths sum to the base lap's
//   length.
// - The timing: a lap's time at a cut is read on its own clock, in
//   milliseconds from its first time (so any constant added to a clock, a
//   session's or the epoch's, reads alike), where its own run reaches the
//   cut. Where the lap has a speed (none missing for more than 2 s), that
//   run is the distance its speed carries it, placed on the base lap's
//   path by its positions: at each point by a line fitted over its fixes
//   within a tenth of the lap either side, fixes that lie more than 5 m
//   along the path from the fit weighing nothing. So a receiver's noise and
//   slow wander, a logger's late stamps, a held fix or a thrown one move no
//   passing by more than the speed allows, and a stretch lends only a time
//   the lap's own speed could drive; where fewer than half the fixes about
//   a point agree with its speed, the lap times no stretch there, and is
//   named with the stretch and how far its fixes lie off. Without a speed
//   the lap (or a speed whose metres over the round differ from its
//   positions' by more than a tenth) is read by its positions alone,
//   between its two fixes either side, two fixes more than 0.08 of the lap
//   apart reading nothing between them. Between the line and its first
//   reading, or its last and the line a round on, where that reading lies
//   within 0.1 of the lap of the line, the lap is read on at its pace
//   there; a stretch across the line takes the lap time on. So a lap that counts is timed over every
//   stretch, across a dropout or a 1 Hz step; a lone lap is its own time
//   whatever its clock counts from.
// - The optimal is the sum of each stretch's best time of the laps that
//   count, taken to the nearest millisecond once; of equal times the lap
//   first in the order above keeps the stretch. When no lap times a stretch
//   there is no optimal (never a sum with a hole). So one lap alone that
//   counts is its own time, laps of one motion give their time however
//   their fixes are offset by one constant (a drift that turns over the lap
//   moves the passings within the span the positions are read over), the
//   optimal is never above a lap that counts and times every stretch, and
//   the order of the laps changes nothing. `laps_analyzed` counts the laps
//   that lend: those that count and time a stretch.
// - The comparison lists every corner the lap times over its stretch, and
//   every straight it times; their time deltas add up to the lap's time
//   minus the optimal, within a millisecond (the optimal's rounding), when
//   the lap times every stretch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// One lap's time over one stretch, with its fastest speed there.
struct SegmentTime {
  double elapsed_sec = 0.0;
  double from_distance = 0.0;
  double to_distance = 0.0;
  double max_speed = 0.0;  // mph
  std::uint16_t lap_number = 0;
  friend bool operator==(const SegmentTime&, const SegmentTime&) = default;
};

struct OptimalCornerComparison {
  CornerComparisonDelta delta;
  double time_delta_sec = 0.0;
  std::uint32_t corner_number = 0;
  std::uint16_t from_lap = 0;
  bool is_best = false;
  friend bool operator==(const OptimalCornerComparison&, const OptimalCornerComparison&) = default;
};

struct OptimalStraightComparison {
  std::uint32_t segment_id = 0;
  std::uint16_t from_lap = 0;
  double time_delta_sec = 0.0;
  friend bool operator==(const OptimalStraightComparison&,
                         const OptimalStraightComparison&) = default;
};

struct OptimalLapComparisonOutput {
  std::uint16_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  std::int64_t time_delta_ms = 0;
  std::vector<OptimalCornerComparison> corner_comparisons;
  std::vector<CoachingInsight> insights;
  std::vector<OptimalStraightComparison> straight_comparisons;
  friend bool operator==(const OptimalLapComparisonOutput&,
                         const OptimalLapComparisonOutput&) = default;
};

// Whether the lap's distance samples reach both edges of the turn window.
bool lap_covers_window(const LapTelemetryData& lap, const TrackTurnWindow& window);

// Absent with no laps, when no lap that may count gives a corner, or when a
// stretch is timed by no lap that counts (the session summary says why in
// its warnings, and names every lap that does not count). The reference's track_length is the base lap's length (its
// stored length, else its last distance) and its path the base lap's
// positions. Every corner carries its stretch as its timing distances
// (metres of the base lap), its coaching row the row of the lap with the
// best time there (the base lap's where that lap's analysis found no such
// corner).
std::optional<OptimalLapReference> optimal_lap_reference(std::span<const LapTelemetryData> laps);
// Every corner with timing distances that the lap times over its stretch
// (where it passes the stretch's ends on the reference's path, or at the
// same shares of its length where the reference or the lap has no
// positions) gets a comparison with the best time there, so the lap that
// gave the best time loses nothing; its other figures come from the lap's
// corner paired with it, where one is. A corner without timing distances (a
// reference a host kept from elsewhere) compares the corner times of the
// paired corners. Every straight the lap times gets its delta.
OptimalLapComparisonOutput compare_lap_with_optimal(const LapTelemetryData& lap,
                                                    const OptimalLapReference& reference);
std::pair<OptimalLapReference, std::vector<OptimalLapComparisonOutput>> compare_laps_with_optimal(
    std::span<const LapTelemetryData> laps);

}  // namespace telemetry
