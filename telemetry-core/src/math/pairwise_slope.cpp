// The median of every pairwise slope (median_pairwise_slope): listed for a
// few hundred points, else selected by counting the pairs on either side of
// a threshold from the points' order, without holding every pair.
#include "telemetry/math/statistics.h"

#include "util/numeric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace telemetry {

namespace {

// The slope of the pair (i, j) exactly as a list of every pair computes it:
// the later point (by position in the lists) minus the earlier.
double pair_slope(std::span<const double> x, std::span<const double> y, std::size_t i,
                  std::size_t j) {
  if (j < i) std::swap(i, j);
  return (y[j] - y[i]) / (x[j] - x[i]);
}

std::optional<double> median_of_stored_slopes(std::span<const double> x,
                                              std::span<const double> y) {
  std::vector<double> slopes;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = i + 1; j < x.size(); ++j) {
      if (x[i] != x[j]) slopes.push_back(pair_slope(x, y, i, j));
    }
  }
  return median(slopes);
}

// Counts the inversions of `order` (values distinct). Each run of inverted
// pairs that one merge step finds, the later value `right` against the
// earlier values `left[0..count)`, is handed to `each` when it is given.
template <class F>
std::uint64_t inversions(std::vector<std::uint32_t> order, F&& each) {
  std::vector<std::uint32_t> merged(order.size());
  std::uint64_t count = 0;
  for (std::size_t width = 1; width < order.size(); width *= 2) {
    for (std::size_t lo = 0; lo < order.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, order.size());
      const std::size_t hi = std::min(lo + 2 * width, order.size());
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        if (order[a] < order[b]) {
          merged[out++] = order[a++];
        } else {
          each(order.data() + a, mid - a, order[b]);
          count += mid - a;
          merged[out++] = order[b++];
        }
      }
      while (a < mid) merged[out++] = order[a++];
      while (b < hi) merged[out++] = order[b++];
    }
    order.swap(merged);
  }
  return count;
}

std::uint64_t inversion_count(std::vector<std::uint32_t> order) {
  return inversions(std::move(order), [](const std::uint32_t*, std::size_t, std::uint32_t) {});
}

