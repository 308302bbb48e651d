// A lap's samples placed along a reference lap's path, and whether its own
// distances lie on the reference lap's axis.
#include "analysis/event_position/reference_axis_internal.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis_lap_assembly/lap_trace_alignment.h"
#include "gps/fix_rules.h"
#include "gps/gates_internal.h"
#include "telemetry/gps/fix_windows.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/track/shape.h"

namespace telemetry {

namespace {

// Two distance axes count as one when every sample agrees within this.
constexpr double kSameAxisToleranceM = 1.0;
// The most a lap on the same axis may miss it by between the places where
// they agree: a line a few metres wide through a corner, or a metre of
// receiver drift, stretches the alignment between its anchors by a few
// metres, never by more.
constexpr double kLocalMissLimitM = 15.0;

// The trace as rows of the alignment, a row holding its position only where
// the capture route would keep that fix: a usable fix that the cleaning of
// the trace's whole time span keeps (a fix at (0, 0), one not a number or
// out of range, a lone fix far off its neighbours are passed over). A time
// that is not finite, or beyond what a capture's fixes can hold, gives no
// position either.
std::vector<LapRow> route_rows(std::span<const TimedPosition> trace) {
  constexpr double kTimeLimitMs = 0x1p62;
  std::vector<LapRow> rows;
  rows.reserve(trace.size());
  std::vector<GPSPoint> fixes;
  std::vector<std::size_t> row_of_fix;
  for (const TimedPosition& p : trace) {
    rows.push_back({false, p.latitude, p.longitude, p.time_ms});
    GPSPoint fix;
    fix.latitude = p.latitude;
    fix.longitude = p.longitude;
    if (!(std::fabs(p.time_ms) < kTimeLimitMs) || !is_usable_gps_fix(fix)) continue;
    fix.timestamp_ms = std::llround(p.time_ms);
    fixes.push_back(fix);
    row_of_fix.push_back(rows.size() - 1);
  }
  if (fixes.empty()) return rows;
  const FixSegmentIndex index = build_fix_segments(fixes);
  LapWindowFixPositions kept;
  lap_window_fix_positions(fixes, index, fixes.front().timestamp_ms, fixes.back().timestamp_ms,
                           std::nullopt, kept);
  for (const std::size_t k : kept.cleaned) rows[row_of_fix[k]].has_position = true;
  return rows;
}

// A lap the alignment can read: two samples or more, and a position for each.
bool alignable(const LapTelemetryData& lap) {
  return lap.d.size() >= 2 && lap.lat.size() == lap.d.size() && lap.lon.size() == lap.d.size();
}

// How far either side of the reference's first fix a lap's first or last
// fix is looked for along the reference's path: laps are cut a few metres
// either side of the line, and the line falls between two fixes at a
// different place on every lap. A sparse logger puts its fixes further
// apart than that (a 1 Hz fix at 100 km/h every 28 m): then the reach is
// two and a half times the longest step beside the line, the reference's
// or the lap's. A lap's first fix lies up to a step past the line and its
// last up to a step before it, so the closing step from the reference's
// last fix back to its first is up to two steps long; the half step more
// takes a change of speed across the line.
constexpr double kLineReachM = 25.0;
constexpr double kLineReachSteps = 2.5;
// How far beside the reference's path such a fix may lie: as far as the
// alignment's gates reach.
constexpr double kLineSideM = kReferenceGateReachM;

// Where a fix near the line lies along the reference's path, looked for on
// the path's segments within the reach of either end and on the closing
// step from its last fix back to its first: for a lap's first fix (`start`)
// a position from just before the reference's first fix (negative, through
// the closing step) to just after it; for its last fix one around the
// path's length. None when no segment lies within reach beside the fix.
std::optional<double> place_near_line(const ReferenceTrace& ref, const LapRow& fix, bool start,
                                      double line_reach) {
  const ProjectedPath& path = *ref.path;
  const std::size_t n = path.points.size();
  const double length = path.total_length();
  const double reach = std::min(line_reach, length / 4.0);
  const bool closes = ref.closing_m <= reach;
  const double round = length + ref.closing_m;
  const PlanePoint p = path.projection.project(fix.latitude, fix.longitude);
  std::optional<double> best;
  double best_side = kLineSideM;
  auto consider = [&](PlanePoint a, PlanePoint b, double from, double span) {
    const SegmentFoot foot = project_point_on_segment(p, a, b);
    if (!(foot.distance <= best_side)) return;
    best_side = foot.distance;
    best = from + foot.t * span;
  };
  // The segments that begin within reach of the first fix, and those that
  // end within reach of the last (binary searches on the running length).
  const auto& cum = path.cumulative;
  const auto early_end = static_cast<std::size_t>(
      std::partition_point(cum.begin(), cum.end(), [&](double c) { return c < reach; }) -
      cum.begin());
  const auto late_begin = static_cast<std::size_t>(
      std::partition_point(cum.begin(), cum.end(), [&](double c) { return c <= length - reach; }) -
      cum.begin());
  const double wrap = start ? -round : round;
  for (std::size_t j = 0; j < std::min(early_end, n - 1); ++j) {
    if (start || closes)
      consider(path.points[j], path.points[j + 1], cum[j] + (start ? 0.0 : wrap),
               cum[j + 1] - cum[j]);
  }
  for (std::size_t j = late_begin == 0 ? 0 : late_begin - 1; j + 1 < n; ++j) {
    if (!start || closes)
      consider(path.points[j], path.points[j + 1], cum[j] + (start ? wrap : 0.0),
               cum[j + 1] - cum[j]);
  }
  if (closes) {
    consider(path.points[n - 1], path.points[0], length + (start ? wrap : 0.0), ref.closing_m);
  }
  return best;
}

// The first and last rows of a lap that hold a position.
std::optional<std::pair<LapRow, LapRow>> end_rows(std::span<const LapRow> rows) {
  const auto first = std::find_if(rows.begin(), rows.end(), [](const LapRow& r) {
    return r.has_position;
  });
  if (first == rows.end()) return std::nullopt;
  const auto last = std::find_if(rows.rbegin(), rows.rend(), [](const LapRow& r) {
    return r.has_position;
  });
  return std::pair{*first, *last};
}

// The reach either side of the line for one lap (kLineReachM): the longest
// of the reference's first and last steps and the lap's, on the plane of the
// reference's path.
double line_reach(const ReferenceTrace& ref, std::span<const LapRow> rows) {
  const ProjectedPath& path = *ref.path;
  double step = 0.0;
  const std::size_t n = path.cumulative.size();
  if (n >= 2) {
    step = std::max(path.cumulative[1] - path.cumulative[0],
                    path.cumulative[n - 1] - path.cumulative[n - 2]);
  }
  auto next_present = [](auto from, auto to) {
    return std::find_if(from, to, [](const LapRow& r) { return r.has_position; });
  };
  auto apart = [&](const LapRow& a, const LapRow& b) {
    const PlanePoint p = path.projection.project(a.latitude, a.longitude);
    const PlanePoint q = path.projection.project(b.latitude, b.longitude);
    return std::hypot(q.x - p.x, q.y - p.y);
  };
  const auto first_it = next_present(rows.begin(), rows.end());
  if (first_it != rows.end()) {
    if (const auto second = next_present(first_it + 1, rows.end()); second != rows.end())
      step = std::max(step, apart(*first_it, *second));
  }
  const auto last_it = next_present(rows.rbegin(), rows.rend());
  if (last_it != rows.rend()) {
    if (const auto before = next_present(last_it + 1, rows.rend()); before != rows.rend())
      step = std::max(step, apart(*before, *last_it));
  }
  return std::max(kLineReachM, kLineReachSteps * step);
}

// The gate alignment puts a lap's first fix at the reference's start and its
// last at the reference's length. Each end is moved to where the fix lies
// along the reference's path, and the move fades out over the stretch to the
// first (or last) gate, where the alignment is anchored by a crossing.
void place_ends(const ReferenceTrace& ref, std::span<const LapRow> rows,
                std::vector<double>& along) {
  const auto ends = end_rows(rows);
  if (!ends || !ref.path) return;
  const double length = ref.path->total_length();
  const double stretch = ref.end_stretch_m;
  const double reach = line_reach(ref, rows);
  const double start_move = place_near_line(ref, ends->first, true, reach).value_or(0.0);
  const double end_move =
      place_near_line(ref, ends->second, false, reach).value_or(length) - length;
  for (double& a : along) {
    const double from_start = std::max(0.0, 1.0 - a / stretch);
    const double from_end = std::max(0.0, 1.0 - (length - a) / stretch);
    a += start_move * from_start + end_move * from_end;
  }
}

// The point of the reference's path at `a` metres along it, where
// place_ends may put a lap's ends either side of the line: before the
// path's start and past its end, on the closing step from its last fix back
// to its first, and a round on or back beyond that step.
PlanePoint point_along(const ReferenceTrace& ref, double a) {
  const ProjectedPath& path = *ref.path;
  const double length = path.total_length();
  const double round = length + ref.closing_m;
  if (a < -ref.closing_m) {
    a += round;
  } else if (a > round) {
    a -= round;
  } else if ((a < 0.0 || a > length) && ref.closing_m > 0.0) {
    const PlanePoint first = path.points.front(), last = path.points.back();
    const double share = (a < 0.0 ? ref.closing_m + a : a - length) / ref.closing_m;
    return {last.x + share * (first.x - last.x), last.y + share * (first.y - last.y)};
  }
  const PathPosition on = position_at_distance(path, a);
  return path.projection.project(on.latitude, on.longitude);
}

// Whether the lap's positions lie beside the reference's path where the
// alignment puts them, looked at on about 64 samples spread over the lap,
// each within the gates' reach of the path's point at its aligned distance.
// A lap of another track as long as the reference crosses none of its gates
// and would otherwise be placed by proportion alone.
bool follows_path(const ReferenceTrace& ref, std::span<const LapRow> rows,
                  std::span<const double> along) {
  constexpr std::size_t kLooks = 64;
  const ProjectedPath& path = *ref.path;
  const std::size_t stride = std::max<std::size_t>(1, rows.size() / kLooks);
  for (std::size_t i = 0; i < rows.size(); i += stride) {
    if (!rows[i].has_position) continue;
    const PlanePoint a = path.projection.project(rows[i].latitude, rows[i].longitude);
    const PlanePoint b = point_along(ref, along[i]);
    if (!(std::hypot(a.x - b.x, a.y - b.y) <= kLineSideM)) return false;
  }
  return true;
}

// A position along the reference path read as a distance on the reference
// lap's axis: between two of its samples by straight lines, before the first
// and past the last with the offset of that end.
double read_on_axis(std::span<const std::pair<double, double>> reading, double a) {
  if (a < reading.front().first) return a + (reading.front().second - reading.front().first);
  if (a > reading.back().first) return a + (reading.back().second - reading.back().first);
  return value_at_time(reading, a);
}

}  // namespace

ReferenceTrace prepare_reference_trace(std::span<const TimedPosition> reference) {
  ReferenceTrace out;
  out.rows = route_rows(reference);
  out.path = project_lap_path(trace_of_present_rows(out.rows));
  if (!out.path) return out;
  const ProjectedPath& path = *out.path;
  const PlanePoint a = path.points.back(), b = path.points.front();
  out.closing_m = std::hypot(b.x - a.x, b.y - a.y);
  out.end_stretch_m = first_gate_distance(path);
  return out;
}

std::optional<std::vector<double>> align_lap_to_reference_rows(const ReferenceTrace& reference,
                                                               const LapTelemetryData& lap,
                                                               std::vector<double>* pinned) {
  if (!alignable(lap)) return std::nullopt;
  const std::vector<LapRow> rows = route_rows(lap_fixes(lap));
  auto aligned = assemble_lap_rows(rows, reference.rows, true);
  if (!aligned || aligned->size() != lap.d.size()) return std::nullopt;
  if (pinned != nullptr) *pinned = *aligned;
  place_ends(reference, rows, *aligned);
  if (!follows_path(reference, rows, *aligned)) return std::nullopt;
  return aligned;
}

std::optional<std::vector<double>> align_lap_to_reference_trace(
    std::span<const TimedPosition> reference, const LapTelemetryData& lap) {
  // Checked first, so that the reference is prepared only for a lap that
  // can be aligned.
  if (!alignable(lap)) return std::nullopt;
  return align_lap_to_reference_rows(prepare_reference_trace(reference), lap);
}

bool lap_distances_match(std::span<const double> distances, const LapTelemetryData& lap) {
  if (distances.size() != lap.d.size()) return false;
  for (std::size_t i = 0; i < distances.size(); ++i) {
    if (!(std::abs(distances[i] - lap.d[i]) <= kSameAxisToleranceM)) return false;
  }
  return true;
}

bool lap_distances_agree(std::span<const double> distances, const LapTelemetryData& lap) {
  const std::size_t n = distances.size();
  if (n != lap.d.size() || n == 0) return false;
  std::size_t agreeing = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double miss = std::abs(distances[i] - lap.d[i]);
    if (!(miss <= kLocalMissLimitM)) return false;
    if (miss <= kSameAxisToleranceM) ++agreeing;
  }
  // Agreeing everywhere is the case of agreeing at both ends and over a
  // quarter of the samples.
  auto agrees_at = [&](std::size_t i) {
    return std::abs(distances[i] - lap.d[i]) <= kSameAxisToleranceM;
  };
  return agrees_at(0) && agrees_at(n - 1) && agreeing >= (n + 3) / 4;
}

