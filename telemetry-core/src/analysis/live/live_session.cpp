/*
 * Times laps on a known circuit from a stream of GPS fixes and reports the state as JSON after
 * each accepted payload. A payload is decoded, its gap to the previous fix is worked out and the
 * fix is projected on the route; from there the code learns the driving direction, detects finish
 * crossings, fills a time-by-distance profile of the lap and compares it with a reference. An
 * implausible fix goes to break_timing, which spoils the current lap but keeps the best lap, the
 * direction and the lap list. State lives in LiveSession, and order matters within a fix: the
 * clock moves first, a crossing closes the old lap before the new one is recorded, and the coach
 * is told after both.
 */
#include "telemetry/analysis/live/live_session.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/live/coach_json.h"
#include "analysis/live/coach_setup_internal.h"
#include "analysis/live/live_coach_internal.h"
#include "analysis/live/live_steps.h"
#include "math/constants.h"
#include "telemetry/analysis/live/coaching_config_json.h"
#include "telemetry/analysis/live/coach_setup.h"
#include "telemetry/json/json.h"
#include "telemetry/track/layout_line.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// Seven days in milliseconds, the point at which the GPS time of week starts again from 0.
constexpr std::int64_t kWeekMs = 604'800'000;
constexpr double kMaxGapMs = 2000.0;
constexpr double kMinLapMs = 10'000.0;
// A lap must cover this share of the route: on a 2000 m circuit, at least 1900 m between two
// crossings.
constexpr double kCompleteShare = 0.95;
constexpr double kBins = static_cast<double>(kProfileBins);

TelemetryError live_error(std::string_view text) {
  return ParseError::invalid_format(std::string(text));
}

double circular(double d, double r, double length) { return lap_step(r, d, length); }

// Written as positive tests, so a NaN accuracy or speed fails them and the fix counts as bad.
bool good_fix(const RaceBoxDataMessage& m) {
  return m.position_valid && m.horizontal_accuracy_m <= 10.0 && m.satellites >= 6 &&
         m.speed_kmh >= 0.0;
}

// Null for the other kinds of coach, so callers must test the result.
LiveCoach* full_coach(LiveSession& s) { return std::get_if<LiveCoach>(&s.coach); }

// Interpolates between two whole bins. The index stops one short of the last bin so that k + 1
// stays inside the kProfileBins + 1 entries; x equal to kBins then gives exactly the last entry.
double profile_at(std::span<const double> profile, double x) {
  const double i = std::min(std::floor(x), kBins - 1.0);
  const auto k = static_cast<std::size_t>(std::max(i, 0.0));
  return profile[k] + (x - static_cast<double>(k)) * (profile[k + 1] - profile[k]);
}

void fill_profile_to(std::vector<double>& profile, std::uint64_t& filled, double length,
                     double progress, double elapsed, double f) {
  const std::uint64_t target = static_cast<std::uint64_t>(f);
  // Progress may slip back a few metres within a lap. Bins already filled keep their first time,
  // and because the target lies beyond the last filled bin, the division below cannot be by zero.
  if (target <= filled) return;
  const std::uint64_t e = filled;
  const double h = profile[e];
  const double de = static_cast<double>(e) / kBins * length;
  // Spreads the time evenly from the last filled bin to the car's present position. With bins 1 m
  // apart, bin 10 at 500 ms and the car at 12.5 m after 600 ms, bins 11 and 12 get 540 and 580 ms.
  for (std::uint64_t i = e + 1; i <= target; ++i) {
    profile[i] =
        h + (static_cast<double>(i) / kBins * length - de) * (elapsed - h) / (progress - de);
  }
  filled = target;
}

