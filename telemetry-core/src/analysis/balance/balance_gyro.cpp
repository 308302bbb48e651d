/*
 * Compares the gyro's yaw rate with the turning rate of the GPS course, and uses the calibrated
 * difference to estimate sideslip, yaw gain and slides. build_yaw_track works on one lap: it
 * derives the course rates, screens out bad fixes and sets the masks of usable samples.
 * calibrate_yaw_rate then pools the laps that have a track and fits the gyro's sign, lag, bias and
 * drift spread. The functions after it apply that fit to chosen samples, so the tracks must be
 * stored in the lap signals before calibration, and calibration must come before slide detection.
 */
#include "telemetry/analysis/balance/balance_gyro.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/balance/balance_gyro_internal.h"
#include "analysis/balance/balance_signals_internal.h"
#include "analysis/balance/sample_rules.h"
#include "math/constants.h"
#include "telemetry/analysis/source_interval/source_interval.h"
#include "telemetry/math/statistics.h"
#include "telemetry/math/units.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

std::optional<double> pearson(std::span<const std::array<double, 2>> pairs, std::size_t min_pairs) {
  if (pairs.size() < min_pairs) return std::nullopt;
  return pearson_correlation(pairs);
}

// Constant term of the least-squares quadratic y ≈ c0 + c1 τ + c2 τ².
std::optional<double> quadratic_constant(const std::array<double, 5>& st,
                                         const std::array<double, 3>& sy) {
  // The normal equations as an augmented matrix: st[k] is the sum of τ^k and sy[k] the sum of τ^k
  // y. They are solved by elimination with row swaps, and c0 is the fitted value at τ = 0.
  double m[3][4] = {
      {st[0], st[1], st[2], sy[0]}, {st[1], st[2], st[3], sy[1]}, {st[2], st[3], st[4], sy[2]}};
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r) {
      if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
    }
    // A vanishing pivot means the times do not determine a quadratic, for example with fewer than
    // three distinct ones. The negated test also stops on NaN.
    if (!(std::abs(m[pivot][col]) >= 1e-12)) return std::nullopt;
    if (pivot != col) {
      for (int c = 0; c < 4; ++c) std::swap(m[col][c], m[pivot][c]);
    }
    for (int r = col + 1; r < 3; ++r) {
      const double f = m[r][col] / m[col][col];
      for (int c = col; c < 4; ++c) m[r][c] -= f * m[col][c];
    }
  }
  double x[3];
  // Back substitution runs from the last row up, because x[0] needs x[1] and x[2].
  for (int r = 2; r >= 0; --r) {
    double acc = m[r][3];
    for (int c = r + 1; c < 3; ++c) acc -= m[r][c] * x[c];
    x[r] = acc / m[r][r];
  }
  if (!std::isfinite(x[0])) return std::nullopt;
  return x[0];
}

}  // namespace

// Tests the 200 ms either side of sample i: the lap's own samples must bracket the window without
// a gap above 105 ms, and the native yaw-rate and speed times must cover it as densely. The binary
// searches need ascending times. For a 10 Hz lap and t = 1000, the window is 800 to 1200 and the
// gaps from 700 to 1300 are checked.
bool dense_window(const BalanceLapSignals& s, std::size_t i) {
  const std::vector<double>& t = s.times_ms;
  const std::size_t n = s.sample_count;
  const double lo = t[i] - 200.0;
  const double hi = t[i] + 200.0;
  const auto first_ge =
      static_cast<std::size_t>(std::lower_bound(t.begin(), t.begin() + n, lo) - t.begin());
  // One sample before the window is included so that a gap reaching across its lower end is seen.
  const std::size_t first = first_ge > 0 ? first_ge - 1 : 0;
  std::size_t last =
      static_cast<std::size_t>(std::upper_bound(t.begin(), t.begin() + n, hi) - t.begin());
  if (last > n - 1) last = n - 1;
  for (std::size_t k = first + 1; k <= last; ++k) {
    if (t[k] - t[k - 1] > 105.0) return false;
  }
  // Near the ends of the lap there is no sample at or beyond the window's edge, so those samples
  // are not dense.
  if (!(t[first] <= lo && t[last] >= hi)) return false;
  const auto a = rounded_signed(lo);
  const auto b = rounded_signed(hi);
  for (SourceChannel ch : {SourceChannel::YawRate, SourceChannel::Speed}) {
    const SourceInterval si = source_interval_over_times(*s.lap, ch, a, b);
    // A channel whose source times are not tracked passes; lack of cover or too wide a spacing
    // fails.
    if (si.state == SourceState::Uncovered) return false;
    if (si.state == SourceState::Covered && si.spacing_ms > 105.0) return false;
  }
  return true;
}

namespace {

// Difference of two stamps as a float, without signed overflow.
double stamp_gap(std::int64_t hi, std::int64_t lo) {
  return static_cast<double>(static_cast<__int128>(hi) - static_cast<__int128>(lo));
}

// The verdict of source_interval_over_times(lap, channel, a, b) for the dense
// window (not tracked, or covered at most 105 ms apart) over windows whose
// ends never move back: cursors walk the native times once per lap instead
// of searching them twice per window.
class NativeWindowVerdict {
 public:
  // Keeps a reference to the lap, which must outlive this object. The gaps are worked out once
  // here, and only for sorted stamps, since the cursors in ok rely on that order.
  NativeWindowVerdict(const LapTelemetryData& lap, SourceChannel channel)
      : lap_(lap), channel_(channel), stamps_(native_times(lap, channel)) {
    if (stamps_ == nullptr) return;
    const auto& t = *stamps_;
    sorted_ = std::is_sorted(t.begin(), t.end());
    if (!sorted_) return;
    gaps_.reserve(t.size());
    for (std::size_t k = 0; k + 1 < t.size(); ++k) gaps_.push_back(stamp_gap(t[k + 1], t[k]));
  }

