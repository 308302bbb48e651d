/*
 * Finds the corner a balance row belongs to and returns its index, or nothing when there is no
 * clear match. The row's provenance picks the route: named rows compare numbers or turn ids,
 * detected rows compare keyed windows. Window ends are fractions of a lap, and a start above the
 * end means the window crosses the line. The two key searches are shared with callers outside; the
 * detected route uses one of them as a final veto.
 */
#include "telemetry/analysis/balance/balance_join.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "records/turn_id.h"

namespace telemetry {
namespace {

bool usable_fraction(const std::optional<double>& f) {
  return f && std::isfinite(*f) && *f >= 0.0 && *f <= 1.0;
}

// Adding 1 before the first wrap keeps the length positive across the line: 0.9 to 0.1 has length
// 0.2, so the midpoint is 0.9 + 0.1, wrapped to 0.
double window_midpoint(double a, double b) {
  return std::fmod(std::fmod(b - a + 1.0, 1.0) * 0.5 + a, 1.0);
}

bool inside_window(double m, double a, double b) {
  return a <= b ? (a <= m && m <= b) : (m >= a || m <= b);
}

// Equal ends are refused because they could mean either an empty window or a whole lap.
bool usable_window(const BalanceJoinWindow& w) {
  return usable_fraction(w.start_frac) && usable_fraction(w.end_frac) &&
         *w.start_frac != *w.end_frac;
}

// Each midpoint must lie in the other window, so a short window near the edge of a long one does
// not count: 0.2–0.6 holds the midpoint 0.55 of 0.5–0.6, but its own midpoint 0.4 lies outside.
bool windows_overlap(const BalanceJoinWindow& x, const BalanceJoinWindow& y) {
  if (!usable_window(x) || !usable_window(y)) return false;
  const double a = *x.start_frac, b = *x.end_frac, c = *y.start_frac, d = *y.end_frac;
  return inside_window(window_midpoint(a, b), c, d) && inside_window(window_midpoint(c, d), a, b);
}

// A corner's turn id; a number that is not finite names no turn.
std::optional<std::string> turn_ref_text(double n) {
  if (!std::isfinite(n)) return std::nullopt;
  return turn_id(n);
}

std::optional<std::size_t> join_named(const std::vector<BalanceJoinCorner>& corners,
                                      const BalanceJoinRow& row) {
  if (corners.empty()) return std::nullopt;
  if (row.number) {
    for (std::size_t i = 0; i < corners.size(); ++i) {
      if (corners[i].number && *corners[i].number == *row.number) return i;
    }
    // A row with a number never falls back to its turn reference, even when no corner has that
    // number.
    return std::nullopt;
  }
  if (!row.turn_ref) return std::nullopt;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (!corners[i].number) continue;
    const auto text = turn_ref_text(*corners[i].number);
    if (text && *text == *row.turn_ref) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> join_detected(const std::vector<BalanceJoinCorner>& corners,
                                         const BalanceJoinRow& row) {
  std::vector<std::size_t> matched;
  std::vector<double> unmatched_keys;
  if (row.windows) {
    for (const BalanceJoinWindow& w : *row.windows) {
      // One unusable window rejects the whole row, whatever its other windows matched.
      if (!w.key || !usable_window(w)) return std::nullopt;
      if (!inside_window(window_midpoint(*w.start_frac, *w.end_frac), *w.start_frac, *w.end_frac))
        return std::nullopt;
      std::optional<std::size_t> candidate;
      for (std::size_t i = 0; i < corners.size(); ++i) {
        const BalanceJoinCorner& c = corners[i];
        if (c.number || !c.windows) continue;
        bool qualifies = false;
        for (const BalanceJoinWindow& cw : *c.windows) {
          if (cw.key && *cw.key == *w.key && windows_overlap(w, cw)) {
            qualifies = true;
            break;
          }
        }
        if (!qualifies) continue;
        if (candidate) return std::nullopt;  // ambiguous
        candidate = i;
      }
      if (candidate) {
        // Several windows may point at the same corner, which must count once for the single-match
        // test below.
        if (std::find(matched.begin(), matched.end(), *candidate) == matched.end())
          matched.push_back(*candidate);
      } else if (std::find(unmatched_keys.begin(), unmatched_keys.end(), *w.key) ==
                 unmatched_keys.end()) {
        unmatched_keys.push_back(*w.key);
      }
    }
  }
  if (matched.size() != 1) return std::nullopt;
  const BalanceJoinCorner& chosen = corners[matched.front()];
  if (chosen.windows) {
    // An unmatched window is tolerated only if the chosen corner has no window of that key. A key
    // can be both matched and unmatched through two row windows, and that also refuses the join.
    if (entry_key_listed(*chosen.windows, unmatched_keys)) return std::nullopt;
  }
  return matched.front();
}

}  // namespace

std::optional<std::size_t> entry_key_listed(std::span<const BalanceJoinWindow> windows,
                                            std::span<const double> keys) {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].key && std::find(keys.begin(), keys.end(), *windows[i].key) != keys.end())
      return i;
  }
  return std::nullopt;
}

// Windows without a key are skipped, but a NaN key equals nothing and so counts as unlisted.
std::optional<std::size_t> entry_key_unlisted(std::span<const BalanceJoinWindow> windows,
                                              std::span<const double> keys) {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].key && std::find(keys.begin(), keys.end(), *windows[i].key) == keys.end())
      return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_joined_corner(const std::vector<BalanceJoinCorner>& corners,
                                              const BalanceJoinRow& row) {
  if (!row.provenance) return std::nullopt;
  const std::string_view p = *row.provenance;
  // The comparison is exact and case-sensitive; any other provenance joins nothing.
  if (p == "explicit" || p == "inferred_annotation") return join_named(corners, row);
  if (p == "detected") return join_detected(corners, row);
  return std::nullopt;
}

}  // namespace telemetry