// Closes the running lap, if there is one, and starts the next at the interpolated crossing time
// t_c. r is how far the car is already past the line at this fix, in metres. The first crossing of
// a session has no lap to close and just starts one.
void on_finish_crossing(LiveSession& s, double t_c, double r, double interval) {
  const double length = s.route.length_m;
  if (s.lap_start_ms) {
    const double duration = t_c - *s.lap_start_ms;
    // A lap touched by break_timing has lap_timed false, so it is still listed, but as invalid,
    // and it changes neither the best lap nor the optimal one.
    const bool valid =
        duration >= kMinLapMs && s.lap_timed && s.lap_progress_m - r >= kCompleteShare * length;
    const std::int64_t rounded = round_to<std::int64_t>(duration);
    s.last_lap_ms = rounded;
    s.completed_laps.push(CompletedLap{s.lap_number, rounded, round_to<std::int64_t>(t_c), valid,
                                       s.lap_start_interval_ms, interval});
    if (valid) {
      if (std::isfinite(length) && length != 0.0) {
        // The last fix lies short of the line, so the bins not yet reached are filled up to the
        // full length with the exact lap time. This must come before the profile is used for the
        // optimal lap or copied as the best.
        fill_profile_to(s.lap_profile, s.profile_filled_to, length, length, duration, kBins);
      }
      if (s.optimal) update_live_optimal(*s.optimal, s.lap_profile, s.lap_number, s.direction);
      // Strictly less, so of two equal laps the earlier one stays the reference.
      if (!s.best_lap_ms || rounded < *s.best_lap_ms) {
        s.best_lap_ms = rounded;
        s.best_lap_profile = s.lap_profile;
      }
    }
  }
  // Stops at the largest value instead of wrapping to 0.
  if (s.lap_number != std::numeric_limits<std::uint32_t>::max()) ++s.lap_number;
  s.lap_start_ms = t_c;
  s.lap_start_interval_ms = interval;
  s.lap_timed = true;
  s.lap_invalid = false;
  // The new lap starts with the metres already driven past the line, not at 0.
  s.lap_progress_m = s.max_lap_progress_m = r;
  std::fill(s.lap_profile.begin(), s.lap_profile.end(), 0.0);
  s.profile_filled_to = 0;
  s.delta_ms.reset();
}

