// The brake rows of laps measured from one capture, for the web
// application's brake-channel preparation: which laps belong to one
// consistent preparation, the brake role assignments, the status of the
// prepared rows ("pending", failed, unavailable, incomplete, ready), the
// canonical text that identifies the preparation and, when the rows are
// ready, each lap's brake samples in a channel table keyed by lap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "telemetry/analysis/prepared_brake/prepared_brake.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/json/value.h"

namespace telemetry {

struct CaptureBrakeRowsRequest {
  std::optional<json::Value> assignments;  // role target → source channel name
  std::optional<json::Value> units;        // role target → unit
  std::vector<MeasuredLap> laps;
};

struct BrakeAssignmentRow {
  std::string source;
  std::optional<std::string> unit;
  std::string target;  // "brake" or "brake pressure"
  friend bool operator==(const BrakeAssignmentRow&, const BrakeAssignmentRow&) = default;
};

struct PreparedBrakeRow {
  std::optional<double> revision;
  std::optional<std::string> lap_id;
  std::optional<std::string> generation_id;
  std::optional<std::string> status;  // "pending", "failed", "prepared" or "unavailable"
  std::optional<std::string> reason;  // such as "source_too_large"
  std::optional<std::string> channel_label;
  std::optional<std::vector<std::uint8_t>> samples;  // 16-byte records
};

enum class CaptureBrakeStatusKind : std::uint8_t {
  Pending,
  Failed,
  Unavailable,
  Incomplete,
  Ready
};

struct CaptureBrakeStatus {
  CaptureBrakeStatusKind kind = CaptureBrakeStatusKind::Incomplete;
  std::string reason;  // of an unavailable status
  friend bool operator==(const CaptureBrakeStatus&, const CaptureBrakeStatus&) = default;
};

// One brake sample record: the two little-endian 64-bit words as the
// capture brake-input preparation wrote them, taken over unchanged.
struct BrakeSampleWords {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const BrakeSampleWords&, const BrakeSampleWords&) = default;
};

struct CaptureBrakeChannel {
  std::vector<BrakeSampleWords> samples;
  std::optional<double> revision;
  std::optional<std::string> generation_id;
  std::optional<std::string> channel_label;
  friend bool operator==(const CaptureBrakeChannel&, const CaptureBrakeChannel&) = default;
};

struct CaptureBrakeRows {
  std::string text;                              // the canonical text
  json::KeyedMap<CaptureBrakeChannel> channels;  // by lap id ("undefined" without one)
  std::optional<std::string> reason;
};

struct CaptureBrakeContextRow {
  std::vector<BrakeAssignmentRow> assignments;
  std::vector<std::pair<json::Value, json::Value>>
      laps;  // ("lapId", "generationId"), null when missing
  json::Value session_id;
};

// "pending", or the rows (absent for failed and incomplete rows and for laps
// without one capture or its context).
using CaptureBrakeRowsAnswer = std::variant<std::string, std::optional<CaptureBrakeRows>>;

CaptureBrakeRowsAnswer capture_brake_rows_json(const CaptureBrakeRowsRequest& request,
                                               std::span<const PreparedBrakeRow> rows,
                                               bool preparation_finished);

// Absent without a selected lap; the error text when the first selected lap
// carries no capture context.
std::optional<std::variant<std::string, CaptureBrakeContextRow>> capture_brake_row_for_context(
    const CaptureBrakeRowsRequest& request);

std::vector<BrakeAssignmentRow> brake_assignment_rows(const std::optional<json::Value>& assignments,
                                                      const std::optional<json::Value>& units);

CaptureBrakeStatus capture_brake_rows_status(std::span<const PreparedBrakeRow> rows);

}  // namespace telemetry