  bool ok(std::int64_t a, std::int64_t b) {
    if (stamps_ == nullptr) return true;
    if (!sorted_) {
      const SourceInterval si = source_interval_over_times(lap_, channel_, a, b);
      return si.state == SourceState::NotTracked ||
             (si.state == SourceState::Covered && si.spacing_ms <= 105.0);
    }
    const auto& t = *stamps_;
    const std::size_t m = t.size();
    const std::int64_t lo = std::min(a, b), hi = std::max(a, b);
    // Both ends must lie within the stamps. This also guarantees that the cursors below stop on a
    // real stamp, which spacing_at relies on when it reads t[i].
    if (m == 0 || lo < t.front() || hi > t.back()) return false;
    while (ge_lo_ < m && t[ge_lo_] < lo) ++ge_lo_;
    while (ge_hi_ < m && t[ge_hi_] < hi) ++ge_hi_;
    while (gt_hi_ < m && t[gt_hi_] <= hi) ++gt_hi_;
    const auto at_lo = spacing_at(lo, ge_lo_);
    const auto at_hi = spacing_at(hi, ge_hi_);
    if (!at_lo || !at_hi) return false;
    // The gaps that hold the window's two ends come from spacing_at, the loop adds those wholly
    // inside. With stamps every 100 from 0 to 400 and a window of 150 to 350, the ends give
    // 100-200 and 300-400 and the loop gives 200-300.
    double best = std::max(*at_lo, *at_hi);
    for (std::size_t k = ge_lo_; k + 1 < gt_hi_; ++k) best = std::max(best, gaps_[k]);
    return best <= 105.0;
  }

 private:
  // source_interval_at's spacing at x inside the stamps, i the first stamp
  // at or after x; absent when uncovered.
  std::optional<double> spacing_at(std::int64_t x, std::size_t i) const {
    const auto& t = *stamps_;
    // Here i is at least 1: x is not before the first stamp and differs from t[i], so a stamp lies
    // before it.
    if (t[i] != x) return gaps_[i - 1];
    // On a stamp the wider of the two neighbouring gaps counts.
    if (i > 0) return i + 1 < t.size() ? std::max(gaps_[i - 1], gaps_[i]) : gaps_[i - 1];
    if (t.size() > 1) return gaps_[0];
    return std::nullopt;
  }

  const LapTelemetryData& lap_;
  SourceChannel channel_;
  const std::vector<std::int64_t>* stamps_;
  bool sorted_ = false;
  std::vector<double> gaps_;  // gaps_[k]: stamps k to k + 1
  std::size_t ge_lo_ = 0, ge_hi_ = 0, gt_hi_ = 0;
};

}  // namespace

// Gives dense_window's verdict for the wanted samples in one forward walk, and false for the
// others. Samples beyond the end of wanted stay false as well.
std::vector<bool> dense_windows(const BalanceLapSignals& s, const std::vector<bool>& wanted) {
  const std::vector<double>& t = s.times_ms;
  const std::size_t n = std::min(s.sample_count, wanted.size());
  std::vector<bool> out(s.sample_count, false);
  // The cursors and prefix counts need ascending times; otherwise each wanted sample is tested by
  // itself.
  if (!std::is_sorted(t.begin(), t.begin() + n)) {
    for (std::size_t i = 0; i < n; ++i) out[i] = wanted[i] && dense_window(s, i);
    return out;
  }
  // wide_before[k]: gaps wider than 105 ms among t(1) - t(0) .. t(k) - t(k - 1).
  std::vector<std::uint32_t> wide_before(n, 0);
  for (std::size_t k = 1; k < n; ++k)
    wide_before[k] = wide_before[k - 1] + (t[k] - t[k - 1] > 105.0 ? 1 : 0);
  NativeWindowVerdict yaw(*s.lap, SourceChannel::YawRate);
  NativeWindowVerdict speed(*s.lap, SourceChannel::Speed);
  // These cursors move only at wanted samples. Skipping is harmless, since window ends do not move
  // back and the next wanted sample catches up.
  std::size_t ge_lo = 0, gt_hi = 0;  // first t >= lo, first t > hi
  for (std::size_t i = 0; i < n; ++i) {
    if (!wanted[i]) continue;
    const double lo = t[i] - 200.0;
    const double hi = t[i] + 200.0;
    while (ge_lo < n && t[ge_lo] < lo) ++ge_lo;
    while (gt_hi < n && t[gt_hi] <= hi) ++gt_hi;
    const std::size_t first = ge_lo > 0 ? ge_lo - 1 : 0;
    const std::size_t last = std::min(gt_hi, n - 1);
    // Unequal counts mean a wide gap lies between first and last. Gaps of 100, 100, 200 and 100
    // give counts 0, 0, 0, 1, 1, so a window from index 1 to 4 is rejected.
    if (last > first && wide_before[last] != wide_before[first]) continue;
    if (!(t[first] <= lo && t[last] >= hi)) continue;
    const auto a = rounded_signed(lo);
    const auto b = rounded_signed(hi);
    out[i] = yaw.ok(a, b) && speed.ok(a, b);
  }
  return out;
}

