#include "gps/gps_channels.h"
#include "telemetry/math/sample_math.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "telemetry/gps/lap_geometry.h"
#include "math/constants.h"
#include "telemetry/math/units.h"
#include "util/large_pages.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kSlopeStepFloorM = 0.1;
constexpr double kSlopeLimitPercent = 30.0;
constexpr double kYawFloorRadPerS = 0.001;
constexpr double kMinRadiusM = 1.0;
constexpr double kMaxRadiusM = 10'000.0;
constexpr std::int64_t kNeighbourStepMs = 1000;
// The most rows looked past on either side for a neighbour of a fix's own.
constexpr std::size_t kNeighbourRowsMax = 8;
constexpr std::int64_t kCourseSpanMs = 2000;
// The G estimator's speed floor (1 m/s): below it a fix gives no G.
constexpr double kMovingFloorKmh = 3.6;
constexpr double kCourseDistanceFloorM = 0.5;

// Looks each channel up once and appends to it after that; the table's
// series stay where they are while others are added.
class SeriesCache {
 public:
  // `expected` is how many samples a new series will likely receive.
  SeriesCache(ChannelSampleTable& table, std::size_t expected)
      : table_(table), expected_(expected) {}
  std::vector<TimedSample>& series(std::size_t slot, std::string_view name) {
    if (cache_[slot] == nullptr) [[unlikely]]
      cache_[slot] = &find_or_start(name);
    return *cache_[slot];
  }

 private:
  [[gnu::noinline]] std::vector<TimedSample>& find_or_start(std::string_view name) {
    auto it = table_.find(std::string(name));
    if (it == table_.end()) {
      it = table_.emplace(std::string(name), std::vector<TimedSample>()).first;
      reserve_populated_in_large_pages(it->second, expected_);
    }
    return it->second;
  }

  ChannelSampleTable& table_;
  std::size_t expected_;
  std::array<std::vector<TimedSample>*, 8> cache_{};
};

std::int64_t gap_ms(std::int64_t later, std::int64_t earlier) {
  return saturating_sub(later, earlier);
}

// The fix's speed in km/h, as a km/h copy of the fix would hold it.
std::optional<double> speed_kmh(const GPSPoint& p, FixSpeedUnit unit) {
  if (!p.speed) return std::nullopt;
  return unit == FixSpeedUnit::Kmh ? *p.speed : *p.speed * 3.6;
}

bool same_position(const GPSPoint& a, const GPSPoint& b) {
  return a.latitude == b.latitude && a.longitude == b.longitude;
}

// Whether row k of a log is a fix of its own: somewhere else than the row
// before it, and later than the last row that is not a copy of the one
// before. A logger that writes its last fix again, or two fixes under one
// stamp, gives rows whose time is not their position's; a copy's stamp is
// the logger's, so a fix written after it may come a little before that
// stamp (a row clock running ahead of the fixes) and is still a fix.
bool own_fix(std::span<const GPSPoint> fixes, std::size_t k) {
  if (k == 0) return true;
  const GPSPoint& q = fixes[k];
  if (same_position(q, fixes[k - 1])) return false;
  std::size_t j = k - 1;
  for (std::size_t looked = 0; j > 0 && looked < kNeighbourRowsMax; ++looked) {
    if (!same_position(fixes[j], fixes[j - 1])) break;
    --j;
  }
  return q.timestamp_ms > fixes[j].timestamp_ms;
}

// Whether row k writes the row before it again, later: the same position
// under a fresh stamp.
bool repeats_fix(std::span<const GPSPoint> fixes, std::size_t k) {
  if (k == 0 || k >= fixes.size()) return false;
  const GPSPoint& p = fixes[k - 1];
  const GPSPoint& q = fixes[k];
  return q.timestamp_ms > p.timestamp_ms && same_position(q, p);
}

}  // namespace

