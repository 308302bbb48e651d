/*
 * Finds where a GPS track crosses gates, short line segments on the ground, and uses those
 * crossings to time laps and to line one lap up with a reference lap. Each pair of neighbouring
 * fixes is a step, tested against a gate in a flat frame centred on that gate. Raw crossings then
 * pass filters for movement, distance from the gate's centre and time between crossings. Gates are
 * laid across a heading, across the recorded track, or at equal spacing along a reference path.
 * For alignment, one sweep collects a lap's crossings of the reference gates, the best ones become
 * anchors pairing lap distance with reference distance, and fixes between anchors are
 * interpolated.
 */
#include "telemetry/gps/gates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gps/fix_cleaning.h"
#include "gps/fix_rules.h"
#include "gps/gates_internal.h"

namespace telemetry {

namespace {

// A step is a jump only when it exceeds both limits: 2 s at walking pace or 60 m within 1 s still
// passes this test.
constexpr double kJumpMinMs = 1500.0;
constexpr double kJumpMinMetres = 50.0;
constexpr double kMaxSpeedMps = 120.0;
// Compared with a cross product of two vectors in metres, so it is an area and not an angle.
constexpr double kParallelLimit = 1e-12;
// Measured from the direction of travel to the direction from end A to end B. 90 is a square
// crossing with A on the left; the same line driven the other way gives 270 and is refused.
constexpr double kMinAngleDeg = 50.0;
constexpr double kMaxAngleDeg = 130.0;
constexpr double kMovingSpeedMps = 4.0;
constexpr double kMovingSpanMs = 1000.0;
constexpr double kMovingHalfSpanMs = 250.0;
constexpr double kMinAcceptRadiusM = 12.0;
constexpr double kReferenceGateSpacingM = 500.0;
constexpr double kMaxReferenceGates = 200.0;

// Cross product with the north component first: a_north*b_east - a_east*b_north.
double cross(PlanePoint a, PlanePoint b) { return a.y * b.x - a.x * b.y; }

// Speed over [a, b] from the positions interpolated at both ends.
std::optional<double> window_speed(std::span<const TimedPosition> points, double a, double b) {
  // The speed is the straight distance between the two ends over the time, not the length driven,
  // so jitter around one spot does not add up to movement. There is no speed when either end
  // cannot be interpolated or the span is empty or reversed, which is how clipped windows at the
  // ends of the track drop out.
  const auto pa = interpolate_fix_at(points, a);
  const auto pb = interpolate_fix_at(points, b);
  if (!pa || !pb || !(b > a)) return std::nullopt;
  const LocalProjection projection = LocalProjection::at(pa->latitude, pa->longitude);
  const PlanePoint qa = projection.project(pa->latitude, pa->longitude);
  const PlanePoint qb = projection.project(pb->latitude, pb->longitude);
  return std::hypot(qb.x - qa.x, qb.y - qa.y) / ((b - a) / 1000.0);
}

// An unknown speed counts as not moving.
bool speed_at_least(const std::optional<double>& v) { return v && *v >= kMovingSpeedMps; }

}  // namespace

namespace {

// A gate in its own flat frame, centred on the gate: what every step's
// crossing test reads.
struct GateFrame {
  LocalProjection projection;
  PlanePoint a;
  PlanePoint d;  // from end A to end B
  double bearing = 0.0;
  double length = 0.0;
};

GateFrame gate_frame(const Gate& gate) {
  GateFrame f;
  const double centre_lat = (gate.a_latitude + gate.b_latitude) / 2.0;
  const double centre_lon = (gate.a_longitude + gate.b_longitude) / 2.0;
  f.projection = LocalProjection::at(centre_lat, centre_lon);
  f.a = f.projection.project(gate.a_latitude, gate.a_longitude);
  const PlanePoint b = f.projection.project(gate.b_latitude, gate.b_longitude);
  f.d = {b.x - f.a.x, b.y - f.a.y};
  f.bearing = bearing_of(f.d.x, f.d.y);
  f.length = std::hypot(f.d.x, f.d.y);
  return f;
}

// The crossing of the gate on the step from fix j to j+1 (`start` and `end`
// its ends in the gate's frame), when the step crosses in the accepted
// direction and is no jump.
std::optional<GateCrossing> step_crossing(std::span<const TimedPosition> points,
                                          const GateFrame& g, std::size_t j, PlanePoint start,
                                          PlanePoint end) {
  // Steps whose time stands still or runs backwards cannot be given a crossing time and are
  // dropped first.
  const double dt = points[j + 1].time_ms - points[j].time_ms;
  const PlanePoint w{end.x - start.x, end.y - start.y};
  // Every test below only drops the step, so the cheap ones come first:
  // nearly every step misses the gate, and its length is never needed.
  if (dt <= 0.0) return std::nullopt;
  // Solves start + s*w = a + u*d. Taking the cross product with d removes u and gives s, the
  // fraction along the step; taking it with w removes s and gives u, the fraction along the gate
  // from A.
  const double den = cross(g.d, w);
  // A step or a gate of no length also has a zero product and leaves here, before the division.
  if (std::fabs(den) < kParallelLimit) return std::nullopt;
  const PlanePoint q{g.a.x - start.x, g.a.y - start.y};
  const double s = cross(g.d, q) / den;
  const double u = cross(w, q) / den;
  const bool last_step = j + 2 == points.size();
  // A step owns its start but not its end, so a crossing exactly on a fix shared by two steps is
  // counted once, by the later step. The last step has no successor and therefore owns its end as
  // well.
  const bool on_step = (s >= 0.0 && s < 1.0) || (last_step && s == 1.0);
  if (!on_step || !(u >= 0.0 && u <= 1.0)) return std::nullopt;
  const double c = std::hypot(w.x, w.y);
  if (dt > kJumpMinMs && c > kJumpMinMetres) return std::nullopt;
  // At 120 m/s a step of 100 ms may cover at most 12 m.
  if (c > dt * kMaxSpeedMps / 1000.0) return std::nullopt;
  // The remainder keeps the sign of the difference: a gate bearing of 10 and a step bearing of 280
  // give -270, which becomes 90 and is accepted.
  double angle = std::fmod(g.bearing - bearing_of(w.x, w.y), 360.0);
  if (angle < 0.0) angle += 360.0;
  if (!(angle >= kMinAngleDeg && angle <= kMaxAngleDeg)) return std::nullopt;
  // The miss is the distance along the gate from its centre: u = 0.8 on a 20 m gate is 6 m.
  return GateCrossing{points[j].time_ms + dt * s, j, s, std::fabs(u - 0.5) * g.length};
}

// Whether a crossing found after `out`'s last one (in step order) is kept:
// at least `min_separation_ms` after it.
bool separated(const std::vector<GateCrossing>& out, const GateCrossing& c,
               double min_separation_ms) {
  // The comparison is with the last kept crossing, so a dropped one does not push the next one
  // out. With 10 s of separation, crossings at 0, 6 and 11 s leave 0 and 11. A separation of 0
  // drops just those earlier than the last kept one.
  return out.empty() || !(min_separation_ms > c.time_ms - out.back().time_ms);
}

// Every gate's crossings along one fix series, in one walk along its steps:
// each step is tested only against the gates whose latitudes it reaches. The
// frames of the crossing test map latitude to north linearly and keep its
// order, so a step whose latitudes all lie clear of a gate's (by more than
// rounding can bridge) never crosses it, whatever the longitudes do across
// ±180°. The gates are sorted by their lower latitude in blocks that know the
// highest latitude of their own and of every block before them: a step skips
// the blocks that all stay south of it and stops at the first block that
// starts north of it. A step with a coordinate that is not finite tests every
// gate, and a gate whose latitudes are not finite is tested by every step.
// Each gate's crossings come in step order with min_separation 0, as
// find_gate_crossings gives them, for the steps that can make one.
class GateSweep {
 public:
  // All the work happens here, and the spans are not kept afterwards. With fewer than two points
  // each gate still has its empty list, so crossings() stays valid for every gate index.
  GateSweep(std::span<const TimedPosition> points, std::span<const ReferenceGate> gates)
      : found_(gates.size()) {
    if (points.size() < 2) return;
    frames_.reserve(gates.size());
    for (std::size_t g = 0; g < gates.size(); ++g) {
      const Gate& gate = gates[g].gate;
      frames_.push_back(gate_frame(gate));
      const double low = std::min(gate.a_latitude, gate.b_latitude);
      const double high = std::max(gate.a_latitude, gate.b_latitude);
      // A latitude that is NaN would break the ordering the sort below relies on, so such gates
      // stay out of the bands.
      if (!std::isfinite(low) || !std::isfinite(high)) {
        everywhere_.push_back(g);
        continue;
      }
      bands_.push_back({low - kMarginDeg, high + kMarginDeg, g});
    }
    std::sort(bands_.begin(), bands_.end(),
              [](const Band& x, const Band& y) { return x.low < y.low; });
    // The highest latitudes of single blocks go up and down, but their running maximum never
    // falls, and the binary search in walk_step needs that order.
    double reached = -std::numeric_limits<double>::infinity();
    for (std::size_t b = 0; b < bands_.size(); b += kBlock) {
      const std::size_t e = std::min(bands_.size(), b + kBlock);
      double high = bands_[b].high;
      for (std::size_t i = b + 1; i < e; ++i) high = std::max(high, bands_[i].high);
      block_high_.push_back(high);
      reached = std::max(reached, high);
      reached_high_.push_back(reached);
    }
    // Steps are walked in ascending order, which is what puts each gate's list in step order.
    for (std::size_t j = 0; j + 1 < points.size(); ++j) walk_step(points, j);
    for (std::vector<GateCrossing>& list : found_) {
      std::vector<GateCrossing> kept;
      kept.reserve(list.size());
      for (const GateCrossing& c : list) {
        if (separated(kept, c, 0.0)) kept.push_back(c);
      }
      list = std::move(kept);
    }
  }

