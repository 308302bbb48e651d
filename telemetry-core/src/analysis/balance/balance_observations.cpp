// Balance observations: for each corner phase, the laps on which the car
// needed more steering or rotated are compared with the laps on which it did
// not, looking for one driver input that differs clearly; the best finding
// of each corner becomes one coaching sentence, at most three per session.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "analysis/balance/observation_filters.h"
#include "analysis/balance/sample_rules.h"
#include "math/constants.h"
#include "telemetry/analysis/balance/session_balance.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/source_interval/source_interval.h"
#include "telemetry/math/statistics.h"
#include "util/text.h"

namespace telemetry {

namespace {

// The order carries meaning. The value indexes kKindNames, everything up to PowerAtLock gets the
// "needed more steering" title, and between two findings of a corner that are equal on priority
// the lower value wins. Inserting or moving an entry changes all three.
enum Kind : int {
  TurnInSpeed = 0,
  BrakeRelease,
  ThrottlePickup,
  PowerAtLock,
  ThrottleApplication,
  Lift,
  BrakeAtLock
};
constexpr const char* kKindNames[] = {"turn_in_speed", "brake_release",        "throttle_pickup",
                                      "power_at_lock", "throttle_application", "lift",
                                      "brake_at_lock"};
// Both tables are indexed by phase number, 0 to 2. The ids go into insight ids and metric names,
// the words into sentences; they differ for the middle phase.
constexpr const char* kPhaseIds[] = {"entry", "mid", "exit"};
constexpr const char* kPhaseWords[] = {"entry", "mid-corner", "exit"};

// LonG takes the place of a pedal that is not live on every compared lap; findings based on it are
// marked as estimated.
enum class EvidenceChannel { Brake, Throttle, LonG };

// The laps a corner phase went wrong on (evidence) and the laps it did not
// (comparison), lap numbers in lap order.
struct LapPartition {
  std::vector<std::uint16_t> evidence;
  std::vector<std::uint16_t> comparison;
};

// What numbers holds depends on the kind: three values (from, to, seconds) for
// ThrottleApplication, one value for the others. The laps here are those that survived the test,
// which can be fewer than the partition it started from.
struct Candidate {
  int kind = 0;
  int phase = 0;
  bool estimated = false;
  std::vector<double> numbers;
  std::string catch_sentence;
  LapPartition laps;
};

// Everything the tests of one corner share. The span and pointers refer to data owned by the
// caller of select_balance_observations, so a copy stays valid only as long as that data does.
struct Context {
  std::span<BalanceLapSignals* const> laps;
  const CornerBalance* corner = nullptr;
  LapRecordMap records;
  std::string label;
  std::optional<std::uint8_t> priority;
  const BalanceBaseline* baseline = nullptr;
  double g_ref = 0.0;
  const LapNumberSet* pace = nullptr;
  double confidence = 0.0;
};

// The lookup uses at(), so the lap must have a record for this corner. usable_phase_lap guarantees
// that for every lap that enters a partition.
const BalanceLapSignals& signals_of(const Context& c, std::uint16_t lap) {
  return *c.laps[c.records.at(lap)->lap_index];
}

double corner_start(const CornerLapRecord& r) {
  return earliest_interval_start(r.phases, std::numeric_limits<double>::infinity());
}

double corner_end(const CornerLapRecord& r) {
  return latest_interval_end(r.phases, -std::numeric_limits<double>::infinity());
}

std::vector<std::size_t> samples_between(const BalanceLapSignals& s, double a, double b) {
  return samples_in_distance_window(*s.lap, 0, s.sample_count, a, b);
}

// A pedal array shorter than the lap gives NaN, which fails every threshold comparison in the
// callers. The smoothed G is indexed without a length check, so i must come from the lap's own
// sample range.
double channel_value(const BalanceLapSignals& s, EvidenceChannel ch, std::size_t i) {
  const LapTelemetryData& lap = *s.lap;
  switch (ch) {
    case EvidenceChannel::Brake:
      return i < lap.brake.size() ? lap.brake[i] : kNaN;
    case EvidenceChannel::Throttle:
      return i < lap.throttle.size() ? lap.throttle[i] : kNaN;
    case EvidenceChannel::LonG:
      return s.lon_g_smooth[i];
  }
  return kNaN;
}

// Decides whether the window was sampled densely enough to trust timing and peaks. The typical gap
// must be at most 105 ms and the longest at most 150 ms: a steady 100 ms spacing passes, but one
// 200 ms hole rejects the lap. An empty window is rejected too, which also protects front() and
// back().
bool evidence_sampling_ok(const BalanceLapSignals& s, EvidenceChannel ch,
                          std::span<const std::size_t> samples) {
  if (samples.empty()) return false;
  const LapTelemetryData& lap = *s.lap;
  const std::int64_t t0 = lap.t[samples.front()];
  const std::int64_t t1 = lap.t[samples.back()];
  const auto good = [&](std::span<const std::int64_t> times) {
    const auto st = native_interval_stats(times, t0, t1);
    return st && st->median_ms <= 105.0 && st->max_ms <= 150.0;
  };
  if (!good(lap.t)) return false;
  const SourceChannel sc = ch == EvidenceChannel::Brake      ? SourceChannel::Brake
                           : ch == EvidenceChannel::Throttle ? SourceChannel::Throttle
                                                             : SourceChannel::LonG;
  // The channel's own recording times are tested besides the lap's time axis, because a dense axis
  // says nothing about how often the channel itself was measured. A channel without native times
  // is rejected.
  const auto* times = native_times(lap, sc);
  return times != nullptr && good(*times);
}

// An explicit role decides, whatever the values look like. Without one, a single sample over the
// level anywhere in the lap (5 for brake, 10 for throttle) is enough. Any channel other than Brake
// is treated as throttle, so LonG must not be passed.
bool pedal_live(const BalanceLapSignals& s, EvidenceChannel ch) {
  const LapTelemetryData& lap = *s.lap;
  const std::optional<bool> role =
      ch == EvidenceChannel::Brake ? lap.channel_roles.brake : lap.channel_roles.throttle;
  if (role) return *role;
  const auto& values = ch == EvidenceChannel::Brake ? lap.brake : lap.throttle;
  const double level = ch == EvidenceChannel::Brake ? 5.0 : 10.0;
  return std::any_of(values.begin(), values.end(), [&](double v) { return v > level; });
}

// Gives for example "laps 3, 5 and 8". It needs at least two laps to read properly and at least
// one for back(); each test ensures two before it adds a candidate.
std::string laps_text(const std::vector<std::uint16_t>& laps) {
  std::string list;
  for (std::size_t i = 0; i + 1 < laps.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(laps[i]);
  }
  return cat("laps ", list, " and ", laps.back());
}

std::optional<double> median_of(std::vector<double> v) {
  if (v.empty()) return std::nullopt;
  return median(v);
}

// The statistics gate shared by every test: enough values on both sides and
// the evidence median above the comparison's upper quartile.
struct Split {
  std::vector<ExtentPair> e, c;
};

// The sizes are checked again here because laps without a measured value have dropped out since
// the partition was made. The medians are written only on success. The negated comparison also
// refuses NaN, and an evidence median equal to the quartile fails.
bool split_passes(const Split& sp, double& med_e, double& med_c) {
  if (sp.e.size() < 2 || sp.c.size() < 3 || sp.e.size() + sp.c.size() < 6) return false;
  std::vector<double> ev, cv;
  for (auto& [l, v] : sp.e) ev.push_back(v);
  for (auto& [l, v] : sp.c) cv.push_back(v);
  const auto me = median(ev);
  const auto mc = median(cv);
  const auto q = quantile(cv, 0.75);
  if (!me || !mc || !q || !(*me > *q)) return false;
  med_e = *me;
  med_c = *mc;
  return true;
}

// A summary row counts for a comparison when it is a pace lap, its phase was
// measured and the corner has a record on that lap.
bool usable_phase_lap(const Context& c, const BalancePhaseLap& l) {
  // The record check is what makes the later at() lookups valid for laps taken from these rows.
  return c.pace->contains(l.lap_number) && !l.phase_unavailable && c.records.contains(l.lap_number);
}

// Both groups large enough for a comparison to mean something.
bool partition_large_enough(const LapPartition& p) {
  // The total is a separate condition: two against three makes five and is refused, while two
  // against four or three against three passes.
  return p.evidence.size() >= 2 && p.comparison.size() >= 3 &&
         p.evidence.size() + p.comparison.size() >= 6;
}

// The laps of a phase that slid or rotated (a countersteer, a slide of the
// phase, or at entry and mid a flagged lap below the phase median) against
// those that did neither; none when either group is too small.
std::optional<LapPartition> slide_lap_partition(const Context& c, const BalancePhaseSummary& sm,
                                                bool exit_phase) {
  LapPartition part;
  std::vector<std::uint16_t> slide_laps;
  for (const SlideEvent& e : sm.slides) slide_laps.push_back(e.lap_number);
  std::vector<const BalancePhaseLap*> rows;
  for (const BalancePhaseLap& l : sm.laps) {
    if (!usable_phase_lap(c, l)) continue;
    // With a baseline a row must carry the balance index, without one the sideslip peak. These are
    // the same figures that build_balance_observation later reports as the metric.
    if (c.baseline ? !l.index_pct : !l.sideslip_peak_deg) continue;
    rows.push_back(&l);
  }
  for (const BalancePhaseLap* l :
       phase_laps_of_interest(rows, slide_laps, exit_phase, sm.median_pct))
    part.evidence.push_back(l->lap_number);
  // The comparison group is chosen by its own rule, not as the remainder, so a row may end up in
  // neither group.
  for (const BalancePhaseLap* l : rows) {
    if (row_in_second_group(*l, slide_laps)) part.comparison.push_back(l->lap_number);
  }
  if (!partition_large_enough(part)) return std::nullopt;
  return part;
}

// Runs the tests of one corner phase and appends a candidate for each one that passes. It keeps
// references to the context and the summary, so both must outlive it; select_balance_observations
// uses it as a temporary within one statement.
class Builder {
 public:
  Builder(const Context& ctx, const BalancePhaseSummary& sm, int phase)
      : c_(ctx), sm_(sm), phase_(phase) {}

