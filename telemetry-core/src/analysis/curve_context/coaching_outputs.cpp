/*
 * Turns analysed corners and braking runs into output records with map points, traces, times and
 * flags. For a corner, the precise mode first moves the pending events to interpolated positions;
 * then entry and exit are sampled, the corner time is checked and the optional parts are filled in
 * one after another. LapRecords carries what corners and zones of one lap share: phase times and
 * the pressure check, both computed on first use, and the number of trace points still available.
 * It must therefore be passed along only with the lap it was made for.
 */
#include "analysis/curve_context/coaching_outputs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/coaching/corner_phase_times.h"
#include "analysis/curve_context/curve_context.h"
#include "gps/fix_rules.h"
#include "telemetry/analysis/lap_delta/lap_delta.h"
#include "telemetry/math/sample_math.h"
#include "util/numeric.h"

namespace telemetry {
namespace {

// Brake and steering traces share the 5 m step. The factor of 30 per g turns 1 g of deceleration
// into a pressure of 30.
constexpr double kBrakeTraceStepM = 5.0;
constexpr double kLateralTraceStepM = 10.0;
constexpr double kInferredPressurePerG = 30.0;
constexpr double kFullThrottle = 95.0;
constexpr double kPressurePresent = 5.0;

// Needs distance, position and time at the index; a channel that is too short gives no point.
std::optional<GeoPoint> sample_point(const LapTelemetryData& lap, std::size_t i) {
  if (i >= lap.d.size() || i >= lap.lat.size() || i >= lap.lon.size() || i >= lap.t.size())
    return std::nullopt;
  if (!is_usable_position(lap.lat[i], lap.lon[i])) return std::nullopt;
  return GeoPoint{lap.lat[i], lap.lon[i], lap.t[i], lap.d[i]};
}

bool has_valid_fix(const LapTelemetryData& lap, std::size_t i) {
  return i < lap.lat.size() && i < lap.lon.size() && is_usable_position(lap.lat[i], lap.lon[i]);
}

// The event point of a value the corner analysis stored as a distance and a
// sample index.
std::optional<GeoPoint> event_point(const LapTelemetryData& lap, double x, std::size_t i,
                                    bool precise) {
  if (precise) return geo_point_near_sample(lap, x, i);
  if (auto p = sample_point(lap, i)) return p;
  return geo_point_at_distance(lap, x);
}

// When not precise, the order is the reverse of event_point: distance comes first because the
// stored turn-in distance can lie between two samples, and the sample is the fallback.
std::optional<GeoPoint> turn_in_point(const LapTelemetryData& lap, double x, std::size_t i,
                                      bool precise) {
  if (precise) return geo_point_near_sample(lap, x, i);
  if (auto p = geo_point_at_distance(lap, x)) return p;
  return sample_point(lap, i);
}

// Without a pressure channel the value is derived from deceleration: -0.8 g gives 24, acceleration
// gives 0 and -4 g is capped at 100.
double trace_pressure(const DistanceSample& s, bool has_pressure) {
  if (has_pressure) return s.brake;
  const double decel = -s.lon_g;
  // NaN would pass through the max and min below and end up in the trace.
  if (std::isnan(decel)) return 0.0;
  return std::min(std::max(decel, 0.0) * kInferredPressurePerG, 100.0);
}

// Calls `emit` with the interpolated sample at from, from + step, … ≤ to,
// each distance taking one of `points_left`.
template <class Emit>
void walk_distances(const LapTelemetryData& lap, double from, double to, double step,
                    std::size_t& points_left, Emit emit) {
  double x = from;
  // kMaxTracePoints bounds a single walk and points_left bounds all walks that share it. A
  // distance without a sample still uses up a point. From 100 to 112 in steps of 5 the walk visits
  // 100, 105 and 110; the end is not added.
  for (std::size_t n = 0; x <= to && n < kMaxTracePoints && points_left > 0;
       ++n, --points_left, x += step) {
    if (const auto s = sample_at_distance(lap, x)) emit(x, *s);
  }
}

// One reading above the limit anywhere in the lap is enough, and NaN readings do not count.
bool lap_has_pressure_data(const LapTelemetryData& lap) {
  return std::any_of(lap.brake.begin(), lap.brake.end(),
                     [](double v) { return v > kPressurePresent; });
}

// The mean includes the end sample and keeps the sign, so braking comes out negative: -0.4, NaN
// and -0.8 give -0.6. An empty or single-sample range, or one without readings, gives the
// fallback.
double mean_lon_g(const LapTelemetryData& lap, std::size_t start, std::size_t end,
                  double fallback) {
  if (start >= end) return fallback;
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = start; i <= end && i < lap.lon_g.size(); ++i) {
    if (!std::isfinite(lap.lon_g[i])) continue;  // a point without a G reading
    sum += lap.lon_g[i];
    ++count;
  }
  return count == 0 ? fallback : sum / static_cast<double>(count);
}

double distance_or(const LapTelemetryData& lap, std::size_t i, double fallback) {
  return i < lap.d.size() ? lap.d[i] : fallback;
}

}  // namespace