// Steps of one fix up to the coach; false when timing broke (the step ends).
bool advance_timing(LiveSession& s, const RaceBoxDataMessage& m, std::optional<std::int64_t> gap,
                    RouteVector& point, double& route_distance) {
  const double length = s.route.length_m;
  const bool first = !gap;
  if (!first) {
    if (*gap <= 0) {
      break_timing(s);
      return false;
    }
    // The clock also counts a gap that is too long, so later times still match real time although
    // the lap is spoiled.
    s.session_clock_ms += static_cast<double>(*gap);
    if (static_cast<double>(*gap) > kMaxGapMs) {
      break_timing(s);
      return false;
    }
  }
  if (!good_fix(m)) {
    break_timing(s);
    return false;
  }
  point = route_local_point(s.route, m.longitude_deg, m.latitude_deg);
  // The car may move at most 120 m/s plus 5 m of position error between fixes: 9.8 m for a gap of
  // 40 ms.
  const double window = first ? kInf : static_cast<double>(*gap) * 120.0 / 1000.0 + 5.0;
  // With a previous fix the search stays near its place on the route, so a stretch running close
  // by is not picked by mistake. Without one, the whole route is searched.
  const auto projection =
      s.previous_fix ? project_on_route(s.route, point, s.previous_fix->route_distance_m, window)
                     : project_on_route(s.route, point, std::nullopt, kInf);
  if (!projection || projection->lateral_m > kCorridorM) {
    break_timing(s);
    return false;
  }
  route_distance = projection->distance_m;
  const double clock = s.session_clock_ms;
  // The first fix after a start or a break only gives a starting point; there is no movement to
  // judge yet. The false returned here does not mean that timing broke, and the point has to be
  // stored here because the caller returns early.
  if (!s.previous_fix) {
    s.previous_fix = PreviousFix{point, route_distance, clock};
    return false;
  }
  const PreviousFix prev = *s.previous_fix;
  const double w = circular(route_distance, prev.route_distance_m, length);
  const RouteVector u{point.x - prev.point.x, point.y - prev.point.y};
  const double v = std::hypot(u.x, u.y);
  // The step along the route must fit the straight-line movement. A car that moved 8 m may advance
  // at most 17 m along the route; more means the projection jumped to another stretch.
  if (v > window || std::fabs(w) > 1.5 * v + 5.0) {
    break_timing(s);
    return false;
  }
  // Both ends of a step can lie on the route while the line between them cuts across the infield,
  // so the points at a quarter, half and three quarters are checked too.
  for (const double f : {0.25, 0.5, 0.75}) {
    const RouteVector probe{prev.point.x + f * u.x, prev.point.y + f * u.y};
    const auto p = project_on_route(s.route, probe, prev.route_distance_m + f * w, 5.0);
    if (!p || p->lateral_m > kCorridorM) {
      break_timing(s);
      return false;
    }
  }
  if (s.direction == 0.0 && m.speed_kmh >= 5.0) {
    // Steps are summed with their sign, so position jitter cancels out; a net 10 m either way
    // settles the direction. It then stays until the session is reset.
    s.direction_evidence_m += w;
    if (std::fabs(s.direction_evidence_m) >= 10.0)
      s.direction = s.direction_evidence_m > 0.0 ? 1.0 : -1.0;
  }
  // Without a direction there is no progress or crossing to compute, but the step still succeeds,
  // so the fix becomes the previous one and the evidence can grow.
  if (s.direction == 0.0) return true;

  s.lap_progress_m += w * s.direction;
  s.max_lap_progress_m = std::max(s.max_lap_progress_m, s.lap_progress_m);
  // Rolling back up to 5 m from the furthest point is tolerated as noise; more means the car has
  // turned round or the position is wrong.
  if (s.max_lap_progress_m - s.lap_progress_m > 5.0) {
    break_timing(s);
    return false;
  }

  const RouteVector f = s.route.finish_point;
  const RouteVector n = s.route.finish_direction;
  // Signed distance to the finish line, negative before it in the driving direction. Values within
  // 1 cm become 0, so a fix on the line counts as having crossed, and the next step, starting from
  // 0, cannot cross again.
  auto before_line = [&](RouteVector q) {
    double d = s.direction * (n.x * (q.x - f.x) + n.y * (q.y - f.y));
    return std::fabs(d) < 0.01 ? 0.0 : d;
  };
  const double s_prev = before_line(prev.point);
  const double s_cur = before_line(point);
  // A crossing counts only after a fix at least 5 m before the line, so a car standing on it does
  // not trigger laps through jitter.
  if (s_prev <= -5.0) s.armed = true;
  // The finish line extends without end in this test, so the route distance must also be near the
  // finish; otherwise another part of the circuit could cross its extension.
  if (s_cur >= 0.0 && s_prev < 0.0 && s.armed && s_cur > s_prev &&
      std::fabs(circular(route_distance, s.route.finish_distance_m, length)) <
          window + kCorridorM) {
    // Share of the step at which the line was reached. From 3 m before to 2 m past it is 0.6: with
    // 100 ms between the fixes the crossing is 60 ms after the earlier one, and r is 2 m for a 5 m
    // step.
    const double l = -s_prev / (s_cur - s_prev);
    const RouteVector c{prev.point.x + u.x * l, prev.point.y + u.y * l};
    if (std::hypot(c.x - f.x, c.y - f.y) <= kCorridorM) {
      const double t_c = prev.clock_ms + (clock - prev.clock_ms) * l;
      const double r = w * s.direction * (1.0 - l);
      const bool complete = s.lap_progress_m - r >= kCompleteShare * length;
      // A full circuit in under ten seconds is not believable, so it breaks timing instead of
      // counting as a lap.
      if (s.lap_timed && complete && s.lap_start_ms && t_c - *s.lap_start_ms < kMinLapMs) {
        break_timing(s);
        return false;
      }
      // A first or spoiled lap ends at the next crossing whatever it covered, which is how timing
      // recovers after a break. A good lap that has not covered enough of the route carries on
      // through the crossing.
      if (!s.lap_start_ms || s.lap_invalid || (complete && t_c - *s.lap_start_ms >= kMinLapMs)) {
        on_finish_crossing(s, t_c, r, clock - prev.clock_ms);
      }
      s.armed = false;
    }
  }
  // On a crossing fix this already works with the new lap's start and progress, since the crossing
  // was handled above.
  if (s.lap_timed && s.lap_start_ms) {
    record_lap_profile(s, s.lap_progress_m, clock - *s.lap_start_ms);
    const auto* reference = delta_reference_profile(s);
    if (reference) {
      s.delta_ms = delta_at_progress(*reference, length, s.lap_progress_m, clock - *s.lap_start_ms);
    } else {
      s.delta_ms.reset();
    }
  }
  return true;
}

