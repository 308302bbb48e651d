/*
 * Joins the raw sample series of a capture with their channel and native series descriptions, and
 * reads values out of them by time. build_channel_streams() reduces the raw series to one stream
 * per key; lap_channel_layout() merges those streams with the native series and GPS speed, and
 * lap_channel_set_of() cuts the result to a lap. Point reads go through sample_bracket(), whether
 * from a single search or from a SampleCursor that remembers its place. The binary searches need
 * samples in ascending time order. Streams point into the capture's native series, so the capture
 * must outlive them.
 */
#include "telemetry/lap_stream/channel_streams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "channels/catalogue.h"
#include "lap_stream/channel_streams_internal.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// Channels with this column index are left out wherever a CH_ name is resolved by channel index.
constexpr std::uint16_t kDerivedColumn = 9;

// A decimal number with an optional "+", of any length (leading zeros
// included); values past 16 bits come back as 65536.
std::optional<std::uint32_t> parse_small_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // A lone "+" is refused here just like empty text.
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping at every digit keeps v * 10 + 9 at 655369 or less, so 32 bits cannot overflow
    // however long the text is. Once v reaches 65536 it stays there.
    v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
  }
  return v;
}

// Needs ascending times. For times 10, 20, 20, 30 and t = 20 this gives 3, where count_before()
// gives 1.
std::size_t count_at_or_before(std::span<const TimedSample> s, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(s.begin(), s.end(),
                           [t](const TimedSample& x) { return x.timestamp_ms <= t; }) -
      s.begin());
}

std::size_t count_before(std::span<const TimedSample> s, std::int64_t t) {
  return static_cast<std::size_t>(
      std::partition_point(s.begin(), s.end(),
                           [t](const TimedSample& x) { return x.timestamp_ms < t; }) -
      s.begin());
}

std::uint32_t period_us_from_ms(double period_ms) {
  return truncate_to<std::uint32_t>(period_ms * 1000.0);
}

}  // namespace

// Reads CH_n or CH_n_0: CH_12 and CH_12_0 both give 12, while CH_12_1 and CH_1_2_0 give nothing.
std::optional<std::uint16_t> parse_ch_index(std::string_view name) {
  if (!name.starts_with("CH_")) return std::nullopt;
  std::string_view rest = name.substr(3);
  std::optional<std::uint32_t> n;
  if (const auto us = rest.find('_'); us == std::string_view::npos) {
    n = parse_small_number(rest);
  } else {
    const std::string_view second = rest.substr(us + 1);
    if (second.find('_') != std::string_view::npos) return std::nullopt;
    const auto z = parse_small_number(second);
    if (!z || *z != 0) return std::nullopt;
    n = parse_small_number(rest.substr(0, us));
  }
  // The clamped 65536 is one past the largest index, so every oversized number is turned away here
  // instead of wrapping in the cast.
  if (!n || *n > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

std::string normalise_channel_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    // Only ASCII letters and digits survive, whatever the locale calls a letter, so "Lap_Number"
    // and "lap number" both become LAPNUMBER.
    if (std::isalnum(u) && u < 0x80) out.push_back(static_cast<char>(std::toupper(u)));
  }
  return out;
}

// Step channels hold their value between samples, since a gear or lap number halfway between two
// others means nothing. The alias catalogue is asked first; the normalised list then catches
// spellings such as "Current Gear".
std::string_view interpolation_for_key(std::string_view key) {
  if (const StandardChannel* s = standard_channel_for_alias(key); s != nullptr && s->key == "gear")
    return "step";
  static constexpr std::string_view kStepKeys[] = {
      "LAP", "GEAR", "LAPINDEX", "LAPNUMBER", "CURRENTGEAR", "PRECALCGEAR", "CALCULATEDGEAR"};
  const std::string n = normalise_channel_key(key);
  for (std::string_view k : kStepKeys) {
    if (n == k) return "step";
  }
  return "linear";
}

// The match is exact and case-sensitive: "SPD" gets the speed rule, "spd" gets Any and is not
// limited.
ValueRule value_rule_of(std::string_view key) {
  if (key == "SPD" || key == "VSPD" || key == "speed" || key == "GPS_Speed")
    return ValueRule::Speed;
  if (key == "PPS" || key == "TPS") return ValueRule::Percent;
  if (key == "BRKP" || key == "BrkP") return ValueRule::BrakePressure;
  if (key == "LatA" || key == "InlA" || key == "VerA") return ValueRule::Acceleration;
  return ValueRule::Any;
}

