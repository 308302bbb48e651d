/*
 * Measures, resamples and simplifies planar polylines, and indexes their segments in a uniform
 * grid so that a query near a point need not look at the whole line. The polyline functions keep
 * no state; locating a point by distance needs the list cumulative_lengths made for the same
 * points and closed flag. A grid is built by emitting (cell, segment) pairs into a CellTable.
 * Queries turn a point and a radius into a square of cells, gather the segments listed there and
 * settle the answer by exact distance. The ring search needs its square from ring_search_for
 * beforehand.
 */
#include "telemetry/track/shape.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "gps/fix_rules.h"
#include "track/shape_internal.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// A cell coordinate that saturates upwards takes this value, so a window bound equal to it is not
// used as a real cell.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Total order of non-negative distances: NaN above every number.

bool finite_point(PlanarPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A closed line has one more segment than an open one, from the last point back to the first, so a
// closed pair of points counts two, out and back.
std::size_t segment_count_of(std::size_t n, bool closed) {
  if (n < 2) return 0;
  return closed ? n : n - 1;
}

// The cell of P and the square of k cells around it; none when the query
// does not fit the grid (so c - k and c + k + 1 stay far inside 64 bits).
struct Square {
  std::int64_t c = 0, r = 0, k = 0;
};
// Radius 12 over 5 m cells gives k = 3, a square of 7 x 7 cells. The rounding up matters: the
// point may sit on the edge of its own cell, and k whole cells beyond it must still cover the
// radius.
std::optional<Square> square_around(const PolylineGrid& grid, PlanarPoint p, double radius) {
  if (!grid_query_fits(grid.cell_size, p, radius)) return std::nullopt;
  return Square{grid_cell_of(p.x, grid.cell_size), grid_cell_of(p.y, grid.cell_size),
                truncate_to<std::int64_t>(std::ceil(radius / grid.cell_size))};
}

// The bounds come out ordered whichever way the segment runs, while dx and dy keep the sign of the
// direction from a to b.
SegmentBox box_of(PlanarPoint a, PlanarPoint b) {
  SegmentBox box;
  box.min_x = std::min(a.x, b.x);
  box.max_x = std::max(a.x, b.x);
  box.min_y = std::min(a.y, b.y);
  box.max_y = std::max(a.y, b.y);
  box.dx = b.x - a.x;
  box.dy = b.y - a.y;
  box.length_sq = box.dx * box.dx + box.dy * box.dy;
  return box;
}

}  // namespace

SegmentPoint closest_point_on_segment(PlanarPoint p, PlanarPoint a, PlanarPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double q = dx * dx + dy * dy;
  double t = 0.0;
  // Coincident ends give q = 0, which would divide by zero; t stays 0 and the answer is a.
  if (q > 0.0) {
    t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / q;
    // A NaN t passes both comparisons unchanged, so it carries on into the point and the distance,
    // where the searches below reject it.
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
  }
  return {t, PlanarPoint{a.x + t * dx, a.y + t * dy}};
}

SegmentFoot project_point_on_segment(PlanarPoint p, PlanarPoint a, PlanarPoint b) {
  const SegmentPoint c = closest_point_on_segment(p, a, b);
  return {c.point, c.t, planar_distance(p, c.point)};
}

double distance_to_segment(PlanarPoint p, PlanarPoint a, PlanarPoint b) {
  return project_point_on_segment(p, a, b).distance;
}

// Entry k is the distance along the line from the first point to point k. A closed line gets one
// extra entry, the full perimeter, so n points yield n + 1 entries instead of n. No points yield
// an empty list, not a single zero.
std::vector<double> cumulative_lengths(std::span<const PlanarPoint> points, bool closed) {
  std::vector<double> out;
  const std::size_t n = points.size();
  if (n == 0) return out;
  const std::size_t last = closed ? n : n - 1;
  out.reserve(last + 1);
  out.push_back(0.0);
  for (std::size_t k = 1; k <= last; ++k) {
    // The modulo takes effect only at k = n, which a closed line alone reaches, and joins the last
    // point to the first.
    const PlanarPoint a = points[k - 1], b = points[k % n];
    out.push_back(out.back() + planar_distance(a, b));
  }
  return out;
}

double polyline_length(std::span<const PlanarPoint> points, bool closed) {
  const std::vector<double> c = cumulative_lengths(points, closed);
  return c.empty() ? 0.0 : c.back();
}