  // The two families are independent and may both add candidates for the same phase; the choice
  // between them is made later, per corner. The understeer tests need a baseline and a phase
  // median, while the slide tests, apart from brake_at_lock, also work without a baseline. A Mixed
  // phase yields nothing.
  void run(std::vector<Candidate>& out) {
    if (sm_.lean == BalanceLean::Mixed) return;
    // Understeer family.
    if (c_.baseline && sm_.median_pct) {
      LapPartition part;
      std::vector<const BalancePhaseLap*> rows;
      for (const BalancePhaseLap& l : sm_.laps) {
        if (usable(l) && l.index_pct) rows.push_back(&l);
      }
      for (const BalancePhaseLap* l : flagged_phase_laps_above(rows, *sm_.median_pct))
        part.evidence.push_back(l->lap_number);
      for (const BalancePhaseLap* l : rows) {
        if (row_unmarked(*l)) part.comparison.push_back(l->lap_number);
      }
      if (partition_large_enough(part)) {
        const auto& [E, C] = part;
        if (phase_ == 0) {
          turn_in_speed(E, C, out);
          brake_release(E, C, out);
        } else if (phase_ == 1) {
          throttle_pickup(E, C, out);
        } else {
          power_at_lock(E, C, out);
        }
      }
    }
    // Slide family.
    if (const auto part = slide_lap_partition(c_, sm_, phase_ == 2)) {
      const auto& [E, C] = *part;
      if (phase_ == 2) {
        throttle_application(E, C, out);
      } else {
        lift(E, C, out);
        if (c_.baseline) brake_at_lock(E, C, out);
      }
    }
  }

