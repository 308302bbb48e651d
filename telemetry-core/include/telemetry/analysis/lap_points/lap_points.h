// Small geometry of timed point paths shared by the analyses, the ordering
// of selected laps by lap time and the matching of turn windows on the
// lap-fraction circle. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct GeoPosition {
  double lat = 0.0;
  double lon = 0.0;
  friend bool operator==(const GeoPosition&, const GeoPosition&) = default;
};

struct TimedGeoPoint {
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t time_ms = 0;
  friend bool operator==(const TimedGeoPoint&, const TimedGeoPoint&) = default;
};

struct TurnWindowKey {
  std::optional<double> start_frac;
  std::optional<double> end_frac;
  double key = 0.0;
};

// The most points one fill may produce; a fill that would need more is not
// made (an empty fill), so a tiny step or a far-away time cannot run away.
inline constexpr std::size_t kMaxFillPoints = 1'000'000;

// Initial heading in degrees [0, 360) from one position to another on a
// flat-earth approximation, clockwise from north; 0 for coinciding points.
double heading_deg_between(double from_lat, double from_lon, double to_lat, double to_lon);

std::vector<TimedGeoPoint> fill_points_between(GeoPosition from, GeoPosition to,
                                               std::int64_t start_ms, std::int64_t end_ms,
                                               std::int64_t step_ms);
double path_length_m(std::span<const TimedGeoPoint> points);
std::vector<TimedGeoPoint> pad_points_to_gate(std::span<const TimedGeoPoint> points,
                                              GeoPosition gate, std::int64_t lap_start_ms,
                                              std::int64_t lap_end_ms,
                                              std::int64_t gap_threshold_ms);

// Lap numbers of the laps whose byte is -1, fastest first (then by number);
// a present preferred lap moves to the front.
std::vector<std::uint16_t> ordered_lap_numbers(std::span<const LapTelemetryData> laps,
                                               std::span<const std::int8_t> marks,
                                               std::optional<std::uint16_t> preferred);

bool turn_windows_match(const TurnWindowKey& a, const TurnWindowKey& b);

// A lap as the window matching sees it: a flag that rules it out, and its
// turn windows when it has a list of them.
struct TurnWindowLap {
  bool excluded = false;
  std::optional<std::vector<TurnWindowKey>> windows;
};
// False for an excluded lap or one without a window list; otherwise whether
// any of its windows matches `window`.
bool any_turn_window_matches(const TurnWindowLap& lap, const TurnWindowKey& window);

// One-line predicates over one value.
// Absent, or empty once white space is trimmed from both ends.
bool text_missing_or_blank(const std::optional<std::string>& text);
// The channel name is an alias of the standard channel whose key is `key`.
bool channel_is_standard(std::string_view channel_name, std::string_view key);
bool positive_count(std::int64_t count);
bool value_above_5(double value);

}  // namespace telemetry
