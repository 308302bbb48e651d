/*
 * Builds RaceBox captures in memory and checks how they are decoded, timed, split and imported. A
 * Msg holds raw field values, payload lays them out as the bytes of a data message, and
 * message_frame or state wraps such bytes in a packet, so captures are plain concatenations of
 * encoded packets. Single messages go through decode, while whole captures go to the recording,
 * sample or session parsers. Refused captures are mostly checked by their full error text, so a
 * change of wording in the parser has to be made here too.
 */
#include "telemetry/racebox/session.h"

#include <gtest/gtest.h>

#include <cstring>

namespace telemetry {
namespace {

// Values are in the raw units of the message, and the defaults describe a valid fix and time. A
// test changes only the field it is about, so one failing expectation points to one rule.
struct Msg {
  std::uint32_t itow = 0;
  std::uint16_t year = 2024;
  std::uint8_t month = 5, day = 1, hour = 12, minute = 34, second = 56;
  // Both low bits are set by default because 0x01 alone gives a date without a usable time, as
  // UtcTimes checks.
  std::uint8_t validity = 0x03;
  std::int32_t ns = 789'000'000;
  std::uint8_t fix_status = 3, fix_flags = 1, byte66 = 0, sats = 9;
  std::int32_t lon = -1'234'500, lat = 515'000'000, alt_mm = 100'000, speed_mms = 27'778,
               heading = 9'000'000;
  std::int16_t gx = 500, gy = -250, gz = 1000, rx = 150, ry = -150, rz = 2000;
};

// Copies the bytes in the host's order and never grows p, so at + n must stay within the payload.
void put(std::vector<std::uint8_t>& p, std::size_t at, const void* v, std::size_t n) {
  std::memcpy(&p[at], v, n);
}

std::vector<std::uint8_t> payload(const Msg& m) {
  // Bytes that no field covers, such as 12 to 15 and 22, stay zero. The size matters: a payload of
  // 79 bytes is refused.
  std::vector<std::uint8_t> p(80, 0);
  put(p, 0, &m.itow, 4);
  put(p, 4, &m.year, 2);
  p[6] = m.month, p[7] = m.day, p[8] = m.hour, p[9] = m.minute, p[10] = m.second,
  p[11] = m.validity;
  put(p, 16, &m.ns, 4);
  p[20] = m.fix_status, p[21] = m.fix_flags, p[23] = m.sats;
  // Longitude comes before latitude. Swapped defaults would still lie in range, so only the exact
  // degrees in the Decoding test would show the mistake.
  put(p, 24, &m.lon, 4);
  put(p, 28, &m.lat, 4);
  put(p, 32, &m.alt_mm, 4);
  const std::uint32_t acc = 1500;
  put(p, 40, &acc, 4);
  put(p, 48, &m.speed_mms, 4);
  put(p, 52, &m.heading, 4);
  p[66] = m.byte66;
  put(p, 68, &m.gx, 2);
  put(p, 70, &m.gy, 2);
  put(p, 72, &m.gz, 2);
  put(p, 74, &m.rx, 2);
  put(p, 76, &m.ry, 2);
  put(p, 78, &m.rz, 2);
  return p;
}

// The default id makes a live message. The memory test passes 0x21, which carries the same
// payload.
std::vector<std::uint8_t> message_frame(const Msg& m, std::uint8_t id = 0x01) {
  return *encode_racebox_packet(RaceBoxPacket{0xFF, id, payload(m)});
}
// Only the first byte differs between states: the memory test puts 1 before a recording and 0
// after one.
std::vector<std::uint8_t> state(std::uint8_t s) {
  std::vector<std::uint8_t> p(12, 0);
  p[0] = s;
  return *encode_racebox_packet(RaceBoxPacket{0xFF, 0x26, p});
}
void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& f) {
  out.insert(out.end(), f.begin(), f.end());
}

// Dereferences the result, so it suits only payloads that decode. A message with a bad position or
// time still does, and reports that in its fields; refused packets are given to the decoder
// directly.
RaceBoxDataMessage decode(const Msg& m) {
  return *decode_racebox_data_message(RaceBoxPacket{0xFF, 0x01, payload(m)});
}

TEST(RaceBoxDataMessage, Decoding) {
  const auto m = decode(Msg{});
  // 27'778 mm/s times 3.6 / 1000 is 100.0008 km/h.
  EXPECT_NEAR(m.speed_kmh, 100.0008, 1e-9);
  EXPECT_DOUBLE_EQ(m.latitude_deg, 51.5);
  EXPECT_DOUBLE_EQ(m.longitude_deg, -0.12345);
  EXPECT_DOUBLE_EQ(m.heading_deg, 90.0);
  // Raw accelerations are thousandths of g and raw rotations hundredths of a degree per second:
  // -250 gives -0.25 and 2000 gives 20.
  EXPECT_DOUBLE_EQ(m.g_y, -0.25);
  EXPECT_DOUBLE_EQ(m.rotation_z_dps, 20.0);
  EXPECT_TRUE(m.position_valid);

  // Each case breaks one condition of a valid position: the fix status, a latitude one raw step
  // beyond 90 degrees, or the low bit of byte 66.
  Msg two_d;
  two_d.fix_status = 2;
  EXPECT_FALSE(decode(two_d).position_valid);
  Msg north;
  north.lat = 900'000'001;
  EXPECT_FALSE(decode(north).position_valid);
  Msg flagged;
  flagged.byte66 = 1;
  EXPECT_FALSE(decode(flagged).position_valid);

  // The id is checked as well as the length: a full payload under 0x02 is refused, while 0x21 is
  // accepted like 0x01.
  EXPECT_FALSE(decode_racebox_data_message(RaceBoxPacket{0xFF, 0x02, payload(Msg{})}));
  EXPECT_FALSE(
      decode_racebox_data_message(RaceBoxPacket{0xFF, 0x01, std::vector<std::uint8_t>(79, 0)}));
  EXPECT_TRUE(decode_racebox_data_message(RaceBoxPacket{0xFF, 0x21, payload(Msg{})}));
}

TEST(RaceBoxDataMessage, UtcTimes) {
  EXPECT_EQ(racebox_utc_text(decode(Msg{})), "2024-05-01T12:34:56.789Z");
  Msg date_only;
  date_only.validity = 0x01;
  EXPECT_FALSE(racebox_utc_ms(decode(date_only)));
  EXPECT_FALSE(racebox_utc_text(decode(date_only)));

  // Nanoseconds are cut to milliseconds, not rounded, otherwise this time would move into the next
  // year.
  Msg end;
  end.month = 12, end.day = 31, end.hour = 23, end.minute = 59, end.second = 59,
  end.ns = 999'999'999;
  EXPECT_EQ(racebox_utc_text(decode(end)), "2024-12-31T23:59:59.999Z");
  // A negative nanosecond part borrows from the second, here back through day, month and year. It
  // must round down: -1 ns becomes -1 ms, one less than 1'704'067'200'000.
  Msg start;
  start.month = 1, start.day = 1, start.hour = 0, start.minute = 0, start.second = 0, start.ns = -1;
  EXPECT_EQ(racebox_utc_text(decode(start)), "2023-12-31T23:59:59.999Z");
  EXPECT_EQ(racebox_utc_ms(decode(start)), 1'704'067'199'999);
  // Second 60 is accepted and carried over, here into the next month.
  Msg leap_second;
  leap_second.month = 6, leap_second.day = 30, leap_second.hour = 23, leap_second.minute = 59,
  leap_second.second = 60, leap_second.ns = 0;
  EXPECT_EQ(racebox_utc_text(decode(leap_second)), "2024-07-01T00:00:00.000Z");

  // 2000 is a leap year because 400 divides it; 2100 is not, so its 29 February gives no time at
  // all.
  for (auto [year, ok] : {std::pair{2024, true}, {2000, true}, {2100, false}}) {
    Msg feb29;
    feb29.year = static_cast<std::uint16_t>(year), feb29.month = 2, feb29.day = 29;
    EXPECT_EQ(racebox_utc_ms(decode(feb29)).has_value(), ok) << year;
  }
  // Seconds are dropped from the result. Times before 1970 must round down as well, so -1 falls in
  // the last minute of 1969.
  EXPECT_EQ(civil_from_unix_seconds(1'714'566'896), (CivilTime{2024, 5, 1, 12, 34}));
  EXPECT_EQ(civil_from_unix_seconds(-1), (CivilTime{1969, 12, 31, 23, 59}));
}

// Only the time of week differs between the messages; with valid UTC they all carry the same date
// and time. Elapsed times in these tests therefore come from the itow steps.
std::vector<std::uint8_t> live_capture(const std::vector<std::uint32_t>& itows,
                                       bool valid_utc = true, bool fix = true) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t itow : itows) {
    Msg m;
    m.itow = itow;
    if (!valid_utc) m.validity = 0;
    if (!fix) m.fix_status = 0;
    append(out, message_frame(m));
  }
  return out;
}

TEST(RaceBoxImport, CaptureRecord) {
  const auto bytes = live_capture({1000, 1040, 1080, 1130, 1180});
  auto c = import_racebox_session(bytes);
  ASSERT_TRUE(c) << c.error().to_string();
  ASSERT_EQ(c->gps_points.size(), 5u);
  // Timestamps count from the first sample: 1180 - 1000.
  EXPECT_EQ(c->gps_points[4].timestamp_ms, 180);
  // Points hold metres per second, while the decoded message holds km/h.
  EXPECT_NEAR(*c->gps_points[0].speed, 100.0008 / 3.6, 1e-9);
  EXPECT_EQ(c->gps_points[0].fix, 3);
  EXPECT_EQ(c->gps_points[0].itow, 1000u);
  EXPECT_FALSE(c->gps_points[0].week_number);
  ASSERT_EQ(c->channels.size(), 9u);
  EXPECT_EQ(c->channels[0].short_name, "GPS_Speed");
  EXPECT_EQ(c->channels[8].short_name, "YawRate");
  EXPECT_EQ(c->channels[8].index, 8u);
  EXPECT_EQ(c->channels[3].unit, "g");
  // The two gap lengths tie, and the larger is expected: 1000 / 50 gives 20 Hz.
  EXPECT_EQ(c->channels[0].sample_rate, 20u);  // gaps 40, 40, 50, 50: period 50
  EXPECT_EQ(c->metadata->sample_period, 50u);
  EXPECT_EQ(c->metadata->device_type, "RaceBox");
  EXPECT_EQ(c->metadata->created_at, "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(c->warnings,
            (std::vector<std::string>{
                "RaceBox capture is an untimed trace; no lap timing markers are present."}));
  EXPECT_TRUE(c->laps.empty());
  EXPECT_EQ(c->file_size_bytes, bytes.size());
  EXPECT_EQ(c->channel_origins.size(), 3u);
  EXPECT_EQ(c->channel_series.at("LateralAcc").size(), 5u);

  // Without valid fixes: inertial channels only.
  auto imu = import_racebox_session(live_capture({1000, 1040}, true, false));
  ASSERT_TRUE(imu);
  EXPECT_TRUE(imu->gps_points.empty());
  ASSERT_EQ(imu->channels.size(), 6u);
  // The GPS channels are left out, yet the others keep the index they have in the full set of
  // nine.
  EXPECT_EQ(imu->channels[0].index, 3u);
}

// A gap of 1001 ms gives no sample period, but the recording itself still parses.
TEST(RaceBoxImport, SamplePeriodKeepsGapsUpToOneSecond) {
  auto one_s = parse_racebox_recording(live_capture({0, 1000}));
  ASSERT_TRUE(one_s);
  EXPECT_EQ(one_s->sample_period_ms, 1000u);
  auto longer = parse_racebox_recording(live_capture({0, 1001}));
  ASSERT_TRUE(longer);
  EXPECT_FALSE(longer->sample_period_ms);
}

TEST(RaceBoxImport, TimeOfWeek) {
  // Same time of week: fine with Unix times (gap 0), ambiguous without.
  EXPECT_TRUE(parse_racebox_recording(live_capture({5000, 5000})));
  auto ambiguous = parse_racebox_recording(live_capture({5000, 5000}, false));
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().to_string(),
            "Invalid file format: RaceBox time is ambiguous without valid UTC");

