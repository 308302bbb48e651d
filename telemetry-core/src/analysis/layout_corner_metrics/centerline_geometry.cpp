#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "analysis/layout_corner_metrics/centerline_geometry_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "gps/fix_rules.h"
#include "math/constants.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/track/shape.h"
#include "track/shape_internal.h"

namespace telemetry::layout_metrics {

namespace {

// A step across a gap in the fixes (or a time gap) longer than this is not a
// path the lap drove.
constexpr double kMaxBrokenStepM = 50.0;

}  // namespace

bool has_usable_position(const LapPoint& p) {
  return p.lat && p.lon && is_usable_position(*p.lat, *p.lon);
}

// A cell holding more segments than this is split.
constexpr std::size_t kCrowdedCell = 16;

// The fine cells and listings all split cells of one line may hold. A line
// whose long segments cross one another over many cells (a zig-zag) would
// crowd every cell it crosses; splitting changes which segments a projection
// measures, never which it finds, so past this the cells stay whole.
constexpr std::size_t kCrowdedBudget = std::size_t{1} << 21;

// The segments of one crowded cell, listed again in a finer grid over the
// cell: each in the fine cells its part within the cell crosses, and their
// neighbours across a rounding margin. A segment's point nearest a position
// lies in a cell of the grid that lists the segment (a segment is listed in
// every cell it crosses): in a fine cell that lists it where that cell is
// crowded, else in the cell's own list.
struct CrowdedCell {
  double x0 = 0.0, y0 = 0.0, step = 0.0;
  std::int64_t columns = 0, rows = 0;
  std::vector<std::uint32_t> start;  // per fine cell, row by row, and one past
  std::vector<std::uint32_t> entries;

  std::span<const std::uint32_t> at(std::int64_t c, std::int64_t r) const {
    const auto k = static_cast<std::size_t>(r * columns + c);
    return {entries.data() + start[k], start[k + 1] - start[k]};
  }
};

namespace {

// The fine cells of a segment's part within the region [x0, x0 + w] x
// [y0, y0 + h], as (column, row) to `emit`.
template <class Emit>
void fine_cells_of(PlanarPoint a, PlanarPoint b, const CrowdedCell& c, Emit&& emit) {
  const double w = c.step * static_cast<double>(c.columns), h = c.step * static_cast<double>(c.rows);
  const double margin = c.step * 1e-3;
  // Clipped to the region widened by the margin (Liang-Barsky).
  double t0 = 0.0, t1 = 1.0;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const auto clip = [&](double p, double q) {
    if (p == 0.0) return q >= 0.0;
    const double r = q / p;
    if (p < 0.0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  if (!clip(-dx, a.x - (c.x0 - margin)) || !clip(dx, c.x0 + w + margin - a.x) ||
      !clip(-dy, a.y - (c.y0 - margin)) || !clip(dy, c.y0 + h + margin - a.y))
    return;
  const auto column_of = [&](double x) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((x - c.x0) / c.step)), 0,
                                    c.columns - 1);
  };
  const auto row_of = [&](double y) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((y - c.y0) / c.step)), 0,
                                    c.rows - 1);
  };
  const double ax = a.x + t0 * dx, bx = a.x + t1 * dx;
  const std::int64_t c0 = column_of(std::min(ax, bx) - margin);
  const std::int64_t c1 = column_of(std::max(ax, bx) + margin);
  for (std::int64_t col = c0; col <= c1; ++col) {
    // The part of the clipped segment over this column, widened by the margin.
    double s0 = t0, s1 = t1;
    if (dx != 0.0) {
      const double xl = c.x0 + static_cast<double>(col) * c.step - margin;
      const double xr = xl + c.step + 2.0 * margin;
      const double ta = (xl - a.x) / dx, tb = (xr - a.x) / dx;
      s0 = std::max(t0, std::min(ta, tb));
      s1 = std::min(t1, std::max(ta, tb));
      if (s0 > s1) continue;
    }
    const double ya = a.y + s0 * dy, yb = a.y + s1 * dy;
    const std::int64_t r0 = row_of(std::min(ya, yb) - margin);
    const std::int64_t r1 = row_of(std::max(ya, yb) + margin);
    for (std::int64_t row = r0; row <= r1; ++row) emit(col, row);
  }
}

// About eight fine cells a segment (a few segments a fine cell where they
// criss-cross the cell), at most 64 a side: a segment's part within the
// cell crosses at most 130 of them.
std::int64_t fine_cells_a_side(std::size_t segments) {
  return static_cast<std::int64_t>(
      std::clamp(std::ceil(2.8 * std::sqrt(static_cast<double>(segments))), 4.0, 64.0));
}