const LapPhaseTimes& LapRecords::phase_times() {
  // Built on the first request and kept, so the returned reference stays valid as long as this
  // object does.
  if (!phase_times_) phase_times_.emplace(*lap_);
  return *phase_times_;
}

bool LapRecords::has_pressure_data() {
  // This tests whether an answer is stored, not whether it is true, so a stored "no" is not
  // computed again.
  if (!has_pressure_data_) has_pressure_data_ = lap_has_pressure_data(*lap_);
  return *has_pressure_data_;
}

std::optional<double> distance_at_event(const LapTelemetryData& lap,
                                        const EventPosition& position) {
  return value_at_position(lap.d, position);
}

// Interpolates a map point at a lap distance and requires a usable position on both samples around
// it. Distances must be in ascending order for the binary search.
std::optional<GeoPoint> geo_point_at_distance(const LapTelemetryData& lap, double x) {
  if (lap.d.empty()) return std::nullopt;
  const auto it = std::lower_bound(lap.d.begin(), lap.d.end(), x);
  const std::size_t k =
      std::min<std::size_t>(static_cast<std::size_t>(it - lap.d.begin()), lap.d.size() - 1);
  // For distances 100 and 110 and x = 104, k is 1 and j is 0. On an exact hit both are the same
  // sample, so a neighbour without a position does not matter.
  const std::size_t j = lap.d[k] == x ? k : (k == 0 ? 0 : k - 1);
  if (!has_valid_fix(lap, j) || !has_valid_fix(lap, k)) return std::nullopt;
  const auto s = sample_at_distance(lap, x);
  if (!s || !is_usable_position(s->lat, s->lon)) return std::nullopt;
  return GeoPoint{s->lat, s->lon, round_to<std::int64_t>(s->time_ms), x};
}

std::optional<GeoPoint> geo_point_at_event(const LapTelemetryData& lap,
                                           const EventPosition& position) {
  const std::size_t lo = position.lower_index;
  const std::size_t up = position.upper_index;
  const double f = position.fraction;
  // At either end of the interval the sample itself is returned, so the position of the other
  // sample is not needed.
  if (up == lo || f == 1.0) return sample_point(lap, up);
  if (!has_valid_fix(lap, lo)) return std::nullopt;
  if (f == 0.0) return sample_point(lap, lo);
  if (!has_valid_fix(lap, up)) return std::nullopt;
  const double lat = lap.lat[lo] + f * (lap.lat[up] - lap.lat[lo]);
  const double lon = lap.lon[lo] + f * (lap.lon[up] - lap.lon[lo]);
  if (!is_usable_position(lat, lon)) return std::nullopt;
  const auto time = time_at_position(lap.t, position);
  const auto distance = distance_at_event(lap, position);
  if (!time || !distance) return std::nullopt;
  return GeoPoint{lat, lon, round_to<std::int64_t>(*time), *distance};
}

