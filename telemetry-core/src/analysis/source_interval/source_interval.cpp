/*
 * Measures how widely spaced a channel's own time stamps are at a moment, over a time range or
 * over a range of lap samples. native_times picks the channel's stamp list, source_interval_at
 * measures one moment, and the two range functions take the widest spacing it and the stamps give.
 * A default result means there are no stamps to judge by, while Uncovered means the stamps do not
 * reach the time asked. The searches are binary, so each stamp list must be in ascending order.
 * Nothing is stored between calls.
 */
#include "telemetry/analysis/source_interval/source_interval.h"

#include <algorithm>
#include <cmath>

#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

// Difference of two stamps as a float, without signed overflow.
double stamp_gap(std::int64_t hi, std::int64_t lo) {
  // Widening before subtracting matters: the gap between far-apart 64-bit stamps may not fit in 64
  // bits.
  return static_cast<double>(static_cast<__int128>(hi) - static_cast<__int128>(lo));
}

SourceInterval covered(double spacing) { return {SourceState::Covered, spacing}; }
SourceInterval uncovered() { return {SourceState::Uncovered, 0.0}; }

}  // namespace

// Points into the lap, so the result lasts only as long as that list does. Null means the channel
// has no list; a list that is present but empty is returned as such, and callers then answer
// Uncovered rather than the default.
const std::vector<std::int64_t>* native_times(const LapTelemetryData& lap, SourceChannel channel) {
  const auto& s = lap.channel_source_t;
  const std::optional<std::vector<std::int64_t>>* list = nullptr;
  switch (channel) {
    case SourceChannel::Speed:
      list = &s.speed;
      break;
    case SourceChannel::Brake:
      list = &s.brake;
      break;
    case SourceChannel::Throttle:
      list = &s.throttle;
      break;
    case SourceChannel::Steering:
      list = &s.steering;
      break;
    case SourceChannel::LatG:
      list = &s.lat_g;
      break;
    case SourceChannel::LonG:
      list = &s.lon_g;
      break;
    case SourceChannel::YawRate:
      list = &s.yaw_rate;
      break;
  }
  return list != nullptr && list->has_value() ? &**list : nullptr;
}

SourceInterval source_interval_at(const LapTelemetryData& lap, SourceChannel channel,
                                  std::int64_t time_ms) {
  const auto* stamps = native_times(lap, channel);
  if (stamps == nullptr) return {};
  const auto& s = *stamps;
  if (s.empty() || time_ms < s.front() || time_ms > s.back()) return uncovered();
  // The range check above guarantees a stamp at or past time_ms, so i is a valid index.
  const auto i =
      static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), time_ms) - s.begin());
  if (s[i] != time_ms) return covered(stamp_gap(s[i], s[i - 1]));  // i > 0: time > front
  // On a stamp, the wider neighbouring gap counts: with stamps 0, 100, 250, time 100 gives 150.
  if (i > 0) {
    double gap = stamp_gap(time_ms, s[i - 1]);
    if (i + 1 < s.size()) gap = std::max(gap, stamp_gap(s[i + 1], time_ms));
    return covered(gap);
  }
  if (s.size() > 1) return covered(stamp_gap(s[1], time_ms));
  // A lone stamp has no neighbour to measure a spacing from.
  return uncovered();
}

SourceInterval source_interval_over_times(const LapTelemetryData& lap, SourceChannel channel,
                                          std::int64_t a, std::int64_t b) {
  const auto* stamps = native_times(lap, channel);
  if (stamps == nullptr) return {};
  const std::int64_t lo = std::min(a, b);
  const std::int64_t hi = std::max(a, b);
  const auto at_lo = source_interval_at(lap, channel, lo);
  const auto at_hi = source_interval_at(lap, channel, hi);
  if (at_lo.state == SourceState::Uncovered || at_hi.state == SourceState::Uncovered)
    return uncovered();
  // These two carry the gaps that straddle the ends, in full; the loop below adds those between
  // stamps inside the range. With stamps 0, 100, 400, 500 and a range of 50 to 450, both ends give
  // 100 and the loop finds 300.
  double best = std::max(at_lo.spacing_ms, at_hi.spacing_ms);
  const auto& s = *stamps;
  const auto first = std::lower_bound(s.begin(), s.end(), lo);
  const auto last = std::upper_bound(s.begin(), s.end(), hi);
  for (auto it = first; it != last && it + 1 != last; ++it)
    best = std::max(best, stamp_gap(*(it + 1), *it));
  return covered(best);
}

