// The handling-balance entry points over arbitrary text. An input that
// starts with the byte 's' drives the balance snapshot with the rest of the
// input (no JSON text starts with it); any other input is a balance request
// as it stands. Whatever the text holds, each entry answers with a result
// text or an error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "telemetry/balance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.front() == 's') {
    (void)telemetry::balance_snapshot_json(text.substr(1));
  } else {
    (void)telemetry::balance_json(text);
  }
  return 0;
}
