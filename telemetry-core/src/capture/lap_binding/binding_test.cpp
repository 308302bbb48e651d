// Reached through the public header, as a host reaches them.
#include "telemetry/capture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <tuple>

#include "telemetry/capture/lap_binding/replay_stream/replay_stream.h"
#include "telemetry/json/json.h"
#include "telemetry/parsers/capture_file.h"
#include "telemetry/racebox/packets.h"
#include "telemetry/records/capture_binding_json.h"
#include "testing/aim_race.h"
#include "testing/logged_laps.h"
#include "testing/testdata.h"
#include "testing/xrk_writer.h"

namespace telemetry {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A path that cannot be opened is recorded as a non-fatal failure, and the closed stream then
// yields no characters, so the caller gets an empty vector. A test that goes on to use the bytes
// must check for that itself, as the Tianma test does with its ASSERT_FALSE on empty().
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Converts char by char to unsigned bytes, so a Latin-1 "\xE9" becomes 0xE9 whether or not char is
// signed, and the length comes from the view, not from a terminating zero.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

const std::string kTianma9 =
    testing::testdata_dir() + "/racechrono/session_20251231_111318_tianma_lap9_v3.csv";
const std::string kTianma13 =
    testing::testdata_dir() + "/racechrono/session_20251231_111959_tianma_lap13_v3.csv";
// The options for a capture timed by its own laps. The same text goes to the producer and, as the
// default of replay_request, into the replay request. The two must agree, because the timing
// receipt inside a binding depends on them.
constexpr std::string_view kParsed = R"({"version":1,"timing":{"kind":"parsed"}})";

int code(CaptureBindingError e) { return static_cast<int>(e); }

// Success is -1 rather than 0 because 0 is itself an error code (a bad request version). A
// comparison with an expected code therefore cannot mistake a result for that error.
template <class T>
int error_code(const std::expected<T, CaptureBindingError>& r) {
  return r ? -1 : code(r.error());
}

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  // The streamed message is evaluated only when the check fails, so error() is not reached while v
  // holds a value. After a failure the caller gets a default json::Value, and finds on it will not
  // return the members that the tests dereference.
  EXPECT_TRUE(v) << v.error().to_string();
  return v ? *v : json::Value();
}

// Turns a value back into text, so that a parsed part can be compared exactly (such as "[]") or an
// edited request can be sent again.
std::string compact(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.take();
}

// A replay request that accepts every bound lap of a produced binding, with
// an axis over the lap's whole window.
std::string replay_request(const json::Value& produced, std::string_view sha,
                           std::string_view assignments, std::string_view options = kParsed) {
  // The request is written by hand in a fixed key order. RequestErrorsComeInTheirOrder edits it by
  // searching for exact pieces of this text and by a fixed offset into it, so a change of order or
  // spacing here breaks that test.
  json::Writer w;
  w.begin_object();
  w.key("version");
  w.uint(1);
  w.key("expected_capture_sha256");
  w.string(sha);
  w.key("producer_options");
  w.raw(options);
  w.key("assignments");
  w.raw(assignments);
  w.key("accepted");
  w.begin_array();
  // Counts accepted laps, not telemetry laps: a lap without a binding is skipped before the
  // increment, so the keys run lap-0, lap-1 and so on without gaps.
  int i = 0;
  for (const json::Value& lap : produced.find("telemetry")->as_array()) {
    const json::Value* b = lap.find("captureBinding");
    if (b == nullptr) continue;
    // Axis times are relative to the lap's origin, so the axis ends at the length of the window
    // and not at end_ms. A lap bound from 1,000 to 61,000 gets "t":[0,60000].
    const auto span = static_cast<std::int64_t>(b->find("end_ms")->as_number().as_f64() -
                                                b->find("origin_ms")->as_number().as_f64());
    w.begin_object();
    w.key("accepted_key");
    w.string("lap-" + std::to_string(i++));
    w.key("source_revision");
    w.string("r1");
    w.key("payload_generation");
    w.string("g1");
    w.key("binding");
    // The binding goes back exactly as it was produced. Replay derives the capture's bindings
    // again and accepts an item only against them, so a value altered here would turn the result
    // into an error.
    w.value(*b);
    w.key("population");
    w.string("full_producer_window");
    w.key("axis");
    w.raw(R"({"identity":"axis","t":[0,)" + std::to_string(span) + R"(],"d":[0.0,1000.0]})");
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Drives the stream through its whole protocol: create with the total size, then for each pass
// begin, push the file from its first byte, and finish, and at last take the result. The outcome
// is returned as text, either the serialized inputs, "error N" or "not ready", so callers can
// compare it directly with what replay_capture gives.
std::string chunked_replay(const Bytes& bytes, std::string_view name, std::string_view request_json,
                           std::size_t chunk) {
  auto request = json::from_json_text<CaptureReplayRequestV1>(request_json);
  EXPECT_TRUE(request);
  auto stream = CaptureReplayStream::create(bytes.size(), name, *request);
  EXPECT_TRUE(stream);
  for (std::uint32_t pass = 0; pass < stream->pass_count(); ++pass) {
    // These three checks also hold for captures that are refused in the end. A changed byte or a
    // file that does not parse is still expected to be accepted by every begin, push and finish,
    // and the error shows only in take_result.
    EXPECT_EQ(stream->begin_pass(pass), kReplayAccepted);
    // The step is the chunk size, so it must not be zero or the loop would never advance. The last
    // chunk is cut to what is left: 10 bytes in chunks of 7 are pushed as 7 and 3.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      const std::size_t n = std::min(chunk, bytes.size() - at);
      EXPECT_EQ(stream->push_bytes(std::span(bytes).subspan(at, n)), kReplayAccepted);
    }
    EXPECT_EQ(stream->finish_pass(), kReplayAccepted);
  }
  ReplayOutcome outcome = stream->take_result();
  if (auto* e = std::get_if<CaptureBindingError>(&outcome))
    return "error " + std::to_string(code(*e));
  if (std::get_if<ReplayNotReady>(&outcome)) return "not ready";
  return serialize_prepared_capture_brake_inputs(std::get<PreparedCaptureBrakeInputs>(outcome));
}

// Binds a capture, replays it whole and in chunks, and checks that a changed
// byte is refused. Returns the replay result.
json::Value bind_and_replay(const Bytes& bytes, std::string_view name, std::string_view assignments,
                            std::size_t expected_bound_laps) {
  // Failures here are non-fatal, and an empty value is returned so that the steps below do not
  // read a missing result. The caller's own checks then work on that empty value.
  auto produced_text = produce_capture_binding(bytes, name, kParsed);
  EXPECT_TRUE(produced_text) << error_code(produced_text);
  if (!produced_text) return {};
  const json::Value produced = parse(*produced_text);
  // The produced text keeps the session's gps_points key but leaves its array empty. The points
  // are found in the laps under "telemetry" instead.
  EXPECT_EQ(compact(*produced.find("session")->find("gps_points")), "[]");
  std::size_t bound = 0;
  for (const json::Value& lap : produced.find("telemetry")->as_array())
    bound += lap.find("captureBinding") != nullptr;
  EXPECT_EQ(bound, expected_bound_laps);

  const std::string sha = sha256_hex_of_bytes(bytes);
  const std::string request = replay_request(produced, sha, assignments);
  auto replayed = replay_capture(bytes, name, request);
  EXPECT_TRUE(replayed) << error_code(replayed);
  if (!replayed) return {};

  // The replay text must not depend on where the chunks are cut. One byte at a time splits every
  // multi-byte item, 7 drifts against line and record boundaries, and the full size gives the
  // stream everything in one push.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
    // Single-byte chunks would mean more than two million push calls in each pass for such a
    // capture, so the larger files start at 7.
    if (chunk == 1 && bytes.size() > 2'000'000) continue;
    EXPECT_EQ(chunked_replay(bytes, name, request, chunk), *replayed) << "chunk " << chunk;
  }

  // Flipping the lowest bit keeps the length, so the stream can be created with the same size and
  // only the content differs from the digest in the request.
  Bytes changed = bytes;
  changed[changed.size() / 2] ^= 0x01;
  // The digest is checked before the capture is prepared. That is why the answer is code 1 even
  // where the flipped bit would also make the file unreadable, as it may in a compressed capture.
  EXPECT_EQ(error_code(replay_capture(changed, name, request)),
            code(CaptureBindingError::CaptureMismatch));
  EXPECT_EQ(chunked_replay(changed, name, request, 4096), "error 1");
  return parse(*replayed);
}

// Joins status and reason into one string, for example "unavailable:no_samples", and leaves the
// status bare when the item has no reason. A test can so compare a whole result in one step, in
// item order.
std::vector<std::string> item_statuses(const json::Value& result) {
  std::vector<std::string> out;
  for (const json::Value& item : result.find("items")->as_array()) {
    const json::Value* reason = item.find("reason");
    out.push_back(item.find("status")->as_string() + (reason ? ":" + reason->as_string() : ""));
  }
  return out;
}

// ---- Canonical receipts ------------------------------------------------------------------

