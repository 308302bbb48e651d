// The real RaceChrono exports kept in the test data, opened as a host would,
// and their one valid lap as the analyses read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"
#include "telemetry/parsers/capture_file.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry::testing {

// The export `name` of the racechrono folder below `testdata_dir`; nothing
// when the file is missing or does not open.
inline std::optional<CaptureTelemetry> open_racechrono_export(const std::string& testdata_dir,
                                                              const std::string& name) {
  std::ifstream f(testdata_dir + "/racechrono/" + name, std::ios::binary);
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  auto c = open_capture_file(bytes, name);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// The export's last valid lap as the analyses read it, through the library's
// own route from a capture: channels picked and converted by the route, the
// points on the lap's GPS fixes. Absent when the export has no valid lap.
inline std::optional<LapTelemetryData> export_lap_with_motion(const CaptureTelemetry& c) {
  auto route = analysis_laps_from_capture(c);
  if (!route) return std::nullopt;
  for (std::size_t i = route->laps.size(); i-- > 0;) {
    if (route->lap_valid[i]) return std::move(route->laps[i]);
  }
  return std::nullopt;
}

// The export's valid laps as the analyses read them, through the same route;
// none when the export is missing or does not open.
inline std::vector<LapTelemetryData> export_valid_laps(const std::string& testdata_dir,
                                                       const std::string& name) {
  std::vector<LapTelemetryData> laps;
  auto capture = open_racechrono_export(testdata_dir, name);
  if (!capture) return laps;
  auto route = analysis_laps_from_capture(*capture);
  if (!route) return laps;
  for (std::size_t i = 0; i < route->laps.size(); ++i) {
    if (route->lap_valid[i]) laps.push_back(std::move(route->laps[i]));
  }
  return laps;
}

}  // namespace telemetry::testing
