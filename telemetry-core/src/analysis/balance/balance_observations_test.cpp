// The balance observations on a small hand-built session with pedal traces:
// eight laps of one corner, four of which went wrong, so the sentences name
// four evidence laps, and the pedal or longitudinal G reading behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "telemetry/analysis/balance/session_balance.h"

namespace telemetry {
namespace {

// 10 Hz, 2 m per sample (20 m/s, 44.7 mph), 400 m. The corner's phases:
// entry 200–240 m, mid 240–280 m, exit 280–320 m, apex at 260 m.
constexpr std::size_t kSamples = 200;
constexpr double kMph = 20.0 / 0.44704;

struct ObservationSession {
  std::deque<LapTelemetryData> laps;
  std::deque<BalanceLapSignals> signals;
  std::vector<BalanceLapSignals*> refs;
  CornerCoachingOutput row;
  std::vector<CornerLapRecord> records;
  CornerBalance corner;
  LapNumberSet pace;

  ObservationSession() {
    row.apex_distance = 260.0;
    corner.corner_number = 4;
    corner.entry.phase = BalancePhase::Entry;
    corner.mid.phase = BalancePhase::Mid;
    corner.exit.phase = BalancePhase::Exit;
  }

  // A lap whose channel values come from the functions of its distance.
  template <class Brake, class Throttle, class LonG>
  void add_lap(std::uint16_t number, Brake brake, Throttle throttle, LonG lon_g) {
    LapTelemetryData& lap = laps.emplace_back();
    lap.lap_number = number;
    BalanceLapSignals& s = signals.emplace_back();
    for (std::size_t i = 0; i < kSamples; ++i) {
      const double d = 2.0 * static_cast<double>(i);
      lap.t.push_back(static_cast<std::int64_t>(i) * 100);
      lap.d.push_back(d);
      lap.speed.push_back(kMph);
      lap.brake.push_back(brake(d));
      lap.throttle.push_back(throttle(d));
      s.lon_g_smooth.push_back(lon_g(d));
      s.lat_g_smooth.push_back(0.0);
      s.steering.push_back(std::nullopt);
    }
    lap.channel_source_t.brake = lap.t;
    lap.channel_source_t.throttle = lap.t;
    lap.channel_source_t.lon_g = lap.t;
    s.lap = &lap;
    s.sample_count = kSamples;
    s.sample_interval_ms = 100.0;
    s.lon_g_usable = true;
    refs.push_back(&s);
    CornerLapRecord& r = records.emplace_back();
    r.row = &row;
    r.lap_index = refs.size() - 1;
    r.phases[0] = PhaseWindow{200.0, 240.0, true, false};
    r.phases[1] = PhaseWindow{240.0, 280.0, true, true};
    r.phases[2] = PhaseWindow{280.0, 320.0, false, true};
    pace.insert(number);
  }

  std::vector<CoachingInsight> observe(const BalanceBaseline* baseline, std::uint8_t tier) {
    const std::vector<std::vector<CornerLapRecord>> by_corner{records};
    return select_balance_observations(refs, std::span<const CornerBalance>(&corner, 1), by_corner,
                                       baseline, 1.0, pace, tier);
  }

