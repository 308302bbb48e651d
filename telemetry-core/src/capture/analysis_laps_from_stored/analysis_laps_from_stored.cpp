#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <span>

#include "capture/analysis_laps_from_stored/analysis_laps_from_stored_internal.h"
#include "channels/catalogue.h"
#include "gps/fix_rules.h"
#include "telemetry/channels/units.h"
#include "telemetry/gps/fix_windows.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/lap_stream/lap_stream.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/units.h"
#include "telemetry/stored/full_rate_fixes.h"
#include "util/large_pages.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

constexpr std::int64_t kLapGapMs = 1'000'000'000;
constexpr std::int64_t kHoldEdgeMs = 1000;
constexpr double kMaxYawRate = 500.0;
constexpr double kMaxKmh = 500.0;
// A pedal sensor may read a little past its full scale when the pedal is at
// the stop (a touring car's throttle reads 100.06-100.25 % flat out); such a
// reading is full scale, while one farther out tells nothing.
constexpr double kPedalOverreadPercent = 105.0;

std::int64_t add(std::int64_t a, std::int64_t b) { return saturating_add(a, b); }

// Positions in a time-sorted list (samples or fixes): the first entry at or
// after `t`, and the first entry after `t`.
template <class T>
std::size_t first_at_or_after(std::span<const T> s, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(s.begin(), s.end(), [t](const T& x) { return x.timestamp_ms < t; }) -
      s.begin());
}
template <class T>
std::size_t first_after(std::span<const T> s, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(s.begin(), s.end(), [t](const T& x) { return x.timestamp_ms <= t; }) -
      s.begin());
}

bool plausible_kmh(double kmh) { return kmh >= 0.0 && kmh <= kMaxKmh; }

// A pedal reading as percent: 0 to 100 as it is, up to 105 as 100; none
// for any other reading.
std::optional<double> pedal_percent(double v) {
  if (v >= 0.0 && v <= 100.0) return v;
  if (v > 100.0 && v <= kPedalOverreadPercent) return 100.0;
  return std::nullopt;
}

// A fix's GPS speed when it has one and it is finite.
std::optional<double> finite_speed(const LapStreamFix& f) {
  return f.speed && std::isfinite(*f.speed) ? f.speed : std::nullopt;
}

// A time-sorted series with its median step, for reading values at times.
// The points of a lap read it at times that mostly go forward, so a cursor
// steps on from the last bracket (its answers are sample_stream_at's).
struct SeriesRef {
  std::span<const TimedSample> s;
  double period = 0.0;
  mutable SampleCursor cursor;
};
SeriesRef series_ref(std::span<const TimedSample> s, double period, bool ordered) {
  return {s, period, SampleCursor(s, period, SampleMode::Linear, ordered)};
}
SeriesRef series_ref(std::span<const TimedSample> s) {
  return series_ref(s, median_sample_interval_ms(s), sample_times_ordered(s));
}

std::optional<double> sample_series_at(const SeriesRef& r, std::int64_t t) {
  return r.cursor.at(t);
}

// The value at t, else the first (last) sample when t lies at most a second
// before (after) the series.
std::optional<double> value_or_held_edge(const SeriesRef& r, std::int64_t t,
                                         bool held_non_negative) {
  if (auto v = sample_series_at(r, t)) return v;
  if (r.s.empty()) return std::nullopt;
  std::optional<double> held;
  if (t < r.s.front().timestamp_ms && saturating_sub(r.s.front().timestamp_ms, t) <= kHoldEdgeMs) {
    held = r.s.front().value;
  } else if (t > r.s.back().timestamp_ms &&
             saturating_sub(t, r.s.back().timestamp_ms) <= kHoldEdgeMs) {
    held = r.s.back().value;
  }
  if (held && held_non_negative && !(*held >= 0.0)) return std::nullopt;
  return held;
}

struct SpeedPick {
  SpeedSource source = SpeedSource::None;
  double kmh = 0.0;
};

SpeedPick speed_at_time(const SeriesRef& v, std::int64_t t, std::optional<double> gps_mps) {
  const std::optional<double> g = gps_mps ? std::optional(*gps_mps * 3.6) : std::nullopt;
  const bool gps_usable = g && plausible_kmh(*g);
  if (auto c = sample_series_at(v, t)) {
    const double kmh = *c * 3.6;
    if (plausible_kmh(kmh)) {
      if (gps_usable && kmh <= 1.0 && *g >= 18.0) return {SpeedSource::Gps, *g};
      return {SpeedSource::Channel, kmh};
    }
    if (gps_usable) return {SpeedSource::Gps, *g};
    return {};
  }
  if (gps_usable) return {SpeedSource::Gps, *g};
  if (v.s.empty()) return {};
  std::optional<double> edge;
  if (t < v.s.front().timestamp_ms && saturating_sub(v.s.front().timestamp_ms, t) <= kHoldEdgeMs) {
    edge = v.s.front().value * 3.6;
  } else if (t > v.s.back().timestamp_ms &&
             saturating_sub(t, v.s.back().timestamp_ms) <= kHoldEdgeMs) {
    edge = v.s.back().value * 3.6;
  }
  if (edge && plausible_kmh(*edge)) return {SpeedSource::HeldEdge, *edge};
  return {};
}

// Per point: whether the speed read at its time is its GPS fix's.
std::vector<bool> speeds_from_gps(std::span<const LapStreamFix> pseudo, const SeriesRef& speed) {
  std::vector<bool> out;
  out.reserve(pseudo.size());
  for (const LapStreamFix& f : pseudo)
    out.push_back(speed_at_time(speed, f.timestamp_ms, f.speed).source == SpeedSource::Gps);
  return out;
}

// Sorts by time (stable) and keeps the first sample of every time.
bool time_less(const TimedSample& a, const TimedSample& b) {
  return a.timestamp_ms < b.timestamp_ms;
}

// A stable sort by time; series that are in time order already (the usual
// case) are left as they are, which is what the sort would give.
void stable_sort_by_time(std::vector<TimedSample>& s) {
  if (!std::is_sorted(s.begin(), s.end(), time_less))
    std::stable_sort(s.begin(), s.end(), time_less);
}

void sort_keep_first(std::vector<TimedSample>& s) {
  stable_sort_by_time(s);
  s.erase(std::unique(s.begin(), s.end(),
                      [](const TimedSample& a, const TimedSample& b) {
                        return a.timestamp_ms == b.timestamp_ms;
                      }),
          s.end());
}

void drop_wild_yaw(std::vector<TimedSample>& s) {
  std::erase_if(s, [](const TimedSample& x) { return std::fabs(x.value) > kMaxYawRate; });
}

bool brake_unit_supported(const AnalysisStoredLap& lap) {
  if (!lap.brake_unit || trim_unicode_whitespace(*lap.brake_unit).empty()) return true;
  return classify_channel_unit(std::string_view(*lap.brake_unit), {}).has_value();
}

std::int64_t latest_sample_time(const AnalysisStoredLap& lap) {
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  for (const GPSPoint& f : lap.fixes) latest = std::max(latest, f.timestamp_ms);
  for (const auto& series : lap.channels) {
    for (const TimedSample& s : series) latest = std::max(latest, s.timestamp_ms);
  }
  return latest >= 1 ? latest : 0;
}

// ---- Brake as pedal percentage ------------------------------------------------------------

struct BrakeEntry {
  std::size_t lap = 0;
  std::int64_t t = 0;
  double value = 0.0;
};

std::vector<std::vector<TimedSample>> prepare_brake(std::span<const AnalysisStoredLap> laps) {
  std::vector<BrakeEntry> entries;
  std::map<std::optional<std::string>, std::vector<std::size_t>> groups;
  std::vector<double> raw;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (!brake_unit_supported(laps[i])) continue;
    for (const TimedSample& s : laps[i].channels[kBrake]) {
      if (!std::isfinite(s.value)) continue;
      groups[laps[i].brake_unit].push_back(entries.size());
      entries.push_back({i, s.timestamp_ms, 0.0});
      raw.push_back(s.value);
    }
  }
  std::vector<std::size_t> pool_entries;
  std::vector<TimedSample> pool;
  for (const auto& [unit, members] : groups) {
    std::vector<TimedSample> values;
    values.reserve(members.size());
    for (std::size_t m : members) values.push_back({0, raw[m]});
    const std::optional<std::string_view> u =
        unit ? std::optional<std::string_view>(*unit) : std::nullopt;
    const auto kind = classify_channel_unit(u, values);
    if (!kind) continue;
    const UnitFamily family = unit_family_of(*kind);
    const auto conversion = unit_scale_and_offset(family, u);
    if (!conversion) continue;
    for (std::size_t k = 0; k < members.size(); ++k) {
      const auto c = converted_sample(values[k], *conversion, family);
      if (!c) continue;
      if (*kind == ChannelKind::BrakeSwitch) {
        entries[members[k]].value = c->value > 0.5 ? 100.0 : 0.0;
      } else if (*kind == ChannelKind::BrakePressure) {
        pool_entries.push_back(members[k]);
        pool.push_back({0, c->value});
      } else {
        entries[members[k]].value = c->value;
      }
    }
  }
  if (!pool.empty()) {
    const std::vector<TimedSample> percent = percent_of_full_scale(pool, infer_value_scale(pool));
    for (std::size_t k = 0; k < pool_entries.size() && k < percent.size(); ++k) {
      entries[pool_entries[k]].value = percent[k].value;
    }
  }
  std::vector<std::vector<TimedSample>> out(laps.size());
  for (const BrakeEntry& e : entries) out[e.lap].push_back({e.t, e.value});
  return out;
}

