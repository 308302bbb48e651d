// One lap against a resolved layout: does it drive the layout in the
// direction of its fractions or against it (a sampled direction test), and
// do its fixes cover the whole layout once, closely enough that every turn
// of the layout can be placed on the lap (the coverage test whose answer is
// an alignment's `coversLayout`). Both answer with a value; neither fails.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"
#include "telemetry/analysis/layout_corner_metrics/layout.h"
#include "telemetry/analysis/layout_corner_metrics/requests.h"

namespace telemetry::layout_metrics {

struct CoverageFix {
  double d = 0.0;
  double lat = 0.0;
  double lon = 0.0;
};

// Steps between neighbouring fractions taken the short way round the layout:
// true when the backward steps add up to more than the forward ones.
bool fractions_run_reversed(const std::vector<double>& fractions);

// The first index k > j with u[k] - u[j] >= 0.05.
std::optional<std::size_t> next_index_past_step(const std::vector<double>& unwrapped,
                                                std::size_t j);

// What the coverage test knows once the samples are unwrapped.
struct CoverageMapping {
  double start_finish = 0.0;          // fraction of the layout
  bool reversed = false;              // the lap runs against the fractions
  std::vector<double> unwrapped;      // non-decreasing, one per sample
  std::vector<double> lap_distances;  // d of each sample
  double lap_length = 0.0;            // metres
  // When given, the lap's usable fixes (the samples are the fixes at
  // `sample_fix`) and the centreline: a position between two samples is read
  // from the fixes between them, so that a short turn on a sparse sample is
  // placed where the lap drives it, not on the straight chord of two samples.
  const std::vector<CoverageFix>* fixes = nullptr;
  std::vector<std::size_t> sample_fix;
  const CenterlineIndex* centerline = nullptr;
};
// The lap distance at which the lap passes a layout fraction; none beyond
// the unwrapped run.
std::optional<double> map_fraction_to_lap(const CoverageMapping& mapping, double x);

// Every turn's start, apex and end lie within 0.05 of the layout (cyclic) of
// some projected fraction.
bool windows_have_samples(const std::vector<LayoutTurn>& turns,
                          const std::vector<double>& fractions);
// Every turn maps onto the lap, and a turn with a span covers 0.8 to 1.2
// times its reference span on the lap.
bool windows_span_consistent(const std::vector<LayoutTurn>& turns, const CoverageMapping& mapping,
                             double reference_length);

enum class LapDirection { Forward, Reversed, Undetermined };

bool lap_covers_layout(const std::vector<LapPoint>& fixes, const ResolvedLayout& layout,
                       const CenterlineIndex& centerline, double lap_length);

}  // namespace telemetry::layout_metrics
