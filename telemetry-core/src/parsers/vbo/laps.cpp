/*
 * Turns the gate lines of a VBO file and its GPS fixes into numbered, timed laps. Gate lines are
 * parsed first and their coordinate order checked against the fixes; the fixes are then cut at the
 * break times so that no lap spans a break. In each stretch the passes of the start gate, and of
 * the finish gate for a sprint, are found and paired into laps, which are renumbered to run on
 * from the stretch before. When no lap results, the outcome says which line was not crossed or
 * could not be timed. Fixes and break times must be in ascending time order.
 */
#include "parsers/vbo/laps.h"
#include "telemetry/math/sample_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "gps/fix_rules.h"
#include "gps/gps_channels.h"
#include "parsers/text/capture_text.h"
#include "parsers/vbo/rows.h"
#include "records/lap_reasons.h"
#include "telemetry/track/start_finish.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kGateSearchRadiusM = 500.0;
constexpr double kPerpendicularHalfWidthM = 25.0;
constexpr double kClosestApproachRadiusM = 25.0;
constexpr std::int64_t kClosestApproachSeparationMs = 3000;
// These limits mark a sprint lap invalid but do not drop it; circuit laps take their validity from
// the crossing pairs instead.
constexpr std::int64_t kMinLapMs = 10'000;
constexpr std::int64_t kMaxLapMs = 600'000;
// The largest value a 16-bit lap number can hold.
constexpr std::uint32_t kMaxLapNumber = 65'535;
constexpr std::string_view kNameSeparator = "\u00AC";  // '¬'

// Answers "is some fix within 500 m of this point" by looking only at the
// fixes whose latitude alone does not rule them out (a great-circle distance
// is at least the arc of the latitude difference).
class FixProximity {
 public:
  explicit FixProximity(std::span<const GPSPoint> fixes) {
    for (const GPSPoint& p : fixes) {
      // A fix without finite coordinates is never within any distance.
      if (!std::isfinite(p.latitude) || !std::isfinite(p.longitude)) continue;
      // The latitude bound holds just for real latitudes, so fixes beyond 90 degrees are kept
      // apart and compared one by one.
      if (std::abs(p.latitude) <= 90.0) {
        by_latitude_.emplace_back(p.latitude, p.longitude);
      } else {
        others_.emplace_back(p.latitude, p.longitude);
      }
    }
    std::sort(by_latitude_.begin(), by_latitude_.end());
  }

  bool any_near(double lat, double lon) const {
    // 500 m as degrees of latitude, about 0.0045, widened by 0.1% so that rounding cannot exclude
    // a fix right at the limit.
    const double band = kGateSearchRadiusM / kEarthRadiusSphericalM * kDegreesPerRadian * 1.001;
    // Pairs compare by latitude first, then longitude; minus infinity as longitude makes the
    // search start at the first fix on the band's lower edge.
    auto it = std::lower_bound(
        by_latitude_.begin(), by_latitude_.end(),
        std::pair<double, double>(lat - band, -std::numeric_limits<double>::infinity()));
    for (; it != by_latitude_.end() && it->first <= lat + band; ++it)
      if (haversine_distance_m(lat, lon, it->first, it->second) <= kGateSearchRadiusM) return true;
    for (const auto& [plat, plon] : others_)
      if (haversine_distance_m(lat, lon, plat, plon) <= kGateSearchRadiusM) return true;
    return false;
  }

 private:
  std::vector<std::pair<double, double>> by_latitude_;
  std::vector<std::pair<double, double>> others_;
};

// Looks up the timing stored beside an exact crossing time. The times must be ascending, and
// timings must run parallel to them; a time that is not in the list gives none.
std::optional<BoundaryTiming> timing_at(const GateCrossingTimes& c, std::int64_t t) {
  const auto it = std::lower_bound(c.times_ms.begin(), c.times_ms.end(), t);
  if (it == c.times_ms.end() || *it != t) return std::nullopt;
  const auto index = static_cast<std::size_t>(it - c.times_ms.begin());
  if (index >= c.timings.size()) return std::nullopt;
  return c.timings[index];
}

