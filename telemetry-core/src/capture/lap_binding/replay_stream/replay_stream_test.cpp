// The pass operations of the chunked replay as a host drives them: which
// names make a stream, the order of passes, the byte count of a pass, the
// digest of every pass and taking the result once per run of passes.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "telemetry/capture.h"
#include "telemetry/json.h"
#include "telemetry/records/capture_binding_json.h"

namespace telemetry {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kRefused = 0;
constexpr std::uint8_t kSizeMismatch = 1;
constexpr std::uint8_t kAccepted = 2;

Bytes small_csv() {
  std::string t = "time,lap_number,speed,brake\n";
  for (int r = 0; r < 60; ++r) {
    const int lap = r < 5 ? 0 : (r < 30 ? 1 : 2);
    t += std::to_string(100 + r / 10) + "." + std::to_string(r % 10) + "," + std::to_string(lap) +
         "," + std::to_string(20 + r) + "," + std::to_string((r * 7) % 50) + "\n";
  }
  return Bytes(t.begin(), t.end());
}

std::string hex_sha256(const Bytes& bytes) {
  const auto d = hash_capture_bytes(bytes, true);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : *d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string request_text(std::string_view sha) {
  return R"({"version":1,"expected_capture_sha256":")" + std::string(sha) +
         R"(","producer_options":{"version":1,"timing":{"kind":"parsed"}},)"
         R"("assignments":[{"target":"brake","source":"brake"}],"accepted":[]})";
}

CaptureReplayRequestV1 request_for(const Bytes& bytes) {
  return json::from_json_text<CaptureReplayRequestV1>(request_text(hex_sha256(bytes))).value();
}

std::string outcome_text(const ReplayOutcome& outcome) {
  if (const auto* e = std::get_if<CaptureBindingError>(&outcome))
    return "error " + std::to_string(static_cast<int>(*e));
  if (const auto* n = std::get_if<ReplayNotReady>(&outcome))
    return n->cost ? "not ready " + std::to_string(*n->cost) : "not ready";
  return serialize_prepared_capture_brake_inputs(std::get<PreparedCaptureBrakeInputs>(outcome));
}

// One full pass of `bytes` in one chunk.
void run_pass(CaptureReplayStream& s, std::uint32_t pass, const Bytes& bytes) {
  ASSERT_EQ(begin_replay_pass(s, pass), kAccepted);
  ASSERT_EQ(push_replay_bytes(s, bytes), kAccepted);
  ASSERT_EQ(finish_replay_pass(s), kAccepted);
}

TEST(CaptureReplayStream, FileKindComesFromTheLastExtension) {
  const CaptureReplayRequestV1 request;
  struct Case {
    const char* name;
    int passes;  // 0: no stream
  };
  for (const Case& c : std::vector<Case>{{"lap.CSV", 2},
                                         {"lap.csv.gz", 0},
                                         {"lap.xlsx", 0},
                                         {"lap", 0},
                                         {"vbo", 4},
                                         {"run.Cir", 4},
                                         {"run.xrk", 3},
                                         {"run.XRZ", 3},
                                         {"run.racebox", 0},
                                         {"run.", 0}}) {
    const auto stream = new_capture_replay_stream(10, c.name, request);
    EXPECT_EQ(stream ? static_cast<int>(stream->pass_count()) : 0, c.passes) << c.name;
  }
}

