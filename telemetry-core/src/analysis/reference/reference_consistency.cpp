/*
 * Joins the two stages of the reference analysis, building the event table and computing
 * statistics from it, and offers them both on records and on JSON text. The text entries decode
 * the request, run the matching stage and write the answer, passing a decoding failure back as an
 * error. reference_stats_json starts from a table that the caller supplies, so it checks that
 * table where the others build it from laps.
 */
#include "telemetry/analysis/reference/reference_consistency.h"

#include "telemetry/analysis/reference/reference_records_json.h"
#include "telemetry/json/json.h"

#include "analysis/reference/reference_events.h"
#include "analysis/reference/reference_statistics.h"

namespace telemetry {

std::string ReferenceStatsError::to_string() const {
  if (const auto* e = std::get_if<json::Error>(&error)) return e->to_string();
  return std::string(reference_table_error_text(std::get<ReferenceTableError>(error)));
}

ReferenceEventTable reference_event_table(const ReferenceEventsRequest& request) {
  return build_reference_event_table(request.laps, request.reference_index, request.lap_ids,
                                     request.invalid_lap_numbers);
}

// lap_numbers and targets reach only the statistics; the table is built from the same four inputs
// as in reference_event_table.
ReferenceConsistencyResult reference_consistency(const ReferenceConsistencyRequest& request) {
  const ReferenceEventTable table = build_reference_event_table(
      request.laps, request.reference_index, request.lap_ids, request.invalid_lap_numbers);
  return reference_statistics(table, request.lap_numbers, request.targets);
}

std::expected<std::string, json::Error> reference_events_json(std::string_view request) {
  auto r = json::from_json_text<ReferenceEventsRequest>(request);
  if (!r) return std::unexpected(std::move(r.error()));
  return json::to_json_text(reference_event_table(*r));
}

std::expected<std::string, json::Error> reference_consistency_json(std::string_view request) {
  auto r = json::from_json_text<ReferenceConsistencyRequest>(request);
  if (!r) return std::unexpected(std::move(r.error()));
  return write_reference_consistency_result(reference_consistency(*r));
}

std::expected<std::string, ReferenceStatsError> reference_stats_json(std::string_view request) {
  // The size is tested before any parsing, so an oversized text costs no decoding. A text of
  // exactly the limit is still read.
  if (request.size() > kMaxReferenceStatsRequestBytes)
    return std::unexpected(ReferenceStatsError{ReferenceTableError::TooLarge});
  auto r = json::from_json_text<ReferenceStatsRequest>(request);
  if (!r) return std::unexpected(ReferenceStatsError{std::move(r.error())});
  auto result = check_reference_event_table(*r);
  if (!result) return std::unexpected(ReferenceStatsError{result.error()});
  return write_reference_consistency_result(*result);
}

}  // namespace telemetry
