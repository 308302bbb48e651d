#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "analysis/segments/traversal.h"

namespace telemetry {

namespace {

constexpr double kBrakingG = -0.25;
constexpr double kAccelG = 0.2;
constexpr double kPlateauMph = 0.5;
constexpr double kNearMinShare = 1.04;
constexpr double kVShapeBelow = 0.22;

std::vector<double> smooth_5_point(const std::vector<double>& v) {
  const std::size_t n = v.size();
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = i >= 2 ? i - 2 : 0;
    const std::size_t b = std::min(i + 2, n - 1);
    double sum = 0.0;
    for (std::size_t k = a; k <= b; ++k) sum += v[k];
    out[i] = sum / static_cast<double>(b - a + 1);
  }
  return out;
}

// Every point's value of one channel, or none when any point lacks it.
std::optional<std::vector<double>> channel(std::span<const SegmentTracePoint> pts,
                                           std::optional<double> SegmentTracePoint::*m) {
  std::vector<double> out;
  out.reserve(pts.size());
  for (const auto& p : pts) {
    if (!(p.*m)) return std::nullopt;
    out.push_back(*(p.*m));
  }
  return out;
}

}  // namespace

std::vector<bool> brake_above_five(std::span<const double> brake) {
  std::vector<bool> mask(brake.size(), false);
  for (std::size_t i = 0; i < brake.size(); ++i) mask[i] = brake[i] > 5.0;  // NaN is never braking
  return mask;
}

std::vector<bool> decel_below_quarter_g(std::span<const double> longitudinal_g) {
  std::vector<bool> mask(longitudinal_g.size(), false);
  for (std::size_t i = 0; i < longitudinal_g.size(); ++i) mask[i] = longitudinal_g[i] < kBrakingG;
  return mask;
}

SegmentTechnique classify_segment_technique(std::span<const SegmentTracePoint> pts,
                                            double distance_m) {
  SegmentTechnique out;
  const std::size_t n = pts.size();
  if (n < 3) return out;
  const double total = pts[n - 1].elapsed_ms - pts[0].elapsed_ms;
  if (!(total > 0.0)) return out;
  auto e = [&](std::size_t i) { return pts[i].elapsed_ms; };

  const auto speed = channel(pts, &SegmentTracePoint::speed_mph);
  const auto lon = channel(pts, &SegmentTracePoint::longitudinal_g);
  const auto lat = channel(pts, &SegmentTracePoint::lateral_g);
  const auto brake = channel(pts, &SegmentTracePoint::brake_pct);
  const auto steer = channel(pts, &SegmentTracePoint::steering_deg);
  const auto s = lon ? std::optional(smooth_5_point(*lon)) : std::nullopt;
  const auto l = lat ? std::optional(smooth_5_point(*lat)) : std::nullopt;

  std::size_t mid = 0;
  if (speed) {
    const auto& v = *speed;
    std::size_t m = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (v[i] < v[m]) m = i;
    }
    const double min = v[m];
    long h = -1;
    for (std::size_t i = m; i-- > 0;) {
      if (v[i] > min + kPlateauMph) {
        h = static_cast<long>(i);
        break;
      }
    }
    long a = static_cast<long>(n);
    for (std::size_t i = m + 1; i < n; ++i) {
      if (v[i] > min + kPlateauMph) {
        a = static_cast<long>(i);
        break;
      }
    }
    mid = std::min(static_cast<std::size_t>((h + a) / 2), n - 1);  // h + a >= 0
    double near = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
      if (v[i - 1] <= kNearMinShare * min) near += e(i) - e(i - 1);
    }
    out.near_min_speed_fraction = near / total;
    out.min_speed_time_fraction = (e(mid) - e(0)) / total;
    out.corner_shape =
        *out.near_min_speed_fraction < kVShapeBelow ? CornerShape::V : CornerShape::U;

    if (s) {
      const auto& sm = *s;
      std::optional<std::size_t> be;
      for (std::size_t i = mid; i-- > 0;) {
        if (sm[i] < kBrakingG) {
          be = i;
          break;
        }
      }
      if (be) {
        out.braking_end_m = distance_m * pts[*be].progress;
        std::size_t rs = *be;
        while (rs > 0 && sm[rs - 1] < kBrakingG) --rs;
        if (e(*be) - e(rs) >= 300.0) {
          std::size_t pk = rs;
          for (std::size_t i = rs; i <= *be; ++i) {
            if (sm[i] < sm[pk]) pk = i;
          }
          std::optional<std::size_t> j;
          for (std::size_t i = *be + 1; i-- > 0;) {
            if (e(*be) - e(i) >= 400.0) {
              j = i;
              break;
            }
          }
          const std::size_t r = j ? std::max(pk, *j) : pk;
          if (e(*be) - e(r) >= 100.0) {
            const double rate = (sm[*be] - sm[r]) / ((e(*be) - e(r)) / 1000.0);
            if (rate > 0.0) out.release_rate_g_per_s = rate;
          }
        }
      }
      for (std::size_t j = mid; j < n; ++j) {
        if (sm[j] > kAccelG) {
          out.min_to_accel_ms = e(j) - e(mid);
          break;
        }
      }
    }
  }

  if (s && l) {
    double braking_turning = 0.0, combined = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if ((*s)[i] < kBrakingG && std::fabs((*l)[i]) > 0.4) braking_turning += e(i + 1) - e(i);
      if ((*s)[i] < -0.1 && std::fabs((*l)[i]) > 0.2) {
        combined = std::max(combined, std::sqrt((*s)[i] * (*s)[i] + (*l)[i] * (*l)[i]));
      }
    }
    out.braking_while_turning_ms = braking_turning;
    out.peak_combined_g = combined;
  }

  if (speed) {
    std::vector<bool> braking(n, false);
    std::optional<TrailBrakeInput> brake_input;
    if (brake) {
      braking = brake_above_five(*brake);
      brake_input = TrailBrakeInput::MeasuredBrake;
    } else if (s) {
      braking = decel_below_quarter_g(*s);
      brake_input = TrailBrakeInput::InferredDeceleration;
    }
    std::optional<std::vector<double>> signal;
    std::optional<TurnInInput> turn_input;
    if (steer) {
      signal = steer;
      turn_input = TurnInInput::Steering;
    } else if (lat) {
      signal = lat;
      turn_input = TurnInInput::LateralG;
    }
    std::optional<std::size_t> f;
    for (std::size_t i = 0; i < n && brake_input; ++i) {
      if (braking[i]) {
        f = i;
        break;
      }
    }
    if (brake_input && signal && f) {
      double sum = 0.0;
      bool any = false;
      for (std::size_t i = *f; i + 1 < n; ++i) {
        sum += (e(i + 1) - e(i)) * (*signal)[i];
        any = true;
      }
      if (std::isfinite(sum)) {
        const double sign = any && (sum > 0.0 || (sum == 0.0 && !std::signbit(sum))) ? 1.0 : -1.0;
        std::optional<std::size_t> bo;
        for (std::size_t i = std::min(mid, n - 1) + 1; i-- > 0;) {
          if (braking[i]) {
            bo = i;
            break;
          }
        }
        double peak = 0.0;
        for (std::size_t i = *f; i < n; ++i) peak = std::max(peak, (*signal)[i] * sign);
        if (bo && peak > 0.0) {
          std::size_t ti = *f;
          for (std::size_t i = *f; i < n; ++i) {
            if ((*signal)[i] * sign >= 0.45 * peak) {
              ti = i;
              break;
            }
          }
          out.turn_in_ms = e(ti) - e(0);
          out.brake_off_ms = e(*bo) - e(0);
          out.trail_brake_ms = std::max(e(*bo) - e(ti), 0.0);
          out.trail_brake_input = brake_input;
          out.turn_in_input = turn_input;
        }
      }
    }
  }
  return out;
}

