// Which readings count: a speed of 0 to 500 km/h and the source it comes
// from, a pedal reading up to a little past full scale, an edge held for a
// second, yaw rates a car can have, and how finely a point's speed is
// resolved by the spacing of its source's samples.
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "capture/analysis_laps_from_stored/stored_lap_stages_internal.h"
#include "telemetry/channels/units.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/units.h"
#include "util/large_pages.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

constexpr double kMaxKmh = 500.0;
// A pedal sensor may read a little past its full scale when the pedal is at
// the stop (a touring car's throttle reads 100.06-100.25 % flat out); such a
// reading is full scale, while one farther out tells nothing.
constexpr double kPedalOverreadPercent = 105.0;

// ---- Speed resolution ----------------------------------------------------------------------

SpeedSpacing spacing_context(std::span<const SpeedAt> samples) {
  // Gathers two measures of a source: the smallest speed change between neighbouring samples, as
  // its resolution, and the longest gap still accepted. A source whose speed never changes gets no
  // step, and event_spacing_plausible then gives no uncertainty.
  SpeedSpacing c;
  // The positive steps between the samples' whole-millisecond times, for
  // their median (median_sample_interval_s over those times).
  std::vector<std::int64_t> deltas;
  reserve_prefaulted(deltas, samples.size());
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const auto a = static_cast<std::int64_t>(samples[i - 1].t);
    const auto b = static_cast<std::int64_t>(samples[i].t);
    // Repeated or backward times are left out of the median, though the speed change between such
    // samples still counts for the step below.
    if (b > a) deltas.push_back(saturating_sub(b, a));
    const double step = std::fabs(samples[i].mph - samples[i - 1].mph);
    if (step > 0.0 && (!c.step_mph || step < *c.step_mph)) c.step_mph = step;
  }
  if (!deltas.empty()) {
    // Only the middle element has to be in place, so a full sort is not needed. For an even count
    // this is the upper middle: 100, 100, 200, 300 gives 200.
    const auto mid = deltas.begin() + static_cast<std::ptrdiff_t>(deltas.size() / 2);
    std::nth_element(deltas.begin(), mid, deltas.end());
    const double median = static_cast<double>(*mid) / 1000.0;
    // Three median steps, but at least 1.5 s: samples 100 ms apart allow 1500 ms, samples 1000 ms
    // apart allow 3000 ms.
    c.gap_ms = std::max(3.0 * median * 1000.0, 1500.0);
  }
  return c;
}

// Whether the point's speed is plausible given its neighbours' spacing, and
// how uncertain it is in mph.
std::optional<double> event_spacing_plausible(const SpeedSpacing& c, std::optional<SpeedAt> prev,
                                              SpeedAt cur, std::optional<SpeedAt> next) {
  // A step exists only when the source has two samples or more, so both calls in
  // speed_resolution_at_fix pass at least one neighbour once this test is passed.
  if (!c.step_mph || !c.gap_ms) return std::nullopt;
  const double half_step = 0.5 * *c.step_mph;
  const double gap = *c.gap_ms;
  auto time_of = [](const std::optional<SpeedAt>& s) -> std::optional<double> {
    if (!s) return std::nullopt;
    return s->t;
  };
  if (!spacing_gaps_plausible(gap, time_of(prev), cur.t, time_of(next))) return std::nullopt;
  // With one neighbour there is no curve to fit, so half the change towards it is added. With a
  // smallest step of 0.1 mph, a point at 60 beside one at 59 gives 0.05 + 0.5 = 0.55 mph.
  if (prev && !next) return std::max(half_step + 0.5 * std::fabs(cur.mph - prev->mph), 0.1);
  if (next && !prev) return std::max(half_step + 0.5 * std::fabs(cur.mph - next->mph), 0.1);
  const double g1 = cur.t - prev->t;
  const double g2 = next->t - cur.t;
  const double s1 = (cur.mph - prev->mph) / g1;
  const double s2 = (next->mph - cur.mph) / g2;
  // The second divided difference of the three samples: the coefficient of the squared term in the
  // parabola through them, in mph per ms squared. It is positive where the speed curve bends
  // upwards.
  const double curvature = (s2 - s1) / (g1 + g2);
  double lowest = std::min(prev->mph, next->mph);
  // Only a parabola that opens upwards can dip below its outer samples. Speeds 52, 50, 50 at 0,
  // 100, 200 ms give a = 0.0001 and a slope of -0.03 at the first, so the vertex lies at 150 ms
  // with 49.75 mph, 0.25 below the middle point.
  if (curvature > 0.0) {
    // Vertex of the parabola through the three samples.
    const double a = curvature;
    const double slope_at_prev = s1 - a * g1;  // derivative at prev of the parabola
    const double vertex_t = prev->t - slope_at_prev / (2.0 * a);
    // A vertex outside the two neighbours is extrapolation, so it does not lower the minimum.
    if (vertex_t > prev->t && vertex_t < next->t) {
      const double dt = vertex_t - prev->t;
      lowest = std::min(lowest, prev->mph + slope_at_prev * dt + a * dt * dt);
    }
  }
  const double half_gap = 0.5 * gap;
  // Takes the larger of the bend over half the accepted gap (not the actual spacing) and the drop
  // to the lowest speed nearby, on top of half a step. The result is at least 0.1 mph.
  return std::max(half_step + std::max(half_gap * half_gap * std::fabs(curvature),
                                       std::max(cur.mph - lowest, 0.0)),
                  0.1);
}

}  // namespace

