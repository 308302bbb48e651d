// The stages that turn stored laps into analysis laps, shared by the
// module's files: the stored laps as given (stored_lap_input.cpp), the lap
// windows on the session time line (lap_windows.cpp), the session's channels
// and each lap's view of them (session_channels.cpp), one lap's points and
// channels on its own axis (channel_assembly.cpp), a measurement axis filled
// with a stored lap's channels (measurement_axes.cpp), and the rules saying
// which readings count (validity.cpp). The entry points that run them in
// order are in analysis_laps_from_stored.cpp. Nothing here is part of the
// interface.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/analysis_laps_from_stored/analysis_laps_from_stored_internal.h"
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/lap_stream/lap_stream.h"

namespace telemetry {

// Readings a second or less beyond a series' ends hold its edge sample.
inline constexpr std::int64_t kHoldEdgeMs = 1000;
// Yaw rates beyond this (deg/s) are no reading of a car.
inline constexpr double kMaxYawRate = 500.0;
// The largest magnitude a G reading may have; beyond it a point has none.
inline constexpr double kMaxPointG = 10.0;

// ---- Searching time-sorted lists ----------------------------------------------------------------

// Positions in a time-sorted list (samples or fixes): the first entry at or
// after `t`, and the first entry after `t`.
template <class T>
std::size_t first_at_or_after(std::span<const T> s, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(s.begin(), s.end(), [t](const T& x) { return x.timestamp_ms < t; }) -
      s.begin());
}
template <class T>
std::size_t first_after(std::span<const T> s, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(s.begin(), s.end(), [t](const T& x) { return x.timestamp_ms <= t; }) -
      s.begin());
}

// ---- Reading a series at a time (validity.cpp) --------------------------------------------------

// A time-sorted series with its median step, for reading values at times.
// The points of a lap read it at times that mostly go forward, so a cursor
// steps on from the last bracket (its answers are sample_stream_at's).
struct SeriesRef {
  std::span<const TimedSample> s;
  double period = 0.0;
  mutable SampleCursor cursor;
};
SeriesRef series_ref(std::span<const TimedSample> s, double period, bool ordered);
SeriesRef series_ref(std::span<const TimedSample> s);
std::optional<double> sample_series_at(const SeriesRef& r, std::int64_t t);

// The first (last) sample when t lies at most a second before (after) the
// series; none elsewhere.
std::optional<double> held_edge(const SeriesRef& r, std::int64_t t);
// The value at t, else the held edge.
std::optional<double> value_or_held_edge(const SeriesRef& r, std::int64_t t);

// ---- Which readings count (validity.cpp) --------------------------------------------------------

bool plausible_kmh(double kmh);
// A pedal reading as percent: 0 to 100 as it is, up to a little past full
// scale as 100; none for any other reading.
std::optional<double> pedal_percent(double v);
// A fix's GPS speed when it has one and it is finite.
std::optional<double> finite_speed(const LapStreamFix& f);

struct SpeedPick {
  SpeedSource source = SpeedSource::None;
  double kmh = 0.0;
};
// The speed at `t`: the channel's when it reads a plausible speed there
// (GPS instead when the channel sticks near zero at speed), else the GPS
// fix's, else the channel's edge held for a second.
SpeedPick speed_at_time(const SeriesRef& v, std::int64_t t, std::optional<double> gps_mps);
// Per point: whether the speed read at its time is its GPS fix's.
std::vector<bool> speeds_from_gps(std::span<const LapStreamFix> pseudo, const SeriesRef& speed);
// Per point: the uncertainty of its speed in mph when the speed source
// (channel or GPS) is the same for the lap's view and for its own samples and
// the neighbouring samples of that source are plausibly spaced.
std::vector<std::optional<double>> speed_resolution_per_point(
    std::span<const LapStreamFix> fixes, std::span<const double> speed_mph,
    const SeriesRef& view_speed, const SeriesRef& own_speed, const SpeedResolutionContext& context);

// Whether the stored lap keeps a yaw reading: a sample of at most 500 deg/s
// inside the lap.
bool yaw_in_lap(const AnalysisStoredLap& stored);
// Whether the lap's brake unit is absent, blank or one the units know.
bool brake_unit_supported(const AnalysisStoredLap& lap);

// ---- Stored laps as given (stored_lap_input.cpp) ------------------------------------------------

// The lap with its full-rate fixes and channels applied where they cover the
// stored ones; the block is taken off the lap.
AnalysisStoredLap with_full_rate_applied(AnalysisStoredLap lap);

// ---- The session and a lap's view of it (session_channels.cpp) ----------------------------------

struct SessionStage {
  std::vector<AnalysisStoredLap> laps;  // ordered, one per number
  std::vector<std::string> warnings;    // laps left out of the time line
  std::vector<std::int64_t> offsets;
  std::vector<std::vector<TimedSample>> brake;  // prepared, lap-relative
  LapSeries series;                             // session time line
  // Per channel of `series`: its median step and whether its times never go
  // back. Both depend on the times alone, which a lap's view keeps.
  std::array<double, kChannelCount> periods{};
  std::array<bool, kChannelCount> ordered{};
  SessionRoleFlags flags;
};

// Takes the laps over: each lap's samples are held once, in the session.
// `at_own_starts`: every lap has a start and lies there on the time line,
// overlapping laps included; otherwise `lap_time_offsets` places them, after
// `refuse_laps_past_time_line`, so that every route over the same laps lays
// them on one time line.
SessionStage build_session(std::vector<AnalysisStoredLap> input,
                           std::optional<std::string_view> steering_unit,
                           bool at_own_starts = false);

