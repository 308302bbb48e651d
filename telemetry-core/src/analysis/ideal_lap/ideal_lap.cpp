#include "telemetry/analysis/ideal_lap/ideal_lap.h"

#include "analysis/ideal_lap/ideal_lap_internal.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include "util/numeric.h"

namespace telemetry {
namespace {

// How far short of the lap length a lap's last sample may end and still
// supply the last sector, as a fraction of the length.
constexpr double kLastSampleSlack = 0.01;

bool usable(const LapTelemetryData& lap) {
  if (lap.t.size() != lap.d.size() || lap.d.size() < 2) return false;
  for (std::size_t i = 0; i < lap.d.size(); ++i) {
    if (!std::isfinite(lap.d[i])) return false;
    if (i > 0 && (lap.d[i] < lap.d[i - 1] || lap.t[i] < lap.t[i - 1])) return false;
  }
  return true;
}

// Number of the first n distances below x.
std::size_t count_below(const std::vector<double>& d, std::size_t n, double x) {
  return static_cast<std::size_t>(
      std::lower_bound(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n), x) - d.begin());
}

void append(LapTelemetryData& out, const TraceSample& s, std::int64_t t, double d) {
  out.t.push_back(t);
  out.d.push_back(d);
  out.speed.push_back(s.speed);
  out.brake.push_back(s.brake);
  out.throttle.push_back(s.throttle);
  out.lat_g.push_back(s.lat_g);
  out.lon_g.push_back(s.lon_g);
  out.steering.push_back(s.steering);
  out.lat.push_back(s.lat);
  out.lon.push_back(s.lon);
}

}  // namespace

TraceSample sample_at_index(const LapTelemetryData& lap, std::size_t i) {
  return {static_cast<double>(lap.t[i]), lap.d[i],
          at_or_zero(lap.speed, i),      at_or_zero(lap.brake, i),
          at_or_zero(lap.throttle, i),   at_or_zero(lap.lat_g, i),
          at_or_zero(lap.lon_g, i),      at_or_zero(lap.steering, i),
          at_or_zero(lap.lat, i),        at_or_zero(lap.lon, i)};
}

std::optional<TraceSample> interpolate_sample(const LapTelemetryData& lap, double x) {
  const std::size_t n = std::min(lap.t.size(), lap.d.size());
  if (n < 2 || !std::isfinite(x) || x < lap.d[0] || x > lap.d[n - 1]) return std::nullopt;
  const std::size_t b = count_below(lap.d, n, x);
  if (b == 0) return sample_at_index(lap, 0);
  const std::size_t c = std::min(b, n - 1);
  const TraceSample s0 = sample_at_index(lap, c - 1);
  const TraceSample s1 = sample_at_index(lap, c);
  const double span = s1.d - s0.d;
  const double e = span > 0.0 ? (x - s0.d) / span : 1.0;
  const auto mix = [e](double a, double z) { return (z - a) * e + a; };
  TraceSample r;
  r.t = mix(s0.t, s1.t);
  r.d = x;
  r.speed = mix(s0.speed, s1.speed);
  r.brake = mix(s0.brake, s1.brake);
  r.throttle = mix(s0.throttle, s1.throttle);
  r.lat_g = mix(s0.lat_g, s1.lat_g);
  r.lon_g = mix(s0.lon_g, s1.lon_g);
  r.steering = mix(s0.steering, s1.steering);
  const bool null0 = s0.lat == 0.0 && s0.lon == 0.0;
  const bool null1 = s1.lat == 0.0 && s1.lon == 0.0;
  if (null0 || null1) {
    r.lat = 0.0;
    r.lon = 0.0;
  } else {
    r.lat = s0.lat + (s1.lat - s0.lat) * e;
    // Along the shorter way round, kept in [-180, 180).
    double dl = std::fmod(s1.lon - s0.lon + 180.0, 360.0);
    if (dl < 0.0) dl += 360.0;
    double w = std::fmod((dl + s0.lon - 180.0 - s0.lon) * e + s0.lon + 180.0, 360.0);
    if (w < 0.0) w += 360.0;
    r.lon = w - 180.0;
  }
  return r;
}