// ---- Session values -----------------------------------------------------------------------

bool any_above(std::span<const TimedSample> s, double threshold, double scale = 1.0) {
  return std::any_of(s.begin(), s.end(), [&](const TimedSample& x) {
    return std::isfinite(x.value) && std::fabs(x.value * scale) > threshold;
  });
}

struct SessionStage {
  std::vector<AnalysisStoredLap> laps;  // ordered, one per number
  std::vector<std::int64_t> offsets;
  std::vector<std::vector<TimedSample>> brake;  // prepared, lap-relative
  LapSeries series;                             // session time line
  // Per channel of `series`: its median step and whether its times never go
  // back. Both depend on the times alone, which a lap's view keeps.
  std::array<double, kChannelCount> periods{};
  std::array<bool, kChannelCount> ordered{};
  SessionRoleFlags flags;
};

AnalysisStoredLap with_full_rate_applied(AnalysisStoredLap lap);

// Takes the laps over: each lap's samples are held once, in the session.
// `at_own_starts`: every lap has a start and lies there on the time line,
// overlapping laps included; otherwise `lap_time_offsets` places them.
SessionStage build_session(std::vector<AnalysisStoredLap> input,
                           std::optional<std::string_view> steering_unit,
                           bool at_own_starts = false) {
  SessionStage s;
  s.laps.reserve(input.size());
  // A lap without full-rate data comes out of the application unchanged.
  for (AnalysisStoredLap& l : input) s.laps.push_back(with_full_rate_applied(std::move(l)));
  input = {};
  std::stable_sort(
      s.laps.begin(), s.laps.end(),
      [](const AnalysisStoredLap& a, const AnalysisStoredLap& b) { return a.number < b.number; });
  s.laps.erase(std::unique(s.laps.begin(), s.laps.end(),
                           [](const AnalysisStoredLap& a, const AnalysisStoredLap& b) {
                             return a.number == b.number;
                           }),
               s.laps.end());
  if (at_own_starts) {
    s.offsets.reserve(s.laps.size());
    for (const AnalysisStoredLap& l : s.laps) s.offsets.push_back(l.start_ms.value_or(0));
  } else {
    s.offsets = lap_time_offsets(s.laps);
  }
  SessionChannels channels = session_channel_series(s.laps, s.offsets);
  s.series = std::move(channels.series);
  s.brake = std::move(channels.prepared_brake);
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    s.periods[c] = median_sample_interval_ms(s.series[c]);
    s.ordered[c] = sample_times_ordered(s.series[c]);
  }

  double steering_scale = 1.0;
  if (steering_unit && !normalize_unit_token(*steering_unit).empty()) {
    if (auto u = unit_scale_and_offset(UnitFamily::Angle, *steering_unit))
      steering_scale = u->scale;
  }
  s.flags.brake = any_above(s.series[kBrake], 5.0);
  s.flags.throttle = any_above(s.series[kThrottle], 10.0);
  s.flags.steering = any_above(s.series[kSteering], 5.0, steering_scale);
  s.flags.lat_g = any_above(s.series[kLatG], 0.05);
  s.flags.lon_g = any_above(s.series[kLonG], 0.05);
  return s;
}

// The stored lap's series on the session time line, its brake prepared,
// written into `out` (whose room is kept from lap to lap).
void lap_channel_series(const AnalysisStoredLap& lap, std::int64_t offset,
                        std::span<const TimedSample> brake, LapSeries& out) {
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    const std::span<const TimedSample> src =
        c == kBrake ? brake : std::span<const TimedSample>(lap.channels[c]);
    out[c].clear();
    if (out[c].capacity() < src.size()) reserve_prefaulted(out[c], src.size());
    for (const TimedSample& x : src) {
      if (std::isfinite(x.value)) out[c].push_back({add(offset, x.timestamp_ms), x.value});
    }
    sort_keep_first(out[c]);
  }
  drop_wild_yaw(out[kYawRate]);
}

LapSeries lap_channel_series(const AnalysisStoredLap& lap, std::int64_t offset,
                             std::span<const TimedSample> brake) {
  LapSeries out;
  lap_channel_series(lap, offset, brake, out);
  return out;
}

// The first position at or after `from` of a time-sorted series whose time
// is not before t: strides that double from `from`, then a search within the
// last stride. Reading rising times costs a few steps each, not a search of
// the whole series.
std::size_t first_not_before(std::span<const TimedSample> s, std::size_t from, std::int64_t t) {
  std::size_t lo = from;
  std::size_t hi = from;
  std::size_t stride = 1;
  while (hi < s.size() && s[hi].timestamp_ms < t) {
    lo = hi + 1;
    hi += stride;
    stride *= 2;
  }
  hi = std::min(hi, s.size());
  const auto at = std::lower_bound(
      s.begin() + static_cast<std::ptrdiff_t>(lo), s.begin() + static_cast<std::ptrdiff_t>(hi), t,
      [](const TimedSample& x, std::int64_t v) { return x.timestamp_ms < v; });
  return static_cast<std::size_t>(at - s.begin());
}

// The stretch of a time-sorted series that readings at times in [from, to]
// reach: every sample of the last time before `from` through every sample of
// the first time after `to`. A reading there brackets, holds an edge and
// finds its window as it would on the whole series.
std::pair<std::size_t, std::size_t> reach_of(std::span<const TimedSample> s, std::int64_t from,
                                             std::int64_t to) {
  const auto before = [&](std::int64_t t) { return first_at_or_after(s, t); };
  const auto through = [&](std::int64_t t) { return first_after(s, t); };
  const std::size_t first = before(from);
  const std::size_t a = first > 0 ? before(s[first - 1].timestamp_ms) : 0;
  const std::size_t last = through(to);
  const std::size_t b = last < s.size() ? through(s[last].timestamp_ms) : s.size();
  return {a, std::max(a, b)};
}

using SeriesSpans = std::array<std::span<const TimedSample>, kChannelCount>;

// `channel_source_samples` over series held anywhere.
ChannelSourceSamples source_samples_of(const SeriesSpans& series, std::int64_t lap_start,
                                       std::int64_t lap_end, std::span<const std::int64_t> axis_t,
                                       const ChannelRoleAvailability& roles) {
  ChannelSourceSamples samples;
  const auto role_samples = [&](const std::optional<bool>& available, AnalysisChannel c) {
    return available.value_or(false)
               ? native_series_in_window(series[c], lap_start, lap_end, axis_t)
               : std::nullopt;
  };
  samples.brake = role_samples(roles.brake, kBrake);
  samples.throttle = role_samples(roles.throttle, kThrottle);
  samples.steering = role_samples(roles.steering, kSteering);
  samples.lat_g = role_samples(roles.lat_g, kLatG);
  samples.lon_g = role_samples(roles.lon_g, kLonG);
  return samples;
}

// A lap's view of the session series: of each, the stretch the lap's
// readings at times in [from, to] reach, with the lap's own values at the
// lap's sample times. A stretch is copied only when some value differs, and
// only the stretch: laps that overlap on the time line each pay for their
// own stretch, never for the whole session. Both are sorted by time and the
// lap's times differ, so each time's samples lie after the previous time's.
struct LapView {
  SeriesSpans series;
  std::array<std::vector<TimedSample>, kChannelCount> patched;
};

// What one lap's assembly works in, kept from lap to lap so that a session
// of many laps asks for its room once.
struct LapScratch {
  LapSeries own;
  LapView view;
};

