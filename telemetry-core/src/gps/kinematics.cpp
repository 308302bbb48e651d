/*
 * Turns a run of timed positions into one row per point of speed, heading, lateral G and
 * longitudinal G. `derive_kinematics` chooses the path: with both lateral and longitudinal
 * inertial samples, speed and heading come from a Kalman-smoothed track and the G from the samples
 * matched to the points by time. Otherwise `gps_kinematics` works everything out from the
 * positions, smoothing speed and heading before differencing them into G. Points need to be in
 * time order, since a step that is too short or runs backwards gives no motion.
 */
#include "telemetry/gps/kinematics.h"
#include "gps/kinematics_internal.h"
#include "telemetry/math/sample_math.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "filtering/kalman.h"
#include "filtering/savitzky_golay.h"
#include "math/constants.h"
#include "telemetry/gps/lap_geometry.h"

namespace telemetry {

namespace {

constexpr double kKmhPerMps = 3.6;
constexpr double kGravity = 9.81;
double kinematic_distance_m(const KinematicPoint& a, const KinematicPoint& b) {
  return haversine_distance_m(a.lat, a.lon, b.lat, b.lon);
}

// Steps of this length or less are treated as no step, which keeps zero and negative times out of
// the divisions.
constexpr double kMinStepS = 0.001;
constexpr double kMaxSampleGapMs = 100.0;
// Symmetric 11-point weights that sum to 1, since the numerators add up to 429, so a constant
// series keeps its level.
constexpr std::array<double, 11> kSmoothing = {-36.0 / 429, 9.0 / 429,  44.0 / 429, 69.0 / 429,
                                               84.0 / 429,  89.0 / 429, 84.0 / 429, 69.0 / 429,
                                               44.0 / 429,  9.0 / 429,  -36.0 / 429};

// Converts before subtracting, so the difference can't overflow as an integer; it is negative when
// b is earlier than a.
double seconds_between(const KinematicPoint& a, const KinematicPoint& b) {
  return (static_cast<double>(b.t_ms) - static_cast<double>(a.t_ms)) / 1000.0;
}

// The mean of the finite values of a 7-wide window, or the value unchanged.
void mean_pass(std::vector<KinematicsSample>& rows, double KinematicsSample::*field) {
  const std::size_t n = rows.size();
  if (n < 7) return;
  // The windows read this copy, otherwise each mean would take in rows already averaged. The first
  // and last three rows keep their values.
  std::vector<double> snapshot(n);
  for (std::size_t i = 0; i < n; ++i) snapshot[i] = rows[i].*field;
  for (std::size_t i = 3; i + 3 < n; ++i) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t j = i - 3; j <= i + 3; ++j) {
      if (std::isfinite(snapshot[j])) {
        sum += snapshot[j];
        ++count;
      }
    }
    if (count > 0) rows[i].*field = sum / static_cast<double>(count);
  }
}

// Writes each 11-row median to the window's centre, so the first and last five rows stay as they
// were: with 12 rows only rows 5 and 6 change.
void median_pass(std::vector<KinematicsSample>& rows, double KinematicsSample::*field) {
  const std::size_t n = rows.size();
  if (n < 11) return;
  std::vector<double> snapshot(n);
  for (std::size_t i = 0; i < n; ++i) snapshot[i] = rows[i].*field;
  for (std::size_t a = 0; a + 11 <= n; ++a) {
    if (const auto m = median_of_finite(std::span(snapshot).subspan(a, 11)))
      rows[a + 5].*field = *m;
  }
}

}  // namespace

double segment_speed_kmh(const KinematicPoint& a, const KinematicPoint& b) {
  const double dt = seconds_between(a, b);
  if (dt <= kMinStepS) return 0.0;
  return kinematic_distance_m(a, b) / dt * kKmhPerMps;
}