ReferenceLapAxis::ReferenceLapAxis(const LapTelemetryData& reference)
    : trace_(prepare_reference_trace(lap_fixes(reference))), reference_(&reference) {}

AxisFit ReferenceLapAxis::fit(const LapTelemetryData& lap) {
  const AxisFit fit = fit_one_way(lap, true);
  if (fit != AxisFit::Off) return fit;
  // Two laps share an axis or they do not, whichever is the reference. Read
  // along one lap's path, the other lap's positions fall between gates laid
  // on the first, so a lap whose receiver made its path longer in places (a
  // noisy stretch, a coarser rate) reads the other lap's distances several
  // metres off there though the same gates read the other way agree.
  // Read that way only the lap's own distances count: the reference agreeing
  // with how the lap's path measures it says nothing of the lap's distances.
  ReferenceLapAxis reverse(lap);
  return reverse.fit_one_way(*reference_, false) == AxisFit::On ? AxisFit::On : AxisFit::Off;
}

AxisFit ReferenceLapAxis::fit_one_way(const LapTelemetryData& lap, bool as_path_measures) {
  std::vector<double> pinned;
  auto along = align_lap_to_reference_rows(trace_, lap, &pinned);
  if (!along) return AxisFit::Unaligned;
  return agrees(std::move(*along), lap, as_path_measures) ||
                 agrees(std::move(pinned), lap, as_path_measures)
             ? AxisFit::On
             : AxisFit::Off;
}

