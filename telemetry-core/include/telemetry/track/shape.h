// Planar polyline arithmetic and the spatial grid over a polyline's segments:
// the one nearest-point-of-a-segment rule of the track geometry, cumulative
// lengths, points along a line, resampling, Douglas-Peucker simplification,
// the signed area of a ring, and nearest-segment, radius and one-sided queries
// that cost time proportional to the segments near the query.
//
// A polyline is a list of points plus a closed flag given at every call;
// segment i runs from point i to point (i + 1) mod n (n - 1 segments when
// open, n when closed). Nothing here reports errors: non-numeric coordinates
// propagate, and queries whose cell arithmetic would overflow answer empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {

// x metres east, y metres north in a frame the caller owns.
using PlanarPoint = PlanePoint;

struct SegmentPoint {
  double t = 0.0;  // in [0, 1]
  PlanarPoint point;
};

// t = ((P - A)·(B - A)) / |B - A|² clamped to [0, 1]; 0 for a zero-length
// (or non-numeric) |B - A|².
SegmentPoint closest_point_on_segment(PlanarPoint p, PlanarPoint a, PlanarPoint b);
// The closest point with its parameter and the distance (hypot) from P to it.
struct SegmentFoot {
  PlanarPoint point;
  double t = 0.0;
  double distance = 0.0;
};
SegmentFoot project_point_on_segment(PlanarPoint p, PlanarPoint a, PlanarPoint b);
// hypot of (closest point - P).
double distance_to_segment(PlanarPoint p, PlanarPoint a, PlanarPoint b);

// 0, then the running sum of segment lengths: n entries when open, n + 1 when
// closed (the closing segment last); empty for no points.
std::vector<double> cumulative_lengths(std::span<const PlanarPoint> points, bool closed);
double polyline_length(std::span<const PlanarPoint> points, bool closed);

// The point at distance `s` along the line whose cumulative lengths are
// `cumulative` (from `cumulative_lengths` of the same points and flag). A
// closed line wraps, an open one clamps. A line with one point (or one
// cumulative entry) answers its first point; no points answers none.
std::optional<PlanarPoint> locate_along_polyline(std::span<const PlanarPoint> points,
                                                 std::span<const double> cumulative, bool closed,
                                                 double s);

// Every segment cut into max(1, ceil(length / spacing)) equal pieces; every
// input vertex is kept. Fewer than 2 points or a spacing not above 0: a copy.
std::vector<PlanarPoint> resample_polyline(std::span<const PlanarPoint> points, bool closed,
                                           double spacing);

// Douglas-Peucker (iterative): ascending indices of the kept points. A point
// is kept only when strictly farther than the tolerance and than 0 from its
// chord.
std::vector<std::size_t> simplify_indices(std::span<const PlanarPoint> points, double tolerance);
std::vector<PlanarPoint> simplify_polyline(std::span<const PlanarPoint> points, double tolerance);

// Total length of several open polylines for a plausibility check: a step
// whose larger coordinate difference exceeds 5000 m is a jump and is left
// out (a NaN difference is passed over when the larger one is chosen, so a
// step with one NaN difference can still count and make the total NaN).
// Starts from -0, so no steps give -0.
double sane_path_length(std::span<const std::vector<PlanarPoint>> polylines);
// The check on that total: at most 200,000 m and not NaN.
bool path_length_is_sane(double total_m);

// Shoelace area of the points read as a ring; positive counter-clockwise.
double signed_area(std::span<const PlanarPoint> points);

// Finite, |lat| <= 90, |lon| <= 180 and not exactly (0, 0): the GPS fix
// rules' usable position, the one rule every module applies.
bool is_valid_lat_lon(double latitude, double longitude);

// ---- Spatial grid --------------------------------------------------------------

struct SegmentBox {
  double min_x = 0.0, max_x = 0.0, min_y = 0.0, max_y = 0.0;
  double dx = 0.0, dy = 0.0, length_sq = 0.0;
};

struct CellWindow {
  std::int64_t min_column = 0, min_row = 0, max_column = 0, max_row = 0;
};

struct CellKey {
  std::int64_t column = 0;
  std::int64_t row = 0;
  friend bool operator==(const CellKey&, const CellKey&) = default;
};
struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.column) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(k.row) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
};

// The occupied cells of a grid, each with its list of segment indices, kept
// in one flat array and found by open addressing: a look-up is a probe or
// two without following a pointer, and memory grows with the occupied cells
// (at most twice as many slots), not with the area they span. Every stored
// list holds at least one index.
class CellTable {
 public:
  // `each(emit)` calls emit(key, index) for every entry; it is called twice
  // and must emit the same entries both times. Each list keeps its entries
  // in the order they were emitted.
  template <class Each>
  static CellTable from_entries(Each&& each) {
    CellTable t;
    each([&](CellKey k, std::uint32_t) { t.count(k); });
    std::vector<std::size_t> fill = t.lay_out();
    each([&](CellKey k, std::uint32_t index) { t.entries_[fill[t.slot_of(k)]++] = index; });
    return t;
  }

  std::size_t size() const { return cells_; }
  bool empty() const { return cells_ == 0; }
  // The cell's list; empty when the cell holds none.
  std::span<const std::uint32_t> find(CellKey k) const {
    if (slots_.empty()) return {};
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = CellKeyHash{}(k) & mask;; h = (h + 1) & mask) {
      const Slot& s = slots_[h];
      if (s.begin == s.end) return {};
      if (s.column == k.column && s.row == k.row)
        return {entries_.data() + s.begin, s.end - s.begin};
    }
  }
  // f(key, list) for every occupied cell, in an order fixed by the entries.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.begin != s.end)
        f(CellKey{s.column, s.row},
          std::span<const std::uint32_t>(entries_.data() + s.begin, s.end - s.begin));
    }
  }

 private:
  // A free slot has begin == end (0). While counting, `end` holds the count.
  struct Slot {
    std::int64_t column = 0, row = 0;
    std::size_t begin = 0, end = 0;
  };
  void count(CellKey k);
  // Lays the lists out in one array; answers each slot's first free entry.
  std::vector<std::size_t> lay_out();
  // The slot of a key that was counted.
  std::size_t slot_of(CellKey k) const;

  std::vector<Slot> slots_;  // a power of two of them, at most half taken
  std::vector<std::uint32_t> entries_;
  std::size_t cells_ = 0;
};

