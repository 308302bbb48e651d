// The accepted capture association of a stored analysis lap: the record
// that ties the lap to the capture it was produced from (its SHA-256
// receipts as lowercase hexadecimal digests), the lap window inside it and
// the timing accepted for it. Read from a payload value, checked member by
// member and given back in one normalized form with its members in a fixed
// order; a record that fails any check becomes null. No digest is
// recomputed: receipts are checked for their form and for agreement between
// the envelope and its capture binding.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "telemetry/stored/analysis_payload.h"

namespace telemetry {

// The normalized association (an object), or null when any check fails.
PayloadValue read_accepted_capture_association(const PayloadValue& v);

// The normalized capture binding (snake_case members), or none.
std::optional<PayloadValue> read_capture_binding(const PayloadValue& v);

// True when the value is a text of `min` to `max` characters (Unicode scalar
// values, not bytes), both included.
bool text_length_within(const PayloadValue& v, std::size_t min, std::size_t max);

// True when the value is a text of exactly 64 characters 0-9 or a-f.
bool is_digest_hex(const PayloadValue& v);

// For every (association key, binding key) pair: both members absent, or
// both present and equal scalars (numbers by value, NaN equal to nothing;
// arrays and objects never equal).
bool association_matches_binding(const PayloadValue::Map& association, const PayloadValue& binding);

}  // namespace telemetry
