// The entry points: each runs the stages in order (the laps as given, the
// session stage, the laps' windows, then one lap's assembly or measurement
// after another). The stages are in the files that stored_lap_stages_internal.h
// lists.
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/analysis_laps_from_stored/analysis_laps_from_stored_internal.h"
#include "capture/analysis_laps_from_stored/stored_lap_stages_internal.h"
#include "telemetry/math/sample_math.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// How far (in fix steps) a lap's time may run past the next lap's start and
// still be a timing system's time of the lap.
constexpr double kTimingStepsPastSpan = 3.0;

// A lap's typical step between its fixes, ms; 0 without two fixes apart.
double fix_step_ms(const AnalysisStoredLap& lap) {
  std::vector<std::int64_t> times;
  times.reserve(lap.fixes.size());
  for (const GPSPoint& f : lap.fixes) times.push_back(f.timestamp_ms);
  std::sort(times.begin(), times.end());
  return median_sample_interval_s(times).value_or(0.0) * 1000.0;
}

// Whether laps saved with their starts lie at them, as the route lays a
// capture's laps: in rising numbers and starts, none reaching the end of the
// time line, each running past the next lap's start by at most three of its
// fix steps (a timing system's lap time against the recording's span, which
// the route keeps as the lap's). A larger overlap is no such time (laps
// kept from recordings of their own clocks): the later lap goes after the
// earlier one.
bool laps_lie_at_their_starts(std::span<const AnalysisStoredLap> laps) {
  if (!laps_rise_at_their_starts(laps)) return false;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const std::int64_t end = saturating_add(*laps[i].start_ms, laps[i].time_ms);
    if (end == std::numeric_limits<std::int64_t>::max()) return false;
    if (i + 1 == laps.size()) break;
    const std::int64_t past = saturating_sub(end, *laps[i + 1].start_ms);
    if (past > 0 && static_cast<double>(past) > kTimingStepsPastSpan * fix_step_ms(laps[i]))
      return false;
  }
  return true;
}

// Every lap's analysis lap over the session's usable fixes (time-sorted, one
// per time); `in_lap` holds each lap's count of usable fixes within it. A
// lap that cannot be assembled is said in `warnings` when given. Each lap's
// own samples are read by its assembly alone (one stored lap a number), so
// they go back as soon as it is done: many laps do not hold their channels
// and their analysis laps at once.
std::vector<LapTelemetryData> assemble_session_laps(SessionStage& s,
                                                    std::span<const Lap> laps,
                                                    std::span<const GPSPoint> fixes,
                                                    std::span<const std::size_t> in_lap,
                                                    std::vector<std::string>* warnings = nullptr) {
  const std::vector<LapFixStream> streams = lap_fix_streams(fixes, laps);
  std::vector<LapTelemetryData> out;
  out.reserve(laps.size());
  LapScratch scratch;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (auto lap = assemble_analysis_lap(s, laps[i], streams[i], in_lap[i], scratch)) {
      out.push_back(std::move(*lap));
    } else if (warnings != nullptr) {
      warnings->push_back(named_lap(laps[i].number, laps[i].time_ms) +
                          " is left out: " + std::string(kTooFewPointsText));
    }
    if (const auto done = find_stored_lap(s.laps, laps[i].number); done != s.laps.end()) {
      const auto index = static_cast<std::size_t>(done - s.laps.begin());
      for (auto& channel : s.laps[index].channels) std::vector<TimedSample>().swap(channel);
      if (index < s.brake.size()) std::vector<TimedSample>().swap(s.brake[index]);
    }
  }
  return out;
}

}  // namespace