// Both ends are included, and NaN fails the comparisons, so callers need no separate test for it.
bool plausible_kmh(double kmh) { return kmh >= 0.0 && kmh <= kMaxKmh; }

// A pedal reading as percent: 0 to 100 as it is, up to 105 as 100; none
// for any other reading.
std::optional<double> pedal_percent(double v) {
  // Written as a negated comparison so that NaN is refused too. A reading of 102 becomes 100,
  // while 106 and -1 give none.
  if (!(v >= 0.0) || v > kPedalOverreadPercent) return std::nullopt;
  return std::min(v, 100.0);
}

// A fix's GPS speed when it has one and it is finite.
std::optional<double> finite_speed(const LapStreamFix& f) {
  return f.speed && std::isfinite(*f.speed) ? f.speed : std::nullopt;
}

SeriesRef series_ref(std::span<const TimedSample> s, double period, bool ordered) {
  // The span and the cursor only point at the samples, so these must outlive the reference.
  // `period` and `ordered` must describe this same series; they are not checked here.
  return {s, period, SampleCursor(s, period, SampleMode::Linear, ordered)};
}
SeriesRef series_ref(std::span<const TimedSample> s) {
  // Works out both figures from the series itself; callers that already know them use the other
  // overload and save that work.
  return series_ref(s, median_sample_interval_ms(s), sample_times_ordered(s));
}

std::optional<double> sample_series_at(const SeriesRef& r, std::int64_t t) {
  // The cursor is mutable and may step on although `r` is const, so one reference must not be read
  // from two threads at once.
  return r.cursor.at(t);
}

// The first (last) sample when t lies at most a second before (after) the
// series.
std::optional<double> held_edge(const SeriesRef& r, std::int64_t t) {
  if (r.s.empty()) return std::nullopt;
  // The limit is inclusive: with a last sample at 90000 ms, 91000 still reads it and 91001 does
  // not. The saturating subtraction keeps times near the 64-bit limits from overflowing.
  if (t < r.s.front().timestamp_ms && saturating_sub(r.s.front().timestamp_ms, t) <= kHoldEdgeMs)
    return r.s.front().value;
  if (t > r.s.back().timestamp_ms && saturating_sub(t, r.s.back().timestamp_ms) <= kHoldEdgeMs)
    return r.s.back().value;
  return std::nullopt;
}

std::optional<double> value_or_held_edge(const SeriesRef& r, std::int64_t t) {
  // The edge is held only outside the series, so a time within it that the cursor gives no value
  // for stays without one.
  if (auto v = sample_series_at(r, t)) return v;
  return held_edge(r, t);
}

SpeedPick speed_at_time(const SeriesRef& v, std::int64_t t, std::optional<double> gps_mps) {
  // Speeds come in as m/s and are judged in km/h. An implausible GPS speed is treated below as if
  // there were none.
  const std::optional<double> g = gps_mps ? std::optional(*gps_mps * 3.6) : std::nullopt;
  const bool gps_usable = g && plausible_kmh(*g);
  if (auto c = sample_series_at(v, t)) {
    const double kmh = *c * 3.6;
    if (plausible_kmh(kmh)) {
      // A channel near standstill while GPS shows 18 km/h (5 m/s) or more is taken as stuck. A
      // channel at 0.5 with GPS at 20 gives GPS, but a channel at 1.5 with GPS at 100 still gives
      // the channel.
      if (gps_usable && kmh <= 1.0 && *g >= 18.0) return {SpeedSource::Gps, *g};
      return {SpeedSource::Channel, kmh};
    }
    // An implausible channel reading can be replaced only by GPS; the held edge is not tried,
    // because the series does have a value here.
    if (gps_usable) return {SpeedSource::Gps, *g};
    return {};
  }
  if (gps_usable) return {SpeedSource::Gps, *g};
  // The held edge comes last, so outside the channel's samples a usable GPS speed is preferred to
  // a repeated reading.
  if (const auto edge = held_edge(v, t); edge && plausible_kmh(*edge * 3.6))
    return {SpeedSource::HeldEdge, *edge * 3.6};
  return {};
}

