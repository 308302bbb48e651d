/*
 * Extracts the track record and the CAL windows from a recording, and adjusts decoded series by
 * channel code and time. Two templates hold the reading logic once; the public overloads only wrap
 * raw bytes, a SectionBuffer or a StreamIndex in the source type the templates expect. The
 * inertial steps find a series' code by its name and work on the map in place, so
 * copy_raw_imu_series has to run before remove_imu_offsets for the copies to keep uncorrected
 * values.
 */
#include "parsers/xrk/track.h"

#include <algorithm>
#include <limits>

#include "parsers/xrk/definitions.h"
#include "util/large_pages.h"
#include "parsers/xrk/section_source.h"
#include "parsers/xrk/sections.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry::xrk {

std::optional<TrackInfo> read_track_record(Bytes data) {
  return read_track_record(SectionBuffer(data));
}

namespace {

// Each framed section overwrites the position of the one before, so the last one is the only
// candidate. If it is too short the result is empty; an earlier, complete section is not tried
// instead.
template <class Source>
std::optional<TrackInfo> track_record_in(const Source& source) {
  std::optional<std::uint64_t> last;
  for_each_framed(source, "<hTRK", [&](std::uint64_t p, const Section&) { last = p; });
  const std::uint64_t n = source.size();
  if (!last || n - *last < 56) return std::nullopt;
  const Bytes window = source.slice(*last, std::min<std::uint64_t>(112, n - *last));
  // The loads below use fixed offsets, the last of them ending at 12 + 40 + 4 = 56, so the length
  // the slice really has is checked again.
  if (window.size() < 56) return std::nullopt;
  const std::uint8_t* w = window.data();
  TrackInfo t;
  t.name = read_fixed_text(window, 12, 32);
  // Coordinates are signed integers in units of 1e-7: 515000000 becomes 51.5 and -2500000 becomes
  // -0.25.
  t.latitude = static_cast<double>(load_i32(w + 12 + 36)) / 1e7;
  t.longitude = static_cast<double>(load_i32(w + 12 + 40)) / 1e7;
  // The id fills payload bytes 88 to 95, so both the window (12 + 96 = 108) and the section's own
  // length must cover it; otherwise bytes after a shorter section would be taken for an id.
  if (window.size() >= 108 && load_u32(w + 6) >= 96) {
    const std::uint8_t* id = w + 12 + 88;
    if (std::any_of(id, id + 8, [](std::uint8_t b) { return b != 0; }))
      t.track_id = hex_lower(id, 8);
  }
  return t;
}

// The search resumes one byte after each hit, and a position at or past n means there are no more.
// The results are views, valid only as long as the bytes behind the source.
template <class Source>
std::vector<Bytes> cal_sections_in(const Source& source) {
  std::vector<Bytes> out;
  const std::uint64_t n = source.size();
  std::uint64_t from = 0;
  while (true) {
    const std::uint64_t p = source.next_tag("<hCAL", from);
    if (p >= n) break;
    from = p + 1;
    if (n - p < 40) continue;
    const Bytes window = source.slice(p, 40);
    if (window.size() == 40) out.push_back(window);
  }
  return out;
}

}  // namespace

std::optional<TrackInfo> read_track_record(const SectionBuffer& buffer) {
  return track_record_in(BufferSource(buffer));
}
std::optional<TrackInfo> read_track_record(const StreamIndex& index) {
  return track_record_in(IndexSource(index));
}

std::vector<Bytes> collect_cal_sections(Bytes data) {
  return collect_cal_sections(SectionBuffer(data));
}

std::vector<Bytes> collect_cal_sections(const SectionBuffer& buffer) {
  return cal_sections_in(BufferSource(buffer));
}
std::vector<Bytes> collect_cal_sections(const StreamIndex& index) {
  return cal_sections_in(IndexSource(index));
}

std::unordered_map<std::string, std::uint16_t> channel_codes_by_name(
    const std::vector<Channel>& channels) {
  std::unordered_map<std::string, std::uint16_t> codes;
  for (const auto& c : channels) {
    codes.insert_or_assign(c.short_name, c.some_id);
    codes.insert_or_assign(c.long_name, c.some_id);
  }
  return codes;
}

