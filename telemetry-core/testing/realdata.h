// The real RaceChrono exports kept in the test data, opened as a
// host would, and their one valid lap laid on its own time and distance axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "parsers/capture_file.h"
#include "records/lap_telemetry.h"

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

// The export's last valid lap: time from its start, distance from its first
// sample and kept strictly increasing, and position. `rows` holds the index
// of each kept sample in the capture's series, for callers that add channels.
struct ExportLap {
  LapTelemetryData lap;
  std::vector<std::size_t> rows;
  bool found = false;
};

inline ExportLap valid_export_lap(const CaptureTelemetry& c) {
  const Lap* lap = nullptr;
  for (const auto& l : c.laps) {
    if (l.valid) lap = &l;
  }
  ExportLap out;
  if (lap == nullptr) return out;
  out.found = true;
  out.lap.lap_number = lap->number;
  out.lap.lap_time_ms = lap->time_ms;
  const auto& dist = c.channel_series.at("distance_traveled");
  const auto& lat = c.channel_series.at("GPS_Lat");
  const auto& lon = c.channel_series.at("GPS_Lon");
  double d0 = 0.0;
  bool first = true;
  for (std::size_t i = 0; i < dist.size(); ++i) {
    const std::int64_t t = dist[i].timestamp_ms;
    if (t < lap->start_time_ms || t > lap->end_time_ms) continue;
    if (first) d0 = dist[i].value;
    if (!first && dist[i].value - d0 <= out.lap.d.back()) continue;
    first = false;
    out.lap.t.push_back(t - lap->start_time_ms);
    out.lap.d.push_back(dist[i].value - d0);
    out.lap.lat.push_back(lat[i].value);
    out.lap.lon.push_back(lon[i].value);
    out.rows.push_back(i);
  }
  return out;
}

// The valid lap with its motion channels as the analyses read them: speed in
// mph (the export's VSPD is km/h), lateral G with right turns positive (the
// export counts left turns positive) and longitudinal G. Absent when the lap
// is not there.
inline std::optional<LapTelemetryData> export_lap_with_motion(const CaptureTelemetry& c) {
  constexpr double kKmhPerMph = 1.609344;
  ExportLap e = valid_export_lap(c);
  if (!e.found) return std::nullopt;
  LapTelemetryData out = std::move(e.lap);
  const auto& speed = c.channel_series.at("VSPD");
  const auto& lat_acc = c.channel_series.at("lateral_acc");
  const auto& lon_acc = c.channel_series.at("longitudinal_acc");
  for (const std::size_t i : e.rows) {
    out.speed.push_back(speed[i].value / kKmhPerMph);
    out.lat_g.push_back(-lat_acc[i].value);
    out.lon_g.push_back(lon_acc[i].value);
  }
  return out;
}

}  // namespace telemetry::testing