// What splitting a cell of `segments` may hold at the most: its fine cells
// and every segment listed in as many as its part within the cell crosses.
std::size_t crowded_cell_size(std::size_t segments) {
  const auto side = static_cast<std::size_t>(fine_cells_a_side(segments));
  return side * side + segments * (3 * side + 3);
}

CrowdedCell crowded_cell(const PolylineGrid& grid, CellKey key, std::span<const std::uint32_t> list) {
  CrowdedCell c;
  const double cs = grid.cell_size;
  const std::int64_t per_side = fine_cells_a_side(list.size());
  c.step = cs / static_cast<double>(per_side);
  c.x0 = static_cast<double>(key.column) * cs;
  c.y0 = static_cast<double>(key.row) * cs;
  c.columns = per_side;
  c.rows = per_side;
  const std::size_t n = grid.points.size();
  const auto each = [&](auto&& emit) {
    for (const std::uint32_t i : list)
      fine_cells_of(grid.points[i], grid.points[(i + 1) % n], c,
                    [&](std::int64_t col, std::int64_t row) { emit(col, row, i); });
  };
  const auto cells = static_cast<std::size_t>(c.columns * c.rows);
  c.start.assign(cells + 1, 0);
  each([&](std::int64_t col, std::int64_t row, std::uint32_t) {
    ++c.start[static_cast<std::size_t>(row * c.columns + col) + 1];
  });
  for (std::size_t k = 0; k < cells; ++k) c.start[k + 1] += c.start[k];
  c.entries.resize(c.start[cells]);
  std::vector<std::uint32_t> fill(c.start.begin(), c.start.end() - 1);
  each([&](std::int64_t col, std::int64_t row, std::uint32_t i) {
    c.entries[fill[static_cast<std::size_t>(row * c.columns + col)]++] = i;
  });
  return c;
}

}  // namespace

struct CenterlineIndex::Grid {
  PolylineGrid grid;
  double lat0 = 0.0, lon0 = 0.0, east_scale = 0.0;
  // Per segment, the fewest metres a degree of longitude may take where a
  // projection measures it (at the mean latitude of its ends and the
  // position): those at its ends' furthest latitude from the equator, or 0
  // where that is not a number or lies near a pole (no bound).
  std::vector<double> least_east;
  // The fewest of them all.
  double least_east_of_all = 0.0;
  // Cells that hold many segments (a line that doubles back on itself within
  // a cell: a receiver standing still, a kart parked with the logger on),
  // each split into a finer grid of its own, keyed by the cell's list.
  std::unordered_map<const std::uint32_t*, CrowdedCell> crowds;
};

namespace {

// A segment's distance from a position in the grid's frame against the one
// a projection measures in its own: both frames take a degree of latitude
// alike and differ in the metres of a degree of longitude, so the measured
// distance is at least the grid's times the ratio of their least and the
// grid's, less the rounding of either (a margin far above it).
constexpr double kBoundShare = 1e-9;
constexpr double kBoundSlackM = 1e-6;
constexpr double kBoundedLatitude = 89.0;

double least_east_scale(double lat_a, double lat_b) {
  const double lat = std::max(std::fabs(lat_a), std::fabs(lat_b));
  if (!(lat <= kBoundedLatitude)) return 0.0;
  return east_metres_per_degree(lat);
}

// The nearest segment of a closed centreline to a position, as measured at
// each segment's own latitude: of equal distances the first, the same
// whatever order the segments are measured in (a distance measured is a
// number), so a search may measure any set of segments that holds the
// nearest.
class NearestSegment {
 public:
  NearestSegment(const std::vector<LayoutCenterlinePoint>& line, double length, double lon,
                 double lat)
      : line_(line), length_(length), lon_(lon), lat_(lat) {}

  void visit(std::size_t i) {
    const std::size_t n = line_.size();
    if (i + 1 < n) {
      measure(i, line_[i], line_[i + 1]);
    } else if (i + 1 == n && n >= 1 && length_ - line_[n - 1].d > 0.01) {
      measure(i, line_[n - 1], line_[0]);
    }
  }
  bool found() const { return best_.has_value(); }
  double distance() const { return best_distance_; }
  std::optional<std::pair<double, double>> best() const { return best_; }

