/*
 * Converts channel samples from the unit named in their label to one fixed unit per family, and
 * derives a percent series for brake pressure and brake switches. A label is normalised to a
 * token, looked up in its family's constant table, and the resulting scale and offset are applied
 * to the samples; results that are not finite drop out. Brake channels are first classified by
 * label or, without one, by their values. Failures travel back as std::expected errors, and the
 * composed functions stop at the first one. There is no mutable shared state, so the functions
 * depend on their arguments alone.
 */
#include "telemetry/channels/units.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "channels/catalogue.h"
#include "channels/units_internal.h"
#include "telemetry/math/statistics.h"
#include "util/large_pages.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

// One accepted spelling and its conversion, applied as value * scale + offset. The token must be
// written in the form normalize_unit_token produces (lower case, no spaces or dots, "deg" for a
// degree sign), or no label can match it.
struct TokenScale {
  std::string_view token;
  double scale;
  double offset;
};

constexpr double kRadiansToDegrees = 57.29577951308232;

// Converts to percent, so a ratio of 0.5 becomes 50.
constexpr std::array<TokenScale, 6> kPercentTokens = {{{"%", 1, 0},
                                                       {"pct", 1, 0},
                                                       {"percent", 1, 0},
                                                       {"0-1", 100, 0},
                                                       {"ratio", 100, 0},
                                                       {"fraction", 100, 0}}};
// Converts to bar, so 100 kPa becomes 1 and 100 psi becomes 6.894757.
constexpr std::array<TokenScale, 6> kPressureTokens = {{{"bar", 1, 0},
                                                        {"pa", 0.00001, 0},
                                                        {"kpa", 0.01, 0},
                                                        {"mpa", 10, 0},
                                                        {"psi", 0.06894757, 0},
                                                        {"mbar", 0.001, 0}}};
// The target is 0 for off and 1 for on. The percent sign is also a Percent token; here it scales
// by 0.01, so 100 % becomes 1 and the 0.5 threshold in switch_percent falls at 50 %.
constexpr std::array<TokenScale, 5> kBinaryTokens = {
    {{"#", 1, 0}, {"bool", 1, 0}, {"state", 1, 0}, {"on/off", 1, 0}, {"%", 0.01, 0}}};
constexpr std::array<TokenScale, 2> kAngleTokens = {{{"deg", 1, 0}, {"rad", kRadiansToDegrees, 0}}};
constexpr std::array<TokenScale, 4> kRpmTokens = {
    {{"rpm", 1, 0}, {"1/min", 1, 0}, {"r/min", 1, 0}, {"krpm", 1000, 0}}};
constexpr std::array<TokenScale, 2> kGearTokens = {{{"#", 1, 0}, {"gear", 1, 0}}};
// Converts to g with the factor 1 / 9.80665. The superscript spelling needs its own row because
// normalisation leaves that character as it is.
constexpr std::array<TokenScale, 4> kAccelerationTokens = {{{"g", 1, 0},
                                                            {"m/s2", 0.10197162129779283, 0},
                                                            {"m/s^2", 0.10197162129779283, 0},
                                                            {"m/s\u00b2", 0.10197162129779283, 0}}};
// Converts to km/h. Matching is exact, so a spelling without a row, such as "knot", is reported as
// an unknown unit.
constexpr std::array<TokenScale, 8> kSpeedTokens = {{{"km/h", 1, 0},
                                                     {"kmh", 1, 0},
                                                     {"kph", 1, 0},
                                                     {"mph", 1.609344, 0},
                                                     {"m/s", 3.6, 0},
                                                     {"kn", 1.852, 0},
                                                     {"kts", 1.852, 0},
                                                     {"knots", 1.852, 0}}};
constexpr double kFahrenheitScale = 0.5555555555555556;
constexpr double kFahrenheitOffset = -17.77777777777778;
// Labels with a degree sign or the word "degrees" arrive with the prefix "deg", hence the rows
// that carry it next to the bare letters and names.
constexpr std::array<TokenScale, 12> kTemperatureTokens = {
    {{"c", 1, 0},
     {"degc", 1, 0},
     {"cels", 1, 0},
     {"celsius", 1, 0},
     {"degcels", 1, 0},
     {"degcelsius", 1, 0},
     {"k", 1, -273.15},
     {"kelvin", 1, -273.15},
     {"f", kFahrenheitScale, kFahrenheitOffset},
     {"degf", kFahrenheitScale, kFahrenheitOffset},
     {"fahrenheit", kFahrenheitScale, kFahrenheitOffset},
     {"degfahrenheit", kFahrenheitScale, kFahrenheitOffset}}};
