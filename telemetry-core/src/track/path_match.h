// Path matching: where a position lies on a path walked forward. The caller
// keeps a cursor (the index matched last) and asks for the nearest path point
// ahead of it within a window of progress along the path; the search stops
// once a close match has been passed, so matching a whole lap costs about one
// pass over the path. A match is accepted only within 25 m.
//
// The same search serves four point records that differ only in where x, y
// and the progress along the path sit.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/track/shape.h"

namespace telemetry {

inline constexpr double kPathMatchMaxDistanceM = 25.0;

// (x, y, progress, further value)
std::optional<std::size_t> match_path_point(std::span<const std::array<double, 4>> path,
                                            std::size_t start, double window_m, double qx,
                                            double qy);
// (x, y, further value, progress): racing-line and segment comparison
std::optional<std::size_t> match_path_point_line(std::span<const std::array<double, 4>> path,
                                                 std::size_t start, double window_m, double qx,
                                                 double qy);
// seven values, progress fifth: the position-delta trace between two laps
std::optional<std::size_t> match_path_point_delta(std::span<const std::array<double, 7>> path,
                                                  std::size_t start, double window_m, double qx,
                                                  double qy);
// (x, y, distance along the path)
std::optional<std::size_t> match_path_point_xy(std::span<const std::array<double, 3>> path,
                                               std::size_t start, double window_m, double qx,
                                               double qy);

}  // namespace telemetry

namespace telemetry {

// match_path_point_delta over one path for many queries, without walking
// the path point by point: the path's points are kept in cells of the
// match distance, and the largest progress over any run of points is read
// from a tree. A query visits only the points within the match distance of
// it, in path order, and stops where the walk would stop (progress past the
// window, or past the best point by more than its distance and a margin).
// Gives the same index as match_path_point_delta for every query.
class DeltaPathIndex {
 public:
  explicit DeltaPathIndex(std::span<const std::array<double, 7>> path);
  std::optional<std::size_t> match(std::size_t start, double window_m, double qx, double qy) const;

 private:
  // The largest progress over [from, to] (NaN taken as no progress).
  double most_progress(std::size_t from, std::size_t to) const;

  std::span<const std::array<double, 7>> path_;
  // Every point finite, progress never going back, and each step's progress
  // at least the straight distance it moves: then how far a point lies from
  // the query bounds how near the points a little further along can come,
  // and the walk passes over those that cannot.
  bool progress_spans_moves_ = false;
  std::vector<double> tree_;  // maxima of progress, leaves from path_.size() on
  CellTable cells_;  // only for a path longer than a query first walks
};

}  // namespace telemetry
