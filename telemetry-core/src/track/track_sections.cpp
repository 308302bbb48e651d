/*
 * Measures how a line bends by first reducing its points to a table of headings over distance,
 * which everything after reads instead of the coordinates. line_headings builds the table,
 * heading_winding takes the net turn of a lap from it, and heading_at_distance interpolates in it
 * with that winding. Both public results sample curvature_at at the table's entries. The splitter
 * then labels, merges and absorbs sections, and folds distances back into the lap only as its last
 * step.
 */
#include "track/track_sections.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "gps/fix_rules.h"
#include "math/constants.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {

namespace {

constexpr double kMinStepM = 0.001;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Result lies in [-pi, pi): 3.5 becomes about -2.78. fmod keeps the sign of its dividend, so a
// negative remainder needs one more turn.
double wrap_angle(double a) {
  double r = std::fmod(a + std::numbers::pi, kTwoPi);
  if (r < 0.0) r += kTwoPi;
  return r - std::numbers::pi;
}

// Difference quotient over a window centred on entry i. An open line clips the window at its ends
// and divides by the span that is left; a closed one lets a and b run past the lap, where the
// winding keeps the heading continuous.
double curvature_at(const HeadingTable& t, std::size_t i, double length, bool closed,
                    double winding, double window) {
  const double h = window / 2.0;
  double a = t.distances[i] - h, b = t.distances[i] + h;
  if (!closed) {
    b = std::min(b, length);
    a = std::max(a, 0.0);
  }
  return (heading_at_distance(t, length, closed, winding, b) -
          heading_at_distance(t, length, closed, winding, a)) /
         (b - a);
}

bool same_kind(SectionKind a, SectionKind b) { return a == b; }

void merge_adjacent_sections(std::vector<TrackSection>& sections, bool closed) {
  std::vector<TrackSection> out;
  for (const TrackSection& s : sections) {
    if (!out.empty() && same_kind(out.back().kind, s.kind)) {
      out.back().end_m = s.end_m;
    } else {
      out.push_back(s);
    }
  }
  if (closed && out.size() >= 2 && same_kind(out.front().kind, out.back().kind)) {
    // The last section takes in the first and so ends beyond the lap length: with 950-1000 and
    // 0-40 on a 1000 m lap it becomes 950-1040. Thus end_m - start_m stays a true length for later
    // passes.
    out.back().end_m += out.front().end_m - out.front().start_m;
    out.erase(out.begin());
  }
  sections = std::move(out);
}

// Relabels one section per round, the shortest first, because each merge changes the lengths the
// next choice depends on. Taking a neighbour's kind guarantees a merge, so the list shrinks every
// round and the loop ends.
void absorb_short_sections(std::vector<TrackSection>& sections, const SectionParams& p,
                           bool closed) {
  while (sections.size() > 1) {
    std::optional<std::size_t> shortest;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const double len = sections[i].end_m - sections[i].start_m;
      const bool is_short =
          sections[i].kind == SectionKind::Straight ? len < p.min_straight_m : len < p.min_turn_m;
      if (!is_short) continue;
      if (!shortest ||
          total_order_less(len, sections[*shortest].end_m - sections[*shortest].start_m))
        shortest = i;
    }
    if (!shortest) return;
    const std::size_t i = *shortest;
    const std::size_t n = sections.size();
    auto length = [&](std::size_t k) { return sections[k].end_m - sections[k].start_m; };
    std::size_t neighbour;
    if (i > 0 && !closed && i == n - 1) {
      neighbour = i - 1;
    } else if (i > 0) {
      const std::size_t next = (i + 1) % n;
      // The longer neighbour wins, and a tie goes to the previous one.
      neighbour = length(i - 1) < length(next) ? next : i - 1;
    } else if (!closed) {
      neighbour = 1;
    } else {
      neighbour = length(n - 1) < length(1) ? 1 : n - 1;
    }
    sections[i].kind = sections[neighbour].kind;
    merge_adjacent_sections(sections, closed);
  }
}

}  // namespace

HeadingTable line_headings(std::span<const TrackLinePoint> points) {
  HeadingTable t;
  if (points.empty()) return t;
  const double phi = points[0].latitude * kRadPerDeg;
  // Metres per degree at the first point's latitude, used for the whole line.
  const double north_factor = 111132.954 - 559.822 * std::cos(2.0 * phi);
  const double east_factor = 111132.954 * std::cos(phi);
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    const double east =
        east_factor * wrap_longitude_beyond_180(points[k + 1].longitude - points[k].longitude);
    const double north = north_factor * (points[k + 1].latitude - points[k].latitude);
    // Written negated so that a NaN step is skipped too.
    if (!(std::hypot(east, north) >= kMinStepM)) continue;
    double theta = std::atan2(east, north);
    // Adds the smallest turn to the previous heading: 179 degrees followed by -179 is stored as
    // 181.
    if (!t.headings.empty()) theta = t.headings.back() + wrap_angle(theta - t.headings.back());
    t.distances.push_back(points[k].distance_m);
    t.headings.push_back(theta);
  }
  // Repeats the last heading at the final point, so the table reaches the line's end.
  if (!t.headings.empty()) {
    t.distances.push_back(points.back().distance_m);
    t.headings.push_back(t.headings.back());
  }
  return t;
}

