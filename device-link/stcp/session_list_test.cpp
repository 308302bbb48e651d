/*
 * Feeds CSV text to the session list reader and compares the resulting rows, then checks the cell
 * rules and two row helpers on their own. Most list tests go through one helper that expects
 * success and returns the rows; the cases that must be refused call the parser directly, so they
 * can compare the error. Those error texts are matched word for word, so rewording a message in
 * the parser means changing it here too. The tests share no state and can run in any order.
 */
#include "stcp/session_list.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dravik {
namespace {

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A refused list
// is recorded as a failure and comes back as no rows; callers therefore assert the row count
// before they index.
std::vector<DeviceSession> parse(std::string_view csv) {
  auto rows = parse_session_list(
      false, std::span(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()));
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().to_string());
  return rows ? *rows : std::vector<DeviceSession>{};
}

TEST(SessionList, TwoColumnsGiveOneRowWithEverythingElseEmpty) {
  const auto rows = parse("name,size\na.xrz,12\n");
  ASSERT_EQ(rows.size(), 1u);
  DeviceSession expected;
  expected.name = "a.xrz";
  expected.size = 12;
  EXPECT_EQ(rows[0], expected);
}

TEST(SessionList, FillsEveryFieldFromItsColumn) {
  // Adjacent literals join with nothing between them, so "vehicle_" and "type" form one column
  // name, and the comma ending a piece is what separates columns. Header and line must keep the
  // same 26 cells in the same order.
  const std::string header =
      "name,size,date,hour,nlap,nbest,best,pilota,track_name,veicolo,campionato,venue_type,vehicle_"
      "type,mode,"
      "trk_type,test_dur,maxvel_kmh,motivolap,track_lat_deg,track_lon_deg,desired_racemode,pname,"
      "ptype,ptime,pdist,"
      "pmaxv";
  const std::string line =
      "s1.xrz,2000000,12/05/"
      "2024,14:03:22,7,4,95432,Ann,Monza,Kart,Club,circuit,kart,race,closed,00:12:34, 123.4 ,"
      "manual,452345678,9.2811,best,P1,t,1:02.3,1200,88";
  const auto rows = parse(header + "\r\n" + line + "\r\n");
  ASSERT_EQ(rows.size(), 1u);
  const DeviceSession& r = rows[0];
  EXPECT_EQ(r.name, "s1.xrz");
  EXPECT_EQ(r.size, 2000000u);
  EXPECT_EQ(r.date, "12/05/2024");
  EXPECT_EQ(r.time, "14:03:22");
  EXPECT_EQ(r.laps, 7u);
  EXPECT_EQ(r.best_lap, 4u);
  EXPECT_EQ(r.best_time_ms, 95432u);
  EXPECT_EQ(r.driver, "Ann");
  EXPECT_EQ(r.track, "Monza");
  EXPECT_EQ(r.vehicle, "Kart");
  EXPECT_EQ(r.championship, "Club");
  EXPECT_EQ(r.venue_type, "circuit");
  EXPECT_EQ(r.vehicle_type, "kart");
  EXPECT_EQ(r.mode, "race");
  EXPECT_EQ(r.track_type, "closed");
  EXPECT_EQ(r.test_duration, "00:12:34");
  // The cell is " 123.4 ": the number is read past the padding, while the raw text keeps both
  // spaces.
  EXPECT_EQ(r.max_speed, 123.4);
  EXPECT_EQ(r.max_speed_raw, " 123.4 ");
  EXPECT_EQ(r.end_reason, "manual");
  ASSERT_TRUE(r.track_lat.has_value());
  // 452345678 is far beyond 90 degrees, so it is taken as degrees times ten million. The scaling
  // may round, hence the tolerant comparison; 9.2811 below is read as it stands.
  EXPECT_DOUBLE_EQ(*r.track_lat, 45.2345678);
  EXPECT_EQ(r.track_lon, 9.2811);
  EXPECT_EQ(r.race_mode, "best");
  EXPECT_EQ(r.partial_lap_name, "P1");
  EXPECT_EQ(r.partial_lap_type, "t");
  EXPECT_EQ(r.partial_lap_time, "1:02.3");
  EXPECT_EQ(r.partial_lap_distance, "1200");
  EXPECT_EQ(r.partial_lap_max_speed, "88");  // no carriage return in the last cell
}