TEST(CaptureReceipts, TimingReceiptsHashTheirCanonicalArrays) {
  CaptureTimingV1 parsed;
  EXPECT_EQ(make_timing_context_receipt(parsed, 1).value(), json::sha256_hex(R"([1,"parsed"])"));

  // Doubles enter the canonical text as the decimal value of their 64 bits, not as decimal
  // fractions: 2.0 is 0x4000000000000000, or 4611686018427387904, and 3.0 is 4613937818241073152.
  // The start position 0.0 has no bits set and is written 0, and a missing gate width is null.
  CaptureTimingV1 layouts{CaptureTimingV1::Kind::ExistingLayouts,
                          {LayoutLine{{{2.0, 3.0}}, 0.0, std::nullopt}}};
  EXPECT_EQ(
      make_timing_context_receipt(layouts, 1).value(),
      json::sha256_hex(
          R"([1,"existing_layouts",[[[[4611686018427387904,4613937818241073152]],0,null]]])"));
  // 12.5 has the bits 0x4029000000000000, which is 4623226492472524800.
  layouts.layouts[0].gate_width_m = 12.5;
  EXPECT_EQ(
      make_timing_context_receipt(layouts, 1).value(),
      json::sha256_hex(
          R"([1,"existing_layouts",[[[[4611686018427387904,4613937818241073152]],0,4623226492472524800]]])"));
  // A width that is set to zero is written 0 and not null, so it gives another receipt than a
  // layout without a width.
  layouts.layouts[0].gate_width_m = 0.0;
  EXPECT_EQ(make_timing_context_receipt(layouts, 1).value(),
            json::sha256_hex(
                R"([1,"existing_layouts",[[[[4611686018427387904,4613937818241073152]],0,0]]])"));
  // With no layouts the array still has its third element, an empty list, which keeps this receipt
  // apart from other timing kinds.
  EXPECT_EQ(make_timing_context_receipt({CaptureTimingV1::Kind::ExistingLayouts, {}}, 1).value(),
            json::sha256_hex(R"([1,"existing_layouts",[]])"));

  // A value that is not finite is refused with code 2 wherever it stands: first in a coordinate,
  // then, with good coordinates, in the gate width.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    CaptureTimingV1 t{CaptureTimingV1::Kind::ExistingLayouts,
                      {LayoutLine{{{2.0, bad}}, 0.0, std::nullopt}}};
    EXPECT_EQ(error_code(make_timing_context_receipt(t, 1)), 2);
    t.layouts[0] = LayoutLine{{{2.0, 3.0}}, 0.0, bad};
    EXPECT_EQ(error_code(make_timing_context_receipt(t, 1)), 2);
  }
}

// Builds a selection whose channel is described by its header alone; both optional fields of the
// record stay empty. The samples are taken by non-const reference, so a temporary cannot be passed
// and the vector belongs to the test, which keeps it in scope while the selection is in use.
WindowSelection selection(std::vector<TimedSample>& samples, std::string key = "Brake") {
  Channel header;
  header.short_name = key;
  header.long_name = key;
  return {key, CaptureChannelRecord{key, samples, std::nullopt, header, std::nullopt}};
}

TEST(CaptureReceipts, OccurrenceReceiptWritesValuesAsTheirBits) {
  // For the window 1000 to 1005 the range opens with the last sample before the origin (980,
  // ordinal 3) and still holds the one exactly at the end (1005, ordinal 4). Their times are
  // written relative to the origin as -20 and 5, and their values as bits: 1.0 is
  // 4607182418800017408.
  std::vector<TimedSample> samples = {{900, 5.0}, {950, 5.0}, {970, 5.0}, {980, 1.0}, {1005, 0.0}};
  const auto w = physical_window_for_selection(selection(samples), 1000, 1005);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ordinal_start, 3u);
  EXPECT_EQ(w->ordinal_end_exclusive, 5u);
  EXPECT_EQ(w->occurrence_receipt, json::sha256_hex("[[3,-20,4607182418800017408],[4,5,0]]"));

  // -0.0 compares equal to 0.0 but has its sign bit set, so it is written as 9223372036854775808
  // instead of 0 and the receipt must change.
  samples[4].value = -0.0;
  EXPECT_NE(physical_window_for_selection(selection(samples), 1000, 1005)->occurrence_receipt,
            w->occurrence_receipt);

  // The samples all lie before this window. The last of them is not carried in as a leading sample
  // here: the range is 0 to 0, and the receipt is that of an empty array.
  const auto before = physical_window_for_selection(selection(samples), 5000, 6000);
  EXPECT_EQ(before->ordinal_start, 0u);
  EXPECT_EQ(before->ordinal_end_exclusive, 0u);
  EXPECT_EQ(before->occurrence_receipt, json::sha256_hex("[]"));
}

TEST(CaptureReceipts, ArrayDigestsHashTheWholeArrayText) {
  ArrayDigest empty = array_digest_start();
  EXPECT_EQ(array_digest_finish(empty), json::sha256_hex("[]"));
  EXPECT_EQ(array_digest_finish(empty), std::nullopt);  // spent

  std::string text = "[";
  ArrayDigest many = array_digest_start();
  // Each call passes the absolute time and the origin 100, and the digest writes the difference.
  // The first element is therefore [0,-100,...] with the bits of -3.0. 5,000 elements make a text
  // far longer than a single hash block, so the digest is carried across many of them.
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const double v = static_cast<double>(i) * 0.25 - 3.0;
    array_digest_occurrence(many, i, static_cast<std::int64_t>(i) * 7, 100, v);
    text += (i ? ",[" : "[") + std::to_string(i) + "," +
            std::to_string(static_cast<std::int64_t>(i) * 7 - 100) + "," +
            std::to_string(std::bit_cast<std::uint64_t>(v)) + "]";
  }
  EXPECT_EQ(array_digest_finish(many), json::sha256_hex(text + "]"));

  // The same elements fed in blocks, from a range that starts inside the
  // list, after an element fed alone; a difference past 2^53 - 1 fails it.
  std::vector<TimedSample> samples;
  // Times advance unevenly: 0, 4, 8, 12, 16, then 35. A block writer that assumed a constant step
  // between samples would give other differences here.
  for (std::int64_t i = 0; i < 5000; ++i)
    samples.push_back({i * 7 - 3 * (i % 5), static_cast<double>(i) * -0.1});
  ArrayDigest one_by_one = array_digest_start();
  ArrayDigest blocks = array_digest_start();
  // With one element already in the digest, the block that follows must begin with a comma.
  // Ordinal 99 before ordinal 3 also shows that the digest writes ordinals as given and does not
  // need them in order.
  array_digest_occurrence(one_by_one, 99, 5, 0, 2.5);
  array_digest_occurrence(blocks, 99, 5, 0, 2.5);
  for (std::size_t i = 3; i < 4999; ++i)
    array_digest_occurrence(one_by_one, i, samples[i].timestamp_ms, 100, samples[i].value);
  array_digest_occurrences(blocks, samples, 3, 4999, 100);
  EXPECT_EQ(array_digest_finish(blocks), array_digest_finish(one_by_one));
  // Less the origin 100 this is kMaxSafeInteger + 100, past the bound. It sits in the middle of
  // the range, so the failure must last through the thousand good samples after it until finish
  // returns nothing.
  samples[4000].timestamp_ms = kMaxSafeInteger + 200;
  ArrayDigest overflowing = array_digest_start();
  array_digest_occurrences(overflowing, samples, 0, samples.size(), 100);
  EXPECT_EQ(array_digest_finish(overflowing), std::nullopt);

  ArrayDigest far = array_digest_start();
  // The difference is kMaxSafeInteger + 1, the smallest one that is too large.
  array_digest_occurrence(far, 0, kMaxSafeInteger, -1, 1.0);
  EXPECT_EQ(array_digest_finish(far), std::nullopt);
}