std::optional<IdealLap> compute_ideal_lap(std::span<const LapTelemetryData> laps,
                                          std::span<const double> cuts) {
  std::vector<const LapTelemetryData*> pool;
  for (const auto& lap : laps) {
    if (usable(lap)) pool.push_back(&lap);
  }
  if (pool.empty()) return std::nullopt;
  std::vector<double> lengths;
  lengths.reserve(pool.size());
  for (const auto* lap : pool) lengths.push_back(lap->d.back());
  std::sort(lengths.begin(), lengths.end());
  const double length = lengths[lengths.size() / 2];
  if (!std::isfinite(length) || length <= 0.0) return std::nullopt;
  // The fastest lap must drive the whole length (within the 1 % its last
  // sample may fall short): then it supplies every sector if nothing beats
  // it, and the ideal lap is never slower than it. Laps whose middle length
  // lies beyond it (pit stops, laps run together) are not laps of one track.
  const LapTelemetryData* fastest = nullptr;
  for (const auto* lap : pool) {
    if (lap->lap_time_ms > 0 && (fastest == nullptr || lap->lap_time_ms < fastest->lap_time_ms))
      fastest = lap;
  }
  if (fastest != nullptr && length - fastest->d.back() > kLastSampleSlack * length)
    return std::nullopt;

  std::vector<double> edges{0.0};
  for (const double c : cuts) {
    if (!std::isfinite(c) || c >= length || c <= edges.back()) return std::nullopt;
    edges.push_back(c);
  }
  edges.push_back(length);

  IdealLap out;
  LapTelemetryData& st = out.lap;
  double cum = 0.0;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    const double a = edges[k];
    const double b = edges[k + 1];
    const LapTelemetryData* best = nullptr;
    TraceSample best0;
    TraceSample best1;
    bool best_at_last = false;
    for (const auto* lap : pool) {
      auto s0 = interpolate_sample(*lap, a);
      if (!s0) continue;
      const double last = lap->d.back();
      std::optional<TraceSample> s1;
      bool at_last = false;
      if (b == length && b >= last && b - last <= kLastSampleSlack * length) {
        s1 = sample_at_index(*lap, lap->d.size() - 1);
        at_last = true;
      } else {
        s1 = interpolate_sample(*lap, b);
      }
      if (!s1) continue;
      // A sector from the line starts when the lap did, and one that ends on
      // the lap's last sample ends when the lap did: a logger's first sample
      // comes some milliseconds after the line, and a one-lap ideal must not
      // be faster than that lap.
      if (lap->clocked_from_start()) {
        if (a == 0.0 && lap->d.front() == 0.0) s0->t = 0.0;
        if (at_last) s1->t = static_cast<double>(lap->lap_time_ms);
      }
      if (!(s1->t > s0->t)) continue;
      if (best == nullptr || std::strong_order(s1->t - s0->t, best1.t - best0.t) < 0) {
        best = lap;
        best0 = *s0;
        best1 = *s1;
        best_at_last = at_last;
      }
    }
    if (best == nullptr) return std::nullopt;
    const double x_end = best1.d;
    const LapTelemetryData& lap = *best;
    const std::size_t n = lap.d.size();
    const std::size_t s = count_below(lap.d, n, a);
    const std::size_t h =
        (b == length && lap.d.back() == x_end) ? n - 1 : count_below(lap.d, n, x_end);
    (void)best_at_last;
    std::vector<TraceSample> inner;
    for (std::size_t i = 0; i < h; ++i) {
      const double di = lap.d[i];
      if ((a < di && di < x_end) || (di == a && i > s) || di == x_end)
        inner.push_back(sample_at_index(lap, i));
    }
    if (!out.sectors.empty() && out.sectors.back().lap_number != lap.lap_number &&
        x_end > a + 2.0) {
      const bool near = std::any_of(inner.begin(), inner.end(), [a](const TraceSample& t) {
        return a < t.d && t.d <= a + 4.0;
      });
      if (!near) {
        if (const auto join = interpolate_sample(lap, a + 2.0)) {
          const auto pos = std::find_if(inner.begin(), inner.end(),
                                        [a](const TraceSample& t) { return t.d > a; });
          inner.insert(pos, *join);
        }
      }
    }
    const auto emit = [&](const TraceSample& smp) {
      append(st, smp, round_to<std::int64_t>(cum - best0.t + smp.t), smp.d == x_end ? b : smp.d);
    };
    if (k == 0) emit(best0);
    for (const auto& smp : inner) emit(smp);
    emit(best1);
    const double sector_time = best1.t - best0.t;
    out.sectors.push_back({a, b, sector_time, lap.lap_number});
    cum += sector_time;
  }
  st.lap_time_ms = round_to<std::int64_t>(cum);
  st.track_length = length;
  st.turn_windows = pool.front()->turn_windows;
  st.lap_number = 0;
  return out;
}

}  // namespace telemetry
