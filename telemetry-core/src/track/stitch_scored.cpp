/*
 * Grows one line from a seed way, trying a join at its end and then at its start in each round
 * until neither succeeds. The next way is the one with the lowest score, made up of distance,
 * change of heading and a penalty for running a one-way piece backwards. A best candidate that is
 * too far away is deferred and tried again after the growth, with twice the join limit. Longer
 * gaps are filled with interpolated points, and index ranges record where the ways lie in the
 * line. Those ranges must be shifted whenever points are put in front.
 */
#include "track/stitch_scored.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include "math/constants.h"

namespace telemetry {

namespace {

constexpr double kHeadingReachM = 500.0;
// Metres of score per degree of turn: a right-angled turn costs as much as 180 m of distance.
constexpr double kHeadingWeight = 2.0;
// Far above the usual distance and heading terms, so a one-way piece is reversed only when no
// ordinary candidate is left. It is a penalty and not a ban: the join limit is checked against the
// distance, not the score.
constexpr double kWrongWayPenalty = 50000.0;
constexpr double kFillThresholdM = 5.0;
constexpr double kJoinSamePointM = 2.0;

double heading_gap_deg(double a, double b) {
  // The remainder is needed because headings at the line's start can reach 540. For 530 and 10 the
  // difference is 520, which becomes 160; for 350 and 10 it is 340, which becomes 20.
  double d = std::fmod(std::fabs(a - b), 360.0);
  if (d > 180.0) d = 360.0 - d;
  return d;
}

// A single point is enough here; the heading code has defaults for that case.
bool usable(const ScoredWay& w) {
  if (w.points.empty()) return false;
  for (const auto& [lon, lat] : w.points) {
    if (!std::isfinite(lon) || !std::isfinite(lat)) return false;
  }
  return true;
}

// One filler point per spacing across the gap, at least one, and at most
// kMaxFillerPoints: a fill spacing of a micrometre (or one so small that the
// quotient overflows) or a gap across a continent would otherwise ask for
// more points than memory holds. Past the cap the points spread wider.
std::size_t filler_count(double distance, double spacing) {
  const double wanted = std::ceil(distance / spacing);
  if (!(wanted > 1.0)) return 1;  // NaN too
  // Compared as a double before the cast, since converting a value too large for the integer type
  // is undefined.
  if (wanted >= static_cast<double>(kMaxFillerPoints)) return kMaxFillerPoints;
  return static_cast<std::size_t>(wanted);
}

// The filler points of the gap from a to b, `distance` metres long.
void add_fillers(std::vector<LonLat>& out, LonLat a, LonLat b, double distance, double spacing) {
  const std::size_t k = filler_count(distance, spacing);
  interior_points_between(a, b, k, 1, k, out);
}

// The headings a way offers at the line's end (as it is, reversed) and at
// its start (as it is, reversed). They depend on the way alone, so they are
// taken once rather than in every growth step.
struct WayHeadings {
  double end_forward = 0.0, end_reversed = 0.0;
  double start_forward = 180.0, start_reversed = 180.0;
};

WayHeadings way_headings(std::span<const LonLat> pts) {
  WayHeadings h;
  const std::size_t n = pts.size();
  if (n < 2) return h;
  h.end_forward = initial_bearing_lonlat(pts[0], pts[1]);
  h.end_reversed = initial_bearing_lonlat(pts[n - 1], pts[n - 2]);
  // At the start the line's heading points outwards, from its second point to its first, while a
  // way placed there runs inwards. The half turn makes them comparable: a northbound way before a
  // northbound line gives 180 on both sides, so no turn. The sum is left unreduced, as the gap
  // function takes the remainder.
  h.start_forward = initial_bearing_lonlat(pts[n - 2], pts[n - 1]) + 180.0;
  h.start_reversed = initial_bearing_lonlat(pts[1], pts[0]) + 180.0;
  return h;
}

class Stitcher {
 public:
  // Limits that are negative or not finite are replaced by defaults, and the spacing must also be
  // above zero because it is a divisor.
  Stitcher(std::span<const ScoredWay> ways, std::uint64_t seed, ScoredStitchOptions o)
      : ways_(ways), used_(ways.size(), false), usable_(ways.size(), false) {
    options_.max_join_m = std::isfinite(o.max_join_m) && o.max_join_m >= 0.0 ? o.max_join_m : 200.0;
    options_.close_gap_m =
        std::isfinite(o.close_gap_m) && o.close_gap_m >= 0.0 ? o.close_gap_m : 100.0;
    options_.fill_spacing_m =
        std::isfinite(o.fill_spacing_m) && o.fill_spacing_m > 0.0 ? o.fill_spacing_m : 20.0;
    seed_ = seed;
  }

