/*
 * Turns inertial sensor axes into the vehicle frame by comparing them with the motion seen by GPS.
 * Both sides are averaged into half-second buckets, a rotation is fitted to the matching buckets,
 * and it is accepted only after checks on motion, slope, correlation and gravity. Channels are
 * grouped into units by the source id of their native series, and each unit is either rotated,
 * withheld or left alone. The name-keyed series and the native series change together, and raw
 * copies must be made before either is touched. The gyroscope reuses the accelerometer's rotation
 * and has its own check.
 */
#include "parsers/xrk/orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "math/constants.h"
#include "parsers/xrk/averages.h"
#include "parsers/xrk/imu.h"
#include "util/unicode.h"

namespace telemetry::xrk {

namespace {

constexpr std::array<std::uint16_t, 3> kAccelCodes = {4355, 4483, 4611};
constexpr std::array<std::uint16_t, 3> kGyroCodes = {4357, 4485, 4613};

// Rounds down for negative times as well: 499 falls in bucket 0 and -1 in bucket -1. Plain
// division would merge the half seconds on both sides of zero. GPS and sensor samples share these
// keys.
std::int64_t bucket_of(std::int64_t t) {
  std::int64_t q = t / 500;
  if (t % 500 != 0 && t < 0) --q;
  return q;
}

// Compares doubles through their bits, which gives a total order even with signed zeros and NaN.
bool total_less_equal(double a, double b) {
  std::int64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  // For a negative number the mask flips every bit except the sign, so that larger magnitudes sort
  // lower. For others the mask is zero.
  x ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(x >> 63) >> 1);
  y ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(y >> 63) >> 1);
  return x <= y;
}

double population_std(const std::vector<double>& v) {
  // NaN makes the callers' negated comparisons fail, so an empty list is rejected like one with
  // too little spread.
  if (v.empty()) return std::nan("");
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double s = 0.0;
  for (double x : v) s += (x - mean) * (x - mean);
  return std::sqrt(s / static_cast<double>(v.size()));
}

struct Regression {
  double slope = 0.0;
  double r = 0.0;
  double intercept = 0.0;
};
// Fits y = slope * x + intercept by least squares, with r as the correlation. An x without spread
// divides zero by zero and gives NaN, which the callers reject because they test for the accepted
// range and negate it.
Regression regress(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  Regression out;
  out.slope = sxy / sxx;
  out.r = sxy / std::sqrt(syy * sxx);
  out.intercept = my - out.slope * mx;
  return out;
}

std::array<double, 3> rotate_vector(const Matrix3& W, const std::array<double, 3>& a) {
  std::array<double, 3> out{};
  for (int r = 0; r < 3; ++r) out[r] = W[r][0] * a[0] + W[r][1] * a[1] + W[r][2] * a[2];
  return out;
}

bool contains(std::string_view s, std::string_view k) {
  return s.find(k) != std::string_view::npos;
}

// The first native series of the channel's index that holds samples.
const NativeChannelSeries* native_with_samples(const Channel& c,
                                               const std::vector<NativeChannelSeries>& native,
                                               std::size_t* position = nullptr) {
  // The position is written only on a match, so a caller must check the result before using it.
  for (std::size_t i = 0; i < native.size(); ++i) {
    if (native[i].descriptor.index == c.index && !native[i].samples.empty()) {
      if (position) *position = i;
      return &native[i];
    }
  }
  return nullptr;
}

bool covers(const std::vector<TimedSample>& rotated, const std::vector<TimedSample>& source) {
  // At least 90 % of the samples must survive: of 10 source samples 9 are enough and 8 are not. An
  // empty result fails even for an empty source.
  return !rotated.empty() && rotated.size() * 10 >= source.size() * 9;
}

}  // namespace

AxisClass classify_accelerometer_axis(std::string_view text) {
  const std::string t = unicode_lower(text);
  if (contains(t, "inl") || contains(t, "lon")) return {true, 0};
  if (contains(t, "lat")) return {true, 1};
  // Axis 2 is returned even when nothing matched, so matched must be checked before the axis is
  // used.
  return {contains(t, "ver"), 2};
}

AxisClass classify_gyroscope_axis(std::string_view text) {
  const std::string t = unicode_lower(text);
  if (contains(t, "rol")) return {true, 0};
  // Accepts the abbreviation "ptch" too, which does not contain "pit".
  if (contains(t, "pit") || contains(t, "ptch")) return {true, 1};
  return {contains(t, "yaw"), 2};
}

