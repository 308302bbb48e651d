/*
 * Checks the laps and turns of a request for contradictions and repeats, and puts the first one
 * found into words. check_entries_request goes through all laps before the turns and returns at
 * the first broken rule, so a request yields one error at most. display_entries_error then picks
 * the sentence by the kind of error held.
 */
#include "telemetry/analysis/layout_corner_metrics/entries_error.h"

#include <charconv>
#include <set>

#include "util/text.h"

namespace telemetry {

namespace {
// Shortest round-trip digits in plain notation: 3 gives "3", 2.5 gives "2.5".
std::string plain_shortest(double x) {
  // Fixed notation can run past 300 characters, as 1e308 has 309 digits, so the buffer is sized
  // for that.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Joins the lambdas into one callable for std::visit; an error kind that no lambda accepts fails
// to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

std::string display_entries_error(const CornerMetricsEntriesError& error) {
  using E = CornerMetricsEntriesError;
  return std::visit(
      Overloaded{
          [](const E::ThinnedFullWindow& e) {
            return cat("lap ", e.lap, ": a full producer window cannot be thinned");
          },
          [](const E::DuplicateLap& e) { return cat("lap ", e.lap, " is listed twice"); },
          [](const E::DuplicateTurnLap& e) {
            return cat("turn ", plain_shortest(e.turn), ": lap ", e.lap, " has metrics twice");
          },
      },
      error.kind);
}

std::optional<CornerMetricsEntriesError> check_entries_request(
    const std::vector<EntriesLapSourceView>& laps, const std::vector<EntriesTurnView>& turns) {
  std::set<std::uint32_t> seen;
  for (const auto& lap : laps) {
    // Tested before the repeat, so a lap that breaks both rules is reported as thinned.
    if (lap.full_producer_window && lap.thinned)
      return CornerMetricsEntriesError{
          CornerMetricsEntriesError::ThinnedFullWindow{lap.lap_number}};
    if (!seen.insert(lap.lap_number).second)
      return CornerMetricsEntriesError{CornerMetricsEntriesError::DuplicateLap{lap.lap_number}};
  }
  for (const auto& turn : turns) {
    // A new set for each turn lets one lap have metrics in several turns.
    std::set<std::uint32_t> in_turn;
    for (auto lap : turn.metric_laps)
      if (!in_turn.insert(lap).second)
        return CornerMetricsEntriesError{
            CornerMetricsEntriesError::DuplicateTurnLap{lap, turn.turn_ref}};
  }
  return std::nullopt;
}

}  // namespace telemetry