// A boundary without a timing is recorded with the default placement and interval.
void time_lap(Lap& lap, LapTimingSource source, const std::optional<BoundaryTiming>& start,
              const std::optional<BoundaryTiming>& end) {
  const BoundaryTiming s = start.value_or(BoundaryTiming{});
  const BoundaryTiming e = end.value_or(BoundaryTiming{});
  set_lap_timing(lap, source, s.placement, s.interval_ms, e.placement, e.interval_ms);
}

// Pairs each start with the first finish strictly after it, provided that finish comes before the
// next start. With starts at 0, 100,000 and 200,000 and finishes at 90,000 and 290,000, the middle
// start yields no lap and the others become laps 1 and 2.
std::vector<Lap> sprint_laps(const GateCrossingTimes& starts, const GateCrossingTimes& finishes) {
  // One gate timed merely to a sample makes the whole lap that coarse, so the weaker source is
  // recorded for both ends.
  const LapTimingSource source = starts.source == LapTimingSource::SampleBoundary ||
                                         finishes.source == LapTimingSource::SampleBoundary
                                     ? LapTimingSource::SampleBoundary
                                     : LapTimingSource::GpsCrossing;
  std::vector<Lap> laps;
  // Kept across starts: both lists ascend, so a finish that is too early for one start is too
  // early for the later ones as well.
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < starts.times_ms.size(); ++i) {
    const std::int64_t s = starts.times_ms[i];
    while (cursor < finishes.times_ms.size() && !(finishes.times_ms[cursor] > s)) ++cursor;
    if (cursor == finishes.times_ms.size()) continue;
    const std::int64_t f = finishes.times_ms[cursor];
    // The car came back to the start before finishing, so this start is abandoned and the finish
    // is left for a later one.
    if (i + 1 < starts.times_ms.size() && f >= starts.times_ms[i + 1]) continue;
    // Returns no laps at all rather than let the 16-bit number wrap round.
    if (laps.size() >= kMaxLapNumber) return {};
    Lap lap;
    lap.number = static_cast<std::uint16_t>(laps.size() + 1);
    lap.start_time_ms = s;
    lap.end_time_ms = f;
    lap.time_ms = saturating_sub(f, s);
    // Holds the finish time on the capture clock, not a sum of lap times.
    lap.cumulative_ms = f;
    // Both limits are themselves allowed: exactly 10,000 ms or 600,000 ms is valid.
    if (lap.time_ms < kMinLapMs)
      lap.invalid_reason = lap_reasons::shorter_than(lap.time_ms, kMinLapMs);
    else if (lap.time_ms > kMaxLapMs)
      lap.invalid_reason = lap_reasons::longer_than(lap.time_ms, kMaxLapMs);
    lap.valid = !lap.invalid_reason;
    time_lap(lap, source, timing_at(starts, s), timing_at(finishes, f));
    laps.push_back(std::move(lap));
  }
  return laps;
}

// Copies number and validity from the pairs. The times are rounded back to whole milliseconds
// because timing_at needs an exact match with the crossing times.
std::vector<Lap> circuit_laps(std::span<const CrossingPair> pairs,
                              const GateCrossingTimes& crossings) {
  std::vector<Lap> laps;
  laps.reserve(pairs.size());
  for (const CrossingPair& pair : pairs) {
    const auto start = round_to<std::int64_t>(pair.start_ms);
    const auto end = round_to<std::int64_t>(pair.end_ms);
    Lap lap;
    lap.number = pair.number;
    lap.valid = pair.valid;
    if (!pair.valid) lap.invalid_reason = pair.invalid_reason;
    lap.start_time_ms = start;
    lap.end_time_ms = end;
    lap.time_ms = saturating_sub(end, start);
    lap.cumulative_ms = end;
    time_lap(lap, crossings.source, timing_at(crossings, start), timing_at(crossings, end));
    laps.push_back(std::move(lap));
  }
  return laps;
}