  // Gate g's crossings, in step order.
  const std::vector<GateCrossing>& crossings(std::size_t g) const { return found_[g]; }

 private:
  // Each gate has its own frame, so both ends are projected again for every gate tested. The
  // latitude bands keep the number of these calls low.
  void test(std::span<const TimedPosition> points, std::size_t g, std::size_t j) {
    const GateFrame& f = frames_[g];
    const PlanePoint start = f.projection.project(points[j].latitude, points[j].longitude);
    const PlanePoint end = f.projection.project(points[j + 1].latitude, points[j + 1].longitude);
    if (auto c = step_crossing(points, f, j, start, end)) found_[g].push_back(*c);
  }

  void walk_step(std::span<const TimedPosition> points, std::size_t j) {
    const double p = points[j].latitude, q = points[j + 1].latitude;
    if (!std::isfinite(p) || !std::isfinite(q) || !std::isfinite(points[j].longitude) ||
        !std::isfinite(points[j + 1].longitude)) {
      // This loop already includes the gates in everywhere_, so the return is needed to avoid
      // recording their crossings twice.
      for (std::size_t g = 0; g < frames_.size(); ++g) test(points, g, j);
      return;
    }
    for (const std::size_t g : everywhere_) test(points, g, j);
    const double low = std::min(p, q), high = std::max(p, q);
    // The blocks before the first whose own or an earlier block's highest
    // latitude reaches the step lie wholly south of it.
    const std::size_t from = static_cast<std::size_t>(
        std::partition_point(reached_high_.begin(), reached_high_.end(),
                             [low](double h) { return h < low; }) -
        reached_high_.begin());
    for (std::size_t b = from; b < block_high_.size(); ++b) {
      const std::size_t first = b * kBlock;
      // Bands are sorted by lower latitude, so once a block's first band starts north of the step,
      // every later band does too.
      if (bands_[first].low > high) break;
      // The running maximum may come from an earlier block, so a block past the starting point can
      // still lie wholly south of the step.
      if (block_high_[b] < low) continue;
      const std::size_t e = std::min(bands_.size(), first + kBlock);
      for (std::size_t i = first; i < e; ++i) {
        if (bands_[i].low <= high && bands_[i].high >= low) test(points, bands_[i].gate, j);
      }
    }
  }

