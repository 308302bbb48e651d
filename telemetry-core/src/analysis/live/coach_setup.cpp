/*
 * Turns coaching settings and a circuit route into corners and markers placed around the lap, or
 * into a reason why coaching cannot run. Validation checks the settings, lays the annotation line
 * over the route, picks the driving sign, places the corners and then resolves markers, which need
 * the placed corners. Positions pass through three scales: a fraction of the annotation line,
 * progress along the route, and lap distance from the finish line in the driving direction. The
 * last two wrap around, so differences must go through wrap_lap or lap_step and not plain
 * subtraction.
 */
#include "telemetry/analysis/live/coach_setup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "analysis/live/coach_setup_internal.h"
#include "telemetry/analysis/live/coaching_config_json.h"
#include "telemetry/json/json.h"
#include "telemetry/track/layout_line.h"

namespace telemetry {

namespace {

constexpr std::size_t kMaxCorners = 64;
constexpr std::size_t kMaxTurnRecords = 64;
constexpr double kSampleSpacingM = 5.0;
constexpr double kAmbiguousAlongM = 50.0;
constexpr double kAmbiguousLateralM = 5.0;
constexpr double kMinSpanM = 60.0;
constexpr double kMarkerApproachM = 400.0;
constexpr double kMarkerDisagreeM = 30.0;

// NaN fails both comparisons, so it is rejected together with values outside the range.
bool in_unit(double v) { return v >= 0.0 && v <= 1.0; }

// The distance the short way round, at most half a lap: on a 1000 m route, 990 and 10 are 20
// apart, not 980.
double wrapped_gap(double a, double b, double length) { return std::fabs(lap_step(b, a, length)); }

// The route progress of a line point in the route's frame.
RouteVector route_point_of(const CircuitRoute& route, const LayoutLineGeometry& line,
                           double distance) {
  const LayoutPointAt p = layout_point_at_distance(line, distance, 0.0);
  return route_local_point(route, p.longitude, p.latitude);
}

// Measures forward from start, so a window may cross the finish line and start may be negative.
// With length 1000, start 950 and span 100, d = 20 gives 70 and lies inside.
bool in_window(double d, double start, double span, double length) {
  return wrap_lap(d - start, length) <= span;
}

// Finds a marker's route progress, or the status that says why it has none. Coordinates take
// precedence, and a lap fraction then serves as a cross-check. The fraction places the marker by
// itself just when usable coordinates are missing. Coordinates that fail do not fall back on it.
PreparedMarker resolve_marker(const std::optional<MarkerConfig>& marker, const PlacedCorner& placed,
                              bool brake, const AnnotationTable& table, const CircuitRoute& route,
                              double sign) {
  const double length = route.length_m;
  if (!marker) return {};
  double window_start, window_len;
  // A brake marker must lie between 400 m before the entry and the apex. For entry 100, apex 160
  // and length 5000 the window is 460 long and starts at -300, which is lap distance 4700. The cap
  // of length - 1 keeps it short of a full lap, where the test would exclude almost nothing.
  if (brake) {
    window_len =
        std::min(wrap_lap(placed.apex - placed.entry, length) + kMarkerApproachM, length - 1.0);
    window_start = placed.apex - window_len;
  } else {
    // A report card is looked for on the other side of the apex, up to 400 m past the exit.
    window_len =
        std::min(wrap_lap(placed.exit - placed.apex, length) + kMarkerApproachM, length - 1.0);
    window_start = placed.apex;
  }
  auto lap_of = [&](double progress) {
    return lap_distance_of_progress(progress, route.finish_distance_m, sign, length);
  };
  std::optional<double> fraction_progress;
  if (marker->lap_fraction && in_unit(*marker->lap_fraction)) {
    fraction_progress = progress_of_fraction(table, *marker->lap_fraction, length);
  }
  if (marker->lat && marker->lon && std::isfinite(*marker->lat) && std::isfinite(*marker->lon)) {
    const auto candidates =
        route_projections_in_corridor(route, route_local_point(route, *marker->lon, *marker->lat));
    if (candidates.empty()) return {std::nullopt, MarkerRouteStatus::OffRoute};
    const RouteProjection* chosen = nullptr;
    for (const auto& c : candidates) {
      if (!in_window(lap_of(c.distance_m), window_start, window_len, length)) continue;
      if (!chosen || c.lateral_m < chosen->lateral_m) chosen = &c;
    }
    if (!chosen) return {std::nullopt, MarkerRouteStatus::OutsideApproach};
    // Looks at all candidates again, including those outside the window. With the chosen one 3 m
    // from the route, another more than 50 m further along and up to 8 m off makes the choice
    // ambiguous, as where two stretches run side by side.
    for (const auto& c : candidates) {
      if (wrapped_gap(c.distance_m, chosen->distance_m, length) > kAmbiguousAlongM &&
          c.lateral_m <= chosen->lateral_m + kAmbiguousLateralM) {
        return {std::nullopt, MarkerRouteStatus::Ambiguous};
      }
    }
    if (fraction_progress &&
        wrapped_gap(*fraction_progress, chosen->distance_m, length) > kMarkerDisagreeM) {
      return {std::nullopt, MarkerRouteStatus::Disagrees};
    }
    return {chosen->distance_m, MarkerRouteStatus::Resolved};
  }
  if (!fraction_progress) return {};
  if (in_window(lap_of(*fraction_progress), window_start, window_len, length)) {
    return {*fraction_progress, MarkerRouteStatus::Resolved};
  }
  return {std::nullopt, MarkerRouteStatus::OutsideApproach};
}

}  // namespace

// fmod keeps the sign of x, so a negative remainder is lifted by one length: -20 on a 1000 m lap
// becomes 980. NaN passes through, which corner placement relies on to detect a bad position.
double wrap_lap(double x, double length) {
  double r = std::fmod(x, length);
  if (r < 0.0) r += length;
  return r;
}

// The signed short way from a to b. Adding half a lap before wrapping and taking it off afterwards
// centres the result on zero: from 990 to 10 with length 1000, -980 + 500 wraps to 520 and gives
// 20. Exactly half a lap comes out negative.
double lap_step(double a, double b, double length) {
  return wrap_lap(b - a + length / 2.0, length) - length / 2.0;
}

// sign is 1 or -1 for driving with or against rising progress. With the finish at 100 and length
// 1000, progress 300 is lap distance 200 forwards and 800 backwards.
double lap_distance_of_progress(double progress, double finish_distance, double sign,
                                double length) {
  return wrap_lap((progress - finish_distance) * sign, length);
}

// Samples the closed line at even spacing and stores the route progress of each sample, so that
// entry i belongs to fraction i / n. It anchors on one unambiguous sample and follows the line
// from there. Returns nothing if the line is not closed, leaves the corridor or does not go round
// the route once. too_long may be null, and is set just for the sample limit.
std::optional<AnnotationTable> lay_annotation_line(
    std::span<const std::pair<double, double>> line_points, const CircuitRoute& route,
    bool* too_long) {
  const auto line = build_layout_line(line_points, LayoutCloseMode::Auto);
  if (!line || !line->closed) return std::nullopt;
  const double length = route.length_m;
  const double lambda = line->length_m();
  const double samples = std::ceil(lambda / kSampleSpacingM);
  // Written as a negated comparison so that NaN is refused too, before the value is cast to an
  // integer.
  if (!(samples <= static_cast<double>(kMaxAnnotationSamples))) {
    if (too_long) *too_long = true;
    return std::nullopt;
  }
  const std::size_t n = std::max<std::size_t>(static_cast<std::size_t>(samples), 3);
  const double spacing = lambda / static_cast<double>(n);
  auto sample_point = [&](std::size_t k) {
    return route_point_of(route, *line, std::fmod(static_cast<double>(k) * spacing, lambda));
  };

  AnnotationTable table;
  table.progress.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto candidates = route_projections_in_corridor(route, sample_point(i));
    if (candidates.empty()) continue;
    const RouteProjection* best = &candidates.front();
    for (const auto& c : candidates) {
      if (c.lateral_m < best->lateral_m) best = &c;
    }
    bool ambiguous = false;
    // Where the route passes close to itself, the nearest projection may sit on the wrong stretch.
    // Such a sample cannot serve as anchor, and the next one is tried.
    for (const auto& c : candidates) {
      if (wrapped_gap(c.distance_m, best->distance_m, length) > kAmbiguousAlongM &&
          c.lateral_m <= best->lateral_m + kAmbiguousLateralM) {
        ambiguous = true;
        break;
      }
    }
    if (ambiguous) continue;
    table.progress[i] = best->distance_m;
    double previous = best->distance_m;
    double total = 0.0;
    for (std::size_t j = 1; j < n; ++j) {
      const std::size_t k = (i + j) % n;
      // Handing over the previous progress and a reach of three spacings ties each sample to its
      // neighbour, so the walk stays on one stretch where two lie close together. A failure here
      // ends the attempt without trying another anchor.
      const auto p = project_on_route(route, sample_point(k), previous, 3.0 * spacing);
      if (!p || p->lateral_m > kCorridorM) return std::nullopt;
      total += lap_step(previous, p->distance_m, length);
      table.progress[k] = p->distance_m;
      previous = p->distance_m;
    }
    total += lap_step(previous, table.progress[i], length);
    // The steps return to their start, so the sum lies near a whole multiple of the length. On a
    // 5000 m route, a line that goes out and back gives 0 and two rounds give 10000, and both are
    // refused. Near 5000 or -5000 passes, the sign showing which way the line runs.
    if (!(std::fabs(std::fabs(total) - length) <= 0.1 * length)) return std::nullopt;
    table.total = total;
    return table;
  }
  return std::nullopt;
}

