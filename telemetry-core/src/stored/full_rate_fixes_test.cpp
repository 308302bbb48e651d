#include "telemetry/stored/full_rate_fixes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <utility>

#include "stored/full_rate_fixes_internal.h"

namespace telemetry {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<FullRateFixRecord> track(int n, std::int64_t dt_ms, bool with_speed = true) {
  std::vector<FullRateFixRecord> fixes;
  for (int i = 0; i < n; ++i) {
    FullRateFixRecord f;
    f.time_ms = 1000 + i * dt_ms;
    f.latitude = 48.1 + 1e-6 * i + 3e-9 * (i % 7);
    f.longitude = 11.5 - 2e-6 * i;
    if (with_speed && i % 5 != 0) f.speed = 20.0 + 0.1 * (i % 13);
    fixes.push_back(f);
  }
  return fixes;
}

bool bit_equal(const std::vector<FullRateFixRecord>& a, const std::vector<FullRateFixRecord>& b) {
  if (a.size() != b.size()) return false;
  auto same = [](double x, double y) {
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].time_ms != b[i].time_ms || !same(a[i].latitude, b[i].latitude) ||
        !same(a[i].longitude, b[i].longitude))
      return false;
    if (a[i].speed.has_value() != b[i].speed.has_value()) return false;
    if (a[i].speed && !same(*a[i].speed, *b[i].speed)) return false;
  }
  return true;
}

Bytes deflate(const Bytes& raw) {
  uLongf n = compressBound(raw.size());
  Bytes out(n);
  compress2(out.data(), &n, raw.data(), raw.size(), 6);
  out.resize(n);
  return out;
}

void section(Bytes& out, std::uint8_t kind, std::uint8_t encoding, const Bytes& raw,
             std::uint32_t raw_len, std::optional<Bytes> stored = std::nullopt) {
  const Bytes s = stored ? *stored : deflate(raw);
  out.push_back(kind);
  out.push_back(encoding);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(raw_len >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(s.size() >> (8 * i)));
  out.insert(out.end(), s.begin(), s.end());
}

TEST(FixPayload, RoundTripsBitForBit) {
  for (bool speed : {true, false}) {
    const auto fixes = track(500, 40, speed);
    const auto payload = encode_fix_payload(fixes);
    ASSERT_TRUE(payload.has_value());
    const auto decoded = decode_fix_payload(*payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(bit_equal(fixes, *decoded));
    EXPECT_LT(payload->size(), fixes.size() * 12);  // far smaller than raw doubles
  }
}

TEST(FixPayload, ConstantAndSteadyValuesCodeAsOneByte) {
  std::vector<FullRateFixRecord> fixes;
  for (int i = 0; i < 4; ++i) fixes.push_back({std::nullopt, i, 45.0, 7.0 + i * 1e-9});
  const auto payload = *encode_fix_payload(fixes);
  // Fix 4: time step 1, mode byte, latitude constant (XOR 0 in mode 0), longitude steady (mode 2,
  // 0).
  ASSERT_GE(payload.size(), 4u);
  const Bytes tail(payload.end() - 4, payload.end());
  EXPECT_EQ(tail, (Bytes{0x02, 2 << 3, 0x00, 0x00}));
}

TEST(FixPayload, DecoderRefusals) {
  const auto good = *encode_fix_payload(track(6, 100));
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(decode_fix_payload(trailing).has_value());
  Bytes short_payload = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // six fixes need 24 bytes
  EXPECT_FALSE(decode_fix_payload(short_payload).has_value());
  auto same_time = track(3, 100);
  same_time[2].time_ms = same_time[1].time_ms;
  EXPECT_FALSE(decode_fix_payload(*encode_fix_payload(same_time)).has_value());
  // Speed mode bits without speed, and mode 3.
  std::vector<FullRateFixRecord> two = {{std::nullopt, 0, 1.0, 1.0}, {std::nullopt, 1, 1.0, 1.0}};
  Bytes p = *encode_fix_payload(two);
  Bytes bad = p;
  bad[2] = 0x20;
  EXPECT_FALSE(decode_fix_payload(bad).has_value());
  bad = p;
  bad[2] = 3 << 1;
  EXPECT_FALSE(decode_fix_payload(bad).has_value());
  EXPECT_FALSE(decode_fix_payload(Bytes{}).has_value());
  EXPECT_TRUE(decode_fix_payload(p).has_value());
}

TEST(ChannelPayload, IntegerTimesAreFirstDifferences) {
  const std::vector<ChannelSeries> ch = {{"speed", 0, {{0, 1}, {40, 2}, {80, 3}}}};
  const auto payload = encode_channel_payload(50, ch);
  // rate, count, role, name length, "speed", block length, coding 0, count 3, then 00, value, 50,
  // value, 50, value.
  ASSERT_GE(payload.size(), 12u);
  EXPECT_EQ(payload[0], 50);
  EXPECT_EQ(payload[10], 0);
  EXPECT_EQ(payload[11], 3);
  EXPECT_EQ(payload[12], 0x00);
  EXPECT_EQ(payload[17], 0x50);
  EXPECT_EQ(payload[22], 0x50);
  const auto decoded = decode_channel_payload(payload);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->complete);
  ASSERT_EQ(decoded->channels.size(), 1u);
  EXPECT_EQ(decoded->channels[0].samples[2].timestamp_ms, 80.0);
}

