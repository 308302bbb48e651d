#include "parsers/xrk/stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "parsers/xrk/reader.h"
#include "parsers/xrk/stream_decoder.h"
#include "parsers/xrk/window_scan.h"
#include "testing/capture_compare.h"
#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::ChannelSpec;
using testing::GpsFixSpec;
using testing::XrkWriter;

ChannelSpec stream_channel_spec(std::uint16_t index, std::string short_name, std::string long_name,
                                std::uint32_t code, std::uint32_t decoder, std::uint8_t width,
                                std::uint16_t column = 0) {
  ChannelSpec s;
  s.index = index;
  s.short_name = std::move(short_name);
  s.long_name = std::move(long_name);
  s.code = code;
  s.decoder = decoder;
  s.width = width;
  s.source_id = 7;
  s.column_index = column;
  s.period_us = 100'000;
  return s;
}

std::vector<GpsFixSpec> circuit_fixes(std::uint32_t t0, std::uint32_t t1) {
  std::vector<GpsFixSpec> out;
  for (std::uint32_t t = t0; t <= t1; t += 100) {
    const double a = (t - t0) / 20'000.0 * 2.0 * M_PI;  // one lap per 20 s
    GpsFixSpec f;
    f.time_ms = t;
    f.latitude = 48.0 + 0.002 * std::sin(a);
    f.longitude = 11.0 + 0.003 * (1.0 - std::cos(a));
    f.altitude = 500.0;
    f.speed = 25.0;
    f.heading = std::fmod(a * 180.0 / M_PI + 360.0, 360.0);
    f.itow = 100'000 + t;
    out.push_back(f);
  }
  return out;
}

void configuration(XrkWriter& c) {
  c.channel(stream_channel_spec(1, "Spd", "Speed", 16, 1, 2));
  c.channel(stream_channel_spec(2, "RPM", "Engine RPM", 15, 4, 2));
  c.channel(stream_channel_spec(3, "TPS", "Throttle", 1, 5, 1));
  c.channel(stream_channel_spec(5, "AccX", "InlineAcc", 4355, 7, 2, 1));  // an inertial channel
  c.channel(stream_channel_spec(6, "Oil", "Oil Temp", 20, 0, 4));
  c.channel(stream_channel_spec(40, "Brk", "Brake", 14, 7, 2, 4));
  c.channel(stream_channel_spec(41, "GSpd", "GPS Speed", 16, 7, 2, 4));
  c.group(100, {1, 2, 3});
  c.group(101, {1});
  c.group(7, {6, 2});
}

