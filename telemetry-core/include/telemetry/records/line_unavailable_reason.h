// Why a GPS line comparison is unavailable: shared by the GPS line quality
// and the racing-line records that carry it.
// The JSON schemas and codecs of these records: records/line_unavailable_reason_json.h.
#pragma once

#include <cstdint>

namespace telemetry {

enum class LineUnavailableReason : std::uint8_t {
  SampleRate,
  GpsDrift,
  GpsDriftUnknown,
  GpsJitterUnknown,
  TooFewLaps,
  NoTurn,
  Unmatched,
  NoEdges,
  EdgeSource,
  EdgeCoverage,
  Registration,
  EdgesDisagree,
};

}  // namespace telemetry
