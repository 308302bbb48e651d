/*
 * Exercises the mounting estimation from its smallest steps up to the whole run: matching channels
 * to axes, turning GPS fixes into motion buckets, rotating a sample, planning map and native
 * changes, and recovering a rotation from vector pairs. The last tests feed complete synthetic
 * drives through the estimation. Those drives start from known vehicle-frame motion and turn it
 * into sensor readings with the transpose of a chosen W, so a correct run must give the original
 * motion back. Channel references are plain pointers into vectors owned by each test, so those
 * vectors have to stay in place while a triple or reference list is used.
 */
#include "parsers/xrk/orientation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telemetry::xrk {
namespace {

Channel chan(std::string short_name, std::string long_name, std::uint16_t code,
             std::uint16_t index) {
  Channel c;
  c.short_name = std::move(short_name);
  c.long_name = std::move(long_name);
  // The axis codes handed to select_imu_triple are compared with this field, while index ties a
  // channel to its native series.
  c.some_id = code;
  c.index = index;
  return c;
}

ChannelRefs refs(const std::vector<Channel>& v) {
  ChannelRefs out;
  // Takes addresses inside v, so the list is valid only until v is resized or destroyed; the tests
  // build a new one after each change to their vector.
  for (const auto& c : v) out.push_back(&c);
  return out;
}

const Matrix3 kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

TEST(Mounting, AxisClassifiersAndTriples) {
  // The text holds both "Lon" and "Lat"; the longitudinal match wins and gives axis 0.
  EXPECT_EQ(classify_accelerometer_axis("Acc LonLat").axis, 0);
  EXPECT_FALSE(classify_accelerometer_axis("Acc1").matched);
  EXPECT_TRUE(classify_gyroscope_axis("PTCH rate").matched);
  EXPECT_EQ(classify_gyroscope_axis("PTCH rate").axis, 1);

  std::vector<Channel> named = {chan("A", "LateralAcc", 4355, 1), chan("B", "VerticalAcc", 4483, 2),
                                chan("C", "InlineAcc", 4611, 3)};
  const auto t =
      select_imu_triple(refs(named), {4355, 4483, 4611}, classify_accelerometer_axis, 16.0);
  EXPECT_EQ(t.status, ImuTripleStatus::Complete);
  // Channels stay in code order and the map tells what each one carries: lateral (1), vertical
  // (2), inline (0).
  EXPECT_EQ(t.axis_map, (std::array<int, 3>{1, 2, 0}));
  std::vector<Channel> plain = {chan("Acc1", "", 4355, 1), chan("Acc2", "", 4483, 2),
                                chan("Acc3", "", 4611, 3)};
  EXPECT_EQ(select_imu_triple(refs(plain), {4355, 4483, 4611}, classify_accelerometer_axis, 16.0)
                .axis_map,
            (std::array<int, 3>{0, 1, 2}));
  // Two names claim the lateral axis, so the names cannot form a permutation and the map falls
  // back to 0, 1, 2, just as it does for names that say nothing.
  std::vector<Channel> same_axis = {chan("A", "LatAcc", 4355, 1), chan("B", "LatAcc2", 4483, 2),
                                    chan("C", "VerAcc", 4611, 3)};
  EXPECT_EQ(
      select_imu_triple(refs(same_axis), {4355, 4483, 4611}, classify_accelerometer_axis, 16.0)
          .axis_map,
      (std::array<int, 3>{0, 1, 2}));
  // A fourth channel repeats code 4355. The erase further down leaves only Acc1, so two codes then
  // have no channel.
  plain.push_back(chan("Dup", "", 4355, 4));
  EXPECT_EQ(
      select_imu_triple(refs(plain), {4355, 4483, 4611}, classify_accelerometer_axis, 16.0).status,
      ImuTripleStatus::Duplicate);
  plain.erase(plain.begin() + 1, plain.end());
  EXPECT_EQ(
      select_imu_triple(refs(plain), {4355, 4483, 4611}, classify_accelerometer_axis, 16.0).status,
      ImuTripleStatus::Missing);
}

// Fixes on a straight line at constant speed, so each test changes only the field it is about.
std::vector<GPSPoint> fixes_every(std::int64_t step, int count) {
  std::vector<GPSPoint> out;
  for (int i = 0; i < count; ++i) {
    GPSPoint p;
    p.timestamp_ms = i * step;
    p.speed = 20.0;
    p.heading = 0.0;
    out.push_back(p);
  }
  return out;
}

TEST(Mounting, GpsBuckets) {
  // 10 Hz: m = 100, gap limit 300 ms, so a 301 ms step is not used.
  auto ten_hz = fixes_every(100, 10);
  // The ten fixes span nine steps of 100 ms; the extra fix at 1201 ms adds a step that must not
  // count, which leaves 900 ms.
  ten_hz.push_back(ten_hz.back());
  ten_hz.back().timestamp_ms += 301;
  const auto b = gps_motion_buckets(ten_hz);
  double duration = 0.0;
  for (const auto& [k, v] : b) duration += v.duration_ms;
  EXPECT_EQ(duration, 900.0);

  // 1 Hz: m = 1000, limit 2000 ms (3000 capped).
  auto one_hz = fixes_every(1000, 4);
  // The last step becomes 1900 ms, still under the limit, so all three steps count and each lands
  // in a bucket of its own.
  one_hz[3].timestamp_ms = 3900;
  EXPECT_EQ(gps_motion_buckets(one_hz).size(), 3u);

  std::vector<GPSPoint> turn = fixes_every(100, 2);
  for (auto& p : turn) p.speed = 1.0;
  // Crossing north: 350 to 10 degrees is a turn of +20, not -340, and over 0.1 s that makes 200
  // deg/s.
  turn[0].heading = 350.0;
  turn[1].heading = 10.0;
  // Negative times check the floor in the key: the later fix at -1000 ms gives -2, while -1100 ms
  // would give -3.
  turn[0].timestamp_ms = -1100;
  turn[1].timestamp_ms = -1000;
  const auto t = gps_motion_buckets(turn);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.begin()->first, -2);
  EXPECT_DOUBLE_EQ(t.begin()->second.heading_rate, 200.0);

