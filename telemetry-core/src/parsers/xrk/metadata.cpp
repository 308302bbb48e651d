/*
 * Collects the descriptive fields of a recording by looking up one tagged section after another.
 * Most are plain texts that go through the same lookup, where an absent and an empty section give
 * the same result. The source section is binary and needs its own range checks; it supplies the
 * serial number, and the device type when no text names one.
 */
#include "parsers/xrk/metadata.h"

#include <algorithm>
#include <vector>

#include "parsers/xrk/definitions.h"
#include "parsers/xrk/sections.h"
#include "util/text.h"

namespace telemetry::xrk {

std::optional<std::string> find_tag_text(const SectionBuffer& buffer, std::string_view pattern) {
  const Bytes data = buffer.data();
  const auto p = find_last_section(buffer, pattern);
  if (!p) return std::nullopt;
  // The length field is 6 bytes and the payload 12 bytes after the start of the section.
  const std::uint32_t length = load_u32(data.data() + *p + 6);
  const std::size_t payload = *p + 12;
  if (length == 0 || payload >= data.size()) return std::nullopt;
  std::string text = read_fixed_text(data, payload, length);
  if (text.empty()) return std::nullopt;
  return text;
}

SessionMetadata read_xrk_metadata(Bytes data) { return read_xrk_metadata(SectionBuffer(data)); }

SessionMetadata read_xrk_metadata(const SectionBuffer& buffer) {
  const Bytes data = buffer.data();
  SessionMetadata m;
  if (const auto date = find_tag_text(buffer, "<hTMD")) {
    const std::string time = find_tag_text(buffer, "<hTMT").value_or("");
    // Needs at least ten characters, so "3/15/2024" gives no date.
    if (date->size() > 9) {
      std::vector<std::string_view> parts;
      std::string_view rest = *date;
      while (true) {
        const std::size_t slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      if (parts.size() == 3) {
        // Moves the year to the front: "03/15/2024" becomes "2024-03-15", followed by "T" and the
        // time if there is one.
        const std::string day = cat(parts[2], '-', parts[0], '-', parts[1]);
        m.created_at = time.empty() ? day : cat(day, 'T', time);
      }
    }
  }
  const auto vehicle = find_tag_text(buffer, "<hVEH");
  if (const auto t = find_tag_text(buffer, "<hVTY")) m.comments.push_back("Vehicle Type: " + *t);
  if (const auto t = find_tag_text(buffer, "<hMAN")) m.comments.push_back("Manufacturer: " + *t);
  if (const auto t = find_tag_text(buffer, "<hMOD")) m.comments.push_back("Model: " + *t);
  const auto name = find_tag_text(buffer, "<hCMP");
  const auto driver = find_tag_text(buffer, "<hRCR");
  m.device_type = find_tag_text(buffer, "<hNDV");
  if (const auto t = find_tag_text(buffer, "<hNTE")) m.comments.push_back("Note: " + *t);
  if (const auto p = find_last_section(buffer, "<hSRC")) {
    // Widened to 64 bits so that payload + length below cannot wrap around.
    const std::uint64_t length = load_u32(data.data() + *p + 6);
    const std::uint64_t payload = *p + 12;
    // Sixteen bytes cover the last field read, the serial number at offsets 12 to 15. The range
    // check must come before the comparison, which reads the payload.
    if (length >= 16 && payload + length <= data.size() &&
        std::equal(data.begin() + payload, data.begin() + payload + 3, "idn")) {
      const std::uint8_t* q = data.data() + payload;
      // A device text wins over the model code. An unlisted code leaves the type unset, while the
      // serial number is stored either way.
      if (!m.device_type) {
        const std::uint16_t model = load_u16(q + 6);
        if (model == 649) m.device_type = "MXP 1.3";
        if (model == 793) m.device_type = "MXm";
      }
      m.serial_number = cat(load_u32(q + 12));
    }
  }
  // One of the three texts is enough for a session; the others stay unset.
  if (vehicle || name || driver) {
    Session s;
    s.name = name;
    s.driver = driver;
    s.vehicle = vehicle;
    m.session_data = s;
  }
  return m;
}

}  // namespace telemetry::xrk
