#include "telemetry/analysis/braking/braking.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/braking/braking_internal.h"
#include "telemetry/analysis/corners/lateral_g.h"
#include "telemetry/math/units.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr std::size_t kMinSamples = 10;
constexpr double kPressureOn = 5.0;
constexpr double kPressureOff = 2.0;
constexpr double kDecelOnG = -0.15;
constexpr double kMainDecelEndG = -0.08;
constexpr double kReleaseNoPressureG = -0.05;
constexpr double kCorneringLoadG = 0.5;
constexpr double kSpeedMarginMph = 5.0;
constexpr double kSpeedGainLimitMph = 3.1;
constexpr double kMinZoneLengthM = 5.0;
constexpr double kMinZoneDurationS = 0.1;
constexpr double kTwiceG = 19.62;
constexpr double kBrakingDistanceEstimateM = 50.0;

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

double time_diff_s(const std::vector<std::int64_t>& t, std::size_t a, std::size_t b) {
  const double ta = a < t.size() ? static_cast<double>(t[a]) : 0.0;
  const double tb = b < t.size() ? static_cast<double>(t[b]) : 0.0;
  if (a < t.size() && b < t.size()) {
    return static_cast<double>(static_cast<__int128>(t[b]) - t[a]) / 1000.0;
  }
  return (tb - ta) / 1000.0;
}

// Mean of a signed lateral G over [a, b]; non-finite and missing add 0 but count.
double window_mean(const std::vector<double>& lat_g, std::size_t a, std::size_t b, double sign,
                   bool absolute) {
  double sum = 0.0;
  for (std::size_t k = a; k <= b; ++k) {
    if (k >= lat_g.size() || !std::isfinite(lat_g[k])) continue;
    sum += absolute ? std::fabs(lat_g[k]) : sign * lat_g[k];
  }
  return sum / static_cast<double>(b - a + 1);
}

bool cornering_load(const std::vector<double>& lat_g, std::size_t i, std::size_t n) {
  const std::size_t a = i >= 3 ? i - 3 : 0;
  const std::size_t b = std::min(i + 1, n - 1);
  return window_mean(lat_g, a, b, 1.0, true) >= kCorneringLoadG;
}

// The samples the search reads: the shortest of distance, speed and lon G.
std::size_t searched_samples(const LapTelemetryData& lap) {
  return std::min({lap.d.size(), lap.speed.size(), lap.lon_g.size()});
}

bool long_enough_to_search(const LapTelemetryData& lap) {
  return lap.d.size() >= kMinSamples && lap.speed.size() >= kMinSamples &&
         lap.lon_g.size() >= kMinSamples && lap.lat_g.size() >= kMinSamples;
}

std::optional<BrakingZone> braking_zone_before(const LapTelemetryData& lap, const Corner& corner,
                                               double look_back_m, bool pressure,
                                               const std::vector<bool>* loads);

// Last sample at or before x (clamped into the lap), never the last sample.
std::size_t index_at_or_before(const std::vector<double>& d, double x) {
  if (d.size() < 2) return 0;
  if (!std::isnan(d.front()) && x < d.front()) x = d.front();
  if (!std::isnan(d.back()) && x > d.back()) x = d.back();
  const auto it = std::upper_bound(d.begin(), d.end(), x);
  std::size_t k = it == d.begin() ? 0 : static_cast<std::size_t>(it - d.begin()) - 1;
  return std::min(k, d.size() - 2);
}

// The value at a position when both samples and the result are finite.
void read_at(const std::vector<double>& c, const EventPosition& p, double& out) {
  if (const auto v = value_at_position(c, p)) out = *v;
}

}  // namespace

std::vector<DecelerationRun> find_decel_runs(const LapTelemetryData& lap, double onset_g,
                                             double release_g, double min_duration_s) {
  std::vector<DecelerationRun> runs;
  const std::size_t n = std::min({lap.t.size(), lap.d.size(), lap.speed.size(), lap.lon_g.size()});
  bool open = false;
  std::size_t start = 0;
  double peak = 0.0;
  auto close = [&](std::size_t end) {
    const double duration = time_diff_s(lap.t, start, end);
    if (duration >= min_duration_s) {
      runs.push_back(
          {lap.d[start], lap.d[end], lap.speed[start], lap.speed[end], peak, duration, start, end});
    }
    open = false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double g = lap.lon_g[i];
    if (!open) {
      if (g < onset_g) {
        open = true;
        start = i;
        peak = g;
      }
      continue;
    }
    if (g < peak) peak = g;
    if (g > release_g) close(i);
  }
  if (open) close(n - 1);
  return runs;
}