// Per point: whether the speed read at its time is its GPS fix's.
std::vector<bool> speeds_from_gps(std::span<const LapStreamFix> pseudo, const SeriesRef& speed) {
  // Asks the same picker as the speed itself, so the two cannot disagree; a held edge or no speed
  // at all gives false.
  std::vector<bool> out;
  out.reserve(pseudo.size());
  for (const LapStreamFix& f : pseudo)
    out.push_back(speed_at_time(speed, f.timestamp_ms, f.speed).source == SpeedSource::Gps);
  return out;
}

bool brake_unit_supported(const AnalysisStoredLap& lap) {
  if (!lap.brake_unit || trim_unicode_whitespace(*lap.brake_unit).empty()) return true;
  return classify_channel_unit(std::string_view(*lap.brake_unit), {}).has_value();
}

bool yaw_in_lap(const AnalysisStoredLap& stored) {
  return std::any_of(stored.channels[kYawRate].begin(), stored.channels[kYawRate].end(),
                     [&](const TimedSample& x) {
                       // The stored samples are lap-relative, so the lap runs from 0 to its time,
                       // both ends included. One such sample is enough, and a NaN value does not
                       // pass the comparison.
                       return std::fabs(x.value) <= kMaxYawRate && x.timestamp_ms >= 0 &&
                              x.timestamp_ms <= stored.time_ms;
                     });
}

std::vector<TimedSample> lap_speed_samples(std::span<const TimedSample> speed_mps,
                                           std::int64_t lap_start, std::int64_t lap_end) {
  std::vector<TimedSample> speeds;
  for (const TimedSample& x : speed_mps) {
    // Tests every sample instead of searching for the window, so the series need not be sorted;
    // samples exactly on either bound are kept.
    if (x.timestamp_ms < lap_start || x.timestamp_ms > lap_end) continue;
    if (const auto kept = speed_sample_in_range(x)) speeds.push_back(*kept);
  }
  return speeds;
}

std::vector<std::optional<double>> speed_resolution_per_point(
    std::span<const LapStreamFix> fixes, std::span<const double> speed_mph,
    const SeriesRef& view_speed, const SeriesRef& own_speed,
    const SpeedResolutionContext& context) {
  std::vector<std::optional<double>> result;
  reserve_prefaulted(result, fixes.size());
  // Every point starts without a resolution and keeps none if it is skipped below or has no entry
  // in speed_mph.
  result.resize(fixes.size());
  // The first GPS slot not before the point: the points rise, and so does it.
  const std::vector<std::size_t>& index = context.gps_index;
  std::size_t slot = 0;
  for (std::size_t i = 0; i < fixes.size() && i < speed_mph.size(); ++i) {
    const std::int64_t t = fixes[i].timestamp_ms;
    const std::optional<double> g = fixes[i].speed;
    const SpeedSource source = speed_at_time(view_speed, t, g).source;
    // The lap's view can also reach into neighbouring laps, so a point may have a channel speed
    // there and only a GPS speed from the lap's own samples. Spacing is judged only where both
    // agree on the source.
    if (source != speed_at_time(own_speed, t, g).source) continue;
    while (slot < index.size() && index[slot] < i) ++slot;
    // With GPS speeds at points 0, 2 and 5, point 3 stops at slot 2 (point 5) and is not on a fix,
    // while point 2 stops at slot 1 and is.
    const bool on_fix = slot < index.size() && index[slot] == i;
    result[i] = speed_resolution_at_fix(context, source, {static_cast<double>(t), speed_mph[i]},
                                        slot, on_fix);
  }
  return result;
}