// NaN fails the comparisons of every limited rule and is rejected, but Any accepts everything, NaN
// included.
bool plausible_value(ValueRule rule, double x) {
  switch (rule) {
    case ValueRule::Speed:
      return x >= 0.0 && x <= 500.0;
    case ValueRule::Percent:
      return x >= 0.0 && x <= 100.0;
    case ValueRule::BrakePressure:
      // There is no upper limit here, so positive infinity has to be excluded separately.
      return x >= -50.0 && std::isfinite(x);
    case ValueRule::Acceleration:
      return std::fabs(x) <= 10.0;
    case ValueRule::Any:
      break;
  }
  return true;
}

bool plausible_channel_value(std::string_view key, double x) {
  return plausible_value(value_rule_of(key), x);
}

// Tries short name, then long name, then CH_ index, and accepts a step only if exactly one channel
// matches. Several matches in one step do not stop the search, so a later step can still settle
// it. Without a channel, the ambiguous flag separates "too many" from "none".
HeaderLookup unique_capture_channel(const CaptureTelemetry& capture, std::string_view raw_name) {
  const auto unique = [&](auto pred) -> std::pair<std::size_t, const Channel*> {
    std::size_t count = 0;
    const Channel* found = nullptr;
    for (const Channel& c : capture.channels) {
      if (pred(c)) {
        ++count;
        found = &c;
      }
    }
    return {count, found};
  };
  HeaderLookup out;
  const auto [ns, s] = unique([&](const Channel& c) { return c.short_name == raw_name; });
  if (ns == 1) return {*s, false};
  const auto [nl, l] = unique([&](const Channel& c) { return c.long_name == raw_name; });
  if (nl == 1) return {*l, false};
  std::size_t ni = 0;
  if (const auto idx = parse_ch_index(raw_name)) {
    // Derived channels are skipped so that one sharing an index with a recorded channel does not
    // make the index ambiguous.
    const auto [count, ch] = unique(
        [&](const Channel& c) { return c.index == *idx && c.column_index != kDerivedColumn; });
    if (count == 1) return {*ch, false};
    ni = count;
  }
  out.ambiguous = ns > 1 || nl > 1 || ni > 1;
  return out;
}

