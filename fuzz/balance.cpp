// The handling-balance request over arbitrary text: whatever the request
// holds, balance_json answers with a result text or an error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "telemetry/analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)telemetry::balance_json(text);
  return 0;
}