DecelerationRun refine_braking_zone_edges(const LapTelemetryData& lap, const DecelerationRun& run,
                                          double onset_g, double release_g) {
  DecelerationRun out = run;
  const EventPosition start =
      run.start_index == 0
          ? locate_threshold_crossing(lap, lap.lon_g, 0, 0, onset_g, SourceChannel::LonG)
          : locate_threshold_crossing(lap, lap.lon_g, run.start_index - 1, run.start_index, onset_g,
                                      SourceChannel::LonG);
  EventPosition end = position_at_sample(run.end_index);
  if (run.end_index < lap.lon_g.size() && run.end_index > 0 &&
      lap.lon_g[run.end_index] > release_g) {
    end = locate_threshold_crossing(lap, lap.lon_g, run.end_index - 1, run.end_index, release_g,
                                    SourceChannel::LonG);
  }
  read_at(lap.d, start, out.start_distance);
  read_at(lap.d, end, out.end_distance);
  read_at(lap.speed, start, out.start_speed);
  read_at(lap.speed, end, out.end_speed);
  const auto t0 = time_at_position(lap.t, start);
  const auto t1 = time_at_position(lap.t, end);
  if (t0 && t1) out.duration_s = (*t1 - *t0) / 1000.0;
  return out;
}

std::vector<DecelerationRun> decel_zones_with_thresholds(const LapTelemetryData& lap,
                                                         double onset_g, double release_g,
                                                         double min_duration_s) {
  auto runs = find_decel_runs(lap, onset_g, release_g, min_duration_s);
  for (auto& r : runs) r = refine_braking_zone_edges(lap, r, onset_g, release_g);
  return runs;
}

std::vector<DecelerationRun> default_decel_zones(const LapTelemetryData& lap) {
  return decel_zones_with_thresholds(lap, -0.3, -0.1, 0.3);
}

bool is_decelerating_sample(const LapTelemetryData& lap, bool pressure, std::size_t i) {
  if (pressure)
    return i < lap.brake.size() && std::isfinite(lap.brake[i]) && lap.brake[i] > kPressureOn;
  return i < lap.lon_g.size() && lap.lon_g[i] < kDecelOnG;
}

bool lap_has_brake_pressure(const LapTelemetryData& lap) {
  if (lap.brake.size() < lap.d.size()) return false;
  std::size_t count = 0;
  for (double b : lap.brake) {
    if (b > kPressureOn && ++count > 2) return true;
  }
  return false;
}

std::optional<BrakingZone> find_braking_zone_before_corner(const LapTelemetryData& lap,
                                                           const Corner& corner,
                                                           double look_back_m) {
  return find_braking_zone_before_corner(lap, corner, look_back_m, lap_has_brake_pressure(lap));
}

std::optional<BrakingZone> find_braking_zone_before_corner(const LapTelemetryData& lap,
                                                           const Corner& corner, double look_back_m,
                                                           bool pressure) {
  return braking_zone_before(lap, corner, look_back_m, pressure, nullptr);
}

std::vector<bool> cornering_loads(const LapTelemetryData& lap) {
  std::vector<bool> out;
  if (!long_enough_to_search(lap)) return out;
  const std::size_t n = searched_samples(lap);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = cornering_load(lap.lat_g, i, n);
  return out;
}

std::optional<BrakingZone> find_braking_zone_before_corner(const LapTelemetryData& lap,
                                                           const Corner& corner, double look_back_m,
                                                           bool pressure,
                                                           const std::vector<bool>& loads) {
  return braking_zone_before(lap, corner, look_back_m, pressure, &loads);
}

