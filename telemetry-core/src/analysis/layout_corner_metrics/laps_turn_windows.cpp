#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "analysis/layout_corner_metrics/centerline_geometry_internal.h"
#include "analysis/layout_corner_metrics/coaching_windows_internal.h"
#include "analysis/layout_corner_metrics/lap_coverage_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "analysis/layout_corner_metrics/stored_layout.h"
#include "analysis/layout_corner_metrics/turn_bounds_internal.h"
#include "analysis/segments/session_bounds_internal.h"
#include "telemetry/analysis/layout_corner_metrics/centerline_geometry.h"
#include "telemetry/analysis/layout_corner_metrics/coaching_windows.h"
#include "telemetry/analysis/layout_corner_metrics/distance_map.h"
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"
#include "telemetry/analysis/segments/detection.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/records/coaching/lap_comparison.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

using layout_metrics::LayoutAlignment;
using layout_metrics::LayoutCenterlinePoint;
using layout_metrics::LayoutTurn;
using layout_metrics::ResolvedLayout;

// Neighbouring centreline points closer than this are one point: a logger
// that writes several rows per fix would otherwise give zero-length steps.
constexpr double kMinPointSpacingM = 0.5;
// A lap's path is a usable centreline from this many distinct points on.
constexpr std::size_t kMinCenterlinePoints = 10;
// A lap's window of a turn disagrees with the layout's turn when it is more
// than this many times longer or shorter, beyond a few metres of slack
// that a short turn needs; its apex, when the lap's path at that place runs
// further than this from the layout's apex.
constexpr double kWindowFactor = 2.0;
constexpr double kWindowSlackM = 10.0;
constexpr double kApexStrayM = 40.0;
// The most of a lap's closed path (its path and the step from its end back
// to its start) that the step may take: a step of at most a third of the
// path's own length (a lap thinned to ten points still closes).
constexpr double kMaxClosingShare = 0.25;
// A lap that comes back within this of its first position between a fifth
// and four fifths of its path passes its start twice: a figure eight
// crossing itself there, or a record of more than one round.
// A pass there running the other way (its way more than 120 degrees from
// the start's: a straight beside the start straight, as compact circuits
// have them) is no second pass. Each way is read over kWayM either side.
constexpr double kRepassM = 5.0;
constexpr double kRepassFrom = 0.2, kRepassTo = 0.8;
constexpr double kOtherWayCosine = -0.5;
constexpr double kWayM = 10.0;
constexpr double kMaxPlacedLatitude = 85.0;
// A lap's fixes and distances are one path: between neighbouring fixes the
// distance runs on about as far as the positions move. A distance that
// runs on this much further than twice the positions' step from one sample
// to the next (a host summing distances across a dropout), or positions
// that move this much further than the distance (a stray fix), are no path.
constexpr double kPathDisagreementM = 50.0;
// Centreline steps shorter than this are passed over by every projection.
constexpr double kMinCenterlineStepM = 0.01;

// The lap's fixes at `samples` (all of them when none are given), as the
// alignment reads them.
layout_metrics::Lap lap_for_alignment(const LapTelemetryData& lap,
                                      std::span<const std::size_t> samples = {}) {
  layout_metrics::Lap out;
  out.lap_number = lap.lap_number;
  if (lap.track_length > 0.0) out.track_length_meters = lap.track_length;
  const std::size_t n = std::min({lap.t.size(), lap.d.size(), lap.lat.size(), lap.lon.size()});
  const auto add = [&](std::size_t i) {
    layout_metrics::LapPoint p;
    p.t = static_cast<double>(lap.t[i]);
    p.d = lap.d[i];
    // A position that is not a number is passed on as it is: no search
    // uses a fix without a usable position.
    p.lat = lap.lat[i];
    // A longitude written past 180 (a lap across it, written on) lies where
    // it would within ±180.
    p.lon = wrap_longitude_beyond_180(lap.lon[i]);
    out.points.push_back(p);
  };
  if (samples.empty()) {
    out.points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) add(i);
  } else {
    out.points.reserve(samples.size());
    for (const std::size_t i : samples)
      if (i < n) add(i);
  }
  return out;
}

