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