SpeedResolutionContext speed_resolution_context(std::span<const TimedSample> speed_mps,
                                                std::int64_t lap_start, std::int64_t lap_end,
                                                std::span<const LapStreamFix> fixes) {
  SpeedResolutionContext c;
  // The window takes in one sample beyond each end where there is one, so points near the lap's
  // start and finish can have neighbours on both sides.
  const auto [a, b] = source_window(speed_mps, lap_start, lap_end);
  reserve_prefaulted(c.channel, b - a);
  const auto with_speed =
      static_cast<std::size_t>(std::count_if(fixes.begin(), fixes.end(), [](const LapStreamFix& f) {
        return f.speed && std::isfinite(*f.speed);
      }));
  reserve_prefaulted(c.gps, with_speed);
  reserve_prefaulted(c.gps_index, with_speed);
  for (std::size_t i = a; i < b; ++i) {
    if (std::isfinite(speed_mps[i].value)) {
      c.channel.push_back(
          {static_cast<double>(speed_mps[i].timestamp_ms), speed_mps[i].value * kMphPerMps});
    }
  }
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    if (fixes[i].speed && std::isfinite(*fixes[i].speed)) {
      // The two lists grow together: entry k of gps is the speed of fixes[gps_index[k]]. The index
      // rises, which the forward walk in speed_resolution_per_point relies on.
      c.gps.push_back({static_cast<double>(fixes[i].timestamp_ms), *fixes[i].speed * kMphPerMps});
      c.gps_index.push_back(i);
    }
  }
  // The spacings are taken from the finished lists, so this has to follow both loops.
  c.channel_spacing = spacing_context(c.channel);
  c.gps_spacing = spacing_context(c.gps);
  return c;
}

std::optional<double> speed_resolution_at_fix(const SpeedResolutionContext& c, SpeedSource source,
                                              SpeedAt point, std::size_t gps_slot,
                                              bool on_gps_fix) {
  if (source == SpeedSource::Channel && !c.channel.empty()) {
    const auto it = std::lower_bound(c.channel.begin(), c.channel.end(), point.t,
                                     [](const SpeedAt& x, double v) { return x.t < v; });
    std::size_t k = static_cast<std::size_t>(it - c.channel.begin());
    // Moves to the nearer sample, the earlier one on a tie. With samples at 0 and 100, a point at
    // 40 finds the second and steps back to the first, so it has no previous neighbour and 100 as
    // its next. Past the end it takes the last sample, which exists because the list is not empty.
    if (k == c.channel.size() ||
        (k > 0 && point.t - c.channel[k - 1].t <= c.channel[k].t - point.t))
      --k;
    const std::optional<SpeedAt> prev = k > 0 ? std::optional(c.channel[k - 1]) : std::nullopt;
    const std::optional<SpeedAt> next =
        k + 1 < c.channel.size() ? std::optional(c.channel[k + 1]) : std::nullopt;
    // The point stands in for its nearest sample, whose own speed is not used; only the samples on
    // either side of it are.
    return event_spacing_plausible(c.channel_spacing, prev, point, next);
  }
  if (source == SpeedSource::Gps) {
    const std::size_t k = std::min(gps_slot, c.gps.size());
    const std::optional<SpeedAt> prev = k > 0 ? std::optional(c.gps[k - 1]) : std::nullopt;
    // On a fix, the slot is the point itself and the next neighbour is one further; between fixes,
    // the slot already is the next neighbour.
    const std::size_t after = on_gps_fix ? k + 1 : k;
    const std::optional<SpeedAt> next =
        after < c.gps.size() ? std::optional(c.gps[after]) : std::nullopt;
    return event_spacing_plausible(c.gps_spacing, prev, point, next);
  }
  return std::nullopt;
}

std::vector<std::int64_t> gps_speed_fix_times(std::span<const GPSPoint> fixes) {
  std::vector<std::int64_t> times;
  for (const GPSPoint& f : fixes) {
    // Uses the same range as speed_at_time, so a time listed here is one whose GPS speed that
    // method would accept.
    if (f.speed && plausible_kmh(*f.speed * 3.6)) times.push_back(f.timestamp_ms);
  }
  return times;
}

std::vector<double> speed_mph_per_point(std::span<const LapStreamFix> fixes) {
  // With an empty channel series there is no reading and no edge to hold, so the picker is left
  // with the fix's own GPS speed or nothing.
  const SeriesRef none{};
  std::vector<double> out;
  out.reserve(fixes.size());
  for (const LapStreamFix& f : fixes) {
    const SpeedPick pick = speed_at_time(none, f.timestamp_ms, f.speed);
    // -1 marks a point without a usable speed, which no real speed can equal as plausible ones
    // start at 0. Otherwise km/h goes back to m/s and then to mph: 36 km/h is 10 m/s, about 22.4
    // mph.
    out.push_back(pick.source == SpeedSource::Gps ? pick.kmh / 3.6 * kMphPerMps : -1.0);
  }
  return out;
}

}  // namespace telemetry