  // A wrap at the end of the week without Unix times is a small step.
  auto wrap = parse_racebox_recording(live_capture({604'799'950, 30}, false));
  ASSERT_TRUE(wrap);
  // 50 ms to the end of the week plus 30 ms after it.
  EXPECT_EQ(wrap->samples[1].elapsed_ms, 80);

  // A week has 604'800'000 ms, so this is the first value past the valid range.
  auto bad_week = parse_racebox_recording(live_capture({604'800'000}));
  ASSERT_FALSE(bad_week);
  EXPECT_EQ(bad_week.error().to_string(), "Invalid file format: Invalid RaceBox GPS week time");

  // Going back in time with Unix times on both samples.
  std::vector<std::uint8_t> back;
  // Both messages carry the same UTC time while the time of week drops by 1000 ms, so the drop
  // cannot pass for the end of a week.
  Msg a;
  a.itow = 2000;
  Msg b;
  b.itow = 1000;
  b.ns = a.ns;
  append(back, message_frame(a));
  append(back, message_frame(b));
  auto out_of_order = parse_racebox_recording(back);
  ASSERT_FALSE(out_of_order);
  EXPECT_EQ(out_of_order.error().to_string(),
            "Invalid file format: RaceBox samples are out of chronological order");
}

TEST(RaceBoxImport, DamagedAndEmptyCaptures) {
  // One stray byte after two good packets refuses the whole capture; the samples before it are not
  // returned.
  auto bytes = live_capture({0, 40});
  bytes.push_back(0x00);
  auto extra = import_racebox_session(bytes);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().to_string(),
            "Invalid file format: RaceBox capture contains damaged or incomplete packets");

  auto truncated = live_capture({0, 40});
  truncated.pop_back();
  EXPECT_FALSE(import_racebox_session(truncated));

  auto empty = import_racebox_session({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(),
            "Invalid file format: RaceBox capture contains no telemetry");

  // A state packet is well formed but holds no sample, so it ends in the same error as empty
  // input.
  auto only_state = import_racebox_session(state(1));
  ASSERT_FALSE(only_state);
  EXPECT_EQ(only_state.error().to_string(),
            "Invalid file format: RaceBox capture contains no telemetry");

  // One byte over 50 MiB. The zeros are no packets either, so the size has to be checked first for
  // this error to appear.
  std::vector<std::uint8_t> huge(52'428'801, 0);
  auto too_large = import_racebox_session(huge);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().to_string(), "File too large: 52428801 bytes (max: 52428800)");
}