bool copied_while_moving(std::span<const GPSPoint> fixes, std::size_t k, FixSpeedUnit unit) {
  if (!repeats_fix(fixes, k)) return false;
  const GPSPoint& p = fixes[k - 1];
  const GPSPoint& q = fixes[k];
  const std::optional<double> kmh = speed_kmh(q, unit);
  return kmh && p.speed == q.speed && p.heading == q.heading && *kmh >= kMovingFloorKmh;
}

namespace {

// A log that writes rows faster than its GPS gives fixes (10 Hz fixes in a
// 25 Hz log) shows each new fix on the first row after it came: its stamp is
// that row's time, late by a varying part of a row, while the fixes
// themselves come at a steady pace. Over two fix intervals such a lateness
// is a tenth of the step's time, and the speed measured over it is a tenth
// off. Such a fix is timed by the steady pace instead: a line fitted (least
// squares) to the stamps of the fixes within a second either side against
// their count. The count steps by the fixes each step spans, so a fix the
// log never showed keeps its place: a step twice the window's typical
// length spans two. Where the rows do not outnumber the fixes so, the stamps
// are the fixes' own times and stand.
constexpr std::int64_t kPaceWindowMs = 1000;
constexpr std::size_t kPaceRowsMax = 64;  // rows looked at on either side
constexpr std::size_t kPaceFixesMin = 3;
constexpr std::size_t kRepeatLookRows = 3;
// Below this typical step a fix's step says nothing of the fixes it spans.
constexpr double kPaceStepFloorM = 0.5;
constexpr double kPaceStepsMax = 8.0;  // fixes one step may span

double haversine(const GPSPoint& a, const GPSPoint& b) {
  return haversine_distance_m(a.latitude, a.longitude, b.latitude, b.longitude);
}

// The steady pace around an own fix: its time on the fitted line (from its
// stamp) and the fix interval, and its neighbouring fixes with the fixes
// between them and it.
struct PaceFit {
  double offset_ms = 0.0;
  double interval_ms = 0.0;
  std::size_t before = 0, after = 0;             // rows of the own fixes either side
  double fixes_before = 0.0, fixes_after = 0.0;  // 0 where there is none
};

std::optional<PaceFit> pace_fit(std::span<const GPSPoint> fixes, std::size_t i) {
  if (i >= fixes.size()) return std::nullopt;
  // Only a fix with a row written again near it can be late by a row.
  bool near_repeat = false;
  const std::size_t first = i > kRepeatLookRows ? i - kRepeatLookRows + 1 : 1;
  for (std::size_t k = first; k <= i + kRepeatLookRows && !near_repeat; ++k)
    near_repeat = repeats_fix(fixes, k);
  if (!near_repeat) return std::nullopt;
  const std::int64_t ti = fixes[i].timestamp_ms;
  // The rows within a second either side (no step within them is a gap).
  std::size_t lo = i;
  for (std::size_t looked = 0; lo > 0 && looked < kPaceRowsMax; ++looked) {
    if (gap_ms(ti, fixes[lo - 1].timestamp_ms) > kPaceWindowMs) break;
    --lo;
  }
  std::size_t hi = i;
  for (std::size_t looked = 0; hi + 1 < fixes.size() && looked < kPaceRowsMax; ++looked) {
    if (gap_ms(fixes[hi + 1].timestamp_ms, ti) > kPaceWindowMs) break;
    ++hi;
  }
  // The window's own fixes, in order (fix i among them, at `at`).
  std::array<std::size_t, 2 * kPaceRowsMax + 1> own{};
  std::size_t count = 0, at = 0;
  for (std::size_t k = lo; k <= hi; ++k) {
    if (k != i && !own_fix(fixes, k)) continue;
    if (k == i) at = count;
    own[count++] = k;
  }
  // Rows at least half as many again as fixes: the fixes are shown by rows.
  const std::size_t rows = hi - lo + 1;
  if (count < kPaceFixesMin || 2 * rows < 3 * count) return std::nullopt;
  // Step lengths on the plane at fix i: only their ratios and a floor of
  // half a metre are read, over steps of a few metres.
  const double north_per_deg = metres_per_degree_latitude(fixes[i].latitude);
  const double east_per_deg = metres_per_degree_longitude(fixes[i].latitude);
  std::array<double, 2 * kPaceRowsMax> steps{};
  for (std::size_t j = 1; j < count; ++j) {
    const GPSPoint& a = fixes[own[j - 1]];
    const GPSPoint& b = fixes[own[j]];
    steps[j - 1] =
        std::hypot((b.latitude - a.latitude) * north_per_deg,
                   wrap_longitude_beyond_180(b.longitude - a.longitude) * east_per_deg);
  }
  std::array<double, 2 * kPaceRowsMax> sorted;
  std::copy_n(steps.begin(), count - 1, sorted.begin());
  const auto mid = sorted.begin() + static_cast<std::ptrdiff_t>((count - 1) / 2);
  std::nth_element(sorted.begin(), mid, sorted.begin() + static_cast<std::ptrdiff_t>(count - 1));
  const double typical = *mid;
  // The count of each fix, 0 at fix i.
  std::array<double, 2 * kPaceRowsMax + 1> counts{};
  for (std::size_t j = 1; j < count; ++j)
    counts[j] =
        counts[j - 1] + (typical > kPaceStepFloorM
                             ? std::clamp(std::round(steps[j - 1] / typical), 1.0, kPaceStepsMax)
                             : 1.0);
  const double n_i = counts[at];
  double sn = 0.0, st = 0.0, snn = 0.0, snt = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    const double n = counts[j] - n_i;
    const auto t = static_cast<double>(gap_ms(fixes[own[j]].timestamp_ms, ti));
    sn += n;
    st += t;
    snn += n * n;
    snt += n * t;
  }
  const auto fixes_seen = static_cast<double>(count);
  const double spread = fixes_seen * snn - sn * sn;
  if (!(spread > 0.0)) return std::nullopt;
  PaceFit fit;
  fit.interval_ms = (fixes_seen * snt - sn * st) / spread;
  if (!(fit.interval_ms > 0.0)) return std::nullopt;
  fit.offset_ms =
      std::clamp((st - fit.interval_ms * sn) / fixes_seen, -static_cast<double>(kPaceWindowMs),
                 static_cast<double>(kPaceWindowMs));
  fit.before = fit.after = i;
  if (at > 0) {
    fit.before = own[at - 1];
    fit.fixes_before = n_i - counts[at - 1];
  }
  if (at + 1 < count) {
    fit.after = own[at + 1];
    fit.fixes_after = counts[at + 1] - n_i;
  }
  return fit;
}

