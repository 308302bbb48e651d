/*
 * Checks the braking-move classifier and its insight texts on small hand-made zones. The zone
 * helper builds a plain zone, each test changes just the fields it is about, and the pair goes
 * through classify_braking_move with the reference first. The text tests pass that result on to
 * braking_move_insight and compare whole strings, so a change of wording or rounding shows up
 * here. Most zones carry no sample interval, which leaves the distance resolution at its 4 m floor
 * and makes the expected scores easy to work out by hand.
 */
#include "telemetry/analysis/coaching/braking_move.h"

#include <gtest/gtest.h>

#include <limits>

namespace telemetry {
namespace {

// Both speeds are fixed at 100 and 50 mph, so the speeds lost are equal unless a test overrides
// them. Sample interval and release point stay unset.
BrakingZoneOutput zone(double start, double end, double peak = -1.0, double duration = 2.0) {
  BrakingZoneOutput z;
  z.zone_id = 4;
  z.start_distance = start;
  z.end_distance = end;
  z.entry_speed = 100.0;
  z.min_speed = 50.0;
  z.peak_deceleration_g = peak;
  z.duration_sec = duration;
  return z;
}

TEST(BrakingMove, ClassifiesTheMoves) {
  struct Case {
    const char* what;
    BrakingZoneOutput ref, cmp;
    // A lap length of 0 turns off wrapping, so distances are subtracted as they stand.
    double lap;
    std::optional<BrakingMove> primary, secondary;
    BrakingMoveQuality quality;
  };
  using M = BrakingMove;
  // With a 4 m resolution the later and lighter case scores 6/4 = 1.5 for the start and
  // min(0.1/0.08, 0.2/0.08) = 1.25 for the lighter braking, which fixes primary and secondary. The
  // pair of 1.5 m and 2 m zones pins the length gate as inclusive. The wrapped case has a raw
  // start difference of 2990 m, which becomes -10 m on a 3000 m lap.
  const Case cases[] = {
      {"later start, same end", zone(100, 200), zone(110, 200), 0, M::BrakeLater, std::nullopt,
       BrakingMoveQuality::Measured},
      {"earlier start", zone(100, 200), zone(90, 200), 0, M::BrakeEarlier, std::nullopt,
       BrakingMoveQuality::Measured},
      {"same start, earlier end", zone(100, 200), zone(100, 192), 0, M::ReleaseEarlier,
       std::nullopt, BrakingMoveQuality::Measured},
      {"shorter and harder", zone(100, 200, -1.0), zone(101, 180, -1.2), 0, M::ShorterZone,
       std::nullopt, BrakingMoveQuality::Measured},
      {"later and lighter", zone(100, 200, -1.0, 2.0), zone(106, 200, -0.9, 2.2), 0, M::BrakeLater,
       M::BrakeLighter, BrakingMoveQuality::Measured},
      {"zone under 2 m", zone(100, 101.5), zone(110, 200), 0, std::nullopt, std::nullopt,
       BrakingMoveQuality::ThinEvidence},
      {"zone of exactly 2 m", zone(100, 102), zone(110, 200), 0, M::BrakeLater, std::nullopt,
       BrakingMoveQuality::Measured},
      {"earlier end, a little harder: no shorter zone", zone(100, 200, -1.0), zone(100, 190, -1.05),
       0, M::ReleaseEarlier, std::nullopt, BrakingMoveQuality::Measured},
      {"the whole zone 2 m earlier is no earlier release", zone(100, 200), zone(98, 194), 0,
       std::nullopt, std::nullopt, BrakingMoveQuality::Measured},
      {"start wraps on a closed lap", zone(5, 100), zone(2995, 3090), 3000, M::BrakeEarlier,
       std::nullopt, BrakingMoveQuality::Measured},
  };
  for (const auto& c : cases) {
    const auto m = classify_braking_move(c.ref, c.cmp, c.lap);
    EXPECT_EQ(m.primary, c.primary) << c.what;
    EXPECT_EQ(m.secondary, c.secondary) << c.what;
    EXPECT_EQ(m.quality, c.quality) << c.what;
  }
  // Pins the wrapped value itself, since the table above checks just the resulting move.
  EXPECT_DOUBLE_EQ(
      classify_braking_move(zone(10, 100), zone(3000, 3090), 3000).evidence.start_distance_delta,
      -10.0);
}

TEST(BrakingMove, ShedRateNeedsADurationAndASpeedLost) {
  // 50 mph over 2 s against 60 mph over 2 s.
  auto faster = zone(100, 200);
  // The compared zone now sheds (110 - 50) / 2 = 30 mph/s against (100 - 50) / 2 = 25 for the
  // reference.
  faster.entry_speed = 110.0;
  EXPECT_EQ(classify_braking_move(zone(100, 200), faster, 0).evidence.speed_shed_rate_delta, 5.0);
  auto no_loss = zone(100, 200);
  no_loss.min_speed = no_loss.entry_speed;
  auto instant = zone(100, 200);
  instant.duration_sec = 0.0;
  auto no_entry = zone(100, 200);
  no_entry.entry_speed = std::numeric_limits<double>::quiet_NaN();
  // Each zone breaks one condition of the shed rate, and is tried on both sides because a single
  // missing rate must leave the delta empty.
  for (const auto& z : {no_loss, instant, no_entry}) {
    EXPECT_FALSE(classify_braking_move(zone(100, 200), z, 0).evidence.speed_shed_rate_delta);
    EXPECT_FALSE(classify_braking_move(z, zone(100, 200), 0).evidence.speed_shed_rate_delta);
  }
}

TEST(BrakingMove, SampleIntervalWidensTheResolution) {
  // At 0.5 s and 100 mph one sample covers 22.4 m: a 10 m later start is no move.
  auto ref = zone(100, 200), cmp = zone(110, 200);
  // Setting the interval on one zone is enough, because the classifier takes the larger valid
  // interval of the two.
  ref.sample_interval_sec = 0.5;
  EXPECT_FALSE(classify_braking_move(ref, cmp, 0).primary);
  // At 0.05 s one sample covers about 2.2 m, so the 4 m floor applies again and 10 m counts as a
  // move.
  ref.sample_interval_sec = 0.05;
  EXPECT_EQ(classify_braking_move(ref, cmp, 0).primary, BrakingMove::BrakeLater);
}

TEST(BrakingMove, InsightTexts) {
  auto later = classify_braking_move(zone(100, 200), zone(110, 200), 0);
  // Both a zone id and a corner number are given; the id must use the corner.
  auto ins = braking_move_insight(later, 7, 3, std::string("T3"), std::nullopt, false);
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->id, "braking_move_brake_later_c3");
  EXPECT_EQ(ins->title, "Braked later than the reference");
  EXPECT_EQ(ins->description,
            "Braking started about 10m further down the track than the reference.");
  EXPECT_EQ(ins->metric_name, "braking_move_brake_later");
  EXPECT_EQ(ins->severity, InsightSeverity::Neutral);
  EXPECT_EQ(ins->confidence, 0.5);