TEST(SessionList, SkipsLinesThatAreNotRecordings) {
  const auto rows = parse(
      "name,size,pilota\n"
      "upper.XRZ,1,a\n"  // suffix is case-sensitive
      "short.xrz,1\n"    // fewer cells than columns
      "\n"
      "xrz,1,b\n"              // shorter than 4 bytes
      "\"q,x\".xrz,5,\"c\"\n"  // quotes are not special: the name cell is "q and the row has 4
                               // cells
      ".xrz,2,d,extra\n"       // cells beyond the header are ignored
      "last.xrz,3,e");         // no final line feed
  ASSERT_EQ(rows.size(), 2u);
  // Four bytes is the shortest name accepted: the suffix with nothing before it.
  EXPECT_EQ(rows[0].name, ".xrz");
  EXPECT_EQ(rows[0].driver, "d");
  EXPECT_EQ(rows[1].name, "last.xrz");
}

TEST(SessionList, QuotedCommaSplitsTheCell) {
  const auto rows = parse("pilota,name\n\"A,B\",x.xrz,\n");
  ASSERT_EQ(rows.size(), 0u);  // the name column holds B"
  // Split at both commas, the line gives x.xrz, "A and B", so the row is kept and the driver is
  // the part before the comma, opening quote included.
  const auto rows2 = parse("name,pilota,x\nx.xrz,\"A,B\"\n");
  ASSERT_EQ(rows2.size(), 1u);
  EXPECT_EQ(rows2[0].driver, "\"A");
}

TEST(SessionList, HeaderRules) {
  // Empty input is an empty list, not an error, although it has no name column either.
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("name,size").empty());
  EXPECT_TRUE(parse("name,size\r\n").empty());
  // First (leftmost) column of a name wins.
  const auto rows = parse("name,size,size\na.xrz,1,2\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size, 1u);

  // Three headers without a usable name column: none at all, one where a byte order mark has
  // become part of the first column's name, and one that differs in case.
  for (std::string_view csv :
       {std::string_view("size,date\n1,2\n"), std::string_view("\xEF\xBB\xBFname,size\na.xrz,1\n"),
        std::string_view("Name\na.xrz\n")}) {
    auto r = parse_session_list(
        false, std::span(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()));
    ASSERT_FALSE(r.has_value()) << csv;
    EXPECT_EQ(r.error().to_string(),
              "Connection error: Session list has no name column - unrecognised device format");
  }
}

TEST(SessionList, RefusesListsBeyondItsBounds) {
  std::string wide = "name";
  // Counts from 1 because "name" is already a column, which makes exactly 4096. The row below has
  // 4095 commas after its name, so it has as many cells as the header.
  for (std::size_t i = 1; i < kMaxSessionListColumns; ++i) wide += ",c";
  EXPECT_EQ(parse(wide + "\na.xrz" + std::string(kMaxSessionListColumns - 1, ',') + "\n").size(),
            1u);
  wide += ",c";
  auto too_wide = parse_session_list(
      false, std::span(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size()));
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().to_string(),
            "Connection error: Session list header has more than 4096 columns");

  std::string many = "name\n";
  // The <= writes 100001 recordings, one more than the limit.
  for (std::size_t i = 0; i <= kMaxSessionListRows; ++i) many += "a.xrz\n";
  auto too_many = parse_session_list(
      false, std::span(reinterpret_cast<const std::uint8_t*>(many.data()), many.size()));
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().to_string(),
            "Connection error: Session list has more than 100000 recordings");
}

TEST(SessionList, MaxSpeedNeedsALongerColumnName) {
  const auto exact = parse("name,maxvel\na.xrz,123.4\n");
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_FALSE(exact[0].max_speed.has_value());
  EXPECT_EQ(exact[0].max_speed_raw, "123.4");
  // Both names extend maxvel and the leftmost is used. Its cell "fast" is no number, and the
  // reader does not fall back to the 9 in the next column.
  const auto longer = parse("name,maxvel_x,maxvel_y\na.xrz,fast,9\n");
  ASSERT_EQ(longer.size(), 1u);
  EXPECT_FALSE(longer[0].max_speed.has_value());
  EXPECT_EQ(longer[0].max_speed_raw, "fast");
}

