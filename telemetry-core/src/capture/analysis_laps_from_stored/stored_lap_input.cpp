// The stored laps as the preparation reads them: stored JSON records turned
// into laps with whole-ms times and finite samples, full-rate fixes and
// channels put in place of the stored ones they cover, and where each lap's
// G series came from.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "capture/analysis_laps_from_stored/stored_lap_stages_internal.h"
#include "gps/fix_rules.h"
#include "channels/catalogue.h"
#include "stored/roles.h"
#include "telemetry/stored/full_rate_fixes.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

// Whether every time of `stored` is one of `candidate`'s (a time stored
// twice needs it once).
bool times_covered(std::vector<std::int64_t> stored, std::vector<std::int64_t> candidate) {
  // Both lists arrive by value, so sorting them leaves the caller's order alone; std::includes
  // needs both in rising order.
  std::sort(stored.begin(), stored.end());
  // std::includes counts repeats: without this, stored times 0, 100, 100 would not be covered by
  // 0, 50, 100. An empty stored list is covered by any candidate.
  stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
  std::sort(candidate.begin(), candidate.end());
  return std::includes(candidate.begin(), candidate.end(), stored.begin(), stored.end());
}

// The stored series a full-rate channel of that kind stands in for.
std::optional<AnalysisChannel> series_of_kind(std::uint8_t kind) {
  // The raw kind byte may hold a value with no case here; it then falls out of the switch and the
  // caller skips that channel. No case gives brake or throttle, so those two keep their stored
  // samples.
  switch (static_cast<RetainedRole>(kind)) {
    case RetainedRole::Speed:
      return kSpeedMps;
    case RetainedRole::LateralG:
      return kLatG;
    case RetainedRole::LongitudinalG:
      return kLonG;
    case RetainedRole::Steering:
      return kSteering;
    case RetainedRole::YawRate:
      return kYawRate;
  }
  return std::nullopt;
}

// Channel names are compared in this form, so outer blanks and letter case make no difference.
std::string plain_name(std::string_view name) {
  return unicode_lower(trim_unicode_whitespace(name));
}

}  // namespace

std::optional<TimedSample> sample_from_json(const SampleJson& sample) {
  // Both fields must be present and finite before the time is rounded, because NaN and infinity
  // have no whole millisecond.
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
  // A missing or non-finite speed does not cost the fix: it is kept for its position, just without
  // a speed from the record.
  if (fix.speed_mps && std::isfinite(*fix.speed_mps)) p.speed = *fix.speed_mps;
  return p;
}

AnalysisStoredLap lap_from_stored_lap_json(const StoredLapJson& json) {
  AnalysisStoredLap lap;
  lap.number = json.number;
  // A record that says nothing about validity counts as valid.
  lap.valid = json.valid.value_or(true);
  // An absent time reads as one that is not a number: no time, no start.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double time_ms = json.time_ms.value_or(nan);
  // A time of 0 keeps the lap in the list but gives it no analysis lap, since that takes a
  // positive time.
  lap.time_ms = std::isfinite(time_ms) ? round_to<std::int64_t>(time_ms) : 0;
  // An unusable start is left unset and not made 0, because 0 would read as a real start.
  if (const double start_ms = json.start_ms.value_or(nan); std::isfinite(start_ms))
    lap.start_ms = round_to<std::int64_t>(start_ms);
  lap.timing_source = json.timing_source;
  lap.timing_resolution_ms = json.timing_resolution_ms;
  if (json.fixes) {
    lap.fixes.reserve(json.fixes->size());
    for (const StoredFixJson& f : *json.fixes) {
      // Unusable fixes are dropped one by one and the rest keep their stored order; nothing is
      // sorted here.
      if (auto p = fix_from_stored_json(f)) lap.fixes.push_back(*p);
    }
  }
  if (json.channels) {
    const LapChannelsJson& c = *json.channels;
    // An entry's position is its index into lap.channels, so the order must follow the
    // AnalysisChannel values. Should kChannelCount grow without a new entry here, the last pointer
    // would be null and the loop would dereference it.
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
  // The encoded block is only carried along here; with_full_rate_applied decodes it.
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

AnalysisStoredLap with_full_rate_applied(AnalysisStoredLap lap) {
  std::optional<std::vector<std::uint8_t>> block = std::move(lap.full_rate_fixes);
  // A moved-from optional still holds a value, so the reset is what really takes the block off the
  // lap.
  lap.full_rate_fixes.reset();
  if (!block) return lap;
  const FullRateContents decoded = decode_full_rate_fixes(*block);
  block.reset();
  // The fixes are replaced all together or not at all. Stored times 0, 100, 200 give way to 0, 50,
  // 100, 150, 200, but not to 0, 50, 150, 200, where 100 is missing. The size test spares the
  // sorting when there are fewer full-rate fixes than stored ones.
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
  // Each channel is judged by itself, whether or not the fixes were replaced. If two entries have
  // the same kind, the later one is measured against what the earlier one left in place.
  for (const ChannelSeries& entry : decoded.channels) {
    const std::optional<AnalysisChannel> kind = series_of_kind(entry.kind);
    if (!kind) continue;
    const AnalysisChannel target = *kind;
    if (target == kLatG || target == kLonG) {
      const auto& name =
          target == kLatG ? lap.g_channel_sources.lat_g : lap.g_channel_sources.lon_g;
      const auto& origin =
          target == kLatG ? lap.g_channel_sources.lat_g_origin : lap.g_channel_sources.lon_g_origin;
      // A G series is replaced only by the channel it was stored from, so a lap that names no
      // source keeps its stored G samples.
      if (!name || plain_name(*name) != plain_name(entry.name)) continue;
      // Samples marked as measured are not swapped for a GPS acceleration channel, even under the
      // same name; the stored origin would no longer describe them.
      if (origin == ChannelOrigin::Measured && is_gps_acceleration_channel(entry.name)) continue;
    }
    std::vector<TimedSample> replacement;
    replacement.reserve(entry.samples.size());
    // Stored times are whole milliseconds, so these are rounded before the comparison; otherwise
    // 99.6 would fail to cover 100.
    for (const StoredSample& s : entry.samples)
      replacement.push_back({round_to<std::int64_t>(s.timestamp_ms), s.value});
    auto& stored = lap.channels[target];
    if (replacement.size() < stored.size()) continue;
    std::vector<std::int64_t> stored_times, full_times;
    for (const TimedSample& s : stored) stored_times.push_back(s.timestamp_ms);
    for (const TimedSample& s : replacement) full_times.push_back(s.timestamp_ms);
    // A channel without stored samples has nothing to be covered and takes the full-rate ones
    // directly.
    if (stored.empty() || times_covered(std::move(stored_times), std::move(full_times)))
      stored = std::move(replacement);
  }
  return lap;
}

// Works on a copy, so the caller's lap keeps its block and its stored series.
AnalysisStoredLap apply_full_rate_fixes(const AnalysisStoredLap& input) {
  return with_full_rate_applied(input);
}

GChannelOrigins g_channel_origins(const AnalysisStoredLap& lap) {
  const auto origin = [&](AnalysisChannel channel, const std::optional<ChannelOrigin>& stored,
                          const std::optional<std::string>& name) {
    // The order of these tests matters: a channel without samples has no origin even if one was
    // stored, a stored origin beats the name, and the name counts as measured only after the GPS
    // and ambiguous names are ruled out.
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

}  // namespace telemetry