  auto ref = zone(100, 200), cmp = zone(100, 192);
  // The fourth value is the distance along the lap, so full release moves from 210 to 207, 3 m
  // sooner.
  ref.brake_release_point = GeoPoint{0, 0, 0, 210};
  cmp.brake_release_point = GeoPoint{0, 0, 0, 207};
  ins = braking_move_insight(classify_braking_move(ref, cmp, 0), 7, std::nullopt, std::nullopt,
                             std::nullopt, true);
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->id, "braking_move_release_earlier_z7");
  EXPECT_EQ(ins->description,
            "Braking ended about 8m sooner than the reference while the entry stayed put. Full "
            "release came about "
            "3m sooner.");
  EXPECT_TRUE(ins->estimated);
  // The release sentence starts at 1 m inclusive, so this shift must still be reported.
  cmp.brake_release_point = GeoPoint{0, 0, 0, 209};  // exactly 1 m
  ins = braking_move_insight(classify_braking_move(ref, cmp, 0), 7, std::nullopt, std::nullopt,
                             std::nullopt, false);
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->description,
            "Braking ended about 8m sooner than the reference while the entry stayed put. Full "
            "release came about 1m sooner.");

  // The zone shrinks from 100 m to 79 m, hence the 21m in the text, although its end moved by 20
  // m.
  ins = braking_move_insight(classify_braking_move(zone(100, 200, -1.0), zone(101, 180, -1.2), 0),
                             1, 2, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->description,
            "Braking covered about 21m less track with roughly 0.20g more peak deceleration than "
            "the reference \xE2\x80\x94 harder braking over a shorter distance.");

  // The secondary move appears as a lower-case phrase after the main sentence.
  ins = braking_move_insight(
      classify_braking_move(zone(100, 200, -1.0, 2.0), zone(106, 200, -0.9, 2.2), 0), 1, 2,
      std::nullopt, std::nullopt, false);
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->description,
            "Braking started about 6m further down the track than the reference. Also present: "
            "braked lighter.");

  // Zones of 1 m fail the length gate, so there is no primary move and no insight.
  EXPECT_FALSE(braking_move_insight(classify_braking_move(zone(0, 1), zone(0, 1), 0), 1, 1,
                                    std::nullopt, std::nullopt, false));
}

}  // namespace
}  // namespace telemetry
