// The handling-balance request and its entry points. `balance_json` reads
// the request through its lazy view (records/balance_request_view.h): a
// light head of every lap, the choice of the laps the analysis uses, then
// in full only those laps and, of their raw channels, only the series the
// balance roles read. The typed entries take a decoded request.
// The JSON schemas and codecs of these records: analysis/balance/balance_request_json.h.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/balance/balance_channels.h"
#include "telemetry/analysis/balance/balance_lap.h"
#include "telemetry/analysis/balance/balance_result.h"
#include "telemetry/json/core.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/json/value.h"
#include "telemetry/records/balance_request_view.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct SessionAlignment {
  bool reversed = false;
  friend bool operator==(const SessionAlignment&, const SessionAlignment&) = default;
};

// A lap's alignment to the layout ("struct LapAlignment" in messages; the
// geometry's LapAlignment is another thing).
struct BalanceLapAlignment {
  std::optional<bool> reversed;
  std::optional<bool> covers_layout;
  friend bool operator==(const BalanceLapAlignment&, const BalanceLapAlignment&) = default;
};

struct BalanceRequest {
  std::vector<BalanceLap> laps;
  std::optional<ChannelMappings> mappings;
  std::optional<json::Value> brake_preparation;
  std::optional<bool> session_complete;
  std::vector<json::Value> coaching_turn_windows;
  json::KeyedMap<json::Value> coaching_turn_windows_by_lap;
  std::optional<SessionAlignment> alignment;
  json::KeyedMap<std::optional<BalanceLapAlignment>> lap_alignments;
};

json::Result<BalanceRequest> deserialize_balance_request(std::string_view text);

// A light balance lap from a lap's text: number, validity and points only.
BalanceLap read_lap_selection(std::string_view lap_text);
std::vector<MappingPoint> read_native_points(std::optional<std::string_view> points_text);

// Given a lap's position in the request, its full-rate fix bytes.
using FullRateBytesSource = std::function<std::optional<std::vector<std::uint8_t>>(std::size_t)>;

struct PreparedBalanceLaps {
  std::vector<LapTelemetryData> laps;
  std::vector<std::uint16_t> invalid_lap_numbers;
  std::optional<SteeringUnitProvenance> steering_provenance;
};

struct SessionBalanceRun {
  SessionBalance session;
  std::vector<std::pair<std::uint16_t, std::vector<BalanceTracePoint>>>
      traces;  // ascending lap number
};

// The laps the analysis takes: one per lap number, chosen among the laps
// with a usable number that their alignment admits (positions in request
// order).
std::vector<std::size_t> select_balance_laps(const BalanceRequest& request);

// The analysis prepares each chosen lap on one session axis at a cost of
// tens of microseconds and a few kilobytes even for a lap of three points,
// so a request choosing more laps than this is refused before any lap is
// prepared or decoded in full.
inline constexpr std::size_t kMaxBalanceLaps = 5000;

std::expected<std::string, std::string> balance_json(std::string_view request_text);
std::expected<std::optional<SessionBalanceRun>, std::string> balance_from_request(
    const BalanceRequest& request);
std::expected<PreparedBalanceLaps, std::string> prepare_balance_request(
    const BalanceRequest& request);

}  // namespace telemetry
