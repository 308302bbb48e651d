/*
 * Reduces several polylines to one line in stages: unusable ways are set aside, the rest are
 * sorted and checked for repeats, then either one loop is taken whole or a chain is grown at both
 * of its ends. After the sort, the same 25 m test decides whether a piece adds anything, first
 * against the pieces already kept, then against the chosen loop or the growing chain. Both entry
 * points run this one routine and differ only in whether a given way is put first. Pieces carry
 * their index in the caller's list, because sorting and joining move them around.
 */
#include "track/stitch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gps/fix_rules.h"
#include "math/constants.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kMetresPerDegree = 111320.0;
constexpr double kNearLineM = 25.0;
// Of seven samples six must be near, since 6/7 is 0.86 but 5/7 only 0.71. Of five samples four are
// enough (exactly 0.8), and with four or fewer all must be near.
constexpr double kFollowShare = 0.8;
constexpr std::size_t kSamplePoints = 7;
constexpr double kClosedGapM = 50.0;
constexpr double kClosedMinLengthM = 200.0;
// About a centimetre of latitude (1e-7 * 111320 m = 0.011 m), so joining merges repeated points
// but keeps close neighbours.
constexpr double kSamePointDeg = 1e-7;

// The minimum length keeps a short stub, whose ends lie within 50 m just because it is short, from
// counting as a loop.
bool is_closed(std::span<const LonLat> pts) {
  return pts.size() > 2 && haversine_between(pts.front(), pts.back()) <= kClosedGapM &&
         haversine_path_length(pts) >= kClosedMinLengthM;
}

bool usable_way(std::span<const LonLat> way) {
  if (way.size() < 2) return false;
  for (const auto& [lon, lat] : way) {
    if (!std::isfinite(lon) || !std::isfinite(lat)) return false;
  }
  return true;
}

bool same_point(LonLat a, LonLat b) {
  return std::hypot(a.first - b.first, a.second - b.second) <= kSamePointDeg;
}

struct Piece {
  std::vector<LonLat> points;
  std::uint64_t index = 0;
  double length = 0.0;
};

StitchedWays stitch(std::span<const std::vector<LonLat>> ways, double tolerance,
                    std::optional<std::uint64_t> start) {
  StitchedWays out;
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < ways.size(); ++i) {
    if (usable_way(ways[i])) {
      pieces.push_back({ways[i], i, haversine_path_length(ways[i])});
    } else {
      out.rejected_way_indices.push_back(i);
    }
  }
  if (!pieces.empty()) {
    const bool start_used = start && std::any_of(pieces.begin(), pieces.end(),
                                                 [&](const Piece& p) { return p.index == *start; });
    // The order matters below: a piece is compared only with those accepted before it, so the
    // shorter copy is dropped and the longer one kept. A used start comes first and therefore
    // cannot be dropped as a repeat. Equal lengths fall back to the index.
    std::stable_sort(pieces.begin(), pieces.end(), [&](const Piece& a, const Piece& b) {
      if (start_used && (a.index == *start) != (b.index == *start)) return a.index == *start;
      if (total_order_key(a.length) != total_order_key(b.length))
        return total_order_less(b.length, a.length);
      return a.index < b.index;
    });
    std::vector<Piece> accepted;
    for (Piece& p : pieces) {
      const bool repeat = std::any_of(accepted.begin(), accepted.end(), [&](const Piece& a) {
        return piece_follows_line(p.points, a.points);
      });
      if (repeat) {
        out.rejected_way_indices.push_back(p.index);
      } else {
        accepted.push_back(std::move(p));
      }
    }
    bool done = false;
    if (!start_used) {
      // The first match is the longest loop, as the pieces are still in sorted order. With a used
      // start this is skipped, because the longest loop need not contain that way.
      const auto closed = std::find_if(accepted.begin(), accepted.end(),
                                       [](const Piece& p) { return is_closed(p.points); });
      if (closed != accepted.end()) {
        out.points = closed->points;
        out.way_indices.push_back(closed->index);
        for (const Piece& other : accepted) {
          if (&other == &*closed) continue;
          out.rejected_way_indices.push_back(other.index);
          if (!piece_follows_line(other.points, closed->points)) out.loop_misses_ways = true;
        }
        done = true;
      }
    }
    if (!done) {
      std::vector<LonLat>& chain = out.points;
      chain = accepted.front().points;
      out.way_indices.push_back(accepted.front().index);
      accepted.erase(accepted.begin());
      while (!accepted.empty()) {
        // Tested before each join: once the ends come within 50 m the chain is a loop, and further
        // pieces would only open it again or double it.
        if (chain.size() >= 3 && is_closed(chain)) break;
        enum class Join { AppendForward, AppendReversed, PrependForward, PrependReversed };
        std::optional<std::size_t> best;
        Join best_join = Join::AppendForward;
        double best_distance = 0.0;
        for (std::size_t i = 0; i < accepted.size(); ++i) {
          const Piece& p = accepted[i];
          // Skipped pieces stay in the list and are reported as rejected at the end. The test is
          // repeated each round because the chain has grown since.
          if (piece_follows_line(p.points, chain)) continue;
          const std::pair<double, Join> options[] = {
              {haversine_between(p.points.front(), chain.back()), Join::AppendForward},
              {haversine_between(p.points.back(), chain.back()), Join::AppendReversed},
              {haversine_between(p.points.back(), chain.front()), Join::PrependForward},
              {haversine_between(p.points.front(), chain.front()), Join::PrependReversed},
          };
          for (const auto& [d, join] : options) {
            // The strict comparison keeps the earlier candidate on a tie, so the piece sorted
            // first wins, and for one piece appending wins over prepending.
            if (!best || d < best_distance) {
              best = i;
              best_distance = d;
              best_join = join;
            }
          }
        }
        // Written as a negation so that a NaN tolerance also ends the growth.
        if (!best || !(best_distance <= tolerance)) break;
        Piece piece = std::move(accepted[*best]);
        accepted.erase(accepted.begin() + static_cast<std::ptrdiff_t>(*best));
        out.way_indices.push_back(piece.index);
        if (best_join == Join::AppendReversed || best_join == Join::PrependReversed) {
          std::reverse(piece.points.begin(), piece.points.end());
        }
        if (best_join == Join::AppendForward || best_join == Join::AppendReversed) {
          for (const LonLat& p : piece.points) {
            if (!same_point(p, chain.back())) chain.push_back(p);
          }
        } else {
          std::vector<LonLat> built;
          for (const LonLat& p : piece.points) {
            if (built.empty() || !same_point(p, built.back())) built.push_back(p);
          }
          // The joint is shared by both lines; the chain's own first point is the one kept.
          if (!built.empty() && same_point(built.back(), chain.front())) built.pop_back();
          built.insert(built.end(), chain.begin(), chain.end());
          chain = std::move(built);
        }
      }
      for (const Piece& p : accepted) out.rejected_way_indices.push_back(p.index);
      out.loop_misses_ways = false;
    }
  }
  // Sorting comes first because the gaps computed below are matched to these indices by position.
  std::sort(out.rejected_way_indices.begin(), out.rejected_way_indices.end());
  for (std::uint64_t index : out.rejected_way_indices) {
    const std::vector<LonLat>& way = ways[index];
    auto finite = [](LonLat p) { return std::isfinite(p.first) && std::isfinite(p.second); };
    // Only the end points need to be finite here, so a way rejected for a bad inner point still
    // gets a gap.
    if (out.points.empty() || way.size() < 2 || !finite(way.front()) || !finite(way.back())) {
      out.rejected_end_gaps_m.emplace_back();
      continue;
    }
    out.rejected_end_gaps_m.push_back(std::min({haversine_between(way.front(), out.points.front()),
                                                haversine_between(way.front(), out.points.back()),
                                                haversine_between(way.back(), out.points.front()),
                                                haversine_between(way.back(), out.points.back())}));
  }
  return out;
}

}  // namespace