namespace {

// ---- The yaw track, stage by stage ------------------------------------------------------

// The course is taken between the fixes half of this span before and after a
// sample (ms).
constexpr double kCourseSpanMs = 200.0;
// Fixes closer together than this give no course: the direction would be noise (m).
constexpr double kMinCourseBaseM = 0.05;
// A fix is checked against the path through its neighbours within ± this (ms) ...
constexpr double kPathFitReachMs = 300.0;
// ... of which a quadratic fit needs at least this many.
constexpr std::size_t kMinPathFitNeighbours = 4;
// Residuals above max(this, kResidualMadMultiple × MAD) mark a GPS glitch (m);
// the multiple is four robust standard deviations (4 × 1.4826).
constexpr double kMinGlitchResidualM = 0.75;
constexpr double kResidualMadMultiple = 5.9304;
// Course rates above this are GPS jumps, not turning (deg/s).
constexpr double kMaxCourseRateDps = 120.0;
// The lateral G is confirmed against course rates of at least this (deg/s) ...
constexpr double kMinConfirmingCourseRateDps = 5.0;
// ... over at least this many samples, at a correlation of at least this.
constexpr std::size_t kMinConfirmingPairs = 50;
constexpr double kMinConfirmingCorrelation = 0.8;
// A confirmed lateral G further than this from the course's is a mismatch (g).
constexpr double kMaxLateralGMismatchG = 0.5;
// A flagged fix clears the samples within this many half-windows of it.
constexpr std::size_t kGlitchReachHalfWindows = 2;

// Some yaw-rate sample of the lap is present and finite.
bool lap_has_yaw_rate(const LapTelemetryData& lap) {
  return std::any_of(lap.yaw_rate.begin(), lap.yaw_rate.end(),
                     [](const std::optional<double>& v) { return v && std::isfinite(*v); });
}

// The gyro's rate smoothed over the lap's half-width; NaN without a finite
// sample near.
std::vector<double> smoothed_yaw_rate(const BalanceLapSignals& s) {
  std::vector<double> raw(s.sample_count, kNaN);
  for (std::size_t i = 0; i < s.sample_count; ++i) raw[i] = yaw_rate_sample(s.lap->yaw_rate, i);
  return median_mean_smooth(raw, s.smoothing_half_width);
}

// The lap's fixes on a flat plane through its first valid fix, in metres east
// and north; NaN at fixes that are not valid.
struct LocalPlane {
  std::vector<bool> valid;
  std::vector<double> east, north;
};

LocalPlane fixes_on_local_plane(const LapTelemetryData& lap, std::size_t n) {
  LocalPlane plane;
  plane.valid = valid_position_mask(lap.lat, lap.lon, 0, n);
  plane.east.assign(n, kNaN);
  plane.north.assign(n, kNaN);
  const std::vector<bool>& valid = plane.valid;
  std::optional<std::size_t> origin;
  for (std::size_t i = 0; i < n && !origin; ++i) {
    if (valid[i]) origin = i;
  }
  if (!origin) return plane;
  const double lat0 = lap.lat[*origin], lon0 = lap.lon[*origin];
  // A degree of longitude shrinks with the cosine of latitude, to half at 60 degrees. One cosine,
  // taken at the origin, serves the whole lap, which suits distances that are small against the
  // earth.
  const double c = std::cos(lat0 * kPi / 180.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid[i]) continue;
    plane.east[i] = (lap.lon[i] - lon0) * kPi / 180.0 * c * kEarthRadiusMeanM;
    plane.north[i] = (lap.lat[i] - lat0) * kPi / 180.0 * kEarthRadiusMeanM;
  }
  return plane;
}

// The course over the ground at each sample (radians anticlockwise from
// east) from the fixes h samples either side; NaN where one is not valid or
// they lie too close together.
std::vector<double> course_angles(const LocalPlane& plane, std::size_t n, std::size_t h) {
  const std::vector<bool>& valid = plane.valid;
  std::vector<double> course(n, kNaN);
  // The first and last h samples have no fix on one side and stay NaN.
  for (std::size_t k = h; k + h < n; ++k) {
    if (!valid[k - h] || !valid[k + h]) continue;
    const double de = plane.east[k + h] - plane.east[k - h];
    const double dn = plane.north[k + h] - plane.north[k - h];
    if (std::hypot(de, dn) < kMinCourseBaseM) continue;
    course[k] = std::atan2(dn, de);
  }
  return course;
}

// The turn of the course across each sample in deg/s, wrapped into [-180,
// 180) degrees; NaN where either course is missing or no time passes, and at
// samples too slow for the course to be trusted.
std::vector<double> course_rates(const BalanceLapSignals& s, const std::vector<double>& course,
                                 std::size_t h) {
  const std::size_t n = course.size();
  const std::vector<double>& t = s.times_ms;
  std::vector<double> rate(n, kNaN);
  for (std::size_t k = h; k + h < n; ++k) {
    if (!std::isfinite(course[k - h]) || !std::isfinite(course[k + h])) continue;
    const double dt = (t[k + h] - t[k - h]) / 1000.0;
    // Repeated or backward stamps would divide by zero or flip the sign of the rate, so they give
    // none.
    if (!(dt > 0.0)) continue;
    // Shifting by half a turn before the modulo and back after it gives the short way round. From
    // 170 to -170 degrees the raw difference is -340, which becomes 20 and not a near full turn.
    double diff = std::fmod(course[k + h] - course[k - h] + kPi, 2.0 * kPi);
    if (diff < 0.0) diff += 2.0 * kPi;
    diff -= kPi;
    rate[k] = diff * kDegPerRad / dt;
  }
  for (std::size_t i = 0; i < n && i < s.speed_mps.size(); ++i) {
    if (!yaw_speed_gate(s.speed_mps[i])) rate[i] = kNaN;
  }
  return rate;
}

// How far each valid fix lies off the path that quadratics through its valid
// neighbours draw; none where too few neighbours or no fit.
std::vector<std::optional<double>> path_residuals(const LocalPlane& plane,
                                                  const std::vector<double>& t, std::size_t n) {
  const std::vector<bool>& valid = plane.valid;
  std::vector<std::optional<double>> residual(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid[i]) continue;
    // The neighbours lie within 300 ms either side, at most six at 10 Hz. The binary searches need
    // ascending times.
    const auto b = static_cast<std::size_t>(
        std::lower_bound(t.begin(), t.begin() + n, t[i] - kPathFitReachMs) - t.begin());
    const auto e = static_cast<std::size_t>(
        std::upper_bound(t.begin(), t.begin() + n, t[i] + kPathFitReachMs) - t.begin());
    std::array<double, 5> st{};
    std::array<double, 3> se{}, sn{};
    std::size_t count = 0;
    for (std::size_t j = b; j < e; ++j) {
      // The fix under test is left out, so a glitch cannot pull the fitted path towards itself.
      if (j == i || !valid[j]) continue;
      // Time is counted from the fix under test, so the constant term of each fit is the predicted
      // position at that fix.
      const double tau = (t[j] - t[i]) / 1000.0;
      double p = 1.0;
      for (int k = 0; k < 5; ++k) {
        st[k] += p;
        if (k < 3) {
          se[k] += p * plane.east[j];
          sn[k] += p * plane.north[j];
        }
        p *= tau;
      }
      ++count;
    }
    if (count < kMinPathFitNeighbours) continue;
    const auto ce = quadratic_constant(st, se);
    const auto cn = quadratic_constant(st, sn);
    if (!ce || !cn) continue;
    residual[i] = std::hypot(plane.east[i] - *ce, plane.north[i] - *cn);
  }
  return residual;
}