  ScoredStitch run() {
    ScoredStitch out;
    // A bad seed is not an error: the result has no points and lists all ways as left over.
    if (seed_ >= ways_.size() || !usable(ways_[seed_])) {
      for (std::size_t i = 0; i < ways_.size(); ++i) out.leftover_way_indices.push_back(i);
      return out;
    }
    // A lone way is returned with its points as they are, so no closing fillers are added even
    // when it counts as closed.
    if (ways_.size() == 1) {
      const auto& pts = ways_[0].points;
      out.points = pts;
      out.legs.push_back({0, 0.0, 0, pts.size() - 1, false});
      out.length_m = haversine_path_length(pts);
      out.closing_gap_m = haversine_between(pts.front(), pts.back());
      out.closed = out.closing_gap_m < options_.close_gap_m;
      return out;
    }
    line_.assign(ways_[seed_].points.begin(), ways_[seed_].points.end());
    used_[seed_] = true;
    std::size_t usable_count = 0;
    headings_.resize(ways_.size());
    for (std::size_t w = 0; w < ways_.size(); ++w) {
      usable_[w] = usable(ways_[w]);
      if (usable_[w]) headings_[w] = way_headings(ways_[w].points);
      usable_count += usable_[w] ? 1 : 0;
    }
    // The seed is usable at this point and is counted too, so more than one means there is
    // something to join.
    if (usable_count > 1) {
      bool joined = true;
      while (joined && any_left()) {
        joined = false;
        // Both calls run in each round, whatever the first returns. The loop ends because a
        // successful step uses up a way.
        joined |= grow(true);
        joined |= grow(false);
      }
    }
    if (!deferred_.empty()) {
      const double limit = 2.0 * options_.max_join_m;
      bool joined = true;
      while (joined) {
        joined = false;
        // A copy is walked because joining a way removes it from the deferred list.
        const std::vector<std::size_t> pass = deferred_;
        for (std::size_t w : pass) {
          if (used_[w]) continue;
          const auto& pts = ways_[w].points;
          const double first_end = haversine_between(pts.front(), line_.back());
          const double last_end = haversine_between(pts.back(), line_.back());
          const double first_start = haversine_between(pts.front(), line_.front());
          const double last_start = haversine_between(pts.back(), line_.front());
          const double end_gap = std::min(first_end, last_end);
          const double start_gap = std::min(first_start, last_start);
          // Only distance counts in this pass, and a tie goes to the line's end. With the default
          // of 200 m a way up to 400 m away is joined. Passes repeat because a join moves an end
          // of the line and may bring another deferred way within reach.
          if (end_gap <= limit && end_gap <= start_gap) {
            append(w, last_end < first_end, end_gap);
            joined = true;
          } else if (start_gap <= limit) {
            prepend(w, first_start < last_start, start_gap);
            joined = true;
          }
        }
      }
    }
    const std::size_t before_closing = line_.size();
    const double g = haversine_between(line_.front(), line_.back());
    // Gaps of 5 m or less are left as they are. A filled gap ends with a copy of the first point,
    // so the output then closes exactly, while the reported closing gap remains the one measured
    // before filling.
    const bool fill_closing_gap = g > kFillThresholdM && g < options_.close_gap_m;
    out.points.reserve(line_.size() +
                       (fill_closing_gap ? filler_count(g, options_.fill_spacing_m) + 1 : 0));
    out.points.assign(line_.begin(), line_.end());
    if (fill_closing_gap) {
      add_fillers(out.points, line_.back(), line_.front(), g, options_.fill_spacing_m);
      out.points.push_back(line_.front());
    }
    out.closing_gap_m = g;
    out.closed = g < options_.close_gap_m;
    out.length_m = haversine_path_length(out.points);
    out.legs = prepended_;
    // The seed takes what its neighbours leave. Fillers between it and the way in front fall into
    // its own range, while those behind it belong to the first appended way. The count from before
    // closing keeps the closing points out of all ranges.
    const std::uint64_t seed_start = prepended_.empty() ? 0 : prepended_.back().end_index + 1;
    const std::uint64_t seed_end =
        appended_.empty() ? before_closing - 1 : appended_.front().start_index - 1;
    out.legs.push_back({seed_, 0.0, seed_start, seed_end, false});
    out.legs.insert(out.legs.end(), appended_.begin(), appended_.end());
    for (std::size_t i = 0; i < ways_.size(); ++i) {
      if (!used_[i]) out.leftover_way_indices.push_back(i);
    }
    return out;
  }