SegmentTechnique average_segment_technique(std::span<const SegmentTraversal> traversals) {
  SegmentTechnique out;
  using Member = std::optional<double> SegmentTechnique::*;
  constexpr Member members[] = {
      &SegmentTechnique::near_min_speed_fraction,
      &SegmentTechnique::min_speed_time_fraction,
      &SegmentTechnique::braking_end_m,
      &SegmentTechnique::release_rate_g_per_s,
      &SegmentTechnique::braking_while_turning_ms,
      &SegmentTechnique::min_to_accel_ms,
      &SegmentTechnique::peak_combined_g,
      &SegmentTechnique::turn_in_ms,
      &SegmentTechnique::brake_off_ms,
      &SegmentTechnique::trail_brake_ms,
  };
  for (Member m : members) {
    std::size_t count = 0;
    for (const auto& t : traversals) count += (t.technique.*m).has_value() ? 1 : 0;
    if (count == 0) continue;
    double mean = 0.0;
    for (const auto& t : traversals) {
      if ((t.technique.*m)) mean += *(t.technique.*m) / static_cast<double>(count);
    }
    out.*m = mean;
  }
  if (out.near_min_speed_fraction) {
    out.corner_shape =
        *out.near_min_speed_fraction < kVShapeBelow ? CornerShape::V : CornerShape::U;
  }
  auto shared = [&](auto member) {
    using T =
        typename std::remove_reference_t<decltype(traversals[0].technique.*member)>::value_type;
    std::optional<T> v;
    for (std::size_t i = 0; i < traversals.size(); ++i) {
      const auto& x = traversals[i].technique.*member;
      if (!x) return std::optional<T>();
      if (i == 0)
        v = x;
      else if (*v != *x)
        return std::optional<T>();
    }
    return v;
  };
  out.trail_brake_input = shared(&SegmentTechnique::trail_brake_input);
  out.turn_in_input = shared(&SegmentTechnique::turn_in_input);
  return out;
}

}  // namespace telemetry
