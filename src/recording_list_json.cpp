/*
 * Turns device sessions into JSON text by streaming them through a single json::Writer.
 * write_recording_list opens the array, hands the rows one by one to write_row, closes the array
 * and takes the finished string from the writer. write_row fixes the order of the members and uses
 * small helpers that write a key and then its value, so the two cannot get out of step. Optional
 * floating-point members pass through write_float on their way out.
 */
#include "recording_list_json.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "telemetry/json/core.h"
#include "telemetry/json/writer.h"

namespace dravik {

using namespace ::telemetry;

namespace {

// The list writes a float as the library's writer does (shortest round-trip
// digits, ".0" on whole numbers, plain notation for decimal exponents -5 to
// 15) except that a positive exponent has no sign: 1e16, not 1e+16.
void write_float(json::Writer& out, const std::optional<double>& value) {
  // JSON has no notation for NaN or infinity, so these become null and look the same to a reader
  // as an absent value.
  if (!value || !std::isfinite(*value)) {
    out.null();
    return;
  }
  std::string text = json::float_text(*value);
  // For "1e+16" find returns 1 and the character at index 2 is erased, which leaves "1e16". A text
  // such as "1e-6" has no "e+" and stays as it is.
  if (const std::size_t plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
  out.raw(text);
}

void write_row(json::Writer& out, const DeviceSession& row) {
  auto text = [&out](std::string_view key, std::string_view value) {
    out.key(key);
    out.string(value);
  };
  auto integer = [&out](std::string_view key, std::uint64_t value) {
    out.key(key);
    out.uint(value);
  };
  auto number = [&out](std::string_view key, const std::optional<double>& value) {
    out.key(key);
    write_float(out, value);
  };
  // The order of these calls is the order of the members in the output, and the tests compare the
  // whole text.
  out.begin_object();
  text("name", row.name);
  integer("size", row.size);
  text("date", row.date);
  text("time", row.time);
  integer("laps", row.laps);
  integer("best_lap", row.best_lap);
  integer("best_time_ms", row.best_time_ms);
  text("driver", row.driver);
  text("track", row.track);
  text("vehicle", row.vehicle);
  text("championship", row.championship);
  text("venue_type", row.venue_type);
  text("vehicle_type", row.vehicle_type);
  text("mode", row.mode);
  text("track_type", row.track_type);
  text("test_duration", row.test_duration);
  number("max_speed", row.max_speed);
  text("max_speed_raw", row.max_speed_raw);
  text("end_reason", row.end_reason);
  number("track_lat", row.track_lat);
  number("track_lon", row.track_lon);
  text("race_mode", row.race_mode);
  text("partial_lap_name", row.partial_lap_name);
  text("partial_lap_type", row.partial_lap_type);
  text("partial_lap_time", row.partial_lap_time);
  text("partial_lap_distance", row.partial_lap_distance);
  text("partial_lap_max_speed", row.partial_lap_max_speed);
  out.end_object();
}

}  // namespace

std::string write_recording_list(std::span<const DeviceSession> rows) {
  json::Writer out;
  out.begin_array();
  for (const DeviceSession& row : rows) write_row(out, row);
  out.end_array();
  return out.take();
}

}  // namespace dravik
