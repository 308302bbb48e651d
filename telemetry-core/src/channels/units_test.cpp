/*
 * Checks unit conversion from label to finished channel: normalisation and token lookup first,
 * then sample conversion, scale inference, brake classification and source checks, and last the
 * functions that chain these steps. Inputs are short literal series with made-up timestamps, and
 * expected values are worked out by hand. Conversions that cannot be exact in floating point are
 * compared with a tolerance, the others directly.
 */
#include "telemetry/channels/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include "math/constants.h"

namespace telemetry {
namespace {

using SampleSeries = std::vector<TimedSample>;

// Timestamps start at 10 and rise by 10, so a test can tell whether a sample kept its own time.
SampleSeries values(std::initializer_list<double> vs) {
  SampleSeries out;
  std::int64_t t = 0;
  for (double v : vs) out.push_back({t += 10, v});
  return out;
}

// Drops the timestamps so that a series can be compared with a plain list of numbers.
std::vector<double> sample_values(const SampleSeries& s) {
  std::vector<double> out;
  for (const auto& x : s) out.push_back(x.value);
  return out;
}

TEST(UnitToken, NormalisesLabels) {
  struct Case {
    std::string_view unit;
    std::string_view token;
  };
  // Covers a degree sign before a letter and before a slash, dots and inner spaces, and Unicode
  // whitespace at both ends. The superscript two must survive, and a lone dot ends up empty.
  const Case cases[] = {
      {"\u00b0C", "degc"}, {" Deg. F ", "degf"}, {"m/s\u00b2", "m/s\u00b2"}, {" Km / H ", "km/h"},
      {"Degrees", "deg"},  {"degree", "deg"},    {"\u00b0/s", "deg/s"},      {"", ""},
      {" . ", ""},         {"KTS", "kts"},       {"\u00a0psi\u2003", "psi"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_unit_token(c.unit), c.token) << c.unit;
}

TEST(UnitScale, LooksTokensUpInTheFamilysList) {
  struct Case {
    UnitFamily family;
    std::optional<std::string_view> unit;
    std::optional<UnitScale> want;
  };
  // A missing or blank label gives the identity, while a near miss such as "knot" gives nothing.
  // The last two rows use the same label in two families to show that the lookup does not cross
  // between them.
  const Case cases[] = {
      {UnitFamily::Speed, std::nullopt, UnitScale{1, 0}},
      {UnitFamily::Speed, " ", UnitScale{1, 0}},
      {UnitFamily::Speed, "Knots", UnitScale{1.852, 0}},
      {UnitFamily::Speed, "kn", UnitScale{1.852, 0}},
      {UnitFamily::Speed, "knot", std::nullopt},
      {UnitFamily::Speed, "kmph", std::nullopt},
      {UnitFamily::Percent, "0-1", UnitScale{100, 0}},
      {UnitFamily::Binary, "%", UnitScale{0.01, 0}},
      {UnitFamily::Pressure, "kPa", UnitScale{0.01, 0}},
      {UnitFamily::Rpm, "kRPM", UnitScale{1000, 0}},
      {UnitFamily::Gear, "#", UnitScale{1, 0}},
      {UnitFamily::Acceleration, "m/s^2", UnitScale{0.10197162129779283, 0}},
      {UnitFamily::Temperature, "K", UnitScale{1, -273.15}},
      {UnitFamily::AngularRate, "rad/s", UnitScale{57.29577951308232, 0}},
      {UnitFamily::Angle, "rad/s", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unit_scale_and_offset(c.family, c.unit), c.want)
        << static_cast<int>(c.family) << " " << c.unit.value_or("-");
}

TEST(ConvertChannelSamples, ConvertsToTheKindsCanonicalUnit) {
  // 100 * 1.609344 is 160.9344, and the timestamp passes through unchanged.
  auto mph = convert_channel_samples(ChannelKind::Speed, "mph", values({100}));
  ASSERT_TRUE(mph);
  EXPECT_DOUBLE_EQ((*mph)[0].value, 160.9344);
  EXPECT_EQ((*mph)[0].timestamp_ms, 10);
  EXPECT_DOUBLE_EQ(convert_channel_samples(ChannelKind::Speed, "m/s", values({10}))->at(0).value,
                   36.0);
  EXPECT_EQ(
      sample_values(*convert_channel_samples(ChannelKind::Speed, std::nullopt, values({7.5}))),
      std::vector<double>{7.5});
  const auto furlongs =
      convert_channel_samples(ChannelKind::Speed, "Furlongs/Fortnight", values({1}));
  ASSERT_FALSE(furlongs);
  ASSERT_NE(furlongs.error().as<ConversionFailure::UnitMismatch>(), nullptr);
  // The error keeps the label's original capitals, not the lowercased token used for the lookup.
  EXPECT_EQ(furlongs.error().as<ConversionFailure::UnitMismatch>()->unit, "Furlongs/Fortnight");
  EXPECT_EQ(furlongs.error().code(), "unit_mismatch");

  // Calls the overload that takes a family directly; rounding applies there too.
  EXPECT_EQ(convert_channel_samples(UnitFamily::Gear, "#", values({2.5}))->at(0).value, 3.0);
  // The Fahrenheit factors are rounded decimals of 5 / 9 and 160 / 9, so the boiling point is
  // compared with a tolerance.
  EXPECT_NEAR(
      convert_channel_samples(ChannelKind::WaterTemp, "\u00b0F", values({212}))->at(0).value, 100.0,
      1e-12);
  EXPECT_NEAR(convert_channel_samples(ChannelKind::OilTemp, "K", values({300}))->at(0).value, 26.85,
              1e-12);
}

TEST(ConvertChannelSamples, RoundsGearsAndDropsNonFiniteResults) {
  const auto gear =
      convert_channel_samples(ChannelKind::Gear, "gear", values({2.4, 2.5, kNaN, -2.5}));
  ASSERT_TRUE(gear);
  // Four inputs give three outputs: NaN is dropped, and both halves round away from zero.
  EXPECT_EQ(sample_values(*gear), (std::vector<double>{2, 3, -3}));
  EXPECT_EQ(sample_values(*convert_channel_samples(ChannelKind::Speed, "", values({2.5}))),
            std::vector<double>{2.5});
  // 1.5e308 mph overflows to infinity and is removed rather than kept.
  EXPECT_EQ(
      sample_values(*convert_channel_samples(ChannelKind::Speed, "mph", values({1.5e308, 1}))),
      std::vector<double>{1.609344});
  const auto none = convert_channel_samples(ChannelKind::Rpm, "rpm", values({kNaN, kNaN}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), "no_samples");
  // An empty input fails as well, rather than returning an empty list.
  EXPECT_FALSE(convert_channel_samples(ChannelKind::Rpm, "rpm", SampleSeries{}));
}

TEST(InferValueScale, FindsAJumpOnlyAmongTheTopPairs) {
  // Ten values put the examined pairs at 8 to 9 and 9 to 200. The second exceeds a factor of ten,
  // so 200 marks the jump and 9 becomes the scale.
  const auto jump = infer_value_scale(values({1, 2, 3, 4, 5, 6, 7, 8, 9, 200}));
  EXPECT_EQ(jump.state, ValueScale::State::Jump);
  EXPECT_EQ(jump.jump_value, 200.0);
  EXPECT_EQ(jump.scale, 9.0);
  // A jump between the 2nd and 3rd of ten values is not looked for.
  const auto low = infer_value_scale(values({1, 2, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(low.state, ValueScale::State::NoJump);
  // The 99th percentile index for ten values is round(8.91) = 9, so the scale is the maximum.
  EXPECT_EQ(low.scale, 100.0);
  // Unsorted input shows that sorting happens inside: the one examined pair is 20 and 40, a factor
  // of just 2.
  const auto plain = infer_value_scale(values({40, 10, 20}));
  EXPECT_EQ(plain.state, ValueScale::State::NoJump);
  EXPECT_EQ(plain.scale, 40.0);
  // Values at or below 0.5 and non-finite values do not count.
  EXPECT_EQ(infer_value_scale(values({0.5, 0, -3, kNaN})).state, ValueScale::State::NoValues);
  const auto single = infer_value_scale(values({7}));
  EXPECT_EQ(single.state, ValueScale::State::NoJump);
  EXPECT_EQ(single.scale, 7.0);
  const auto pair = infer_value_scale(values({1, 20}));  // i runs from 1 to 0: nothing examined
  EXPECT_EQ(pair.state, ValueScale::State::NoJump);
  EXPECT_EQ(pair.scale, 20.0);
}

TEST(PercentOfFullScale, ScalesClampsAndZeroesInvalidReadings) {
  // The scale is the maximum, 40, so 10 / 40 gives 25 %.
  EXPECT_EQ(sample_values(percent_of_full_scale(values({10, 20, 40}),
                                                infer_value_scale(values({10, 20, 40})))),
            (std::vector<double>{25, 50, 100}));
  const ValueScale scale80{ValueScale::State::NoJump, 0, 80};
  EXPECT_EQ(pedal_percent_by_scale({1, 100}, scale80).value, 100.0);
  EXPECT_EQ(pedal_percent_by_scale({1, -5}, scale80).value, 0.0);
  // NaN stays NaN when there is a usable scale, since neither bound of the clamp catches it.
  EXPECT_TRUE(std::isnan(pedal_percent_by_scale({1, kNaN}, scale80).value));
  // The jump value itself counts as invalid and gives 0, while the reading just below it equals
  // the scale and gives 100.
  const ValueScale cut{ValueScale::State::Jump, 5000, 4999};
  EXPECT_EQ(pedal_percent_by_scale({1, 5000}, cut).value, 0.0);
  EXPECT_EQ(pedal_percent_by_scale({1, 4999}, cut).value, 100.0);
  EXPECT_EQ(pedal_percent_by_scale({7, 50}, ValueScale{}), (TimedSample{7, 0.0}));
  // In contrast to the NaN case above, a series without usable values has no scale, and its
  // readings become 0.
  EXPECT_EQ(sample_values(percent_of_full_scale(values({kNaN, kNaN}),
                                                infer_value_scale(values({kNaN, kNaN})))),
            (std::vector<double>{0, 0}));
}

TEST(ClassifyChannelUnit, TellsTheBrakeKindsApart) {
  struct Case {
    std::optional<std::string_view> unit;
    SampleSeries samples;
    ChannelKind want;
  };
  // With a label the values do not matter: a lone 1 marked "%" is a pedal, though unlabelled it
  // would be a switch. Unlabelled series depend on their values, with the line between pedal and
  // pressure at a scale of 100.
  const Case cases[] = {
      {"%", values({1}), ChannelKind::Brake},
      {"0-1", values({1}), ChannelKind::Brake},
      {"#", values({1}), ChannelKind::BrakeSwitch},
      {"psi", values({1}), ChannelKind::BrakePressure},
      {std::nullopt, values({0, 1, 1, 0}), ChannelKind::BrakeSwitch},
      {"  ", values({0, 1, kNaN}), ChannelKind::BrakeSwitch},
      {std::nullopt, values({0, 35, 80}), ChannelKind::Brake},
      {std::nullopt, values({0, 35, 120}), ChannelKind::BrakePressure},
      {std::nullopt, values({kNaN}), ChannelKind::Brake},
      {std::nullopt, SampleSeries{}, ChannelKind::Brake},
  };
  for (const auto& c : cases) {
    const auto kind = classify_channel_unit(c.unit, c.samples);
    ASSERT_TRUE(kind) << c.unit.value_or("-");
    EXPECT_EQ(*kind, c.want) << c.unit.value_or("-");
  }
  const auto bad = classify_channel_unit(" N ", values({1}));
  ASSERT_FALSE(bad);
  // The error carries the label with its surrounding spaces, exactly as passed in.
  EXPECT_EQ(bad.error(), (ConversionFailure{ConversionFailure::UnitMismatch{" N "}}));
}

TEST(CheckChannelSource, RejectsGyroAndUnknownYawSources) {
  // Underscore and capitals vanish in the normalised label, but the error returns the source as
  // given.
  EXPECT_EQ(check_channel_source(ChannelKind::YawRate, "GPS_Gyro").error(),
            (ConversionFailure{ConversionFailure::GpsDerivedSource{"GPS_Gyro"}}));
  // The bracketed unit after the name does not prevent the match.
  EXPECT_EQ(check_channel_source(ChannelKind::YawRate, "YAWR (deg/s)").error(),
            (ConversionFailure{ConversionFailure::UnknownOriginSource{"YAWR (deg/s)"}}));
  // The same source is accepted for steering, because the check applies to yaw rate alone.
  EXPECT_TRUE(check_channel_source(ChannelKind::Steering, "GPS_Gyro"));
  EXPECT_TRUE(check_channel_source(ChannelKind::YawRate, "Yaw Rate"));
  EXPECT_TRUE(check_channel_source(ChannelKind::YawRate, std::nullopt));
}

TEST(FinalizeChannelSamples, AddsUnitAndPercentSeries) {
  const auto pressure = finalize_channel_samples(ChannelKind::BrakePressure, values({10, 20, 40}));
  EXPECT_EQ(pressure.unit, "bar");
  ASSERT_TRUE(pressure.percent_samples);
  EXPECT_EQ(sample_values(*pressure.percent_samples), (std::vector<double>{25, 50, 100}));
  // The pressure values are kept beside the percent series and not replaced by it.
  EXPECT_EQ(sample_values(pressure.samples), (std::vector<double>{10, 20, 40}));

  const auto sw = finalize_channel_samples(ChannelKind::BrakeSwitch, values({0, 0.6, 0.5, kNaN}));
  EXPECT_EQ(sw.unit, "");
  // The threshold is strict: 0.6 is on, 0.5 is off, and NaN counts as off.
  EXPECT_EQ(sample_values(*sw.percent_samples), (std::vector<double>{0, 100, 0, 0}));
  // Without samples the percent series is still set, just empty, so its presence depends on the
  // kind and not on the data.
  EXPECT_EQ(finalize_channel_samples(ChannelKind::BrakeSwitch, {}).percent_samples, SampleSeries{});

  const auto steer = finalize_channel_samples(ChannelKind::Steering, values({1}));
  EXPECT_EQ(steer.unit, "\u00b0");
  EXPECT_FALSE(steer.percent_samples);
  EXPECT_EQ(finalize_channel_samples(ChannelKind::YawRate, {}).unit, "deg/s");
  EXPECT_EQ(finalize_channel_samples(ChannelKind::WheelSpeedRr, {}).unit, "km/h");
}

TEST(Compositions, StopAtTheFirstFailure) {
  const auto brake = convert_brake_channel("psi", values({100, 200}));
  ASSERT_TRUE(brake);
  EXPECT_EQ(brake->kind, ChannelKind::BrakePressure);
  EXPECT_NEAR(brake->samples[0].value, 6.894757, 1e-12);
  // Both readings are scaled to bar by the same factor, so their ratio holds: 100 psi is half of
  // the 200 psi maximum.
  EXPECT_EQ(sample_values(*brake->percent_samples), (std::vector<double>{50, 100}));
  EXPECT_EQ(convert_brake_channel("furlong", values({1})).error().code(), "unit_mismatch");

  // Source and unit are both unacceptable here; the source error comes back because that check
  // runs first.
  EXPECT_EQ(convert_checked_channel(ChannelKind::YawRate, "gps gyro", "furlong", values({1}))
                .error()
                .code(),
            "gps_derived_source");
  // The source "yaw" is not one of the rejected labels, so conversion goes ahead and 1 rad/s
  // becomes degrees per second.
  EXPECT_EQ(convert_checked_samples(ChannelKind::YawRate, "yaw", "rad/s", values({1}))->at(0).value,
            57.29577951308232);
  EXPECT_EQ(convert_and_finalize(ChannelKind::Throttle, "ratio", values({0.5}))->samples[0].value,
            50.0);
}

TEST(CanonicalChannelSamples, GivesTheFamilysForm) {
  // Three samples in, three out: the switch form turns NaN into 0 instead of dropping it.
  const auto sw = canonical_channel_samples(UnitFamily::Binary, values({1, 0.2, kNaN}));
  EXPECT_EQ(sample_values(sw.samples), (std::vector<double>{100, 0, 0}));
  EXPECT_EQ(sw.unit, "");
  // Percent samples pass through unchanged, with no scaling to their own maximum.
  const auto pct = canonical_channel_samples(UnitFamily::Percent, values({42}));
  EXPECT_EQ(sample_values(pct.samples), std::vector<double>{42});
  EXPECT_EQ(pct.unit, "%");
  const auto bar = canonical_channel_samples(UnitFamily::Pressure, values({10, 20, 40}));
  EXPECT_EQ(sample_values(bar.samples), (std::vector<double>{25, 50, 100}));
  EXPECT_EQ(bar.unit, "bar");
}

TEST(AngleUnitScale, TellsScaleUnsupportedAndNoUnit) {
  EXPECT_EQ(angle_unit_scale("Degrees"), (AngleUnitScale{AngleUnitScale::State::Scale, 1.0}));
  EXPECT_EQ(angle_unit_scale("rad").scale, 57.29577951308232);
  // A blank label and an unknown one must stay distinguishable, although both carry scale 1.
  EXPECT_EQ(angle_unit_scale(" ").state, AngleUnitScale::State::NoUnit);
  EXPECT_EQ(angle_unit_scale("grad").state, AngleUnitScale::State::Unsupported);
}

TEST(ChannelKinds, HaveTheirNamesFamiliesAndUnits) {
  // Samples rows from different places in the kind table, the last one included, so a row out of
  // step with the enumerators is likely to show up here.
  EXPECT_EQ(channel_kind_name(ChannelKind::BrakePressure), "brake_pressure");
  EXPECT_EQ(channel_kind_name(ChannelKind::WheelSpeedFl), "wheel_speed_fl");
  EXPECT_EQ(channel_kind_name(ChannelKind::YawRate), "yaw_rate");
  EXPECT_EQ(unit_family_of(ChannelKind::OilPressure), UnitFamily::Pressure);
  EXPECT_EQ(canonical_unit_of(ChannelKind::OilPressure), "bar");
  EXPECT_EQ(canonical_unit_of(ChannelKind::Gear), "");
}

}  // namespace
}  // namespace telemetry