// Finds the segment whose running lengths enclose s and interpolates on it. A closed line takes s
// modulo its length, an open one clamps s to its ends. The cumulative list must come from the same
// points and the same closed flag, since its indices are used as point indices.
std::optional<PlanarPoint> locate_along_polyline(std::span<const PlanarPoint> points,
                                                 std::span<const double> cumulative, bool closed,
                                                 double s) {
  const std::size_t n = points.size();
  if (n == 0) return std::nullopt;
  const std::size_t m = cumulative.size();
  // With a single point or fewer than two running lengths there is no segment to interpolate on,
  // and the index arithmetic below needs m - 1 >= 1.
  if (m < 2 || n < 2) return points[0];
  const double total = cumulative[m - 1];
  // A ring of coincident points has total 0, and fmod by 0 is NaN; such a ring is clamped like an
  // open line instead.
  if (closed && total > 0.0) {
    s = std::fmod(s, total);
    // fmod keeps the sign of s, so on a ring of length 40 an s of -5 stays -5 and needs the extra
    // lap to become 35.
    if (s < 0.0) s += total;
  } else {
    if (s < 0.0) s = 0.0;
    if (s > total) s = total;
  }
  // Picks the first entry strictly above s, so a position exactly on a vertex belongs to the
  // segment that starts there, and zero-length segments before it are passed over.
  const std::size_t p = static_cast<std::size_t>(
      std::upper_bound(cumulative.begin(), cumulative.end(), s) - cumulative.begin());
  // At s = total no entry is larger and p equals m; the clamp brings it back to the last segment,
  // where t comes out as 1.
  std::size_t i = std::clamp<std::size_t>(p, 1, m - 1);
  // Cumulative lists longer than the points allow are a caller error: stay
  // on the last segment the points have.
  const std::size_t segments = closed ? n : n - 1;
  if (i > segments) i = segments;
  // A segment of zero length would give 0 / 0 here; its start point is used instead.
  const double t = cumulative[i] > cumulative[i - 1]
                       ? (s - cumulative[i - 1]) / (cumulative[i] - cumulative[i - 1])
                       : 0.0;
  const PlanarPoint a = points[i - 1], b = points[i % n];
  return PlanarPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// Cuts each segment on its own into equal pieces no longer than the spacing, so the original
// vertices survive and the step varies from segment to segment. A 10 m segment at spacing 3 gives
// ceil(3.33) = 4 pieces of 2.5 m. A closed line does not repeat its first point at the end.
std::vector<PlanarPoint> resample_polyline(std::span<const PlanarPoint> points, bool closed,
                                           double spacing) {
  const std::size_t n = points.size();
  // Written as a negated comparison so that a NaN spacing, like zero or a negative one, returns
  // the points unchanged.
  if (n < 2 || !(spacing > 0.0)) return {points.begin(), points.end()};
  std::vector<PlanarPoint> out;
  const std::size_t segments = closed ? n : n - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    const PlanarPoint a = points[i], b = points[(i + 1) % n];
    const double q = std::hypot(b.x - a.x, b.y - a.y) / spacing;
    // At least one piece is taken, so a segment of zero length still contributes its start point.
    const std::uint64_t k =
        std::isnan(q) ? 1 : std::max<std::uint64_t>(1, round_to<std::uint64_t>(std::ceil(q)));
    // The loop stops short of the segment's end, because that point is the start of the next
    // segment and would otherwise appear twice.
    for (std::uint64_t j = 0; j < k; ++j) {
      const double f = static_cast<double>(j) / static_cast<double>(k);
      out.push_back({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)});
    }
  }
  // The last vertex of an open line starts no segment, so the loop above has not added it.
  if (!closed) out.push_back(points[n - 1]);
  return out;
}

// Douglas-Peucker simplification: a span between two kept points is replaced by its chord unless
// some point lies further than the tolerance from it, in which case the furthest one is kept and
// splits the span. An explicit stack replaces recursion, so a long line cannot exhaust the call
// stack. The indices come out ascending and include both ends.
std::vector<std::size_t> simplify_indices(std::span<const PlanarPoint> points, double tolerance) {
  const std::size_t n = points.size();
  std::vector<std::size_t> out;
  if (n <= 2) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  std::vector<bool> keep(n, false);
  keep[0] = keep[n - 1] = true;
  // Both ends of a span on the stack are already marked as kept; the loop below relies on this
  // when it drops a span's interior.
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    const auto [s, e] = stack.back();
    stack.pop_back();
    if (e <= s + 1) continue;
    double best = -1.0;
    std::size_t best_k = s;
    for (std::size_t k = s + 1; k < e; ++k) {
      const double d = distance_to_segment(points[k], points[s], points[e]);
      // The strict comparison keeps the first of equally distant points and passes over a NaN
      // distance.
      if (d > best) {
        best = d;
        best_k = k;
      }
    }
    // The test against 0 stops a negative tolerance from keeping points that lie exactly on the
    // chord. A NaN tolerance fails the second test, so just the two ends remain.
    if (best > 0.0 && best > tolerance) {
      keep[best_k] = true;
      // best_k lies strictly between s and e, so both halves are shorter than the span and the
      // loop ends. The halves do not affect each other, so their order on the stack is free.
      stack.emplace_back(s, best_k);
      stack.emplace_back(best_k, e);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back(i);
  }
  return out;
}

