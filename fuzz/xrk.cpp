// Fuzz target of the XRK and XRZ entry points. The first byte picks the
// entry: raw XRK, the signature dispatch, or XRZ inflation of the rest (with
// a zlib header put in front when the input lacks one, so that the deflate
// decoder and the damage handling see arbitrary streams).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parsers/xrk/inflate.h"
#include "parsers/xrk/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)telemetry::read_xrk_buffer(rest);
      break;
    case 1:
      (void)telemetry::read_xrk_recording(rest);
      break;
    case 2: {
      std::vector<std::uint8_t> z = {0x78, 0x9C};
      z.insert(z.end(), rest.begin(), rest.end());
      (void)telemetry::read_xrk_recording(z);
      break;
    }
    default: {
      auto inflater = telemetry::xrk::XrzInflater::inflating();
      std::size_t delivered = 0;
      const telemetry::xrk::XrzConsumer count = [&](std::span<const std::uint8_t> b) {
        delivered += b.size();
      };
      const std::size_t half = rest.size() / 2;
      inflater.push(rest.first(half), count);
      inflater.push(rest.subspan(half), count);
      inflater.finish(count);
      break;
    }
  }
  return 0;
}
