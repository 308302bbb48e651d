// Laps of an XRK recording: the LAP sections the logger writes as it closes
// each lap (one missing lap number repaired, jumps refused), the checks
// against the time base, the last-lap check, the logger lap timing, and laps
// found from GPS crossings of the track record's start/finish point when the
// file has no usable LAP records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parsers/xrk/sections.h"
#include "parsers/xrk/stream_index.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

struct LapEntry {
  std::int64_t lap_time_ms = 0;
  std::int64_t end_time_ms = 0;
  std::uint16_t number = 0;
  std::uint8_t skip = 0;
  friend bool operator==(const LapEntry&, const LapEntry&) = default;
};

// The lap entry of a LAP payload (at most the first 32 bytes are read); none
// below 20 bytes.
std::optional<LapEntry> decode_lap_entry(Bytes payload);

// Every fully valid LAP section, in file order.
std::vector<LapEntry> read_lap_entries(const SectionBuffer& buffer);
std::vector<LapEntry> read_lap_entries(const StreamIndex& index);

struct LapBuildResult {
  bool any_entry = false;
  std::int64_t first_start = 0;  // end - lap time of the first entry, skipped or not
  std::vector<Lap> laps;
  std::optional<std::string> message;
};
LapBuildResult build_xrk_laps(const std::vector<LapEntry>& entries);

// False when some lap starts below 0 or not before its end.
bool check_lap_times(const std::vector<Lap>& laps);

// Marks the last lap invalid when it ends at the last fix and its path is
// below 97 % of the median of the other laps' paths.
void check_last_lap(std::vector<Lap>& laps, const std::vector<GPSPoint>& points);

// Logger laps: timing source and the resolution from the fix intervals at
// their boundaries.
void set_logger_lap_timing(std::vector<Lap>& laps, const std::vector<GPSPoint>& points);

struct LapCrossing {
  double time_ms = 0.0;
  int timing_kind = 0;  // 0, 1 or 2; any other value: unknown
  double timing_interval_ms = 0.0;
};
Lap lap_from_crossings(const LapCrossing& start, const LapCrossing& end, std::uint16_t number);

// Laps between the crossings of the start/finish point, numbered from 1.
std::vector<Lap> detect_xrk_gps_laps(const std::vector<GPSPoint>& points, double latitude,
                                     double longitude);

}  // namespace telemetry::xrk