// Interpolates between the two samples around the fraction. With 200 samples, 0.503 gives b =
// 100.6: sample 100 plus 0.6 of the step to sample 101. Taking the step with lap_step keeps this
// right where progress wraps. Fraction 1.0 is the same place as 0.0, and an empty table gives NaN.
double progress_of_fraction(const AnnotationTable& table, double fraction, double length) {
  const std::size_t n = table.progress.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  const double g = wrap_lap(fraction, 1.0);
  const double b = static_cast<double>(n) * g;
  const std::size_t k = std::min(static_cast<std::size_t>(std::floor(b)), n - 1);
  const double step = lap_step(table.progress[k], table.progress[(k + 1) % n], length);
  return wrap_lap(table.progress[k] + step * (b - static_cast<double>(k)), length);
}

// Returns one placement per corner in the same order, since the caller pairs them by index, or
// nothing if a single position is not finite.
std::optional<std::vector<PlacedCorner>> place_corners_on_route(
    std::span<const PreparedCorner> corners, const AnnotationTable& table, double length,
    double finish_distance, double sign, bool reversed) {
  if (!(std::isfinite(length) && length > 0.0)) return std::nullopt;
  std::vector<PlacedCorner> out;
  out.reserve(corners.size());
  auto lap_of = [&](double fraction) {
    return lap_distance_of_progress(progress_of_fraction(table, fraction, length), finish_distance,
                                    sign, length);
  };
  for (const auto& c : corners) {
    // Driven against the annotation line, a corner's end is reached first, so entry and exit swap
    // while the apex stays.
    const double entry_fraction = reversed ? c.end_position : c.start_position;
    const double exit_fraction = reversed ? c.start_position : c.end_position;
    PlacedCorner p;
    p.entry = lap_of(entry_fraction);
    p.exit = lap_of(exit_fraction);
    p.apex = lap_of(c.position);
    if (!std::isfinite(p.entry) || !std::isfinite(p.exit) || !std::isfinite(p.apex))
      return std::nullopt;
    const double span = wrap_lap(p.exit - p.entry, length);
    // Stretches short corners to 60 m evenly at both ends: entry 100 and exit 130 span 30, so 15
    // is added on each side to give 85 and 145. The apex is not moved, and the amount is kept in
    // widening.
    if (span < kMinSpanM) {
      p.widening = (kMinSpanM - span) / 2.0;
      p.entry = wrap_lap(p.entry - p.widening, length);
      p.exit = wrap_lap(p.exit + p.widening, length);
    }
    out.push_back(p);
  }
  return out;
}