 private:
  bool usable(const BalancePhaseLap& l) const { return usable_phase_lap(c_, l); }

  // Pedal, or longitudinal G (estimated), or nothing.
  std::optional<EvidenceChannel> mode(EvidenceChannel pedal, const std::vector<std::uint16_t>& E,
                                      const std::vector<std::uint16_t>& C, bool pedal_only) const {
    // One channel is chosen for all laps of both groups, so that evidence and comparison are
    // measured in the same unit. A single lap without a live pedal therefore moves the whole test
    // to longitudinal G, and a single lap without usable G then ends it.
    bool live = true, lon = true;
    for (const auto* list : {&E, &C}) {
      for (std::uint16_t l : *list) {
        const BalanceLapSignals& s = signals_of(c_, l);
        live = live && pedal_live(s, pedal);
        lon = lon && s.lon_g_usable;
      }
    }
    if (live) return pedal;
    if (!pedal_only && lon) return EvidenceChannel::LonG;
    return std::nullopt;
  }

  // Measures each lap with f and keeps the lap number next to the value. A lap for which f returns
  // nothing is left out, so either side can shrink below the partition's size; split_passes checks
  // for that.
  template <class F>
  Split values(const std::vector<std::uint16_t>& E, const std::vector<std::uint16_t>& C,
               F&& f) const {
    Split sp;
    for (std::uint16_t l : E) {
      if (auto v = f(l)) sp.e.emplace_back(l, *v);
    }
    for (std::uint16_t l : C) {
      if (auto v = f(l)) sp.c.emplace_back(l, *v);
    }
    return sp;
  }

  // The evidence laps are passed in because a test may keep only some of sp.e. The comparison laps
  // are simply all those that gave a value.
  void add(int kind, bool estimated, std::vector<double> numbers, const Split& sp,
           const std::vector<std::uint16_t>& evidence, std::vector<Candidate>& out,
           std::string catch_text = {}) {
    Candidate cand;
    cand.kind = kind;
    cand.phase = phase_;
    cand.estimated = estimated;
    cand.numbers = std::move(numbers);
    cand.laps.evidence = evidence;
    for (auto& [l, v] : sp.c) cand.laps.comparison.push_back(l);
    cand.catch_sentence = std::move(catch_text);
    out.push_back(std::move(cand));
  }

  // Threshold test: the evidence median reaches the bound, and so do at
  // least two evidence laps; the number is their smallest value.
  void threshold_test(int kind, bool estimated, const Split& sp, double bound,
                      std::vector<Candidate>& out) {
    double me = 0.0, mc = 0.0;
    // The median is wrapped in a pair with lap number 0, used only to fit the helper's parameter
    // type.
    if (!split_passes(sp, me, mc) || !extent_at_least_bound(ExtentPair{0, me}, bound)) return;
    std::vector<std::uint16_t> ev;
    double lowest = std::numeric_limits<double>::infinity();
    // Reporting the smallest kept value makes the "at least" in the sentences true for every lap
    // listed. With a bound of 20 and evidence values 18, 25 and 40, the median 25 passes, 18 is
    // left out and the number reported is 25.
    for (const ExtentPair& p : laps_with_value_at_least(sp.e, bound)) {
      ev.push_back(p.first);
      lowest = std::min(lowest, p.second);
    }
    if (ev.size() < 2) return;
    add(kind, estimated, {lowest}, sp, ev, out);
  }

  // Speeds are compared at one fixed place, the median corner start over all recorded laps, not at
  // each lap's own start. Otherwise a lap that turned in later would be measured at a different
  // point of the approach.
  void turn_in_speed(const std::vector<std::uint16_t>& E, const std::vector<std::uint16_t>& C,
                     std::vector<Candidate>& out) {
    LapNumberSet recorded;
    for (const auto& [l, r] : c_.records) recorded.insert(l);
    const auto x = median_of(corner_start_distances(c_.records, recorded));
    if (!x) return;
    const Split sp = values(E, C, [&](std::uint16_t l) -> std::optional<double> {
      const BalanceLapSignals& s = signals_of(c_, l);
      for (std::size_t i = 0; i < s.sample_count; ++i) {
        if (s.lap->d[i] >= *x) {
          const double v = i < s.lap->speed.size() ? s.lap->speed[i] : kNaN;
          // Only the first sample at or past that place counts. If its speed is unusable the lap
          // is dropped, not measured further along the track.
          if (std::isfinite(v) && v > 0.0) return v;
          return std::nullopt;
        }
      }
      return std::nullopt;
    });
    double me = 0.0, mc = 0.0;
    if (!split_passes(sp, me, mc)) return;
    std::vector<double> cv;
    for (auto& [l, v] : sp.c) cv.push_back(v);
    const auto robust = robust_median_sigma(cv);
    // The margin over the comparison median is the robust spread, but never less than 1 mph, so
    // very even comparison laps do not make a trivial difference count. With a median of 80 and a
    // sigma of 0.4 the threshold is 81; evidence speeds of 80.5, 82 and 83 keep the last two laps
    // and report 2.0.
    const double threshold = mc + std::max(robust ? robust->sigma : 0.0, 1.0);
    // Written as a negation so that a NaN threshold also ends the test.
    if (!(me >= threshold)) return;
    std::vector<std::uint16_t> ev;
    double lowest = std::numeric_limits<double>::infinity();
    for (auto& [l, v] : sp.e) {
      if (v >= threshold) {
        ev.push_back(l);
        lowest = std::min(lowest, v);
      }
    }
    if (ev.size() < 2) return;
    add(TurnInSpeed, false, {lowest - mc}, sp, ev, out);
  }