  // 15 m/s gained in 0.5 s is 30 m/s², or 3.06 g; the step is dropped and no bucket is created for
  // it.
  std::vector<GPSPoint> hard = fixes_every(500, 2);
  hard[0].speed = 20.0;
  hard[1].speed = 35.0;  // 3.06 g
  EXPECT_TRUE(gps_motion_buckets(hard).empty());
  auto no_fix = fixes_every(100, 5);
  for (auto& p : no_fix) p.fix = 1;
  EXPECT_TRUE(gps_motion_buckets(no_fix).empty());
}

TEST(Mounting, RotatingOneSample) {
  const std::vector<TimedSample> a = {{0, 1.0}, {100, 2.0}, {201, 3.0}};
  const std::vector<TimedSample> b = {{0, 10.0}, {100, 20.0}, {201, 30.0}};
  const std::vector<TimedSample> c = {{50, 5.0}, {150, 6.0}};
  const std::array<SeriesRef, 3> s = {&a, &b, &c};
  const std::array<int, 3> axes = {0, 1, 2};
  const auto r =
      rotate_imu_sample(s, 2, c[0], kIdentity, axes, 16.0);  // a and b interpolate to 1.5 and 15
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (TimedSample{50, 5.0}));
  // With c first, a sample of a at 0 ms has no partner in c, which starts at 50 ms; values are not
  // extrapolated.
  const std::array<SeriesRef, 3> s2 = {&c, &a, &a};
  EXPECT_EQ(rotate_imu_sample(s2, 1, a[0], kIdentity, axes, 16.0),
            std::nullopt);  // before c's first sample
  const auto mid = rotate_imu_sample(s2, 0, c[0], kIdentity, axes, 16.0);
  ASSERT_TRUE(mid);
  EXPECT_EQ(*mid, (TimedSample{50, 5.0}));
  // At 150 ms, a would have to be interpolated between 100 and 201 ms. The 100 ms step used above
  // is still accepted, so the longest usable gap lies between the two.
  EXPECT_FALSE(rotate_imu_sample(s2, 0, c[1], kIdentity, axes, 16.0));  // the 101 ms step of a
  const std::vector<TimedSample> sixteen = {{50, 16.0}};
  const std::vector<TimedSample> almost = {{50, 15.999}};
  // The limit itself counts as out of range: 16.0 is refused and 15.999 passes. The other two
  // series have a sample at exactly 50 ms, so only the limit decides.
  EXPECT_FALSE(rotate_imu_sample({&sixteen, &c, &c}, 0, sixteen[0], kIdentity, axes, 16.0));
  EXPECT_TRUE(rotate_imu_sample({&almost, &c, &c}, 0, almost[0], kIdentity, axes, 16.0));
}