 private:
  void measure(std::size_t i, const LayoutCenterlinePoint& a, const LayoutCenterlinePoint& b) {
    const double scale = east_metres_per_degree((a.lat + b.lat + lat_) / 3.0);
    const FlatPoint seg = flat_metres_from_point(b.lon, b.lat, {a.lon, a.lat, scale});
    const double sx = seg.x, sy = seg.y;
    const double s2 = sx * sx + sy * sy;
    if (!std::isfinite(s2) || s2 <= 0.0001) return;
    const FlatPoint from = flat_metres_from_point(a.lon, a.lat, {lon_, lat_, scale});
    const double rx = from.x, ry = from.y;
    double t = -(rx * sx + ry * sy) / s2;
    if (t < 0.0 || t == 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    const double distance = scaled_hypot(rx + t * sx, ry + t * sy);
    if (!best_ || distance < best_distance_ ||
        (distance == best_distance_ && i < best_segment_)) {
      const double fraction = std::fmod(a.d + std::sqrt(s2) * t, length_) / length_;
      best_ = std::pair{fraction, distance};
      best_distance_ = distance;
      best_segment_ = i;
    }
  }

  const std::vector<LayoutCenterlinePoint>& line_;
  double length_, lon_, lat_;
  std::optional<std::pair<double, double>> best_;  // (fraction, distance)
  double best_distance_ = 0.0;
  std::size_t best_segment_ = 0;
};

// The square of cells whose segments a projection onto the grid measures:
// around the position by the distance of the nearest segment in the grid's
// frame, 5 % more, 5 m and a cell; with that segment, to be measured first.
struct CandidateSquare {
  RingSearch square;
  std::size_t first = 0;
};

// The square's size rises with that distance, which lies between 0 and the
// distance of any segment of the position's own cell (the search looks at
// that cell whole, and passes over only segments further than its best):
// where both ends give the same square, so does the search, which is then
// not needed. The distance is taken a little above any rounding.
// The fine cell of a crowded cell nearest a position.
std::pair<std::int64_t, std::int64_t> fine_cell_near(const CrowdedCell& c, PlanarPoint q) {
  const auto along = [&](double v, double origin, std::int64_t n) {
    return static_cast<std::int64_t>(
        std::clamp(std::floor((v - origin) / c.step), 0.0, static_cast<double>(n - 1)));
  };
  return {along(q.x, c.x0, c.columns), along(q.y, c.y0, c.rows)};
}

// The fine cells of a crowded cell ring by ring round (cq, rq), within the
// columns and rows of `in`: f(column, row) for each cell of ring k there;
// answers whether rings beyond k hold any of them.
struct FineWindow {
  std::int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
};
template <class F>
bool fine_ring(std::int64_t cq, std::int64_t rq, std::int64_t k, const FineWindow& in, F&& f) {
  const std::int64_t c0 = cq - k, c1 = cq + k, r0 = rq - k, r1 = rq + k;
  for (std::int64_t r = std::max(r0, in.r0); r <= std::min(r1, in.r1); ++r) {
    if (r == r0 || r == r1) {
      for (std::int64_t col = std::max(c0, in.c0); col <= std::min(c1, in.c1); ++col) f(col, r);
      continue;
    }
    if (c0 >= in.c0) f(c0, r);
    if (c1 != c0 && c1 <= in.c1) f(c1, r);
  }
  return c0 > in.c0 || r0 > in.r0 || c1 < in.c1 || r1 < in.r1;
}

FineWindow whole(const CrowdedCell& c) { return {0, c.columns - 1, 0, c.rows - 1}; }

std::optional<CandidateSquare> square_from_own_cell(
    const PolylineGrid& grid, PlanarPoint q,
    const std::unordered_map<const std::uint32_t*, CrowdedCell>& crowds) {
  const double cs = grid.cell_size;
  const auto least = ring_search_for(grid, q, 0.0 * 1.05 + 5.0 + cs);
  if (!least || !(4.0 * cs < 1e8) || !ring_search_for(grid, q, 4.0 * cs)) return std::nullopt;
  const std::span<const std::uint32_t> own = grid.cells.find(CellKey{least->column, least->row});
  if (own.empty()) return std::nullopt;
  // The nearest of them in the grid's frame; in a crowded cell, of those in
  // the nearest ring of fine cells that lists any. Its distance is where the
  // projection's reach starts: among many segments that cross one another
  // (a receiver standing still) a box lies at no distance from most
  // positions, and the segment whose box is nearest may lie metres away.
  // A segment whose box lies further than the best so far is passed over.
  std::size_t s = own[0];
  double best_d2 = std::numeric_limits<double>::infinity();
  const std::size_t count = grid.points.size();
  const auto nearer = [&](std::uint32_t i) {
    const SegmentBox& b = (*grid.boxes)[i];
    const double bx = std::max({b.min_x - q.x, 0.0, q.x - b.max_x});
    const double by = std::max({b.min_y - q.y, 0.0, q.y - b.max_y});
    if (!(bx * bx + by * by < best_d2)) return;
    const SegmentPoint c = closest_point_on_segment(q, grid.points[i], grid.points[(i + 1) % count]);
    const double dx = c.point.x - q.x, dy = c.point.y - q.y;
    if (dx * dx + dy * dy < best_d2) {
      best_d2 = dx * dx + dy * dy;
      s = i;
    }
  };
  if (const auto crowd = crowds.find(own.data()); crowd != crowds.end()) {
    const CrowdedCell& c = crowd->second;
    const auto [cq, rq] = fine_cell_near(c, q);
    bool found = false, more = true;
    for (std::int64_t k = 0; !found && more; ++k) {
      more = fine_ring(cq, rq, k, whole(c), [&](std::int64_t col, std::int64_t row) {
        for (const std::uint32_t i : c.at(col, row)) {
          nearer(i);
          found = true;
        }
      });
    }
  } else {
    for (const std::uint32_t i : own) nearer(i);
  }
  const SegmentPoint c = closest_point_on_segment(q, grid.points[s], grid.points[(s + 1) % count]);
  const double d = std::hypot(c.point.x - q.x, c.point.y - q.y) * (1.0 + 1e-9) + 1e-9;
  if (!(d <= 4.0 * cs)) return std::nullopt;
  const auto most = ring_search_for(grid, q, d * 1.05 + 5.0 + cs);
  if (!most || most->rings != least->rings) return std::nullopt;
  return CandidateSquare{*most, s};
}

std::optional<CandidateSquare> candidate_square(
    const PolylineGrid& grid, PlanarPoint q,
    const std::unordered_map<const std::uint32_t*, CrowdedCell>& crowds) {
  if (auto quick = square_from_own_cell(grid, q, crowds)) return quick;
  std::optional<SegmentHit> near;
  for (double radius = 4.0 * grid.cell_size; radius < 1e8; radius *= 8.0) {
    const auto ring = ring_search_for(grid, q, radius);
    if (!ring) break;
    if (const auto hit = grid_nearest_segment(grid, q, radius, *ring, nullptr)) {
      near = hit;
      break;
    }
  }
  if (!near) return std::nullopt;
  const auto square = ring_search_for(grid, q, near->distance_m * 1.05 + 5.0 + grid.cell_size);
  if (!square) return std::nullopt;
  return CandidateSquare{*square, near->segment};
}

bool projects(double lon, double lat, double length) {
  return std::fabs(lon) <= 180.0 && std::fabs(lat) <= 85.0 && std::isfinite(length) &&
         length > 0.0;
}

}  // namespace

std::optional<std::pair<double, double>> project_by_scan(
    const std::vector<LayoutCenterlinePoint>& line, double length, double lon, double lat) {
  if (!projects(lon, lat, length)) return std::nullopt;
  NearestSegment nearest(line, length, lon, lat);
  for (std::size_t i = 0; i < line.size(); ++i) nearest.visit(i);
  return nearest.best();
}

CenterlineIndex::CenterlineIndex(const std::vector<LayoutCenterlinePoint>& line, double length)
    : line_(line), length_(length) {
  if (line.size() < 64) return;
  Grid g;
  g.lat0 = line[0].lat;
  g.lon0 = line[0].lon;
  // Up to the latitude a projection answers at; the frame takes longitudes
  // the short way round, so a line across ±180° is gridded too.
  if (!std::isfinite(g.lat0) || std::fabs(g.lat0) > 85.0) return;
  g.east_scale = east_metres_per_degree(g.lat0);
  std::vector<PlanarPoint> pts;
  pts.reserve(line.size());
  double extent = 0.0;
  for (const LayoutCenterlinePoint& p : line) {
    const FlatPoint f = flat_metres_from_point(p.lon, p.lat, {g.lon0, g.lat0, g.east_scale});
    const PlanarPoint q{f.x, f.y};
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || std::fabs(q.x) > 200'000.0 ||
        std::fabs(q.y) > 200'000.0)
      return;
    if (!pts.empty())
      extent = std::max({extent, std::fabs(q.x - pts.back().x), std::fabs(q.y - pts.back().y)});
    pts.push_back(q);
  }
  extent =
      std::max({extent, std::fabs(pts.back().x - pts[0].x), std::fabs(pts.back().y - pts[0].y)});
  g.grid = build_boxed_polyline_grid(pts, true, std::max(10.0, extent / 500.0));
  g.least_east.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i)
    g.least_east.push_back(least_east_scale(line[i].lat, line[(i + 1) % line.size()].lat));
  g.least_east_of_all = *std::min_element(g.least_east.begin(), g.least_east.end());
  std::size_t budget = kCrowdedBudget;
  g.grid.cells.for_each([&](CellKey key, std::span<const std::uint32_t> list) {
    if (list.size() <= kCrowdedCell) return;
    const std::size_t size = crowded_cell_size(list.size());
    if (size > budget) return;
    budget -= size;
    g.crowds.emplace(list.data(), crowded_cell(g.grid, key, list));
  });
  grid_ = new Grid(std::move(g));
}