void copy_raw_imu_series(ChannelSeriesMap& series, const std::vector<Channel>& channels) {
  const auto codes = channel_codes_by_name(channels);
  // Copies are gathered first and inserted after the loop, so the map is not changed while it is
  // being iterated.
  std::vector<std::pair<std::string, std::vector<TimedSample>>> copies;
  for (const auto& [name, samples] : series) {
    const auto it = codes.find(name);
    if (it == codes.end()) continue;
    const std::uint8_t low = static_cast<std::uint8_t>(it->second & 0xFF);
    if (low == 3 || low == 5 || low == 131 || low == 133)
      copies.emplace_back(name + "_Raw", copy_prefaulted(samples));
  }
  for (auto& [name, samples] : copies) series.insert_or_assign(std::move(name), std::move(samples));
}

void remove_imu_offsets(ChannelSeriesMap& series, const std::vector<Channel>& channels,
                        const ImuCalibrationTable& calibration) {
  const auto codes = channel_codes_by_name(channels);
  for (auto& [name, samples] : series) {
    // mean_first_10 reads ten samples without checking, and this test guarantees that they exist.
    if (samples.size() <= 9) continue;
    const auto it = codes.find(name);
    if (it == codes.end() || it->second == 0) continue;
    const std::uint16_t c = it->second;
    const std::uint8_t k = static_cast<std::uint8_t>(c & 0xFF);
    auto mean_first_10 = [&] {
      double s = 0.0;
      for (std::size_t i = 0; i < 10; ++i) s += samples[i].value;
      return s / 10.0;
    };
    double offset;
    if (k == 3 || k == 131) {
      const auto cal = calibration.offsets.find(c);
      offset =
          cal != calibration.offsets.end() ? static_cast<double>(cal->second) : mean_first_10();
      // Code 0x1203 is such a case. If its first ten values average -1.0, the offset becomes 0 and
      // the series keeps its -1.0 instead of being pulled to 0.
      if ((c >> 8) == 0x12) offset += 1.0;
    } else if (k == 5 || k == 133) {
      offset = mean_first_10();
    } else {
      continue;
    }
    for (auto& s : samples) s.value -= offset;
  }
}

void merge_sample_maps(ChannelSeriesMap& target, ChannelSeriesMap&& source) {
  for (auto& [name, samples] : source) {
    // An empty source series must not wipe out samples the target already holds under that name.
    if (samples.empty()) continue;
    target.insert_or_assign(name, std::move(samples));
  }
  source.clear();
}

std::int64_t shift_time_base(ChannelSeriesMap& series, std::vector<NativeChannelSeries>& native,
                             std::vector<Lap>& laps, std::vector<GPSPoint>& points, bool use_extra,
                             std::int64_t extra) {
  // Laps are shifted but never looked at for the minimum. Without the extra candidate, samples or
  // points, nothing is found and 0 is returned, the same result as for a time line that already
  // starts at 0. A negative minimum moves every time later.
  bool found = use_extra;
  std::int64_t d = use_extra ? extra : std::numeric_limits<std::int64_t>::max();
  auto see = [&](std::int64_t t) {
    if (t < d) d = t;
    found = true;
  };
  for (const auto& [name, samples] : series)
    for (const auto& s : samples) see(s.timestamp_ms);
  for (const auto& n : native)
    for (const auto& s : n.samples) see(s.timestamp_ms);
  for (const auto& p : points) see(p.timestamp_ms);
  if (!found || d == 0) return 0;
  for (auto& [name, samples] : series)
    for (auto& s : samples) s.timestamp_ms = saturating_sub(s.timestamp_ms, d);
  for (auto& n : native)
    for (auto& s : n.samples) s.timestamp_ms = saturating_sub(s.timestamp_ms, d);
  for (auto& p : points) p.timestamp_ms = saturating_sub(p.timestamp_ms, d);
  for (auto& lap : laps) {
    lap.cumulative_ms = saturating_sub(lap.cumulative_ms, d);
    lap.start_time_ms = saturating_sub(lap.start_time_ms, d);
    lap.end_time_ms = saturating_sub(lap.end_time_ms, d);
  }
  return d;
}

std::optional<std::uint32_t> source_id_for_channel(
    const Channel& channel, const std::vector<ChannelDescriptor>& descriptors) {
  for (const auto& d : descriptors)
    if (d.index == channel.index) return d.source_id;
  return std::nullopt;
}

}  // namespace telemetry::xrk