  static constexpr std::size_t kBlock = 8;
  // About a centimetre: far beyond what rounding moves a crossing, far
  // below any gate.
  static constexpr double kMarginDeg = 1e-7;
  // The latitude range of one gate, already widened by the margin. Sorting moves bands around, so
  // each carries the index of its gate into frames_ and found_.
  struct Band {
    double low;
    double high;
    std::size_t gate;
  };
  std::vector<GateFrame> frames_;
  std::vector<Band> bands_;
  std::vector<double> block_high_;
  std::vector<double> reached_high_;  // per block: the highest latitude up to it
  std::vector<std::size_t> everywhere_;
  std::vector<std::vector<GateCrossing>> found_;
};

}  // namespace

std::vector<GateCrossing> find_gate_crossings(std::span<const TimedPosition> points,
                                              const Gate& gate, double min_separation_ms) {
  std::vector<GateCrossing> out;
  if (points.size() < 2) return out;
  const GateFrame g = gate_frame(gate);
  PlanePoint p0 = g.projection.project(points[0].latitude, points[0].longitude);
  for (std::size_t j = 0; j + 1 < points.size(); ++j) {
    const PlanePoint p1 = g.projection.project(points[j + 1].latitude, points[j + 1].longitude);
    if (auto c = step_crossing(points, g, j, p0, p1); c && separated(out, *c, min_separation_ms))
      out.push_back(*c);
    // The end of one step is the start of the next, so each fix is projected once.
    p0 = p1;
  }
  return out;
}

// Decides whether the track is moving at t, looking back first and ahead only when that fails.
// Times far outside the track give empty spans and so false.
bool moving_at_time(std::span<const TimedPosition> points, double t) {
  if (points.empty()) return false;
  const double first = points.front().time_ms;
  const double last = points.back().time_ms;
  auto speed = [&](double a, double b) { return window_speed(points, a, b); };
  // Within the first second there is no full second to look back on, so the second ahead and the
  // half second around t, clipped to the track, must both be fast.
  if (t - first < kMovingSpanMs) {
    if (!(last - t >= kMovingSpanMs)) return false;
    if (!speed_at_least(speed(std::max(t, first), std::min(t + kMovingSpanMs, last)))) return false;
    return speed_at_least(
        speed(std::max(t - kMovingHalfSpanMs, first), std::min(t + kMovingHalfSpanMs, last)));
  }
  // A fast second before t is enough, so a car that brakes right after the gate still counts.
  if (speed_at_least(speed(std::max(t - kMovingSpanMs, first), std::min(t, last)))) return true;
  if (!(last - t >= kMovingSpanMs)) return false;
  if (!speed_at_least(speed(std::max(t, first), std::min(t + kMovingSpanMs, last)))) return false;
  if (!speed_at_least(
          speed(std::max(t - kMovingHalfSpanMs, first), std::min(t + kMovingHalfSpanMs, last)))) {
    return false;
  }
  // This admits a standing start just before the gate. With dense fixes, a car that stood until
  // 150 ms before t and then did 20 m/s averages 3 m/s over the second before, but 12 m/s over
  // these last 250 ms, and passes.
  return speed_at_least(speed(std::max(t - kMovingHalfSpanMs, first), std::min(t, last)));
}

// Stricter than moving_at_time where both sides are known: the second before and the second after
// must both be fast. At the ends of the track the one side that has a speed decides.
bool moving_near(std::span<const TimedPosition> points, double t) {
  if (points.empty()) return false;
  const double first = points.front().time_ms;
  const double last = points.back().time_ms;
  const auto forward = window_speed(points, std::max(t, first), std::min(t + kMovingSpanMs, last));
  const auto backward = window_speed(points, std::max(t - kMovingSpanMs, first), std::min(t, last));
  if (forward) return *forward >= kMovingSpeedMps && (!backward || *backward >= kMovingSpeedMps);
  return backward && *backward >= kMovingSpeedMps;
}

std::vector<GateCrossing> filter_gate_crossings(std::span<const TimedPosition> points,
                                                const Gate& gate, double min_separation_ms) {
  std::vector<GateCrossing> moving;
  // No separation is asked for yet: a crossing that is about to be refused for standing still or
  // for its miss must not suppress a good one shortly after it.
  for (const GateCrossing& c : find_gate_crossings(points, gate, 0.0)) {
    if (moving_at_time(points, c.time_ms)) moving.push_back(c);
  }
  if (moving.empty()) return {};
  std::vector<double> misses;
  misses.reserve(moving.size());
  for (const GateCrossing& c : moving) misses.push_back(c.miss_m);
  std::sort(misses.begin(), misses.end(), total_order_less);
  // The radius follows the lower quartile of the misses, so a few wide crossings cannot stretch
  // it. Misses of 2, 3, 5 and 30 m pick 3 m, giving 9 m, raised to 12 m; the 30 m crossing is
  // dropped.
  const double radius = std::max(3.0 * misses[misses.size() / 4], kMinAcceptRadiusM);
  std::vector<GateCrossing> out;
  for (const GateCrossing& c : moving) {
    if (!(c.miss_m <= radius)) continue;
    // Of crossings too close in time the first one within the radius stays, not the one nearest
    // the centre.
    if (!out.empty() && !(c.time_ms - out.back().time_ms >= min_separation_ms)) continue;
    out.push_back(c);
  }
  return out;
}

// End A lies to the left of the heading and B to the right: heading 0 puts A to the west, heading
// 90 puts it to the north. step_crossing depends on this order, since travel along the heading
// then makes an angle of 90 degrees; swapping the ends would reverse the accepted direction.
Gate gate_across_heading_at(double latitude, double longitude, double heading_deg, double width_m) {
  const double half = width_m / 2.0;
  const double h = heading_deg * kRadiansPerDegree;
  const double m_lat = metres_per_degree_latitude(latitude);
  const double m_lon = metres_per_degree_longitude(latitude);
  const double north = std::sin(h) * half;
  const double east = -std::cos(h) * half;
  return {latitude + north / m_lat, wrap_longitude_beyond_180(longitude + east / m_lon),
          latitude - north / m_lat, wrap_longitude_beyond_180(longitude - east / m_lon)};
}

// Takes the gate's heading from the steps that pass the centre, and gives nothing when no step has
// both movement and length.
std::optional<Gate> gate_across_track_at(std::span<const TimedPosition> points,
                                         double centre_latitude, double centre_longitude,
                                         double width_m) {
  const LocalProjection projection = LocalProjection::at(centre_latitude, centre_longitude);
  struct Step {
    double distance;
    PlanePoint direction;
  };
  std::vector<Step> steps;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (!moving_near(points, points[i].time_ms)) continue;
    const PlanePoint a = projection.project(points[i - 1].latitude, points[i - 1].longitude);
    const PlanePoint b = projection.project(points[i].latitude, points[i].longitude);
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    if (len == 0.0) continue;
    // The centre is the frame's origin.
    const double u = std::clamp((-a.x * dx - a.y * dy) / (len * len), 0.0, 1.0);
    const double dist = std::hypot(a.x + u * dx, a.y + u * dy);
    // Directions are stored with length 1, so a long step weighs no more in the sum than a short
    // one.
    steps.push_back({dist, {dx / len, dy / len}});
  }
  if (steps.empty()) return std::nullopt;
  PlanePoint sum{0.0, 0.0};
  for (const Step& s : steps) {
    if (s.distance <= width_m / 2.0) {
      sum.x += s.direction.x;
      sum.y += s.direction.y;
    }
  }
  PlanePoint direction = sum;
  // The sum is zero when no step comes within half the width, or when passes in opposite
  // directions cancel. The nearest step then decides, the earliest one on a tie.
  if (!(std::hypot(sum.x, sum.y) > 0.0)) {
    const Step* nearest = &steps[0];
    for (const Step& s : steps) {
      if (s.distance < nearest->distance) nearest = &s;
    }
    direction = nearest->direction;
  }
  return gate_across_heading_at(centre_latitude, centre_longitude,
                                bearing_of(direction.x, direction.y), width_m);
}

