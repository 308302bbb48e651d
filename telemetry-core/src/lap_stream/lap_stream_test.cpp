#include "telemetry/lap_stream/lap_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "math/constants.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/records/capture_json.h"
#include "testing/logged_laps.h"

namespace telemetry {
namespace {

constexpr double kMPerDegLat = 6'371'000.0 * kPi / 180.0;

Channel header(std::uint16_t index, std::string short_name, std::string long_name = "",
               std::optional<std::string> unit = std::nullopt, std::uint16_t column = 0) {
  Channel c;
  c.index = index;
  c.short_name = std::move(short_name);
  c.long_name = long_name.empty() ? c.short_name : std::move(long_name);
  c.unit = std::move(unit);
  c.column_index = column;
  return c;
}

std::vector<TimedSample> ramp(std::int64_t t0, std::int64_t t1, std::int64_t step,
                              double v0 = 0.0) {
  std::vector<TimedSample> out;
  for (std::int64_t t = t0; t <= t1; t += step)
    out.push_back({t, v0 + static_cast<double>(t - t0) / 1000.0});
  return out;
}

// ---- Channel streams ------------------------------------------------------------------------

TEST(ChannelStreams, RawNamesResolveToShortNamesThroughHeadersAndIndices) {
  CaptureTelemetry c;
  c.channels = {header(12, "RPM", "Engine Speed"), header(13, "Oil", "Oil Temp")};
  c.channel_series["CH_12"] = ramp(0, 1000, 100);
  c.channel_series["CH_12_0"] = ramp(0, 500, 100);
  c.channel_series["CH_12_1"] = ramp(0, 500, 100);
  c.channel_series["Oil Temp"] = ramp(0, 500, 100);
  c.channel_series["CH_"] = ramp(0, 500, 100);
  std::vector<std::string> keys;
  std::vector<std::string> raw;
  for (const ChannelStream& s : build_channel_streams(c)) {
    keys.push_back(s.key);
    raw.push_back(s.raw_name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"CH_", "CH_12_1", "Oil", "RPM"}));
  EXPECT_EQ(raw, (std::vector<std::string>{"CH_", "CH_12_1", "Oil Temp",
                                           "CH_12"}));  // the longer list wins

  EXPECT_EQ(parse_ch_index("CH_+7"), 7);
  EXPECT_EQ(parse_ch_index("CH_7_0"), 7);
  EXPECT_FALSE(parse_ch_index("CH_7_1"));
  EXPECT_FALSE(parse_ch_index("CH_70000"));
  EXPECT_FALSE(parse_ch_index("CH_+"));
  EXPECT_EQ(parse_ch_index("CH_0000012"), 12);  // leading zeros of any length
  EXPECT_EQ(parse_ch_index("CH_65535_000"), 65535);
  EXPECT_FALSE(parse_ch_index("CH_99999999999999999999"));
  EXPECT_FALSE(parse_ch_index("CH_7_0_0"));

  // Of the series of one name: samples or "unsupported" needed, then the
  // highest index, the later on a tie.
  const auto series = [](std::string name, std::uint16_t index, std::string interpolation,
                         bool samples) {
    NativeChannelSeries n;
    n.descriptor.short_name = std::move(name);
    n.descriptor.index = index;
    n.descriptor.interpolation = std::move(interpolation);
    if (samples) n.samples = ramp(0, 100, 100);
    return n;
  };
  const std::vector<NativeChannelSeries> natives = {
      series("Oil", 4, "linear", true), series("Oil", 9, "linear", false),
      series("Oil", 4, "linear", true), series("Oil", 2, "unsupported", false),
      series("Water", 1, "linear", true)};
  EXPECT_EQ(best_native_series_for_name(natives, "Oil"), &natives[2]);
  EXPECT_EQ(best_native_series_for_name(std::span(natives).first(2), "Oil"), &natives[0]);
  EXPECT_EQ(best_native_series_for_name(std::span(natives).subspan(3), "Oil"), &natives[3]);
  EXPECT_EQ(best_native_series_for_name(natives, "Fuel"), nullptr);
}

TEST(ChannelStreams, InterpolationAndPlausibilityByKey) {
  EXPECT_EQ(interpolation_for_key("Gear"), "step");
  EXPECT_EQ(interpolation_for_key("Lap #"), "step");
  EXPECT_EQ(interpolation_for_key("current_gear"), "step");
  EXPECT_EQ(interpolation_for_key("RPM"), "linear");
  EXPECT_EQ(normalise_channel_key("Lap #"), "LAP");
  struct Case {
    std::string_view key;
    double value;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"TPS", 104, false},
                                         {"TPS", 100, true},
                                         {"BRKP", -60, false},
                                         {"BRKP", -50, true},
                                         {"LatA", 12, false},
                                         {"VSPD", 500, true},
                                         {"VSPD", -1, false},
                                         {"Other", -1e9, true},
                                         {"BrkP", INFINITY, false}}) {
    EXPECT_EQ(plausible_channel_value(c.key, c.value), c.ok) << c.key << " " << c.value;
  }
}

