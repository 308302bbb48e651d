// Why a corner-metrics entries request is refused, and the checks that find it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace telemetry {

struct CornerMetricsEntriesError {
  struct ThinnedFullWindow {
    std::uint32_t lap = 0;
  };
  struct DuplicateLap {
    std::uint32_t lap = 0;
  };
  struct DuplicateTurnLap {
    std::uint32_t lap = 0;
    double turn = 0.0;
  };
  std::variant<ThinnedFullWindow, DuplicateLap, DuplicateTurnLap> kind;
};

// "lap 3 is listed twice", "turn 4.5: lap 7 has metrics twice", ...
std::string display_entries_error(const CornerMetricsEntriesError& error);

// What the checks read of the request: per lap source its number, whether its
// population is the full producer window, and whether it was thinned; per
// turn its reference and the lap numbers of its metrics, in order.
struct EntriesLapSourceView {
  std::uint32_t lap_number = 0;
  bool full_producer_window = false;
  bool thinned = false;
};
struct EntriesTurnView {
  double turn_ref = 0.0;
  std::vector<std::uint32_t> metric_laps;
};

// The first rule the request breaks, lap sources first, then turns in order.
std::optional<CornerMetricsEntriesError> check_entries_request(
    const std::vector<EntriesLapSourceView>& laps, const std::vector<EntriesTurnView>& turns);

}  // namespace telemetry
