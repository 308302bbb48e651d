#include "parsers/xrk/reader.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <unordered_map>

#include "parsers/xrk/assembly.h"
#include "parsers/xrk/channels.h"
#include "parsers/xrk/definitions.h"
#include "parsers/xrk/gps.h"
#include "parsers/xrk/group_slots.h"
#include "parsers/xrk/imu.h"
#include "parsers/xrk/inflate.h"
#include "parsers/xrk/laps.h"
#include "parsers/xrk/legacy.h"
#include "parsers/xrk/metadata.h"
#include "parsers/xrk/orientation.h"
#include "parsers/xrk/resample.h"
#include "parsers/xrk/sections.h"
#include "parsers/xrk/track.h"
#include "parsers/xrk/wire.h"
#include "util/text.h"

namespace telemetry {

namespace {

using namespace xrk;

constexpr std::uint64_t kMaxLegacyAndSlotSamples = 4'000'000;
// Resampled GPS channel samples allowed per recording (about 320 MB): with
// kMaxGpsRecords fixes at 20 Hz the 10 ms grid needs about 16 million.
constexpr std::uint64_t kMaxResampledGpsSamples = 20'000'000;

bool by_time(const TimedSample& a, const TimedSample& b) { return a.timestamp_ms < b.timestamp_ms; }

// Merges `incoming` (ascending) into `existing` (ascending), stably: on equal
// times the existing samples come first, as if the two were appended and
// stably sorted.
void merge_by_time(std::vector<TimedSample>& existing, std::vector<TimedSample>&& incoming) {
  if (incoming.empty()) return;
  if (existing.empty()) {
    existing = std::move(incoming);
    return;
  }
  if (!(incoming.front().timestamp_ms < existing.back().timestamp_ms)) {
    existing.insert(existing.end(), incoming.begin(), incoming.end());
    return;
  }
  std::vector<TimedSample> merged;
  merged.reserve(existing.size() + incoming.size());
  std::merge(existing.begin(), existing.end(), incoming.begin(), incoming.end(), std::back_inserter(merged), by_time);
  existing = std::move(merged);
}

std::uint64_t count_samples(const ChannelSeriesMap& series) {
  std::uint64_t n = 0;
  for (const auto& [name, samples] : series) n += samples.size();
  return n;
}

bool has_finite_sample(const std::vector<TimedSample>& samples) {
  return std::any_of(samples.begin(), samples.end(), [](const TimedSample& s) { return std::isfinite(s.value); });
}

std::expected<CaptureTelemetry, ParseError> parse_xrk_sections(const SectionBuffer& buffer, DiagnosticLog log,
                                                               WireReader reader) {
  const Bytes data = buffer.data();
  CaptureTelemetry capture;

  // 1. The channel list.
  capture.channels = read_channel_list(buffer);

  // 2. LAP records.
  LapBuildResult lap_build = build_xrk_laps(read_lap_entries(buffer));
  if (lap_build.message) log.append(*lap_build.message);

  // 3. GPS fixes.
  auto points = read_gps_points(buffer, select_gps_sections(buffer));
  if (!points) return std::unexpected(std::move(points.error()));
  std::vector<GPSPoint> fixes = std::move(*points);
  unwrap_gps_times(fixes);

  // 4, 5. Track record and metadata.
  const std::optional<TrackInfo> track = read_track_record(buffer);
  capture.metadata = read_xrk_metadata(buffer);

  // 6. The legacy pass.
  auto legacy = read_legacy_records(buffer, reader);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  if (legacy->recovered) log.append("Recovered telemetry records after a truncated burst");

  // 7. Calibration and the legacy channels.
  const auto cal_records = collect_cal_sections(buffer);
  const ImuCalibrationTable calibration = read_imu_calibration(cal_records);
  const DefinitionMap definitions = read_definition_map(buffer);
  ChannelSeriesMap series =
      build_xrk_channels(legacy->records, capture.channels, calibration, log, half_float_channel_ids(definitions));
  capture.legacy_records = std::move(legacy->records);

  // 8. The shared budget of legacy and group-slot samples.
  const std::uint64_t legacy_samples = count_samples(series);
  if (legacy_samples > kMaxLegacyAndSlotSamples)
    return std::unexpected(ParseError::invalid_format(std::string(kLegacySampleBudgetText)));
  const std::uint64_t remaining = kMaxLegacyAndSlotSamples - legacy_samples;

  // 9. Descriptors of the channel definitions, first of an index winning.
  std::unordered_map<std::string, ChannelDescriptor> descriptors_by_key;
  for (const auto& [index, d] : definitions) {
    ChannelDescriptor desc = build_channel_descriptor(d);
    descriptors_by_key.emplace(desc.key, std::move(desc));
  }

  // 10, 11. Group slot layouts and records.
  const LayoutMap layouts = build_group_layouts(buffer);
  SlotSamples slots;
  if (layouts.empty()) {
    log.append("Found no <hGRP> channel groups; )(G records not decoded");
  } else {
    auto decoded = decode_group_slot_records(data, layouts, remaining);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    slots = std::move(*decoded);
    if (slots.records > 0)
      log.append(cat("Parsed ", slots.records, " )(G records using <hGRP> slot layout (", layouts.size(), " groups, ",
                     count_layout_slots(layouts), " channels)"));
  }

  // 12. Group-slot channels, in ascending channel index. Samples of one key can
  // come from several groups, so each series is put in time order first.
  std::map<std::string, NativeChannelSeries> native;
  {
    std::vector<std::pair<const ChannelDescriptor*, std::vector<TimedSample>*>> found;
    for (auto& [key, samples] : slots.samples) {
      const auto it = descriptors_by_key.find(key);
      if (it == descriptors_by_key.end()) continue;
      found.emplace_back(&it->second, &samples);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first->index < b.first->index; });
    for (auto& [desc, samples] : found) {
      std::stable_sort(samples->begin(), samples->end(), by_time);
      NativeChannelSeries entry;
      entry.descriptor = *desc;
      if (desc->interpolation != "unsupported") entry.samples = *samples;
      native.insert_or_assign(desc->key, std::move(entry));
      if (samples->empty()) continue;
      const std::string& name = desc->long_name.empty() ? desc->short_name : desc->long_name;
      capture.channel_keys.insert_or_assign(name, desc->key);
      merge_by_time(series[name], std::move(*samples));
    }
  }