double initial_bearing_deg(const KinematicPoint& a, const KinematicPoint& b) {
  // Wrapping the longitude difference keeps the bearing on the short way round across 180 degrees.
  const double pa = a.lat * kRadPerDeg, pb = b.lat * kRadPerDeg, dl = wrap_longitude_beyond_180(b.lon - a.lon) * kRadPerDeg;
  const double theta =
      std::atan2(std::sin(dl) * std::cos(pb),
                 std::cos(pa) * std::sin(pb) - std::sin(pa) * std::cos(pb) * std::cos(dl));
  // `atan2` gives -180 to 180; this maps it to 0 up to 360, so -90 becomes 270.
  return std::fmod(theta * kDegPerRad + 360.0, 360.0);
}

// Non-finite values go before the sort, because NaN has no valid order. An even count gives the
// upper middle value: 1, 2, 3, 4 gives 3.
std::optional<double> median_of_finite(std::span<const double> values) {
  std::vector<double> v;
  for (double x : values) {
    if (std::isfinite(x)) v.push_back(x);
  }
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> nearest_samples_at_points(std::span<const TimedSample> samples,
                                              std::span<const KinematicPoint> points) {
  std::vector<double> out(points.size(), 0.0);
  if (samples.empty()) return out;
  std::vector<TimedSample> sorted(samples.begin(), samples.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.timestamp_ms < b.timestamp_ms; });
  // The index only moves forward, so points must be in time order; the samples are sorted above.
  // On a tie the earlier sample stays.
  std::size_t j = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double t = static_cast<double>(points[i].t_ms);
    auto gap = [&](std::size_t k) {
      return std::fabs(static_cast<double>(sorted[k].timestamp_ms) - t);
    };
    while (j + 1 < sorted.size() && gap(j + 1) < gap(j)) ++j;
    // A gap of exactly 100 ms is already too far. The 0.0 counts as a real value in later
    // smoothing and pulls its neighbours towards zero.
    out[i] = gap(j) >= kMaxSampleGapMs ? 0.0 : sorted[j].value;
  }
  return out;
}

std::vector<double> smooth_with_savgol(std::span<const double> series,
                                       std::span<const double> coefficients, std::size_t window) {
  double sum = 0.0;
  for (double c : coefficients) sum += c;
  // Weights summing to about zero can't be normalised, and a series no longer than the window is
  // returned unchanged, so 11 points with a window of 11 are not smoothed.
  if (std::fabs(sum) < 2.220446049250313e-16 || window >= series.size()) {
    return std::vector<double>(series.begin(), series.end());
  }
  const double base = series.front();
  std::vector<double> centred(series.begin(), series.end());
  for (double& v : centred) v -= base;
  std::vector<double> weights(coefficients.begin(), coefficients.end());
  for (double& w : weights) w /= sum;
  std::vector<double> out = savgol_filter(centred, weights);
  for (double& v : out) v += base;
  return out;
}