bool ReferenceLapAxis::agrees(std::vector<double> along, const LapTelemetryData& lap,
                              bool as_path_measures) {
  if (as_path_measures && lap_distances_match(along, lap)) return true;
  if (!reading_) {
    // For each of the reference's samples, where it lies along its own path
    // (as every lap is placed on it) and the distance it carries there, in
    // rising path order. A host that measures every lap along the
    // reference's path gets pairs that agree; a route that puts the
    // session's laps on the length of another lap gets the reference's path
    // stretched or shrunk to that length.
    reading_.emplace();
    if (const auto own = align_lap_to_reference_rows(trace_, *reference_)) {
      for (std::size_t i = 0; const double a : *own) {
        const double d = reference_->d[i++];
        if (!std::isfinite(a) || !std::isfinite(d)) continue;
        if (!reading_->empty() && !(a > reading_->back().first)) continue;
        reading_->emplace_back(a, d);
      }
    }
  }
  if (reading_->empty()) return false;
  for (double& a : along) a = read_on_axis(*reading_, a);
  return lap_distances_agree(along, lap);
}

bool lap_on_reference_axis(const LapTelemetryData& reference, const LapTelemetryData& lap) {
  return ReferenceLapAxis(reference).fit(lap) == AxisFit::On;
}

}  // namespace telemetry