TEST(CaptureReplayStream, PassesComeInOrderAndHoldExactlyTheDeclaredBytes) {
  const Bytes bytes = small_csv();
  const std::string whole = replay_capture(bytes, "s.csv", request_text(hex_sha256(bytes))).value();
  auto stream = new_capture_replay_stream(bytes.size(), "s.csv", request_for(bytes));
  ASSERT_TRUE(stream);
  CaptureReplayStream& s = *stream;
  const std::span<const std::uint8_t> all(bytes);

  EXPECT_EQ(push_replay_bytes(s, all), kRefused);  // no pass open
  EXPECT_EQ(finish_replay_pass(s), kRefused);
  EXPECT_EQ(begin_replay_pass(s, 1), kRefused);  // pass 0 comes first
  ASSERT_EQ(begin_replay_pass(s, 0), kAccepted);
  EXPECT_EQ(begin_replay_pass(s, 1), kRefused);  // pass 0 is still open

  // Too many bytes are refused whole and not hashed; too few keep the pass open.
  Bytes longer = bytes;
  longer.push_back('\n');
  EXPECT_EQ(push_replay_bytes(s, longer), kSizeMismatch);
  EXPECT_EQ(push_replay_bytes(s, all.first(10)), kAccepted);
  EXPECT_EQ(finish_replay_pass(s), kSizeMismatch);
  EXPECT_EQ(push_replay_bytes(s, all.subspan(10, 0)), kAccepted);
  EXPECT_EQ(push_replay_bytes(s, all.subspan(10)), kAccepted);
  EXPECT_EQ(push_replay_bytes(s, all.first(1)), kSizeMismatch);
  EXPECT_EQ(finish_replay_pass(s), kAccepted);

  EXPECT_EQ(outcome_text(take_replay_result(s)), "not ready");  // one pass of two
  EXPECT_EQ(begin_replay_pass(s, 2), kRefused);                 // beyond the count
  run_pass(s, 1, bytes);
  EXPECT_EQ(begin_replay_pass(s, 2), kRefused);
  EXPECT_EQ(outcome_text(take_replay_result(s)), whole);
  EXPECT_EQ(outcome_text(take_replay_result(s)), "not ready");  // taken once

  // Pass 0 starts everything again, also after a result was taken.
  run_pass(s, 0, bytes);
  run_pass(s, 1, bytes);
  EXPECT_EQ(outcome_text(take_replay_result(s)), whole);

  // Pass 0 may restart while a pass is open.
  ASSERT_EQ(begin_replay_pass(s, 0), kAccepted);
  EXPECT_EQ(push_replay_bytes(s, all.first(5)), kAccepted);
  run_pass(s, 0, bytes);
  run_pass(s, 1, bytes);
  EXPECT_EQ(outcome_text(take_replay_result(s)), whole);
}

TEST(CaptureReplayStream, EveryPassChecksTheDigest) {
  const Bytes bytes = small_csv();
  Bytes changed = bytes;
  changed[changed.size() / 2] ^= 0x01;
  const CaptureReplayRequestV1 request = request_for(bytes);
  for (int changed_pass = 0; changed_pass < 2; ++changed_pass) {
    auto s = new_capture_replay_stream(bytes.size(), "s.csv", request);
    ASSERT_TRUE(s);
    for (std::uint32_t pass = 0; pass < 2; ++pass)
      run_pass(*s, pass, static_cast<int>(pass) == changed_pass ? changed : bytes);
    EXPECT_EQ(outcome_text(take_replay_result(*s)), "error 1")
        << "changed in pass " << changed_pass;
  }
  // A request of another version is refused before the digest is looked at.
  CaptureReplayRequestV1 v2 = request;
  v2.version = 2;
  auto s = new_capture_replay_stream(bytes.size(), "s.csv", v2);
  run_pass(*s, 0, changed);
  run_pass(*s, 1, changed);
  EXPECT_EQ(outcome_text(take_replay_result(*s)), "error 0");
}

TEST(CaptureReplayStream, AFileAboveTheSizeLimitGetsNoReader) {
  const Bytes big(104'857'601, ' ');
  CaptureReplayRequestV1 request = request_for(big);
  auto s = new_capture_replay_stream(big.size(), "big.csv", request);
  ASSERT_TRUE(s);
  run_pass(*s, 0, big);
  run_pass(*s, 1, big);
  EXPECT_EQ(outcome_text(take_replay_result(*s)), "error 3");
}

}  // namespace
}  // namespace telemetry
