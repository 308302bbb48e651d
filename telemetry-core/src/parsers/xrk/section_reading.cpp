#include "parsers/xrk/section_reading.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <unordered_map>

#include "gps/fix_rules.h"
#include "parsers/xrk/assembly.h"
#include "parsers/xrk/channels.h"
#include "parsers/xrk/definitions.h"
#include "parsers/xrk/gps.h"
#include "parsers/xrk/imu.h"
#include "parsers/xrk/laps.h"
#include "parsers/xrk/orientation.h"
#include "util/large_pages.h"
#include "parsers/xrk/resample.h"
#include "parsers/xrk/track.h"
#include "util/text.h"

namespace telemetry::xrk {

namespace {

constexpr std::uint64_t kMaxLegacyAndSlotSamples = 4'000'000;
// Resampled GPS channel samples allowed per recording (about 320 MB): with
// kMaxGpsRecords fixes at 20 Hz the 10 ms grid needs about 16 million.
constexpr std::uint64_t kMaxResampledGpsSamples = 20'000'000;

bool by_time(const TimedSample& a, const TimedSample& b) { return a.timestamp_ms < b.timestamp_ms; }

// A stable sort by time that costs one pass (and no scratch memory) on the
// series that are in order already, as most are.
void sort_by_time(std::vector<TimedSample>& samples) {
  if (!std::is_sorted(samples.begin(), samples.end(), by_time))
    std::stable_sort(samples.begin(), samples.end(), by_time);
}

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
  std::merge(existing.begin(), existing.end(), incoming.begin(), incoming.end(),
             std::back_inserter(merged), by_time);
  existing = std::move(merged);
}

std::uint64_t count_samples(const ChannelSeriesMap& series) {
  std::uint64_t n = 0;
  for (const auto& [name, samples] : series) n += samples.size();
  return n;
}

bool has_finite_sample(const std::vector<TimedSample>& samples) {
  return std::any_of(samples.begin(), samples.end(),
                     [](const TimedSample& s) { return std::isfinite(s.value); });
}

// The fixes of the chosen GPS sections in file order, their times repaired.
template <class Recording>
std::expected<std::vector<GPSPoint>, ParseError> read_gps_fixes(const Recording& buffer) {
  auto points = read_gps_points(buffer, select_gps_sections(buffer));
  if (!points) return std::unexpected(std::move(points.error()));
  unwrap_gps_times(*points);
  return points;
}

struct LegacyChannels {
  ChannelSeriesMap series;
  ImuCalibrationTable calibration;
  std::uint64_t end = 0;  // where the legacy records end
};

// The legacy records (kept in the capture) and the channel series built from them.
template <class Recording>
std::expected<LegacyChannels, ParseError> read_legacy_channels(const Recording& buffer,
                                                               RecordReads& reads,
                                                               const DefinitionMap& definitions,
                                                               CaptureTelemetry& capture,
                                                               DiagnosticLog& log) {
  auto legacy = reads.legacy();
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  if (legacy->recovered) log.append("Recovered telemetry records after a truncated burst");
  LegacyChannels out;
  out.calibration = read_imu_calibration(collect_cal_sections(buffer));
  out.series = build_xrk_channels(legacy->records, capture.channels, out.calibration, log,
                                  half_float_channel_ids(definitions));
  out.end = legacy->end;
  capture.legacy_records = std::move(legacy->records);
  return out;
}

// Legacy and group-slot samples share one budget: what the legacy channels left.
std::expected<std::uint64_t, ParseError> slot_sample_budget(const ChannelSeriesMap& legacy_series) {
  const std::uint64_t legacy_samples = count_samples(legacy_series);
  if (legacy_samples > kMaxLegacyAndSlotSamples)
    return std::unexpected(ParseError::invalid_format(std::string(kLegacySampleBudgetText)));
  return kMaxLegacyAndSlotSamples - legacy_samples;
}

// Named series of group slot keys that only the native series holds for now.
// The wire's samples of the same channel name replace a named series when the
// wire channels join, which they do in most recordings, so a copy made at once
// would mostly be thrown away: it is made only when the named series is needed
// as it stands.
class DeferredSlotSeries {
 public:
  void defer(const std::string& name, const std::vector<TimedSample>* samples) {
    by_name_.insert_or_assign(name, samples);
  }
  // The held samples of a deferred name, or null.
  const std::vector<TimedSample>* find(const std::string& name) const {
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }
  // Gives the named series its copy now, when `name` is deferred.
  void materialize(const std::string& name, ChannelSeriesMap& series) {
    const auto it = by_name_.find(name);
    if (it == by_name_.end()) return;
    series[name] = copy_prefaulted(*it->second);
    by_name_.erase(it);
  }
  // Gives the copies to every deferred name for which `wanted` holds.
  template <class Pred>
  void materialize_if(ChannelSeriesMap& series, Pred wanted) {
    for (auto it = by_name_.begin(); it != by_name_.end();) {
      if (wanted(it->first)) {
        series[it->first] = copy_prefaulted(*it->second);
        it = by_name_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The copies of the deferred names that the named series still lack.
  void materialize_missing(ChannelSeriesMap& series) {
    for (const auto& [name, samples] : by_name_) {
      auto& target = series[name];
      if (target.empty()) target = copy_prefaulted(*samples);
    }
    by_name_.clear();
  }

 private:
  std::map<std::string, const std::vector<TimedSample>*> by_name_;
};

// Slot series with their descriptors, in ascending channel index: the native
// series by key, and, for a slot with samples, the named series and its key.
// Samples of one key can come from several groups, so each series is put in
// time order first. A named series that would be a plain copy of a native
// series is deferred.
void add_slot_series(SlotSamples& slots, const DefinitionMap& definitions, ChannelSeriesMap& series,
                     NativeByKey& native, std::map<std::string, std::string>& channel_keys,
                     DeferredSlotSeries& deferred) {
  std::unordered_map<std::string, ChannelDescriptor> descriptors_by_key;
  for (const auto& [index, d] : definitions) {
    ChannelDescriptor desc = build_channel_descriptor(d);
    descriptors_by_key.emplace(desc.key, std::move(desc));
  }
  std::vector<std::pair<const ChannelDescriptor*, std::vector<TimedSample>*>> found;
  for (auto& [key, samples] : slots.samples) {
    const auto it = descriptors_by_key.find(key);
    if (it == descriptors_by_key.end()) continue;
    found.emplace_back(&it->second, &samples);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first->index < b.first->index; });
  for (auto& [desc, samples] : found) {
    sort_by_time(*samples);
    const std::string& name = desc->long_name.empty() ? desc->short_name : desc->long_name;
    const bool held = desc->interpolation != "unsupported";
    if (!samples->empty()) {
      channel_keys.insert_or_assign(name, desc->key);
      deferred.materialize(name, series);
    }
    const auto named = series.find(name);
    const bool defer =
        held && !samples->empty() && (named == series.end() || named->second.empty());
    NativeChannelSeries entry;
    entry.descriptor = *desc;
    if (held) {
      if (defer) {
        entry.samples = std::move(*samples);
      } else {
        entry.samples = *samples;
      }
    }
    auto [at, fresh] = native.insert_or_assign(desc->key, std::move(entry));
    if (defer) {
      // merge_by_time into an empty series is a move: the copy to come is the same.
      if (named != series.end()) series.erase(named);
      deferred.defer(name, &at->second.samples);
      continue;
    }
    if (samples->empty()) continue;
    merge_by_time(series[name], std::move(*samples));
  }
}

// The ")(G" records laid out by the GRP groups, as channels.
template <class Recording>
std::expected<void, ParseError> add_group_slot_channels(
    const Recording& buffer, RecordReads& reads, const DefinitionMap& definitions,
    std::uint64_t budget, ChannelSeriesMap& series, NativeByKey& native, CaptureTelemetry& capture,
    DeferredSlotSeries& deferred, DiagnosticLog& log) {
  const LayoutMap layouts = build_group_layouts(buffer);
  SlotSamples slots;
  if (layouts.empty()) {
    log.append("Found no <hGRP> channel groups; )(G records not decoded");
  } else {
    auto decoded = reads.slots(layouts, budget);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    slots = std::move(*decoded);
    if (slots.records > 0)
      log.append(cat("Parsed ", slots.records, " )(G records using <hGRP> slot layout (",
                     layouts.size(), " groups, ", count_layout_slots(layouts), " channels)"));
  }
  add_slot_series(slots, definitions, series, native, capture.channel_keys, deferred);
  return {};
}

// Whether a usable fix or a finite sample of a listed channel exists.
bool holds_fix_or_channel_telemetry(const std::vector<GPSPoint>& fixes,
                                    const std::vector<Channel>& channels,
                                    const ChannelSeriesMap& series,
                                    const DeferredSlotSeries& deferred) {
  if (std::any_of(fixes.begin(), fixes.end(), is_usable_gps_fix)) return true;
  for (const auto& c : channels)
    for (const std::string* name : {&c.long_name, &c.short_name}) {
      const auto it = series.find(*name);
      if (it != series.end() && has_finite_sample(it->second)) return true;
      if (const auto* held = deferred.find(*name); held != nullptr && has_finite_sample(*held))
        return true;
    }
  return false;
}

// Whether the inertial steps may read or change the named series `name`: the
// name of a channel with an inertial code, or a name they may write a raw
// copy to.
bool imu_steps_may_touch(const std::vector<Channel>& channels, const std::string& name) {
  if (name.ends_with("_Raw")) return true;
  return std::any_of(channels.begin(), channels.end(), [&](const Channel& c) {
    const int q = c.some_id & 0x7F;
    return (q == 3 || q == 5 || q == 37) && (c.short_name == name || c.long_name == name);
  });
}

bool holds_wire_telemetry(const WireChannels& wire) {
  return std::any_of(wire.channels.begin(), wire.channels.end(),
                     [](const NativeChannelSeries& c) { return has_finite_sample(c.samples); }) ||
         std::any_of(wire.samples.begin(), wire.samples.end(),
                     [](const auto& e) { return has_finite_sample(e.second); });
}

// Wire channels join the named series and keys; a native key already filled by
// the group slots stays. The native series end in channel index order.
void add_wire_channels(WireChannels&& wire, ChannelSeriesMap& series, NativeByKey&& native,
                       DeferredSlotSeries& deferred, CaptureTelemetry& capture) {
  for (auto& [name, key] : wire.keys) capture.channel_keys.insert_or_assign(name, key);
  merge_sample_maps(series, std::move(wire.samples));
  deferred.materialize_missing(series);
  for (auto& c : wire.channels) {
    const std::string key = c.descriptor.key;
    native.try_emplace(key, std::move(c));
  }
  capture.native_series.reserve(native.size());
  for (auto& [key, entry] : native) capture.native_series.push_back(std::move(entry));
  std::stable_sort(capture.native_series.begin(), capture.native_series.end(),
                   [](const NativeChannelSeries& a, const NativeChannelSeries& b) {
                     return a.descriptor.index < b.descriptor.index;
                   });
}

struct GpsChannelMaps {
  ChannelSeriesMap derived;  // resampled to the channel grid
  ChannelSeriesMap raw;
};

// One-minute jumps of the GPS clock: the fixes and both GPS channel maps move
// back; the other series keep their times.
void correct_gps_time_jumps(const std::vector<std::int64_t>& gnfi_times,
                            const ChannelSeriesMap& series, std::vector<GPSPoint>& fixes,
                            GpsChannelMaps& gps) {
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
  const auto jumps = find_gps_time_jumps(fix_times, gnfi_times, any_sample, latest, 40.0);
  if (jumps.empty()) return;
  const TimeShifter shifter(jumps);
  for (auto& p : fixes) p.timestamp_ms = shifter.apply(p.timestamp_ms);
  for (ChannelSeriesMap* m : {&gps.derived, &gps.raw})
    for (auto& [name, samples] : *m)
      for (auto& s : samples) s.timestamp_ms = shifter.apply(s.timestamp_ms);
}

// The derived GPS channels resampled within the budget, then both maps merged
// into the named series as GPS-derived channels.
std::expected<void, ParseError> add_gps_channels(GpsChannelMaps&& gps, ChannelSeriesMap& series,
                                                 CaptureTelemetry& capture) {
  for (auto& [name, samples] : gps.derived) sort_by_time(samples);
  if (const std::uint64_t n = resampled_sample_count(gps.derived); n > kMaxResampledGpsSamples)
    return std::unexpected(ParseError::invalid_format(
        cat(kGpsRecordBudgetText, ": ", n, " resampled GPS samples, over the reader's limit of ",
            kMaxResampledGpsSamples, " (the file is larger than the reader reads)")));
  resample_xrk_channels(gps.derived);
  for (ChannelSeriesMap* m : {&gps.derived, &gps.raw}) {
    for (auto& [name, samples] : *m) {
      sort_by_time(samples);
      merge_by_time(series[name], std::move(samples));
      capture.channel_keys.erase(name);
      capture.channel_origins.insert_or_assign(name, ChannelOrigin::GpsDerived);
    }
  }
  return {};
}

// The logger's laps when they are consistent, else laps found by GPS at the
// track's start/finish point.
std::vector<Lap> settle_laps(std::vector<Lap> laps, const std::vector<GPSPoint>& fixes,
                             const std::optional<TrackInfo>& track, DiagnosticLog& log) {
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
  return laps;
}

template <class Recording>
std::expected<CaptureTelemetry, ParseError> read_sections_of(const Recording& buffer,
                                                             std::uint64_t size, DiagnosticLog log,
                                                             RecordReads& reads,
                                                             SectionReadFacts& facts) {
  CaptureTelemetry capture;
  capture.channels = read_channel_list(buffer);

  LapBuildResult lap_build = build_xrk_laps(read_lap_entries(buffer));
  if (lap_build.message) log.append(*lap_build.message);

  auto fixes = read_gps_fixes(buffer);
  if (!fixes) return std::unexpected(std::move(fixes.error()));
  const std::optional<TrackInfo> track = read_track_record(buffer);

  const DefinitionMap definitions = read_definition_map(buffer);
  const std::vector<std::int64_t> gnfi_times = read_gnfi_times(buffer);
  auto legacy = read_legacy_channels(buffer, reads, definitions, capture, log);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  ChannelSeriesMap series = std::move(legacy->series);
  const auto budget = slot_sample_budget(series);
  if (!budget) return std::unexpected(budget.error());

  NativeByKey native;
  DeferredSlotSeries deferred;
  if (auto slots = add_group_slot_channels(buffer, reads, definitions, *budget, series, native,
                                           capture, deferred, log);
      !slots)
    return std::unexpected(std::move(slots.error()));

  bool holds_telemetry = holds_fix_or_channel_telemetry(*fixes, capture.channels, series, deferred);

  deferred.materialize_if(
      series, [&](const std::string& name) { return imu_steps_may_touch(capture.channels, name); });
  copy_raw_imu_series(series, capture.channels);
  remove_imu_offsets(series, capture.channels, legacy->calibration);
  repair_imu_spikes(series, capture.channels);

  auto wire = reads.wire(native);
  if (!wire) return std::unexpected(std::move(wire.error()));
  facts.holds_telemetry = holds_telemetry || holds_wire_telemetry(*wire);
  facts.records_end = std::max(legacy->end, wire->last_end);
  reads.bytes_done(facts);
  add_wire_channels(std::move(*wire), series, std::move(native), deferred, capture);

  GpsChannelMaps gps;
  build_xrk_gps_channels(gps.derived, *fixes);
  gps.raw = build_raw_gps_channels(*fixes);
  correct_gps_time_jumps(gnfi_times, series, *fixes, gps);

  if (auto message =
          estimate_logger_mounting(capture.channels, series, capture.native_series, *fixes))
    log.append(std::move(*message));

  if (auto added = add_gps_channels(std::move(gps), series, capture); !added)
    return std::unexpected(std::move(added.error()));

  const auto fix_before = [](const GPSPoint& a, const GPSPoint& b) {
    return a.timestamp_ms < b.timestamp_ms;
  };
  if (!std::is_sorted(fixes->begin(), fixes->end(), fix_before))
    std::stable_sort(fixes->begin(), fixes->end(), fix_before);
  if (fixes->empty()) log.append("No GPS data found in file");

  capture.time_origin_ms = shift_time_base(series, capture.native_series, lap_build.laps, *fixes,
                                           lap_build.any_entry, lap_build.first_start);
  capture.laps = settle_laps(std::move(lap_build.laps), *fixes, track, log);
  capture.gps_points = std::move(*fixes);
  capture.track_info = track;
  capture.file_size_bytes = size;
  capture.warnings = log.messages();
  capture.channel_series = std::move(series);
  return capture;
}

}  // namespace

std::expected<CaptureTelemetry, ParseError> read_sections(const SectionBuffer& buffer,
                                                          DiagnosticLog log, RecordReads& reads,
                                                          SectionReadFacts& facts) {
  return read_sections_of(buffer, buffer.size(), std::move(log), reads, facts);
}

std::expected<CaptureTelemetry, ParseError> read_sections(const StreamIndex& index,
                                                          DiagnosticLog log, RecordReads& reads,
                                                          SectionReadFacts& facts) {
  return read_sections_of(index, index.stream_length, std::move(log), reads, facts);
}

}  // namespace telemetry::xrk
