/*
 * Matches turn geometry, whose points carry a layout fraction, to distances along a reference
 * trace and keeps the matches that rise together on both axes. The matches of all sources go into
 * one list, which is sorted by fraction, cleared of repeats, unwrapped, reduced to its longest
 * rising chain, trimmed to less than one lap and thinned to the size limit. The order matters: the
 * chain search needs sorted fractions and filled-in unwrapped values, and coverage is judged on
 * the records that survive.
 */
#include "analysis/layout_axis_map/build.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include "math/constants.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {
namespace {

constexpr double kMaxMatchM = 15.0;
constexpr double kAmbiguousSpreadM = 30.0;

// One geometry point matched to the trace. match_source sets the fraction, the distance and the
// source; unwrapped and residual stay 0 until build_layout_axis_map fills them in for the chain
// search.
struct MatchRecord {
  double fraction = 0.0;
  double distance = 0.0;
  std::size_t source = 0;
  double unwrapped = 0.0;
  double residual = 0.0;
};

struct Xy {
  double east = 0.0;
  double north = 0.0;
};

// Matches of one source's geometry against the trace inside its window.
void match_source(std::span<const AxisTracePoint> trace, double length,
                  const LayoutAxisSource& source, std::size_t index,
                  std::vector<MatchRecord>& out) {
  std::vector<std::pair<double, const AxisTracePoint*>> window;
  for (const auto& p : trace) {
    // Offsets from the window start let a window run across the line: on a 1000 m axis with a
    // start of 950, a point at 20 gets offset 70 and sorts after the one at 990.
    const double r = wrap_to_period(p.distance_m - source.window_start_m, length);
    if (r <= source.window_extent_m) window.emplace_back(r, &p);
  }
  std::stable_sort(window.begin(), window.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (window.size() < 2) return;

  const auto origin = std::find_if(
      source.geometry.begin(), source.geometry.end(),
      [](const TrackGeometryPoint& g) { return std::isfinite(g.lat) && std::isfinite(g.lon); });
  if (origin == source.geometry.end()) return;
  // Metres per degree at the first finite geometry point. The trace window and the geometry are
  // projected onto the same flat plane, so distances between them are in metres.
  const double phi = origin->lat * kRadPerDeg;
  const double m_lat = 111132.954 - 559.822 * std::cos(2.0 * phi) + 1.175 * std::cos(4.0 * phi);
  const double m_lon = 111412.84 * std::cos(phi) - 93.5 * std::cos(3.0 * phi);
  const auto project = [&](double lat, double lon) {
    return Xy{(lon - origin->lon) * m_lon, (lat - origin->lat) * m_lat};
  };
  std::vector<Xy> xy;
  xy.reserve(window.size());
  for (const auto& [r, p] : window) xy.push_back(project(p->lat, p->lon));

  struct Candidate {
    double distance;
    double coordinate;
  };
  std::vector<Candidate> candidates(window.size() - 1);
  for (const auto& g : source.geometry) {
    if (!g.layout_frac || !std::isfinite(*g.layout_frac) || *g.layout_frac < 0.0 ||
        *g.layout_frac >= 1.0)
      continue;
    if (!std::isfinite(g.lat) || !std::isfinite(g.lon)) continue;
    const Xy p = project(g.lat, g.lon);
    std::size_t best = 0;
    for (std::size_t k = 0; k + 1 < window.size(); ++k) {
      const Xy& a = xy[k];
      const Xy& b = xy[k + 1];
      const double bx = b.east - a.east, by = b.north - a.north;
      const double len2 = bx * bx + by * by;
      double t = 0.0;
      if (len2 > 0.0)
        t = std::clamp(((p.east - a.east) * bx + (p.north - a.north) * by) / len2, 0.0, 1.0);
      const double dx = p.east - (a.east + t * bx), dy = p.north - (a.north + t * by);
      candidates[k] = {std::hypot(dx, dy),
                       window[k].first + t * (window[k + 1].first - window[k].first)};
      if (candidates[k].distance < candidates[best].distance) best = k;
    }
    const Candidate& chosen = candidates[best];
    // Written as a negation so that a NaN distance is dropped too.
    if (!(chosen.distance <= kMaxMatchM)) continue;
    // Another segment within reach but more than 30 m away along the window means the trace passes
    // here twice, and the point cannot tell which pass it belongs to. Segments next to the best
    // one fall within that spread and do not count.
    const bool ambiguous =
        std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
          return c.distance <= kMaxMatchM &&
                 std::abs(c.coordinate - chosen.coordinate) > kAmbiguousSpreadM;
        });
    if (ambiguous) continue;
    double d = wrap_to_period(chosen.coordinate + source.window_start_m, length);
    if (d == length) d = 0.0;
    out.push_back({*g.layout_frac, d, index, 0.0, 0.0});
  }
}

