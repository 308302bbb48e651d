/*
 * Checks how prepared brake rows become one canonical text plus a brake channel for each measured
 * lap, and when they give no rows at all. two_laps builds the request, ready_row builds a row that
 * fits one of its laps, and the tests then change rows or request to see the answer change. An
 * answer is a variant: a string such as "pending" while preparation still runs, or an optional
 * that is empty on failure. rows_of unpacks the optional and fails the test when it gets the
 * string, so waiting cannot pass for failure.
 */
#include "telemetry/analysis/capture_brake_rows/capture_brake_rows.h"

#include <gtest/gtest.h>

#include "telemetry/json/json.h"

namespace telemetry {
namespace {

json::Value parsed(std::string_view text) {
  // A text that does not parse is recorded as a non-fatal failure, and the empty value lets the
  // caller run on.
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Two measured laps of one capture (and a one-point lap that is not measured).
CaptureBrakeRowsRequest two_laps(std::string_view digest_member = R"("captureSha256":"ab12",)") {
  CaptureBrakeRowsRequest r;
  // The throttle assignment is there to be left out: the expected texts list the two brake targets
  // only. Brake pressure has no entry in `units`, which is why its unit is written as null.
  r.assignments = parsed(R"({"brake":"BrakePos","brake pressure":"BrkPrs","throttle":"TPS"})");
  r.units = parsed(R"({"brake":"%"})");
  // `digest_member` is a raw piece of JSON with its own trailing comma, so an empty string drops
  // the member and still leaves a well-formed object.
  const std::string a = std::string(R"({"lapId":"L1","revision":3,"generationId":"g1",)") +
                        std::string(digest_member) + R"("captureContext":{"sessionId":"s9"}})";
  const std::string b = std::string(R"({"lapId":"L2","revision":3,"generationId":"g2",)") +
                        std::string(digest_member) + R"("captureContext":{"sessionId":"s9"}})";
  // The one-point lap stands between the other two, so pairing rows with `laps` by plain index
  // would set the second row against L0 instead of L2.
  r.laps = {MeasuredLap{parsed(a), 120}, MeasuredLap{parsed(R"({"lapId":"L0"})"), 1},
            MeasuredLap{parsed(b), 130}};
  return r;
}

// One 16-byte sample of two little-endian 64-bit words: byte 0 is the lowest byte of the first,
// byte 15 the highest of the second. Tag 7 therefore reads back as {7, 0x4000000000000000}.
std::vector<std::uint8_t> one_record(std::uint8_t tag) {
  std::vector<std::uint8_t> bytes(16, 0);
  bytes[0] = tag;  // first word = tag
  bytes[15] = 0x40;
  return bytes;
}

PreparedBrakeRow ready_row(std::string lap_id, std::string generation) {
  PreparedBrakeRow row;
  // Has to equal the revision in the laps of two_laps, or the row is refused.
  row.revision = 3;
  row.lap_id = std::move(lap_id);
  row.generation_id = std::move(generation);
  row.status = "prepared";
  row.channel_label = "Brake";
  row.samples = one_record(7);
  return row;
}

std::optional<CaptureBrakeRows> rows_of(const CaptureBrakeRowsAnswer& a) {
  EXPECT_TRUE(std::holds_alternative<std::optional<CaptureBrakeRows>>(a));
  return std::holds_alternative<std::optional<CaptureBrakeRows>>(a) ? std::get<1>(a) : std::nullopt;
}

TEST(CaptureBrakeRows, ReadyRowsGiveTheCanonicalTextAndOneChannelPerLap) {
  const std::vector<PreparedBrakeRow> rows = {ready_row("L1", "g1"), ready_row("L2", "g2")};
  const auto out = rows_of(capture_brake_rows_json(two_laps(), rows, true));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text,
            R"(["ab12",[{"target":"brake","source":"BrakePos","unit":"%"},)"
            R"({"target":"brake pressure","source":"BrkPrs","unit":null}],["g1","g2"]])");
  EXPECT_FALSE(out->reason);
  ASSERT_EQ(out->channels.size(), 2u);
  const auto* l2 = out->channels.find("L2");
  ASSERT_NE(l2, nullptr);
  ASSERT_EQ(l2->samples.size(), 1u);
  EXPECT_EQ(l2->samples[0], (BrakeSampleWords{7, 0x4000000000000000ull}));
  EXPECT_EQ(l2->generation_id, "g2");
  EXPECT_EQ(l2->channel_label, "Brake");
}

TEST(CaptureBrakeRows, StatusDecidesBeforeAnythingElse) {
  auto pending = ready_row("L2", "g2");
  pending.status = "pending";
  auto failed = ready_row("L2", "g2");
  failed.status = "failed";
  auto too_large = ready_row("L2", "g2");
  // The status stays "prepared" here, so the reason alone has to decide the outcome.
  too_large.reason = "source_too_large";

  // Preparing: one pending row gives "pending", a failed one anywhere gives failed.
  EXPECT_EQ(std::get<std::string>(capture_brake_rows_json(
                two_laps(), std::vector<PreparedBrakeRow>{ready_row("L1", "g1"), pending}, false)),
            "pending");
  // The failed row comes after the pending one, so the search must not stop at the first pending
  // row.
  EXPECT_FALSE(rows_of(
      capture_brake_rows_json(two_laps(), std::vector<PreparedBrakeRow>{pending, failed}, false)));
  // Finished: a source too large wins whatever the other rows say.
  const auto unavailable = rows_of(
      capture_brake_rows_json(two_laps(), std::vector<PreparedBrakeRow>{failed, too_large}, true));
  // This answer is present but carries no channels. Its text is an outer array of the usual
  // canonical text, held as a JSON string, and the reason, hence the escaped quotes.
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->reason, "source_too_large");
  EXPECT_TRUE(unavailable->channels.empty());
  EXPECT_EQ(
      unavailable->text,
      R"(["[\"ab12\",[{\"target\":\"brake\",\"source\":\"BrakePos\",\"unit\":\"%\"},)"
      R"({\"target\":\"brake pressure\",\"source\":\"BrkPrs\",\"unit\":null}],[\"g1\",\"g2\"]]",)"
      R"("source_too_large"])");
  // Finished with a row still pending: failed. No rows at all: incomplete.
  EXPECT_FALSE(
      rows_of(capture_brake_rows_json(two_laps(), std::vector<PreparedBrakeRow>{pending}, true)));
  EXPECT_EQ(capture_brake_rows_status({}).kind, CaptureBrakeStatusKind::Incomplete);
}

TEST(CaptureBrakeRows, ReadyRowsThatDoNotMatchTheLapsGiveNothing) {
  struct Case {
    const char* what;
    void (*change)(PreparedBrakeRow&);
  };
  // Each change spoils the second row only, yet the good first row is not returned on its own. The
  // 24 bytes make one and a half 16-byte records.
  const Case cases[] = {
      {"24-byte samples",
       [](PreparedBrakeRow& r) { r.samples = std::vector<std::uint8_t>(24, 0); }},
      {"other revision", [](PreparedBrakeRow& r) { r.revision = 4; }},
      {"other lap id", [](PreparedBrakeRow& r) { r.lap_id = "L9"; }},
      {"no generation id", [](PreparedBrakeRow& r) { r.generation_id.reset(); }},
  };
  for (const auto& c : cases) {
    auto second = ready_row("L2", "g2");
    c.change(second);
    EXPECT_FALSE(rows_of(capture_brake_rows_json(
        two_laps(), std::vector<PreparedBrakeRow>{ready_row("L1", "g1"), second}, true)))
        << c.what;
  }
  // One row for two selected laps.
  EXPECT_FALSE(rows_of(capture_brake_rows_json(
      two_laps(), std::vector<PreparedBrakeRow>{ready_row("L1", "g1")}, true)));
}

TEST(CaptureBrakeRows, CanonicalTextWritesNullForAMissingDigestAndEmptyAssignments) {
  auto req = two_laps("");
  // Neither an empty string nor a number names a source channel, so both targets are skipped and
  // the list is written as [] and not as null.
  req.assignments = parsed(R"({"brake":"","brake pressure":12})");
  const std::vector<PreparedBrakeRow> rows = {ready_row("L1", "g1"), ready_row("L2", "g2")};
  const auto out = rows_of(capture_brake_rows_json(req, rows, true));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, R"([null,[],["g1","g2"]])");