TEST(RaceBoxImport, SamplesInTheirOrderWithElapsedTimes) {
  // Three data messages 40 ms apart, a state message between them that
  // carries no sample.
  auto bytes = live_capture({1000, 1040});
  append(bytes, state(1));
  append(bytes, live_capture({1080}));
  const auto samples = parse_racebox_samples(bytes);
  ASSERT_TRUE(samples) << samples.error().to_string();
  ASSERT_EQ(samples->size(), 3u);
  // The state packet in between neither takes an index nor shifts the times.
  const std::int64_t elapsed[] = {0, 40, 80};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*samples)[i].elapsed_ms, elapsed[i]) << i;
    EXPECT_EQ((*samples)[i].message.itow_ms, 1000u + 40u * i) << i;
  }
  EXPECT_EQ(samples->size(), parse_racebox_recording(bytes)->samples.size());

  // The recording's errors come through unchanged.
  auto damaged = live_capture({0, 40});
  damaged.push_back(0x00);
  ASSERT_FALSE(parse_racebox_samples(damaged));
  EXPECT_EQ(parse_racebox_samples(damaged).error().to_string(),
            "Invalid file format: RaceBox capture contains damaged or incomplete packets");
  EXPECT_EQ(parse_racebox_samples(state(1)).error().to_string(),
            "Invalid file format: RaceBox capture contains no telemetry");
}