// Steps either side of a fix this far apart in length make the middle of
// their time another than the fix's.
constexpr double kUnevenStepsRatio = 1.25;

// The velocity (m/s east, north) at fix i from the rows b before it and f
// after it: both chords, each weighted by the other's time, as a curve
// through the three positions gives it at the fix's time (on even steps:
// the chord from b to f). Chords that differ by more than half the slower
// one's speed (a turn of 29° or a speed half as much again between steps
// of at least half a metre, beyond what a car does in them) are not one
// motion: one of them spans a position that jumps (a glitch, two
// recordings joined end to end, noise on a slow step), and it is the
// faster, so the slower chord alone stands (`one_side`). Both steps must
// take time.
struct FixVelocity {
  double east = 0.0, north = 0.0;
  bool one_side = false;
};
FixVelocity velocity_at_fix(std::span<const GPSPoint> fixes, std::size_t b, std::size_t i,
                            std::size_t f) {
  const GPSPoint& here = fixes[i];
  const auto hb = static_cast<double>(gap_ms(here.timestamp_ms, fixes[b].timestamp_ms)) / 1000.0;
  const auto hf = static_cast<double>(gap_ms(fixes[f].timestamp_ms, here.timestamp_ms)) / 1000.0;
  const double north_per_deg = metres_per_degree_latitude(here.latitude);
  const double east_per_deg = metres_per_degree_longitude(here.latitude);
  const auto chord = [&](const GPSPoint& a, const GPSPoint& c, double seconds) {
    return FixVelocity{wrap_longitude_beyond_180(c.longitude - a.longitude) * east_per_deg / seconds,
                       (c.latitude - a.latitude) * north_per_deg / seconds};
  };
  const FixVelocity vb = chord(fixes[b], here, hb);
  const FixVelocity vf = chord(here, fixes[f], hf);
  const double sb = std::hypot(vb.east, vb.north);
  const double sf = std::hypot(vf.east, vf.north);
  if (std::hypot(vf.east - vb.east, vf.north - vb.north) > 0.5 * std::min(sb, sf)) {
    FixVelocity slower = sb <= sf ? vb : vf;
    slower.one_side = true;
    return slower;
  }
  return {(vb.east * hf + vf.east * hb) / (hb + hf), (vb.north * hf + vf.north * hb) / (hb + hf)};
}

