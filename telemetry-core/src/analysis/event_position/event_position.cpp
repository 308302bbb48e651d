/*
 * Turns a pair of neighbouring lap samples and a fraction into a checked position between them,
 * and reads times, values and channel coverage there. A threshold crossing is first placed by
 * straight-line interpolation of the lap's samples. When the series is the lap's own list, it is
 * then moved to the last crossing seen in the denser native series, provided that series agrees
 * with the lap. Positions that fail a check come back empty or fall back to a coarser one. The
 * rest looks for time gaps near a turn window and picks a set's representative lap by its fixes.
 */
#include "telemetry/analysis/event_position/event_position.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/event_position/event_position_internal.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/lap_stream/lap_stream.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {

namespace {

// Subtracts with an overflow check, since stamps at opposite ends of the 64-bit range would
// otherwise overflow, which is undefined for signed integers. An overflowing step counts as not
// positive.
bool positive_step(std::int64_t lo, std::int64_t hi) {
  std::int64_t dt = 0;
  return !__builtin_sub_overflow(hi, lo, &dt) && dt > 0;
}

// The lap's own stored list for a channel that has a native series.
const std::vector<double>* own_list(const LapTelemetryData& lap, SourceChannel channel) {
  switch (channel) {
    case SourceChannel::Brake:
      return &lap.brake;
    case SourceChannel::Throttle:
      return &lap.throttle;
    case SourceChannel::Steering:
      return &lap.steering;
    case SourceChannel::LatG:
      return &lap.lat_g;
    case SourceChannel::LonG:
      return &lap.lon_g;
    default:
      return nullptr;
  }
}

// The pointer leads into the lap, so it is valid only while the lap lives and its series is not
// replaced. Speed has no entry here or in own_list, so speed crossings are never refined.
const NativeSeries* native_series(const LapTelemetryData& lap, SourceChannel channel) {
  const auto& s = lap.channel_source_samples;
  const std::optional<NativeSeries>* series = nullptr;
  switch (channel) {
    case SourceChannel::Brake:
      series = &s.brake;
      break;
    case SourceChannel::Throttle:
      series = &s.throttle;
      break;
    case SourceChannel::Steering:
      series = &s.steering;
      break;
    case SourceChannel::LatG:
      series = &s.lat_g;
      break;
    case SourceChannel::LonG:
      series = &s.lon_g;
      break;
    default:
      return nullptr;
  }
  return series->has_value() ? &**series : nullptr;
}

// The range tests are written so that NaN fails them. Steering has no fixed range and only has to
// be finite.
bool plausible(SourceChannel channel, double v) {
  switch (channel) {
    case SourceChannel::Brake:
    case SourceChannel::Throttle:
      return v >= 0.0 && v <= 100.0;
    case SourceChannel::Steering:
      return std::isfinite(v);
    case SourceChannel::LatG:
    case SourceChannel::LonG:
      return v >= -10.0 && v <= 10.0;
    default:
      return false;
  }
}

// State of one end: native coverage, with the speed exceptions.
SourceInterval end_state(const LapTelemetryData& lap, std::size_t i, SourceChannel channel) {
  if (i >= lap.t.size()) return {SourceState::Uncovered, 0.0};
  auto r = source_interval_at(lap, channel, lap.t[i]);
  if (channel == SourceChannel::Speed) {
    // A GPS list that reaches this sample decides alone: a flagged sample gets the default state,
    // which is neither covered nor uncovered, and an unflagged one keeps its native state. The
    // resolution list is consulted only when there is no such entry.
    if (lap.speed_from_gps && i < lap.speed_from_gps->size()) {
      if ((*lap.speed_from_gps)[i]) r = {};
    } else if (r.state == SourceState::Uncovered) {
      // With no resolution list at all, missing native coverage is not held against the speed.
      // With a list, only a known resolution at this very sample lifts the uncovered state.
      if (!lap.speed_resolution_mph ||
          (i < lap.speed_resolution_mph->size() && (*lap.speed_resolution_mph)[i].has_value())) {
        r = {};
      }
    }
  }
  return r;
}

// The native series interpolated at time x within the stamps a..b.
double native_value_at(const NativeSeries& s, std::size_t a, std::size_t b, std::int64_t x) {
  auto first = s.t.begin() + static_cast<std::ptrdiff_t>(a);
  auto last = s.t.begin() + static_cast<std::ptrdiff_t>(b) + 1;
  auto it = std::upper_bound(first, last, x);
  std::size_t k =
      it == first ? a : static_cast<std::size_t>(it - s.t.begin()) - 1;  // last stamp <= x
  if (s.t[k] == x) return s.v[k];
  const std::size_t k1 = std::min(k + 1, b);
  if (k1 == k) return s.v[k];
  // The difference is taken in 128 bits so that distant stamps cannot overflow before the
  // conversion to double.
  const double span = static_cast<double>(static_cast<__int128>(s.t[k1]) - s.t[k]);
  const double off = static_cast<double>(static_cast<__int128>(x) - s.t[k]);
  return s.v[k] + off / span * (s.v[k1] - s.v[k]);
}

// The tolerance is relative, with a floor of 1e-9 for values below 1. Around 10 it is about 1e-8,
// so 10 and 10.000000012 do not agree.
bool agrees(double m, double c) {
  return std::fabs(m - c) <= std::max({std::fabs(m), std::fabs(c), 1.0}) * 1e-9;
}

}  // namespace