namespace {

// `loads`: the lap's cornering_loads, or none to test each sample as asked.
std::optional<BrakingZone> braking_zone_before(const LapTelemetryData& lap, const Corner& corner,
                                               double look_back_m, bool pressure,
                                               const std::vector<bool>* loads) {
  if (!long_enough_to_search(lap)) return std::nullopt;
  const std::size_t n = searched_samples(lap);
  const auto loaded = [&](std::size_t i) {
    return loads ? (*loads)[i] : cornering_load(lap.lat_g, i, n);
  };
  const std::size_t apex = corner.apex_index;
  if (apex >= n) return std::nullopt;
  const double sign = direction_sign(corner.direction);
  const auto& d = lap.d;
  const auto& speed = lap.speed;

  std::size_t entry = std::min(index_at_or_before(d, corner.entry_distance), apex);
  while (entry > 0) {
    const std::size_t a = entry >= 3 ? entry - 3 : 0;
    const std::size_t b = std::min(entry + 1, n - 1);
    if (!(window_mean(lap.lat_g, a, b, sign, false) >= kCorneringLoadG)) break;
    --entry;
  }

  std::size_t i = apex;
  double v = speed[apex];
  const double v_apex = speed[apex];
  // How far back the walk reaches at the fastest speed so far: worked out
  // again only when that speed changes.
  const auto reach_at = [&](double fastest) {
    const double energy = std::max(0.0, (kMpsPerMph * fastest) * (kMpsPerMph * fastest) -
                                            (kMpsPerMph * v_apex) * (kMpsPerMph * v_apex)) /
                              kTwiceG +
                          kBrakingDistanceEstimateM;
    return std::isnan(look_back_m) ? energy : std::max(look_back_m, energy);
  };
  double reach = reach_at(v);
  while (i > 0) {
    if (speed[i - 1] < v - kSpeedMarginMph) break;
    if (i - 1 < entry && corner.entry_distance > d[i - 1] && loaded(i)) break;
    if (!std::isnan(speed[i - 1])) {
      const double before = v;
      v = std::isnan(v) ? speed[i - 1] : std::max(v, speed[i - 1]);
      if (std::bit_cast<std::uint64_t>(v) != std::bit_cast<std::uint64_t>(before))
        reach = reach_at(v);
    }
    if (d[apex] - d[i - 1] > reach) break;
    --i;
  }
  if (i == apex) return std::nullopt;  // the walk never left the apex

  std::optional<std::size_t> peak;
  for (std::size_t k = i; k < apex; ++k) {
    if (pressure) {
      if (k >= lap.brake.size() || !std::isfinite(lap.brake[k]) || !(lap.brake[k] > kPressureOn))
        continue;
      if (!peak || lap.brake[k] > lap.brake[*peak]) peak = k;
    } else {
      if (k >= lap.lon_g.size() || !(lap.lon_g[k] < kDecelOnG)) continue;
      if (!peak || lap.lon_g[k] < lap.lon_g[*peak]) peak = k;
    }
  }
  if (!peak) return std::nullopt;

  std::size_t s = *peak;
  while (s > 0 && is_decelerating_sample(lap, pressure, s - 1) &&
         !(s - 1 < entry && loaded(s))) {
    --s;
  }
  if (s == 0 && is_decelerating_sample(lap, pressure, 0)) return std::nullopt;
  if (s > 0 && is_decelerating_sample(lap, pressure, s - 1)) {
    // An earlier, unbroken run that reaches the peak belongs to another corner.
    const double peak_brake = finite_or_zero(at_or_zero(lap.brake, *peak));
    const double peak_g = at_or_zero(lap.lon_g, *peak);
    for (std::size_t k = s; k-- > 0 && is_decelerating_sample(lap, pressure, k);) {
      if (pressure ? finite_or_zero(at_or_zero(lap.brake, k)) >= peak_brake
                   : at_or_zero(lap.lon_g, k) <= peak_g) {
        return std::nullopt;
      }
    }
  }

  BrakingZone zone;
  double lowest = 0.0;
  std::size_t decel_peak = s;
  double peak_pressure = 0.0;
  for (std::size_t k = s; k <= apex; ++k) {
    const double g = at_or_zero(lap.lon_g, k);
    if (g < lowest) {
      lowest = g;
      decel_peak = k;
    }
    if (pressure && k < lap.brake.size() && std::isfinite(lap.brake[k])) {
      peak_pressure = std::max(peak_pressure, lap.brake[k]);
    }
  }
  zone.peak_decel_g = std::min(0.0, lowest);

  std::optional<std::size_t> eased;
  for (std::size_t k = decel_peak; k <= apex; ++k) {
    if (at_or_zero(lap.lon_g, k) > kMainDecelEndG && k < lap.lon_g.size()) {
      eased = k;
      break;
    }
  }
  // A corner still slowing at its exit (its lowest speed is its last sample)
  // while the braking goes on through its apex is crossed on the way to what
  // follows: the braking serves the next corner, not this one.
  if (!eased && corner.exit_speed <= corner.apex_speed) return std::nullopt;
  const std::size_t end = eased.value_or(apex);

  std::size_t limit = std::min(n - 1, index_at_or_before(d, corner.exit_distance));
  std::size_t release = end;
  if (end <= limit) {
    if (pressure) {
      std::size_t k = end;
      while (!(k >= limit || k >= lap.brake.size() || !std::isfinite(lap.brake[k]) ||
               lap.brake[k] < kPressureOff)) {
        ++k;
      }
      release = k;
    } else if (end < lap.lon_g.size()) {
      std::size_t k = end;
      while (!(k >= limit || lap.lon_g[k] > kReleaseNoPressureG || k + 1 >= lap.lon_g.size())) ++k;
      release = k;
    }
  }

  if (d[end] - d[s] < kMinZoneLengthM || speed[end] > speed[s] + kSpeedGainLimitMph ||
      time_diff_s(lap.t, s, end) < kMinZoneDurationS) {
    return std::nullopt;
  }

  zone.start_index = s;
  zone.end_index = end;
  zone.release_index = release;
  zone.has_pressure_data = pressure;
  if (pressure) {
    zone.start_pressure = finite_or_zero(at_or_zero(lap.brake, s));
    zone.peak_pressure = peak_pressure;
    zone.end_pressure = finite_or_zero(at_or_zero(lap.brake, end));
  }
  zone.start_distance = at_or_zero(d, s);
  zone.end_distance = at_or_zero(d, end);
  zone.release_distance = at_or_zero(d, release);
  zone.start_speed = at_or_zero(speed, s);
  zone.end_speed = at_or_zero(speed, end);
  zone.release_speed = at_or_zero(speed, release);
  zone.duration_s = finite_or_zero(time_diff_s(lap.t, s, end));
  zone.release_duration_s = finite_or_zero(time_diff_s(lap.t, s, release));
  return zone;
}

}  // namespace