// Looks for exactly one channel per code, in the order of the codes. A repeated code takes
// precedence over an absent one, and in both cases the channel pointers are cleared, so they may
// be used only with the Complete status.
ImuTriple select_imu_triple(const ChannelRefs& channels, const std::array<std::uint16_t, 3>& codes,
                            AxisClass (*classify)(std::string_view), double limit) {
  ImuTriple out;
  out.limit = limit;
  std::array<int, 3> counts{};
  for (const Channel* c : channels)
    for (int k = 0; k < 3; ++k)
      if (c->some_id == codes[k]) {
        ++counts[k];
        if (counts[k] == 1) out.channels[k] = c;
      }
  if (counts[0] > 1 || counts[1] > 1 || counts[2] > 1) {
    out.status = ImuTripleStatus::Duplicate;
    out.channels = {};
    return out;
  }
  if (counts[0] != 1 || counts[1] != 1 || counts[2] != 1) {
    out.status = ImuTripleStatus::Missing;
    out.channels = {};
    return out;
  }
  out.status = ImuTripleStatus::Complete;
  std::array<AxisClass, 3> classes;
  for (int k = 0; k < 3; ++k)
    classes[k] = classify(out.channels[k]->short_name + " " + out.channels[k]->long_name);
  const bool all = classes[0].matched && classes[1].matched && classes[2].matched;
  const bool distinct = classes[0].axis != classes[1].axis && classes[0].axis != classes[2].axis &&
                        classes[1].axis != classes[2].axis;
  // The names decide the mapping only if they give three different axes. If two of them say "lat",
  // for instance, the default mapping of ImuTriple stays.
  if (all && distinct) out.axis_map = {classes[0].axis, classes[1].axis, classes[2].axis};
  return out;
}

// Derives acceleration and heading rate from consecutive fixes and averages them per half second.
// Fixes need a speed and a heading, and a fix type of at least 2 when one is given. Fewer than two
// distinct times give an empty map.
std::map<std::int64_t, GpsMotionBucket> gps_motion_buckets(const std::vector<GPSPoint>& points) {
  std::vector<const GPSPoint*> usable;
  for (const auto& p : points)
    if (p.speed && p.heading && (!p.fix || *p.fix >= 2)) usable.push_back(&p);
  std::stable_sort(usable.begin(), usable.end(), [](const GPSPoint* a, const GPSPoint* b) {
    return a->timestamp_ms < b->timestamp_ms;
  });
  std::vector<std::int64_t> steps;
  for (std::size_t k = 0; k + 1 < usable.size(); ++k) {
    const std::int64_t dt = usable[k + 1]->timestamp_ms - usable[k]->timestamp_ms;
    if (dt > 0) steps.push_back(dt);
  }
  std::map<std::int64_t, GpsMotionBucket> buckets;
  if (steps.empty()) return buckets;
  std::sort(steps.begin(), steps.end());
  // The middle step, or the upper of the two middle ones for an even count, stands for the usual
  // fix interval.
  const std::int64_t m = steps[steps.size() / 2];
  // Pairs further apart than three usual steps are passed over, within bounds: steps of 100 ms
  // allow 300 ms, 50 ms is raised to 250 ms, and 1000 ms is held to 2000 ms.
  const std::int64_t gap = std::min<std::int64_t>(std::max<std::int64_t>(3 * m, 250), 2000);
  struct Sums {
    double lon = 0, lat = 0, rate = 0, speed = 0, duration = 0;
    std::uint64_t count = 0;
  };
  std::map<std::int64_t, Sums> sums;
  for (std::size_t k = 0; k + 1 < usable.size(); ++k) {
    const GPSPoint& a = *usable[k];
    const GPSPoint& b = *usable[k + 1];
    const std::int64_t dt = b.timestamp_ms - a.timestamp_ms;
    if (dt <= 0 || dt > gap) continue;
    const double s = static_cast<double>(dt) / 1000.0;
    // Takes the shorter way round the compass, from -180 up to but not including 180. From 350 to
    // 10 degrees: -340 + 540 = 200, and 200 - 180 = 20. The line below corrects fmod, which keeps
    // the sign of its first argument.
    double rem = std::fmod(*b.heading - *a.heading + 540.0, 360.0);
    if (rem < 0.0) rem += 360.0;
    const double turn = rem - 180.0;
    const double rate = turn / s;
    const double lon = ((*b.speed - *a.speed) / s) / 9.81;
    // Turning sideways acceleration is the heading rate in radians per second times the speed,
    // divided by 9.81 to give g.
    const double lat = (rate * kRadPerDeg * *b.speed) / 9.81;
    // A pair beyond 3 g in either direction is dropped whole, so it adds no duration either.
    if (std::fabs(lon) > 3.0 || std::fabs(lat) > 3.0) continue;
    // A pair belongs to the bucket of its later fix, even when the earlier one lies in the bucket
    // before.
    Sums& x = sums[bucket_of(b.timestamp_ms)];
    x.lon += lon;
    x.lat += lat;
    x.rate += rate;
    x.speed += *b.speed;
    x.duration += static_cast<double>(dt);
    ++x.count;
  }
  for (const auto& [key, x] : sums) {
    const double n = static_cast<double>(x.count);
    buckets.emplace(key,
                    GpsMotionBucket{x.lon / n, x.lat / n, x.rate / n, x.speed / n, x.duration});
  }
  return buckets;
}

std::optional<std::string> series_name_of_channel(const Channel& channel,
                                                  const ChannelSeriesMap& series) {
  // The long name is tried first. The answer depends on which keys exist now, so erasing a series
  // can make the same channel resolve to its short name.
  if (series.count(channel.long_name) != 0) return channel.long_name;
  if (series.count(channel.short_name) != 0) return channel.short_name;
  return std::nullopt;
}

