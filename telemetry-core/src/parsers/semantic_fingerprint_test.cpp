/*
 * Checks the fingerprint on small captures built by hand. The tests compare the payload text,
 * whole or in part, so a changed field order, rounding or escape shows up directly, and one test
 * hashes the payload through OpenSSL to confirm the final digest. The helpers set only the fields
 * the payload reads and leave the rest at their defaults.
 */
#include "telemetry/parsers/semantic_fingerprint.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "util/text.h"

namespace telemetry {
namespace {

GPSPoint fix(std::int64_t t, double lat, double lon) {
  GPSPoint p;
  p.timestamp_ms = t;
  p.latitude = lat;
  p.longitude = lon;
  return p;
}

Channel channel(std::string short_name, std::string long_name = "") {
  Channel c;
  c.short_name = std::move(short_name);
  c.long_name = std::move(long_name);
  return c;
}

Lap lap(std::uint16_t number, std::int64_t time) {
  Lap l;
  l.number = number;
  l.time_ms = time;
  return l;
}

std::array<std::uint8_t, 32> digest_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> d;
  d.fill(fill);
  return d;
}

// The fixes are listed latest first, yet the span is 95000 - 0 and the first fix is the one at
// time 0. Its longitude -0.12345 scales to -1234.5 and is written as -1235. The GPS speed channel
// is missing from the names because the container is Vbo.
TEST(SemanticFingerprint, PayloadOfAVboCapture) {
  CaptureTelemetry c;
  c.recording_digest = digest_of(0xAB);
  c.laps = {lap(1, 90'000)};
  c.gps_points = {fix(95'000, 51.6, -0.2), fix(0, 51.5, -0.12345)};  // sorted by time for the span
  c.channels = {channel("RPM"), channel("Brake"), channel("gps_speed", "GPS Speed")};
  const auto payload = semantic_fingerprint_payload(c, CaptureContainer::Vbo);
  ASSERT_TRUE(payload);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(
      *payload,
      "{\"container\":\"vbo\",\"laps\":[[1,90000]],\"span_ms\":95000,\"first_fix\":[515000,-1235],"
      "\"channels\":[\"Brake\",\"RPM\"],\"recording_trace\":\"" +
          hex + "\"}");

  // Hashing with OpenSSL here keeps the expected value independent of the project's own sha256.
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(payload->data(), payload->size(), d, &n, EVP_sha256(), nullptr);
  const auto fp = semantic_fingerprint(c, CaptureContainer::Vbo);
  ASSERT_TRUE(fp);
  EXPECT_EQ(*fp, "sem2:" + hex_lower(d, 32));
  EXPECT_EQ(fp->size(), 69u);
}

TEST(SemanticFingerprint, LapsFixesAndAbsence) {
  CaptureTelemetry c;
  c.gps_points = {fix(1000, 51.5, -0.12345)};
  EXPECT_FALSE(semantic_fingerprint(c, CaptureContainer::Csv));  // no content digest
  c.recording_digest = digest_of(0);
  // Number 0 and time 0 each rule a lap out. The two laps numbered 2 both stay and are ordered by
  // time, 400 before 500.
  c.laps = {lap(2, 500), lap(0, 100), lap(1, 0), lap(2, 400)};
  auto p = semantic_fingerprint_payload(c, CaptureContainer::Csv);
  ASSERT_TRUE(p);
  EXPECT_NE(p->find("\"container\":\"csv\",\"laps\":[[2,400],[2,500]],\"span_ms\":0,\"first_fix\":["
                    "515000,-1235]"),
            std::string::npos)
      << *p;

  // Fixes that are not usable do not count; with no counted lap either: none.
  CaptureTelemetry bad;
  bad.recording_digest = digest_of(0);
  GPSPoint flagged = fix(0, 51, 0);
  flagged.fix = 0;
  // Three ways to be unusable: position 0/0, a fix flag of 0, and a latitude beyond 90.
  bad.gps_points = {fix(0, 0, 0), flagged, fix(0, 91, 0)};
  EXPECT_FALSE(semantic_fingerprint(bad, CaptureContainer::Aim));
  // One counted lap is enough for a payload; the span is then 0 and the first fix null.
  bad.laps = {lap(3, 60'000)};
  auto lap_only = semantic_fingerprint_payload(bad, CaptureContainer::Aim);
  ASSERT_TRUE(lap_only);
  EXPECT_NE(lap_only->find("\"container\":\"aim\",\"laps\":[[3,60000]],\"span_ms\":0,\"first_fix\":"
                           "null,\"channels\":[]"),
            std::string::npos);
}

// The flagged fix at 50 would be the earliest but does not count, so the span is 900 - 100 = 800.
// Of the two fixes at 100 the one listed first supplies the position.
TEST(SemanticFingerprint, FirstFixIsTheEarliestAndFirstListedOnATie) {
  CaptureTelemetry c;
  c.recording_digest = digest_of(0);
  GPSPoint flagged = fix(50, 10.0, 10.0);
  flagged.fix = 0;
  c.gps_points = {fix(500, 1.0, 1.0),  fix(100, 51.5, -0.1), flagged,
                  fix(100, 52.0, 0.0), fix(900, 53.0, 0.0),  fix(900, 54.0, 0.0),
                  fix(300, 55.0, 0.0)};
  const auto p = semantic_fingerprint_payload(c, CaptureContainer::Csv);
  ASSERT_TRUE(p);
  EXPECT_NE(p->find("\"span_ms\":800,\"first_fix\":[515000,-1000]"), std::string::npos) << *p;
}

// " RPM" merges with "RPM" after trimming, a blank short name falls back to "Oil", and the
// trailing newline of the last name is trimmed away. Names sort by byte, so capitals come before
// small letters.
TEST(SemanticFingerprint, ChannelNames) {
  const std::vector<Channel> channels = {channel("RPM"),   channel(" RPM"),
                                         channel("Brake"), channel(" ", " Oil "),
                                         channel("", ""),  channel("gps_speed", "GPS Speed"),
                                         channel("a\"b\n")};
  EXPECT_EQ(fingerprint_channel_names(channels, CaptureContainer::Vbo),
            (std::vector<std::string>{"Brake", "Oil", "RPM", "a\"b"}));
  EXPECT_EQ(fingerprint_channel_names(channels, CaptureContainer::Csv),
            (std::vector<std::string>{"Brake", "Oil", "RPM", "a\"b", "gps_speed"}));

  CaptureTelemetry c;
  c.recording_digest = digest_of(1);
  c.gps_points = {fix(0, 1, 1)};
  // Covers a quote, a backslash, a control byte, a tab, a slash that stays unescaped and a
  // two-byte UTF-8 character that is copied as it is.
  c.channels = {channel("q\"\\\x01\t/\xC3\xA9")};
  const auto p = semantic_fingerprint_payload(c, CaptureContainer::Csv);
  EXPECT_NE(p->find("[\"q\\\"\\\\\\u0001\\t/\xC3\xA9\"]"), std::string::npos) << *p;
}

}  // namespace
}  // namespace telemetry