CenterlineIndex::~CenterlineIndex() { delete grid_; }

std::optional<std::pair<double, double>> CenterlineIndex::project(double lon, double lat) const {
  if (!grid_) return project_by_scan(line_, length_, lon, lat);
  if (!projects(lon, lat, length_)) return std::nullopt;
  const PolylineGrid& grid = grid_->grid;
  const FlatPoint f = flat_metres_from_point(lon, lat, {grid_->lon0, grid_->lat0, grid_->east_scale});
  const PlanarPoint q{f.x, f.y};
  const auto found = candidate_square(grid, q, grid_->crowds);
  if (!found) return project_by_scan(line_, length_, lon, lat);
  const auto& [square, first] = *found;
  // Every segment in the cells around the nearest in the grid's frame, that
  // one first. A segment whose distance in the grid's frame bounds its
  // measured distance above the best so far cannot be the nearest, and is
  // not measured: beyond `reach` (squared; none before the first measure) in
  // the grid's frame, with the least ratio of any segment (so no segment's
  // own bound is passed over) and a share more for the rounding of the
  // squares.
  const std::vector<PlanarPoint>& pts = grid.points;
  const std::vector<SegmentBox>& boxes = *grid.boxes;
  const double query_east = east_metres_per_degree(lat);
  const double shrink =
      std::min(1.0, std::min(grid_->least_east_of_all, query_east) / grid_->east_scale) *
      (1.0 - kBoundShare);
  NearestSegment nearest(line_, length_, lon, lat);
  double reach2 = std::numeric_limits<double>::infinity();
  // Boxes and cells are measured against the reach widened by a margin far
  // above the rounding of coordinates (the grid's frame spans at most the
  // globe's metres).
  const double cs = grid.cell_size, margin = 1e-3 * cs;
  const auto beyond = [&](double x0, double x1, double y0, double y1) {
    const double dx = std::max({x0 - margin - q.x, 0.0, q.x - x1 - margin});
    const double dy = std::max({y0 - margin - q.y, 0.0, q.y - y1 - margin});
    return dx * dx + dy * dy > reach2;
  };
  // A segment sits in several of the cells: it is measured once.
  std::optional<VisitedSegments> seen;
  if (pts.size() <= VisitedSegments::kMaxSegments) seen.emplace().begin_query();
  const auto candidate = [&](std::size_t i) {
    const SegmentBox& box = boxes[i];
    if (beyond(box.min_x, box.max_x, box.min_y, box.max_y)) return;
    if (seen && seen->test_and_set(i)) return;
    const PlanarPoint a = pts[i], b = pts[(i + 1) % pts.size()];
    const double sx = b.x - a.x, sy = b.y - a.y;
    const double s2 = sx * sx + sy * sy;
    const double t =
        s2 > 0.0 ? std::clamp(((q.x - a.x) * sx + (q.y - a.y) * sy) / s2, 0.0, 1.0) : 0.0;
    const double dx = a.x + t * sx - q.x, dy = a.y + t * sy - q.y;
    if (dx * dx + dy * dy > reach2) return;
    nearest.visit(i);
    if (!nearest.found() || !(shrink > 0.0)) return;
    const double reach = (nearest.distance() + kBoundSlackM) * (1.0 + 1e-12) / shrink;
    reach2 = reach * reach;
  };
  // A segment listed in cell (c, r) passes through column c within rows
  // r - 1 to r + 1 (the grid lists the rows a segment crosses and one more
  // each side), so a cell whose three rows lie beyond the reach holds none
  // that could be measured.
  const auto may_hold = [&](std::int64_t c, std::int64_t r) {
    const double x = static_cast<double>(c) * cs, y = static_cast<double>(r) * cs;
    return !beyond(x, x + cs, y - cs, y + 2.0 * cs);
  };
  // A crowded cell's segments are met through its fine cells, from the one
  // nearest the position outward, those beyond the reach passed over, until
  // the reach lies within the rings met.
  const auto crowded = [&](const CrowdedCell& c) {
    const auto [cq, rq] = fine_cell_near(c, q);
    for (std::int64_t k = 0;; ++k) {
      // The fine cells within the reach as it stands.
      FineWindow in = whole(c);
      if (reach2 < std::numeric_limits<double>::infinity()) {
        const double r = std::sqrt(reach2) + margin;
        const auto at = [&](double v, double origin, std::int64_t n) {
          return static_cast<std::int64_t>(
              std::clamp(std::floor((v - origin) / c.step), -1.0, static_cast<double>(n)));
        };
        in = {std::max<std::int64_t>(at(q.x - r, c.x0, c.columns), 0),
              std::min(at(q.x + r, c.x0, c.columns), c.columns - 1),
              std::max<std::int64_t>(at(q.y - r, c.y0, c.rows), 0),
              std::min(at(q.y + r, c.y0, c.rows), c.rows - 1)};
        if (in.c0 > in.c1 || in.r0 > in.r1) return;
      }
      // The rings so far hold every cell within it.
      if (k > 0 && cq - (k - 1) <= in.c0 && cq + (k - 1) >= in.c1 && rq - (k - 1) <= in.r0 &&
          rq + (k - 1) >= in.r1)
        return;
      const bool more = fine_ring(cq, rq, k, in, [&](std::int64_t col, std::int64_t row) {
        const double x = c.x0 + static_cast<double>(col) * c.step;
        const double y = c.y0 + static_cast<double>(row) * c.step;
        if (beyond(x, x + c.step, y, y + c.step)) return;
        for (const std::uint32_t i : c.at(col, row)) candidate(i);
      });
      if (!more) return;
    }
  };
  // The segment the square was drawn from is measured before any cell, so
  // that the reach it sets passes over the cells, fine cells and boxes
  // beyond it.
  candidate(first);
  bool any = false;
  for_each_cell_in_square(grid, square.min_column, square.min_row, square.max_column,
                          square.max_row, may_hold, [&](std::span<const std::uint32_t> list) {
                            any = true;
                            if (const auto crowd = grid_->crowds.find(list.data());
                                crowd != grid_->crowds.end()) {
                              crowded(crowd->second);
                              return;
                            }
                            for (const std::uint32_t i : list) candidate(i);
                          });
  if (any) return nearest.best();
  return project_by_scan(line_, length_, lon, lat);
}