  std::optional<double> entry_speed(std::uint16_t l) const {
    return corner_entry_speed(c_.records, c_.laps, l);
  }

  // Measures how far before the corner start the brake was released: positive when it was off
  // before turn-in, negative when braking continued into the corner. With the start at 500 m and
  // the first sample after braking at 482 m, the value is 18.
  void brake_release(const std::vector<std::uint16_t>& E, const std::vector<std::uint16_t>& C,
                     std::vector<Candidate>& out) {
    const auto ch = mode(EvidenceChannel::Brake, E, C, false);
    if (!ch) return;
    const Split sp = values(E, C, [&](std::uint16_t l) -> std::optional<double> {
      const BalanceLapSignals& s = signals_of(c_, l);
      const CornerLapRecord& r = *c_.records.at(l);
      const double start = corner_start(r);
      const auto samples =
          samples_in_approach_window(*s.lap, 0, s.sample_count, start, r.row->apex_distance);
      // In G mode braking means a deceleration of at least 0.15 g, hence the negative sign. NaN
      // fails both comparisons and counts as not braking.
      const auto braking = [&](std::size_t i) {
        const double v = channel_value(s, *ch, i);
        return *ch == EvidenceChannel::LonG ? v <= -0.15 : v > 5.0;
      };
      bool before = false;
      std::optional<std::size_t> last;
      for (std::size_t k = 0; k < samples.size(); ++k) {
        if (!braking(samples[k])) continue;
        last = k;
        if (s.lap->d[samples[k]] <= start) before = true;
      }
      // A lap must show braking at or before the corner start; one that braked only later, or not
      // at all, has no release to compare.
      if (!before || !last) return std::nullopt;
      if (!evidence_sampling_ok(s, *ch, samples)) return std::nullopt;
      // The release is the sample after the last braked one. If the car was still braking when the
      // window ended, the index is held at the last sample.
      const std::size_t release = samples[std::min(*last + 1, samples.size() - 1)];
      return start - s.lap->d[release];
    });
    double me = 0.0, mc = 0.0;
    // The comparison laps must typically have carried the brake up to or past the corner start,
    // since the finding claims a contrast with them and not just a larger gap.
    if (!split_passes(sp, me, mc) || !(mc <= 0.0)) return;
    std::vector<double> speeds;
    for (auto& [l, v] : sp.e) {
      if (auto sp_mph = entry_speed(l)) speeds.push_back(*sp_mph);
    }
    const auto ms = median_of(speeds);
    // The required distance depends on speed, so the median is judged against the evidence laps'
    // median entry speed here, and each lap is then filtered on its own below.
    if (!extent_long_enough_for_speed(me, ms)) return;
    std::vector<std::uint16_t> ev;
    double lowest = std::numeric_limits<double>::infinity();
    for (const auto& [l, v] : laps_beyond_speed_distance(sp.e, c_.records, c_.laps)) {
      ev.push_back(l);
      lowest = std::min(lowest, v);
    }
    if (ev.size() < 2) return;
    add(BrakeRelease, *ch == EvidenceChannel::LonG, {lowest}, sp, ev, out);
  }

  // Measures how much throttle was added between the corner start and the start of the mid phase.
  // A lap without a mid phase has no end for that window and is dropped.
  void throttle_pickup(const std::vector<std::uint16_t>& E, const std::vector<std::uint16_t>& C,
                       std::vector<Candidate>& out) {
    const auto ch = mode(EvidenceChannel::Throttle, E, C, false);
    if (!ch) return;
    const Split sp = values(E, C, [&](std::uint16_t l) -> std::optional<double> {
      const BalanceLapSignals& s = signals_of(c_, l);
      const CornerLapRecord& r = *c_.records.at(l);
      if (!r.phases[1]) return std::nullopt;
      const auto samples = samples_between(s, corner_start(r), r.phases[1]->start);
      if (samples.size() < 2 || !evidence_sampling_ok(s, *ch, samples)) return std::nullopt;
      if (*ch == EvidenceChannel::LonG) {
        // Checked first so that a window without a single finite G drops the lap, instead of
        // giving a figure that rests on the 0.0 passed below.
        if (!first_finite_longitudinal_g(samples, s)) return std::nullopt;
        return max_finite_longitudinal_g(samples, s, 0.0);
      }
      std::optional<std::size_t> low;
      for (std::size_t k = 0; k < samples.size(); ++k) {
        const double v = channel_value(s, *ch, samples[k]);
        if (std::isfinite(v) && (!low || v < channel_value(s, *ch, samples[*low]))) low = k;
      }
      if (!low) return std::nullopt;
      const double lowest = channel_value(s, *ch, samples[*low]);
      double hi = lowest;
      // The peak is searched only from the low point onward, so throttle still on at the start of
      // the window is not taken for a pickup. Samples of 60, 10, 5 and 30 give 25, not 55.
      for (std::size_t k = *low; k < samples.size(); ++k) {
        const double v = channel_value(s, *ch, samples[k]);
        if (std::isfinite(v)) hi = std::max(hi, v);
      }
      return hi - lowest;
    });
    const bool g_mode = *ch == EvidenceChannel::LonG;
    threshold_test(ThrottlePickup, g_mode, sp, g_mode ? 0.15 : 20.0, out);
  }

