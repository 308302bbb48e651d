// The exact texts of the large records (the capture record, a lap's
// telemetry, a capture lap as the binding writes it), pinned by size and
// SHA-256: receipts digest these bytes, so any change in how the writer
// lays out a number, a key or a string shows here.
#include <gtest/gtest.h>

#include <string>

#include "telemetry/json/json.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/records/lap_telemetry_json.h"
#include "testing/generated_records.h"

namespace telemetry {
namespace {

struct Pin {
  std::size_t size;
  const char* sha256;
};

void expect_pinned(const std::string& text, const Pin& pin, const char* what) {
  EXPECT_EQ(text.size(), pin.size) << what;
  EXPECT_EQ(json::sha256_hex(text), pin.sha256) << what;
}

std::string capture_lap_text(const CaptureLap& lap) {
  json::Writer w;
  w.begin_object();
  serialize_capture_lap(w, lap);
  w.end_object();
  return w.take();
}

TEST(WrittenText, CaptureRecordIsPinned) {
  const CaptureTelemetry capture = testing::generated_capture(3000);
  const std::string text = serialize_capture_telemetry(capture);
  expect_pinned(text, {1052730, "2981e89f5d28b82300402f63be4c716727a3e282545a31410db04aac7c66f12b"},
                "capture record");
  // A fresh writer and the reused one give the same bytes.
  json::Writer w;
  json::Codec<CaptureTelemetry>::write(w, capture);
  EXPECT_EQ(w.str(), text);
}

TEST(WrittenText, LapTelemetryIsPinned) {
  const LapTelemetryData lap = testing::generated_lap_telemetry(4000);
  const std::string text = json::to_json_text(lap);
  expect_pinned(text, {833964, "a6946054e5e2121bfa2ca27e98a49235735bc1a28f0241619e13596c25b0bbe0"},
                "lap telemetry");
  json::Writer w;
  json::Codec<LapTelemetryData>::write(w, lap);
  EXPECT_EQ(w.str(), text);
}

TEST(WrittenText, CaptureLapIsPinned) {
  const CaptureLap lap = testing::generated_capture_lap(2000);
  expect_pinned(capture_lap_text(lap),
                {755992, "00ce7bdbbe541c499900ba7647edec81626bd50d1599ea6afdba4e8a6e9788cb"},
                "capture lap");
}

// Small records keep their exact text too (the path without a size estimate).
TEST(WrittenText, SmallRecordsAreExact) {
  const LapTelemetryData empty{};
  EXPECT_EQ(json::to_json_text(empty),
            "{\"lap_number\":0,\"lap_time_ms\":0,\"t\":[],\"d\":[],\"speed\":[],\"brake\":[],"
            "\"throttle\":[],\"lat_g\":[],\"lon_g\":[],\"lat\":[],\"lon\":[],\"steering\":[],"
            "\"yaw_rate\":[],\"track_length\":0.0,\"turn_windows\":[],\"channel_source_t\":{"
            "\"speed\":null,\"brake\":null,\"throttle\":null,\"steering\":null,\"lat_g\":null,"
            "\"lon_g\":null,\"yaw_rate\":null},\"channel_source_samples\":{\"brake\":null,"
            "\"throttle\":null,\"steering\":null,\"lat_g\":null,\"lon_g\":null},"
            "\"speed_resolution_mph\":null,\"speed_from_gps\":null,\"g_channel_provenance\":{"
            "\"lat_g\":null,\"lon_g\":null},\"channel_roles\":{\"brake\":null,\"throttle\":null,"
            "\"steering\":null,\"lat_g\":null,\"lon_g\":null},\"timing_source\":null,"
            "\"timing_resolution_ms\":null}");
}

}  // namespace
}  // namespace telemetry
