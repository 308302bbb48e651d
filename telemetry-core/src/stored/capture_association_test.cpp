/*
 * Tests the reading of accepted capture associations and of channel descriptors by feeding them
 * JSON text and checking either the exact normalized text or mere acceptance. One valid
 * association text serves as the base, and each refusal case changes a piece of it through an
 * edit, so the base must stay valid for a refusal to mean anything. The digests are short
 * placeholders until the edit has run. The descriptor cases work alike, with overriding members
 * appended to a valid list.
 */
#include "stored/capture_association.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "stored/channel_descriptors.h"
#include "testing/payload_values.h"

namespace telemetry {
namespace {

// Three different letters, so that a digest copied into the wrong member shows up in the compared
// text.
const std::string kSha(64, 'a');
const std::string kReceipt(64, 'b');
const std::string kToken(64, 'c');

// A valid association with extra members sprinkled in; `edit` replaces
// pieces of its text.
std::string association_text(const std::function<void(std::string&)>& edit = [](std::string&) {}) {
  // The numbers hang together: the window runs from -5 to 90000, a length of 90005 that equals
  // lapTimeMs, and the binding repeats the envelope's digests and bounds. The members extra, x, y,
  // z, w, q and r are unknown ones at different depths, there to be dropped.
  std::string s = R"({"extra":1,"version":1,"transformPolicy":"web-paired-analysis-v1",
    "producerPolicy":"capture_analysis_full_window_v1","captureSha256":"SHA",
    "timingContextReceipt":"RCP","producerLapToken":"TOK","originMs":-5,"endMs":90000,
    "acceptedTiming":{"lapNumber":3,"lapTimeMs":90005,"valid":true,"timingSource":"gps_crossing",
      "timingResolutionMs":0,"x":1},
    "captureContext":{"fileId":"f1","sessionId":"s1","externalSessionId":"sha256:SHA",
      "originalFileName":"a.xrk","y":2},
    "lapId":"lap-3","revision":2,"generationId":"g7",
    "captureBinding":{"version":1,"producer_policy":"capture_analysis_full_window_v1",
      "capture_sha256":"SHA","timing_context_receipt":"RCP","producer_lap_token":"TOK",
      "origin_ms":-5,"end_ms":90000,"z":3,
      "physical_windows":[{"selection_key":"k","ordinal_start":0,"ordinal_end_exclusive":0,
        "source_identity_receipt":"RCP","occurrence_receipt":"TOK","w":4}]},
    "producerOptions":{"version":1,"timing":{"kind":"parsed","q":5},"r":6}})";
  // The edit comes before the replacement, so a case can search for the short SHA, RCP or TOK and
  // may itself insert text holding them.
  edit(s);
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
      s.replace(p, from.size(), to);
  };
  replace_all("SHA", kSha);
  replace_all("RCP", kReceipt);
  replace_all("TOK", kToken);
  return s;
}

// Gives an edit that replaces only the first occurrence of the searched text. A name found in
// several objects needs enough neighbouring text to select the right one, as
// "version":1,"transformPolicy" selects the envelope's version.
std::function<void(std::string&)> swap(std::string from, std::string to) {
  return [from, to](std::string& s) {
    const auto p = s.find(from);
    // Names the searched text when the base no longer holds it; replacing at npos would throw
    // instead. ASSERT_NE returns from the enclosing function on failure, so the lambda has to
    // return void.
    ASSERT_NE(p, std::string::npos) << from;
    s.replace(p, from.size(), to);
  };
}