  // 13. Does the recording hold telemetry?
  bool holds_telemetry = std::any_of(fixes.begin(), fixes.end(), is_usable_fix);
  if (!holds_telemetry) {
    for (const auto& c : capture.channels) {
      for (const std::string* name : {&c.long_name, &c.short_name}) {
        const auto it = series.find(*name);
        if (it != series.end() && has_finite_sample(it->second)) holds_telemetry = true;
      }
      if (holds_telemetry) break;
    }
  }

  // 14. Inertial channels: raw copies, zero offsets, spikes.
  copy_raw_imu_series(series, capture.channels);
  remove_imu_offsets(series, capture.channels, calibration);
  repair_imu_spikes(series, capture.channels);

  // 15. The final wire read and its channels.
  const ByteWindow window{data, 0, data.size()};
  auto wire = assemble_wire_channels(reader, window, &buffer, probe_section_in_buffer);
  if (!wire) return std::unexpected(std::move(wire.error()));
  if (!holds_telemetry)
    holds_telemetry = std::any_of(wire->channels.begin(), wire->channels.end(),
                                  [](const NativeChannelSeries& c) { return has_finite_sample(c.samples); }) ||
                      std::any_of(wire->samples.begin(), wire->samples.end(),
                                  [](const auto& e) { return has_finite_sample(e.second); });

  // 16. The recording digest.
  capture.recording_digest = digest_recording(holds_telemetry, buffer, std::max(legacy->end, wire->last_end));

  // 17. Wire channels into the capture.
  for (auto& [name, key] : wire->keys) capture.channel_keys.insert_or_assign(name, key);
  merge_sample_maps(series, std::move(wire->samples));
  for (auto& c : wire->channels) {
    const std::string key = c.descriptor.key;
    native.try_emplace(key, std::move(c));
  }
  capture.native_series.reserve(native.size());
  for (auto& [key, entry] : native) capture.native_series.push_back(std::move(entry));
  std::stable_sort(capture.native_series.begin(), capture.native_series.end(),
                   [](const NativeChannelSeries& a, const NativeChannelSeries& b) {
                     return a.descriptor.index < b.descriptor.index;
                   });

  // 18, 19, 20. GPS channels, GNFI times and one-minute time jumps.
  ChannelSeriesMap gps_channels;
  build_xrk_gps_channels(gps_channels, fixes);
  ChannelSeriesMap raw_gps = build_raw_gps_channels(fixes);
  {
    std::vector<std::int64_t> fix_times;
    fix_times.reserve(fixes.size());
    for (const auto& p : fixes) fix_times.push_back(p.timestamp_ms);
    bool any_sample = false;
    std::int64_t latest = 0;
    for (const auto& [name, samples] : series)
      for (const auto& s : samples) {
        latest = any_sample ? std::max(latest, s.timestamp_ms) : s.timestamp_ms;
        any_sample = true;
      }
    const auto jumps = find_gps_time_jumps(fix_times, read_gnfi_times(buffer), any_sample, latest, 40.0);
    if (!jumps.empty()) {
      const TimeShifter shifter(jumps);
      for (auto& p : fixes) p.timestamp_ms = shifter.apply(p.timestamp_ms);
      for (ChannelSeriesMap* m : {&gps_channels, &raw_gps})
        for (auto& [name, samples] : *m)
          for (auto& s : samples) s.timestamp_ms = shifter.apply(s.timestamp_ms);
    }
  }

