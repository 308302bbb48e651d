/*
 * Turns the header row of a CSV export, and the units row under it when there is one, into a
 * CsvColumnMap. The keyword and unit tables are matched exactly against lower-cased text, so their
 * entries must be lower-case. map_csv_columns works in passes that build on each other: first the
 * time column and the position and lap columns, then the time scale, then a name, scale and unit
 * for each other column, and last the unique channel names. It fails only when there is no time
 * column or when the time header itself names an unknown unit.
 */
#include "parsers/csv/columns.h"
#include "util/text.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "channels/unique_names.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

struct Keyword {
  std::string_view key;
  std::string_view name;
};

// A key matches the whole cell, never a part of it, so a spelling with a unit or qualifier in it
// needs its own entry, as "speed (gps)" has.
constexpr Keyword kKeywords[] = {
    {"kph", "VSPD"},
    {"mph", "VSPD"},
    {"speed", "VSPD"},
    {"gps_speed", "VSPD"},
    {"gps speed", "VSPD"},
    {"speed (gps)", "VSPD"},
    {"vehicle speed", "VSPD"},
    {"rpm", "RPM"},
    {"engine rpm", "RPM"},
    {"tps", "TPS"},
    {"throttle position", "TPS"},
    {"pps", "PPS"},
    {"pedal position", "PPS"},
    {"map", "MAP"},
    {"manifold pressure", "MAP"},
    {"afr", "AFR"},
    {"air/fuel ratio", "AFR"},
    {"iat", "IAT"},
    {"intake air temperature", "IAT"},
    {"ect", "ECT"},
    {"coolant temperature", "ECT"},
    {"engine coolant temperature", "ECT"},
    {"lap", "LAP"},
    {"lap number", "LAP"},
    {"oilp", "OILP"},
    {"oil pressure", "OILP"},
    {"oiltemp", "OILT"},
    {"oil temp", "OILT"},
    {"oil temperature", "OILT"},
    {"fuelp", "FuelP"},
    {"fuel pressure", "FuelP"},
    {"brakep", "BRKP"},
    {"brake pressure", "BRKP"},
    {"lambda", "Lambda"},
    {"gear", "GEAR"},
    {"current gear", "GEAR"},
    {"gyro", "Gyro"},
    {"yawrate", "YawRate"},
    {"yaw rate", "YawRate"},
    {"yaw_rate", "YawRate"},
    {"battery", "BATT"},
    {"voltage", "BATT"},
    {"battery voltage", "BATT"},
    {"internal battery", "BATT"},
    {"latacc", "LatA"},
    {"lateral g", "LatA"},
    {"gps_latacc", "LatA"},
    {"lateral acceleration", "LatA"},
    {"lonacc", "InlA"},
    {"gps_lonacc", "InlA"},
    {"longitudinal g", "InlA"},
    {"longitudinal acceleration", "InlA"},
    {"vertical g", "VerA"},
    {"vertical acceleration", "VerA"},
    {"steeringangle", "STAN"},
    {"steering angle", "STAN"},
    {"distance", "DIST"},
    {"lap distance", "DIST"},
    {"latitude", "GPS_Lat"},
    {"gps_latitude", "GPS_Lat"},
    {"gps latitude", "GPS_Lat"},
    {"longitude", "GPS_Lon"},
    {"gps_longitude", "GPS_Lon"},
    {"gps longitude", "GPS_Lon"},
    {"altitude", "GPS_Alt"},
    {"gps_altitude", "GPS_Alt"},
    {"gps altitude", "GPS_Alt"},
    {"heading", "GPS_Heading"},
    {"gps_heading", "GPS_Heading"},
    {"gps heading", "GPS_Heading"},
    {"gps_nsat", "GPS_Nsat"},
    {"gps nsat", "GPS_Nsat"},
    {"gps_gyro", "GPS Gyro"},
    {"gps gyro", "GPS Gyro"},
};

struct UnitFactor {
  std::string_view unit;
  double factor;
};

// Factors that turn a value into km/h: 10 m/s times 3.6 is 36 km/h.
constexpr UnitFactor kSpeedUnits[] = {
    {"kph", 1.0},      {"kmh", 1.0},       {"km/h", 1.0},       {"kilometers per hour", 1.0},
    {"mph", 1.609344}, {"mi/h", 1.609344}, {"mi/hr", 1.609344}, {"miles per hour", 1.609344},
    {"kn", 1.852},     {"kt", 1.852},      {"kts", 1.852},      {"knot", 1.852},
    {"knots", 1.852},  {"m/s", 3.6},       {"mps", 3.6},        {"meters per second", 3.6},
};

