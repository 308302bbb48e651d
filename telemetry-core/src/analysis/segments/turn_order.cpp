#include "analysis/segments/turn_order_internal.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

#include "analysis/segments/comparison_internal.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {

namespace {

using Reason = SegmentExclusionReason;

// A window's part well inside it: a fraction this far or further from its
// ends lies inside it whatever the rounding of the fractions round the lap;
// nearer its ends, the window is asked as the pass over every turn asks it.
constexpr double kWellInside = 1e-9;

bool in_unit(double f) { return std::isfinite(f) && f >= 0.0 && f < 1.0; }

}  // namespace

// ---- The least value over a range ---------------------------------------------------

void TurnOrder::RangeMin::build(std::vector<std::uint32_t> values) {
  levels.clear();
  levels.push_back(std::move(values));
  for (std::size_t width = 1; 2 * width <= levels[0].size(); width *= 2) {
    const std::vector<std::uint32_t>& below = levels.back();
    std::vector<std::uint32_t> level(below.size() - width);
    for (std::size_t i = 0; i < level.size(); ++i) level[i] = std::min(below[i], below[i + width]);
    levels.push_back(std::move(level));
  }
}

std::uint32_t TurnOrder::RangeMin::least(std::size_t from, std::size_t to) const {
  if (from >= to) return kNone;
  std::size_t k = 0;
  while ((std::size_t{2} << k) <= to - from) ++k;
  return std::min(levels[k][from], levels[k][to - (std::size_t{1} << k)]);
}

std::uint32_t TurnOrder::Stabbing::least(double s) const {
  const auto above = std::upper_bound(marks.begin(), marks.end(), s);
  if (above == marks.begin()) return kNone;
  std::uint32_t out = kNone;
  for (std::size_t i = static_cast<std::size_t>(above - marks.begin()) - 1 + leaves; i > 0; i /= 2)
    out = std::min(out, tree[i]);
  return out;
}

// ---- Building ---------------------------------------------------------------------------

TurnOrder::TurnOrder(std::span<const SegmentDefinition> turns) : turns_(turns) {
  ordered_ = turns.size() < kNone;
  for (std::size_t i = 0; i < turns.size() && ordered_; ++i) {
    const SegmentDefinition& t = turns[i];
    ordered_ = by_id_.emplace(t.id, static_cast<std::uint32_t>(i)).second && in_unit(t.start_frac) &&
               in_unit(t.end_frac);
  }
  if (!ordered_) {
    by_id_.clear();
    for (std::size_t i = 0; i < turns.size(); ++i)
      by_id_.emplace(turns[i].id, static_cast<std::uint32_t>(i));
    return;
  }
  const std::size_t n = turns.size();
  by_start_.resize(n);
  std::iota(by_start_.begin(), by_start_.end(), 0u);
  std::stable_sort(by_start_.begin(), by_start_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return turns[a].start_frac < turns[b].start_frac;
  });
  starts_.resize(n);
  group_of_.resize(n);
  std::vector<std::uint32_t> available(n, kNone), unavailable(n, kNone);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t i = by_start_[p];
    starts_[p] = turns[i].start_frac;
    if (p == 0 || starts_[p] != starts_[p - 1]) {
      group_first_.push_back(p);
      group_least_.push_back(kNone);
      group_second_.push_back(kNone);
    }
    const std::size_t g = group_first_.size() - 1;
    group_of_[p] = g;
    // Indices arrive in increasing order within a group (a stable sort).
    if (group_least_[g] == kNone)
      group_least_[g] = i;
    else if (group_second_[g] == kNone)
      group_second_[g] = i;
    (turns[i].window_unavailable ? unavailable : available)[p] = i;
  }
  available_.build(std::move(available));
  unavailable_.build(std::move(unavailable));

  // The windows that run on past a fraction: well inside each, a range
  // tree over its marks; near its ends, its start and end looked up.
  std::vector<std::pair<double, double>> inside;  // [lo, hi)
  std::vector<std::uint32_t> owner;
  for (std::uint32_t i = 0; i < n; ++i) {
    const SegmentDefinition& t = turns[i];
    if (t.window_unavailable) continue;
    available_starts_.emplace_back(t.start_frac, i);
    available_ends_.emplace_back(t.end_frac, i);
    const double len = wrap_unit(t.end_frac - t.start_frac);
    double lo = t.start_frac + kWellInside, hi = t.start_frac + len - kWellInside;
    if (!(hi > lo)) continue;
    if (lo >= 1.0) {
      lo -= 1.0;
      hi -= 1.0;
    }
    if (hi > 1.0) {
      inside.emplace_back(lo, 1.0);
      owner.push_back(i);
      inside.emplace_back(0.0, hi - 1.0);
      owner.push_back(i);
    } else {
      inside.emplace_back(lo, hi);
      owner.push_back(i);
    }
  }
  std::sort(available_starts_.begin(), available_starts_.end());
  std::sort(available_ends_.begin(), available_ends_.end());
  for (const auto& [lo, hi] : inside) {
    deep_.marks.push_back(lo);
    deep_.marks.push_back(hi);
  }
  std::sort(deep_.marks.begin(), deep_.marks.end());
  deep_.marks.erase(std::unique(deep_.marks.begin(), deep_.marks.end()), deep_.marks.end());
  deep_.leaves = deep_.marks.size();
  deep_.tree.assign(2 * deep_.leaves, kNone);
  const auto place = [&](double v) {
    return static_cast<std::size_t>(std::lower_bound(deep_.marks.begin(), deep_.marks.end(), v) -
                                    deep_.marks.begin());
  };
  for (std::size_t k = 0; k < inside.size(); ++k) {
    for (std::size_t l = place(inside[k].first) + deep_.leaves,
                     r = place(inside[k].second) + deep_.leaves;
         l < r; l /= 2, r /= 2) {
      if (l & 1) {
        deep_.tree[l] = std::min(deep_.tree[l], owner[k]);
        ++l;
      }
      if (r & 1) {
        --r;
        deep_.tree[r] = std::min(deep_.tree[r], owner[k]);
      }
    }
  }
}

