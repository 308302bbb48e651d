// Sector times of a capture's laps measured along a track centreline: each
// lap's GPS fixes are placed on the line, the moments the car passes the
// sector boundaries become its sector times, and across laps the best time of
// every sector forms the optimal lap, against which every lap is compared.
// Pure functions of their arguments; missing data gives empty or absent
// results, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/records/capture.h"
#include "telemetry/track/centerline.h"

namespace telemetry {

// The best time of one sector and the lap that set it.
struct OptimalSector {
  std::uint8_t sector = 0;
  std::int64_t time_ms = 0;
  std::uint16_t lap_number = 0;
  friend bool operator==(const OptimalSector&, const OptimalSector&) = default;
};

// The best sectors in sector order and their sum.
struct OptimalLap {
  std::vector<OptimalSector> sectors;
  std::int64_t total_ms = 0;
  friend bool operator==(const OptimalLap&, const OptimalLap&) = default;
};

// One sector of a lap against the best time of that sector.
struct SectorComparison {
  std::int64_t time_ms = 0;
  std::int64_t delta_ms = 0;  // time - best time; 0 when the sector has no best
  std::uint8_t sector = 0;
  bool is_best = false;
  friend bool operator==(const SectorComparison&, const SectorComparison&) = default;
};

struct LapSectorComparison {
  std::vector<SectorComparison> sectors;
  std::int64_t lap_time_ms = 0;
  std::int64_t total_delta_ms = 0;
  std::uint16_t lap_number = 0;
  friend bool operator==(const LapSectorComparison&, const LapSectorComparison&) = default;
};

// Where the sectors end: the given distances along the route, used as they
// are, or, without them, `count` equal sectors of the route's length.
struct SectorBoundaries {
  std::optional<std::vector<double>> distances_m;
  std::uint8_t count = 0;
};

// i / n × length for i = 1 … n (divide first); the last one is the length,
// none for n = 0.
std::vector<double> sector_boundaries_fractional(std::uint8_t n, double length_m);

// The fixes, when there are more than 9, whose latitude and longitude each
// lie within 0.25° of the median latitude and median longitude (the upper
// middle value for an even count): one stray fix far from the circuit cannot
// then be placed on the route. Nine or fewer are kept as they are.
std::vector<GPSPoint> fixes_near_median(std::span<const GPSPoint> fixes);

// The sector times of one lap from its fixes (in the order given) placed on
// the route. Boundaries are distances along the route; one at or beyond the
// route's end coincides with the finish and is never crossed. The first sector
// starts at the lap's start, the last one ends at its end. Empty when the lap
// has fewer than two fixes or the route has no finite positive length. A lap
// is cut into at most 255 sectors.
std::vector<SectorTime> lap_sector_times_along_route(const Lap& lap,
                                                     std::span<const GPSPoint> lap_fixes,
                                                     std::span<const double> boundaries_m,
                                                     const TrackCenterline& route);

// A copy of the lap whose sector times are those of its fixes among
// `fixes` (the ones timed from its start to its end, both included).
Lap lap_with_sector_times(const Lap& lap, std::span<const double> boundaries_m,
                          const TrackCenterline& route, std::span<const GPSPoint> fixes);

// Every lap of the capture, in order, with its sector times measured along
// the route over the capture's usable fixes that lie near their median.
std::vector<Lap> sector_times_of_laps(const CaptureTelemetry& capture, const TrackCenterline& route,
                                      const SectorBoundaries& boundaries);

// The best time of every sector among the numbered laps with sector times
// (the valid ones, or all of them when none is valid); on equal times the
// earlier lap keeps the sector. Absent when no lap qualifies or some sector
// up to the highest number has no time in any of them.
std::optional<OptimalLap> optimal_lap_from_sectors(std::span<const Lap> laps);

// The same best times, without the total, skipping sectors that no lap has.
std::vector<OptimalSector> best_sectors(std::span<const Lap> laps);

// Every numbered lap with sector times against the best sectors.
std::vector<LapSectorComparison> compare_laps_with_best_sectors(
    std::span<const Lap> laps, std::span<const OptimalSector> best);

struct SectorsWithOptimalLap {
  std::vector<Lap> laps;
  std::optional<OptimalLap> optimal;
};
SectorsWithOptimalLap sectors_with_optimal_lap(const CaptureTelemetry& capture,
                                               const TrackCenterline& route,
                                               const SectorBoundaries& boundaries);

struct SectorsWithBestAndOptimal {
  std::vector<Lap> laps;
  std::vector<OptimalSector> best;
  std::vector<LapSectorComparison> comparisons;
  std::optional<OptimalLap> optimal;
};
SectorsWithBestAndOptimal sectors_with_best_and_optimal(const CaptureTelemetry& capture,
                                                        const TrackCenterline& route,
                                                        const SectorBoundaries& boundaries);

}  // namespace telemetry