void write_snapshot(json::Writer& w, const LiveSession& s) {
  // The first match wins, so a spoiled lap hides the waiting states below it.
  auto status = [&]() -> std::string_view {
    if (s.lap_invalid) return "invalid_lap";
    if (s.direction == 0.0) return "awaiting_direction";
    if (!s.lap_start_ms) return "awaiting_crossing";
    if (!delta_reference_profile(s)) return "awaiting_reference";
    return "timing";
  };
  auto optional_int = [&](std::string_view key, const std::optional<std::int64_t>& v) {
    w.key(key);
    if (v) {
      w.sint(*v);
    } else {
      w.null();
    }
  };
  w.begin_object();
  w.key("status");
  w.string(status());
  w.key("lap_number");
  w.uint(s.lap_number);
  std::optional<std::int64_t> elapsed;
  // Still runs after a break, because the lap start is kept; the status and current_lap_valid show
  // that the lap no longer counts.
  if (s.lap_start_ms)
    elapsed = round_to<std::int64_t>(std::max(s.session_clock_ms - *s.lap_start_ms, 0.0));
  optional_int("lap_elapsed_ms", elapsed);
  optional_int("last_lap_ms", s.last_lap_ms);
  optional_int("best_lap_ms", s.best_lap_ms);
  optional_int("delta_ms", s.delta_ms);
  if (s.optimal && s.optimal->profile) {
    w.key("optimal_lap_ms");
    w.sint(round_to<std::int64_t>((*s.optimal->profile)[kProfileBins]));
  }
  w.key("current_lap_valid");
  w.boolean(s.lap_timed);
  w.key("completed_laps");
  w.begin_array();
  for (std::size_t i = 0; i < s.completed_laps.size(); ++i) {
    const CompletedLap& lap = s.completed_laps[i];
    w.begin_object();
    w.key("lap_number");
    w.uint(lap.lap_number);
    w.key("time_ms");
    w.sint(lap.time_ms);
    w.key("completed_at_ms");
    w.sint(lap.completed_at_ms);
    w.key("valid");
    w.boolean(lap.valid);
    w.end_object();
  }
  w.end_array();
  if (!std::holds_alternative<NoCoach>(s.coach)) {
    w.key("coaching");
    write_coach_status(w, s.coach);
  }
  w.end_object();
}

// Tells a JSON null, with or without whitespace around it, from a real coaching block, so that
// null means no coach.
bool is_null_text(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text == "null";
}

}  // namespace

