// The module's own helpers behind telemetry/stored/stored_lap_checks.h: no host calls them, so they
// are declared here rather than in the public header.
#pragma once

#include "telemetry/stored/stored_lap_checks.h"

namespace telemetry {

// The nine plain fields of a payload lap, checked in their fixed order.
std::optional<LapFields> check_lap_fields(const PayloadLap& lap);

// An array whose elements are all texts, copied.
std::optional<PayloadValue> read_channel_key_texts(const PayloadValue& v);

// The lap's `lapNumber` and `lapTimeMs` must match the row's (both missing
// or equal scalars); gives the row's timing facts.
std::optional<RowTimingFacts> check_lap_identity(const PayloadValue* lap_number,
                                                 const PayloadValue* lap_time_ms,
                                                 const PayloadValue& row);

}  // namespace telemetry
