// The JSON form of the records in balance_request.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/balance/balance_lap_json.h"
#include "telemetry/analysis/balance/balance_result_json.h"
#include "telemetry/records/balance_request_view_json.h"
#include "telemetry/analysis/balance/balance_request.h"
#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/lap_telemetry_json.h"

namespace telemetry::json {

// Binds the balance request and its two alignment records to JSON by pairing member pointers with
// key strings. The keys are camelCase literals, so renaming a C++ member leaves the JSON
// unchanged, unlike the result records, whose keys come from the member names. Every field is
// kDefaulted, and the list macro at the end declares the three records for the library build.
template <>
struct Schema<SessionAlignment> {
  static constexpr std::string_view name = "SessionAlignment";
  static constexpr auto fields =
      field_list(field<&SessionAlignment::reversed>("reversed", kDefaulted));
};

template <>
struct Schema<BalanceLapAlignment> {
  // The schema name drops the type's "Balance" prefix, so searching for the C++ name will not find
  // this string.
  static constexpr std::string_view name = "LapAlignment";
  static constexpr auto fields =
      field_list(field<&BalanceLapAlignment::reversed>("reversed", kDefaulted),
                 field<&BalanceLapAlignment::covers_layout>("coversLayout", kDefaulted));
};

template <>
struct Schema<BalanceRequest> {
  using R = BalanceRequest;
  static constexpr std::string_view name = "BalanceRequest";
  // A member added to BalanceRequest needs its own entry here; nothing else in the schema picks it
  // up.
  static constexpr auto fields =
      field_list(field<&R::laps>("laps", kDefaulted), field<&R::mappings>("mappings", kDefaulted),
                 field<&R::brake_preparation>("brakePreparation", kDefaulted),
                 field<&R::session_complete>("sessionComplete", kDefaulted),
                 field<&R::coaching_turn_windows>("coachingTurnWindows", kDefaulted),
                 field<&R::coaching_turn_windows_by_lap>("coachingTurnWindowsByLap", kDefaulted),
                 field<&R::alignment>("alignment", kDefaulted),
                 field<&R::lap_alignments>("lapAlignments", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_BALANCE_BALANCE_REQUEST_JSON_RECORDS(X) \
  X(SessionAlignment)                                              \
  X(BalanceLapAlignment)                                           \
  X(BalanceRequest)
// Expands the list once per record, so a new Schema above also needs its X(...) line.
TELEMETRY_ANALYSIS_BALANCE_BALANCE_REQUEST_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
