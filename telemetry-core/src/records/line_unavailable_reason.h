// Why a GPS line comparison is unavailable: shared by the GPS line quality
// and the racing-line records that carry it.
#pragma once

#include <cstdint>

#include "json/schema.h"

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

namespace telemetry::json {
TELEMETRY_JSON_ENUM(LineUnavailableReason, "sample_rate", "gps_drift", "gps_drift_unknown",
                    "gps_jitter_unknown", "too_few_laps", "no_turn", "unmatched", "no_edges",
                    "edge_source", "edge_coverage", "registration", "edges_disagree");
}  // namespace telemetry::json
