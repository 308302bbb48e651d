// The standard channel catalogue: the eleven channels the library recognises
// by name (speed, throttle, brake, rpm, gear, lateral_g, longitudinal_g,
// steering, yaw_rate, water_temp, oil_temp), each with its key, display name,
// payload unit, fraction digits and ordered lowercase aliases; the
// name-matching functions over it; a few fixed-name tests; and the catalogue's
// JSON export. Matching looks at names only, never at sample values.
//
// Names are compared in one of three normalised forms:
// - plain:  trimmed of Unicode white space, then Unicode-lowercased;
// - spaced: plain with every "_" turned into a space;
// - label:  plain with one trailing "(…)" or "[…]" group cut, trimmed again,
//           "_" turned into spaces ("GPS_Gyro [deg/s]" → "gps gyro").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telemetry {

struct AliasPayloadUnit {
  std::string_view alias;
  std::string_view unit;
};

// One static catalogue entry. Every alias is lowercase and untrimmed-clean,
// the key is one of its own aliases, and no alias belongs to two entries.
struct StandardChannel {
  std::string_view key;
  std::string_view display_name;
  std::string_view payload_unit;  // may be empty (gear)
  std::uint8_t fraction_digits = 0;
  std::span<const std::string_view> aliases;
  std::span<const AliasPayloadUnit>
      alias_payload_units;  // aliases whose values arrive in another unit
};

// The whole catalogue in its fixed order.
std::span<const StandardChannel> standard_channels();

// The entry whose key equals `key` exactly (case-sensitive, no trimming).
const StandardChannel* standard_channel(std::string_view key);

// The entry whose aliases contain the plain form of `name`.
const StandardChannel* standard_channel_for_alias(std::string_view name);

// The first candidate whose plain form equals an alias of the entry `key`,
// trying aliases in catalogue order and, for each, the candidates in order
// (so alias order outranks candidate order). Returns the candidate unchanged;
// absent when the key is unknown or nothing matches.
std::optional<std::string> find_channel_for_standard_key(std::string_view key,
                                                         std::span<const std::string> candidates);
std::optional<std::string> find_channel_for_standard_key(
    std::string_view key, std::span<const std::string_view> candidates);

// The plain, spaced and label forms (new texts).
std::string normalize_channel_name(std::string_view name);
std::string normalize_channel_spaced(std::string_view name);
std::string normalize_channel_label(std::string_view name);

// Spaced form is "gps latacc" or "gps lonacc" (no bracket stripping).
bool is_gps_acceleration_channel(std::string_view name);
// Spaced form is "long accel g" or "lat accel g": a G channel whose origin
// (GPS or accelerometer) cannot be told from its name.
bool is_accel_g_channel(std::string_view name);
inline bool is_ambiguous_accel_channel(std::string_view name) { return is_accel_g_channel(name); }
// Label form is "gps gyro" / "yawr".
bool is_gps_gyro_channel(std::string_view name);
bool is_yawr_channel(std::string_view name);

// True when the name's plain form is a brake alias, or the name equals one of
// `extra_names` exactly or after Unicode-lowercasing both (no trimming there).
bool is_brake_channel_name(std::string_view name, std::span<const std::string> extra_names);
bool is_brake_channel_name(std::string_view name, std::span<const std::string_view> extra_names);

// The catalogue as one compact JSON text:
// {"channels":[{"id":…,"displayName":…,"payloadUnit":…,"fractionDigits":…,
//   "aliases":[…],"aliasPayloadUnits":{…}},…]}
const std::string& standard_channel_table_json();

}  // namespace telemetry