std::vector<PlanarPoint> simplify_polyline(std::span<const PlanarPoint> points, double tolerance) {
  std::vector<PlanarPoint> out;
  for (std::size_t i : simplify_indices(points, tolerance)) out.push_back(points[i]);
  return out;
}

// Sums the steps within each line, never the gap between one line and the next, and leaves out
// steps that jump more than 5000 m along either axis. The limit applies per axis, not to the
// length: a step of (4000, 4000) counts with its full 5657 m.
double sane_path_length(std::span<const std::vector<PlanarPoint>> polylines) {
  // Negative zero is the neutral element of floating-point addition, and it is also what comes
  // back when no step was added.
  double total = -0.0;
  for (const auto& line : polylines) {
    for (std::size_t i = 1; i < line.size(); ++i) {
      const double dx = line[i].x - line[i - 1].x;
      const double dy = line[i].y - line[i - 1].y;
      // fmax ignores a NaN operand: the other difference decides.
      if (std::fmax(std::fabs(dx), std::fabs(dy)) <= 5000.0) total += std::hypot(dx, dy);
    }
  }
  return total;
}

// The limit itself passes, and a NaN total fails because the comparison is false.
bool path_length_is_sane(double total_m) { return total_m <= 200000.0; }

// Shoelace formula over the ring, closing segment included, so the first point need not be
// repeated. The result is positive when the points run counter-clockwise with x to the right and y
// up, negative when they run clockwise.
double signed_area(std::span<const PlanarPoint> points) {
  const std::size_t n = points.size();
  if (n < 3) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const PlanarPoint a = points[i], b = points[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

// Holds no range of its own: the rule for acceptable coordinates lives in is_usable_position and
// has to be changed there.
bool is_valid_lat_lon(double latitude, double longitude) {
  return is_usable_position(latitude, longitude);
}

// ---- Grid ----------------------------------------------------------------------

void CellTable::count(CellKey k) {
  // Counting uses a hash table with linear probing, where a slot with begin == end is free.
  // Growing before it would be more than half full guarantees that a probe meets a free slot, and
  // it also makes the first 16 slots when the table is still empty. With 8 cells in 16 slots, 2 *
  // 9 > 16 triggers the growth to 32.
  if (2 * (cells_ + 1) > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    // The size starts at 16 and doubles, so it stays a power of two, which the masking of the hash
    // requires.
    slots_.assign(std::max<std::size_t>(16, 2 * old.size()), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.begin == s.end) continue;
      // Every cell must be placed anew because the mask has changed. The keys are already
      // distinct, so finding a free slot is enough and no keys are compared.
      std::size_t h = CellKeyHash{}(CellKey{s.column, s.row}) & mask;
      while (slots_[h].begin != slots_[h].end) h = (h + 1) & mask;
      slots_[h] = s;
    }
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t h = CellKeyHash{}(k) & mask;; h = (h + 1) & mask) {
    Slot& s = slots_[h];
    if (s.begin == s.end) {
      // While counting, begin stays 0 and end holds the number of entries, so a claimed slot
      // starts at 1 and cannot look free.
      s = Slot{k.column, k.row, 0, 1};
      ++cells_;
      return;
    }
    if (s.column == k.column && s.row == k.row) {
      ++s.end;
      return;
    }
  }
}

// Turns the counts into consecutive ranges of entries_ and returns, per slot, the position where
// its first entry goes. Counts of 2, 1 and 3 become [0, 2), [2, 3) and [3, 6). It must follow the
// last count(): from here on end is a position, and the returned list is indexed by slot, so
// growing the table would break both.
std::vector<std::size_t> CellTable::lay_out() {
  std::vector<std::size_t> fill(slots_.size(), 0);
  std::size_t at = 0;
  for (std::size_t h = 0; h < slots_.size(); ++h) {
    Slot& s = slots_[h];
    if (s.begin == s.end) continue;
    // end still holds the count here and has to be read before it is overwritten with a position.
    const std::size_t n = s.end;
    s.begin = at;
    s.end = at + n;
    fill[h] = at;
    at += n;
  }
  entries_.assign(at, 0);
  return fill;
}

// Requires a key that count() has already seen: the probe ends on a match and does not stop at a
// free slot.
std::size_t CellTable::slot_of(CellKey k) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t h = CellKeyHash{}(k) & mask;
  while (slots_[h].column != k.column || slots_[h].row != k.row) h = (h + 1) & mask;
  return h;
}