std::optional<std::string> pick_unclaimed_channel(const Channel& channel,
                                                  const ChannelSeriesMap& series,
                                                  const ClaimedNames& claimed) {
  // Gives none both for a channel without a series and for a claimed name. Callers that need to
  // tell these apart ask series_name_of_channel as well.
  auto name = series_name_of_channel(channel, series);
  if (!name || claimed.count(*name) != 0) return std::nullopt;
  return name;
}

// Stores the unrotated native samples under a "_Raw" name. It has to run before a rotation is
// committed or channels are withheld, since those overwrite or erase the samples copied here. A
// channel without native samples gets no copy.
void copy_raw_imu_channels(const ChannelRefs& first, const ChannelRefs& second,
                           ChannelSeriesMap& series, const std::vector<NativeChannelSeries>& native,
                           const ClaimedNames& claimed) {
  // The first native series with samples of each index, found in one pass.
  std::unordered_map<std::uint16_t, const NativeChannelSeries*> with_samples;
  for (const auto& n : native)
    if (!n.samples.empty()) with_samples.try_emplace(n.descriptor.index, &n);
  for (const ChannelRefs* list : {&first, &second}) {
    for (const Channel* c : *list) {
      std::string name = series_name_of_channel(*c, series)
                             .value_or(c->long_name.empty() ? c->short_name : c->long_name);
      const auto found = with_samples.find(c->index);
      if (found == with_samples.end()) continue;
      const NativeChannelSeries* n = found->second;
      // Channels sharing a claimed name would overwrite each other's copy, so the descriptor key
      // is appended to keep them apart.
      std::string raw =
          claimed.count(name) != 0 ? name + "_Raw " + n->descriptor.key : name + "_Raw";
      series.insert_or_assign(std::move(raw), n->samples);
    }
  }
}

// Removes the channels from both stores. Erasing native series shifts the ones behind them, so a
// rotation plan made earlier, which holds positions, must not be committed afterwards.
void withhold_imu_channels(const ChannelRefs& channels, ChannelSeriesMap& series,
                           std::vector<NativeChannelSeries>& native) {
  std::unordered_set<std::uint16_t> indices;
  for (const Channel* c : channels) {
    if (const auto name = series_name_of_channel(*c, series)) series.erase(*name);
    indices.insert(c->index);
  }
  std::erase_if(
      native, [&](const NativeChannelSeries& n) { return indices.count(n.descriptor.index) != 0; });
}

// Rotates one sample of channel i. The other two channels are read at the same time, directly or
// by linear interpolation, and there is no result when that is impossible or a value is out of
// range.
std::optional<TimedSample> rotate_imu_sample(const std::array<SeriesRef, 3>& series, int i,
                                             const TimedSample& sample, const Matrix3& W,
                                             const std::array<int, 3>& axis_map, double limit) {
  std::array<double, 3> values{};
  const std::int64_t t = sample.timestamp_ms;
  for (int j = 0; j < 3; ++j) {
    if (j == i) {
      values[j] = sample.value;
      continue;
    }
    const auto& s = *series[j];
    // The binary search needs the series in ascending time order.
    const auto it =
        std::lower_bound(s.begin(), s.end(), t,
                         [](const TimedSample& a, std::int64_t x) { return a.timestamp_ms < x; });
    if (it != s.end() && it->timestamp_ms == t) {
      values[j] = it->value;
      continue;
    }
    // Values are not extrapolated before the first or after the last sample of another channel.
    if (it == s.end() || it == s.begin()) return std::nullopt;
    const TimedSample& before = *(it - 1);
    const std::int64_t step = it->timestamp_ms - before.timestamp_ms;
    // Gaps over 100 ms are too long to interpolate. The step cannot be zero, because t lies
    // strictly between the two times.
    if (step > 100) return std::nullopt;
    // For samples at 10 and 20 ms with t = 15, f is 0.5 and the value is halfway between them.
    const double f = static_cast<double>(t - before.timestamp_ms) / static_cast<double>(step);
    values[j] = before.value + (it->value - before.value) * f;
  }
  for (double v : values)
    if (!std::isfinite(v) || !(std::fabs(v) < limit)) return std::nullopt;
  // The values enter W in channel order, and channel i receives the row named by its axis. With a
  // map of {1, 0, 2}, channel 0 gets the lateral component.
  return TimedSample{
      t, rotate_vector(W, values)[static_cast<std::size_t>(axis_map[static_cast<std::size_t>(i)])]};
}

std::array<std::vector<TimedSample>, 3> rotate_imu_triple(const std::array<SeriesRef, 3>& series,
                                                          const Matrix3& W,
                                                          const std::array<int, 3>& axis_map,
                                                          double limit) {
  std::array<std::vector<TimedSample>, 3> out;
  for (int i = 0; i < 3; ++i) {
    out[i].reserve(series[i]->size());
    // Each channel keeps its own timestamps. Samples that cannot be rotated are left out, so the
    // three results may differ in length.
    for (const auto& s : *series[i])
      if (auto r = rotate_imu_sample(series, i, s, W, axis_map, limit)) out[i].push_back(*r);
  }
  return out;
}

