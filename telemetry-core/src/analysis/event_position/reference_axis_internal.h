// A reference trace prepared once for aligning many laps to it, and the
// agreement of a lap's distances with an axis read along that trace when a
// lap drove another line or its receiver drifted: the rule by which
// reference consistency and balance keep a lap on a reference lap's axis,
// which lap_on_reference_axis gives a host.
#pragma once

#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "telemetry/analysis/analysis_lap_assembly/lap_point_distances.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/gps/lap_geometry.h"

namespace telemetry {

// The reference trace as the alignment reads it: every fix a row, holding
// its position only where the capture route would keep that fix; the path of
// those fixes, along which a lap's first and last samples are placed; the
// straight gap in metres from its last fix back to its first, always a
// finite length (the trace counts as closing on itself, for a lap, when the
// gap is within the reach at that lap's ends; 0 when the trace has no path);
// and how far from either end the alignment's first gate stands.
struct ReferenceTrace {
  std::vector<LapRow> rows;
  std::optional<ProjectedPath> path;
  double closing_m = 0.0;
  double end_stretch_m = 0.0;
};
ReferenceTrace prepare_reference_trace(std::span<const TimedPosition> reference);

// align_lap_to_reference_trace over a trace already prepared. `pinned`, when
// given, receives the alignment as the gates alone make it, the lap's first
// and last fixes put at the reference's first and last.
std::optional<std::vector<double>> align_lap_to_reference_rows(const ReferenceTrace& reference,
                                                               const LapTelemetryData& lap,
                                                               std::vector<double>* pinned = nullptr);

// How a lap stands to a reference lap's axis.
enum class AxisFit { Unaligned, Off, On };

// A reference lap's distance axis, prepared once for the laps checked
// against it. A lap lies on it when its distances agree, within 1 m or by
// the bounded miss of lap_distances_agree, with where its positions fall
// along the reference's path, read either as that path measures them or as
// the reference lap's own distances do; its first and last samples placed
// where they lie along the path, or (as a route that starts every lap's
// distances at its record's start has them) at the reference's ends.
class ReferenceLapAxis {
 public:
  explicit ReferenceLapAxis(const LapTelemetryData& reference);
  AxisFit fit(const LapTelemetryData& lap);

 private:
  // `as_path_measures`: distances that agree with the reference's path as it
  // measures them count too, not only as the reference's own distances read
  // it.
  AxisFit fit_one_way(const LapTelemetryData& lap, bool as_path_measures);
  bool agrees(std::vector<double> along, const LapTelemetryData& lap, bool as_path_measures);
  ReferenceTrace trace_;
  const LapTelemetryData* reference_;
  // The reference lap's reading of its own axis, made when a lap first
  // needs it.
  std::optional<std::vector<std::pair<double, double>>> reading_;
};

// `distances` (one per sample) agree with the lap's own as a lap on the same
// axis does: within 1 m everywhere, or within 1 m at the lap's first and last
// samples and over at least a quarter of its samples, and nowhere more than
// 15 m apart. A lap moved along the track keeps its miss to the end.
bool lap_distances_agree(std::span<const double> distances, const LapTelemetryData& lap);

}  // namespace telemetry