  // Returns the highest channel value seen while the wheel was at 70% or more of the lap's own
  // peak angle in this corner: with a peak of 120, from 84 upward, in either direction. The peak
  // covers the whole corner, whereas the values come from the phase window or from the apex to the
  // corner's end.
  std::optional<double> at_lock(std::uint16_t l, EvidenceChannel ch, bool phase_window) const {
    const BalanceLapSignals& s = signals_of(c_, l);
    const CornerLapRecord& r = *c_.records.at(l);
    double peak = 0.0;
    for (std::size_t i : samples_between(s, corner_start(r), corner_end(r))) {
      if (s.steering[i]) peak = std::max(peak, std::abs(*s.steering[i]));
    }
    // Without any steering angle above zero, every sample would meet the 70% rule, so the lap is
    // dropped.
    if (!(peak > 0.0)) return std::nullopt;
    std::vector<std::size_t> samples;
    if (phase_window) {
      if (!r.phases[phase_]) return std::nullopt;
      samples = samples_between(s, r.phases[phase_]->start, r.phases[phase_]->end);
    } else {
      samples = samples_between(s, r.row->apex_distance, corner_end(r));
    }
    if (!evidence_sampling_ok(s, ch, samples)) return std::nullopt;
    std::optional<double> best;
    for (std::size_t i : samples) {
      if (!s.steering[i] || std::abs(*s.steering[i]) < 0.7 * peak) continue;
      const double v = channel_value(s, ch, i);
      if (std::isfinite(v) && (!best || v > *best)) best = v;
    }
    return best;
  }

  void power_at_lock(const std::vector<std::uint16_t>& E, const std::vector<std::uint16_t>& C,
                     std::vector<Candidate>& out) {
    // Longitudinal G is ruled out here, since the bound and the sentence are both in percent of
    // pedal.
    if (!mode(EvidenceChannel::Throttle, E, C, true)) return;
    const Split sp =
        values(E, C, [&](std::uint16_t l) { return at_lock(l, EvidenceChannel::Throttle, false); });
    threshold_test(PowerAtLock, false, sp, 50.0, out);
  }

  void brake_at_lock(const std::vector<std::uint16_t>& E, const std::vector<std::uint16_t>& C,
                     std::vector<Candidate>& out) {
    if (!mode(EvidenceChannel::Brake, E, C, true)) return;
    const Split sp =
        values(E, C, [&](std::uint16_t l) { return at_lock(l, EvidenceChannel::Brake, true); });
    threshold_test(BrakeAtLock, false, sp, 20.0, out);
  }

  // Finds the largest fall of the throttle, or of G, below the highest value reached earlier in
  // the phase, counting only samples at cornering grip. Throttle of 80, 90, 40 and 60 gives 50. A
  // lap with steady throttle gives 0 and still counts; one with no sample at grip gives nothing.
  void lift(const std::vector<std::uint16_t>& E, const std::vector<std::uint16_t>& C,
            std::vector<Candidate>& out) {
    const auto ch = mode(EvidenceChannel::Throttle, E, C, false);
    if (!ch) return;
    const Split sp = values(E, C, [&](std::uint16_t l) -> std::optional<double> {
      const BalanceLapSignals& s = signals_of(c_, l);
      const CornerLapRecord& r = *c_.records.at(l);
      if (!r.phases[phase_]) return std::nullopt;
      const PhaseWindow& w = *r.phases[phase_];
      const auto phase_samples = samples_in_phase_window(*s.lap, 0, s.sample_count, w);
      if (!evidence_sampling_ok(s, *ch, phase_samples)) return std::nullopt;
      std::optional<double> running, drop;
      for (std::size_t i : phase_samples) {
        const double g = s.lat_g_smooth[i];
        // Samples under 60% of the reference lateral G are ignored entirely, so they neither raise
        // the running peak nor count as a fall.
        if (!std::isfinite(g) || std::abs(g) < 0.6 * c_.g_ref) continue;
        double v = channel_value(s, *ch, i);
        // A missing sample is skipped before the clamp: clamped, it would
        // read as 0 g and as a lift from whatever G came before it.
        if (!std::isfinite(v)) continue;
        // Negative G is braking, not less throttle. Clamped, a change from 0.2 to -0.6 g counts as
        // a fall of 0.2, not 0.8.
        if (*ch == EvidenceChannel::LonG) v = std::max(0.0, v);
        // The peak is updated before the fall is taken, which keeps the fall from ever being
        // negative.
        running = running ? std::max(*running, v) : v;
        drop = drop ? std::max(*drop, *running - v) : *running - v;
      }
      return drop;
    });
    const double bound = *ch == EvidenceChannel::LonG ? 0.1 : 30.0;
    threshold_test(Lift, *ch == EvidenceChannel::LonG, sp, bound, out);
  }