std::vector<ReferenceGate> build_reference_gates(const ProjectedPath& path, double spacing_m,
                                                 std::size_t last_index, double width_m) {
  std::vector<ReferenceGate> out;
  out.reserve(last_index);
  // Counting starts at 1, so no gate lies on the start of the path, and a last_index of 0 gives no
  // gates.
  for (std::size_t i = 1; i <= last_index; ++i) {
    const double distance = static_cast<double>(i) * spacing_m;
    const PathPosition pos = position_at_distance(path, distance);
    out.push_back(
        {gate_across_heading_at(pos.latitude, pos.longitude, pos.bearing_deg, width_m), distance});
  }
  return out;
}

namespace {

// How many gates gates_along_path lays on a path of `total` metres.
double reference_gate_count(double total) {
  // A path of 5,200 m gets 10 gates and one of exactly 500 m gets none. Beyond 100 km the cap
  // holds the count at 200 and the spacing grows instead.
  return total > kReferenceGateSpacingM
             ? std::min(std::floor(total / kReferenceGateSpacingM), kMaxReferenceGates)
             : 0.0;
}

}  // namespace

std::vector<ReferenceGate> gates_along_path(const ProjectedPath& path, double width_m) {
  const double total = path.total_length();
  const double count = reference_gate_count(total);
  // Dividing by one more than the count makes the stretch after the last gate as long as the
  // others and keeps gates off the finish: 5,200 m with 10 gates is spaced at about 472.7 m.
  return build_reference_gates(path, total / (count + 1.0), static_cast<std::size_t>(count),
                               width_m);
}