void fill_lap_view(LapView& view, const LapSeries& session, const LapSeries& lap,
                   std::int64_t from, std::int64_t to) {
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    const auto [a, b] = reach_of(session[c], from, to);
    const std::span<const TimedSample> stretch =
        std::span<const TimedSample>(session[c]).subspan(a, b - a);
    view.series[c] = stretch;
    if (stretch.empty()) continue;
    std::vector<TimedSample>& copy = view.patched[c];
    copy.clear();
    std::size_t pos = 0;
    for (const TimedSample& x : lap[c]) {
      if (x.timestamp_ms < stretch.front().timestamp_ms) continue;
      if (x.timestamp_ms > stretch.back().timestamp_ms) break;
      const std::size_t lo = first_not_before(stretch, pos, x.timestamp_ms);
      std::size_t hi = lo;
      while (hi < stretch.size() && stretch[hi].timestamp_ms == x.timestamp_ms) ++hi;
      pos = hi;
      for (std::size_t k = lo; k < hi; ++k) {
        const double current = copy.empty() ? stretch[k].value : copy[k].value;
        if (current == x.value) continue;  // NaN never equals: patched
        if (copy.empty()) {
          if (copy.capacity() < stretch.size()) reserve_prefaulted(copy, stretch.size());
          copy.assign(stretch.begin(), stretch.end());
          view.series[c] = copy;
        }
        for (std::size_t j = lo; j < hi; ++j) copy[j].value = x.value;
        break;
      }
    }
  }
}

bool role_has_samples(const AnalysisStoredLap& lap, AnalysisChannel c) {
  return std::any_of(lap.channels[c].begin(), lap.channels[c].end(), [&](const TimedSample& x) {
    return std::isfinite(x.value) && x.timestamp_ms >= 0 && x.timestamp_ms <= lap.time_ms;
  });
}

std::optional<GChannelOrigin> provenance(ChannelOrigin o) {
  switch (o) {
    case ChannelOrigin::Measured:
      return GChannelOrigin::Imu;
    case ChannelOrigin::GpsDerived:
      return GChannelOrigin::GpsDerived;
    case ChannelOrigin::Unknown:
      break;
  }
  return std::nullopt;
}

std::pair<std::size_t, std::size_t> source_window(std::span<const TimedSample> s,
                                                  std::int64_t start, std::int64_t end) {
  const std::size_t before = first_at_or_after(s, start);
  const std::size_t through = first_after(s, end);
  const std::size_t first = before > 0 ? before - 1 : 0;
  const std::size_t last = std::min(through + 1, s.size());
  return {first, std::max(first, last)};
}

std::vector<std::int64_t> window_times(std::span<const TimedSample> s, std::int64_t start,
                                       std::int64_t end) {
  const auto [a, b] = source_window(s, start, end);
  std::vector<std::int64_t> out;
  reserve_prefaulted(out, b - a);
  for (std::size_t i = a; i < b; ++i) out.push_back(saturating_sub(s[i].timestamp_ms, start));
  return out;
}

struct ViewRefs {
  std::array<SeriesRef, kChannelCount> r;
};

void push_analysis_point(LapTelemetryData& out, std::int64_t lap_start, const ViewRefs& view,
                         std::int64_t t, double d, std::optional<double> gps_mps) {
  out.t.push_back(saturating_sub(t, lap_start));
  out.d.push_back(d);
  const SpeedPick speed = speed_at_time(view.r[kSpeedMps], t, gps_mps);
  out.speed.push_back(speed.source == SpeedSource::None ? 0.0 : speed.kmh / 3.6 * kMphPerMps);
  const auto pedal = [&](AnalysisChannel c) {
    const auto v = value_or_held_edge(view.r[c], t, true);
    return v ? pedal_percent(*v).value_or(0.0) : 0.0;
  };
  out.brake.push_back(pedal(kBrake));
  out.throttle.push_back(pedal(kThrottle));
  const auto g = [&](AnalysisChannel c) {
    const auto v = value_or_held_edge(view.r[c], t, false);
    return v && std::fabs(*v) <= 10.0 ? *v : 0.0;
  };
  out.lat_g.push_back(g(kLatG));
  out.lon_g.push_back(g(kLonG));
  out.steering.push_back(value_or_held_edge(view.r[kSteering], t, false).value_or(0.0));
  if (!view.r[kYawRate].s.empty())
    out.yaw_rate.push_back(value_or_held_edge(view.r[kYawRate], t, false));
}

// Room for n points in every per-point list push_analysis_point fills (and
// the positions), asked for at once.
void reserve_analysis_points(LapTelemetryData& out, const ViewRefs& view, std::size_t n) {
  for (std::vector<double>* v : {&out.d, &out.speed, &out.brake, &out.throttle, &out.lat_g,
                                 &out.lon_g, &out.steering, &out.lat, &out.lon})
    reserve_prefaulted(*v, n);
  reserve_prefaulted(out.t, n);
  if (!view.r[kYawRate].s.empty()) reserve_prefaulted(out.yaw_rate, n);
}

double largest_distance(std::span<const double> d) {
  double m = 0.0;
  for (double x : d) {
    if (!std::isnan(x)) m = std::max(m, x);
  }
  return m;
}

// ---- Speed resolution ----------------------------------------------------------------------

SpeedSpacing spacing_context(std::span<const SpeedAt> samples) {
  SpeedSpacing c;
  // The positive steps between the samples' whole-millisecond times, for
  // their median (median_sample_interval_s over those times).
  std::vector<std::int64_t> deltas;
  reserve_prefaulted(deltas, samples.size());
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const auto a = static_cast<std::int64_t>(samples[i - 1].t);
    const auto b = static_cast<std::int64_t>(samples[i].t);
    if (b > a) deltas.push_back(saturating_sub(b, a));
    const double step = std::fabs(samples[i].mph - samples[i - 1].mph);
    if (step > 0.0 && (!c.step_mph || step < *c.step_mph)) c.step_mph = step;
  }
  if (!deltas.empty()) {
    const auto mid = deltas.begin() + static_cast<std::ptrdiff_t>(deltas.size() / 2);
    std::nth_element(deltas.begin(), mid, deltas.end());
    const double median = static_cast<double>(*mid) / 1000.0;
    c.gap_ms = std::max(3.0 * median * 1000.0, 1500.0);
  }
  return c;
}

// Whether the point's speed is plausible given its neighbours' spacing, and
// how uncertain it is in mph.
std::optional<double> event_spacing_plausible(const SpeedSpacing& c, std::optional<SpeedAt> prev,
                                              SpeedAt cur, std::optional<SpeedAt> next) {
  if (!c.step_mph || !c.gap_ms) return std::nullopt;
  const double half_step = 0.5 * *c.step_mph;
  const double gap = *c.gap_ms;
  auto time_of = [](const std::optional<SpeedAt>& s) -> std::optional<double> {
    if (!s) return std::nullopt;
    return s->t;
  };
  if (!spacing_gaps_plausible(gap, time_of(prev), cur.t, time_of(next))) return std::nullopt;
  if (prev && !next) return std::max(half_step + 0.5 * std::fabs(cur.mph - prev->mph), 0.1);
  if (next && !prev) return std::max(half_step + 0.5 * std::fabs(cur.mph - next->mph), 0.1);
  const double g1 = cur.t - prev->t;
  const double g2 = next->t - cur.t;
  const double s1 = (cur.mph - prev->mph) / g1;
  const double s2 = (next->mph - cur.mph) / g2;
  const double curvature = (s2 - s1) / (g1 + g2);
  double lowest = std::min(prev->mph, next->mph);
  if (curvature > 0.0) {
    // Vertex of the parabola through the three samples.
    const double a = curvature;
    const double slope_at_prev = s1 - a * g1;  // derivative at prev of the parabola
    const double vertex_t = prev->t - slope_at_prev / (2.0 * a);
    if (vertex_t > prev->t && vertex_t < next->t) {
      const double dt = vertex_t - prev->t;
      lowest = std::min(lowest, prev->mph + slope_at_prev * dt + a * dt * dt);
    }
  }
  const double half_gap = 0.5 * gap;
  return std::max(half_step + std::max(half_gap * half_gap * std::fabs(curvature),
                                       std::max(cur.mph - lowest, 0.0)),
                  0.1);
}

// Per point: the uncertainty of its speed in mph when the speed source
// (channel or GPS) is the same for the lap's view and for its own samples and
// the neighbouring samples of that source are plausibly spaced.
std::vector<std::optional<double>> speed_resolution_per_point(
    std::span<const LapStreamFix> fixes, std::span<const double> speed_mph,
    const SeriesRef& view_speed, const SeriesRef& own_speed,
    const SpeedResolutionContext& context) {
  std::vector<std::optional<double>> result;
  reserve_prefaulted(result, fixes.size());
  result.resize(fixes.size());
  // The first GPS slot not before the point: the points rise, and so does it.
  const std::vector<std::size_t>& index = context.gps_index;
  std::size_t slot = 0;
  for (std::size_t i = 0; i < fixes.size() && i < speed_mph.size(); ++i) {
    const std::int64_t t = fixes[i].timestamp_ms;
    const std::optional<double> g = fixes[i].speed;
    const SpeedSource source = speed_at_time(view_speed, t, g).source;
    if (source != speed_at_time(own_speed, t, g).source) continue;
    while (slot < index.size() && index[slot] < i) ++slot;
    const bool on_fix = slot < index.size() && index[slot] == i;
    result[i] = speed_resolution_at_fix(context, source, {static_cast<double>(t), speed_mph[i]},
                                        slot, on_fix);
  }
  return result;
}