// The residual beyond which a fix is a glitch: a robust spread of the
// residuals at moving samples, never below the floor.
double glitch_residual_threshold(const BalanceLapSignals& s,
                                 const std::vector<std::optional<double>>& residual) {
  // Only samples that pass the speed gate set the spread. The floor holds when there are none or
  // when the fixes are tight: a MAD of 0.1 gives 0.59 and is raised to 0.75, while 0.2 gives 1.19.
  std::vector<double> moving;
  for (std::size_t i = 0; i < residual.size(); ++i) {
    if (residual[i] && yaw_speed_gate(s.speed_mps[i])) moving.push_back(*residual[i]);
  }
  double threshold = kMinGlitchResidualM;
  if (auto m = median(moving)) {
    std::vector<double> dev;
    dev.reserve(moving.size());
    for (double r : moving) dev.push_back(std::abs(r - *m));
    if (auto mad = median(dev))
      threshold = std::max(kMinGlitchResidualM, kResidualMadMultiple * *mad);
  }
  return threshold;
}

// Valid fixes off their path, or whose path could not be fitted.
std::vector<bool> glitch_fixes(const LocalPlane& plane,
                               const std::vector<std::optional<double>>& residual,
                               double threshold) {
  const std::size_t n = residual.size();
  std::vector<bool> flagged(n, false);
  for (std::size_t i = 0; i < n; ++i)
    flagged[i] = plane.valid[i] && (!residual[i] || *residual[i] > threshold);
  return flagged;
}

// Whether the lap's lateral G may screen the course, and with which sign: only
// an IMU channel that follows the lateral G the course implies. Records the
// provenance, and an IMU channel that could not be confirmed.
struct LateralGCheck {
  bool on = false;
  double sign = 1.0;
};

LateralGCheck confirm_lateral_g(const BalanceLapSignals& s, YawTrack& y) {
  const LapTelemetryData& lap = *s.lap;
  LateralGCheck check;
  // A role that is not set counts as present; only an explicit false rules the channel out.
  const bool has_lat_g =
      lap.channel_roles.lat_g != std::optional<bool>(false) && !lap.lat_g.empty();
  if (!has_lat_g) {
    y.lat_g_provenance = LatGProvenance::Absent;
    return check;
  }
  // Any origin other than the IMU is recorded as GPS-derived and does not screen the course.
  if (lap.g_channel_provenance.lat_g != GChannelOrigin::Imu) {
    y.lat_g_provenance = LatGProvenance::GpsDerived;
    return check;
  }
  y.lat_g_provenance = LatGProvenance::Imu;
  std::vector<std::array<double, 2>> pairs;
  for (std::size_t i = 0; i < s.sample_count; ++i) {
    const double c = y.course_rate_dps[i];
    if (!std::isfinite(c) || std::abs(c) < kMinConfirmingCourseRateDps ||
        std::abs(c) > kMaxCourseRateDps || !std::isfinite(s.lat_g_smooth[i]))
      continue;
    // The lateral G implied by the course is speed times turn rate over gravity: 20 m/s at 30
    // deg/s gives about 1.07 g.
    pairs.push_back({s.speed_mps[i] * c * kPi / 180.0 / kStandardGravity, s.lat_g_smooth[i]});
  }
  const auto r = pearson(pairs, kMinConfirmingPairs);
  if (r && std::abs(*r) >= kMinConfirmingCorrelation) {
    check.on = true;
    // A strong negative correlation still confirms the channel; it just counts the other direction
    // as positive, and the sign undoes that when screening.
    check.sign = *r > 0.0 ? 1.0 : -1.0;
  } else {
    // Too few pairs and too weak a correlation both end here. The value is 1 per lap, so
    // calibrate_yaw_rate can add it up into a count of laps.
    y.lat_g_unchecked = 1;
  }
  return check;
}

// Keeps a finite course rate unless it jumps, a glitch lies within reach or a
// confirmed lateral G disagrees with it; counts each reason.
void screen_course_rates(const BalanceLapSignals& s, const std::vector<bool>& flagged,
                         std::size_t h, LateralGCheck check, YawTrack& y) {
  const std::size_t n = s.sample_count;
  // The course rate at i uses courses h samples either side, and each of those uses fixes h
  // further out. Fixes up to 2h away therefore shape the rate, and a glitch in that reach can
  // spoil it.
  const std::size_t reach = kGlitchReachHalfWindows * h;
  // Flagged fixes spread over ±reach samples: prefix counts keep it linear.
  std::vector<std::size_t> flag_prefix(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) flag_prefix[i + 1] = flag_prefix[i] + (flagged[i] ? 1 : 0);
  y.keep.assign(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const double c = y.course_rate_dps[i];
    if (!std::isfinite(c)) continue;
    const std::size_t lo = i > reach ? i - reach : 0;
    const std::size_t hi = std::min(n - 1, i + reach);
    // The difference of two prefix counts is the number of flagged fixes from lo to hi inclusive,
    // hence hi + 1.
    const bool near_flag = flag_prefix[hi + 1] - flag_prefix[lo] > 0;
    const bool mismatch = check.on && std::isfinite(s.lat_g_smooth[i]) &&
                          std::abs(c * kPi / 180.0 * s.speed_mps[i] / kStandardGravity -
                                   s.lat_g_smooth[i] * check.sign) > kMaxLateralGMismatchG;
    const bool jump = std::abs(c) > kMaxCourseRateDps;
    // The three reasons are tested separately, so one sample can raise several counters and their
    // sum may exceed the number of samples dropped.
    y.keep[i] = !jump && !near_flag && !mismatch;
    y.course_jump += jump ? 1 : 0;
    y.path_residual += near_flag ? 1 : 0;
    y.lat_g_mismatch += mismatch ? 1 : 0;
  }
}

// The masks the calibration selects by: kept samples with a gyro rate, with a
// densely sampled neighbourhood, and with both.
void mark_usable_samples(const BalanceLapSignals& s, YawTrack& y) {
  const std::size_t n = s.sample_count;
  y.yaw_usable.assign(n, false);
  y.course_usable.assign(n, false);
  y.pair_usable.assign(n, false);
  // Density is only worked out for kept samples; the masks below need it for no others.
  const std::vector<bool> dense = dense_windows(s, y.keep);
  for (std::size_t i = 0; i < n; ++i) {
    // yaw_usable does not ask for a dense window, the other two masks do.
    y.yaw_usable[i] = y.keep[i] && std::isfinite(y.yaw_rate_dps[i]);
    y.course_usable[i] = y.keep[i] && dense[i];
    y.pair_usable[i] = y.course_usable[i] && std::isfinite(y.yaw_rate_dps[i]);
  }
}

}  // namespace