// Treats x as a distance in the interval that ends at sample i and interpolates there. If x lies
// outside it or the interpolated point cannot be formed, sample i is the answer.
std::optional<GeoPoint> geo_point_near_sample(const LapTelemetryData& lap, double x,
                                              std::size_t i) {
  if (std::isfinite(x) && i < lap.d.size()) {
    std::optional<EventPosition> position;
    if (lap.d[i] == x) {
      position = position_at_sample(i);
    } else if (i >= 1) {
      const double a = lap.d[i - 1], b = lap.d[i];
      // The difference is tested as well, because two finite distances can still overflow when
      // subtracted.
      if (a != b && std::isfinite(a) && std::isfinite(b) && std::isfinite(b - a)) {
        const double f = (x - a) / (b - a);
        if (f >= 0.0 && f <= 1.0) position = event_position_between_samples(lap, i - 1, i, f);
      }
    }
    if (position) {
      if (auto p = geo_point_at_event(lap, *position)) return p;
    }
  }
  return sample_point(lap, i);
}

// Takes its points from the caller's count, so the trace can end early or be empty once other
// traces have used it up.
std::vector<BrakeTracePoint> sample_brake_trace(const LapTelemetryData& lap, double from, double to,
                                                bool has_pressure, std::size_t& points_left) {
  std::vector<BrakeTracePoint> out;
  walk_distances(lap, from, to, kBrakeTraceStepM, points_left,
                 [&](double x, const DistanceSample& s) {
                   out.push_back({x, trace_pressure(s, has_pressure)});
                 });
  return out;
}

// Uses the brake trace's step, so both traces over the same range list the same distances as long
// as points remain.
std::vector<SteeringTracePoint> sample_steering_trace(const LapTelemetryData& lap, double from,
                                                      double to, bool has_pressure,
                                                      std::size_t& points_left) {
  std::vector<SteeringTracePoint> out;
  walk_distances(lap, from, to, kBrakeTraceStepM, points_left,
                 [&](double x, const DistanceSample& s) {
                   out.push_back({x, s.steering, trace_pressure(s, has_pressure)});
                 });
  return out;
}

// Starts with a full count of its own, independent of other traces.
std::vector<BrakeTracePoint> sample_brake_trace(const LapTelemetryData& lap, double from, double to,
                                                bool has_pressure) {
  std::size_t points_left = kMaxTracePoints;
  return sample_brake_trace(lap, from, to, has_pressure, points_left);
}

std::vector<SteeringTracePoint> sample_steering_trace(const LapTelemetryData& lap, double from,
                                                      double to, bool has_pressure) {
  std::size_t points_left = kMaxTracePoints;
  return sample_steering_trace(lap, from, to, has_pressure, points_left);
}

// Time from turn-in to the apex sample. A turn-in at 41200 ms and an apex at 42700 ms give 1.5 s;
// an apex stamped earlier gives nothing unless the corner crosses the finish line.
std::optional<double> turn_in_lead_time_s(const LapTelemetryData& lap, double x, std::size_t i,
                                          const Corner& corner) {
  EventPosition position = position_at_sample(i);
  // When x differs from the distance of sample i, the time is interpolated in the interval before
  // it; otherwise, or if that fails, the time of sample i counts.
  if (std::isfinite(x) && i < lap.d.size() && lap.d[i] != x && i != 0) {
    const double a = lap.d[i - 1], b = lap.d[i];
    if (a != b && std::isfinite(a) && std::isfinite(b) && std::isfinite(b - a)) {
      const double f = (x - a) / (b - a);
      if (f >= 0.0 && f <= 1.0) {
        if (const auto p = event_position_between_samples(lap, i - 1, i, f)) position = *p;
      }
    }
  }
  const auto e = time_at_position(lap.t, position);
  if (!e || corner.apex_index >= lap.t.size()) return std::nullopt;
  const double v = static_cast<double>(lap.t[corner.apex_index]);
  if (corner.entry_distance > corner.exit_distance) {
    if (i >= lap.d.size() || corner.apex_index >= lap.d.size()) return std::nullopt;
    const double w = lap.d[i];
    const double a = lap.d[corner.apex_index];
    // The corner wraps, but turn-in and apex lie on the same side of the finish line, so the plain
    // difference holds.
    if (v >= *e && a >= w) return (v - *e) / 1000.0;
    if (a < w && lap.lap_time_ms >= 1) {
      // Here the turn-in comes before the line and the apex after it: 89000 ms and 800 ms in a lap
      // of 90000 ms give 1000 + 800 = 1800 ms, or 1.8 s.
      const double lead = static_cast<double>(lap.lap_time_ms) - *e + v;
      if (lead >= 0.0) return lead / 1000.0;
    }
    return std::nullopt;
  }
  if (v >= *e) return (v - *e) / 1000.0;
  return std::nullopt;
}