// The first of a lap's distances that is not a number, as a warning or a
// refusal says it; none when every one is.
std::optional<std::string> distance_not_a_number(const LapTelemetryData& lap) {
  const auto at =
      std::find_if(lap.d.begin(), lap.d.end(), [](double d) { return !std::isfinite(d); });
  if (at == lap.d.end()) return std::nullopt;
  return "its distance at sample " + std::to_string(at - lap.d.begin()) + " is not a number";
}

std::string lap_warning_start(const LapTelemetryData& lap) {
  return "lap " + std::to_string(lap.lap_number) + ": no turn windows, ";
}

// Why a lap whose alignment gives no windows gets none.
std::string why_no_windows(const LapTelemetryData& lap, const layout_metrics::Lap& path,
                           const ResolvedLayout& layout,
                           const layout_metrics::CenterlineIndex& index, const LayoutAlignment& a,
                           const layout_metrics::LapOnLayout& read) {
  if (!(lap.lap_length() >= kMinPointSpacingM)) return "it has no length";
  if (const auto lost = distance_not_a_number(lap)) return *lost;
  if (!a.covers_layout) {
    if (const auto why = layout_metrics::lap_coverage_refusal(
            path.points, layout, index, layout_metrics::coverage_lap_length(path), &read))
      return "it does not drive the layout: " + *why;
  }
  return "the layout's turns cannot be placed on it";
}

using layout_metrics::turn_name;
using layout_metrics::whole_metres;

// Why the layout's turns, placed on the lap by its alignment, disagree with
// the lap's own path, if they do: a lap aligned at the wrong pass of the
// start/finish line gets its windows rotated round the lap and squeezed or
// stretched between its anchors, and would otherwise carry them into every
// later analysis without a word. (The placement keeps the layout's order of
// the turns whatever the alignment, so the order needs no check.)
std::optional<std::string> placement_disagreement(const ResolvedLayout& layout,
                                                  const layout_metrics::LayoutGeometry& g,
                                                  const layout_metrics::Lap& path, double l,
                                                  const LayoutAlignment& a) {
  const double big_l = layout.length_meters;
  const layout_metrics::LapAxis axis(l, g, a);
  const double dir = a.reversed ? -1.0 : 1.0;
  // The lap's own path, read at a lap distance (its distances kept in order;
  // its longitudes run on the short way round, so a lap across ±180° reads
  // between its fixes, not round the globe).
  std::vector<std::pair<double, double>> lat_at, lon_at;
  // Sized once: a long lap's lists grown step by step would be copied and
  // held twice at their last step.
  lat_at.reserve(path.points.size());
  lon_at.reserve(path.points.size());
  for (const layout_metrics::LapPoint& p : path.points) {
    if (!layout_metrics::has_usable_position(p) || !std::isfinite(p.d) ||
        (!lat_at.empty() && p.d < lat_at.back().first))
      continue;
    lat_at.emplace_back(p.d, *p.lat);
    lon_at.emplace_back(p.d, lon_at.empty() ? *p.lon
                                            : lon_at.back().second +
                                                  layout_metrics::longitude_difference(
                                                      lon_at.back().second, *p.lon));
  }
  const bool has_path = !lat_at.empty();
  std::size_t number = 0;
  for (const LayoutTurn& t : layout.turns) {
    ++number;
    const double span =
        wrap_lap_distance_delta(t.end_distance - t.start_distance, big_l) * l / big_l;
    const double on_lap = dir * wrap_lap_distance_delta(
                                    axis.to_lap(t.end_distance) - axis.to_lap(t.start_distance), l);
    if (on_lap > kWindowFactor * span + kWindowSlackM ||
        on_lap < span / kWindowFactor - kWindowSlackM) {
      // A turn that ends before it starts is no window at all.
      if (span < 0.0)
        return turn_name(t, number) + " is no window: it ends " + whole_metres(-span) +
               " before its start on the layout";
      return turn_name(t, number) + " would span " + whole_metres(on_lap) + " of it against " +
             whole_metres(span) + " of the layout";
    }
    if (!has_path) continue;
    const auto apex =
        layout_metrics::point_at_centerline_distance(layout.centerline, big_l, t.distance);
    if (!apex) continue;
    const double d = axis.to_lap(t.distance);
    const double stray = layout_metrics::flat_distance_between(
        value_at_time(lat_at, d), value_at_time(lon_at, d), apex->first, apex->second);
    if (stray > kApexStrayM)
      return turn_name(t, number) + "'s apex would fall where the lap runs " + whole_metres(stray) +
             " from it";
  }
  return std::nullopt;
}

