// The reference event table of a session: one distance axis taken from the
// reference lap, every lap's eligibility for that axis, the session's turns
// placed on it (through the layout map when the turns carry layout
// fractions), a thinned trace of the reference path around the turns, and
// for every turn and eligible lap the driver's five reference events. Pure;
// every problem ends as an exclusion, an absent value or an empty list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/reference/reference_records.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

ReferenceEventTable build_reference_event_table(
    std::span<const LapTelemetryData> laps, std::uint64_t reference_index,
    const std::optional<std::vector<std::string>>& lap_ids,
    std::span<const std::uint16_t> invalid_lap_numbers);

// The widened search interval of a turn on the axis: 150 m before its start
// to 150 m past its end, never more than one lap (the whole sum when L is not
// a number).
struct AxisInterval {
  double start = 0.0;
  double length = 0.0;
};
AxisInterval turn_search_window(double start_d, double end_d, double axis_length_m);

// Fills a lap's missing lateral and longitudinal G (no such channel, or an
// empty list) from its GPS speed and course, one value per sample time; the
// derived lists take the speed channel's native times. Nothing changes, and
// nothing counts as derived, unless the speed, latitude and longitude lists
// are as long as the time list.
struct FilledG {
  bool lat = false;  // lateral G derived
  bool lon = false;  // longitudinal G derived
};
FilledG fill_missing_g_from_gps(LapTelemetryData& lap);

}  // namespace telemetry
