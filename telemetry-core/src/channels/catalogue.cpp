/*
 * Holds a fixed table of channels and matches free-form channel names against it. Lookups by alias
 * first bring the incoming name to a normalised form and then compare it byte for byte with the
 * stored aliases, which are not normalised themselves. Lookups by key skip that step and compare
 * the text as given. The helpers in the unnamed namespace are templates so that the string and
 * string_view overloads share one body. The only state is the constant table and a JSON text built
 * from it on first request.
 */
#include "channels/catalogue.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

// The order within an alias array is a priority: find_for_key tries the first alias against the
// whole candidate list before it moves on. Moving "speed" to the front would change which channel
// wins when a log carries several of these names.
constexpr std::array<std::string_view, 8> kSpeedAliases = {
    "vspd", "spd", "gps_speed", "gps speed", "gps_spd", "gps spd", "speed_mps", "speed"};
// Marks the one alias whose values differ from the entry's own unit: a channel matched as
// "speed_mps" is in m/s, while the entry says mph.
constexpr std::array<AliasPayloadUnit, 1> kSpeedAliasUnits = {{{"speed_mps", "m/s"}}};
constexpr std::array<std::string_view, 7> kThrottleAliases = {
    "pps",           "tps", "throttle", "throttle_pct", "throttle_position", "throttle position",
    "pedal position"};
constexpr std::array<std::string_view, 6> kBrakeAliases = {
    "brkp", "brk", "brake", "brake_pct", "brake_pressure", "brake_pressure_pct"};
constexpr std::array<std::string_view, 3> kRpmAliases = {"rpm", "engine_rpm", "engine rpm"};
constexpr std::array<std::string_view, 3> kGearAliases = {"gear", "current gear", "clgr"};
// Matching keeps underscores and spaces distinct, so a name used with both spellings needs both
// listed, as with "lateral_g" and "lateral g".
constexpr std::array<std::string_view, 10> kLateralAliases = {
    "lata",   "alat",       "lateral_g",  "lat_g",       "lateral g",
    "latacc", "gps latacc", "gps_latacc", "lat_accel_g", "lateralacc"};
constexpr std::array<std::string_view, 13> kLongitudinalAliases = {
    "inla",           "alon",      "longitudinal_g", "long_g",     "lon_g",
    "longitudinal g", "lonacc",    "longacc",        "gps lonacc", "gps_lonacc",
    "long_accel_g",   "inlineacc", "longitudinalacc"};
constexpr std::array<std::string_view, 6> kSteeringAliases = {
    "stan", "steering", "steering_angle", "steering_deg", "steering angle", "steeringangle"};
constexpr std::array<std::string_view, 5> kYawRateAliases = {
    "yawrate", "yaw_rate", "yaw rate", "yaw rate deg/s", "z-rotation-gyroscope"};
constexpr std::array<std::string_view, 4> kWaterTempAliases = {"ect", "water_temp", "coolant_temp",
                                                               "engine_coolant_temp"};
constexpr std::array<std::string_view, 2> kOilTempAliases = {"oilt", "oil_temp"};

// The aliases and units are spans over the arrays above, so those arrays must keep static storage.
// Entry order is visible to callers through standard_channels and the JSON text.
const std::array<StandardChannel, 11> kCatalogue = {{
    {"speed", "Speed", "mph", 0, kSpeedAliases, kSpeedAliasUnits},
    {"throttle", "Throttle", "%", 0, kThrottleAliases, {}},
    {"brake", "Brake", "%", 0, kBrakeAliases, {}},
    {"rpm", "RPM", "rpm", 0, kRpmAliases, {}},
    {"gear", "Gear", "", 0, kGearAliases, {}},
    {"lateral_g", "Lateral G", "g", 1, kLateralAliases, {}},
    {"longitudinal_g", "Long G", "g", 1, kLongitudinalAliases, {}},
    {"steering", "Steering", "\u00b0", 0, kSteeringAliases, {}},
    {"yaw_rate", "Yaw rate", "\u00b0/s", 0, kYawRateAliases, {}},
    {"water_temp", "Water Temp", "\u00b0C", 0, kWaterTempAliases, {}},
    {"oil_temp", "Oil Temp", "\u00b0C", 0, kOilTempAliases, {}},
}};

// Working byte by byte is fine for UTF-8, since the value of '_' never occurs inside a multi-byte
// character.
void replace_underscores(std::string& s) {
  for (char& c : s)
    if (c == '_') c = ' ';
}

template <class Name>
std::optional<std::string> find_for_key(std::string_view key, std::span<const Name> candidates) {
  const StandardChannel* entry = standard_channel(key);
  if (!entry || entry->aliases.empty() || candidates.empty()) return std::nullopt;
  // Each candidate is normalised once, ahead of the nested loops. Index i in plain matches index i
  // in candidates, which lets the original spelling be returned.
  std::vector<std::string> plain;
  plain.reserve(candidates.size());
  for (const auto& c : candidates) plain.push_back(normalize_channel_name(c));
  // Aliases form the outer loop, so for "speed" the candidates " SPD" and "VSPD" give "VSPD":
  // "vspd" is tried against both before "spd" is tried at all.
  for (std::string_view alias : entry->aliases)
    for (std::size_t i = 0; i < plain.size(); ++i)
      if (plain[i] == alias) return std::string(candidates[i]);
  return std::nullopt;
}