std::vector<KinematicsSample> gps_kinematics(std::span<const KinematicPoint> points) {
  const std::size_t n = points.size();
  if (n == 0) return {};
  if (n == 1) return {KinematicsSample{}};
  std::vector<double> speed(n), heading(n);
  speed[0] = segment_speed_kmh(points[0], points[1]);
  for (std::size_t k = 1; k < n; ++k) speed[k] = segment_speed_kmh(points[k - 1], points[k]);
  // Headings reach up to m points either way, a longer baseline that damps position noise: 4
  // points give 1, 8 give 2, 12 or more give 3.
  const std::size_t m = std::min<std::size_t>(std::max<std::size_t>(n / 4, 1), 3);
  heading[0] = initial_bearing_deg(points[0], points[std::min(n - 1, m)]);
  for (std::size_t k = 1; k < n; ++k) {
    const std::size_t back = std::min(k, m);
    heading[k] = initial_bearing_deg(points[k - back], points[std::min(n - 1, k + m)]);
  }
  if (n > 6) {
    const std::vector<double> raw_heading = heading, raw_speed = speed;
    for (std::size_t i = 3; i + 3 < n; ++i) {
      double s = 0.0, c = 0.0, sum = 0.0;
      std::size_t count = 0;
      for (std::size_t j = i - 3; j <= i + 3; ++j) {
        // Headings are averaged as unit vectors, since the plain mean of 350 and 10 would be 180
        // instead of 0.
        s += std::sin(raw_heading[j] * kRadPerDeg);
        c += std::cos(raw_heading[j] * kRadPerDeg);
        if (std::isfinite(raw_speed[j])) {
          sum += raw_speed[j];
          ++count;
        }
      }
      double h = std::atan2(s, c) * kDegPerRad;
      if (h < 0.0) h += 360.0;
      heading[i] = h;
      if (count > 0) speed[i] = sum / static_cast<double>(count);
    }
  }
  std::vector<KinematicsSample> rows(n);
  for (std::size_t k = 1; k < n; ++k) {
    const double dt = seconds_between(points[k - 1], points[k]);
    const double va = speed[k - 1] / kKmhPerMps, vb = speed[k] / kKmhPerMps;
    KinematicsSample& row = rows[k];
    if (dt > kMinStepS) {
      double dh = heading[k] - heading[k - 1];
      // Takes the turn the short way: from 5.7 to 200.0 degrees is 194.3, which becomes -165.7, a
      // left turn. Right turns give positive lateral G.
      if (dh > 180.0) dh -= 360.0;
      if (dh < -180.0) dh += 360.0;
      // Yaw rate in rad/s times the mean speed of the two points: 10 deg/s at 20 m/s is about 0.36
      // g.
      row.lat_g = dh / dt * kRadPerDeg * (va + vb) / 2.0 / kGravity;
      row.lon_g = (vb - va) / dt / kGravity;
    }
    row.speed_kmh = speed[k];
    row.heading_deg = heading[k];
  }
  // The median runs first so that a lone spike is dropped before the mean can spread it over seven
  // rows.
  if (n > 10) {
    median_pass(rows, &KinematicsSample::lat_g);
    median_pass(rows, &KinematicsSample::lon_g);
    mean_pass(rows, &KinematicsSample::lat_g);
    mean_pass(rows, &KinematicsSample::lon_g);
    mean_pass(rows, &KinematicsSample::speed_kmh);
  }
  return rows;
}

std::vector<KinematicsSample> derive_kinematics(std::span<const KinematicPoint> points,
                                                const ImuSeries* imu) {
  const std::size_t n = points.size();
  if (n == 0) return {};
  if (n == 1) return {KinematicsSample{}};
  // Both G series are required; with either one empty the whole result comes from positions. Yaw
  // rate is optional and passed on as an empty span when absent.
  if (imu == nullptr || imu->lat_g.empty() || imu->lon_g.empty()) return gps_kinematics(points);

  std::vector<TrackSample> track_in;
  track_in.reserve(n);
  for (const KinematicPoint& p : points) track_in.push_back({p.lat, p.lon, p.t_ms});
  const std::span<const TimedSample> yaw =
      imu->yaw_rate ? std::span<const TimedSample>(*imu->yaw_rate) : std::span<const TimedSample>();
  const std::vector<TrackSample> track =
      kalman_smooth_track(track_in, imu->lat_g, imu->lon_g, yaw, {});
  std::vector<KinematicsSample> rows(n);
  for (std::size_t k = 1; k < n && k < track.size(); ++k) {
    const KinematicPoint a{track[k - 1].lat, track[k - 1].lon, track[k - 1].timestamp_ms};
    const KinematicPoint b{track[k].lat, track[k].lon, track[k].timestamp_ms};
    const double dt = seconds_between(a, b);
    // The row keeps its default speed and heading, but still receives its G below.
    if (dt <= kMinStepS) continue;
    rows[k].speed_kmh = kinematic_distance_m(a, b) / dt * kKmhPerMps;
    rows[k].heading_deg = initial_bearing_deg(a, b);
  }
  const std::vector<double> lat =
      smooth_with_savgol(nearest_samples_at_points(imu->lat_g, points), kSmoothing, 11);
  const std::vector<double> lon =
      smooth_with_savgol(nearest_samples_at_points(imu->lon_g, points), kSmoothing, 11);
  // Row 0 gets G here too, unlike on the positions-only path, because the samples need no earlier
  // point.
  for (std::size_t j = 0; j < n; ++j) {
    if (j < lat.size()) rows[j].lat_g = lat[j];
    if (j < lon.size()) rows[j].lon_g = lon[j];
  }
  return rows;
}

}  // namespace telemetry