// The way a lap's path runs at point i: from the point kWayM before it (or
// its first) to the one kWayM after it (or its last); none when they meet.
std::optional<layout_metrics::UnitDirection> way_along(
    const std::vector<LayoutCenterlinePoint>& line, std::size_t i) {
  const auto by_d = [](const LayoutCenterlinePoint& p, double d) { return p.d < d; };
  const auto from = std::lower_bound(line.begin(), line.end(), line[i].d - kWayM, by_d);
  auto to = std::lower_bound(line.begin(), line.end(), line[i].d + kWayM, by_d);
  if (to == line.end()) to = std::prev(to);
  return layout_metrics::unit_direction_between(from->lat, from->lon, to->lat, to->lon);
}

// Whether the path at point i runs the other way from `start_way` (more than
// 120 degrees from it): a straight beside the start, as compact circuits
// have them, driven back towards the hairpin at its end.
bool runs_other_way(const std::vector<LayoutCenterlinePoint>& line,
                    const std::optional<layout_metrics::UnitDirection>& start_way, std::size_t i) {
  const auto way = way_along(line, i);
  return start_way && way &&
         start_way->east * way->east + start_way->north * way->north < kOtherWayCosine;
}

// The index of the point where a lap's path, in its last fifth, comes
// nearest its first point: the line ends there. A lap runs a few metres
// either side of its own first fix; one that runs on past it would lay that
// stretch twice and close with a step running back over it, so another
// lap's fixes there would belong to both ends of the line at once. Before
// its last fifth a lap comes back to its start only as a second pass (see
// round_refusal) or beside it, as on a straight driven the other way, which
// may lie nearer than a sparse lap's last fix. When the nearest point
// already lies past the first point (the first lies behind it on the path),
// or on it, the line ends one point sooner.
std::size_t closest_return_to_start(const std::vector<LayoutCenterlinePoint>& line) {
  const LayoutCenterlinePoint& first = line.front();
  // The first point, at 0, never lies in the last fifth.
  const auto last_fifth = static_cast<std::size_t>(
      std::lower_bound(line.begin(), line.end(), kRepassTo * line.back().d,
                       [](const LayoutCenterlinePoint& p, double d) { return p.d < d; }) -
      line.begin());
  // Searched from the end, so that of equally near points the last one wins.
  std::size_t best = line.size() - 1;
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t i = line.size(); i-- > last_fifth;) {
    const double gap =
        layout_metrics::flat_distance_between(line[i].lat, line[i].lon, first.lat, first.lon);
    if (gap < nearest) {
      nearest = gap;
      best = i;
    }
  }
  // The point before it ends the line only when it, too, lies in the last fifth.
  if (best == last_fifth) return best;
  const LayoutCenterlinePoint& at = line[best];
  const auto back = layout_metrics::unit_direction_between(at.lat, at.lon, first.lat, first.lon);
  if (!back) return best - 1;
  const LayoutCenterlinePoint& before = line[best - 1];
  // Neighbouring points lie at least kMinPointSpacingM apart, so the step has a direction.
  const auto step =
      layout_metrics::unit_direction_between(before.lat, before.lon, at.lat, at.lon);
  if (!step) return best;
  return step->east * back->east + step->north * back->north < 0.0 ? best - 1 : best;
}

