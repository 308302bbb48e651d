// The module's own helpers behind telemetry/stored/thin.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "telemetry/stored/thin.h"

namespace telemetry {

// floor(t) + 1 when the fraction is at least one half, else floor(t).
double round_half_up_ms(double t);

ThinInput prepare_thin_input(const std::vector<StoredFixRow>& rows,
                             const std::vector<StoredChannel>* channels, const ThinBudget& budget,
                             const std::vector<double>& lap_ends_ms = {});

ThinPass thin_step(const ThinInput& input, std::uint64_t fix_cap, std::uint64_t sample_cap,
                   bool keep_channels);

ThinOutcome thin_loop(const std::vector<StoredFixRow>& rows,
                      const std::vector<StoredChannel>* channels, const ThinBudget& budget,
                      const std::vector<double>& lap_ends_ms = {});

// Calls `out` with the position of each entry of a time-ordered list that
// lies within a span of `spans` (closed at both ends).
template <class T, class Time, class Out>
void for_each_within(const std::vector<T>& items, Time time_of,
                     const std::vector<std::pair<double, double>>& spans, Out&& out) {
  for (const auto& [from, to] : spans) {
    auto it = std::partition_point(items.begin(), items.end(),
                                   [&](const T& x) { return time_of(x) < from; });
    for (; it != items.end() && time_of(*it) <= to; ++it)
      out(static_cast<std::uint64_t>(it - items.begin()));
  }
}

// What a stored form keeps for the laps a host keeps: the readings (fixes
// and role samples either side) at each of `ends` (ascending: every lap end,
// and the fixes either side of each), and, within the spans of `whole`,
// every fix (the thinned form, while they are few) or every sample (the
// block, where it sifts the fixes): where neighbouring laps meet, each lap
// holds the other's first or last moments too, and both must keep the same
// ones there, since a reopened session reads them from either.
struct LapReadings {
  std::vector<double> ends;
  std::vector<std::pair<double, double>> whole;
};
// The readings for laps ending at `lap_ends` over fixes at `fix_times`
// (ascending). A session reaching m ms before its first lap end keeps
// [end - m, end + 2m] whole, and so after its last.
LapReadings lap_readings_of(const std::vector<double>& fix_times,
                            const std::vector<double>& lap_ends);

// thin_to_budget keeping the readings at the laps' ends (see ThinInput), its
// warnings saying what was left out.
ThinResult thin_session_to_budget(const std::vector<StoredFixRow>& rows,
                                  const std::vector<StoredChannel>* channels,
                                  const ThinBudget& budget, const std::vector<double>& lap_ends_ms);

std::vector<StoredFixRow> to_thinning_rows(const std::vector<SourceFix>& fixes);

FinitePoints unzip_finite_points(const std::vector<std::pair<double, double>>& points);

}  // namespace telemetry