// The last index is limited to the recorded stamps, and at least two of them are needed to form an
// interval.
std::optional<double> zone_sample_interval_s(const LapTelemetryData& lap, std::size_t first,
                                             std::size_t last) {
  if (lap.t.empty()) return std::nullopt;
  const std::size_t m = std::min(lap.t.size() - 1, last);
  if (first >= m) return std::nullopt;
  return median_sample_interval_s(std::span(lap.t).subspan(first, m - first + 1));
}

// Moves start and end of trail braking to their interpolated positions, then recomputes duration
// and share so that they match the new distances. Without trail braking only the distances change.
TrailBrakingAnalysis resolve_trail_braking_positions(
    const TrailBrakingAnalysis& trail, const std::pair<EventPosition, EventPosition>& positions,
    double window_end, const LapTelemetryData& lap) {
  TrailBrakingAnalysis out = trail;
  if (const auto s = value_at_position(lap.d, positions.first)) out.trail_start_distance = *s;
  if (const auto e = value_at_position(lap.d, positions.second)) out.trail_end_distance = *e;
  if (out.is_trail_braking) {
    const auto ts = time_at_position(lap.t, positions.first);
    const auto te = time_at_position(lap.t, positions.second);
    // If either time is unavailable, the earlier duration is kept.
    if (ts && te) out.duration_sec = (*te - *ts) / 1000.0;
    const double denominator = window_end - out.trail_start_distance;
    double share = 0.0;
    if (denominator != 0.0 && std::isfinite(denominator)) {
      // A start at 100 m, an end at 130 m and a window end at 150 m give 30 / 50, which is 60 %. A
      // window of zero length leaves the share at 0.
      share = (out.trail_end_distance - out.trail_start_distance) / denominator;
      if (!std::isfinite(share)) share = 0.0;
    }
    out.corner_brake_percentage = std::clamp(100.0 * share, 0.0, 100.0);
  }
  return out;
}

// Works on a copy, so the pending analysis stays as it was. An event is changed only when both its
// position and its analysis part exist.
CornerAnalysis resolve_corner_event_positions(const PendingCornerAnalysis& pending,
                                              const LapTelemetryData& lap) {
  CornerAnalysis out = pending.analysis;
  if (pending.braking_point && out.braking_zone) {
    out.braking_zone = sample_marks(*pending.braking_point, lap, *out.braking_zone);
  }
  if (pending.turn_in_position && out.turn_in) {
    if (const auto d = value_at_position(lap.d, *pending.turn_in_position))
      out.turn_in->turn_in_distance = *d;
    if (const auto v = value_at_position(lap.speed, *pending.turn_in_position))
      out.turn_in->turn_in_speed = *v;
  }
  if (pending.trail_positions && pending.trail_window_end_distance && out.trail_braking) {
    out.trail_braking = resolve_trail_braking_positions(
        *out.trail_braking, *pending.trail_positions, *pending.trail_window_end_distance, lap);
  }
  if (pending.full_throttle_position && out.exit) {
    out.exit = resolve_exit_event(*out.exit, *pending.full_throttle_position, lap);
  }
  return out;
}