// Computes all new samples without changing either store, so that a failure leaves nothing half
// rotated. The name-keyed and the native series are planned separately, and each must have all
// three channels or none.
std::optional<ImuRotationPlan> plan_imu_rotation(const ImuTriple& triple, const Matrix3& W,
                                                 const ChannelSeriesMap& series,
                                                 const std::vector<NativeChannelSeries>& native,
                                                 const ClaimedNames& claimed) {
  ImuRotationPlan plan;
  std::array<std::optional<std::string>, 3> names;
  bool claimed_mode = false;
  int present = 0;
  for (int i = 0; i < 3; ++i) {
    names[i] = pick_unclaimed_channel(*triple.channels[i], series, claimed);
    if (names[i]) ++present;
    const auto own = series_name_of_channel(*triple.channels[i], series);
    // A shared name mixes several sensors and cannot be rotated. The unit then relies on its
    // native series, and its remaining unshared names are only marked for removal.
    if (own && claimed.count(*own) != 0) claimed_mode = true;
  }
  if (claimed_mode) {
    for (const auto& n : names)
      if (n) plan.removals.push_back(*n);
  } else if (present == 3) {
    std::array<SeriesRef, 3> refs;
    for (int i = 0; i < 3; ++i) refs[i] = &series.at(*names[i]);
    auto rotated = rotate_imu_triple(refs, W, triple.axis_map, triple.limit);
    for (int i = 0; i < 3; ++i)
      if (!covers(rotated[i], *refs[i])) return std::nullopt;
    for (int i = 0; i < 3; ++i) plan.inserts.emplace_back(*names[i], std::move(rotated[i]));
  } else if (present != 0) {
    // One or two axes do not make a vector, so the whole plan fails. With none present, the native
    // series alone can still carry it.
    return std::nullopt;
  }
  std::array<std::size_t, 3> positions{};
  int found = 0;
  for (int i = 0; i < 3; ++i)
    if (native_with_samples(*triple.channels[i], native, &positions[i]) != nullptr) ++found;
  if (found == 3) {
    std::array<SeriesRef, 3> refs;
    for (int i = 0; i < 3; ++i) refs[i] = &native[positions[i]].samples;
    auto rotated = rotate_imu_triple(refs, W, triple.axis_map, triple.limit);
    for (int i = 0; i < 3; ++i)
      if (!covers(rotated[i], *refs[i])) return std::nullopt;
    for (int i = 0; i < 3; ++i)
      plan.native_replacements.emplace_back(positions[i], std::move(rotated[i]));
  } else if (found != 0) {
    return std::nullopt;
  }
  // Removals alone are not enough; a plan needs rotated samples in at least one store.
  if (plan.inserts.empty() && plan.native_replacements.empty()) return std::nullopt;
  return plan;
}

// The positions refer to the native list as it was when the plan was made, so nothing may be
// erased from it or reordered in between.
void commit_imu_rotation(ImuRotationPlan plan, ChannelSeriesMap& series,
                         std::vector<NativeChannelSeries>& native) {
  for (auto& [name, samples] : plan.inserts) series.insert_or_assign(name, std::move(samples));
  for (const auto& name : plan.removals) series.erase(name);
  for (auto& [position, samples] : plan.native_replacements)
    native[position].samples = std::move(samples);
}

// Finds the rotation that brings the first vector of each pair closest to the second in the
// least-squares sense, by Horn's quaternion method. The quaternion is the eigenvector for the
// largest eigenvalue of a symmetric 4 by 4 matrix, found with Jacobi rotations.
Matrix3 horn_rotation(
    const std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>>& pairs) {
  double M[3][3] = {};
  for (const auto& [a, b] : pairs)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) M[i][j] += b[i] * a[j];
  const double xx = M[0][0], xy = M[0][1], xz = M[0][2];
  const double yx = M[1][0], yy = M[1][1], yz = M[1][2];
  const double zx = M[2][0], zy = M[2][1], zz = M[2][2];
  double N[4][4] = {
      {xx + yy + zz, yz - zy, zx - xz, xy - yx},
      {yz - zy, xx - yy - zz, xy + yx, xz + zx},
      {zx - xz, xy + yx, yy - xx - zz, yz + zy},
      {xy - yx, xz + zx, yz + zy, -xx - yy + zz},
  };
  // Collects the Jacobi rotations, so that its columns end up as the eigenvectors of N.
  double V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (int sweep = 0; sweep < 64; ++sweep) {
    const double off = N[0][1] * N[0][1] + N[0][2] * N[0][2] + N[0][3] * N[0][3] +
                       N[1][2] * N[1][2] + N[1][3] * N[1][3] + N[2][3] * N[2][3];
    // Stops when the squared entries above the diagonal have practically vanished. The limit of 64
    // sweeps ends the loop in any case.
    if (off < 1e-30) break;
    for (const auto& pq : kPairs) {
      const int p = pq[0], q = pq[1];
      // A zero entry needs no rotation and would be the divisor in the next line.
      if (N[p][q] == 0.0) continue;
      const double theta = (N[q][q] - N[p][p]) / (2.0 * N[p][q]);
      // The smaller of the two possible tangents, which keeps the angle within 45 degrees. Equal
      // diagonal entries give a magnitude of 1, and c is then about 0.707.
      const double t =
          std::copysign(1.0, theta) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      const double c = 1.0 / std::sqrt(t * t + 1.0);
      const double s = t * c;
      // The column pass and the row pass together clear N[p][q] and keep N symmetric, so both must
      // finish before the next pair is handled.
      for (int k = 0; k < 4; ++k) {  // columns p and q
        const double np = N[k][p], nq = N[k][q];
        N[k][p] = c * np - s * nq;
        N[k][q] = s * np + c * nq;
      }
      for (int k = 0; k < 4; ++k) {  // rows p and q
        const double np = N[p][k], nq = N[q][k];
        N[p][k] = c * np - s * nq;
        N[q][k] = s * np + c * nq;
      }
      for (int k = 0; k < 4; ++k) {
        const double vp = V[k][p], vq = V[k][q];
        V[k][p] = c * vp - s * vq;
        V[k][q] = s * vp + c * vq;
      }
    }
  }
  int k = 0;
  // Picks the largest diagonal entry, and the later one on a tie.
  if (total_less_equal(N[0][0], N[1][1])) k = 1;
  if (total_less_equal(N[k][k], N[2][2])) k = 2;
  if (total_less_equal(N[k][k], N[3][3])) k = 3;
  const double q0 = V[0][k], q1 = V[1][k], q2 = V[2][k], q3 = V[3][k];
  Matrix3 W;
  // M was summed with the target vector first, so the quaternion turns b onto a. These rows are
  // the transpose of its usual matrix, which makes W turn a onto b.
  W[0] = {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 + q0 * q3), 2 * (q1 * q3 - q0 * q2)};
  W[1] = {2 * (q1 * q2 - q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 + q0 * q1)};
  W[2] = {2 * (q1 * q3 + q0 * q2), 2 * (q2 * q3 - q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3};
  return W;
}

