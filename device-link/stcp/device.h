// Tagged device records: the frame layout reused inside command data. A
// folder listing holds one "FLE" record per file, each holding records for
// the file's name ("N"), size ("SZ"), date ("TMD") and time ("TMT"). Also
// the folder listing and path lookup commands built on them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stcp/framing.h"
#include "telemetry/error/error.h"

namespace dravik {

using namespace ::telemetry;

class StcpClient;

struct DeviceRecord {
  std::span<const std::uint8_t> tag;  // 4 bytes
  std::span<const std::uint8_t> value;
};

struct DeviceFileEntry {
  std::string name;
  std::string date;
  std::string time;
  std::uint64_t size = 0;
  friend bool operator==(const DeviceFileEntry&, const DeviceFileEntry&) = default;
};

// The well-formed records in order; bytes between records are stepped over.
// The records view `bytes`, which must outlive them.
std::vector<DeviceRecord> split_device_records(std::span<const std::uint8_t> bytes);
// The tag's text is its bytes up to the first zero byte or space.
bool record_tag_is(std::span<const std::uint8_t> tag, std::string_view text);
// Bytes up to the first zero byte, as Latin-1, trimmed of white space.
std::string device_text(std::span<const std::uint8_t> bytes);
// The entry of one "FLE" record's value; absent without a name.
std::optional<DeviceFileEntry> parse_device_records(std::span<const std::uint8_t> value);

std::expected<std::vector<DeviceFileEntry>, TelemetryError> list_device_folder(
    StcpClient& client, const std::string& path);
std::expected<std::string, TelemetryError> lookup_device_path(StcpClient& client,
                                                              const std::string& name);
std::expected<std::vector<DeviceFileEntry>, TelemetryError> list_recorded_files(StcpClient& client);

}  // namespace dravik
