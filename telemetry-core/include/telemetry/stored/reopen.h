// Reopening a saved session: its origin, nearest-sample lookups, and the
// table of rows (position, five role channels, elapsed time, distance) laid
// on a time base the caller builds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "telemetry/stored/records.h"

namespace telemetry {

// One entry of a reopen's time base: a time and, optionally, the stored fix at it.
struct TimeBaseEntry {
  double timestamp_ms = 0.0;
  std::optional<ThinnedFix> fix;
};

struct ReopenedRow {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> speed;
  std::optional<double> brake;
  std::optional<double> throttle;
  std::optional<double> lateral_g;
  std::optional<double> longitudinal_g;
  double elapsed_ms = 0.0;
  double distance_m = 0.0;
  friend bool operator==(const ReopenedRow&, const ReopenedRow&) = default;
};

// The five role series a reopen reads; an empty series where a role has no channel.
struct RoleSeries {
  std::vector<StoredSample> speed;
  std::vector<StoredSample> brake;
  std::vector<StoredSample> throttle;
  std::vector<StoredSample> lateral_g;
  std::vector<StoredSample> longitudinal_g;
};

// The session origin: the earliest valid fix time, or (flag on, or no valid
// fix) the smallest finite time among fixes and finite-valued samples; 0 when
// nothing qualifies.
double earliest_fix_time(const StoredSessionRecord& session);

// The value of the nearest sample when it lies within 100 ms of t.
std::optional<double> sample_value_near(const std::vector<StoredSample>& samples, double t);

// One row per time-base entry, in order, with the distance accumulated along
// the entries' fixes.
std::vector<ReopenedRow> build_reopened_rows(const std::vector<TimeBaseEntry>& time_base,
                                             const RoleSeries& roles, double origin_ms,
                                             bool independent_channel_times);

// A position record of a stored lap.
struct PositionRecord {
  double latitude = 0.0;
  double longitude = 0.0;
  double time_ms = 0.0;
};

// A stored lap: its positions, its channels, two members carried along
// unchanged, and the switch that merges channel times into the time axis
// (absent counts as off).
struct StoredLap {
  std::vector<PositionRecord> positions;
  std::vector<StoredChannel> channels;
  double number = 0.0;
  double time_ms = 0.0;
  std::optional<bool> merge_channel_times;
};

struct ReopenedLap {
  std::vector<ReopenedRow> rows;
  double number = 0.0;
  double time_ms = 0.0;
  bool merge_channel_times = false;
};

// The rows of one stored lap on its own time axis.
std::vector<ReopenedRow> lap_rows_from_stored_lap(const StoredLap& lap);
std::vector<ReopenedLap> reopen_stored_laps(const std::vector<StoredLap>& laps);

}  // namespace telemetry
