// Joining a per-corner balance row with a corner of another corner list: by
// corner number or turn reference for rows that name their corner, by
// mutually overlapping lap windows for rows found by detection.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telemetry {

// A stretch of the lap as fractions 0..1; an end below the start wraps past
// the line. `key` says what the window belongs to (optional on row windows).
struct BalanceJoinWindow {
  std::optional<double> key;
  std::optional<double> start_frac;
  std::optional<double> end_frac;
};

struct BalanceJoinCorner {
  std::optional<double> number;
  std::optional<std::vector<BalanceJoinWindow>> windows;
};

struct BalanceJoinRow {
  std::optional<double> number;
  std::optional<std::string> turn_ref;    // "turn-N"
  std::optional<std::string> provenance;  // "explicit", "inferred_annotation", "detected"
  std::optional<std::vector<BalanceJoinWindow>> windows;
};

// The first window with a key equal to one of `keys` (exact equality: NaN
// never matches), or the first window with a key equal to none of them;
// windows without a key are passed over.
std::optional<std::size_t> entry_key_listed(std::span<const BalanceJoinWindow> windows,
                                            std::span<const double> keys);
std::optional<std::size_t> entry_key_unlisted(std::span<const BalanceJoinWindow> windows,
                                              std::span<const double> keys);

// Index into `corners` of the corner the row belongs to; nothing when no
// corner joins unambiguously.
std::optional<std::size_t> find_joined_corner(const std::vector<BalanceJoinCorner>& corners,
                                              const BalanceJoinRow& row);

}  // namespace telemetry