// The order of the checks decides which reason is reported. Corner values are checked before the
// mode, so broken settings are unavailable even when the mode is off.
PreparedCoachKind validate_coaching_config(std::string_view coaching_text,
                                           const CircuitRoute& route,
                                           std::span<const std::pair<double, double>> coordinates) {
  auto decoded = json::from_json_text<CoachingConfig>(coaching_text);
  if (!decoded) return CoachUnavailable{kReasonInvalidConfig};
  CoachingConfig& config = *decoded;
  if (config.version != 1) return CoachUnavailable{kReasonInvalidConfig};
  if (config.corners.size() > kMaxCorners) return CoachUnavailable{kReasonTooManyCorners};
  if (config.turn_records.size() > kMaxTurnRecords) return CoachUnavailable{kReasonInvalidConfig};
  for (const auto& c : config.corners) {
    if (!std::isfinite(c.ref) || !in_unit(c.position) || !in_unit(c.start_position) ||
        !in_unit(c.end_position)) {
      return CoachUnavailable{kReasonInvalidConfig};
    }
  }
  if (config.mode == CoachingMode::Off) return CoachOff{};
  if (config.corners.empty()) {
    // Lap times need no corners, so this mode goes on without them. With corners present it takes
    // the full path below.
    if (config.mode == CoachingMode::LapTime) return CoachLapTimeOnly{};
    return CoachUnavailable{kReasonNoCorners};
  }
  // Compares bits, so a turn matches just the identical number, and 0.0 and -0.0 count as
  // different turns.
  auto same_ref = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  if (config.mode == CoachingMode::FocusTurn) {
    const bool found =
        config.focus_turn_ref &&
        std::any_of(config.corners.begin(), config.corners.end(),
                    [&](const CornerConfig& c) { return same_ref(c.ref, *config.focus_turn_ref); });
    if (!found) return CoachUnavailable{kReasonFocusTurnMissing};
  }
  std::vector<std::pair<double, double>> line_points;
  if (config.annotation_line) {
    line_points.reserve(config.annotation_line->size());
    for (const auto& [lon, lat] : *config.annotation_line) line_points.emplace_back(lon, lat);
  } else {
    line_points.assign(coordinates.begin(), coordinates.end());
  }
  {
    // Checked here as well as in lay_annotation_line, so that an open or unusable line is reported
    // as invalid settings and a closed one that misses the route as off the route.
    const auto line = build_layout_line(line_points, LayoutCloseMode::Auto);
    if (!line || !line->closed) return CoachUnavailable{kReasonInvalidConfig};
  }
  bool too_long = false;
  auto table = lay_annotation_line(line_points, route, &too_long);
  if (too_long) return CoachUnavailable{kReasonInvalidConfig};
  if (!table) return CoachUnavailable{kReasonAnnotationsOffRoute};

  PreparedCoaching prepared;
  const bool reverse_hint = config.direction_hint == DirectionHint::Reverse;
  // A positive sign means driving towards rising route progress. For a total of -5000 the sign is
  // -1 and reversed is false. A reverse hint flips the sign to 1 and makes reversed true. Both are
  // worked out before the table is moved away.
  double sign = table->total > 0.0 ? 1.0 : -1.0;
  if (reverse_hint) sign = -sign;
  prepared.direction_sign = sign;
  prepared.reversed = sign * table->total < 0.0;
  prepared.table = std::move(*table);
  prepared.mode = config.mode;
  prepared.speed_unit = config.speed_unit;
  prepared.direction_hint = config.direction_hint;
  prepared.focus_turn_ref = config.focus_turn_ref;
  // Recorded apart from the value, since a configured 400 would otherwise look the same as the
  // default.
  prepared.latency_configured = config.route_latency_ms.has_value();
  prepared.route_latency_ms = config.route_latency_ms.value_or(400);
  for (auto& c : config.corners) {
    PreparedCorner p;
    p.label = std::move(c.label);
    p.ref = c.ref;
    p.position = c.position;
    p.start_position = c.start_position;
    p.end_position = c.end_position;
    prepared.corners.push_back(std::move(p));
  }
  const auto placed = place_corners_on_route(prepared.corners, prepared.table, route.length_m,
                                             route.finish_distance_m, sign, prepared.reversed);
  if (!placed) return CoachUnavailable{kReasonAnnotationsOffRoute};
  for (std::size_t i = 0; i < prepared.corners.size(); ++i) {
    PreparedCorner& corner = prepared.corners[i];
    // Must be set before the markers are resolved, because their windows are measured from this
    // entry, apex and exit.
    corner.placed = (*placed)[i];
    const TurnRecordConfig* record = nullptr;
    // The first record with the same ref wins, and later duplicates are ignored. A corner without
    // a record keeps its default markers.
    for (const auto& r : config.turn_records) {
      if (same_ref(r.ref, corner.ref)) {
        record = &r;
        break;
      }
    }
    if (!record) continue;
    corner.brake_marker =
        resolve_marker(record->brake_marker, corner.placed, true, prepared.table, route, sign);
    corner.report_card =
        resolve_marker(record->report_card, corner.placed, false, prepared.table, route, sign);
    if (record->priority_override) {
      const double v = *record->priority_override;
      // Accepts 1, 2 or 3 alone. Values such as 2.5, 0 or NaN leave the override unset and do not
      // reject the settings.
      if (v == std::floor(v) && v >= 1.0 && v <= 3.0) {
        corner.override_valid = true;
        corner.override_value = static_cast<std::uint8_t>(v);
      }
    }
  }
  return prepared;
}

}  // namespace telemetry
