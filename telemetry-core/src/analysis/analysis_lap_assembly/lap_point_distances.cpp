#include "analysis/analysis_lap_assembly/lap_point_distances.h"

#include <cstddef>

#include "analysis/analysis_lap_assembly/lap_trace_alignment.h"

namespace telemetry {

namespace {

struct Trace {
  std::vector<TimedPosition> points;
};

Trace trace_of(std::span<const LapPointPosition> points) {
  Trace t;
  for (const LapPointPosition& p : points) {
    if (!p.has_position) continue;
    t.points.push_back({std::nullopt, p.latitude, p.longitude, p.time_ms});
  }
  return t;
}

}  // namespace

std::optional<std::vector<double>> lap_point_distances(std::span<const LapPointPosition> lap,
                                                       std::span<const LapPointPosition> reference,
                                                       bool enabled) {
  if (!enabled) return std::nullopt;
  const Trace lap_trace = trace_of(lap);
  const Trace ref_trace = trace_of(reference);
  if (lap_trace.points.size() < 2 || ref_trace.points.size() < 2) return std::nullopt;
  auto values = assemble_lap_traces(ref_trace.points, lap_trace.points, true);
  if (!values || values->size() != lap_trace.points.size()) return std::nullopt;
  const std::vector<TimedPosition>& tr = lap_trace.points;
  const std::size_t n = tr.size();
  std::vector<double> out;
  out.reserve(lap.size());
  std::size_t k = 0;
  std::size_t next_own = 0;
  for (std::size_t i = 0; i < lap.size(); ++i) {
    const double t = lap[i].time_ms;
    while (k < n && t > tr[k].time_ms) ++k;
    if (k == n) {
      out.push_back(values->back());
      continue;
    }
    // The alignment succeeded, so the trace's times never decrease: the
    // trace point of a positioned point lies at or after k with time t.
    if (lap[i].has_position) {
      out.push_back((*values)[next_own++]);
    } else if (k == 0) {
      out.push_back(values->front());
    } else {
      const double ta = tr[k - 1].time_ms, tb = tr[k].time_ms;
      const double va = (*values)[k - 1], vb = (*values)[k];
      out.push_back(tb > ta ? va + (vb - va) * (t - ta) / (tb - ta) : va);
    }
  }
  return out;
}

}  // namespace telemetry
