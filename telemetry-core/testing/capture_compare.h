// Where two capture records differ, member by member, for the tests and the
// fuzz target that read one recording on two roads. Header-only, so the fuzz
// build can use it without the testing library. Doubles compare equal when
// both are NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "telemetry/records/capture.h"
#include "telemetry/records/capture_json.h"

namespace telemetry::testing {

inline bool same_double(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

inline bool same_samples(const std::vector<TimedSample>& a, const std::vector<TimedSample>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].timestamp_ms != b[i].timestamp_ms || !same_double(a[i].value, b[i].value))
      return false;
  return true;
}

// The first member in which the two captures differ, or an empty text. With
// `ignore_metadata`, the metadata texts and the recording digest, which only
// the whole-file road of an XRK recording reads, are left out.
inline std::string capture_difference(const CaptureTelemetry& a, const CaptureTelemetry& b,
                                      bool ignore_metadata) {
  CaptureTelemetry pa = a.public_copy(true);
  CaptureTelemetry pb = b.public_copy(true);
  if (ignore_metadata) pa.metadata = pb.metadata = std::nullopt;
  const std::string ja = serialize_capture_telemetry(pa);
  const std::string jb = serialize_capture_telemetry(pb);
  if (ja != jb) {
    std::size_t i = 0;
    while (i < ja.size() && i < jb.size() && ja[i] == jb[i]) ++i;
    const std::size_t from = i > 80 ? i - 80 : 0;
    return "public members differ near: " + ja.substr(from, 160) + " | " + jb.substr(from, 160);
  }
  if (a.legacy_records.size() != b.legacy_records.size()) return "legacy record count";
  for (std::size_t i = 0; i < a.legacy_records.size(); ++i)
    if (!(a.legacy_records[i] == b.legacy_records[i])) return "legacy record " + std::to_string(i);
  if (a.native_series.size() != b.native_series.size()) return "native series count";
  for (std::size_t i = 0; i < a.native_series.size(); ++i) {
    if (!(a.native_series[i].descriptor == b.native_series[i].descriptor))
      return "native descriptor " + a.native_series[i].descriptor.key;
    if (!same_samples(a.native_series[i].samples, b.native_series[i].samples))
      return "native samples " + a.native_series[i].descriptor.key;
  }
  if (a.channel_series.size() != b.channel_series.size()) return "channel series count";
  for (auto ia = a.channel_series.begin(), ib = b.channel_series.begin();
       ia != a.channel_series.end(); ++ia, ++ib) {
    if (ia->first != ib->first) return "channel series name " + ia->first + " / " + ib->first;
    if (!same_samples(ia->second, ib->second)) return "channel series samples " + ia->first;
  }
  if (a.channel_keys != b.channel_keys) return "channel keys";
  if (a.channel_origins != b.channel_origins) return "channel origins";
  if (a.time_origin_ms != b.time_origin_ms) return "time origin";
  if (!ignore_metadata && a.recording_digest != b.recording_digest) return "recording digest";
  return {};
}

}  // namespace telemetry::testing
