// The unit vocabulary and sample conversion: free-text unit labels ("km/h",
// "°C", "psi", "m/s²", "0-1") are normalised to tokens, each of the ten
// quantity families accepts a fixed list of tokens with a scale and offset to
// its canonical unit, and a channel's samples are converted to the canonical
// unit of its kind. Also: telling the three brake kinds apart from a unit or
// from the values, inferring a pedal's full scale from its values, percent of
// full scale, and the per-kind finalising (canonical unit text, percent
// series for brake pressure and brake switch). Pure computation.
//
// Canonical units: speed km/h, percent %, pressure bar, angle °, rpm,
// acceleration g, temperature °C, angular rate deg/s; binary and gear have
// no unit text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry {

// The channel kinds of role assignment; the number is the kind's code.
enum class ChannelKind : std::uint8_t {
  Speed = 0,
  Throttle = 1,
  Brake = 2,
  BrakePressure = 3,
  BrakeSwitch = 4,
  Steering = 5,
  Rpm = 6,
  Gear = 7,
  LateralG = 8,
  LongitudinalG = 9,
  WheelSpeedFl = 10,
  WheelSpeedFr = 11,
  WheelSpeedRl = 12,
  WheelSpeedRr = 13,
  WaterTemp = 14,
  OilTemp = 15,
  OilPressure = 16,
  YawRate = 17,
};
inline constexpr std::size_t kChannelKindCount = 18;

// The kind's spelling: "speed", "brake_pressure", "wheel_speed_fl", "yaw_rate"…
std::string_view channel_kind_name(ChannelKind kind);

// The quantity families of the unit vocabulary; the number is the family's code.
enum class UnitFamily : std::uint8_t {
  Percent = 0,
  Pressure = 1,
  Binary = 2,
  Angle = 3,
  Rpm = 4,
  Gear = 5,
  Acceleration = 6,
  Speed = 7,
  Temperature = 8,
  AngularRate = 9,
};

UnitFamily unit_family_of(ChannelKind kind);
// The canonical unit text of a kind ("km/h", "%", "bar", "°", "rpm", "g",
// "°C", "deg/s", or empty for brake_switch and gear).
std::string_view canonical_unit_of(ChannelKind kind);

// Trimmed, Unicode-lowercased, spaces and "." removed, then "degrees",
// "degree" and "°" each replaced by "deg": "°C" → "degc", " Km / H " → "km/h".
std::string normalize_unit_token(std::string_view unit);

struct UnitScale {
  double scale = 1.0;
  double offset = 0.0;
  friend bool operator==(const UnitScale&, const UnitScale&) = default;
};

// converted = value × scale + offset. No unit or an empty token: (1, 0).
// A token the family does not list: absent (unsupported).
std::optional<UnitScale> unit_scale_and_offset(UnitFamily family,
                                               std::optional<std::string_view> unit);

// One sample in the canonical unit: value × scale + offset, rounded half
// away from zero in the gear family; absent when the result is not finite.
std::optional<TimedSample> converted_sample(const TimedSample& sample, UnitScale conversion,
                                            UnitFamily family);

// Why a conversion failed. Role assignment reports these as "unit_mismatch",
// "no_samples", "gps_derived_source" and "unknown_origin_source".
struct ConversionFailure {
  struct UnitMismatch {
    std::string unit;
    friend bool operator==(const UnitMismatch&, const UnitMismatch&) = default;
  };
  struct NoSamples {
    friend bool operator==(const NoSamples&, const NoSamples&) = default;
  };
  struct GpsDerivedSource {
    std::string source;
    friend bool operator==(const GpsDerivedSource&, const GpsDerivedSource&) = default;
  };
  struct UnknownOriginSource {
    std::string source;
    friend bool operator==(const UnknownOriginSource&, const UnknownOriginSource&) = default;
  };
  using Kind = std::variant<UnitMismatch, NoSamples, GpsDerivedSource, UnknownOriginSource>;
  Kind kind;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
  // "unit_mismatch", "no_samples", "gps_derived_source", "unknown_origin_source".
  std::string_view code() const;
  friend bool operator==(const ConversionFailure&, const ConversionFailure&) = default;
};

struct ConvertedChannel {
  std::vector<TimedSample> samples;                         // in the canonical unit
  std::optional<std::vector<TimedSample>> percent_samples;  // brake_pressure and brake_switch only
  std::string unit;                                         // canonical unit text of the kind
  ChannelKind kind = ChannelKind::Speed;
  friend bool operator==(const ConvertedChannel&, const ConvertedChannel&) = default;
};

