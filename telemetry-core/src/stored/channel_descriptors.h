// The channel descriptors a stored analysis lap lists for its native
// channels, checked member by member and rebuilt with exactly the ten known
// members in a fixed order (key, index, sourceId, shortName, longName, unit,
// samplePeriodUs, decoderType, measurementCode, interpolation). Members of
// another name are dropped; one member of the wrong form refuses the whole
// descriptor. Nothing here reports a reason: a refusal is an empty result.
#pragma once

#include <optional>

#include "telemetry/stored/analysis_payload.h"

namespace telemetry {

// A whole number from 0 to 2^53 - 1 (negative zero counts as 0); none for
// anything else, a text holding digits included.
std::optional<double> read_whole_number(const PayloadValue& v);

// The normalized descriptor (an object payload value), or none when the
// value is not an object or a member fails its rule.
std::optional<PayloadValue> normalize_channel_descriptor(const PayloadValue& v);

// The member copiers: each appends its member to `out` (or leaves an
// optional member out when the source lacks it) and returns false when the
// member fails its rule.
bool copy_descriptor_text(const PayloadValue::Map& src, std::string_view key,
                          PayloadValue::Map& out);
bool copy_descriptor_unit(const PayloadValue::Map& src, PayloadValue::Map& out);
bool copy_descriptor_sample_period(const PayloadValue::Map& src, PayloadValue::Map& out);
bool copy_descriptor_decoder_type(const PayloadValue::Map& src, PayloadValue::Map& out);
bool copy_descriptor_measurement_code(const PayloadValue::Map& src, PayloadValue::Map& out);
bool copy_descriptor_interpolation(const PayloadValue::Map& src, PayloadValue::Map& out);

}  // namespace telemetry