// Finds where the optimal lap is cut into sectors: halfway between the exit of each corner and the
// entry of the next, in metres along the forward direction. Returns nothing if the coaching block
// is unusable or the corners cannot be placed.
std::optional<std::vector<double>> optimal_boundaries(
    std::string_view coaching_text, const CircuitRoute& route,
    std::span<const std::pair<double, double>> coordinates) {
  auto decoded = json::from_json_text<CoachingConfig>(coaching_text);
  if (!decoded || decoded->version != 1 || decoded->corners.empty() ||
      decoded->corners.size() > 64) {
    return std::nullopt;
  }
  std::vector<PreparedCorner> corners;
  for (const auto& c : decoded->corners) {
    // NaN fails both comparisons, so it is refused along with values outside 0 to 1.
    auto unit = [](double v) { return v >= 0.0 && v <= 1.0; };
    if (!std::isfinite(c.ref) || !unit(c.position) || !unit(c.start_position) ||
        !unit(c.end_position)) {
      return std::nullopt;
    }
    PreparedCorner p;
    p.position = c.position;
    p.start_position = c.start_position;
    p.end_position = c.end_position;
    corners.push_back(p);
  }
  std::vector<std::pair<double, double>> line;
  if (decoded->annotation_line) {
    for (const auto& [lon, lat] : *decoded->annotation_line) line.emplace_back(lon, lat);
  } else {
    line.assign(coordinates.begin(), coordinates.end());
  }
  const auto table = lay_annotation_line(line, route);
  if (!table) return std::nullopt;
  const double length = route.length_m;
  const auto placed = place_corners_on_route(corners, *table, length, route.finish_distance_m, 1.0,
                                             table->total < 0.0);
  if (!placed) return std::nullopt;
  std::vector<PlacedCorner> windows = *placed;
  std::stable_sort(windows.begin(), windows.end(),
                   [](const PlacedCorner& a, const PlacedCorner& b) { return a.apex < b.apex; });
  std::vector<double> boundaries;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    const PlacedCorner& c = windows[k];
    const bool last = k + 1 == windows.size();
    const PlacedCorner& next = windows[last ? 0 : k + 1];
    // The corner after the last is the first one a lap later, so a length is added to keep
    // distances rising. On a 2000 m lap, an exit at 1100 m and a next entry at 200 m give (1100 +
    // 2200) / 2 = 1650 m.
    const double next_apex = next.apex + (last ? length : 0.0);
    const double end = c.apex + wrap_lap(c.exit - c.apex, length);
    const double start_next = next_apex - wrap_lap(next.apex - next.entry, length);
    // Corners that touch or overlap get no boundary between them and so share a sector.
    if (start_next > end) boundaries.push_back(wrap_lap((end + start_next) / 2.0, length));
  }
  return boundaries;
}

// Converts metres to fractional bins. The sectors wait for the first valid lap, because they
// depend on the driving direction.
LiveOptimal new_live_optimal(std::span<const double> boundaries_m, double length) {
  LiveOptimal o;
  for (double b : boundaries_m) o.boundaries.push_back(b * kBins / length);
  return o;
}

bool has_interior_progress(std::span<const double> values, double direction) {
  for (double b : values) {
    // Driven in reverse, a boundary is mirrored: 650 m on a 2000 m lap is met after 1350 m. One at
    // the start or end of the lap is dropped, as it would cut off an empty sector.
    const double v = direction < 0.0 ? kBins - b : b;
    if (v > 0.000000001 && v < 2047.999999999) return true;
  }
  return false;
}

std::vector<LiveOptimalSector> optimal_sectors_from_boundaries(std::span<const double> boundaries,
                                                               double direction) {
  // Each boundary inside the lap ends a sector, taken along the lap's direction.
  std::vector<double> ends;
  for (const double& b : boundaries) {
    if (has_interior_progress({&b, 1}, direction)) ends.push_back(direction < 0.0 ? kBins - b : b);
  }
  std::sort(ends.begin(), ends.end());
  std::vector<LiveOptimalSector> sectors;
  for (double e : ends) {
    if (!sectors.empty() && e - sectors.back().end_bin < 0.000000001) continue;
    sectors.push_back({e, 0.0, 0});
  }
  // The lap's end always closes the last sector, so without boundaries the whole lap is one
  // sector.
  sectors.push_back({kBins, 0.0, 0});
  return sectors;
}

