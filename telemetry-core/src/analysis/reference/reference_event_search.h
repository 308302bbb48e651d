// The driver's five reference events of one lap inside one turn: which input
// each is searched in, where on the lap it lies, how exactly that position is
// known, and which reason excludes it when it cannot be measured.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/braking/lap_braking.h"
#include "telemetry/analysis/corners/corner.h"
#include "telemetry/analysis/corners/turn_in.h"
#include "telemetry/analysis/reference/reference_records.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

// One turn while the table is built.
struct ReferenceTurnWindow {
  TrackTurnWindow window;
  std::string turn_id;
  double anchor_frac = 0.0;
  double anchor_d = 0.0;
  double start_d = 0.0;
  double end_d = 0.0;
  bool is_explicit = true;
  bool layout_covered = false;
  ReferenceAnchor anchor_kind = ReferenceAnchor::WindowMidpoint;
};

// The median step of the samples the search reads and the finest change of
// speed between two samples.
struct ReferenceSearchSteps {
  std::optional<double> median_interval_s;
  std::optional<double> speed_step;
};
ReferenceSearchSteps reference_search_steps(const LapTelemetryData& lap);

// One eligible lap prepared for the search: its copy with the turns' windows
// and filled G, its corners and braking zones.
struct PreparedReferenceLap {
  LapTelemetryData lap;
  std::vector<Corner> corners;
  std::vector<LapBrakingZone> zones;
  TurnInContext turn_in;  // the lap's steering centre and sign, taken once
  std::optional<double> median_interval_s;  // the lap's median sample step, taken once
  // What the minimum speed's resolution reads of the whole lap in every
  // turn, taken once; read afresh from the lap when absent.
  std::optional<ReferenceSearchSteps> search_steps;
  std::size_t lap_index = 0;
  bool lat_g_derived = false;
  bool lon_g_derived = false;
};

// A distance window of sample indices, and whether it wrapped past the end.
struct SampleWindow {
  std::vector<std::size_t> samples;
  bool wrapped = false;
};

// The samples of the lap from distance a forward to b, wrapping past the lap
// end; empty without a positive lap length or finite ends.
SampleWindow distance_window(const LapTelemetryData& lap, double a, double b);

ReferenceTurnLap find_lap_turn_events(const PreparedReferenceLap& prepared, const Corner& corner,
                                      std::span<const LapBrakingZone> zones,
                                      const ReferenceTurnWindow& turn,
                                      const LayoutAxisMap& layout_map, double axis_length_m,
                                      const std::string& lap_id);

// Whether a sample's spacing is plausible for a resolution from the speed
// step: neighbours count only when present with a finite value; gaps must be
// positive and at most the limit, the longer at most 3 times the shorter.
struct SpacingContext {
  bool step_present = false;
  double step = 0.0;
  bool median_present = false;
  double gap_limit_ms = 0.0;
};
struct SpacingNeighbour {
  bool present = false;
  double time_ms = 0.0;
  double value = 0.0;
};
struct SpacingVerdict {
  bool plausible = false;
  double step = 0.0;
};
SpacingVerdict event_spacing_plausible(const SpacingContext& context,
                                       const SpacingNeighbour& previous, double time_ms,
                                       const SpacingNeighbour& next);

}  // namespace telemetry