// Clock formats count as seconds. The micro prefix is listed twice because Unicode has two
// characters for it, the micro sign and the Greek letter mu, which differ as bytes.
constexpr UnitFactor kTimeUnits[] = {
    {"s", 1.0},
    {"sec", 1.0},
    {"secs", 1.0},
    {"second", 1.0},
    {"seconds", 1.0},
    {"hh:mm:ss", 1.0},
    {"hh:mm:ss.sss", 1.0},
    {"hh:mm:ss.fff", 1.0},
    {"min", 60.0},
    {"minute", 60.0},
    {"minutes", 60.0},
    {"h", 3600.0},
    {"hr", 3600.0},
    {"hour", 3600.0},
    {"hours", 3600.0},
    {"ms", 0.001},
    {"millisecond", 0.001},
    {"milliseconds", 0.001},
    {"us", 0.000001},
    {"\xC2\xB5s", 0.000001},
    {"\xCE\xBCs", 0.000001},
    {"microsecond", 0.000001},
    {"microseconds", 0.000001},
    {"ns", 0.000000001},
    {"nanosecond", 0.000000001},
    {"nanoseconds", 0.000000001},
};

struct Range {
  std::string_view name;
  double lo, hi;
};

// Nominal limits, which csv_value_bounds widens before use. The names are the short channel names,
// compared with their case, and the VSPD limits are in km/h.
constexpr Range kRanges[] = {
    {"RPM", 0, 15000},        {"TPS", 0, 100},         {"PPS", 0, 100},      {"ECT", -50, 250},
    {"OILT", -50, 250},       {"LAP", 0, 999},         {"VSPD", 0, 350},     {"BRKP", 0, 250},
    {"LatA", -5, 5},          {"InlA", -5, 5},         {"VerA", -5, 5},      {"Gyro", -500, 500},
    {"YawRate", -500, 500},   {"GPS Gyro", -500, 500}, {"STAN", -720, 720},  {"BATT", 0, 50},
    {"GEAR", 0, 10},          {"DIST", 0, 1000000},    {"GPS_Lat", -90, 90}, {"GPS_Lon", -180, 180},
    {"GPS_Alt", -500, 10000},
};

// Units that exporters write in a units row besides time and speed units.
constexpr std::string_view kChannelUnits[] = {
    "unix time",
    "%",
    "g",
    "deg",
    "m",
    "km",
    "ft",
    "mi",
    "rpm",
    "hz",
    "v",
    "a",
    "bar",
    "kpa",
    "psi",
    "mbar",
    "c",
    "\xC2\xB0"
    "c",
    "\xC2\xB0",
    "f",
    "\xC2\xB0"
    "f",
    "deg/s",
    "m/s2",
    "m/s\xC2\xB2",
    "sats",
    "dop",
    "mm",
    "nm",
    "l",
    "lambda",
};

// Words that exporters put in parentheses to say how a value was obtained
// ('Brake (calculated)'): part of the channel's name, never its unit.
constexpr std::string_view kSourceQualifiers[] = {"calculated", "computed", "derived",
                                                  "estimated",  "gps",      "obd"};

// split_header_cell, with a source qualifier taken for no unit.
HeaderCellParts channel_cell_parts(std::string_view cell) {
  HeaderCellParts parts = split_header_cell(cell);
  if (parts.unit) {
    // With the qualifier dropped, the column counts as having no unit of its own, so the units row
    // can still supply one.
    const std::string lower = unicode_lower(*parts.unit);
    if (std::find(std::begin(kSourceQualifiers), std::end(kSourceQualifiers), lower) !=
        std::end(kSourceQualifiers))
      parts.unit.reset();
  }
  return parts;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Compares bytes exactly; callers lower-case the unit first.
std::optional<double> lookup(std::span<const UnitFactor> table, std::string_view unit) {
  if (unit.empty()) return std::nullopt;
  for (const auto& u : table)
    if (u.unit == unit) return u.factor;
  return std::nullopt;
}

bool is_lap_key(std::string_view k) {
  return k == "lap" || k == "lap#" || k == "lap #" || k == "lapindex" || k == "lap index" ||
         k == "lap_index" || k == "lap number" || k == "lap_number";
}

}  // namespace