// The closest approaches of a stretch to segment AB: fixes within 25 m that
// are nearer than both neighbours, at least 3 s apart, while moving.
GateCrossingTimes closest_approaches(std::span<const GPSPoint> fixes,
                                     std::span<const TimedPosition> points, const Gate& gate) {
  GateCrossingTimes result;
  result.source = LapTimingSource::SampleBoundary;
  const std::size_t n = fixes.size();
  // A nearest fix needs a neighbour on both sides, so the first and last fix can never be one.
  if (n < 3) return result;
  // The plane has its origin at end A, so b is the vector along the gate and each p is measured
  // from A.
  const LocalProjection proj = LocalProjection::at(gate.a_latitude, gate.a_longitude);
  const PlanePoint b = proj.project(gate.b_latitude, gate.b_longitude);
  const double ab2 = b.x * b.x + b.y * b.y;
  std::vector<double> distance(n);
  for (std::size_t i = 0; i < n; ++i) {
    const PlanePoint p = proj.project(fixes[i].latitude, fixes[i].longitude);
    // Share of the way from A to B at which the fix is nearest, held to 0..1 so that the distance
    // is to the segment and not to the endless line. If both ends coincide it is the distance to
    // A.
    double u = ab2 > 0.0 ? (p.x * b.x + p.y * b.y) / ab2 : 0.0;
    u = std::clamp(u, 0.0, 1.0);
    if (std::isnan(u)) u = 0.0;
    distance[i] = std::hypot(p.x - u * b.x, p.y - u * b.y);
  }
  std::optional<std::int64_t> last_accepted;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    // Equal before but strictly less after means that a run of equal distances counts once, at its
    // last fix: for 30, 10, 10, 20 the second 10 is taken. A NaN distance fails these tests, so
    // neither that fix nor its direct neighbours qualify.
    if (!(distance[i] < kClosestApproachRadiusM && distance[i] <= distance[i - 1] &&
          distance[i] < distance[i + 1]))
      continue;
    const std::int64_t t = fixes[i].timestamp_ms;
    // Measured from the last accepted pass, so the earlier of two close ones stays even if the
    // later is nearer.
    if (last_accepted && saturating_sub(t, *last_accepted) < kClosestApproachSeparationMs) continue;
    if (!moving_at_time(points, static_cast<double>(t))) continue;
    result.times_ms.push_back(t);
    last_accepted = t;
  }
  const std::vector<double> samples = sorted_unique_times(fixes);
  for (std::int64_t t : result.times_ms) {
    const auto td = static_cast<double>(t);
    const auto it = std::lower_bound(samples.begin(), samples.end(), td);
    BoundaryTiming timing;
    // The gap to both neighbouring samples must be known; otherwise the default timing stays.
    if (it != samples.end() && *it == td && it != samples.begin() && it + 1 != samples.end()) {
      // The wider gap is the uncertainty: for samples at 1000, 1100 and 1300 and a pass at 1100 it
      // is 200 ms.
      const double g = std::max(td - *(it - 1), *(it + 1) - td);
      if (std::isfinite(g) && g > 0.0) timing = {BoundaryPlacement::WithinOne, g};
    }
    // Pushed even when left at its default, since timing_at relies on both lists having matching
    // indexes.
    result.timings.push_back(timing);
  }
  return result;
}

