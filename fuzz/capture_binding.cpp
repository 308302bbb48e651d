// Capture binding over arbitrary bytes: the first byte picks the file name,
// the second the length of the options text that follows (0 uses the
// "parsed" timing), the rest is the capture file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "telemetry/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
  if (size < 2) return 0;
  static constexpr const char* kNames[] = {"a.csv", "a.VBO",     "a.cir", "a.xrk",
                                           "a.xrz", "a.racebox", "a.txt"};
  const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const std::size_t options_size = std::min<std::size_t>(data[1], size - 2);
  std::string_view options(reinterpret_cast<const char*>(data + 2), options_size);
  if (options.empty()) options = R"({"version":1,"timing":{"kind":"parsed"}})";
  const std::span<const std::uint8_t> bytes(data + 2 + options_size, size - 2 - options_size);
  (void)produce_capture_binding(bytes, name, options);
  return 0;
}