// The speed of own fix i: over the fixes at the steady pace when the rows
// show them late (`fit`), else over its neighbours' stamps.
std::optional<double> speed_between_fixes(std::span<const GPSPoint> fixes, std::size_t i,
                                          const std::optional<PaceFit>& fit) {
  if (fit) {
    const double dt = fit->interval_ms * (fit->fixes_before + fit->fixes_after) / 1000.0;
    if (!(dt > 0.0)) return std::nullopt;
    return haversine(fixes[fit->before], fixes[fit->after]) / dt;
  }
  const std::int64_t ti = fixes[i].timestamp_ms;
  // The neighbours are fixes of their own too: over a row written again or
  // stamped with another fix's time a step's length and time do not match.
  std::size_t lo = i;
  std::size_t hi = i;
  for (std::size_t k = i, looked = 0; k-- > 0 && looked < kNeighbourRowsMax; ++looked) {
    if (gap_ms(ti, fixes[k].timestamp_ms) > kNeighbourStepMs) break;
    if (own_fix(fixes, k) && fixes[k].timestamp_ms != ti) {
      lo = k;
      break;
    }
  }
  for (std::size_t k = i + 1, looked = 0; k < fixes.size() && looked < kNeighbourRowsMax;
       ++k, ++looked) {
    if (gap_ms(fixes[k].timestamp_ms, ti) > kNeighbourStepMs) break;
    if (own_fix(fixes, k) && fixes[k].timestamp_ms != ti) {
      hi = k;
      break;
    }
  }
  const double dt =
      static_cast<double>(gap_ms(fixes[hi].timestamp_ms, fixes[lo].timestamp_ms)) / 1000.0;
  if (!(dt > 0.0)) return std::nullopt;
  // The speed over the two steps belongs to the middle of their time: on
  // steps far apart in length (a stamp early or late against its
  // neighbours) that is not the fix's time, and the speed is taken at the
  // fix as its course is. Not over a step shorter than the course's floor:
  // a few centimetres in a few milliseconds (a log that writes positions it
  // interpolated between fixes) say more of the positions' rounding than of
  // the speed. Over steps that are not one motion (a position that jumps)
  // the slower step's speed stands.
  const auto hb = static_cast<double>(gap_ms(ti, fixes[lo].timestamp_ms));
  const auto hf = static_cast<double>(gap_ms(fixes[hi].timestamp_ms, ti));
  if (hb > 0.0 && hf > 0.0 &&
      std::min(haversine(fixes[lo], fixes[i]), haversine(fixes[i], fixes[hi])) >=
          kCourseDistanceFloorM) {
    const FixVelocity v = velocity_at_fix(fixes, lo, i, hi);
    if (v.one_side || std::max(hb, hf) > kUnevenStepsRatio * std::min(hb, hf))
      return std::hypot(v.east, v.north);
  }
  return haversine(fixes[lo], fixes[hi]) / dt;
}

