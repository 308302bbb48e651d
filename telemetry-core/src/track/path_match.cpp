#include "track/path_match.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "track/shape_internal.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kPassedMarginM = 10.0;

template <std::size_t N, std::size_t Progress>
std::optional<std::size_t> match(std::span<const std::array<double, N>> path, std::size_t start,
                                 double window_m, double qx, double qy) {
  if (start >= path.size()) return std::nullopt;
  const double limit = path[start][Progress] + window_m;
  std::optional<std::size_t> best;
  double best_d = 0.0;
  for (std::size_t i = start; i < path.size(); ++i) {
    const auto& p = path[i];
    if (i > start && p[Progress] > limit) break;
    if (best && best_d <= kPathMatchMaxDistanceM &&
        p[Progress] - path[*best][Progress] > best_d + kPassedMarginM) {
      break;
    }
    const double dx = p[0] - qx, dy = p[1] - qy;
    // A point already farther along one axis than the best cannot win.
    if (best && (std::fabs(dx) > best_d || std::fabs(dy) > best_d)) continue;
    const double d = std::hypot(dx, dy);
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  if (best && best_d <= kPathMatchMaxDistanceM) return best;
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> match_path_point(std::span<const std::array<double, 4>> path,
                                            std::size_t start, double window_m, double qx,
                                            double qy) {
  return match<4, 2>(path, start, window_m, qx, qy);
}

std::optional<std::size_t> match_path_point_line(std::span<const std::array<double, 4>> path,
                                                 std::size_t start, double window_m, double qx,
                                                 double qy) {
  return match<4, 3>(path, start, window_m, qx, qy);
}

std::optional<std::size_t> match_path_point_delta(std::span<const std::array<double, 7>> path,
                                                  std::size_t start, double window_m, double qx,
                                                  double qy) {
  return match<7, 4>(path, start, window_m, qx, qy);
}

std::optional<std::size_t> match_path_point_xy(std::span<const std::array<double, 3>> path,
                                               std::size_t start, double window_m, double qx,
                                               double qy) {
  return match<3, 2>(path, start, window_m, qx, qy);
}

namespace {

constexpr std::size_t kDeltaProgress = 4;

double progress_or_least(double v) {
  return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
}

// How far a step's straight move may exceed its progress and still count as
// covered by it: rounding in a progress summed from the moves themselves.
constexpr double kStepToleranceM = 1e-9;

bool progress_spans_moves(std::span<const std::array<double, 7>> path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto& p = path[i];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[kDeltaProgress]))
      return false;
    if (i == 0) continue;
    const auto& q = path[i - 1];
    const double step = p[kDeltaProgress] - q[kDeltaProgress];
    if (!(step >= 0.0) || !(std::hypot(p[0] - q[0], p[1] - q[1]) <= step + kStepToleranceM))
      return false;
  }
  return true;
}

}  // namespace

// A query first walks this many points in path order, as the walk itself
// does: on a lap of fixes centimetres apart the match and the margin past it
// lie within them, and a walk point by point costs less than the cells'
// merge. Past them the cells take over, so a query far from the path still
// visits only the points near it.
constexpr std::size_t kDeltaWalkedPoints = 384;

DeltaPathIndex::DeltaPathIndex(std::span<const std::array<double, 7>> path)
    : path_(path), progress_spans_moves_(progress_spans_moves(path)) {
  const std::size_t n = path.size();
  tree_.assign(2 * n, -std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < n; ++i) tree_[n + i] = progress_or_least(path[i][kDeltaProgress]);
  for (std::size_t i = n; i-- > 1;) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  // A query never reads the cells of a path it walks whole.
  if (n <= kDeltaWalkedPoints) return;
  cells_ = CellTable::from_entries([&](auto&& emit) {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = path[i][0], y = path[i][1];
      if (!std::isfinite(x) || !std::isfinite(y)) continue;  // never within the distance
      emit(CellKey{grid_cell_of(x, kPathMatchMaxDistanceM), grid_cell_of(y, kPathMatchMaxDistanceM)},
           static_cast<std::uint32_t>(i));
    }
  });
}

double DeltaPathIndex::most_progress(std::size_t from, std::size_t to) const {
  double most = -std::numeric_limits<double>::infinity();
  const std::size_t n = path_.size();
  for (std::size_t lo = from + n, hi = to + n + 1; lo < hi; lo /= 2, hi /= 2) {
    if (lo & 1) most = std::max(most, tree_[lo++]);
    if (hi & 1) most = std::max(most, tree_[--hi]);
  }
  return most;
}

namespace {

// 25 m squared, with a margin over the rounding of a sum of squares and of
// hypot: a squared distance above kFarSq is surely beyond the match
// distance, one below kNearSq surely within it; between them hypot decides.
constexpr double kFarSq = kPathMatchMaxDistanceM * kPathMatchMaxDistanceM * (1.0 + 1e-12);
constexpr double kNearSq = kPathMatchMaxDistanceM * kPathMatchMaxDistanceM * (1.0 - 1e-12);

// What the bound on a point's distance from those further along keeps in
// hand for rounding: far more than the error of the sums and roots it is
// made of, far less than a distance that tells two points apart.
constexpr double kSkipSlackM = 1e-6;

}  // namespace

