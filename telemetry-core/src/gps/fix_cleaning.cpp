/*
 * Turns capture fixes into what lap work reads: a filtered copy, timed positions, the fix times
 * inside windows and a channel's value at a fix's time. Both filters ask is_usable_gps_fix, so for
 * the same points they keep the same fixes in the same order and their results match index by
 * index.
 */
#include "gps/fix_cleaning.h"

#include <algorithm>
#include <cmath>

#include "gps/fix_rules.h"

namespace telemetry {

std::vector<GPSPoint> valid_gps_fixes(std::span<const GPSPoint> points) {
  std::vector<GPSPoint> out;
  for (const GPSPoint& p : points) {
    if (is_usable_gps_fix(p)) out.push_back(p);
  }
  return out;
}

std::vector<TimedPosition> to_geo_fixes(std::span<const GPSPoint> points) {
  std::vector<TimedPosition> out;
  out.reserve(points.size());
  for (const GPSPoint& p : points) {
    if (is_usable_gps_fix(p)) out.push_back(timed_point_from_fix(p));
  }
  return out;
}

// std::unique drops only equal neighbours, so the sort must come first.
void sorted_distinct_values(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

std::vector<SampleSpan> fix_times_in_windows(std::span<const std::pair<double, double>> windows,
                                             std::span<const TimedPosition> fixes) {
  std::vector<SampleSpan> out;
  out.reserve(windows.size());
  for (const auto& [start, end] : windows) {
    SampleSpan span;
    span.span_start_ms = start;
    span.span_end_ms = end;
    // The fixes may come in any time order, so each window scans them all. time_in_window rejects
    // NaN, which the sort below could not order.
    for (const TimedPosition& f : fixes) {
      if (time_in_window(f.time_ms, start, end)) span.sample_times.push_back(f.time_ms);
    }
    sorted_distinct_values(span.sample_times);
    out.push_back(std::move(span));
  }
  return out;
}

std::vector<double> sample_channel_at_fixes(std::span<const GPSPoint> fixes,
                                            std::span<const std::pair<double, double>> series) {
  std::vector<double> out;
  // Without samples the result is empty, not one value per fix.
  if (series.empty()) return out;
  out.reserve(fixes.size());
  for (const GPSPoint& fix : fixes) {
    const double t = static_cast<double>(fix.timestamp_ms);
    // Finds the first sample at or after t by binary search, which is why the series must be
    // sorted.
    const auto it = std::partition_point(series.begin(), series.end(),
                                         [t](const auto& p) { return p.first < t; });
    if (it == series.begin()) {
      out.push_back(series.front().second);
    } else if (it == series.end()) {
      out.push_back(series.back().second);
    } else {
      const auto& p0 = *(it - 1);
      const auto& p1 = *it;
      // In a sorted series p0.first < t <= p1.first, so the divisor is positive. A fix exactly on
      // p1 gets p1's value.
      out.push_back(p1.first > p0.first ? p0.second + (p1.second - p0.second) * (t - p0.first) /
                                                          (p1.first - p0.first)
                                        : p0.second);
    }
  }
  return out;
}

}  // namespace telemetry