// The median of all pairwise slopes without holding every pair. For a
// threshold s the points sorted by y - s·x put a pair (x_p < x_q) out of
// x order exactly when its slope is below s, so one sort and an inversion
// count tell how many slopes lie below s, and the pairs whose order differs
// between two thresholds are those whose slopes lie between them. The keys
// y - s·x are rounded, so each threshold is moved out by a margin larger
// than any rounding (of the keys and of the slopes themselves): the pairs
// judged below the lower threshold then surely have slopes below the
// bracket, those judged above the upper one surely above it, and every
// slope that could fall inside is met one by one and compared as computed.
// The bracket comes from a random sample of pairs around the wanted rank,
// narrowed by samples of the pairs inside it while it holds many; when it
// misses (rarely), it is widened and tried again.
//
// Slopes tied on one value cannot be narrowed apart, and where offsets take
// few values most pairs share theirs: a slope is zero exactly when the two
// y are equal (once no y lies so near zero that a difference can vanish in
// the division). The zero slopes are therefore counted from the points'
// order by y and x, -0 and +0 apart, and a bracket never reaches over zero
// to meet them one by one.
class PairwiseSlopes {
 public:
  PairwiseSlopes(std::span<const double> x, std::span<const double> y) : x_(x), y_(y) {
    const std::size_t n = x.size();
    bool zero_exact = true;
    for (std::size_t i = 0; i < n; ++i) {
      x_max_ = std::max(x_max_, std::fabs(x[i]));
      y_max_ = std::max(y_max_, std::fabs(y[i]));
      // -0 less +0 is -0, so mixed zeros would sign a zero slope by value.
      if ((y[i] != 0.0 && std::fabs(y[i]) < kLeastSeparatedY) || (y[i] == 0.0 && std::signbit(y[i])))
        zero_exact = false;
    }
    const auto positions = [n] {
      std::vector<std::uint32_t> p(n);
      for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint32_t>(i);
      return p;
    };
    by_x_ = positions();
    std::sort(by_x_.begin(), by_x_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return x[a] < x[b] || (x[a] == x[b] && (y[a] < y[b] || (y[a] == y[b] && a < b)));
    });
    rank_x_.resize(n);
    for (std::size_t r = 0; r < n; ++r) rank_x_[by_x_[r]] = static_cast<std::uint32_t>(r);
    const auto nn = static_cast<std::uint64_t>(n);
    pairs_ = nn * (nn - 1) / 2;
    for (std::size_t r = 0; r < n;) {
      std::size_t e = r;
      while (e < n && x[by_x_[e]] == x[by_x_[r]]) ++e;
      const auto g = static_cast<std::uint64_t>(e - r);
      pairs_ -= g * (g - 1) / 2;
      r = e;
    }
    if (!zero_exact) return;
    // By y, then x up (a pair is out of x order exactly when its slope is
    // negative) or x down (when it is negative or zero); then position.
    below_zero_ = positions();
    std::sort(below_zero_.begin(), below_zero_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return y[a] < y[b] || (y[a] == y[b] && (x[a] < x[b] || (x[a] == x[b] && a < b)));
    });
    through_zero_ = positions();
    std::sort(through_zero_.begin(), through_zero_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return y[a] < y[b] || (y[a] == y[b] && (x[a] > x[b] || (x[a] == x[b] && a < b)));
    });
    negative_ = inversion_count(x_ranks(below_zero_));
    const std::uint64_t zeros = inversion_count(x_ranks(through_zero_)) - negative_;
    // A zero slope is -0 when the later point (by position) has the smaller
    // x: the pairs of equal y whose position order is not their x order.
    std::vector<std::uint32_t> by_y_position = positions();
    std::sort(by_y_position.begin(), by_y_position.end(), [&](std::uint32_t a, std::uint32_t b) {
      return y[a] < y[b] || (y[a] == y[b] && a < b);
    });
    std::vector<std::uint32_t> place(n);
    for (std::size_t r = 0; r < n; ++r) place[below_zero_[r]] = static_cast<std::uint32_t>(r);
    for (std::uint32_t& p : by_y_position) p = place[p];
    minus_zero_ = inversion_count(std::move(by_y_position));
    plus_zero_ = zeros - minus_zero_;
    zero_exact_ = true;
  }

  std::uint64_t pairs() const { return pairs_; }

  // The slopes of ranks `first` and `first + 1` (0-based) in the IEEE total
  // order, or of `first` twice when `two` is false.
  std::pair<double, double> select(std::uint64_t first, bool two) {
    const std::uint64_t last = first + (two ? 1 : 0);
    Side side = Side::Any;
    if (zero_exact_) {
      const Side a = side_of(first), b = side_of(last);
      if (a != b) return {select(first, false).first, select(last, false).first};
      if (a == Side::Zero) return {zero_of_rank(first), zero_of_rank(last)};
      side = a;
    }
    for (double width = 3.0;; width *= 4.0) {
      if (const auto found = select_in_bracket(first, last, width, side)) return *found;
    }
  }

 private:
  static constexpr double kUlp = 0x1p-52;
  static constexpr double kTiny = 1e-290;
  // A y at least this far from zero differs from any other y by at least
  // 2^-1012, which no x difference (under 2^33) divides down to zero.
  static constexpr double kLeastSeparatedY = 0x1p-960;
  // A bracket holding more slopes than this many per point is narrowed.
  static constexpr std::uint64_t kZonePerPoint = 32;
  static constexpr int kNarrowings = 4;

  // Where a rank lies when the zero slopes are counted apart.
  enum class Side { Any, Negative, Zero, Positive };
  Side side_of(std::uint64_t rank) const {
    if (rank < negative_) return Side::Negative;
    if (rank < negative_ + minus_zero_ + plus_zero_) return Side::Zero;
    return Side::Positive;
  }
  double zero_of_rank(std::uint64_t rank) const {
    return rank < negative_ + minus_zero_ ? -0.0 : 0.0;
  }

  std::vector<std::uint32_t> x_ranks(std::span<const std::uint32_t> order) const {
    std::vector<std::uint32_t> seq(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) seq[r] = rank_x_[order[r]];
    return seq;
  }

  // How far a threshold near s is moved out to cover every rounding.
  double margin(double s) const {
    return 16.0 * kUlp * (y_max_ + (2.0 * x_max_ + 1.0) * std::fabs(s)) + kTiny;
  }

  // The points ordered by y - s·x (ties: x ascending when `x_up`, else
  // descending; then y, then position).
  std::vector<std::uint32_t> order_at(double s, bool x_up) const {
    std::vector<double> key(x_.size());
    for (std::size_t i = 0; i < x_.size(); ++i) key[i] = y_[i] - s * x_[i];
    std::vector<std::uint32_t> order(by_x_);
    if (!x_up) {
      // By x descending, equal x keeping y then position ascending.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return x_[a] > x_[b]; });
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
    return order;
  }

  // A random sample of computed slopes, in no particular order.
  std::vector<double> sample() {
    const std::size_t n = x_.size();
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(pairs_, 16 * static_cast<std::uint64_t>(n)));
    std::vector<double> out;
    out.reserve(want);
    // Both positions come from one draw, each half scaled to [0, n) by a
    // multiplication (n is below 2^31 here) rather than a division.
    const auto scale = [n](std::uint64_t half) {
      return static_cast<std::size_t>((half * static_cast<std::uint64_t>(n)) >> 32);
    };
    for (std::size_t tries = 0; out.size() < want && tries < 64 * want; ++tries) {
      const std::uint64_t draw = rng_();
      const std::size_t i = scale(draw & 0xffffffffu);
      const std::size_t j = scale(draw >> 32);
      if (x_[i] == x_[j]) continue;
      out.push_back(pair_slope(x_, y_, i, j));
    }
    return out;
  }

  // The bounds, in a sample of `drawn` slopes, of the ranks `width` standard
  // deviations either side of rank `at`: infinite where that reaches past
  // the sample's ends.
  static std::pair<double, double> sample_bracket(std::vector<double>& drawn, double at,
                                                  double width) {
    const double inf = std::numeric_limits<double>::infinity();
    double lo = -inf, hi = inf;
    // Only two ranks of the sample are read, so each is selected rather
    // than the whole sample sorted.
    const double m = static_cast<double>(drawn.size());
    const double spread = width * std::sqrt(m);
    auto rest = drawn.begin();
    if (at - spread >= 0.0) {
      rest = drawn.begin() + static_cast<std::ptrdiff_t>(at - spread);
      std::nth_element(drawn.begin(), rest, drawn.end());
      lo = *rest;
    }
    if (at + spread < m - 1.0) {
      const auto upper = drawn.begin() + static_cast<std::ptrdiff_t>(std::ceil(at + spread));
      std::nth_element(rest, upper, drawn.end());
      hi = *upper;
    }
    return {lo, hi};
  }

  // The orders at a bracket's moved ends: at -inf it is x order (no slope
  // below), at +inf x order reversed (no slope above). On a side of zero the
  // end towards zero is the exact order at zero, so that no zero slope is
  // inside.
  std::vector<std::uint32_t> low_order(double lo, Side side) const {
    const double inf = std::numeric_limits<double>::infinity();
    if (side == Side::Positive && !(lo - margin(lo) > 0.0)) return through_zero_;
    return lo == -inf ? by_x_ : order_at(lo - margin(lo), true);
  }
  std::vector<std::uint32_t> high_order(double hi, Side side) const {
    const double inf = std::numeric_limits<double>::infinity();
    if (side == Side::Negative && !(hi + margin(hi) < 0.0)) return below_zero_;
    if (hi != inf) return order_at(hi + margin(hi), false);
    std::vector<std::uint32_t> high = order_at(0.0, false);
    std::stable_sort(high.begin(), high.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return x_[a] > x_[b]; });
    return high;
  }

  // `count` pairs drawn at random among those that the inversions of `seq`
  // give (`total` of them), as positions in the order `seq` was made from.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> drawn_inversions(
      const std::vector<std::uint32_t>& seq, std::uint64_t total, std::size_t count) {
    std::vector<std::uint64_t> ranks(count);
    for (std::uint64_t& r : ranks) r = rng_() % total;
    std::sort(ranks.begin(), ranks.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    out.reserve(count);
    std::uint64_t reached = 0;
    std::size_t next = 0;
    inversions(seq, [&](const std::uint32_t* left, std::size_t run, std::uint32_t right) {
      while (next < ranks.size() && ranks[next] < reached + run)
        out.emplace_back(left[ranks[next++] - reached], right);
      reached += run;
    });
    return out;
  }

  std::optional<std::pair<double, double>> select_in_bracket(std::uint64_t first,
                                                             std::uint64_t last, double width,
                                                             Side side) {
    const double inf = std::numeric_limits<double>::infinity();
    double lo = -inf, hi = inf;
    const bool narrow = width < 1e6;
    if (narrow) {
      std::vector<double> drawn = sample();
      if (!drawn.empty()) {
        const double at = static_cast<double>(first) / static_cast<double>(pairs_) *
                          static_cast<double>(drawn.size());
        std::tie(lo, hi) = sample_bracket(drawn, at, width);
      }
    }
    std::vector<std::uint32_t> low, high, seq(x_.size()), at_high(x_.size());
    std::uint64_t below = 0, zone = 0;
    for (int round = 0;; ++round) {
      low = low_order(lo, side);
      high = high_order(hi, side);
      // Slopes judged below the bracket: pairs out of x order at the low end.
      below = inversion_count(x_ranks(low));
      // Pairs in one order at the low end and the other at the high end: the
      // slopes that may lie in the bracket.
      for (std::size_t r = 0; r < high.size(); ++r)
        at_high[high[r]] = static_cast<std::uint32_t>(r);
      for (std::size_t r = 0; r < low.size(); ++r) seq[r] = at_high[low[r]];
      zone = inversion_count(seq);
      const auto per_point = kZonePerPoint * static_cast<std::uint64_t>(x_.size());
      if (!narrow || zone <= per_point || round == kNarrowings || first < below ||
          last - below >= zone)
        break;
      // Many slopes inside: a sample of them narrows the bracket round the
      // wanted rank among them.
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(zone, 16 * static_cast<std::uint64_t>(x_.size())));
      std::vector<double> drawn;
      drawn.reserve(want);
      for (const auto& [u_at, v_at] : drawn_inversions(seq, zone, want)) {
        const std::uint32_t u = high[u_at], v = high[v_at];
        if (x_[u] != x_[v]) drawn.push_back(pair_slope(x_, y_, u, v));
      }
      if (drawn.empty()) break;
      const double at = static_cast<double>(first - below) / static_cast<double>(zone) *
                        static_cast<double>(drawn.size());
      auto [new_lo, new_hi] = sample_bracket(drawn, at, width);
      new_lo = std::max(new_lo, lo);
      new_hi = std::min(new_hi, hi);
      // Ties: the sample shows no narrower bracket.
      if (new_lo == lo && new_hi == hi) break;
      lo = new_lo;
      hi = new_hi;
    }
    // Each slope that may lie in the bracket, as computed; false when a pair
    // is judged both below and above (which the margins rule out).
    const auto visit = [&](auto&& on_slope) {
      bool consistent = true;
      inversions(seq, [&](const std::uint32_t* left, std::size_t run, std::uint32_t v_at) {
        for (std::size_t k = 0; k < run; ++k) {
          const std::uint32_t u = high[left[k]], v = high[v_at];
          // u comes first at the low end, v first at the high end.
          if (x_[u] == x_[v]) continue;
          if (rank_x_[u] > rank_x_[v]) {
            consistent = false;
            continue;
          }
          on_slope(pair_slope(x_, y_, u, v));
        }
      });
      return consistent;
    };
    // The bracket's slopes are counted and, up to a limit, kept as their
    // order keys in the same pass.
    const std::uint64_t keep_limit =
        std::max<std::uint64_t>(std::uint64_t{1} << 22, 64 * x_.size());
    std::vector<std::uint64_t> kept;
    kept.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(keep_limit, zone)));
    std::uint64_t less = 0, inside = 0;
    std::uint64_t least_key = std::numeric_limits<std::uint64_t>::max(), most_key = 0;
    const bool consistent = visit([&](double f) {
      if (f < lo) {
        ++less;
      } else if (!(f > hi)) {
        ++inside;
        const std::uint64_t key = order_key(f);
        least_key = std::min(least_key, key);
        most_key = std::max(most_key, key);
        if (inside <= keep_limit) kept.push_back(key);
      }
    });
    if (!consistent || first < below + less || last - below - less >= inside) return std::nullopt;
    const std::uint64_t t_first = first - below - less, t_last = last - below - less;
    if (least_key == most_key)
      return std::pair(from_order_key(least_key), from_order_key(least_key));
    if (inside <= keep_limit) {
      const auto at = kept.begin() + static_cast<std::ptrdiff_t>(t_last);
      std::nth_element(kept.begin(), at, kept.end());
      const double upper = from_order_key(*at);
      if (t_first == t_last) return std::pair(upper, upper);
      return std::pair(from_order_key(*std::max_element(kept.begin(), at)), upper);
    }
    kept = {};
    // Too many to hold: the two ranks' keys are found 16 bits at a time, one
    // pass over the bracket's slopes for each 16 bits.
    std::uint64_t t[2] = {t_first, t_last};
    std::uint64_t prefix[2] = {0, 0};
    for (int shift = 48; shift >= 0; shift -= 16) {
      const std::uint64_t fixed = shift == 48 ? 0 : ~std::uint64_t{0} << (shift + 16);
      std::vector<std::uint64_t> counts[2] = {std::vector<std::uint64_t>(std::size_t{1} << 16, 0),
                                              std::vector<std::uint64_t>(std::size_t{1} << 16, 0)};
      visit([&](double f) {
        if (f < lo || f > hi) return;
        const std::uint64_t key = order_key(f);
        for (int r = 0; r < 2; ++r)
          if ((key & fixed) == prefix[r]) ++counts[r][(key >> shift) & 0xffff];
      });
      for (int r = 0; r < 2; ++r) {
        std::size_t digit = 0;
        while (t[r] >= counts[r][digit]) t[r] -= counts[r][digit++];
        prefix[r] |= static_cast<std::uint64_t>(digit) << shift;
      }
    }
    return std::pair(from_order_key(prefix[0]), from_order_key(prefix[1]));
  }

  // Unsigned keys in the IEEE total order, and back.
  static std::uint64_t order_key(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
  }
  static double from_order_key(std::uint64_t key) {
    return std::bit_cast<double>(key >> 63 ? key & ~(std::uint64_t{1} << 63) : ~key);
  }

  std::span<const double> x_;
  std::span<const double> y_;
  double x_max_ = 0.0;
  double y_max_ = 0.0;
  std::vector<std::uint32_t> by_x_;    // positions by (x, y, position)
  std::vector<std::uint32_t> rank_x_;  // each position's place in by_x_
  std::uint64_t pairs_ = 0;
  // With the zero slopes counted apart: the exact orders just below zero
  // and through zero, and how many slopes are negative, -0 and +0.
  bool zero_exact_ = false;
  std::vector<std::uint32_t> below_zero_, through_zero_;
  std::uint64_t negative_ = 0, minus_zero_ = 0, plus_zero_ = 0;
  std::mt19937_64 rng_{0x5eed};
};