TEST(Mounting, NamesRawCopiesAndWithholding) {
  ChannelSeriesMap m;
  m["Long"] = {{0, 1}};
  m["Short"] = {{0, 2}};
  const Channel both = chan("Short", "Long", 4355, 7);
  EXPECT_EQ(series_name_of_channel(both, m), "Long");
  // A claimed long name yields nothing, even though "Short" is also in the map; there is no
  // fallback to the other name.
  EXPECT_FALSE(pick_unclaimed_channel(both, m, {"Long"}));

  std::vector<NativeChannelSeries> native(3);
  native[0].descriptor.index = 7;
  native[0].descriptor.key = "aim:7:31";
  native[0].samples = {{0, 9}};
  native[1].descriptor.index = 7;
  native[2].descriptor.index = 8;
  native[2].descriptor.key = "aim:0:8";
  native[2].samples = {{0, 3}};
  const std::vector<Channel> list = {chan("InlineAcc", "InlineAcc", 4355, 7),
                                     chan("AccX", "", 4483, 8)};
  // The map holds neither channel name, so both copies come from the native samples. Copying has
  // to come before withholding, which erases the native entries read here.
  copy_raw_imu_channels({&list[0]}, {&list[1]}, m, native, {"InlineAcc"});
  EXPECT_EQ(m.at("InlineAcc_Raw aim:7:31"), (std::vector<TimedSample>{{0, 9}}));
  EXPECT_EQ(m.at("AccX_Raw"), (std::vector<TimedSample>{{0, 3}}));

  // Only the series the channel resolves to, "Long", leaves the map. Both native entries with
  // index 7 go, including the one without samples.
  withhold_imu_channels({&both}, m, native);
  EXPECT_EQ(m.count("Long"), 0u);
  EXPECT_EQ(m.count("Short"), 1u);
  ASSERT_EQ(native.size(), 1u);
  EXPECT_EQ(native[0].descriptor.index, 8);
}

TEST(Mounting, PlanRules) {
  const std::vector<Channel> list = {chan("X", "AccX", 4355, 1), chan("Y", "AccY", 4483, 2),
                                     chan("Z", "AccZ", 4611, 3)};
  ImuTriple triple =
      select_imu_triple(refs(list), {4355, 4483, 4611}, classify_accelerometer_axis, 16.0);
  std::vector<TimedSample> flat;
  for (int t = 0; t < 1000; ++t) flat.push_back({t * 10, 0.5});
  // AccZ is in neither the map nor the native list, and a rotation needs all three axes, so no
  // plan is made.
  ChannelSeriesMap two;
  two["AccX"] = flat;
  two["AccY"] = flat;
  std::vector<NativeChannelSeries> none;
  EXPECT_FALSE(plan_imu_rotation(triple, kIdentity, two, none, {}));

  std::vector<NativeChannelSeries> natives(3);
  for (int i = 0; i < 3; ++i) {
    natives[i].descriptor.index = static_cast<std::uint16_t>(i + 1);
    natives[i].samples = flat;
  }
  // The map again lacks AccZ, but the native series are complete, so the plan rests on them. AccY
  // cannot be rotated in the map and is removed; AccX is claimed and stays untouched. Without
  // native series the same map gives no plan.
  ChannelSeriesMap claimed_map;
  claimed_map["AccX"] = flat;
  claimed_map["AccY"] = flat;
  const auto plan = plan_imu_rotation(triple, kIdentity, claimed_map, natives, {"AccX"});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->inserts.empty());
  EXPECT_EQ(plan->removals, std::vector<std::string>{"AccY"});
  EXPECT_EQ(plan->native_replacements.size(), 3u);
  EXPECT_FALSE(plan_imu_rotation(triple, kIdentity, claimed_map, none, {"AccX"}));

  // Coverage: 900 of 1000 samples pass, 899 do not.
  for (auto [valid, ok] : {std::pair{900, true}, std::pair{899, false}}) {
    ChannelSeriesMap m;
    std::vector<TimedSample> x = flat;
    // 20.0 lies beyond the triple's limit of 16, so the samples from index valid onwards are lost.
    for (int i = valid; i < 1000; ++i) x[static_cast<std::size_t>(i)].value = 20.0;
    m["AccX"] = x;
    m["AccY"] = flat;
    m["AccZ"] = flat;
    const auto p = plan_imu_rotation(triple, kIdentity, m, none, {});
    EXPECT_EQ(p.has_value(), ok) << valid;
  }
}