TEST(RaceBoxImport, MemoryReadOutIsSplitIntoRecordings) {
  std::vector<std::uint8_t> memory;
  std::vector<std::uint8_t> first, second;
  append(first, state(1));
  for (std::uint32_t t : {0u, 40u}) {
    Msg m;
    m.itow = t;
    append(first, message_frame(m, 0x21));
  }
  // The first recording is closed by a state 0, the second just ends with the memory, and both
  // must be found.
  append(first, state(0));
  append(second, state(1));
  for (std::uint32_t t : {9000u, 9040u, 9080u}) {
    Msg m;
    m.itow = t;
    append(second, message_frame(m, 0x21));
  }
  append(memory, first);
  append(memory, second);

  auto whole = parse_racebox_recording(memory);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().to_string(),
            "Invalid file format: Split RaceBox memory into individual recordings before parsing");

  auto parts = read_racebox_packets(memory);
  ASSERT_TRUE(parts) << parts.error().to_string();
  ASSERT_EQ(parts->size(), 2u);
  // The parts are byte for byte what went in, state packets included, so each can be parsed on its
  // own.
  EXPECT_EQ((*parts)[0], first);
  EXPECT_EQ((*parts)[1], second);
  auto rec = parse_racebox_recording((*parts)[1]);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->samples.size(), 3u);

  // A live capture is one recording.
  auto live = live_capture({0, 40});
  auto one = read_racebox_packets(live);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
}