std::optional<EventPosition> event_position_between_samples(const LapTelemetryData& lap,
                                                            std::size_t lower, std::size_t upper,
                                                            double fraction) {
  // The largest index is refused first, because adding 1 to it wraps to 0 and an upper index of 0
  // would then pass as its neighbour.
  if (lower == std::numeric_limits<std::size_t>::max() || upper != lower + 1) return std::nullopt;
  if (!(std::isfinite(fraction) && fraction >= 0.0 && fraction <= 1.0)) return std::nullopt;
  if (upper >= lap.d.size()) return std::nullopt;
  const double d0 = lap.d[lower], d1 = lap.d[upper];
  // Distance must rise strictly. The difference is tested as well, since two finite doubles can
  // lie so far apart that subtracting them gives infinity.
  if (!(d0 < d1) || !std::isfinite(d0) || !std::isfinite(d1) || !std::isfinite(d1 - d0))
    return std::nullopt;
  if (upper >= lap.t.size() || !positive_step(lap.t[lower], lap.t[upper])) return std::nullopt;
  if (upper >= lap.speed.size()) return std::nullopt;
  const double s0 = lap.speed[lower], s1 = lap.speed[upper];
  if (!std::isfinite(s0) || !std::isfinite(s1) || !std::isfinite(s1 - s0)) return std::nullopt;
  EventPosition p{lower, upper, fraction};
  // Speed coverage is required whatever channel the caller is after; other channels are checked by
  // the callers.
  if (event_position_channel_state(p, lap, SourceChannel::Speed).state == SourceState::Uncovered) {
    return std::nullopt;
  }
  return p;
}

// k is the sample at or after x, so the step searched runs from k - 1 to k. With distances 20 and
// 30, x = 27.5 gives the fraction 0.75.
std::optional<EventPosition> event_position_at_distance(const LapTelemetryData& lap, std::size_t k,
                                                        double x) {
  if (!std::isfinite(x) || k >= lap.d.size()) return std::nullopt;
  // An exact hit returns before the time and speed checks, so a sample with an unusable speed can
  // still be returned here, and sample 0 can be reached.
  if (lap.d[k] == x) return position_at_sample(k);
  if (k < 1) return std::nullopt;
  const double d0 = lap.d[k - 1], d1 = lap.d[k];
  if (!std::isfinite(d0) || !std::isfinite(d1) || d0 == d1 || !std::isfinite(d1 - d0))
    return std::nullopt;
  const double f = (x - d0) / (d1 - d0);
  if (!std::isfinite(f) || f < 0.0 || f > 1.0) return std::nullopt;
  return event_position_between_samples(lap, k - 1, k, f);
}