// The lap's points along the given fixes: one analysis point per fix at its
// session time and distance, with the fix's position.
LapTelemetryData build_axis_lap(const Lap& lap, std::span<const LapStreamFix> points,
                                std::span<const double> distances, const ViewRefs& view) {
  LapTelemetryData out;
  out.lap_number = lap.number;
  out.lap_time_ms = lap.time_ms;
  const std::size_t n = std::min(points.size(), distances.size());
  reserve_analysis_points(out, view, n);
  for (std::size_t i = 0; i < n; ++i) {
    const LapStreamFix& f = points[i];
    push_analysis_point(out, lap.start_time_ms, view, f.timestamp_ms, distances[i],
                        finite_speed(f));
    out.lat.push_back(f.latitude);
    out.lon.push_back(f.longitude);
  }
  out.track_length = largest_distance(out.d);
  return out;
}

// Whether the stored lap has a yaw sample of at most 500 deg/s inside the lap.
bool yaw_in_lap(const AnalysisStoredLap& stored) {
  return std::any_of(stored.channels[kYawRate].begin(), stored.channels[kYawRate].end(),
                     [&](const TimedSample& x) {
                       return std::fabs(x.value) <= kMaxYawRate && x.timestamp_ms >= 0 &&
                              x.timestamp_ms <= stored.time_ms;
                     });
}

// The ordered lap of that number (the laps are sorted by number, one per
// number), else the end: a search, so a session of many laps costs no
// quadratic scan.
std::vector<AnalysisStoredLap>::const_iterator find_stored_lap(
    const std::vector<AnalysisStoredLap>& laps, std::uint16_t number) {
  const auto at =
      std::lower_bound(laps.begin(), laps.end(), number,
                       [](const AnalysisStoredLap& l, std::uint16_t n) { return l.number < n; });
  return at != laps.end() && at->number == number ? at : laps.end();
}

std::optional<LapTelemetryData> assemble_analysis_laps(const SessionStage& s, const Lap& lap,
                                                       const LapFixStream& stream,
                                                       std::size_t in_lap_fixes,
                                                       LapScratch& scratch) {
  const auto found = find_stored_lap(s.laps, lap.number);
  if (found == s.laps.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(found - s.laps.begin());
  const AnalysisStoredLap& stored = *found;
  const std::int64_t start = lap.start_time_ms;
  const std::int64_t end = lap.end_time_ms;

  lap_channel_series(stored, s.offsets[index], s.brake[index], scratch.own);
  const LapSeries& own = scratch.own;
  const bool gps_axis = stream.fixes.size() >= 2 && in_lap_fixes >= 2;
  // The points lie in the lap and, on the GPS axis, at its stream's fixes.
  std::int64_t from = start, to = end;
  if (gps_axis) {
    from = std::min(from, stream.fixes.front().timestamp_ms);
    to = std::max(to, stream.fixes.back().timestamp_ms);
  }
  fill_lap_view(scratch.view, s.series, own, from, to);
  const SeriesSpans& view_series = scratch.view.series;
  ViewRefs view;
  // The view has the session's sample times: the session's periods hold.
  for (std::size_t c = 0; c < kChannelCount; ++c)
    view.r[c] = series_ref(view_series[c], s.periods[c], s.ordered[c]);

  LapTelemetryData out;
  if (gps_axis) {
    out = build_axis_lap(lap, stream.fixes, stream.distances_m, view);
  } else {
    // A series in time order holds the lap's samples in one stretch: a
    // session of many laps reads each lap's, not the whole series per lap.
    std::span<const TimedSample> speed_series = view_series[kSpeedMps];
    if (s.ordered[kSpeedMps]) {
      const std::size_t lo = first_at_or_after(speed_series, start);
      const std::size_t hi = std::max(lo, first_after(speed_series, end));
      speed_series = speed_series.subspan(lo, hi - lo);
    }
    std::vector<TimedSample> speeds = lap_speed_samples(speed_series, start, end);
    if (speeds.size() < 2) return std::nullopt;
    const auto edge = [&](std::int64_t t, double fallback) {
      const auto v = sample_series_at(view.r[kSpeedMps], t);
      return v && plausible_kmh(*v * 3.6) ? *v : fallback;
    };
    if (speeds.front().timestamp_ms > start)
      speeds.insert(speeds.begin(), {start, edge(start, speeds.front().value)});
    if (speeds.back().timestamp_ms < end) speeds.push_back({end, edge(end, speeds.back().value)});
    out.lap_number = lap.number;
    out.lap_time_ms = lap.time_ms;
    double d = 0.0;
    reserve_analysis_points(out, view, speeds.size());
    for (std::size_t i = 0; i < speeds.size(); ++i) {
      if (i > 0) {
        const double dt = static_cast<double>(speeds[i].timestamp_ms) -
                          static_cast<double>(speeds[i - 1].timestamp_ms);
        d += dt * 0.5 * (speeds[i].value + speeds[i - 1].value) / 1000.0;
      }
      push_analysis_point(out, start, view, speeds[i].timestamp_ms, d, std::nullopt);
      out.speed.back() = speeds[i].value * kMphPerMps;
      out.lat.push_back(0.0);
      out.lon.push_back(0.0);
    }
    out.track_length = largest_distance(out.d);
  }

  // Roles and provenance.
  out.channel_roles = lap_channel_roles(stored, s.flags);
  const ChannelRoleAvailability& roles = out.channel_roles;
  out.g_channel_provenance.lat_g =
      *roles.lat_g ? provenance(g_channel_origins(stored).lat_g) : std::nullopt;
  out.g_channel_provenance.lon_g =
      *roles.lon_g ? provenance(g_channel_origins(stored).lon_g) : std::nullopt;

  // Source times of the lap's own series, source samples of its view.
  out.channel_source_t = channel_source_times(own, start, end, roles);
  ChannelSourceTimes& times = out.channel_source_t;
  const bool speed_axis_own_times = !gps_axis && times.speed && *times.speed == out.t;
  if (speed_axis_own_times) times.speed.reset();
  if (!yaw_in_lap(stored)) {
    times.yaw_rate.reset();
    out.yaw_rate.clear();
  }
  out.channel_source_samples = source_samples_of(view_series, start, end, out.t, roles);

  if (!view_series[kSpeedMps].empty() && !speed_axis_own_times) {
    const std::vector<LapStreamFix> pseudo = axis_pseudo_fixes(
        start, out.t,
        gps_axis ? std::span<const LapStreamFix>(stream.fixes) : std::span<const LapStreamFix>());
    out.speed_from_gps = speeds_from_gps(pseudo, view.r[kSpeedMps]);
    const SpeedResolutionContext context =
        speed_resolution_context(own[kSpeedMps], start, end, pseudo);
    out.speed_resolution_mph = speed_resolution_per_point(pseudo, out.speed, view.r[kSpeedMps],
                                                          series_ref(own[kSpeedMps]), context);
  }
  out.timing_source = lap.timing_source;
  out.timing_resolution_ms = lap.timing_resolution_ms;
  return out;
}

std::expected<MeasuredAnalysisLap, std::string> check_measurement_axes(
    const SessionStage& s, const LapTelemetryData& axis) {
  const std::size_t n = axis.t.size();
  if (axis.d.size() != n || axis.speed.size() != n || axis.lat.size() != n ||
      axis.lon.size() != n) {
    return std::unexpected("Measurement axis dimensions differ");
  }
  const auto found = find_stored_lap(s.laps, axis.lap_number);
  if (found == s.laps.end()) return std::unexpected("Measurement source lap missing");
  const auto index = static_cast<std::size_t>(found - s.laps.begin());
  const AnalysisStoredLap& stored = *found;
  const std::int64_t start = s.offsets[index];
  const std::int64_t end = add(start, stored.time_ms);
  Lap window;
  window.number = stored.number;
  window.time_ms = stored.time_ms;
  window.start_time_ms = start;
  window.end_time_ms = end;
  const LapSeries own = lap_channel_series(stored, start, s.brake[index]);
  ViewRefs view;
  for (std::size_t c = 0; c < kChannelCount; ++c) view.r[c] = series_ref(own[c]);

  const std::vector<GPSPoint> fixes = sorted_valid_fixes(stored.fixes);
  const std::vector<LapStreamFix> pseudo = measurement_pseudo_fixes(axis, start, fixes);

  MeasuredAnalysisLap result;
  result.lap = build_axis_lap(window, pseudo, axis.d, view);
  LapTelemetryData& out = result.lap;
  out.channel_roles = lap_channel_roles(stored, s.flags);
  const ChannelRoleAvailability& roles = out.channel_roles;
  const bool brake = *roles.brake, throttle = *roles.throttle, steering = *roles.steering,
             lat_g = *roles.lat_g, lon_g = *roles.lon_g;
  out.g_channel_provenance.lat_g =
      lat_g ? provenance(g_channel_origins(stored).lat_g) : std::nullopt;
  out.g_channel_provenance.lon_g =
      lon_g ? provenance(g_channel_origins(stored).lon_g) : std::nullopt;

  out.channel_source_t = channel_source_times(own, start, end, roles);
  ChannelSourceTimes& times = out.channel_source_t;
  if (!yaw_in_lap(stored)) {
    times.yaw_rate.reset();
    out.yaw_rate.clear();
  }
  out.channel_source_samples = channel_source_samples(own, start, end, out.t, roles);

  // Coverage: a real sample at the point that passes the channel's test.
  NativeChannelCoverage& cover = result.coverage;
  const auto covered = [&](bool role, AnalysisChannel c, auto test, std::vector<bool>& flags) {
    flags.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = role ? sample_series_at(view.r[c], pseudo[i].timestamp_ms) : std::nullopt;
      flags.push_back(v && test(*v));
    }
  };
  covered(
      lat_g, kLatG, [](double v) { return std::fabs(v) <= 10.0; }, cover.lat_g);
  covered(
      lon_g, kLonG, [](double v) { return std::fabs(v) <= 10.0; }, cover.lon_g);
  const auto pedal = [](double v) { return pedal_percent(v).has_value(); };
  covered(throttle, kThrottle, pedal, cover.throttle);
  covered(brake, kBrake, pedal, cover.brake);
  covered(
      steering, kSteering, [](double) { return true; }, cover.steering);

  if (!own[kSpeedMps].empty()) {
    out.speed_from_gps = speeds_from_gps(pseudo, view.r[kSpeedMps]);
    const SpeedResolutionContext context =
        speed_resolution_context(own[kSpeedMps], start, end, pseudo);
    out.speed_resolution_mph = speed_resolution_per_point(pseudo, out.speed, view.r[kSpeedMps],
                                                          view.r[kSpeedMps], context);
  } else {
    std::vector<std::int64_t> gps_times = gps_speed_fix_times(fixes);
    std::vector<bool> from_gps(n, false);
    std::vector<std::optional<double>> resolution(n);
    if (!gps_times.empty()) {
      out.speed = speed_mph_per_point(pseudo);
      from_gps = non_negative_mask(out.speed);
      // The uncertainty of a GPS speed, judged by the stored fixes around
      // the fix that lies exactly at the point's time.
      std::vector<LapStreamFix> session_fixes;
      session_fixes.reserve(fixes.size());
      for (const GPSPoint& f : fixes)
        session_fixes.push_back({add(start, f.timestamp_ms), f.latitude, f.longitude, f.speed});
      const SpeedResolutionContext context =
          speed_resolution_context({}, start, end, session_fixes);
      for (std::size_t i = 0; i < n; ++i) {
        if (!from_gps[i]) continue;
        const SpeedAt cur{static_cast<double>(pseudo[i].timestamp_ms), out.speed[i]};
        const auto at = std::lower_bound(context.gps.begin(), context.gps.end(), cur.t,
                                         [](const SpeedAt& x, double t) { return x.t < t; });
        if (at == context.gps.end() || at->t != cur.t) continue;
        resolution[i] =
            speed_resolution_at_fix(context, SpeedSource::Gps, cur,
                                    static_cast<std::size_t>(at - context.gps.begin()), true);
      }
    } else {
      out.speed = axis.speed;
    }
    out.speed_resolution_mph = std::move(resolution);
    out.speed_from_gps = std::move(from_gps);
    times.speed = std::move(gps_times);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!(axis.speed[i] >= 0.0)) out.speed[i] = -1.0;
    if (!own[kSpeedMps].empty() &&
        speed_at_time(view.r[kSpeedMps], pseudo[i].timestamp_ms, pseudo[i].speed).source ==
            SpeedSource::None) {
      out.speed[i] = -1.0;
    }
  }
  if (!lat_g) out.lat_g = axis.lat_g;
  if (!lon_g) out.lon_g = axis.lon_g;
  if (!brake) out.brake = axis.brake;
  if (!throttle) out.throttle = axis.throttle;
  if (!steering) out.steering = axis.steering;
  out.track_length = axis.track_length;
  out.turn_windows = axis.turn_windows;
  out.lap_number = stored.number;
  out.lap_time_ms = stored.time_ms;
  out.timing_source = stored.timing_source;
  out.timing_resolution_ms = stored.timing_resolution_ms;
  return result;
}