SourceInterval source_interval_over_indices(const LapTelemetryData& lap, SourceChannel channel,
                                            std::size_t i0, std::size_t i1) {
  if (i0 >= lap.t.size() || i1 >= lap.t.size()) return uncovered();
  if (channel != SourceChannel::Speed)
    return source_interval_over_times(lap, channel, lap.t[i0], lap.t[i1]);
  // Unlike the time-based path, which accepts its ends in either order, a reversed range has no
  // samples to walk here.
  if (i0 > i1) return {};
  SourceInterval result{};
  for (std::size_t k = i0; k <= i1; ++k) {
    auto r = source_interval_at(lap, SourceChannel::Speed, lap.t[k]);
    // Where the flag list reaches the sample it alone decides: a set flag discards the stamp
    // result, a clear one keeps it, even when uncovered.
    if (lap.speed_from_gps && k < lap.speed_from_gps->size()) {
      if ((*lap.speed_from_gps)[k]) r = {};
    } else if (r.state == SourceState::Uncovered) {
      // Without a flag, an uncovered sample stays uncovered only if the resolution list exists but
      // holds no value for it.
      if (!lap.speed_resolution_mph ||
          (k < lap.speed_resolution_mph->size() && (*lap.speed_resolution_mph)[k].has_value())) {
        r = {};
      }
    }
    // One uncovered sample settles the whole range, whereas samples with a default result are
    // passed over.
    if (r.state == SourceState::Uncovered) return uncovered();
    if (r.state == SourceState::Covered) {
      result =
          covered(result.state == SourceState::Covered ? std::max(result.spacing_ms, r.spacing_ms)
                                                       : r.spacing_ms);
    }
  }
  return result;
}

std::optional<NativeIntervalStats> native_interval_stats(std::span<const std::int64_t> s,
                                                         std::int64_t a, std::int64_t b) {
  const std::int64_t lo = std::min(a, b);
  const std::int64_t hi = std::max(a, b);
  if (s.empty() || hi < s.front() || lo > s.back()) return std::nullopt;
  auto up = std::upper_bound(s.begin(), s.end(), lo);
  // Steps back to the last stamp at or before lo, so the gap that lo falls in is counted whole;
  // last does the same for hi.
  const std::size_t first = up == s.begin() ? 0 : static_cast<std::size_t>(up - s.begin()) - 1;
  auto ge = std::lower_bound(s.begin(), s.end(), hi);
  const std::size_t last = ge == s.end() ? s.size() - 1 : static_cast<std::size_t>(ge - s.begin());
  std::vector<double> gaps;
  for (std::size_t k = first; k < last; ++k) gaps.push_back(stamp_gap(s[k + 1], s[k]));
  // How far the range sticks out past the stamps, zero when it does not. Stamps 0, 100, 250 with a
  // range of -300 to 100 give a median of 100 but a maximum of 300.
  const double edge = std::max({0.0, stamp_gap(s.front(), lo), stamp_gap(hi, s.back())});
  NativeIntervalStats stats;
  const auto m = median(gaps);
  // No gaps are collected when, for example, both ends sit on one stamp; the overhang then stands
  // in for the median.
  stats.median_ms = m && std::isfinite(*m) ? *m : edge;
  stats.max_ms = edge;
  for (double g : gaps) stats.max_ms = std::max(stats.max_ms, g);
  return stats;
}

std::optional<NativeIntervalStats> native_interval_stats_for_channel(const LapTelemetryData& lap,
                                                                     SourceChannel channel,
                                                                     std::int64_t a,
                                                                     std::int64_t b) {
  const auto* stamps = native_times(lap, channel);
  // Only a missing list falls back to the lap's own times; an empty one yields no stats.
  return native_interval_stats(stamps != nullptr ? std::span<const std::int64_t>(*stamps)
                                                 : std::span<const std::int64_t>(lap.t),
                               a, b);
}

}  // namespace telemetry
