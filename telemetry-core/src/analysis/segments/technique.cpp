#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "analysis/segments/g_thresholds.h"
#include "telemetry/analysis/segments/traversal.h"

namespace telemetry {

namespace {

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

// The trace as the classification reads it: a channel is there only when
// every point has it; longitudinal and lateral G also smoothed over five
// points (`s`, `l`).
struct TechniqueTrace {
  std::span<const SegmentTracePoint> pts;
  std::optional<std::vector<double>> speed, lat, brake, steer;
  std::optional<std::vector<double>> s, l;

  std::size_t size() const { return pts.size(); }
  double e(std::size_t i) const { return pts[i].elapsed_ms; }
};

TechniqueTrace technique_trace(std::span<const SegmentTracePoint> pts) {
  TechniqueTrace t;
  t.pts = pts;
  t.speed = channel(pts, &SegmentTracePoint::speed_mph);
  const auto lon = channel(pts, &SegmentTracePoint::longitudinal_g);
  t.lat = channel(pts, &SegmentTracePoint::lateral_g);
  t.brake = channel(pts, &SegmentTracePoint::brake_pct);
  t.steer = channel(pts, &SegmentTracePoint::steering_deg);
  t.s = lon ? std::optional(smooth_5_point(*lon)) : std::nullopt;
  t.l = t.lat ? std::optional(smooth_5_point(*t.lat)) : std::nullopt;
  return t;
}

// The slowest stretch runs while the speed stays within this margin of the
// minimum; a point within this share of the minimum counts as near it.
constexpr double kPlateauMph = 0.5;
constexpr double kNearMinShare = 1.04;
// A corner spending less of its time near the minimum speed is a "v".
constexpr double kVShapeBelow = 0.22;

CornerShape corner_shape_of(double near_min_speed_fraction) {
  return near_min_speed_fraction < kVShapeBelow ? CornerShape::V : CornerShape::U;
}

// The minimum speed (the first on ties) and the middle of the slowest
// stretch around it, bounded by the nearest points either side that are
// faster than the plateau.
struct SlowestStretch {
  double min = 0.0;
  std::size_t mid = 0;
};

SlowestStretch slowest_stretch(const std::vector<double>& v) {
  const std::size_t n = v.size();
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
  return {min, std::min(static_cast<std::size_t>((h + a) / 2), n - 1)};  // h + a >= 0
}

// How long the corner dwells near its minimum speed, when it gets there, and
// the shape that follows.
void speed_minimum_shape(SegmentTechnique& out, const TechniqueTrace& t, const SlowestStretch& slow,
                         double total) {
  const auto& v = *t.speed;
  double near = 0.0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (v[i - 1] <= kNearMinShare * slow.min) near += t.e(i) - t.e(i - 1);
  }
  out.near_min_speed_fraction = near / total;
  out.min_speed_time_fraction = (t.e(slow.mid) - t.e(0)) / total;
  out.corner_shape = corner_shape_of(*out.near_min_speed_fraction);
}

// A braking run shorter than this has no release rate; the release is read
// over at most the last stretch of this length, and needs at least the last.
constexpr double kMinReleaseRunMs = 300.0;
constexpr double kReleaseWindowMs = 400.0;
constexpr double kMinReleaseSpanMs = 100.0;

// Where braking ended before the slowest point and how fast the driver came
// off the brake from the deepest deceleration of that run.
void braking_end_and_release(SegmentTechnique& out, const TechniqueTrace& t, std::size_t mid,
                             double distance_m) {
  const auto& sm = *t.s;
  std::optional<std::size_t> be;
  for (std::size_t i = mid; i-- > 0;) {
    if (sm[i] < kBrakingThresholdG) {
      be = i;
      break;
    }
  }
  if (!be) return;
  out.braking_end_m = distance_m * t.pts[*be].progress;
  std::size_t rs = *be;
  while (rs > 0 && sm[rs - 1] < kBrakingThresholdG) --rs;
  if (!(t.e(*be) - t.e(rs) >= kMinReleaseRunMs)) return;
  std::size_t pk = rs;
  for (std::size_t i = rs; i <= *be; ++i) {
    if (sm[i] < sm[pk]) pk = i;
  }
  std::optional<std::size_t> j;
  for (std::size_t i = *be + 1; i-- > 0;) {
    if (t.e(*be) - t.e(i) >= kReleaseWindowMs) {
      j = i;
      break;
    }
  }
  const std::size_t r = j ? std::max(pk, *j) : pk;
  if (t.e(*be) - t.e(r) >= kMinReleaseSpanMs) {
    const double rate = (sm[*be] - sm[r]) / ((t.e(*be) - t.e(r)) / 1000.0);
    if (rate > 0.0) out.release_rate_g_per_s = rate;
  }
}

// How long from the slowest point until the car accelerates.
void min_to_accel(SegmentTechnique& out, const TechniqueTrace& t, std::size_t mid) {
  const auto& sm = *t.s;
  for (std::size_t j = mid; j < t.size(); ++j) {
    if (sm[j] > kAccelThresholdG) {
      out.min_to_accel_ms = t.e(j) - t.e(mid);
      break;
    }
  }
}

// Braking counts as turning beyond this lateral G; a point enters the
// combined G with deceleration and lateral G beyond these.
constexpr double kTurningLateralG = 0.4;
constexpr double kCombinedDecelG = -0.1;
constexpr double kCombinedLateralG = 0.2;

// The time spent braking while turning and the largest combined G.
void braking_while_turning(SegmentTechnique& out, const TechniqueTrace& t) {
  const auto& s = *t.s;
  const auto& l = *t.l;
  double braking_turning = 0.0, combined = 0.0;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (s[i] < kBrakingThresholdG && std::fabs(l[i]) > kTurningLateralG)
      braking_turning += t.e(i + 1) - t.e(i);
    if (s[i] < kCombinedDecelG && std::fabs(l[i]) > kCombinedLateralG) {
      combined = std::max(combined, std::sqrt(s[i] * s[i] + l[i] * l[i]));
    }
  }
  out.braking_while_turning_ms = braking_turning;
  out.peak_combined_g = combined;
}

