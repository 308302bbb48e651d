/*
 * Works out how far one lap is ahead of or behind another at the same place on the track, matching
 * by position rather than by distance driven. Both laps are projected to metres in the reference
 * lap's frame and thinned to fixes with a running path length, a weight and a run number that
 * changes at each time gap. Each reference fix is then matched forward along the compared lap, the
 * time there is interpolated, and a common start offset is removed. Reference fixes without a
 * match are filled from their neighbours. The same projection also yields a map from distance to
 * time for a single lap.
 */
#include "telemetry/analysis/position_delta/position_delta.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

#include "analysis/position_delta/position_delta_internal.h"
#include "gps/cadence.h"
#include "gps/fix_rules.h"
#include "telemetry/math/units.h"
#include "track/path_match.h"

namespace telemetry {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Serves twice: as the limit handed to the gap marking, and as the shortest stay that pass 2
// collapses into one fix.
constexpr double kGapMs = 250.0;
constexpr std::size_t kMinRecords = 5;

// The first usable position becomes the origin, and the cosine of its latitude scales longitudes
// for the whole lap. Without such a position there is no frame, and the results built on it are
// empty.
std::optional<LocalFrame> frame_of(const LapTelemetryData& lap) {
  const std::size_t n = std::min(lap.lat.size(), lap.lon.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (is_usable_position(lap.lat[i], lap.lon[i]))
      return LocalFrame{lap.lat[i], lap.lon[i], std::cos(lap.lat[i] * kDegToRad)};
  }
  return std::nullopt;
}

double dist(const ProjectedFix& a, const ProjectedFix& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// The time at p's foot on the nearest piece between consecutive fixes of
// path[a..b] (one run), the foot kept within the piece: a point on a fix
// reads that fix's time.
double time_between_fixes(std::span<const ProjectedFix> path, std::size_t a, std::size_t b,
                          const ProjectedFix& p) {
  double best = std::numeric_limits<double>::infinity();
  // Stands as the answer when a equals b and there is no piece to measure.
  double time = path[a].time_ms;
  for (std::size_t k = a; k < b; ++k) {
    const ProjectedFix& s = path[k];
    const ProjectedFix& e = path[k + 1];
    const double ex = e.x - s.x, ey = e.y - s.y;
    const double len2 = ex * ex + ey * ey;
    // The clamp keeps the foot on the piece; two fixes at the same place have no direction, so the
    // first one's time is used.
    const double f =
        len2 > 0.0 ? std::clamp(((p.x - s.x) * ex + (p.y - s.y) * ey) / len2, 0.0, 1.0) : 0.0;
    const double gap = std::hypot(s.x + ex * f - p.x, s.y + ey * f - p.y);
    if (gap < best) {
      best = gap;
      time = s.time_ms + (e.time_ms - s.time_ms) * f;
    }
  }
  return time;
}

}  // namespace

// Needs entries in non-decreasing distance, which the projection's last pass provides. Nothing is
// extrapolated: a distance before the first entry, past the last or NaN gives no value. With
// entries (10, 1000) and (20, 1500), 14 gives 1200.
std::optional<double> DistanceTimeMap::lookup(double x) const {
  const auto it =
      std::lower_bound(entries.begin(), entries.end(), x,
                       [](const std::pair<double, double>& e, double v) { return e.first < v; });
  if (it == entries.end()) return std::nullopt;
  const auto i = static_cast<std::size_t>(it - entries.begin());
  // An exact hit is answered even beside a gap; among equal distances the first entry wins.
  if (entries[i].first == x) return entries[i].second;
  if (i == 0) return std::nullopt;
  // gaps[i - 1] describes the step from entry i - 1 to entry i, and time isn't interpolated across
  // a marked one.
  if (i - 1 < gaps.size() && gaps[i - 1]) return std::nullopt;
  const auto& a = entries[i - 1];
  const auto& b = entries[i];
  // x lies strictly between the two distances here, so the divisor is above zero.
  const double v = a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Columns may differ in length, so an index past the end of one is simply invalid. Time isn't
// checked here; the projection bounds its indices by the time column itself.
bool is_valid_position_sample(const LapTelemetryData& lap, std::size_t i) {
  if (i >= lap.d.size() || i >= lap.lat.size() || i >= lap.lon.size()) return false;
  return std::isfinite(lap.d[i]) && is_usable_position(lap.lat[i], lap.lon[i]);
}

// Turns a lap into fixes in time order, in metres from the frame's origin. Samples without a
// finite distance and usable position are left out. Both laps of a comparison must use the same
// frame, or their x and y can't be compared.
std::vector<ProjectedFix> position_delta_projection(const LapTelemetryData& lap,
                                                    const LocalFrame& frame) {
  const std::size_t n = std::min({lap.t.size(), lap.d.size(), lap.lat.size(), lap.lon.size()});
  // Indices are sorted instead of samples, so the lap's columns stay untouched.
  std::vector<std::size_t> idx;
  idx.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (is_valid_position_sample(lap, i)) idx.push_back(i);
  }
  const auto earlier = [&](std::size_t a, std::size_t b) { return lap.t[a] < lap.t[b]; };
  // Fixes in time order already keep their order: a stable sort leaves them be.
  if (!std::is_sorted(idx.begin(), idx.end(), earlier))
    std::stable_sort(idx.begin(), idx.end(), earlier);
  std::vector<ProjectedFix> p1;
  if (idx.empty()) return p1;
  // The time steps between the fixes in order, in one list that pass 2
  // fills again: a long lap's temporaries are each a fresh stretch of pages.
  std::vector<double> steps;
  steps.reserve(idx.size());
  for (std::size_t k = 1; k < idx.size(); ++k)
    steps.push_back(static_cast<double>(lap.t[idx[k]]) - static_cast<double>(lap.t[idx[k - 1]]));
  const auto gaps = mark_cadence_gaps(steps, kGapMs);
  const auto project = [&](std::size_t i) {
    ProjectedFix f;
    // A flat projection: a degree of longitude shrinks with the origin's latitude, a degree of
    // latitude doesn't. 0.001 degrees of latitude come to about 111 m.
    f.x = (lap.lon[i] - frame.origin_lon) * kDegToRad * frame.cos_lat * kEarthRadiusSphericalM;
    f.y = (lap.lat[i] - frame.origin_lat) * kDegToRad * kEarthRadiusSphericalM;
    f.time_ms = static_cast<double>(lap.t[i]);
    f.distance = lap.d[i];
    return f;
  };
  // Pass 1: merge near-coincident fixes. Only the last merged fix grows,
  // so its time and distance sums are all that is kept.
  std::int32_t run = 0;
  double tsum = 0.0, dsum = 0.0;
  p1.reserve(idx.size());
  for (std::size_t k = 0; k < idx.size(); ++k) {
    ProjectedFix f = project(idx[k]);
    // gaps[k - 1] belongs to the step into fix k, so the new run starts at the fix after the gap.
    const bool gap = k > 0 && k - 1 < gaps.size() && gaps[k - 1];
    if (gap) ++run;
    f.run = run;
    if (k == 0) {
      p1.push_back(f);
      tsum = f.time_ms;
      dsum = f.distance;
      continue;
    }
    ProjectedFix& last = p1.back();
    const double step = dist(last, f);
    // The merged fix keeps its first position while time and distance become means: samples at
    // 1000 and 1040 ms give 1020. This relies on a new fix starting with weight 1. Across a gap
    // nothing merges, since the mean would fall inside the gap.
    if (!gap && step < 0.05) {
      last.weight += 1.0;
      tsum += f.time_ms;
      dsum += f.distance;
      last.time_ms = tsum / last.weight;
      last.distance = dsum / last.weight;
      continue;
    }
    // The path runs on across a gap by the straight line between the two fixes; only the run
    // number records the break.
    f.path = last.path + step;
    p1.push_back(f);
    tsum = f.time_ms;
    dsum = f.distance;
  }
  // Pass 2: collapse stationary clusters, in place: each fix written stands
  // for one read or more, so it never lies ahead of the next one read.
  steps.clear();
  // Merging moved the times, so the steps and their gaps are measured again between the merged
  // fixes.
  for (std::size_t k = 1; k < p1.size(); ++k) steps.push_back(p1[k].time_ms - p1[k - 1].time_ms);
  const auto gaps2 = mark_cadence_gaps(steps, kGapMs);
  std::vector<ProjectedFix>& out = p1;
  const std::size_t read = p1.size();
  std::size_t written = 0;
  std::size_t j = 0;
  while (j < p1.size()) {
    std::size_t e = j;
    // Nearness is measured from the cluster's first fix and not the previous one, so slow creeping
    // can't stretch a cluster beyond half a metre.
    while (e + 1 < p1.size() && dist(p1[e + 1], p1[j]) < 0.5 && p1[e + 1].run == p1[j].run &&
           !gaps2[e])
      ++e;
    ProjectedFix r;
    // Closeness alone isn't enough: fixes under 0.5 m apart that span less than 250 ms are a slow
    // car, not a standing one. Then only the first is written and the search starts again at the
    // next.
    if (e > j && p1[e].time_ms - p1[j].time_ms >= kGapMs) {
      double w = 0, x = 0, y = 0, t = 0, d = 0;
      for (std::size_t k = j; k <= e; ++k) {
        w += p1[k].weight;
        x += p1[k].x * p1[k].weight;
        y += p1[k].y * p1[k].weight;
        t += p1[k].time_ms * p1[k].weight;
        d += p1[k].distance * p1[k].weight;
      }
      // The weights let a fix that already stands for several samples count for all of them. The
      // path is left at 0 here and set below from the fix written before.
      r = {x / w, y / w, t / w, d / w, 0.0, w, p1[j].run};
      j = e + 1;
    } else {
      r = p1[j];
      ++j;
    }
    r.path = written == 0 ? 0.0 : out[written - 1].path + dist(out[written - 1], r);
    out[written++] = r;
  }
  out.resize(written);
  // A lap that stood still long keeps no pages for the fixes it merged.
  if (written < read / 2) out.shrink_to_fit();
  // Pass 3: distances never decrease.
  for (std::size_t k = 1; k < out.size(); ++k)
    out[k].distance = std::max(out[k].distance, out[k - 1].distance);
  return out;
}

// Holds the part that depends on the reference alone, so it can be reused for several compared
// laps.
PositionDeltaReference position_delta_reference(const LapTelemetryData& reference) {
  PositionDeltaReference out;
  out.frame = frame_of(reference);
  if (out.frame) out.fixes = position_delta_projection(reference, *out.frame);
  return out;
}

std::optional<DistanceTimeMap> position_time_map(const LapTelemetryData& lap) {
  return position_time_map(position_delta_reference(lap));
}

std::optional<DistanceTimeMap> position_time_map(const PositionDeltaReference& reference) {
  if (!reference.frame) return std::nullopt;
  const auto& recs = reference.fixes;
  if (recs.size() < kMinRecords) return std::nullopt;
  DistanceTimeMap m;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    m.entries.emplace_back(recs[i].distance, recs[i].time_ms);
    // One flag for each step between neighbours, so gaps is one shorter than entries; lookup
    // relies on that offset.
    if (i > 0) m.gaps.push_back(recs[i].run != recs[i - 1].run);
  }
  return m;
}