BrakingPointAnalysis refine_braking_point(const LapTelemetryData& lap, const BrakingZone& zone) {
  const bool pressure = zone.has_pressure_data;
  const auto& series = pressure ? lap.brake : lap.lon_g;
  const SourceChannel channel = pressure ? SourceChannel::Brake : SourceChannel::LonG;
  BrakingPointAnalysis events;
  const std::size_t s = zone.start_index, e = zone.end_index, r = zone.release_index;
  events.brake_on =
      s == 0 ? locate_threshold_crossing(lap, series, 0, 0, pressure ? 5.0 : -0.15, channel)
             : locate_threshold_crossing(lap, series, s - 1, s, pressure ? 5.0 : -0.15, channel);
  events.brake_end = position_at_sample(e);
  if (s < e && e < lap.lon_g.size() && lap.lon_g[e] > kMainDecelEndG) {
    events.brake_end =
        locate_threshold_crossing(lap, lap.lon_g, e - 1, e, kMainDecelEndG, SourceChannel::LonG);
  }
  events.brake_release = position_at_sample(r);
  const double release_level = pressure ? kPressureOff : kReleaseNoPressureG;
  if (r < series.size() && e < r &&
      (pressure ? series[r] < release_level : series[r] > release_level)) {
    events.brake_release = locate_threshold_crossing(lap, series, r - 1, r, release_level, channel);
  }
  return events;
}

BrakingZone sample_marks(const BrakingPointAnalysis& events, const LapTelemetryData& lap,
                         const BrakingZone& zone) {
  BrakingZone out = zone;
  read_at(lap.d, events.brake_on, out.start_distance);
  read_at(lap.speed, events.brake_on, out.start_speed);
  read_at(lap.d, events.brake_end, out.end_distance);
  read_at(lap.speed, events.brake_end, out.end_speed);
  read_at(lap.d, events.brake_release, out.release_distance);
  read_at(lap.speed, events.brake_release, out.release_speed);
  if (const auto t_on = time_at_position(lap.t, events.brake_on)) {
    if (const auto t_end = time_at_position(lap.t, events.brake_end))
      out.duration_s = (*t_end - *t_on) / 1000.0;
    if (const auto t_rel = time_at_position(lap.t, events.brake_release)) {
      out.release_duration_s = (*t_rel - *t_on) / 1000.0;
    }
  }
  return out;
}