// A long session: configuration in a CNF section, GPS and GNFI sections
// written every second between the records, group slot, wire, legacy and
// fragment records, logger laps, a track record, calibration, and trailer
// notes. `seconds` sets its length (about 5 kB a second).
ByteVec session(std::uint32_t seconds, bool with_laps = true) {
  XrkWriter w;
  w.config(configuration);
  w.calibration(4355, 0.4f);
  w.track("Ring", 48.0, 11.0, std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
  const auto h = XrkWriter::fragment_header;
  std::uint16_t lap = 1;
  for (std::uint32_t s = 0; s < seconds; ++s) {
    const std::uint32_t t0 = 1000 + s * 1000;
    w.gps(circuit_fixes(t0, t0 + 900));
    w.gnfi({static_cast<std::int32_t>(t0), static_cast<std::int32_t>(t0 + 500)});
    w.raw(")");
    for (std::uint32_t t = t0; t < t0 + 1000; t += 20) {
      ByteVec v;
      testing::put_u16(v, static_cast<std::uint16_t>(t / 10 % 3000));
      testing::put_u16(v, static_cast<std::uint16_t>(3000 + t % 700));
      v.push_back(static_cast<std::uint8_t>(t % 100));
      w.group_sample(t, 100, v);
      if (t % 100 == 0)
        w.group_sample(t + 5, 101, testing::le_i16(static_cast<std::int16_t>(t % 500)));
      w.legacy_single(t + 3, 40, static_cast<std::int16_t>(t % 1000));
      if (t % 200 == 0) w.legacy_run(t + 7, 5, {1, -2, 3, static_cast<std::int16_t>(t % 17)});
      if (t % 100 == 40) w.single(t + 9, 6, testing::le_f32(static_cast<float>(t) / 7.0f));
      if (t % 500 == 60) {
        ByteVec g;
        testing::put_f32(g, 90.5f);
        testing::put_u16(g, 4000);
        w.group_sample(t + 11, 7, g);
      }
      if (t % 1000 == 80) {
        ByteVec m = testing::le_u32(t + 13);
        testing::put_f32(m, 1.25f);
        w.fragment(h(0, false, 6, 0), ByteVec(m.begin(), m.begin() + 5));
        w.fragment(h(1, true, 6, 0), ByteVec(m.begin() + 5, m.end()));
      }
    }
    if (s % 10 == 5) {  // long runs, which the windows must never cut
      std::vector<std::int16_t> values(700);
      for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int16_t>(i * 3 + s);
      w.legacy_run(t0 + 997, 41, values);
      ByteVec wire;
      for (std::size_t i = 0; i < 300; ++i)
        testing::put_u16(wire, static_cast<std::uint16_t>(i + s));
      w.run(t0 + 998, 1, 300, wire);
    }
    if (with_laps && s % 20 == 19) {
      w.lap(lap, 20'000, t0 + 1000);
      ++lap;
    }
  }
  w.text("NTE", "notes at the end");
  w.text("VEH", "kart");
  return w.take();
}

// Small recordings that each show one road rule.
std::vector<std::pair<std::string, ByteVec>> small_recordings() {
  std::vector<std::pair<std::string, ByteVec>> out;
  out.emplace_back("empty", ByteVec{});
  out.emplace_back("one byte", ByteVec{'<'});
  out.emplace_back("short session", session(3));
  {
    ByteVec cut = session(2);
    cut.resize(cut.size() - 37);  // the end falls inside a record and the trailer sections
    out.emplace_back("cut off", cut);
  }
  {
    XrkWriter w;  // a legacy run cut off by the end, recovered at a record inside it
    w.channel(stream_channel_spec(40, "Brk", "Brake", 14, 7, 2, 4));
    w.raw(")");
    w.legacy_single(10, 40, 1);
    ByteVec run = XrkWriter().legacy_run(20, 40, {1, 2, 3, 4, 5, 6, 7, 8}).take();
    run.resize(run.size() - 8);
    w.raw(run);
    w.legacy_single(30, 40, 9);
    out.emplace_back("recovered run", w.take());
  }
  {
    XrkWriter w;  // damaged sections: a wrong checksum, a wrong trailer, a section inside a section
    w.channel(stream_channel_spec(1, "Spd", "Speed", 16, 1, 2));
    w.section("LAP", XrkWriter().raw(ByteVec(20, 1)).data(), 0x1234);
    ByteVec nested =
        XrkWriter().channel(stream_channel_spec(2, "RPM", "Engine RPM", 15, 4, 2)).take();
    w.section("NTE", nested);
    w.raw("<hTRK\x05\x00\x00\x00\x00>abcde<hXXX");
    w.gps(circuit_fixes(0, 2000), "GPS1");
    w.gps(circuit_fixes(5000, 6000), "BPS", true);
    w.raw(")");
    w.single(100, 1, testing::le_i16(5));
    w.single(90, 1, testing::le_i16(6));
    out.emplace_back("damaged sections", w.take());
  }
  {
    XrkWriter w;  // group slot records inside a section, which the wire reader jumps over
    w.config([](XrkWriter& c) {
      c.channel(stream_channel_spec(1, "Spd", "Speed", 16, 1, 2));
      c.channel(stream_channel_spec(2, "Acc", "AccX", 3, 1, 2));
      c.group(100, {1, 2});
    });
    ByteVec hidden;
    for (std::uint32_t t = 100; t <= 900; t += 100) {
      for (char b : {')', '(', 'G'}) hidden.push_back(static_cast<std::uint8_t>(b));
      testing::put_u32(hidden, t);
      testing::put_u16(hidden, 100);
      testing::put_u16(hidden, static_cast<std::uint16_t>(t / 10));
      testing::put_u16(hidden, static_cast<std::uint16_t>(t % 300));
    }
    hidden.push_back(')');
    w.section("NTE", hidden);
    out.emplace_back("slot records in a section", w.take());
  }
  return out;
}

void expect_same_capture(const ByteVec& bytes, std::size_t chunk, const std::string& what) {
  const auto whole = read_xrk_recording(bytes);
  const auto streamed = stream_xrk_recording(bytes, chunk);
  const std::string where = what + ", chunks of " + std::to_string(chunk);
  if (!whole) {
    const auto* error = std::get_if<ParseError>(&streamed);
    ASSERT_NE(error, nullptr) << where << ": the whole-file road failed with "
                              << whole.error().to_string();
    EXPECT_EQ(error->to_string(), whole.error().to_string()) << where;
    return;
  }
  const auto* capture = std::get_if<CaptureTelemetry>(&streamed);
  if (capture == nullptr) {
    const auto* error = std::get_if<ParseError>(&streamed);
    FAIL() << where << ": the streamed road gave "
           << (error ? error->to_string() : std::string("over budget"));
  }
  EXPECT_EQ(testing::capture_difference(*whole, *capture, true), "") << where;
  EXPECT_FALSE(capture->recording_digest.has_value()) << where;
}

TEST(XrkStream, SmallRecordingsReadAlikeOnBothRoadsWhateverTheChunks) {
  for (const auto& [name, bytes] : small_recordings()) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
      expect_same_capture(bytes, chunk, name);
      expect_same_capture(testing::zlib_compress(bytes), chunk, name + " (xrz)");
    }
  }
}

