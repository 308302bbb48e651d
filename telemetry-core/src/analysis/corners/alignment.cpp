#include "telemetry/analysis/corners/alignment.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/corners/corners_internal.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {

namespace {

constexpr double kSameTurnRef = 1e-6;
constexpr double kCompareToleranceM = 60.0;

struct Candidate {
  std::size_t index = 0;
  double position = 0.0;
};

struct Cell {
  std::size_t pairs = 0;
  double cost = 0.0;
};

bool better(const Cell& a, const Cell& b) {
  return a.pairs > b.pairs || (a.pairs == b.pairs && a.cost < b.cost);
}
bool same(const Cell& a, const Cell& b) { return a.pairs == b.pairs && a.cost == b.cost; }

void sort_candidates(std::vector<Candidate>& c) {
  std::sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) {
    return a.position < b.position || (a.position == b.position && a.index < b.index);
  });
}

// Order-preserving pairing within the tolerance: most pairs, then least cost.
struct TableResult {
  Cell final;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
};

// The pairing table, kept only over its band. Cell (i, j) is the best
// pairing of the first i corners of `a` with the first j of `b` (both sorted
// by position). Corner i can pair only with the corners of `b` within the
// tolerance, columns [lo_i, hi_i] of row i, and both ends grow with i. Every
// other cell is a copy of a cell of the band:
// - left of row i's band (or in a row without one) no pair ends at (i, j),
//   and cell (i, j) is cell (i - 1, j): the cell to its left is cell
//   (i - 1, j - 1), never better than cell (i - 1, j);
// - right of the band, cell (i, j) is cell (i, hi_i): the cell above it is
//   at most as good as cell (i - 1, hi_i), which cell (i, hi_i) is not worse
//   than.
// So the band gives every cell of the full table, value for value, and the
// walk back through it takes the same steps.
class BandedTable {
 public:
  BandedTable(const std::vector<Candidate>& a, const std::vector<Candidate>& b, double tolerance)
      : a_(a), b_(b) {
    rows_.reserve(a.size());
    for (std::size_t i = 1; i <= a.size(); ++i) {
      const double x = a[i - 1].position;
      // Columns j (1-based) whose corner lies within the tolerance: those
      // with x - b <= tolerance start at lo, those with x - b >= -tolerance
      // end at hi (x - b falls as b grows).
      const auto first = std::partition_point(
          b.begin(), b.end(), [&](const Candidate& c) { return !(x - c.position <= tolerance); });
      const auto past = std::partition_point(
          first, b.end(), [&](const Candidate& c) { return x - c.position >= -tolerance; });
      if (first == past) continue;
      rows_.push_back({i, static_cast<std::size_t>(first - b.begin()) + 1,
                       static_cast<std::size_t>(past - b.begin()), cells_});
      cells_ += rows_.back().hi - rows_.back().lo + 1;
    }
  }

  // Cells the band holds, known before any is made.
  std::size_t cells() const { return cells_; }

  // The best pairing's value, and its pairs when `walk_back` is set.
  TableResult run(bool walk_back) {
    table_.assign(cells_, Cell{});
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      const Row& row = rows_[r];
      const std::size_t i = row.i;
      const Row* prev = r > 0 ? &rows_[r - 1] : nullptr;
      // Cells of the row above, which all lie at or right of its band start.
      auto above = [&](std::size_t j) { return prev ? at(*prev, std::min(j, prev->hi)) : Cell{}; };
      Cell left = value(i - 1, row.lo - 1);
      Cell up_left = left;
      for (std::size_t j = row.lo; j <= row.hi; ++j) {
        const Cell up = above(j);
        Cell choice = up;
        if (better(left, choice)) choice = left;
        // Within the band every pair is within the tolerance.
        const double diff = std::fabs(a_[i - 1].position - b_[j - 1].position);
        const Cell diag{up_left.pairs + 1, up_left.cost + diff};
        if (better(diag, choice)) choice = diag;
        table_[row.offset + (j - row.lo)] = choice;
        left = choice;
        up_left = up;
      }
    }
    const std::size_t n = a_.size(), m = b_.size();
    TableResult out{value(n, m), {}};
    if (!walk_back) return out;
    std::size_t i = n, j = m;
    while (i > 0 && j > 0) {
      const Cell here = value(i, j);
      if (same(here, value(i - 1, j))) {
        --i;
      } else if (same(here, value(i, j - 1))) {
        --j;
      } else {
        out.pairs.emplace_back(a_[i - 1].index, b_[j - 1].index);
        --i;
        --j;
      }
    }
    return out;
  }

 private:
  struct Row {
    std::size_t i = 0;       // row of the table (1-based corner of a)
    std::size_t lo = 0;      // first column of the band
    std::size_t hi = 0;      // last column of the band
    std::size_t offset = 0;  // of its first cell in the table
  };

  Cell at(const Row& row, std::size_t j) const { return table_[row.offset + (j - row.lo)]; }

  // Cell (i, j) of the full table.
  Cell value(std::size_t i, std::size_t j) const {
    if (i == 0 || j == 0) return Cell{};
    // The rows with a band up to row i, then among those the ones whose band
    // starts at or before column j: a prefix, as band starts only grow.
    const auto upto = std::partition_point(rows_.begin(), rows_.end(),
                                           [&](const Row& row) { return row.i <= i; });
    const auto reach =
        std::partition_point(rows_.begin(), upto, [&](const Row& row) { return row.lo <= j; });
    if (reach == rows_.begin()) return Cell{};
    const Row& row = *(reach - 1);
    return at(row, std::min(j, row.hi));
  }

  const std::vector<Candidate>& a_;
  const std::vector<Candidate>& b_;
  std::vector<Row> rows_;
  std::size_t cells_ = 0;
  std::vector<Cell> table_;
};