std::optional<BrakingZone> located_braking_zone(const LapTelemetryData& lap, const Corner& corner,
                                                double look_back_m) {
  const auto zone = find_braking_zone_before_corner(lap, corner, look_back_m);
  if (!zone) return std::nullopt;
  return sample_marks(refine_braking_point(lap, *zone), lap, *zone);
}

namespace {

// Brake values above this are a pressure or a percentage as logged; more than
// a few points above it make the brake the list's braking signal.
constexpr double kLoggedBrakeLevel = 10.0;
constexpr std::size_t kMinPointsAboveLevel = 2;
// Brake logged as a 0–1 fraction: nothing above 1, more than a few points
// above a tenth, and a median below 0.02 (mostly off the pedal). Such values
// are read in percent.
constexpr double kFractionCeiling = 1.0;
constexpr double kFractionPressedLevel = 0.1;
constexpr double kFractionMedianLimit = 0.02;
constexpr double kFractionToPercent = 100.0;
// On the brake (in percent or as logged), a zone opens at 10 and closes below
// 2, or below 10 once the car no longer decelerates. Without a brake the
// longitudinal G decides, with the per-sample braking test's levels.
constexpr double kPointBrakeOn = 10.0;
constexpr double kPointBrakeOff = 2.0;
// A G peak is kept as |g| × 100 so that both modes fill the same field.
constexpr double kGPeakScale = 100.0;
// A zone counts as braking when it lasts 200 ms and sheds 5 mph.
constexpr std::int64_t kMinZoneDurationMs = 200;
constexpr double kMinSpeedShedMph = 5.0;
// A zone that starts within 50 m of the previous one, the car regaining no
// more than 2 mph in between, continues that braking.
constexpr double kJoinGapM = 50.0;
constexpr double kJoinSpeedRegainMph = 2.0;
// A crossing fraction of 1 places the crossing at the point itself.
constexpr double kAtThePoint = 1.0;
constexpr double kMsPerS = 1000.0;

double opt_or_zero(const std::optional<double>& v) { return v ? *v : 0.0; }

double speed_or_zero(const TelemetrySample& p) { return opt_or_zero(p.speed); }

enum class ZoneClose { No, OnRelease, OnEasedG };

// How a point list shows braking: by its brake values (scaled to percent when
// logged as fractions) or by its longitudinal G.
struct PointBrakingMode {
  bool brake = false;
  double scale = 1.0;

