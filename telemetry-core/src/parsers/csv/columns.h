// The CSV column map: what each column of a CSV export means. A fixed keyword
// table turns the many spellings of the exporters ('GPS Speed', 'speed (gps)',
// 'kph') into the library's short channel names ("VSPD", "RPM", "GPS_Lat"…),
// the time column's unit gives the scale of plain-number times, speed columns
// are converted to km/h, and every other column becomes a channel named by its
// header text. A value-range table per short name rejects impossible samples.
//
// Exporters such as RaceChrono and AiM put the units in a row of their own
// under the header ('timestamp,…,speed' then 'unix time,…,m/s'). When the
// reader finds such a row it hands it in here: a column whose header cell has
// no unit takes the unit of that row, so speed columns are converted by it.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/csv/rows.h"
#include "telemetry/error/error.h"

namespace telemetry {

struct CsvColumnMap {
  CsvRow header;  // the header row's cells
  std::size_t time_column = 0;
  double time_scale = 1.0;  // seconds per unit of a plain-number time cell
  std::optional<std::size_t> latitude_column;
  std::optional<std::size_t> longitude_column;
  std::optional<std::size_t> lap_column;
  // A column that flags the rows carrying a fresh GPS fix (TrackAddict's
  // GPS_Update: rows come faster than fixes, and the rows between fixes
  // repeat the last position).
  std::optional<std::size_t> fix_update_column;
  std::optional<std::size_t> speed_column;
  std::vector<double> scales;                     // factor applied to each column's numbers
  std::vector<std::optional<std::string>> units;  // unit of each column's values
  std::vector<std::string> names;                 // proposed channel name (value ranges use it)
  std::map<std::size_t, std::string> channels;    // column -> unique channel name
};

// Builds the map from the header row, and from the units row under it when the
// file has one (empty otherwise). Fails with "Missing required data: CSV
// missing required Time column" or "Unsupported CSV time unit".
std::expected<CsvColumnMap, ParseError> map_csv_columns(
    CsvRow header, std::span<const std::string> units_row = {});

// The short channel name of a header text (full Unicode lower-casing, exact
// match with the keyword table), or nothing.
std::optional<std::string_view> csv_keyword(std::string_view text);

// True when the value lies in the widened plausible range of the name, or
// when the name has no range. NaN never passes a listed name.
bool is_plausible_csv_value(std::string_view name, double value);

// The widened plausible range of a name that has one, for callers that test
// many values of one column.
struct CsvValueBounds {
  double low = 0.0;
  double high = 0.0;
  bool admits(double v) const { return low <= v && v <= high; }
};
std::optional<CsvValueBounds> csv_value_bounds(std::string_view name);

// Seconds per unit of a time unit text (lower-cased), or nothing.
std::optional<double> csv_time_unit_seconds(std::string_view lower_unit);

// The factor to km/h of a speed unit text (lower-cased), or nothing.
std::optional<double> csv_speed_unit_factor(std::string_view lower_unit);

// True when the cells look like a units row: nothing in them reads as a number
// and at least one is a unit name the reader knows (a time or speed unit, or
// one of the usual channel units). The reader asks this of the line right
// after the header.
bool is_csv_units_row(std::span<const std::string> cells);

inline constexpr std::string_view kCsvMissingTime = "CSV missing required Time column";
inline constexpr std::string_view kCsvUnsupportedTimeUnit = "Unsupported CSV time unit";

}  // namespace telemetry