// The band of one pairing table holds at most this many cells (16 bytes
// each): corners that many to a tolerance window are no lap's corners.
constexpr std::size_t kMaxBandCells = std::size_t{1} << 23;

// The wrap form makes one table per cut, and there is a cut per corner
// position: its work grows with the square of the corners. It goes ahead
// only while cuts x (corners + band cells) stays within this figure (about
// 0.2 s), which is some 700 corners a lap each; a lap has tens.
constexpr std::size_t kMaxWrapWork = std::size_t{1} << 22;

// The second lap's corners that carry a turn reference, each taken at most
// once: a take finds the least free index whose reference lies within
// kSameTurnRef of the one asked, in a few steps (a tree of the least free
// index over the references in order) rather than by a pass over every
// corner, so that laps of thousands of corners pair in step with them.
class FreeByTurnRef {
 public:
  explicit FreeByTurnRef(std::span<const CornerSequenceKey> keys) {
    // A reference that is not finite is never within the tolerance of any.
    for (std::size_t j = 0; j < keys.size(); ++j)
      if (keys[j].turn_ref && std::isfinite(*keys[j].turn_ref))
        by_ref_.emplace_back(*keys[j].turn_ref, j);
    std::sort(by_ref_.begin(), by_ref_.end());
    leaves_ = by_ref_.size();
    tree_.assign(2 * leaves_, kNone);
    for (std::size_t p = 0; p < leaves_; ++p) tree_[leaves_ + p] = p;
    for (std::size_t p = leaves_; p-- > 1;) tree_[p] = least(tree_[2 * p], tree_[2 * p + 1]);
  }