  double start_threshold() const { return brake ? kPointBrakeOn : kDecelOnG; }
  double end_threshold() const { return brake ? kPointBrakeOff : kReleaseNoPressureG; }
  double brake_value(const TelemetrySample& p) const {
    return p.brake ? finite_or_zero(*p.brake) * scale : 0.0;
  }
  // The value a crossing is placed on; none when the point does not carry it.
  std::optional<double> crossing_value(const TelemetrySample& p) const {
    if (brake) return p.brake ? std::optional<double>(brake_value(p)) : std::nullopt;
    return p.lon_g;
  }
  double peak_value(const TelemetrySample& p) const {
    return brake ? brake_value(p) : std::fabs(opt_or_zero(p.lon_g)) * kGPeakScale;
  }
  bool opens(const TelemetrySample& p) const {
    return brake ? brake_value(p) >= kPointBrakeOn : opt_or_zero(p.lon_g) < kDecelOnG;
  }
  ZoneClose closes(const TelemetrySample& p) const {
    if (brake) {
      if (brake_value(p) < kPointBrakeOff) return ZoneClose::OnRelease;
      if (brake_value(p) < kPointBrakeOn && p.lon_g && *p.lon_g > kReleaseNoPressureG)
        return ZoneClose::OnEasedG;
      return ZoneClose::No;
    }
    return opt_or_zero(p.lon_g) > kReleaseNoPressureG ? ZoneClose::OnRelease : ZoneClose::No;
  }
};

// The brake decides when it is logged in earnest, or as fractions that are
// mostly off the pedal; otherwise the longitudinal G does.
PointBrakingMode point_braking_mode(std::span<const TelemetrySample> points) {
  std::vector<double> brakes;
  for (const auto& p : points) {
    if (p.brake && std::isfinite(*p.brake)) brakes.push_back(*p.brake);
  }
  PointBrakingMode mode;
  const auto count_above = [&](double x) {
    return static_cast<std::size_t>(
        std::count_if(brakes.begin(), brakes.end(), [x](double b) { return b > x; }));
  };
  if (count_above(kLoggedBrakeLevel) > kMinPointsAboveLevel) {
    mode.brake = true;
  } else if (count_above(kFractionCeiling) == 0 &&
             count_above(kFractionPressedLevel) > kMinPointsAboveLevel) {
    std::vector<double> sorted = brakes;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    if (sorted[sorted.size() / 2] < kFractionMedianLimit) {
      mode.brake = true;
      mode.scale = kFractionToPercent;
    }
  }
  return mode;
}

struct PointZone {
  std::size_t start = 0;
  std::size_t end = 0;
  double peak = 0.0;
  double min_speed = 0.0;
  double start_fraction = kAtThePoint;
  double end_fraction = kAtThePoint;
  bool closed_on_test = false;
  std::int64_t duration_ms = 0;
  std::uint32_t number = 0;
};

// Where between point k−1 and point k the mode's value crosses `threshold`;
// at the point itself unless both points carry a usable step forward.
double crossing_fraction(std::span<const TelemetrySample> points, const PointBrakingMode& mode,
                         std::size_t k, double threshold) {
  if (k == 0) return kAtThePoint;
  const auto& a = points[k - 1];
  const auto& b = points[k];
  std::int64_t dt = 0;
  if (__builtin_sub_overflow(b.timestamp_ms, a.timestamp_ms, &dt) || dt <= 0) return kAtThePoint;
  if (!std::isfinite(a.distance) || !std::isfinite(b.distance) || !(b.distance > a.distance) ||
      !std::isfinite(b.distance - a.distance)) {
    return kAtThePoint;
  }
  if (!(a.speed && std::isfinite(*a.speed) && b.speed && std::isfinite(*b.speed))) {
    return kAtThePoint;
  }
  const auto va = mode.crossing_value(a);
  const auto vb = mode.crossing_value(b);
  if (!va || !vb) return kAtThePoint;
  const auto f = fraction_between(*va, *vb, threshold);
  return f.valid ? f.fraction : kAtThePoint;
}

// The zone that opens at `start` (not the last point), followed to the first
// point that closes it, or to the last point; every point on the way, the
// closing one included, may raise the peak and lower the minimum speed.
PointZone follow_point_zone(std::span<const TelemetrySample> points, const PointBrakingMode& mode,
                            std::size_t start) {
  const std::size_t n = points.size();
  PointZone z;
  z.start = start;
  z.peak = mode.peak_value(points[start]);
  z.min_speed = speed_or_zero(points[start]);
  std::size_t k = start + 1;
  ZoneClose closed = ZoneClose::No;
  for (; k < n; ++k) {
    const double value = mode.peak_value(points[k]);
    if (!std::isnan(value)) z.peak = std::max(z.peak, value);
    const double v = speed_or_zero(points[k]);
    if (!std::isnan(v)) z.min_speed = std::min(z.min_speed, v);
    closed = mode.closes(points[k]);
    if (closed != ZoneClose::No) break;
  }
  if (k >= n) k = n - 1;
  z.end = k;
  z.closed_on_test = closed == ZoneClose::OnRelease;
  return z;
}

// The zones long and deep enough to count, numbered in lap order, with the
// fractions that place their edges between points.
std::vector<PointZone> listed_point_zones(std::span<const TelemetrySample> points,
                                          const PointBrakingMode& mode) {
  const std::size_t n = points.size();
  std::vector<PointZone> listed;
  std::uint32_t number = 0;
  std::size_t i = 0;
  while (i < n) {
    if (!mode.opens(points[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // a zone opened on the last point is dropped
    PointZone z = follow_point_zone(points, mode, i);
    const std::int64_t duration =
        saturating_sub(points[z.end].timestamp_ms, points[z.start].timestamp_ms);
    const double start_speed = speed_or_zero(points[z.start]);
    if (duration >= kMinZoneDurationMs && start_speed - z.min_speed >= kMinSpeedShedMph) {
      z.number = ++number;
      z.duration_ms = duration;
      z.start_fraction = crossing_fraction(points, mode, z.start, mode.start_threshold());
      z.end_fraction = z.closed_on_test
                           ? crossing_fraction(points, mode, z.end, mode.end_threshold())
                           : kAtThePoint;
      listed.push_back(z);
    }
    i = z.end + 1;
  }
  return listed;
}

// Whether `next` continues the braking of `prev`: it starts close behind, and
// the car has not sped up in between.
bool continues_braking(std::span<const TelemetrySample> points, const PointZone& prev,
                       const PointZone& next) {
  double lowest = std::numeric_limits<double>::infinity();
  for (std::size_t k = prev.end; k <= next.start; ++k)
    lowest = std::min(lowest, speed_or_zero(points[k]));
  return points[next.start].distance - points[prev.end].distance <= kJoinGapM &&
         speed_or_zero(points[next.start]) - lowest <= kJoinSpeedRegainMph;
}

// Listed zones joined where one braking was interrupted; a joined zone keeps
// the number of the first, so numbers may skip.
std::vector<PointZone> joined_point_zones(std::span<const TelemetrySample> points,
                                          const std::vector<PointZone>& listed) {
  std::vector<PointZone> merged;
  for (const auto& z : listed) {
    if (!merged.empty() && continues_braking(points, merged.back(), z)) {
      auto& prev = merged.back();
      prev.end = z.end;
      prev.end_fraction = z.end_fraction;
      prev.min_speed = std::min(prev.min_speed, z.min_speed);
      prev.peak = std::max(prev.peak, z.peak);
      prev.duration_ms =
          saturating_sub(points[prev.end].timestamp_ms, points[prev.start].timestamp_ms);
      continue;
    }
    merged.push_back(z);
  }
  return merged;
}

// A point's value moved by fraction c from point k−1 towards point k, where
// both values and the result are finite; else the point's own value.
template <typename Read>
double value_at_fraction(std::span<const TelemetrySample> points, std::size_t k, double c,
                         double own, Read read) {
  if (c == kAtThePoint || k == 0) return own;
  const auto a = read(points[k - 1]);
  const auto b = read(points[k]);
  if (!a || !b) return own;
  const double v = *a + c * (*b - *a);
  return std::isfinite(*a) && std::isfinite(*b) && std::isfinite(v) ? v : own;
}

// The zone's edges placed between points, and its duration and shed rate
// taken over those edges.
PointBrakingZone finished_point_zone(std::span<const TelemetrySample> points, const PointZone& z) {
  const auto rd_dist = [](const TelemetrySample& p) -> std::optional<double> { return p.distance; };
  const auto rd_speed = [](const TelemetrySample& p) { return p.speed; };
  const auto rd_lat = [](const TelemetrySample& p) { return p.lat; };
  const auto rd_lon = [](const TelemetrySample& p) { return p.lon; };
  const auto rd_time = [](const TelemetrySample& p) -> std::optional<double> {
    return static_cast<double>(p.timestamp_ms);
  };
  const auto at_start = [&](double own, auto read) {
    return value_at_fraction(points, z.start, z.start_fraction, own, read);
  };
  const auto at_end = [&](double own, auto read) {
    return value_at_fraction(points, z.end, z.end_fraction, own, read);
  };
  PointBrakingZone out;
  const auto& sp = points[z.start];
  const auto& ep = points[z.end];
  out.start_distance = at_start(sp.distance, rd_dist);
  out.start_speed = at_start(speed_or_zero(sp), rd_speed);
  out.end_distance = at_end(ep.distance, rd_dist);
  const double st = at_start(static_cast<double>(sp.timestamp_ms), rd_time);
  const double et = at_end(static_cast<double>(ep.timestamp_ms), rd_time);
  if (sp.lat) out.start_lat = at_start(*sp.lat, rd_lat);
  if (sp.lon) out.start_lon = at_start(*sp.lon, rd_lon);
  if (ep.lat) out.end_lat = at_end(*ep.lat, rd_lat);
  if (ep.lon) out.end_lon = at_end(*ep.lon, rd_lon);
  out.min_speed = z.min_speed;
  out.peak_value = z.peak;
  out.duration_ms = std::isfinite(et - st) ? round_to<std::int64_t>(et - st) : z.duration_ms;
  out.shed_rate_mph_per_s = out.duration_ms > 0 ? (out.start_speed - out.min_speed) /
                                                      static_cast<double>(out.duration_ms) * kMsPerS
                                                : 0.0;
  out.zone_number = z.number;
  return out;
}

}  // namespace

std::vector<PointBrakingZone> detect_braking_zones_from_points(
    std::span<const TelemetrySample> points) {
  std::vector<PointBrakingZone> result;
  if (points.size() < 2) return result;
  const PointBrakingMode mode = point_braking_mode(points);
  for (const auto& z : joined_point_zones(points, listed_point_zones(points, mode)))
    result.push_back(finished_point_zone(points, z));
  return result;
}

}  // namespace telemetry
