// Reference consistency for hosts: the reference event table of a session's
// laps (reference_events_json, reference_event_table), its statistics with
// verdicts (reference_consistency_json, reference_consistency), and the
// statistics of a table the host kept (reference_stats_json), which is
// validated first. No state between calls.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "telemetry/analysis/reference/reference_records.h"
#include "telemetry/analysis/reference/reference_validation.h"
#include "telemetry/json/core.h"

namespace telemetry {

// The statistics entry's error: the JSON reader's (or writer's) error, or
// the first failed check of the supplied table. Shown as the inner text.
struct ReferenceStatsError {
  std::variant<json::Error, ReferenceTableError> error;
  std::string to_string() const;
  friend bool operator==(const ReferenceStatsError&, const ReferenceStatsError&) = default;
};

std::expected<std::string, json::Error> reference_events_json(std::string_view request);
std::expected<std::string, json::Error> reference_consistency_json(std::string_view request);
std::expected<std::string, ReferenceStatsError> reference_stats_json(std::string_view request);

ReferenceEventTable reference_event_table(const ReferenceEventsRequest& request);
ReferenceConsistencyResult reference_consistency(const ReferenceConsistencyRequest& request);

}  // namespace telemetry