// Merges a valid lap into the best-sectors lap. S sums the new best times of the sectors passed so
// far and T the old ones, so S - T is how far the following sectors must shift. The lap profile
// must be filled to the end first.
const std::vector<double>& update_live_optimal(LiveOptimal& optimal, std::span<const double> lap,
                                               std::uint32_t lap_number, double direction) {
  if (!optimal.profile) {
    optimal.sectors = optimal_sectors_from_boundaries(optimal.boundaries, direction);
    optimal.profile = std::vector<double>(kProfileBins + 1, 0.0);
  }
  auto& profile = *optimal.profile;
  double c = 0.0, S = 0.0, T = 0.0;
  for (auto& sector : optimal.sectors) {
    const double g = sector.end_bin;
    // Sector times are read between bins, as a boundary seldom falls on a whole one.
    const double m = profile_at(lap, c);
    const double o = profile_at(lap, g) - m;
    const auto first = static_cast<std::size_t>(std::floor(c)) + 1;
    const auto last = std::min<std::size_t>(static_cast<std::size_t>(std::floor(g)), kProfileBins);
    const bool inner = first <= last;
    // best_lap 0 marks a sector without a time yet. The first lap fills all sectors at once, so T
    // can stay 0.
    if (sector.best_lap == 0) {
      for (std::size_t i = first; i <= last; ++i) profile[i] = lap[i] - m + S;
      sector.best_ms = o;
      sector.best_lap = lap_number;
    } else if (inner) {
      if (o < sector.best_ms) {
        for (std::size_t i = first; i <= last; ++i) profile[i] = lap[i] - m + S;
        T += sector.best_ms;
        sector.best_ms = o;
        sector.best_lap = lap_number;
      } else {
        // This sector was not beaten, so its shape stays and only its start moves. If an earlier
        // sector fell from 20000 to 19800 ms, S - T is -200 and each bin here drops by 200 ms.
        for (std::size_t i = first; i <= last; ++i) profile[i] += S - T;
        T += sector.best_ms;
      }
    } else {
      // A sector too narrow to hold a whole bin has no profile entries to rewrite, but its time
      // still counts in the sums.
      T += sector.best_ms;
      if (o < sector.best_ms) {
        sector.best_ms = o;
        sector.best_lap = lap_number;
      }
    }
    S += sector.best_ms;
    c = g;
  }
  profile[kProfileBins] = S;
  return profile;
}

void record_lap_profile(LiveSession& s, double progress_m, double elapsed_ms) {
  const double length = s.route.length_m;
  const double f = std::clamp(std::floor(progress_m / length * kBins), 0.0, kBins);
  // A NaN gets through the clamp and must not reach the integer conversion in fill_profile_to.
  if (!(f == f)) return;
  fill_profile_to(s.lap_profile, s.profile_filled_to, length, progress_m, elapsed_ms, f);
}

// If the optimal lap was asked for, the best lap never stands in for it: until an optimal profile
// exists there is no reference and no delta. The pointer leads into the session, so do not keep it
// across a reset.
const std::vector<double>* delta_reference_profile(const LiveSession& s) {
  if (s.delta_from_optimal) {
    if (s.optimal && s.optimal->profile) return &*s.optimal->profile;
    return nullptr;
  }
  return s.best_lap_profile ? &*s.best_lap_profile : nullptr;
}

// Positive means slower than the reference: 30500 ms at a place the reference reached after 30200
// ms gives 300.
std::int64_t delta_at_progress(std::span<const double> reference, double length, double progress_m,
                               double elapsed_ms) {
  const double a = std::clamp(progress_m / length * kBins, 0.0, kBins);
  return round_to<std::int64_t>(elapsed_ms - profile_at(reference, a));
}