const SegmentDefinition* TurnOrder::find(std::string_view id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &turns_[it->second];
}

// ---- Neighbours -----------------------------------------------------------------------

std::pair<std::size_t, std::size_t> TurnOrder::neighbours(std::size_t w) const {
  if (!ordered_) return nearest_turns_by_start(turns_, w);
  const SegmentDefinition& turn = turns_[w];
  const double s = turn.start_frac;
  const std::size_t groups = group_first_.size();
  // w's place: among the places of its start, the one that holds it.
  const auto first = std::lower_bound(starts_.begin(), starts_.end(), s) - starts_.begin();
  const std::size_t g = group_of_[static_cast<std::size_t>(first)];
  // Another turn at the same start lies at no distance either way.
  if (group_second_[g] != kNone) {
    const std::size_t other = group_least_[g] != w ? group_least_[g] : group_second_[g];
    return {other, other};
  }
  if (groups == 1) return {w, w};
  // The distance rises group by group along each of the two runs of the
  // order away from w (before the wrap and after it): each run's nearest is
  // its first group, equals follow it.
  const auto nearest = [&](auto distance, auto step_from) {
    // Runs: the groups from g + 1 (or g - 1) to the end of the order, and
    // from the other end back to g.
    std::uint32_t best = kNone;
    double best_d = 0.0;
    for (int run = 0; run < 2; ++run) {
      std::optional<std::size_t> at = step_from(run);
      if (!at) continue;
      const double d0 = distance(*at);
      if (best != kNone && d0 > best_d) continue;
      if (best == kNone || d0 < best_d) {
        best = kNone;
        best_d = d0;
      }
      for (; at && distance(*at) == d0; at = step_from(run, *at))
        best = std::min(best, group_least_[*at]);
    }
    return static_cast<std::size_t>(best);
  };
  // Forward: first the groups after g to the last, then from the first to g.
  const auto forward = [&](int run, std::optional<std::size_t> from = std::nullopt)
      -> std::optional<std::size_t> {
    if (run == 0) {
      const std::size_t k = from ? *from + 1 : g + 1;
      return k < groups ? std::optional<std::size_t>(k) : std::nullopt;
    }
    const std::size_t k = from ? *from + 1 : 0;
    return k < g ? std::optional<std::size_t>(k) : std::nullopt;
  };
  const auto backward = [&](int run, std::optional<std::size_t> from = std::nullopt)
      -> std::optional<std::size_t> {
    if (run == 0) {
      if (from ? *from == 0 : g == 0) return std::nullopt;
      return from ? *from - 1 : g - 1;
    }
    const std::size_t k = from ? *from : groups;
    return k > g + 1 ? std::optional<std::size_t>(k - 1) : std::nullopt;
  };
  const std::size_t next = nearest(
      [&](std::size_t k) { return wrap_unit(starts_[group_first_[k]] - s); }, forward);
  const std::size_t prev = nearest(
      [&](std::size_t k) { return wrap_unit(s - starts_[group_first_[k]]); }, backward);
  return {prev, next};
}

