/*
 * Resolves a requested channel name to one capture record, returning nothing when the match is
 * ambiguous or inconsistent, and finds the index range of samples that surrounds a time interval.
 * The constructor gathers the known names from streams, native series and raw series;
 * resolve_capture_channel picks one of them, exactly or by lowercase, and passes it to
 * capture_channel_by_name, which chooses the data source. The lookup keeps a pointer to the
 * capture, so the capture must outlive it.
 */
#include "telemetry/capture/lap_binding/channel_lookup.h"

#include <algorithm>
#include <bit>
#include <set>

#include "util/unicode.h"

namespace telemetry {

namespace {

bool same_samples(std::span<const TimedSample> a, std::span<const TimedSample> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Values are compared by bit pattern, so identical NaNs match while 0.0 and -0.0 differ.
    if (a[i].timestamp_ms != b[i].timestamp_ms ||
        std::bit_cast<std::uint64_t>(a[i].value) != std::bit_cast<std::uint64_t>(b[i].value)) {
      return false;
    }
  }
  return true;
}

std::optional<Channel> channel_with_index(const CaptureTelemetry& capture, std::uint16_t index) {
  for (const Channel& c : capture.channels) {
    if (c.index == index) return c;
  }
  return std::nullopt;
}

}  // namespace

CaptureChannelLookup::CaptureChannelLookup(const CaptureTelemetry& capture)
    : capture_(&capture), streams_(build_channel_streams(capture)) {
  // The set removes duplicates and leaves names_ sorted, which the binary search in
  // resolve_capture_channel depends on.
  std::set<std::string> names;
  for (const ChannelStream& s : streams_) names.insert(s.key);
  for (const NativeChannelSeries& n : capture.native_series) names.insert(n.descriptor.key);
  for (const auto& [raw, samples] : capture.channel_series) names.insert(raw);
  names_.assign(names.begin(), names.end());
}

std::optional<CaptureChannelRecord> CaptureChannelLookup::capture_channel_by_name(
    std::string_view name) const {
  const CaptureTelemetry& capture = *capture_;
  std::optional<CaptureChannelRecord> record;
  const bool has_native = !capture.native_series.empty();
  const NativeChannelSeries* series = nullptr;
  std::size_t series_count = 0;
  for (const NativeChannelSeries& n : capture.native_series) {
    if (n.descriptor.key == name) {
      if (series == nullptr) series = &n;
      ++series_count;
    }
  }
  // Two native series sharing a key give no basis for choosing one, so the name is refused.
  if (series_count > 1) return std::nullopt;
  if (series != nullptr) {
    record =
        CaptureChannelRecord{std::string(name), series->samples, series->descriptor,
                             channel_with_index(capture, series->descriptor.index), std::nullopt};
  } else if (const auto it = capture.channel_series.find(std::string(name));
             !has_native && it != capture.channel_series.end()) {
    // Raw series are used only when the capture has no native series at all; one native series
    // under another key is enough to skip this branch.
    const HeaderLookup h = unique_capture_channel(capture, name);
    if (h.ambiguous) return std::nullopt;
    record =
        CaptureChannelRecord{std::string(name), it->second, std::nullopt, h.channel, std::nullopt};
  } else {
    const auto s = std::find_if(streams_.begin(), streams_.end(),
                                [&](const ChannelStream& x) { return x.key == name; });
    if (s == streams_.end()) return std::nullopt;
    if (!s->alias_source) {
      if (has_native) return std::nullopt;
      const HeaderLookup h = unique_capture_channel(capture, s->raw_name);
      if (h.ambiguous) return std::nullopt;
      record = CaptureChannelRecord{s->raw_name, s->samples, std::nullopt, h.channel, std::nullopt};
    } else {
      if (!has_native) return std::nullopt;
      const NativeChannelSeries* aliased = nullptr;
      for (const NativeChannelSeries& n : capture.native_series) {
        if (n.descriptor.key == *s->alias_source) {
          aliased = &n;
          break;
        }
      }
      // An alias is accepted only if its stream still carries exactly the samples of the native
      // series it points to. The record then takes the native key, and the alias's raw name goes
      // in the last field.
      if (aliased == nullptr || !same_samples(aliased->samples, s->samples)) return std::nullopt;
      record =
          CaptureChannelRecord{aliased->descriptor.key, aliased->samples, aliased->descriptor,
                               channel_with_index(capture, aliased->descriptor.index), s->raw_name};
    }
  }
  // The check uses the record's key rather than the requested name, so an alias of a GPS-derived
  // channel is rejected too.
  if (const auto o = capture.channel_origins.find(record->key);
      o != capture.channel_origins.end() && o->second == ChannelOrigin::GpsDerived) {
    return std::nullopt;
  }
  return record;
}

std::optional<ResolvedCaptureChannel> CaptureChannelLookup::resolve_capture_channel(
    std::string_view source) const {
  std::optional<std::string> taken;
  if (std::binary_search(names_.begin(), names_.end(), source)) {
    taken = std::string(source);
  } else {
    const std::string lowered = unicode_lower(source);
    for (const std::string& n : names_) {
      if (unicode_lower(n) != lowered) continue;
      // An exact match wins outright, but a lowercase match must be unique. With "Speed" and
      // "SPEED" known, "Speed" resolves and "speed" yields nothing.
      if (taken) return std::nullopt;
      taken = n;
    }
  }
  if (!taken) return std::nullopt;
  auto record = capture_channel_by_name(*taken);
  // A known name can still fail here, for example when it is duplicated or GPS-derived.
  if (!record) return std::nullopt;
  return ResolvedCaptureChannel{std::move(*taken), std::move(*record)};
}

// Returns a half-open index range covering [a, b], widened to the neighbouring sample on a side
// with no exact hit. Samples must be sorted by timestamp for the partition searches. For times 0,
// 10, 20, 30 with a=12 and b=18, l is 2 and g is 2, giving {1, 3}, the samples at 10 and 20.
std::pair<std::size_t, std::size_t> bracket_sample_window(std::span<const TimedSample> samples,
                                                          std::int64_t a, std::int64_t b) {
  const std::size_t n = samples.size();
  // An interval that is reversed or lies wholly outside the samples gives the empty range {0, 0}.
  if (n == 0 || b < a || samples.back().timestamp_ms < a || samples.front().timestamp_ms > b)
    return {0, 0};
  const auto l = static_cast<std::size_t>(
      std::partition_point(samples.begin(), samples.end(),
                           [a](const TimedSample& s) { return s.timestamp_ms < a; }) -
      samples.begin());
  const std::size_t start = (l < n && samples[l].timestamp_ms == a) ? l : (l > 0 ? l - 1 : 0);
  const auto g = static_cast<std::size_t>(
      std::partition_point(samples.begin(), samples.end(),
                           [b](const TimedSample& s) { return s.timestamp_ms <= b; }) -
      samples.begin());
  // When b is hit exactly, g already lies one past that sample; otherwise one later sample is
  // included, capped at n.
  std::size_t end = (g > 0 && samples[g - 1].timestamp_ms == b) ? g : std::min(g + 1, n);
  end = std::max(end, start);
  return {start, end};
}

}  // namespace telemetry
