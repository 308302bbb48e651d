// Thinning a stored session to a byte budget: whole fixes and whole samples
// are kept or dropped, spread evenly, with the retained role channels' samples
// each kept fix reads (the one at its time, else both either side; fewer
// fixes where those would pass a channel's cap) and, where the session's laps
// begin and end, the fixes and role samples either side. Pure functions;
// nothing fails; what is left out is said in the result's warnings, with
// counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/stored/records.h"
#include "telemetry/stored/series.h"

namespace telemetry {

struct ThinBudget {
  std::uint64_t max_bytes = 500000;
  std::uint64_t fix_cap = 2000;
  std::uint64_t role_fix_cap = 1000;
  std::uint64_t sample_cap = 500;
  std::uint64_t min_fix_cap = 50;
  std::uint64_t min_sample_cap = 25;
  bool independent_channel_times = false;
};

struct ThinResult {
  std::vector<ThinnedFix> fixes;
  std::optional<std::vector<StoredChannel>> channels;
  bool thinned = false;
  // What was left out and why, with counts: unusable rows and samples, and
  // what the byte budget dropped.
  std::vector<std::string> warnings;
};

// The valid rows' source positions and their fixes (times rounded half up).
struct ValidFixes {
  std::vector<std::uint64_t> indices;
  std::vector<ThinnedFix> fixes;
};
ValidFixes collect_valid_fixes(const std::vector<StoredFixRow>& rows);

// The input prepared once for every pass of a thinning.
struct ThinInput {
  ValidFixes valid;
  std::optional<std::vector<StoredChannel>> channels;  // finite samples only
  std::vector<std::vector<std::uint64_t>>
      sample_sources;  // per channel: input positions of its samples
  std::vector<bool> role_flags;
  bool any_role = false;
  ThinBudget budget;
  // Times (ms) where laps begin and end and of the fixes either side,
  // ascending: every pass keeps the valid fixes either side of each (when
  // the fixes are in time order) and the samples either side in each role
  // channel in time order, so that a lap reopened from the thinned form
  // starts and ends as it was driven.
  std::vector<double> lap_ends_ms;
  // Where neighbouring laps meet: every fix kept, while they are few.
  std::vector<std::pair<double, double>> whole_spans_ms;
  bool fixes_in_order = true;         // the valid fixes' times never go back
  std::vector<bool> channel_in_order;  // per channel: its finite samples' times never go back
};

struct ThinPass {
  std::vector<ThinnedFix> fixes;
  std::optional<std::vector<StoredChannel>> channels;
  std::vector<std::uint64_t> fix_indices;
  std::vector<std::pair<std::size_t, std::vector<std::uint64_t>>>
      sample_indices;  // (channel position, input positions)
  // The fixes the caps allowed when fewer are kept, so that the samples
  // every kept fix reads fit its role channels' cap; 0 otherwise.
  std::uint64_t fixes_allowed = 0;
  // (channel position, kept fixes that read between samples it leaves out)
  std::vector<std::pair<std::size_t, std::uint64_t>> fixes_read_between;
};

// The last pass of the budget loop with its thinned flag.
struct ThinOutcome {
  ThinPass pass;
  bool thinned = false;
  std::vector<std::string> warnings;
};

ThinResult thin_to_budget(const std::vector<StoredFixRow>& rows,
                          const std::vector<StoredChannel>* channels, const ThinBudget& budget);

// A stored session as the thinning entry sees it: rows of several kinds
// (kind 1 is a position row) and, optionally, its channel list.
struct StoredSessionRow {
  std::uint8_t kind = 1;
  std::optional<double> latitude;
  std::optional<double> longitude;
  double timestamp_ms = 0.0;
};
struct StoredSessionInput {
  std::vector<StoredSessionRow> rows;
  std::optional<std::vector<StoredChannel>> channels;
  bool independent_channel_times = false;
  // Where the session's laps begin and end (ms, on the rows' clock), when
  // the host keeps laps: their readings are kept whole.
  std::vector<double> lap_ends_ms;
};
inline constexpr std::uint8_t kPositionRowKind = 1;

// Thins a stored session with the standard budget and hands back what it
// keeps, without writing anything. Its role channels are kept whatever the
// order of their samples: sorted by time, one sample a time (the first),
// which the warnings say.
ThinResult thin_stored_session(const StoredSessionInput& session);

// Small helpers around the thinning.
struct SourceFix {
  double latitude = 0.0;
  double longitude = 0.0;
  double timestamp_ms = 0.0;
};

// The items at the evenly spaced positions for n = items.size() and k.
template <class T>
std::vector<T> thin_evenly(const std::vector<T>& items, std::uint64_t k) {
  std::vector<T> out;
  for (auto i : evenly_spaced_indices(items.size(), k)) out.push_back(items[i]);
  return out;
}

// The points whose two values are finite, with their positions.
struct FinitePoints {
  std::vector<std::uint64_t> indices;
  std::vector<std::pair<double, double>> points;
};

}  // namespace telemetry