TEST(CaptureReceipts, OccurrenceRowsKeepTheirTimesWithinTheBound) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  using Row = std::tuple<std::uint64_t, std::int64_t, double>;
  // One row of the table gives a sample list, a half-open index range and an origin, with the rows
  // expected under each of the two time bounds. An empty optional means that the whole call fails,
  // while an empty vector means success with no rows.
  struct Case {
    const char* name;
    std::vector<TimedSample> samples;
    std::pair<std::size_t, std::size_t> range;
    std::int64_t origin;
    std::optional<std::vector<Row>> receipt_rows;  // none: code 4
    std::optional<std::vector<Row>> replay_rows;   // without the 2^53 bound
  };
  const std::vector<TimedSample> three = {{10, 1.0}, {20, 2.0}, {30, 3.0}};
  // The last groups separate the two bounds. A difference of 2^53 is refused for a receipt but
  // kept for a replay, which stops only where the subtraction leaves 64 bits: the lowest 64-bit
  // time less 0 still fits, less 1 it does not. A range that ends past the samples is an error and
  // is not shortened, and one overflowing row fails the range even with good rows around it.
  const std::vector<Case> cases = {
      {"empty range", three, {1, 1}, 0, std::vector<Row>{}, std::vector<Row>{}},
      {"no samples", {}, {0, 0}, 5, std::vector<Row>{}, std::vector<Row>{}},
      {"ordinals of the range",
       three,
       {1, 3},
       25,
       std::vector<Row>{{1, -5, 2.0}, {2, 5, 3.0}},
       std::vector<Row>{{1, -5, 2.0}, {2, 5, 3.0}}},
      {"range past the samples", three, {1, 4}, 0, std::nullopt, std::nullopt},
      {"2^53 - 1 after the origin",
       {{kMaxSafeInteger - 1, 0.5}},
       {0, 1},
       -1,
       std::vector<Row>{{0, kMaxSafeInteger, 0.5}},
       std::vector<Row>{{0, kMaxSafeInteger, 0.5}}},
      {"2^53 - 1 before the origin",
       {{0, 0.5}},
       {0, 1},
       kMaxSafeInteger,
       std::vector<Row>{{0, -kMaxSafeInteger, 0.5}},
       std::vector<Row>{{0, -kMaxSafeInteger, 0.5}}},
      {"2^53 after the origin",
       {{kMaxSafeInteger, 0.5}},
       {0, 1},
       -1,
       std::nullopt,
       std::vector<Row>{{0, kMaxSafeInteger + 1, 0.5}}},
      {"2^53 before the origin",
       {{-1, 0.5}},
       {0, 1},
       kMaxSafeInteger,
       std::nullopt,
       std::vector<Row>{{0, -kMaxSafeInteger - 1, 0.5}}},
      {"lowest 64-bit difference",
       {{kMin, 0.5}},
       {0, 1},
       0,
       std::nullopt,
       std::vector<Row>{{0, kMin, 0.5}}},
      {"overflow below", {{kMin, 0.5}}, {0, 1}, 1, std::nullopt, std::nullopt},
      {"overflow above", {{kMax, 0.5}}, {0, 1}, -1, std::nullopt, std::nullopt},
      {"overflow in the middle",
       {{0, 1.0}, {kMax, 2.0}, {5, 3.0}},
       {0, 3},
       -10,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    const auto collect = [&rows](std::uint64_t i, std::int64_t dt, double v) {
      rows.emplace_back(i, dt, v);
    };
    // Without a template argument the rows are held to the receipt's limit of 2^53 - 1 on either
    // side of the origin.
    const auto receipt = window_occurrence_rows(c.samples, c.range, c.origin, collect);
    ASSERT_EQ(receipt.has_value(), c.receipt_rows.has_value());
    if (receipt) {
      EXPECT_EQ(rows, *c.receipt_rows);
    } else {
      EXPECT_EQ(code(receipt.error()), 4);
    }
    // The collector only appends, so rows left from the first call would otherwise be counted in
    // with those of the second.
    rows.clear();
    const auto replay =
        window_occurrence_rows<RowTimeBound::Int64>(c.samples, c.range, c.origin, collect);
    ASSERT_EQ(replay.has_value(), c.replay_rows.has_value());
    if (replay) {
      EXPECT_EQ(rows, *c.replay_rows);
    } else {
      EXPECT_EQ(code(replay.error()), 4);
    }

    // The accepted occurrences and the occurrence receipt are made of the
    // same rows and fail on the same ones.
    const auto occurrences = window_occurrences(c.samples, c.range, c.origin);
    // Accepted occurrences follow the replay rows, so a difference of 2^53 is still handed on
    // here, although the digest below refuses the same sample.
    ASSERT_EQ(occurrences.has_value(), c.replay_rows.has_value());
    if (occurrences) {
      std::vector<Row> got;
      for (const BrakeOccurrence& o : *occurrences)
        got.emplace_back(o.ordinal.value_or(~0ULL), o.timestamp_ms, o.value);
      EXPECT_EQ(got, *c.replay_rows);
    } else {
      EXPECT_EQ(code(occurrences.error()), 4);
    }
    // Feeds the same range through the block function, which reports a failure only at the end,
    // through an empty finish. The hashed text must match the receipt rows, an empty range giving
    // "[]".
    ArrayDigest digest = array_digest_start();
    array_digest_occurrences(digest, c.samples, c.range.first, c.range.second, c.origin);
    const std::optional<std::string> hashed = array_digest_finish(digest);
    ASSERT_EQ(hashed.has_value(), c.receipt_rows.has_value());
    if (hashed) {
      std::string text = "[";
      // The text holds just its opening bracket before the first row, so its size tells whether a
      // comma is due.
      for (const auto& [i, dt, v] : *c.receipt_rows)
        text += (text.size() > 1 ? ",[" : "[") + std::to_string(i) + "," + std::to_string(dt) +
                "," + std::to_string(std::bit_cast<std::uint64_t>(v)) + "]";
      EXPECT_EQ(*hashed, json::sha256_hex(text + "]"));
    }
  }
}

TEST(CaptureReceipts, OccurrenceNumbersOfEveryLengthAreWrittenInDecimal) {
  // Ordinals, differences and value bits of every digit count, at and
  // around each power of ten, hashed as the decimal texts they stand for.
  std::vector<std::uint64_t> numbers = {0, std::numeric_limits<std::uint64_t>::max()};
  std::uint64_t power = 1;
  // Walks the powers from 1 to 10^19, the largest that fits in 64 bits. Around 10 it adds 9, 10,
  // 11, 23 and 99, so each length is met at its smallest and its largest number. At 10^19 the last
  // two products wrap, which is defined for unsigned numbers and simply gives other values.
  for (int digits = 1; digits <= 20; ++digits) {
    for (const std::uint64_t n :
         {power - 1, power, power + 1, power * 7 / 3, power * 9 + power - 1})
      numbers.push_back(n);
    if (digits < 20) power *= 10;
  }
  // A fixed non-zero seed makes the sequence the same on each run; a xorshift generator started
  // from zero would stay at zero. The shift by i % 64 spreads the results over all bit lengths.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 200; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    numbers.push_back(x >> (i % 64));
  }
  // The same number serves as ordinal and as value bits. Some patterns, such as the one with all
  // bits set, are NaNs, and the text expected for them is still the plain integer.
  for (const std::uint64_t n : numbers) {
    const double value = std::bit_cast<double>(n);
    // The remainder keeps the difference inside the receipt's bound, since a larger one would fail
    // the digest and not test the digits.
    const auto dt = static_cast<std::int64_t>(n % static_cast<std::uint64_t>(kMaxSafeInteger));
    // The second origin turns the difference negative: with dt = 10 and origin 20 the element for
    // 10 reads [10,-10,10]. Twice dt stays below 2^54, so nothing overflows.
    for (const std::int64_t origin : {std::int64_t{0}, 2 * dt}) {
      ArrayDigest d = array_digest_start();
      array_digest_occurrence(d, n, dt, origin, value);
      const std::string text = "[[" + std::to_string(n) + "," + std::to_string(dt - origin) + "," +
                               std::to_string(n) + "]]";
      EXPECT_EQ(array_digest_finish(d), json::sha256_hex(text)) << text;
    }
  }
}

TEST(CaptureReceipts, RepeatedValuesKeepTheirOwnTextsInBlocks) {
  // Values drawn again and again from a few hundred, among values met once:
  // a value seen before is copied, never mixed up with another one.
  std::vector<TimedSample> samples;
  std::uint64_t x = 88172645463325252ULL;
  for (std::int64_t i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Gives one of 600 repeated values from 0 to 299.5. Every third sample is replaced by raw
    // random bits, and every seventh by a zero, which wins where both apply. The zeros alternate
    // in sign: ordinal 7 is -0.0 and ordinal 14 is 0.0. They compare equal but have different
    // texts, so a reuse of texts has to go by the bits.
    double v = static_cast<double>(x % 600) * 0.5;
    if (i % 3 == 0) v = std::bit_cast<double>(x);
    if (i % 7 == 0) v = i % 2 ? -0.0 : 0.0;
    samples.push_back({i * 50, v});
  }
  std::string text = "[";
  // Starts at 10 to show that ordinals are positions in the whole list and not in the range. The
  // first element is [10,-734,...], from 10 * 50 - 1234.
  for (std::size_t i = 10; i < samples.size(); ++i) {
    text += (i > 10 ? ",[" : "[") + std::to_string(i) + "," +
            std::to_string(samples[i].timestamp_ms - 1234) + "," +
            std::to_string(std::bit_cast<std::uint64_t>(samples[i].value)) + "]";
  }
  ArrayDigest blocks = array_digest_start();
  array_digest_occurrences(blocks, samples, 10, samples.size(), 1234);
  EXPECT_EQ(array_digest_finish(blocks), json::sha256_hex(text + "]"));
}