  req.assignments = parsed(R"({"brake":"BrakePos"})");
  EXPECT_EQ(brake_assignment_rows(req.assignments, req.units).size(), 1u);
}

TEST(CaptureBrakeRows, ContextRowNamesTheSessionOrSaysTheContextIsMissing) {
  const auto row = capture_brake_row_for_context(two_laps());
  ASSERT_TRUE(row);
  const auto& ctx = std::get<CaptureBrakeContextRow>(*row);
  EXPECT_EQ(ctx.session_id, json::Value("s9"));
  // L0 has too few points to count as measured, so index 1 is L2.
  ASSERT_EQ(ctx.laps.size(), 2u);
  EXPECT_EQ(ctx.laps[1].first, json::Value("L2"));

  auto no_context = two_laps();
  // Only the first measured lap loses its context. L2 still has one, and the answer is the message
  // all the same.
  no_context.laps[0].value = parsed(R"({"lapId":"L1","captureSha256":"ab12"})");
  const auto missing = capture_brake_row_for_context(no_context);
  ASSERT_TRUE(missing);
  EXPECT_EQ(std::get<std::string>(*missing), "the measured laps' capture has no context");
  // Without a context there are no rows either.
  EXPECT_FALSE(rows_of(capture_brake_rows_json(
      no_context, std::vector<PreparedBrakeRow>{ready_row("L1", "g1"), ready_row("L2", "g2")},
      true)));
}

}  // namespace
}  // namespace telemetry