bool times_covered(std::vector<std::int64_t> stored, std::vector<std::int64_t> candidate) {
  std::sort(stored.begin(), stored.end());
  std::sort(candidate.begin(), candidate.end());
  std::size_t j = 0;
  for (std::int64_t t : stored) {
    while (j < candidate.size() && candidate[j] < t) ++j;
    if (j == candidate.size() || candidate[j] != t) return false;
  }
  return true;
}

std::string plain_name(std::string_view name) {
  return unicode_lower(trim_unicode_whitespace(name));
}

// Appends the finite samples at offset + t.
void append_finite_samples(std::vector<TimedSample>& series, std::span<const TimedSample> samples,
                           std::int64_t offset) {
  for (const TimedSample& x : samples) {
    if (std::isfinite(x.value)) series.push_back({add(offset, x.timestamp_ms), x.value});
  }
}

// Adds a lap's finite samples at offset + t to a series sorted by time with
// one sample per time, keeping it so, as `sort_keep_first` after appending
// them would: a lap whose times rise and whose times up to the series' end
// are all there already brings only its later samples. Laps that share the
// time line (a recording's laps that overlap) so hold each time once.
// Otherwise all of them are appended and false says the series needs
// `sort_keep_first`.
bool merge_lap_samples(std::vector<TimedSample>& series, std::span<const TimedSample> samples,
                       std::int64_t offset) {
  bool fits = true;
  std::optional<std::int64_t> previous;
  for (const TimedSample& x : samples) {
    if (!std::isfinite(x.value)) continue;
    const std::int64_t t = add(offset, x.timestamp_ms);
    if (previous && t <= *previous) {
      fits = false;
      break;
    }
    previous = t;
  }
  std::size_t k = 0;  // the first sample past the series' end
  if (fits && !series.empty()) {
    const std::int64_t last = series.back().timestamp_ms;
    std::size_t from = 0;
    for (; k < samples.size(); ++k) {
      if (!std::isfinite(samples[k].value)) continue;
      const std::int64_t t = add(offset, samples[k].timestamp_ms);
      if (t > last) break;
      from = first_not_before(series, from, t);
      if (series[from].timestamp_ms != t) {
        fits = false;
        break;
      }
    }
  }
  if (!fits) {
    append_finite_samples(series, samples, offset);
    return false;
  }
  append_finite_samples(series, samples.subspan(k), offset);
  return true;
}

}  // namespace

SessionChannels session_channel_series(std::span<const AnalysisStoredLap> laps,
                                       std::span<const std::int64_t> offsets) {
  SessionChannels out;
  SessionChannelSeries& series = out.series;
  const std::size_t count = std::min(laps.size(), offsets.size());
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    // The room a merge of rising laps takes, asked for at once: each lap's
    // samples past the latest time of the laps before it.
    std::size_t total = 0;
    std::optional<std::int64_t> latest;
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<std::int64_t> lap_latest = latest;
      for (const TimedSample& x : laps[i].channels[c]) {
        if (!std::isfinite(x.value)) continue;
        const std::int64_t t = add(offsets[i], x.timestamp_ms);
        if (!latest || t > *latest) ++total;
        if (!lap_latest || t > *lap_latest) lap_latest = t;
      }
      latest = lap_latest;
    }
    reserve_prefaulted(series[c], total);
    bool merged = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (merged) {
        merged = merge_lap_samples(series[c], laps[i].channels[c], offsets[i]);
      } else {
        append_finite_samples(series[c], laps[i].channels[c], offsets[i]);
      }
    }
    if (!merged) sort_keep_first(series[c]);
  }
  out.prepared_brake = prepare_brake(laps);
  series[kBrake].clear();
  for (std::size_t i = 0; i < laps.size() && i < offsets.size(); ++i) {
    for (const TimedSample& x : out.prepared_brake[i])
      series[kBrake].push_back({add(offsets[i], x.timestamp_ms), x.value});
  }
  stable_sort_by_time(series[kBrake]);
  drop_wild_yaw(series[kYawRate]);
  return out;
}