// One lap's windows of the layout, or why it gets none (the warning after
// the lap's name).
struct LapWindows {
  std::vector<TrackTurnWindow> windows;
  std::string why;  // empty when the lap has windows
};

// None when the coaching windows' sample budget runs out.
// `path` is the lap's fixes as lap_for_alignment gives them.
std::optional<LapWindows> windows_on_lap(const LapTelemetryData& lap,
                                         const layout_metrics::Lap& path,
                                         const ResolvedLayout& layout,
                                         const layout_metrics::LayoutGeometry& g,
                                         const layout_metrics::CenterlineIndex& index,
                                         std::uint64_t& budget) {
  // A lap driven against the layout's direction meets its turns in the other
  // order, entering each where the layout leaves it: every turn analysis on
  // it, mirrored, would be wrong. That is said first, whatever else the lap
  // lacks, as the optimal lap says it of the base lap: by the one rule of
  // which way a lap runs along a path.
  layout_metrics::LapOnLayout read = layout_metrics::read_lap_on_layout(path.points, layout, index);
  if (auto why = layout_metrics::direction_refusal(read.run, "the layout"))
    return LapWindows{{}, std::move(*why)};
  const LayoutAlignment a = layout_metrics::align_lap(path, layout, index, read);
  auto objects = layout_metrics::lap_coaching_windows(layout, g, lap.lap_length(), a, budget);
  if (!objects) return std::nullopt;
  LapWindows out;
  if (auto parsed = read_track_turn_windows_from_value(json::Value(std::move(*objects))))
    out.windows = std::move(*parsed);
  if (out.windows.empty()) {
    out.why = why_no_windows(lap, path, layout, index, a, read);
    return out;
  }
  // The reading is done with: a long lap's placement check then holds its
  // positions by distance, not those and the reading at once.
  read = {};
  if (auto why = placement_disagreement(layout, g, path, lap.lap_length(), a)) {
    out.windows.clear();
    out.why = std::move(*why);
  }
  return out;
}

// Why a layout places no lap, none when it may: laps are placed on a line of
// at least two points and some length, running somewhere in steps a lap can
// be projected onto, within 85 degrees of the equator (the flat frame of a
// projection fails nearer a pole), with turns to place.
std::optional<std::string> layout_refusal(const ResolvedLayout& layout) {
  const std::vector<LayoutCenterlinePoint>& cl = layout.centerline;
  if (cl.size() < 2 || !(layout.length_meters > 0.0))
    return "Turn windows need a layout with a centreline";
  const auto elsewhere = [&](const LayoutCenterlinePoint& p) {
    return layout_metrics::flat_distance_between(cl.front().lat, cl.front().lon, p.lat, p.lon) >
           0.0;
  };
  if (std::none_of(cl.begin(), cl.end(), elsewhere))
    return "Turn windows need a layout whose centreline runs somewhere: all its points lie at one "
           "place";
  const auto long_step = [&](const LayoutCenterlinePoint& a, const LayoutCenterlinePoint& b) {
    return layout_metrics::flat_distance_between(a.lat, a.lon, b.lat, b.lon) >= kMinCenterlineStepM;
  };
  // (The closing step counts where the projection counts it.)
  if (std::adjacent_find(cl.begin(), cl.end(), long_step) == cl.end() &&
      !(layout.length_meters - cl.back().d > 0.01 && long_step(cl.back(), cl.front())))
    return "Turn windows need a layout whose centreline points lie 1 cm apart or more: all its "
           "steps are shorter, too short to place a lap on";
  const auto polar = std::find_if(cl.begin(), cl.end(), [](const LayoutCenterlinePoint& p) {
    return !(std::fabs(p.lat) <= kMaxPlacedLatitude);
  });
  if (polar != cl.end())
    return "Turn windows need a layout within 85 degrees of the equator: its centreline reaches " +
           std::to_string(polar->lat) + " degrees";
  if (layout.turns.empty()) return "Turn windows need a layout with turns";
  if (layout.turns.size() > kMaxLayoutTurns)
    return "Turn windows take a layout of at most " + std::to_string(kMaxLayoutTurns) +
           " turns; this one has " + std::to_string(layout.turns.size());
  return std::nullopt;
}

}  // namespace

