// Analysis regions of a lap: the lap cut at the ends of its turn windows into
// consecutive regions that tile it from 0 to the lap length. A region covered
// by a turn window is named after its turn; every stretch between turn
// windows is a numbered straight ("Straight 1", "Straight 2", …). Each region
// has the id "region:{k}" with its position k from 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telemetry {

struct RegionWindow {
  std::optional<std::string> label;  // the turn's display name
  double start = 0.0;                // in the unit of the lap length
  double end = 0.0;                  // start > end: the window wraps through the start/finish line
  std::uint32_t number = 0;          // names the turn "T{number}" when the label is absent
};

struct AnalysisRegion {
  std::string id;
  std::string name;
  std::optional<std::uint64_t> window_index;  // absent for a straight
  double start = 0.0;
  double end = 0.0;
  friend bool operator==(const AnalysisRegion&, const AnalysisRegion&) = default;
};

// The regions in ascending position; none when the lap length is not a
// positive finite number.
std::vector<AnalysisRegion> build_analysis_regions(std::span<const RegionWindow> windows,
                                                   double lap_length);

}  // namespace telemetry