  // Works in three steps: find when the rear stepped out on each evidence lap, turn those moments
  // into one median track position, then measure how fast the throttle rose just before. Laps
  // without a moment of their own, including the comparison laps, are measured at the median
  // position.
  void throttle_application(const std::vector<std::uint16_t>& E,
                            const std::vector<std::uint16_t>& C, std::vector<Candidate>& out) {
    const auto ch = mode(EvidenceChannel::Throttle, E, C, false);
    if (!ch) return;
    // The lateral G floor for the countersteer check is a quarter of the reference but at least
    // 0.2: 0.25 for a reference of 1.0, and 0.2 for 0.6. The 0.0 is never used, because that check
    // runs only with a baseline.
    const double g_min = c_.baseline ? std::max(0.25 * c_.baseline->g_ref, 0.2) : 0.0;
    struct Onset {
      double time = 0.0;
      bool from_slide = false;
      std::optional<double> catch_s;
    };
    std::map<std::uint16_t, Onset> onsets;
    for (std::uint16_t l : E) {
      const BalanceLapSignals& s = signals_of(c_, l);
      // A lap can have several slides in the phase; the one at the shortest distance marks the
      // onset. It gives no time if it has no start distance.
      const SlideEvent* earliest = nullptr;
      for (const SlideEvent& e : sm_.slides) {
        if (e.lap_number == l && (!earliest || e.distance_m < earliest->distance_m)) earliest = &e;
      }
      std::optional<double> slide_t, counter_t;
      if (earliest && earliest->start_distance_m) {
        for (std::size_t i = 0; i < s.sample_count; ++i) {
          if (s.lap->d[i] >= *earliest->start_distance_m) {
            slide_t = static_cast<double>(s.lap->t[i]);
            break;
          }
        }
      }
      if (c_.baseline && c_.records.at(l)->phases[phase_]) {
        const PhaseWindow& w = *c_.records.at(l)->phases[phase_];
        for (std::size_t i = 0; i < s.sample_count; ++i) {
          const double d = s.lap->d[i];
          // Each edge of the phase is open or closed as the window says, so a sample lying exactly
          // on a boundary is treated as the phase defines it.
          if (!((w.start_included ? d >= w.start : d > w.start) &&
                (w.end_included ? d <= w.end : d < w.end)))
            continue;
          const auto r = steering_residual_at(s, i, *c_.baseline, g_min);
          if (r && r->countersteer) {
            counter_t = static_cast<double>(s.lap->t[i]);
            break;
          }
        }
      }
      // The earlier of slide and countersteer wins, and the slide wins a tie. Only a slide brings
      // a duration, which feeds the sentence about catching it.
      if (slide_t && (!counter_t || *slide_t <= *counter_t)) {
        onsets[l] = Onset{*slide_t, true, earliest->duration_s};
      } else if (counter_t) {
        onsets[l] = Onset{*counter_t, false, std::nullopt};
      }
    }
    // Onset times are converted to distances, because times from different laps do not mark the
    // same place on the track.
    std::vector<double> onset_d;
    for (auto& [l, o] : onsets) {
      const BalanceLapSignals& s = signals_of(c_, l);
      for (std::size_t i = 0; i < s.sample_count; ++i) {
        if (static_cast<double>(s.lap->t[i]) >= o.time) {
          onset_d.push_back(s.lap->d[i]);
          break;
        }
      }
    }
    const auto median_onset = median_of(onset_d);
    if (!median_onset) return;
    struct Rise {
      double from = 0.0, to = 0.0, seconds = 0.0, rate = 0.0;
    };
    std::map<std::uint16_t, Rise> rises;
    const auto rise_of = [&](std::uint16_t l) -> std::optional<double> {
      const BalanceLapSignals& s = signals_of(c_, l);
      std::optional<double> ref;
      if (auto it = onsets.find(l); it != onsets.end()) {
        ref = it->second.time;
      } else {
        for (std::size_t i = 0; i < s.sample_count; ++i) {
          if (s.lap->d[i] >= *median_onset) {
            ref = static_cast<double>(s.lap->t[i]);
            break;
          }
        }
      }
      if (!ref) return std::nullopt;
      std::vector<std::size_t> window;
      for (std::size_t i = 0; i < s.sample_count; ++i) {
        const double t = static_cast<double>(s.lap->t[i]);
        // These 500 ms serve only to check the sampling before the reference; the values
        // themselves come from values_before_time.
        if (t >= *ref - 500.0 && t <= *ref) window.push_back(i);
      }
      if (window.size() < 2 || !evidence_sampling_ok(s, *ch, window)) return std::nullopt;
      const std::vector<TimedValue> values =
          values_before_time(s, 0, s.sample_count, *ref, *ch == EvidenceChannel::LonG);
      if (values.empty()) return std::nullopt;
      // The lowest value (the last on ties), then the highest from there on
      // (the first on ties).
      std::size_t low = 0;
      // Taking the last of equal lows leaves out a flat stretch before the ramp. Values 0, 0, 0,
      // 40, 80 at 100 ms steps start at the third sample, giving 80 in 0.2 s, a rate of 400 per
      // second; counted from the first sample it would be 200.
      for (std::size_t k = 1; k < values.size(); ++k) {
        if (values[k].second <= values[low].second) low = k;
      }
      std::size_t high = low;
      for (std::size_t k = low + 1; k < values.size(); ++k) {
        if (values[k].second > values[high].second) high = k;
      }
      Rise r;
      r.from = values[low].second;
      r.to = values[high].second;
      r.seconds = static_cast<double>(values[high].first - values[low].first) / 1000.0;
      // If the lowest value is the last one, low and high coincide and no time passes. The rate is
      // then 0 instead of a division by zero, and the lap still takes part in the statistics.
      r.rate = (r.from < r.to && r.seconds > 0.0) ? (r.to - r.from) / r.seconds : 0.0;
      // Stored as a side effect, so that the texts below can use the from, to and seconds of each
      // evidence lap.
      rises[l] = r;
      return r.rate;
    };
    const Split sp = values(E, C, rise_of);
    double me = 0.0, mc = 0.0;
    if (!split_passes(sp, me, mc)) return;
    std::vector<double> all;
    for (auto& [l, v] : sp.e) all.push_back(v);
    for (auto& [l, v] : sp.c) all.push_back(v);
    const auto q = quantile(all, 0.75);
    // The required rate is the lower of a fixed limit (200 per second for throttle, 1 g per second
    // for G) and the upper quartile over all laps. A quartile of 150 lowers the limit to 150,
    // while one of 300 leaves it at 200.
    const double floor = std::min(*ch == EvidenceChannel::LonG ? 1.0 : 200.0, q.value_or(kNaN));
    std::vector<std::uint16_t> ev;
    std::vector<double> from, to, secs, catches;
    for (auto& [l, v] : sp.e) {
      // Unlike in the other tests, one evidence lap that falls short ends the test instead of
      // being left out, because the sentence speaks of each lap having a quick application.
      if (!(v > 0.0) || !(v >= floor)) return;
      ev.push_back(l);
      from.push_back(rises[l].from);
      to.push_back(rises[l].to);
      secs.push_back(rises[l].seconds);
      if (auto it = onsets.find(l);
          it != onsets.end() && it->second.from_slide && it->second.catch_s)
        catches.push_back(*it->second.catch_s);
    }
    std::string catch_text;
    // The text begins with a space because it is appended directly after the finished description.
    if (const auto c = median_of(catches); c && std::isfinite(*c) && *c > 0.0)
      catch_text = cat(" You typically caught it in ", fixed_decimals(*c, 1), " s.");
    // The three medians are taken separately, so together they need not match any single lap.
    add(ThrottleApplication, *ch == EvidenceChannel::LonG,
        {median_of(from).value_or(kNaN), median_of(to).value_or(kNaN),
         median_of(secs).value_or(kNaN)},
        sp, ev, out, catch_text);
  }

