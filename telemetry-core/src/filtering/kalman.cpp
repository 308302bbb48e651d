/*
 * Smooths a series of position fixes by predicting each from the motion so far and correcting the
 * prediction with the fix itself. kalman_smooth_track walks the track once; for each usable pair
 * of neighbouring fixes it averages the G samples between them, settles a heading, then calls
 * kalman_predict before kalman_update on one TrackKalman record that carries state and covariance
 * from step to step. The Cursor readers advance with the track, and the running heading carries
 * over between steps too.
 */
#include "filtering/kalman.h"

#include <algorithm>
#include <cmath>

#include "telemetry/math/sample_math.h"

namespace telemetry {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kStandardGravity = 9.80665;
constexpr double kStationaryDegrees = 1e-9;
constexpr double kResetDistanceM = 50.0;

Matrix4 diagonal(double a, double b, double c, double d) {
  Matrix4 m{};
  m[0] = a;
  m[5] = b;
  m[10] = c;
  m[15] = d;
  return m;
}

// Compass bearing in [0, 360) from one fix to the next; 0 when the position
// did not move. Latitude is in degrees, so the cosine takes radians.
double course_deg(const TrackSample& from, const TrackSample& to) {
  const double dlat = to.lat - from.lat;
  const double dlon = to.lon - from.lon;
  if (std::fabs(dlat) < kStationaryDegrees && std::fabs(dlon) < kStationaryDegrees) return 0.0;
  // The cosine shrinks the longitude difference to the same ground scale as latitude. With east as
  // the first argument the angle runs clockwise from north; due west gives -90, which becomes 270
  // below.
  double deg = std::atan2(std::cos(from.lat * kDegreesToRadians) * dlon, dlat) / kDegreesToRadians;
  if (deg < 0.0) deg += 360.0;
  return deg;
}

double wrap_360(double a) {
  // fmod keeps the sign of its input, so -30 stays -30 here and needs the added turn to become
  // 330.
  double r = std::fmod(a, 360.0);
  if (r < 0.0) r += 360.0;
  return r;
}

// A forward-only reader of time-sorted inertial samples.
class Cursor {
 public:
  explicit Cursor(std::vector<TimedSample> samples) : samples_(std::move(samples)) {}

  bool empty() const { return samples_.empty(); }

  // Skips samples older than `from` for good; the samples up to and
  // including `to` stay for the next step to see again.
  std::span<const TimedSample> window(std::int64_t from, std::int64_t to) {
    while (pos_ < samples_.size() && samples_[pos_].timestamp_ms < from) ++pos_;
    std::size_t end = pos_;
    while (end < samples_.size() && samples_[end].timestamp_ms <= to) ++end;
    return std::span<const TimedSample>(samples_).subspan(pos_, end - pos_);
  }

  // Mean of the window's values, 0 when it is empty.
  double mean(std::int64_t from, std::int64_t to) {
    const auto w = window(from, to);
    if (w.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& s : w) sum += s.value;
    return sum / static_cast<double>(w.size());
  }

 private:
  std::vector<TimedSample> samples_;
  std::size_t pos_ = 0;
};

// Cursor::window stops skipping at the first sample that is new enough, so it depends on time
// order. The stable sort keeps samples with equal times in their given order.
Cursor sorted_cursor(std::span<const TimedSample> samples) {
  std::vector<TimedSample> copy(samples.begin(), samples.end());
  std::stable_sort(copy.begin(), copy.end(), [](const TimedSample& a, const TimedSample& b) {
    return a.timestamp_ms < b.timestamp_ms;
  });
  return Cursor(std::move(copy));
}

bool finite_fix(const TrackSample& s) { return std::isfinite(s.lat) && std::isfinite(s.lon); }

}  // namespace

Matrix4 kalman_step(const Matrix4& a, const Matrix4& b) {
  Matrix4 out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
      out[r * 4 + c] = sum;
    }
  return out;
}