std::optional<std::pair<double, double>> project_onto_centerline(
    const std::optional<std::pair<double, double>>& lon_lat, const CenterlineIndex& centerline) {
  if (!lon_lat) return std::nullopt;
  return centerline.project(lon_lat->first, lon_lat->second);
}

std::optional<UnitDirection> unit_direction_between(double lat1, double lon1, double lat2,
                                                    double lon2) {
  const FlatPoint f = flat_offset_between(lat1, lon1, lat2, lon2);
  const double east = f.x, north = f.y;
  const double len = scaled_hypot(east, north);
  if (!(len > 0.0)) return std::nullopt;
  return UnitDirection{east / len, north / len, len};
}

std::optional<std::pair<double, double>> next_projected_sample(ProjectedSampler& s,
                                                               const CenterlineIndex& centerline) {
  const std::size_t step = std::max<std::size_t>(s.step, 1);
  while (s.next < s.positions.size()) {
    const auto [lat, lon] = s.positions[s.next];
    s.next = s.positions.size() - s.next > step ? s.next + step : s.positions.size();
    const auto proj = centerline.project(lon, lat);
    if (proj && proj->second <= kProjectWithinM) return proj;
  }
  return std::nullopt;
}

GateFilter accept_any_crossing() {
  return [](double) { return true; };
}