FractionBetween fraction_between(double a, double b, double value) {
  if (a == b || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(value) ||
      !std::isfinite(b - a)) {
    return {};
  }
  const double g = (value - a) / (b - a);
  if (!std::isfinite(g)) return {};
  // The fraction is returned even when it lies outside the span: 25 between 10 and 20 gives 1.5,
  // marked invalid. Callers must look at the flag first.
  return {g >= 0.0 && g <= 1.0, g};
}

// The worse end wins: one uncovered end makes the whole position uncovered. Otherwise one covered
// end is enough to cover it.
SourceInterval event_position_channel_state(const EventPosition& position,
                                            const LapTelemetryData& lap, SourceChannel channel) {
  const auto lo = end_state(lap, position.lower_index, channel);
  const auto hi = end_state(lap, position.upper_index, channel);
  if (lo.state == SourceState::Uncovered || hi.state == SourceState::Uncovered) {
    return {SourceState::Uncovered, 0.0};
  }
  if (lo.state == SourceState::Covered || hi.state == SourceState::Covered) {
    double spacing = std::numeric_limits<double>::quiet_NaN();
    for (const auto& e : {lo, hi}) {
      if (e.state != SourceState::Covered) continue;
      // The wider known spacing is kept. NaN stands for an unknown spacing and is replaced by the
      // other covered end's value; it remains only if no covered end has one.
      if (std::isnan(spacing))
        spacing = e.spacing_ms;
      else if (!std::isnan(e.spacing_ms))
        spacing = std::max(spacing, e.spacing_ms);
    }
    return {SourceState::Covered, spacing};
  }
  return {};
}

EventPosition locate_threshold_crossing(const LapTelemetryData& lap, std::span<const double> series,
                                        std::size_t lower, std::size_t upper, double threshold,
                                        SourceChannel channel) {
  const EventPosition fallback = position_at_sample(upper);
  const auto* own = own_list(lap, channel);
  // Compares the storage, not the values: a copy of the list, even an identical one, is never
  // refined.
  const bool is_own =
      own != nullptr && series.data() == own->data() && series.size() == own->size();
  if (lower >= series.size() || upper >= series.size()) return fallback;
  const double y0 = series[lower], y1 = series[upper];
  if (y0 == y1 || !std::isfinite(threshold) || !std::isfinite(y0) || !std::isfinite(y1) ||
      !std::isfinite(y1 - y0)) {
    return fallback;
  }
  // Brake values 10 and 20 with a threshold of 15 give 0.5. A threshold the lower sample meets
  // exactly gives 0, so the crossing lies at that sample and not at the upper one.
  const double f = (threshold - y0) / (y1 - y0);
  if (!std::isfinite(f) || f < 0.0 || f > 1.0) return fallback;
  const auto p = event_position_between_samples(lap, lower, upper, f);
  if (!p || event_position_channel_state(*p, lap, channel).state == SourceState::Uncovered)
    return fallback;
  return is_own ? refine_event_with_native_samples(lap, *p, channel, threshold) : *p;
}

