// The stitched-ways rows of bench_cost, built apart from the rest: the map
// stitching's point type shares its name with the metric frame's, so the two
// headers cannot meet in one file.
#pragma once

#include <cstddef>

#include "cost_harness.h"

namespace telemetry::bench::cost {

// `ways` ways of 100 m in a row along a parallel, 30 m apart, each of
// `points` evenly spaced points, stitched from way `seed` with a fill spacing
// of `spacing_m`: every gap asks for 30 m / spacing filler points, which the
// stitch caps per gap.
Prepared stitched_ways(std::size_t ways, double spacing_m, std::size_t points = 11,
                       std::size_t seed = 0);

// The most ways the stitch accepts.
std::size_t max_stitched_ways();

}  // namespace telemetry::bench::cost