  const Context& c_;
  const BalancePhaseSummary& sm_;
  int phase_;
};

// The codes are set only when the corner has a priority, and they pair it with the phase, so
// findings in different phases of one corner can rank differently.
ObservationRank rank_of(const Context& c, const Candidate& cand, std::uint32_t corner_number) {
  ObservationRank rank;
  if (c.priority) rank.codes = std::pair{*c.priority, static_cast<std::uint8_t>(cand.phase)};
  rank.value = corner_number;
  return rank;
}

// Used only between candidates of the same corner, where the corner number cannot tell them apart,
// so 0 is passed.
bool priority_matched(const Context& c, const Candidate& cand) {
  return observation_preferred(rank_of(c, cand, 0));
}

std::string title_of(const Candidate& c, const std::string& who) {
  if (c.kind <= PowerAtLock) return cat(who, " needed more steering");
  if (c.kind == ThrottleApplication) return cat(who, ": the rear stepped out");
  return cat(who, ": the car rotated");
}

std::string description_of(const Candidate& c, const std::string& who, const std::string& laps) {
  // An index past the end gives NaN instead of reading outside the vector.
  const auto n = [&](std::size_t i) { return i < c.numbers.size() ? c.numbers[i] : kNaN; };
  // The "at least" and "or more" wordings rely on the tests storing the smallest evidence value,
  // and the "typically" wordings on stored medians. Changing what a test puts into numbers makes
  // its sentence false. Estimated variants print g instead of metres or percent, except for the
  // brake release, which stays a distance.
  switch (c.kind) {
    case TurnInSpeed:
      return cat(who, " needed more steering on ", laps, ". Those laps arrived at least ",
                 fixed_decimals(n(0), 1), " mph faster at turn-in.");
    case BrakeRelease:
      if (c.estimated)
        return cat(who, " needed more steering on ", laps,
                   ". Longitudinal G suggests you were off the brake at least ",
                   fixed_decimals(n(0), 0), " m before turning in on those laps.");
      return cat(who, " needed more steering on ", laps,
                 ". On those laps you were off the brake at least ", fixed_decimals(n(0), 0),
                 " m before turning in.");
    case ThrottlePickup:
      if (c.estimated)
        return cat(who, " needed more steering on ", laps,
                   ". Longitudinal G suggests you picked up the throttle before the slow point on "
                   "those laps: it reached at least ",
                   fixed_decimals(n(0), 2), " g.");
      return cat(who, " needed more steering on ", laps, ". On those laps you picked up at least ",
                 fixed_decimals(n(0), 0), "% throttle before the slow point.");
    case PowerAtLock:
      return cat(who, " needed more steering on ", laps, ". On those laps you were at ",
                 fixed_decimals(n(0), 0),
                 "% throttle or more with the wheel still near full lock.");
    case ThrottleApplication:
      if (c.estimated)
        return cat(who, ": the rear stepped out on ", laps,
                   ". Longitudinal G suggests each came just after a quick throttle application: "
                   "it typically rose from ",
                   fixed_decimals(n(0), 2), " to ", fixed_decimals(n(1), 2), " g in ",
                   fixed_decimals(n(2), 1), " s.", c.catch_sentence);
      return cat(who, ": the rear stepped out on ", laps,
                 ", each just after a quick throttle application (typically ",
                 fixed_decimals(n(0), 0), "\u2192", fixed_decimals(n(1), 0), "% in ",
                 fixed_decimals(n(2), 1), " s).", c.catch_sentence);
    case Lift:
      if (c.estimated)
        return cat(who, ": the car rotated on ", laps,
                   ". Longitudinal G suggests a lift at cornering grip on each: it fell at least ",
                   fixed_decimals(n(0), 2), " g.");
      return cat(who, ": the car rotated on ", laps, ", each with a lift of at least ",
                 fixed_decimals(n(0), 0), " points at cornering grip.");
    default:
      return cat(who, ": the car rotated on ", laps, ", each with ", fixed_decimals(n(0), 0),
                 "% brake or more still on at high steering.");
  }
}

// One coaching sentence from a corner phase's best finding: its texts, where
// it happened (the first evidence lap's apex) and the phase's balance on the
// evidence laps against the comparison laps.
CoachingInsight build_balance_observation(const Context& ctx, int phase, const LapPartition& laps,
                                          const Candidate& c) {
  // The context's label and the phase word open both texts. The id joins corner number, phase and
  // kind, as in "balance:4:exit:power_at_lock"; a corner gives at most one observation per call,
  // so ids differ as long as corner numbers do.
  const CornerBalance& corner = *ctx.corner;
  const BalancePhaseSummary& sm = phase == 0 ? corner.entry : phase == 1 ? corner.mid : corner.exit;
  const std::string who = cat(ctx.label, " ", kPhaseWords[phase]);
  CoachingInsight in;
  in.id = cat("balance:", corner.corner_number, ":", kPhaseIds[phase], ":", kKindNames[c.kind]);
  in.category = InsightCategory::Balance;
  in.severity = InsightSeverity::Neutral;
  in.title = title_of(c, who);
  in.description = description_of(c, who, laps_text(laps.evidence));
  in.corner_number = corner.corner_number;
  in.turn_label = corner.turn_label;
  in.turn_ref = corner.turn_ref;
  if (auto it = ctx.records.find(laps.evidence.front()); it != ctx.records.end())
    in.location = it->second->row->apex_point;
  in.confidence = ctx.confidence;
  in.metric_name =
      ctx.baseline ? cat(kPhaseIds[phase], "_balance_pct") : std::string("slide_peak_deg");
  // Uses the figure that metric_name announces: the balance index with a baseline, the sideslip
  // peak without. Rows lacking it are skipped, and with none left the metric stays empty.
  const auto metric = [&](const std::vector<std::uint16_t>& lap_list) {
    std::vector<double> v;
    for (const BalancePhaseLap& l : sm.laps) {
      if (!row_lap_listed(l, lap_list)) continue;
      const auto x = ctx.baseline ? l.index_pct : l.sideslip_peak_deg;
      if (x) v.push_back(*x);
    }
    return median_of(v);
  };
  in.metric_value = metric(laps.evidence);
  in.metric_reference = metric(laps.comparison);
  in.corner_priority = ctx.priority;
  // Only these four kinds can fall back to longitudinal G; the others are always reported as
  // measured.
  in.estimated = (c.kind == BrakeRelease || c.kind == ThrottlePickup ||
                  c.kind == ThrottleApplication || c.kind == Lift)
                     ? c.estimated
                     : false;
  return in;
}

}  // namespace

// Runs every phase of every corner through Builder, keeps one finding per corner, ranks the
// corners and turns the first three into insights. corners and records are matched by index, and
// the shorter one sets the limit. Tier 0 returns nothing.
std::vector<CoachingInsight> select_balance_observations(
    std::span<BalanceLapSignals* const> laps, std::span<const CornerBalance> corners,
    std::span<const std::vector<CornerLapRecord>> records, const BalanceBaseline* baseline,
    double g_ref, const LapNumberSet& pace_laps, std::uint8_t tier) {
  std::vector<CoachingInsight> result;
  if (tier == 0) return result;
  // The two baseline discounts multiply: at tier 3, a binned model with unverified units gives 0.7
  // × 0.8 × 0.8 = 0.448.
  double confidence = tier == 2 ? 0.6 : tier == 3 ? 0.7 : 0.45;
  if (baseline) {
    if (baseline->model == "binned") confidence *= 0.8;
    if (!baseline->units_verified) confidence *= 0.8;
  }
  // Holds the context by value, because the one in the loop is gone by the time the texts are
  // built.
  struct Kept {
    Candidate cand;
    Context ctx;
    const CornerBalance* corner = nullptr;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < std::min(corners.size(), records.size()); ++i) {
    // Besides skipping corners without data, this protects the front() call that supplies the
    // label and priority.
    if (records[i].empty()) continue;
    Context ctx;
    ctx.laps = laps;
    ctx.corner = &corners[i];
    for (const auto& [lap, r] : lap_number_pairs(records[i], laps)) ctx.records[lap] = r;
    const CornerCoachingOutput& first = *records[i].front().row;
    ctx.label =
        corners[i].turn_label ? turn_display_label(first) : cat("Turn ", corners[i].corner_number);
    ctx.priority =
        first.corner_priority_effective ? first.corner_priority_effective : first.corner_priority;
    ctx.baseline = baseline;
    ctx.g_ref = g_ref;
    ctx.pace = &pace_laps;
    ctx.confidence = confidence;
    std::vector<Candidate> cands;
    // The array order must match the phase numbers, since k serves both as index here and as the
    // phase in Builder.
    const BalancePhaseSummary* sums[3] = {&corners[i].entry, &corners[i].mid, &corners[i].exit};
    for (int k = 0; k < 3; ++k) Builder(ctx, *sums[k], k).run(cands);
    if (cands.empty()) continue;
    // A finding that matches the corner's priority beats one that does not; otherwise the lower
    // kind wins. With neither matched, ThrottlePickup in mid beats Lift at entry. On a full tie
    // the earlier one stays, which puts entry before mid.
    std::size_t best = 0;
    for (std::size_t k = 1; k < cands.size(); ++k) {
      const bool pm_k = priority_matched(ctx, cands[k]);
      const bool pm_b = priority_matched(ctx, cands[best]);
      if (pm_k != pm_b) {
        if (pm_k) best = k;
      } else if (cands[k].kind < cands[best].kind) {
        best = k;
      }
    }
    kept.push_back(Kept{cands[best], ctx, &corners[i]});
  }
  order_observation_candidates(
      kept, [](const Kept& k) { return rank_of(k.ctx, k.cand, k.corner->corner_number); });
  // Cut only after ordering, so the three that remain are the best ranked and not just the first
  // corners of the lap.
  if (kept.size() > 3) kept.resize(3);
  for (const Kept& k : kept)
    result.push_back(build_balance_observation(k.ctx, k.cand.phase, k.cand.laps, k.cand));
  return result;
}

}  // namespace telemetry
