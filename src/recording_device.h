// The companion's view of the AiM logger: list the recordings, download one.
// The real implementation drives the device link over the logger's Wi-Fi;
// tests put a scripted device behind the same interface.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stcp/device_session.h"

namespace dravik {

class RecordingDevice {
 public:
  virtual ~RecordingDevice() = default;  // closes a device connection left open

  // The recordings on the logger. `utc_offset_minutes` (east positive) sets
  // the logger's clock during the exchange. Errors come back as one line of
  // text (the device link's error rendering); the caller logs it.
  virtual std::expected<std::vector<DeviceSession>, std::string> list(
      std::int32_t utc_offset_minutes) = 0;

  // The bytes of one recording, exactly as the logger stores it.
  virtual std::expected<std::vector<std::uint8_t>, std::string> download(std::string_view name) = 0;
};

// The device that talks to the logger at `host` (dotted-decimal IPv4). Builds
// the client only: nothing is opened or sent until `list` or `download`.
std::unique_ptr<RecordingDevice> make_aim_device(std::string host);

}  // namespace dravik