// Each failed check returns the given position unchanged, so the caller never ends up with less
// than it passed in.
EventPosition refine_event_with_native_samples(const LapTelemetryData& lap,
                                               const EventPosition& position, SourceChannel channel,
                                               double threshold) {
  const std::size_t lo = position.lower_index, up = position.upper_index;
  if (!std::isfinite(threshold) || lo == std::numeric_limits<std::size_t>::max() || up != lo + 1)
    return position;
  const auto* series = native_series(lap, channel);
  const auto* list = own_list(lap, channel);
  if (series == nullptr || list == nullptr || series->t.empty() ||
      series->t.size() != series->v.size()) {
    return position;
  }
  if (up >= lap.t.size() || up >= list->size()) return position;
  const std::int64_t t0 = lap.t[lo], t1 = lap.t[up];
  std::int64_t dt = 0;
  if (__builtin_sub_overflow(t1, t0, &dt) || dt <= 0) return position;
  const double c0 = (*list)[lo], c1 = (*list)[up];
  if (!std::isfinite(c0) || !std::isfinite(c1)) return position;
  const auto& nt = series->t;
  // Brackets the lap step with native stamps: a is the last one at or before t0, b the first one
  // at or after t1. A series that does not reach both sides cannot be compared with the lap's
  // values, so nothing is refined.
  auto after = std::upper_bound(nt.begin(), nt.end(), t0);
  if (after == nt.begin()) return position;
  const std::size_t a = static_cast<std::size_t>(after - nt.begin()) - 1;
  auto geq = std::lower_bound(nt.begin(), nt.end(), t1);
  if (geq == nt.end()) return position;
  const std::size_t b = static_cast<std::size_t>(geq - nt.begin());
  // Without a native stamp strictly between the two lap samples, the series adds nothing to the
  // straight line.
  bool inside = false;
  for (std::size_t k = a; k <= b; ++k) inside = inside || (nt[k] > t0 && nt[k] < t1);
  if (!inside) return position;
  for (std::size_t k = a; k <= b; ++k) {
    if (!plausible(channel, series->v[k])) return position;
    if (k > a) {
      std::int64_t step = 0;
      // Stamps must rise strictly, and no native step may be longer than the lap step, or the
      // series would be coarser than what it refines.
      if (__builtin_sub_overflow(nt[k], nt[k - 1], &step) || step <= 0 || step > dt)
        return position;
    }
  }
  // The native series must reproduce the lap's values at both ends; otherwise its crossing would
  // belong to a different curve.
  if (!agrees(native_value_at(*series, a, b, t0), c0) ||
      !agrees(native_value_at(*series, a, b, t1), c1)) {
    return position;
  }
  auto accept = [&](double f) -> EventPosition {
    const auto p = event_position_between_samples(lap, lo, up, f);
    if (!p || event_position_channel_state(*p, lap, channel).state == SourceState::Uncovered)
      return position;
    return *p;
  };
  // Handled before the search, because a start exactly on the threshold has no side and would be
  // taken for one below it.
  if (c0 == threshold) return accept(0.0);
  std::vector<std::pair<double, double>> pts;
  pts.reserve(b - a + 3);
  pts.emplace_back(static_cast<double>(t0), c0);
  for (std::size_t k = a; k <= b; ++k) {
    if (nt[k] > t0 && nt[k] < t1) pts.emplace_back(static_cast<double>(nt[k]), series->v[k]);
  }
  pts.emplace_back(static_cast<double>(t1), c1);
  const bool side0 = c0 - threshold > 0.0;
  std::size_t found = pts.size();
  // Walks back to the last point strictly on the starting side; the crossing lies in the step
  // after it. Points exactly on the threshold belong to neither side and are skipped. The first
  // point always qualifies, so the walk ends with a match.
  for (std::size_t k = pts.size(); k-- > 0;) {
    const double v = pts[k].second;
    if (v != threshold && (v - threshold > 0.0) == side0) {
      found = k;
      break;
    }
  }
  // If the last point is still on the starting side, the step does not end across the threshold
  // and there is no crossing to place.
  if (found >= pts.size() - 1) return position;
  const auto [tk, vk] = pts[found];
  const auto [tk1, vk1] = pts[found + 1];
  const auto g = fraction_between(vk, vk1, threshold);
  if (!g.valid) return position;
  // For lap samples at 100 and 200 ms, threshold 15, and native values 13 at 160 ms and 17 at 180
  // ms, the crossing is at 170 ms, a fraction of 0.7.
  const double tc = tk + g.fraction * (tk1 - tk);
  const double f = (tc - static_cast<double>(t0)) / static_cast<double>(dt);
  if (!std::isfinite(f) || f < 0.0 || f > 1.0) return position;
  return accept(f);
}

bool turn_window_time_gap(const LapTelemetryData& lap, const TrackTurnWindow& window,
                          double margin_m) {
  return turn_window_time_gap(lap, window, margin_m, median_sample_interval_s(lap.t));
}

