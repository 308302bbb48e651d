/*
 * Feeds header rows, some with a units row, through map_csv_columns and checks which columns
 * become time, speed, lap and position, and what name, unit and scale each column gets. Names,
 * units and scales are indexed by header column, while channels is keyed by column and has no
 * entry for the time column. Cases that should map go through map_of; those expected to fail call
 * map_csv_columns directly to inspect the error. The last tests cover the helpers that recognise a
 * units row, bound values and look up keywords.
 */
#include "parsers/csv/columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace telemetry {
namespace {

// Uses EXPECT because ASSERT macros need a function returning void. A failed mapping is reported
// with its error text and yields an empty map.
CsvColumnMap map_of(const CsvRow& header, const CsvRow& units = {}) {
  auto m = map_csv_columns(header, units);
  EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
  return m ? *m : CsvColumnMap{};
}

TEST(CsvColumnMap, TimeColumnChoice) {
  EXPECT_EQ(map_of({"Time", "Time (s)", "UTC Time"}).time_column, 0u);
  // The name outranks the position: "Timestamp" wins from column 1, and "UTC Time" is taken only
  // when nothing better is there.
  EXPECT_EQ(map_of({"UTC Time", "Timestamp"}).time_column, 1u);
  EXPECT_EQ(map_of({"UTC Time", "x"}).time_column, 0u);
  auto none = map_csv_columns({"Date", "Latitude"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Missing required data: CSV missing required Time column");
}

TEST(CsvColumnMap, TimeUnits) {
  // The scale turns a cell into seconds, so 1500 in a "Time (ms)" column is 1500 × 0.001 = 1.5 s.
  EXPECT_EQ(map_of({"Time (ms)", "x"}).time_scale, 0.001);
  EXPECT_EQ(map_of({"Time (hh:mm:ss)", "x"}).time_scale, 1.0);
  EXPECT_EQ(map_of({"Time [min]", "x"}).time_scale, 60.0);
  EXPECT_EQ(map_of({"Time (\xCE\xBCs)", "x"}).time_scale, 0.000001);
  EXPECT_EQ(map_of({"Time (MS)", "x"}).time_scale, 0.001);  // unit looked up lower-cased
  // An unknown time unit fails the whole mapping instead of falling back to seconds, unlike an
  // unknown speed unit, which only costs the column its speed role.
  auto bad = map_csv_columns({"Time (fortnights)", "x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "CSV parse error at line 0: Unsupported CSV time unit");
}

TEST(CsvColumnMap, SpeedColumns) {
  struct Case {
    std::string cell;
    std::string name;
    double scale;
  };
  // Scales convert to km/h: 10 m/s × 3.6 = 36. A bare unit such as "MPH" counts as a speed column,
  // and "(gps)" is no unit, so the km/h default holds.
  const std::vector<Case> cases = {
      {"Speed (mph)", "VSPD", 1.609344},
      {"GPS Speed (m/s)", "VSPD", 3.6},
      {"Speed (furlongs)", "Speed (furlongs)", 1.0},
      {"MPH", "VSPD", 1.609344},
      {"kph", "VSPD", 1.0},
      {"vspd (knots)", "VSPD", 1.852},
      {"speed (gps)", "VSPD", 1.0},
  };
  for (const auto& c : cases) {
    const auto m = map_of({"Time", c.cell});
    EXPECT_EQ(m.names[1], c.name) << c.cell;
    EXPECT_EQ(m.scales[1], c.scale) << c.cell;
    if (c.name == "VSPD") {
      EXPECT_EQ(m.speed_column, 1u) << c.cell;
      EXPECT_EQ(m.units[1], "km/h") << c.cell;
    } else {
      EXPECT_FALSE(m.speed_column) << c.cell;
      EXPECT_EQ(m.units[1], "furlongs");
    }
  }
}

TEST(CsvColumnMap, KmhSpeedColumnIsPreferred) {
  const auto m = map_of({"Time", "Speed (mph)", "GPS Speed (km/h)"});
  EXPECT_EQ(m.speed_column, 2u);
  EXPECT_EQ(m.channels.at(2), "VSPD");
  EXPECT_EQ(m.channels.at(1), "VSPD (2)");
  // A speed column that was not chosen keeps its source unit, because read_csv_rows stores its
  // number unscaled; labelling it km/h would misstate the samples.
  EXPECT_EQ(m.units[1], "mph");

  const auto first = map_of({"Time", "Speed (km/h)", "Speed (mph)"});
  EXPECT_EQ(first.speed_column, 1u);
  EXPECT_EQ(first.channels.at(2), "VSPD (2)");

  const auto bare = map_of({"Time", "kph", "MPH", "speed"});
  // Columns 1 and 3 both count as km/h, and the earlier one is taken.
  EXPECT_EQ(bare.speed_column, 1u);
  EXPECT_EQ(bare.units[2], "mph");
  EXPECT_EQ(bare.units[3], "km/h");
}

TEST(CsvColumnMap, NamesAndSpecialColumns) {
  const auto m = map_of({"Time", "Temp", "TEMP", "Lap #", "GPS_Latitude (deg)", "Longitude",
                         "GPS Gyro (deg/s)", "Engine RPM", "Temp (2)"});
  EXPECT_EQ(m.channels.at(1), "Temp");
  // Duplicates are found without regard to case, yet the suffix goes on the cell's own spelling.
  // Column 8 then collides with this suffixed name and gets a second suffix.
  EXPECT_EQ(m.channels.at(2), "TEMP (2)");
  EXPECT_EQ(m.channels.at(8), "Temp (2) (2)");
  EXPECT_EQ(m.lap_column, 3u);
  EXPECT_EQ(m.channels.at(3), "Lap #");
  EXPECT_EQ(m.latitude_column, 4u);
  EXPECT_EQ(m.channels.at(4), "GPS_Latitude (deg)");
  EXPECT_EQ(m.units[4], "deg");
  EXPECT_EQ(m.longitude_column, 5u);
  EXPECT_EQ(m.channels.at(5), "GPS_Lon");
  EXPECT_EQ(m.channels.at(6), "GPS Gyro");
  EXPECT_EQ(m.units[6], "deg/s");
  EXPECT_EQ(m.channels.at(7), "RPM");
  EXPECT_FALSE(m.channels.contains(0));

  const auto lap = map_of({"Time", "Lap"});
  EXPECT_EQ(lap.lap_column, 1u);
  EXPECT_EQ(lap.channels.at(1), "LAP");
}

// A parenthesised word that says how a value was obtained is part of the
// channel's name, not its unit; real units in the same place stay units.
TEST(CsvColumnMap, SourceQualifiersAreNoUnits) {
  struct Case {
    const char* cell;
    std::optional<std::string> unit;
  };
  const Case cases[] = {
      {"Brake (calculated)", std::nullopt}, {"Throttle (Calculated)", std::nullopt},
      {"Altitude (GPS)", std::nullopt},     {"Boost (OBD)", std::nullopt},
      {"Brake (%)", "%"},                   {"Accel X [g]", "g"},
      {"Oil (bar)", "bar"},
  };
  for (const auto& c : cases) {
    const auto m = map_of({"Time", "Latitude", c.cell});
    EXPECT_EQ(m.units[2], c.unit) << c.cell;
    EXPECT_EQ(m.channels.at(2), c.cell) << c.cell;  // the whole cell stays the name
  }
  // A units row names the unit the header cell's qualifier does not.
  const auto with_row = map_csv_columns({"Time", "Latitude", "Brake (calculated)"},
                                        std::vector<std::string>{"s", "deg", "%"});
  // Must be an ASSERT, since the next line dereferences the result.
  ASSERT_TRUE(with_row);
  EXPECT_EQ(with_row->units[2], "%");
}

TEST(CsvColumnMap, UnitsRowConvertsBareSpeedColumns) {
  // RaceChrono: bare "speed" columns whose unit, m/s, stands in the row below.
  const CsvRow header = {"timestamp", "lap_number", "speed", "rpm", "speed"};
  const CsvRow units = {"unix time", "", "m/s", "rpm", "m/s"};
  const auto m = map_of(header, units);
  EXPECT_EQ(m.speed_column, 2u);
  EXPECT_EQ(m.scales[2], 3.6);
  EXPECT_EQ(m.units[2], "km/h");
  EXPECT_EQ(m.channels.at(4), "VSPD (2)");
  EXPECT_EQ(m.units[4], "m/s");  // kept in its own unit, unconverted
  EXPECT_EQ(m.units[3], "rpm");
  EXPECT_EQ(m.time_scale, 1.0);  // "unix time" is seconds

  // Without a units row a bare speed keeps the km/h default.
  const auto plain = map_of(header);
  EXPECT_EQ(plain.scales[2], 1.0);
  EXPECT_EQ(plain.units[4], "km/h");

  // A header cell's own unit wins over the units row.
  const auto own = map_of({"Time", "Speed (mph)"}, {"s", "m/s"});
  EXPECT_EQ(own.scales[1], 1.609344);
  // The units row also sets the time scale when the time header names no unit.
  EXPECT_EQ(map_of({"Time", "x"}, {"ms", ""}).time_scale, 0.001);
}

TEST(CsvColumnMap, UnitsRowDetection) {
  EXPECT_TRUE(is_csv_units_row(CsvRow{"unix time", "", "m/s", "G"}));
  EXPECT_TRUE(is_csv_units_row(CsvRow{"sec", "km/h", "rpm"}));
  // One number rules a row out. Taking a data row for units would change the scales of the whole
  // file.
  EXPECT_FALSE(is_csv_units_row(CsvRow{"1.0", "m/s"}));
  EXPECT_FALSE(is_csv_units_row(CsvRow{"", "100: gps", "calc"}));
  EXPECT_FALSE(is_csv_units_row(CsvRow{"", ""}));
}

TEST(CsvPlausibility, WidenedRanges) {
  EXPECT_TRUE(is_plausible_csv_value("RPM", 22'500));
  // The upper bound is inclusive: 22,500 passes and 22,500.1 does not.
  EXPECT_FALSE(is_plausible_csv_value("RPM", 22'500.1));
  EXPECT_TRUE(is_plausible_csv_value("VSPD", -175));
  EXPECT_FALSE(is_plausible_csv_value("LatA", 10.5));
  EXPECT_TRUE(is_plausible_csv_value("IAT", 1e300));
  // IAT has no range, so even NaN passes here; read_csv_rows drops non-finite values with its own
  // check. A bounded name such as GPS_Lat rejects NaN.
  EXPECT_TRUE(is_plausible_csv_value("IAT", std::nan("")));
  EXPECT_FALSE(is_plausible_csv_value("GPS_Lat", std::nan("")));
  EXPECT_EQ(csv_keyword("Engine Coolant Temperature"), "ECT");
  EXPECT_EQ(csv_keyword("GPS GYRO"), "GPS Gyro");
  EXPECT_FALSE(csv_keyword("Speed (km/h)"));
}

}  // namespace
}  // namespace telemetry