// Accepts a query when the cell of its centre, plus the radius in cells and a margin of 2, stays
// below 2^61 on both axes. This is checked in doubles, before any conversion to integers, so
// overflow shows up as infinity and fails the comparison. A radius of 0 fits; a negative, infinite
// or NaN one does not.
bool grid_query_fits(double cell_size, PlanarPoint centre, double radius) {
  constexpr double kCellLimit = 2305843009213693952.0;  // 2^61
  if (!(cell_size > 0.0) || !(std::isfinite(radius) && radius >= 0.0)) return false;
  const double e = std::ceil(radius / cell_size);
  const double cx = std::floor(centre.x / cell_size), cy = std::floor(centre.y / cell_size);
  return std::isfinite(cx) && std::isfinite(cy) && std::fabs(cx) + e + 2.0 < kCellLimit &&
         std::fabs(cy) + e + 2.0 < kCellLimit;
}

std::int64_t grid_cell_of(double v, double cell_size) {
  // Rounding down rather than towards zero keeps all cells equally wide around the origin: with 5
  // m cells, -1 falls in cell -1 and not in cell 0.
  const double q = std::floor(v / cell_size);
  if (std::isnan(q)) return 0;
  return truncate_to<std::int64_t>(q);
}

namespace {

// The rows of column c that the segment a-b passes through, one more on each
// side for rounding. A segment sits only in the cells it crosses, not in
// every cell of its box: a long diagonal would otherwise fill a square of
// cells (a zig-zag of long strokes, millions of entries). Every query looks
// for segments within a distance of a point, and a segment within that
// distance has its nearest point in a searched cell, which it crosses.
std::pair<std::int64_t, std::int64_t> rows_crossed(PlanarPoint a, PlanarPoint b,
                                                   const SegmentBox& box, std::int64_t c,
                                                   double cell_size) {
  // A vertical segment has no slope and lies in a single column, so it keeps the full height of
  // its box.
  double y_lo = box.min_y, y_hi = box.max_y;
  if (a.x != b.x) {
    // Clips the segment to the strip of column c and takes its height at both edges. From (0, 0)
    // to (20, 40) with 5 m cells, column 1 covers x 5..10 and y 10..20, hence rows 2..4, widened
    // to 1..5.
    const double x_lo = std::max(box.min_x, static_cast<double>(c) * cell_size);
    const double x_hi = std::min(box.max_x, static_cast<double>(c) * cell_size + cell_size);
    const double slope = (b.y - a.y) / (b.x - a.x);
    const double y0 = a.y + (x_lo - a.x) * slope, y1 = a.y + (x_hi - a.x) * slope;
    // On a nearly vertical segment the slope can overflow; the whole height of the box is then
    // used, which lists too many cells rather than too few.
    if (std::isfinite(y0) && std::isfinite(y1)) {
      y_lo = std::max(box.min_y, std::min(y0, y1));
      y_hi = std::min(box.max_y, std::max(y0, y1));
    }
  }
  // The limits are put in order again because rounding can push both heights past the same side of
  // the box, leaving y_lo above y_hi.
  return {saturating_sub<std::int64_t>(grid_cell_of(std::min(y_lo, y_hi), cell_size), 1),
          saturating_add<std::int64_t>(grid_cell_of(std::max(y_lo, y_hi), cell_size), 1)};
}

}  // namespace

