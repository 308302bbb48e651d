#include "telemetry/analysis/balance/session_balance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "testing/synthetic_session_fixture.h"

namespace telemetry {
namespace {

using balance_fixture::make_session;

const CornerBalance* corner_with_ref(const SessionBalance& s, double ref) {
  for (const CornerBalance& c : s.corners) {
    if (c.turn_ref == ref) return &c;
  }
  return nullptr;
}

std::vector<std::uint16_t> flagged_laps(const BalancePhaseSummary& sm) {
  std::vector<std::uint16_t> out;
  for (const BalancePhaseLap& l : sm.laps) {
    if (l.flagged) out.push_back(l.lap_number);
  }
  return out;
}

TEST(SessionBalanceSynthetic, SteadyCirclesGiveTheBicycleBaselineAndNameTheOddLaps) {
  const auto laps = make_session();
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const SessionBalance s = session_balance(refs, {}, std::string("deg"));

  ASSERT_EQ(s.tier, BalanceTier::SteeringYaw)
      << s.unavailable_reason.value_or("") << s.yaw_rejected.value_or("");
  ASSERT_TRUE(s.baseline);
  EXPECT_EQ(s.baseline->model, "linear");
  EXPECT_TRUE(s.baseline->units_verified);
  EXPECT_NEAR(*s.baseline->a_deg_m, balance_fixture::kSteerA, 0.02 * balance_fixture::kSteerA);
  EXPECT_NEAR(*s.baseline->b_deg_per_g, balance_fixture::kSteerB, 2.0);
  EXPECT_EQ(s.baseline->steer_lag_ms, 0.0);
  ASSERT_TRUE(s.yaw_fit);
  EXPECT_EQ(s.yaw_fit->yaw_sign, 1);
  EXPECT_NEAR(s.yaw_fit->yaw_bias_dps, 0.0, 0.5);
  EXPECT_TRUE(s.excluded_laps.empty());
  ASSERT_EQ(s.corners.size(), 4u);

  const CornerBalance* t1 = corner_with_ref(s, 1.0);
  const CornerBalance* t3 = corner_with_ref(s, 3.0);
  ASSERT_TRUE(t1 && t3);
  EXPECT_EQ(flagged_laps(t1->entry), (std::vector<std::uint16_t>{5, 6}));
  for (const BalancePhaseLap& l : t1->entry.laps) {
    if (l.lap_number == 5 || l.lap_number == 6) {
      EXPECT_GT(*l.index_pct, 20.0);
    }
  }
  EXPECT_EQ(flagged_laps(t3->mid), (std::vector<std::uint16_t>{7, 8}));
  for (const BalancePhaseLap& l : t3->mid.laps) {
    if (l.lap_number == 7 || l.lap_number == 8) {
      EXPECT_LT(*l.index_pct, -20.0);
    }
  }

  ASSERT_EQ(s.observations.size(), 2u);
  const CoachingInsight& under = s.observations[0];
  EXPECT_EQ(under.id, "balance:1:entry:turn_in_speed");
  EXPECT_EQ(under.title, "T1 entry needed more steering");
  EXPECT_NE(under.description.find("on laps 5 and 6."), std::string::npos) << under.description;
  EXPECT_DOUBLE_EQ(under.confidence, 0.7);
  const CoachingInsight& over = s.observations[1];
  EXPECT_EQ(over.id, "balance:3:mid:lift");
  EXPECT_EQ(over.title, "T3 mid-corner: the car rotated");
  EXPECT_NE(over.description.find("on laps 7 and 8, each with a lift of at least 35 points"),
            std::string::npos)
      << over.description;
}

// A lap whose steering never moves takes no part in the steering measure,
// though the others do.
TEST(SessionBalanceSynthetic, ALapWithoutActiveSteeringIsLeftOutOfTheSteeringPhases) {
  auto laps = make_session();
  const std::uint16_t still = laps[2].lap_number;
  laps[2].steering.assign(laps[2].steering.size(), 2.0);
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const SessionBalance s = session_balance(refs, {}, std::string("deg"));
  ASSERT_TRUE(s.baseline) << s.unavailable_reason.value_or("");
  ASSERT_FALSE(s.corners.empty());
  for (const CornerBalance& c : s.corners) {
    for (const BalancePhaseSummary* p : {&c.entry, &c.mid, &c.exit}) {
      EXPECT_FALSE(p->laps.empty());
      for (const BalancePhaseLap& l : p->laps) EXPECT_NE(l.lap_number, still);
    }
  }
}

// Without a live throttle the lift is read from longitudinal G. Every lap
// holds 0.3 g through turn 3; on the rotating laps 7 and 8 the G after the
// apex is either really gone (0 g: a lift) or missing (not a number: no
// evidence at all, never a lift of 0.3 g).
TEST(SessionBalanceSynthetic, MissingLongitudinalGIsNoLift) {
  struct Case {
    double after_apex;
    bool lift;
  };
  for (const Case& c : {Case{0.0, true}, Case{std::nan(""), false}}) {
    auto laps = make_session();
    const balance_fixture::Track track = balance_fixture::make_track();
    const double start = track.arc_start[2], end = track.arc_end[2];
    const double apex = (start + end) / 2.0;
    for (auto& lap : laps) {
      lap.channel_roles.throttle = false;
      for (std::size_t i = 0; i < lap.d.size(); ++i) {
        if (lap.d[i] < start || lap.d[i] > end) continue;
        const bool odd = lap.lap_number == 7 || lap.lap_number == 8;
        lap.lon_g[i] = odd && lap.d[i] > apex ? c.after_apex : 0.3;
      }
    }
    std::vector<const LapTelemetryData*> refs;
    for (const auto& l : laps) refs.push_back(&l);
    const SessionBalance s = session_balance(refs, {}, std::string("deg"));
    const bool lift = std::any_of(s.observations.begin(), s.observations.end(),
                                  [](const auto& o) { return o.id == "balance:3:mid:lift"; });
    EXPECT_EQ(lift, c.lift) << c.after_apex;
  }
}

TEST(SessionBalanceSynthetic, WithoutYawTheTierIsSteering) {
  const auto laps = make_session(false);
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const SessionBalance s = session_balance(refs, {}, std::string("deg"));
  EXPECT_EQ(s.tier, BalanceTier::Steering);
  EXPECT_FALSE(s.yaw_fit);

  // In the corners the steering tier needs the steering, lateral G and speed
  // natively sampled, and no other channel. Speed samples missing from the
  // middle of turn 1 on every lap leave a gap of 150 ms (the widest a corner
  // allows) or 200 ms; without the gyro a refused steering tier is the end.
  const balance_fixture::Track track = balance_fixture::make_track();
  const double turn1_middle = (track.arc_start[0] + track.arc_end[0]) / 2.0;
  const struct {
    const char* what;
    std::size_t speed_missing;  // native speed samples left out at the middle of turn 1
    bool brake_native;
    BalanceTier tier;
    std::optional<std::string> unavailable;
  } cases[] = {
      {"brake without native times", 0, false, BalanceTier::Steering, std::nullopt},
      {"a 150 ms speed gap in turn 1", 2, true, BalanceTier::Steering, std::nullopt},
      {"a 200 ms speed gap in turn 1", 3, true, BalanceTier::None, "sample_rate"},
  };
  for (const auto& c : cases) {
    auto edited = laps;
    for (auto& l : edited) {
      if (!c.brake_native) l.channel_source_t.brake.reset();
      const auto first =
          std::find_if(l.d.begin(), l.d.end(), [&](double d) { return d >= turn1_middle; });
      const auto i = static_cast<std::size_t>(first - l.d.begin());
      auto& speed_times = *l.channel_source_t.speed;
      for (std::size_t k = 0; k < c.speed_missing; ++k) std::erase(speed_times, l.t[i + k]);
    }
    std::vector<const LapTelemetryData*> edited_refs;
    for (const auto& l : edited) edited_refs.push_back(&l);
    const SessionBalance e = session_balance(edited_refs, {}, std::string("deg"));
    EXPECT_EQ(e.tier, c.tier) << c.what;
    EXPECT_EQ(e.unavailable_reason, c.unavailable) << c.what;
  }
}

// An observation's confidence follows the tier the session reached: 0.7
// with steering and the gyro, 0.6 with steering alone and 0.45 from the gyro
// alone. Without steering, laps 7 and 8 slide where they lift in turn 3: from
// 5 m before the apex the car turns 12°/s faster than its course for 0.4 s,
// then as much slower while the driver catches it.
TEST(SessionBalanceSynthetic, ObservationConfidenceFollowsTheTier) {
  const balance_fixture::Track track = balance_fixture::make_track();
  const double apex3 = (track.arc_start[2] + track.arc_end[2]) / 2.0;
  const auto slide_at_turn3 = [apex3](LapTelemetryData& lap) {
    const auto first =
        std::find_if(lap.d.begin(), lap.d.end(), [&](double d) { return d >= apex3 - 5.0; });
    const std::int64_t t0 = lap.t[static_cast<std::size_t>(first - lap.d.begin())];
    for (std::size_t i = 0; i < lap.t.size(); ++i) {
      const std::int64_t since = lap.t[i] - t0;
      if (since >= 0 && since < 400) *lap.yaw_rate[i] += 12.0;
      if (since >= 400 && since < 800) *lap.yaw_rate[i] -= 12.0;
    }
  };
  const struct {
    bool yaw, steering;
    BalanceTier tier;
    double confidence;
  } cases[] = {
      {true, true, BalanceTier::SteeringYaw, 0.7},
      {false, true, BalanceTier::Steering, 0.6},
      {true, false, BalanceTier::Rotation, 0.45},
  };
  for (const auto& c : cases) {
    auto laps = make_session(c.yaw);
    for (auto& l : laps) {
      if (c.steering) continue;
      l.steering.clear();
      if (l.lap_number == 7 || l.lap_number == 8) slide_at_turn3(l);
    }
    std::vector<const LapTelemetryData*> refs;
    for (const auto& l : laps) refs.push_back(&l);
    const SessionBalance s = session_balance(refs, {}, std::string("deg"));
    ASSERT_EQ(s.tier, c.tier);
    ASSERT_FALSE(s.observations.empty()) << static_cast<int>(c.tier);
    for (const CoachingInsight& o : s.observations) {
      EXPECT_DOUBLE_EQ(o.confidence, c.confidence) << o.id;
    }
  }
}

TEST(SessionBalanceSynthetic, WithoutSteeringTheGyroGivesRotation) {
  auto laps = make_session();
  for (auto& l : laps) l.steering.clear();
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const SessionBalance s = session_balance(refs, {}, std::nullopt);
  EXPECT_EQ(s.tier, BalanceTier::Rotation);
  EXPECT_FALSE(s.steering_unavailable_reason);
  EXPECT_FALSE(s.baseline);
  EXPECT_TRUE(s.yaw_fit);

  // In the corners the gyro needs the yaw rate and the speed natively
  // sampled, and no other channel; a yaw rate that is never a finite number
  // is no gyro at all.
  const struct {
    const char* what;
    void (*edit)(LapTelemetryData&);
    bool rotation;
    std::optional<std::string> unavailable;  // without steering, the gyro's reason
  } cases[] = {
      {"brake without native times", [](LapTelemetryData& l) { l.channel_source_t.brake.reset(); },
       true, std::nullopt},
      {"speed natively every 200 ms",
       [](LapTelemetryData& l) {
         std::vector<std::int64_t> sparse;
         for (std::size_t i = 0; i < l.t.size(); i += 4) sparse.push_back(l.t[i]);
         l.channel_source_t.speed = sparse;
       },
       false, "sample_rate"},
      {"a yaw rate that is never a finite number",
       [](LapTelemetryData& l) {
         for (auto& v : l.yaw_rate) v = std::nan("");
       },
       false, "no_steering_or_gyro"},
  };
  for (const auto& c : cases) {
    auto edited = laps;
    for (auto& l : edited) c.edit(l);
    std::vector<const LapTelemetryData*> edited_refs;
    for (const auto& l : edited) edited_refs.push_back(&l);
    const SessionBalance e = session_balance(edited_refs, {}, std::nullopt);
    EXPECT_EQ(e.tier == BalanceTier::Rotation, c.rotation) << c.what;
    EXPECT_EQ(e.yaw_fit.has_value(), c.rotation) << c.what;
    EXPECT_EQ(e.unavailable_reason, c.unavailable) << c.what;
  }
}

// An observation compares at least two odd laps with at least three ordinary
// ones, six laps in all: leaving ordinary laps out of the session (marked
// invalid) takes the turn 1 entry observation from two against four to two
// against three, and then it is no longer made.
TEST(SessionBalanceSynthetic, ObservationsNeedSixComparedLaps) {
  const auto laps = make_session();
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const auto turn1_entry = [](const SessionBalance& s) {
    return std::any_of(s.observations.begin(), s.observations.end(),
                       [](const auto& o) { return o.id.starts_with("balance:1:entry:"); });
  };
  struct Case {
    std::vector<std::uint16_t> invalid;
    bool observed;
  } cases[] = {{{1, 2}, true}, {{1, 2, 3}, false}};
  for (const Case& c : cases) {
    const SessionBalance s = session_balance(refs, c.invalid, std::string("deg"));
    ASSERT_EQ(s.tier, BalanceTier::SteeringYaw) << c.invalid.size();
    const CornerBalance* t1 = corner_with_ref(s, 1.0);
    ASSERT_TRUE(t1);
    EXPECT_EQ(flagged_laps(t1->entry), (std::vector<std::uint16_t>{5, 6})) << c.invalid.size();
    EXPECT_EQ(turn1_entry(s), c.observed) << c.invalid.size();
  }
}

// The lap trace from the session's baseline and yaw fit: the balance index
// wherever the residual exists, sideslip only inside corner phases, each
// part only with its own session result, nothing on a lap sampled slower
// than 105 ms.
TEST(SessionBalanceSynthetic, LapTraceFromTheSessionResult) {
  const auto laps = make_session();
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const SessionBalance s = session_balance(refs, {}, std::string("deg"));
  ASSERT_EQ(s.tier, BalanceTier::SteeringYaw);
  const LapTelemetryData& lap = laps[0];
  const auto count = [](const std::vector<BalanceTracePoint>& trace, auto member) {
    return std::count_if(trace.begin(), trace.end(),
                         [&](const BalanceTracePoint& p) { return (p.*member).has_value(); });
  };
  const auto both = lap_balance_trace(lap, &*s.baseline, &*s.yaw_fit);
  ASSERT_EQ(both.size(), lap.d.size());
  for (std::size_t i = 0; i < both.size(); ++i) ASSERT_EQ(both[i].d, lap.d[i]) << i;
  EXPECT_GT(count(both, &BalanceTracePoint::index_pct), 0);
  EXPECT_GT(count(both, &BalanceTracePoint::sideslip_deg), 0);
  // The first straight (0 to 300 m) has no corner phase.
  for (const BalanceTracePoint& p : both) {
    if (p.d > 20.0 && p.d < 250.0) {
      EXPECT_FALSE(p.sideslip_deg) << p.d;
    }
  }

  const auto steering_only = lap_balance_trace(lap, &*s.baseline, nullptr);
  EXPECT_EQ(count(steering_only, &BalanceTracePoint::sideslip_deg), 0);
  for (std::size_t i = 0; i < both.size(); ++i)
    EXPECT_EQ(steering_only[i].index_pct, both[i].index_pct) << i;
  const auto rotation = lap_balance_trace(lap, nullptr, &*s.yaw_fit);
  EXPECT_EQ(count(rotation, &BalanceTracePoint::index_pct), 0);
  EXPECT_GT(count(rotation, &BalanceTracePoint::sideslip_deg), 0);

  LapTelemetryData slow = lap;  // the same samples 125 ms apart
  for (auto& t : slow.t) t = t * 5 / 2;
  const auto none = lap_balance_trace(slow, &*s.baseline, &*s.yaw_fit);
  ASSERT_EQ(none.size(), slow.d.size());
  EXPECT_EQ(count(none, &BalanceTracePoint::index_pct), 0);
  EXPECT_EQ(count(none, &BalanceTracePoint::sideslip_deg), 0);
}

TEST(SessionBalanceScreening, ReasonsAndExclusionOrder) {
  auto laps = make_session(false);
  laps.resize(4);
  laps[0].lap_number = 7;
  laps[1].lap_number = 3;
  laps[1].d.resize(9);  // incomplete
  laps[2].lap_number = 5;
  for (double& x : laps[2].lat) x = 0.0;  // only (0, 0) fixes
  for (double& x : laps[2].lon) x = 0.0;
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const std::uint16_t invalid[] = {7};
  const SessionBalance s = session_balance(refs, invalid, std::nullopt);
  ASSERT_EQ(s.excluded_laps.size(), 3u);
  EXPECT_EQ(s.excluded_laps[0].lap_number, 3);
  EXPECT_EQ(s.excluded_laps[0].reason, "incomplete");
  EXPECT_EQ(s.excluded_laps[1].lap_number, 5);
  EXPECT_EQ(s.excluded_laps[1].reason, "no_position");
  EXPECT_EQ(s.excluded_laps[2].lap_number, 7);
  EXPECT_EQ(s.excluded_laps[2].reason, "invalid_lap");

  // Without the one usable lap nothing has a position: that reason alone.
  refs.pop_back();
  const SessionBalance none_placed = session_balance(refs, invalid, std::nullopt);
  EXPECT_EQ(none_placed.tier, BalanceTier::None);
  EXPECT_EQ(none_placed.unavailable_reason, "no_position");
  EXPECT_TRUE(none_placed.excluded_laps.empty());

  const SessionBalance none = session_balance({}, {}, std::nullopt);
  EXPECT_EQ(none.unavailable_reason, "not_enough_cornering");
  EXPECT_EQ(none.corner_set_hash, "af63ad4c86019caf");

  // Timestamps one sample longer than the distances make a lap incomplete too.
  auto two = make_session(false);
  two.resize(2);
  two[1].t.push_back(two[1].t.back() + 50);
  const std::vector<const LapTelemetryData*> two_refs{&two[0], &two[1]};
  const SessionBalance longer_t = session_balance(two_refs, {}, std::nullopt);
  ASSERT_EQ(longer_t.excluded_laps.size(), 1u);
  EXPECT_EQ(longer_t.excluded_laps[0].lap_number, 2);
  EXPECT_EQ(longer_t.excluded_laps[0].reason, "incomplete");
  // Ten samples with their ten timestamps are enough to be screened in: a
  // lap thinned to ten fixes spread over the whole lap still lies on the axis.
  auto ten = make_session(false);
  ten.resize(2);
  {
    LapTelemetryData& lap = ten[1];
    const std::size_t n = lap.d.size();
    std::vector<double> d, lat, lon;
    std::vector<std::int64_t> t;
    for (std::size_t k = 0; k < 10; ++k) {
      const std::size_t i = k * (n - 1) / 9;
      d.push_back(lap.d[i]);
      t.push_back(lap.t[i]);
      lat.push_back(lap.lat[i]);
      lon.push_back(lap.lon[i]);
    }
    lap.d = d;
    lap.t = t;
    lap.lat = lat;
    lap.lon = lon;
  }
  const std::vector<const LapTelemetryData*> ten_refs{&ten[0], &ten[1]};
  for (const BalanceLapExclusion& e : session_balance(ten_refs, {}, std::nullopt).excluded_laps)
    EXPECT_NE(e.reason, "incomplete") << e.lap_number;

  // Every lap invalid: too little cornering (not "no_position"), every lap listed.
  const std::uint16_t both[] = {1, 2};
  const SessionBalance all_invalid = session_balance(two_refs, both, std::nullopt);
  EXPECT_EQ(all_invalid.tier, BalanceTier::None);
  EXPECT_EQ(all_invalid.unavailable_reason, "not_enough_cornering");
  ASSERT_EQ(all_invalid.excluded_laps.size(), 2u);
  EXPECT_EQ(all_invalid.excluded_laps[1].reason, "invalid_lap");
}

TEST(SessionBalanceSynthetic, FullThrottleOnlyWhereTheThrottleReachesFull) {
  // Lap 8 never goes past 90 % throttle: no exit of it reaches full throttle,
  // so none of its corners has a full-throttle distance.
  auto laps = make_session(false);
  for (double& v : laps[7].throttle) v = std::min(v, 90.0);
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const SessionBalance s = session_balance(refs, {}, std::string("deg"));
  ASSERT_EQ(s.corners.size(), 4u);
  std::size_t others = 0;
  for (const CornerBalance& c : s.corners) {
    for (const BalancePhaseSummary* phase : {&c.entry, &c.mid, &c.exit}) {
      for (const BalancePhaseLap& l : phase->laps) {
        if (l.lap_number == 8) {
          EXPECT_FALSE(l.full_throttle_m) << "corner " << c.corner_number;
        } else if (l.full_throttle_m) {
          ++others;
        }
      }
    }
  }
  EXPECT_GT(others, 0u);
}

// The declared unit decides the steering the baseline sees: only an angle
// unit other than degrees rescales it. Turns 1 and 2 are taken at the same
// 0.9 g and speed here, so one G and speed band holds two corners and the
// binned baseline has a bin, whose median lies between the two corners'
// steering as driven (about 40 and 60 degrees).
TEST(SessionBalanceSteeringUnit, DeclaredUnitScalesTheSteeringOnlyWhenItIsAnAngle) {
  auto laps = make_session(false);
  const balance_fixture::Track track = balance_fixture::make_track();
  for (auto& lap : laps) {
    for (std::size_t i = 0; i < lap.d.size(); ++i) {
      if (lap.d[i] >= track.arc_start[1] && lap.d[i] <= track.arc_end[1]) lap.lat_g[i] = 0.9;
    }
  }
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  struct Case {
    std::optional<std::string> unit;
    double factor;  // applied to the steering
    bool verified;
    std::optional<std::string> reason;
  };
  const double rad = 57.29577951308232;
  const Case cases[] = {
      {"deg", 1.0, true, std::nullopt},
      {"rad", rad, false, "fit_out_of_range"},
      {std::nullopt, 1.0, false, "no_declared_unit"},
      {"", 1.0, false, "no_declared_unit"},
      {"%", 1.0, false, "declared_non_angle"},
  };
  std::optional<double> deg_scale;
  for (const Case& c : cases) {
    const std::string what = c.unit ? "'" + *c.unit + "'" : "no unit";
    const SessionBalance s = session_balance(refs, {}, c.unit);
    ASSERT_TRUE(s.baseline) << what << ": " << s.unavailable_reason.value_or("");
    EXPECT_EQ(s.baseline->units_verified, c.verified) << what;
    EXPECT_EQ(s.baseline->units_unverified_reason, c.reason) << what;
    EXPECT_EQ(s.baseline->steering_unit_factor,
              c.factor == 1.0 ? std::nullopt : std::optional<double>(c.factor))
        << what;
    if (!deg_scale) deg_scale = s.baseline->steering_scale;
    EXPECT_NEAR(s.baseline->steering_scale, c.factor * *deg_scale, 1e-9 * c.factor * *deg_scale)
        << what;
    if (c.verified) continue;
    // The shared band: 0.9 g at 18.8 m/s, steering between turn 2's and
    // turn 1's.
    ASSERT_EQ(s.baseline->model, "binned") << what;
    const BalanceBin* shared = nullptr;
    for (const BalanceBin& b : s.baseline->bins) {
      if (std::abs(b.lat_g_from - 0.9) < 1e-9 && b.speed_from_mps == 16.0) shared = &b;
    }
    ASSERT_TRUE(shared) << what;
    EXPECT_GE(shared->median_steering, c.factor * 40.0) << what;
    EXPECT_LE(shared->median_steering, c.factor * 61.0) << what;
  }
}

TEST(SessionBalanceScreening, LapsOffTheRepresentativeAxisAreLeftOut) {
  // Laps 1, 2 and 4 share the axis; 7 is invalid, 3 has a fix missing (it
  // cannot be aligned), 6 has its distances moved 3 m along its path, 5 (the
  // representative) only half a metre. Lap 4's distances run up to 5 m ahead
  // of the axis over 60 samples mid-lap, as a wider line through a corner
  // makes them: it counts, as it does for reference consistency.
  auto laps = make_session(false);
  laps.resize(7);
  laps[2].lat.pop_back();
  for (double& d : laps[5].d) d += 3.0;
  for (double& d : laps[4].d) d += 0.5;
  for (std::size_t i = 400; i < 460; ++i)
    laps[3].d[i] += 5.0 * std::sin(std::numbers::pi * static_cast<double>(i - 400) / 60.0);
  laps.erase(laps.begin() + 6);
  laps.insert(laps.begin(), balance_fixture::make_lap(7, {}, false));
  std::vector<const LapTelemetryData*> refs;
  for (const auto& l : laps) refs.push_back(&l);
  const std::uint16_t invalid[] = {7};
  const SessionBalance s = session_balance(refs, invalid, std::string("deg"));

  ASSERT_EQ(s.excluded_laps.size(), 3u);
  const std::pair<std::uint16_t, const char*> expected[] = {
      {3, "incomplete"}, {6, "off_shared_axis"}, {7, "invalid_lap"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.excluded_laps[i].lap_number, expected[i].first);
    EXPECT_EQ(s.excluded_laps[i].reason, expected[i].second);
  }
  // The kept laps 1, 2, 4 and 5 are measured.
  ASSERT_EQ(s.tier, BalanceTier::Steering) << s.unavailable_reason.value_or("");
  EXPECT_EQ(s.baseline->laps, 4u);

  // Every lap moved off the representative's axis (the representative reads
  // its own distances, so it alone stays): one lap is too little to measure.
  auto moved = make_session(false);
  moved.resize(3);
  for (std::size_t k = 1; k < moved.size(); ++k) {
    for (double& d : moved[k].d) d *= 1.02;
  }
  for (double& d : moved[0].d) d *= 0.98;
  refs.clear();
  for (const auto& l : moved) refs.push_back(&l);
  const SessionBalance none = session_balance(refs, {}, std::nullopt);
  EXPECT_EQ(none.tier, BalanceTier::None);
  EXPECT_EQ(none.unavailable_reason, "not_enough_cornering");
  ASSERT_EQ(none.excluded_laps.size(), 2u);
  for (const auto& e : none.excluded_laps) EXPECT_EQ(e.reason, "off_shared_axis");
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

TEST(YawCalibration, ALapWithoutTimeStepsAddsNothing) {
  const auto laps = balance_fixture::make_session();
  std::vector<BalanceLapSignals> signals;
  for (const auto& l : laps) signals.push_back(build_balance_lap_signals(l));
  LapTelemetryData frozen = laps[0];
  for (auto& t : frozen.t) t = 0;  // no positive step: the interval is infinite
  signals.push_back(build_balance_lap_signals(frozen));
  std::vector<const BalanceLapSignals*> refs;
  for (auto& s : signals) {
    s.yaw_track = build_yaw_track(s);
    refs.push_back(&s);
  }
  ASSERT_TRUE(std::isinf(signals.back().sample_interval_ms));
  const auto with = calibrate_yaw_rate(refs, 50.0);
  refs.pop_back();
  const auto without = calibrate_yaw_rate(refs, 50.0);
  ASSERT_TRUE(std::holds_alternative<YawCalibration>(without));
  ASSERT_TRUE(std::holds_alternative<YawCalibration>(with)) << std::get<std::string>(with);
  EXPECT_EQ(std::get<YawCalibration>(with).fit.yaw_bias_dps,
            std::get<YawCalibration>(without).fit.yaw_bias_dps);
}

}  // namespace
}  // namespace telemetry