TEST(ChannelPayload, ForeignRoleIsSkippedOthersSurvive) {
  const std::vector<ChannelSeries> ch = {{"speed", 2, {{0, 1}, {20, 2}}},
                                         {"latg", 1, {{0, 0.1}, {20, 0.2}}}};
  const auto decoded = decode_channel_payload(encode_channel_payload(50, ch));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->complete);
  ASSERT_EQ(decoded->channels.size(), 1u);
  EXPECT_EQ(decoded->channels[0].name, "latg");
  EXPECT_EQ(decoded->channels[0].samples[0].value, static_cast<double>(0.1f));
  Bytes rate30 = encode_channel_payload(50, ch);
  rate30[0] = 30;
  EXPECT_FALSE(decode_channel_payload(rate30).has_value());
}

// A block's channel holds up to two samples a step of its rate (both
// readings either side of fixes at half the rate, off the channel's clock):
// over 1 s at 10 Hz, 22 samples read back and 23 are refused; the payload
// made from a whole channel keeps one a step, 11.
TEST(ChannelPayload, HoldsAtMostTwoSamplesAStepOfItsRate) {
  const auto over_one_second = [](int n) {
    ChannelSeries c{"speed", 0, {}};
    for (int i = 0; i < n; ++i) c.samples.push_back({1000.0 * i / (n - 1), 1.0 * i});
    return c;
  };
  struct Case {
    int samples;
    bool read;
  };
  for (const Case c : {Case{11, true}, Case{22, true}, Case{23, false}}) {
    const auto decoded =
        decode_channel_payload(channel_payload_as_selected(10, {over_one_second(c.samples)}));
    ASSERT_TRUE(decoded) << c.samples;
    EXPECT_EQ(decoded->complete, c.read) << c.samples;
    EXPECT_EQ(decoded->channels.size(), c.read ? 1u : 0u) << c.samples;
  }
  const auto thinned = decode_channel_payload(encode_channel_payload(10, {over_one_second(40)}));
  ASSERT_TRUE(thinned && thinned->channels.size() == 1);
  EXPECT_EQ(thinned->channels[0].samples.size(), 11u);
}

TEST(Container, HeaderAndSectionRules) {
  EXPECT_EQ(decode_full_rate_fixes(Bytes{'T', 'C', 'F', 'R', 2, 0}).declared_raw_size, 6u);
  const auto extra = decode_full_rate_fixes(Bytes{'T', 'C', 'F', 'R', 2, 0, 9});
  EXPECT_EQ(extra.declared_raw_size, 0u);
  EXPECT_FALSE(extra.has_fixes);
  EXPECT_EQ(decode_full_rate_fixes(Bytes{'T', 'C', 'F', 'R', 3, 0}).declared_raw_size, 0u);
  EXPECT_EQ(decode_full_rate_fixes(Bytes{'T', 'C', 'F', 'R', 2, 3}).declared_raw_size, 0u);

  const auto fixes = track(10, 100);
  const Bytes fix_payload = *encode_fix_payload(fixes);
  const Bytes channel_payload = encode_channel_payload(10, {{"speed", 0, {{0, 1}, {100, 2}}}});

  // Version 1 cannot carry channels.
  Bytes v1 = {'T', 'C', 'F', 'R', 1, 2};
  section(v1, 1, 1, fix_payload, fix_payload.size());
  section(v1, 2, 1, channel_payload, channel_payload.size());
  auto c = decode_full_rate_fixes(v1);
  EXPECT_TRUE(c.has_fixes);
  EXPECT_FALSE(c.channel_rate_hz.has_value());

  // Two fix sections: only the first counts.
  Bytes twice = {'T', 'C', 'F', 'R', 2, 2};
  section(twice, 1, 1, fix_payload, fix_payload.size());
  section(twice, 1, 1, Bytes{1, 2, 3}, 3);
  c = decode_full_rate_fixes(twice);
  ASSERT_TRUE(c.fixes.has_value());
  EXPECT_TRUE(bit_equal(*c.fixes, fixes));

  // Wrong encoding byte, and a stream that inflates one byte too long.
  Bytes enc0 = {'T', 'C', 'F', 'R', 2, 1};
  section(enc0, 1, 0, fix_payload, fix_payload.size());
  EXPECT_FALSE(decode_full_rate_fixes(enc0).has_fixes);
  Bytes overlong = {'T', 'C', 'F', 'R', 2, 1};
  Bytes longer = fix_payload;
  longer.push_back(0);
  section(overlong, 1, 1, fix_payload, fix_payload.size(), deflate(longer));
  EXPECT_FALSE(decode_full_rate_fixes(overlong).has_fixes);

  // A refused section does not take its kind: the next valid one of that kind is read.
  Bytes valid_after = {'T', 'C', 'F', 'R', 2, 2};
  section(valid_after, 1, 0, fix_payload, fix_payload.size());
  section(valid_after, 1, 1, fix_payload, fix_payload.size());
  c = decode_full_rate_fixes(valid_after);
  ASSERT_TRUE(c.fixes.has_value());
  EXPECT_TRUE(bit_equal(*c.fixes, fixes));
  Bytes v1_channels = {'T', 'C', 'F', 'R', 1, 2};
  section(v1_channels, 2, 1, channel_payload, channel_payload.size());
  section(v1_channels, 1, 1, fix_payload, fix_payload.size());
  EXPECT_TRUE(decode_full_rate_fixes(v1_channels).has_fixes);

  // A truncated second section keeps the first.
  Bytes truncated = {'T', 'C', 'F', 'R', 2, 2};
  section(truncated, 1, 1, fix_payload, fix_payload.size());
  section(truncated, 2, 1, channel_payload, channel_payload.size());
  truncated.resize(truncated.size() - 3);
  c = decode_full_rate_fixes(truncated);
  EXPECT_TRUE(c.has_fixes);
  EXPECT_FALSE(c.channel_rate_hz.has_value());
}

