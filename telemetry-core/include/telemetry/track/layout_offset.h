// Layout offset and layout fit: how far the laps of a capture lie from a
// stored track layout (the GPS of the day is offset from the GPS that drew the
// layout), measured from the laps' shapes, and how well a layout fits the
// capture once that offset is applied. The layout matching calls `layout_fit`
// once per stored layout and ranks the fits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/gps/lap_geometry.h"

namespace telemetry {

struct LayoutOffset {
  double delta_lat = 0.0;  // degrees to add to the laps' latitudes
  double delta_lon = 0.0;  // degrees to add to the laps' longitudes
  double distance_m = 0.0;
  std::uint64_t laps_used = 0;
  std::uint64_t laps_considered = 0;
  friend bool operator==(const LayoutOffset&, const LayoutOffset&) = default;
};

struct LayoutFit {
  std::string id;
  std::optional<LayoutOffset> offset;
  std::optional<double> mean_distance_m;
  friend bool operator==(const LayoutFit&, const LayoutFit&) = default;
};

// One stored layout offered to `layout_fit` and `match_layout`.
struct LayoutCandidate {
  std::string id;
  std::vector<std::pair<double, double>> coordinates;  // (latitude, longitude)
  // True for the track's default layout; when absent the layout never becomes
  // the best fit and never acts as the default.
  std::optional<bool> is_default;
};

// The nearest segment of a projected path, answered through a grid of its
// segments: the same answer as `nearest_segment` over every segment (the
// smallest distance, the lower index on ties), at a cost that follows the
// segments near the point. A point far from the whole path (its search square
// would hold more cells than the path has segments) is measured against every
// segment, as is any point of a path that holds non-finite coordinates.
class PathSegmentIndex {
 public:
  explicit PathSegmentIndex(std::span<const PlanePoint> points);
  PathSegmentIndex(const PathSegmentIndex&) = delete;
  PathSegmentIndex& operator=(const PathSegmentIndex&) = delete;
  ~PathSegmentIndex();
  SegmentMatch nearest(double px, double py) const;

 private:
  struct Grid;
  std::span<const PlanePoint> points_;
  Grid* grid_ = nullptr;
};

// Centres every lap of at least 3 fixes on the layout, keeps the laps whose
// fixes follow the layout's shape, and averages their centre shift.
std::optional<LayoutOffset> estimate_layout_offset(std::span<const std::vector<TimedPosition>> laps,
                                                   const ProjectedPath& layout);
// The same with the layout's segment index built once by the caller.
std::optional<LayoutOffset> estimate_layout_offset(std::span<const std::vector<TimedPosition>> laps,
                                                   const ProjectedPath& layout,
                                                   const PathSegmentIndex& index);

// The laps are the fixes of each (start, end) window, both ends inclusive.
std::optional<LayoutOffset> layout_offset_for_windows(
    std::span<const std::pair<double, double>> windows, std::span<const TimedPosition> fixes,
    const ProjectedPath& layout);

// (latitude, relative longitude) of the finite points, longitudes taken
// relative to the reference longitude m so that no line crosses +-180.
std::vector<std::pair<double, double>> layout_points_relative(
    std::span<const std::pair<double, double>> lonlat, double reference_longitude);

// Whether some fix of every `stride`-th one from the first (a stride of 0
// counts as 1), shifted by (shift_lat, shift_lon) degrees and projected
// into the path's frame, has a nearest segment of the path at a finite
// distance.
bool first_point_on_reference_path(std::span<const TimedPosition> fixes, std::size_t stride,
                                   double shift_lat, double shift_lon, const ProjectedPath& path,
                                   const PathSegmentIndex& index);

// The fit of one layout: the offset when plausible (0.5 to 30 m) and helpful,
// and the mean distance of `fixes` (every k-th fix, about 200) from it.
LayoutFit layout_fit(const LayoutCandidate& candidate,
                     std::span<const std::vector<TimedPosition>> laps,
                     std::optional<std::span<const TimedPosition>> fixes,
                     double reference_longitude);

}  // namespace telemetry