// The nearest row before fix i at least 0.5 m from it (steps of at most
// 1000 ms, at most 2000 ms in all), and the same after it.
std::optional<std::size_t> course_row_before(std::span<const GPSPoint> fixes, std::size_t i) {
  const GPSPoint& here = fixes[i];
  for (std::size_t k = i; k-- > 0;) {
    if (gap_ms(fixes[k + 1].timestamp_ms, fixes[k].timestamp_ms) > kNeighbourStepMs) break;
    if (gap_ms(here.timestamp_ms, fixes[k].timestamp_ms) > kCourseSpanMs) break;
    if (haversine(fixes[k], here) >= kCourseDistanceFloorM) return k;
  }
  return std::nullopt;
}
std::optional<std::size_t> course_row_after(std::span<const GPSPoint> fixes, std::size_t i) {
  const GPSPoint& here = fixes[i];
  for (std::size_t k = i + 1; k < fixes.size(); ++k) {
    if (gap_ms(fixes[k].timestamp_ms, fixes[k - 1].timestamp_ms) > kNeighbourStepMs) break;
    if (gap_ms(fixes[k].timestamp_ms, here.timestamp_ms) > kCourseSpanMs) break;
    if (haversine(here, fixes[k]) >= kCourseDistanceFloorM) return k;
  }
  return std::nullopt;
}

// The course of fix i at its own time. A chord's bearing belongs to the
// middle of its time, so a chord behind each fix lags it by half a step:
// where a stamp comes early or late against its neighbours the lag differs
// from fix to fix, and the turning read between them is wrong. With rows
// on both sides the velocity at the fix is taken from both chords, each
// weighted by the other's time, as a curve through the three positions
// gives it (on even steps: the chord from the row before to the row after).
std::optional<double> course_at_fix(std::span<const GPSPoint> fixes, std::size_t i) {
  const auto b = course_row_before(fixes, i);
  const auto f = b ? course_row_after(fixes, i) : std::nullopt;
  if (b && f && fixes[*b].timestamp_ms < fixes[i].timestamp_ms &&
      fixes[i].timestamp_ms < fixes[*f].timestamp_ms) {
    const FixVelocity v = velocity_at_fix(fixes, *b, i, *f);
    return std::fmod(std::atan2(v.east, v.north) * kDegPerRad + 360.0, 360.0);
  }
  return course_from_neighbours(fixes, i);
}