std::expected<LapsTurnWindows, std::string> set_layout_turn_windows(
    std::span<LapTelemetryData> laps, const json::Value& document, LayoutForm form) {
  std::optional<ResolvedLayout> layout;
  if (form == LayoutForm::Stored) {
    auto derived = layout_metrics::derive_stored_layout(document);
    if (!derived) return std::unexpected(std::move(derived.error()));
    if (*derived) layout = std::move((*derived)->layout);
  } else {
    layout = layout_metrics::read_resolved_layout(document);
  }
  if (!layout) return std::unexpected(std::string("Turn windows need a layout with a centreline"));
  if (auto why = layout_refusal(*layout)) return std::unexpected(std::move(*why));
  // Each lap is aligned from its fixes and gets a window of every turn: the
  // laps, their fixes and the windows set in all are bounded as a session
  // summary bounds them.
  std::size_t fixes = 0;
  for (const LapTelemetryData& lap : laps) fixes += lap_fix_count(lap);
  if (auto why = session_laps_past_bounds("Setting turn windows", laps.size(), fixes))
    return std::unexpected(std::move(*why));
  if (auto why = session_windows_past_bound(
          "Setting turn windows", laps.size() * layout->turns.size(),
          "these are " + std::to_string(laps.size()) + " laps x " +
              std::to_string(layout->turns.size()) + " turns"))
    return std::unexpected(std::move(*why));
  const layout_metrics::LayoutGeometry g = layout_metrics::geometry_of(*layout);
  const layout_metrics::CenterlineIndex index(layout->centerline, layout->length_meters);
  std::uint64_t budget = layout_metrics::kMaxCenterlineSamples;
  if (static_cast<double>(laps.size()) * static_cast<double>(layout->turns.size()) >
      static_cast<double>(budget))
    return std::unexpected(std::string(layout_metrics::kTooManySamplesText));

  // Every lap's windows first, so that a refusal leaves the laps unchanged.
  std::vector<std::vector<TrackTurnWindow>> windows(laps.size());
  LapsTurnWindows out;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    auto on_lap = windows_on_lap(laps[i], lap_for_alignment(laps[i]), *layout, g, index, budget);
    if (!on_lap) return std::unexpected(std::string(layout_metrics::kTooManySamplesText));
    if (!on_lap->why.empty()) {
      out.warnings.push_back(lap_warning_start(laps[i]) + on_lap->why);
    } else {
      windows[i] = std::move(on_lap->windows);
      ++out.laps_with_windows;
    }
  }
  for (std::size_t i = 0; i < laps.size(); ++i) laps[i].turn_windows = std::move(windows[i]);
  return out;
}