// Expects a keyword, four coordinates in minutes and an optional name. The raw minutes go out in
// file order so that the caller can read them again with latitude first; they may be partly filled
// when the result is none.
std::optional<VboGate> parse_gate_line(std::string_view line, std::array<double, 4>& minutes) {
  const std::vector<std::string_view> tokens = split_unicode_whitespace(line);
  if (tokens.size() < 5) return std::nullopt;
  // The name after the four coordinates; some loggers set it off with a
  // '¬', which is no part of it.
  std::string name;
  for (std::size_t i = 5; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    while (token.starts_with(kNameSeparator)) token.remove_prefix(kNameSeparator.size());
    while (token.ends_with(kNameSeparator)) token.remove_suffix(kNameSeparator.size());
    if (token.empty()) continue;
    if (!name.empty()) name.push_back(' ');
    name.append(token);
  }
  const std::string first = unicode_lower(tokens[0]);
  VboGate gate;
  if (first == "start") {
    // Spaces are removed before the search, so "Start / Finish" matches too.
    std::string compact = unicode_lower(name);
    std::erase(compact, ' ');
    const bool both = compact.find("start/finish") != std::string::npos ||
                      compact.find("startfinish") != std::string::npos ||
                      compact.find("start-finish") != std::string::npos;
    gate.kind = both ? VboGateKind::StartFinish : VboGateKind::Start;
  } else if (first == "finish") {
    gate.kind = VboGateKind::Finish;
  } else if (first == "split") {
    gate.kind = VboGateKind::Split;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 0; k < 4; ++k) {
    const auto v = parse_vbo_float(tokens[k + 1]);
    if (!v) return std::nullopt;
    minutes[k] = *v;
  }
  // Read as longitude then latitude for each end, in minutes, with west positive. Raw values of
  // -60 and 3120 give longitude +1 and latitude 52 degrees.
  gate.gate = Gate{minutes[1] / 60.0, -minutes[0] / 60.0, minutes[3] / 60.0, -minutes[2] / 60.0};
  gate.name = std::move(name);
  return gate;
}

}  // namespace

// Keeps the gates in file order, skips lines that do not parse and stops at kVboMaxGates.
std::vector<VboGate> read_vbo_gates(std::span<const std::string> lines,
                                    std::span<const GPSPoint> fixes) {
  std::vector<VboGate> gates;
  // Built for the first gate line that reads, so a file without gates
  // never indexes its fixes.
  std::optional<FixProximity> index;
  for (const std::string& line : lines) {
    if (gates.size() >= kVboMaxGates) break;
    std::array<double, 4> m{};
    auto gate = parse_gate_line(line, m);
    if (!gate) continue;
    if (!index) index.emplace(fixes);
    const FixProximity& proximity = *index;
    // Some files write the gate latitude first; read it that way only when
    // the longitude-first reading lies nowhere near the track.
    const bool as_read_near = std::abs(gate->gate.a_latitude) <= 90.0 &&
                              proximity.any_near(gate->gate.a_latitude, gate->gate.a_longitude);
    // The first value, so far read as a longitude, must pass as a latitude before the pair is
    // swapped. End A alone decides for both ends. If neither reading is near a fix, or there are
    // no fixes, longitude first stands.
    if (!as_read_near && std::abs(gate->gate.a_longitude) <= 90.0 &&
        proximity.any_near(m[0] / 60.0, -m[1] / 60.0))
      gate->gate = Gate{m[0] / 60.0, -m[1] / 60.0, m[2] / 60.0, -m[3] / 60.0};
    gates.push_back(std::move(*gate));
  }
  return gates;
}

// Gives one run more than there are times, and runs may be empty. A fix exactly at a break opens
// the later run: fixes at 0, 100, 200 and 300 cut at 200 give 0, 100 and 200, 300. The runs view
// the caller's fixes, which must outlive them.
std::vector<std::span<const GPSPoint>> split_fixes_at_times(std::span<const GPSPoint> fixes,
                                                            std::span<const std::int64_t> times) {
  std::vector<std::span<const GPSPoint>> runs;
  runs.reserve(times.size() + 1);
  std::span<const GPSPoint> rest = fixes;
  for (std::int64_t t : times) {
    const auto it = std::partition_point(rest.begin(), rest.end(),
                                         [t](const GPSPoint& p) { return p.timestamp_ms < t; });
    const auto count = static_cast<std::size_t>(it - rest.begin());
    runs.push_back(rest.first(count));
    rest = rest.subspan(count);
  }
  runs.push_back(rest);
  return runs;
}