// The longest chain of strictly increasing unwrapped values, the smallest
// total residual among the longest; indices into `records`, in order.
std::vector<std::size_t> longest_chain(const std::vector<MatchRecord>& records) {
  struct Node {
    std::size_t length = 0;
    double total = 0.0;
    std::size_t record = 0;
  };
  const auto better = [](const Node& a, const Node& b) {
    return a.length > b.length || (a.length == b.length && a.total < b.total);
  };
  std::vector<double> values;
  values.reserve(records.size());
  for (const auto& r : records) values.push_back(r.unwrapped);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());

  // A Fenwick tree over the ranks of the distinct values, in which a slot holds the best chain end
  // of its range instead of a sum; the search takes O(n log n) steps.
  std::vector<Node> tree(values.size() + 1);
  std::vector<Node> ends(records.size());
  std::vector<std::size_t> predecessor(records.size(), std::numeric_limits<std::size_t>::max());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // rank counts the values strictly below this one, so the query over slots 1 to rank leaves out
    // equal values and the chain rises strictly. Storing at rank + 1 shows the chain only to
    // larger values. For rank 6 the query reads slots 6 and 4, and the update writes 7 and then 8.
    const std::size_t rank = static_cast<std::size_t>(
        std::lower_bound(values.begin(), values.end(), records[i].unwrapped) - values.begin());
    Node best;  // length 0: no predecessor
    for (std::size_t k = rank; k > 0; k &= k - 1) {
      if (better(tree[k], best)) best = tree[k];
    }
    Node mine{best.length + 1, best.total + records[i].residual, i};
    if (best.length > 0) predecessor[i] = best.record;
    ends[i] = mine;
    for (std::size_t k = rank + 1; k < tree.size(); k += k & (~k + 1)) {
      if (better(mine, tree[k])) tree[k] = mine;
    }
  }
  // Needs at least one record; the caller returns earlier when nothing matched.
  std::size_t last = 0;
  for (std::size_t i = 1; i < ends.size(); ++i) {
    if (better(ends[i], ends[last])) last = i;
  }
  std::vector<std::size_t> chain;
  for (std::size_t i = last; i != std::numeric_limits<std::size_t>::max(); i = predecessor[i])
    chain.push_back(i);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// At most kMaxLayoutAxisMapPoints records: the first and last of every source
// are kept and the rest thinned evenly; should the kept ends alone exceed
// the limit, the whole chain is thinned evenly, so every built map is one
// that validation accepts.
std::vector<MatchRecord> thin_chain(std::vector<MatchRecord> chain) {
  if (chain.size() <= kMaxLayoutAxisMapPoints) return chain;
  const std::size_t n = chain.size();
  std::size_t sources = 0;
  for (const auto& r : chain) sources = std::max(sources, r.source + 1);
  std::vector<std::size_t> first(sources, n), last(sources, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (first[chain[i].source] == n) first[chain[i].source] = i;
    last[chain[i].source] = i;
  }
  std::vector<bool> marked(n, false);
  for (std::size_t s = 0; s < sources; ++s) {
    if (first[s] < n) marked[first[s]] = true;
    if (last[s] < n) marked[last[s]] = true;
  }
  const auto m = static_cast<std::size_t>(std::count(marked.begin(), marked.end(), true));
  // A budget of 1 avoids a division by zero when the marked ends fill the limit; the result is
  // then too long and goes on to the even thinning below. Otherwise, with a limit of 10, 30
  // records and 4 of them marked, the budget is 6, the step is 26 / 6 rounded up to 5, and 6
  // unmarked records stay.
  const std::size_t budget = m >= kMaxLayoutAxisMapPoints ? 1 : kMaxLayoutAxisMapPoints - m;
  const std::size_t step = std::max<std::size_t>((n - m + budget - 1) / budget, 1);
  std::vector<MatchRecord> kept;
  std::size_t unmarked = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (marked[i]) {
      kept.push_back(chain[i]);
    } else if (unmarked++ % step == 0) {
      kept.push_back(chain[i]);
    }
  }
  if (kept.size() <= kMaxLayoutAxisMapPoints) return kept;
  std::vector<MatchRecord> even;
  even.reserve(kMaxLayoutAxisMapPoints);
  for (std::size_t i = 0; i < kMaxLayoutAxisMapPoints; ++i)
    even.push_back(kept[i * kept.size() / kMaxLayoutAxisMapPoints]);
  return even;
}