TEST(Mounting, HornRecoversARotation) {
  // A logger mounted upside down and turned by 90 degrees: vehicle = W * sensor.
  const Matrix3 W = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
  std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> pairs;
  for (int i = 0; i < 50; ++i) {
    // Different frequencies in x and y spread the vectors in several directions, which fixes the
    // rotation uniquely. For i = 0, b = (0, 0.4, -1) gives a = (0.4, 0, 1).
    const std::array<double, 3> b = {0.3 * std::sin(i * 0.7), 0.4 * std::cos(i * 1.3), -1.0};
    std::array<double, 3> a{};
    for (int s = 0; s < 3; ++s)
      for (int v = 0; v < 3; ++v) a[s] += W[v][s] * b[v];  // sensor = W^T * vehicle
    pairs.emplace_back(a, b);
  }
  const Matrix3 found = horn_rotation(pairs);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(found[r][c], W[r][c], 1e-9) << r << "," << c;
}

// Two minutes of driving with changing speed and heading, at 10 Hz GPS and a
// 100 Hz inertial unit mounted with rotation W (vehicle = W * sensor).
struct Drive {
  std::vector<GPSPoint> fixes;
  std::array<std::vector<TimedSample>, 3> vehicle_accel;
  std::array<std::vector<TimedSample>, 3> sensor_accel;
  std::array<std::vector<TimedSample>, 3> sensor_gyro;
};

// Speed and yaw rate are closed formulas, so the exact accelerations are known at each sample and
// serve as the expected values.
Drive drive(const Matrix3& W) {
  Drive d;
  auto speed = [](double t) { return 25.0 + 8.0 * std::sin(2 * M_PI * t / 20.0); };
  auto yaw_rate = [](double t) { return 20.0 * std::sin(2 * M_PI * t / 15.0); };  // deg/s
  double heading = 0.0;
  for (int ms = 0; ms <= 120'000; ms += 10) {
    const double t = ms / 1000.0;
    if (ms % 100 == 0) {
      GPSPoint p;
      p.timestamp_ms = ms;
      p.speed = speed(t);
      p.heading = std::fmod(heading + 360.0, 360.0);
      p.fix = 3;
      d.fixes.push_back(p);
    }
    // Midpoint integration over the 10 ms step. It runs after the fix is stored, so a fix at time
    // t carries the heading of time t.
    heading += yaw_rate(t + 0.005) * 0.01;
    // Derivative of the speed formula in g, peaking at about 0.26; the next line is yaw rate in
    // rad/s times speed, also in g. Changing either formula above means changing these with it.
    const double lon = 8.0 * 2 * M_PI / 20.0 * std::cos(2 * M_PI * t / 20.0) / 9.81;
    const double lat = yaw_rate(t) * M_PI / 180.0 * speed(t) / 9.81;
    // Gravity appears as -1 g on the vertical axis, the sign the rotated VerticalAcc is checked
    // against.
    const std::array<double, 3> vehicle = {lon, lat, -1.0};
    const std::array<double, 3> rates = {0.0, 0.0, yaw_rate(t)};
    for (int s = 0; s < 3; ++s) {
      double a = 0.0, g = 0.0;
      for (int v = 0; v < 3; ++v) {
        a += W[v][s] * vehicle[v];
        g += W[v][s] * rates[v];
      }
      d.sensor_accel[s].push_back({ms, a});
      d.sensor_gyro[s].push_back({ms, g});
      d.vehicle_accel[s].push_back({ms, vehicle[s]});
    }
  }
  return d;
}

