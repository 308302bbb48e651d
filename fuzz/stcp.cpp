// The device link's readers of the logger's bytes: the frame scanner over a
// byte stream, the session-list CSV, and the tagged device records.
#include <cstddef>
#include <cstdint>
#include <span>

#include "stcp/device.h"
#include "stcp/framing.h"
#include "stcp/session_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
using namespace dravik;
  std::span<const std::uint8_t> bytes(data, size);

  // Scan the stream as the frame reader does: every step consumes bytes or
  // waits for more, and a complete frame lies inside the buffer.
  std::span<const std::uint8_t> rest = bytes;
  while (!rest.empty()) {
    const ScanResult r = scan_frame(rest);
    if (r.kind == ScanResult::Kind::NeedMore) break;
    std::size_t used = r.count;
    if (r.kind == ScanResult::Kind::Complete) {
      used = r.count + kFrameOverhead;
      if (used > rest.size()) __builtin_trap();
      (void)verify_frame_checksum(rest, static_cast<std::uint32_t>(r.count));
    }
    if (used == 0 || used > rest.size()) __builtin_trap();
    rest = rest.subspan(used);
  }

  (void)parse_session_list(false, bytes);

  for (const DeviceRecord& r : split_device_records(bytes)) {
    if (record_tag_is(r.tag, "FLE")) (void)parse_device_records(r.value);
  }
  (void)parse_device_records(bytes);
  return 0;
}