std::size_t in_lap_fix_count(const AnalysisStoredLap& lap) {
  return static_cast<std::size_t>(
      std::count_if(lap.fixes.begin(), lap.fixes.end(), [&](const GPSPoint& f) {
        return f.timestamp_ms >= 0 && f.timestamp_ms <= lap.time_ms && is_usable_gps_fix(f);
      }));
}

ChannelRoleAvailability lap_channel_roles(const AnalysisStoredLap& lap,
                                          const SessionRoleFlags& flags) {
  return {flags.brake && role_has_samples(lap, kBrake) && brake_unit_supported(lap),
          flags.throttle && role_has_samples(lap, kThrottle),
          flags.steering && role_has_samples(lap, kSteering),
          flags.lat_g && role_has_samples(lap, kLatG), flags.lon_g && role_has_samples(lap, kLonG)};
}

std::vector<TimedSample> lap_speed_samples(std::span<const TimedSample> speed_mps,
                                           std::int64_t lap_start, std::int64_t lap_end) {
  std::vector<TimedSample> speeds;
  for (const TimedSample& x : speed_mps) {
    if (x.timestamp_ms < lap_start || x.timestamp_ms > lap_end) continue;
    if (const auto kept = speed_sample_in_range(x)) speeds.push_back(*kept);
  }
  return speeds;
}

ChannelSourceTimes channel_source_times(const LapSeries& series, std::int64_t lap_start,
                                        std::int64_t lap_end,
                                        const ChannelRoleAvailability& roles) {
  ChannelSourceTimes times;
  const auto role_times = [&](const std::optional<bool>& available, AnalysisChannel c) {
    return available.value_or(false) ? window_times(series[c], lap_start, lap_end)
                                     : std::vector<std::int64_t>{};
  };
  if (!series[kSpeedMps].empty()) times.speed = window_times(series[kSpeedMps], lap_start, lap_end);
  times.brake = role_times(roles.brake, kBrake);
  times.throttle = role_times(roles.throttle, kThrottle);
  times.steering = role_times(roles.steering, kSteering);
  times.lat_g = role_times(roles.lat_g, kLatG);
  times.lon_g = role_times(roles.lon_g, kLonG);
  times.yaw_rate = window_times(series[kYawRate], lap_start, lap_end);
  return times;
}

std::optional<NativeSeries> native_series_in_window(std::span<const TimedSample> s,
                                                    std::int64_t lap_start, std::int64_t lap_end,
                                                    std::span<const std::int64_t> axis_t) {
  const std::int64_t start = lap_start;
  const std::int64_t end = lap_end;
  const auto [a, b] = source_window(s, start, end);
  if (a == b || axis_t.empty()) return std::nullopt;
  // The axis is read sorted; an axis in time order is read as it is.
  std::vector<std::int64_t> sorted_copy;
  std::span<const std::int64_t> sorted = axis_t;
  if (!std::is_sorted(axis_t.begin(), axis_t.end())) {
    sorted_copy.assign(axis_t.begin(), axis_t.end());
    std::sort(sorted_copy.begin(), sorted_copy.end());
    sorted = sorted_copy;
  }
  NativeSeries out;
  reserve_prefaulted(out.t, b - a);
  reserve_prefaulted(out.v, b - a);
  bool informative = false;
  // The series is sorted by time, so the axis is walked once beside it.
  std::size_t next = 0;
  for (std::size_t i = a; i < b; ++i) {
    const std::int64_t rel = saturating_sub(s[i].timestamp_ms, start);
    while (next < sorted.size() && sorted[next] < rel) ++next;
    const bool on_axis = next < sorted.size() && sorted[next] == rel;
    const bool outside = rel < sorted.front() || rel > sorted.back();
    if (!on_axis && !outside) informative = true;
    out.t.push_back(rel);
    out.v.push_back(s[i].value);
  }
  if (!informative) return std::nullopt;
  return out;
}

ChannelSourceSamples channel_source_samples(const LapSeries& series, std::int64_t lap_start,
                                            std::int64_t lap_end,
                                            std::span<const std::int64_t> axis_t,
                                            const ChannelRoleAvailability& roles) {
  SeriesSpans spans;
  for (std::size_t c = 0; c < kChannelCount; ++c) spans[c] = series[c];
  return source_samples_of(spans, lap_start, lap_end, axis_t, roles);
}

std::vector<LapStreamFix> axis_pseudo_fixes(std::int64_t lap_start,
                                            std::span<const std::int64_t> axis_t,
                                            std::span<const LapStreamFix> stream_fixes) {
  std::vector<LapStreamFix> out;
  reserve_prefaulted(out, axis_t.size());
  for (std::size_t i = 0; i < axis_t.size(); ++i) {
    LapStreamFix f;
    if (i < stream_fixes.size()) {
      f = stream_fixes[i];
      f.speed = finite_speed(f);
    }
    f.timestamp_ms = add(lap_start, axis_t[i]);
    out.push_back(f);
  }
  return out;
}

std::vector<LapStreamFix> measurement_pseudo_fixes(const LapTelemetryData& axis,
                                                   std::int64_t lap_start,
                                                   std::span<const GPSPoint> sorted_fixes) {
  const std::size_t n = std::min({axis.t.size(), axis.lat.size(), axis.lon.size()});
  std::vector<LapStreamFix> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    LapStreamFix f{add(lap_start, axis.t[i]), axis.lat[i], axis.lon[i], std::nullopt};
    const auto it =
        std::lower_bound(sorted_fixes.begin(), sorted_fixes.end(), axis.t[i],
                         [](const GPSPoint& p, std::int64_t t) { return p.timestamp_ms < t; });
    if (it != sorted_fixes.end() && it->timestamp_ms == axis.t[i] && it->speed) f.speed = it->speed;
    out.push_back(f);
  }
  return out;
}

SpeedResolutionContext speed_resolution_context(std::span<const TimedSample> speed_mps,
                                                std::int64_t lap_start, std::int64_t lap_end,
                                                std::span<const LapStreamFix> fixes) {
  SpeedResolutionContext c;
  const auto [a, b] = source_window(speed_mps, lap_start, lap_end);
  reserve_prefaulted(c.channel, b - a);
  const auto with_speed = static_cast<std::size_t>(
      std::count_if(fixes.begin(), fixes.end(), [](const LapStreamFix& f) {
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
      c.gps.push_back({static_cast<double>(fixes[i].timestamp_ms), *fixes[i].speed * kMphPerMps});
      c.gps_index.push_back(i);
    }
  }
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
    if (k == c.channel.size() ||
        (k > 0 && point.t - c.channel[k - 1].t <= c.channel[k].t - point.t))
      --k;
    const std::optional<SpeedAt> prev = k > 0 ? std::optional(c.channel[k - 1]) : std::nullopt;
    const std::optional<SpeedAt> next =
        k + 1 < c.channel.size() ? std::optional(c.channel[k + 1]) : std::nullopt;
    return event_spacing_plausible(c.channel_spacing, prev, point, next);
  }
  if (source == SpeedSource::Gps) {
    const std::size_t k = std::min(gps_slot, c.gps.size());
    const std::optional<SpeedAt> prev = k > 0 ? std::optional(c.gps[k - 1]) : std::nullopt;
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
    if (f.speed && plausible_kmh(*f.speed * 3.6)) times.push_back(f.timestamp_ms);
  }
  return times;
}

std::vector<double> speed_mph_per_point(std::span<const LapStreamFix> fixes) {
  const SeriesRef none{};
  std::vector<double> out;
  out.reserve(fixes.size());
  for (const LapStreamFix& f : fixes) {
    const SpeedPick pick = speed_at_time(none, f.timestamp_ms, f.speed);
    out.push_back(pick.source == SpeedSource::Gps ? pick.kmh / 3.6 * kMphPerMps : -1.0);
  }
  return out;
}

std::optional<TimedSample> sample_from_json(const SampleJson& sample) {
  if (!sample.timestamp_ms || !sample.value || !std::isfinite(*sample.timestamp_ms) ||
      !std::isfinite(*sample.value)) {
    return std::nullopt;
  }
  return TimedSample{round_to<std::int64_t>(*sample.timestamp_ms), *sample.value};
}