// The grid keeps its own copy of the points and numbers segments as the input does, including
// those left out of the cells, so a hit's index can be used on the caller's points. A window drops
// the cells outside it, which makes the grid complete only for queries that stay inside.
PolylineGrid build_polyline_grid(std::span<const PlanarPoint> points, bool closed, double cell_size,
                                 std::optional<CellWindow> window, bool with_boxes) {
  PolylineGrid grid;
  grid.points.assign(points.begin(), points.end());
  grid.cell_size = cell_size;
  const std::size_t n = points.size();
  grid.segment_count = segment_count_of(n, closed);
  if (with_boxes) grid.boxes.emplace(grid.segment_count);
  // Segments with a non-finite end, or more than 1000 cells long on one axis, get no cells and so
  // are not found by any query. The length limit bounds how many columns and rows a single segment
  // can fill.
  const auto indexed = [&](std::size_t i) {
    const PlanarPoint a = points[i], b = points[(i + 1) % n];
    return finite_point(a) && finite_point(b) &&
           std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)) <= 1000.0 * cell_size;
  };
  // A skipped segment keeps its default box. That box is not read by the searches, since they
  // reach boxes through the cells and the segment is in none.
  if (with_boxes) {
    for (std::size_t i = 0; i < grid.segment_count; ++i) {
      if (indexed(i)) (*grid.boxes)[i] = box_of(points[i], points[(i + 1) % n]);
    }
  }
  // Walks the segments in ascending order and changes nothing but what emit does, so walking them
  // again yields the same pairs.
  grid.cells = CellTable::from_entries([&](auto&& emit) {
    for (std::size_t i = 0; i < grid.segment_count; ++i) {
      if (!indexed(i)) continue;
      const PlanarPoint a = points[i], b = points[(i + 1) % n];
      const SegmentBox box = box_of(a, b);
      std::int64_t c0 = grid_cell_of(box.min_x, cell_size), c1 = grid_cell_of(box.max_x, cell_size);
      std::int64_t r0 = grid_cell_of(box.min_y, cell_size), r1 = grid_cell_of(box.max_y, cell_size);
      if (window) {
        c0 = std::max(c0, window->min_column);
        r0 = std::max(r0, window->min_row);
        c1 = std::min(c1, window->max_column);
        r1 = std::min(r1, window->max_row);
      }
      // An empty range has to leave here, because the loops below end on equality with the upper
      // bound and would run past it.
      if (c0 > c1 || r0 > r1) continue;
      // Leaves the loop before incrementing past c1, so a bound at the top of the 64-bit range
      // cannot overflow the counter.
      for (std::int64_t c = c0;; ++c) {
        const auto [lo, hi] = rows_crossed(a, b, box, c, cell_size);
        // Trims the extra rows from rows_crossed to the box and window, so a segment is not listed
        // above or below its own box.
        for (std::int64_t r = std::max(lo, r0);; ++r) {
          if (r > std::min(hi, r1)) break;
          emit(CellKey{c, r}, static_cast<std::uint32_t>(i));
          if (r == r1) break;
        }
        if (c == c1) break;
      }
    }
  });
  return grid;
}

// The strict variant for an open line: where build_polyline_grid silently skips a segment, this
// refuses the whole input, so a returned grid has all of its segments indexed.
std::optional<PolylineGrid> build_validated_polyline_grid(std::span<const PlanarPoint> points,
                                                          double cell_size) {
  if (points.size() < 2) return std::nullopt;
  if (!(std::isfinite(cell_size) && cell_size > 0.0)) return std::nullopt;
  constexpr double kCellLimit = 2305843009213693952.0;  // 2^61
  for (const PlanarPoint& p : points) {
    for (double v : {p.x, p.y}) {
      const double c = std::floor(v / cell_size);
      // Catches NaN and infinite coordinates as well as quotients that overflow, and keeps the
      // same margin of 2 cells as grid_query_fits.
      if (!std::isfinite(c) || std::fabs(c) + 2.0 >= kCellLimit) return std::nullopt;
    }
  }
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const PlanarPoint a = points[i], b = points[i + 1];
    if (!finite_point(a) || !finite_point(b)) return std::nullopt;
    if (std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)) > 1000.0 * cell_size)
      return std::nullopt;
  }
  return build_polyline_grid(points, false, cell_size, std::nullopt, true);
}

// Indexes just the cells that queries from these points with this radius can visit: the box around
// all their squares. The result is incomplete for other points or a larger radius. With no usable
// query point no window is set and all cells are indexed.
PolylineGrid build_polyline_grid_for_queries(std::span<const PlanarPoint> points, double cell_size,
                                             std::span<const PlanarPoint> query_points,
                                             double radius) {
  const double q = radius / cell_size;
  const std::int64_t k = std::isnan(q) ? 0 : truncate_to<std::int64_t>(std::ceil(q));
  std::optional<CellWindow> window;
  if (k >= 0) {
    for (const PlanarPoint& p : query_points) {
      const std::int64_t c = grid_cell_of(p.x, cell_size), r = grid_cell_of(p.y, cell_size);
      std::int64_t lo_c = 0, lo_r = 0, hi_c = 0, hi_r = 0;
      // A query whose square overflows or reaches the top of the range fails grid_query_fits later
      // and answers nothing, so leaving it out of the window loses no result.
      if (__builtin_sub_overflow(c, k, &lo_c) || __builtin_sub_overflow(r, k, &lo_r) ||
          __builtin_add_overflow(c, k, &hi_c) || __builtin_add_overflow(r, k, &hi_r))
        continue;
      if (hi_c == kI64Max || hi_r == kI64Max) continue;
      if (!window) {
        window = CellWindow{lo_c, lo_r, hi_c, hi_r};
      } else {
        window->min_column = std::min(window->min_column, lo_c);
        window->min_row = std::min(window->min_row, lo_r);
        window->max_column = std::max(window->max_column, hi_c);
        window->max_row = std::max(window->max_row, hi_r);
      }
    }
  }
  return build_polyline_grid(points, false, cell_size, window, false);
}