bool turn_window_time_gap(const LapTelemetryData& lap, const TrackTurnWindow& window,
                          double margin_m, std::optional<double> median_interval_s) {
  const double length = lap.lap_length();
  const auto& m = median_interval_s;
  // A lap that cannot be judged, with no median interval or no length, is reported as having a
  // gap, so callers err on the side of caution.
  if (!m || !(length > 0.0)) return true;
  const std::size_t samples = std::min(lap.d.size(), lap.t.size());
  if (samples < 2) return false;
  const std::size_t n = samples - 1;  // the steps between samples
  // In milliseconds, while the median is in seconds. At a 100 ms interval the floor of 1500
  // applies; at 1 Hz the limit is 3000. A step of exactly the limit is no gap.
  const double limit = std::max(3.0 * *m * 1000.0, 1500.0);
  const double lo = std::clamp(window.start_frac, 0.0, 1.0) * length - margin_m;
  // The width comes from the unclamped fractions, wrapped over the line: 0.95 to 0.05 spans 0.1 of
  // the lap. A window from 0 to 1 wraps to no width.
  double span = std::fmod(window.end_frac - window.start_frac, 1.0);
  if (span < 0.0) span += 1.0;
  const double width = 2.0 * margin_m + span * length;
  // Distance driven from the start of the widened window, taken round the lap. With the start at
  // 950 m of a 1000 m lap, a sample at 20 m is 70 m in.
  auto offset = [&](double d) {
    double o = std::fmod(d - lo, length);
    if (o < 0.0) o += length;
    return o;
  };
  // Long steps are rare: each step's length is looked at first, and only a
  // long one is placed against the window.
  for (std::size_t i = 0; i < n; ++i) {
    const double gap = static_cast<double>(static_cast<__int128>(lap.t[i + 1]) - lap.t[i]);
    if (!(gap > limit)) continue;
    if (offset(lap.d[i]) <= width || offset(lap.d[i + 1]) <= width) return true;
  }
  return false;
}

// Both samples must be finite, even when the fraction is 0 or 1 and only one of them would count.
std::optional<double> value_at_position(std::span<const double> c, const EventPosition& p) {
  if (p.lower_index >= c.size() || p.upper_index >= c.size()) return std::nullopt;
  const double a = c[p.lower_index], b = c[p.upper_index];
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  const double v = a + p.fraction * (b - a);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// The result is in the unit of the stamps: 1000 and 1100 with a fraction of 0.25 give 1025.
std::optional<double> time_at_position(std::span<const std::int64_t> t, const EventPosition& p) {
  if (p.lower_index >= t.size() || p.upper_index >= t.size()) return std::nullopt;
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(t[p.upper_index], t[p.lower_index], &diff)) return std::nullopt;
  const double v = static_cast<double>(t[p.lower_index]) + p.fraction * static_cast<double>(diff);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Stops at the shortest of the three lists. Unusable fixes are kept, so an index into the result
// is still the lap's sample index.
std::vector<TimedPosition> lap_fixes(const LapTelemetryData& lap) {
  const std::size_t n = std::min({lap.lat.size(), lap.lon.size(), lap.t.size()});
  std::vector<TimedPosition> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({std::nullopt, lap.lat[i], lap.lon[i], static_cast<double>(lap.t[i])});
  }
  return out;
}

// Each lap adds one row, in order, so the index picked is also the index into laps. The pointers
// must not be null.
std::optional<std::size_t> representative_lap_index(std::span<const LapTelemetryData* const> laps) {
  // Only the chosen lap's fixes are kept: the others are measured and let go
  // (a lap without a positive time is not measured at all). The choice is an
  // index into the rows, one per lap.
  std::vector<LapCandidate> summaries;
  summaries.reserve(laps.size());
  for (const LapTelemetryData* lap : laps)
    summaries.push_back(lap_path_row(lap_fixes(*lap), lap->lap_time_ms, true));
  return pick_representative_lap(summaries);
}

std::optional<std::vector<TimedPosition>> representative_lap_of_set(
    std::span<const LapTelemetryData* const> laps) {
  const auto chosen = representative_lap_index(laps);
  if (!chosen) return std::nullopt;
  return lap_fixes(*laps[*chosen]);
}

std::optional<std::vector<TimedPosition>> representative_lap_of_set(
    std::span<const LapTelemetryData> laps) {
  std::vector<const LapTelemetryData*> refs;
  refs.reserve(laps.size());
  for (const LapTelemetryData& lap : laps) refs.push_back(&lap);
  return representative_lap_of_set(std::span<const LapTelemetryData* const>(refs));
}

}  // namespace telemetry