// Must use the same count and division as gates_along_path. On a path too short for gates it gives
// the whole length.
double first_gate_distance(const ProjectedPath& path) {
  const double total = path.total_length();
  return total / (reference_gate_count(total) + 1.0);
}

namespace {

// The anchors of a lap window `w` with cumulative distances `cum` (at least
// 2 points).
std::vector<std::pair<double, double>> window_anchors(std::span<const TimedPosition> w,
                                                      std::span<const double> cum,
                                                      const ReferenceLapPath& reference) {
  // Each pair holds a distance along this lap and the matching distance along the reference; both
  // start at 0.
  std::vector<std::pair<double, double>> anchors{{0.0, 0.0}};
  std::optional<GateSweep> sweep;
  if (!reference.gates.empty()) sweep.emplace(w, reference.gates);
  for (std::size_t g = 0; g < reference.gates.size(); ++g) {
    const ReferenceGate& gate = reference.gates[g];
    const auto [x, y] = anchors.back();
    const GateCrossing* best = nullptr;
    double best_lap_distance = 0.0;
    for (const GateCrossing& c : sweep->crossings(g)) {
      const std::size_t j = static_cast<std::size_t>(c.step_index);
      // The step index refers to the window's own points, so `cum` must belong to that same
      // window. With 100 m and 104 m at the step's ends, a fraction of 0.25 gives 101 m.
      const double lap_distance = cum[j] + c.step_fraction * (cum[j + 1] - cum[j]);
      // Anchors must rise strictly in both distances, or the interpolation between them would run
      // backwards or divide by zero. A chosen crossing therefore rules out earlier ones for the
      // gates that follow.
      if (!(lap_distance > x && gate.distance_m > y)) continue;
      if (best == nullptr || c.miss_m < best->miss_m) {
        best = &c;
        best_lap_distance = lap_distance;
      }
    }
    // A gate without a usable crossing is skipped, and the stretch between its neighbours is
    // interpolated across it.
    if (best != nullptr) anchors.emplace_back(best_lap_distance, gate.distance_m);
  }
  // A lap that covers no distance keeps just its starting pair, which callers treat as no
  // alignment.
  if (cum.back() > anchors.back().first)
    anchors.emplace_back(cum.back(), reference.path.total_length());
  return anchors;
}

}  // namespace