// The points are copied here too, so the span need not outlive the call.
PolylineGrid build_borrowed_polyline_grid(std::span<const PlanarPoint> points, bool closed,
                                          double cell_size) {
  return build_polyline_grid(points, closed, cell_size, std::nullopt, false);
}

PolylineGrid build_boxed_polyline_grid(std::span<const PlanarPoint> points, bool closed,
                                       double cell_size) {
  return build_polyline_grid(points, closed, cell_size, std::nullopt, true);
}

// Returns each segment listed in the searched cells once, in ascending order. These are
// candidates: some may lie further away than the radius, and the caller has to measure them.
std::vector<std::size_t> grid_candidates(const PolylineGrid& grid, PlanarPoint p, double radius) {
  std::vector<std::size_t> out;
  if (grid.cells.empty()) return out;
  const auto sq = square_around(grid, p, radius);
  if (!sq) return out;
  for_each_cell_in_square(grid, sq->c - sq->k, sq->r - sq->k, sq->c + sq->k, sq->r + sq->k,
                          kEveryCell, [&](std::span<const std::uint32_t> list) {
                            out.insert(out.end(), list.begin(), list.end());
                          });
  // Sorting brings together the repeats of a segment that crosses several cells, and makes the
  // result independent of the order in which cells were visited.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

PlanarPoint segment_start(const PolylineGrid& grid, std::size_t i) { return grid.points[i]; }
PlanarPoint segment_end(const PolylineGrid& grid, std::size_t i) {
  return grid.points[(i + 1) % grid.points.size()];
}

SegmentHit measure_segment(const PolylineGrid& grid, PlanarPoint p, std::size_t i) {
  const SegmentFoot f = project_point_on_segment(p, segment_start(grid, i), segment_end(grid, i));
  return {f.point, i, f.t, f.distance};
}

}  // namespace

// The radius is inclusive. Candidates arrive in ascending order and replace the best only when
// strictly nearer, so the lower index wins a tie.
std::optional<SegmentHit> nearest_point_within(const PolylineGrid& grid, PlanarPoint p,
                                               double radius) {
  std::optional<SegmentHit> best;
  for (std::size_t i : grid_candidates(grid, p, radius)) {
    const SegmentHit hit = measure_segment(grid, p, i);
    // The negated form also drops a NaN distance.
    if (!(hit.distance_m <= radius)) continue;
    if (!best || less_total(hit.distance_m, best->distance_m)) best = hit;
  }
  return best;
}

// The result belongs to this grid, point and distance; grid_nearest_segment uses its bounds
// without checking them against its other arguments.
std::optional<RingSearch> ring_search_for(const PolylineGrid& grid, PlanarPoint p,
                                          double max_distance) {
  const auto sq = square_around(grid, p, max_distance);
  if (!sq) return std::nullopt;
  return RingSearch{sq->c,         sq->r,         sq->c - sq->k, sq->r - sq->k,
                    sq->c + sq->k, sq->r + sq->k, sq->k};
}

namespace {

SegmentBox box_for(const PolylineGrid& grid, std::size_t i) {
  if (grid.boxes) return (*grid.boxes)[i];
  return box_of(segment_start(grid, i), segment_end(grid, i));
}

// Squared distance from p to the box, 0 inside it. The segment lies within its box, so this never
// exceeds its own squared distance, up to rounding.
double box_distance_sq(const SegmentBox& b, PlanarPoint p) {
  const double dx = std::max({b.min_x - p.x, 0.0, p.x - b.max_x});
  const double dy = std::max({b.min_y - p.y, 0.0, p.y - b.max_y});
  return dx * dx + dy * dy;
}

// State of one nearest search. The best hit tightens the bound for later segments, yet the result
// does not depend on the order of measuring, since equal distances go to the lower index.
struct NearestScan {
  const PolylineGrid& grid;
  PlanarPoint p;
  double max_distance;
  double eps;
  VisitedSegments* visited;
  std::optional<SegmentHit> best;

