/*
 * Derives a text key for a recording from its content: container, counted laps, GPS span and first
 * fix, channel names and the recording digest. The payload function writes these as compact JSON
 * in a fixed order, and semantic_fingerprint hashes that text with SHA-256. Laps and names are
 * sorted first, so their order in the capture has no effect. Any change to the payload's layout,
 * rounding or escaping changes the resulting fingerprints.
 */
#include "telemetry/parsers/semantic_fingerprint.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "gps/fix_rules.h"
#include "telemetry/lap_stream/lap_stream.h"
#include "telemetry/util/sha256.h"
#include "util/numeric.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

// The GPS-derived channels of the VBO reader, by long and short name.
std::string_view container_text(CaptureContainer container) {
  switch (container) {
    case CaptureContainer::Aim:
      return "aim";
    case CaptureContainer::Vbo:
      return "vbo";
    default:
      return "csv";
  }
}

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and fall into the
    // control-character branch without this cast.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// Gives the trimmed short name of each channel, or the trimmed long name when the short one is
// blank; channels with neither are skipped. GPS-derived channels are left out for Vbo only.
std::vector<std::string> fingerprint_channel_names(std::span<const Channel> channels,
                                                   CaptureContainer container) {
  std::vector<std::string> names;
  for (const Channel& c : channels) {
    if (container == CaptureContainer::Vbo && is_gps_channel_name(c.short_name, c.long_name))
      continue;
    std::string_view name = trim_unicode_whitespace(c.short_name);
    if (name.empty()) name = trim_unicode_whitespace(c.long_name);
    if (name.empty()) continue;
    names.emplace_back(name);
  }
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// None without a recording digest, and none when the capture has neither a usable fix nor a
// counted lap.
std::optional<std::string> semantic_fingerprint_payload(const CaptureTelemetry& capture,
                                                        CaptureContainer container) {
  if (!capture.recording_digest) return std::nullopt;
  std::vector<std::pair<std::uint16_t, std::int64_t>> laps;
  for (const Lap& lap : capture.laps)
    if (lap.number != 0 && lap.time_ms > 0) laps.emplace_back(lap.number, lap.time_ms);
  // Pairs compare by lap number, then by time, so laps sharing a number also get a fixed order.
  std::stable_sort(laps.begin(), laps.end());

  // The first and last usable fixes as a stable sort by time would order
  // them: the earliest time (the first in the list on a tie) and the latest
  // (the last on a tie).
  const GPSPoint* first = nullptr;
  const GPSPoint* last = nullptr;
  for (const GPSPoint& p : capture.gps_points) {
    if (!is_usable_gps_fix(p)) continue;
    if (first == nullptr || p.timestamp_ms < first->timestamp_ms) first = &p;
    if (last == nullptr || p.timestamp_ms >= last->timestamp_ms) last = &p;
  }
  // The first usable fix sets both pointers, so testing `first` also covers `last`.
  if (first == nullptr && laps.empty()) return std::nullopt;

  std::string out = "{\"container\":";
  write_string(out, container_text(container));
  out += ",\"laps\":[";
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (i) out.push_back(',');
    out += cat('[', laps[i].first, ',', laps[i].second, ']');
  }
  out += "],\"span_ms\":";
  if (first == nullptr) {
    out += "0,\"first_fix\":null";
  } else {
    // Coordinates are rounded to four decimals and written as integers: 51.5 becomes 515000.
    out += cat(saturating_sub(last->timestamp_ms, first->timestamp_ms), ",\"first_fix\":[",
               round_to<std::int64_t>(first->latitude * 10000.0), ',',
               round_to<std::int64_t>(first->longitude * 10000.0), ']');
  }
  out += ",\"channels\":[";
  const auto names = fingerprint_channel_names(capture.channels, container);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.push_back(',');
    write_string(out, names[i]);
  }
  out += "],\"recording_trace\":\"";
  out += hex_lower(capture.recording_digest->data(), capture.recording_digest->size());
  out += "\"}";
  return out;
}

std::optional<std::string> semantic_fingerprint(const CaptureTelemetry& capture,
                                                CaptureContainer container) {
  const auto payload = semantic_fingerprint_payload(capture, container);
  if (!payload) return std::nullopt;
  const auto digest = sha256(*payload);
  // The prefix and 64 hex digits make 69 characters.
  return "sem2:" + hex_lower(digest.data(), digest.size());
}

}  // namespace telemetry