TEST(CaptureAssociation, NormalizesMembersInFixedOrderAndDropsExtras) {
  const PayloadValue v =
      read_accepted_capture_association(testing::payload_value(association_text()));
  // The order differs from the input's: fileId moves from first to last in the context, and
  // source_identity_receipt goes ahead of the ordinals. Numbers come back as doubles, so 3 is
  // written as 3.0.
  const std::string want =
      R"({"version":1.0,"transformPolicy":"web-paired-analysis-v1",)"
      R"("producerPolicy":"capture_analysis_full_window_v1","captureSha256":")" +
      kSha + R"(","timingContextReceipt":")" + kReceipt + R"(","producerLapToken":")" + kToken +
      R"(","originMs":-5.0,"endMs":90000.0,"acceptedTiming":{"lapNumber":3.0,"lapTimeMs":90005.0,)"
      R"("valid":true,"timingSource":"gps_crossing","timingResolutionMs":0.0},)"
      R"("captureContext":{"sessionId":"s1","externalSessionId":"sha256:)" +
      kSha +
      R"(","originalFileName":"a.xrk","fileId":"f1"},"lapId":"lap-3","revision":2.0,)"
      R"("generationId":"g7","captureBinding":{"version":1.0,)"
      R"("producer_policy":"capture_analysis_full_window_v1","capture_sha256":")" +
      kSha + R"(","timing_context_receipt":")" + kReceipt + R"(","producer_lap_token":")" + kToken +
      R"(","origin_ms":-5.0,"end_ms":90000.0,"physical_windows":[{"selection_key":"k",)"
      R"("source_identity_receipt":")" +
      kReceipt + R"(","ordinal_start":0.0,"ordinal_end_exclusive":0.0,"occurrence_receipt":")" +
      kToken + R"("}]},"producerOptions":{"version":1.0,"timing":{"kind":"parsed"}}})";
  EXPECT_EQ(testing::payload_text(v), want);
}

TEST(CaptureAssociation, AnyFailedCheckGivesNull) {
  const std::string long_id(257, 's');
  // Builds 2049 windows of the same form as the base window, so that their number is what gets
  // refused. Their receipts can be placeholders because the edit inserts them before the digests
  // are filled in.
  std::string windows_2049 = "[";
  for (int i = 0; i < 2049; ++i) {
    windows_2049 += std::string(i ? "," : "") +
                    R"({"selection_key":"k","ordinal_start":0,"ordinal_end_exclusive":1,)"
                    R"("source_identity_receipt":"RCP","occurrence_receipt":"TOK"})";
  }
  windows_2049 += "]";
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    bool passes;
  };
  // The passing rows mark the edge of a rule: 1.0 is the same number as 1, and an empty window
  // list is allowed, the old list moving to an unknown member. The base window runs from 0 to 0
  // and is accepted, so start may equal end, while start 2 against end 0 is refused. Setting
  // end_ms to -5 makes it equal to origin_ms.
  const Case cases[] = {
      {"version 1.0",
       swap(R"("version":1,"transformPolicy")", R"("version":1.0,"transformPolicy")"), true},
      {"version text",
       swap(R"("version":1,"transformPolicy")", R"("version":"1","transformPolicy")"), false},
      {"uppercase digest",
       swap(R"("captureSha256":"SHA")", R"("captureSha256":")" + std::string(64, 'A') + "\""),
       false},
      {"63-character digest",
       swap(R"("producerLapToken":"TOK")", R"("producerLapToken":")" + std::string(63, 'c') + "\""),
       false},
      {"binding span empty", swap(R"("end_ms":90000)", R"("end_ms":-5)"), false},
      {"envelope and binding differ", swap(R"("endMs":90000)", R"("endMs":90001)"), false},
      {"lap number 0", swap(R"("lapNumber":3)", R"("lapNumber":0)"), false},
      {"lap time 0", swap(R"("lapTimeMs":90005)", R"("lapTimeMs":0)"), false},
      {"timing source in capitals", swap(R"("gps_crossing")", R"("GPS_CROSSING")"), false},
      {"external id without prefix",
       swap(R"("externalSessionId":"sha256:SHA")", R"("externalSessionId":"SHA")"), false},
      {"empty external id",
       swap(R"("externalSessionId":"sha256:SHA")", R"("externalSessionId":"")"), false},
      {"session id of 257", swap(R"("sessionId":"s1")", "\"sessionId\":\"" + long_id + "\""),
       false},
      {"producer timing kind", swap(R"("kind":"parsed")", R"("kind":"existing_layouts")"), false},
      {"fractional window start", swap(R"("ordinal_start":0)", R"("ordinal_start":1.5)"), false},
      {"window start past end", swap(R"("ordinal_start":0)", R"("ordinal_start":2)"), false},
      {"no windows", swap(R"([{"selection_key")", R"([],"old":[{"selection_key")"), true},
      {"2049 windows",
       swap(R"("physical_windows":)", "\"physical_windows\":" + windows_2049 + ",\"old\":"), false},
      {"negative revision", swap(R"("revision":2)", R"("revision":-2)"), false},
      {"no binding", swap(R"("captureBinding")", R"("otherBinding")"), false},
  };
  for (const auto& c : cases) {
    const PayloadValue v =
        read_accepted_capture_association(testing::payload_value(association_text(c.edit)));
    EXPECT_EQ(!v.is_null(), c.passes) << c.name;
  }
  EXPECT_TRUE(read_accepted_capture_association(testing::payload_value("{}")).is_null());
  EXPECT_TRUE(read_accepted_capture_association(testing::payload_value("[1]")).is_null());
}