LayoutAxisMapBuild unmatched(std::size_t sources) {
  return LayoutAxisMapBuild{LayoutAxisMap{LayoutMapKind::Unmatched, {}},
                            std::vector<bool>(sources, false)};
}

}  // namespace

double unwrap_near_lap_multiple(double a, double b, double axis_length_m) {
  const double e = a * axis_length_m;
  // Brings the offset into the half lap on either side of e. For a = 0.99, b = 10 and a length of
  // 1000, e is 990, the offset -980 wraps to 20 and the result is 1010.
  double f = wrap_to_period(b - e, axis_length_m);
  if (f > axis_length_m / 2) f -= axis_length_m;
  return e + f;
}

LayoutAxisMapBuild build_layout_axis_map(std::span<const AxisTracePoint> trace, double length,
                                         std::span<const LayoutAxisSource> sources) {
  if (sources.empty() || !(length > 0.0) || trace.size() < 2) return unmatched(sources.size());

  std::vector<MatchRecord> records;
  for (std::size_t s = 0; s < sources.size(); ++s)
    match_source(trace, length, sources[s], s, records);
  // Records arrive in source order and the sort is stable, so the unique step keeps the match of
  // the earliest source when a fraction repeats.
  std::stable_sort(records.begin(), records.end(), [](const MatchRecord& a, const MatchRecord& b) {
    return a.fraction < b.fraction;
  });
  records.erase(std::unique(records.begin(), records.end(),
                            [](const MatchRecord& a, const MatchRecord& b) {
                              return a.fraction == b.fraction;
                            }),
                records.end());
  if (records.empty()) return unmatched(sources.size());

  for (auto& r : records) {
    r.unwrapped = unwrap_near_lap_multiple(r.fraction, r.distance, length);
    r.residual = std::abs(r.unwrapped - r.fraction * length);
  }

  std::vector<MatchRecord> chain;
  for (std::size_t i : longest_chain(records)) chain.push_back(records[i]);
  std::size_t first = 0, end = chain.size();
  // The chain must span less than one lap, or its two ends would overlap on the circle. The end
  // that strays further from its own fraction loses a record first; on equal residuals the last
  // one goes.
  while (end - first > 1 && chain[end - 1].unwrapped - chain[first].unwrapped >= length) {
    if (chain[first].residual > chain[end - 1].residual) {
      ++first;
    } else {
      --end;
    }
  }
  chain = thin_chain(std::vector<MatchRecord>(chain.begin() + static_cast<std::ptrdiff_t>(first),
                                              chain.begin() + static_cast<std::ptrdiff_t>(end)));

  LayoutAxisMapBuild out;
  out.map.kind = LayoutMapKind::Matched;
  out.map.points.reserve(chain.size());
  for (const auto& r : chain) out.map.points.push_back({r.fraction, r.distance});
  out.covered.assign(sources.size(), false);
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const auto& src = sources[s];
    // Measured from the start of the turn so that a turn across the line works: start 0.98, end
    // 0.02 and anchor 0 give a span of 0.04 and an anchor at 0.02. A record exactly at the anchor
    // counts as both below and above.
    const double span = wrap_to_period(src.end_frac - src.start_frac, 1.0);
    const double at = wrap_to_period(src.anchor_frac - src.start_frac, 1.0);
    bool below = false, above = false;
    for (const auto& r : chain) {
      if (r.source != s) continue;
      const double rel = wrap_to_period(r.fraction - src.start_frac, 1.0);
      if (rel > span) continue;
      below = below || rel <= at;
      above = above || rel >= at;
    }
    out.covered[s] = span >= at && below && above;
  }
  bool two_sources = false;
  for (const auto& r : chain) two_sources = two_sources || r.source != chain.front().source;
  const bool any_covered =
      std::find(out.covered.begin(), out.covered.end(), true) != out.covered.end();
  if (out.map.points.size() < 2 || !two_sources || !any_covered) return unmatched(sources.size());
  return out;
}

}  // namespace telemetry