// The driver turns in where the turn signal reaches this share of its peak.
constexpr double kTurnInShareOfPeak = 0.45;

// Which points brake: the pedal when it is measured, else the deceleration.
struct BrakingFlags {
  std::vector<bool> braking;
  std::optional<TrailBrakeInput> input;
};

BrakingFlags braking_flags(const TechniqueTrace& t) {
  if (t.brake) return {brake_above_five(*t.brake), TrailBrakeInput::MeasuredBrake};
  if (t.s) return {decel_below_quarter_g(*t.s), TrailBrakeInput::InferredDeceleration};
  return {std::vector<bool>(t.size(), false), std::nullopt};
}

// The times of turn-in and brake-off and how long the two overlap: turn-in
// on the steering (else the lateral G) signed so that turning into the
// segment is positive, brake-off the last braking point up to the slowest.
void trail_braking(SegmentTechnique& out, const TechniqueTrace& t, std::size_t mid) {
  const std::size_t n = t.size();
  const BrakingFlags flags = braking_flags(t);
  const std::vector<bool>& braking = flags.braking;
  const std::vector<double>* signal = nullptr;
  std::optional<TurnInInput> turn_input;
  if (t.steer) {
    signal = &*t.steer;
    turn_input = TurnInInput::Steering;
  } else if (t.lat) {
    signal = &*t.lat;
    turn_input = TurnInInput::LateralG;
  }
  std::optional<std::size_t> f;
  for (std::size_t i = 0; i < n && flags.input; ++i) {
    if (braking[i]) {
      f = i;
      break;
    }
  }
  if (!flags.input || signal == nullptr || !f) return;
  double sum = 0.0;
  bool any = false;
  for (std::size_t i = *f; i + 1 < n; ++i) {
    sum += (t.e(i + 1) - t.e(i)) * (*signal)[i];
    any = true;
  }
  if (!std::isfinite(sum)) return;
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
  if (!bo || !(peak > 0.0)) return;
  std::size_t ti = *f;
  for (std::size_t i = *f; i < n; ++i) {
    if ((*signal)[i] * sign >= kTurnInShareOfPeak * peak) {
      ti = i;
      break;
    }
  }
  out.turn_in_ms = t.e(ti) - t.e(0);
  out.brake_off_ms = t.e(*bo) - t.e(0);
  out.trail_brake_ms = std::max(t.e(*bo) - t.e(ti), 0.0);
  out.trail_brake_input = flags.input;
  out.turn_in_input = turn_input;
}

}  // namespace

std::vector<bool> brake_above_five(std::span<const double> brake) {
  std::vector<bool> mask(brake.size(), false);
  for (std::size_t i = 0; i < brake.size(); ++i) mask[i] = brake[i] > 5.0;  // NaN is never braking
  return mask;
}

std::vector<bool> decel_below_quarter_g(std::span<const double> longitudinal_g) {
  std::vector<bool> mask(longitudinal_g.size(), false);
  for (std::size_t i = 0; i < longitudinal_g.size(); ++i)
    mask[i] = longitudinal_g[i] < kBrakingThresholdG;
  return mask;
}

SegmentTechnique classify_segment_technique(std::span<const SegmentTracePoint> pts,
                                            double distance_m) {
  SegmentTechnique out;
  const std::size_t n = pts.size();
  if (n < 3) return out;
  const double total = pts[n - 1].elapsed_ms - pts[0].elapsed_ms;
  if (!(total > 0.0)) return out;
  const TechniqueTrace t = technique_trace(pts);
  std::optional<SlowestStretch> slow;
  if (t.speed) {
    slow = slowest_stretch(*t.speed);
    speed_minimum_shape(out, t, *slow, total);
    if (t.s) {
      braking_end_and_release(out, t, slow->mid, distance_m);
      min_to_accel(out, t, slow->mid);
    }
  }
  if (t.s && t.l) braking_while_turning(out, t);
  if (slow) trail_braking(out, t, slow->mid);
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
    out.corner_shape = corner_shape_of(*out.near_min_speed_fraction);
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
