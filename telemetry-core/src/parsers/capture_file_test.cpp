#include "telemetry/parsers/capture_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/vbo/vbo.h"
#include "parsers/xrk/reader.h"
#include "telemetry/racebox/packets.h"
#include "telemetry/racebox/session.h"
#include "telemetry/records/capture_json.h"

namespace telemetry {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string error_of(const std::string& bytes, std::string_view name) {
  auto r = open_capture_file(as_bytes(bytes), name);
  return r ? std::string("(opened)") : r.error().to_string();
}

const std::string kCsv = "Time,Latitude,Longitude,Speed\n0,51.5,-0.1,100\n0.1,51.5001,-0.1,101\n";

TEST(CaptureFileDispatch, UnsupportedExtensions) {
  EXPECT_EQ(error_of(kCsv, "A.CIR"), "Unsupported file type: cir");
  EXPECT_EQ(error_of(kCsv, "notes.txt"), "Unsupported file type: txt");
  EXPECT_EQ(error_of(kCsv, "session."), "Unsupported file type: ");
  EXPECT_EQ(error_of(kCsv, "session.csv.gz"), "Unsupported file type: gz");
  EXPECT_EQ(error_of(kCsv, "Session.TxT"), "Unsupported file type: txt");
}

TEST(CaptureFileDispatch, CsvByExtensionInAnyCase) {
  for (const char* name : {"a.csv", "b.CSV", "dir.v1/c.Csv"}) {
    auto r = open_capture_file(as_bytes(kCsv), name);
    ASSERT_TRUE(r) << name << ": " << r.error().to_string();
    EXPECT_EQ(r->gps_points.size(), 2u);
    EXPECT_EQ(r->file_size_bytes, kCsv.size());
  }
}

TEST(CaptureFileDispatch, TwoByteOrderMarksReachNoReader) {
  const std::string bom = "\xEF\xBB\xBF";
  auto r = open_capture_file(as_bytes(bom + bom + kCsv), "x.csv");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->file_size_bytes, kCsv.size() + 6);
  EXPECT_EQ(r->channel_series.at("VSPD").size(), 2u);
}

TEST(CaptureFileDispatch, LatinLinesInCsv) {
  // A track name written in ISO-8859-1 in the preamble does not stop the read.
  auto r = open_capture_file(as_bytes("Track,N\xFCrburgring\n" + kCsv), "x.csv");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->gps_points.size(), 2u);
}

// A caller's digest of the bytes stands for the recording's digest only
// when the reader reads the bytes as they are: after a byte-order mark or a
// transcoded line the text is hashed.
TEST(CaptureFileDispatch, CsvTakesTheBytesDigestOnlyWhenItReadsTheBytes) {
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string& text :
       std::vector<std::string>{kCsv, bom + kCsv, "Track,N\xFCrburgring\n" + kCsv}) {
    const auto plain = open_capture_file(as_bytes(text), "x.csv");
    ASSERT_TRUE(plain) << text;
    const Sha256Digest digest = sha256(text);
    const auto given = open_capture_file(as_bytes(text), "x.csv", digest);
    ASSERT_TRUE(given) << text;
    EXPECT_EQ(given->recording_digest, plain->recording_digest) << text;
    EXPECT_EQ(given->recording_digest == digest, text == kCsv) << text;
  }
}

TEST(CaptureFileDispatch, TooLargeText) {
  const std::string big(104'857'601, 'a');
  EXPECT_EQ(error_of(big, "x.vbo"), "File too large: 104857601 bytes (max: 104857600)");
  EXPECT_EQ(error_of(big, "x.csv"), "File too large: 104857601 bytes (max: 104857600)");
}

// A reader's answer in one text: its error, or the JSON of what it read.
std::string answer(const std::expected<CaptureTelemetry, ParseError>& r) {
  return r ? "opened: " + serialize_capture_telemetry(*r) : r.error().to_string();
}

TEST(CaptureFileDispatch, EachExtensionReachesItsOwnReader) {
  // The same bytes under each name get the answer that the named reader
  // gives on its own; the readers answer these bytes differently, so a file
  // sent to the wrong reader shows.
  const std::string text = "[header]\nsatellites\n" + kCsv;
  const auto bytes = as_bytes(text);
  const std::string xrk = answer(read_xrk_recording(bytes));
  const std::string vbo = answer(read_vbo(text, text.size()));
  const std::string racebox = answer(import_racebox_session(bytes));
  const std::string csv = answer(open_capture_file(bytes, "a.csv"));
  const std::vector<std::string> answers = {xrk, vbo, racebox, csv};
  for (std::size_t i = 0; i < answers.size(); ++i)
    for (std::size_t j = i + 1; j < answers.size(); ++j)
      ASSERT_NE(answers[i], answers[j]) << answers[i];

  const std::pair<const char*, const std::string*> cases[] = {
      {"a.xrk", &xrk}, {"a.XRZ", &xrk},         {"xrz", &xrk},           {"a.vbo", &vbo},
      {"a.Vbo", &vbo}, {"a.racebox", &racebox}, {"a.RACEBOX", &racebox}, {"b.CSV", &csv},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(answer(open_capture_file(bytes, name)), *expected) << name;
}

TEST(CaptureFileDispatch, OtherReadersAreReached) {
  // A cir file that looks like VBO goes to the VBO reader (whatever it then
  // says about this fragment), not to the unsupported-type error.
  EXPECT_NE(error_of("[data]\n", "track.cir"), "Unsupported file type: cir");
  EXPECT_NE(error_of("garbage", "xrk"), "Unsupported file type: xrk");
  EXPECT_NE(error_of("garbage", "a.XRZ"), "Unsupported file type: xrz");

  std::vector<std::uint8_t> payload(80, 0);
  const auto frame = *encode_racebox_packet(RaceBoxPacket{0xFF, 0x01, payload});
  const std::string racebox(frame.begin(), frame.end());
  auto r = open_capture_file(as_bytes(racebox), "drive.RaceBox");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->metadata->device_type, "RaceBox");
  EXPECT_EQ(error_of("x", "drive.racebox"),
            "Invalid file format: RaceBox capture contains damaged or incomplete packets");
}

TEST(CaptureFileDispatch, ContainerKinds) {
  using C = CaptureContainer;
  const std::vector<std::pair<std::string, C>> cases = {
      {"a.xrk", C::Aim}, {"a.XRZ", C::Aim}, {"xrk", C::Aim},       {"a.b.VBO", C::Vbo},
      {"a.cir", C::Vbo}, {"a.csv", C::Csv}, {"a.csv.gz", C::None}, {"a.RaceBox", C::None},
      {"a.", C::None},   {"a", C::None},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(capture_container_kind(name), kind) << name;
  EXPECT_TRUE(is_racebox_file_name("a.RaceBox"));
  EXPECT_TRUE(is_racebox_file_name("racebox"));
  EXPECT_FALSE(is_racebox_file_name("a.raceboxx"));
  EXPECT_FALSE(is_racebox_file_name("a.csv"));
}

}  // namespace
}  // namespace telemetry
