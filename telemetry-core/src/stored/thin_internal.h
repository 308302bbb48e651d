// The module's own helpers behind telemetry/stored/thin.h: no host calls them, so they are
// declared here rather than in the public header.
#pragma once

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

// thin_to_budget keeping the readings at the laps' ends (see ThinInput), its
// warnings saying what was left out.
ThinResult thin_session_to_budget(const std::vector<StoredFixRow>& rows,
                                  const std::vector<StoredChannel>* channels,
                                  const ThinBudget& budget, const std::vector<double>& lap_ends_ms);

std::vector<StoredFixRow> to_thinning_rows(const std::vector<SourceFix>& fixes);

FinitePoints unzip_finite_points(const std::vector<std::pair<double, double>>& points);

}  // namespace telemetry
