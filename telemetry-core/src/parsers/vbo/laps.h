// VBO laps from the file's own timing gates. A [laptiming] section holds a
// start line, a finish line and split lines, each two points in VBOX angular
// minutes. This module reads those gates, settles how their coordinates are
// to be read, splits the fixes into recording stretches at the breaks the
// reader found, finds when each stretch crosses the gates and turns the
// crossings into laps with their timing source and resolution. A circuit (a
// start/finish line, or a start line alone) is split into laps at its
// crossings; a sprint pairs each start crossing with the next finish crossing.
// Split lines are read but take no part in lap timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/gps/gates.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/gps/lap_timing.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// At most this many timing lines are read as gates: real files hold a start,
// a finish and a few splits, and each gate is checked against every fix.
inline constexpr std::size_t kVboMaxGates = 256;

enum class VboGateKind : std::uint8_t { Start, Split, Finish, StartFinish };

struct VboGate {
  std::string name;
  Gate gate;  // end A is the line's first point, end B its second
  VboGateKind kind = VboGateKind::Start;
};

struct BoundaryTiming {
  BoundaryPlacement placement = BoundaryPlacement::Unresolved;
  double interval_ms = 0.0;
};

struct GateCrossingTimes {
  std::vector<std::int64_t> times_ms;   // in order
  std::vector<BoundaryTiming> timings;  // one per time
  LapTimingSource source = LapTimingSource::GpsCrossing;
};

// (first fix time, last fix time) of one recording stretch.
using RecordingWindow = std::pair<std::int64_t, std::int64_t>;

struct VboLapTiming {
  std::vector<VboGate> gates;
  std::vector<Lap> laps;
  std::vector<RecordingWindow> windows;
  // The gate whose crossings the laps needed and the fixes never gave (the
  // start line, or a sprint's finish line), when that left the file without
  // laps; the reader says so.
  std::optional<VboGate> never_crossed;
  // The start line the fixes pass (`line_passes` times) without a lap
  // coming of it, when that left the file without laps.
  std::optional<VboGate> untimed_line;
  std::size_t line_passes = 0;
};

// The gates of the lap-timing lines and the laps of the fixes (ordered by
// time, speed in m/s) between the break times. Untimed files get their gates
// but no laps and no windows.
VboLapTiming vbo_laps_from_gates(std::span<const std::string> lap_timing_lines,
                                 std::span<const GPSPoint> fixes,
                                 std::span<const std::int64_t> break_times, bool untimed);

// The gates of the lap-timing lines (at most kVboMaxGates), each read
// longitude first unless only the latitude-first reading lies within 500 m of
// a fix.
std::vector<VboGate> read_vbo_gates(std::span<const std::string> lap_timing_lines,
                                    std::span<const GPSPoint> fixes);

// Consecutive runs of the fixes, cut before each time: one more run than times.
std::vector<std::span<const GPSPoint>> split_fixes_at_times(std::span<const GPSPoint> fixes,
                                                            std::span<const std::int64_t> times);

// The fixes with finite coordinates not both 0, as timed positions.
std::vector<TimedPosition> timed_points_from_fixes(std::span<const GPSPoint> fixes);

// The crossings of a gate (or of a 50 m gate across it at end A), or, with
// fewer than `minimum_count`, the times of closest approach to it.
GateCrossingTimes gate_crossing_times(std::span<const GPSPoint> fixes, const VboGate& gate,
                                      std::size_t minimum_count);

// The moving crossings of a gate in whichever direction of travel gives more.
GateCrossingTimes directed_gate_crossings(std::span<const TimedPosition> points, const Gate& gate);

}  // namespace telemetry