constexpr std::array<TokenScale, 6> kAngularRateTokens = {{{"dps", 1, 0},
                                                           {"deg/s", 1, 0},
                                                           {"degps", 1, 0},
                                                           {"deg/sec", 1, 0},
                                                           {"rad/s", kRadiansToDegrees, 0},
                                                           {"rad/sec", kRadiansToDegrees, 0}}};

// The spans point at constants with static storage, so they stay valid for callers. A new family
// needs a case here and in family_unit.
std::span<const TokenScale> tokens_of(UnitFamily family) {
  switch (family) {
    case UnitFamily::Percent:
      return kPercentTokens;
    case UnitFamily::Pressure:
      return kPressureTokens;
    case UnitFamily::Binary:
      return kBinaryTokens;
    case UnitFamily::Angle:
      return kAngleTokens;
    case UnitFamily::Rpm:
      return kRpmTokens;
    case UnitFamily::Gear:
      return kGearTokens;
    case UnitFamily::Acceleration:
      return kAccelerationTokens;
    case UnitFamily::Speed:
      return kSpeedTokens;
    case UnitFamily::Temperature:
      return kTemperatureTokens;
    case UnitFamily::AngularRate:
      return kAngularRateTokens;
  }
  // Reached just for a value outside the enumerators; the empty list then matches no token.
  return {};
}

// Expects a token that is already normalised. The same token can mean different scales in
// different families, so the family must be chosen first.
std::optional<UnitScale> lookup_token(UnitFamily family, std::string_view token) {
  for (const auto& t : tokens_of(family))
    if (t.token == token) return UnitScale{t.scale, t.offset};
  return std::nullopt;
}

// Works in one pass from left to right into a new string, so inserted text is not searched again.
// The pattern must not be empty, because an empty match would not move the position forward.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const auto hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  // Appends what follows the last match, which is the whole string when nothing matched.
  out.append(s, pos);
  s = std::move(out);
}

struct KindInfo {
  std::string_view name;
  UnitFamily family;
  std::string_view unit;
};

// Rows must stand in the order of the ChannelKind enumerators, because info() uses the
// enumerator's value as the index. A row left out at the end would still compile and leave an
// empty name and unit. The unit must be the one that scale 1 stands for in the family's token
// table.
constexpr std::array<KindInfo, kChannelKindCount> kKinds = {{
    {"speed", UnitFamily::Speed, "km/h"},
    {"throttle", UnitFamily::Percent, "%"},
    {"brake", UnitFamily::Percent, "%"},
    {"brake_pressure", UnitFamily::Pressure, "bar"},
    {"brake_switch", UnitFamily::Binary, ""},
    {"steering", UnitFamily::Angle, "\u00b0"},
    {"rpm", UnitFamily::Rpm, "rpm"},
    {"gear", UnitFamily::Gear, ""},
    {"lateral_g", UnitFamily::Acceleration, "g"},
    {"longitudinal_g", UnitFamily::Acceleration, "g"},
    {"wheel_speed_fl", UnitFamily::Speed, "km/h"},
    {"wheel_speed_fr", UnitFamily::Speed, "km/h"},
    {"wheel_speed_rl", UnitFamily::Speed, "km/h"},
    {"wheel_speed_rr", UnitFamily::Speed, "km/h"},
    {"water_temp", UnitFamily::Temperature, "\u00b0C"},
    {"oil_temp", UnitFamily::Temperature, "\u00b0C"},
    {"oil_pressure", UnitFamily::Pressure, "bar"},
    {"yaw_rate", UnitFamily::AngularRate, "deg/s"},
}};

const KindInfo& info(ChannelKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Gives the unit where a family is known but no kind. The texts repeat those in kKinds, so a
// change to one has to be made in both.
std::string_view family_unit(UnitFamily family) {
  switch (family) {
    case UnitFamily::Percent:
      return "%";
    case UnitFamily::Pressure:
      return "bar";
    case UnitFamily::Binary:
      return "";
    case UnitFamily::Angle:
      return "\u00b0";
    case UnitFamily::Rpm:
      return "rpm";
    case UnitFamily::Gear:
      return "";
    case UnitFamily::Acceleration:
      return "g";
    case UnitFamily::Speed:
      return "km/h";
    case UnitFamily::Temperature:
      return "\u00b0C";
    case UnitFamily::AngularRate:
      return "deg/s";
  }
  return "";
}

// Keeps the length and timestamps. The comparison is strict, so 0.5 counts as off, and NaN also
// gives 0 because comparing it yields false.
std::vector<TimedSample> switch_percent(std::span<const TimedSample> samples) {
  std::vector<TimedSample> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back({s.timestamp_ms, s.value > 0.5 ? 100.0 : 0.0});
  return out;
}

ConversionFailure failure(ConversionFailure::Kind kind) {
  return ConversionFailure{std::move(kind)};
}

}  // namespace