TEST(CaptureReceipts, LapWindowsOutsideTheSafeRangeAreNotBound) {
  // With no selected channels there are no samples to fail on, so the results below depend on the
  // window's two ends alone.
  const BindingContext none{{}, "sha", "timing"};
  constexpr std::int64_t kSafe = (std::int64_t{1} << 53) - 1;
  struct Case {
    std::int64_t origin, end;
    bool bound;
  };
  // Both ends and the length must stay within 2^53 - 1, and the length must be positive. From
  // -kSafe to 0 the length is exactly the limit and is allowed. From -kSafe to kSafe each end is
  // fine but the length is twice the limit, while from kSafe + 1 to kSafe + 1001 the length is
  // fine and the ends are not.
  for (const Case& c : std::vector<Case>{{1000, 1000, false},
                                         {1000, 999, false},
                                         {-5, 10, true},
                                         {-kSafe, 0, true},
                                         {0, kSafe + 1, false},
                                         {kSafe + 1, kSafe + 1001, false},
                                         {std::numeric_limits<std::int64_t>::min(), 0, false},
                                         {-kSafe, kSafe, false}}) {
    const auto b = full_window_binding(none, c.origin, c.end, 0);
    EXPECT_EQ(b.has_value(), c.bound) << c.origin << ".." << c.end;
    if (!b) {
      EXPECT_EQ(code(b.error()), 4);
    }
  }
  // The token hashes the policy name, capture digest, timing receipt, lap key, origin, end and
  // windows in this order, so a change in one of them, the lap key 3 included, gives another
  // token.
  const auto b = full_window_binding(none, -5, 10, 3);
  EXPECT_EQ(b->producer_lap_token,
            json::sha256_hex(R"(["capture_analysis_full_window_v1","sha","timing",3,-5,10,[]])"));
  EXPECT_TRUE(b->physical_windows.empty());

  // A sample too far from the origin makes the window fail with code 4.
  std::vector<TimedSample> far = {{-kSafe, 1.0}, {20, 2.0}};
  const BindingContext one{{selection(far)}, "sha", "timing"};
  // The sample at -kSafe is the last one before the origin 10, so it belongs to the range, and its
  // difference of -kSafe - 10 is past the bound. One such sample fails the whole binding; the
  // channel is not just left out.
  EXPECT_EQ(error_code(full_window_binding(one, 10, 30, 0)), 4);
}

TEST(CaptureReceipts, TokenCoversTheWindowsAsTheResultWriterWritesThem) {
  // The window from 1000 to 1050 takes in one neighbour on either side, 990 before it and 1100
  // after it, hence the ordinals 0 to 4.
  std::vector<TimedSample> samples = {{990, 1.0}, {1010, 2.0}, {1020, 3.0}, {1100, 4.0}};
  const BindingContext context{{selection(samples)}, "sha", "timing"};
  const auto b = full_window_binding(context, 1000, 1050, 0);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->physical_windows.size(), 1u);
  EXPECT_EQ(b->physical_windows[0].ordinal_start, 0u);
  EXPECT_EQ(b->physical_windows[0].ordinal_end_exclusive, 4u);
  // The expected token is built from the text that serialize_brake_selection writes. If that
  // writer changed its keys or their order, stored tokens would no longer match, so the two must
  // change together.
  json::Writer windows;
  serialize_brake_selection(windows, b->physical_windows);
  EXPECT_EQ(b->producer_lap_token,
            json::sha256_hex(R"(["capture_analysis_full_window_v1","sha","timing",0,1000,1050,)" +
                             std::string(windows.str()) + "]"));
  // The beginning and the end of the text are compared literally, which fixes the key order and
  // the absence of spaces. The token's own value stands between the two pieces.
  json::Writer w;
  serialize_capture_lap_binding(w, *b);
  EXPECT_TRUE(w.str().starts_with(
      R"({"version":1,"producer_policy":"capture_analysis_full_window_v1",)"
      R"("capture_sha256":"sha","timing_context_receipt":"timing","producer_lap_token":")"));
  EXPECT_TRUE(w.str().ends_with(
      R"(","origin_ms":1000,"end_ms":1050,"physical_windows":[{"selection_key":"Brake",)"
      R"("source_identity_receipt":")" +
      b->physical_windows[0].source_identity_receipt +
      R"(","ordinal_start":0,"ordinal_end_exclusive":4,"occurrence_receipt":")" +
      b->physical_windows[0].occurrence_receipt + R"("}]})"));
}

// ---- Entry points over real and written captures ---------------------------------------------

TEST(CaptureBinding, TianmaRaceChronoExportsBindAndReplay) {
  for (const std::string& path : {kTianma9, kTianma13}) {
    SCOPED_TRACE(path);
    const Bytes bytes = read_file(path);
    ASSERT_FALSE(bytes.empty());
    const json::Value produced =
        parse(produce_capture_binding(bytes, "tianma.csv", kParsed).value());
    const auto& laps = produced.find("telemetry")->as_array();
    ASSERT_GE(laps.size(), 2u);
    for (const json::Value& lap : laps) {
      const json::Value* b = lap.find("captureBinding");
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->find("capture_sha256")->as_string(), sha256_hex_of_bytes(bytes));
      // The binding's origin is the lap's own start time, so times relative to the binding are
      // also relative to the lap.
      EXPECT_EQ(b->find("origin_ms")->as_number().as_f64(),
                lap.find("startTimeMs")->as_number().as_f64());
      EXPECT_FALSE(lap.find("points")->as_array().empty());
    }
    // The layout index is written only when a layout supplied the timing. Under parsed timing the
    // key is absent, not null.
    EXPECT_NE(produced.find("canonicalSessionId"), nullptr);
    EXPECT_EQ(produced.find("timing_layout_index"), nullptr);

    // The throttle channel stands in for a brake in percent: every accepted
    // lap is prepared from it.
    const json::Value result = bind_and_replay(
        bytes, "tianma.csv", R"([{"target":"brake","source":"throttle_pos"}])", laps.size());
    for (const std::string& s : item_statuses(result)) EXPECT_EQ(s, "prepared");
    // Without an assignment the capture offers no brake channel.
    const json::Value unassigned = bind_and_replay(bytes, "tianma.csv", "[]", laps.size());
    for (const std::string& s : item_statuses(unassigned)) EXPECT_EQ(s, "unavailable:no_samples");
  }
}

// A small lap-timing export: elapsed seconds, a lap number that changes
// twice, a speed and a brake column, and a text column.
std::string small_csv(std::string_view eol, std::string_view note = "ok") {
  std::string out =
      "title,x" + std::string(eol) + "time,lap_number,speed,brake,note" + std::string(eol);
  // Rows 0 to 4 belong to lap 0, 5 to 29 to lap 1 and 30 to 59 to lap 2. Times run from 100.00 to
  // 105.90, cut to six characters from the six decimals that to_string writes.
  for (int r = 0; r < 60; ++r) {
    const int lap = r < 5 ? 0 : (r < 30 ? 1 : 2);
    out += std::to_string(r * 0.1 + 100.0).substr(0, 6) + "," + std::to_string(lap) + "," +
           std::to_string(20 + r) + "," + std::to_string((r * 7) % 50) + "," + std::string(note) +
           std::string(eol);
  }
  return out;
}

// For captures that the producer refuses there is no binding to accept. The request is well formed
// with an empty list, so the error that comes back is about the file and not about the request.
std::string request_without_laps(std::string_view sha, std::string_view assignments) {
  return R"({"version":1,"expected_capture_sha256":")" + std::string(sha) +
         R"(","producer_options":)" + std::string(kParsed) + R"(,"assignments":)" +
         std::string(assignments) + R"(,"accepted":[]})";
}