std::optional<double> csv_time_unit_seconds(std::string_view lower_unit) {
  return lookup(kTimeUnits, lower_unit);
}
std::optional<double> csv_speed_unit_factor(std::string_view lower_unit) {
  return lookup(kSpeedUnits, lower_unit);
}

std::optional<std::string_view> csv_keyword(std::string_view text) {
  const std::string lower = unicode_lower(text);
  for (const auto& k : kKeywords)
    if (k.key == lower) return k.name;
  return std::nullopt;
}

std::optional<CsvValueBounds> csv_value_bounds(std::string_view name) {
  for (const auto& r : kRanges) {
    if (r.name != name) continue;
    // Half the span is added at each end, so RPM 0 to 15000 admits -7500 to 22500, and GPS_Lat -90
    // to 90 admits -180 to 180.
    const double half = (r.hi - r.lo) * 0.5;
    return CsvValueBounds{r.lo - half, r.hi + half};
  }
  return std::nullopt;
}

bool is_plausible_csv_value(std::string_view name, double v) {
  const auto bounds = csv_value_bounds(name);
  // A name without a range admits every value, NaN included.
  return !bounds || bounds->admits(v);
}

bool is_csv_units_row(std::span<const std::string> cells) {
  bool known = false;
  for (const auto& cell : cells) {
    if (cell.empty()) continue;
    // One numeric cell is enough to make this a data row. The loop therefore goes on after a known
    // unit is found, since a number may still follow it.
    if (parse_csv_number(cell)) return false;
    const std::string lower = unicode_lower(cell);
    if (!known)
      known = csv_time_unit_seconds(lower) || csv_speed_unit_factor(lower) ||
              std::find(std::begin(kChannelUnits), std::end(kChannelUnits), lower) !=
                  std::end(kChannelUnits);
  }
  // Still false for a row that is empty or holds only unknown words, so a row of plain text is not
  // taken for units.
  return known;
}