// A bad timing configuration or route is returned as an error. Trouble reading the coaching block
// for the delta reference is not; it leaves the optimal lap out.
std::expected<LiveSession, TelemetryError> live_session_new(std::string_view config_text) {
  auto config = parse_timing_config(config_text);
  if (!config) return std::unexpected(std::move(config.error()));
  auto route = build_circuit_route(*config);
  if (!route) return std::unexpected(std::move(route.error()));
  LiveSession s;
  s.route = std::move(*route);
  if (config->coaching && !is_null_text(*config->coaching)) {
    const std::string& text = *config->coaching;
    if (auto tree = json::parse(text); tree && tree->is_object()) {
      const json::Value* reference = tree->find("delta_reference");
      if (reference && reference->is_string() && reference->as_string() == "session_optimal") {
        s.delta_from_optimal = true;
        if (auto boundaries = optimal_boundaries(text, s.route, config->coordinates)) {
          s.optimal = new_live_optimal(*boundaries, s.route.length_m);
        }
      }
    }
    s.coach = coach_from_prepared(validate_coaching_config(text, s.route, config->coordinates));
  }
  return s;
}

// Spoils the current lap and forgets the position, so the next good fix is looked up on the whole
// route. The lap start stays set, and lap_invalid lets the next armed crossing begin a fresh lap.
void break_timing(LiveSession& s) {
  s.lap_invalid = true;
  s.delta_ms.reset();
  s.previous_fix.reset();
  s.armed = false;
  s.lap_timed = false;
  s.direction_evidence_m = 0.0;
  s.lap_progress_m = 0.0;
  s.max_lap_progress_m = 0.0;
  if (LiveCoach* coach = full_coach(s)) coach_timing_break(*coach);
}

void ingest_live_sample(LiveSession& s, const RaceBoxDataMessage& m) {
  const std::uint32_t lap_before = s.lap_number;
  const bool timed_before = s.lap_timed;

  const std::optional<std::int64_t> unix_ms = racebox_utc_ms(m);
  std::optional<std::int64_t> gap;
  if (s.previous_time) {
    const std::int64_t d =
        static_cast<std::int64_t>(m.itow_ms) - static_cast<std::int64_t>(s.previous_time->itow_ms);
    if (unix_ms && s.previous_time->unix_ms) {
      // Whole weeks are added until the time-of-week difference agrees with UTC. From 604,799,960
      // to 0 with UTC 40 ms later, d is -604,799,960, k is 1 and the gap is 40 ms.
      const double k = std::round(static_cast<double>(*unix_ms - (*s.previous_time->unix_ms + d)) /
                                  static_cast<double>(kWeekMs));
      gap = d + static_cast<std::int64_t>(k) * kWeekMs;
    } else {
      // Without UTC the difference is taken modulo a week. Up to half a week counts as forward; a
      // step back of 40 ms comes out as nearly a week and becomes -1, which breaks timing.
      const std::int64_t r = ((d % kWeekMs) + kWeekMs) % kWeekMs;
      gap = r <= kWeekMs / 2 ? r : -1;
    }
  }
  s.previous_time = PreviousTime{unix_ms, m.itow_ms};

  // Done before the timing step because that can return early, and a car standing off the route
  // should still be able to mute the coach.
  if (LiveCoach* coach = full_coach(s)) {
    const bool good = good_fix(m) && (!gap || (*gap >= 1 && *gap <= 2000));
    // The session clock has not taken in this gap yet, so it is added here; a backward gap counts
    // as 0.
    const double t =
        s.session_clock_ms + static_cast<double>(std::max<std::int64_t>(gap.value_or(0), 0));
    if (good && m.speed_kmh < 10.0) {
      if (!coach->stationary_start) coach->stationary_start = t;
      if (t - *coach->stationary_start >= 3000.0) coach->stationary = true;
    } else {
      coach->stationary_start.reset();
      coach->stationary = false;
    }
  }

  RouteVector point;
  double route_distance = 0.0;
  if (!advance_timing(s, m, gap, point, route_distance)) return;

  if (!std::holds_alternative<NoCoach>(s.coach)) {
    CoachTick tick;
    tick.lap_number_before = lap_before;
    const bool changed = s.lap_number != lap_before;
    // 2 stands for no lap change at this fix; 0 and 1 tell whether the lap just left was still
    // timed.
    tick.lap_timed_before = changed ? static_cast<std::uint8_t>(timed_before) : 2;
    tick.completed_lap_number = lap_before;
    // The first crossing changes the lap number without completing a lap, so the newest entry must
    // carry the old number before its time is passed on.
    if (changed && !s.completed_laps.empty() && s.completed_laps.back().lap_number == lap_before) {
      tick.completed_lap_ms = s.completed_laps.back().time_ms;
      tick.completed_lap_valid = s.completed_laps.back().valid ? 1 : 0;
    }
    tick.message = m;
    tick.route_distance_m = route_distance;
    tick.session_clock_ms = s.session_clock_ms;
    tick.direction = s.direction;
    tick.lap_number = s.lap_number;
    tick.lap_timed = s.lap_timed;
    publish_cue(s.coach, s.route, tick);
  }
  s.previous_fix = PreviousFix{point, route_distance, s.session_clock_ms};
}

