/*
 * Turns a captured RaceBox byte stream into samples on one running timeline, and from there into
 * telemetry channels, separate recordings or rows for lap analysis. All parsing goes through
 * read_all_packets, which accepts only input made entirely of well-formed frames.
 * parse_racebox_recording decodes the data messages and derives elapsed time from week time and
 * UTC; import_racebox_session spreads the result over GPS points and channel series.
 * racebox_capture_channels later joins these again, relying on the equal timestamps the import
 * gave them. read_racebox_packets cuts a capture at its recording-state packets, because the
 * parser refuses history data from two recordings in one input.
 */
#include "telemetry/racebox/session.h"
#include "util/bytes.h"

#include "util/civil_date.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "telemetry/math/sample_math.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {

namespace {

constexpr std::int64_t kWeekMs = 604'800'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::size_t kChunk = 4096;

// These readers do not check the offset. decode_racebox_data_message tests the payload size before
// using them.
std::uint16_t u16_at(std::span<const std::uint8_t> p, std::size_t o) {
  return load_u16(p.data() + o);
}
std::uint32_t u32_at(std::span<const std::uint8_t> p, std::size_t o) {
  return load_u32(p.data() + o);
}
std::int32_t i32_at(std::span<const std::uint8_t> p, std::size_t o) {
  return static_cast<std::int32_t>(u32_at(p, o));
}
std::int16_t i16_at(std::span<const std::uint8_t> p, std::size_t o) {
  return static_cast<std::int16_t>(u16_at(p, o));
}

bool date_time_valid(const RaceBoxDataMessage& m) {
  // Both low validity bits must be set.
  if ((m.validity_flags & 0x03) != 0x03) return false;
  if (m.year < 1 || m.year > 9999 || m.month < 1 || m.month > 12) return false;
  // The month has been checked by now, so days_in_month gets a real one. A second of 60 is allowed
  // below for leap seconds.
  if (m.day < 1 || m.day > days_in_month(m.year, m.month)) return false;
  return m.hour <= 23 && m.minute <= 59 && m.second <= 60;
}

// Floor division of the nanosecond fraction into milliseconds.
std::int64_t fraction_ms(std::int32_t ns) {
  // Division in C++ rounds towards zero, so a negative remainder needs one step down: -1 ns gives
  // 0 and then -1 ms, and -1,500,000 ns gives -2 ms.
  std::int64_t q = ns / 1'000'000;
  if (ns % 1'000'000 < 0) --q;
  return q;
}

std::string pad(std::int64_t v, std::size_t width) {
  // Meant for values of zero or more; the zeros would land in front of a minus sign. The callers
  // pass years from 1 and non-negative clock parts.
  std::string s = cat(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

bool is_state_packet(const RaceBoxPacket& p) {
  // The size is part of the test, so callers may read payload[0] afterwards.
  return p.message_class == kRaceBoxClass && p.id == kRaceBoxRecordingState &&
         p.payload.size() == kRaceBoxStatePayload;
}
bool is_history_data(const RaceBoxPacket& p) {
  return p.message_class == kRaceBoxClass && p.id == kRaceBoxHistoryData &&
         p.payload.size() == kRaceBoxDataPayload;
}
bool is_data_message(const RaceBoxPacket& p) {
  return p.message_class == kRaceBoxClass &&
         (p.id == kRaceBoxLiveData || p.id == kRaceBoxHistoryData) &&
         p.payload.size() == kRaceBoxDataPayload;
}

ParseError invalid(std::string_view message) {
  return ParseError::invalid_format(std::string(message));
}

// Reads every packet of the input in chunks of 4,096 bytes, calling
// on_packet(packet, offset) in order; fails when any byte was not part of a
// well-formed frame. on_packet may stop the read by returning an error.
template <class F>
std::expected<void, ParseError> read_all_packets(std::span<const std::uint8_t> bytes,
                                                 F&& on_packet) {
  RaceBoxPacketReader reader;
  std::uint64_t framed = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const auto chunk = bytes.subspan(at, std::min(kChunk, bytes.size() - at));
    for (auto& packet : feed_racebox_bytes(reader, chunk)) {
      // The offset is the sum of the frames before this one. It matches the place in the input
      // only while no byte has been skipped, which is known at the end. Whatever on_packet has
      // collected may therefore be used only if the whole read succeeds.
      const std::uint64_t offset = framed;
      framed += packet.payload.size() + 8;
      if (auto r = on_packet(std::move(packet), offset); !r) return r;
    }
  }
  // Anomalies also count well-framed data or state packets of an unexpected size, so these fail
  // the input too.
  if (framed != bytes.size() || reader.anomalies != 0 || !reader.buffer.empty())
    return std::unexpected(invalid(kRaceBoxDamaged));
  return {};
}

// The lap streams' reading of a channel at a time: the sample at or before t,
// linearly interpolated to the next one when that lies within three typical
// sample intervals.
std::optional<double> channel_value_at_time(const std::vector<TimedSample>& s, double interval,
                                            std::int64_t t) {
  // Finds the first sample later than t, which requires the series to be sorted by time. The one
  // before it is then at or before t.
  auto it = std::upper_bound(s.begin(), s.end(), t, [](std::int64_t v, const TimedSample& x) {
    return v < x.timestamp_ms;
  });
  if (it == s.begin()) return std::nullopt;
  const TimedSample& before = *(it - 1);
  if (before.timestamp_ms == t) return before.value;
  // An exact hit has already been returned, whatever its value. Interpolation needs a later
  // sample, a finite start and a positive interval; written this way, the test also refuses a NaN
  // interval.
  if (it == s.end() || !(interval > 0.0) || !std::isfinite(before.value)) return std::nullopt;
  const double gap = static_cast<double>(it->timestamp_ms - before.timestamp_ms);
  if (!(gap > 0.0) || gap > 3.0 * interval) return std::nullopt;
  // With samples 10 at 0 ms and 20 at 40 ms, t = 10 gives f = 0.25 and the value 12.5. At a
  // typical interval of 40 ms, gaps of up to 120 ms are bridged.
  const double f = static_cast<double>(t - before.timestamp_ms) / gap;
  return before.value + (it->value - before.value) * f;
}

// One output channel: the message field it is read from, and whether its samples count only while
// the position is valid.
struct ChannelSpec {
  std::string_view name;
  std::string_view unit;
  double RaceBoxDataMessage::*field;
  bool needs_position;
};

// The order matters: the place in this table becomes the channel index, and the import marks
// places 3 to 5 as measured.
constexpr std::array<ChannelSpec, 9> kChannels{{
    {"GPS_Speed", "km/h", &RaceBoxDataMessage::speed_kmh, true},
    {"GPS_Heading", "deg", &RaceBoxDataMessage::heading_deg, true},
    {"GPS_Altitude", "m", &RaceBoxDataMessage::altitude_m, true},
    {"LongitudinalAcc", "g", &RaceBoxDataMessage::g_x, false},
    {"LateralAcc", "g", &RaceBoxDataMessage::g_y, false},
    {"VerticalAcc", "g", &RaceBoxDataMessage::g_z, false},
    {"RollRate", "deg/s", &RaceBoxDataMessage::rotation_x_dps, false},
    {"PitchRate", "deg/s", &RaceBoxDataMessage::rotation_y_dps, false},
    {"YawRate", "deg/s", &RaceBoxDataMessage::rotation_z_dps, false},
}};

}  // namespace

std::optional<RaceBoxDataMessage> decode_racebox_data_message(const RaceBoxPacket& packet) {
  if (!is_data_message(packet)) return std::nullopt;
  // The payload has its full, fixed size here, so the offsets up to 78 plus two bytes stay inside
  // it. Raw integers are scaled to the unit in each field's name.
  const std::span<const std::uint8_t> p(packet.payload);
  RaceBoxDataMessage m;
  m.itow_ms = u32_at(p, 0);
  m.year = u16_at(p, 4);
  m.month = p[6];
  m.day = p[7];
  m.hour = p[8];
  m.minute = p[9];
  m.second = p[10];
  m.validity_flags = p[11];
  m.nanoseconds = i32_at(p, 16);
  m.fix_status = p[20];
  m.fix_flags = p[21];
  m.satellites = p[23];
  m.longitude_deg = i32_at(p, 24) / 10'000'000.0;
  m.latitude_deg = i32_at(p, 28) / 10'000'000.0;
  m.altitude_m = i32_at(p, 32) / 1000.0;
  m.altitude_msl_m = i32_at(p, 36) / 1000.0;
  m.horizontal_accuracy_m = u32_at(p, 40) / 1000.0;
  m.vertical_accuracy_m = u32_at(p, 44) / 1000.0;
  // The raw speed is in mm/s: 10,000 becomes 36 km/h.
  m.speed_kmh = i32_at(p, 48) * 0.0036;
  m.heading_deg = i32_at(p, 52) / 100'000.0;
  m.status_byte = p[67];
  m.g_x = i16_at(p, 68) / 1000.0;
  m.g_y = i16_at(p, 70) / 1000.0;
  m.g_z = i16_at(p, 72) / 1000.0;
  m.rotation_x_dps = i16_at(p, 74) / 100.0;
  m.rotation_y_dps = i16_at(p, 76) / 100.0;
  m.rotation_z_dps = i16_at(p, 78) / 100.0;
  // A usable position needs fix status 3, the lowest fix flag set, the lowest bit of byte 66
  // clear, and coordinates within the range of the globe.
  m.position_valid = m.fix_status == 3 && (m.fix_flags & 1) != 0 && (p[66] & 1) == 0 &&
                     std::fabs(m.latitude_deg) <= 90.0 && std::fabs(m.longitude_deg) <= 180.0;
  return m;
}

std::optional<std::int64_t> racebox_utc_ms(const RaceBoxDataMessage& m) {
  if (!date_time_valid(m)) return std::nullopt;
  // The parts are simply added, so second 60 runs into the next minute and a negative fraction
  // moves the time back.
  return days_from_civil(m.year, m.month, m.day) * kDayMs +
         (static_cast<std::int64_t>(m.hour) * 3600 + m.minute * 60 + m.second) * 1000 +
         fraction_ms(m.nanoseconds);
}

std::optional<std::string> racebox_utc_text(const RaceBoxDataMessage& m) {
  if (!date_time_valid(m)) return std::nullopt;
  // The time of day may leave its day at either end. At 00:00:00 with -1 ns, total is -1 and
  // becomes 23:59:59.999 of the day before; 23:59:60 gives 86,400,000 and becomes 00:00:00.000 of
  // the next day.
  std::int64_t total = static_cast<std::int64_t>(m.hour) * 3'600'000 + m.minute * 60'000 +
                       m.second * 1000 + fraction_ms(m.nanoseconds);
  std::int64_t days = days_from_civil(m.year, m.month, m.day);
  if (total < 0) {
    --days;
    total += kDayMs;
  } else if (total >= kDayMs) {
    ++days;
    total -= kDayMs;
  }
  const CivilDate d = civil_from_days(days);
  // The shift by a day can leave the four-digit years, for example from the first day of year 1.
  if (d.year < 1 || d.year > 9999) return std::nullopt;
  return cat(pad(d.year, 4), '-', pad(d.month, 2), '-', pad(d.day, 2), 'T',
             pad(total / 3'600'000, 2), ':', pad(total / 60'000 % 60, 2), ':',
             pad(total / 1000 % 60, 2), '.', pad(total % 1000, 3), 'Z');
}

CivilTime civil_from_unix_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86'400;
  std::int64_t rest = seconds % 86'400;
  // Times before 1970 need the same step down as in fraction_ms: -1 second becomes day -1 with
  // 86,399 seconds left, so 23:59.
  if (rest < 0) {
    --days;
    rest += 86'400;
  }
  const CivilDate d = civil_from_days(days);
  return {d.year, d.month, d.day, static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest / 60 % 60)};
}