// Fixes without a usable position are dropped, so indexes into the result do not match indexes
// into the fixes.
std::vector<TimedPosition> timed_points_from_fixes(std::span<const GPSPoint> fixes) {
  std::vector<TimedPosition> points;
  points.reserve(fixes.size());
  for (const GPSPoint& p : fixes) {
    if (!is_usable_position(p.latitude, p.longitude)) continue;
    TimedPosition t;
    t.latitude = p.latitude;
    t.longitude = p.longitude;
    t.time_ms = static_cast<double>(p.timestamp_ms);
    // A missing, negative or non-finite speed leaves the point's default in place.
    if (p.speed && std::isfinite(*p.speed) && *p.speed >= 0.0) t.speed = *p.speed;
    points.push_back(t);
  }
  return points;
}

// Which end of a gate is written first does not tell the driving direction, so both are tried and
// the one with more crossings is kept; a tie keeps the gate as drawn. Passes in the other
// direction are not mixed in.
GateCrossingTimes directed_gate_crossings(std::span<const TimedPosition> points, const Gate& gate) {
  std::vector<GateCrossing> forward = filter_gate_crossings(points, gate, 0.0);
  std::vector<GateCrossing> backward = filter_gate_crossings(points, gate.swapped(), 0.0);
  const std::vector<GateCrossing>& chosen = backward.size() > forward.size() ? backward : forward;
  GateCrossingTimes result;
  result.source = LapTimingSource::GpsCrossing;
  for (const GateCrossing& c : chosen) {
    result.times_ms.push_back(round_to<std::int64_t>(c.time_ms));
    // Time between the samples on either side of the crossing, stored as its interval; it stays 0
    // when there is no later sample.
    double step = 0.0;
    if (c.step_index + 1 < points.size())
      step = points[c.step_index + 1].time_ms - points[c.step_index].time_ms;
    result.timings.push_back({BoundaryPlacement::WithinHalf, step});
  }
  return result;
}

// Tries the gate as drawn, then the one across it, and falls back to the closest approaches when
// the better of them has fewer than minimum_count crossings. The fallback is returned as it is,
// even if empty.
GateCrossingTimes gate_crossing_times(std::span<const GPSPoint> fixes, const VboGate& vbo_gate,
                                      std::size_t minimum_count) {
  const std::vector<TimedPosition> points = timed_points_from_fixes(fixes);
  const Gate& gate = vbo_gate.gate;
  GateCrossingTimes as_drawn = directed_gate_crossings(points, gate);

  // A gate drawn along the track rather than across it: try a 50 m gate at
  // right angles to it through end A.
  GateCrossingTimes across;
  const LocalProjection proj = LocalProjection::at(gate.a_latitude, gate.a_longitude);
  const PlanePoint d = proj.project(gate.b_latitude, gate.b_longitude);
  // Ends that coincide give no direction to turn from, so the right-angled gate is skipped.
  if (std::hypot(d.x, d.y) > 2.220446049250313e-16) {
    // Moving by sin(h) in latitude and minus cos(h) in longitude is at right angles to h. For h =
    // 0 the latitude shift is zero and the new ends lie 25 m west and east of A.
    const double h = bearing_of(-d.x, -d.y) * kRadiansPerDegree;
    const double dlat = kPerpendicularHalfWidthM * std::sin(h) / proj.metres_per_degree_latitude;
    const double dlon = kPerpendicularHalfWidthM * std::cos(h) / proj.metres_per_degree_longitude;
    const Gate perpendicular{gate.a_latitude + dlat, gate.a_longitude - dlon,
                             gate.a_latitude - dlat, gate.a_longitude + dlon};
    across = directed_gate_crossings(points, perpendicular);
  }
  // The right-angled gate must have strictly more crossings to replace the one in the file.
  GateCrossingTimes best =
      across.times_ms.size() > as_drawn.times_ms.size() ? std::move(across) : std::move(as_drawn);
  if (best.times_ms.size() >= minimum_count) return best;
  return closest_approaches(fixes, points, gate);
}

