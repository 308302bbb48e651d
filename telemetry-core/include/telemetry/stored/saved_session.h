// A saved session as the web application hands it back: one row per lap,
// each row's stored analysis payload cut into text chunks with a header per
// chunk, the lap summaries, the capture context and an optional preferred
// order of reference laps. Rows, summaries and headers stay untyped payload
// values; the lenient reading rules below interpret their members.
// The JSON schemas and codecs of these records: stored/saved_session_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/json/core.h"
#include "telemetry/stored/analysis_payload.h"

namespace telemetry {

struct SessionPayload {
  std::vector<PayloadValue> chunks;        // the payload's JSON text in pieces (texts)
  std::vector<PayloadValue> page_headers;  // one per chunk; may be empty
  friend bool operator==(const SessionPayload&, const SessionPayload&) = default;
};

struct SavedSession {
  std::vector<PayloadValue> rows;
  std::vector<SessionPayload> payloads;
  std::optional<PayloadValue> capture_context;
  std::vector<PayloadValue> lap_summaries;
  std::optional<std::vector<double>> reference_order;
  friend bool operator==(const SavedSession&, const SavedSession&) = default;
};

json::Result<SavedSession> saved_session_from_text(std::string_view text);

// The member `key` of an object (the first entry with that key), or null
// for a missing key or a value that is no object.
const PayloadValue* payload_member(const PayloadValue* v, std::string_view key);

// Truth value: missing, null, false, 0, NaN and the empty text are false;
// everything else is true.
bool payload_truthy(const PayloadValue* v);
// Number: null 0, booleans 0 and 1, a number itself, a text trimmed and read
// as a decimal (empty 0, unreadable NaN); missing, arrays and objects NaN.
double payload_number(const PayloadValue* v);
// Display text: "undefined", "null", "true"/"false", numbers in shortest
// form without exponent ("NaN", "inf", "-inf"), texts themselves, arrays
// and objects "[object Object]".
std::string payload_display_text(const PayloadValue* v);
// A copy of the value, or `fallback` when it is missing or null.
PayloadValue payload_value_or(const PayloadValue* v, const PayloadValue& fallback);
// Lap-number equality: both null, the same boolean, equal numbers or both
// NaN, texts with the same bytes; arrays and objects never equal.
bool lap_numbers_equal(const PayloadValue& a, const PayloadValue& b);
// Saturating conversion toward zero: NaN 0, beyond the range its bounds.
std::int64_t lap_time_key(double ms);

// A row whose `lapNumber` and `lapTimeMs` both read as numbers above 0.
bool json_lap_number(const PayloadValue& row);
// An object row with truthy `hasTelemetry` and `valid` that is a timed lap.
bool is_valid_telemetry_row(const PayloadValue& row);

}  // namespace telemetry
