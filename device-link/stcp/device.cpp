/*
 * Turns the logger's replies into file entries and paths. A listing passes through the same
 * splitter twice: the reply is cut into records, then the value of each "FLE" record is cut again
 * into its fields. Records are views into the reply, so the reply stays in a local variable until
 * the entries have copied their text out. The path lookup scans for printable text instead of
 * records. Listing the recorded files chains both commands: the path found by the first is the
 * folder for the second, and a failure of either goes back to the caller.
 */
#include "stcp/device.h"

#include <cstring>

#include "stcp/client.h"
#include "util/text.h"

namespace dravik {

using namespace ::telemetry;

namespace {

constexpr std::uint32_t kMaxRecordValue = 2147483647;

// Includes 0x85 and 0xA0, which are spaces in Latin-1 but can be continuation bytes in UTF-8, so
// text has to be trimmed before it is converted.
bool is_latin1_space(std::uint8_t b) {
  return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0x85 || b == 0xA0;
}

// A Latin-1 byte equals its code point, so values from 0x80 up need exactly two UTF-8 bytes: 0xE9
// becomes 0xC3 0xA9.
void append_latin1(std::string& out, std::uint8_t b) {
  if (b < 0x80) {
    out.push_back(static_cast<char>(b));
  } else {
    out.push_back(static_cast<char>(0xC0 | (b >> 6)));
    out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
}

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && is_latin1_space(static_cast<std::uint8_t>(s.front())) &&
         static_cast<std::uint8_t>(s.front()) < 0x80)
    s.remove_prefix(1);
  while (!s.empty() && is_latin1_space(static_cast<std::uint8_t>(s.back())) &&
         static_cast<std::uint8_t>(s.back()) < 0x80)
    s.remove_suffix(1);
  return std::string(s);
}

std::string preview(const Bytes& data) { return hex_preview_limited(data, 64); }

}  // namespace

std::vector<DeviceRecord> split_device_records(std::span<const std::uint8_t> b) {
  std::vector<DeviceRecord> out;
  const std::size_t size = b.size();
  std::size_t i = 0;
  // A match moves i to size at most and a miss moves it by one, so this unsigned subtraction
  // cannot wrap.
  while (size - i >= 12 && i < size) {
    if (b[i] == '<' && b[i + 1] == 'h' && b[i + 11] == '>') {
      const std::uint32_t v = read_u32_le(b, i + 6);
      // A record takes 20 bytes besides its value, 12 before and 8 after. The sum is made in 64
      // bits so that a huge length cannot wrap, and it must pass before any closing byte is read.
      if (v <= kMaxRecordValue && static_cast<std::uint64_t>(i) + v + 20 <= size) {
        const std::size_t t = i + 12 + v;
        // The closing part repeats the tag; the two bytes between that tag and the final '>' are
        // not compared.
        if (b[t] == '<' && std::memcmp(b.data() + t + 1, b.data() + i + 2, 4) == 0 &&
            b[t + 7] == '>') {
          out.push_back({b.subspan(i + 2, 4), b.subspan(i + 12, v)});
          i = t + 8;
          continue;
        }
      }
    }
    // Step one byte, not past the whole failed record, so that intact records inside it are still
    // found.
    ++i;
  }
  return out;
}

bool record_tag_is(std::span<const std::uint8_t> tag, std::string_view text) {
  std::size_t n = 0;
  while (n < tag.size() && tag[n] != 0 && tag[n] != ' ') ++n;
  // Comparing lengths first lets "SZ" match a padded "SZ  " while "S" does not. The zero case
  // keeps an empty span's pointer, which may be null, away from memcmp.
  return n == text.size() && (n == 0 || std::memcmp(tag.data(), text.data(), n) == 0);
}

std::string device_text(std::span<const std::uint8_t> bytes) {
  std::size_t end = 0;
  while (end < bytes.size() && bytes[end] != 0) ++end;
  std::size_t start = 0;
  while (start < end && is_latin1_space(bytes[start])) ++start;
  while (end > start && is_latin1_space(bytes[end - 1])) --end;
  std::string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) append_latin1(out, bytes[i]);
  return out;
}

