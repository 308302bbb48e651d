// Taking a stored lap up again: one row of a saved session and its stored
// analysis payload (text chunks with a header per chunk) become a lap whose
// fields, columns and identity have been checked. Any failed check refuses
// the lap without a reason; an unusable accepted capture association only
// drops the association.
#pragma once

#include <optional>
#include <vector>

#include "telemetry/stored/analysis_payload.h"
#include "telemetry/stored/saved_session.h"

namespace telemetry {

inline constexpr std::size_t kMaxStoredPayloadBytes = 52428800;  // 50 MiB

struct TakenUpLap {
  LapFields fields;  // the checked plain fields, in their fixed order
  std::vector<PayloadPoint> points;
  std::optional<RawChannelSeries> raw_channels;
  std::optional<PayloadValue> native_channel_keys;  // an array of texts
  std::optional<PayloadValue> timing_source;
  std::optional<PayloadValue> timing_resolution_ms;
  std::optional<PayloadValue> accepted_capture_association;
  std::optional<PayloadValue> page_header;
  PayloadValue row;

  // The first lap field named `key`, or null.
  const PayloadValue* field(std::string_view key) const;
};

struct RowTimingFacts {
  std::optional<PayloadValue> timing_source;
  std::optional<PayloadValue> timing_resolution_ms;
};

std::optional<TakenUpLap> take_up_stored_lap(const PayloadValue& row,
                                             const SessionPayload& payload);

// `timingSource` and `timingResolutionMs` of the row, each absent when the
// row is no object, lacks the key or holds null.
RowTimingFacts row_timing_facts(const PayloadValue& row);

}  // namespace telemetry