GateFilter crossing_after_previous_anchor(std::optional<double> previous_lap_m, double offset_m,
                                          double lap_max) {
  return [=](double c) {
    if (!previous_lap_m) return true;
    const double wrapped = lap_max <= 0.0 ? 0.0 : wrap_to_period(c - offset_m, lap_max);
    return *previous_lap_m < wrapped;
  };
}

namespace {

// A gate across the centreline at one reference distance: the frame its
// fixes are measured in (metres from the gate's point) and its heading.
struct GateLine {
  ProjectionFrame frame;
  double hn = 0.0, he = 0.0;
};

std::optional<GateLine> gate_line(const LayoutGeometry& g, double x, bool reversed) {
  const double l = g.length_meters;
  const auto at = [&](double v) { return point_at_centerline_distance(g.centerline, l, v); };
  const auto gp = at(x);
  const auto ap = at(l <= 0.0 ? 0.0 : wrap_to_period(x - 5.0, l));
  const auto bp = at(l <= 0.0 ? 0.0 : wrap_to_period(x + 5.0, l));
  if (!gp || !ap || !bp) return std::nullopt;
  const FlatPoint c = flat_offset_between(ap->first, ap->second, bp->first, bp->second);
  const double cn = c.y, ce = c.x;
  const double len = scaled_hypot(cn, ce);
  if (!(len > 0.0)) return std::nullopt;
  GateLine line{{gp->second, gp->first, east_metres_per_degree(gp->first)}, cn / len, ce / len};
  if (reversed) {
    line.hn = -line.hn;
    line.he = -line.he;
  }
  return line;
}

// The crossing of the gate on the step from (pe, pn) at lap distance pd to
// (e, n) at d, when the step crosses it within `half_width` of the
// centreline; one beyond a positive `period` is counted round from the
// lap's start. The step from a lap's end back to its start is no step the
// lap drove: where its two ends lie nearly abreast (a layout made from a lap
// has its line exactly at the lap's first fix, and the lap may end a metre
// short of it, a metre aside) it runs sideways, so only the sides of the
// line its ends lie on count, not its heading.
std::optional<LapGateCrossing> crossing_on_step(const GateLine& gate, double half_width, double pe,
                                                double pn, double pd, double e, double n,
                                                double d, double period) {
  const double he = gate.he, hn = gate.hn;
  const double along_prev = pe * he + pn * hn, along = e * he + n * hn;
  if (!(along_prev < 0.0 && along >= 0.0)) return std::nullopt;
  const double w = std::hypot(e - pe, n - pn);
  if (!(w > 0.0)) return std::nullopt;
  if (period == 0.0 && !(((e - pe) * he + (n - pn) * hn) / w >= 0.766044443118978))
    return std::nullopt;
  const double fr = -along_prev / (along - along_prev);
  const double xe = pe + fr * (e - pe), xn = pn + fr * (n - pn);
  const double lateral = std::fabs(xn * he - xe * hn);
  double c = pd + fr * (d - pd);
  if (period > 0.0 && c >= period) c -= period;
  if (!(lateral <= half_width)) return std::nullopt;
  return LapGateCrossing{c, lateral};
}

// Walks the steps between a lap's usable fixes in order, with whether each
// is broken (across unusable fixes or a time gap): f(previous, fix, broken).
template <class F>
void for_each_lap_step(const std::vector<LapPoint>& fixes, F&& f) {
  const LapPoint* prev = nullptr;
  bool gap = false;
  for (const LapPoint& fix : fixes) {
    if (!has_usable_position(fix)) {
      gap = true;
      continue;
    }
    if (prev) {
      const bool broken = gap || (prev->t && fix.t && std::fabs(*fix.t - *prev->t) > 1500.0);
      f(*prev, fix, broken);
    }
    prev = &fix;
    gap = false;
  }
}

// The crossing of one step of a lap with the gate, as a search over the
// whole lap takes it: a broken step counts only when short.
std::optional<LapGateCrossing> crossing_on_lap_step(const GateLine& gate, double half_width,
                                                    const LapPoint& prev, const LapPoint& fix,
                                                    bool broken) {
  const auto [pe, pn] = flat_metres_from_point(*prev.lon, *prev.lat, gate.frame);
  const auto [e, n] = flat_metres_from_point(*fix.lon, *fix.lat, gate.frame);
  if (broken && std::hypot(e - pe, n - pn) > kMaxBrokenStepM) return std::nullopt;
  return crossing_on_step(gate, half_width, pe, pn, prev.d, e, n, fix.d, 0.0);
}

}  // namespace