TEST(CaptureAssociation, DigestAndTextLength) {
  // The letter f is the last one allowed, and the lengths 63 and 65 bracket the one accepted
  // length.
  EXPECT_TRUE(is_digest_hex(PayloadValue(std::string(64, 'f'))));
  EXPECT_FALSE(is_digest_hex(PayloadValue(std::string(64, 'F'))));
  EXPECT_FALSE(is_digest_hex(PayloadValue(std::string(63, 'a'))));
  EXPECT_FALSE(is_digest_hex(PayloadValue(std::string(65, 'a'))));
  // Characters, not bytes: three two-byte letters.
  EXPECT_TRUE(text_length_within(PayloadValue("\xC3\xA9\xC3\xA9\xC3\xA9"), 1, 3));
  EXPECT_FALSE(text_length_within(PayloadValue("abcd"), 1, 3));
  EXPECT_FALSE(text_length_within(PayloadValue(3.0), 0, 3));
}

TEST(ChannelDescriptors, NormalizesTheTenMembersInOrder) {
  // The members come in the reverse of the normalized order, so the result cannot just inherit its
  // order from the source. The unknown legacyName is dropped, and a null unit is kept as null.
  const PayloadValue d = *normalize_channel_descriptor(testing::payload_value(
      R"({"legacyName":"x","interpolation":"step","measurementCode":-3,"decoderType":-4,)"
      R"("samplePeriodUs":12.5,"unit":null,"longName":"Engine","shortName":"RPM","sourceId":2,)"
      R"("index":3.0,"key":"rpm"})"));
  EXPECT_EQ(testing::payload_text(d),
            R"({"key":"rpm","index":3.0,"sourceId":2.0,"shortName":"RPM","longName":"Engine",)"
            R"("unit":null,"samplePeriodUs":12.5,"decoderType":-4.0,"measurementCode":-3.0,)"
            R"("interpolation":"step"})");
  // Without unit and measurementCode the result has 8 members: an absent optional member is left
  // out, not filled with null.
  const PayloadValue eight = *normalize_channel_descriptor(testing::payload_value(
      R"({"key":"k","index":0,"sourceId":0,"shortName":"a","longName":"b","samplePeriodUs":0,)"
      R"("decoderType":1,"interpolation":"linear"})"));
  EXPECT_EQ(eight.as_map().size(), 8u);
}

TEST(ChannelDescriptors, RefusesWrongForms) {
  const std::string base =
      R"("key":"k","index":1,"sourceId":2,"shortName":"a","longName":"b","samplePeriodUs":1,)"
      R"("decoderType":1,"interpolation":"linear")";
  // The optional members differ on null: a unit may be null, as the test above shows, but a
  // measurementCode may not, though it may be absent as in the base.
  const std::pair<std::string, bool> cases[] = {
      {base, true},
      {base + R"(,"index":-1)", false},
      {base + R"(,"index":2.5)", false},
      {base + R"(,"index":"3")", false},
      {base + R"(,"unit":5)", false},
      {base + R"(,"unit":"rpm")", true},
      {base + R"(,"samplePeriodUs":-1)", false},
      {base + R"(,"decoderType":4.5)", false},
      {base + R"(,"measurementCode":null)", false},
      {base + R"(,"interpolation":"Linear")", false},
      {R"("key":"k","index":1,"shortName":"a","longName":"b","samplePeriodUs":1,"decoderType":1,"interpolation":"linear")",
       false},  // sourceId missing
  };
  for (const auto& [members, ok] : cases) {
    // A repeated key replaces the earlier value, so the override wins.
    EXPECT_EQ(normalize_channel_descriptor(testing::payload_value("{" + members + "}")).has_value(),
              ok)
        << members;
  }
  EXPECT_FALSE(normalize_channel_descriptor(testing::payload_value("[]")));
  EXPECT_EQ(read_whole_number(PayloadValue(-0.0)), 0.0);
  // This is 2^53, one above the largest accepted whole number.
  EXPECT_FALSE(read_whole_number(PayloadValue(9007199254740992.0)));
}

}  // namespace
}  // namespace telemetry