std::string_view channel_kind_name(ChannelKind kind) { return info(kind).name; }
UnitFamily unit_family_of(ChannelKind kind) { return info(kind).family; }
std::string_view canonical_unit_of(ChannelKind kind) { return info(kind).unit; }

// The numbers are positions in the Kind variant, so reordering or inserting alternatives there
// changes which code is returned. The last code also serves as the default.
std::string_view ConversionFailure::code() const {
  switch (kind.index()) {
    case 0:
      return "unit_mismatch";
    case 1:
      return "no_samples";
    case 2:
      return "gps_derived_source";
    default:
      return "unknown_origin_source";
  }
}

// Turns a label into its table spelling: " Deg. F " is trimmed and lowercased to "deg. f", then
// loses its space and dot to become "degf".
std::string normalize_unit_token(std::string_view unit) {
  std::string lowered = unicode_lower(trim_unicode_whitespace(unit));
  std::string token;
  token.reserve(lowered.size());
  // Going byte by byte does not damage UTF-8 text, since the bytes of a multibyte character are
  // outside the ASCII range. Other kinds of whitespace inside the label stay.
  for (char c : lowered)
    if (c != ' ' && c != '.') token.push_back(c);
  // The plural has to be replaced before the singular; the other way round "degrees" would turn
  // into "degs" and match nothing.
  replace_all(token, "degrees", "deg");
  replace_all(token, "degree", "deg");
  replace_all(token, "\u00b0", "deg");
  return token;
}

// An empty result means the label is unknown to the family. A missing or blank label instead
// counts as already being in the family's own unit and gives scale 1 and offset 0.
std::optional<UnitScale> unit_scale_and_offset(UnitFamily family,
                                               std::optional<std::string_view> unit) {
  if (!unit) return UnitScale{};
  const std::string token = normalize_unit_token(*unit);
  if (token.empty()) return UnitScale{};
  return lookup_token(family, token);
}

std::optional<TimedSample> converted_sample(const TimedSample& sample, UnitScale conversion,
                                            UnitFamily family) {
  double v = sample.value * conversion.scale + conversion.offset;
  // Rounding comes after conversion and takes halves away from zero, so 2.5 becomes 3 and -2.5
  // becomes -3.
  if (family == UnitFamily::Gear) v = std::round(v);
  // Testing the result rather than the input also catches a finite reading that overflows during
  // scaling.
  if (!std::isfinite(v)) return std::nullopt;
  return TimedSample{sample.timestamp_ms, v};
}

// The output can be shorter than the input, so match samples by timestamp and not by index.
std::vector<TimedSample> scale_samples(std::span<const TimedSample> samples, double scale,
                                       double offset, UnitFamily family) {
  std::vector<TimedSample> out;
  reserve_prefaulted(out, samples.size());
  for (const auto& s : samples)
    if (auto c = converted_sample(s, UnitScale{scale, offset}, family)) out.push_back(*c);
  return out;
}

std::expected<std::vector<TimedSample>, ConversionFailure> convert_channel_samples(
    ChannelKind kind, std::optional<std::string_view> unit, std::span<const TimedSample> samples) {
  return convert_channel_samples(unit_family_of(kind), unit, samples);
}

std::expected<std::vector<TimedSample>, ConversionFailure> convert_channel_samples(
    UnitFamily family, std::optional<std::string_view> unit, std::span<const TimedSample> samples) {
  const auto conversion = unit_scale_and_offset(family, unit);
  // A missing unit gives the identity conversion, so the label is present whenever this branch is
  // taken and may be dereferenced. The error carries it as written, not normalised.
  if (!conversion)
    return std::unexpected(failure(ConversionFailure::UnitMismatch{std::string(*unit)}));
  auto scaled = scale_samples(samples, conversion->scale, conversion->offset, family);
  // Covers both an empty input and one whose samples were dropped in conversion.
  if (scaled.empty()) return std::unexpected(failure(ConversionFailure::NoSamples{}));
  return scaled;
}