  // 21. Logger mounting.
  if (auto message = estimate_logger_mounting(capture.channels, series, capture.native_series, fixes))
    log.append(std::move(*message));

  // 22. Resampling, within the GPS budget.
  for (auto& [name, samples] : gps_channels) std::stable_sort(samples.begin(), samples.end(), by_time);
  if (resampled_sample_count(gps_channels) > kMaxResampledGpsSamples)
    return std::unexpected(ParseError::invalid_format(std::string(kGpsRecordBudgetText)));
  resample_xrk_channels(gps_channels);

  // 23. GPS channels into the channel series, merged by time.
  for (ChannelSeriesMap* m : {&gps_channels, &raw_gps}) {
    for (auto& [name, samples] : *m) {
      std::stable_sort(samples.begin(), samples.end(), by_time);
      merge_by_time(series[name], std::move(samples));
      capture.channel_keys.erase(name);
      capture.channel_origins.insert_or_assign(name, ChannelOrigin::GpsDerived);
    }
  }

  // 24. Fixes in time order.
  std::stable_sort(fixes.begin(), fixes.end(),
                   [](const GPSPoint& a, const GPSPoint& b) { return a.timestamp_ms < b.timestamp_ms; });
  if (fixes.empty()) log.append("No GPS data found in file");

  // 25. One time base starting at 0.
  capture.time_origin_ms = shift_time_base(series, capture.native_series, lap_build.laps, fixes,
                                           lap_build.any_entry, lap_build.first_start);

  // 26. Laps.
  std::vector<Lap> laps = std::move(lap_build.laps);
  if (!laps.empty() && !check_lap_times(laps)) {
    laps.clear();
    log.append("Invalid LAP records discarded; attempting GPS lap detection");
  }
  if (!laps.empty()) {
    check_last_lap(laps, fixes);
    set_logger_lap_timing(laps, fixes);
  } else if (track) {
    laps = detect_xrk_gps_laps(fixes, track->latitude, track->longitude);
  }
  if (laps.empty()) log.append("No laps found in file");

  // 27. The capture record.
  capture.laps = std::move(laps);
  capture.gps_points = std::move(fixes);
  capture.track_info = track;
  capture.file_size_bytes = data.size();
  capture.warnings = log.messages();
  capture.channel_series = std::move(series);
  return capture;
}

}  // namespace

std::expected<CaptureTelemetry, ParseError> parse_xrk_buffer(XrkInput input) {
  const Bytes data = input.owned.empty() ? input.bytes : input.owned.span();
  if (data.size() > input.size_limit) return std::unexpected(ParseError::file_too_large(data.size(), input.size_limit));
  const SectionBuffer buffer(data);
  DefinitionMap definitions;
  GroupMap groups;
  scan_config_sections(buffer, 0, data.size(), definitions, groups, 0);
  WireReader reader(std::move(definitions), std::move(groups));
  return parse_xrk_sections(buffer, DiagnosticLog(std::move(input.warnings)), std::move(reader));
}

std::expected<CaptureTelemetry, ParseError> read_xrk_buffer(std::span<const std::uint8_t> bytes) {
  XrkInput input;
  input.bytes = bytes;
  input.size_limit = kMaxXrkInputBytes;
  return parse_xrk_buffer(std::move(input));
}

std::expected<CaptureTelemetry, ParseError> read_xrz_buffer(std::span<const std::uint8_t> bytes) {
  auto inflated = inflate_xrz(bytes, kMaxXrzInflatedBytes);
  if (!inflated) return std::unexpected(std::move(inflated.error()));
  XrkInput input;
  input.warnings = std::move(inflated->warnings);
  input.owned = std::move(inflated->bytes);
  input.size_limit = inflated->limit;
  return parse_xrk_buffer(std::move(input));
}

std::expected<CaptureTelemetry, ParseError> read_xrk_recording(std::span<const std::uint8_t> bytes) {
  if (has_xrz_signature(bytes)) return read_xrz_buffer(bytes);
  return read_xrk_buffer(bytes);
}

}  // namespace telemetry
