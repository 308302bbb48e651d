/*
 * Builds VBO files as text, reads them with read_vbo and checks the captures that come back:
 * fixes, channels, laps, metadata and the exact wording and order of warnings. VboFile joins
 * sections and rows into a file, and CircleDrive supplies rows and timing lines whose speed, lap
 * time and crossing moments can be worked out by hand. Most tests pass the text through read_ok,
 * while those for failures and for comment keys call the parser functions directly. The tests
 * share helpers but no state. The last test compares a whole capture with a stored fingerprint, so
 * a change to the helpers' output can break it as well as a change to the reader.
 */
#include "parsers/vbo/vbo.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>

#include "math/constants.h"
#include "parsers/vbo/sections.h"
#include "testing/capture_dump.h"

namespace telemetry {
namespace {

// Metres along a meridian for one degree of latitude on a sphere of radius 6,371 km, about 111,195
// m. CircleDrive uses it to turn metres into degrees.
constexpr double kSphereMPerDegLat = 6'371'000.0 * kPi / 180.0;

// Writes a time of day as HHMMSS.ss, so 43,200,000 ms becomes "120000.00". The result is nine
// characters long, which the tests that overwrite a row's clock in place count on. Hours are not
// wrapped at 24, so a caller that runs past midnight takes the remainder of a day first. Times
// should be multiples of 10 ms, as only two decimals are kept.
std::string hhmmss(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld%02lld%05.2f", static_cast<long long>(ms / 3'600'000),
                static_cast<long long>(ms / 60'000 % 60),
                static_cast<double>(ms % 60'000) / 1000.0);
  return buf;
}

// VBOX minutes of a position: latitude, then longitude positive to the west.
std::pair<std::string, std::string> minutes(double lat, double lon) {
  // The format gives a sign and zero padding to 12 characters: latitude 52.0 becomes
  // "+03120.00000", and longitude -1.0, negated, becomes "+00060.00000".
  char a[32], b[32];
  std::snprintf(a, sizeof a, "%+012.5f", lat * 60.0);
  std::snprintf(b, sizeof b, "%+012.5f", -lon * 60.0);
  return {a, b};
}

// Parts of a VBO file that a test fills in as it needs. The one default is the preamble line,
// which stands before the first section and carries the creation date.
struct VboFile {
  std::vector<std::string> preamble = {"File created on 18/06/2010 @ 10:31:45"};
  std::vector<std::string> header;
  std::vector<std::string> units;
  std::vector<std::string> comments;
  std::vector<std::string> session;
  std::vector<std::string> circuit;
  std::vector<std::string> laptiming;
  std::vector<std::string> avi;
  // One space-separated line in the same column order as `header`, which has one label per line.
  // Left empty, the section is not written and the columns can take their names only from
  // `header`.
  std::string column_names;
  std::vector<std::string> rows;

  // Joins the parts with CRLF line ends and a blank line after the preamble and after each
  // section. [data] comes last and is written even without rows.
  std::string text() const {
    std::string t;
    auto section = [&t](const char* name, const std::vector<std::string>& lines) {
      // An empty list leaves out the section with its heading. To get a section that is present
      // but holds no gate, a test has to give it some other line, such as "; no gates".
      if (lines.empty()) return;
      t += cat_line("[", name, "]");
      for (const auto& l : lines) t += l + "\r\n";
      t += "\r\n";
    };
    for (const auto& l : preamble) t += l + "\r\n";
    t += "\r\n";
    section("header", header);
    section("channel units", units);
    section("comments", comments);
    section("session data", session);
    section("circuit details", circuit);
    section("laptiming", laptiming);
    section("avi", avi);
    if (!column_names.empty()) t += "[column names]\r\n" + column_names + "\r\n\r\n";
    t += "[data]\r\n";
    for (const auto& r : rows) t += r + "\r\n";
    return t;
  }
  static std::string cat_line(const char* a, const char* b, const char* c) {
    return std::string(a) + b + c + "\r\n";
  }
};

// Reads a text that is expected to parse. A failure is recorded with its message, and an empty
// capture is returned so that the caller still has an object to look at.
CaptureTelemetry read_ok(const std::string& text) {
  // The stated file size is three more than the text length, so a reader that reported the length
  // of the text instead of `file_size` would be caught.
  auto r = read_vbo(text, text.size() + 3);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : CaptureTelemetry{};
}

// Compares whole warnings, not parts of them, so the text given must be the complete message.
bool mentions_text(const std::vector<std::string>& warnings, std::string_view text) {
  return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

// Finds the first channel with this long name, or null. The pointer leads into the capture's own
// vector, so it must not outlive the capture.
const Channel* channel(const CaptureTelemetry& c, std::string_view name) {
  for (const Channel& ch : c.channels)
    if (ch.long_name == name) return &ch;
  return nullptr;
}

// A clockwise circle of 1,800 m at 20 m/s (90 s a lap) starting 40.2
// degrees before north, logged at 10 Hz from 12:00:00.
struct CircleDrive {
  // Centre of the circle in decimal degrees. The radius follows from the 1,800 m circumference and
  // is about 286.5 m.
  double lat0 = 52.0;
  double lon0 = -1.0;
  double radius = 1800.0 / (2.0 * kPi);

  // Position at a distance `r` in metres from the centre, with the angle counted clockwise from
  // north: the cosine goes north and the sine goes east. A degree of longitude shrinks with the
  // cosine of the latitude, so the east part is divided by it; without that the path would be an
  // ellipse and the speed uneven.
  std::pair<double, double> point(double angle_deg, double r) const {
    const double a = angle_deg * kPi / 180.0;
    return {lat0 + r * std::cos(a) / kSphereMPerDegLat,
            lon0 + r * std::sin(a) / (kSphereMPerDegLat * std::cos(lat0 * kPi / 180.0))};
  }
  // One data row of eight cells: satellites, clock, latitude, longitude, velocity, heading, height
  // and brake. The satellite count has three digits and is followed by a space, so the clock fills
  // characters 4 to 12; tests that replace it rely on this.
  std::string row(std::int64_t t_ms, int sats = 9) const {
    // At 4 degrees a second a lap takes 90 s. North, at 0 degrees, is first passed at 40.2 / 4 =
    // 10.05 s, halfway between two rows, so a crossing time has to be interpolated between fixes.
    const double angle = -40.2 + 4.0 * static_cast<double>(t_ms) / 1000.0;
    const auto [lat, lon] = point(angle, radius);
    const auto [la, lo] = minutes(lat, lon);
    char buf[160];
    // 072.000 is the 20 m/s in km/h. The heading is the tangent of a clockwise circle, 90 degrees
    // ahead of the angle and folded into one turn: at the start -40.2 + 90 = 49.8.
    std::snprintf(buf, sizeof buf, "%03d %s %s %s 072.000 %07.3f +00012.50 0.25", sats,
                  hhmmss(43'200'000 + t_ms).c_str(), la.c_str(), lo.c_str(),
                  std::fmod(angle + 90.0 + 720.0, 360.0));
    return buf;
  }
  // A timing line across the circle at `angle_deg`, from `outer` m outside
  // it to `inner` m inside (negative: outside).
  std::string gate_line(const std::string& word = "Start", double angle_deg = 0,
                        double outer = 15, double inner = 15,
                        const std::string& name = "Start / Finish") const {
    // `a` is the outer end and `b` the inner one. In a gate line each end is written longitude
    // first, the reverse of the order in a data row, hence `second` before `first`.
    const auto [alat, alon] = point(angle_deg, radius + outer);
    const auto [blat, blon] = point(angle_deg, radius - inner);
    const auto a = minutes(alat, alon);
    const auto b = minutes(blat, blon);
    return word + " " + a.second + " " + a.first + " " + b.second + " " + b.first +
           (name.empty() ? "" : " " + name);
  }
};

// A [laptiming] line the fixes never cross (drawn 200 m off the circle) is
// said to be so; a file whose start line is crossed but whose sprint finish
// is not says that of the finish.
TEST(ReadVbo, ALapTimingLineTheFixesNeverCrossIsSaid) {
  const CircleDrive drive;
  struct Case {
    std::vector<std::string> lines;
    std::string warning;
  };
  // The arguments 230 and -200 place a 30 m line from 200 to 230 m outside the circle. In the
  // third case only the finish is out there, so the warning must name the finish; in the fourth a
  // split without a start counts as no lap timing data.
  const Case cases[] = {
      {{drive.gate_line("Start", 0, 230, -200)},
       "VBOX_NO_LAPS: The fixes never cross the [laptiming] start line 'Start / Finish'. Session "
       "imported without laps."},
      {{drive.gate_line("Start", 0, 230, -200, "")},
       "VBOX_NO_LAPS: The fixes never cross the [laptiming] start line. Session imported without "
       "laps."},
      {{drive.gate_line("Start", 0, 15, 15, "Start"), drive.gate_line("Finish", 90, 230, -200, "Finish")},
       "VBOX_NO_LAPS: The fixes never cross the [laptiming] finish line 'Finish'. Session "
       "imported without laps."},
      {{drive.gate_line("Split", 0, 15, 15, "Split 1")},
       "VBOX_NO_LAPS: No explicit lap timing data found. Session imported without laps."},
      // The name set off by the logger's '¬' is printed without it.
      {{drive.gate_line("Start", 0, 230, -200, "\u00AC Start / Finish")},
       "VBOX_NO_LAPS: The fixes never cross the [laptiming] start line 'Start / Finish'. Session "
       "imported without laps."},
  };
  for (const Case& k : cases) {
    VboFile f;
    f.column_names = "sats time lat long velocity heading height brake";
    f.laptiming = k.lines;
    // 200 s pass north at 10.05, 100.05 and 190.05 s, enough for two full laps, so the missing
    // laps come from the gates and not from too short a drive.
    for (std::int64_t t = 0; t <= 200'000; t += 100) f.rows.push_back(drive.row(t));
    const CaptureTelemetry c = read_ok(f.text());
    EXPECT_TRUE(c.laps.empty());
    // The lap warning is last only because the file has plenty of fixes; a low point count would
    // add its own warning after it.
    EXPECT_EQ(c.warnings.back(), k.warning) << k.lines.front();
  }
  // A line the fixes pass only once (a line of 4.8 m drawn 10 m off the
  // path, passed within its reach once in 80 s) times no lap, and says so.
  {
    VboFile once;
    once.column_names = "sats time lat long velocity heading height brake";
    // The line runs from 14.8 m to 10 m outside the path. The drive ends at 80 s, before north
    // comes round again at 100.05 s, so there is one pass and no second one to close a lap.
    once.laptiming = {drive.gate_line("Start", 0, 14.8, -10)};
    for (std::int64_t t = 0; t <= 80'000; t += 100) once.rows.push_back(drive.row(t));
    const CaptureTelemetry c = read_ok(once.text());
    EXPECT_TRUE(c.laps.empty());
    EXPECT_EQ(c.warnings.back(),
              "VBOX_NO_LAPS: The fixes pass the [laptiming] start line 'Start / Finish' 1 "
              "time(s), and no lap comes of it. Session imported without laps.");
  }
  // Without a [laptiming] section the file is said to have none.
  VboFile f;
  f.column_names = "sats time lat long velocity heading height brake";
  for (std::int64_t t = 0; t <= 200'000; t += 100) f.rows.push_back(drive.row(t));
  const CaptureTelemetry c = read_ok(f.text());
  // Guards the index below, which would wrap around with fewer than two warnings.
  ASSERT_GE(c.warnings.size(), 2u);
  EXPECT_EQ(c.warnings[c.warnings.size() - 2],
            "VBOX_NO_LAP_TIMING: The file has no [laptiming] section.");
  // A section without any gate gets a different message from a section that is absent.
  f.laptiming = {"; no gates"};
  EXPECT_TRUE(mentions_text(read_ok(f.text()).warnings,
                            "VBOX_NO_LAP_TIMING: No timing gates found in laptiming section."));
}

// An orderly file read from end to end: no repair is due, so the coordinate conversion must be the
// only warning.
TEST(ReadVbo, ACircuitFileOpensWithLapsChannelsAndMetadata) {
  const CircleDrive drive;
  VboFile f;
  f.header = {"satellites",   "time",    "latitude", "longitude",
              "velocity kmh", "heading", "height",   "brake pressure"};
  // The single unit belongs to brake, the last of the eight columns, as checked below. Unit lines
  // are therefore not counted from the first column; the standard columns before it take none.
  f.units = {"bar"};
  f.comments = {"VBOX 3i logger", "Serial: 0123", "Log Rate: 10.00Hz", "Track Offset (feet): 10;20",
                "Software Version: 2.5"};
  f.session = {"Driver  Jane Doe", "laps 4"};
  f.circuit = {"circuit Snetterton", "country UK"};
  f.laptiming = {drive.gate_line()};
  f.column_names = "sats time lat long velocity heading height brake";
  for (std::int64_t t = 0; t <= 380'000; t += 100) f.rows.push_back(drive.row(t));
  const std::string text = f.text();
  const CaptureTelemetry c = read_ok(text);

  EXPECT_EQ(c.warnings, (std::vector<std::string>{
                            "VBOX_COORDINATE_CONVERTED: Latitude and longitude were converted from "
                            "VBOX angular minutes to decimal degrees."}));
  EXPECT_EQ(c.file_size_bytes, text.size() + 3);
  ASSERT_EQ(c.gps_points.size(), 3801u);
  EXPECT_EQ(c.gps_points[0].timestamp_ms, 0);
  EXPECT_EQ(c.gps_points.back().timestamp_ms, 380'000);
  // The fix holds metres per second: 72 km/h / 3.6 = 20. The velocity column and the GPS Speed
  // channel both stay in km/h.
  EXPECT_DOUBLE_EQ(*c.gps_points[0].speed, 20.0);
  EXPECT_EQ(c.gps_points[0].satellites, 9);
  // A good fix leaves `fix` unset; the repaired-clock test below shows it set to 0 for a fix with
  // too few satellites.
  EXPECT_FALSE(c.gps_points[0].fix);

  // North is passed at 10.05, 100.05, 190.05, 280.05 and 370.05 s. Five crossings make four timed
  // laps, with the stretch before the first and the one after the last as laps 0 and 5. The loop
  // checks the four in between.
  ASSERT_EQ(c.laps.size(), 6u);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(c.laps[i].number, i);
    EXPECT_TRUE(c.laps[i].valid);
    EXPECT_NEAR(c.laps[i].time_ms, 90'000, 1);
    EXPECT_EQ(c.laps[i].timing_source, LapTimingSource::GpsCrossing);
    // The resolution is the 100 ms between fixes, although the crossing itself is interpolated
    // more finely.
    EXPECT_NEAR(*c.laps[i].timing_resolution_ms, 100.0, 1e-9);
  }

  ASSERT_TRUE(c.track_info);
  EXPECT_EQ(c.track_info->name, "Snetterton");
  // A thousandth of a degree is about 111 m of latitude, less than the 286 m radius. The track
  // position must therefore lie near the middle of the circle and cannot simply be one of the
  // fixes.
  EXPECT_NEAR(c.track_info->latitude, 52.0, 1e-3);
  EXPECT_NEAR(c.track_info->longitude, -1.0, 1e-3);
  EXPECT_FALSE(c.track_info->length_meters);

  ASSERT_TRUE(c.metadata);
  const SessionMetadata& m = *c.metadata;
  // The date in the preamble is read day first: 18/06/2010 becomes 2010-06-18.
  EXPECT_EQ(m.created_at, "2010-06-18T10:31:45");
  EXPECT_EQ(m.device_type, "VBOX 3i");
  EXPECT_EQ(m.serial_number, "0123");
  EXPECT_EQ(m.software_version, "2.5");
  EXPECT_EQ(m.sample_period, 100u);
  EXPECT_EQ(m.log_rate_hz, 10.0);
  EXPECT_EQ(m.session_data->driver, "Jane Doe");
  EXPECT_EQ(m.session_data->laps, 4u);
  EXPECT_EQ(m.circuit_details->country, "UK");
  // The preamble line is kept as the first comment, ahead of the lines from [comments].
  EXPECT_EQ(m.comments.front(), "File created on 18/06/2010 @ 10:31:45");

  std::vector<std::string> names;
  for (const Channel& ch : c.channels) names.push_back(ch.long_name);
  // The file's own columns come first, sorted by name, and the channels made from the fixes
  // follow. Clock, latitude and longitude are not listed as channels.
  EXPECT_EQ(names, (std::vector<std::string>{"brake", "heading", "height", "sats", "velocity",
                                             "GPS Speed", "GPS Heading", "GPS Altitude", "GPS Nsat",
                                             "GPS LonAcc", "GPS LatAcc", "GPS Gyro", "GPS Slope",
                                             "GPS Radius", "GPS Distance"}));
  EXPECT_EQ(channel(c, "brake")->unit, "bar");
  EXPECT_EQ(channel(c, "velocity")->unit, "km/h");
  EXPECT_EQ(channel(c, "GPS Speed")->sample_rate, 10u);
  EXPECT_EQ(c.channel_series.at("velocity")[0].value, 72.0);
  EXPECT_DOUBLE_EQ(c.channel_series.at("GPS Speed")[0].value, 72.0);
  EXPECT_NEAR(c.channel_series.at("GPS Distance").back().value, 380.0 * 20.0, 5.0);
  EXPECT_TRUE(c.channel_series.contains("GPS Radius"));
  EXPECT_EQ(c.channel_origins.at("GPS Speed"), ChannelOrigin::GpsDerived);

  // The recording digest is the SHA-256 of the decoded text as passed in, worked out here
  // separately with OpenSSL.
  std::array<std::uint8_t, 32> digest{};
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr);
  EXPECT_EQ(c.recording_digest, digest);
  ASSERT_TRUE(c.lap_detection_windows);
  // Without a break in the clock one window covers the whole drive and holds a time for each of
  // the 3,801 fixes.
  ASSERT_EQ(c.lap_detection_windows->size(), 1u);
  EXPECT_EQ((*c.lap_detection_windows)[0].upper, 380'000.0);
  EXPECT_EQ((*c.lap_detection_windows)[0].times.size(), 3801u);
}

TEST(ReadVbo, WarningsOfARepairedRowClockInTheirOrder) {
  VboFile f;
  f.header = {"sats", "time", "lat", "long", "velocity kmh", "heading", "height", "aux2", "aux1"};
  f.units = {"x", "y", "z"};
  f.column_names = "sats time lat long velocity heading height aux2 aux1";
  // Makes a full row of nine cells. Without a position it writes "0 0", which yields no fix, yet
  // the row still gives samples to the other columns.
  auto row = [](int sats, const std::string& time, bool position) {
    return std::to_string(sats) + " " + time + (position ? " +03120.00000 +00060.00000" : " 0 0") +
           " 36 90 10 0 0";
  };
  // On the rebased axis the first seven rows run from 0 to 600 ms, straight through midnight. The
  // bad clock is estimated at 700, and 000002.00 gives 2500. The step back to 000001.95 is 50 ms
  // and becomes 2501; the one to 000000.50 is over a second and becomes a break at 2501 + 10,000 =
  // 12,501. The two-cell row is dropped, and the last row follows 100 ms on at 12,601.
  f.rows = {
      row(71, "235959.50", true), row(3, "235959.60", true),  row(8, "235959.70", true),
      row(8, "235959.80", true),  row(8, "235959.90", false), row(8, "000000.00", false),
      row(8, "000000.10", false), row(8, "bad", false),       row(8, "000002.00", false),
      row(8, "000001.95", false), row(8, "000000.50", false), "8 000000.55",
      row(8, "000000.60", false),
  };
  const CaptureTelemetry c = read_ok(f.text());
  // The whole list is compared, so a new, missing or reordered warning fails here. Channel names
  // inside a message are sorted: aux1 comes before aux2 although the file has them the other way
  // round. Three unit lines for these two plain columns leave one over.
  EXPECT_EQ(
      c.warnings,
      (std::vector<std::string>{
          "VBOX_SURPLUS_CHANNEL_UNITS: 1 [channel units] line(s) had no channel and were ignored.",
          "VBOX_ZERO_CHANNELS: 2 channel(s) read only zero and may be placeholders: aux1, aux2.",
          "VBOX_MALFORMED_ROWS: 1 data rows had fewer values than expected and were skipped.",
          "VBOX_INVALID_TIME: 1 data rows had invalid or missing time values; estimated timestamps "
          "were used.",
          "VBOX_NON_MONOTONIC_TIME: 1 timestamps moved backwards and were repaired.",
          "VBOX_SESSION_BREAK: 1 time jump(s) back of a second or more were kept as breaks in the "
          "recording.",
          "VBOX_LOW_QUALITY_FIXES: 1 fix(es) with fewer than 4 satellites or a velocity quality "
          "worse than 2 km/h "
          "were kept but left out of crossings and distance.",
          "VBOX_MIDNIGHT_ROLLOVER: 1 UTC midnight rollover event(s) were repaired.",
          "VBOX_SATELLITE_FLAGS: Satellite status flags were removed from raw satellite counts.",
          "VBOX_COORDINATE_CONVERTED: Latitude and longitude were converted from VBOX angular "
          "minutes to decimal "
          "degrees.",
          "VBOX_NO_LAP_TIMING: The file has no [laptiming] section.",
          "VBOX_NO_LAPS: No explicit lap timing data found. Session imported without laps.",
          "VBOX_LOW_GPS_POINT_COUNT: Low GPS point count: 4 points.",
      }));
  // The axis starts at the first row, runs on through midnight, and keeps the
  // break as a 10 s gap.
  std::vector<std::int64_t> fix_times;
  for (const GPSPoint& p : c.gps_points) fix_times.push_back(p.timestamp_ms);
  // Only the first four rows have a position, which is also the count in the last warning.
  EXPECT_EQ(fix_times, (std::vector<std::int64_t>{0, 100, 200, 300}));
  EXPECT_EQ(c.gps_points[1].fix, 0);
  std::vector<std::int64_t> sample_times;
  for (const TimedSample& s : c.channel_series.at("aux1")) sample_times.push_back(s.timestamp_ms);
  // 50 ms back (under the row interval) follows the row before by 1 ms.
  EXPECT_EQ(sample_times, (std::vector<std::int64_t>{0, 100, 200, 300, 400, 500, 600, 700, 2500,
                                                     2501, 12'501, 12'601}));
  EXPECT_EQ(c.channel_series.at("velocity")[0].value, 36.0);
  EXPECT_DOUBLE_EQ(*c.gps_points[0].speed, 10.0);
  EXPECT_DOUBLE_EQ(c.channel_series.at("GPS Speed")[0].value, 36.0);
  // The raw count was 71; with the status flag of 64 removed, 7 satellites remain.
  EXPECT_EQ(c.channel_series.at("sats")[0].value, 7.0);
  // Without laps or lap timing the windows still say where the fixes lie.
  ASSERT_TRUE(c.lap_detection_windows);
  // One window is enough, since the four fixes end at 300 ms, before the break.
  EXPECT_EQ(c.lap_detection_windows->size(), 1u);
}

// The clock reads zero in every row. With a stated 20 Hz the rows are spaced 1000 / 20 = 50 ms
// apart and count as timed. Without a rate they still get an axis in steps of 100 ms, but the file
// counts as untimed: no sample period, no windows and no search for laps.
TEST(ReadVbo, AllZeroTimeColumnIsSpacedByTheLogRateOrLeftUntimed) {
  for (bool log_rate : {true, false}) {
    VboFile f;
    if (log_rate) f.comments = {"Log Rate: 20 Hz"};
    f.column_names = "sats time lat long";
    for (int i = 0; i < 20; ++i)
      f.rows.push_back("8 000000.00 +03120.00000 +000" + std::to_string(60 + i) + ".00000");
    f.laptiming = {"Start +00060.00000 +03120.00000 +00061.00000 +03120.00000 Start/Finish"};
    const CaptureTelemetry c = read_ok(f.text());
    const std::int64_t step = log_rate ? 50 : 100;
    EXPECT_EQ(c.gps_points[1].timestamp_ms, step);
    EXPECT_EQ(c.gps_points.back().timestamp_ms, 19 * step);
    const std::string synthetic =
        "VBOX_SYNTHETIC_TIME: No usable row clock is present; rows were spaced by the stated "
        "sample rate.";
    const std::string untimed =
        "VBOX_UNTIMED: No usable row clock or sample rate is stated; the file has no lap timing.";
    EXPECT_EQ(c.warnings[0], log_rate ? synthetic : untimed);
    // Timed, the fixes (running along the line's own parallel) never cross
    // it; untimed, no lap is looked for.
    EXPECT_EQ(c.warnings.back(),
              log_rate ? "VBOX_NO_LAPS: The fixes never cross the [laptiming] start line "
                         "'Start/Finish'. Session imported without laps."
                       : "VBOX_NO_LAPS: No explicit lap timing data found. Session imported "
                         "without laps.");
    EXPECT_TRUE(c.laps.empty());
    ASSERT_TRUE(c.lap_detection_windows);
    EXPECT_EQ(c.lap_detection_windows->empty(), !log_rate);
    EXPECT_EQ(c.metadata->sample_period,
              log_rate ? std::optional<std::uint32_t>(50) : std::nullopt);
    // The channels report a rate even when the file is untimed: 10 Hz, matching the 100 ms steps.
    EXPECT_EQ(c.channels.front().sample_rate, log_rate ? 20u : 10u);
  }
}

TEST(ReadVbo, ClockJumpBackIsABreakThatDistanceRunsAcross) {
  const CircleDrive drive;
  VboFile f;
  f.column_names = "sats time lat long velocity heading height brake";
  f.laptiming = {drive.gate_line()};
  for (std::int64_t t = 0; t <= 200'000; t += 100) {
    // From 100 s on the logger's clock reads 30 s behind.
    std::string row = drive.row(t);
    // Overwrites the nine clock characters and leaves the position alone, so the car drives on
    // steadily while its clock falls back.
    if (t >= 100'000) row.replace(4, 9, hhmmss(43'200'000 + t - 30'000));
    f.rows.push_back(row);
  }
  const CaptureTelemetry c = read_ok(f.text());
  EXPECT_NE(std::find(c.warnings.begin(), c.warnings.end(),
                      "VBOX_SESSION_BREAK: 1 time jump(s) back of a second or more were kept as "
                      "breaks in the recording."),
            c.warnings.end());
  // Row 1000 is the first with the late clock. Its time is the last one before it, 99,900 ms, plus
  // a fixed gap of 10 s, whatever the size of the jump. The crossing at 100.05 s thus falls in the
  // second stretch, and a lap from 10.05 s to there would span the break.
  EXPECT_EQ(c.gps_points[1000].timestamp_ms, 99'900 + 10'000);
  ASSERT_TRUE(c.lap_detection_windows);
  ASSERT_EQ(c.lap_detection_windows->size(), 2u);
  EXPECT_EQ((*c.lap_detection_windows)[1].lower, 109'900.0);
  // The distance goes on across the break without the jump itself.
  const auto& distance = c.channel_series.at("GPS Distance");
  for (std::size_t i = 1; i < distance.size(); ++i)
    ASSERT_GE(distance[i].value, distance[i - 1].value);
  // 2,001 fixes make 2,000 steps of 2 m, and the step over the break is left out: 1,999 × 2 =
  // 3,998 m.
  EXPECT_NEAR(distance.back().value, 199.9 * 20.0, 5.0);
  // Laps are timed per stretch; none spans the break.
  for (const Lap& lap : c.laps)
    EXPECT_FALSE(lap.start_time_ms < 109'900 && lap.end_time_ms > 99'900);
}

TEST(ReadVbo, SamplePeriodCellsSpaceRowsWithoutAClock) {
  VboFile f;
  // There is no time column; 0.05 in each tsample cell is the period in seconds. Rows come 50 ms
  // apart, so the third is at 100 ms and the rate is 20 Hz.
  f.column_names = "tsample lat long";
  for (int i = 0; i < 12; ++i)
    f.rows.push_back("0.05 +03120.00000 +000" + std::to_string(60 + i) + ".00000");
  const CaptureTelemetry c = read_ok(f.text());
  EXPECT_EQ(c.gps_points[2].timestamp_ms, 100);
  EXPECT_EQ(c.warnings[0],
            "VBOX_SYNTHETIC_TIME: No usable row clock is present; rows were spaced by the stated "
            "sample rate.");
  EXPECT_EQ(c.channels.front().sample_rate, 20u);
}

TEST(ReadVbo, MidnightInTheMiddleKeepsTheAxisContinuous) {
  VboFile f;
  f.column_names = "time lat long";
  // Ten seconds on either side of midnight. The remainder makes the clock restart at 000000.00,
  // while the axis must go on to 20,000 ms.
  for (std::int64_t t = 86'390'000; t <= 86'410'000; t += 100)
    f.rows.push_back(hhmmss(t % 86'400'000) + " +03120.00000 +00060.00000");
  const CaptureTelemetry c = read_ok(f.text());
  EXPECT_EQ(c.gps_points.back().timestamp_ms, 20'000);
  EXPECT_EQ(std::count(c.warnings.begin(), c.warnings.end(),
                       "VBOX_MIDNIGHT_ROLLOVER: 1 UTC midnight rollover event(s) were repaired."),
            1);
}

TEST(ReadVbo, AviColumnsAreNoZeroReadingPlaceholders) {
  // AVI bookkeeping columns all 0 and no video: only the two aux channels are due.
  VboFile f;
  f.column_names = "time lat long avitime aviindex avisynctime avifileindex aux2 aux1";
  for (int i = 0; i < 12; ++i)
    f.rows.push_back(hhmmss(1000 + 100 * i) + " +03120.00000 +00060.00000 0 0 0 0 0 0");
  const CaptureTelemetry c = read_ok(f.text());
  // Searched by its code alone, so that a wrong channel list shows up in the comparison below and
  // not as a missing warning.
  const auto zero = std::find_if(c.warnings.begin(), c.warnings.end(), [](const std::string& w) {
    return w.starts_with("VBOX_ZERO_CHANNELS");
  });
  ASSERT_NE(zero, c.warnings.end());
  EXPECT_EQ(*zero,
            "VBOX_ZERO_CHANNELS: 2 channel(s) read only zero and may be placeholders: aux1, aux2.");
}

TEST(ReadVbo, PointCountTrackNameZeroColumnsAndClashes) {
  // Nine and ten fixes lie on either side of the limit: nine bring the low-count warning and ten
  // do not.
  for (int fixes : {9, 10}) {
    VboFile f;
    f.column_names = "time lat long aux2 aux1 GPS_Speed";
    f.header = {"time", "lat", "long", "aux2", "aux1", "GPS Speed"};
    for (int i = 0; i < fixes; ++i)
      f.rows.push_back(hhmmss(1000 + 100 * i) + " +03120.00000 +00060.00000 0 0 5");
    const CaptureTelemetry c = read_ok(f.text());
    const bool low =
        std::find(c.warnings.begin(), c.warnings.end(),
                  "VBOX_LOW_GPS_POINT_COUNT: Low GPS point count: 9 points.") != c.warnings.end();
    EXPECT_EQ(low, fixes == 9);
    EXPECT_EQ(c.track_info->name, "Unknown Track");
    EXPECT_NE(
        std::find(
            c.warnings.begin(), c.warnings.end(),
            "VBOX_ZERO_CHANNELS: 2 channel(s) read only zero and may be placeholders: aux1, aux2."),
        c.warnings.end());
  }
  // A column named like a GPS channel keeps its samples under a new name.
  VboFile g;
  // With no [column names] the header label becomes the channel name, so this column collides with
  // the GPS Speed made from the fixes. The derived channel keeps the name with 36 km/h, and the
  // file's 55 moves to "GPS Speed (2)".
  g.header = {"time", "lat", "long", "velocity kmh", "GPS Speed"};
  for (int i = 0; i < 12; ++i)
    g.rows.push_back(hhmmss(1000 + 100 * i) + " +03120.00000 +00060.00000 36 55");
  const CaptureTelemetry c = read_ok(g.text());
  EXPECT_EQ(c.channel_series.at("GPS Speed (2)")[0].value, 55.0);
  EXPECT_DOUBLE_EQ(c.channel_series.at("GPS Speed")[0].value, 36.0);
  EXPECT_EQ(channel(c, "GPS Speed")->short_name, "gps_speed");
  EXPECT_EQ(channel(c, "GPS Speed (2)")->short_name, "GPS Speed (2)");
}

TEST(ReadVbo, VideoRunsFromAviColumns) {
  VboFile f;
  f.avi = {"clip_", "mp4"};
  f.column_names = "time lat long avifileindex avisynctime";
  // Pairs of file index and sync time, one row every 100 ms. Index 0 means no video, so the first
  // run ends at 200 ms. Within file 2 the sync time leaps from 5100 to 9000 while the rows advance
  // by 100 ms, which starts a new run.
  const char* rows[][2] = {{"1", "0"},    {"1", "100"},  {"1", "200"}, {"0", "300"},
                           {"2", "5000"}, {"2", "5100"}, {"2", "9000"}};
  for (int i = 0; i < 7; ++i)
    f.rows.push_back(hhmmss(1000 + 100 * i) + " +03120.00000 +00060.00000 " + rows[i][0] + " " +
                     rows[i][1]);
  const CaptureTelemetry c = read_ok(f.text());
  ASSERT_TRUE(c.metadata->video);
  const VideoInfo& v = *c.metadata->video;
  EXPECT_EQ(v.prefix, "clip_");
  EXPECT_EQ(v.extensions, (std::vector<std::string>{"mp4"}));
  // A run is the file index, its first and last time on the axis, and the sync time at its start.
  EXPECT_EQ(v.runs,
            (std::vector<VideoRun>{{1, 0, 200, 0}, {2, 400, 500, 5000}, {2, 600, 600, 9000}}));

  // The [avi] section is still there, but without a row that has a nonzero file index no video is
  // reported.
  f.rows = {hhmmss(1000) + " +03120.00000 +00060.00000 0 0"};
  EXPECT_FALSE(read_ok(f.text()).metadata->video);
}

TEST(ReadVbo, FailuresAreInvalidFileFormat) {
  EXPECT_EQ(read_vbo("[column names]\nsats time\n", 10).error().to_string(),
            "Invalid file format: No data section found");
  EXPECT_EQ(read_vbo("[data]\n1 2\n", 10).error().to_string(),
            "Invalid file format: No column names or header section found");
  std::string huge = "[data]\n";
  // One byte more than 65,536. The text lacks column names too, so this also checks that the row
  // limit is reported ahead of the missing section.
  huge += std::string(65'537, '1');
  EXPECT_EQ(read_vbo(huge, huge.size()).error().to_string(),
            "Invalid file format: VBO row is too large");
}

// Without position columns there are no fixes, no track and no windows to search, but the file
// still opens and its other channels are kept.
TEST(ReadVbo, DataSectionWithoutFixesStillOpens) {
  VboFile f;
  f.column_names = "time rpm";
  for (int i = 0; i < 5; ++i) f.rows.push_back(hhmmss(1000 + 100 * i) + " 3000");
  const CaptureTelemetry c = read_ok(f.text());
  EXPECT_TRUE(c.gps_points.empty());
  EXPECT_FALSE(c.track_info);
  EXPECT_EQ(c.warnings.back(), "VBOX_LOW_GPS_POINT_COUNT: Low GPS point count: 0 points.");
  ASSERT_TRUE(c.lap_detection_windows);
  EXPECT_TRUE(c.lap_detection_windows->empty());
  EXPECT_TRUE(c.recording_digest);  // the rpm samples are usable data
  EXPECT_EQ(c.channel_series.at("rpm").size(), 5u);
}

// A wide file whose rows are mostly short holds room in each column for the
// rows that reach it, not for every row in every column: short rows that
// are decoded (the most common width) fill only their first columns; short
// rows of many widths (the full width stays the most common) are skipped as
// malformed.
TEST(ReadVbo, ShortRowsGetNoRoomInColumnsTheyDoNotReach) {
  constexpr int kColumns = 40, kRows = 2000;
  struct Case {
    const char* what;
    int every;  // one full row in so many
    bool narrow_decoded;
    // With one full row in 50, the 1,960 narrow rows set the usual width and are decoded: ch0 gets
    // 2,000 samples and the last column 40. With one in 25 there are 80 full rows, while no short
    // width occurs more than 52 times, so the full width wins and both columns get 80.
    std::size_t first, last;  // samples of the first and the last column
  } cases[] = {
      {"narrow rows decoded", 50, true, kRows, kRows / 50},
      {"short rows skipped", 25, false, kRows / 25, kRows / 25},
  };
  for (const Case& c : cases) {
    VboFile f;
    f.column_names = "time";
    for (int k = 0; k < kColumns; ++k) f.column_names += " ch" + std::to_string(k);
    for (int i = 0; i < kRows; ++i) {
      std::string row = hhmmss(1000 + 100 * i);
      // The short widths run from 0 to 38 channel cells, so none of them reaches the full 40.
      const int cells = i % c.every == 0 ? kColumns : c.narrow_decoded ? 3 : i % (kColumns - 1);
      for (int k = 0; k < cells; ++k) row += " " + std::to_string(k + i % 7);
      f.rows.push_back(row);
    }
    const CaptureTelemetry capture = read_ok(f.text());
    EXPECT_EQ(capture.channel_series.at("ch0").size(), c.first) << c.what;
    EXPECT_EQ(capture.channel_series.at("ch" + std::to_string(kColumns - 1)).size(), c.last)
        << c.what;
    // A vector's capacity is never below its size, so this demands an exact fit: no column may
    // keep spare room for rows that did not reach it.
    for (const auto& [name, samples] : capture.channel_series)
      EXPECT_LE(samples.capacity(), samples.size()) << c.what << " " << name;
  }
}

TEST(ReadVboCommentKeys, LogRateSoftwareAndTrackOffset) {
  // Unusable lines stand before usable ones on purpose. The rate of 0.01 Hz is passed over and 10
  // is taken, not the later 20; the empty version gives way to the next line, whose key is in
  // lower case.
  const std::vector<std::string> lines = {
      "no colon here",      "Log Rate: 0.01Hz",      "Log Rate: 10.00Hz",         "Log Rate: 20",
      "Software Version :", "software version: 1.2", "Track Offset (feet): 10;20"};
  const VboCommentKeys k = read_vbo_comment_keys(lines);
  EXPECT_EQ(k.log_rate_hz, 10.0);
  EXPECT_EQ(k.software_version, "1.2");
  ASSERT_TRUE(k.track_offset_m);
  // The key says feet, so 10 × 0.3048 = 3.048 m. Without "(feet)" the numbers are taken as metres,
  // and a single number gives no offset.
  EXPECT_DOUBLE_EQ(k.track_offset_m->first, 3.048);
  EXPECT_DOUBLE_EQ(k.track_offset_m->second, 6.096);
  EXPECT_EQ(read_vbo_comment_keys(std::vector<std::string>{"Track offset: 1.5; -2"}).track_offset_m,
            (std::pair<double, double>(1.5, -2.0)));
  EXPECT_FALSE(read_vbo_comment_keys(std::vector<std::string>{"Track offset: 1.5"}).track_offset_m);
}

// A circuit file with every kind of column the reader routes (satellites,
// clock, position, speed, heading, height, accelerations, AVI sync, two
// plain channels) and irregular rows among the regular ones: a short row, a
// bad clock, a clock that steps back a little and one that jumps back a
// minute, too few satellites and a status flag.
std::string pinned_circuit_file() {
  const CircleDrive drive;
  VboFile f;
  f.header = {"satellites", "time",         "latitude",   "longitude",    "velocity kmh",
              "heading",    "height",       "brake",      "long accel g", "lat accel g",
              "rpm",        "avifileindex", "avisynctime"};
  f.units = {"bar", "rpm"};
  f.comments = {"VBOX 3i logger", "Log Rate: 10.00Hz", "Software Version: 2.5"};
  f.session = {"Driver  Jane Doe"};
  f.circuit = {"circuit Snetterton"};
  f.laptiming = {drive.gate_line()};
  f.avi = {"clip_", "mp4"};
  f.column_names =
      "sats time lat long velocity heading height brake longacc latacc rpm "
      "avifileindex avisynctime";
  for (std::int64_t t = 0; t <= 400'000; t += 100) {
    const std::int64_t i = t / 100;
    int sats = 9;
    // Rows 5, 1002, 1999, 2996 and 3993 have too few satellites; rows 7, 1506 and 3005 carry 73,
    // which is 9 plus a status flag of 64.
    if (i % 997 == 5) sats = 3;
    if (i % 1499 == 7) sats = 73;
    std::string row = drive.row(t, sats);
    char extra[128];
    // Adds the five cells that drive.row lacks, for 13 columns in all. The file index drops to 0
    // at 200 s, which ends the video halfway, and the sync time runs 40 ms ahead of the row time.
    std::snprintf(extra, sizeof extra, " %+.3f %+.3f %05d %d %lld",
                  0.4 * std::sin(static_cast<double>(i) * 0.05),
                  0.9 * std::cos(static_cast<double>(i) * 0.013), 4000 + static_cast<int>(i % 3000),
                  t < 200'000 ? 1 : 0, static_cast<long long>(t + 40));
    row += extra;
    // Twenty characters reach only into the latitude, leaving three cells. The cut has to come
    // after the extra cells are added, or they would be joined to the stump.
    if (i == 1200) row = row.substr(0, 20);
    // The replacement is nine characters long like the clock it covers, so the cells after it stay
    // in place.
    if (i == 1800) row.replace(4, 9, "bad_clock");
    f.rows.push_back(row);
    if (i == 2500) f.rows.push_back(drive.row(t - 300));
    if (i == 3200) f.rows.push_back(drive.row(t - 60'000));
  }
  return f.text();
}

// The whole capture of each file, pinned by the size and SHA-256 digest of
// its dump: the reader's output must not change when its insides do.
TEST(ReadVbo, WholeCapturesArePinned) {
  const std::string circuit = pinned_circuit_file();
  const CaptureTelemetry c = read_ok(circuit);
  // These loose checks make sure that the pinned capture really holds laps and repairs, so that a
  // new fingerprint is not taken from a nearly empty one.
  EXPECT_GE(c.laps.size(), 4u);
  EXPECT_GT(c.warnings.size(), 4u);
  EXPECT_EQ(testing::capture_fingerprint(c),
            "2948592:0ac4d4149ad52fb86bf96ab1bdff521cc0755d9140abf07bbca60ffafb9f7b67");
}

}  // namespace
}  // namespace telemetry
