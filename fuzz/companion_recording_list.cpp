// The recording list the companion sends: rows read from a logger's session
// list CSV (or rows of any texts and numbers) are written as JSON, and the
// text must read back as JSON holding every row, member for member.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording_list_json.h"
#include "stcp/session_list.h"
#include "telemetry/json/json.h"

namespace {

using namespace telemetry;
using namespace dravik;

// Unlike assert, this also stops in builds with NDEBUG, and the fuzzer reports the abort as a
// crash.
void require(bool ok) {
  if (!ok) std::abort();
}

// Texts come to the list as valid UTF-8: the session list is decoded so.
std::string text(FuzzedDataProvider& in) {
  // The limit is on raw bytes. Decoding can lengthen the text, since a single invalid byte becomes
  // the three bytes of U+FFFD.
  const std::string raw = in.ConsumeRandomLengthString(40);
  return decode_utf8_lossy({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

std::optional<double> number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return std::nullopt;
    case 1:
      return in.ConsumeFloatingPoint<double>();
    case 2:
      return in.ConsumeIntegral<std::int32_t>() / 1000.0;
    default: {
      // NAN and INFINITY have no JSON number form and must come back as null. -0.0 compares equal
      // to 0.0, so a lost sign would go unnoticed.
      static constexpr double kEdges[] = {1e16, 1e-7, -0.0, NAN, INFINITY, 1e21, 5.0, 123456.789};
      return in.PickValueInArray(kEdges);
    }
  }
}

// One draw per statement keeps the order fixed, so a saved input rebuilds the same row; reordering
// the lines changes what existing inputs mean. Fields not drawn here, such as
// partial_lap_max_speed, keep their defaults.
DeviceSession row_of(FuzzedDataProvider& in) {
  DeviceSession r;
  r.name = text(in);
  r.size = in.ConsumeIntegral<std::uint64_t>();
  r.date = text(in);
  r.time = text(in);
  r.laps = in.ConsumeIntegral<std::uint32_t>();
  r.best_lap = in.ConsumeIntegral<std::uint32_t>();
  r.best_time_ms = in.ConsumeIntegral<std::uint32_t>();
  r.driver = text(in);
  r.track = text(in);
  r.max_speed = number(in);
  r.max_speed_raw = text(in);
  r.track_lat = number(in);
  r.track_lon = number(in);
  r.partial_lap_name = text(in);
  return r;
}

// The member must be present even when there is no value, and then hold null. Finite numbers are
// compared exactly, so the written digits must be enough to restore the same double.
void check_number(const json::Value* v, const std::optional<double>& expected) {
  require(v != nullptr);
  if (!expected || !std::isfinite(*expected)) return require(v->is_null());
  require(v->is_number() && v->as_number().as_f64() == *expected);
}

void check_text(const json::Value* v, const std::string& expected) {
  require(v != nullptr && v->is_string() && v->as_string() == expected);
}

void check_list(std::span<const DeviceSession> rows) {
  const std::string written = write_recording_list(rows);
  auto tree = json::parse(written);
  require(tree.has_value() && tree->is_array() && tree->as_array().size() == rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Value& v = tree->as_array()[i];
    const DeviceSession& r = rows[i];
    // Absent values do not shorten the object. A member added to or removed from the written row
    // needs this count changed.
    require(v.is_object() && v.as_object().size() == 27);
    check_text(v.find("name"), r.name);
    check_text(v.find("date"), r.date);
    check_text(v.find("driver"), r.driver);
    check_text(v.find("max_speed_raw"), r.max_speed_raw);
    check_text(v.find("partial_lap_max_speed"), r.partial_lap_max_speed);
    // Compared as an unsigned integer because a double cannot hold every 64-bit size:
    // 9007199254740993 would round to 9007199254740992.
    const json::Value* size = v.find("size");
    require(size != nullptr && size->is_number() &&
            size->as_number().kind == json::Number::Kind::Unsigned &&
            size->as_number().u == r.size);
    check_number(v.find("max_speed"), r.max_speed);
    check_number(v.find("track_lat"), r.track_lat);
    check_number(v.find("track_lon"), r.track_lon);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The lowest bit of the first byte picks the route: odd builds rows directly, even reads the
  // rest as CSV.
  if (data[0] & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    std::vector<DeviceSession> rows;
    while (in.remaining_bytes() > 0 && rows.size() < 16) rows.push_back(row_of(in));
    check_list(rows);
    return 0;
  }
  // The logger's own CSV, as the device link reads it.
  auto rows = parse_session_list(false, std::span<const std::uint8_t>(data + 1, size - 1));
  // A refused list is a valid outcome, so there is nothing to check then.
  if (rows) check_list(*rows);
  return 0;
}