TEST(XrkStream, LongRecordingReadsAlikeAcrossManyWindows) {
  const ByteVec bytes = session(480);  // about 1.1 MB: the windows slide many times
  ASSERT_GT(bytes.size(), 1'000'000u);
  const auto whole = read_xrk_recording(bytes);
  ASSERT_TRUE(whole);
  ASSERT_GE(whole->laps.size(), 10u);
  ASSERT_FALSE(whole->native_series.empty());
  for (std::size_t chunk : {std::size_t{4096}, std::size_t{65'537}, bytes.size()})
    expect_same_capture(bytes, chunk, "long session");
  const ByteVec xrz = testing::zlib_compress(bytes);
  expect_same_capture(xrz, 1000, "long session (xrz)");
  ByteVec cut = xrz;
  cut.resize(cut.size() * 2 / 3);  // a damaged XRZ keeps what inflated, with its warning
  expect_same_capture(cut, 3000, "cut-off xrz");
  ByteVec wrong_sum = xrz;
  wrong_sum.back() ^= 0x01;  // the Adler-32 trailer: the last request is dropped
  for (std::size_t chunk : {std::size_t{1000}, wrong_sum.size()})
    expect_same_capture(wrong_sum, chunk, "xrz with a wrong trailer");
}

TEST(XrkStream, MemoryIsTheWindowsAndTheGpsPayloads) {
  const std::uint32_t seconds = 1600;
  const ByteVec bytes = session(seconds);  // 3.7 MB
  XrkStream stream(bytes.size());
  std::uint64_t peak = 0;
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) stream.begin_pass();
    for (std::size_t off = 0; off < bytes.size(); off += 8192) {
      push_replay_chunk(stream,
                        Bytes(bytes).subspan(off, std::min<std::size_t>(8192, bytes.size() - off)));
      peak = std::max(peak, stream.held_bytes());
    }
    stream_xrk(stream);
  }
  EXPECT_TRUE(std::holds_alternative<CaptureTelemetry>(stream.take_outcome()));
  // The sliding windows need about three margins (262 kB here, for runs of
  // 4-byte values); the GPS and GNFI payloads (624 bytes a second) are kept
  // for the section reading. Nothing else grows with the recording.
  EXPECT_LT(peak, 800'000 + 624 * seconds + 65'536) << "of " << bytes.size();
}

TEST(XrkStream, PassErrorsAndOrder) {
  const ByteVec bytes = session(2);
  {
    // A host that streams a different file in a later pass.
    for (int longer : {0, 1}) {
      XrkStream stream(bytes.size());
      push_replay_chunk(stream, bytes);
      stream_xrk(stream);
      stream.begin_pass();
      ByteVec other = bytes;
      if (longer == 1) {
        other.push_back(0);
      } else {
        other.pop_back();
      }
      push_replay_chunk(stream, other);
      stream_xrk(stream);
      EXPECT_EQ(stream.phase(), XrkStream::Phase::Failed);
      const auto outcome = stream.take_outcome();
      ASSERT_TRUE(std::holds_alternative<ParseError>(outcome));
      EXPECT_EQ(std::get<ParseError>(outcome).to_string(),
                "Invalid file format: XRK stream pass differs from pass 0");
    }
  }
  {
    XrkStream stream(bytes.size());  // taken before the last pass
    push_replay_chunk(stream, bytes);
    stream_xrk(stream);
    const auto outcome = stream.take_outcome();
    ASSERT_TRUE(std::holds_alternative<ParseError>(outcome));
    EXPECT_EQ(std::get<ParseError>(outcome).to_string(),
              "Invalid file format: XRK stream ended before its last pass");
  }
  {
    const ByteVec tiny{0x78, 0x9C};  // the zlib signature and nothing more
    const auto outcome = stream_xrk_recording(tiny, 1);
    ASSERT_TRUE(std::holds_alternative<ParseError>(outcome));
    EXPECT_EQ(std::get<ParseError>(outcome).to_string(), "Invalid file format: XRZ file too small");
  }
}

TEST(XrkStream, ParseCostBudget) {
  const ByteVec bytes = session(20);
  const auto run = [&](std::uint64_t budget, ByteVec data) {
    XrkStream stream(data.size(), replay_cost_model(), budget);
    for (int pass = 0; pass < 3; ++pass) {
      if (pass > 0) stream.begin_pass();
      for (std::size_t off = 0; off < data.size(); off += 1000)
        push_replay_chunk(stream,
                          Bytes(data).subspan(off, std::min<std::size_t>(1000, data.size() - off)));
      stream_xrk(stream);
    }
    return stream;
  };
  // The estimate a generous budget settles on; the same budget passes, one
  // less stops the recording after the counting pass.
  XrkStream open = run(UINT64_MAX, bytes);
  ASSERT_TRUE(open.estimate_settled());
  const std::uint64_t estimate = open.estimate();
  EXPECT_GT(open.counters()[5], 0u);   // legacy records counted
  EXPECT_GT(open.counters()[7], 0u);   // slot samples counted
  EXPECT_GT(open.counters()[8], 0u);   // wire samples counted
  EXPECT_GT(open.counters()[10], 0u);  // inertial values counted
  EXPECT_EQ(open.counters()[4], 0u);   // raw: no inflater scratch
  EXPECT_TRUE(std::holds_alternative<CaptureTelemetry>(run(estimate, bytes).take_outcome()));
  XrkStream over = run(estimate - 1, bytes);
  const auto outcome = over.take_outcome();
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(outcome));
  EXPECT_EQ(std::get<std::uint64_t>(outcome), estimate);

  // Over the budget while pass 0 is fed: the rest is only counted; an
  // inflation error still wins.
  const std::uint64_t two_sections = replay_cost_model().base + 5 * bytes.size() + 2 * 320;
  XrkStream early = run(two_sections, bytes);
  EXPECT_TRUE(std::holds_alternative<std::uint64_t>(early.take_outcome()));
  ByteVec broken = testing::zlib_compress(bytes);
  broken[2] ^= 0xFF;
  broken[3] ^= 0xFF;
  const auto failed = run(two_sections, broken).take_outcome();
  ASSERT_TRUE(std::holds_alternative<ParseError>(failed));
  EXPECT_EQ(std::get<ParseError>(failed).to_string(),
            "Decompression failed: corrupt deflate stream");
}