std::optional<std::size_t> DeltaPathIndex::match(std::size_t start, double window_m, double qx,
                                                 double qy) const {
  if (start >= path_.size()) return std::nullopt;
  // The walk takes its first point as the best so far whatever its distance;
  // when that distance is not a number no later point can be nearer.
  if (std::isnan(std::hypot(path_[start][0] - qx, path_[start][1] - qy))) return std::nullopt;
  const double limit = path_[start][kDeltaProgress] + window_m;
  std::optional<std::size_t> best;
  double best_d = 0.0;
  // best_d squared with the same margin: a point whose squared distance is
  // above it cannot be nearer than the best.
  double best_far_sq = 0.0;
  std::size_t walked = start;  // the walk has passed every point up to here
  // One point of the walk: false where the walk stops before it. `most` is
  // the largest progress from the point after `walked` to this one. Only
  // points within the match distance count; the others are passed over as
  // the cells leave them out.
  const auto visit = [&](std::size_t i, double most) {
    const auto& p = path_[i];
    const double dx = p[0] - qx, dy = p[1] - qy;
    const double sq = dx * dx + dy * dy;
    if (sq > kFarSq) return true;
    double d = -1.0;  // hypot, once needed
    if (!(sq < kNearSq)) {
      d = std::hypot(dx, dy);
      if (!(d <= kPathMatchMaxDistanceM)) return true;
    }
    // Where the walk would have stopped before reaching i: progress past the
    // window, or past the best point by more than its distance and margin.
    if (i > walked) {
      if (most > limit) return false;
      if (best && most - path_[*best][kDeltaProgress] > best_d + kPassedMarginM) return false;
    }
    walked = i;
    if (best && sq > best_far_sq) return true;
    if (d < 0.0) d = std::hypot(dx, dy);
    if (!best || d < best_d) {
      best = i;
      best_d = d;
      // A square that loses its precision below the normal range gives no
      // bound: hypot decides every point then.
      const double dd = d * d;
      best_far_sq = d == 0.0 || dd >= 1e-290 ? dd * (1.0 + 1e-12)
                                             : std::numeric_limits<double>::infinity();
    }
    return true;
  };

  const std::size_t walk_end = std::min(path_.size(), start + kDeltaWalkedPoints);
  if (progress_spans_moves_ && std::isfinite(qx) && std::isfinite(qy)) {
    // Progress never goes back, so the largest progress up to a point is its
    // own. A point j past i lies at least (distance of i) - (progress from i
    // to j) from the query, as the path from i to j is no shorter than the
    // line between them: it can come within `bound` (the best distance, or
    // the match distance before any) only where that progress reaches the
    // distance of i less `bound`. The points short of that are passed over:
    // none would become the best, and where the walk would stop at one of
    // them it stops at the next point within the match distance as well,
    // whose progress is no less.
    const auto progress = [&](std::size_t j) { return path_[j][kDeltaProgress]; };
    std::size_t i = start;
    while (i < walk_end) {
      if (!visit(i, progress(i))) return best;
      const double dx = path_[i][0] - qx, dy = path_[i][1] - qy;
      const double from_i = std::sqrt(dx * dx + dy * dy);
      const double bound = best ? best_d : kPathMatchMaxDistanceM;
      const double slack =
          kSkipSlackM + 1e-9 * (std::fabs(progress(i)) + from_i + std::fabs(qx) + std::fabs(qy));
      const double reach = progress(i) + (from_i - bound - slack);
      i = static_cast<std::size_t>(
          std::partition_point(path_.begin() + static_cast<std::ptrdiff_t>(i + 1),
                               path_.begin() + static_cast<std::ptrdiff_t>(walk_end),
                               [reach](const auto& p) { return p[kDeltaProgress] < reach; }) -
          path_.begin());
    }
  } else {
    double most = -std::numeric_limits<double>::infinity();
    for (std::size_t i = start; i < walk_end; ++i) {
      if (i > walked) most = std::max(most, tree_[path_.size() + i]);
      const std::size_t before = walked;
      if (!visit(i, most)) return best;
      if (walked != before) most = -std::numeric_limits<double>::infinity();
    }
  }
  if (walk_end == path_.size()) return best;

  // The points within the match distance from the walk's end on, in path
  // order: the cells around the query (two more on each side than the
  // distance needs, for rounding) merged by index.
  struct Cursor {
    std::span<const std::uint32_t> list;
    std::size_t at;
  };
  std::vector<Cursor> cursors;
  const std::int64_t c = grid_cell_of(qx, kPathMatchMaxDistanceM);
  const std::int64_t r = grid_cell_of(qy, kPathMatchMaxDistanceM);
  for (std::int64_t dc = -2; dc <= 2; ++dc) {
    for (std::int64_t dr = -2; dr <= 2; ++dr) {
      const std::span<const std::uint32_t> list = cells_.find(
          CellKey{saturating_add<std::int64_t>(c, dc), saturating_add<std::int64_t>(r, dr)});
      const auto first = std::lower_bound(list.begin(), list.end(), walk_end);
      if (first != list.end())
        cursors.push_back({list, static_cast<std::size_t>(first - list.begin())});
    }
  }
  std::uint32_t last_seen = std::numeric_limits<std::uint32_t>::max();
  while (true) {
    // The cursor at the lowest index, and the lowest index of the others:
    // the points of one cell below that index come next, in a run.
    Cursor* next = nullptr;
    std::size_t others = std::numeric_limits<std::size_t>::max();
    for (Cursor& cur : cursors) {
      if (cur.at >= cur.list.size()) continue;
      const std::size_t head = cur.list[cur.at];
      if (!next || head < next->list[next->at]) {
        if (next) others = std::min<std::size_t>(others, next->list[next->at]);
        next = &cur;
      } else {
        others = std::min(others, head);
      }
    }
    if (!next) break;
    do {
      const std::size_t i = next->list[next->at++];
      if (i == last_seen) continue;  // a cell met twice through saturated keys
      last_seen = static_cast<std::uint32_t>(i);
      if (!visit(i, i > walked ? most_progress(walked + 1, i) : 0.0)) return best;
    } while (next->at < next->list.size() && next->list[next->at] < others);
  }
  return best;
}

}  // namespace telemetry