 private:
  bool any_left() const {
    for (std::size_t i = 0; i < ways_.size(); ++i) {
      if (!used_[i] && usable_[i]) return true;
    }
    return false;
  }

  // One growth step at the end (or the start) of the line; true when a way
  // was joined.
  bool grow(bool at_end) {
    std::optional<double> line_heading;
    // A line of one point has no heading, so candidates are then scored without the turn term.
    if (line_.size() >= 2) {
      line_heading = at_end ? initial_bearing_lonlat(line_[line_.size() - 2], line_.back())
                            : initial_bearing_lonlat(line_[1], line_[0]);
    }
    const LonLat anchor = at_end ? line_.back() : line_.front();
    std::optional<std::size_t> best;
    bool best_reversed = false;
    double best_score = 0.0, best_distance = 0.0;
    for (std::size_t w = 0; w < ways_.size(); ++w) {
      if (used_[w] || !usable_[w]) continue;
      const auto& pts = ways_[w].points;
      const WayHeadings& h = headings_[w];
      for (bool reversed : {false, true}) {
        double d, heading;
        if (at_end) {
          d = haversine_between(anchor, reversed ? pts.back() : pts.front());
          heading = reversed ? h.end_reversed : h.end_forward;
        } else {
          d = haversine_between(reversed ? pts.front() : pts.back(), anchor);
          heading = reversed ? h.start_reversed : h.start_forward;
        }
        // Example: a way 30 m off that needs a 90 degree turn scores 210, so one straight ahead at
        // 150 m wins.
        double score = d;
        if (line_heading && d <= kHeadingReachM)
          score += kHeadingWeight * heading_gap_deg(*line_heading, heading);
        if (reversed && ways_[w].one_way) score += kWrongWayPenalty;
        if (!best || score < best_score) {
          best = w;
          best_reversed = reversed;
          best_score = score;
          best_distance = d;
        }
      }
    }
    if (!best) return false;
    // Only the best-scoring way is tested, by its plain distance.
    if (best_distance <= options_.max_join_m) {
      if (at_end) {
        append(*best, best_reversed, best_distance);
      } else {
        prepend(*best, best_reversed, best_distance);
      }
      return true;
    }
    if (std::find(deferred_.begin(), deferred_.end(), *best) == deferred_.end())
      deferred_.push_back(*best);
    return false;
  }

  std::vector<LonLat> oriented(std::size_t w, bool reversed) const {
    std::vector<LonLat> pts = ways_[w].points;
    if (reversed) std::reverse(pts.begin(), pts.end());
    return pts;
  }

  void mark_used(std::size_t w) {
    used_[w] = true;
    deferred_.erase(std::remove(deferred_.begin(), deferred_.end(), w), deferred_.end());
  }

  void append(std::size_t w, bool reversed, double gap) {
    const std::vector<LonLat> pts = oriented(w, reversed);
    // Taken before the fillers go in, so they count as part of the appended way's range.
    const std::size_t start = line_.size();
    if (gap > kFillThresholdM) {
      const double d = haversine_between(line_.back(), pts.front());
      std::vector<LonLat> fillers;
      add_fillers(fillers, line_.back(), pts.front(), d, options_.fill_spacing_m);
      line_.insert(line_.end(), fillers.begin(), fillers.end());
    }
    // Leaves out the way's first point when it would nearly double the line's last one. Gaps from
    // 2 m to 5 m keep both points and get no fillers.
    const bool skip_first = haversine_between(pts.front(), line_.back()) < kJoinSamePointM;
    line_.insert(line_.end(), pts.begin() + (skip_first ? 1 : 0), pts.end());
    appended_.push_back({w, gap, start, line_.size() - 1, reversed});
    mark_used(w);
  }

