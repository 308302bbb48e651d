// The capture record's JSON form: a capture read from a file (the first byte
// picks the reader, as the dispatch target does) or from JSON text is
// written, read back and written again, and both texts are the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "telemetry/json/json.h"
#include "telemetry/parsers/capture_file.h"
#include "telemetry/records/capture_json.h"

namespace {

using namespace telemetry;

void round_trip(const CaptureTelemetry& capture) {
  const std::string first = serialize_capture_telemetry(capture);
  auto again = json::from_json_text<CaptureTelemetry>(first);
  if (!again) std::abort();  // what was written must read
  if (serialize_capture_telemetry(*again) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kNames[] = {"a.csv", "a.vbo", "a.xrk", "a.racebox",
                                           "a.txt", "a.xrz", nullptr};
  const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  if (name == nullptr) {
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (auto capture = json::from_json_text<CaptureTelemetry>(text)) round_trip(*capture);
    return 0;
  }
  if (auto capture = open_capture_file(std::span<const std::uint8_t>(data + 1, size - 1), name))
    round_trip(*capture);
  return 0;
}
