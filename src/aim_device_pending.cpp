// Stands in for the AiM device link until it is part of the build: every
// operation fails with a plain text, so the companion answers 502 and says why.
#include "recording_device.h"

namespace telemetry {
namespace {

constexpr std::string_view kUnavailable = "AiM device link not available in this build";

class UnavailableDevice final : public RecordingDevice {
 public:
  std::expected<std::vector<DeviceSession>, std::string> list(std::int32_t) override {
    return std::unexpected(std::string(kUnavailable));
  }
  std::expected<std::vector<std::uint8_t>, std::string> download(std::string_view) override {
    return std::unexpected(std::string(kUnavailable));
  }
};

}  // namespace

std::unique_ptr<RecordingDevice> make_aim_device(std::string) { return std::make_unique<UnavailableDevice>(); }

}  // namespace telemetry