std::expected<std::string, TelemetryError> push_live_payload(
    LiveSession& s, std::span<const std::uint8_t> payload) {
  if (payload.size() != kRaceBoxDataPayload) return std::unexpected(live_error(kLivePayloadSize));
  RaceBoxPacket packet{kRaceBoxClass, kRaceBoxLiveData,
                       std::vector<std::uint8_t>(payload.begin(), payload.end())};
  const auto message = decode_racebox_data_message(packet);
  if (!message) return std::unexpected(live_error(kLivePayloadSize));
  // Refused before the session is touched; the gap arithmetic relies on times of week below one
  // week.
  if (message->itow_ms >= kWeekMs) return std::unexpected(live_error(kLiveWeekTime));
  ingest_live_sample(s, *message);
  return timing_snapshot(s);
}

// The time of the last fix is kept, so the next one is still measured against it, and a gap over
// two seconds breaks timing once more.
std::string interrupt_live_session(LiveSession& s) {
  break_timing(s);
  if (LiveCoach* coach = full_coach(s)) {
    coach->stationary_start.reset();
    coach->stationary = false;
  }
  return timing_snapshot(s);
}

// Keeps the route, the coaching setup and the optimal lap's boundaries, and clears what was
// learned while driving.
std::string reset_live_session(LiveSession& s) {
  coach_session_reset(s.coach);
  s.previous_time.reset();
  s.previous_fix.reset();
  s.lap_start_ms.reset();
  s.lap_start_interval_ms.reset();
  s.session_clock_ms = 0.0;
  s.direction = 0.0;
  s.direction_evidence_m = 0.0;
  s.lap_progress_m = 0.0;
  s.max_lap_progress_m = 0.0;
  s.lap_number = 0;
  s.armed = s.lap_timed = s.lap_invalid = false;
  std::fill(s.lap_profile.begin(), s.lap_profile.end(), 0.0);
  s.profile_filled_to = 0;
  s.best_lap_profile.reset();
  if (s.optimal) {
    // The sectors go as well as the profile, since the next run may be in the other direction and
    // must lay them out anew.
    s.optimal->sectors.clear();
    s.optimal->profile.reset();
  }
  s.last_lap_ms.reset();
  s.best_lap_ms.reset();
  s.delta_ms.reset();
  s.completed_laps.clear();
  return timing_snapshot(s);
}

std::string timing_snapshot(const LiveSession& s) {
  json::Writer w;
  write_snapshot(w, s);
  return w.take();
}

}  // namespace telemetry