std::optional<CornerCoachingOutput> corner_coaching_output(const LapTelemetryData& lap,
                                                           const PendingCornerAnalysis& pending,
                                                           bool precise) {
  // These records live for this one call, so neither the phase times nor the count of trace points
  // carries over to the next corner.
  LapRecords records(lap);
  return corner_coaching_output(lap, pending, precise, records);
}

std::optional<BrakingZoneOutput> braking_zone_output(const LapTelemetryData& lap,
                                                     const DecelerationRun& run,
                                                     std::uint32_t position) {
  LapRecords records(lap);
  return braking_zone_output(lap, run, position, records);
}

// The result is empty only when entry or exit cannot be sampled or the corner time is not
// positive. Other missing data leaves just its own field unset.
std::optional<CornerCoachingOutput> corner_coaching_output(const LapTelemetryData& lap,
                                                           const PendingCornerAnalysis& pending,
                                                           bool precise, LapRecords& records) {
  const CornerAnalysis a =
      precise ? resolve_corner_event_positions(pending, lap) : pending.analysis;
  const Corner& c = a.corner;

  const auto entry = sample_at_distance(lap, c.entry_distance);
  const auto exit = sample_at_distance(lap, c.exit_distance);
  if (!entry || !exit) return std::nullopt;
  // NaN marks a time that could not be formed and is rejected by the check below.
  double corner_time = std::numeric_limits<double>::quiet_NaN();
  if (exit->time_ms >= entry->time_ms) {
    corner_time = (exit->time_ms - entry->time_ms) / 1000.0;
  } else if (c.entry_distance > c.exit_distance && lap.lap_time_ms > 0) {
    // An entry at 88500 ms and an exit at 1200 ms in a lap of 90000 ms give 1200 + 1500 = 2700 ms,
    // or 2.7 s.
    corner_time =
        (exit->time_ms + (static_cast<double>(lap.lap_time_ms) - entry->time_ms)) / 1000.0;
  }
  if (!std::isfinite(corner_time) || corner_time <= 0.0) return std::nullopt;

  CornerCoachingOutput out;
  out.corner_number = a.corner_number;
  out.direction = a.direction;
  out.entry_speed = c.entry_speed;
  out.apex_speed = c.apex_speed;
  out.exit_speed = c.exit_speed;
  if (a.turn_in) {
    out.turn_in_point = turn_in_point(lap, a.turn_in->turn_in_distance,
                                      static_cast<std::size_t>(a.turn_in->turn_in_index), precise);
  }
  // The apex is stored as a sample, so that comes first; interpolating by distance is the fallback
  // when the sample has no usable position.
  out.apex_point = sample_point(lap, c.apex_index);
  if (!out.apex_point) out.apex_point = geo_point_at_distance(lap, c.apex_distance);
  out.track_out_point = geo_point_at_distance(lap, c.exit_distance);
  out.max_lateral_g = c.max_lateral_g;
  out.avg_lateral_g = c.avg_lateral_g;
  out.corner_time_sec = corner_time;

  if (a.turn_in) {
    const auto index = static_cast<std::size_t>(a.turn_in->turn_in_index);
    if (precise) {
      out.turn_in_lead_time_sec = turn_in_lead_time_s(lap, a.turn_in->turn_in_distance, index, c);
    } else if (index < lap.d.size()) {
      // Passing the sample's own distance makes turn_in_lead_time_s use that sample's time without
      // interpolation.
      out.turn_in_lead_time_sec = turn_in_lead_time_s(lap, lap.d[index], index, c);
    }
  }
  if (a.exit) {
    // With throttle data that stays below 95, full throttle was not reached and the time is left
    // out. The distance below is copied either way.
    if (!a.exit->has_throttle_data || a.exit->max_throttle >= kFullThrottle) {
      out.time_to_full_throttle = a.exit->time_to_full_throttle;
    }
    out.full_throttle_distance = a.exit->full_throttle_lap_distance;
  }
  out.entry_distance = c.entry_distance;
  out.apex_distance = c.apex_distance;
  out.exit_distance = c.exit_distance;

  std::vector<GForceTracePoint> lateral;
  // A corner that crosses the finish line has no ascending range from entry to exit, so its
  // lateral trace stays empty.
  if (!(c.entry_distance > c.exit_distance)) {
    walk_distances(lap, c.entry_distance, c.exit_distance, kLateralTraceStepM,
                   records.trace_points_left(), [&](double x, const DistanceSample& s) {
                     lateral.push_back({x, s.lat_g, s.lon_g});
                   });
  }
  out.lateral_g_trace = std::move(lateral);

  if (a.braking_zone) {
    const BrakingZone& z = *a.braking_zone;
    const auto start = event_point(lap, z.start_distance, z.start_index, precise);
    const auto end = event_point(lap, z.end_distance, z.end_index, precise);
    // A braking zone needs both map points; if one is missing, the whole zone is left out.
    if (start && end) {
      BrakingZoneOutput b;
      b.zone_id = a.corner_number;
      b.start_distance = z.start_distance;
      b.end_distance = z.end_distance;
      b.brake_start_point = *start;
      b.brake_end_point = *end;
      // A release that coincides with the end gets no point of its own. Precise mode compares
      // distances, because two interpolated events can differ within one sample; otherwise the
      // indices decide.
      const bool release_at_end =
          precise ? z.release_distance == z.end_distance : z.release_index == z.end_index;
      if (!release_at_end)
        b.brake_release_point = event_point(lap, z.release_distance, z.release_index, precise);
      b.entry_speed = z.start_speed;
      b.min_speed = z.end_speed;
      b.release_speed = z.release_speed;
      b.has_pressure_data = z.has_pressure_data;
      b.peak_brake_pressure = z.peak_pressure;
      b.peak_deceleration_g = z.peak_decel_g;
      b.avg_deceleration_g = mean_lon_g(lap, z.start_index, z.end_index, z.peak_decel_g);
      b.duration_sec = z.duration_s;
      // The traces run between the distances of the recorded samples, even when start and end have
      // been interpolated.
      const double from = distance_or(lap, z.start_index, z.start_distance);
      const double to = distance_or(lap, z.end_index, z.end_distance);
      b.brake_trace =
          sample_brake_trace(lap, from, to, z.has_pressure_data, records.trace_points_left());
      // Lateral, brake and steering traces draw on the same count in this order, so the steering
      // trace is the first to run short.
      b.steering_trace =
          sample_steering_trace(lap, from, to, z.has_pressure_data, records.trace_points_left());
      b.sample_interval_sec = zone_sample_interval_s(lap, z.start_index, z.end_index);
      out.braking = std::move(b);
    }
  }

  if (a.trail_braking) {
    const TrailBrakingAnalysis& t = *a.trail_braking;
    TrailBrakingOutput tb;
    tb.is_trail_braking = t.is_trail_braking;
    // The pending positions give points that match the interpolated distances. Without them the
    // points are looked up by distance.
    if (precise && pending.trail_positions) {
      tb.trail_start_point = geo_point_at_event(lap, pending.trail_positions->first);
      tb.trail_end_point = geo_point_at_event(lap, pending.trail_positions->second);
    } else {
      tb.trail_start_point = geo_point_at_distance(lap, t.trail_start_distance);
      tb.trail_end_point = geo_point_at_distance(lap, t.trail_end_distance);
    }
    tb.duration_sec = t.duration_sec;
    tb.corner_brake_percentage = t.corner_brake_percentage;
    // The start pressure is passed on only when trail braking was detected from pressure.
    if (t.trail_braking_by_pressure) tb.start_brake_pressure = t.start_brake_pressure;
    out.trail_braking = tb;
  }

  const double s = c.apex_speed;
  // A speed on a boundary falls in the faster class: 40 is Slow, 60 is Medium and 90 is Fast.
  out.classification = s < 40.0   ? CornerClassification::Hairpin
                       : s < 60.0 ? CornerClassification::Slow
                       : s < 90.0 ? CornerClassification::Medium
                                  : CornerClassification::Fast;
  out.turn_ref = c.turn_ref;
  out.turn_label = c.turn_label;
  out.turn_name = c.turn_name;
  // Both flags need their part to exist: a corner without a braking zone or exit analysis reports
  // false, not inferred.
  out.brake_inferred = a.braking_zone && !a.braking_zone->has_pressure_data;
  out.throttle_inferred = a.exit && !a.exit->has_throttle_data;
  if (a.turn_in) {
    out.turn_in_steering_rate = a.turn_in->steering_rate;
    out.turn_in_has_steering_data = a.turn_in->has_steering_data;
  }
  if (c.turn_ref) {
    // The window index is used directly on this lap's turn_windows, which is why the records must
    // belong to the same lap.
    if (const auto w = records.phase_times().window_of(*c.turn_ref))
      out.geometry = corner_curve_context(lap, lap.turn_windows[*w]);
  }
  // This is called even without a turn reference, so the phase times are computed with the first
  // corner at the latest.
  out.performance = records.phase_times().corner(c.turn_ref);
  out.turn_in = a.turn_in;
  return out;
}