std::vector<LapTelemetryData> prepare_owned_analysis_laps(
    std::vector<AnalysisStoredLap> input, std::optional<std::string_view> steering_unit,
    std::vector<std::string>* warnings) {
  // A lap timed a little past the next lap's start leaves the next lap where
  // it was driven, so the fixes both keep of their meeting fall on one time.
  const bool own_starts = laps_lie_at_their_starts(input);
  SessionStage s = build_session(std::move(input), steering_unit, own_starts);
  if (warnings != nullptr) warnings->insert(warnings->end(), s.warnings.begin(), s.warnings.end());
  const std::vector<Lap> laps = session_laps(s);
  const std::vector<std::size_t> in_lap = session_in_lap_fix_counts(s);
  const std::vector<GPSPoint> fixes = take_session_fixes(s);
  return assemble_session_laps(s, laps, fixes, in_lap, warnings);
}

std::vector<LapTelemetryData> prepare_analysis_laps_on_capture_fixes(
    std::vector<AnalysisStoredLap> laps, std::span<const GPSPoint> capture_fixes,
    std::span<const std::int64_t> window_ends) {
  const std::size_t n = std::min(laps.size(), window_ends.size());
  laps.resize(n);
  const bool kept = std::all_of(laps.begin(), laps.end(),
                                [](const AnalysisStoredLap& l) { return l.start_ms.has_value(); });
  if (!kept || !laps_keep_their_starts(laps)) {
    copy_window_fixes(laps, capture_fixes, window_ends);
    return prepare_owned_analysis_laps(std::move(laps), std::nullopt);
  }
  WindowFixes session = window_fixes(capture_fixes, laps, window_ends);
  SessionStage s = build_session(std::move(laps), std::nullopt, true);
  const std::vector<Lap> session_lap_list = session_laps(s);
  return assemble_session_laps(s, session_lap_list, session.fixes, session.in_lap);
}

std::vector<LapTelemetryData> prepare_analysis_laps(std::span<const AnalysisStoredLap> input,
                                                    std::optional<std::string_view> steering_unit,
                                                    std::vector<std::string>* warnings) {
  return prepare_owned_analysis_laps({input.begin(), input.end()}, steering_unit, warnings);
}

std::vector<LapTelemetryData> prepare_analysis_laps(std::span<const StoredLapJson> laps,
                                                    std::optional<std::string_view> steering_unit,
                                                    std::vector<std::string>* warnings) {
  std::vector<AnalysisStoredLap> converted;
  converted.reserve(laps.size());
  for (const StoredLapJson& l : laps) converted.push_back(lap_from_stored_lap_json(l));
  return prepare_owned_analysis_laps(std::move(converted), steering_unit, warnings);
}

std::vector<LapTelemetryData> prepare_analysis_laps(std::vector<StoredLapJson>&& laps,
                                                    std::optional<std::string_view> steering_unit,
                                                    std::vector<std::string>* warnings) {
  std::vector<AnalysisStoredLap> converted;
  converted.reserve(laps.size());
  // Each stored lap goes back as soon as its converted form exists.
  for (StoredLapJson& l : laps) {
    converted.push_back(lap_from_stored_lap_json(l));
    l = {};
  }
  laps = {};
  return prepare_owned_analysis_laps(std::move(converted), steering_unit, warnings);
}

std::expected<std::vector<MeasuredAnalysisLap>, std::string> prepare_analysis_lap_channels(
    std::span<const AnalysisStoredLap> laps, std::span<const LapTelemetryData> measurement_laps) {
  const SessionStage s = build_session({laps.begin(), laps.end()}, std::nullopt);
  std::vector<MeasuredAnalysisLap> out;
  out.reserve(measurement_laps.size());
  for (const LapTelemetryData& axis : measurement_laps) {
    auto lap = check_measurement_axes(s, axis);
    if (!lap) return std::unexpected(std::move(lap.error()));
    out.push_back(std::move(*lap));
  }
  return out;
}

std::expected<std::vector<MeasuredAnalysisLap>, std::string> prepare_analysis_lap_channels(
    std::span<const StoredLapJson> laps, std::span<const LapTelemetryData> measurement_laps) {
  std::vector<AnalysisStoredLap> converted;
  converted.reserve(laps.size());
  for (const StoredLapJson& l : laps) converted.push_back(lap_from_stored_lap_json(l));
  return prepare_analysis_lap_channels(converted, measurement_laps);
}

}  // namespace telemetry