// The 0.5 floor keeps readings near zero from looking like the lower side of a jump, and it means
// a scale picked from these values is above 0.5, so dividing by it is well defined.
std::vector<double> positive_finite_values(std::span<const TimedSample> samples) {
  std::vector<double> out;
  for (const auto& s : samples)
    if (std::isfinite(s.value) && s.value > 0.5) out.push_back(s.value);
  return out;
}

// Finds the full-scale value of a series and, if one exists, a jump near the top that separates
// implausible readings. For 1 to 9 and 200, the pair 9 and 200 differs by more than ten times, so
// the jump value is 200 and the scale is 9.
ValueScale infer_value_scale(std::span<const TimedSample> samples) {
  std::vector<double> v = positive_finite_values(samples);
  if (v.empty()) return ValueScale{};
  sort_total_order(v);
  const auto n = static_cast<std::int64_t>(v.size());
  // Index of the 99th percentile. With 10 values it is 9, the largest; with 201 it is 198, which
  // leaves the top two out of the scale.
  const auto p = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * 0.99));
  // Examines at most the top two neighbouring pairs and stays in the upper half. The index is
  // signed because n - 3 is negative for short lists; with one or two values the loop does not
  // run.
  for (std::int64_t i = std::max(n / 2, n - 3); i <= n - 2; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // The lower pair is tested first, so if both pairs jump, the cut is made at the lower one.
    // Taking the smaller of k and p keeps the scale below the jump.
    if (v[k + 1] > 10.0 * v[k])
      return ValueScale{ValueScale::State::Jump, v[k + 1], v[std::min(k, p)]};
  }
  return ValueScale{ValueScale::State::NoJump, 0.0, v[p]};
}

// Readings at or above a jump count as invalid and give 0, not 100. A NaN reading passes through
// as NaN unless the scale has no values, in which case the result is 0.
TimedSample pedal_percent_by_scale(const TimedSample& sample, const ValueScale& scale) {
  double percent;
  if (scale.state == ValueScale::State::NoValues) {
    percent = 0.0;
  } else if (scale.state == ValueScale::State::Jump && sample.value >= scale.jump_value) {
    percent = 0.0;
  } else {
    // With a scale of 80, a reading of 100 gives 125 and is clamped to 100, while -5 is clamped to
    // 0.
    percent = std::clamp(sample.value / scale.scale * 100.0, 0.0, 100.0);
  }
  return TimedSample{sample.timestamp_ms, percent};
}

std::vector<TimedSample> percent_of_full_scale(std::span<const TimedSample> samples,
                                               const ValueScale& scale) {
  std::vector<TimedSample> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back(pedal_percent_by_scale(s, scale));
  return out;
}

// Decides which brake kind a channel is. A label settles it if there is one; otherwise the raw
// values do.
std::expected<ChannelKind, ConversionFailure> classify_channel_unit(
    std::optional<std::string_view> unit, std::span<const TimedSample> samples) {
  if (unit && !trim_unicode_whitespace(*unit).empty()) {
    // Percent must be tried before Binary, because "%" is in both tables and would otherwise make
    // a pedal channel a switch.
    if (unit_scale_and_offset(UnitFamily::Percent, unit)) return ChannelKind::Brake;
    if (unit_scale_and_offset(UnitFamily::Pressure, unit)) return ChannelKind::BrakePressure;
    if (unit_scale_and_offset(UnitFamily::Binary, unit)) return ChannelKind::BrakeSwitch;
    return std::unexpected(failure(ConversionFailure::UnitMismatch{std::string(*unit)}));
  }
  bool any_finite = false;
  bool all_binary = true;
  // Non-finite samples are ignored here, so 0, 1, NaN still counts as a switch.
  for (const auto& s : samples) {
    if (!std::isfinite(s.value)) continue;
    any_finite = true;
    if (s.value != 0.0 && s.value != 1.0) {
      all_binary = false;
      break;
    }
  }
  if (any_finite && all_binary) return ChannelKind::BrakeSwitch;
  // A percentage cannot have a full scale above 100, so 0, 35, 120 is taken as pressure and 0, 35,
  // 80 as a pedal. Using the inferred scale rather than the maximum keeps a lone spike from
  // deciding. Without usable values the answer is Brake.
  const ValueScale scale = infer_value_scale(samples);
  if (scale.state != ValueScale::State::NoValues && scale.scale > 100.0)
    return ChannelKind::BrakePressure;
  return ChannelKind::Brake;
}