TEST(CaptureReplay, StreamedCsvCutsLinesAsTheWholeFileDecoderDoes) {
  const std::string plain = small_csv("\n");
  std::string long_row = small_csv("\n");
  // Puts a row of 70,000 digits in front of the row for 100.20 s, that is, among the data rows,
  // where the length limit applies.
  long_row.insert(long_row.find("100.2"), std::string(70'000, '7') + "\n");
  std::string late_header(50, '\n');
  // Preamble rows past a data row's limits, as an export writes them (a lap
  // beacon's times, one cell a lap): read, as the whole-file reader reads them.
  const std::string data = plain.substr(plain.find('\n') + 1);
  struct Case {
    const char* what;
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"plain", plain, true},
      {"byte-order mark", "\xEF\xBB\xBF" + plain, true},
      {"byte-order mark before the header", "\xEF\xBB\xBF" + plain.substr(plain.find('\n') + 1),
       true},
      {"crlf, ending in crlf", small_csv("\r\n"), true},
      {"no final line feed", plain.substr(0, plain.size() - 1), true},
      {"latin-1 cells", small_csv("\n", "caf\xE9"), true},
      {"header on line 50", std::string(48, '\n') + plain, true},
      {"header on line 51", std::string(49, '\n') + plain, false},
      {"a 70,000-byte row", long_row, false},
      {"a 70,000-byte preamble row", "title," + std::string(70'000, 'x') + "\n" + data, true},
      {"a preamble row of 300 cells", "title" + std::string(300, ',') + "\n" + data, true},
      {"only a mark", "\xEF\xBB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = bytes_of(c.text);
    const std::string sha = sha256_hex_of_bytes(bytes);
    auto produced = produce_capture_binding(bytes, "s.csv", kParsed);
    EXPECT_EQ(produced.has_value(), c.parses);
    const std::string request =
        produced ? replay_request(parse(*produced), sha, R"([{"target":"brake","source":"brake"}])")
                 : request_without_laps(sha, "[]");
    auto whole = replay_capture(bytes, "s.csv", request);
    // Written in the same form as chunked_replay's own errors, so one comparison serves for
    // accepted and refused captures.
    const std::string expected = whole ? *whole : "error " + std::to_string(code(whole.error()));
    if (c.parses) {
      EXPECT_NE(expected.find("\"prepared\""), std::string::npos) << expected;
    }
    // Chunks of 1, 2 and 3 bytes cut through the byte-order mark and between a carriage return and
    // its line feed, so the stream has to hold a partial line from one push to the next.
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
      // The whole-size chunk of an empty text would be zero, and the push loop never ends with
      // that.
      if (chunk == 0) continue;
      EXPECT_EQ(chunked_replay(bytes, "s.csv", request, chunk), expected) << "chunk " << chunk;
    }
  }
}

// An AiM export of a 300-lap race, whose Beacon Markers row holds more cells
// than a data row may (a cell a lap): streamed in chunks, its laps (300 and
// the in-lap) are bound and replayed as the whole file's are.
TEST(CaptureReplay, StreamedAimExportOfALongRaceGivesTheWholeFileReplay) {
  const json::Value result =
      bind_and_replay(bytes_of(testing::aim_race(300)), "race.csv", "[]", 301);
  EXPECT_EQ(item_statuses(result).size(), 301u);
}

// Fixes every 100 ms around a 1,800 m circle at 20 m/s (90 s a lap).
std::vector<testing::GpsFixSpec> circle_fixes(std::uint32_t t0, std::uint32_t t1) {
  constexpr double kPi = 3.14159265358979323846;
  // The radius is about 286.5 m. One step of 100 ms covers 2 m, or 0.4 degrees of the circle,
  // which makes 900 steps a lap.
  const double r = 1800.0 / (2 * kPi);
  std::vector<testing::GpsFixSpec> out;
  for (std::uint32_t t = t0; t <= t1; t += 100) {
    // The angle counts from t0, so the first fix is the northernmost point of the circle whatever
    // the start time. The VBO gate and the layout rely on that as their start line.
    const double a = 2 * kPi * (t - t0) / 90'000.0;
    testing::GpsFixSpec f;
    f.time_ms = t;
    f.latitude = 48.0 + r * std::cos(a) / 111'195.0;
    // A degree of longitude is shorter than one of latitude by the cosine of the latitude. Without
    // that divisor the track would be an ellipse and the speed would not match the distance
    // covered.
    f.longitude = 11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0));
    f.speed = 20.0;
    // At angle 0 the longitude is growing, so the course is east, 90 degrees, and it turns along
    // with the angle. The remainder keeps it below 360.
    f.heading = std::fmod(a * 180.0 / kPi + 90.0, 360.0);
    out.push_back(f);
  }
  return out;
}

Bytes written_xrk() {
  testing::XrkWriter w;
  w.config([](testing::XrkWriter& c) {
    testing::ChannelSpec brake;
    brake.index = 1;
    brake.short_name = "Brake";
    brake.long_name = "Brake Pressure";
    brake.code = 14;
    brake.decoder = 1;
    brake.width = 2;
    brake.source_id = 7;
    brake.period_us = 100'000;
    c.channel(brake);
    c.group(100, {1});
  });
  w.gps(circle_fixes(1000, 200'000));
  w.raw(")");
  // Brake samples fall on the same times as the fixes. The value climbs from 0 to 49 and starts
  // again every 5 seconds, beginning with 10 at 1,000 ms.
  for (std::uint32_t t = 1000; t <= 200'000; t += 100) {
    const auto v = static_cast<std::uint16_t>((t / 100) % 50);
    w.group_sample(t, 100, testing::le_u16(v));
  }
  // The laps follow each other without a gap from the first fix at 1,000 ms: 90,000 ms to 91,000,
  // another 90,000 to 181,000, and 19,000 to the last fix at 200,000.
  w.lap(1, 90'000, 91'000).lap(2, 90'000, 181'000).lap(3, 19'000, 200'000);
  return w.take();
}

TEST(CaptureBinding, WrittenXrkAndXrzBindAndReplay) {
  const Bytes xrk = written_xrk();
  const json::Value produced = parse(produce_capture_binding(xrk, "run.xrk", kParsed).value());
  std::vector<double> numbers;
  for (const json::Value& lap : produced.find("telemetry")->as_array()) {
    numbers.push_back(lap.find("lapNumber")->as_number().as_f64());
    ASSERT_NE(lap.find("captureBinding"), nullptr);
    EXPECT_FALSE(lap.find("captureBinding")->find("physical_windows")->as_array().empty());
    EXPECT_FALSE(lap.find("channelDescriptors")->as_array().empty());
  }
  // The third lap record, the last 19 seconds, does not appear among the telemetry laps.
  EXPECT_EQ(numbers, (std::vector<double>{1, 2}));
  const json::Value result = bind_and_replay(xrk, "run.xrk", "[]", 2);
  EXPECT_EQ(item_statuses(result).size(), 2u);
  // The same bytes in compressed form have another digest, so bindings of the one do not fit the
  // other, but the outcome of each item must be the same.
  const json::Value xrz = bind_and_replay(testing::zlib_compress(xrk), "run.xrz", "[]", 2);
  EXPECT_EQ(item_statuses(xrz), item_statuses(result));
}

// Gives the time of day with hundredths: 43,200,000 ms is "120000.00". Seconds are rounded when
// printed, so 59,999 ms would read 60.00; the callers pass multiples of 100 ms, which print
// exactly.
std::string hhmmss(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld%02lld%05.2f", static_cast<long long>(ms / 3'600'000),
                static_cast<long long>(ms / 60'000 % 60),
                static_cast<double>(ms % 60'000) / 1000.0);
  return buf;
}

// A VBO file of a circle with a start/finish gate and a brake column.
std::string written_vbo() {
  const auto fixes = circle_fixes(0, 200'000);
  // Writes degrees as signed minutes, padded with zeros to 12 characters: 48 degrees becomes
  // "+02880.00000".
  const auto minutes = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%+012.5f", v * 60.0);
    return std::string(b);
  };
  // A point on the meridian through the circle's centre, r metres outside the track. The offsets
  // 15 and -15 give a 30 m line across the circle's northernmost point, where the first fix lies.
  // East longitudes are written negative here and in the data rows, and the two must agree or the
  // track would not meet the gate.
  const auto gate = [&](double r) {
    constexpr double kPi = 3.14159265358979323846;
    const double rad = 1800.0 / (2 * kPi) + r;
    const double lat = 48.0 + rad / 111'195.0;
    return minutes(-11.0) + " " + minutes(lat);
  };
  std::string t =
      "File created on 18/06/2010 @ 10:31:45\r\n\r\n[header]\r\nsatellites\r\ntime\r\nlatitude\r\n"
      "longitude\r\nvelocity kmh\r\nheading\r\nheight\r\nbrake\r\n\r\n[laptiming]\r\nStart " +
      gate(15) + " " + gate(-15) +
      " Start / Finish\r\n\r\n[column names]\r\n"
      "sats time lat long velocity heading height brake\r\n\r\n[data]\r\n";
  for (const auto& f : fixes) {
    char row[200];
    // The velocity column is the constant 72 km/h that matches 20 m/s. Times start at noon, and
    // the brake runs from 0 to 98 in steps of 2.
    std::snprintf(row, sizeof row, "009 %s %s %s 072.000 %07.3f +00012.50 %.1f\r\n",
                  hhmmss(43'200'000 + f.time_ms).c_str(), minutes(f.latitude).c_str(),
                  minutes(-f.longitude).c_str(), f.heading, (f.time_ms / 100) % 50 * 2.0);
    t += row;
  }
  return t;
}

TEST(CaptureBinding, WrittenVboBindsAndReplays) {
  const Bytes vbo = bytes_of(written_vbo());
  const json::Value produced = parse(produce_capture_binding(vbo, "run.vbo", kParsed).value());
  std::size_t bound = 0;
  for (const json::Value& lap : produced.find("telemetry")->as_array())
    bound += lap.find("captureBinding") != nullptr;
  ASSERT_GE(bound, 1u);
  const json::Value result =
      bind_and_replay(vbo, "run.vbo", R"([{"target":"brake","source":"brake","unit":"%"}])", bound);
  for (const std::string& s : item_statuses(result)) EXPECT_EQ(s, "prepared");
}

// The circle's centre line as [longitude, latitude] pairs, with its start at
// the gate of the written VBO file.
std::string circle_layout_options() {
  std::string coords;
  // Both ends of the range are included, so there are 901 points and the last falls on the first
  // again, which closes the line.
  for (const auto& f : circle_fixes(0, 90'000)) {
    if (!coords.empty()) coords += ",";
    char b[64];
    std::snprintf(b, sizeof b, "[%.8f,%.8f]", f.longitude, f.latitude);
    coords += b;
  }
  return R"({"version":1,"timing":{"kind":"existing_layouts","layouts":[{"coordinates":[)" +
         coords + R"(],"start_finish_position":0,"gate_width_m":40}]}})";
}

TEST(CaptureReplay, StreamedVboGivesTheWholeFileReplayWhateverTheChunks) {
  const std::string plain = written_vbo();
  // Changes only the first occurrence. A missing piece is reported and the text is returned
  // unchanged, so a case cannot quietly test the plain file.
  const auto replace = [](std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // Some rows too short to decode, in the middle of the first lap.
  std::string short_rows = plain;
  // The search starts a third into the file and moves on by about 400 bytes each time, several
  // rows further, so five different rows are cut. The line break found in front of a row is kept
  // (row + 2), and the row keeps only its first two columns.
  for (int k = 0; k < 5; ++k) {
    const std::size_t row = short_rows.find("\r\n009 ", short_rows.size() / 3 + k * 400);
    const std::size_t end = short_rows.find("\r\n", row + 2);
    short_rows.replace(row + 2, end - row - 2, "009 120000.00");
  }
  const std::string no_gates =
      plain.substr(0, plain.find("[laptiming]")) + plain.substr(plain.find("[column names]"));
  // A CIR file must show what it is in its first 500 bytes.
  const std::string unmarked =
      std::string(600, ' ') + "\r\n" + replace(plain, "File created on", "Recorded on").substr(0);
  const std::string brake = R"([{"target":"brake","source":"brake","unit":"%"}])";
  struct Case {
    const char* what;
    std::string text;
    std::string name;
    std::string options;
    std::string assignments;
    bool parses;
  };
  // The file name selects the reader, and its extension is matched without regard to case: run.CIR
  // is read, while the unmarked text is refused as .cir and accepted as .vbo. The last two cases
  // take a layout, once with the file's own gates removed and once along with them.
  const Case cases[] = {
      {"plain", plain, "run.vbo", std::string(kParsed), brake, true},
      {"a cir file", plain, "run.CIR", std::string(kParsed), brake, true},
      {"a cir file without its marks", unmarked, "run.cir", std::string(kParsed), brake, false},
      {"the same file named vbo", unmarked, "run.vbo", std::string(kParsed), brake, true},
      {"byte-order mark", "\xEF\xBB\xBF" + plain, "run.vbo", std::string(kParsed), brake, true},
      {"latin-1 comment", replace(plain, "[laptiming]", "[comments]\r\ncaf\xE9\r\n\r\n[laptiming]"),
       "run.vbo", std::string(kParsed), brake, true},
      {"no final line feed", plain.substr(0, plain.size() - 2), "run.vbo", std::string(kParsed),
       brake, true},
      {"short rows", short_rows, "run.vbo", std::string(kParsed), brake, true},
      {"brake kept in gps mode", plain, "run.vbo", std::string(kParsed),
       R"([{"target":"brake","source":"VSPD"}])", true},
      {"laps from a layout", no_gates, "run.vbo", circle_layout_options(), brake, true},
      {"gates and a layout", plain, "run.vbo", circle_layout_options(), "[]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = bytes_of(c.text);
    const std::string sha = sha256_hex_of_bytes(bytes);
    auto produced = produce_capture_binding(bytes, c.name, c.options);
    EXPECT_EQ(produced.has_value(), c.parses);
    const std::string request =
        produced ? replay_request(parse(*produced), sha, c.assignments, c.options)
                 : request_without_laps(sha, "[]");
    auto whole = replay_capture(bytes, c.name, request);
    const std::string expected = whole ? *whole : "error " + std::to_string(code(whole.error()));
    if (c.parses) {
      EXPECT_NE(expected.find("\"items\""), std::string::npos) << expected;
    }
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()})
      EXPECT_EQ(chunked_replay(bytes, c.name, request, chunk), expected) << "chunk " << chunk;
    if (c.parses) {
      Bytes changed = bytes;
      // The byte lies in the last data row, so nearly the whole file has been read as before when
      // the change arrives, and the digest must still refuse it.
      changed[changed.size() - 40] ^= 0x01;
      EXPECT_EQ(chunked_replay(changed, c.name, request, 4096), "error 1");
    }
  }
}

// A CSV export of the circle without lap marks: its laps come from the
// layout's start/finish gate, in the whole replay and in every chunking.
TEST(CaptureReplay, StreamedCsvDetectsLapsFromALayoutWhateverTheChunks) {
  std::string csv = "Time (s),Latitude,Longitude,Speed (km/h),Brake (%)\n";
  // From 0 to 200 seconds the track passes its starting point again at 90 and 180 seconds, which
  // leaves at least one complete lap between two crossings of the gate.
  for (const auto& f : circle_fixes(0, 200'000)) {
    char row[160];
    std::snprintf(row, sizeof row, "%.1f,%.8f,%.8f,72.0,%d\n", f.time_ms / 1000.0, f.latitude,
                  f.longitude, static_cast<int>(f.time_ms / 100 % 50) * 2);
    csv += row;
  }
  const Bytes bytes = bytes_of(csv);
  const std::string options = circle_layout_options();
  const json::Value produced = parse(produce_capture_binding(bytes, "run.csv", options).value());
  // The index counts from 0 in the request's list of layouts, which holds a single one here.
  EXPECT_EQ(produced.find("timing_layout_index")->as_number().as_f64(), 0);
  std::size_t bound = 0;
  for (const json::Value& lap : produced.find("telemetry")->as_array())
    bound += lap.find("captureBinding") != nullptr;
  EXPECT_GE(bound, 1u);
  // The raw string needs the delimiter x because the column name ends in a parenthesis followed by
  // a quote, which would end a plain raw string early.
  const std::string request =
      replay_request(produced, sha256_hex_of_bytes(bytes),
                     R"x([{"target":"brake","source":"Brake (%)"}])x", options);
  const std::string whole = replay_capture(bytes, "run.csv", request).value();
  const json::Value result = parse(whole);
  EXPECT_EQ(item_statuses(result), std::vector<std::string>(bound, "prepared"));
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()})
    EXPECT_EQ(chunked_replay(bytes, "run.csv", request, chunk), whole) << "chunk " << chunk;
}

// A RaceBox recording of `n` data messages 100 ms apart, heading north.
Bytes written_racebox(std::uint32_t n) {
  Bytes out;
  for (std::uint32_t i = 0; i < n; ++i) {
    Bytes p(80, 0);
    // Copies the value in the host's byte order and as many bytes as its type has. The casts at
    // the calls therefore decide the field width, and an argument of the wrong type would
    // overwrite its neighbours.
    const auto put = [&](std::size_t at, auto v) { std::memcpy(&p[at], &v, sizeof v); };
    put(0, std::uint32_t{1000 + i * 100});
    put(4, std::uint16_t{2024});
    p[6] = 5, p[7] = 1, p[8] = 12, p[9] = 34, p[10] = 56, p[11] = 0x03;
    put(16, std::int32_t{789'000'000});
    p[20] = 3, p[21] = 1, p[23] = 9;
    put(24, std::int32_t{-1'234'500});
    put(28, static_cast<std::int32_t>(515'000'000 + i * 300));
    put(32, std::int32_t{100'000});
    put(40, std::uint32_t{1500});
    put(48, std::int32_t{27'778});
    put(68, static_cast<std::int16_t>(100 * (i % 7)));
    // The product with the unsigned i wraps before the cast: for i = 1 it is 4,294,967,256, whose
    // low 16 bits are -40 again.
    put(78, static_cast<std::int16_t>(-40 * (i % 5)));
    const Bytes f = *encode_racebox_packet(RaceBoxPacket{0xFF, 0x01, p});
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The bench's capture shape, shortened: 20 Hz rows with a lap column and
// three engine channels over four 90 s laps of a circle.
std::string lap_column_csv() {
  std::string t = "Time (s),Lap,Latitude,Longitude,Speed (km/h),RPM,Throttle (%),Brake (%)\n";
  // 1,800 rows of 50 ms make a lap of 90 seconds. The 40 rows after the fourth lap carry the
  // number 5, so the lap column changes once more and lap 4 has an end.
  for (int i = 0; i < 4 * 1800 + 40; ++i) {
    const int ms = i * 50;
    constexpr double kPi = 3.14159265358979323846;
    const double r = 1800.0 / (2 * kPi);
    const double a = 2 * kPi * (ms % 90'000) / 90'000.0;
    char buf[200];
    // Seconds and hundredths are printed as two integers, so 9,050 ms is exactly "9.05" with no
    // rounding of a double.
    std::snprintf(buf, sizeof buf, "%d.%02d,%d,%.7f,%.7f,%.1f,%d,%d,%d\n", ms / 1000,
                  (ms % 1000) / 10, 1 + ms / 90'000, 48.0 + r * std::cos(a) / 111'195.0,
                  11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * kPi / 180.0)),
                  72.0 + (i % 40) * 0.1, 4000 + (i % 300) * 10, (i * 7) % 100, (i * 3) % 100);
    t += buf;
  }
  return t;
}

// The whole binding text (and a replay of it) of each capture kind, pinned
// by size and SHA-256: the texts a host stores must not move when the
// producer's insides change.
TEST(CaptureBinding, ProducedTextsArePinned) {
  struct Case {
    std::string label;
    Bytes bytes;
    std::string name;
    std::string options;
    std::size_t size;
    std::string_view sha;
    std::string_view replay_sha;
  };
  std::string trace = "Time,Latitude,Longitude,Speed (km/h)\n";
  for (int i = 0; i <= 100; ++i)
    trace += std::to_string(i * 0.1) + "," + std::to_string(48.0 + i * 1e-5) + ",11.0,72\n";
  const Bytes xrk = written_xrk();
  // xrk and xrz share a size because the digests that differ in them have a fixed length. The two
  // vbo rows likewise differ in the binding text, since the timing receipt covers the layout, but
  // their replays are equal. A new expected value is needed in all three columns only if stored
  // texts are really meant to change.
  const std::vector<Case> cases = {
      {"tianma 9", read_file(kTianma9), "tianma.csv", std::string(kParsed), 6032903,
       "8c08c66156ca400803381829234ff84269285207c65d32974af677b05839e077",
       "3f1c932c8929b194aa9cfe9aad397591a9381554836e18337ea8a8aad53862dc"},
      {"tianma 13", read_file(kTianma13), "tianma.csv", std::string(kParsed), 10171346,
       "e5a5132a87dd1c5083b930e64e2cbfc5e15a07a6d68790c35fe3146606caaec8",
       "f0f3815ad92e54f213bcd7d46506960bc25bc47bda0fc9fdbf2bb40e1d98e57e"},
      {"lap column csv", bytes_of(lap_column_csv()), "laps.csv", std::string(kParsed), 3289911,
       "0b65f2421e2e9ca7e0bd544611aef1b19f45406bff66442181e463980b323ebe",
       "041a94cd1b659d85f07fd541b137d7e2e36be81d47b6800c5f9aa46d2dbbda9d"},
      {"trace csv", bytes_of(trace), "trace.csv", std::string(kParsed), 24067,
       "4b84d255b360523c7590f5cc6153cf264ebe6d8d3e847495c6472f975847ed45",
       "6cea3f8d3e57070a682c0618182422de28e76b4422f20e45631ce79fcade0a53"},
      {"xrk", xrk, "run.xrk", std::string(kParsed), 7867094,
       "7673b6ff86b619565911883ba3ac14ac1b1dcd2ab3191010175992f4062d7cfb",
       "f85a8d742c3b0d98874c4a75065905bc54bfc7fadca4ea08c7481f81b56229e0"},
      {"xrz", testing::zlib_compress(xrk), "run.xrz", std::string(kParsed), 7867094,
       "2770ebd37c7dc23cf98f430236d7f9c103cccfac48a76849ad2025b91840cb27",
       "344774471b629985a539220effa008b804c9c0855cf3cbd434830737838ab41a"},
      {"vbo", bytes_of(written_vbo()), "run.vbo", std::string(kParsed), 2161381,
       "41e89f9e84ca9facf78a47b921f5b2b8c54413b00ebe330059c10a139f83cf70",
       "f2959f3bfcbf9d0ee69a0addfc52b92171f4e93ba8867dc0707b6c8907fad2ad"},
      {"vbo with layout", bytes_of(written_vbo()), "run.vbo", circle_layout_options(), 2161381,
       "fbef78096abede131bb218c24947d1d1a767f3d4d6c475250fa2aa76a055c7e6",
       "f2959f3bfcbf9d0ee69a0addfc52b92171f4e93ba8867dc0707b6c8907fad2ad"},
      {"racebox", written_racebox(40), "run.racebox", std::string(kParsed), 11374,
       "4b6f0cd99de3111b20b038dc49ee56a2904b438eb8d1846e4bbfc4aae5567529",
       "abb5a01af7031323634f43f32cdccb5999870ccdda94aeb8a96705214594ec3e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto text = produce_capture_binding(c.bytes, c.name, c.options);
    ASSERT_TRUE(text) << error_code(text);
    EXPECT_EQ(text->size(), c.size);
    EXPECT_EQ(json::sha256_hex(*text), c.sha);
    const json::Value produced = parse(*text);
    const std::string request =
        replay_request(produced, sha256_hex_of_bytes(c.bytes),
                       R"([{"target":"brake","source":"brake"}])", c.options);
    const auto replayed = replay_capture(c.bytes, c.name, request);
    ASSERT_TRUE(replayed) << error_code(replayed);
    EXPECT_EQ(json::sha256_hex(*replayed), c.replay_sha);
  }
}

TEST(CaptureBinding, CapturesWithoutNumberedLapsGetOneUnboundWindow) {
  // 101 rows at 0.1 s span 10,000 ms, which is the lap time expected for the single window. It
  // carries lap number 0 and is marked as not valid.
  std::string csv = "Time,Latitude,Longitude,Speed (km/h)\n";
  for (int i = 0; i <= 100; ++i) {
    csv += std::to_string(i * 0.1) + "," + std::to_string(48.0 + i * 1e-5) + ",11.0,72\n";
  }
  const json::Value produced =
      parse(produce_capture_binding(bytes_of(csv), "trace.csv", kParsed).value());
  const auto& laps = produced.find("telemetry")->as_array();
  ASSERT_EQ(laps.size(), 1u);
  EXPECT_EQ(laps[0].find("lapNumber")->as_number().as_f64(), 0);
  EXPECT_EQ(laps[0].find("lapTimeMs")->as_number().as_f64(), 10'000);
  EXPECT_EQ(laps[0].find("captureBinding"), nullptr);
  EXPECT_EQ(laps[0].find("valid")->as_bool(), false);

  // Fixes at latitude and longitude 0 do not count as valid, so there is no first and last fix to
  // span a window, and the list of laps is empty.
  const std::string no_fixes = "Time,Latitude,Longitude,RPM\n0,0,0,1000\n0.1,0,0,1100\n";
  const json::Value empty =
      parse(produce_capture_binding(bytes_of(no_fixes), "trace.csv", kParsed).value());
  EXPECT_TRUE(empty.find("telemetry")->as_array().empty());
}

// Every point names its channels again: a column name of 60,000 bytes on
// 1,500 rows is answered (90 MB of names), on 2,300 rows (138 MB, past the
// bound) refused before any lap is written.
TEST(CaptureBinding, ChannelNamesRepeatedPastTheBoundAreRefused) {
  const std::string name(60'000, 'n');
  const auto csv = [&](int rows) {
    std::string t = "Time,Latitude,Longitude," + name + "\n";
    for (int i = 0; i < rows; ++i)
      t += std::to_string(i * 0.1) + "," + std::to_string(48.0 + i * 1e-5) + ",11.0,72\n";
    return bytes_of(t);
  };
  const auto answered = produce_capture_binding(csv(1'500), "trace.csv", kParsed);
  ASSERT_TRUE(answered);
  // More bytes than 1,500 copies of the name can be reached only if the name is written again for
  // the points and not once for the capture.
  EXPECT_GT(answered->size(), 1'500 * name.size());
  EXPECT_EQ(error_code(produce_capture_binding(csv(2'300), "trace.csv", kParsed)), 2);
}

// Only laps with a number and a positive time are bound, and only they count
// for the lap index: a lap of no time (or less) or an out lap numbered 0
// among them leaves every other lap's binding as it was without it. Were it
// counted, every later lap's token would name the wrong index and no
// accepted lap after it would replay.
TEST(CaptureBinding, LapsWithoutNumberOrTimeNeitherBindNorCount) {
  // Sets the end time as the cumulative time as well, so the laps made here stay consistent even
  // when the end is not after the start.
  const auto lap = [](std::uint16_t number, std::int64_t start, std::int64_t end) {
    Lap l = testing::logged_lap(number, start, end);
    l.cumulative_ms = end;
    return l;
  };
  CaptureTelemetry plain;
  Channel brake;
  brake.index = 1;
  brake.short_name = brake.long_name = "Brake";
  brake.unit = "%";
  plain.channels = {brake};
  for (std::int64_t t = 0; t <= 200'000; t += 500)
    plain.channel_series["Brake"].push_back({t, static_cast<double>(t % 7)});
  plain.laps = {lap(1, 1'000, 61'000), lap(2, 61'000, 121'000)};
  const CaptureTimingV1 parsed;
  // The token covers the lap index, the window and the channel receipts, so equal strings mean
  // that none of these moved. The origin is added to make a mismatch readable.
  const auto bindings = [&](const CaptureTelemetry& c) {
    std::vector<std::string> tokens;
    for (const CaptureLapBindingV1& b : capture_lap_bindings(c, "run.csv", parsed, "sha", "timing"))
      tokens.push_back(b.producer_lap_token + "@" + std::to_string(b.origin_ms));
    return tokens;
  };
  const std::vector<std::string> expected = bindings(plain);
  ASSERT_EQ(expected.size(), 2u);

  struct Case {
    const char* what;
    Lap extra;
  };
  for (const Case& c :
       {Case{"no time", lap(7, 61'000, 61'000)}, Case{"negative time", lap(7, 61'000, 60'000)},
        Case{"number 0", lap(0, 61'000, 62'000)}}) {
    CaptureTelemetry capture = plain;
    // Inserted between the two good laps: if the extra lap counted, the second lap's index would
    // go from 1 to 2 and its token would change.
    capture.laps.insert(capture.laps.begin() + 1, c.extra);
    EXPECT_EQ(qualifying_laps(capture), plain.laps) << c.what;
    EXPECT_EQ(bindings(capture), expected) << c.what;
  }
  // A capture whose only numbered lap has no time binds nothing.
  CaptureTelemetry untimed = plain;
  untimed.laps = {lap(3, 61'000, 61'000)};
  EXPECT_TRUE(bindings(untimed).empty());
}

// One long lap and then many short ones: the result's room follows the
// points each lap writes, not the first lap's size times the lap count
// (which, at full size, asked for tens of gigabytes).
TEST(CaptureBinding, RoomFollowsThePointsOfEachLap) {
  // The long lap has 2,000 rows and the short ones 200 * 21 = 4,200 together, so the whole is
  // worth about 3.1 long laps.
  constexpr int kLongRows = 2000, kShortLaps = 200, kShortRows = 21;
  std::string csv = "timestamp,lap_number,latitude,longitude,speed,Brake,c1,c2,c3,c4,c5,c6,c7,c8\n";
  int row = 0;
  // The row counter runs on across laps, so time and position never jump back where the lap number
  // changes.
  auto add = [&](int lap) {
    const double t = row * 0.05;
    csv += std::to_string(1'700'000'000.0 + t) + "," + std::to_string(lap) + "," +
           std::to_string(48.0 + row * 1e-6) + "," + std::to_string(11.0 + row * 1e-6) + ",30," +
           std::to_string(row % 7) + ",1,2,3,4,5,6,7,8\n";
    ++row;
  };
  for (int i = 0; i < kLongRows; ++i) add(1);
  for (int lap = 2; lap < 2 + kShortLaps; ++lap)
    for (int i = 0; i < kShortRows; ++i) add(lap);
  const auto produced = produce_capture_binding(bytes_of(csv), "timer.csv", kParsed);
  ASSERT_TRUE(produced) << error_code(produced);
  const json::Value v = parse(*produced);
  // The last lap ends the capture and is bound with the others.
  EXPECT_GE(v.find("telemetry")->as_array().size(), static_cast<std::size_t>(kShortLaps));
  // The whole text is about 3 long laps; sized by the first lap, the room
  // would be 200 of them.
  EXPECT_LT(produced->capacity(), 2 * produced->size());
}

TEST(CaptureBinding, EntryErrorsComeInTheirOrder) {
  const Bytes xrk = written_xrk();
  struct Case {
    std::string_view name;
    std::string_view options;
    int expected;
  };
  // The options are read completely before their version is judged: version 2 with a known timing
  // kind gives 0, but with an unknown kind it gives 2. An unknown key and a number too large for a
  // double are also code 2. The file type comes after the options, so run.txt with good options
  // gives 3.
  for (
      const Case& c : std::vector<Case>{
          {"run.xrk", "{}", 2},
          {"run.xrk", "not json", 2},
          {"run.xrk", R"({"version":2,"timing":{"kind":"parsed"}})", 0},
          {"run.xrk", R"({"version":2,"timing":{"kind":"nope"}})", 2},
          {"run.xrk",
           R"({"version":1,"timing":{"kind":"existing_layouts","layouts":[{"coordinates":[[1,2]],"start_finish_position":1e999}]}})",
           2},
          {"run.txt", kParsed, 3},
          {"run.xrk", R"({"version":1,"timing":{"kind":"parsed"},"x":1})", 2},
      }) {
    EXPECT_EQ(error_code(produce_capture_binding(xrk, c.name, c.options)), c.expected) << c.options;
  }
  // An empty capture still has a digest, that of no bytes, and a digest is returned only when it
  // was asked for.
  EXPECT_EQ(hash_capture_bytes({}, true), sha256(nullptr, 0));
  EXPECT_FALSE(hash_capture_bytes(xrk, false));
}

TEST(CaptureReplay, RequestErrorsComeInTheirOrder) {
  const Bytes xrk = written_xrk();
  const std::string sha = sha256_hex_of_bytes(xrk);
  const json::Value produced = parse(produce_capture_binding(xrk, "run.xrk", kParsed).value());
  const std::string good = replay_request(produced, sha, "[]");
  ASSERT_TRUE(replay_capture(xrk, "run.xrk", good));

  // The digest is compared as lower-case text. The same digits in upper case are a mismatch, code
  // 1, and not a malformed request.
  std::string upper = sha;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Replaces the first occurrence only. For the digest that is the request's own
  // expected_capture_sha256, which is written before the copies inside the accepted bindings.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  struct Case {
    std::string request;
    int expected;
  };
  const std::string bad_timing =
      R"("timing":{"kind":"existing_layouts","layouts":[{"coordinates":[[1,2]],"start_finish_position":1e999}]})";
  // The fourth request is wrong twice. Position 40 is the first digit of the digest, so ten digits
  // are overwritten along with the version, and the answer 0 shows that the version is judged
  // before the digest. Repeated or empty accepted keys, an unknown target, an empty source and
  // another population are found while the request is read, hence code 2.
  for (const Case& c : std::vector<Case>{
           {"{}", 2},
           {with(R"({"version":1,)", R"({"version":2,)"), 0},
           {with(sha, upper), 1},
           {with(R"({"version":1,)", R"({"version":2,)").replace(40, 10, "0000000000"), 0},
           {with(R"("producer_options":{"version":1)", R"("producer_options":{"version":3)"), 0},
           {with(R"("timing":{"kind":"parsed"})", bad_timing), 2},
           {with(R"("accepted_key":"lap-1")", R"("accepted_key":"lap-0")"), 2},
           {with(R"("accepted_key":"lap-1")", R"("accepted_key":"")"), 2},
           {with(R"("assignments":[])", R"("assignments":[{"target":"Brake","source":"Brake"}])"),
            2},
           {with(R"("assignments":[])", R"("assignments":[{"target":"brake","source":""}])"), 2},
           {with(R"("population":"full_producer_window")", R"("population":"stored_projection")"),
            2},
       }) {
    EXPECT_EQ(error_code(replay_capture(xrk, "run.xrk", c.request)), c.expected)
        << c.request.substr(0, 200);
  }
  EXPECT_EQ(error_code(replay_capture(xrk, "run.txt", good)), 3);

  // A binding that differs from the capture's own in one receipt.
  const std::string timing = produced.find("telemetry")
                                 ->as_array()[0]
                                 .find("captureBinding")
                                 ->find("timing_context_receipt")
                                 ->as_string();
  std::string tampered = good;
  // Changes only the first accepted binding. The replacement has the 64 characters of a real
  // receipt, so the request still reads well and fails only when it is compared with the binding
  // derived again.
  tampered.replace(tampered.find(timing), timing.size(), std::string(64, 'a'));
  EXPECT_EQ(error_code(replay_capture(xrk, "run.xrk", tampered)), 4);
  // The same lap accepted twice under two keys.
  json::Value twice = parse(good);
  // find gives read access only. The cast is allowed because the value it points into, twice, is
  // not const itself.
  auto& items = const_cast<json::Array&>(twice.find("accepted")->as_array());
  items[1] = items[0];
  // The copied item gets a key of its own, or the check for repeated keys would answer first with
  // the same code and the repeated lap would go untested.
  const_cast<json::Value*>(items[1].find("accepted_key"))->operator=(json::Value("other"));
  EXPECT_EQ(error_code(replay_capture(xrk, "run.xrk", compact(twice))), 2);
}

TEST(CaptureReplay, ExpensiveXrkIsNotReplayedAndGivesItsCost) {
  // 180,000 GPS records (all zero, so the XRZ is small) put the parse-cost
  // estimate over the budget at the end of the first pass.
  testing::XrkWriter w;
  w.section("GPS", Bytes(56 * 180'000, 0));
  const Bytes xrz = testing::zlib_compress(w.data());
  // Built directly instead of from JSON, with no accepted items: the refusal comes from the cost
  // of the capture, whatever the request asks for.
  CaptureReplayRequestV1 request;
  request.version = 1;
  request.expected_capture_sha256 = sha256_hex_of_bytes(xrz);
  request.producer_options.version = 1;
  auto stream = CaptureReplayStream::create(xrz.size(), "big.xrz", request);
  ASSERT_TRUE(stream);
  // The later passes are still accepted after the estimate has gone over the budget. The outcome
  // is held back until take_result, as it is for errors.
  for (std::uint32_t pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(stream->begin_pass(pass), kReplayAccepted);
    for (std::size_t at = 0; at < xrz.size(); at += 5000)
      stream->push_bytes(std::span(xrz).subspan(at, std::min<std::size_t>(5000, xrz.size() - at)));
    ASSERT_EQ(stream->finish_pass(), kReplayAccepted);
  }
  const ReplayOutcome outcome = stream->take_result();
  const auto* not_ready = std::get_if<ReplayNotReady>(&outcome);
  ASSERT_NE(not_ready, nullptr);
  ASSERT_TRUE(not_ready->cost.has_value());
  EXPECT_GT(*not_ready->cost, 477'102'080u);
  // The lower bound is 182,452,224 + 306,000,000 = 488,452,224, which already lies above the
  // 477,102,080 checked before it.
  EXPECT_GE(*not_ready->cost, 182'452'224u + 1'700u * 180'000u);
  // Taken once: a second take is not ready without a cost.
  EXPECT_EQ(std::get<ReplayNotReady>(stream->take_result()), ReplayNotReady{});
}

}  // namespace
}  // namespace telemetry