// ---- Straights --------------------------------------------------------------------------

std::uint32_t TurnOrder::least_wrapping_past(double s) const {
  // A window that runs on past s round the lap, as the pass measures it.
  const auto wraps = [&](std::uint32_t i) {
    const SegmentDefinition& t = turns_[i];
    const double h = wrap_unit(t.start_frac - s);
    const double m = t.end_frac == s ? 1.0 : h + wrap_unit(t.end_frac - t.start_frac);
    return m - 1 > 0.0;
  };
  std::uint32_t out = deep_.least(s);
  // Near a window's ends: a start or an end within twice the margin, round
  // the lap; one exactly at s never runs on past it.
  const auto near = [&](const std::vector<std::pair<double, std::uint32_t>>& ends) {
    const auto look = [&](double lo, double hi) {
      for (auto it = std::lower_bound(ends.begin(), ends.end(), std::pair{lo, 0u});
           it != ends.end() && it->first <= hi; ++it) {
        if (it->first == s) {
          it = std::upper_bound(it, ends.end(), std::pair{s, kNone}) - 1;
          continue;
        }
        if (it->second < out && wraps(it->second)) out = it->second;
      }
    };
    const double lo = s - 2 * kWellInside, hi = s + 2 * kWellInside;
    look(lo, hi);
    if (lo < 0.0) look(lo + 1.0, 1.0);
    if (hi >= 1.0) look(0.0, hi - 1.0);
  };
  near(available_starts_);
  near(available_ends_);
  return out;
}

std::expected<std::pair<double, double>, SegmentExclusionReason> TurnOrder::straight_window(
    const SegmentDefinition& a, const SegmentDefinition& b) const {
  if (!ordered_) return straight_window_between_turns(turns_, a, b);
  const auto between = straight_between(a, b);
  if (!between) return std::unexpected(between.error());
  const auto [s, e] = *between;
  // The turns that start within the straight (at no distance past its
  // start, or less than its length): in the order by start, a run from the
  // first at or past s to the last, then one from the first to s, each
  // rising in that distance, so each holds its turns that start within as
  // a first part.
  const std::size_t n = starts_.size();
  const std::size_t lb = static_cast<std::size_t>(
      std::lower_bound(starts_.begin(), starts_.end(), s) - starts_.begin());
  const std::size_t ub = static_cast<std::size_t>(
      std::upper_bound(starts_.begin(), starts_.end(), s) - starts_.begin());
  const auto within = [&](std::size_t p) { return wrap_unit(starts_[p] - s) < e; };
  const auto first_part = [&](std::size_t from, std::size_t to) {
    std::size_t lo = from, hi = to;  // the first place not within lies in [lo, hi]
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (within(mid))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  const std::size_t end_after = first_part(lb, n), end_before = first_part(0, lb);
  // Any turn with a window that starts within crosses the straight; a turn
  // without one only when it starts past the straight's start.
  const std::uint32_t crossing = std::min(
      {available_.least(lb, end_after), available_.least(0, end_before), least_wrapping_past(s)});
  const std::uint32_t unresolved =
      std::min(unavailable_.least(std::max(ub, lb), std::max(end_after, std::max(ub, lb))),
               unavailable_.least(0, end_before));
  // The first such turn in the list decides.
  if (unresolved < crossing) return std::unexpected(Reason::UnresolvedAnnotation);
  if (crossing != kNone) return std::unexpected(Reason::IncompatibleAlignment);
  return std::make_pair(a.end_frac, b.start_frac);
}

}  // namespace telemetry