// The counting scan of pass 1 takes what the collecting scan of pass 2
// keeps: its counts are the lengths of the collected lists, and a flagged
// legacy channel's values are counted twice, once apart.
TEST(XrkWindowScan, CountingTakesWhatCollectingKeeps) {
  const ByteVec bytes = session(12);
  StreamSectionDecoder decoder;
  decoder.feed(bytes);
  const StreamIndex index = std::move(decoder).finish();
  WindowScanner counting = prepare_stream_wire_scan(index, true);
  WindowScanner collecting = prepare_stream_wire_scan(index, false);
  WindowCounts counts;
  counts.flags[5] = 1;  // the legacy runs of channel 5
  // Two steps as the stream feeds them: a scan within the first half only
  // where it holds more than the margin a cut record may need, then the rest
  // up to the end, so the scans go on where they stopped.
  const std::uint64_t half = bytes.size() / 2;
  counting.window.append(Bytes(bytes).first(half));
  collecting.window.append(Bytes(bytes).first(half));
  if (half > counting.margin) count_window_records(counting, index, half - counting.margin, counts);
  if (half > collecting.margin) scan_window_records(collecting, index, half - collecting.margin);
  counting.window.append(Bytes(bytes).subspan(half));
  collecting.window.append(Bytes(bytes).subspan(half));
  count_window_records(counting, index, bytes.size(), counts);
  scan_window_records(collecting, index, bytes.size());
  ASSERT_FALSE(counting.error);
  ASSERT_FALSE(collecting.error);

  std::uint64_t values = 0, flagged = 0;
  for (const LegacyRecord& r : collecting.legacy_records) {
    values += r.values.size();
    if (r.channel_id == 5) flagged += r.values.size();
  }
  ASSERT_GT(flagged, 0u);
  EXPECT_EQ(counts.legacy_records, collecting.legacy_records.size());
  EXPECT_EQ(counts.legacy_values, values);
  EXPECT_EQ(counts.flagged_values, flagged);
  ASSERT_TRUE(counting.slots && collecting.slots);
  EXPECT_GT(counts.slot_samples, 0u);
  EXPECT_EQ(counts.slot_samples, collecting.slots->sample_count());
  EXPECT_TRUE(counting.legacy_records.empty());
}