void kalman_predict(TrackKalman& f, double lat_g, double long_g, double heading_deg, double dt) {
  // Written as a negation so that a NaN dt is rejected too. A step of exactly 1 ms passes the
  // caller's test but not this one, and so gets a correction without a prediction.
  if (!(dt > 0.001 && dt < 1.0)) return;
  const double h = heading_deg * kDegreesToRadians;
  const double ch = std::cos(h);
  const double sh = std::sin(h);
  // Turns forward and rightward G into north and east parts, then into degrees per second squared
  // to match the state. At heading 90, 1 forward G is all east.
  const double a_n = (ch * long_g - sh * lat_g) * kStandardGravity / f.metres_per_degree_lat;
  const double a_e = (ch * lat_g + sh * long_g) * kStandardGravity / f.metres_per_degree_lon;
  auto& x = f.state;
  // Positions move first because they need the rates from before this step; the rates are advanced
  // afterwards.
  x[0] += x[2] * dt + 0.5 * a_n * dt * dt;
  x[1] += x[3] * dt + 0.5 * a_e * dt * dt;
  x[2] += a_n * dt;
  x[3] += a_e * dt;

  Matrix4 transition = diagonal(1, 1, 1, 1);
  transition[0 * 4 + 2] = dt;
  transition[1 * 4 + 3] = dt;
  Matrix4 transposed{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) transposed[c * 4 + r] = transition[r * 4 + c];
  // Carries the uncertainty through the same motion, F P Fᵀ, which ties position to rate. The
  // process noise is then added on the diagonal only.
  Matrix4 p = kalman_step(kalman_step(transition, f.covariance), transposed);
  const double qp = f.position_process_noise * dt;
  const double qv = f.velocity_process_noise * dt;
  p[0] += qp;
  p[5] += qp;
  p[10] += qv;
  p[15] += qv;
  f.covariance = p;
}

void kalman_update(TrackKalman& f, double lat, double lon) {
  // A reference to the live covariance, so f.covariance must not be assigned until the last use of
  // p.
  const Matrix4& p = f.covariance;
  const auto& r = f.measurement_noise;
  const double s00 = p[0] + r[0];
  const double s01 = p[1] + r[1];
  const double s10 = p[4] + r[2];
  const double s11 = p[5] + r[3];
  const double det = s00 * s11 - s01 * s10;
  double i00 = 1.0, i01 = 0.0, i10 = 0.0, i11 = 1.0;
  // A determinant near zero keeps the identity set above instead of dividing by it. The default
  // noise alone gives 0.0001 × 0.0001 = 1e-8, which is large enough to invert.
  if (!(std::fabs(det) < 1e-10)) {
    i00 = s11 / det;
    i01 = -s01 / det;
    i10 = -s10 / det;
    i11 = s00 / det;
  }
  // K = P Hᵀ S⁻¹: the first two columns of P times S⁻¹.
  double gain[4][2];
  // Rows 2 and 3 let a position fix correct the rates as well, through the position-rate
  // covariance that prediction builds up.
  for (int row = 0; row < 4; ++row) {
    const double a = p[row * 4 + 0];
    const double b = p[row * 4 + 1];
    gain[row][0] = a * i00 + b * i10;
    gain[row][1] = a * i01 + b * i11;
  }
  // Both differences are taken before the loop, which overwrites the position they are measured
  // from.
  const double y0 = lat - f.state[0];
  const double y1 = lon - f.state[1];
  for (int row = 0; row < 4; ++row) f.state[row] += gain[row][0] * y0 + gain[row][1] * y1;

  Matrix4 i_minus_kh = diagonal(1, 1, 1, 1);
  for (int row = 0; row < 4; ++row) {
    i_minus_kh[row * 4 + 0] -= gain[row][0];
    i_minus_kh[row * 4 + 1] -= gain[row][1];
  }
  f.covariance = kalman_step(i_minus_kh, p);
}