VboLapTiming vbo_laps_from_gates(std::span<const std::string> lines,
                                 std::span<const GPSPoint> fixes,
                                 std::span<const std::int64_t> break_times, bool untimed) {
  VboLapTiming result;
  result.gates = read_vbo_gates(lines, fixes);
  // The gates are still reported, but laps, windows and explanations stay empty.
  if (untimed) return result;

  const std::vector<std::span<const GPSPoint>> stretches = split_fixes_at_times(fixes, break_times);
  // The first start line in the file is the one timed. These iterators point into result.gates,
  // which must not change from here on.
  const auto start_gate =
      std::find_if(result.gates.begin(), result.gates.end(), [](const VboGate& g) {
        return g.kind == VboGateKind::Start || g.kind == VboGateKind::StartFinish;
      });
  const auto finish_gate =
      std::find_if(result.gates.begin(), result.gates.end(),
                   [](const VboGate& g) { return g.kind == VboGateKind::Finish; });

  bool timing_ended = false;
  bool start_crossed = false, finish_crossed = false;
  std::size_t start_passes = 0;
  // A sprint needs a plain start gate and a finish gate. A combined start/finish, or a start
  // without a finish, is timed as a circuit with one line.
  const bool sprint = start_gate != result.gates.end() && start_gate->kind == VboGateKind::Start &&
                      finish_gate != result.gates.end();
  for (std::span<const GPSPoint> stretch : stretches) {
    if (timing_ended) break;
    if (stretch.size() < 2 || start_gate == result.gates.end()) continue;
    std::vector<Lap> laps;
    if (sprint) {
      // One pass of each gate can already make a sprint lap, whereas a circuit lap needs two
      // passes of the same line.
      const GateCrossingTimes starts = gate_crossing_times(stretch, *start_gate, 1);
      const GateCrossingTimes finishes = gate_crossing_times(stretch, *finish_gate, 1);
      start_crossed = start_crossed || !starts.times_ms.empty();
      start_passes += starts.times_ms.size();
      finish_crossed = finish_crossed || !finishes.times_ms.empty();
      laps = sprint_laps(starts, finishes);
    } else {
      const GateCrossingTimes crossings = gate_crossing_times(stretch, *start_gate, 2);
      start_crossed = start_crossed || !crossings.times_ms.empty();
      start_passes += crossings.times_ms.size();
      std::vector<double> times(crossings.times_ms.begin(), crossings.times_ms.end());
      const std::vector<TimedPosition> points = timed_points_from_fixes(stretch);
      laps = circuit_laps(split_laps_at_crossings(points, times, false, 0.0), crossings);
    }
    if (laps.empty()) continue;
    if (!result.laps.empty()) {
      // Moves this stretch's numbers past the last lap kept: after lap 4, laps 1 and 2 become 5
      // and 6. If the stretch already starts higher, the offset is 0 and its numbers stand.
      const std::int64_t offset = std::max<std::int64_t>(
          0, static_cast<std::int64_t>(result.laps.back().number) + 1 - laps.front().number);
      for (Lap& lap : laps) {
        const std::int64_t number = lap.number + offset;
        // Past the 16-bit limit the laps of the earlier stretches are dropped too, and
        // timing_ended also holds back the explanation below.
        if (number > kMaxLapNumber) {
          timing_ended = true;
          break;
        }
        lap.number = static_cast<std::uint16_t>(number);
      }
      if (timing_ended) {
        result.laps.clear();
        break;
      }
    }
    result.laps.insert(result.laps.end(), std::make_move_iterator(laps.begin()),
                       std::make_move_iterator(laps.end()));
  }

  // One window of first and last fix time for each run that has fixes, including runs too short to
  // be timed.
  for (std::span<const GPSPoint> run : split_fixes_at_times(fixes, break_times)) {
    if (!run.empty())
      result.windows.emplace_back(run.front().timestamp_ms, run.back().timestamp_ms);
  }
  // Explains an empty result: the start line was never crossed, or it was crossed without yielding
  // a lap, or in a sprint the finish was never reached.
  if (result.laps.empty() && start_gate != result.gates.end() && !timing_ended) {
    if (!start_crossed) {
      result.never_crossed = *start_gate;
    } else if (!sprint || finish_crossed) {
      result.untimed_line = *start_gate;
      result.line_passes = start_passes;
    } else {
      result.never_crossed = *finish_gate;
    }
  }
  return result;
}

}  // namespace telemetry