std::vector<Channel> imu_channels() {
  return {chan("AccX", "InlineAcc", 4355, 1),   chan("AccY", "LateralAcc", 4483, 2),
          chan("AccZ", "VerticalAcc", 4611, 3), chan("GyrX", "RollRate", 4357, 4),
          chan("GyrY", "PitchRate", 4485, 5),   chan("GyrZ", "YawRate", 4613, 6)};
}

TEST(Mounting, RotatesAMeasuredLoggerIntoTheVehicleFrame) {
  const Matrix3 W = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
  const Drive d = drive(W);
  const auto channels = imu_channels();
  ChannelSeriesMap m;
  for (int s = 0; s < 3; ++s) {
    // The names do not yet fit the contents: with this W, "InlineAcc" starts with the lateral
    // acceleration and "VerticalAcc" with +1 g.
    m[channels[s].long_name] = d.sensor_accel[s];
    m[channels[3 + s].long_name] = d.sensor_gyro[s];
  }
  std::vector<NativeChannelSeries> native;
  EXPECT_FALSE(estimate_logger_mounting(channels, m, native, d.fixes));
  const auto& lon = m.at("InlineAcc");
  // Rotation may drop samples but must keep at least nine tenths. The index comparison below also
  // relies on none being lost before the compared position.
  ASSERT_GE(lon.size(), d.vehicle_accel[0].size() * 9 / 10);
  for (std::size_t i = 0; i < lon.size(); i += 997) {
    EXPECT_NEAR(lon[i].value, d.vehicle_accel[0][i].value, 1e-4);
    EXPECT_NEAR(m.at("VerticalAcc")[i].value, -1.0, 1e-4);
    EXPECT_NEAR(m.at("YawRate")[i].value,
                20.0 * std::sin(2 * M_PI * lon[i].timestamp_ms / 1000.0 / 15.0), 1e-3);
  }
}

TEST(Mounting, WithoutGpsTheChannelsAreWithheld) {
  // The sensor already points along the car, yet without GPS points nothing confirms that, so the
  // data is withheld all the same.
  const Drive d = drive(kIdentity);
  const auto channels = imu_channels();
  ChannelSeriesMap m;
  for (int s = 0; s < 3; ++s) m[channels[s].long_name] = d.sensor_accel[s];
  std::vector<NativeChannelSeries> native(1);
  native[0].descriptor.index = 1;
  native[0].descriptor.key = "aim:0:1";
  native[0].samples = d.sensor_accel[0];
  const auto warning = estimate_logger_mounting(channels, m, native, {});
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning, kMountingWarning);
  EXPECT_EQ(m.count("InlineAcc"), 0u);
  EXPECT_EQ(m.count("InlineAcc_Raw"), 1u);
  EXPECT_TRUE(native.empty());
}

// Without any inertial channel there is nothing to withhold, so missing GPS points alone raise no
// warning.
TEST(Mounting, NoInertialChannelsNoChange) {
  ChannelSeriesMap m;
  m["Speed"] = {{0, 1}};
  std::vector<NativeChannelSeries> native;
  EXPECT_FALSE(estimate_logger_mounting({chan("Spd", "Speed", 16, 1)}, m, native, {}));
  EXPECT_EQ(m.size(), 1u);
}

}  // namespace
}  // namespace telemetry::xrk