// Returns nothing for a lap without a finite yaw rate. The order of the stages matters: the course
// rates must be in y before confirm_lateral_g correlates with them, its verdict is needed for the
// screening, and the screening sets the keep mask that mark_usable_samples builds on.
std::optional<YawTrack> build_yaw_track(const BalanceLapSignals& s) {
  const LapTelemetryData& lap = *s.lap;
  if (!lap_has_yaw_rate(lap)) return std::nullopt;
  const std::size_t n = s.sample_count;
  YawTrack y;
  y.yaw_rate_dps = smoothed_yaw_rate(s);
  const LocalPlane plane = fixes_on_local_plane(lap, n);
  const std::size_t h = half_window_samples(kCourseSpanMs, s.sample_interval_ms);
  y.course_rate_dps = course_rates(s, course_angles(plane, n, h), h);
  const auto residual = path_residuals(plane, s.times_ms, n);
  const std::vector<bool> flagged =
      glitch_fixes(plane, residual, glitch_residual_threshold(s, residual));
  const LateralGCheck check = confirm_lateral_g(s, y);
  screen_course_rates(s, flagged, h, check, y);
  mark_usable_samples(s, y);
  return y;
}

std::int64_t yaw_shift_samples(double yaw_lag_ms, double interval_ms) {
  // Without a usable interval no shift can be worked out, and 0 pairs each sample with itself.
  // Otherwise the lag is rounded to whole samples: 120 ms at 100 ms gives 1.
  if (!(std::isfinite(interval_ms) && interval_ms > 0.0)) return 0;
  return rounded_signed(yaw_lag_ms / interval_ms);
}

namespace {

template <class F>
void for_each_pair(const BalanceLapSignals& s, double lag_ms, F&& f) {
  if (!s.yaw_track) return;
  const std::int64_t d = yaw_shift_samples(lag_ms, s.sample_interval_ms);
  const auto n = static_cast<std::int64_t>(s.sample_count);
  // j is the gyro sample and p = j + d the course sample, so a positive lag pairs the gyro with a
  // later course.
  for (std::int64_t j = 0; j < n; ++j) {
    // A lag typed far beyond the lap saturates the shift: the sum saturates
    // too, and lies outside the lap.
    const std::int64_t p = saturating_add(j, d);
    if (p < 0 || p >= n) continue;
    f(static_cast<std::size_t>(j), static_cast<std::size_t>(p));
  }
}

bool turning_pair(const YawTrack& y, std::size_t j, std::size_t p) {
  return y.pair_usable[j] && y.course_usable[p] && std::abs(y.course_rate_dps[p]) >= 5.0;
}

bool straight_sample(const BalanceLapSignals& s, const YawTrack& y, std::size_t j, std::size_t p) {
  // Going fast with almost no turn of the course, the gyro should read close to zero, so what it
  // does read is mostly bias.
  return y.pair_usable[j] && y.course_usable[p] && std::abs(y.course_rate_dps[p]) < 1.0 &&
         s.speed_mps[j] >= 15.0;
}

std::vector<std::array<double, 2>> turning_pairs(std::span<const BalanceLapSignals* const> laps,
                                                 double lag_ms) {
  std::vector<std::array<double, 2>> pairs;
  for (const BalanceLapSignals* s : laps) {
    for_each_pair(*s, lag_ms, [&](std::size_t j, std::size_t p) {
      const YawTrack& y = *s->yaw_track;
      if (turning_pair(y, j, p)) pairs.push_back({y.yaw_rate_dps[j], y.course_rate_dps[p]});
    });
  }
  return pairs;
}

}  // namespace