// Falls back to a ranking when the strict lookup finds several candidates; a name that matches
// nothing stays unresolved.
std::optional<Channel> find_capture_channel(const CaptureTelemetry& capture, std::string_view key,
                                            std::string_view raw_name) {
  HeaderLookup first = unique_capture_channel(capture, raw_name);
  if (first.channel) return first.channel;
  if (!first.ambiguous) return std::nullopt;
  const bool named = std::any_of(
      capture.channels.begin(), capture.channels.end(),
      [&](const Channel& c) { return c.short_name == raw_name || c.long_name == raw_name; });
  // No channel bears the name, so the ambiguity comes from the index alone, and there is no name
  // to rank the candidates by.
  if (!named && parse_ch_index(raw_name)) return std::nullopt;
  const Channel* best = nullptr;
  for (const Channel& c : capture.channels) {
    if (!(c.short_name == key || c.long_name == raw_name)) continue;
    if (best == nullptr) {
      best = &c;
      continue;
    }
    // A short name equal to the key outranks a mere long name match, whatever the indexes. Between
    // equals the higher index wins, and on equal indexes the later channel.
    const bool c_key = c.short_name == key;
    const bool b_key = best->short_name == key;
    if (c_key != b_key) {
      if (c_key) best = &c;
    } else if (c.index >= best->index) {
      best = &c;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// Returns a pointer into the given series, or null when nothing matches.
const NativeChannelSeries* best_native_series_for_name(std::span<const NativeChannelSeries> series,
                                                       std::string_view name) {
  const NativeChannelSeries* best = nullptr;
  for (const NativeChannelSeries& n : series) {
    const ChannelDescriptor& d = n.descriptor;
    if (d.short_name != name && d.long_name != name) continue;
    // An empty series is passed over so that it cannot hide one with data. An unsupported one
    // still counts, because its descriptor carries that fact even without samples.
    if (n.samples.empty() && d.interpolation != "unsupported") continue;
    // With >= the last of several series sharing the highest index is chosen.
    if (best == nullptr || d.index >= best->descriptor.index) best = &n;
  }
  return best;
}

// Gives one stream per key, in ascending key order. Names are resolved first, then rival raw
// series under the same key are reduced to one, and only the survivors get interpolation, period
// and channel.
std::vector<ChannelStream> build_channel_streams(const CaptureTelemetry& capture) {
  std::map<std::string, std::string> names;
  for (const Channel& c : capture.channels) names.insert_or_assign(c.long_name, c.short_name);
  // Short names go in second, so where a text is one channel's long name and another's short name,
  // the short name decides.
  for (const Channel& c : capture.channels) names.insert_or_assign(c.short_name, c.short_name);
  std::map<std::uint16_t, std::string> by_index;
  for (const Channel& c : capture.channels) {
    if (c.column_index != kDerivedColumn) by_index.insert_or_assign(c.index, c.short_name);
  }
  for (const auto& [raw, samples] : capture.channel_series) {
    // A name that a channel bears itself takes precedence over reading it as a CH_ index.
    if (names.contains(raw)) continue;
    if (const auto n = parse_ch_index(raw)) {
      if (auto it = by_index.find(*n); it != by_index.end()) names.emplace(raw, it->second);
    }
  }

  std::map<std::string, ChannelStream> by_key;
  for (const auto& [raw, samples] : capture.channel_series) {
    ChannelStream s;
    s.raw_name = raw;
    s.samples = samples;
    // An explicit key recorded for the raw name is the strongest link to a native series, and the
    // only one that sets alias_source. Matching by name is the fallback.
    if (auto a = capture.channel_keys.find(raw); a != capture.channel_keys.end()) {
      for (const NativeChannelSeries& n : capture.native_series) {
        if (n.descriptor.key == a->second) {
          s.series = &n;
          s.alias_source = a->second;
          break;
        }
      }
    }
    if (s.series == nullptr) s.series = best_native_series_for_name(capture.native_series, raw);
    if (s.series != nullptr && !s.series->descriptor.short_name.empty()) {
      s.key = s.series->descriptor.short_name;
    } else if (auto it = names.find(raw); it != names.end()) {
      s.key = it->second;
    } else {
      s.key = raw;
    }
    // The stream is copied, not moved, because the comparison below still reads s when the key is
    // already taken.
    auto [it, inserted] = by_key.try_emplace(s.key, s);
    if (inserted) continue;
    ChannelStream& held = it->second;
    bool replace = false;
    // More samples win first, then having a native series, then the higher descriptor index. So
    // 500 samples without a series beat 400 with one, and a full tie keeps the stream already
    // held.
    if (s.samples.size() != held.samples.size()) {
      replace = s.samples.size() > held.samples.size();
    } else if ((s.series != nullptr) != (held.series != nullptr)) {
      replace = s.series != nullptr;
    } else if (s.series != nullptr) {
      // The previous test found both sides alike, so held has a series here too and can be
      // dereferenced.
      replace = s.series->descriptor.index > held.series->descriptor.index;
    }
    if (replace) held = std::move(s);
  }

  std::vector<ChannelStream> out;
  out.reserve(by_key.size());
  for (auto& [key, s] : by_key) {
    s.interpolation = s.series != nullptr ? s.series->descriptor.interpolation
                                          : std::string(interpolation_for_key(key));
    // A period of zero counts as undeclared, and the median spacing of the samples stands in. A
    // declared 20000 us becomes 20 ms.
    if (s.series != nullptr && s.series->descriptor.sample_period_us != 0) {
      s.period_ms = static_cast<double>(s.series->descriptor.sample_period_us) / 1000.0;
    } else {
      s.period_ms = median_sample_interval_ms(s.samples);
    }
    s.channel = find_capture_channel(capture, key, s.raw_name);
    out.push_back(std::move(s));
  }
  return out;
}

std::set<std::string> channel_stream_keys(const CaptureTelemetry& capture) {
  std::set<std::string> out;
  // This builds the complete streams just to take their keys, so it costs as much as
  // build_channel_streams() and is better not repeated in a loop.
  for (ChannelStream& s : build_channel_streams(capture)) out.insert(std::move(s.key));
  return out;
}

SampleMode sample_mode_of(std::string_view interpolation) {
  if (interpolation == "unsupported") return SampleMode::Unsupported;
  if (interpolation == "step") return SampleMode::Step;
  // Any text other than the two above, including an unknown one, is read as linear.
  return SampleMode::Linear;
}

bool sample_times_ordered(std::span<const TimedSample> samples) {
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // Equal neighbouring times count as ordered, and so does a list with fewer than two samples.
    if (samples[i].timestamp_ms < samples[i - 1].timestamp_ms) return false;
  }
  return true;
}

namespace {

// The value at t given e, the count of samples at or before t.
std::optional<double> sample_bracket(std::span<const TimedSample> samples, std::size_t e,
                                     std::int64_t t, double period_ms, SampleMode mode) {
  // With no sample at or before t there is nothing to start from; values are not extrapolated
  // backwards.
  if (e == 0) return std::nullopt;
  const TimedSample& p = samples[e - 1];
  // An exact hit needs neither a following sample nor a usable period. If a time is repeated, e
  // counts all its samples, so the last one answers.
  if (p.timestamp_ms == t) {
    if (std::isfinite(p.value)) return p.value;
    return std::nullopt;
  }
  // Nothing is extrapolated past the last sample either. The negated comparison also refuses a NaN
  // period.
  if (e >= samples.size() || !(period_ms > 0.0)) return std::nullopt;
  const TimedSample& q = samples[e];
  const double dt = static_cast<double>(q.timestamp_ms) - static_cast<double>(p.timestamp_ms);
  // A gap of more than three periods is a hole in the recording and is not bridged: at 20 ms,
  // samples 60 ms apart are joined and samples 61 ms apart are not. The lower bound refuses times
  // that run backwards in an unordered list.
  if (!(dt >= 1.0 && dt <= 3.0 * period_ms)) return std::nullopt;
  if (!std::isfinite(p.value) || !std::isfinite(q.value)) return std::nullopt;
  if (mode == SampleMode::Step) return p.value;
  // With 10 at 100 ms and 20 at 120 ms, t = 105 gives f = 0.25 and the value 12.5.
  const double f = (static_cast<double>(t) - static_cast<double>(p.timestamp_ms)) / dt;
  return p.value + (q.value - p.value) * f;
}

}  // namespace

// Searches the whole list on every call; for many readings at rising times SampleCursor::at()
// gives the same answer with less work.
std::optional<double> sample_stream_at(std::span<const TimedSample> samples, std::int64_t t,
                                       double period_ms, std::string_view interpolation) {
  const SampleMode mode = sample_mode_of(interpolation);
  if (mode == SampleMode::Unsupported || samples.empty()) return std::nullopt;
  return sample_bracket(samples, count_at_or_before(samples, t), t, period_ms, mode);
}

std::size_t SampleCursor::count_at_or_before(std::int64_t t) {
  // count_ is the answer for last_ms_, so it is a valid starting point only for a later or equal t
  // in an ordered list. Otherwise a full search is made, the same one sample_stream_at() uses.
  if (!ordered_ || t < last_ms_) {
    last_ms_ = ordered_ ? t : std::numeric_limits<std::int64_t>::min();
    return count_ = telemetry::count_at_or_before(samples_, t);
  }
  last_ms_ = t;
  // A few steps on from the last bracket, then strides that double until
  // one passes t, and a search within the last stride: a list sampled
  // faster than it is read costs a few steps per reading, not a search of
  // the whole rest of the list.
  const std::size_t n = samples_.size();
  for (int step = 0; step < 4; ++step) {
    if (count_ >= n || samples_[count_].timestamp_ms > t) return count_;
    ++count_;
  }
  std::size_t stride = 4;
  while (count_ + stride < n && samples_[count_ + stride].timestamp_ms <= t) {
    // The sample at count_ + stride is itself at or before t, so it is counted too, hence the
    // extra one.
    count_ += stride + 1;
    stride *= 2;
  }
  // The sample at count_ + stride is now past t or beyond the list, so the answer lies inside this
  // slice and the search need not look further.
  const std::size_t end = std::min(n, count_ + stride + 1);
  count_ += telemetry::count_at_or_before(samples_.subspan(count_, end - count_), t);
  return count_;
}

std::optional<double> SampleCursor::at(std::int64_t t) {
  if (mode_ == SampleMode::Unsupported || samples_.empty()) return std::nullopt;
  return sample_bracket(samples_, count_at_or_before(t), t, period_ms_, mode_);
}

// Computes each period once, so that repeated readings need not take the median again. The results
// point into the given series, which must stay in place while they are used.
std::vector<NativeSeriesPeriod> native_series_periods(std::span<const NativeChannelSeries> series) {
  std::vector<NativeSeriesPeriod> out;
  out.reserve(series.size());
  for (const NativeChannelSeries& s : series) {
    const double p = s.descriptor.sample_period_us != 0
                         ? static_cast<double>(s.descriptor.sample_period_us) / 1000.0
                         : median_sample_interval_ms(s.samples);
    out.push_back({&s, p});
  }
  return out;
}

// Returns a half-open index range that covers the window from a to b. Where no sample falls
// exactly on an edge, it takes in the neighbour outside, so that a value at the edge can be
// interpolated. For times 0, 10, 20, 30 and a window of 12 to 18 it gives {1, 3}, the samples at
// 10 and 20.
std::pair<std::size_t, std::size_t> lap_window_range(std::span<const TimedSample> samples,
                                                     std::int64_t a, std::int64_t b) {
  const std::size_t n = samples.size();
  // A window entirely before or after the samples yields an empty range, not the nearest sample.
  if (n == 0 || b < a || samples.back().timestamp_ms < a || samples.front().timestamp_ms > b)
    return {0, 0};
  std::size_t e = count_before(samples, a);
  if (e >= n || samples[e].timestamp_ms != a) e = e > 0 ? e - 1 : 0;
  std::size_t g = count_at_or_before(samples, b);
  if (g == 0 || samples[g - 1].timestamp_ms != b) g = std::min(g + 1, n);
  // Keeping the end at or above the start matters because callers subtract the two as unsigned
  // numbers.
  return {e, std::max(e, g)};
}

std::vector<NativeChannelSample> lap_window_samples(std::span<const TimedSample> samples,
                                                    std::int64_t a, std::int64_t b) {
  const auto [e, g] = lap_window_range(samples, a, b);
  std::vector<NativeChannelSample> out;
  out.reserve(g - e);
  for (std::size_t i = e; i < g; ++i) {
    // Times become relative to the window start, so the neighbour taken in before it has a
    // negative time: a sample at 10 in a window from 12 is stored at -2.
    out.push_back({saturating_sub(samples[i].timestamp_ms, a), samples[i].value});
  }
  return out;
}

std::optional<double> gps_speed_in_range(std::optional<double> speed_mps) {
  if (!speed_mps) return std::nullopt;
  // Metres per second become km/h, so 50 gives 180. NaN fails both comparisons below and is
  // dropped.
  const double kmh = *speed_mps * 3.6;
  if (kmh >= 0.0 && kmh <= 500.0) return kmh;
  return std::nullopt;
}

std::optional<TimedSample> gps_speed_kmh_sample(const GPSPoint& fix) {
  const auto kmh = gps_speed_in_range(fix.speed);
  if (!kmh) return std::nullopt;
  return TimedSample{fix.timestamp_ms, *kmh};
}

std::optional<TimedSample> speed_sample_in_range(const TimedSample& sample) {
  // The value is taken as metres per second for the check only; the sample is returned
  // unconverted, unlike in gps_speed_kmh_sample().
  if (!gps_speed_in_range(sample.value)) return std::nullopt;
  return sample;
}

std::vector<TimedSample> gps_speed_samples(std::span<const GPSPoint> fixes) {
  std::vector<TimedSample> out;
  for (const GPSPoint& f : fixes) {
    if (auto s = gps_speed_kmh_sample(f)) out.push_back(*s);
  }
  return out;
}

// Collects everything about the channels that does not depend on a lap. Native series come first,
// then streams, then GPS speed.
LapChannelLayout lap_channel_layout(std::span<const ChannelStream> streams,
                                    std::span<const NativeSeriesPeriod> series,
                                    const std::set<std::string>& series_keys,
                                    std::span<const TimedSample> gps_speed,
                                    std::uint32_t gps_speed_period_us) {
  LapChannelLayout out;
  // Later sources replace earlier ones under the same key.
  std::map<std::string_view, std::span<const TimedSample>> sources;
  for (const NativeSeriesPeriod& n : series) {
    const ChannelDescriptor& d = n.series->descriptor;
    out.descriptors.push_back(d);
    // An unsupported series is still described, but offers no samples.
    if (d.interpolation != "unsupported") sources[d.key] = n.series->samples;
  }
  for (const ChannelStream& s : streams) {
    // Keys in series_keys belong to the native series, so a stream under the same key must not
    // replace its samples.
    if (series_keys.contains(s.key)) continue;
    // The alias is noted before the next check, so an unsupported stream keeps its alias though it
    // gives no samples or descriptor.
    if (s.alias_source) out.alias_sources.insert_or_assign(s.key, *s.alias_source);
    if (s.interpolation == "unsupported") continue;
    sources[s.key] = s.samples;
    // The samples are already registered; only the descriptor is withheld, when one has this key
    // or a native series bears it as a short or long name.
    const bool described =
        std::any_of(out.descriptors.begin(), out.descriptors.end(),
                    [&](const ChannelDescriptor& d) { return d.key == s.key; }) ||
        std::any_of(series.begin(), series.end(), [&](const NativeSeriesPeriod& n) {
          return n.series->descriptor.short_name == s.key ||
                 n.series->descriptor.long_name == s.key;
        });
    if (described) continue;
    ChannelDescriptor d;
    d.key = s.key;
    d.short_name = s.key;
    d.long_name = s.channel ? s.channel->long_name : s.key;
    if (s.key == "GPS Speed" || s.key == "GPS_Speed") {
      d.unit = "km/h";
    } else if (s.channel) {
      d.unit = s.channel->unit;
    }
    d.interpolation = s.interpolation;
    d.sample_period_us = period_us_from_ms(s.period_ms);
    d.index = s.channel ? s.channel->index : 0;
    out.descriptors.push_back(std::move(d));
  }
  if (!gps_speed.empty()) {
    sources["GPS_Speed"] = gps_speed;
    // The GPS samples have just replaced any others under this key, so an older descriptor would
    // describe the wrong data and appear twice.
    std::erase_if(out.descriptors, [](const ChannelDescriptor& d) { return d.key == "GPS_Speed"; });
    ChannelDescriptor d;
    d.key = "GPS_Speed";
    d.short_name = "GPS_Speed";
    d.long_name = "GPS speed";
    d.unit = "km/h";
    d.interpolation = "linear";
    d.sample_period_us = gps_speed_period_us;
    out.descriptors.push_back(std::move(d));
  }
  // Key order settles equal indexes, which makes the result independent of the order in which the
  // sources were added.
  std::stable_sort(out.descriptors.begin(), out.descriptors.end(),
                   [](const ChannelDescriptor& x, const ChannelDescriptor& y) {
                     if (x.index != y.index) return x.index < y.index;
                     return x.key < y.key;
                   });
  out.native_sources.assign(sources.begin(), sources.end());
  return out;
}

LapStreamChannelSet lap_channel_set_of(const LapChannelLayout& layout, const Lap& lap) {
  LapStreamChannelSet out;
  out.descriptors = layout.descriptors;
  out.alias_sources = layout.alias_sources;
  for (const auto& [key, samples] : layout.native_sources) {
    // The sources were copied out of a sorted map, so each key belongs at the end and the hint
    // saves a search. A channel with no samples in the lap stays in the set with an empty list.
    out.native_channels.emplace_hint(
        out.native_channels.end(), std::string(key),
        lap_window_samples(samples, lap.start_time_ms, lap.end_time_ms));
  }
  return out;
}

LapStreamChannelSet lap_channel_set(std::span<const ChannelStream> streams,
                                    std::span<const NativeSeriesPeriod> series,
                                    const std::set<std::string>& series_keys,
                                    std::span<const TimedSample> gps_speed,
                                    std::uint32_t gps_speed_period_us, const Lap& lap) {
  // The layout is rebuilt on each call; for several laps, build it once and pass it to
  // lap_channel_set_of().
  return lap_channel_set_of(
      lap_channel_layout(streams, series, series_keys, gps_speed, gps_speed_period_us), lap);
}

std::map<std::string, double> sample_channels_at(std::span<const ChannelStream> streams,
                                                 std::span<const NativeSeriesPeriod> series,
                                                 const std::set<std::string>& series_keys,
                                                 std::int64_t time_ms) {
  std::map<std::string, double> out;
  for (const ChannelStream& s : streams) {
    if (series_keys.contains(s.key)) continue;
    // An unsupported stream is still read here, as linear, whereas an unsupported native series is
    // skipped below.
    const std::string_view interpolation =
        s.interpolation == "unsupported" ? std::string_view("linear") : s.interpolation;
    const auto v = sample_stream_at(s.samples, time_ms, s.period_ms, interpolation);
    // Only streams pass the plausibility check; values from native series are taken as they are
    // and replace a stream's value under the same key.
    if (v && plausible_channel_value(s.key, *v)) out.insert_or_assign(s.key, *v);
  }
  for (const NativeSeriesPeriod& n : series) {
    const ChannelDescriptor& d = n.series->descriptor;
    if (d.interpolation == "unsupported" || n.series->samples.empty()) continue;
    const auto v = sample_stream_at(n.series->samples, time_ms, n.period_ms, d.interpolation);
    if (v) out.insert_or_assign(d.key, *v);
  }
  return out;
}

// Clamps to the end values where sample_stream_at() would give nothing. For (0, 10) and (10, 30),
// x = 5 gives 20, x = -1 gives 10 and x = 12 gives 30.
double value_at_time(std::span<const std::pair<double, double>> series, double x) {
  if (series.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (std::isnan(x)) return series.front().second;
  // The strict comparison makes a repeated x answer with its first point, while sample_stream_at()
  // uses the last one.
  const auto e =
      static_cast<std::size_t>(std::partition_point(series.begin(), series.end(),
                                                    [x](const auto& p) { return p.first < x; }) -
                               series.begin());
  if (e == 0) return series.front().second;
  if (e == series.size()) return series.back().second;
  const auto& p = series[e - 1];
  const auto& q = series[e];
  if (p.first < q.first)
    return p.second + (q.second - p.second) * (x - p.first) / (q.first - p.first);
  return p.second;
}

std::optional<double> sample_series_at(std::span<const TimedSample> samples, std::int64_t time_ms) {
  // The median is taken over the whole list on every call, so callers that read often should keep
  // the period themselves.
  return sample_stream_at(samples, time_ms, median_sample_interval_ms(samples), "linear");
}

// Cuts out a window and adds interpolated samples at its edges. With values equal to their times
// at 0, 10 and 20, the window 5 to 15 gives samples at 5, 10 and 15.
std::vector<TimedSample> series_window_samples(std::span<const TimedSample> samples,
                                               std::int64_t start_ms, std::int64_t end_ms) {
  std::vector<TimedSample> out;
  if (!(start_ms < end_ms)) return out;
  const auto has_time = [&](std::int64_t t) {
    return std::any_of(samples.begin(), samples.end(),
                       [t](const TimedSample& s) { return s.timestamp_ms == t; });
  };
  const auto edge = [&](std::int64_t t) {
    // A sample already on the edge is left to the loop below, which would otherwise add it a
    // second time. If its value is not finite, the edge gets no sample at all.
    if (has_time(t)) return;
    if (const auto v = sample_series_at(samples, t)) out.push_back(TimedSample{t, *v});
  };
  // Adding the start edge, the inner samples and the end edge in this order keeps the output
  // sorted when the input is.
  edge(start_ms);
  for (const TimedSample& s : samples) {
    if (s.timestamp_ms >= start_ms && s.timestamp_ms <= end_ms && std::isfinite(s.value))
      out.push_back(s);
  }
  edge(end_ms);
  return out;
}

std::optional<std::string> find_yaw_rate_channel(const CaptureTelemetry& capture,
                                                 std::span<const std::string> names) {
  // The names themselves are tried first; the long names of the channels are consulted only when
  // that fails.
  if (auto found = find_channel_for_standard_key("yaw_rate", names)) return found;
  for (const std::string& name : names) {
    std::size_t matches = 0;
    for (const Channel& channel : capture.channels) {
      if (channel.short_name != name) continue;
      const StandardChannel* standard = standard_channel_for_alias(channel.long_name);
      if (standard != nullptr && standard->key == "yaw_rate") ++matches;
    }
    // A short name is accepted only if exactly one of its channels has a yaw rate long name, since
    // with two it would not be clear which is meant. The first such name in the given order is
    // returned.
    if (matches == 1) return name;
  }
  return std::nullopt;
}

}  // namespace telemetry
