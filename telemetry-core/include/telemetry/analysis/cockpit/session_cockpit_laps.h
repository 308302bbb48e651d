// A saved session turned into what the cockpit view shows: every stored lap
// taken up again from its payload, the reference lap chosen (from the rows'
// lap summaries when they are complete, else from the taken-up laps' GPS
// geometry), each lap's points re-measured along it, the lap summaries merged
// with the taken-up laps, and the laps to show first. Laps that could not be
// taken up are listed by number without a reason; legacy rows without a
// payload are listed apart.
//
//   auto text = saved_session_cockpit_laps_json(request);
//   if (!text) show(text.error());   // "Invalid saved session: ..."
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "telemetry/analysis/analysis_lap_assembly/lap_point_distances.h"
#include "telemetry/stored/saved_session.h"
#include "telemetry/stored/stored_lap_checks.h"

namespace telemetry {

// One lap of the laps list: the four summary values, and the taken-up lap
// (an index into the result's processed laps) when there is one.
struct CockpitLapEntry {
  PayloadValue lap_number;
  PayloadValue lap_time_ms;
  PayloadValue is_valid;
  PayloadValue max_speed_mph;
  std::optional<std::size_t> lap;
  bool has_points = false;  // taken-up data with at least 2 points
};

struct LapSelection {
  std::vector<PayloadValue> selected_laps;
  PayloadValue ref_lap;
};

// `reference`: outer empty is written null (no complete row summaries);
// inner empty {} (no reference lap picked); else {"lapNumber": value}.
struct CockpitLapsResult {
  std::vector<PayloadValue> unloaded;
  std::vector<PayloadValue> legacy;
  std::optional<std::optional<PayloadValue>> reference;
  std::vector<TakenUpLap> processed;
  std::vector<CockpitLapEntry> laps;
  std::optional<LapSelection> selection;
};

// The result text, or "Invalid saved session: " and the reader's message.
std::expected<std::string, std::string> saved_session_cockpit_laps_json(std::string_view text);

CockpitLapsResult build_session_cockpit_laps(const SavedSession& session);

// The valid telemetry rows when each has `lapLengthM`, `hasGpsDropout` and
// the expected `lapSummarySource`; none otherwise or when there is none.
std::optional<std::vector<const PayloadValue*>> complete_row_summaries(
    std::span<const PayloadValue> rows);
std::optional<LapSelection> choose_lap_selection(std::span<const CockpitLapEntry> laps,
                                                 const std::optional<std::vector<double>>& order);

// The lenient lap facts of a row: lap time key (saturated toward zero),
// validity, length and dropout.
struct RowLapFacts {
  std::int64_t key = 0;
  bool valid = false;
  double length_m = 0.0;
  bool dropout = false;
};

// The seen list of the laps list: lap numbers searched by key.
class SeenLapNumbers {
 public:
  bool contains(const PayloadValue& n) const;
  void add(const PayloadValue& n);

 private:
  std::unordered_set<std::string> keys_;
};

// (lap time key, validity) of a taken-up lap's row, for the reference
// candidates built from the laps' own geometry.
struct TakenUpLapKey {
  std::int64_t key = 0;
  bool valid = false;
};

}  // namespace telemetry
