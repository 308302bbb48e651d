// The capture file dispatcher: the first byte picks the file name's
// extension, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "telemetry/parsers/capture_file.h"
#include "telemetry/parsers/semantic_fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
  if (size == 0) return 0;
  static constexpr const char* kNames[] = {"a.csv", "a.VBO",     "a.cir", "a.xrk",
                                           "a.xrz", "a.racebox", "a.txt", "xrk"};
  const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  auto capture = open_capture_file(std::span<const std::uint8_t>(data + 1, size - 1), name);
  if (capture) semantic_fingerprint(*capture, capture_container_kind(name));
  return 0;
}
