// The full-rate fix container comes back from storage: any bytes must decode
// to some contents without a crash or an allocation beyond the container's bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "telemetry/stored/full_rate_fixes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)telemetry::decode_full_rate_fixes(bytes);
  // The payload decoders are reached directly too, so the fuzzer need not
  // first build a valid zlib stream to exercise them.
  if (size > 0 && data[0] & 1)
    (void)telemetry::decode_fix_payload(bytes.subspan(1));
  else if (size > 0)
    (void)telemetry::decode_channel_payload(bytes.subspan(1));
  return 0;
}