LapAlignment gate_crossings_along_lap(std::span<const TimedPosition> points, double t0, double t1,
                                      const ReferenceLapPath& reference) {
  const std::vector<TimedPosition> w = fix_window(points, t0, t1);
  if (w.size() < 2) return {};
  const std::vector<double> cum = cumulative_distances(w);
  const std::vector<std::pair<double, double>> anchors = window_anchors(w, cum, reference);

  LapAlignment out;
  out.reserve(w.size());
  // Distances along the lap never decrease, so the cursor only moves forward and the whole lap
  // takes one pass over the anchors.
  std::size_t cursor = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    double value = 0.0;
    if (anchors.size() > 1) {
      while (cursor + 2 < anchors.size() && cum[k] > anchors[cursor + 1].first) ++cursor;
      // With anchors (0, 0) and (480, 472.7), a fix 240 m into the lap is placed at about 236.4 m
      // of the reference.
      const auto [x0, y0] = anchors[cursor];
      const auto [x1, y1] = anchors[cursor + 1];
      // The fraction first: a point on an anchor gets the anchor's value
      // exactly.
      value = x0 < x1 ? y0 + (y1 - y0) * ((cum[k] - x0) / (x1 - x0)) : y0;
    }
    out.emplace_back(w[k].time_ms, value);
  }
  return out;
}

std::optional<GateAnchors> gate_alignment(std::span<const TimedPosition> points, double t0,
                                          double t1, const ReferenceLapPath& reference,
                                          bool valid) {
  if (!valid) return std::nullopt;
  return gate_alignment_of_window(fix_window(points, t0, t1),
                                  distance_between_times(points, t0, t1), reference);
}