std::optional<DeviceFileEntry> parse_device_records(std::span<const std::uint8_t> value) {
  DeviceFileEntry entry;
  for (const DeviceRecord& r : split_device_records(value)) {
    if (record_tag_is(r.tag, "N")) {
      entry.name = device_text(r.value);
    } else if (record_tag_is(r.tag, "SZ")) {
      const std::size_t n = r.value.size();
      bool binary = false;
      // Four or eight bytes count as a binary number only if at least one is outside printable
      // ASCII; "1234" is read as decimal text.
      if (n == 4 || n == 8) {
        for (std::uint8_t c : r.value) binary = binary || c < 32 || c > 126;
      }
      if (binary) {
        std::uint64_t v = 0;
        // Runs from the last byte down because the number is little-endian: 10 27 00 00 gives
        // 0x2710, which is 10000.
        for (std::size_t k = n; k-- > 0;) v = (v << 8) | r.value[k];
        entry.size = v;
      } else {
        const std::string text = device_text(r.value);
        std::uint64_t v = 0;
        bool ok = !text.empty();
        for (char c : text) {
          // The digit test comes first, so the subtraction below stays within 0 to 9. Any other
          // character, or a value beyond 64 bits, makes the size 0 but keeps the entry.
          if (c < '0' || c > '9' || __builtin_mul_overflow(v, 10u, &v) ||
              __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) {
            ok = false;
            break;
          }
        }
        entry.size = ok ? v : 0;
      }
    } else if (record_tag_is(r.tag, "TMD")) {
      entry.date = device_text(r.value);
    } else if (record_tag_is(r.tag, "TMT")) {
      entry.time = device_text(r.value);
    }
  }
  // A repeated field replaces the earlier one, so a blank later name also drops the entry.
  if (entry.name.empty()) return std::nullopt;
  return entry;
}

std::expected<std::vector<DeviceFileEntry>, TelemetryError> list_device_folder(
    StcpClient& client, const std::string& path) {
  auto data = send_command_with_argument(client, kCmdFolderListing, as_bytes(path),
                                         "the listing of " + path);
  if (!data) return std::unexpected(data.error());
  std::vector<DeviceFileEntry> entries;
  for (const DeviceRecord& r : split_device_records(*data)) {
    if (!record_tag_is(r.tag, "FLE")) continue;
    if (auto e = parse_device_records(r.value)) entries.push_back(std::move(*e));
  }
  // An empty reply is an empty folder, but bytes that yield no named file are an error.
  if (entries.empty() && !data->empty())
    return std::unexpected(
        TelemetryError::connection(cat("Could not read the listing of ", path, " (", data->size(),
                                       " bytes: ", preview(*data), ")")));
  return entries;
}

std::expected<std::string, TelemetryError> lookup_device_path(StcpClient& client,
                                                              const std::string& name) {
  const std::string argument = "," + name;
  auto data = send_command_with_argument(client, kCmdPathLookup, as_bytes(argument),
                                         "the path lookup for " + name);
  if (!data) return std::unexpected(data.error());
  std::optional<std::string> best;
  std::size_t i = 0;
  const Bytes& d = *data;
  while (i < d.size()) {
    if (d[i] < 32 || d[i] > 126) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < d.size() && d[j] >= 32 && d[j] <= 126) ++j;
    const std::string run =
        trim_ascii(std::string_view(reinterpret_cast<const char*>(d.data() + i), j - i));
    // The longest trimmed run holding ':' or '/' wins, and on equal length the later one does.
    if (run.find_first_of(":/") != std::string::npos && (!best || run.size() >= best->size()))
      best = run;
    i = j;
  }
  if (!best)
    return std::unexpected(TelemetryError::connection(cat(
        "The device returned no path for ", name, " (", d.size(), " bytes: ", preview(d), ")")));
  return *best;
}

std::expected<std::vector<DeviceFileEntry>, TelemetryError> list_recorded_files(
    StcpClient& client) {
  auto path = lookup_device_path(client, "recorded");
  if (!path) return std::unexpected(path.error());
  return list_device_folder(client, *path);
}

}  // namespace dravik