namespace {

// ---- A layout made from one lap --------------------------------------------------

constexpr std::string_view kFromLap = "A layout from a lap";

// A lap's path as a centreline: its points, each at its lap distance from
// the first point's, and the sample of each point.
struct LapLine {
  std::vector<LayoutCenterlinePoint> points;
  double first_lap_d = 0.0;
  std::vector<std::size_t> samples;
};

// A lap's position at sample i, its longitude written past 180 read where
// it lies within ±180.
std::pair<double, double> position_at(const LapTelemetryData& lap, std::size_t i) {
  return {lap.lat[i], wrap_longitude_beyond_180(lap.lon[i])};
}

double metres_between_samples(const LapTelemetryData& lap, std::size_t i, std::size_t j) {
  const auto [lat_i, lon_i] = position_at(lap, i);
  const auto [lat_j, lon_j] = position_at(lap, j);
  return layout_metrics::flat_distance_between(lat_i, lon_i, lat_j, lon_j);
}

bool usable_sample(const LapTelemetryData& lap, std::size_t i) {
  const auto [lat, lon] = position_at(lap, i);
  return layout_metrics::has_usable_position({std::nullopt, lap.d[i], lat, lon});
}

// Why sample i's position can lay no line: past a pole it is no position;
// beyond 85 degrees of latitude no lap could be placed on the line.
std::optional<std::string> position_refusal(const LapTelemetryData& lap, std::size_t i) {
  const auto [lat, lon] = position_at(lap, i);
  if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
  const std::string where = "sample " + std::to_string(i) + " lies at " + std::to_string(lat) +
                            ", " + std::to_string(lap.lon[i]);
  if (std::fabs(lat) > 90.0)
    return std::string(kFromLap) + " needs positions within 90 degrees of latitude: " + where;
  if (std::fabs(lat) > kMaxPlacedLatitude)
    return std::string(kFromLap) +
           " needs a lap within 85 degrees of the equator, where laps can be placed on it: " +
           where;
  return std::nullopt;
}

// Why the distance from usable sample i - 1 to usable sample i is no step of
// the path, none when it is: from one sample to the next a distance may run
// up to twice as far as the positions move (where they cut a corner), and
// kPathDisagreementM beyond that (a host summing distances across a dropout).
std::optional<std::string> distance_jump(const LapTelemetryData& lap, std::size_t i) {
  const double ran = lap.d[i] - lap.d[i - 1];
  const double step = metres_between_samples(lap, i - 1, i);
  if (!(ran - 2.0 * step > kPathDisagreementM)) return std::nullopt;
  return std::string(kFromLap) +
         " needs its distances and positions to be one path: its distance jumps " +
         whole_metres(ran) + " at sample " + std::to_string(i) + " while its position moves " +
         whole_metres(step);
}

// The lap's path from its first usable position, each point at its own lap
// distance: the line runs as far as the lap, in the lap's own metres, however
// a receiver's noise zigzags between close fixes (laying a path a tenth
// longer) or sparse fixes cut the corners (a shorter one). A position that
// moves more than kPathDisagreementM beyond what the distance runs is a
// stray fix: one alone is left out (the next fix lies back on the path, near
// the last point; or, when the stray is the first point, near this one, and
// the first point goes); more are refused.
std::expected<LapLine, std::string> line_along_lap(const LapTelemetryData& lap) {
  const std::size_t n = std::min({lap.d.size(), lap.lat.size(), lap.lon.size()});
  const auto strays = [&](std::size_t i, std::size_t j) {
    return metres_between_samples(lap, i, j) - std::fabs(lap.d[j] - lap.d[i]) > kPathDisagreementM;
  };
  LapLine out;
  std::vector<LayoutCenterlinePoint>& line = out.points;
  std::size_t last = 0;  // the sample of the line's last point
  for (std::size_t i = 0; i < n; ++i) {
    if (auto why = position_refusal(lap, i)) return std::unexpected(std::move(*why));
    if (!usable_sample(lap, i)) continue;
    if (i > 0 && usable_sample(lap, i - 1)) {
      if (auto why = distance_jump(lap, i)) return std::unexpected(std::move(*why));
    }
    const auto [lat, lon] = position_at(lap, i);
    double d = 0.0;
    if (!line.empty()) {
      const double last_lap_d = out.first_lap_d + line.back().d;
      if (lap.d[i] < last_lap_d) continue;
      const double step =
          layout_metrics::flat_distance_between(line.back().lat, line.back().lon, lat, lon);
      const double ran = lap.d[i] - last_lap_d;
      if (step - ran > kPathDisagreementM) {
        std::size_t next = i + 1;
        while (next < n && !usable_sample(lap, next)) ++next;
        if (next == n || !strays(last, next)) continue;
        if (line.size() != 1 || strays(i, next))
          return std::unexpected(
              std::string(kFromLap) +
              " needs its distances and positions to be one path: its position jumps " +
              whole_metres(step) + " at sample " + std::to_string(i) +
              " while its distance runs " + whole_metres(ran));
        line.clear();
        out.samples.clear();
      } else {
        if (!(step >= kMinPointSpacingM)) continue;
        d = lap.d[i] - out.first_lap_d;
      }
    }
    if (line.empty()) out.first_lap_d = lap.d[i];
    line.push_back({lat, lon, d});
    out.samples.push_back(i);
    last = i;
  }
  if (line.size() < kMinCenterlinePoints)
    return std::unexpected(std::string(kFromLap) + " needs at least 10 distinct positions");
  return out;
}

// Why a lap's line is not one closed round, none when it is. A lap ends
// where it started, give or take a few metres, or a few of its points when
// it is sparse: a path that ends far from its start is no lap. One that
// comes back to its start between a fifth and four fifths of its path,
// going its own way or across it, passes it twice.
std::optional<std::string> round_refusal(const std::vector<LayoutCenterlinePoint>& line) {
  const LayoutCenterlinePoint& first = line.front();
  const double closing =
      layout_metrics::flat_distance_between(line.back().lat, line.back().lon, first.lat, first.lon);
  if (!(closing <= (line.back().d + closing) * kMaxClosingShare))
    return std::string(kFromLap) +
           " needs a lap that closes, ending near where it starts: this one ends " +
           whole_metres(closing) + " from its start after " + whole_metres(line.back().d);
  const double path = line.back().d;
  const auto start_way = way_along(line, 0);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const LayoutCenterlinePoint& p = line[i];
    if (p.d < kRepassFrom * path || p.d > kRepassTo * path) continue;
    if (!(layout_metrics::flat_distance_between(p.lat, p.lon, first.lat, first.lon) <= kRepassM))
      continue;
    if (runs_other_way(line, start_way, i)) continue;
    return std::string(kFromLap) +
           " needs a lap that passes its start once: this one comes back to it " +
           whole_metres(p.d) + " into its " + whole_metres(path) +
           " (a figure eight, or more than one round)";
  }
  return std::nullopt;
}