  std::optional<std::size_t> take(double ref) {
    if (!std::isfinite(ref)) return std::nullopt;
    // The references within the tolerance lie together in the order: the
    // distance only falls up to `ref` and only rises past it.
    const auto within = [&](double x) { return std::fabs(x - ref) < kSameTurnRef; };
    const auto lo = std::partition_point(by_ref_.begin(), by_ref_.end(), [&](const auto& e) {
      return e.first < ref && !within(e.first);
    });
    const auto hi = std::partition_point(
        lo, by_ref_.end(), [&](const auto& e) { return e.first <= ref || within(e.first); });
    std::size_t found = kNone;
    for (std::size_t l = static_cast<std::size_t>(lo - by_ref_.begin()) + leaves_,
                     r = static_cast<std::size_t>(hi - by_ref_.begin()) + leaves_;
         l < r; l /= 2, r /= 2) {
      if (l & 1) found = least(found, tree_[l++]);
      if (r & 1) found = least(found, tree_[--r]);
    }
    if (found == kNone) return std::nullopt;
    std::size_t p = found + leaves_;
    tree_[p] = kNone;
    for (p /= 2; p > 0; p /= 2) tree_[p] = least(tree_[2 * p], tree_[2 * p + 1]);
    return by_ref_[found].second;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Of two places in the order, the one of the lesser corner index.
  std::size_t least(std::size_t a, std::size_t b) const {
    if (a == kNone) return b;
    if (b == kNone) return a;
    return by_ref_[a].second <= by_ref_[b].second ? a : b;
  }

  std::vector<std::pair<double, std::size_t>> by_ref_;  // (reference, corner index)
  std::size_t leaves_ = 0;
  std::vector<std::size_t> tree_;  // places in by_ref_; kNone once taken
};

std::optional<TableResult> run_table(const std::vector<Candidate>& a,
                                     const std::vector<Candidate>& b, double tolerance,
                                     bool walk_back = true) {
  BandedTable table(a, b, tolerance);
  if (table.cells() > kMaxBandCells) return std::nullopt;
  return table.run(walk_back);
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> align_corner_sequences(
    std::span<const CornerSequenceKey> first, std::span<const CornerSequenceKey> second,
    std::optional<double> lap_length_m, double tolerance_m) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> first_free(first.size(), true), second_free(second.size(), true);
  const bool by_ref = std::any_of(second.begin(), second.end(),
                                  [](const auto& k) { return k.turn_ref.has_value(); });
  if (by_ref) {
    FreeByTurnRef free_by_ref(second);
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (!first[i].turn_ref) continue;
      first_free[i] = false;
      if (const auto j = free_by_ref.take(*first[i].turn_ref)) {
        second_free[*j] = false;
        pairs.emplace_back(i, *j);
      }
    }
  }
  std::vector<Candidate> a, b;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first_free[i] && std::isfinite(first[i].position_m)) a.push_back({i, first[i].position_m});
  }
  for (std::size_t j = 0; j < second.size(); ++j) {
    if (second_free[j] && std::isfinite(second[j].position_m))
      b.push_back({j, second[j].position_m});
  }
  if (!a.empty() && !b.empty()) {
    const bool wrap = lap_length_m && std::isfinite(*lap_length_m) && *lap_length_m > 0.0;
    if (!wrap) {
      sort_candidates(a);
      sort_candidates(b);
      if (auto table = run_table(a, b, tolerance_m))
        pairs.insert(pairs.end(), table->pairs.begin(), table->pairs.end());
    } else {
      const double length = *lap_length_m;
      std::vector<double> values;
      for (const auto& c : a) values.push_back(wrap_to_period(c.position, length));
      for (const auto& c : b) values.push_back(wrap_to_period(c.position, length));
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      const double tolerance = std::min(tolerance_m, length / 2.0);
      auto cut_at = [&](std::size_t k) {
        const double next = k + 1 < values.size() ? values[k + 1] : values[0] + length;
        return wrap_to_period((values[k] + next) / 2.0, length);
      };
      auto shift = [&](std::vector<Candidate> list, double cut) {
        for (auto& c : list) c.position = wrap_to_period(c.position - cut, length);
        sort_candidates(list);
        return list;
      };
      // Every cut's best value first; the pairs only of the first best cut.
      std::optional<std::pair<std::size_t, Cell>> best;
      const std::size_t cells =
          BandedTable(shift(a, cut_at(0)), shift(b, cut_at(0)), tolerance).cells();
      const bool affordable =
          cells <= kMaxWrapWork && values.size() <= kMaxWrapWork / (a.size() + b.size() + cells);
      for (std::size_t k = 0; affordable && k < values.size(); ++k) {
        const double cut = cut_at(k);
        const auto table = run_table(shift(a, cut), shift(b, cut), tolerance, false);
        if (!table) {
          best.reset();
          break;
        }
        if (!best || better(table->final, best->second)) best = std::pair(k, table->final);
      }
      if (best) {
        const double cut = cut_at(best->first);
        const auto table = run_table(shift(a, cut), shift(b, cut), tolerance);
        pairs.insert(pairs.end(), table->pairs.begin(), table->pairs.end());
      }
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::vector<LapCornerComparison> compare_lap_corners(std::span<const CornerAnalysis> first,
                                                     std::span<const CornerAnalysis> second) {
  auto keys = [](std::span<const CornerAnalysis> list) {
    std::vector<CornerSequenceKey> k;
    k.reserve(list.size());
    for (const auto& c : list) k.push_back({c.corner.turn_ref, c.corner.apex_distance});
    return k;
  };
  const auto ka = keys(first), kb = keys(second);
  std::vector<LapCornerComparison> out;
  for (const auto& [i, j] : align_corner_sequences(ka, kb, std::nullopt, kCompareToleranceM)) {
    const auto& a = first[i];
    const auto& b = second[j];
    LapCornerComparison c;
    c.corner_number = a.corner_number;
    if (a.braking_zone && b.braking_zone) {
      c.braking_start_delta_m = b.braking_zone->start_distance - a.braking_zone->start_distance;
      c.braking_duration_delta_s = b.braking_zone->duration_s - a.braking_zone->duration_s;
    }
    if (a.trail_braking && b.trail_braking) {
      c.corner_brake_percentage_delta =
          b.trail_braking->corner_brake_percentage - a.trail_braking->corner_brake_percentage;
    }
    if (a.turn_in && b.turn_in)
      c.turn_in_distance_delta_m = b.turn_in->turn_in_distance - a.turn_in->turn_in_distance;
    if (a.exit && b.exit) {
      if (a.exit->has_throttle_data == b.exit->has_throttle_data &&
          (!a.exit->has_throttle_data ||
           (a.exit->max_throttle >= kFullThrottle && b.exit->max_throttle >= kFullThrottle))) {
        c.time_to_full_throttle_delta_s =
            b.exit->time_to_full_throttle - a.exit->time_to_full_throttle;
      }
      c.exit_start_speed_delta_mph = b.exit->start_speed - a.exit->start_speed;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace telemetry
