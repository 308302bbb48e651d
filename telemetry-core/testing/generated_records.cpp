/*
 * Fills three kinds of record with repeatable values for tests. Each builder starts its own number
 * source from its own fixed seed, so its result depends on its size argument alone and not on
 * earlier calls. Within a builder all draws come from one running state, so adding, dropping or
 * moving a draw changes the random values after it and with them any pinned text. Which optional
 * members are present is settled partly by draws and partly by the loop index, which uses up no
 * draw.
 */
#include "testing/generated_records.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

namespace telemetry::testing {

namespace {

// splitmix64: a fixed sequence from a seed.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : s_(seed) {}

  // The state moves on by an odd constant, so it passes through all 2^64 values before it repeats;
  // the unsigned overflow is a defined wrap. Only the copy z is mixed, which leaves the state a
  // plain counter.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // In [lo, hi) with all 53 bits of digits.
  double full(double lo, double hi) {
    // The shift leaves a 53-bit integer, which a double holds exactly, and 2^-53 scales it into
    // [0, 1). A draw of one half with bounds -0.01 and 0.01 gives 0.
    return lo + static_cast<double>(next() >> 11) * 0x1p-53 * (hi - lo);
  }
  // A reading with `places` decimals, |v| < range.
  double decimal(std::int64_t range, int places) {
    std::int64_t scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    // For range 600 and one decimal, scale is 10 and k runs from -6000 to 5999, so readings run
    // from -600.0 to 599.9. Dividing two exact integers rounds once, which gives the double
    // nearest to the decimal. The range must be at least 1, since below() takes a remainder by
    // this product.
    const std::int64_t k = static_cast<std::int64_t>(below(2 * range * scale)) - range * scale;
    return static_cast<double>(k) / static_cast<double>(scale);
  }
  // One of the writer's hard cases.
  double edge() {
    // 1e15 and 1e-5 are the outermost powers of ten written in plain notation; 1e16 and 1e-6 are
    // the first that need an exponent. 9007199254740993 is 2^53 + 1, which no double holds, so the
    // literal becomes 9007199254740992.
    static constexpr double kEdges[] = {
        1e15,
        1e16,
        1.5e16,
        1e-5,
        1e-6,
        1.2345e-7,
        5e-324,
        2.2250738585072014e-308,
        1.7976931348623157e308,
        -0.0,
        0.0,
        9007199254740993.0,
        123456789012345678.0,
        0.1,
        -1e-300,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    return kEdges[below(std::size(kEdges))];
  }
  // Any 64-bit pattern read as a float (NaN and infinities included).
  double bits() { return std::bit_cast<double>(next()); }
  // Mostly ordinary values, now and then a hard one.
  double mixed(double lo, double hi) {
    // Out of 64 outcomes one is an edge case, one a raw bit pattern, six are decimals and 56
    // full-digit values. Each branch makes exactly one more draw, so a call uses two whichever way
    // it goes.
    const std::uint64_t k = below(64);
    if (k == 0) return edge();
    if (k == 1) return bits();
    // The range is hi cut to a whole number, so hi must be at least 1: 1.5 gives readings from
    // -1.00 to 0.99. The lower bound plays no part in this branch.
    if (k < 8) return decimal(static_cast<std::int64_t>(hi), 2);
    return full(lo, hi);
  }

 private:
  std::uint64_t s_;
};

// The caller has already drawn v when the presence draw is made, so an absent result uses up as
// many draws as a present one. absent_one_in must not be 0, and 1 makes the value absent every
// time.
std::optional<double> sometimes(Numbers& n, double v, std::uint64_t absent_one_in) {
  if (n.below(absent_one_in) == 0) return std::nullopt;
  return v;
}

std::string label(const char* stem, std::size_t i) { return stem + std::to_string(i); }

}  // namespace

// The fixes are the last part to draw numbers, so another count of them leaves the channels and
// laps as they were.
CaptureTelemetry generated_capture(std::size_t fixes) {
  Numbers n(0xC0FFEE);
  CaptureTelemetry c;
  // Quotes, a slash, a tab, a control byte, a two-byte UTF-8 letter and a backslash take the names
  // through the writer's string handling.
  static const char* const kNames[] = {
      "RPM",      "Throttle",    "Brake \"front\"", "Speed",          "Lat G",     "Lon G",
      "Oil/Temp", "Water\tTemp", "Gear\x01",        "Steer \xc3\xa9", "Yaw\\Rate", "Battery"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    Channel ch;
    ch.index = static_cast<std::uint16_t>(i + 1);
    ch.short_name = kNames[i];
    ch.long_name = std::string(kNames[i]) + " long";
    ch.sample_rate = static_cast<std::uint32_t>(n.below(1000));
    // No unit at i = 0, 3, 6 and 9, and an offset only at 1, 5 and 9, so the two are seen
    // together, apart and both missing.
    if (i % 3 != 0) ch.unit = i % 2 ? "bar" : "%";
    if (i % 4 == 1) ch.offset = n.next();
    ch.record_type = static_cast<std::uint16_t>(n.below(65536));
    ch.column_index = static_cast<std::uint16_t>(i);
    ch.some_id = static_cast<std::uint16_t>(n.below(300));
    c.channels.push_back(std::move(ch));
  }
  std::int64_t cumulative = 0;
  for (std::uint16_t lap = 0; lap < 40; ++lap) {
    Lap l;
    l.number = lap;
    l.time_ms = 85000 + static_cast<std::int64_t>(n.below(10000));
    // Taken before this lap's time is added, so each lap starts where the one before ended: a
    // first lap of 90000 ms runs from 0 to 90000 and the second starts at 90000.
    l.start_time_ms = cumulative;
    cumulative += l.time_ms;
    l.cumulative_ms = cumulative;
    l.end_time_ms = cumulative;
    // Laps get 0 to 3 sectors in turn, numbered from 1. Their times are drawn separately and each
    // is counted from the lap's start, so they don't add up to the lap time.
    for (std::uint8_t s = 1; s <= lap % 4; ++s) {
      const std::int64_t t = static_cast<std::int64_t>(n.below(40000));
      l.sector_times.push_back({s, t, l.start_time_ms, l.start_time_ms + t});
    }
    l.valid = lap % 5 != 0;
    if (lap % 3 != 0) l.timing_source = static_cast<LapTimingSource>(lap % 3);
    // Odd laps have no resolution, multiples of 4 have 50.0, and laps 2, 6, 10 and so on get a
    // drawn value.
    if (lap % 2 == 0) l.timing_resolution_ms = lap % 4 == 0 ? 50.0 : n.full(0.1, 100.0);
    c.laps.push_back(std::move(l));
  }
  c.gps_points.reserve(fixes);
  for (std::size_t i = 0; i < fixes; ++i) {
    GPSPoint p;
    p.latitude = 48.0 + n.full(-0.01, 0.01);
    // Steps of 1e-7 degrees from 11 to just under 21, while the latitude above carries full
    // digits.
    p.longitude = 11.0 + static_cast<double>(n.below(100000000)) * 1e-7;
    p.timestamp_ms = 1700000000000 + static_cast<std::int64_t>(i) * 40;
    p.altitude = sometimes(n, n.decimal(600, 1), 9);
    p.speed = sometimes(n, n.mixed(0.0, 80.0), 7);
    p.heading = sometimes(n, n.full(0.0, 360.0), 11);
    // Here presence is drawn first and the value only if it is wanted, so unlike with sometimes()
    // an absent member uses one draw fewer.
    if (n.below(5) != 0) p.satellites = static_cast<std::uint8_t>(n.below(30));
    p.position_accuracy = sometimes(n, n.decimal(5, 3), 3);
    p.speed_accuracy = sometimes(n, n.decimal(2, 2), 3);
    p.velocity_x = sometimes(n, n.mixed(-40.0, 40.0), 4);
    p.velocity_y = sometimes(n, n.mixed(-40.0, 40.0), 4);
    p.velocity_z = sometimes(n, n.decimal(3, 3), 4);
    if (n.below(3) != 0) p.itow = static_cast<std::uint32_t>(n.next());
    if (n.below(3) == 0) p.week_number = static_cast<std::uint16_t>(2300 + n.below(50));
    if (n.below(4) != 0) p.fix = static_cast<std::uint8_t>(n.below(4));
    p.pdop = sometimes(n, n.decimal(10, 2), 2);
    c.gps_points.push_back(p);
  }
  c.track_info = TrackInfo{"Circuit \"Nord\"", 48.0, 11.0, 3712.5, std::nullopt, -3.25, "id/7"};
  // 2^64 - 1, the largest unsigned 64-bit value; a writer going through a double or a signed type
  // would change it.
  c.file_size_bytes = 18446744073709551615ULL;
  c.warnings = {"2 channel(s) read only zero", "line\nbreak", "\x1f control"};
  SessionMetadata m;
  m.created_at = "2026-12-14T09:00:00Z";
  m.serial_number = "SN 123";
  m.device_type = "logger";
  m.sample_period = 20;
  m.comments = {"first", "", "back\\slash"};
  m.session_data =
      Session{12, "1:32.345", "Practice", "Driver", std::nullopt, "dry", "Venue", "R1"};
  m.circuit_details = CircuitDetails{"DE", std::nullopt};
  m.video = VideoInfo{"VID", {"mp4", "MP4"}, {{0, 0, 60000, -1200}, {1, 60000, 120000, 0}}};
  m.log_rate_hz = 25.0;
  // Negative zero compares equal to 0.0, so a comparison of values would miss a lost sign; the
  // written text shows it.
  m.track_offset_m = -0.0;
  c.metadata = std::move(m);
  return c;
}

LapTelemetryData generated_lap_telemetry(std::size_t samples) {
  Numbers n(0x1A9);
  LapTelemetryData lap;
  lap.lap_number = 12;
  lap.lap_time_ms = 92345;
  lap.track_length = 3712.5;
  const std::size_t count = samples;
  std::vector<std::int64_t> times;
  times.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The jitter of 0 to 2 ms is smaller than the 20 ms step, so times rise strictly, with gaps of
    // 18 to 22 ms.
    const std::int64_t t =
        1700000000000 + static_cast<std::int64_t>(i) * 20 + static_cast<std::int64_t>(n.below(3));
    times.push_back(t);
    lap.t.push_back(t);
    lap.d.push_back(static_cast<double>(i) * 3712.5 / static_cast<double>(count));
    // The fixed -1.0 at i = 0, 997, 1994 and so on takes no draw.
    lap.speed.push_back(i % 997 == 0 ? -1.0 : n.decimal(160, 2));
    lap.brake.push_back(static_cast<double>(n.below(101)));
    lap.throttle.push_back(n.decimal(100, 1));
    lap.lat_g.push_back(n.mixed(-1.5, 1.5));
    lap.lon_g.push_back(n.full(-1.2, 1.2));
    lap.lat.push_back(51.4 + n.full(-0.01, 0.01));
    lap.lon.push_back(-0.5 + static_cast<double>(n.below(1000000)) * 1e-7);
    lap.steering.push_back(n.mixed(-90.0, 90.0));
    lap.yaw_rate.push_back(sometimes(n, n.full(-0.8, 0.8), 50));
  }
  for (int w = 0; w < 3; ++w) {
    TrackTurnWindow tw;
    tw.turn_ref = w + 1;
    tw.label = label("T", static_cast<std::size_t>(w + 1));
    if (w != 1) tw.name = w == 0 ? "Hairpin" : "Esses \"fast\"";
    // Both ends are drawn independently, so a window may end at a smaller fraction than it starts.
    tw.start_frac = n.full(0.0, 1.0);
    tw.end_frac = n.full(0.0, 1.0);
    for (int g = 0; g < 5; ++g) {
      // A braced list is evaluated from left to right, which fixes the order of these draws. As
      // arguments of an ordinary function call they could be drawn in another order by another
      // compiler.
      tw.geometry.push_back({51.4 + n.full(-0.01, 0.01), -0.5 + n.full(-0.01, 0.01),
                             n.full(0.0, 1.0),
                             g % 2 ? std::optional<double>(n.full(0.0, 1.0)) : std::nullopt});
    }
    if (w == 0) tw.geometry_kind = LineKind::RacingLine;
    if (w == 2) tw.official_apex_frac = n.full(0.0, 1.0);
    if (w == 1) tw.priority_override = 3;
    tw.layout_start_frac = n.full(0.0, 1.0);
    lap.turn_windows.push_back(std::move(tw));
  }
  lap.channel_source_t.speed = times;
  lap.channel_source_t.brake = std::vector<std::int64_t>{};
  lap.channel_source_t.lat_g = times;
  std::vector<double> native;
  native.reserve(count);
  for (std::size_t i = 0; i < count; ++i) native.push_back(n.mixed(-2.0, 2.0));
  lap.channel_source_samples.lat_g = NativeSeries{times, native};
  lap.channel_source_samples.brake = NativeSeries{{}, {}};
  std::vector<std::optional<double>> resolution;
  std::vector<bool> from_gps;
  // Both lists get one entry per ten samples, rounded up, and stay equally long. With 25 samples,
  // i is 0, 10 and 20: the resolutions are absent, 0.03 and 0.06, the flags true, false and true.
  for (std::size_t i = 0; i < count; i += 10) {
    resolution.push_back(i % 30 == 0 ? std::nullopt : std::optional<double>(0.01 * (i % 7)));
    from_gps.push_back(i % 20 == 0);
  }
  lap.speed_resolution_mph = std::move(resolution);
  lap.speed_from_gps = std::move(from_gps);
  lap.g_channel_provenance.lat_g = GChannelOrigin::Imu;
  lap.channel_roles.brake = true;
  lap.channel_roles.steering = false;
  lap.timing_source = LapTimingSource::GpsCrossing;
  lap.timing_resolution_ms = 40.0;
  return lap;
}

