// The RaceBox packet reader, capture import and memory split on arbitrary
// bytes; the packet reader also in chunks cut by the input's first byte.
#include <cstddef>
#include <cstdint>
#include <span>

#include "telemetry/racebox/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto c = import_racebox_session(bytes)) racebox_capture_channels(*c);
  if (auto parts = read_racebox_packets(bytes))
    for (const auto& p : *parts) (void)parse_racebox_recording(p);
  if (size > 0) {
    const std::size_t chunk = 1 + data[0] % 97;
    RaceBoxPacketReader reader;
    for (std::size_t at = 1; at < size; at += chunk)
      for (const auto& packet :
           feed_racebox_bytes(reader, bytes.subspan(at, std::min(chunk, size - at))))
        if (auto m = decode_racebox_data_message(packet)) {
          racebox_utc_ms(*m);
          racebox_utc_text(*m);
        }
  }
  return 0;
}
