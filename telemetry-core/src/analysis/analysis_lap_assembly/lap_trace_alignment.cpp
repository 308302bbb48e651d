/*
 * Turns position rows into a trace and measures a lap's trace along a reference path, giving one
 * distance per trace point. Both traces must pass the time check before any geometry is built.
 */
#include "analysis/analysis_lap_assembly/lap_trace_alignment.h"

#include <cmath>

#include "gps/gates_internal.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/lap_stream/lap_stream.h"

namespace telemetry {
namespace {

bool times_non_decreasing(std::span<const TimedPosition> trace) {
  for (std::size_t i = 1; i < trace.size(); ++i) {
    // The negated comparison also fails on NaN, while equal times pass.
    if (!(trace[i].time_ms >= trace[i - 1].time_ms)) return false;
  }
  // Catches a NaN in a one-point trace, which the loop never compares.
  return trace.empty() || !std::isnan(trace.front().time_ms);
}

}  // namespace

std::vector<TimedPosition> trace_of_present_rows(std::span<const LapRow> rows) {
  std::vector<TimedPosition> t;
  t.reserve(rows.size());
  // Skipped rows shift the indices, so assemble_lap_rows counts present rows to find each one's
  // trace point.
  for (const LapRow& p : rows)
    if (p.has_position) t.push_back({std::nullopt, p.latitude, p.longitude, p.time_ms});
  return t;
}

std::optional<std::vector<double>> assemble_lap_traces(std::span<const TimedPosition> reference,
                                                       std::span<const TimedPosition> lap,
                                                       bool length_check) {
  if (!length_check || !times_non_decreasing(reference) || !times_non_decreasing(lap))
    return std::nullopt;
  auto path = project_lap_path(reference);
  if (!path || !(path->total_length() > 0.0) || lap.empty()) return std::nullopt;
  ReferenceLapPath ref{std::move(*path), {}};
  // Reads ref.path because path has been moved from.
  ref.gates = gates_along_path(ref.path, kReferenceGateWidthM);
  const auto alignment =
      aligned_lap_distances(ref, lap, lap.front().time_ms, lap.back().time_ms, true);
  if (!alignment || alignment->size() < 2) return std::nullopt;
  std::vector<double> out;
  out.reserve(lap.size());
  // Looked up by time alone, so points sharing a time get equal distances.
  for (const auto& p : lap) out.push_back(value_at_time(*alignment, p.time_ms));
  return out;
}

}  // namespace telemetry