TEST(RaceBoxImport, LapStreamRows) {
  // Three samples; the middle one has no valid position.
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t i = 0; i < 3; ++i) {
    Msg m;
    m.itow = 1000 + i * 100;
    // 1000 raw units are 0.0001 degrees, so the last sample lies 0.0002 degrees north of the
    // first.
    m.lat += static_cast<std::int32_t>(i * 1000);
    if (i == 1) m.fix_status = 0;
    m.gx = static_cast<std::int16_t>(100 * i);
    append(bytes, message_frame(m));
  }
  auto c = import_racebox_session(bytes);
  ASSERT_TRUE(c);
  const auto stream = racebox_capture_channels(*c);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->rows.size(), 3u);
  EXPECT_EQ(stream->end_ms, 200);
  EXPECT_TRUE(stream->rows[0].latitude);
  EXPECT_FALSE(stream->rows[1].latitude);
  // Without a position the row loses its GPS values but keeps the inertial ones: a raw gx of 100
  // reads as 0.1 g.
  EXPECT_FALSE(stream->rows[1].values.contains("GPS_Speed"));
  EXPECT_DOUBLE_EQ(stream->rows[1].values.at("LongitudinalAcc"), 0.1);
  // The distance is carried over a row without a position, and the next valid row adds the whole
  // stretch from the last valid one, about 22.24 m.
  EXPECT_EQ(stream->rows[1].distance_m, 0.0);
  EXPECT_NEAR(stream->rows[2].distance_m, 2 * 0.0001 * 111'194.93,
              0.05);  // 2e-4 degrees of latitude

  CaptureTelemetry empty;
  EXPECT_FALSE(racebox_capture_channels(empty));
}

}  // namespace
}  // namespace telemetry