TEST(Container, WriterRefusesOversizedPayloads) {
  const Bytes big(900000 - 16 + 1, 0);
  EXPECT_FALSE(write_full_rate_container(big, std::nullopt).has_value());
  EXPECT_FALSE(write_full_rate_container(std::nullopt, std::nullopt).has_value());
  const Bytes fits(900000 - 16, 0);
  EXPECT_TRUE(write_full_rate_container(fits, std::nullopt).has_value());
}

TEST(Compaction, AdmitsFastOrSparselyStoredFixes) {
  const auto fast = track(100, 40);
  EXPECT_TRUE(encode_full_rate_fixes(fast, fast.size(), {}, true, true).has_value());
  const auto slow = track(3000, 200);
  EXPECT_TRUE(encode_full_rate_fixes(slow, 2000, {}, true, true).has_value());
  EXPECT_FALSE(encode_full_rate_fixes(slow, 3000, {}, true, true).has_value());
  EXPECT_FALSE(encode_full_rate_fixes(track(1, 40), 1, {}, true, true).has_value());
  EXPECT_FALSE(encode_full_rate_fixes(fast, fast.size(), {}, true, false).has_value());
  // Stored whole, fixes are admitted on their median interval, at most 50 ms
  // (the mean of the two middle intervals for an even count).
  struct Case {
    std::vector<std::int64_t> times;
    bool admitted;
  };
  for (const Case& c : {Case{{0, 30, 100}, true}, Case{{0, 50, 120}, false},
                        Case{{0, 20, 70, 130}, true}, Case{{0, 20, 71, 131}, false}}) {
    std::vector<FullRateFixRecord> fixes = track(static_cast<int>(c.times.size()), 1, false);
    for (std::size_t i = 0; i < fixes.size(); ++i) fixes[i].time_ms = c.times[i];
    EXPECT_EQ(encode_full_rate_fixes(fixes, fixes.size(), {}, true, true).has_value(), c.admitted)
        << c.times[1] << ", " << c.times[2];
  }
}

TEST(Compaction, ChannelsVerifyAfterFloatRounding) {
  const auto fixes = track(100, 200);
  FullRateChannelItem item{"speed", 0, {}, {}};
  for (int i = 0; i < 400; ++i) item.full_samples.push_back({i * 50.0, 0.1 * i});
  const auto container = encode_full_rate_fixes(fixes, fixes.size(), {item}, true, true);
  ASSERT_TRUE(container.has_value());
  const auto c = decode_full_rate_fixes(*container);
  EXPECT_FALSE(c.has_fixes);  // 5 Hz stored whole: not admitted
  EXPECT_EQ(c.channel_rate_hz, 50u);
  EXPECT_TRUE(c.channels_complete);
}

// A session already stored: 300 fixes at 25 Hz from 0 ms, every tenth of
// them stored, and (when asked) its speed at 100 Hz, every fortieth sample
// of it stored.
struct StoredRecordCase {
  std::vector<FullRateFixRecord> fixes;
  std::vector<StoredChannel> channels;
  StoredSessionRecord stored;
};

