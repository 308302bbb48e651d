// The module's own helpers behind
// telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"

namespace telemetry {

// The laps' series merged on the session time line (the earlier lap's sample
// wins at equal times), the brake of every lap converted to one pedal scale,
// wild yaw dropped. `offsets` are the laps' session starts.
SessionChannels session_channel_series(std::span<const AnalysisStoredLap> laps,
                                       std::span<const std::int64_t> offsets);

// A lap as warnings name it: "lap N (T ms)".
std::string named_lap(std::uint16_t number, std::int64_t time_ms);
// Why a lap with a number and a positive time gets no analysis lap.
inline constexpr std::string_view kTooFewPointsText =
    "it has fewer than two usable GPS fixes and fewer than two speed samples";
// Why a lap whose end reaches the 64-bit limit gets none.
inline constexpr std::string_view kPastTimeLineText =
    "its time reaches the end of the 64-bit time line, which leaves no time for the laps after "
    "it";

// `prepare_analysis_laps` over laps the caller hands over, so that no copy
// of them is made.
std::vector<LapTelemetryData> prepare_owned_analysis_laps(
    std::vector<AnalysisStoredLap> input, std::optional<std::string_view> steering_unit,
    std::vector<std::string>* warnings = nullptr);

// `prepare_owned_analysis_laps` (no steering unit) over laps that carry no
// fixes of their own: each lap's fixes are those of the time-sorted
// `capture_fixes` from its start through `window_ends[k]`, at times
// relative to its start. Laps that can lie on the session time line at
// their own starts (numbered, timed, with a start and no full-rate data, in
// rising numbers and starts) are measured there, on the capture's list where
// it lies, copied only where the windows leave fixes out or hold some that
// are not usable or share a time. Laps that overlap are measured so too:
// each on its own window of the one time line, where every time holds the
// first lap's sample and a lap reads its own samples over its own span. Any
// other laps get their fixes copied in and are laid end to end. Every lap
// needs a start and an end.
std::vector<LapTelemetryData> prepare_analysis_laps_on_capture_fixes(
    std::vector<AnalysisStoredLap> laps, std::span<const GPSPoint> capture_fixes,
    std::span<const std::int64_t> window_ends);

// A full-rate fix as a capture fix: time, position and speed; every other
// field absent or zero.
GPSPoint full_rate_fix_to_gps_point(const FullRateFixRecord& fix);

}  // namespace telemetry