// The walk behind add_derived_gps_channels and derive_gps_channels: emit(slot, name,
// t, value) for every sample the stretch yields.
template <class Emit>
void derived_walk(std::span<const GPSPoint> fixes, DistanceCarry& carry, FixSpeedUnit unit,
                  Emit&& emit) {
  // Each row goes straight into its channels: no list of every row is kept.
  // The acceleration comes first, while the distance and slope series are
  // not made yet: its working lists then add nothing to the peak.
  each_g_from_gps(gps_motion_samples(fixes, unit), GEstimatorParams{},
                  [&emit](std::span<const GpsGSample> rows) {
                    for (const GpsGSample& row : rows) {
                      emit(2, kGpsLonAccChannel, row.t_ms, row.lon_g);
                      emit(3, kGpsLatAccChannel, row.t_ms, row.lat_g);
                      if (row.yaw_rate_deg_s) {
                        emit(4, kGpsGyroChannel, row.t_ms, *row.yaw_rate_deg_s);
                        const double omega = std::abs(*row.yaw_rate_deg_s * kRadPerDeg);
                        if (omega > kYawFloorRadPerS) {
                          const double r = row.speed_mps / omega;
                          if (r >= kMinRadiusM && r <= kMaxRadiusM)
                            emit(5, kGpsRadiusChannel, row.t_ms, *row.yaw_rate_deg_s < 0 ? -r : r);
                        }
                      }
                    }
                  });
  double sum = 0.0;
  // A fix's latitude cosine serves both steps it ends and starts.
  double cos_prev = 0.0;
  bool cos_prev_known = false;
  for (std::size_t k = 1; k < fixes.size(); ++k) {
    const GPSPoint& prev = fixes[k - 1];
    const GPSPoint& cur = fixes[k];
    if (!(cur.timestamp_ms > prev.timestamp_ms)) {
      cos_prev_known = false;
      continue;
    }
    if (!cos_prev_known) cos_prev = latitude_cosine(prev.latitude);
    const double cos_cur = latitude_cosine(cur.latitude);
    const double d = haversine_distance_from_cosines_m(prev.latitude, prev.longitude, cos_prev,
                                                       cur.latitude, cur.longitude, cos_cur);
    cos_prev = cos_cur;
    cos_prev_known = true;
    sum += d;
    const double distance = carry.distance_offset_m + sum;
    carry.last_distance_m = distance;
    emit(0, kGpsDistanceChannel, cur.timestamp_ms, distance);
    if (prev.altitude && cur.altitude && d > kSlopeStepFloorM) {
      const double slope = (*cur.altitude - *prev.altitude) / d * 100.0;
      if (std::abs(slope) <= kSlopeLimitPercent) emit(1, kGpsSlopeChannel, cur.timestamp_ms, slope);
    }
  }
}

}  // namespace

double initial_bearing_deg(double lat_a, double lon_a, double lat_b, double lon_b) {
  const double phi_a = lat_a * kRadPerDeg;
  const double phi_b = lat_b * kRadPerDeg;
  const double dlambda = wrap_longitude_beyond_180(lon_b - lon_a) * kRadPerDeg;
  const double theta = std::atan2(
      std::sin(dlambda) * std::cos(phi_b),
      std::cos(phi_a) * std::sin(phi_b) - std::sin(phi_a) * std::cos(phi_b) * std::cos(dlambda));
  return std::fmod(theta * kDegPerRad + 360.0, 360.0);
}

void push_channel_sample(ChannelSampleTable& table, std::string_view name, std::int64_t t_ms,
                         double value) {
  auto it = table.find(std::string(name));
  if (it == table.end()) it = table.emplace(std::string(name), std::vector<TimedSample>()).first;
  it->second.push_back(TimedSample{t_ms, value});
}

void gps_fix_channels(std::span<const GPSPoint> fixes, ChannelSampleTable& table,
                      FixSpeedUnit unit) {
  SeriesCache cache(table, fixes.size());
  for (const GPSPoint& p : fixes) {
    const std::int64_t t = p.timestamp_ms;
    if (const auto s = speed_sample(p))
      cache.series(0, kGpsSpeedChannel)
          .push_back({t, unit == FixSpeedUnit::Kmh ? s->value : s->value * 3.6});
    if (const auto s = heading_sample(p)) cache.series(1, kGpsHeadingChannel).push_back(*s);
    if (const auto s = altitude_sample(p)) cache.series(2, kGpsAltitudeChannel).push_back(*s);
    if (p.satellites)
      cache.series(3, kGpsNsatChannel).push_back({t, static_cast<double>(*p.satellites)});
    if (p.position_accuracy)
      cache.series(4, kGpsPosAccuracyChannel).push_back({t, *p.position_accuracy});
    if (p.speed_accuracy) cache.series(5, kGpsSpdAccuracyChannel).push_back({t, *p.speed_accuracy});
  }
}