StoredRecordCase stored_record(bool with_speed = false) {
  StoredRecordCase c;
  c.fixes = track(300, 40);
  for (auto& f : c.fixes) f.time_ms -= 1000;
  for (int i = 0; i < 300; i += 10)
    c.stored.fixes.push_back(
        {c.fixes[i].latitude, c.fixes[i].longitude, static_cast<double>(c.fixes[i].time_ms)});
  if (with_speed) {
    StoredChannel speed{"Speed", {}}, kept{"Speed", {}};
    for (int i = 0; i * 10 <= 11960; ++i) speed.samples.push_back({i * 10.0, 20.0 + 0.01 * i});
    for (std::size_t i = 0; i < speed.samples.size(); i += 40) kept.samples.push_back(speed.samples[i]);
    c.channels = {speed};
    c.stored.channels = {kept};
  }
  return c;
}

// A stored record the block is made for must be a stored form: each check,
// failed once, is named with its figures and its limit; the container-only
// entry gives none there. Past the compaction's bound nothing is looked at.
TEST(Compaction, StoredRecordChecks) {
  const StoredRecordCase good = stored_record();
  const auto block = block_for_stored_record(good.fixes, good.channels, good.stored);
  ASSERT_TRUE(block) << block.error();
  ASSERT_TRUE(block->full_rate_fixes);
  EXPECT_TRUE(decode_full_rate_fixes(*block->full_rate_fixes).has_fixes);
  EXPECT_EQ(full_rate_fixes_for_stored_record(good.fixes, good.channels, good.stored),
            block->full_rate_fixes);

  const auto channels_of = [](int count, int samples) {
    std::vector<StoredChannel> out;
    for (int i = 0; i < count; ++i) {
      StoredChannel c{"c" + std::to_string(i), {}};
      for (int j = 0; j < samples; ++j) c.samples.push_back({j * 10.0, 1.0});
      out.push_back(std::move(c));
    }
    return out;
  };
  struct Case {
    const char* what;
    void (*change)(StoredRecordCase&);
    std::string error;
  };
  const Case cases[] = {
      {"past the compaction's bound",
       [](StoredRecordCase& c) {
         c.channels = {StoredChannel{"Speed", std::vector<StoredSample>(kCompactionMaxInputs - 299)}};
       },
       "Session too large to compact: 2097153 fixes and channel samples, more than the limit of "
       "2097152"},
      {"too many fixes",
       [](StoredRecordCase& c) { c.stored.fixes.assign(2001, ThinnedFix{1, 1, 0}); },
       "the stored record holds 2001 fixes; at most 2000"},
      {"too many channels", [](StoredRecordCase& c) { c.stored.channels.resize(500001); },
       "the stored record holds 500001 channels; at most 500000"},
      {"a fix time not whole", [](StoredRecordCase& c) { c.stored.fixes[3].timestamp_ms = 1200.5; },
       "stored fix 3: its time 1200.5 ms is not a whole number of ms within 2^53"},
      {"a fix time past 2^53",
       [](StoredRecordCase& c) { c.stored.fixes.back().timestamp_ms = 0x1p53 + 2; },
       "stored fix 29: its time 9007199254740994 ms is not a whole number of ms within 2^53"},
      {"a fix without a position", [](StoredRecordCase& c) { c.stored.fixes[0].latitude = 90.5; },
       "stored fix 0: no usable position (latitude and longitude finite, within range, not both "
       "0)"},
      {"a fix time going back", [](StoredRecordCase& c) { c.stored.fixes[1].timestamp_ms = -1; },
       "stored fix 1: its time -1 ms goes back from 0 ms"},
      {"names past their bytes",
       [](StoredRecordCase& c) {
         c.stored.channels = {{"a", {}}, {std::string(500000, 'b'), {}}};
       },
       "the stored record's channel names come to 500001 bytes by stored channel 1; at most "
       "500000"},
      {"too many samples in all",
       [](StoredRecordCase& c) {
         c.stored.channels = {};
         for (int i = 0; i < 501; ++i)
           c.stored.channels.push_back({"c" + std::to_string(i), std::vector<StoredSample>(1000)});
       },
       "the stored record's channels hold 501000 samples by stored channel 500; at most 500000"},
      {"too many samples in a channel",
       [](StoredRecordCase& c) {
         c.stored.channels = {{"Oil", std::vector<StoredSample>(1001)}};
       },
       "stored channel 0 holds 1001 samples; at most 1000"},
      {"a name repeated",
       [](StoredRecordCase& c) {
         c.stored.channels = {{"Oil", {{0, 1}}}, {"Water", {{0, 1}}}, {"Oil", {{0, 1}}}};
       },
       "stored channel 2 bears the name of stored channel 0"},
      {"a sample value not finite",
       [](StoredRecordCase& c) {
         c.stored.channels = {{"Oil", {{0, 1}, {10, std::nan("")}}}};
       },
       "stored channel 0, sample 1: its time is not within 2^53 ms, or its value is not finite"},
      {"a sample time past 2^53",
       [](StoredRecordCase& c) { c.stored.channels = {{"Oil", {{0, 1}, {0x1p53 + 2, 1}}}}; },
       "stored channel 0, sample 1: its time is not within 2^53 ms, or its value is not finite"},
      {"a sample time going back",
       [](StoredRecordCase& c) { c.stored.channels = {{"Oil", {{0, 1}, {10, 1}, {9.5, 1}}}}; },
       "stored channel 0, sample 2: its time 9.5 ms goes back from 10 ms"},
      // 30 fixes at 60 bytes and 14 channels of 1,000 samples at 38, with
      // their names: 533,960 bytes.
      {"past the coarse size", nullptr,
       "the stored record comes to about 533960 bytes; at most 500000"},
      {"a start other than 0",
       [](StoredRecordCase& c) {
         for (auto& f : c.stored.fixes) f.timestamp_ms += 1000;
       },
       "the stored record starts at 1000 ms, not at 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoredRecordCase record = stored_record();
    if (c.change)
      c.change(record);
    else
      record.stored.channels = channels_of(14, 1000);
    const auto refused = block_for_stored_record(record.fixes, record.channels, record.stored);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_FALSE(full_rate_fixes_for_stored_record(record.fixes, record.channels, record.stored));
  }
  // Fixes and samples at one time do not go back; 2^53 ms is within reach.
  StoredRecordCase level = stored_record();
  level.stored.fixes[5].timestamp_ms = level.stored.fixes[4].timestamp_ms;
  level.stored.fixes[5].latitude = level.stored.fixes[4].latitude;
  level.stored.fixes[5].longitude = level.stored.fixes[4].longitude;
  level.stored.fixes.back().timestamp_ms = 0x1p53;
  level.stored.channels = {{"Oil", {{0, 1}, {10, 1}, {10, 2}, {0x1p53, 1}}}};
  EXPECT_TRUE(block_for_stored_record(level.fixes, level.channels, level.stored));
}

// What the block for a stored record leaves out is said, with counts and
// the reason decided where it was left out.
TEST(Compaction, StoredRecordBlockSaysWhatItLeavesOut) {
  struct Case {
    const char* what;
    void (*change)(StoredRecordCase&);
    std::vector<std::string> warnings;  // each a part of one warning
    bool fixes_held;
  };
  const Case cases[] = {
      {"as stored", [](StoredRecordCase&) {},
       {"the full-rate block keeps 'Speed': 599 of 1197 samples, at 50 Hz"}, true},
      // Nothing to say of a channel the block keeps whole, or that the stored
      // form keeps whole.
      {"speed at 50 Hz, all of it in the block",
       [](StoredRecordCase& c) {
         std::erase_if(c.channels[0].samples,
                       [](const StoredSample& x) { return std::fmod(x.timestamp_ms, 20.0) != 0; });
       },
       {}, true},
      {"speed at 1 Hz, all of it stored",
       [](StoredRecordCase& c) {
         std::erase_if(c.channels[0].samples,
                       [](const StoredSample& x) { return std::fmod(x.timestamp_ms, 1000.0) != 0; });
         c.stored.channels[0] = c.channels[0];
       },
       {}, true},
      {"a stored fix a millimetre off",
       [](StoredRecordCase& c) { c.stored.fixes[3].latitude += 1e-8; },
       {"the full-rate block holds none of the 300 fixes (the stored form keeps 30): the stored "
        "form's fixes are not all among them",
        "the full-rate block keeps 'Speed': 599 of 1197 samples, at 50 Hz"},
       false},
      {"a stored sample at a time not given",
       [](StoredRecordCase& c) { c.stored.channels[0].samples[2].timestamp_ms += 5; },
       {"the full-rate block leaves out 'Speed' (the stored form keeps 30 of its 1197 samples): "
        "the stored form's samples are not all among those given"},
       true},
      {"two channels given by the name",
       [](StoredRecordCase& c) { c.channels.push_back(c.channels[0]); },
       {"the full-rate block leaves out 'Speed' (the stored form keeps 30 of its 1197 samples): "
        "more than one channel given bears its name"},
       true},
      {"a value past a 32-bit float",
       [](StoredRecordCase& c) { c.channels[0].samples[7].value = 1e39; },
       {"the full-rate block leaves out 'Speed' (the stored form keeps 30 of its 1197 samples): "
        "its samples given are out of time order, or hold a time past 2^53 ms or a value past a "
        "32-bit float"},
       true},
      // The stored form keeps every fix of a 10 Hz session but not their
      // speeds, which a block holds only beside fixes it adds.
      {"10 Hz fixes with speeds, every one stored",
       [](StoredRecordCase& c) {
         c.channels.clear();
         c.stored.channels.clear();
         c.stored.fixes.clear();
         for (auto& f : c.fixes) {
           f.time_ms = f.time_ms / 40 * 100;
           c.stored.fixes.push_back({f.latitude, f.longitude, static_cast<double>(f.time_ms)});
         }
       },
       {"the speeds of 240 of the 300 fixes left out: the stored form keeps no speeds, and the "
        "full-rate block holds none of the fixes: the stored form keeps them all, and they come "
        "slower than 20 Hz"},
       false},
      {"fixes and samples given out of order, repeated or without a position",
       [](StoredRecordCase& c) {
         c.fixes.push_back(c.fixes[8]);
         c.fixes.back().latitude += 1e-5;
         c.fixes[1].longitude = std::nan("");
         auto& s = c.channels[0].samples;
         std::swap(s[5], s[6]);
         s.push_back(s[50]);
       },
       {"1 of 301 fixes left out: no usable position",
        "1 of 301 fixes left out: each repeats the time of an earlier fix",
        "channel 'Speed': samples out of time order, kept sorted by time",
        "channel 'Speed': 1 samples repeating a time left out",
        "the full-rate block keeps 'Speed': 599 of 1197 samples, at 50 Hz"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoredRecordCase record = stored_record(true);
    c.change(record);
    const auto block = block_for_stored_record(record.fixes, record.channels, record.stored);
    ASSERT_TRUE(block) << block.error();
    std::string all;
    for (const std::string& w : block->warnings) all += "\n  " + w;
    EXPECT_EQ(block->warnings.size(), c.warnings.size()) << all;
    for (const std::string& part : c.warnings)
      EXPECT_NE(all.find(part), std::string::npos) << part << all;
    EXPECT_EQ(block->full_rate_fixes && decode_full_rate_fixes(*block->full_rate_fixes).has_fixes,
              c.fixes_held);
  }
}

TEST(Compaction, CompactStoredSessionThinsAndKeepsTheDroppedFixes) {
  // 3,000 fixes at 5 Hz: the stored form keeps at most 2,000, so it is
  // thinned and the full-rate container holds every fix.
  FullRateSource source;
  source.fixes = track(3000, 200);
  const CompactedSession c = compact_stored_session(source).value();
  EXPECT_TRUE(c.thinned);
  EXPECT_LE(c.stored.fixes.size(), 2000u);
  EXPECT_GE(c.stored.fixes.size(), 50u);
  ASSERT_TRUE(c.full_rate_fixes);
  const auto contents = decode_full_rate_fixes(*c.full_rate_fixes);
  ASSERT_TRUE(contents.fixes);
  EXPECT_EQ(contents.fixes->size(), 3000u);
  EXPECT_EQ(full_rate_fixes_for_session(source), c.full_rate_fixes);
  // A short 5 Hz session is stored whole: nothing dropped; the block holds
  // only the fixes' speeds, which the stored form has no room for.
  source.fixes = track(100, 200);
  const CompactedSession whole = compact_stored_session(source).value();
  EXPECT_FALSE(whole.thinned);
  EXPECT_EQ(whole.stored.fixes.size(), 100u);
  ASSERT_TRUE(whole.full_rate_fixes);
  const auto speeds = decode_full_rate_fixes(*whole.full_rate_fixes);
  ASSERT_TRUE(speeds.fixes);
  EXPECT_TRUE(bit_equal(*speeds.fixes, source.fixes));
  // Without speeds there is nothing to add: no container.
  source.fixes = track(100, 200, false);
  const CompactedSession plain = compact_stored_session(source).value();
  EXPECT_EQ(plain.stored.fixes.size(), 100u);
  EXPECT_FALSE(plain.full_rate_fixes);
}

// The block's rule, case by case: every fix is kept, with the samples it
// reads (the one at its time, else both either side) where they fit two a
// step of the rate, else with the sample nearest to it; fixes faster than
// the rate keep only those whose own samples the channel keeps, and the rest
// is counted in the warnings, save where the session's laps meet its ends.
// A block holds two fixes or more.
TEST(Compaction, BlockKeepsEveryFixWithWhatItReads) {
  struct Case {
    const char* what;
    int fixes;
    int fix_period_ms;      // 0: a phone log's rows, 1 to 31 ms apart, the channel on each
    int channel_period_ms;  // 0: no channel, unless on a phone log's rows
    double phase_ms;
    enum { Whole, Nearest, OwnOnly, None } expect;
    bool at_cap = false;  // the channel then evenly up to its rate's cap
    std::vector<double> lap_ends = {};
    // A session reaching m ms before its first lap end keeps every fix and
    // sample of [end - m, end + 2m], and so after its last: the laps there,
    // stored apart, hold each other's first or last moments and must reopen
    // them alike.
    std::vector<std::pair<double, double>> kept_whole_ms = {};
  };
  const Case cases[] = {
      {"two fixes", 2, 40, 0, 0, Case::Whole},
      {"one fix", 1, 40, 0, 0, Case::None},
      {"10 Hz fixes, 200 Hz channel", 201, 100, 5, 0, Case::Whole, true},
      {"25 Hz fixes, 200 Hz channel 2 ms off", 501, 40, 5, 2, Case::Whole},
      {"25 Hz fixes, 50 Hz channel 7 ms off", 501, 40, 20, 7, Case::Whole},
      {"50 Hz fixes, 200 Hz channel 2 ms off", 1001, 20, 5, 2, Case::Nearest},
      {"100 Hz fixes on a 100 Hz channel", 2001, 10, 10, 0, Case::OwnOnly},
      // Laps ending 1,721 ms after the first row and 251 ms before the last:
      // the spans hold more rows than the thinned form keeps whole, and the
      // first ends on a row (6,163 ms) the block's even spread passes over.
      {"phone log, laps ending near both ends", 2001, 0, 0, 0, Case::OwnOnly, false,
       {2721, 28542}, {{1000, 6163}, {28040, 28793}}},
      // The first lap ending 3,295 ms in: the spans' samples fill the
      // rate's cap exactly, and are still kept whole.
      {"phone log, laps' ends filling the block", 2001, 0, 0, 0, Case::OwnOnly, false,
       {4295, 28542}, {{1000, 10885}, {28040, 28793}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FullRateSource source;
    source.fixes = track(c.fixes, c.fix_period_ms);
    source.lap_ends_ms = c.lap_ends;
    StoredChannel speed{"Speed", {}};
    const auto speed_at = [](double t) { return 20.0 + std::sin(t / 700.0); };
    if (c.fix_period_ms == 0) {
      std::uint32_t seed = 88;
      std::int64_t t = 1000;
      for (FullRateFixRecord& f : source.fixes) {
        f.time_ms = t;
        speed.samples.push_back({static_cast<double>(t), speed_at(static_cast<double>(t))});
        seed = seed * 1664525u + 1013904223u;
        t += 1 + (seed >> 16) % 25 + ((seed >> 8) % 7 == 0 ? 6 : 0);
      }
    }
    const double end = 1000.0 + (c.fixes - 1) * c.fix_period_ms;
    for (double t = 1000.0 + c.phase_ms; c.channel_period_ms > 0 && t <= end; t += c.channel_period_ms)
      speed.samples.push_back({t, speed_at(t)});
    if (!speed.samples.empty()) source.channels = {speed};
    const CompactedSession compacted = compact_stored_session(source).value();
    if (c.expect == Case::None) {
      EXPECT_FALSE(compacted.full_rate_fixes);
      continue;
    }
    ASSERT_TRUE(compacted.full_rate_fixes);
    const FullRateContents block = decode_full_rate_fixes(*compacted.full_rate_fixes);
    ASSERT_TRUE(block.fixes);
    // The channel as reopened: the block's, else the stored form's.
    const std::vector<StoredSample>& kept_samples =
        !block.channels.empty() ? block.channels[0].samples
        : compacted.stored.channels.empty() ? speed.samples
                                            : compacted.stored.channels[0].samples;
    const auto in_block = [&](double t) {
      return !speed.samples.empty() &&
             std::any_of(kept_samples.begin(), kept_samples.end(),
                         [&](const StoredSample& x) { return x.timestamp_ms == t; });
    };
    if (c.expect == Case::OwnOnly) {
      ASSERT_EQ(block.channels.size(), 1u);
      const std::size_t kept = block.fixes->size();
      EXPECT_EQ(kept, block.channels[0].samples.size());
      for (const auto& f : *block.fixes) EXPECT_TRUE(in_block(static_cast<double>(f.time_ms)));
      for (const auto& [from, to] : c.kept_whole_ms) {
        const auto within = [&](const FullRateFixRecord& f) {
          return f.time_ms >= from && f.time_ms <= to;
        };
        EXPECT_EQ(std::count_if(block.fixes->begin(), block.fixes->end(), within),
                  std::count_if(source.fixes.begin(), source.fixes.end(), within))
            << from << " to " << to << " ms";
      }
      const std::string said = std::to_string(c.fixes - kept) + " of " + std::to_string(c.fixes) +
                               " fixes: they come faster than the 50 Hz";
      EXPECT_TRUE(std::any_of(compacted.warnings.begin(), compacted.warnings.end(),
                              [&](const std::string& w) { return w.find(said) != std::string::npos; }))
          << said;
      continue;
    }
    EXPECT_TRUE(bit_equal(*block.fixes, source.fixes));
    if (speed.samples.empty()) continue;
    ASSERT_FALSE(compacted.stored.channels.empty());
    const auto& all = speed.samples;
    if (c.at_cap) {
      const double span_s = (all.back().timestamp_ms - all.front().timestamp_ms) / 1000.0;
      EXPECT_EQ(kept_samples.size(), static_cast<std::size_t>(std::floor(50 * span_s)) + 1);
    }
    for (const auto& f : source.fixes) {
      const auto t = static_cast<double>(f.time_ms);
      const auto after = std::partition_point(all.begin(), all.end(), [&](const StoredSample& x) {
        return x.timestamp_ms < t;
      });
      if (c.expect == Case::Whole) {
        if (after != all.end()) {
          EXPECT_TRUE(in_block(after->timestamp_ms)) << t;
        }
        if (after != all.begin() && (after == all.end() || after->timestamp_ms != t)) {
          EXPECT_TRUE(in_block(std::prev(after)->timestamp_ms)) << t;
        }
      } else {
        const auto before = after == all.begin() ? after : std::prev(after);
        const auto nearest = after == all.end() || std::fabs(before->timestamp_ms - t) <=
                                                       std::fabs(after->timestamp_ms - t)
                                 ? before
                                 : after;
        EXPECT_TRUE(in_block(nearest->timestamp_ms)) << t;
      }
    }
  }
}

// At the block's limit: 50 Hz fixes over 1 s, off a 200 Hz channel's clock
// and without stored samples, read exactly two samples a step of the rate
// (100, the limit): all of them are kept, every fix reading the route's two.
TEST(Compaction, ReadingsExactlyAtTheLimitAreKeptWhole) {
  const auto fixes = track(51, 20);  // 1000 ... 2000 ms
  FullRateChannelItem item{"speed", 0, {}, {}};
  for (double t = 1002.0; t < 2000.0; t += 5.0) item.full_samples.push_back({t, t / 100.0});
  const auto container = encode_full_rate_fixes(fixes, 1, {item}, true, true);
  ASSERT_TRUE(container);
  const FullRateContents c = decode_full_rate_fixes(*container);
  ASSERT_TRUE(c.fixes && c.channels.size() == 1);
  EXPECT_EQ(c.channel_rate_hz, 50u);
  EXPECT_EQ(c.channels[0].samples.size(), 100u);
  EXPECT_EQ(c.fixes->size(), fixes.size());
}

// What a compaction cannot keep is said, with counts: fixes without a
// position (none stored at all when no fix has one), fixes repeating a time,
// and samples that are not finite; role channels out of order are kept
// sorted, and say so. Past its bound a compaction is refused before any
// work, naming the count and the limit.
TEST(Compaction, WhatIsLeftOutIsSaid) {
  const auto mentions = [](const std::vector<std::string>& warnings, const std::string& part) {
    for (const auto& w : warnings)
      if (w.find(part) != std::string::npos) return true;
    return false;
  };
  FullRateSource nan_fixes;
  nan_fixes.fixes = track(600, 100);
  for (auto& f : nan_fixes.fixes) f.latitude = std::nan("");
  const auto none = compact_stored_session(nan_fixes);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->stored.fixes.empty());
  EXPECT_FALSE(none->full_rate_fixes);
  EXPECT_TRUE(mentions(none->warnings, "600 of 600 fixes left out: no usable position"));

  FullRateSource odd;
  odd.fixes = track(600, 100);
  odd.fixes[10].longitude = std::nan("");
  odd.fixes.push_back(odd.fixes[20]);
  odd.fixes.back().latitude += 1e-5;
  StoredChannel speed{"Speed", {}}, other{"Oil", {}};
  for (int i = 0; i < 600; ++i) {
    speed.samples.push_back({1000.0 + i * 100, 20.0});
    other.samples.push_back({1000.0 + i * 100, 90.0});
  }
  std::swap(speed.samples[5], speed.samples[6]);
  speed.samples.push_back(speed.samples[40]);
  speed.samples[41].value = std::nan("");
  other.samples[3].timestamp_ms = std::nan("");
  odd.channels = {speed, other};
  const auto said = compact_stored_session(odd);
  ASSERT_TRUE(said);
  for (const std::string part :
       {"1 of 601 fixes left out: no usable position",
        "1 of 601 fixes left out: each repeats the time of an earlier fix",
        "channel 'Speed': 1 of 601 samples left out: time or value not finite",
        "channel 'Speed': samples out of time order, kept sorted by time",
        "channel 'Speed': 1 samples repeating a time left out"})
    EXPECT_TRUE(mentions(said->warnings, part)) << part;
  EXPECT_TRUE(mentions(said->warnings, "channel 'Oil': 1 of 600 samples left out"));
  const StoredSessionInput input{{}, std::vector<StoredChannel>{other}, false, {}};
  EXPECT_TRUE(mentions(thin_stored_session(input).warnings,
                       "channel 'Oil': 1 of 600 samples left out: time or value not finite"));

  FullRateSource huge;
  huge.channels = {StoredChannel{"Speed", std::vector<StoredSample>(kCompactionMaxInputs)}};
  EXPECT_TRUE(compact_stored_session(huge));
  huge.fixes.resize(1);
  const auto refused = compact_stored_session(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Session too large to compact: " +
                                 std::to_string(kCompactionMaxInputs + 1) +
                                 " fixes and channel samples, more than the limit of " +
                                 std::to_string(kCompactionMaxInputs));
  EXPECT_FALSE(full_rate_fixes_for_session(huge));
}

}  // namespace
}  // namespace telemetry