// Builds the record for a deceleration run that is not tied to a corner. The run's edges are
// refined first, and the points, speeds and traces below all use the refined run.
std::optional<BrakingZoneOutput> braking_zone_output(const LapTelemetryData& lap,
                                                     const DecelerationRun& run,
                                                     std::uint32_t position, LapRecords& records) {
  const DecelerationRun r = refine_braking_zone_edges(lap, run, -0.3, -0.1);
  const auto start = geo_point_near_sample(lap, r.start_distance, r.start_index);
  const auto end = geo_point_near_sample(lap, r.end_distance, r.end_index);
  if (!start || !end) return std::nullopt;

  BrakingZoneOutput b;
  // Zone numbers start at 1, so position 0 becomes zone 1.
  b.zone_id = saturating_add<std::uint32_t>(position, 1);
  b.start_distance = r.start_distance;
  b.end_distance = r.end_distance;
  b.brake_start_point = *start;
  b.brake_end_point = *end;
  b.entry_speed = r.start_speed;
  b.min_speed = r.end_speed;
  // Whether pressure exists is decided for the whole lap here, whereas a corner's zone brings its
  // own flag.
  b.has_pressure_data = records.has_pressure_data();
  if (b.has_pressure_data) {
    double peak = 0.0;
    // The peak stays 0 when the run covers a single sample or reaches past the end of the brake
    // channel.
    if (r.start_index < r.end_index && r.end_index < lap.brake.size()) {
      for (std::size_t i = r.start_index; i <= r.end_index; ++i) {
        if (!std::isnan(lap.brake[i])) peak = std::max(peak, lap.brake[i]);
      }
    }
    b.peak_brake_pressure = peak;
  }
  b.peak_deceleration_g = r.peak_decel_g;
  // If the end of the run has no lateral partner in lon_g, the peak is used instead of a mean over
  // only part of the run.
  b.avg_deceleration_g = r.end_index < lap.lon_g.size()
                             ? mean_lon_g(lap, r.start_index, r.end_index, r.peak_decel_g)
                             : r.peak_decel_g;
  b.duration_sec = r.duration_s;
  const double from = distance_or(lap, r.start_index, r.start_distance);
  const double to = distance_or(lap, r.end_index, r.end_distance);
  // Brake comes before steering, so the brake trace gets the remaining points first.
  b.brake_trace =
      sample_brake_trace(lap, from, to, b.has_pressure_data, records.trace_points_left());
  b.steering_trace =
      sample_steering_trace(lap, from, to, b.has_pressure_data, records.trace_points_left());
  b.sample_interval_sec = zone_sample_interval_s(lap, r.start_index, r.end_index);
  return b;
}

}  // namespace telemetry
