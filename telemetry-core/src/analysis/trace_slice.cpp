/*
 * Interpolates a sample at a window end that needs one, copies the samples in between and rebases
 * the result. slice_trace asks trace_boundary_sample about both ends first, because an end that
 * gets a boundary drops the input samples lying at that same time. Rebasing comes last, since the
 * first record, which may be that boundary, sets the progress the rest is measured from. The input
 * must already be in time order, as nothing here sorts it.
 */
#include "analysis/trace_slice.h"

#include <cmath>

#include "util/numeric.h"

namespace telemetry {

namespace {

bool is_anchor(const TraceSample& s) {
  return s.coord_x && s.coord_y && std::isfinite(*s.coord_x) && std::isfinite(*s.coord_y);
}

double lerp(double prev, double next, double f) { return (next - prev) * f + prev; }

SlicedSample copy_of(const TraceSample& s, std::uint64_t index) {
  return {s.coord_x, s.coord_y, s.time_ms, s.progress, s.channels, index};
}

}  // namespace

std::optional<SlicedSample> trace_boundary_sample(std::span<const TraceSample> trace,
                                                  std::int64_t t) {
  std::optional<std::size_t> exact;
  for (std::size_t i = 0; i < trace.size(); ++i)
    if (trace[i].time_ms == t) {
      exact = i;
      break;
    }
  if (exact && is_anchor(trace[*exact])) return std::nullopt;

  std::optional<std::size_t> next;
  for (std::size_t i = 0; i < trace.size(); ++i)
    if (trace[i].time_ms > t && is_anchor(trace[i])) {
      next = i;
      break;
    }
  if (!next) return std::nullopt;
  std::optional<std::size_t> prev;
  // Next is the first anchor later than t, so an anchor found before it is at t or earlier. That
  // keeps gap above 0 for the division below.
  for (std::size_t i = *next; i-- > 0;)
    if (is_anchor(trace[i])) {
      prev = i;
      break;
    }
  if (!prev) return std::nullopt;

  const TraceSample& p = trace[*prev];
  const TraceSample& n = trace[*next];
  const std::int64_t gap = saturating_sub(n.time_ms, p.time_ms);
  if (gap > kTraceMaxAnchorGapMs) return std::nullopt;
  const double f = static_cast<double>(saturating_sub(t, p.time_ms)) / static_cast<double>(gap);

  const std::size_t nearest = exact ? *exact : (f < 0.5 ? *prev : *next);
  SlicedSample out;
  // A key the exact sample holds keeps its value. Otherwise a key found in both anchors is
  // blended, and what remains comes from the nearest sample.
  out.channels = trace[nearest].channels;
  for (const auto& [key, pv] : p.channels) {
    const auto it = n.channels.find(key);
    if (it == n.channels.end()) continue;
    if (exact && trace[*exact].channels.contains(key)) continue;
    out.channels[key] = lerp(pv, it->second, f);
  }
  out.coord_x = lerp(*p.coord_x, *n.coord_x, f);
  out.coord_y = lerp(*p.coord_y, *n.coord_y, f);
  out.progress = lerp(p.progress, n.progress, f);
  out.time_ms = t;
  out.source_index = nearest;
  return out;
}

void rebased_trace_sample(SlicedSample& sample, std::int64_t window_start, double first_progress) {
  sample.time_ms = saturating_sub(sample.time_ms, window_start);
  const double d = sample.progress - first_progress;
  // std::max(d, 0.0) would hand a NaN back, as comparing with NaN is false, so NaN is caught
  // first.
  sample.progress = std::isnan(d) ? 0.0 : std::max(d, 0.0);
}

std::vector<SlicedSample> slice_trace(std::span<const TraceSample> trace, std::int64_t start,
                                      std::int64_t end) {
  const auto s = trace_boundary_sample(trace, start);
  const auto e = trace_boundary_sample(trace, end);
  std::vector<SlicedSample> out;
  if (s) out.push_back(*s);
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const TraceSample& x = trace[i];
    if (x.time_ms < start || x.time_ms > end) continue;
    if (s && x.time_ms == start) continue;
    if (e && x.time_ms == end) continue;
    out.push_back(copy_of(x, i));
  }
  if (e) out.push_back(*e);
  if (out.empty()) return out;
  // Taken before the loop, which overwrites the front record's progress.
  const double p0 = out.front().progress;
  for (auto& r : out) rebased_trace_sample(r, start, p0);
  return out;
}

}  // namespace telemetry
