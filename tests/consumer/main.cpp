// Uses one entry point of each public header through the installed package.
#include <telemetry/telemetry.h>

#include <cstdio>
#include <string_view>

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  // A VBO capture of three fixes, read from bytes held in memory.
  constexpr std::string_view vbo =
      "[column names]\n"
      "sats time lat long velocity heading height\n"
      "[data]\n"
      "010 120000.00 +3000.00000 -00060.00000 050.000 090.00 +00010.00\n"
      "010 120000.10 +3000.00100 -00060.00000 050.000 090.00 +00010.00\n"
      "010 120000.20 +3000.00200 -00060.00000 050.000 090.00 +00010.00\n";
  const auto bytes = std::as_bytes(std::span(vbo.data(), vbo.size()));
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  const auto capture = telemetry::open_capture_file(data, "session.vbo");
  expect(capture.has_value(), "the VBO capture does not open");
  if (capture) expect(!capture->gps_points.empty(), "the VBO capture has no GPS fixes");

  const auto refused = telemetry::open_capture_file(data, "session.doc");
  expect(!refused && refused.error().to_string().find("Unsupported file type") != std::string::npos,
         "an unknown extension is not refused");

  // The JSON engine and the capture record's JSON form.
  if (capture) {
    const std::string text = telemetry::serialize_capture_telemetry(*capture);
    expect(telemetry::json::parse(text).has_value(), "the capture JSON does not parse back");
  }

  // The full-rate fix container: an empty session writes no container.
  expect(!telemetry::full_rate_fixes_for_session(telemetry::FullRateSource{}).has_value(),
         "an empty session gives a container");

  // GPS quality: a lap without fixes cannot be measured.
  expect(!telemetry::measure_fix_quality(telemetry::LapTelemetryData{}).has_value(),
         "an empty lap is measured");

  // Capture binding: the capture's digest and a binding of its (lap-less) trace.
  expect(telemetry::hash_capture_bytes(data, true).has_value(), "the capture is not hashed");
  expect(telemetry::produce_capture_binding(data, "session.vbo",
                                            R"({"version":1,"timing":{"kind":"parsed"}})")
             .has_value(),
         "the capture is not bound");

  return failures == 0 ? 0 : 1;
}
