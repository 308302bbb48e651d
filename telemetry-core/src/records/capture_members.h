// One-member writers of the session model: each writes its fixed key and the
// value by the value's own writer, null for an absent value, into an object
// the caller has opened.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "telemetry/json/writer.h"
#include "telemetry/records/capture.h"

namespace telemetry {

void serialize_sector_times_field(json::Writer& w, const std::vector<SectorTime>& v);  // Lap
void serialize_timing_source_field(json::Writer& w,
                                   const std::optional<LapTimingSource>& v);  // Lap
void serialize_session_data_field(json::Writer& w,
                                  const std::optional<Session>& v);  // SessionMetadata
void serialize_circuit_details_field(json::Writer& w,
                                     const std::optional<CircuitDetails>& v);    // SessionMetadata
void serialize_video_field(json::Writer& w, const std::optional<VideoInfo>& v);  // SessionMetadata
void serialize_offset_field(json::Writer& w, const std::optional<std::uint64_t>& v);  // Channel
void serialize_week_number_field(json::Writer& w,
                                 const std::optional<std::uint16_t>& v);  // GPSPoint

}  // namespace telemetry