std::expected<CsvColumnMap, ParseError> map_csv_columns(CsvRow header,
                                                        std::span<const std::string> units_row) {
  CsvColumnMap map;
  const std::size_t n = header.size();
  std::vector<std::string> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = csv_header_key(header[i]);

  // The unit a units row gives a column whose own header cell names none.
  const auto row_unit = [&](std::size_t col,
                            const HeaderCellParts& parts) -> std::optional<std::string> {
    // The header's own unit outranks the units row, and a units row shorter than the header leaves
    // the columns past its end without a unit.
    if (parts.unit || col >= units_row.size() || units_row[col].empty()) return std::nullopt;
    return units_row[col];
  };

  std::optional<std::size_t> time_col, utc_col;
  for (std::size_t i = 0; i < n; ++i) {
    // The first "time" or "timestamp" column wins, wherever it stands; "utc time" is only a
    // fallback, even when it comes earlier in the row.
    if (keys[i] == "time" || keys[i] == "timestamp") {
      if (!time_col) time_col = i;
    } else if (keys[i] == "utc time" && !utc_col) {
      utc_col = i;
    }
  }
  if (!time_col) time_col = utc_col;
  if (!time_col) return std::unexpected(ParseError::missing_data(std::string(kCsvMissingTime)));
  map.time_column = *time_col;

  for (std::size_t i = 0; i < n; ++i) {
    const std::string lower = unicode_lower(header[i]);
    // Position columns are found by substring, so a header with a prefix or a unit still matches.
    // The first match is kept, and the column still becomes a channel below.
    if (!map.latitude_column && lower.contains("latitude")) map.latitude_column = i;
    if (!map.longitude_column && lower.contains("longitude")) map.longitude_column = i;
    if (!map.lap_column && is_lap_key(keys[i])) map.lap_column = i;
    if (!map.fix_update_column && keys[i] == "gps_update") map.fix_update_column = i;
  }

  {
    const HeaderCellParts parts = split_header_cell(header[map.time_column]);
    if (parts.unit) {
      const auto s = csv_time_unit_seconds(unicode_lower(*parts.unit));
      // A unit written in the time header must be known, because a wrong guess would scale every
      // plain-number time; "ms" gives 0.001.
      if (!s)
        return std::unexpected(ParseError::csv_parse(0, std::string(kCsvUnsupportedTimeUnit)));
      map.time_scale = *s;
    } else if (const auto ru = row_unit(map.time_column, parts)) {
      // A units row only refines the scale; a unit it names that is no time
      // unit ("unix time") leaves plain seconds.
      if (const auto s = csv_time_unit_seconds(unicode_lower(*ru))) map.time_scale = *s;
    }
  }

  // All three vectors are indexed by header column. The time column is skipped below and keeps
  // these defaults: scale 1.0, no unit, an empty name.
  map.scales.assign(n, 1.0);
  map.units.assign(n, std::nullopt);
  map.names.assign(n, std::string());

  for (std::size_t i = 0; i < n; ++i) {
    if (i == map.time_column) continue;
    const std::string& cell = header[i];
    const HeaderCellParts parts = channel_cell_parts(cell);
    const std::optional<std::string> from_row = row_unit(i, parts);
    const std::optional<double> row_speed =
        from_row ? csv_speed_unit_factor(unicode_lower(*from_row)) : std::nullopt;
    std::string name;
    double scale = 1.0;
    // The whole cell is tried before its split name, so "speed (gps)" is found as it stands. Here
    // a speed scale can only come from the header "mph" or from the units row; otherwise the
    // values are taken as km/h.
    if (const auto kw = csv_keyword(cell)) {
      name = std::string(*kw);
      if (name == "VSPD") {
        if (ascii_iequals(cell, "mph"))
          scale = 1.609344;
        else if (row_speed)
          scale = *row_speed;
      }
    } else {
      const std::optional<double> own_speed =
          parts.unit ? csv_speed_unit_factor(unicode_lower(*parts.unit)) : row_speed;
      const auto name_kw = csv_keyword(parts.name);
      // A speed name found after splitting counts as speed only with a known speed unit; with an
      // unknown one the column keeps its full header text as an ordinary channel.
      if (name_kw && *name_kw == "VSPD" && own_speed) {
        name = "VSPD";
        scale = *own_speed;
      } else if (ascii_iequals(parts.name, "vspd") && own_speed) {
        name = "VSPD";
        scale = *own_speed;
      } else if (name_kw && *name_kw == "GPS Gyro") {
        name = "GPS Gyro";
      } else {
        // The full header text is kept, unit included, so a range applies only when that text
        // equals a listed name. A bare "VSPD" header also arrives here and is still treated as
        // speed below.
        name = cell;
      }
    }
    if (name == "VSPD") {
      map.units[i] = std::string("km/h");
      if (!map.speed_column) {
        // The first speed column is chosen, but a later one already in km/h replaces one that
        // needs converting: with "mph" then "kph", the "kph" column wins. Once a column with scale
        // 1.0 is chosen, it stays.
        map.speed_column = i;
      } else if (map.scales[*map.speed_column] != 1.0 && scale == 1.0) {
        map.speed_column = i;
      }
    } else {
      map.units[i] = parts.unit ? parts.unit : from_row;
    }
    map.names[i] = std::move(name);
    map.scales[i] = scale;
  }

  std::vector<std::size_t> order;
  order.reserve(n);
  // The speed column goes first so that it claims the plain "VSPD" name before any other speed
  // column; the rest follow in file order.
  if (map.speed_column) order.push_back(*map.speed_column);
  for (std::size_t i = 0; i < n; ++i)
    if (i != map.time_column && (!map.speed_column || i != *map.speed_column)) order.push_back(i);

  UsedChannelNames used;
  for (const std::size_t col : order) {
    const std::string& proposed = map.names[col];
    // A name already taken gets a suffix, counting from 2.
    std::string candidate =
        is_unlisted_name(used, proposed) ? proposed : next_free_suffix(proposed, 2, used);
    // Must come before the emplace, which moves the candidate away. Names are recorded in ASCII
    // lower case.
    used.insert(ascii_lower(candidate));
    map.channels.emplace(col, std::move(candidate));
  }

  // Speed columns that were not chosen are labelled again with the unit their source gives: the
  // header's own, then the units row's, then "mph" for a column headed so, else "km/h".
  for (std::size_t i = 0; i < n; ++i) {
    if (i == map.time_column || map.names[i] != "VSPD" ||
        (map.speed_column && *map.speed_column == i))
      continue;
    const HeaderCellParts parts = channel_cell_parts(header[i]);
    if (parts.unit)
      map.units[i] = parts.unit;
    else if (auto ru = row_unit(i, parts))
      map.units[i] = std::move(ru);
    else
      map.units[i] = std::string(ascii_iequals(header[i], "mph") ? "mph" : "km/h");
  }

  // Moved last, because the passes above read the header cells up to this point.
  map.header = std::move(header);
  return map;
}

}  // namespace telemetry