// Below this many points every pair is simply listed.
constexpr std::size_t kListedSlopePoints = 256;
// Lists of every pair are held up to this many pairs where the points do not
// allow the bracketing (x not whole numbers of at most 2^31, or |y| beyond
// 2^500).
constexpr std::uint64_t kMaxListedSlopes = std::uint64_t{1} << 22;

}  // namespace

std::optional<double> median_pairwise_slope(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = std::min(x.size(), y.size());
  x = x.first(n);
  y = y.first(n);
  if (n <= kListedSlopePoints) return median_of_stored_slopes(x, y);
  bool bracketable = n < (std::size_t{1} << 31);
  for (std::size_t i = 0; i < n && bracketable; ++i) {
    bracketable = std::isfinite(x[i]) && std::fabs(x[i]) <= 0x1p31 && x[i] == std::trunc(x[i]) &&
                  (!std::isfinite(y[i]) || std::fabs(y[i]) <= 0x1p500);
  }
  if (!bracketable) {
    const auto nn = static_cast<std::uint64_t>(n);
    if (nn * (nn - 1) / 2 > kMaxListedSlopes) return std::nullopt;
    return median_of_stored_slopes(x, y);
  }
  // With finite x, a value that is not finite makes a slope that is not
  // finite with every point of another x: the median is absent once any
  // pair exists, as it is when no pair exists.
  if (!all_finite(y)) return std::nullopt;
  PairwiseSlopes slopes(x, y);
  const std::uint64_t count = slopes.pairs();
  if (count == 0) return std::nullopt;
  if (count % 2 == 1) return slopes.select(count / 2, false).first;
  const auto [lower, upper] = slopes.select(count / 2 - 1, true);
  return (lower + upper) * 0.5;
}

}  // namespace telemetry