// Returns the fit, or a text naming the stage that failed. Sign and lag come first, from turning
// samples; the bias needs both, and the drift spread and the course ratio need all three. Samples
// are pooled over the laps, so a single short lap need not satisfy the minimums alone.
std::variant<YawCalibration, std::string> calibrate_yaw_rate(
    std::span<const BalanceLapSignals* const> laps, double interval_ms) {
  // The pairs at zero lag decide whether there is enough turning at all, and their number is the
  // one reported as turning_samples.
  const auto zero = turning_pairs(laps, 0.0);
  if (!pearson(zero, 50)) return std::string("yaw_turning");
  YawCalibration out;
  out.fit.turning_samples =
      static_cast<std::uint32_t>(std::min<std::size_t>(zero.size(), UINT32_MAX));

  const double v = std::max(interval_ms, 1.0);
  if (!std::isfinite(v)) return std::string("yaw_turning");
  // The candidate lags are whole multiples of the interval from -300 to 500 ms; at 100 ms, i runs
  // from -3 to 5.
  const double i0 = std::ceil(-300.0 / v);
  const double i1 = std::floor(500.0 / v);
  if (i0 > i1) return std::string("yaw_turning");
  std::optional<double> best_r;
  double best_lag = 0.0;
  for (double i = i0; i <= i1; i += 1.0) {
    // The lag is kept in milliseconds because each lap turns it into samples with its own
    // interval.
    const double lag = i * v;
    const auto r = pearson(turning_pairs(laps, lag), 50);
    if (!r) continue;
    // The strength of the correlation counts, not its sign, since the gyro's axis may point either
    // way. The margin keeps the earlier lag when two are equal but for rounding.
    if (!best_r || std::abs(*r) > std::abs(*best_r) + 1e-12) {
      best_r = r;
      best_lag = lag;
    }
  }
  if (!best_r) return std::string("yaw_turning");
  // Even at its best lag the channel does not follow the turning of the course.
  if (std::abs(*best_r) < 0.8) return std::string("yaw_axis");
  const double sign = *best_r < 0.0 ? -1.0 : 1.0;
  out.fit.yaw_sign = static_cast<std::int8_t>(sign);
  out.fit.yaw_lag_ms = best_lag;

  std::vector<double> bias_values;
  double straight_s = 0.0;
  for (const BalanceLapSignals* s : laps) {
    if (!s->yaw_track) continue;
    std::size_t count = 0;
    for_each_pair(*s, best_lag, [&](std::size_t j, std::size_t p) {
      const YawTrack& y = *s->yaw_track;
      if (!straight_sample(*s, y, j, p)) return;
      // The median of these differences is the bias that is later subtracted from the signed gyro
      // rate: with sign 1, a gyro at 1.5 and a course at 0.2 give 1.3.
      bias_values.push_back(sign * y.yaw_rate_dps[j] - y.course_rate_dps[p]);
      ++count;
    });
    // A lap without a finite interval adds no time (0 × ∞ would poison the sum).
    if (std::isfinite(s->sample_interval_ms))
      straight_s += static_cast<double>(count) * s->sample_interval_ms / 1000.0;
  }
  // At least three seconds on straights over all laps, which is 30 samples at 100 ms.
  if (!(straight_s >= 3.0)) return std::string("yaw_calibration");
  const auto bias = median(bias_values);
  if (!bias) return std::string("yaw_calibration");
  out.fit.yaw_bias_dps = *bias;

  // Runs the same leaky integral as residual_rows, but over straights, where the slip should stay
  // near zero. What it still shows is the error of the slip angle, and its spread sets the slide
  // threshold in classify_slide_catch.
  std::vector<double> drift;
  double drift_s = 0.0;
  for (const BalanceLapSignals* s : laps) {
    if (!s->yaw_track) continue;
    std::optional<std::size_t> prev_j;
    double run_start = 0.0, integral = 0.0;
    for_each_pair(*s, best_lag, [&](std::size_t j, std::size_t p) {
      const YawTrack& y = *s->yaw_track;
      if (!straight_sample(*s, y, j, p)) return;
      const double tj = s->times_ms[j];
      // A skipped sample ends the run. Integrating across the hole would count time in which the
      // car may have been turning.
      if (!prev_j || j != *prev_j + 1) {
        run_start = tj;
        integral = 0.0;
      } else {
        const double dt = (tj - s->times_ms[*prev_j]) / 1000.0;
        // The sign is opposite to that in residual_rows, which does not matter because only the
        // spread of the integral is used.
        const double e = y.course_rate_dps[p] - (sign * y.yaw_rate_dps[j] - *bias);
        integral = dt * e + integral * std::exp(-dt / 1.5);
      }
      prev_j = j;
      // The integral starts each run at zero, so values from its first 500 ms would make the
      // spread look too small.
      if (tj - run_start >= 500.0) {
        drift.push_back(integral);
        if (std::isfinite(s->sample_interval_ms)) drift_s += s->sample_interval_ms / 1000.0;
      }
    });
  }
  // Both limits apply: at 100 ms the 50 values decide, at 20 ms the two seconds need 100.
  if (drift.size() < 50 || !(drift_s >= 2.0)) return std::string("yaw_calibration");
  const auto dm = median(drift);
  if (!dm) return std::string("yaw_calibration");
  std::vector<double> dev;
  for (double x : drift) dev.push_back(std::abs(x - *dm));
  const auto mad = median(dev);
  if (!mad) return std::string("yaw_calibration");
  out.drift_spread_deg = kRobustScaleFactor * *mad;

  double sc = 0.0, se = 0.0;
  for (const BalanceLapSignals* s : laps) {
    for_each_pair(*s, best_lag, [&](std::size_t j, std::size_t p) {
      const YawTrack& y = *s->yaw_track;
      if (!turning_pair(y, j, p)) return;
      const double c = y.course_rate_dps[p];
      const double e = sign * y.yaw_rate_dps[j] - *bias - c;
      sc += c * c;
      se += e * e;
    });
  }
  // The size of the leftover error relative to the course rate over turning samples; 0 would be
  // perfect agreement. Without turning samples at this lag the field keeps its initial value.
  if (sc > 0.0) out.fit.yaw_course_rms_ratio = std::sqrt(se / sc);

  std::optional<LatGProvenance> first;
  bool mixed = false;
  GlitchDrops drops;
  for (const BalanceLapSignals* s : laps) {
    if (!s->yaw_track) continue;
    const YawTrack& y = *s->yaw_track;
    if (!first)
      first = y.lat_g_provenance;
    else if (*first != y.lat_g_provenance)
      mixed = true;
    drops.course_jump += y.course_jump;
    drops.path_residual += y.path_residual;
    drops.lat_g_mismatch += y.lat_g_mismatch;
    drops.lat_g_unchecked_laps += y.lat_g_unchecked;
  }
  if (first) {
    // Indexed by the enumerator's value, so the texts must stay in the order of LatGProvenance,
    // and a new enumerator needs a text here.
    static constexpr const char* kTexts[] = {"imu", "gps_derived", "absent"};
    out.fit.lat_g_provenance =
        mixed ? std::string("mixed") : std::string(kTexts[static_cast<int>(*first)]);
  }
  out.fit.glitch_drops = drops;
  return out;
}

namespace {

// The residual rows with the lag already in whole samples.
std::vector<YawResidualRow> residual_rows(const BalanceLapSignals& s,
                                          std::span<const std::size_t> indices, std::int64_t shift,
                                          double scale, double offset, double k) {
  std::vector<YawResidualRow> out;
  if (!s.yaw_track) return out;
  const YawTrack& y = *s.yaw_track;
  const auto n = static_cast<std::int64_t>(s.sample_count);
  std::optional<double> prev_t;
  double residual = 0.0;
  double integral = 0.0;
  out.reserve(indices.size());
  for (std::size_t i : indices) {
    const double t = s.times_ms[i];
    // The first row and any backward stamp count as no time passed, so they add nothing to the
    // integral.
    const double dt = prev_t ? std::max(t - *prev_t, 0.0) / 1000.0 : 0.0;
    prev_t = t;
    const std::int64_t j = saturating_add(static_cast<std::int64_t>(i), shift);
    YawResidualRow row;
    row.sample_index = i;
    row.time_ms = t;
    double r = 0.0;
    // Row i supplies the gyro and sample j, shifted by the lag, supplies the course. If either is
    // unusable, r stays 0 and the integral merely decays, while the row repeats the last known
    // residual with available left false.
    if (j >= 0 && j < n && y.yaw_usable[i] && y.keep[static_cast<std::size_t>(j)]) {
      const double calibrated = scale * y.yaw_rate_dps[i] - offset;
      r = (calibrated - y.course_rate_dps[static_cast<std::size_t>(j)]) * k;
      row.available = true;
      residual = r;
    }
    // A leaky integral with a time constant of 1.5 s, so that leftover bias cannot build up
    // without limit. A steady 10 deg/s settles near 15 degrees instead of growing on.
    integral = r * dt + integral * std::exp(-dt / 1.5);
    row.residual = residual;
    row.integral = integral;
    out.push_back(row);
  }
  return out;
}

}  // namespace