  void measure(std::size_t s) {
    if (best && best->segment == s) return;
    // Marking before the box test is sound because the bound only shrinks during a query: a
    // segment rejected once would be rejected again.
    if (visited && visited->test_and_set(s)) return;
    // Segments have to beat the best hit so far, or the search limit while there is none; eps
    // keeps rounding from discarding a tie.
    const double bound = (best ? best->distance_m : max_distance) + eps;
    const SegmentBox box = box_for(grid, s);
    if (p.x < box.min_x - bound || p.x > box.max_x + bound || p.y < box.min_y - bound ||
        p.y > box.max_y + bound)
      return;
    const SegmentPoint c =
        closest_point_on_segment(p, segment_start(grid, s), segment_end(grid, s));
    const double dx = c.point.x - p.x, dy = c.point.y - p.y;
    const double d2 = dx * dx + dy * dy, b2 = bound * bound;
    // Comparing squares spares the hypot. Zero, subnormal, infinite and NaN squares are no
    // reliable basis for rejection and go on to the exact test.
    if (std::isnormal(d2) && std::isnormal(b2) && d2 > b2) return;
    const double d = std::hypot(dx, dy);
    if (!(d <= max_distance)) return;
    if (!best || d < best->distance_m || (d == best->distance_m && s < best->segment)) {
      best = SegmentHit{c.point, s, c.t, d};
    }
  }

  // Measures the segment with the nearest box first, so that the bound is tight early and the rest
  // of the cell mostly fails the cheap box test.
  void scan_cell(std::span<const std::uint32_t> list) {
    if (list.empty()) return;
    std::size_t first = 0;
    double first_d = box_distance_sq(box_for(grid, list[0]), p);
    for (std::size_t j = 1; j < list.size(); ++j) {
      const double d = box_distance_sq(box_for(grid, list[j]), p);
      if (less_total(d, first_d)) {
        first_d = d;
        first = j;
      }
    }
    measure(list[first]);
    for (std::size_t j = 0; j < list.size(); ++j) {
      if (j != first) measure(list[j]);
    }
  }

  void cell(std::int64_t c, std::int64_t r) {
    const std::span<const std::uint32_t> list = grid.cells.find(CellKey{c, r});
    if (!list.empty()) scan_cell(list);
  }
};

}  // namespace

// Searches rings of cells outwards from the point's own cell and stops once nothing further out
// can be nearer. The ring must come from ring_search_for with the same grid, point and distance.
// The visited marks save repeated work but do not change the answer.
std::optional<SegmentHit> grid_nearest_segment(const PolylineGrid& grid, PlanarPoint p,
                                               double max_distance, const RingSearch& ring,
                                               VisitedSegments* visited) {
  if (grid.cells.empty() || ring.rings < 0) return std::nullopt;
  // Above the size the marks can hold, the search runs without them and may measure a segment more
  // than once.
  if (visited && grid.segment_count > VisitedSegments::kMaxSegments) visited = nullptr;
  if (visited) visited->begin_query();
  // The rounding allowance grows with the coordinates and lengths involved. For p = (100, 0), 30 m
  // and 5 m cells it is 5130 * 7.1e-15, about 3.6e-11 m.
  const double eps =
      std::max(max_distance + std::max(std::fabs(p.x), std::fabs(p.y)) + 1000.0 * grid.cell_size,
               1.0) *
      7.105427357601002e-15;
  NearestScan scan{grid, p, max_distance, eps, visited, std::nullopt};
  const std::int64_t c = ring.column, r = ring.row, rings = ring.rings;
  const double side = 2.0 * static_cast<double>(rings) + 1.0;
  // With 6 rings the square has 13 * 13 = 169 cells, so up to 38 occupied cells lead to the single
  // pass, as 4 * 38 + 16 = 168.
  if (side * side > 4.0 * static_cast<double>(grid.cells.size()) + 16.0) {
    // A square far larger than the occupied cells: the nearest segment of the
    // whole square is the same answer, found by one pass over the map.
    for_each_cell_in_square(grid, ring.min_column, ring.min_row, ring.max_column, ring.max_row,
                            kEveryCell,
                            [&](std::span<const std::uint32_t> list) { scan.scan_cell(list); });
    return scan.best;
  }
  const double cs = grid.cell_size;
  for (std::int64_t k = 0; k <= rings; ++k) {
    if (k == 0) {
      scan.cell(c, r);
    } else {
      for (std::int64_t col = c - k; col <= c + k; ++col) {
        scan.cell(col, r - k);
        scan.cell(col, r + k);
      }
      // The corners were covered by the rows above, so the side columns leave them out; ring 1
      // visits 6 + 2 = 8 cells.
      for (std::int64_t row = r - k + 1; row <= r + k - 1; ++row) {
        scan.cell(c - k, row);
        scan.cell(c + k, row);
      }
    }
    if (scan.best) {
      // A segment not met so far lies wholly outside the searched square, hence at least edge
      // away. With 5 m cells, p = (0.5, 0.5) and a hit at 12 m, ring 2 gives an edge of 10.5 and
      // the search goes on; ring 3 gives 15.5 and ends it.
      const double kd = static_cast<double>(k);
      const double edge = std::min({p.x - cs * (static_cast<double>(c) - kd),
                                    cs * (static_cast<double>(c) + kd + 1.0) - p.x,
                                    p.y - cs * (static_cast<double>(r) - kd),
                                    cs * (static_cast<double>(r) + kd + 1.0) - p.y});
      if (scan.best->distance_m + eps < edge) break;
    }
  }
  return scan.best;
}