  void prepend(std::size_t w, bool reversed, double gap) {
    std::vector<LonLat> built = oriented(w, reversed);
    // Noted before the fillers are added, so the range recorded for this way ends at its own last
    // point.
    const std::size_t way_points = built.size();
    if (gap > kFillThresholdM) {
      const LonLat last = built.back();
      const double d = haversine_between(last, line_.front());
      add_fillers(built, last, line_.front(), d, options_.fill_spacing_m);
    }
    if (haversine_between(built.back(), line_.front()) < kJoinSamePointM) built.pop_back();
    const std::size_t shift = built.size();
    // Existing ranges move by the number of points really inserted. This has to happen before the
    // new range is added, as that one already starts at 0.
    for (StitchedWay& leg : prepended_) {
      leg.start_index += shift;
      leg.end_index += shift;
    }
    for (StitchedWay& leg : appended_) {
      leg.start_index += shift;
      leg.end_index += shift;
    }
    line_.insert(line_.begin(), built.begin(), built.end());
    // Inserted at the front so that the list stays in line order, with the way nearest the seed
    // last.
    prepended_.insert(prepended_.begin(), StitchedWay{w, gap, 0, way_points - 1, reversed});
    mark_used(w);
  }

  std::span<const ScoredWay> ways_;
  ScoredStitchOptions options_;
  std::uint64_t seed_ = 0;
  std::vector<bool> used_;
  std::vector<bool> usable_;  // taken once, before the growth
  std::vector<WayHeadings> headings_;
  // Holds way indices without duplicates; a way leaves the list as soon as it is joined.
  std::vector<std::size_t> deferred_;
  // Ways are put in front as often as behind: a deque takes either in the
  // time of the way's own points, where a vector would copy the whole line.
  std::deque<LonLat> line_;
  std::vector<StitchedWay> prepended_;
  std::vector<StitchedWay> appended_;
};

}  // namespace

// Writes points lo to hi of the n that divide the segment into n + 1 equal steps, interpolated
// linearly in degrees. With n = 3 the points lie at 0.25, 0.5 and 0.75.
void interior_points_between(LonLat p0, LonLat p1, std::size_t n, std::size_t lo, std::size_t hi,
                             std::vector<LonLat>& out) {
  for (std::size_t i = lo; i <= hi; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n + 1);
    out.emplace_back(p0.first + t * (p1.first - p0.first), p0.second + t * (p1.second - p0.second));
    if (i == hi) break;  // hi may be the largest index
  }
}

// Degrees clockwise from north, from 0 up to but not including 360. Adding a full turn before the
// remainder lifts negative angles: due west comes out of the arctangent as -90 and becomes 270.
double initial_bearing_lonlat(LonLat a, LonLat b) {
  const double pa = a.second * kRadPerDeg, pb = b.second * kRadPerDeg;
  const double dl = (b.first - a.first) * kRadPerDeg;
  const double theta =
      std::atan2(std::sin(dl) * std::cos(pb),
                 std::cos(pa) * std::sin(pb) - std::sin(pa) * std::cos(pb) * std::cos(dl));
  return std::fmod(theta * kDegPerRad + 360.0, 360.0);
}

std::expected<ScoredStitch, std::string> stitch_scored_ways(std::span<const ScoredWay> ways,
                                                            std::uint64_t seed,
                                                            ScoredStitchOptions options) {
  // Each growth step scans all ways, so the work rises with the square of their number. This is
  // the only case reported as an error.
  if (ways.size() > kMaxScoredWays) {
    return std::unexpected("too many ways to stitch: " + std::to_string(ways.size()) +
                           " (at most " + std::to_string(kMaxScoredWays) + ")");
  }
  return Stitcher(ways, seed, options).run();
}

}  // namespace telemetry