CaptureLap generated_capture_lap(std::size_t points) {
  Numbers n(0xCAB);
  CaptureLap lap;
  lap.lap_number = 7;
  lap.lap_time_ms = 91234;
  lap.start_time_ms = 640000;
  lap.valid = true;
  lap.points.reserve(points);
  for (std::size_t i = 0; i < points; ++i) {
    CaptureLapPoint p;
    p.t = static_cast<std::int64_t>(i) * 50;
    // The offset stays below one, so distances never fall from one point to the next.
    p.d = n.full(0.0, 1.0) + static_cast<double>(i);
    if (i % 13 != 0) {
      p.lat = 48.0 + static_cast<double>(n.below(100000)) * 1e-7;
      p.lon = 11.0 + static_cast<double>(n.below(100000)) * 1e-7;
    }
    p.channels["Brake (%)"] = static_cast<double>(n.below(101));
    // Every thirteenth point, from the first, has no position; its channel then holds an edge
    // value, which may be NaN or infinite.
    p.channels["GPS_Lat"] = p.lat ? *p.lat : n.edge();
    p.channels["LAP"] = 7.0;
    p.channels["RPM"] = static_cast<double>(4000 + n.below(300) * 10);
    p.channels["Throttle (%)"] = n.decimal(100, 1);
    p.channels["VSPD"] = n.mixed(0.0, 200.0);
    lap.points.push_back(std::move(p));
  }
  for (std::uint16_t k = 0; k < 3; ++k) {
    ChannelDescriptor d;
    d.key = label("ch", k);
    d.index = k;
    d.source_id = 7;
    d.short_name = label("S", k);
    d.long_name = label("Long name ", k);
    if (k != 1) d.unit = "bar";
    d.sample_period_us = 10000;
    d.decoder_type = 1;
    if (k == 2) d.measurement_code = 14;
    d.interpolation = k == 2 ? "step" : "linear";
    lap.channel_descriptors.push_back(std::move(d));
  }
  // Sample times count from the lap's start_time_ms, while the point times above count from 0. Ten
  // points reach 450 ms; their twenty native samples run from 640000 to 640190.
  for (const char* key : {"GPS_Speed", "ch0"}) {
    std::vector<NativeChannelSample>& s = lap.native_channels[key];
    s.reserve(2 * points);
    for (std::size_t i = 0; i < 2 * points; ++i) {
      s.push_back({640000 + static_cast<std::int64_t>(i) * 10, n.mixed(40.0, 50.0)});
    }
  }
  lap.channel_alias_sources = {{"brake", "Brake (%)"}, {"rpm", "RPM"}};
  lap.timing_source = LapTimingSource::LoggerRecord;
  lap.timing_resolution_ms = 50.0;
  return lap;
}

}  // namespace telemetry::testing