double haversine_path_length(std::span<const LonLat> points) {
  double total = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i)
    total += haversine_between(points[i - 1], points[i]);
  return total;
}

bool piece_follows_line(std::span<const LonLat> piece, std::span<const LonLat> line) {
  const std::size_t n = piece.size();
  if (n == 0) return false;
  std::vector<LonLat> samples;
  if (n <= kSamplePoints) {
    samples.assign(piece.begin(), piece.end());
  } else {
    // Samples are spread by index, not by distance, and include both ends: 13 points give the
    // indices 0, 2, 4, up to 12.
    for (std::size_t i = 0; i < kSamplePoints; ++i) {
      const double pos = static_cast<double>(i) / 6.0 * static_cast<double>(n - 1);
      samples.push_back(piece[std::min(round_to<std::size_t>(pos), n - 1)]);
    }
  }
  const std::size_t m = line.size();
  if (m < 2) return false;
  const bool closed = is_closed(line);
  std::size_t near = 0;
  for (const LonLat& s : samples) {
    const double c = std::cos(s.second * kRadPerDeg);
    // Flattens to metres with the sample as the origin, so the distance to a segment is the length
    // of the vector to its closest point.
    auto flat = [&](LonLat p) {
      return std::pair{(p.first - s.first) * c * kMetresPerDegree,
                       (p.second - s.second) * kMetresPerDegree};
    };
    // Stays infinite, and so not near, when the sample lies beyond the ends of an open line for
    // all segments tried.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j + 1 < m; ++j) {
      const auto [ax, ay] = flat(line[j]);
      const auto [bx, by] = flat(line[j + 1]);
      const double dx = bx - ax, dy = by - ay;
      const double len2 = dx * dx + dy * dy;
      double t = len2 > 0.0 ? (-ax * dx - ay * dy) / len2 : 0.0;
      if (m == 2) {
        if (!(t >= 0.0 && t <= 1.0)) continue;
      } else if (closed) {
        t = std::clamp(t, 0.0, 1.0);
      } else if (j == 0) {
        // On an open line a sample before the first segment or past the last one does not match
        // that segment's end point. Otherwise a piece that continues the line would count as a
        // repeat of it near the joint. A closed line has no such outside, so there the position is
        // clamped.
        if (!(t >= 0.0)) continue;
        t = std::min(t, 1.0);
      } else if (j + 2 == m) {
        if (!(t <= 1.0)) continue;
        t = std::max(t, 0.0);
      } else {
        t = std::clamp(t, 0.0, 1.0);
      }
      best = std::min(best, std::hypot(ax + t * dx, ay + t * dy));
    }
    if (best <= kNearLineM) ++near;
  }
  return static_cast<double>(near) / static_cast<double>(samples.size()) >= kFollowShare;
}

StitchedWays stitch_ways(std::span<const std::vector<LonLat>> ways, double tolerance_m) {
  return stitch(ways, tolerance_m, std::nullopt);
}

StitchedWays stitch_ways_from(std::span<const std::vector<LonLat>> ways, double tolerance_m,
                              std::uint64_t start) {
  return stitch(ways, tolerance_m, start);
}

}  // namespace telemetry