// The segment qualifies when its nearest point is within kSideRadiusM and lies on the side v
// points to, or on the opposite side for a negative s. Only that nearest point is judged, not the
// rest of the segment. The distance is filled in even when the segment does not qualify.
SideHit near_segment_on_side(PlanarPoint p, PlanarPoint v, double s,
                             std::span<const PlanarPoint> polyline, std::size_t i) {
  const std::size_t n = polyline.size();
  if (n == 0) return {};
  const SegmentFoot f = project_point_on_segment(p, polyline[i % n], polyline[(i + 1) % n]);
  const double qx = f.point.x - p.x, qy = f.point.y - p.y;
  return {f.distance <= kSideRadiusM && (qx * v.x + qy * v.y) * s > 0.0, f.distance};
}

// The same side test as near_segment_on_side with a radius of the caller's choice. Segments met in
// several cells are not filtered, since a repeat cannot change a yes or no.
bool any_segment_on_side(const PolylineGrid& grid, PlanarPoint p, PlanarPoint v, double s,
                         double radius) {
  if (grid.cells.empty()) return false;
  const auto sq = square_around(grid, p, radius);
  if (!sq) return false;
  bool found = false;
  for_each_cell_in_square(grid, sq->c - sq->k, sq->r - sq->k, sq->c + sq->k, sq->r + sq->k,
                          kEveryCell, [&](std::span<const std::uint32_t> list) {
                            // The cell walk cannot be stopped from inside, so after a match the
                            // remaining lists are passed over.
                            if (found) return;
                            for (std::uint32_t i : list) {
                              const SegmentPoint c = closest_point_on_segment(
                                  p, segment_start(grid, i), segment_end(grid, i));
                              const double qx = c.point.x - p.x, qy = c.point.y - p.y;
                              if (std::hypot(qx, qy) <= radius && (qx * v.x + qy * v.y) * s > 0.0) {
                                found = true;
                                return;
                              }
                            }
                          });
  return found;
}

// For each point, the smallest qualifying distance over all grids, or none. The result has one
// entry per point; points without a matching vector keep an empty entry.
std::vector<std::optional<double>> nearest_on_side_distances(std::span<const PlanarPoint> points,
                                                             std::span<const PlanarPoint> vectors,
                                                             double s,
                                                             std::span<const PolylineGrid> grids) {
  std::vector<std::optional<double>> out(points.size());
  for (std::size_t k = 0; k < points.size() && k < vectors.size(); ++k) {
    for (const PolylineGrid& grid : grids) {
      for (std::size_t i : grid_candidates(grid, points[k], kSideRadiusM)) {
        const SideHit h = near_segment_on_side(points[k], vectors[k], s, grid.points, i);
        if (h.qualifies && (!out[k] || less_total(h.distance, *out[k]))) out[k] = h.distance;
      }
    }
  }
  return out;
}

// Answers a yes or no per point, so it stops at the first grid with a match instead of comparing
// distances. Points without a matching vector stay false.
std::vector<bool> any_on_side_flags(std::span<const PlanarPoint> points,
                                    std::span<const PlanarPoint> vectors, double s,
                                    std::span<const PolylineGrid> grids) {
  std::vector<bool> out(points.size(), false);
  for (std::size_t k = 0; k < points.size() && k < vectors.size(); ++k) {
    for (const PolylineGrid& grid : grids) {
      if (any_segment_on_side(grid, points[k], vectors[k], s, kSideRadiusM)) {
        out[k] = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace telemetry