std::optional<GPSPoint> fix_from_stored_json(const StoredFixJson& fix) {
  if (!fix.timestamp_ms) return std::nullopt;
  const auto finite = all_three_finite(fix.latitude, fix.longitude, *fix.timestamp_ms);
  if (!finite) return std::nullopt;
  GPSPoint p;
  p.latitude = finite->first;
  p.longitude = finite->second;
  p.timestamp_ms = round_to<std::int64_t>(finite->third);
  if (fix.speed_mps && std::isfinite(*fix.speed_mps)) p.speed = *fix.speed_mps;
  return p;
}

AnalysisStoredLap lap_from_stored_lap_json(const StoredLapJson& json) {
  AnalysisStoredLap lap;
  lap.number = json.number;
  lap.valid = json.valid.value_or(true);
  lap.time_ms =
      json.time_ms && std::isfinite(*json.time_ms) ? round_to<std::int64_t>(*json.time_ms) : 0;
  if (json.start_ms && std::isfinite(*json.start_ms))
    lap.start_ms = round_to<std::int64_t>(*json.start_ms);
  lap.timing_source = json.timing_source;
  lap.timing_resolution_ms = json.timing_resolution_ms;
  if (json.fixes) {
    lap.fixes.reserve(json.fixes->size());
    for (const StoredFixJson& f : *json.fixes) {
      if (auto p = fix_from_stored_json(f)) lap.fixes.push_back(*p);
    }
  }
  if (json.channels) {
    const LapChannelsJson& c = *json.channels;
    const std::array<const std::optional<std::vector<SampleJson>>*, kChannelCount> src = {
        &c.speed_mps, &c.brake, &c.throttle, &c.lat_g, &c.lon_g, &c.steering, &c.yaw_rate};
    for (std::size_t k = 0; k < kChannelCount; ++k) {
      if (!*src[k]) continue;
      lap.channels[k].reserve((*src[k])->size());
      for (const SampleJson& s : **src[k]) {
        if (auto sample = sample_from_json(s)) lap.channels[k].push_back(*sample);
      }
    }
  }
  lap.brake_unit = json.brake_unit;
  if (json.g_channel_sources) lap.g_channel_sources = *json.g_channel_sources;
  lap.full_rate_fixes = json.full_rate_fixes;
  return lap;
}

GPSPoint full_rate_fix_to_gps_point(const FullRateFixRecord& fix) {
  GPSPoint p;
  p.timestamp_ms = fix.time_ms;
  p.latitude = fix.latitude;
  p.longitude = fix.longitude;
  p.speed = fix.speed;
  return p;
}

namespace {

AnalysisStoredLap with_full_rate_applied(AnalysisStoredLap lap) {
  std::optional<std::vector<std::uint8_t>> block = std::move(lap.full_rate_fixes);
  lap.full_rate_fixes.reset();
  if (!block) return lap;
  const FullRateContents decoded = decode_full_rate_fixes(*block);
  block.reset();
  if (decoded.fixes && decoded.fixes->size() >= lap.fixes.size()) {
    std::vector<std::int64_t> stored, full;
    for (const GPSPoint& f : lap.fixes) stored.push_back(f.timestamp_ms);
    for (const FullRateFixRecord& f : *decoded.fixes) full.push_back(f.time_ms);
    if (times_covered(std::move(stored), std::move(full))) {
      lap.fixes.clear();
      lap.fixes.reserve(decoded.fixes->size());
      for (const FullRateFixRecord& f : *decoded.fixes)
        lap.fixes.push_back(full_rate_fix_to_gps_point(f));
    }
  }
  static constexpr std::array<AnalysisChannel, 5> kKinds = {kSpeedMps, kLatG, kLonG, kSteering,
                                                            kYawRate};
  for (const ChannelSeries& entry : decoded.channels) {
    if (entry.kind >= kKinds.size()) continue;
    const AnalysisChannel target = kKinds[entry.kind];
    if (target == kLatG || target == kLonG) {
      const auto& name =
          target == kLatG ? lap.g_channel_sources.lat_g : lap.g_channel_sources.lon_g;
      const auto& origin =
          target == kLatG ? lap.g_channel_sources.lat_g_origin : lap.g_channel_sources.lon_g_origin;
      if (!name || plain_name(*name) != plain_name(entry.name)) continue;
      if (origin == ChannelOrigin::Measured && is_gps_acceleration_channel(entry.name)) continue;
    }
    std::vector<TimedSample> replacement;
    replacement.reserve(entry.samples.size());
    for (const StoredSample& s : entry.samples)
      replacement.push_back({round_to<std::int64_t>(s.timestamp_ms), s.value});
    auto& stored = lap.channels[target];
    if (replacement.size() < stored.size()) continue;
    std::vector<std::int64_t> stored_times, full_times;
    for (const TimedSample& s : stored) stored_times.push_back(s.timestamp_ms);
    for (const TimedSample& s : replacement) full_times.push_back(s.timestamp_ms);
    if (stored.empty() || times_covered(std::move(stored_times), std::move(full_times)))
      stored = std::move(replacement);
  }
  return lap;
}

}  // namespace

AnalysisStoredLap apply_full_rate_fixes(const AnalysisStoredLap& input) {
  return with_full_rate_applied(input);
}

GChannelOrigins g_channel_origins(const AnalysisStoredLap& lap) {
  const auto origin = [&](AnalysisChannel channel, const std::optional<ChannelOrigin>& stored,
                          const std::optional<std::string>& name) {
    if (lap.channels[channel].empty()) return ChannelOrigin::Unknown;
    if (stored) return *stored;
    if (!name) return ChannelOrigin::Unknown;
    if (is_gps_acceleration_channel(*name)) return ChannelOrigin::GpsDerived;
    if (is_ambiguous_accel_channel(*name)) return ChannelOrigin::Unknown;
    return ChannelOrigin::Measured;
  };
  const auto& sources = lap.g_channel_sources;
  return {origin(kLatG, sources.lat_g_origin, sources.lat_g),
          origin(kLonG, sources.lon_g_origin, sources.lon_g)};
}

std::vector<std::int64_t> lap_time_offsets(std::span<const AnalysisStoredLap> laps) {
  std::vector<std::int64_t> out;
  if (laps.empty()) return out;
  const bool timed = std::all_of(laps.begin(), laps.end(),
                                 [](const AnalysisStoredLap& l) { return l.start_ms.has_value(); });
  out.push_back(timed ? *laps[0].start_ms : 0);
  for (std::size_t i = 1; i < laps.size(); ++i) {
    const AnalysisStoredLap& prev = laps[i - 1];
    const std::int64_t span = prev.time_ms > 0 ? prev.time_ms : latest_sample_time(prev);
    const std::int64_t end = add(out.back(), span);
    if (timed) {
      out.push_back(std::max(*laps[i].start_ms, end));
    } else if (laps[i].number == static_cast<std::uint16_t>(prev.number + 1)) {
      out.push_back(end);
    } else {
      out.push_back(add(end, kLapGapMs));
    }
  }
  return out;
}

namespace {

// The session's laps that have a number and a positive time, on the session
// time line, with their indices in the session.
std::vector<Lap> session_laps(const SessionStage& s) {
  std::vector<Lap> laps;
  for (std::size_t i = 0; i < s.laps.size(); ++i) {
    const AnalysisStoredLap& l = s.laps[i];
    if (l.number == 0 || l.time_ms <= 0) continue;
    Lap lap;
    lap.number = l.number;
    lap.time_ms = l.time_ms;
    lap.start_time_ms = s.offsets[i];
    lap.end_time_ms = add(s.offsets[i], l.time_ms);
    lap.cumulative_ms = lap.end_time_ms;
    lap.valid = l.valid;
    lap.timing_source = l.timing_source;
    lap.timing_resolution_ms = l.timing_resolution_ms;
    laps.push_back(lap);
  }
  return laps;
}

// Every lap's analysis lap over the session's usable fixes (time-sorted, one
// per time); `in_lap` holds each lap's count of usable fixes within it.
std::vector<LapTelemetryData> assemble_session_laps(const SessionStage& s,
                                                    std::span<const Lap> laps,
                                                    std::span<const GPSPoint> fixes,
                                                    std::span<const std::size_t> in_lap) {
  const std::vector<LapFixStream> streams = lap_fix_streams(fixes, laps);
  std::vector<LapTelemetryData> out;
  out.reserve(laps.size());
  LapScratch scratch;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (auto lap = assemble_analysis_laps(s, laps[i], streams[i], in_lap[i], scratch))
      out.push_back(std::move(*lap));
  }
  return out;
}

}  // namespace