// The samples in the kind's canonical unit: UnitMismatch (with the unit text
// unchanged) when the family does not list the unit, NoSamples when nothing
// finite is left.
std::expected<std::vector<TimedSample>, ConversionFailure> convert_channel_samples(
    ChannelKind kind, std::optional<std::string_view> unit, std::span<const TimedSample> samples);
// The same by quantity family, for callers that hold a family rather than a kind.
std::expected<std::vector<TimedSample>, ConversionFailure> convert_channel_samples(
    UnitFamily family, std::optional<std::string_view> unit, std::span<const TimedSample> samples);

// A pedal's full scale inferred from its values.
struct ValueScale {
  // Codes: 0 scaled (no jump), 1 scaled with a cut-off at the jump, 2 no usable values.
  enum class State : std::uint8_t { NoJump = 0, Jump = 1, NoValues = 2 };
  State state = State::NoValues;
  double jump_value = 0.0;  // the first value above the jump (state Jump only)
  double scale = 0.0;       // the full-scale value (not meaningful in NoValues)
  friend bool operator==(const ValueScale&, const ValueScale&) = default;
};

// Sorted positive finite values v (n of them), p = round((n − 1) × 0.99). The
// last two neighbouring pairs in the upper half are searched for a tenfold
// jump: the first one found gives state Jump, jump value v[i + 1] and scale
// v[min(i, p)]; else state NoJump and scale v[p].
ValueScale infer_value_scale(std::span<const TimedSample> samples);

// One sample as percent of full scale: 0 without values or at/above a jump,
// else value / scale × 100 clamped to [0, 100] (NaN stays NaN). Time kept.
TimedSample pedal_percent_by_scale(const TimedSample& sample, const ValueScale& scale);
std::vector<TimedSample> percent_of_full_scale(std::span<const TimedSample> samples,
                                               const ValueScale& scale);

// Brake, BrakePressure or BrakeSwitch. A unit that is not blank decides alone
// (percent family first, then pressure, then binary; else UnitMismatch).
// Without one: all finite values 0 or 1 → switch; an inferred scale above
// 100 → pressure; otherwise (no finite values included) → brake.
std::expected<ChannelKind, ConversionFailure> classify_channel_unit(
    std::optional<std::string_view> unit, std::span<const TimedSample> samples);

// Origin check of a yaw-rate source by its label form: "gps gyro" →
// GpsDerivedSource, "yawr" → UnknownOriginSource. Other kinds always pass.
std::expected<void, ConversionFailure> check_channel_source(ChannelKind kind,
                                                            std::optional<std::string_view> source);

// Attaches the canonical unit text and, for brake_pressure (percent of the
// inferred full scale) and brake_switch (100 above 0.5, else 0), the percent
// series.
ConvertedChannel finalize_channel_samples(ChannelKind kind, std::vector<TimedSample> samples);

// Compositions; each stops at the first failure.
std::expected<ConvertedChannel, ConversionFailure> convert_and_finalize(
    ChannelKind kind, std::optional<std::string_view> unit, std::span<const TimedSample> samples);
std::expected<ConvertedChannel, ConversionFailure> convert_checked_channel(
    ChannelKind kind, std::optional<std::string_view> source, std::optional<std::string_view> unit,
    std::span<const TimedSample> samples);
std::expected<std::vector<TimedSample>, ConversionFailure> convert_checked_samples(
    ChannelKind kind, std::optional<std::string_view> source, std::optional<std::string_view> unit,
    std::span<const TimedSample> samples);
std::expected<ConvertedChannel, ConversionFailure> convert_brake_channel(
    std::optional<std::string_view> unit, std::span<const TimedSample> samples);

// Samples already converted to a family's base unit, in that family's
// canonical form with the family's unit text: percent unchanged ("%"); binary
// 100 above 0.5, else 0, NaN included (""); pressure as percent of the
// inferred full scale (labelled "bar"). Other families are returned unchanged
// with their canonical unit text.
struct CanonicalSamples {
  std::vector<TimedSample> samples;
  std::string unit;
  friend bool operator==(const CanonicalSamples&, const CanonicalSamples&) = default;
};
CanonicalSamples canonical_channel_samples(UnitFamily family, std::span<const TimedSample> samples);

// The angle family's scale for a unit text.
struct AngleUnitScale {
  enum class State : std::uint8_t { Scale, Unsupported, NoUnit };
  State state = State::NoUnit;
  double scale = 1.0;  // State::Scale only
  friend bool operator==(const AngleUnitScale&, const AngleUnitScale&) = default;
};
AngleUnitScale angle_unit_scale(std::string_view unit);

}  // namespace telemetry