TEST(SessionList, InvalidUtf8BecomesReplacementCharacters) {
  // The literal is split after \xFF because a hex escape takes in all following hex digits, and
  // "e" is one. The lone 0xC3 is cut short by the line feed, which still ends the row.
  const auto rows = parse(
      "name,pilota\na.xrz,J\xFF"
      "e\xC3\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].driver,
            "J\xEF\xBF\xBD"
            "e\xEF\xBF\xBD");
  // E2 82 is a cut-off sequence and gives one replacement; F0 9F 98 80 is valid and stays. ED A0
  // 80 would encode a surrogate, so ED cannot be followed by A0 and its three bytes are replaced
  // one by one.
  const std::vector<std::uint8_t> mixed = {'a',  0xE2, 0x82, 'b',  0xF0, 0x9F,
                                           0x98, 0x80, 0xED, 0xA0, 0x80};
  EXPECT_EQ(decode_utf8_lossy(mixed),
            "a\xEF\xBF\xBD"
            "b\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SessionListCells, DecimalIntegers) {
  constexpr std::uint64_t kMax = ~0ull;
  EXPECT_EQ(parse_decimal_cell("+42", kMax), 42u);
  EXPECT_EQ(parse_decimal_cell("0042", kMax), 42u);
  for (std::string_view bad : {"42 ", "-1", "", "+", " 1", "1.0", "18446744073709551616", "1e3"})
    EXPECT_FALSE(parse_decimal_cell(bad, kMax).has_value()) << bad;
  EXPECT_EQ(parse_decimal_cell("18446744073709551615", kMax), kMax);
  // A value above the caller's maximum gives nothing; it is neither clamped nor wrapped to 32
  // bits.
  EXPECT_FALSE(parse_decimal_cell("4294967296", 4294967295u).has_value());
}

TEST(SessionListCells, Numbers) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  const Case cases[] = {{" 123.4 ", 123.4}, {"+1.5", 1.5}, {"-2", -2.0},   {"1e3", 1000.0},
                        {".5", 0.5},        {"5.", 5.0},   {"1E-2", 0.01}, {"abc", {}},
                        {"", {}},           {"1e", {}},    {"0x10", {}},   {"1,5", {}},
                        {"--1", {}},        {"\t7\n", 7.0}};
  for (const auto& c : cases) EXPECT_EQ(parse_number_cell(c.text), c.value) << c.text;
  EXPECT_EQ(parse_number_cell("INF"), INFINITY);
  EXPECT_EQ(parse_number_cell("-Infinity"), -INFINITY);
  // Overflow gives infinity rather than no value, so callers can receive non-finite numbers.
  EXPECT_EQ(parse_number_cell("1e999"), INFINITY);
  EXPECT_TRUE(std::isnan(*parse_number_cell("nan")));
}

TEST(SessionListCells, Coordinates) {
  struct Case {
    std::string_view text;
    double limit;
    std::optional<double> value;
  };
  // Zero counts as no position. The limit is inclusive after scaling: 1800000000 becomes 180.0 and
  // passes, 1800000001 becomes 180.0000001 and does not. 91.0 is refused, not scaled down.
  const Case cases[] = {
      {"45.2345678", 90, 45.2345678},
      {"0", 90, {}},
      {"0.0", 90, {}},
      {"91.0", 90, {}},
      {"-179.5", 180, -179.5},
      {"nan", 90, {}},
      {"1800000000", 180, 180.0},
      {"1800000001", 180, {}},
      {" x ", 90, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_coordinate_cell(c.text, c.limit), c.value) << c.text;
  EXPECT_DOUBLE_EQ(*parse_coordinate_cell("452345678", 90), 45.2345678);
}

TEST(SessionRow, BestTimeTextAndExtension) {
  DeviceSession s;
  EXPECT_EQ(best_time_text(s), "N/A");
  // Setting the time alone is enough to replace "N/A"; best_lap is still at its default here.
  s.best_time_ms = 65432;
  EXPECT_EQ(best_time_text(s), "1:05.432");
  s.best_time_ms = 59000;
  EXPECT_EQ(best_time_text(s), "0:59.000");
  // Minutes are not carried into hours: 71582 minutes are 4294920000 ms, which leaves 47295 ms.
  s.best_time_ms = 4294967295u;
  EXPECT_EQ(best_time_text(s), "71582:47.295");
  s.name = "a.xrz.xrz";
  EXPECT_EQ(xrz_extension_position(s), 5u);
  s.name = "A.XRZ";
  EXPECT_FALSE(xrz_extension_position(s).has_value());
}

}  // namespace
}  // namespace dravik