// The cost counters of pass 0 follow what the reader holds: the section
// prefixes the decoder keeps (counter 2) and the scratch that the request
// sizing of the inflater calls for (counter 4), even though the inflated
// bytes are decoded straight into the decoder's own buffer.
TEST(XrkStream, CostCountsTheRetainedPrefixesAndTheInflaterScratch) {
  // Groups that claim 65,535 members: each keeps its header and 4 + 2 n
  // payload bytes, 131,086 bytes held from pass 0 on.
  constexpr int kGroups = 12;
  constexpr std::uint64_t kHeldPerGroup = 12 + 4 + 2 * 65'535;
  ByteVec payload(4 + 2 * 65'535 + 100, 0);
  payload[2] = 0xFF;
  payload[3] = 0xFF;
  XrkWriter w;
  for (int i = 0; i < kGroups; ++i) w.section("GRP", payload);
  const ByteVec raw = w.take();
  const std::uint64_t held = kGroups * kHeldPerGroup;
  const CostModel model = replay_cost_model();
  const std::uint64_t estimate =
      model.base + 5 * raw.size() + 320 * kGroups + 2 * held;  // nothing else to count

  const auto run = [&](const ByteVec& data, std::uint64_t budget) {
    XrkStream stream(data.size(), model, budget);
    for (int pass = 0; pass < 3; ++pass) {
      if (pass > 0) stream.begin_pass();
      for (std::size_t off = 0; off < data.size(); off += 50'000)
        push_replay_chunk(
            stream, Bytes(data).subspan(off, std::min<std::size_t>(50'000, data.size() - off)));
      stream_xrk(stream);
      if (pass == 0) {
        EXPECT_EQ(stream.counters()[2], held);
      }
    }
    return stream;
  };
  XrkStream within = run(raw, estimate);
  EXPECT_EQ(within.estimate(), estimate);
  EXPECT_FALSE(std::holds_alternative<std::uint64_t>(within.take_outcome()));
  const auto stopped = run(raw, estimate - 1).take_outcome();
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(stopped));
  EXPECT_EQ(std::get<std::uint64_t>(stopped), estimate);

  // Compressed, counter 4 is the largest decoder request, the same whether
  // the bytes went to the scratch buffer or to the decoder's room.
  const ByteVec xrz = testing::zlib_compress(raw);
  XrzInflater alone = XrzInflater::inflating();
  for (std::size_t off = 0; off < xrz.size(); off += 50'000)
    alone.push(Bytes(xrz).subspan(off, std::min<std::size_t>(50'000, xrz.size() - off)), {});
  alone.finish({});
  ASSERT_GT(alone.scratch_size(), 8192u);
  XrkStream compressed = run(xrz, UINT64_MAX);
  EXPECT_EQ(compressed.counters()[4], alone.scratch_size());
  EXPECT_EQ(compressed.counters()[0], xrz.size());
}

// Bytes written into the window's room and appended in place, bytes copied
// in, releases and the moves that make room: the window always shows the
// stream's bytes from its start to its end.
TEST(XrkSlidingWindow, ShowsTheStreamWhateverTheWayBytesArrive) {
  std::mt19937 rng(11);
  ByteVec stream(3'000'000);
  for (auto& b : stream) b = static_cast<std::uint8_t>(rng());
  for (std::size_t initial_room : {std::size_t{0}, std::size_t{4096}, std::size_t{2'500'000}}) {
    SlidingWindow w(stream.size(), ByteBuffer(), initial_room);
    std::size_t fed = 0;
    while (fed < stream.size()) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 300'000, stream.size() - fed);
      if (rng() % 2 == 0) {
        std::uint8_t* at = w.room(n);
        std::memcpy(at, stream.data() + fed, n);
        for (std::size_t off = 0; off < n;) {  // handed on in pieces, in order
          const std::size_t k = std::min<std::size_t>(1 + rng() % 70'000, n - off);
          w.append(Bytes(at + off, k));
          off += k;
        }
      } else {
        w.append(Bytes(stream).subspan(fed, n));
      }
      fed += n;
      if (rng() % 3 == 0) w.release_below(w.start() + rng() % (w.held() + 1));
      const ByteWindow v = w.view();
      ASSERT_EQ(v.end(), fed);
      ASSERT_TRUE(std::equal(v.bytes.begin(), v.bytes.end(), stream.begin() + v.base));
    }
    // The storage goes on to a later pass empty.
    SlidingWindow next(stream.size(), w.take_storage(), 0);
    EXPECT_EQ(next.held(), 0u);
    next.append(Bytes(stream).first(10));
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 10, next.view().bytes.begin()));
  }
}

TEST(XrkStreamDecoder, SectionsAcrossPiecesAndTheirFlags) {
  XrkWriter w;
  w.section("CHS", testing::chs_payload(stream_channel_spec(3, "A", "Alpha", 1, 1, 2)));
  w.section("LAP", ByteVec(32, 2), 0x4242);  // wrong checksum
  w.raw("<hGRP");                            // cut off by the end
  const ByteVec bytes = w.take();
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, bytes.size()}) {
    StreamSectionDecoder decoder;
    for (std::size_t off = 0; off < bytes.size(); off += piece)
      decoder.feed(Bytes(bytes).subspan(off, std::min(piece, bytes.size() - off)));
    const StreamIndex index = std::move(decoder).finish();
    ASSERT_EQ(index.sections.size(), 3u) << piece;
    EXPECT_TRUE(index.sections[0].complete && index.sections[0].checksum_ok);
    EXPECT_TRUE(index.sections[1].complete);
    EXPECT_FALSE(index.sections[1].checksum_ok);
    EXPECT_FALSE(index.sections[2].header_ok);
    // The CHS prefix is retained: the header and 128 payload bytes.
    EXPECT_EQ(stream_window_slice(index, 0, 140).size(), 140u);
    EXPECT_EQ(stream_window_slice(index, 140, 1).size(), 0u);
    EXPECT_EQ(index.first_wire_offset, index.stream_length);
  }
}

TEST(XrkStreamDecoder, FirstWireOffsetSkipsUnbelievableTimes) {
  XrkWriter w;
  w.raw(")(G").raw(testing::le_u32(10'000'000)).raw("xx");  // rejected
  const std::size_t good = w.size();
  w.raw(")(M").raw(testing::le_u32(9'999'999)).raw("yyyyyyyy");
  const ByteVec bytes = w.take();
  StreamSectionDecoder decoder;
  for (std::uint8_t b : bytes) decoder.feed(Bytes(&b, 1));
  EXPECT_EQ(std::move(decoder).finish().first_wire_offset, good);
}

TEST(XrkStreamDecoder, ACandidateAfterARejectionWaitsForTenBytesPastIt) {
  // ")(G" at 0 is rejected (its time field starts with the ")(G" at 3, which
  // reads as 21,440,553 ms), so the candidate at 3 is examined only once the
  // stream reaches 12 bytes, more than 10 past the rejected one.
  const ByteVec overlapping = {')', '(', 'G', ')', '(', 'G', 0x01, 0, 0, 0};
  XrkWriter late;
  late.raw(")(G").raw(testing::le_u32(10'000'000)).raw(")(G").raw(testing::le_u32(9'999'999));
  const ByteVec two_times = late.take();
  struct Case {
    ByteVec bytes;
    std::size_t padding;
    std::uint64_t first_wire_offset;
  } cases[] = {
      {overlapping, 0, 10},  // never examined: the stream's length
      {overlapping, 1, 11},
      {overlapping, 2, 3},
      {two_times, 0, 7},  // the next candidate after a rejection is the one found
  };
  for (const Case& c : cases) {
    ByteVec bytes = c.bytes;
    bytes.insert(bytes.end(), c.padding, 'z');
    for (std::size_t piece : {std::size_t{1}, bytes.size()}) {
      StreamSectionDecoder decoder;
      for (std::size_t off = 0; off < bytes.size(); off += piece)
        decoder.feed(Bytes(bytes).subspan(off, std::min(piece, bytes.size() - off)));
      EXPECT_EQ(std::move(decoder).finish().first_wire_offset, c.first_wire_offset)
          << bytes.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace telemetry::xrk