std::expected<RaceBoxRecording, ParseError> parse_racebox_recording(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kRaceBoxMaxCaptureBytes)
    return std::unexpected(ParseError::file_too_large(bytes.size(), kRaceBoxMaxCaptureBytes));
  RaceBoxRecording rec;
  // A data message takes 88 bytes with its frame: reserving for all of them
  // spares the copies (and the doubled peak) of a growing list of samples.
  rec.samples.reserve(std::min<std::size_t>(bytes.size() / 88, kRaceBoxMaxSamples));
  bool history_seen = false, boundary = false;
  std::optional<std::int64_t> previous_utc;
  std::vector<std::int64_t> kept_gaps;
  auto read = read_all_packets(
      bytes, [&](RaceBoxPacket packet, std::uint64_t) -> std::expected<void, ParseError> {
        // A state of 0 or 1 after history data ends the recording. Further packets are fine, but
        // more history data means a second recording, and the capture has to be split with
        // read_racebox_packets first.
        if (is_state_packet(packet) && packet.payload[0] <= 1 && history_seen) {
          boundary = true;
          return {};
        }
        if (boundary && is_history_data(packet))
          return std::unexpected(invalid(kRaceBoxSplitFirst));
        const auto message = decode_racebox_data_message(packet);
        if (!message) return {};
        if (packet.id == kRaceBoxHistoryData) history_seen = true;
        if (rec.samples.size() >= kRaceBoxMaxSamples)
          return std::unexpected(invalid(kRaceBoxTooManySamples));
        // The largest week time allowed is one millisecond less than a week.
        if (message->itow_ms > 604'799'999) return std::unexpected(invalid(kRaceBoxBadWeekTime));
        const std::optional<std::int64_t> utc = racebox_utc_ms(*message);
        RaceBoxSample sample;
        sample.message = *message;
        if (!rec.samples.empty()) {
          const RaceBoxSample& prev = rec.samples.back();
          const std::int64_t d = static_cast<std::int64_t>(message->itow_ms) - prev.message.itow_ms;
          std::int64_t gap;
          if (utc && previous_utc) {
            // Week time restarts at zero each week, so d alone can be off by whole weeks. UTC
            // decides how many to add, and rounding absorbs small differences between the two
            // clocks. From 604,799,960 to 0 with UTC 40 ms later, d is -604,799,960, k is 1 and
            // the gap is 40 ms.
            const double k = std::round(static_cast<double>(*utc - d - *previous_utc) /
                                        static_cast<double>(kWeekMs));
            gap = saturating_add(d, saturating_mul(round_to<std::int64_t>(k), kWeekMs));
            // A gap of zero passes here, so two samples may share one elapsed time.
            if (gap < 0) return std::unexpected(invalid(kRaceBoxOutOfOrder));
          } else {
            // Without UTC on both sides, the gap is only known modulo a week. Up to half a week it
            // is read as forwards; a step back of 40 ms would appear as 604,799,960 and is
            // refused, as is zero.
            gap = ((d % kWeekMs) + kWeekMs) % kWeekMs;
            if (gap == 0 || gap > 302'400'000) return std::unexpected(invalid(kRaceBoxAmbiguous));
          }
          sample.elapsed_ms = saturating_add(prev.elapsed_ms, gap);
          // Only gaps of up to a second count for the sample period, so pauses in the recording do
          // not distort it.
          if (gap >= 1 && gap <= 1000) kept_gaps.push_back(gap);
        }
        // Stored even when empty, so the next message falls back to week time alone and does not
        // use an older UTC.
        previous_utc = utc;
        // Taken from the first message with a valid date, which may come later than the first
        // sample.
        if (!rec.created_at) rec.created_at = racebox_utc_text(*message);
        rec.samples.push_back(std::move(sample));
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  if (rec.samples.empty()) return std::unexpected(invalid(kRaceBoxNoTelemetry));
  if (!kept_gaps.empty()) {
    std::sort(kept_gaps.begin(), kept_gaps.end());
    // The median, and for an even count the upper of the two middle gaps: 40, 40, 80, 80 gives 80.
    rec.sample_period_ms = static_cast<std::uint32_t>(kept_gaps[kept_gaps.size() / 2]);
  }
  return rec;
}

std::expected<std::vector<RaceBoxSample>, ParseError> parse_racebox_samples(
    std::span<const std::uint8_t> bytes) {
  auto rec = parse_racebox_recording(bytes);
  if (!rec) return std::unexpected(std::move(rec.error()));
  return std::move(rec->samples);
}

std::expected<CaptureTelemetry, ParseError> import_racebox_session(
    std::span<const std::uint8_t> bytes) {
  auto rec = parse_racebox_recording(bytes);
  if (!rec) return std::unexpected(std::move(rec.error()));
  CaptureTelemetry capture;
  // Runs parallel to kChannels: series[i] collects the values of kChannels[i].
  std::array<std::vector<TimedSample>, kChannels.size()> series;
  capture.gps_points.reserve(rec->samples.size());
  for (auto& list : series) list.reserve(rec->samples.size());
  for (const RaceBoxSample& s : rec->samples) {
    const RaceBoxDataMessage& m = s.message;
    if (m.position_valid) {
      GPSPoint p;
      p.latitude = m.latitude_deg;
      p.longitude = m.longitude_deg;
      p.timestamp_ms = s.elapsed_ms;
      p.altitude = m.altitude_m;
      // Converted back from km/h to m/s: 36 becomes 10.
      p.speed = m.speed_kmh / 3.6;
      p.heading = m.heading_deg;
      p.satellites = m.satellites;
      p.position_accuracy = m.horizontal_accuracy_m;
      p.itow = m.itow_ms;
      p.fix = m.fix_status;
      capture.gps_points.push_back(p);
    }
    // Without a valid position the three GPS channels get no sample, while the acceleration and
    // rotation channels do. LongitudinalAcc thus has a sample for every message, which
    // racebox_capture_channels uses as its row clock.
    for (std::size_t i = 0; i < kChannels.size(); ++i)
      if (m.position_valid || !kChannels[i].needs_position)
        series[i].push_back(TimedSample{s.elapsed_ms, m.*kChannels[i].field});
  }
  // Whole samples per second, rounded down: a period of 40 ms gives 25, one of 30 ms gives 33. An
  // unknown period gives 0.
  const std::uint32_t rate =
      rec->sample_period_ms && *rec->sample_period_ms > 0 ? 1000 / *rec->sample_period_ms : 0;
  for (std::size_t i = 0; i < kChannels.size(); ++i) {
    // An empty channel is left out, but the others keep their table place as index, so the indexes
    // may have holes.
    if (series[i].empty()) continue;
    Channel ch;
    ch.index = static_cast<std::uint16_t>(i);
    ch.short_name = std::string(kChannels[i].name);
    ch.long_name = ch.short_name;
    ch.unit = std::string(kChannels[i].unit);
    ch.sample_rate = rate;
    capture.channels.push_back(ch);
    capture.channel_series[ch.short_name] = std::move(series[i]);
    // The acceleration channels are measured by the unit itself.
    if (i >= 3 && i <= 5) capture.channel_origins[ch.short_name] = ChannelOrigin::Measured;
  }
  SessionMetadata meta;
  meta.created_at = rec->created_at;
  meta.device_type = "RaceBox";
  meta.sample_period = rec->sample_period_ms;
  capture.metadata = std::move(meta);
  capture.warnings.emplace_back(kRaceBoxUntimedWarning);
  capture.file_size_bytes = bytes.size();
  return capture;
}

std::expected<std::vector<std::vector<std::uint8_t>>, ParseError> read_racebox_packets(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kRaceBoxMaxCaptureBytes)
    return std::unexpected(ParseError::file_too_large(bytes.size(), kRaceBoxMaxCaptureBytes));
  bool history = false;
  // First pass: damage and whether any history data occurs. Only the packets'
  // kinds and offsets are kept, not their payloads.
  struct Mark {
    std::uint64_t offset;
    std::uint64_t size;
    int state;  // recording-state byte, or -1
    bool data;
  };
  std::vector<Mark> marks;
  auto read = read_all_packets(
      bytes, [&](RaceBoxPacket packet, std::uint64_t offset) -> std::expected<void, ParseError> {
        if (is_history_data(packet)) history = true;
        marks.push_back({offset, packet.payload.size() + 8,
                         is_state_packet(packet) ? packet.payload[0] : -1,
                         is_data_message(packet)});
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<std::vector<std::uint8_t>> recordings;
  // Copies the bytes from the first offset up to, but not including, the second. The offsets are
  // frame borders, so no frame is cut in two.
  const auto cut = [&](std::uint64_t from, std::uint64_t to) {
    recordings.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                            bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // Without history data, state packets do not divide the capture: it is returned whole if it has
  // at least one data message.
  if (!history) {
    bool any_data = std::any_of(marks.begin(), marks.end(), [](const Mark& m) { return m.data; });
    if (!any_data) return std::unexpected(invalid(kRaceBoxNoTelemetry));
    cut(0, bytes.size());
    return recordings;
  }
  std::uint64_t last_cut = 0;
  bool data_since = false;
  // State 1 closes a recording before its own packet, which then opens the next one; state 0
  // closes it after its own packet. Requiring data since the last cut keeps repeated state packets
  // from producing recordings without samples. For state 1 at 0, one data message at 20 and state
  // 0 at 108, the cut is 0 to 128.
  for (const Mark& m : marks) {
    if (m.state == 1 && data_since) {
      cut(last_cut, m.offset);
      last_cut = m.offset;
      data_since = false;
    }
    if (m.data) data_since = true;
    if (m.state == 0 && data_since) {
      cut(last_cut, m.offset + m.size);
      last_cut = m.offset + m.size;
      data_since = false;
    }
  }
  // A recording still running at the end is kept; trailing packets without data are dropped.
  if (data_since) cut(last_cut, bytes.size());
  if (recordings.empty()) return std::unexpected(invalid(kRaceBoxNoTelemetry));
  return recordings;
}

std::optional<RaceBoxLapStream> racebox_capture_channels(const CaptureTelemetry& capture) {
  // The sample times of this channel become the rows, so without it there is no stream.
  const auto lon = capture.channel_series.find("LongitudinalAcc");
  if (lon == capture.channel_series.end()) return std::nullopt;
  // Points into the capture's own map, so an entry is valid only while the capture is unchanged.
  // The interval is worked out once per channel, not for every row.
  struct Lookup {
    const std::string* name;
    const std::vector<TimedSample>* samples;
    double interval;
    bool gps;
  };
  std::vector<Lookup> lookups;
  for (const auto& [name, samples] : capture.channel_series)
    lookups.push_back(
        {&name, &samples, median_sample_interval_ms(samples), name.rfind("GPS_", 0) == 0});

  RaceBoxLapStream stream;
  std::size_t next_point = 0;
  const GPSPoint* previous = nullptr;
  double distance = 0.0;
  for (const TimedSample& s : lon->second) {
    LapStreamRow row;
    row.time_ms = s.timestamp_ms;
    const GPSPoint* point = nullptr;
    // Points and rows are walked together, and the next point is used only when its time equals
    // the row's. This needs both lists in the same order; a point whose time has no row would
    // block all points after it.
    if (next_point < capture.gps_points.size() &&
        capture.gps_points[next_point].timestamp_ms == s.timestamp_ms)
      point = &capture.gps_points[next_point++];
    if (point) {
      row.latitude = point->latitude;
      row.longitude = point->longitude;
      // Distance grows only from one point to the next. Rows without a point repeat the last
      // distance, and after a loss of position the straight line across the gap is added.
      if (previous)
        distance += haversine_distance_m(previous->latitude, previous->longitude, point->latitude,
                                         point->longitude);
      previous = point;
    }
    row.distance_m = distance;
    for (const Lookup& l : lookups) {
      // GPS channels are left out of rows without a point, so a lost position is not hidden by
      // interpolated values.
      if (l.gps && !point) continue;
      const auto v = channel_value_at_time(*l.samples, l.interval, s.timestamp_ms);
      // A channel without a finite value at this time is simply missing from the row.
      if (v && std::isfinite(*v)) row.values.emplace(*l.name, *v);
    }
    stream.rows.push_back(std::move(row));
  }
  if (!stream.rows.empty()) stream.end_ms = stream.rows.back().time_ms;
  return stream;
}

}  // namespace telemetry