// A uniform square grid over the segments of one polyline. A segment sits in
// the cells it crosses (and the next cell above and below in each column, for
// rounding), so a segment costs cells in proportion to its length, not to its
// box; segments with a non-finite end or an extent above 1000 cells on an
// axis are left out (no query finds them). Every segment within a distance of
// a point sits in a cell of the square of that distance around it.
struct PolylineGrid {
  std::vector<PlanarPoint> points;
  double cell_size = 1.0;
  std::size_t segment_count = 0;
  CellTable cells;
  std::optional<std::vector<SegmentBox>> boxes;
};

struct SegmentHit {
  PlanarPoint point;
  std::size_t segment = 0;
  double t = 0.0;
  double distance_m = 0.0;
};

// The square of rings a nearest-segment search may visit.
struct RingSearch {
  std::int64_t column = 0, row = 0;
  std::int64_t min_column = 0, min_row = 0, max_column = 0, max_row = 0;
  std::int64_t rings = 0;
};

// Which segments one query has examined; reset lazily per word. Serves lines
// of at most 4096 segments.
class VisitedSegments {
 public:
  static constexpr std::size_t kMaxSegments = 4096;
  void begin_query() { cleared_ = 0; }
  // True when `s` was already marked in this query; marks it.
  bool test_and_set(std::size_t s) {
    const std::size_t w = (s / 64) % words_.size();
    const std::uint64_t word_bit = std::uint64_t{1} << w;
    if ((cleared_ & word_bit) == 0) {
      words_[w] = 0;
      cleared_ |= word_bit;
    }
    const std::uint64_t bit = std::uint64_t{1} << (s % 64);
    const bool was = (words_[w] & bit) != 0;
    words_[w] |= bit;
    return was;
  }

 private:
  std::array<std::uint64_t, kMaxSegments / 64> words_{};
  std::uint64_t cleared_ = 0;
};

PolylineGrid build_polyline_grid(std::span<const PlanarPoint> points, bool closed, double cell_size,
                                 std::optional<CellWindow> window, bool with_boxes);
// Open, with boxes; none when fewer than 2 points, a cell size that is not a
// finite positive number, a coordinate whose cell is out of range, or a
// segment the plain builder would leave out.
std::optional<PolylineGrid> build_validated_polyline_grid(std::span<const PlanarPoint> points,
                                                          double cell_size);
// Open, without boxes; only the cells within `radius` of some query point are
// filled.
PolylineGrid build_polyline_grid_for_queries(std::span<const PlanarPoint> points, double cell_size,
                                             std::span<const PlanarPoint> query_points,
                                             double radius);
PolylineGrid build_boxed_polyline_grid(std::span<const PlanarPoint> points, bool closed,
                                       double cell_size);

// Whether a query of `radius` around `centre` fits a grid of `cell_size`: the
// radius a finite number >= 0 (-0 counts as 0), the cell size positive, and
// the centre's cell finite with |cell| + ceil(radius / cell_size) + 2 below
// 2^61 on both axes. Every query below answers nothing when it does not fit.
bool grid_query_fits(double cell_size, PlanarPoint centre, double radius);

// Ascending distinct segment indices of the cells in the square of
// ceil(radius / cell) cells around P.
std::vector<std::size_t> grid_candidates(const PolylineGrid& grid, PlanarPoint p, double radius);
// Nearest candidate within `radius` (inclusive); ties go to the lower index.
std::optional<SegmentHit> nearest_point_within(const PolylineGrid& grid, PlanarPoint p,
                                               double radius);

// The ring set-up for a search of `max_distance` around P; none when the cell
// arithmetic would overflow.
std::optional<RingSearch> ring_search_for(const PolylineGrid& grid, PlanarPoint p,
                                          double max_distance);
// The nearest indexed segment not farther than `max_distance`, ties to the
// lower index, searched ring by ring from P's cell and stopped as soon as the
// best hit is nearer than the border of the searched square.
std::optional<SegmentHit> grid_nearest_segment(const PolylineGrid& grid, PlanarPoint p,
                                               double max_distance, const RingSearch& ring,
                                               VisitedSegments* visited);

// Radius of the one-sided queries.
inline constexpr double kSideRadiusM = 30.0;

struct SideHit {
  bool qualifies = false;
  double distance = 0.0;
};
// Whether the nearest point Q of segment i lies within 30 m of P and strictly
// on the side that v × s points to: ((Q - P)·v) × s > 0.
SideHit near_segment_on_side(PlanarPoint p, PlanarPoint v, double s,
                             std::span<const PlanarPoint> polyline, std::size_t i);
bool any_segment_on_side(const PolylineGrid& grid, PlanarPoint p, PlanarPoint v, double s,
                         double radius);
std::vector<std::optional<double>> nearest_on_side_distances(std::span<const PlanarPoint> points,
                                                             std::span<const PlanarPoint> vectors,
                                                             double s,
                                                             std::span<const PolylineGrid> grids);
std::vector<bool> any_on_side_flags(std::span<const PlanarPoint> points,
                                    std::span<const PlanarPoint> vectors, double s,
                                    std::span<const PolylineGrid> grids);

}  // namespace telemetry
