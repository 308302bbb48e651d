// The stitched-ways rows of bench_cost, built apart from the rest: the map
// stitching's point type shares its name with the metric frame's, so the two
// headers cannot meet in one file.
#pragma once

#include <cstddef>

#include "cost_harness.h"

namespace telemetry::bench::cost {

// `ways` ways of 100 m in a row along a parallel, 30 m apart, stitched with
// a fill spacing of `spacing_m`: every gap asks for 30 m / spacing filler
// points, which the stitch caps per gap.
Prepared stitched_ways(std::size_t ways, double spacing_m);

}  // namespace telemetry::bench::cost