TEST(ChannelStreams, SamplingNeedsCloseNeighbours) {
  const std::vector<TimedSample> s = {{0, 0.0}, {100, 10.0}, {500, 50.0}};
  EXPECT_FALSE(sample_stream_at(s, 250, 100, "linear"));  // gap 400 > 3 periods
  EXPECT_DOUBLE_EQ(*sample_stream_at(s, 50, 100, "linear"), 5.0);
  EXPECT_DOUBLE_EQ(*sample_stream_at(s, 100, 100, "linear"), 10.0);
  EXPECT_FALSE(sample_stream_at(s, -1, 100, "linear"));
  EXPECT_FALSE(sample_stream_at(s, 501, 100, "linear"));
  EXPECT_FALSE(sample_stream_at(s, 50, 0, "linear"));
  EXPECT_FALSE(sample_stream_at(s, 50, 100, "unsupported"));
  const std::vector<TimedSample> gear = {{0, 1.0}, {100, 2.0}};
  EXPECT_DOUBLE_EQ(*sample_stream_at(gear, 99, 100, "step"), 1.0);

  std::vector<TimedSample> zeros(200, TimedSample{5, 1.0});
  EXPECT_EQ(median_sample_interval_ms(zeros), 0.0);
  EXPECT_EQ(median_sample_interval_ms(ramp(0, 100'000, 50)), 50.0);
}

// A cursor read at rising times answers as the full search does, for lists
// sampled slower and much faster than they are read, with repeated times,
// gaps beyond three periods, a list read past its end and one whose times
// go back.
TEST(ChannelStreams, CursorReadingsEqualTheFullSearch) {
  struct Case {
    const char* name;
    std::vector<TimedSample> samples;
    double period_ms;
  };
  std::vector<Case> cases;
  cases.push_back({"slow", ramp(0, 20'000, 200), 200.0});
  cases.push_back({"fast", ramp(0, 20'000, 1), 1.0});
  cases.push_back({"hundred_hz", ramp(3, 20'003, 10), 10.0});
  std::vector<TimedSample> uneven;
  for (std::int64_t t = 0, k = 0; t < 20'000; ++k) {
    uneven.push_back({t, static_cast<double>(k)});
    if (k % 7 == 0) uneven.push_back({t, static_cast<double>(-k)});  // a repeated time
    t += k % 50 == 0 ? 900 : 1 + k % 13;                             // and some wide gaps
  }
  cases.push_back({"uneven", uneven, 10.0});
  std::vector<TimedSample> back = ramp(0, 20'000, 5);
  std::swap(back[100], back[2000]);
  cases.push_back({"unordered", back, 5.0});
  for (const Case& c : cases) {
    for (const SampleMode mode : {SampleMode::Linear, SampleMode::Step}) {
      const std::string_view interpolation = mode == SampleMode::Step ? "step" : "linear";
      SampleCursor cursor(c.samples, c.period_ms, mode, sample_times_ordered(c.samples));
      for (std::int64_t t = -100; t < 21'000; t += ((t + 1000) % 11) + 3) {
        const auto want = sample_stream_at(c.samples, t, c.period_ms, interpolation);
        const auto got = cursor.at(t);
        ASSERT_EQ(got.has_value(), want.has_value()) << c.name << " at " << t;
        if (want) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want))
              << c.name << " at " << t;
        }
      }
    }
  }
}

TEST(ChannelStreams, LapWindowSamplesBracketTheLap) {
  const std::vector<TimedSample> s = {{950, 1}, {1000, 2}, {1500, 3}, {2050, 4}};
  std::vector<std::int64_t> t;
  for (const NativeChannelSample& x : lap_window_samples(s, 1000, 2000))
    t.push_back(x.timestamp_ms);
  EXPECT_EQ(t, (std::vector<std::int64_t>{0, 500, 1050}));
  t.clear();
  for (const NativeChannelSample& x : lap_window_samples(s, 1100, 1400))
    t.push_back(x.timestamp_ms);
  EXPECT_EQ(t, (std::vector<std::int64_t>{-100, 400}));
  EXPECT_TRUE(lap_window_samples(s, 3000, 4000).empty());
  EXPECT_TRUE(lap_window_samples(s, 2000, 1000).empty());
  // Relative times saturate instead of overflowing.
  const std::vector<TimedSample> far = {{std::numeric_limits<std::int64_t>::min(), 1}, {5, 2}};
  EXPECT_EQ(lap_window_samples(far, 1, 2).front().timestamp_ms,
            std::numeric_limits<std::int64_t>::min());
}

TEST(ChannelStreams, SeriesWindowSamplesReadTheEdgesWhenNoSampleIsThere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TimedSample> s = {{0, 0}, {100, 10}, {200, nan}, {300, 30}, {400, 40}};
  const auto times_and_values = [](const std::vector<TimedSample>& v) {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const TimedSample& x : v) out.emplace_back(x.timestamp_ms, x.value);
    return out;
  };
  using Row = std::vector<std::pair<std::int64_t, double>>;
  // Edges read between neighbours; the NaN sample inside is left out.
  EXPECT_EQ(times_and_values(series_window_samples(s, 50, 350)),
            (Row{{50, 5}, {100, 10}, {300, 30}, {350, 35}}));
  // Samples exactly on both edges: nothing read, nothing doubled.
  EXPECT_EQ(times_and_values(series_window_samples(s, 100, 300)), (Row{{100, 10}, {300, 30}}));
  // An edge next to the NaN sample, or outside the series, has no value.
  EXPECT_EQ(times_and_values(series_window_samples(s, 250, 500)), (Row{{300, 30}, {400, 40}}));
  EXPECT_EQ(times_and_values(series_window_samples(s, -50, 50)), (Row{{0, 0}, {50, 5}}));
  // A window that is empty or backwards.
  EXPECT_TRUE(series_window_samples(s, 100, 100).empty());
  EXPECT_TRUE(series_window_samples(s, 300, 100).empty());
  EXPECT_EQ(sample_series_at(s, 150), std::nullopt);
  EXPECT_EQ(sample_series_at(s, 350), std::optional<double>(35));
}

TEST(ChannelStreams, YawRateChannelByCatalogueElseByAUniqueLongName) {
  CaptureTelemetry c;
  c.channels = {header(1, "GYRZ", "Yaw Rate"), header(2, "SPD", "Speed"),
                header(3, "GYRX", "Roll rate")};
  const auto find = [&](std::vector<std::string> names) { return find_yaw_rate_channel(c, names); };
  // A catalogue alias wins over an earlier name known only by its long name.
  EXPECT_EQ(find({"GYRZ", "YawRate"}), std::optional<std::string>("YawRate"));
  EXPECT_EQ(find({"SPD", "GYRZ"}), std::optional<std::string>("GYRZ"));
  EXPECT_EQ(find({"SPD", "GYRX"}), std::nullopt);
  EXPECT_EQ(find({}), std::nullopt);
  // Two channels of that short name with a yaw-rate long name: not one.
  c.channels.push_back(header(4, "GYRZ", "yaw_rate"));
  EXPECT_EQ(find({"GYRZ"}), std::nullopt);
}

// ---- Lap streams ------------------------------------------------------------------------------

// 10 Hz around a circle of `length` metres at 20 m/s.
std::vector<GPSPoint> circle(std::int64_t t0, std::int64_t t1, double length, double speed = 20.0) {
  const double r = length / (2 * kPi);
  std::vector<GPSPoint> out;
  for (std::int64_t t = t0; t <= t1; t += 100) {
    const double a = 2 * kPi * speed * static_cast<double>(t - t0) / 1000.0 / length;
    GPSPoint p;
    p.timestamp_ms = t;
    p.latitude = 48.0 + r * std::cos(a) / kMPerDegLat;
    p.longitude = 11.0 + r * std::sin(a) / (kMPerDegLat * std::cos(48.0 * kPi / 180.0));
    p.speed = speed;
    out.push_back(p);
  }
  return out;
}

TEST(LapStreams, PreviewKeepsNumberedTimedLapsAndAtMost500Points) {
  CaptureTelemetry c;
  c.gps_points = circle(0, 200'000, 1800.0);
  c.laps = {testing::logged_lap(0, 0, 10'000), testing::logged_lap(1, 10'000, 129'900),
            testing::logged_lap(2, 130'000, 130'000), testing::logged_lap(3, 150'000, 150'000)};
  c.laps[3].time_ms = 5;  // a positive time over an instant window: one fix
  const auto streams = build_lap_streams(c);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].lap_number, 1);
  // 1,199 cleaned fixes (10,000 .. 129,800 at 100 ms, plus the interpolated end).
  ASSERT_EQ(streams[0].points.size(), 500u);
  EXPECT_EQ(streams[0].points[0].t, 0);
  EXPECT_EQ(streams[0].points[1].t, 200);
  EXPECT_EQ(streams[0].points[3].t, 700);
  EXPECT_EQ(streams[0].points.back().t, 119'900);
  EXPECT_TRUE(streams[0].channel_descriptors.empty());
  EXPECT_TRUE(streams[0].native_channels.empty());
  ASSERT_EQ(streams[1].points.size(), 1u);
  EXPECT_EQ(streams[1].points[0].d, 0.0);
}

TEST(LapStreams, GpsSpeedFillsVspdWhenTheLoggerHasNoneOrAStuckOne) {
  CaptureTelemetry c;
  c.gps_points = circle(0, 10'000, 1800.0, 25.0 / 3.6);
  c.laps = {testing::logged_lap(1, 0, 10'000)};
  c.channels = {header(1, "VSPD", "Speed", "km/h")};
  c.channel_series["VSPD"] = {{0, 0.4}, {10'000, 0.4}};
  const auto fast = build_lap_streams_for_laps(c, c.laps);
  EXPECT_DOUBLE_EQ(fast[0].points[5].channels.at("VSPD"), 25.0);
  EXPECT_DOUBLE_EQ(fast[0].points[5].channels.at("GPS_Speed"), 25.0);
  // A logger reading of exactly 1 still counts as stuck; 1.5 is believed.
  for (const auto& [logged, kept] : {std::pair{1.0, 25.0}, std::pair{1.5, 1.5}}) {
    CaptureTelemetry other = c;
    other.channel_series["VSPD"] = {{0, logged}, {10'000, logged}};
    EXPECT_DOUBLE_EQ(build_lap_streams_for_laps(other, other.laps)[0].points[5].channels.at("VSPD"),
                     kept)
        << logged;
  }

  c.gps_points = circle(0, 10'000, 1800.0, 12.0 / 3.6);
  const auto slow = build_lap_streams_for_laps(c, c.laps);
  EXPECT_DOUBLE_EQ(slow[0].points[5].channels.at("VSPD"), 0.4);  // below 18 km/h the logger is kept
  c.gps_points = circle(0, 10'000, 1800.0, 140.0);
  const auto wild = build_lap_streams_for_laps(c, c.laps);
  for (const CaptureLapPoint& p : wild[0].points) EXPECT_FALSE(p.channels.contains("GPS_Speed"));
}

TEST(LapStreams, FullStreamsCarryDescriptorsNativeSamplesAndAliases) {
  CaptureTelemetry c;
  c.gps_points = circle(0, 20'000, 1800.0);
  c.laps = {testing::logged_lap(1, 1000, 11'000)};
  c.channels = {header(3, "TPS", "Throttle", "%"), header(5, "Brake", "Brake Pressure", "bar")};
  NativeChannelSeries brake;
  brake.descriptor.key = "aim:7:5";
  brake.descriptor.index = 5;
  brake.descriptor.short_name = "Brake";
  brake.descriptor.long_name = "Brake Pressure";
  brake.descriptor.unit = "bar";
  brake.descriptor.sample_period_us = 100'000;
  brake.descriptor.interpolation = "linear";
  brake.samples = ramp(0, 20'000, 100);
  c.native_series = {brake};
  c.channel_series["Brake Pressure"] = brake.samples;
  c.channel_keys["Brake Pressure"] = "aim:7:5";
  c.channel_series["Throttle"] = ramp(0, 20'000, 100, 50.0);
  c.channel_series["Oil"] = ramp(0, 20'000, 250, 80.0);  // no header
  const auto streams = build_lap_streams_for_laps(c, c.laps);
  ASSERT_EQ(streams.size(), 1u);
  const CaptureLap& l = streams[0];
  std::vector<std::string> keys;
  for (const ChannelDescriptor& d : l.channel_descriptors) keys.push_back(d.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"GPS_Speed", "Oil", "TPS", "aim:7:5"}));
  EXPECT_EQ(l.channel_descriptors[2].long_name, "Throttle");
  EXPECT_EQ(l.channel_descriptors[2].unit, "%");
  EXPECT_EQ(l.channel_descriptors[2].sample_period_us, 100'000u);
  // A stream without a header is described by its key alone, at index 0.
  const ChannelDescriptor& oil = l.channel_descriptors[1];
  EXPECT_EQ(oil.index, 0u);
  EXPECT_EQ(oil.long_name, "Oil");
  EXPECT_EQ(oil.short_name, "Oil");
  EXPECT_EQ(oil.unit, std::nullopt);
  EXPECT_EQ(oil.sample_period_us, 250'000u);
  EXPECT_EQ(l.native_channels.at("aim:7:5").front().timestamp_ms, 0);
  EXPECT_EQ(l.native_channels.at("TPS").size(), 101u);
  // The aliased raw list streams under the series' short name, pointing at the series.
  EXPECT_EQ(l.channel_alias_sources, (std::map<std::string, std::string>{{"Brake", "aim:7:5"}}));
  const CaptureLapPoint& p = l.points[10];
  EXPECT_EQ(p.t, 1000);
  EXPECT_NEAR(p.channels.at("aim:7:5"), 2.0, 1e-9);
  EXPECT_NEAR(p.channels.at("TPS"), 52.0, 1e-9);
  EXPECT_NEAR(p.channels.at("Brake"), 2.0, 1e-9);
}

// A lap's members written straight are the record's text byte for byte:
// repeated values, within a column, within a point and far apart, both zeros,
// non-finite samples (null), a key that needs escaping and lists long
// enough to be written in several blocks.
TEST(LapStreams, MembersWrittenStraightEqualTheRecordsText) {
  CaptureTelemetry c;
  c.gps_points = circle(0, 400'000, 1800.0);
  c.laps = {testing::logged_lap(1, 1000, 181'000), testing::logged_lap(2, 181'000, 361'000)};
  c.channels = {header(3, "TPS", "Throttle", "%")};
  std::vector<TimedSample> odd = ramp(0, 400'000, 20);
  for (std::size_t i = 0; i < odd.size(); ++i) {
    switch (i % 9) {
      case 0:
        odd[i].value = 0.0;
        break;
      case 1:
        odd[i].value = -0.0;
        break;
      case 2:
        odd[i].value = std::nan("");
        break;
      case 3:
        odd[i].value = 1.0 / 3.0;
        break;
      case 4:
        odd[i].value = 1.0 / 3.0;
        break;
      case 5:
        odd[i].value = -std::numeric_limits<double>::infinity();
        break;
      default:
        odd[i].value = static_cast<double>(i / 10);
        break;
    }
  }
  c.channel_series["Throttle"] = ramp(0, 400'000, 100, 50.0);
  c.channel_series["Oil \"A\"\n"] = odd;
  c.channel_series["Lap"] = ramp(0, 400'000, 100, 1.0);
  // Numbers met again within one point under other keys: a twin of the odd
  // channel (NaN and both zeros beside their twins), a constant zero beside
  // the odd channel's -0.0, and the fixes' latitudes as a channel.
  c.channel_series["Twin"] = odd;
  std::vector<TimedSample> zero = odd;
  for (TimedSample& s : zero) s.value = 0.0;
  c.channel_series["Zero"] = zero;
  std::vector<TimedSample> where;
  for (const GPSPoint& g : c.gps_points) where.push_back({g.timestamp_ms, g.latitude});
  c.channel_series["Where"] = where;
  // Numbers met again far apart in a lap, from a pool larger than the
  // table of texts met before, so that repeats find their slot taken by
  // others: wild bits (every magnitude, both signs) and short decimals.
  std::vector<double> pool;
  std::uint64_t x = 88172645463325252ULL;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  while (pool.size() < 12'000) {
    const double wild = std::bit_cast<double>(next());
    if (std::isfinite(wild)) pool.push_back(wild);
    pool.push_back(static_cast<double>(next() % 100'000) / 100.0);
  }
  std::vector<TimedSample> drawn = odd;
  for (TimedSample& s : drawn) s.value = pool[next() % pool.size()];
  c.channel_series["Drawn"] = drawn;
  const LapStreams streams(c, c.laps);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    json::Writer straight;
    straight.begin_object();
    streams.write_lap_members(straight, i);
    straight.end_object();
    json::Writer record;
    record.begin_object();
    serialize_capture_lap(record, streams.lap(i, false));
    record.end_object();
    EXPECT_GT(straight.str().size(), 300'000u);
    EXPECT_NE(straight.str().find("null"), std::string_view::npos);
    ASSERT_EQ(straight.str(), record.str()) << i;
  }
}

// The lap streams sample with cursors and cut one channel layout per
// capture; their points and channel sets are those the per-point and per-lap
// rules give: implausible values left out, an "unsupported" stream read as
// linear, step channels held, gaps beyond three periods empty, non-finite
// values dropped, native series over streams of the same key.
TEST(LapStreams, PointsAndChannelSetsFollowTheSamplingRules) {
  CaptureTelemetry c;
  c.gps_points = circle(0, 60'000, 1800.0);
  c.laps = {testing::logged_lap(1, 1000, 21'000), testing::logged_lap(2, 21'000, 41'000)};
  c.channels = {header(3, "TPS", "Throttle", "%"), header(5, "Brake", "Brake Pressure", "bar"),
                header(9, "Gear")};
  NativeChannelSeries brake;
  brake.descriptor.key = "aim:7:5";
  brake.descriptor.index = 5;
  brake.descriptor.short_name = "Brake";
  brake.descriptor.long_name = "Brake Pressure";
  brake.descriptor.sample_period_us = 100'000;
  brake.descriptor.interpolation = "linear";
  brake.samples = ramp(0, 60'000, 100);
  NativeChannelSeries unsupported;
  unsupported.descriptor.key = "aim:9:1";
  unsupported.descriptor.index = 1;
  unsupported.descriptor.short_name = "Bus";
  unsupported.descriptor.interpolation = "unsupported";
  NativeChannelSeries lap_count;
  lap_count.descriptor.key = "Lap";
  lap_count.descriptor.short_name = "Lap";
  lap_count.descriptor.interpolation = "step";
  lap_count.samples = {{0, 1}, {21'000, 2}, {41'000, 3}};
  c.native_series = {brake, unsupported, lap_count};
  c.channel_series["Brake Pressure"] = brake.samples;
  c.channel_keys["Brake Pressure"] = "aim:7:5";
  c.channel_series["Throttle"] = ramp(0, 60'000, 100, 95.0);  // beyond 100 % after 5 s
  std::vector<TimedSample> gear;
  for (std::int64_t t = 0; t <= 60'000; t += t % 10'000 == 0 && t > 0 ? 1'000 : 250)
    gear.push_back({t, static_cast<double>(1 + (t / 3'000) % 5)});
  c.channel_series["Gear"] = gear;
  std::vector<TimedSample> oil = ramp(0, 60'000, 200, 80.0);
  for (std::size_t i = 0; i < oil.size(); i += 7) oil[i].value = std::nan("");
  c.channel_series["Oil"] = oil;
  c.channel_series["Lap"] = ramp(0, 60'000, 500);

  const std::vector<ChannelStream> streams = build_channel_streams(c);
  const std::vector<NativeSeriesPeriod> series = native_series_periods(c.native_series);
  std::set<std::string> series_keys;
  for (const NativeChannelSeries& s : c.native_series) series_keys.insert(s.descriptor.key);
  const std::vector<TimedSample> gps_speed = gps_speed_samples(c.gps_points);
  const auto gps_period_us =
      static_cast<std::uint32_t>(median_sample_interval_ms(gps_speed) * 1000.0);
  const std::vector<CaptureLap> laps = build_lap_streams_for_laps(c, c.laps);
  ASSERT_EQ(laps.size(), 2u);
  bool left_out = false;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const CaptureLap& lap = laps[i];
    for (const CaptureLapPoint& p : lap.points) {
      std::map<std::string, double> got = p.channels;
      got.erase("GPS_Speed");
      got.erase("VSPD");
      const auto want = sample_channels_at(streams, series, series_keys, p.t + 1000 + 20'000 * i);
      ASSERT_EQ(got.size(), want.size()) << "lap " << i << " at " << p.t;
      for (const auto& [key, value] : want) {
        ASSERT_TRUE(got.contains(key)) << key;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.at(key)), std::bit_cast<std::uint64_t>(value))
            << key << " at " << p.t;
      }
      left_out = left_out || !want.contains("TPS") || !want.contains("Oil");
    }
    const LapStreamChannelSet set =
        lap_channel_set(streams, series, series_keys, gps_speed, gps_period_us, c.laps[i]);
    EXPECT_EQ(set.descriptors, lap.channel_descriptors);
    EXPECT_EQ(set.alias_sources, lap.channel_alias_sources);
    ASSERT_EQ(set.native_channels.size(), lap.native_channels.size());
    for (const auto& [key, samples] : set.native_channels) {
      const auto& other = lap.native_channels.at(key);
      ASSERT_EQ(samples.size(), other.size()) << key;
      for (std::size_t k = 0; k < samples.size(); ++k) {
        EXPECT_EQ(samples[k].timestamp_ms, other[k].timestamp_ms);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(samples[k].value),
                  std::bit_cast<std::uint64_t>(other[k].value));
      }
    }
    EXPECT_FALSE(set.native_channels.contains("aim:9:1"));
  }
  EXPECT_TRUE(left_out);
  // The rule itself at a few times: the series wins its key over the logger's
  // own "Lap" list, a step series holds, the throttle is dropped above 100 %.
  const auto at_2s = sample_channels_at(streams, series, series_keys, 2'000);
  EXPECT_DOUBLE_EQ(at_2s.at("TPS"), 97.0);
  EXPECT_DOUBLE_EQ(at_2s.at("Lap"), 1.0);
  EXPECT_DOUBLE_EQ(at_2s.at("aim:7:5"), 2.0);
  const auto at_6s = sample_channels_at(streams, series, series_keys, 6'000);
  EXPECT_FALSE(at_6s.contains("TPS"));
  EXPECT_FALSE(at_6s.contains("aim:9:1"));
  EXPECT_DOUBLE_EQ(at_6s.at("Gear"), 3.0);
}

TEST(LapStreams, RepresentativeLapIsNearTheMedianGapFreeAndFastest) {
  struct Case {
    std::vector<LapCandidate> rows;
    std::optional<std::size_t> chosen;
  };
  for (const Case& c : std::vector<Case>{
           {{{90'000, 1000, true, false}, {89'000, 1020, true, false}, {88'000, 1100, true, false}},
            1},
           {{{90'000, 1000, true, false}, {89'000, 1020, true, true}, {88'000, 1100, true, false}},
            0},
           {{{90'000, 1000, true, false}, {89'000, 1100, true, false}}, 1},
           {{{90'000, 1000, false, false}, {89'000, 0, true, false}}, std::nullopt},
           {{{90'000, 100, true, false}, {90'000, 102, true, false}, {91'000, 104, true, false}},
            0},
           {{}, std::nullopt},
       }) {
    EXPECT_EQ(pick_representative_lap(c.rows), c.chosen);
  }
}

TEST(LapStreams, PathRowsMeasureOnlyKeyedIncludedRuns) {
  // Two fixes 0.001 degrees of latitude apart (about 111 m), then a third
  // 2 s later another 111 m on: a gap.
  const std::vector<TimedPosition> run = {
      {{}, 50.000, 8.0, 1000}, {{}, 50.001, 8.0, 2000}, {{}, 50.002, 8.0, 4000}};
  const LapCandidate whole = lap_path_row(run, 90'000, true);
  EXPECT_TRUE(whole.eligible);
  EXPECT_TRUE(whole.has_gap);
  EXPECT_NEAR(whole.value, 222.4, 0.5);
  const auto g = lap_geometry_value(run, 1000, 4000);
  EXPECT_EQ(whole.value, g.length_m);
  // The span of the run's first two points only: no gap, half the length.
  const LapCandidate part = lap_path_row_for(run, {1000, 2000}, 7, true);
  EXPECT_EQ(part.key, 7);
  EXPECT_FALSE(part.has_gap);
  EXPECT_NEAR(part.value, 111.2, 0.5);
  for (const LapCandidate& r : {lap_path_row(run, 0, true), lap_path_row(run, 90'000, false),
                                lap_path_row({}, 90'000, true)}) {
    EXPECT_FALSE(r.has_gap);
    EXPECT_EQ(r.value, 0.0);
  }
  EXPECT_FALSE(lap_path_row(run, 0, true).eligible);
  EXPECT_TRUE(lap_path_row(run, 1, true).eligible);  // any positive lap time is measured
  const TimeSpan empty = run_time_span({});
  EXPECT_EQ(empty.first_ms, 0.0);
  EXPECT_EQ(empty.last_ms, 0.0);
  EXPECT_EQ(run_time_span(run).last_ms, 4000.0);
}

TEST(LapStreams, RepresentativeChoiceRanksThenKeysWithinThreePercent) {
  struct Case {
    std::vector<RankedLapCandidate> rows;
    double centre;
    std::optional<std::size_t> chosen;
  };
  for (const Case& c : std::vector<Case>{
           {{{90, 100, 0}, {80, 102, 0}, {70, 104, 0}}, 102, 2},  // 3.06 allowed: all within
           {{{90, 100, 0}, {80, 110, 0}}, 110, 1},
           {{{90, 100, 0}, {80, 103, 0}}, 100, 1},     // exactly 3 % away is within
           {{{90, 100, 0}, {80, 103.01, 0}}, 100, 0},  // a little more is not
           {{{50, 100, 1}, {90, 100, 0}}, 100, 1},     // rank 0 wins with the larger key
           {{{90, 100, 0}, {90, 100, 0}}, 100, 0},     // a full tie keeps the earlier
           {{{90, 100, 0}}, 200, std::nullopt},
       }) {
    EXPECT_EQ(representative_lap_choice(c.rows, c.centre), c.chosen);
  }
  // An invalid lap's row is (time, 0, no gap) whatever its points.
  const std::vector<TimedPosition> far = {{std::nullopt, 48.0, 11.0, 0.0},
                                          {std::nullopt, 48.1, 11.0, 10'000.0}};
  const LapCandidate row = lap_path_length_row(testing::logged_lap(1, 0, 10'000, false), far);
  EXPECT_EQ(row.key, 10'000);
  EXPECT_FALSE(row.eligible);
  EXPECT_EQ(row.value, 0.0);
  EXPECT_FALSE(row.has_gap);
  EXPECT_GT(lap_path_length_row(testing::logged_lap(1, 0, 10'000), far).value, 10'000.0);

  EXPECT_EQ(gps_speed_in_range(500.0 / 3.6), 500.0);
  EXPECT_FALSE(gps_speed_in_range(-0.1));
  EXPECT_FALSE(gps_speed_in_range(std::nan("")));
  EXPECT_FALSE(gps_speed_in_range(std::nullopt));
}

TEST(LapStreams, LapsAreMeasuredOnTheRepresentativeLapsAxis) {
  CaptureTelemetry c;
  c.gps_points = circle(0, 400'000, 1800.0);
  // Lap 3, invalid, runs one and a half times round: it keeps its own
  // distances instead of being read through the reference lap's gates.
  c.laps = {testing::logged_lap(1, 0, 90'000), testing::logged_lap(2, 90'000, 180'000),
            testing::logged_lap(3, 180'000, 315'000, false)};
  const auto streams = build_lap_streams_for_laps(c, c.laps);
  ASSERT_EQ(streams.size(), 3u);
  const double lengths[] = {1800.0, 1800.0, 2700.0};
  for (std::size_t k = 0; k < 3; ++k) {
    const CaptureLap& l = streams[k];
    ASSERT_FALSE(l.points.empty());
    EXPECT_EQ(l.points.front().d, 0.0);
    EXPECT_NEAR(l.points.back().d, lengths[k], 10.0) << k;
    for (std::size_t i = 1; i < l.points.size(); ++i) EXPECT_GE(l.points[i].d, l.points[i - 1].d);
  }
  // Without a valid lap every lap keeps its own distances.
  for (Lap& l : c.laps) l.valid = false;
  const auto own = build_lap_streams_for_laps(c, c.laps);
  EXPECT_NEAR(own[0].points.back().d, 1800.0, 10.0);
}

TEST(LapStreams, GapsAndGpsChannelNames) {
  const std::vector<double> lat = {48.0, 48.0, 48.01};
  const std::vector<double> lon = {11.0, 11.0, 11.0};
  EXPECT_EQ(track_has_gps_gap(lat, lon, std::vector<double>{0, 100, 5000}), true);
  EXPECT_EQ(track_has_gps_gap(lat, lon, std::vector<double>{0, 100, 200, 300}), std::nullopt);
  EXPECT_EQ(track_has_gps_gap({}, {}, {}), false);
  EXPECT_TRUE(is_gps_channel_name("gps_speed", "GPS Speed"));
  EXPECT_FALSE(is_gps_channel_name("speed", "GPS Speed"));
  EXPECT_FALSE(is_gps_channel_name("gps_slope", "GPS Speed"));
}

}  // namespace
}  // namespace telemetry