std::vector<YawResidualRow> yaw_residual_trace(const BalanceLapSignals& s,
                                               std::span<const std::size_t> indices, double lag_ms,
                                               double scale, double offset, double k) {
  return residual_rows(s, indices, yaw_shift_samples(lag_ms, s.sample_interval_ms), scale, offset,
                       k);
}

// Multiplying by the direction, 1 or -1, makes the slip positive when the car rotates more than
// its course turns, in left and right corners alike. d is already in samples. The rate is present
// only where gyro and course were both usable, the angle on every row.
std::vector<SideslipSample> sideslip_trace(const BalanceLapSignals& s,
                                           std::span<const std::size_t> samples, std::int64_t d,
                                           double direction, const YawFit& fit) {
  std::vector<SideslipSample> out;
  const auto rows = residual_rows(s, samples, d, fit.yaw_sign, fit.yaw_bias_dps, direction);
  out.reserve(rows.size());
  for (const YawResidualRow& row : rows) {
    SideslipSample sample;
    if (row.available) sample.slip_rate_dps = row.residual;
    sample.sample_index = row.sample_index;
    sample.time_ms = row.time_ms;
    sample.slip_deg = row.integral;
    out.push_back(sample);
  }
  return out;
}

std::optional<CorneringYawSample> cornering_yaw_sample(const BalanceLapSignals& s, std::size_t p,
                                                       double min_lat_g, std::int64_t d,
                                                       const BalanceBaseline& baseline,
                                                       const YawFit& fit) {
  if (!s.yaw_track) return std::nullopt;
  const YawTrack& y = *s.yaw_track;
  const double v = s.speed_mps[p];
  const double g = s.lat_g_smooth[p];
  if (!(v >= kMinCorneringSpeedMps) || !std::isfinite(g) || std::abs(g) < min_lat_g)
    return std::nullopt;
  // The reverse of the pairing in calibration: p is the course sample, and the gyro sample
  // belonging to it lies d earlier, such as 8 for p = 10 and d = 2.
  const std::int64_t j = saturating_sub(static_cast<std::int64_t>(p), d);
  if (j < 0 || j >= static_cast<std::int64_t>(s.sample_count)) return std::nullopt;
  const auto ju = static_cast<std::size_t>(j);
  if (!y.yaw_usable[ju] || !y.keep[p]) return std::nullopt;
  if (!s.steering_lagged[p]) return std::nullopt;
  // The sign of the lateral G makes steering into the corner positive in both directions, so the
  // test for steer > 0 below drops countersteer and a straight wheel.
  const double steer = *s.steering_lagged[p] * sign_bit_sign(g);
  const auto e = expected_steering_deg(baseline, std::abs(g), v);
  if (!e || !(*e >= 15.0)) return std::nullopt;
  if (!(steer > 0.0)) return std::nullopt;
  return CorneringYawSample{v, steer,
                            std::abs(fit.yaw_sign * y.yaw_rate_dps[ju] - fit.yaw_bias_dps)};
}

std::vector<double> window_course_rates(const BalanceLapSignals& s, double from, double to) {
  std::vector<double> out;
  if (!s.yaw_track) return out;
  for (std::size_t i = 0; i < s.sample_count; ++i) {
    const double di = s.lap->d[i];
    // The bounds are plain distances: a window whose start lies after its end, as across the line,
    // selects nothing.
    if (s.yaw_track->keep[i] && from <= di && di <= to)
      out.push_back(s.yaw_track->course_rate_dps[i]);
  }
  return out;
}

std::optional<double> course_direction_in_window(const BalanceLapSignals& s, double from,
                                                 double to) {
  if (!s.yaw_track) return std::nullopt;
  const auto m = median(window_course_rates(s, from, to));
  if (!m || *m == 0.0) return std::nullopt;
  // Courses are measured anticlockwise, so 1 is a left turn and -1 a right turn. A median of
  // exactly 0 has no direction and returned nothing above.
  return *m > 0.0 ? 1.0 : -1.0;
}

std::optional<double> median_yaw_gain(const BalanceLapSignals& s,
                                      std::span<const std::size_t> indices,
                                      const BalanceBaseline& baseline, const YawFit& fit,
                                      double min_lat_g) {
  if (!s.yaw_track) return std::nullopt;
  std::int64_t d = 0;
  // A lateral G from the IMU is paired with the gyro sample at the same index; any other origin
  // gets the fitted lag of the course.
  if (s.yaw_track->lat_g_provenance != LatGProvenance::Imu)
    d = yaw_shift_samples(fit.yaw_lag_ms, s.sample_interval_ms);
  std::vector<CorneringYawSample> triples;
  for (std::size_t p : indices) {
    if (auto c = cornering_yaw_sample(s, p, min_lat_g, d, baseline, fit)) triples.push_back(*c);
  }
  // The gain needs the coefficients of the linear steering model in verified units, and the check
  // below keeps it to the speeds the baseline covers.
  if (baseline.model != "linear" || !baseline.units_verified || !baseline.a_deg_m ||
      !baseline.b_deg_per_g || !baseline.speed_range_mps)
    return std::nullopt;
  std::vector<double> speeds;
  for (const auto& c : triples) speeds.push_back(c.speed_mps);
  const auto ms = median(speeds);
  if (!ms || *ms < (*baseline.speed_range_mps)[0] || *ms > (*baseline.speed_range_mps)[1])
    return std::nullopt;
  std::vector<double> gains;
  for (const auto& c : triples) {
    // In the linear model, steering over L is the curvature, and times speed it is the expected
    // yaw rate. With 10 deg per g, 1000 deg m, 20 m/s and 30 degrees, L is about 1408 and the
    // expected rate 24.4 deg/s; a measured 22 gives a gain of 0.90.
    const double L =
        c.speed_mps * *baseline.b_deg_per_g * c.speed_mps / kStandardGravity + *baseline.a_deg_m;
    // An L near zero or below would blow up the gain or turn its sign.
    if (!(L > 300.0)) continue;
    const double gain = c.yaw_rate_dps / (c.speed_mps * c.steering_deg / L * kDegPerRad);
    if (std::isfinite(gain)) gains.push_back(gain);
  }
  if (gains.size() < 5) return std::nullopt;
  return median(gains);
}