template <class Name>
bool brake_name(std::string_view name, std::span<const Name> extra_names) {
  const std::string plain = normalize_channel_name(name);
  // The lookup result is dereferenced unchecked, so the table must keep an entry whose key is
  // "brake".
  for (std::string_view alias : standard_channel("brake")->aliases)
    if (plain == alias) return true;
  // Filled on the first extra name that is not an exact match, then reused, so a name settled
  // earlier costs no second lowercasing. It is made from the untrimmed name, unlike plain.
  std::optional<std::string> lowered;
  for (const auto& extra : extra_names) {
    if (name == std::string_view(extra)) return true;
    if (!lowered) lowered = unicode_lower(name);
    if (*lowered == unicode_lower(extra)) return true;
  }
  return false;
}

// Appends a static text as a JSON string. The catalogue's texts need no
// escaping; one that did would be a fault of the table itself.
void append_json_text(std::string& out, std::string_view text) {
  out.push_back('"');
  // Reading as unsigned char matters for the degree sign: its UTF-8 bytes are above 0x7F and would
  // be negative in a signed char, hence below 0x20 and taken for control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20) fatal_stop("static table serializes");
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
}

std::string build_table_json() {
  std::string out = "{\"channels\":[";
  bool first_entry = true;
  for (const auto& entry : kCatalogue) {
    if (!first_entry) out.push_back(',');
    first_entry = false;
    out += "{\"id\":";
    append_json_text(out, entry.key);
    out += ",\"displayName\":";
    append_json_text(out, entry.display_name);
    out += ",\"payloadUnit\":";
    append_json_text(out, entry.payload_unit);
    // fraction_digits is a uint8_t, normally a character type, so the cast hands over a plain
    // integer to be written as digits.
    out +=
        cat(",\"fractionDigits\":", static_cast<unsigned>(entry.fraction_digits), ",\"aliases\":[");
    for (std::size_t i = 0; i < entry.aliases.size(); ++i) {
      if (i) out.push_back(',');
      append_json_text(out, entry.aliases[i]);
    }
    // The object is written even when the entry has no unit overrides, so readers find the member
    // in every entry, as {} if empty.
    out += "],\"aliasPayloadUnits\":{";
    for (std::size_t i = 0; i < entry.alias_payload_units.size(); ++i) {
      if (i) out.push_back(',');
      append_json_text(out, entry.alias_payload_units[i].alias);
      out.push_back(':');
      append_json_text(out, entry.alias_payload_units[i].unit);
    }
    out += "}}";
  }
  out += "]}";
  return out;
}

}  // namespace

std::span<const StandardChannel> standard_channels() { return kCatalogue; }

// The pointer refers to the static table, so it stays valid for the whole run and must not be
// freed. Null means no entry has that key.
const StandardChannel* standard_channel(std::string_view key) {
  for (const auto& entry : kCatalogue)
    if (entry.key == key) return &entry;
  return nullptr;
}

// Takes the first hit, which is unambiguous only while no alias is shared between entries.
// Brackets are kept, so "Speed (km/h)" finds nothing.
const StandardChannel* standard_channel_for_alias(std::string_view name) {
  const std::string plain = normalize_channel_name(name);
  for (const auto& entry : kCatalogue)
    for (std::string_view alias : entry.aliases)
      if (alias == plain) return &entry;
  return nullptr;
}

std::optional<std::string> find_channel_for_standard_key(std::string_view key,
                                                         std::span<const std::string> candidates) {
  return find_for_key(key, candidates);
}

std::optional<std::string> find_channel_for_standard_key(
    std::string_view key, std::span<const std::string_view> candidates) {
  return find_for_key(key, candidates);
}

std::string normalize_channel_name(std::string_view name) {
  return unicode_lower(trim_unicode_whitespace(name));
}

std::string normalize_channel_spaced(std::string_view name) {
  std::string s = normalize_channel_name(name);
  replace_underscores(s);
  return s;
}

std::string normalize_channel_label(std::string_view name) {
  std::string plain = normalize_channel_name(name);
  std::string_view s = plain;
  // Searches backwards, so only the last group goes: "x [a] (b)" becomes "x [a] ". With no opening
  // bracket the text stays whole. The size minus one would wrap on empty text, which is why both
  // callers test for that first.
  auto cut_group = [&s](char open) {
    const auto pos = s.rfind(open, s.size() - 1);
    if (pos != std::string_view::npos) s = s.substr(0, pos);
  };
  if (!s.empty() && s.back() == ')') {
    cut_group('(');
  } else if (!s.empty() && s.back() == ']') {
    cut_group('[');
  }
  // The second trim drops the space left before the cut group. The copy is needed because s is
  // only a view into plain, and the underscores are replaced in place.
  std::string label(trim_unicode_whitespace(s));
  replace_underscores(label);
  return label;
}

// Uses the spaced form, so "GPS_LatAcc" matches but "gps latacc (g)" does not, because its bracket
// group stays.
bool is_gps_acceleration_channel(std::string_view name) {
  const std::string s = normalize_channel_spaced(name);
  return s == "gps latacc" || s == "gps lonacc";
}

bool is_accel_g_channel(std::string_view name) {
  const std::string s = normalize_channel_spaced(name);
  return s == "long accel g" || s == "lat accel g";
}

bool is_gps_gyro_channel(std::string_view name) {
  return normalize_channel_label(name) == "gps gyro";
}

bool is_yawr_channel(std::string_view name) { return normalize_channel_label(name) == "yawr"; }

bool is_brake_channel_name(std::string_view name, std::span<const std::string> extra_names) {
  return brake_name(name, extra_names);
}

bool is_brake_channel_name(std::string_view name, std::span<const std::string_view> extra_names) {
  return brake_name(name, extra_names);
}

// The static local is built once, on the first call, and C++ makes that initialisation
// thread-safe. Later calls return a reference to the same string.
const std::string& standard_channel_table_json() {
  static const std::string json = build_table_json();
  return json;
}

}  // namespace telemetry
