// The session stage: the laps ordered and laid on one time line, their
// channels merged into session series (the earlier lap's sample wins at
// equal times), every lap's brake turned into one pedal scale, the session's
// role flags; and each lap's view of the session series, where it reads its
// own values.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/analysis_laps_from_stored/stored_lap_stages_internal.h"
#include "telemetry/channels/units.h"
#include "telemetry/math/sample_math.h"
#include "util/large_pages.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

bool time_less(const TimedSample& a, const TimedSample& b) {
  return a.timestamp_ms < b.timestamp_ms;
}

// A stable sort by time; series that are in time order already (the usual
// case) are left as they are, which is what the sort would give.
void stable_sort_by_time(std::vector<TimedSample>& s) {
  if (!std::is_sorted(s.begin(), s.end(), time_less))
    std::stable_sort(s.begin(), s.end(), time_less);
}

// Sorts by time (stable) and keeps the first sample of every time.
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

// ---- Brake as pedal percentage ------------------------------------------------------------

struct BrakeEntry {
  std::size_t lap{};
  std::int64_t t{};
  double value{};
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
    // Units and scales read values alone: the samples' times do not matter.
    for (std::size_t m : members) values.push_back({.value = raw[m]});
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
        pool.push_back({.value = c->value});
      } else {
        entries[members[k]].value = c->value;
      }
    }
  }
  if (!pool.empty()) {
    const std::vector<TimedSample> percent = percent_of_full_scale(pool, infer_value_scale(pool));
    // One percentage per pooled value, in the pool's order.
    for (std::size_t k = 0; k < pool_entries.size(); ++k)
      entries[pool_entries[k]].value = percent[k].value;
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

// The first position at or after `from` of a time-sorted series whose time
// is not before t, found in strides that double from `from`: reading rising
// times costs a few steps each, not a search of the whole series.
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

// Appends the finite samples at offset + t.
void append_finite_samples(std::vector<TimedSample>& series, std::span<const TimedSample> samples,
                           std::int64_t offset) {
  for (const TimedSample& x : samples) {
    if (std::isfinite(x.value)) series.push_back({saturating_add(offset, x.timestamp_ms), x.value});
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
  const auto append_all = [&] {
    append_finite_samples(series, samples, offset);
    return false;
  };
  std::optional<std::int64_t> previous;
  for (const TimedSample& x : samples) {
    if (!std::isfinite(x.value)) continue;
    const std::int64_t t = saturating_add(offset, x.timestamp_ms);
    if (previous && t <= *previous) return append_all();
    previous = t;
  }
  std::size_t k = 0;  // the first sample past the series' end
  if (!series.empty()) {
    const std::int64_t last = series.back().timestamp_ms;
    std::size_t from = 0;
    for (; k < samples.size(); ++k) {
      if (!std::isfinite(samples[k].value)) continue;
      const std::int64_t t = saturating_add(offset, samples[k].timestamp_ms);
      if (t > last) break;
      from = first_not_before(series, from, t);
      if (series[from].timestamp_ms != t) return append_all();
    }
  }
  append_finite_samples(series, samples.subspan(k), offset);
  return true;
}

// The first position of a time-sorted series (anything with size() and
// [] of samples) whose sample `before` does not hold for.
template <class Series, class Before>
std::size_t first_not(const Series& s, Before before) {
  const auto positions = std::views::iota(std::size_t{0}, s.size());
  const auto at =
      std::ranges::partition_point(positions, [&](std::size_t k) { return before(s[k]); });
  return static_cast<std::size_t>(at - positions.begin());
}

// The stretch of a time-sorted series that readings at times in [from, to]
// reach: every sample of the last time before `from` through every sample of
// the first time after `to`. A reading there brackets, holds an edge and
// finds its window as it would on the whole series.
template <class Series>
std::pair<std::size_t, std::size_t> reach_of(const Series& s, std::int64_t from, std::int64_t to) {
  const auto before = [&](std::int64_t t) {
    return first_not(s, [t](const TimedSample& x) { return x.timestamp_ms < t; });
  };
  const auto through = [&](std::int64_t t) {
    return first_not(s, [t](const TimedSample& x) { return x.timestamp_ms <= t; });
  };
  const std::size_t first = before(from);
  const std::size_t a = first > 0 ? before(s[first - 1].timestamp_ms) : 0;
  const std::size_t last = through(to);
  const std::size_t b = last < s.size() ? through(s[last].timestamp_ms) : s.size();
  return {a, std::max(a, b)};
}

// A session series with a lap's own samples in place of the session's over
// the lap's own span: the session's samples before the lap's first time,
// the lap's, then the session's after its last time. Sorted by time, as
// each part is.
struct SplicedSeries {
  std::span<const TimedSample> before, own, after;
  std::size_t size() const { return before.size() + own.size() + after.size(); }
  const TimedSample& operator[](std::size_t k) const {
    if (k < before.size()) return before[k];
    k -= before.size();
    return k < own.size() ? own[k] : after[k - own.size()];
  }
};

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
        const std::int64_t t = saturating_add(offsets[i], x.timestamp_ms);
        if (!latest || t > *latest) ++total;
        lap_latest = std::max(lap_latest.value_or(t), t);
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
  for (std::size_t i = 0; i < count; ++i) {
    for (const TimedSample& x : out.prepared_brake[i])
      series[kBrake].push_back({saturating_add(offsets[i], x.timestamp_ms), x.value});
  }
  stable_sort_by_time(series[kBrake]);
  drop_wild_yaw(series[kYawRate]);
  return out;
}

// Takes the laps over: each lap's samples are held once, in the session.
// `at_own_starts`: every lap has a start and lies there on the time line,
// overlapping laps included; otherwise `lap_time_offsets` places them.
SessionStage build_session(std::vector<AnalysisStoredLap> input,
                           std::optional<std::string_view> steering_unit, bool at_own_starts) {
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
    s.warnings = refuse_laps_past_time_line(s.laps);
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
      if (std::isfinite(x.value))
        out[c].push_back({saturating_add(offset, x.timestamp_ms), x.value});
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

void fill_lap_view(LapView& view, const LapSeries& session, const LapSeries& lap, std::int64_t from,
                   std::int64_t to) {
  for (std::size_t c = 0; c < kChannelCount; ++c) {
    const std::span<const TimedSample> whole = session[c];
    const std::span<const TimedSample> own = lap[c];
    // The session's samples over the lap's span: the lap's own, unless an
    // earlier lap's samples lie there too (its samples run on past its end)
    // or hold a time the lap shares.
    std::size_t lo = 0, hi = 0;
    if (!own.empty()) {
      lo = first_at_or_after(whole, own.front().timestamp_ms);
      hi = first_after(whole, own.back().timestamp_ms);
    }
    if (std::ranges::equal(whole.subspan(lo, hi - lo), own)) {
      const auto [a, b] = reach_of(whole, from, to);
      view.series[c] = whole.subspan(a, b - a);
      continue;
    }
    const SplicedSeries spliced{whole.first(lo), own, whole.subspan(hi)};
    const auto [a, b] = reach_of(spliced, from, to);
    std::vector<TimedSample>& copy = view.patched[c];
    copy.clear();
    if (copy.capacity() < b - a) reserve_prefaulted(copy, b - a);
    for (std::size_t k = a; k < b; ++k) copy.push_back(spliced[k]);
    view.series[c] = copy;
  }
}

}  // namespace telemetry