// The turns found on the lap's own trace, placed on its line `length`
// metres round. A lap distance past the line's end (the lap running on past
// its first fix) runs on over the closing step onto the start of the line
// again: a turn found in the lap's last metres ends there, across the
// start/finish line.
std::expected<json::Array, std::string> turns_along_line(const LapTelemetryData& lap,
                                                         const LapLine& line, double length) {
  const auto line_distance_at = [&](double lap_d) {
    return wrap_to_period(lap_d - line.first_lap_d, length);
  };
  const double lap_length = lap.lap_length();
  const std::vector<SegmentDefinition> found = detect_turn_segments(lap);
  if (found.size() > kMaxLayoutTurns)
    return std::unexpected(std::string(kFromLap) + " takes at most " +
                           std::to_string(kMaxLayoutTurns) + " turns; this lap gives " +
                           std::to_string(found.size()));
  if (found.empty())
    return std::unexpected(std::string(kFromLap) + " needs a turn found on the lap");
  json::Array turns;
  turns.reserve(found.size());
  for (const SegmentDefinition& def : found) {
    LayoutTurn t;
    t.ref = def.turn_number ? std::optional<double>(*def.turn_number) : std::nullopt;
    t.label = def.turn_number ? "T" + std::to_string(*def.turn_number) : def.label;
    t.provenance = layout_metrics::TurnProvenance::Span;
    t.start_distance = line_distance_at(def.start_frac * lap_length);
    t.distance = line_distance_at(def.apex_frac * lap_length);
    t.end_distance = line_distance_at(def.end_frac * lap_length);
    t.start_position = t.start_distance / length;
    t.position = t.distance / length;
    t.end_position = t.end_distance / length;
    turns.push_back(layout_metrics::layout_turn_to_json(t));
  }
  return turns;
}