  // The steering tier with the entry's median 10 % over the baseline.
  std::vector<CoachingInsight> observe_entry() {
    corner.entry.median_pct = 10.0;
    BalanceBaseline baseline;
    baseline.model = "linear";
    baseline.units_verified = true;
    return observe(&baseline, 2);
  }
};

BalancePhaseLap phase_lap(std::uint16_t number, double index_pct, bool flagged) {
  BalancePhaseLap l;
  l.lap_number = number;
  l.index_pct = index_pct;
  l.flagged = flagged;
  return l;
}

const std::vector<std::uint16_t> kEvidence{3, 5, 8, 9};

// Evidence laps release the brake 12, 14, 16 and 18 m before the corner
// starts (200 m); the others brake into the corner, releasing at 212 m and
// beyond. Braking is the pedal above 5 % or, read from longitudinal G,
// -0.15 g or less.
TEST(BalanceObservations, BrakeReleaseNamesFourLapsByPedalOrLongitudinalG) {
  for (const bool pedal : {true, false}) {
    ObservationSession session;
    double early = 12.0, late = 12.0;
    for (std::uint16_t n = 2; n <= 9; ++n) {
      const bool evidence = std::find(kEvidence.begin(), kEvidence.end(), n) != kEvidence.end();
      const double release = evidence ? 200.0 - early : 200.0 + late;
      (evidence ? early : late) += 2.0;
      const auto braking = [release](double d) { return d >= 100.0 && d < release; };
      session.add_lap(
          n, [&](double d) { return braking(d) ? 60.0 : 0.0; }, [](double) { return 0.0; },
          [&](double d) { return braking(d) ? -0.6 : 0.0; });
      if (!pedal) session.laps.back().channel_roles.brake = false;  // no live pedal
      session.corner.entry.laps.push_back(phase_lap(n, evidence ? 40.0 : 0.0, evidence));
    }
    const auto found = session.observe_entry();
    ASSERT_EQ(found.size(), 1u) << pedal;
    const CoachingInsight& o = found[0];
    EXPECT_EQ(o.id, "balance:4:entry:brake_release");
    EXPECT_EQ(o.title, "Turn 4 entry needed more steering");
    EXPECT_EQ(o.description,
              pedal ? "Turn 4 entry needed more steering on laps 3, 5, 8 and 9. On those laps you "
                      "were off the brake at least 12 m before turning in."
                    : "Turn 4 entry needed more steering on laps 3, 5, 8 and 9. Longitudinal G "
                      "suggests you were off the brake at least 12 m before turning in on those "
                      "laps.");
    EXPECT_EQ(o.estimated, !pedal);
    EXPECT_EQ(o.metric_name, "entry_balance_pct");
    EXPECT_EQ(o.metric_value, 40.0);
    EXPECT_EQ(o.metric_reference, 0.0);
    EXPECT_DOUBLE_EQ(o.confidence, 0.6);
  }
}

// Evidence laps reach the corner start (200 m) 10 mph faster than the
// others. Three of the six other laps read no speed there (0): they are left
// out rather than counted as standing still, which would halve the others'
// median.
TEST(BalanceObservations, TurnInSpeedLeavesOutLapsWithoutASpeedAtTheCornerStart) {
  ObservationSession session;
  for (std::uint16_t n = 2; n <= 11; ++n) {
    const bool evidence = std::find(kEvidence.begin(), kEvidence.end(), n) != kEvidence.end();
    session.add_lap(
        n, [](double) { return 0.0; }, [](double) { return 0.0; }, [](double) { return 0.0; });
    const bool unread = n == 6 || n == 7 || n == 11;
    session.laps.back().speed[100] = evidence ? kMph + 10.0 : unread ? 0.0 : kMph;
    session.corner.entry.laps.push_back(phase_lap(n, evidence ? 40.0 : 0.0, evidence));
  }
  const auto found = session.observe_entry();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].description,
            "Turn 4 entry needed more steering on laps 3, 5, 8 and 9. Those laps arrived at least "
            "10.0 mph faster at turn-in.");
}

// Without a baseline (the rotation tier) the exit's slides make the evidence:
// on laps 3, 5, 8 and 9 the throttle rose from 20 % to 80 % in the 0.3 s
// before the slide began at 300 m, caught 0.4 s later; the other laps hold
// 50 % there. In G mode longitudinal G rose from 0.05 to 0.35 g instead.
TEST(BalanceObservations, ThrottleApplicationNamesFourLapsAndTheCatch) {
  for (const bool pedal : {true, false}) {
    for (const double duration : {0.4, 0.0}) {
      ObservationSession session;
      for (std::uint16_t n = 2; n <= 9; ++n) {
        const bool evidence = std::find(kEvidence.begin(), kEvidence.end(), n) != kEvidence.end();
        // Samples at 294, 296, 298 and 300 m are the last 300 ms before the
        // onset at 300 m.
        const auto rise = [evidence](double d, double low, double high, double flat) {
          if (!evidence) return flat;
          if (d <= 294.0) return low;
          if (d >= 300.0) return high;
          return low + (high - low) * (d - 294.0) / 6.0;
        };
        session.add_lap(
            n, [](double) { return 0.0; }, [&](double d) { return rise(d, 20.0, 80.0, 50.0); },
            [&](double d) { return rise(d, 0.05, 0.35, 0.1); });
        if (!pedal) session.laps.back().channel_roles.throttle = false;
        BalancePhaseLap l;
        l.lap_number = n;
        l.sideslip_peak_deg = evidence ? 6.0 : 1.0;
        session.corner.exit.laps.push_back(l);
        if (evidence) {
          SlideEvent e;
          e.lap_number = n;
          e.phase = BalancePhase::Exit;
          e.distance_m = 304.0;
          e.start_distance_m = 300.0;
          e.duration_s = duration;
          session.corner.exit.slides.push_back(e);
        }
      }
      const auto found = session.observe(nullptr, 1);
      ASSERT_EQ(found.size(), 1u) << pedal;
      const CoachingInsight& o = found[0];
      EXPECT_EQ(o.id, "balance:4:exit:throttle_application");
      EXPECT_EQ(o.title, "Turn 4 exit: the rear stepped out");
      const std::string caught = duration > 0.0 ? " You typically caught it in 0.4 s." : "";
      EXPECT_EQ(o.description,
                (pedal ? "Turn 4 exit: the rear stepped out on laps 3, 5, 8 and 9, each just "
                         "after a quick throttle application (typically 20\u219280% in 0.3 s)."
                       : "Turn 4 exit: the rear stepped out on laps 3, 5, 8 and 9. Longitudinal "
                         "G suggests each came just after a quick throttle application: it "
                         "typically rose from 0.05 to 0.35 g in 0.3 s.") +
                    caught);
      EXPECT_EQ(o.estimated, !pedal);
      EXPECT_EQ(o.metric_name, "slide_peak_deg");
      EXPECT_EQ(o.metric_value, 6.0);
      EXPECT_EQ(o.metric_reference, 1.0);
      EXPECT_DOUBLE_EQ(o.confidence, 0.45);
    }
  }
}

}  // namespace
}  // namespace telemetry