std::optional<GateAnchors> gate_alignment_of_window(std::span<const TimedPosition> w,
                                                    double own_length_m,
                                                    const ReferenceLapPath& reference) {
  const double total = reference.path.total_length();
  // A lap whose length differs from the reference by more than a tenth is not aligned: 5,000 m
  // accepts 4,500 to 5,500 m. Written as a negation, the test also refuses a length that is NaN.
  if (!(std::fabs(own_length_m - total) <= 0.1 * total)) return std::nullopt;
  if (w.size() < 2) return std::nullopt;
  GateAnchors out;
  // Returned along with the pairs because their first values are measured on these distances.
  out.window_cumulative = cumulative_distances(w);
  out.pairs = window_anchors(w, out.window_cumulative, reference);
  if (out.pairs.size() < 2) return std::nullopt;
  return out;
}

std::optional<LapAlignment> aligned_lap_distances(const ReferenceLapPath& reference,
                                                  std::span<const TimedPosition> points, double t0,
                                                  double t1, bool align) {
  if (!align) return std::nullopt;
  // The length is checked before aligning, so a lap that is too short or too long never pays for
  // the gate sweep.
  const double own = distance_between_times(points, t0, t1);
  const double total = reference.path.total_length();
  if (!(std::fabs(own - total) <= 0.1 * total)) return std::nullopt;
  LapAlignment alignment = gate_crossings_along_lap(points, t0, t1, reference);
  if (alignment.size() > 1) return alignment;
  return std::nullopt;
}

LapDistanceAxis lap_distance_axis(const LapGeometryInput& lap, const ReferenceLapPath* reference) {
  LapDistanceAxis out;
  out.fixes.assign(lap.fixes.begin(), lap.fixes.end());
  std::optional<LapAlignment> alignment;
  // Alignment needs a reference and a lap marked valid; otherwise, or when aligning fails, the
  // lap's own driven distance is used.
  if (reference != nullptr && lap.lap != nullptr && lap.lap->valid) {
    alignment = aligned_lap_distances(*reference, lap.timed_points,
                                      static_cast<double>(lap.lap->start_time_ms),
                                      static_cast<double>(lap.lap->end_time_ms), true);
  }
  if (alignment) {
    // The alignment is a series of times and reference distances, read here at the times of the
    // lap's fixes.
    out.distances_m = sample_channel_at_fixes(lap.fixes, *alignment);
  } else if (!lap.timed_points.empty()) {
    out.distances_m = cumulative_distances(lap.timed_points);
  }
  return out;
}

std::vector<std::pair<double, double>> crossing_time_pairs(
    std::span<const GateCrossing> crossings) {
  std::vector<std::pair<double, double>> out;
  // Neighbouring crossings bound one lap, so n crossings give n - 1 pairs. Adding 1 to i rather
  // than subtracting 1 from the size keeps an empty list from wrapping around.
  for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
    out.emplace_back(crossings[i].time_ms, crossings[i + 1].time_ms);
  }
  return out;
}

std::optional<Gate> gate_points_near_line(std::span<const TimedPosition> points,
                                          double centre_latitude, double centre_longitude,
                                          double width_m) {
  return gate_across_track_at(points, centre_latitude, centre_longitude, width_m);
}

// Adds to each accepted crossing the time between the fixes around it, which shows how coarsely
// the crossing was sampled.
std::vector<TimedGateCrossing> filter_gate_crossings(const Gate& gate,
                                                     std::span<const TimedPosition> points,
                                                     double min_lap_time_ms) {
  std::vector<TimedGateCrossing> out;
  for (const GateCrossing& c : filter_gate_crossings(points, gate, min_lap_time_ms)) {
    const auto j = static_cast<std::size_t>(c.step_index);
    double interval = std::numeric_limits<double>::quiet_NaN();
    if (c.step_fraction > 0.0 && c.step_fraction < 1.0) {
      interval = points[j + 1].time_ms - points[j].time_ms;
    } else if (c.step_fraction == 0.0 && j > 0) {
      // A crossing exactly on a fix touches two steps and takes the longer interval. On the first
      // fix, or at the very end of the last step, no interval is set and it stays NaN.
      interval = std::max(points[j].time_ms - points[j - 1].time_ms,
                          points[j + 1].time_ms - points[j].time_ms);
    }
    if (!(interval > 0.0 && std::isfinite(interval)))
      interval = std::numeric_limits<double>::quiet_NaN();
    out.push_back({c.time_ms, 0, interval});
  }
  return out;
}

}  // namespace telemetry
