/*
 * Derives a channel's unit text from its packed measurement code and from keywords in its two
 * names. channel_unit asks the code table first and tries the name rules only when the table gives
 * none. Both routes upper-case the names before matching, the table for its RPM override and the
 * name rules for their ordered keyword list. No state is kept between calls. The table returns
 * views of string literals, which the owning functions copy into strings.
 */
#include "channels/xrk_units.h"

#include <initializer_list>

#include "util/unicode.h"

namespace telemetry::xrk {

namespace {

bool is_ascii(std::string_view s) {
  // Bytes are read as unsigned char because plain char may be signed, and then bytes from 0x80 up
  // would be negative and pass as ASCII.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string upper(std::string_view s) {
  // Pure ASCII text, including an empty one, is mapped here byte by byte; only text with other
  // bytes needs the Unicode mapping.
  if (is_ascii(s)) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return unicode_upper(s);
}

// Bytes of multi-byte UTF-8 characters are not alphanumeric here, so they end a token just as a
// space does.
bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool begins(std::string_view s, std::string_view k) { return s.starts_with(k); }
bool ends(std::string_view s, std::string_view k) { return s.ends_with(k); }
bool holds(std::string_view s, std::string_view k) { return s.find(k) != std::string_view::npos; }
bool is_any(std::string_view s, std::initializer_list<std::string_view> ks) {
  for (auto k : ks)
    if (s == k) return true;
  return false;
}
bool holds_any(std::string_view s, std::initializer_list<std::string_view> ks) {
  for (auto k : ks)
    if (holds(s, k)) return true;
  return false;
}
bool begins_any(std::string_view s, std::initializer_list<std::string_view> ks) {
  for (auto k : ks)
    if (begins(s, k)) return true;
  return false;
}

}  // namespace

bool name_has_rpm_token(std::string_view text) {
  const std::string u = upper(text);
  std::size_t i = 0;
  while (i < u.size()) {
    if (!is_ascii_alnum(static_cast<unsigned char>(u[i]))) {
      ++i;
      continue;
    }
    // Since u[i] is alphanumeric, j ends past i and the loop moves on. The whole run is compared
    // and then skipped, so "ERPM" is one run of four and its last three letters are not tried
    // alone.
    std::size_t j = i;
    while (j < u.size() && is_ascii_alnum(static_cast<unsigned char>(u[j]))) ++j;
    if (std::string_view(u).substr(i, j - i) == "RPM") return true;
    i = j;
  }
  return false;
}

std::optional<std::string_view> channel_unit_for_code(std::uint32_t code,
                                                      std::string_view short_name,
                                                      std::string_view long_name) {
  // Splits the packed code; bits from 20 up are ignored. For 405 = 21 + 3 * 128 this gives q = 21,
  // s = 3, v = 0, which the switch turns into "V".
  const std::uint32_t q = code & 0x7F;
  const std::uint32_t s = (code >> 7) & 0xFF;
  const std::uint32_t v = (code >> 15) & 0x1F;
  // An RPM token in either name beats the table: q = 16 with "Engine RPM" gives "rpm", not "km/h",
  // and the unlisted q = 50 gives "rpm" too. Quantities 15, 29 and 38 are exempt so that "rpm/s"
  // and "krpm" survive in a channel named "RPM".
  if (q != 15 && q != 29 && q != 38 &&
      (name_has_rpm_token(short_name) || name_has_rpm_token(long_name)))
    return "rpm";
  switch (q) {
    case 1:
      return "%";
    case 2:
      return "%/s";
    case 3:
      return "g";
    case 4:
      return "deg";
    case 5:
      return s == 49 ? "rpm" : "deg/s";
    case 6:
      return "#";
    case 8:
      return "m";
    case 9:
      return "Hz";
    case 10:
      return "kg/s";
    case 11:
      // Variant 21 of these two sub-codes gives no unit on purpose of the return value:
      // channel_unit then goes on to the name rules, while "#" would stop it.
      if (s == 99 || s == 100) {
        if (v == 21) return std::nullopt;
        return "#";
      }
      if (s == 42 && v == 23) return "s";
      return "#";
    case 12:
      return "mm";
    case 13:
      return "kW";
    case 14:
      return "bar";
    case 15:
      return "rpm";
    case 16:
      return "km/h";
    case 17:
      return "C";
    case 18:
      // The sub-code picks the row and the variant may then pick the scale: s = 19 gives "cs" for
      // v = 23 and "ms" otherwise. The sub-codes in the longer list give "s" whatever the variant,
      // and unlisted ones end at "ms".
      if (s == 19 || s == 38) return v == 23 ? "cs" : "ms";
      if (s == 42) return v == 23 ? "s" : "ms";
      if (s == 44 || s == 45 || s == 54 || s == 74 || s == 91 || s == 99) return "s";
      if (s == 101) return (v == 21 || v == 26) ? "s" : "ms";
      return "ms";
    case 19:
      return "Nm";
    case 20:
      // Sub-code 51 needs variant 21 to give "m/s"; sub-code 83 gives it for every variant.
      if (s == 51) return v == 21 ? "m/s" : "km/h";
      if (s == 83) return "m/s";
      return "km/h";
    case 21:
      return s == 3 ? "V" : "mV";
    case 22:
      return "l";
    case 24:
      return "l/s";
    case 27:
      return "A";
    case 29:
      return "rpm/s";
    case 30:
      return "lambda";
    case 31:
      return "gear";
    case 32:
      return "V";
    case 33:
      return "%";
    case 37:
      return "mG";
    case 38:
      return "krpm";
    case 42:
      return "ms";
    case 43:
      return "kg";
    default:
      return std::nullopt;
  }
}

// The rules run from top to bottom and the first match wins, so their order decides the result.
// "PRET" with the long name "Oil temperature" gives "ms" because the first rule returns before the
// temperature rule is reached. Moving a rule or widening a keyword can change names that a later
// rule handles now.
std::optional<std::string> channel_unit_from_names(std::string_view short_name,
                                                   std::string_view long_name) {
  const std::string su = upper(short_name);
  const std::string lu = upper(long_name);
  // These views point into su and lu, which must stay alive and unchanged while the rules run.
  const std::string_view S = su;
  const std::string_view L = lu;
  using R = std::optional<std::string>;

  if (S == "PRET" || holds(L, "PREDICTIVE")) return R("ms");
  if (is_any(S, {"LAP", "MCLK"}) || holds_any(S, {"TIME", "DIFF"})) return R("s");
  // The long name needs only to contain "RPM", so "ERPM" matches here although name_has_rpm_token
  // rejects it.
  if (S == "RPM" || holds(L, "RPM")) return R("rpm");
  // The length test counts bytes and keeps the prefix narrow: "WHFL" matches, "WH" does not.
  if (holds_any(S, {"SPD", "SPEED"}) || (S.size() == 4 && begins(S, "WH"))) return R("km/h");
  if (begins(S, "ACC") || ends(S, "ACC") || is_any(S, {"INLA", "LATA", "VERA", "ALON", "ALAT"}) ||
      holds_any(L, {"ACCELEROMETER", "ACCELERATION", "ACC_LONG", "ACC_LAT"}))
    return R("g");
  // "Yaw Rate" matches through "RATE"; the exclusion keeps "Sample Rate" from being taken for a
  // turning rate.
  if (begins(S, "GYR") || holds(L, "GYRO") || is_any(S, {"ROLL", "PTCH", "YAWR"}) ||
      (holds(L, "RATE") && !holds(L, "SAMPLE")))
    return R("deg/s");
  if (begins_any(S, {"MAG", "MGX", "MGY", "MGZ"}) || holds(L, "MAGNETOM")) return R("mG");
  if (is_any(S, {"LOGT", "OILT", "EXTT", "TDCT", "ECT", "IAT"}) || begins_any(S, {"T1", "T2"}) ||
      holds(S, "TEMP") || holds(L, "TEMPERATURE"))
    return R("C");
  if (begins(S, "VBAT") || S == "IBAT" || holds_any(L, {"VOLTAGE", "BATTERY"})) return R("V");
  if (begins_any(S, {"ODO", "DIST"}) || holds_any(L, {"ODOMETER", "DISTANCE"})) return R("m");
  if (is_any(S, {"GEAR", "CLGR"}) || holds(L, "GEAR")) return R("gear");
  // The "BP" prefix is tested before the "PRES" suffix below, so "BPres" gives "%" while "OilPres"
  // gives "bar".
  if (is_any(S, {"PPS", "TPS", "BRKP"}) || begins(S, "BP")) return R("%");
  if (ends(S, "PRES") || holds(L, "PRESSURE")) return R("bar");
  if (is_any(S, {"STEER", "STRG", "STAN"}) || holds_any(L, {"STEERING", "STEER_ANGLE"}))
    return R("deg");
  // The bytes are the UTF-8 form of the Greek small letter lambda; the code table returns the word
  // "lambda" instead.
  if (is_any(S, {"LAMB", "AFR"})) return R("\xCE\xBB");
  if (begins_any(S, {"TQ", "TRQ"}) || holds(L, "TORQUE") || begins(L, "TRQ_")) return R("Nm");
  if (S == "FC" || holds(L, "FUEL_CONSUMPTION")) return R("l/s");
  // "Fuel Injection" is turned away here, and the next rule looks for "FUEL_INJ" with an
  // underscore, so the short name "Fuel" with that long name ends with no unit.
  if (S == "FUEL" && !holds(L, "CONSUMPTION") && !holds(L, "INJ")) return R("%");
  if (S == "FINJ" || holds(L, "FUEL_INJ")) return R("#");
  if (S == "MAP") return R("bar");
  // Stops GPS names that no rule above matched. "GPS_Speed" has already returned "km/h", whereas
  // "GPS_Lat" ends here and does not reach the "LAT" rule below.
  if (begins(S, "GPS_") || S == "IGPS") return std::nullopt;
  if (holds_any(L, {"MMODE_", "DSC_", "ABS_", "_STATUS", "_LAMP", "_SWITCH", "_MODE", "MIL",
                    "WIPER", "DRIVE_MODE", "CLUTCH_SWITCH"}))
    return R("#");
  // The exclusions keep "LATA" and "LONA" names from being read as positions: "Lon" gives "deg",
  // "LonA" gives none.
  if ((holds(S, "LAT") && !holds(S, "LATA")) || (holds(S, "LON") && !holds(S, "LONA")))
    return R("deg");
  return std::nullopt;
}

std::optional<std::string> channel_unit_for_code_owned(std::uint32_t code,
                                                       std::string_view short_name,
                                                       std::string_view long_name) {
  // Uses the code table alone, without the fallback to the name rules that channel_unit has.
  auto u = channel_unit_for_code(code, short_name, long_name);
  if (!u) return std::nullopt;
  return std::string(*u);
}

std::optional<std::string> channel_unit(std::uint32_t code, std::string_view short_name,
                                        std::string_view long_name) {
  // For the short name "OilPres", code 0 has no table entry and the names give "bar"; code 16
  // returns "km/h" and the names are not consulted.
  if (auto u = channel_unit_for_code(code, short_name, long_name)) return std::string(*u);
  return channel_unit_from_names(short_name, long_name);
}

}  // namespace telemetry::xrk