double heading_winding(const HeadingTable& t, bool closed) {
  if (t.headings.empty()) return 0.0;
  const double first = t.headings.front(), last = t.headings.back();
  if (!closed) return last - first;
  // Adds the closing turn from last heading back to first, which makes the sum a whole number of
  // turns; rounding removes float noise. With first 0 and last 6.2, delta is about 0.083 and the
  // result 2 pi.
  const double delta = wrap_angle(first - last);
  return kTwoPi * std::round((delta + last - first) / kTwoPi);
}

double heading_at_distance(const HeadingTable& t, double length, bool closed, double winding,
                           double x) {
  const std::size_t n = t.distances.size();
  if (n == 0) return 0.0;
  if (n == 1) return t.headings[0];
  double k = 0.0, xp;
  if (closed) {
    // Laps completed before x, negative ahead of the start: x = -10 on a 1000 m lap gives -1, so
    // one winding is subtracted.
    k = std::floor(x / length);
    xp = wrap_to_period(x, length);
  } else {
    xp = std::clamp(x, 0.0, length);
  }
  std::size_t i = static_cast<std::size_t>(
      std::upper_bound(t.distances.begin(), t.distances.end(), xp) - t.distances.begin());
  // Keeps both i - 1 and i valid at the table's ends.
  i = std::clamp<std::size_t>(i, 1, n - 1);
  double f = (xp - t.distances[i - 1]) / (t.distances[i] - t.distances[i - 1]);
  // Two entries at the same distance can give 0/0, which counts as 0.
  f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
  return k * winding + t.headings[i - 1] + f * (t.headings[i] - t.headings[i - 1]);
}

std::vector<CurvatureSample> curvature_profile(const TrackLine& line, double window_m) {
  const HeadingTable t = line_headings(line.points);
  // The last entry is a repeat, so three entries mean two usable steps.
  if (t.distances.size() < 3) return {};
  if (!(window_m > 0.0) || !std::isfinite(window_m) || !std::isfinite(line.length_m) ||
      window_m >= line.length_m)
    return {};
  const double winding = heading_winding(t, line.closed);
  std::vector<CurvatureSample> out;
  out.reserve(t.distances.size());
  for (std::size_t i = 0; i < t.distances.size(); ++i) {
    out.push_back(
        {t.distances[i], curvature_at(t, i, line.length_m, line.closed, winding, window_m)});
  }
  return out;
}

std::vector<TrackSection> split_track_sections(const TrackLine& line, const SectionParams& p) {
  const HeadingTable t = line_headings(line.points);
  const double length = line.length_m;
  const std::size_t n = t.distances.size();
  if (!std::isfinite(length) || !(p.window_m > 0.0) || !std::isfinite(p.window_m) ||
      !(p.min_radius_m > 0.0) || !std::isfinite(p.min_heading_change_deg) ||
      !(p.min_heading_change_deg >= 0.0) || !(length > p.window_m) || n <= 2) {
    return {};
  }
  const double winding = heading_winding(t, line.closed);
  std::vector<TrackSection> sections;
  for (std::size_t i = 0; i < n; ++i) {
    const double kappa = curvature_at(t, i, length, line.closed, winding, p.window_m);
    // A minimum radius of 400 m sets the limit at 0.0025 rad/m: a 100 m arc (0.01) is a turn, a
    // 500 m one (0.002) is straight.
    const SectionKind kind = kappa > 1.0 / p.min_radius_m    ? SectionKind::RightTurn
                             : kappa < -1.0 / p.min_radius_m ? SectionKind::LeftTurn
                                                             : SectionKind::Straight;
    const double end = i + 1 < n ? t.distances[i + 1] : length;
    if (sections.empty() || sections.back().kind != kind) {
      sections.push_back({t.distances[i], end, kind});
    } else {
      sections.back().end_m = end;
    }
  }
  // Equal neighbours are already joined above; this joins the last section to the first on a
  // closed line.
  merge_adjacent_sections(sections, line.closed);
  absorb_short_sections(sections, p, line.closed);
  const double min_change = p.min_heading_change_deg * kRadPerDeg;
  // Straightening a turn can cause merges that alter other turns, so all are measured again until
  // none changes. Each changing pass leaves fewer sections or fewer turns.
  while (true) {
    bool changed = false;
    for (TrackSection& s : sections) {
      if (s.kind == SectionKind::Straight) continue;
      const double delta =
          std::fabs(heading_at_distance(t, length, line.closed, winding, s.end_m) -
                    heading_at_distance(t, length, line.closed, winding, s.start_m));
      if (min_change > delta) {
        s.kind = SectionKind::Straight;
        changed = true;
      }
    }
    if (!changed) break;
    merge_adjacent_sections(sections, line.closed);
    absorb_short_sections(sections, p, line.closed);
  }
  // A lone turn, such as a full circle, is still reported.
  if (sections.size() == 1 && sections[0].kind == SectionKind::Straight) return {};
  for (TrackSection& s : sections) {
    s.start_m = wrap_to_period(s.start_m, length);
    // Must come after the heading checks, which need the unwrapped end. 950-1040 becomes 950-40,
    // while an end exactly at the length stays there.
    if (line.closed && s.end_m > length) s.end_m -= length;
  }
  return sections;
}

}  // namespace telemetry
