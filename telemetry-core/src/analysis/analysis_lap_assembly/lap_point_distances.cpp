#include "telemetry/analysis/analysis_lap_assembly/lap_point_distances.h"

#include <cstddef>

#include "analysis/analysis_lap_assembly/lap_trace_alignment.h"

namespace telemetry {

namespace {

std::size_t present_rows(std::span<const LapRow> rows) {
  std::size_t n = 0;
  for (const LapRow& r : rows) n += r.has_position ? 1 : 0;
  return n;
}

}  // namespace

std::optional<std::vector<double>> assemble_lap_rows(std::span<const LapRow> lap,
                                                     std::span<const LapRow> reference,
                                                     bool qualifies) {
  if (!qualifies || present_rows(reference) < 2 || present_rows(lap) < 2) return std::nullopt;
  const std::vector<TimedPosition> tr = trace_of_present_rows(lap);
  auto values = assemble_lap_traces(trace_of_present_rows(reference), tr, true);
  if (!values || values->size() != tr.size()) return std::nullopt;
  const std::size_t n = tr.size();
  std::vector<double> out;
  out.reserve(lap.size());
  std::size_t k = 0;         // only moves forward
  std::size_t next_own = 0;  // the trace point of the next present row
  for (std::size_t i = 0; i < lap.size(); ++i) {
    const double t = lap[i].time_ms;
    const bool present = lap[i].has_position;
    const std::size_t own = present ? next_own++ : n;
    while (k < n && t > tr[k].time_ms) ++k;
    if (k == n) {
      out.push_back(values->back());
      continue;
    }
    // A present row takes its own value when its trace point is among those
    // from k on that share its time. The trace's times never decrease (the
    // alignment checked them) and tr[k] is the first at or after t, so that
    // holds exactly when the point is not behind k; it is behind k when an
    // earlier row without a position had a later time.
    if (present && own >= k) {
      out.push_back((*values)[own]);
      continue;
    }
    if (k == 0) {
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