// Finds slides in the sideslip trace of the given samples and says how each was caught. The slip
// must reach the onset angle to open one, and falling under half of that closes it, so wavering
// around a single limit does not split a slide. If the trace is too sparse, only valid_samples is
// filled in.
SlideScan classify_slide_catch(const BalanceLapSignals& s, std::span<const std::size_t> samples,
                               double direction, const YawCalibration& calibration,
                               BalancePhase phase, std::optional<SteeringContext> steering) {
  SlideScan out;
  std::vector<SideslipSample> trace;
  if (s.yaw_track) {
    const std::int64_t d = yaw_shift_samples(calibration.fit.yaw_lag_ms, s.sample_interval_ms);
    trace = sideslip_trace(s, samples, d, direction, calibration.fit);
  }
  std::size_t moving = 0;
  for (std::size_t i : samples) moving += s.speed_mps[i] >= kMinCorneringSpeedMps ? 1 : 0;
  std::size_t c = 0;
  for (const auto& e : trace) c += e.slip_rate_dps ? 1 : 0;
  out.valid_samples = c;
  // Clamped at zero, because a valid sample need not be above the cornering speed and the unsigned
  // difference would wrap.
  const double missing = moving > c ? static_cast<double>(moving - c) : 0.0;
  // Three samples are enough at 100 ms, but at 50 ms it takes five to reach 250 ms. Of ten moving
  // samples, three may be missing but not four.
  if (c < 3 || static_cast<double>(c) * s.sample_interval_ms < 250.0 ||
      (moving > 0 && missing / static_cast<double>(moving) > 0.3))
    return out;
  for (const auto& e : trace) {
    if (e.slip_rate_dps && !std::isnan(e.slip_deg) && (!out.peak_deg || e.slip_deg > *out.peak_deg))
      out.peak_deg = e.slip_deg;
  }
  // Three times the calibration's drift spread, at least 2.5 degrees: a spread of 1 gives an onset
  // of 3 and a release of 1.5.
  const double onset = std::max(3.0 * calibration.drift_spread_deg, 2.5);
  const double release = onset / 2.0;
  const LapTelemetryData& lap = *s.lap;
  const auto countersteer_at = [&](std::size_t sample) {
    if (!steering || !steering->baseline) return false;
    const auto r = steering_residual_at(s, sample, *steering->baseline, steering->min_lat_g);
    return r && r->countersteer;
  };
  // A throttle channel that does not rise above 10 anywhere in the lap is treated as dead, and a
  // lift is then judged from the longitudinal G alone.
  const bool throttle_live =
      std::any_of(lap.throttle.begin(), lap.throttle.end(), [](double v) { return v > 10.0; });
  // The highest value in the 500 ms up to t0 minus the lowest in the 500 ms after it. Without a
  // finite value on either side the result is minus infinity, which fails the thresholds below.
  const auto drop = [&](const auto& value_at, double t0) {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < s.sample_count; ++i) {
      const double ti = s.times_ms[i];
      const double v = value_at(i);
      if (!std::isfinite(v)) continue;
      if (ti >= t0 - 500.0 && ti <= t0) hi = std::max(hi, v);
      if (ti >= t0 && ti <= t0 + 500.0) lo = std::min(lo, v);
    }
    return hi - lo;
  };
  const auto throttle_at = [&](std::size_t i) {
    return i < lap.throttle.size() ? lap.throttle[i] : std::numeric_limits<double>::quiet_NaN();
  };
  const auto lon_at = [&](std::size_t i) { return s.lon_g_smooth[i]; };

  std::size_t k = 0;
  while (k < trace.size()) {
    const SideslipSample& ek = trace[k];
    if (!(ek.slip_rate_dps && ek.slip_deg >= onset)) {
      ++k;
      continue;
    }
    // Walks back to the latest sample at or under the release angle, where the slide began;
    // without one, the slide starts with the trace.
    std::size_t start = 0;
    for (std::size_t b = k; b-- > 0;) {
      if (trace[b].slip_deg <= release) {
        start = b;
        break;
      }
    }
    // The first sample after k back under the release, else the trace's end:
    // always past k, so the scan moves on from there.
    std::size_t end = trace.size();
    for (std::size_t e = k + 1; e < trace.size(); ++e) {
      if (trace[e].slip_deg < release) {
        end = e;
        break;
      }
    }
    bool counter = false;
    std::optional<std::size_t> catch_at;
    // The catch is the first sample within a second at which the slip rate turns negative or the
    // driver countersteers. The scan goes on after it, so countersteer that follows still counts
    // towards caught_by.
    for (std::size_t e = k; e < trace.size() && trace[e].time_ms <= ek.time_ms + 1000.0; ++e) {
      const bool cs = countersteer_at(trace[e].sample_index);
      counter = counter || cs;
      if (!catch_at && ((trace[e].slip_rate_dps && *trace[e].slip_rate_dps < 0.0) || cs))
        catch_at = e;
    }
    // A slide that is not caught within the second gives no event, and the scan resumes at its
    // end.
    if (!catch_at) {
      k = end;
      continue;
    }
    std::size_t peak = k;
    for (std::size_t e = k; e < end; ++e) {
      // Equal peaks resolve to the later sample.
      if (trace[e].slip_deg >= trace[peak].slip_deg) peak = e;
    }
    bool lift = false;
    if (throttle_live) {
      lift = drop(throttle_at, ek.time_ms) >= 20.0 ||
             (s.lon_g_usable && drop(lon_at, ek.time_ms) >= 0.1);
    } else {
      lift = s.lon_g_usable && drop(lon_at, ek.time_ms) >= 0.1;
    }
    SlideEvent ev;
    ev.lap_number = lap.lap_number;
    ev.phase = phase;
    ev.distance_m = lap.d[trace[peak].sample_index];
    ev.start_distance_m = lap.d[trace[start].sample_index];
    ev.peak_sideslip_deg = trace[peak].slip_deg;
    // Lasts from the start to the catch, not to the return under the release angle.
    ev.duration_s = (trace[*catch_at].time_ms - trace[start].time_ms) / 1000.0;
    ev.caught_by = counter && lift ? "both" : counter ? "countersteer" : lift ? "lift" : "unknown";
    out.events.push_back(std::move(ev));
    k = end;
  }
  return out;
}

}  // namespace telemetry