namespace {

// One half second seen from both sides: a is the sensor's mean in channel order, b the GPS
// reference in vehicle axes, both in g.
struct MatchedBucket {
  std::array<double, 3> a{};
  std::array<double, 3> b{};
  double speed = 0.0;
  double duration = 0.0;
};

// Steps 5 to 8 of a unit with a complete accelerometer triple: the rotation,
// or none when it cannot be measured or fails its checks.
std::optional<Matrix3> measure_rotation(const ImuTriple& accel, const ChannelSeriesMap& series,
                                        const std::vector<NativeChannelSeries>& native,
                                        const ClaimedNames& claimed,
                                        const std::map<std::int64_t, GpsMotionBucket>& gps) {
  // Native samples are used only if all three channels have them. Otherwise all three come from
  // the named series, so the two sources are not mixed within one vector.
  std::array<SeriesRef, 3> samples{};
  bool all_native = true;
  for (int i = 0; i < 3; ++i) {
    const NativeChannelSeries* n = native_with_samples(*accel.channels[i], native);
    if (n == nullptr) {
      all_native = false;
      break;
    }
    samples[i] = &n->samples;
  }
  if (!all_native) {
    for (int i = 0; i < 3; ++i) {
      const auto name = pick_unclaimed_channel(*accel.channels[i], series, claimed);
      if (!name) return std::nullopt;
      samples[i] = &series.at(*name);
    }
  }
  struct AxisSums {
    std::array<double, 3> sum{};
    std::array<std::uint64_t, 3> count{};
  };
  std::map<std::int64_t, AxisSums> sensor;
  for (int i = 0; i < 3; ++i)
    for (const auto& s : *samples[i]) {
      // Written as a negation so that NaN is dropped along with readings of 16 and above.
      if (!(std::fabs(s.value) < 16.0)) continue;
      AxisSums& b = sensor[bucket_of(s.timestamp_ms)];
      b.sum[i] += s.value;
      ++b.count[i];
    }
  std::vector<MatchedBucket> matched;
  for (const auto& [key, b] : sensor) {
    const auto g = gps.find(key);
    // A bucket counts only when GPS covers it and all three axes have samples there.
    if (g == gps.end() || b.count[0] == 0 || b.count[1] == 0 || b.count[2] == 0) continue;
    MatchedBucket m;
    for (int i = 0; i < 3; ++i) m.a[i] = mean_of_pair({b.sum[i], b.count[i]}).first;
    // The third component is the reference for gravity: a level vehicle is expected to read -1 g
    // on its vertical axis.
    m.b = {g->second.longitudinal_g, g->second.lateral_g, -1.0};
    m.speed = g->second.speed;
    m.duration = g->second.duration_ms;
    matched.push_back(m);
  }
  std::vector<const MatchedBucket*> moving;
  double duration = 0.0;
  for (const auto& m : matched)
    if (m.speed > 5.0) {
      moving.push_back(&m);
      duration += m.duration;
    }
  // Needs 60 s of GPS time at speeds above 5. At one fix every 100 ms, a full bucket adds 500 ms,
  // so that takes 120 buckets.
  if (moving.empty() || duration < 60'000.0) return std::nullopt;
  for (int c = 0; c < 2; ++c) {
    std::vector<double> v;
    for (const auto* m : moving) v.push_back(m->b[c]);
    // Without enough variation in both braking and cornering, the heading of the sensor cannot be
    // told from the data.
    if (!(population_std(v) >= 0.08)) return std::nullopt;
  }
  std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> pairs;
  pairs.reserve(matched.size());
  // The fit uses the slow buckets too, since they still show the direction of gravity. The motion
  // checks use the moving ones only.
  for (const auto& m : matched) pairs.emplace_back(m.a, m.b);
  const Matrix3 W = horn_rotation(pairs);
  for (int c = 0; c < 2; ++c) {
    std::vector<double> x, y;
    for (const auto* m : moving) {
      x.push_back(m->b[c]);
      y.push_back(rotate_vector(W, m->a)[c]);
    }
    const Regression r = regress(x, y);
    // The rotated sensor must follow GPS in size and in shape. A slope of 0.5 would mean it reads
    // half the GPS acceleration, and the rotation is refused.
    if (!(r.slope >= 0.8 && r.slope < 1.2 && r.r >= 0.85)) return std::nullopt;
  }
  double gravity = 0.0;
  for (const auto& m : matched) gravity += rotate_vector(W, m.a)[2];
  gravity /= static_cast<double>(matched.size());
  // The mean vertical reading must lie between -1.08 and -0.92 g.
  if (!(std::fabs(gravity + 1.0) < 0.08)) return std::nullopt;
  return W;
}

// Checks the rotated gyroscope against GPS: yaw must follow the heading rate, while roll and pitch
// must stay small. Too little data counts as a failure.
bool gyroscope_check(const std::array<SeriesRef, 3>& rotated, const std::array<int, 3>& axis_map,
                     const std::map<std::int64_t, GpsMotionBucket>& gps) {
  std::array<std::vector<std::pair<double, double>>, 3> lists;
  double yaw_duration = 0.0;
  auto moving_bucket = [&](std::int64_t key) -> const GpsMotionBucket* {
    const auto it = gps.find(key);
    return it != gps.end() && it->second.speed > 5.0 ? &it->second : nullptr;
  };
  for (int i = 0; i < 3; ++i) {
    const int axis = axis_map[static_cast<std::size_t>(i)];
    const auto& s = *rotated[i];
    if (axis != 2) {
      double sq = 0.0;
      std::uint64_t n = 0;
      for (const auto& x : s)
        if (moving_bucket(bucket_of(x.timestamp_ms)) != nullptr) {
          sq += x.value * x.value;
          ++n;
        }
      // Roll and pitch may have a root mean square of at most 10 while moving. The test for zero
      // samples comes first, to avoid dividing by zero.
      if (n == 0 || std::sqrt(sq / static_cast<double>(n)) > 10.0) return false;
    }
    std::map<std::int64_t, MeanPair> buckets;
    for (const auto& x : s) {
      if (!std::isfinite(x.value)) continue;
      auto& b = buckets[bucket_of(x.timestamp_ms)];
      b.first += x.value;
      ++b.second;
    }
    for (const auto& [key, b] : buckets) {
      const GpsMotionBucket* g = moving_bucket(key);
      if (g == nullptr) continue;
      // Lists are indexed by vehicle axis, not by channel, and pair the GPS heading rate with the
      // gyroscope mean of the same half second.
      lists[static_cast<std::size_t>(axis)].emplace_back(g->heading_rate, mean_of_pair(b).first);
      if (axis == 2) yaw_duration += g->duration_ms;
    }
  }
  if (yaw_duration < 60'000.0) return false;
  std::vector<double> x, y;
  for (const auto& [gx, gy] : lists[2]) {
    x.push_back(gx);
    y.push_back(gy);
  }
  if (x.empty() || !(population_std(x) >= 3.0)) return false;
  const Regression r = regress(x, y);
  // The intercept is the yaw reading at zero heading rate, so this also bounds a constant offset
  // of the sensor.
  if (!(r.slope >= 0.7 && r.slope < 1.3 && r.r >= 0.85 && std::fabs(r.intercept) <= 2.0))
    return false;
  for (int axis = 0; axis < 2; ++axis) {
    if (lists[axis].empty()) return false;
    double mean = 0.0;
    for (const auto& p : lists[axis]) mean += p.second;
    mean /= static_cast<double>(lists[axis].size());
    // A constant offset in roll or pitch is refused here, even when it is small enough to pass the
    // root mean square test.
    if (!(std::fabs(mean) <= 2.0)) return false;
  }
  return true;
}

// Names that several channels map to while one of them is an inertial axis:
// such a series mixes sensors, and is removed once the units are mounted.
ClaimedNames shared_inertial_names(const std::vector<Channel>& channels,
                                   const ChannelSeriesMap& series) {
  ClaimedNames claimed;
  if (channels.empty() || series.empty()) return claimed;
  std::unordered_map<std::string, std::pair<int, bool>> seen;
  for (const auto& c : channels) {
    const auto name = series_name_of_channel(c, series);
    if (!name) continue;
    auto& e = seen[*name];
    ++e.first;
    if (is_imu_axis_code(c.some_id)) e.second = true;
  }
  for (const auto& [name, e] : seen)
    if (e.first > 1 && e.second) claimed.insert(name);
  return claimed;
}

using UnitId = std::optional<std::uint32_t>;  // the source id of the unit's native series

struct InertialChannel {
  const Channel* channel = nullptr;
  UnitId unit;
};

// The inertial axis channels, each with the source id of its native series.
std::vector<InertialChannel> inertial_channels(const std::vector<Channel>& channels,
                                               const std::vector<NativeChannelSeries>& native) {
  // When several native series share an index, the first one decides which unit the channel
  // belongs to.
  std::unordered_map<std::uint16_t, std::uint32_t> source_of_index;
  for (const auto& n : native)
    source_of_index.try_emplace(n.descriptor.index, n.descriptor.source_id);
  std::vector<InertialChannel> inertial;
  for (const auto& c : channels) {
    if (!is_imu_axis_code(c.some_id)) continue;
    const auto found = source_of_index.find(c.index);
    inertial.push_back({&c, found == source_of_index.end() ? UnitId{} : UnitId(found->second)});
  }
  return inertial;
}

// The distinct units, absent first, then by ascending source id.
std::vector<UnitId> inertial_units(const std::vector<InertialChannel>& inertial) {
  // An empty optional sorts before any value, which puts the absent unit first.
  const std::set<UnitId> distinct = [&] {
    std::set<UnitId> d;
    for (const auto& i : inertial) d.insert(i.unit);
    return d;
  }();
  return {distinct.begin(), distinct.end()};
}

bool has_code(std::span<const std::uint16_t> codes, std::uint16_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

struct UnitChannels {
  ChannelRefs accel;
  ChannelRefs gyro;
};

template <class InUnit>
UnitChannels unit_channels(const std::vector<InertialChannel>& inertial, InUnit in_unit) {
  UnitChannels out;
  for (const auto& i : inertial) {
    if (!in_unit(i.unit)) continue;
    if (has_code(kAccelCodes, i.channel->some_id)) out.accel.push_back(i.channel);
    if (has_code(kGyroCodes, i.channel->some_id)) out.gyro.push_back(i.channel);
  }
  return out;
}

// The mounting of every inertial unit: each unit's axis channels are rotated
// into the vehicle frame when its accelerometer rotation can be measured
// against the GPS motion, and withheld (with the warning) when not.
class MountingEstimate {
 public:
  MountingEstimate(ChannelSeriesMap& series, std::vector<NativeChannelSeries>& native,
                   ClaimedNames claimed)
      : series_(series), native_(native), claimed_(std::move(claimed)) {}

  // Past kMaxImuUnits (a crafted recording) the remaining units are withheld
  // together instead of being measured one by one, which would cost
  // (units x native series).
  void withhold_surplus_units(std::vector<UnitId>& units,
                              const std::vector<InertialChannel>& inertial) {
    constexpr std::size_t kMaxImuUnits = 16;
    if (units.size() <= kMaxImuUnits) return;
    // The units are sorted, so the absent unit, if there is one, stays among the first 16. The
    // rest must be copied before the list is cut below.
    const std::set<UnitId> rest(units.begin() + kMaxImuUnits, units.end());
    const UnitChannels surplus =
        unit_channels(inertial, [&](const UnitId& u) { return rest.count(u) != 0; });
    withhold_with_raw_copies(surplus);
    units.resize(kMaxImuUnits);
  }

  // Decides the fate of one unit. A complete accelerometer triple goes on to be measured, a
  // repeated code or an unknown source withholds the unit, and an incomplete triple withholds it
  // unless no triple can be formed at all.
  void mount_unit(const UnitChannels& unit, bool unit_has_source, const ChannelRefs& without_source,
                  const std::map<std::int64_t, GpsMotionBucket>& gps) {
    const ImuTriple gyro_triple =
        select_imu_triple(unit.gyro, kGyroCodes, classify_gyroscope_axis, 2000.0);
    const ImuTriple accel_triple =
        select_imu_triple(unit.accel, kAccelCodes, classify_accelerometer_axis, 16.0);
    if (!unit_has_source || accel_triple.status == ImuTripleStatus::Duplicate) {
      withhold_with_raw_copies(unit);
      return;
    }
    if (accel_triple.status == ImuTripleStatus::Missing) {
      if (!holds_no_triple(unit, gyro_triple, without_source)) withhold_with_raw_copies(unit);
      return;
    }
    // Copied before rotating, because a committed rotation replaces the native samples.
    copy_raw_imu_channels(unit.accel, unit.gyro, series_, native_, claimed_);
    rotate_unit(unit, accel_triple, gyro_triple, gps);
  }

  // Drops the mixed series of shared names; the warning is due when anything
  // was withheld or dropped.
  std::optional<std::string> finish() {
    // Shared names go last. Erased earlier, their channels would resolve to another name or none,
    // and the planning step would no longer notice that they are claimed.
    for (const auto& name : claimed_) warn_ |= series_.erase(name) != 0;
    if (!warn_) return std::nullopt;
    return std::string(kMountingWarning);
  }

 private:
  void withhold(const ChannelRefs& refs) {
    withhold_imu_channels(refs, series_, native_);
    // Set even for an empty list, so a call always makes the warning due.
    warn_ = true;
  }

  void withhold_with_raw_copies(const UnitChannels& unit) {
    // The copies come first, since withholding erases the native series they are taken from.
    copy_raw_imu_channels(unit.accel, unit.gyro, series_, native_, claimed_);
    withhold(unit.accel);
    withhold(unit.gyro);
  }

  // A unit without an accelerometer triple is left alone only when neither
  // triple can be formed, even with the axis channels of no unit added.
  static bool holds_no_triple(const UnitChannels& unit, const ImuTriple& gyro_triple,
                              const ChannelRefs& without_source) {
    if (gyro_triple.status != ImuTripleStatus::Missing) return false;
    if (without_source.empty()) return true;
    ChannelRefs accel = unit.accel, gyro = unit.gyro;
    // The channels of no unit are added to both lists unsorted; select_imu_triple picks out the
    // ones whose codes it looks for.
    accel.insert(accel.end(), without_source.begin(), without_source.end());
    gyro.insert(gyro.end(), without_source.begin(), without_source.end());
    return select_imu_triple(accel, kAccelCodes, classify_accelerometer_axis, 16.0).status ==
               ImuTripleStatus::Missing &&
           select_imu_triple(gyro, kGyroCodes, classify_gyroscope_axis, 2000.0).status ==
               ImuTripleStatus::Missing;
  }

  void rotate_unit(const UnitChannels& unit, const ImuTriple& accel_triple,
                   const ImuTriple& gyro_triple,
                   const std::map<std::int64_t, GpsMotionBucket>& gps) {
    // Measures on the samples as they are, so it must run before the accelerometer is rotated. If
    // no rotation or plan results, both sensors are withheld.
    const auto W = measure_rotation(accel_triple, series_, native_, claimed_, gps);
    auto accel_plan =
        W ? plan_imu_rotation(accel_triple, *W, series_, native_, claimed_) : std::nullopt;
    if (!accel_plan) {
      withhold(unit.accel);
      withhold(unit.gyro);
      return;
    }
    commit_imu_rotation(std::move(*accel_plan), series_, native_);
    if (gyro_triple.status != ImuTripleStatus::Complete) {
      if (!unit.gyro.empty()) withhold(unit.gyro);
      return;
    }
    // The gyroscope is turned by the accelerometer's rotation, as it has no gravity reference of
    // its own. If it fails from here on, it alone is withheld and the rotated accelerometer stays.
    auto gyro_plan = plan_imu_rotation(gyro_triple, *W, series_, native_, claimed_);
    if (!gyro_plan) {
      withhold(unit.gyro);
      return;
    }
    std::array<SeriesRef, 3> rotated{};
    // The check runs on the planned samples before they are committed, taking the named series if
    // the plan has them and the native ones otherwise.
    for (int i = 0; i < 3; ++i)
      rotated[i] = gyro_plan->inserts.empty() ? &gyro_plan->native_replacements[i].second
                                              : &gyro_plan->inserts[i].second;
    if (gyroscope_check(rotated, gyro_triple.axis_map, gps)) {
      commit_imu_rotation(std::move(*gyro_plan), series_, native_);
    } else {
      withhold(unit.gyro);
    }
  }

  // Both stores belong to the caller and are changed in place, so they must outlive this object.
  ChannelSeriesMap& series_;
  std::vector<NativeChannelSeries>& native_;
  ClaimedNames claimed_;
  bool warn_ = false;
};

}  // namespace

std::optional<std::string> estimate_logger_mounting(const std::vector<Channel>& channels,
                                                    ChannelSeriesMap& series,
                                                    std::vector<NativeChannelSeries>& native,
                                                    const std::vector<GPSPoint>& points) {
  // The shared names are determined once, before any series is erased, since later removals would
  // change how channels resolve.
  MountingEstimate mounting(series, native, shared_inertial_names(channels, series));
  // The entries point into channels, which must therefore stay unchanged until the end.
  const std::vector<InertialChannel> inertial = inertial_channels(channels, native);
  std::vector<UnitId> units = inertial_units(inertial);
  mounting.withhold_surplus_units(units, inertial);

  // With any unit known by its source, axis channels of no unit belong to none.
  const bool any_source =
      std::any_of(units.begin(), units.end(), [](const UnitId& u) { return u.has_value(); });
  const ChannelRefs without_source = [&] {
    ChannelRefs refs;
    if (any_source)
      for (const auto& i : inertial)
        if (!i.unit) refs.push_back(i.channel);
    return refs;
  }();
  // Computed once for all units, and not at all when there is no inertial channel.
  const auto gps =
      units.empty() ? std::map<std::int64_t, GpsMotionBucket>{} : gps_motion_buckets(points);
  for (const UnitId& unit : units) {
    const UnitChannels channels_of_unit =
        unit_channels(inertial, [&](const UnitId& u) { return u == unit; });
    // If no unit has a source id, all inertial channels form one absent unit, which is measured as
    // if its source were known.
    mounting.mount_unit(channels_of_unit, !any_source || unit.has_value(), without_source, gps);
  }
  return mounting.finish();
}

}  // namespace telemetry::xrk
