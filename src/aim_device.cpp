// The companion's RecordingDevice over the device link: each operation
// connects (waking the logger when needed), does its work and always
// disconnects, so a connection never outlives one device job.
#include "recording_device.h"

#include "stcp/client.h"

namespace dravik {
namespace {

class AimDevice final : public RecordingDevice {
 public:
  explicit AimDevice(std::string host) : client_(std::move(host)) {}

  std::expected<std::vector<DeviceSession>, std::string> list(
      std::int32_t utc_offset_minutes) override {
    // The offset stays stored for later operations, as the prelude's clock uses it.
    client_.utc_offset_minutes = utc_offset_minutes;
    auto rows = [&]() -> std::expected<std::vector<DeviceSession>, TelemetryError> {
      if (auto c = connect_device(client_, true); !c) return std::unexpected(c.error());
      return list_device_sessions(client_);
    }();
    disconnect_device(client_);
    if (!rows) return std::unexpected(rows.error().to_string());
    return std::move(*rows);
  }

  std::expected<std::vector<std::uint8_t>, std::string> download(std::string_view name) override {
    auto bytes = [&]() -> std::expected<Bytes, TelemetryError> {
      if (auto c = connect_device(client_, true); !c) return std::unexpected(c.error());
      return download_session(client_, std::string(name), nullptr);
    }();
    disconnect_device(client_);
    if (!bytes) return std::unexpected(bytes.error().to_string());
    return std::move(*bytes);
  }

 private:
  StcpClient client_;
};

}  // namespace

std::unique_ptr<RecordingDevice> make_aim_device(std::string host) {
  return std::make_unique<AimDevice>(std::move(host));
}

}  // namespace dravik