std::optional<LapGateCrossing> search_gate_crossing(const std::vector<LapPoint>& fixes,
                                                    const LayoutGeometry& g, double x,
                                                    bool reversed, double half_width,
                                                    const GateFilter& filter,
                                                    double closing_period) {
  const auto gate = gate_line(g, x, reversed);
  if (!gate) return std::nullopt;
  std::optional<LapGateCrossing> best;
  const auto take = [&](const std::optional<LapGateCrossing>& c) {
    if (c && filter(c->lap_m) && (!best || c->lateral_m < best->lateral_m)) best = c;
  };
  for_each_lap_step(fixes, [&](const LapPoint& prev, const LapPoint& fix, bool broken) {
    take(crossing_on_lap_step(*gate, half_width, prev, fix, broken));
  });
  // The step from the last fix back to the first, a lap's period further on:
  // a lap that starts and ends at the line may cross it only there. Like a
  // broken step, it counts only when short.
  const LapPoint* first = nullptr;
  const LapPoint* last = nullptr;
  for (const LapPoint& f : fixes) {
    if (!has_usable_position(f)) continue;
    if (!first) first = &f;
    last = &f;
  }
  if (closing_period > 0.0 && std::isfinite(closing_period) && first && last != first) {
    const auto [first_e, first_n] = flat_metres_from_point(*first->lon, *first->lat, gate->frame);
    const auto [pe, pn] = flat_metres_from_point(*last->lon, *last->lat, gate->frame);
    if (std::hypot(first_e - pe, first_n - pn) <= kMaxBrokenStepM)
      take(crossing_on_step(*gate, half_width, pe, pn, last->d, first_e, first_n,
                            std::max(last->d, first->d + closing_period), closing_period));
  }
  return best;
}