void add_derived_gps_channels(std::span<const GPSPoint> fixes, DistanceCarry& carry,
                              ChannelSampleTable& table, FixSpeedUnit unit,
                              std::size_t expected_samples) {
  SeriesCache cache(table, expected_samples == 0 ? fixes.size() : expected_samples);
  derived_walk(fixes, carry, unit,
               [&cache](std::size_t slot, std::string_view name, std::int64_t t, double v) {
                 cache.series(slot, name).push_back({t, v});
               });
}

void add_gps_acceleration_channels(std::span<const GPSPoint> fixes, ChannelSampleTable& table,
                                   FixSpeedUnit unit) {
  SeriesCache cache(table, fixes.size());
  each_g_from_gps(gps_motion_samples(fixes, unit), GEstimatorParams{},
                  [&cache](std::span<const GpsGSample> rows) {
                    for (const GpsGSample& row : rows) {
                      cache.series(2, kGpsLonAccChannel).push_back({row.t_ms, row.lon_g});
                      cache.series(3, kGpsLatAccChannel).push_back({row.t_ms, row.lat_g});
                    }
                  });
}

void derive_gps_channels(std::span<const GPSPoint> fixes, DistanceCarry& carry,
                         DerivedChannelNames& names) {
  derived_walk(fixes, carry, FixSpeedUnit::Kmh,
               [&names](std::size_t, std::string_view name, std::int64_t, double) {
                 if (!names.contains(std::string(name))) names.emplace(name);
               });
}

ChannelSampleTable gps_channel_table(std::span<const GPSPoint> fixes) {
  ChannelSampleTable table;
  gps_fix_channels(fixes, table);
  DistanceCarry carry;
  add_derived_gps_channels(fixes, carry, table);
  return table;
}

std::vector<GpsMotionSample> gps_motion_samples(std::span<const GPSPoint> fixes,
                                                FixSpeedUnit unit) {
  std::vector<GpsMotionSample> out;
  reserve_populated_in_large_pages(out, fixes.size());
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    if (const auto m = fix_speed_and_course(fixes, i, unit)) out.push_back(*m);
  }
  return out;
}

std::optional<GpsMotionSample> fix_speed_and_course(std::span<const GPSPoint> fixes, std::size_t i,
                                                    FixSpeedUnit unit) {
  const GPSPoint& p = fixes[i];
  const std::optional<double> kmh = speed_kmh(p, unit);
  // A speed measured between fixes belongs to the fix's time at the steady
  // pace (where the rows show the fixes late); a speed of the fix's own
  // stays at its row.
  std::optional<PaceFit> fit;
  std::optional<double> speed;
  if (kmh) {
    if (copied_while_moving(fixes, i, unit)) return std::nullopt;
    speed = *kmh / 3.6;
  } else if (own_fix(fixes, i)) {
    fit = pace_fit(fixes, i);
    speed = speed_between_fixes(fixes, i, fit);
  }
  if (!speed) return std::nullopt;
  // A course estimated at a fix timed by the steady pace keeps the chord:
  // its stamps are the rows', not the fixes'.
  const std::optional<double> heading =
      p.heading ? p.heading : fit ? course_from_neighbours(fixes, i) : course_at_fix(fixes, i);
  if (!heading) return std::nullopt;
  const std::int64_t t =
      fit ? saturating_add(p.timestamp_ms, round_to<std::int64_t>(fit->offset_ms)) : p.timestamp_ms;
  return GpsMotionSample{t, *speed, *heading};
}

std::optional<double> course_from_neighbours(std::span<const GPSPoint> fixes, std::size_t i) {
  if (i >= fixes.size()) return std::nullopt;
  const GPSPoint& here = fixes[i];
  if (const auto k = course_row_before(fixes, i))
    return initial_bearing_deg(fixes[*k].latitude, fixes[*k].longitude, here.latitude,
                               here.longitude);
  if (const auto k = course_row_after(fixes, i))
    return initial_bearing_deg(here.latitude, here.longitude, fixes[*k].latitude,
                               fixes[*k].longitude);
  return std::nullopt;
}

}  // namespace telemetry
