// Every member of a capture record as one text, for tests that pin a whole
// read by its size and SHA-256 digest. Doubles are written to 17 significant
// digits so that any change of a value shows. Header-only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "telemetry/records/capture.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/util/sha256.h"
#include "util/text.h"

namespace telemetry::testing {

// Seventeen significant digits tell any two different finite doubles apart: 0.1 comes out as
// 0.10000000000000001. The leading space parts the value from whatever was written before it.
inline void dump_double(std::string& out, double v) {
  char b[40];
  std::snprintf(b, sizeof b, " %.17g", v);
  out += b;
}

// An absent value still takes its place as a dash, so it can't be taken for a present 0 and the
// values after it keep their column.
inline void dump_optional(std::string& out, const std::optional<double>& v) {
  if (v)
    dump_double(out, *v);
  else
    out += " -";
}

// Puts the record's JSON first, then lines opened by a letter for the kind of entry. A change of
// order, spacing or number format here changes the pinned digests even when the record is the
// same.
inline std::string capture_dump(const CaptureTelemetry& c) {
  std::string out = serialize_capture_telemetry(c);
  out += "\n";
  for (const GPSPoint& p : c.gps_points) {
    out += cat("P ", p.timestamp_ms);
    dump_double(out, p.latitude);
    dump_double(out, p.longitude);
    dump_optional(out, p.altitude);
    dump_optional(out, p.speed);
    dump_optional(out, p.heading);
    dump_optional(out, p.position_accuracy);
    dump_optional(out, p.speed_accuracy);
    dump_optional(out, p.velocity_x);
    dump_optional(out, p.velocity_y);
    dump_optional(out, p.velocity_z);
    dump_optional(out, p.pdop);
    // Widening to a signed 64-bit value keeps -1 as the mark of an absent itow; next to an
    // unsigned 32-bit value it would turn into 4294967295.
    out += cat(" ", p.itow ? std::int64_t{*p.itow} : -1, " ",
               p.week_number ? int{*p.week_number} : -1);
    out += cat(" ", p.satellites ? int{*p.satellites} : -1, " ", p.fix ? int{*p.fix} : -1, "\n");
  }
  for (const auto& [name, s] : c.channel_series) {
    out += cat("S ", name, " n", s.size());
    for (const TimedSample& x : s) {
      out += cat(" ", x.timestamp_ms);
      dump_double(out, x.value);
    }
    out += "\n";
  }
  for (const auto& [name, key] : c.channel_keys) out += "K " + name + " " + key + "\n";
  for (const auto& [name, origin] : c.channel_origins)
    out += cat("O ", name, " ", static_cast<int>(origin), "\n");
  // Legacy records and native series enter this line by their count alone.
  out += cat("T ", c.time_origin_ms, " L ", c.legacy_records.size(), " N ", c.native_series.size(),
             "\n");
  if (c.lap_detection_windows) {
    for (const LapDetectionWindow& w : *c.lap_detection_windows) {
      out += "W";
      dump_double(out, w.lower);
      dump_double(out, w.upper);
      out += cat(" n", w.times.size());
      for (double t : w.times) dump_double(out, t);
      out += "\n";
    }
  }
  if (c.recording_digest)
    for (std::uint8_t b : *c.recording_digest) out += cat(" ", int{b});
  return out;
}

// "size:sha256-hex" of the dump.
inline std::string capture_fingerprint(const CaptureTelemetry& c) {
  const std::string dump = capture_dump(c);
  static const char* digits = "0123456789abcdef";
  std::string s = cat(dump.size(), ":");
  // Each digest byte gives two digits, high half first: 0xAF gives 10 and 15, so "af".
  for (std::uint8_t b : sha256(dump)) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace telemetry::testing
