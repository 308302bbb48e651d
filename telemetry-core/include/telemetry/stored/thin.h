// Thinning a stored session to a byte budget: whole fixes and whole samples
// are kept or dropped, spread evenly, with the retained role channels kept at
// the kept fixes' times. Pure functions; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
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
};

struct ThinPass {
  std::vector<ThinnedFix> fixes;
  std::optional<std::vector<StoredChannel>> channels;
  std::vector<std::uint64_t> fix_indices;
  std::vector<std::pair<std::size_t, std::vector<std::uint64_t>>>
      sample_indices;  // (channel position, input positions)
};

// The last pass of the budget loop with its thinned flag.
struct ThinOutcome {
  ThinPass pass;
  bool thinned = false;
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
};
inline constexpr std::uint8_t kPositionRowKind = 1;

// Thins a stored session with the standard budget and hands back what it
// keeps, without writing anything.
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