std::vector<std::vector<LapGateCrossing>> gate_crossing_candidates(
    const std::vector<LapPoint>& fixes, const LayoutGeometry& g, std::span<const double> xs,
    bool reversed, double half_width) {
  std::vector<std::vector<LapGateCrossing>> out(xs.size());
  std::vector<std::optional<GateLine>> gates;
  gates.reserve(xs.size());
  for (const double x : xs) gates.push_back(gate_line(g, x, reversed));
  // A crossing lies on its step within half_width of the gate's point, in
  // the gate's frame, which is affine in latitude and longitude (taken from
  // the gate the short way round). In longitudes measured from one gate,
  // with every gate and fix within 90 degrees of it, each gate's frame takes
  // the same way round, so a step that crosses a gate passes through the
  // gate's box of latitude and longitude (widened far beyond any rounding):
  // a step is tried against the gates whose boxes share a cell with its own
  // box, or against them all when its box spans more cells than there are
  // gates. Gates whose box cannot be bounded so are tried on every step.
  std::optional<double> ref;
  for (const auto& gate : gates)
    if (gate && !ref) ref = gate->frame.lon0;
  if (!ref) return out;
  const double reach = half_width * 1.01 + 1.0;
  struct Box {
    double u = 0.0, lat = 0.0, ru = 0.0, rl = 0.0;
  };
  std::vector<Box> boxes(gates.size());
  std::vector<std::uint32_t> everywhere, gridded;
  double cell_u = 0.0, cell_lat = 0.0;
  for (std::size_t k = 0; k < gates.size(); ++k) {
    if (!gates[k]) continue;
    const ProjectionFrame& f = gates[k]->frame;
    Box b{longitude_difference(*ref, f.lon0), f.lat0, reach / f.kx + 1e-9,
          reach / kMetresPerDegree + 1e-9};
    boxes[k] = b;
    if (std::fabs(b.u) <= 90.0 && std::fabs(b.lat) <= 90.0 && b.ru > 0.0 && b.ru <= 1.0) {
      gridded.push_back(static_cast<std::uint32_t>(k));
      cell_u = std::max(cell_u, 2.0 * b.ru);
      cell_lat = std::max(cell_lat, 2.0 * b.rl);
    } else {
      everywhere.push_back(static_cast<std::uint32_t>(k));
    }
  }
  const auto column = [&](double u) { return static_cast<std::int64_t>(std::floor(u / cell_u)); };
  const auto row = [&](double lat) {
    return static_cast<std::int64_t>(std::floor(lat / cell_lat));
  };
  const auto key = [](std::int64_t c, std::int64_t r) {
    return (static_cast<std::uint64_t>(c) << 32) ^ static_cast<std::uint64_t>(r & 0xffffffff);
  };
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells;
  for (const std::uint32_t k : gridded) {
    const Box& b = boxes[k];
    for (std::int64_t c = column(b.u - b.ru); c <= column(b.u + b.ru); ++c)
      for (std::int64_t r = row(b.lat - b.rl); r <= row(b.lat + b.rl); ++r)
        cells[key(c, r)].push_back(k);
  }
  std::vector<std::size_t> tried(gates.size(), 0);
  std::size_t step_number = 0;
  const auto attempt = [&](std::uint32_t k, const LapPoint& prev, const LapPoint& fix,
                           bool broken) {
    if (tried[k] == step_number) return;
    tried[k] = step_number;
    if (const auto c = crossing_on_lap_step(*gates[k], half_width, prev, fix, broken))
      out[k].push_back(*c);
  };
  for_each_lap_step(fixes, [&](const LapPoint& prev, const LapPoint& fix, bool broken) {
    ++step_number;
    for (const std::uint32_t k : everywhere) attempt(k, prev, fix, broken);
    if (gridded.empty()) return;
    const double u0 = longitude_difference(*ref, *prev.lon), u1 = longitude_difference(*ref, *fix.lon);
    const double c0 = std::floor(std::min(u0, u1) / cell_u), c1 = std::floor(std::max(u0, u1) / cell_u);
    const double r0 = std::floor(std::min(*prev.lat, *fix.lat) / cell_lat),
                 r1 = std::floor(std::max(*prev.lat, *fix.lat) / cell_lat);
    const double span = (c1 - c0 + 1.0) * (r1 - r0 + 1.0);
    if (!(std::fabs(u0) <= 90.0 && std::fabs(u1) <= 90.0) ||
        !(span <= static_cast<double>(gridded.size()))) {
      for (const std::uint32_t k : gridded) attempt(k, prev, fix, broken);
      return;
    }
    for (auto c = static_cast<std::int64_t>(c0); c <= static_cast<std::int64_t>(c1); ++c)
      for (auto r = static_cast<std::int64_t>(r0); r <= static_cast<std::int64_t>(r1); ++r)
        if (const auto it = cells.find(key(c, r)); it != cells.end())
          for (const std::uint32_t k : it->second) attempt(k, prev, fix, broken);
  });
  return out;
}

std::optional<double> find_gate_crossing(const std::vector<LapPoint>& fixes,
                                         const LayoutGeometry& g, double x, bool reversed,
                                         double half_width, const GateFilter& filter) {
  const auto c = search_gate_crossing(fixes, g, x, reversed, half_width, filter, 0.0);
  if (!c) return std::nullopt;
  return c->lap_m;
}

std::vector<Anchor> scale_anchor_lap_distances(std::vector<Anchor> anchors, double k) {
  for (Anchor& an : anchors) an.lap_m *= k;
  return anchors;
}

}  // namespace telemetry::layout_metrics
