/*
 * Runs one forward scan for several record layouts; the public functions only select the record
 * length and the index holding progress. Both early exits assume that progress does not decrease
 * along the path.
 */
#include "geo/path_match.h"

#include <cmath>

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
    // The start point is exempt from the limit, so it is examined even when the window is
    // negative.
    if (i > start && p[Progress] > limit) break;
    // With a best distance of 3 m the scan ends more than 13 m of progress past that point. A best
    // beyond the acceptance distance never ends it early, since a usable point may still follow.
    if (best && best_d <= kPathMatchMaxDistanceM &&
        p[Progress] - path[*best][Progress] > best_d + kPassedMarginM) {
      break;
    }
    const double dx = p[0] - qx, dy = p[1] - qy;
    // A point already farther along one axis than the best cannot win.
    if (best && (std::fabs(dx) > best_d || std::fabs(dy) > best_d)) continue;
    const double d = std::hypot(dx, dy);
    // The strict comparison keeps the earlier index on a tie.
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  // The acceptance distance is tested last, because a point too far away may still serve as the
  // interim best.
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
  // Differs from match_path_point only in the progress index; the record types are identical, so
  // the compiler cannot catch a mix-up.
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

}  // namespace telemetry