std::vector<TrackSample> kalman_smooth_track(std::span<const TrackSample> track,
                                             std::span<const TimedSample> lat_g,
                                             std::span<const TimedSample> long_g,
                                             std::span<const TimedSample> yaw_rate,
                                             std::span<const TimedSample> heading) {
  if (track.size() < 3 || lat_g.empty() || long_g.empty()) return {track.begin(), track.end()};
  Cursor lat_cursor = sorted_cursor(lat_g);
  Cursor long_cursor = sorted_cursor(long_g);
  Cursor yaw_cursor = sorted_cursor(yaw_rate);
  Cursor heading_cursor = sorted_cursor(heading);

  TrackKalman filter;
  filter.covariance = diagonal(0.0001, 0.0001, 1.0, 1.0);
  filter.state = {track[0].lat, track[0].lon, 0.0, 0.0};
  // One longitude scale, taken at the first fix, serves the whole track; at latitude 60 it is
  // about 55,556 m per degree.
  filter.metres_per_degree_lon = 111111.0 * std::cos(track[0].lat * kDegreesToRadians);

  std::vector<TrackSample> out;
  out.reserve(track.size());
  out.push_back(track[0]);

  double u = course_deg(track[0], track[1]);
  // A second fix without coordinates gives a NaN course, which must not become the running
  // heading.
  if (!std::isfinite(u)) u = 0.0;

  for (std::size_t i = 1; i < track.size(); ++i) {
    const TrackSample& prev = track[i - 1];
    const TrackSample& cur = track[i];
    std::int64_t step_ms;
    // The flag rejects time differences too large for 64 bits, where a plain signed subtraction
    // would be undefined.
    const bool overflow = __builtin_sub_overflow(cur.timestamp_ms, prev.timestamp_ms, &step_ms);
    const double dt = static_cast<double>(step_ms) / 1000.0;
    // A gap, a repeated or backward time, or a fix without coordinates passes
    // through unchanged and leaves the filter as it is (a NaN fix would
    // otherwise poison every later position).
    if (overflow || !(dt > 0.0 && dt < 1.0) || !finite_fix(prev) || !finite_fix(cur)) {
      out.push_back(cur);
      // Leaving before the cursors are read matters as well: they never move back, so a fix
      // stamped far ahead would use up samples that later steps need.
      continue;
    }
    const std::int64_t t0 = prev.timestamp_ms;
    const std::int64_t t1 = cur.timestamp_ms;
    const double step_lat_g = lat_cursor.mean(t0, t1);
    const double step_long_g = long_cursor.mean(t0, t1);

    double v = 0.0;
    bool have_heading = false;
    if (!heading_cursor.empty()) {
      v = heading_cursor.mean(t0, t1);
      // A zero mean also stands for a window without samples, so the last heading is kept.
      if (v == 0.0) v = u;
      u = v;
      have_heading = true;
    } else if (!yaw_cursor.empty()) {
      double a = u;
      std::int64_t last = t0;
      bool integrated = false;
      for (const auto& s : yaw_cursor.window(t0, t1)) {
        const double d = static_cast<double>(s.timestamp_ms - last) / 1000.0;
        // Each rate covers the time since the sample before it. A sample right at t0 adds nothing,
        // and a longer pause is left out. Samples at 0, 50 and 100 ms reading 10 degrees per
        // second add 0.5 + 0.5 = 1 degree.
        if (d > 0.0 && d < 0.1) {
          a += d * s.value;
          integrated = true;
        }
        last = s.timestamp_ms;
      }
      if (integrated) {
        const double ab = wrap_360(a);
        double w = course_deg(prev, cur) - ab;
        // Takes the short way round: course 10 against an integrated 350 gives -340, then 20, and
        // the running heading becomes 350 + 0.3 × 20 = 356.
        if (w > 180.0) {
          w -= 360.0;
        } else if (w < -180.0) {
          w += 360.0;
        }
        v = u + (ab - u) * 0.5;
        u = wrap_360(ab + 0.3 * w);
        have_heading = true;
      }
    }
    // Also reached when yaw samples exist but none could be integrated in this step.
    if (!have_heading) {
      v = course_deg(prev, cur);
      u = v;
    }

    kalman_predict(filter, step_lat_g, step_long_g, v, dt);
    kalman_update(filter, cur.lat, cur.lon);

    const double distance =
        haversine_distance_m(cur.lat, cur.lon, filter.state[0], filter.state[1]);
    // A filtered position that is not a number is as lost as one far away.
    if (!(distance <= kResetDistanceM)) {
      filter.state = {cur.lat, cur.lon, 0.0, 0.0};
      // Much tighter than the starting covariance, so the filter leans on the restart point: 100
      // ms later the position variance is about 0.00001 against a noise of 0.0001, and the next
      // fix gets a weight near 0.09.
      filter.covariance = diagonal(1e-10, 1e-10, 1e-6, 1e-6);
      out.push_back(cur);
    } else {
      out.push_back(TrackSample{filter.state[0], filter.state[1], t1});
    }
  }
  return out;
}

}  // namespace telemetry