std::vector<LapTelemetryData> prepare_owned_analysis_laps(
    std::vector<AnalysisStoredLap> input, std::optional<std::string_view> steering_unit) {
  SessionStage s = build_session(std::move(input), steering_unit);
  const std::vector<Lap> laps = session_laps(s);
  std::vector<std::size_t> in_lap;
  in_lap.reserve(laps.size());
  for (const AnalysisStoredLap& l : s.laps) {
    if (l.number != 0 && l.time_ms > 0) in_lap.push_back(in_lap_fix_count(l));
  }
  // The session's usable fixes on its time line, taken out of the laps (a
  // long lap's fixes are its largest part; nothing reads them there after
  // this): one lap's list is moved, not copied.
  std::vector<GPSPoint> fixes;
  for (std::size_t i = 0; i < s.laps.size(); ++i) {
    std::vector<GPSPoint> own = std::move(s.laps[i].fixes);
    s.laps[i].fixes = {};
    std::erase_if(own, [](const GPSPoint& f) { return !is_usable_gps_fix(f); });
    for (GPSPoint& f : own) f.timestamp_ms = add(f.timestamp_ms, s.offsets[i]);
    if (fixes.empty()) {
      fixes = std::move(own);
    } else {
      fixes.insert(fixes.end(), own.begin(), own.end());
    }
  }
  const auto earlier = [](const GPSPoint& x, const GPSPoint& y) {
    return x.timestamp_ms < y.timestamp_ms;
  };
  if (!std::is_sorted(fixes.begin(), fixes.end(), earlier))
    std::stable_sort(fixes.begin(), fixes.end(), earlier);
  fixes.erase(std::unique(fixes.begin(), fixes.end(),
                          [](const GPSPoint& a, const GPSPoint& b) {
                            return a.timestamp_ms == b.timestamp_ms;
                          }),
              fixes.end());
  return assemble_session_laps(s, laps, fixes, in_lap);
}

namespace {

// Whether the laps can lie on the session time line at their own starts,
// as they come: numbered, timed, with a start and no full-rate data, in
// rising numbers and starts. Their session is then their own list, unsorted
// and unmoved. Laps that overlap (a recording's lap records may) share the
// time line there: each is measured on its own window of the one list.
bool laps_keep_their_starts(std::span<const AnalysisStoredLap> laps) {
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const AnalysisStoredLap& l = laps[i];
    if (l.number == 0 || l.time_ms <= 0 || !l.start_ms || l.full_rate_fixes) return false;
    if (i > 0 && !(laps[i - 1].number < l.number && *laps[i - 1].start_ms <= *l.start_ms))
      return false;
  }
  return true;
}

// The session's fixes of laps that keep their starts, as their own lists
// would give them: the usable fixes of every lap window, the first of each
// time; a part of the capture's list itself when that part is all of them.
struct WindowFixes {
  std::vector<GPSPoint> kept;
  std::span<const GPSPoint> fixes;
  std::vector<std::size_t> in_lap;  // per lap: usable fixes within [start, start + time]
};

WindowFixes window_fixes(std::span<const GPSPoint> fixes, std::span<const AnalysisStoredLap> laps,
                         std::span<const std::int64_t> ends) {
  const auto before = [&](std::int64_t t) { return first_at_or_after(fixes, t); };
  const auto through = [&](std::int64_t t) { return first_after(fixes, t); };
  WindowFixes out;
  // The windows' positions in the list, each from where the ones before
  // reached: the laps start in rising order.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  ranges.reserve(laps.size());
  out.in_lap.reserve(laps.size());
  bool joined = true;
  std::size_t reached = 0;
  for (std::size_t k = 0; k < laps.size(); ++k) {
    const std::int64_t start = *laps[k].start_ms;
    const std::size_t lo = before(start);
    const std::size_t hi = std::max(lo, through(ends[k]));
    const std::size_t in =
        std::clamp(through(std::min(ends[k], add(start, laps[k].time_ms))), lo, hi);
    out.in_lap.push_back(static_cast<std::size_t>(
        std::count_if(fixes.begin() + static_cast<std::ptrdiff_t>(lo),
                      fixes.begin() + static_cast<std::ptrdiff_t>(in), is_usable_gps_fix)));
    if (k > 0 && lo > reached) joined = false;
    ranges.emplace_back(std::max(lo, reached), std::max(hi, reached));
    reached = std::max(reached, hi);
  }
  const std::size_t first = ranges.empty() ? 0 : ranges.front().first;
  bool whole = joined;
  for (std::size_t i = first; i < reached && whole; ++i) {
    whole = is_usable_gps_fix(fixes[i]) &&
            (i == first || fixes[i].timestamp_ms != fixes[i - 1].timestamp_ms);
  }
  if (whole) {
    out.fixes = fixes.subspan(first, reached - first);
    return out;
  }
  for (const auto& [lo, hi] : ranges) {
    for (std::size_t i = lo; i < hi; ++i) {
      const GPSPoint& f = fixes[i];
      if (!is_usable_gps_fix(f)) continue;
      if (!out.kept.empty() && out.kept.back().timestamp_ms == f.timestamp_ms) continue;
      out.kept.push_back(f);
    }
  }
  out.fixes = out.kept;
  return out;
}

}  // namespace

std::vector<LapTelemetryData> prepare_analysis_laps_on_capture_fixes(
    std::vector<AnalysisStoredLap> laps, std::span<const GPSPoint> capture_fixes,
    std::span<const std::int64_t> window_ends) {
  const std::size_t n = std::min(laps.size(), window_ends.size());
  laps.resize(n);
  const bool kept = std::all_of(laps.begin(), laps.end(),
                                [](const AnalysisStoredLap& l) { return l.start_ms.has_value(); });
  if (!kept || !laps_keep_their_starts(laps)) {
    for (std::size_t k = 0; k < n; ++k) {
      AnalysisStoredLap& lap = laps[k];
      const std::int64_t start = lap.start_ms.value_or(0);
      const std::size_t lo = first_at_or_after(capture_fixes, start);
      const std::size_t hi = std::max(lo, first_after(capture_fixes, window_ends[k]));
      const auto window = capture_fixes.subspan(lo, hi - lo);
      lap.fixes.assign(window.begin(), window.end());
      for (GPSPoint& p : lap.fixes) p.timestamp_ms -= start;
    }
    return prepare_owned_analysis_laps(std::move(laps), std::nullopt);
  }
  WindowFixes session = window_fixes(capture_fixes, laps, window_ends);
  SessionStage s = build_session(std::move(laps), std::nullopt, true);
  const std::vector<Lap> session_lap_list = session_laps(s);
  return assemble_session_laps(s, session_lap_list, session.fixes, session.in_lap);
}

std::vector<LapTelemetryData> prepare_analysis_laps(std::span<const AnalysisStoredLap> input,
                                                    std::optional<std::string_view> steering_unit) {
  return prepare_owned_analysis_laps({input.begin(), input.end()}, steering_unit);
}

std::vector<LapTelemetryData> prepare_analysis_laps(std::span<const StoredLapJson> laps,
                                                    std::optional<std::string_view> steering_unit) {
  std::vector<AnalysisStoredLap> converted;
  converted.reserve(laps.size());
  for (const StoredLapJson& l : laps) converted.push_back(lap_from_stored_lap_json(l));
  return prepare_owned_analysis_laps(std::move(converted), steering_unit);
}

std::vector<LapTelemetryData> prepare_analysis_laps(std::vector<StoredLapJson>&& laps,
                                                    std::optional<std::string_view> steering_unit) {
  std::vector<AnalysisStoredLap> converted;
  converted.reserve(laps.size());
  // Each stored lap goes back as soon as its converted form exists.
  for (StoredLapJson& l : laps) {
    converted.push_back(lap_from_stored_lap_json(l));
    l = {};
  }
  laps = {};
  return prepare_owned_analysis_laps(std::move(converted), steering_unit);
}

std::expected<std::vector<MeasuredAnalysisLap>, std::string> prepare_analysis_lap_channels(
    std::span<const AnalysisStoredLap> laps, std::span<const LapTelemetryData> measurement_laps) {
  const SessionStage s = build_session({laps.begin(), laps.end()}, std::nullopt);
  std::vector<MeasuredAnalysisLap> out;
  out.reserve(measurement_laps.size());
  for (const LapTelemetryData& axis : measurement_laps) {
    auto lap = check_measurement_axes(s, axis);
    if (!lap) return std::unexpected(std::move(lap.error()));
    out.push_back(std::move(*lap));
  }
  return out;
}

std::expected<std::vector<MeasuredAnalysisLap>, std::string> prepare_analysis_lap_channels(
    std::span<const StoredLapJson> laps, std::span<const LapTelemetryData> measurement_laps) {
  std::vector<AnalysisStoredLap> converted;
  converted.reserve(laps.size());
  for (const StoredLapJson& l : laps) converted.push_back(lap_from_stored_lap_json(l));
  return prepare_analysis_lap_channels(converted, measurement_laps);
}

}  // namespace telemetry