// The resolved form of a layout: its start/finish line at the line's start.
json::Value resolved_layout_document(const std::vector<LayoutCenterlinePoint>& line,
                                     double length, json::Array turns) {
  json::Value reference{json::Object{}};
  reference.set("centerline", layout_metrics::centerline_points_to_json(line));
  reference.set("lengthMeters", length);
  json::Value doc{json::Object{}};
  doc.set("id", nullptr);
  doc.set("name", nullptr);
  doc.set("referenceLayout", std::move(reference));
  doc.set("startFinishPosition", 0.0);
  doc.set("turnCount", static_cast<std::uint64_t>(turns.size()));
  doc.set("turns", json::Value(std::move(turns)));
  return doc;
}

// Why the layout made from a lap places no windows on that lap, none when it
// does: a layout that cannot hold the lap it came from holds no lap of the
// session, and would only say so lap by lap. The lap is read at the fixes
// its line was drawn through (every fix but those within 0.5 m of the last
// one drawn, and the stray fixes left out): as many as the lap has where
// they lie apart, and no more where a logger writes thousands a lap.
std::optional<std::string> own_lap_refusal(const LapTelemetryData& lap, const LapLine& line,
                                           const json::Value& doc) {
  const auto layout = layout_metrics::read_resolved_layout(doc);
  std::optional<std::string> why;
  if (!layout) {
    why = "the layout cannot be read";
  } else if (auto refused = layout_refusal(*layout)) {
    why = std::move(refused);
  } else {
    const layout_metrics::CenterlineIndex index(layout->centerline, layout->length_meters);
    std::uint64_t budget = layout_metrics::kMaxCenterlineSamples;
    const layout_metrics::Lap path = lap_for_alignment(lap, line.samples);
    const auto on_lap =
        windows_on_lap(lap, path, *layout, layout_metrics::geometry_of(*layout), index, budget);
    if (!on_lap) {
      why = std::string(layout_metrics::kTooManySamplesText);
    } else if (!on_lap->why.empty()) {
      why = on_lap->why;
    }
  }
  if (!why) return std::nullopt;
  const double line_m = layout ? layout->length_meters : 0.0;
  return std::string(kFromLap) +
         " needs to place its turns on that lap, and cannot here: the lap runs " +
         whole_metres(lap.lap_length()) + ", its line " + whole_metres(line_m) + "; " + *why;
}

}  // namespace

std::expected<json::Value, std::string> session_layout_from_lap(const LapTelemetryData& lap) {
  // The lap's fixes are read, each once, and it is aligned to its own line:
  // a lap is bounded as a session's laps are in all.
  if (const std::size_t fixes = lap_fix_count(lap); fixes > kMaxSessionFixes)
    return std::unexpected(std::string(kFromLap) + " takes a lap of at most " +
                           std::to_string(kMaxSessionFixes) +
                           " fixes, as it reads every fix; this one holds " +
                           std::to_string(fixes));
  if (const auto lost = distance_not_a_number(lap))
    return std::unexpected(std::string(kFromLap) + " needs a number for each of its distances: " +
                           *lost);
  auto line = line_along_lap(lap);
  if (!line) return std::unexpected(std::move(line.error()));
  if (auto why = round_refusal(line->points)) return std::unexpected(std::move(*why));
  std::vector<LayoutCenterlinePoint>& points = line->points;
  points.resize(closest_return_to_start(points) + 1);
  // The centreline is closed: from its last point back to its first.
  const double length = points.back().d + layout_metrics::flat_distance_between(
                                              points.back().lat, points.back().lon,
                                              points.front().lat, points.front().lon);
  auto turns = turns_along_line(lap, *line, length);
  if (!turns) return std::unexpected(std::move(turns.error()));
  json::Value doc = resolved_layout_document(points, length, std::move(*turns));
  if (auto why = own_lap_refusal(lap, *line, doc)) return std::unexpected(std::move(*why));
  return doc;
}

}  // namespace telemetry
