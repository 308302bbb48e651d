// The lateral-g corner search over any list of samples that carries a
// sample's time stamp, distance, speed and lateral g (`timestamp_ms`,
// `distance`, `speed`, `lat_g` as TelemetrySample names them), so that a
// caller with a long lap may hand over those alone instead of whole samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "telemetry/analysis/corners/lateral_g.h"
#include "util/numeric.h"

namespace telemetry {

namespace lateral_g_detail {

inline constexpr std::int64_t kHalfWindowMs = 200;
inline constexpr double kMinSpanM = 20.0;

template <class Sample>
double lat_or_zero(const Sample& p) {
  return p.lat_g && std::isfinite(*p.lat_g) ? *p.lat_g : 0.0;
}

// |a − b| of two time stamps without overflow.
inline bool within_window(std::int64_t a, std::int64_t b) {
  const __int128 diff = static_cast<__int128>(a) - b;
  return diff <= kHalfWindowMs && diff >= -kHalfWindowMs;
}

template <class Sample>
double span_m(std::span<const Sample> pts, std::size_t a, std::size_t b) {
  return std::fabs(pts[b].distance - pts[a].distance);
}

template <class Sample>
double signed_lat_sum(std::span<const Sample> pts, const CornerTriple& c) {
  double sum = 0.0;
  for (std::size_t k = c.entry; k <= c.exit; ++k) sum += lat_or_zero(pts[k]);
  return sum;
}

// A stretch still slowing at its end (its lowest speed is its last point)
// that runs into a corner of the same direction within the shortest corner
// length is that corner's braking approach, not a corner: a line change or a
// moment of lighter load under braking leaves the corner's approach, where
// its turn-in and braking are looked for. An opposite turn after it stays a
// corner of its own (an S-bend).
template <class Sample>
bool is_braking_approach(std::span<const Sample> pts, const CornerTriple& c,
                         const CornerTriple& next) {
  const auto& exit_speed = pts[c.exit].speed;
  return c.apex == c.exit && exit_speed && std::isfinite(*exit_speed) &&
         pts[next.entry].distance - pts[c.exit].distance < kMinSpanM &&
         signed_lat_sum(pts, c) * signed_lat_sum(pts, next) > 0.0;
}

// The means over ±200 ms are means over time of the lateral G, and of its
// absolute value, drawn straight from point to point, so a stretch logged
// densely (a phone's bursts, a logger's repeated fixes) counts no more than
// one logged sparsely, and a session kept at a lower rate reads the same
// corners as the full recording. The window runs only where the list has
// points. A list whose times go back, or that spans no time at all, has no
// time to weigh by: there each point in the window counts once.
template <class Sample>
SmoothedLateralG smooth_lateral_g_of(std::span<const Sample> points) {
  const std::size_t n = points.size();
  SmoothedLateralG out;
  out.absolute.resize(n);
  out.signed_mean.resize(n);
  bool by_time = n > 1 && points[n - 1].timestamp_ms > points[0].timestamp_ms;
  for (std::size_t k = 1; k < n && by_time; ++k)
    by_time = points[k].timestamp_ms >= points[k - 1].timestamp_ms;
  const auto ms = [&](std::size_t from, std::size_t to) {
    return difference_as_double(points[to].timestamp_ms, points[from].timestamp_ms);
  };
  // A running window [lo, hi) with, by time, twice the areas under the line
  // between neighbours inside it; else the sums of its points. Sums are
  // recomputed from scratch now and then to keep rounding bounded.
  std::size_t lo = 0, hi = 0;
  double sum_abs = 0.0, sum_signed = 0.0;
  const auto add_point = [&](std::size_t k, double sign) {
    const double v = lat_or_zero(points[k]);
    sum_abs += sign * std::fabs(v);
    sum_signed += sign * v;
  };
  const auto add_area = [&](std::size_t k, double sign) {
    const double a = lat_or_zero(points[k]), b = lat_or_zero(points[k + 1]);
    const double dt = ms(k, k + 1);
    sum_abs += sign * dt * (std::fabs(a) + std::fabs(b));
    sum_signed += sign * dt * (a + b);
  };
  const auto enter = [&](std::size_t k) {
    if (!by_time) add_point(k, 1.0);
    else if (k > lo) add_area(k - 1, 1.0);
  };
  const auto leave = [&](std::size_t k) {
    if (!by_time) add_point(k, -1.0);
    else if (k + 1 < hi) add_area(k, -1.0);
  };
  const auto resum = [&] {
    sum_abs = sum_signed = 0.0;
    for (std::size_t k = lo; k < hi; ++k) enter(k);
  };
  for (std::size_t i = 0; i < n; ++i) {
    while (hi < n && within_window(points[hi].timestamp_ms, points[i].timestamp_ms)) enter(hi++);
    while (lo < i && !within_window(points[lo].timestamp_ms, points[i].timestamp_ms)) leave(lo++);
    if (i % 4096 == 0) resum();
    if (!by_time) {
      const double count = static_cast<double>(hi - lo);
      out.absolute[i] = sum_abs / count;
      out.signed_mean[i] = sum_signed / count;
      continue;
    }
    double a_abs = sum_abs, a_signed = sum_signed;
    // The stretches from the window's edges to its first and last points,
    // read off the line to the neighbour outside (which lies further off
    // than the edge, so the gap is never 0).
    const auto edge = [&](std::size_t inside, std::size_t outside, double reach) {
      const double part = reach / std::fabs(ms(inside, outside));
      const double vi = lat_or_zero(points[inside]), vo = lat_or_zero(points[outside]);
      const double at_edge = vi + (vo - vi) * part;
      const double at_edge_abs = std::fabs(vi) + (std::fabs(vo) - std::fabs(vi)) * part;
      a_abs += reach * (std::fabs(vi) + at_edge_abs);
      a_signed += reach * (vi + at_edge);
    };
    const double half = double{kHalfWindowMs};
    const double front = half - ms(lo, i), back = half - ms(i, hi - 1);
    if (lo > 0 && front > 0.0) edge(lo, lo - 1, front);
    if (hi < n && back > 0.0) edge(hi - 1, hi, back);
    const double length = std::min(ms(i, n - 1), half) + std::min(ms(0, i), half);
    out.absolute[i] = a_abs / (2.0 * length);
    out.signed_mean[i] = a_signed / (2.0 * length);
  }
  return out;
}

// The corners of `points` whose means `smooth` already holds (a caller that
// read them for its own check need not read them again).
template <class Sample>
std::vector<CornerTriple> detect_lateral_g_corners_of(std::span<const Sample> points,
                                                      const SmoothedLateralG& smooth) {
  std::vector<CornerTriple> corners;
  const std::size_t n = points.size();
  if (n < 3) return corners;
  auto strong = [&](std::size_t i) {
    return smooth.absolute[i] >= kLateralCornerG;
  };  // NaN is below

  std::size_t i = 0;
  while (i < n) {
    if (!strong(i)) {
      ++i;
      continue;
    }
    const std::size_t run_start = i;
    std::size_t run_end = i;
    while (run_end + 1 < n && strong(run_end + 1)) ++run_end;

    // Split points where a strong opposite sample follows a sign change.
    std::vector<std::size_t> splits;
    std::optional<std::size_t> last_change;
    std::optional<bool> last_strong_sign;
    for (std::size_t k = run_start; k <= run_end; ++k) {
      if (k > run_start && (smooth.signed_mean[k] > 0.0) != (smooth.signed_mean[k - 1] > 0.0))
        last_change = k;
      if (std::fabs(smooth.signed_mean[k]) >= kLateralCornerG) {
        const bool sign = smooth.signed_mean[k] > 0.0;
        if (last_strong_sign && *last_strong_sign != sign && last_change &&
            *last_change > run_start) {
          splits.push_back(*last_change);
        }
        last_strong_sign = sign;
      }
    }

    // Segments, merged while formed.
    std::vector<std::pair<std::size_t, std::size_t>> segments;
    std::size_t seg_start = run_start;
    auto add_segment = [&](std::size_t a, std::size_t b) {
      if (segments.empty()) {
        segments.emplace_back(a, b);
        return;
      }
      auto& prev = segments.back();
      if (span_m(points, a, b) < kMinSpanM || span_m(points, prev.first, prev.second) < kMinSpanM) {
        prev.second = b;
      } else {
        segments.emplace_back(a, b);
      }
    };
    for (std::size_t s : splits) {
      if (s <= seg_start) continue;
      add_segment(seg_start, s - 1);
      seg_start = s;
    }
    add_segment(seg_start, run_end);
    if (segments.front().first > 0) --segments.front().first;
    if (segments.back().second + 1 < n) ++segments.back().second;

    for (const auto& [a, b] : segments) {
      const double span = span_m(points, a, b);
      if (!(span >= kMinSpanM)) continue;
      std::optional<std::size_t> apex;
      for (std::size_t k = a; k <= b; ++k) {
        const auto& sp = points[k].speed;
        if (sp && std::isfinite(*sp) && (!apex || *sp < *points[*apex].speed)) apex = k;
      }
      if (!apex) {
        std::size_t best = a;
        for (std::size_t k = a; k <= b; ++k) {
          if (std::fabs(lat_or_zero(points[k])) > std::fabs(lat_or_zero(points[best]))) best = k;
        }
        apex = best;
      }
      corners.push_back({a, *apex, b});
    }
    i = run_end + 1;
  }
  std::vector<CornerTriple> kept;
  kept.reserve(corners.size());
  for (std::size_t k = 0; k < corners.size(); ++k) {
    if (k + 1 < corners.size() && is_braking_approach(points, corners[k], corners[k + 1])) continue;
    kept.push_back(corners[k]);
  }
  return kept;
}

template <class Sample>
std::vector<CornerTriple> detect_lateral_g_corners_of(std::span<const Sample> points) {
  if (points.size() < 3) return {};
  return detect_lateral_g_corners_of(points, smooth_lateral_g_of(points));
}

}  // namespace lateral_g_detail

using lateral_g_detail::detect_lateral_g_corners_of;
using lateral_g_detail::smooth_lateral_g_of;

}  // namespace telemetry