// Rejects yaw rate sources by their normalised label, so "GPS_Gyro" and "gps gyro" are treated
// alike. Other kinds and a missing source pass.
std::expected<void, ConversionFailure> check_channel_source(
    ChannelKind kind, std::optional<std::string_view> source) {
  if (kind != ChannelKind::YawRate || !source) return {};
  const std::string label = normalize_channel_label(*source);
  if (label == "gps gyro")
    return std::unexpected(failure(ConversionFailure::GpsDerivedSource{std::string(*source)}));
  if (label == "yawr")
    return std::unexpected(failure(ConversionFailure::UnknownOriginSource{std::string(*source)}));
  return {};
}

// Expects samples already converted to the kind's unit. The percent series stays unset for kinds
// other than brake pressure and brake switch, which differs from being set but empty.
ConvertedChannel finalize_channel_samples(ChannelKind kind, std::vector<TimedSample> samples) {
  ConvertedChannel out;
  out.kind = kind;
  out.unit = std::string(canonical_unit_of(kind));
  if (kind == ChannelKind::BrakePressure) {
    out.percent_samples = percent_of_full_scale(samples, infer_value_scale(samples));
  } else if (kind == ChannelKind::BrakeSwitch) {
    out.percent_samples = switch_percent(samples);
  }
  // The move has to come last, since the percent series above is computed from the same samples.
  out.samples = std::move(samples);
  return out;
}

std::expected<ConvertedChannel, ConversionFailure> convert_and_finalize(
    ChannelKind kind, std::optional<std::string_view> unit, std::span<const TimedSample> samples) {
  auto converted = convert_channel_samples(kind, unit, samples);
  if (!converted) return std::unexpected(std::move(converted.error()));
  return finalize_channel_samples(kind, std::move(*converted));
}

std::expected<ConvertedChannel, ConversionFailure> convert_checked_channel(
    ChannelKind kind, std::optional<std::string_view> source, std::optional<std::string_view> unit,
    std::span<const TimedSample> samples) {
  // The source is checked before the unit, so a channel that fails both reports its source.
  if (auto checked = check_channel_source(kind, source); !checked)
    return std::unexpected(std::move(checked.error()));
  return convert_and_finalize(kind, unit, samples);
}

// Same checks as convert_checked_channel, but returns the bare samples without a unit or percent
// series.
std::expected<std::vector<TimedSample>, ConversionFailure> convert_checked_samples(
    ChannelKind kind, std::optional<std::string_view> source, std::optional<std::string_view> unit,
    std::span<const TimedSample> samples) {
  if (auto checked = check_channel_source(kind, source); !checked)
    return std::unexpected(std::move(checked.error()));
  return convert_channel_samples(kind, unit, samples);
}

std::expected<ConvertedChannel, ConversionFailure> convert_brake_channel(
    std::optional<std::string_view> unit, std::span<const TimedSample> samples) {
  // Classification looks at the samples before conversion, and the same label is then used to
  // convert them.
  const auto kind = classify_channel_unit(unit, samples);
  if (!kind) return std::unexpected(kind.error());
  return convert_and_finalize(*kind, unit, samples);
}

// Applies no unit scale and drops nothing, so the output has the input's length and, outside the
// two brake families, NaN values remain.
CanonicalSamples canonical_channel_samples(UnitFamily family,
                                           std::span<const TimedSample> samples) {
  CanonicalSamples out;
  out.unit = std::string(family_unit(family));
  if (family == UnitFamily::Binary) {
    out.samples = switch_percent(samples);
  } else if (family == UnitFamily::Pressure) {
    out.samples = percent_of_full_scale(samples, infer_value_scale(samples));
  } else {
    out.samples.assign(samples.begin(), samples.end());
  }
  return out;
}

// Keeps a missing unit apart from an unsupported one; both carry scale 1, so callers must look at
// the state. The table's offset is not passed on, as it is 0 for both angle tokens.
AngleUnitScale angle_unit_scale(std::string_view unit) {
  const std::string token = normalize_unit_token(unit);
  if (token.empty()) return AngleUnitScale{AngleUnitScale::State::NoUnit, 1.0};
  if (auto s = lookup_token(UnitFamily::Angle, token))
    return AngleUnitScale{AngleUnitScale::State::Scale, s->scale};
  return AngleUnitScale{AngleUnitScale::State::Unsupported, 1.0};
}

}  // namespace telemetry