std::optional<std::vector<PositionDeltaPoint>> position_delta_trace(
    const LapTelemetryData& reference, const LapTelemetryData& compared) {
  return position_delta_trace(position_delta_reference(reference), reference, compared);
}

// reference must be the lap that reference_fixes was built from: its address decides whether the
// projection is reused, and its times may supply the offset. A positive delta means the compared
// lap reaches the place later.
std::optional<std::vector<PositionDeltaPoint>> position_delta_trace(
    const PositionDeltaReference& reference_fixes, const LapTelemetryData& reference,
    const LapTelemetryData& compared) {
  const auto& frame = reference_fixes.frame;
  if (!frame) return std::nullopt;
  const auto& ref = reference_fixes.fixes;
  // The reference read against itself is its own projection, made once.
  const bool itself = &compared == &reference;
  std::vector<ProjectedFix> projected;
  if (!itself) projected = position_delta_projection(compared, *frame);
  const std::vector<ProjectedFix>& cmp = itself ? ref : projected;
  if (ref.size() < kMinRecords || cmp.size() < kMinRecords) return std::nullopt;
  std::vector<std::array<double, 7>> path;
  path.reserve(cmp.size());
  for (const auto& f : cmp)
    path.push_back({f.x, f.y, f.time_ms, f.distance, f.path, f.weight, static_cast<double>(f.run)});
  const std::size_t last_idx = cmp.size() - 1;
  const DeltaPathIndex index(path);

  std::vector<double> value(ref.size(), std::numeric_limits<double>::quiet_NaN());
  std::vector<bool> matched(ref.size(), false);
  // Cursor and last_found move only when the index finds something, so each search starts from the
  // latest find.
  std::size_t cursor = 0;
  double last_found = 0.0;
  std::optional<double> anchor;
  std::size_t matched_count = 0;
  for (std::size_t r = 0; r < ref.size(); ++r) {
    const ProjectedFix& p = ref[r];
    // The window grows by the reference metres driven since the last find: 20 m later it is 170 m.
    // The cap of 1000 m limits the search after a long stretch without one.
    const double window = std::min(p.path - last_found + 150.0, 1000.0);
    const auto found = index.match(cursor, window, p.x, p.y);
    if (!found) continue;
    cursor = *found;
    last_found = p.path;
    std::size_t c = *found;
    std::size_t a = c, b = c;
    double u = 0.0;
    bool degenerate = false;
    // Builds a chord around fix c from up to two fixes on each side, within 12 m of path and in
    // the same run. If p falls beyond an end, c moves one fix that way and the chord is rebuilt,
    // at most three times. The final a, b and u always belong together.
    for (int shift = 0;; ++shift) {
      a = c;
      for (std::size_t back = 2; back >= 1; --back) {
        if (c >= back && cmp[c - back].run == cmp[c].run &&
            std::abs(cmp[c].path - cmp[c - back].path) <= 12.0) {
          a = c - back;
          break;
        }
      }
      b = c;
      for (std::size_t cand = std::min(c + 2, last_idx); cand > c; --cand) {
        if (cmp[cand].run == cmp[c].run && std::abs(cmp[cand].path - cmp[c].path) <= 12.0) {
          b = cand;
          break;
        }
      }
      degenerate = false;
      // With fixes more than 12 m apart the chord would be a single point, so it takes the direct
      // neighbour whatever its distance, the next one first. A fix alone in its run can't give a
      // time.
      if (a == c && b == c) {
        if (c + 1 <= last_idx && cmp[c + 1].run == cmp[c].run) {
          b = c + 1;
        } else if (c > 0 && cmp[c - 1].run == cmp[c].run) {
          a = c - 1;
        } else {
          degenerate = true;
        }
      }
      if (degenerate) break;
      const double bx = cmp[b].x - cmp[a].x, by = cmp[b].y - cmp[a].y;
      const double len2 = bx * bx + by * by;
      if (len2 <= 1e-9) {
        degenerate = true;
        break;
      }
      // Position of p along the chord: 0 at a, 1 at b, outside that range beyond an end.
      u = ((p.x - cmp[a].x) * bx + (p.y - cmp[a].y) * by) / len2;
      if (shift >= 3) break;
      if (u < 0.0 && a > 0 && cmp[a - 1].run == cmp[a].run) {
        c = c - 1;
      } else if (u > 1.0 && b != last_idx && cmp[b + 1].run == cmp[b].run) {
        c = c + 1;
      } else {
        break;
      }
    }
    if (degenerate) continue;
    // Only at the compared lap's first or last fix may p lie beyond the chord, by up to half its
    // length, so a slightly earlier start or later finish still matches. Elsewhere such a point
    // stays unmatched.
    const double tol = (a == 0 || b == last_idx) ? 0.5 : 0.0;
    if (u < -tol || u > 1.0 + tol) continue;
    // Within the chord the time is read on the piece between two fixes
    // nearest the point, not across the chord: a chord of four fixes cuts a
    // curve and averages their speeds, so a lap read against itself would
    // be off by the chord's error. Beyond the chord's ends it extends.
    value[r] = (u >= 0.0 && u <= 1.0 ? time_between_fixes(cmp, a, b, p)
                                     : cmp[a].time_ms + (cmp[b].time_ms - cmp[a].time_ms) * u) -
               p.time_ms;
    matched[r] = true;
    ++matched_count;
    // The first match inside its chord within 25 m of the reference's start sets the zero: its raw
    // difference is later subtracted from each match.
    if (!anchor && u >= 0.0 && u <= 1.0 && p.path <= 25.0) anchor = value[r];
  }
  // With 200 reference fixes, at least 100 must match; fewer give no trace, not a mostly filled
  // one.
  if (static_cast<double>(matched_count) < 0.5 * static_cast<double>(ref.size()))
    return std::nullopt;
  double offset = 0.0;
  if (anchor) {
    offset = *anchor;
  } else {
    if (reference.t.empty() || compared.t.empty()) return std::nullopt;
    // Without an anchor the laps are aligned at their earliest times: starts of 5000 and 1000 ms
    // give an offset of 4000, and a raw difference of 4120 becomes 120.
    offset = static_cast<double>(*std::min_element(compared.t.begin(), compared.t.end())) -
             static_cast<double>(*std::min_element(reference.t.begin(), reference.t.end()));
  }
  std::vector<PositionDeltaPoint> out(ref.size());
  for (std::size_t r = 0; r < ref.size(); ++r) {
    out[r] = {ref[r].distance,
              matched[r] ? value[r] - offset : std::numeric_limits<double>::quiet_NaN(),
              matched[r]};
  }
  // Fill the unmatched points from their matched neighbours.
  std::optional<std::size_t> prev;
  std::size_t r = 0;
  while (r < out.size()) {
    if (out[r].matched) {
      prev = r;
      ++r;
      continue;
    }
    std::size_t e = r;
    while (e < out.size() && !out[e].matched) ++e;
    // Filled points keep matched false, so a reader can still tell them from measured ones.
    for (std::size_t k = r; k < e; ++k) {
      if (!prev && e == out.size()) {
        out[k].delta_ms = 0.0;
      } else if (!prev) {
        // Before the first match the delta grows from zero at the reference's start in proportion
        // to the path.
        const double pm = ref[e].path;
        out[k].delta_ms = pm > 0.0 ? out[e].delta_ms * ref[k].path / pm : out[e].delta_ms;
      } else if (e == out.size()) {
        // After the last match its delta is held, as nothing later shows a trend.
        out[k].delta_ms = out[*prev].delta_ms;
      } else {
        // Between two matches the delta is linear in path: 100 ms at 50 m and 200 ms at 100 m give
        // 150 ms at 75 m. With no path between them the earlier delta is held.
        const double span = ref[e].path - ref[*prev].path;
        out[k].delta_ms = span > 0.0
                              ? out[*prev].delta_ms + (out[e].delta_ms - out[*prev].delta_ms) *
                                                          (ref[k].path - ref[*prev].path) / span
                              : out[*prev].delta_ms;
      }
    }
    r = e;
  }
  return out;
}

}  // namespace telemetry
