// The module's own helpers behind telemetry/track/shape.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include "telemetry/track/shape.h"

namespace telemetry {

// Saturating floor(v / cell) as a signed 64-bit cell coordinate (NaN -> 0).
std::int64_t grid_cell_of(double v, double cell_size);

// The occupied cells of the square c0..c1 x r0..r1 that `keep(column, row)`
// accepts, f(list) for each: visited cell by cell when the square is small
// against the occupied cells, else by walking the occupied cells (the same
// set either way, so a hostile radius never costs more than the table).
// `keep` is asked before a cell is looked up.
template <class Keep, class F>
void for_each_cell_in_square(const PolylineGrid& grid, std::int64_t c0, std::int64_t r0,
                             std::int64_t c1, std::int64_t r1, Keep&& keep, F&& f) {
  if (c0 > c1 || r0 > r1 || grid.cells.empty()) return;
  const double area = (static_cast<double>(c1) - static_cast<double>(c0) + 1.0) *
                      (static_cast<double>(r1) - static_cast<double>(r0) + 1.0);
  if (area > 4.0 * static_cast<double>(grid.cells.size()) + 16.0) {
    grid.cells.for_each([&](CellKey key, std::span<const std::uint32_t> list) {
      if (key.column >= c0 && key.column <= c1 && key.row >= r0 && key.row <= r1 &&
          keep(key.column, key.row))
        f(list);
    });
    return;
  }
  for (std::int64_t c = c0;; ++c) {
    for (std::int64_t r = r0;; ++r) {
      if (keep(c, r)) {
        const std::span<const std::uint32_t> list = grid.cells.find(CellKey{c, r});
        if (!list.empty()) f(list);
      }
      if (r == r1) break;
    }
    if (c == c1) break;
  }
}

inline constexpr auto kEveryCell = [](std::int64_t, std::int64_t) { return true; };

PolylineGrid build_borrowed_polyline_grid(std::span<const PlanarPoint> points, bool closed,
                                          double cell_size);

}  // namespace telemetry