// The ordered lap of that number, else the end.
std::vector<AnalysisStoredLap>::const_iterator find_stored_lap(
    const std::vector<AnalysisStoredLap>& laps, std::uint16_t number);

// The stored lap's series on the session time line, its brake prepared,
// written into `out` (whose room is kept from lap to lap).
void lap_channel_series(const AnalysisStoredLap& lap, std::int64_t offset,
                        std::span<const TimedSample> brake, LapSeries& out);
LapSeries lap_channel_series(const AnalysisStoredLap& lap, std::int64_t offset,
                             std::span<const TimedSample> brake);

using SeriesSpans = std::array<std::span<const TimedSample>, kChannelCount>;

// A lap's view of the session series: of each, the stretch the lap's
// readings at times in [from, to] reach, where from the lap's first sample
// to its last the lap's own samples stand in place of the session's. So the
// lap reads its own values at its own times and between them, also where an
// earlier lap's samples run on over its start on another grid, and reads
// the neighbouring laps' beyond its own. A stretch is copied only when it
// differs from the session's, and only the stretch: laps that overlap on the
// time line each pay for their own stretch, never for the whole session.
struct LapView {
  SeriesSpans series;
  std::array<std::vector<TimedSample>, kChannelCount> patched;
};
void fill_lap_view(LapView& view, const LapSeries& session, const LapSeries& lap, std::int64_t from,
                   std::int64_t to);

// ---- One lap on its own axis (channel_assembly.cpp) ---------------------------------------------

// What one lap's assembly works in, kept from lap to lap so that a session
// of many laps asks for its room once.
struct LapScratch {
  LapSeries own;
  LapView view;
};

// Every series read at the points' times.
struct ViewRefs {
  std::array<SeriesRef, kChannelCount> r;
};

// The analysis lap of one session lap, on its GPS fixes when it has two of
// them, else on its speed samples; none when neither axis has two points.
std::optional<LapTelemetryData> assemble_analysis_lap(const SessionStage& s, const Lap& lap,
                                                      const LapFixStream& stream,
                                                      std::size_t in_lap_fixes,
                                                      LapScratch& scratch);

// The lap's points along the given fixes: one analysis point per fix at its
// session time and distance, with the fix's position.
LapTelemetryData build_axis_lap(const Lap& lap, std::span<const LapStreamFix> points,
                                std::span<const double> distances, const ViewRefs& view);

// The lap's channel roles from the session's flags, and where its G series
// came from for the roles it has.
void set_roles_and_provenance(LapTelemetryData& out, const AnalysisStoredLap& stored,
                              const SessionRoleFlags& flags);
// A lap without a yaw reading inside it carries no yaw at all.
void drop_yaw_outside_lap(LapTelemetryData& out, const AnalysisStoredLap& stored);

// The positions of a time-sorted series from the last sample before `start`
// through the first sample after `end`: a lap window's source samples.
std::pair<std::size_t, std::size_t> source_window(std::span<const TimedSample> s,
                                                  std::int64_t start, std::int64_t end);

// `channel_source_samples` over series held anywhere.
ChannelSourceSamples source_samples_of(const SeriesSpans& series, std::int64_t lap_start,
                                       std::int64_t lap_end, std::span<const std::int64_t> axis_t,
                                       const ChannelRoleAvailability& roles);

// ---- A measurement axis (measurement_axes.cpp) --------------------------------------------------

std::expected<MeasuredAnalysisLap, std::string> check_measurement_axes(
    const SessionStage& s, const LapTelemetryData& axis);

// ---- The laps' windows on the time line (lap_windows.cpp) ---------------------------------------

// Whether a stored lap gets an analysis lap: it has a number and a positive
// time.
bool gets_analysis_lap(const AnalysisStoredLap& lap);

// The session's laps that have a number and a positive time, on the session
// time line.
std::vector<Lap> session_laps(const SessionStage& s);
// Per session lap: its usable fixes within it.
std::vector<std::size_t> session_in_lap_fix_counts(const SessionStage& s);
// The session's usable fixes on its time line, time-sorted, one per time,
// taken out of the laps.
std::vector<GPSPoint> take_session_fixes(SessionStage& s);

// The ordered laps' time line holds no lap after one whose end reaches the
// 64-bit limit (every later lap's samples would share that one time): such a
// lap, unless it is the last, loses its time (so it gets no analysis lap and
// the time line goes on from its samples), and a warning says so.
std::vector<std::string> refuse_laps_past_time_line(std::vector<AnalysisStoredLap>& laps);

// Whether the laps can lie on the session time line at their own starts,
// as they come: numbered, timed, with a start, in rising numbers and starts.
bool laps_rise_at_their_starts(std::span<const AnalysisStoredLap> laps);
// The same, and none carries full-rate data: their session can be a
// capture's one list of fixes.
bool laps_keep_their_starts(std::span<const AnalysisStoredLap> laps);

// The session's fixes of laps that keep their starts, as their own lists
// would give them: the usable fixes of every lap window, the first of each
// time; a part of the capture's list itself when that part is all of them.
struct WindowFixes {
  std::vector<GPSPoint> kept;
  std::span<const GPSPoint> fixes;
  std::vector<std::size_t> in_lap;  // per lap: usable fixes within [start, start + time]
};
WindowFixes window_fixes(std::span<const GPSPoint> fixes, std::span<const AnalysisStoredLap> laps,
                         std::span<const std::int64_t> ends);

// Each lap's fixes copied in from its window of the capture's fixes, at
// times relative to its start; `window_ends` holds one end per lap.
void copy_window_fixes(std::vector<AnalysisStoredLap>& laps,
                       std::span<const GPSPoint> capture_fixes,
                       std::span<const std::int64_t> window_ends);

}  // namespace telemetry
