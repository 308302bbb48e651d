#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "analysis/balance/balance_gyro_internal.h"
#include "analysis/balance/corner_phase_windows.h"
#include "analysis/balance/observation_filters.h"
#include "analysis/balance/sample_rules.h"
#include "telemetry/analysis/balance/session_balance.h"
#include "telemetry/math/statistics.h"

namespace telemetry {

namespace {

double wrap_pos(double x, double L) {
  double r = std::fmod(x, L);
  if (r < 0.0) r += L;
  return r;
}

std::vector<std::size_t> window_samples(const BalanceLapSignals& s,
                                        const std::optional<PhaseWindow>& w) {
  std::vector<std::size_t> out;
  if (!w) return out;
  return samples_in_phase_window(*s.lap, 0, s.sample_count, *w);
}

struct PhaseLapWork {
  BalancePhaseLap lap;
  std::optional<double> expected;  // median expected steering of the residual samples
};

struct CornerWork {
  CornerBalance corner;
  std::vector<PhaseLapWork> phases[3];
  std::vector<CornerLapRecord> records;
};

using CornerWorkMap = std::map<CornerKey, CornerWork>;
using LapWindowMap = std::map<CornerKey, std::vector<BalanceLapWindow>>;

BalancePhaseSummary& summary_of(CornerBalance& corner, int phase) {
  return phase == 0 ? corner.entry : phase == 1 ? corner.mid : corner.exit;
}

// ---- Where the corner lies on the lap, as fractions of the lap.

// The row's window on a lap of length L; nothing when the lap has no length,
// a distance is not finite, the corner spans a whole lap or more, or the apex
// does not lie inside the (wrapped) window.
std::optional<BalanceLapWindow> lap_window_of(const CornerCoachingOutput& row, double L,
                                              std::uint16_t lap_number) {
  if (!(std::isfinite(L) && L > 0.0) || !std::isfinite(row.entry_distance) ||
      !std::isfinite(row.apex_distance) || !std::isfinite(row.exit_distance))
    return std::nullopt;
  const double span = row.exit_distance - row.entry_distance;
  if (!std::isfinite(span) || !(std::abs(span) < L)) return std::nullopt;
  const double span_w = wrap_pos(span, L);
  const double offset = wrap_pos(row.apex_distance - row.entry_distance, L);
  if (!std::isfinite(offset) || offset > span_w || span_w == 0.0) return std::nullopt;
  return BalanceLapWindow{lap_number, wrap_pos(row.entry_distance, L) / L,
                          wrap_pos(row.apex_distance, L) / L, wrap_pos(row.exit_distance, L) / L};
}

void collect_lap_windows(const BalanceLapSignals& s, std::size_t n_rows, double L,
                         LapWindowMap& lap_windows) {
  for (std::size_t r = 0; r < n_rows; ++r) {
    if (auto w = lap_window_of(s.corners[r], L, s.lap->lap_number))
      lap_windows[s.corner_keys[r]].push_back(*w);
  }
}

// ---- Throttle distances, shared by the three phases of a row.

// A lap whose throttle never rises above this (%) carries no throttle input.
constexpr double kLiveThrottlePct = 10.0;
// The throttle is picked up where it first stands this many points above the
// lowest throttle between the corner's start and its apex.
constexpr double kThrottlePickupRisePct = 20.0;

struct ThrottleDistances {
  std::optional<double> pickup_m;  // from the apex
  std::optional<double> full_m;    // after the apex, wrapped over the lap of length L
};

bool throttle_is_live(const LapTelemetryData& lap) {
  return std::any_of(lap.throttle.begin(), lap.throttle.end(),
                     [](double v) { return v > kLiveThrottlePct; });
}

std::optional<double> full_throttle_after_apex(const CornerCoachingOutput& row, double L) {
  if (!(row.time_to_full_throttle && row.full_throttle_distance &&
        std::isfinite(*row.full_throttle_distance)))
    return std::nullopt;
  double x = *row.full_throttle_distance - row.apex_distance;
  if (x < 0.0) x += L;
  return x;
}

// The lowest throttle between start and apex (the later sample on equal
// values), then the first sample up to the exit that stands the pickup rise
// above it.
std::optional<double> throttle_pickup_from_apex(const BalanceLapSignals& s,
                                                const CornerCoachingOutput& row, double start) {
  const LapTelemetryData& lap = *s.lap;
  std::optional<std::size_t> low;
  for (std::size_t i = 0; i < s.sample_count; ++i) {
    const double d = lap.d[i];
    if (!(start <= d && d <= row.apex_distance) || i >= lap.throttle.size() ||
        !std::isfinite(lap.throttle[i]))
      continue;
    if (!low || lap.throttle[i] <= lap.throttle[*low]) low = i;
  }
  if (!low) return std::nullopt;
  const double lowest = lap.throttle[*low];
  for (std::size_t i = *low; i < s.sample_count && lap.d[i] <= row.exit_distance; ++i) {
    if (i < lap.throttle.size() && std::isfinite(lap.throttle[i]) &&
        lap.throttle[i] >= lowest + kThrottlePickupRisePct)
      return lap.d[i] - row.apex_distance;
  }
  return std::nullopt;
}

ThrottleDistances throttle_distances(const BalanceLapSignals& s, const CornerCoachingOutput& row,
                                     double start, double L, bool throttle_live) {
  ThrottleDistances out;
  out.full_m = full_throttle_after_apex(row, L);
  if (throttle_live) out.pickup_m = throttle_pickup_from_apex(s, row, start);
  return out;
}

// ---- The corner a row adds to, and the lap entries it adds.

// The corner under the row's key; the first row to reach a key names it.
CornerWork& corner_for(CornerWorkMap& corners, const CornerKey& key,
                       const CornerCoachingOutput& row) {
  auto [it, created] = corners.try_emplace(key);
  CornerWork& work = it->second;
  if (created) {
    work.corner.turn_ref = row.turn_ref;
    work.corner.turn_label = row.turn_label;
    work.corner.corner_number = key.kind == CornerKey::Kind::Cluster
                                    ? static_cast<std::uint32_t>(key.value)
                                    : row.corner_number;
    work.corner.entry.phase = BalancePhase::Entry;
    work.corner.mid.phase = BalancePhase::Mid;
    work.corner.exit.phase = BalancePhase::Exit;
  }
  return work;
}

PhaseLapWork phase_lap_of(std::uint16_t lap_number, const ThrottleDistances& throttle) {
  PhaseLapWork p;
  p.lap.lap_number = lap_number;
  p.lap.throttle_pickup_m = throttle.pickup_m;
  p.lap.full_throttle_m = throttle.full_m;
  return p;
}

// A row not cut into phases on this lap: each phase lists the lap with the
// reason, no samples and the throttle distances.
void add_unavailable_phase_laps(CornerWork& work, std::uint16_t lap_number, const char* reason,
                                const ThrottleDistances& throttle) {
  for (auto& list : work.phases) {
    PhaseLapWork p = phase_lap_of(lap_number, throttle);
    p.lap.phase_unavailable = reason;
    list.push_back(std::move(p));
  }
}

// ---- Measures of one phase on one lap.

// A phase is measured from at least this many residuals covering at least this
// time, with at most this share of its cornering samples lacking steering.
constexpr std::size_t kMinResidualSamples = 3;
constexpr double kMinResidualSpanMs = 250.0;
constexpr double kMaxMissingSteeringShare = 0.3;
// The peak is this quantile of the absolute residual percentages.
constexpr double kPeakQuantile = 0.9;

// The steering residual of the phase against the baseline.
void measure_steering_residual(const BalanceLapSignals& s, std::span<const std::size_t> samples,
                               const BalanceBaseline& baseline, double g_min, PhaseLapWork& p) {
  std::vector<double> pct, resid, expected;
  std::size_t candidates = 0, missing = 0;
  bool countersteer = false;
  for (std::size_t i : samples) {
    const double g = s.lat_g_smooth[i];
    const double v = s.speed_mps[i];
    if (!(std::abs(g) >= g_min) || std::isnan(v) || v < kMinCorneringSpeedMps || !std::isfinite(g))
      continue;
    ++candidates;
    if (!s.steering_lagged[i]) {
      ++missing;
      continue;
    }
    const auto r = steering_residual_at(s, i, baseline, g_min);
    if (!r) continue;
    pct.push_back(r->residual_pct);
    if (r->residual_deg) resid.push_back(*r->residual_deg);
    if (r->expected_deg) expected.push_back(*r->expected_deg);
    countersteer = countersteer || r->countersteer;
  }
  const std::size_t nres = pct.size();
  p.lap.samples = static_cast<std::uint32_t>(std::min<std::size_t>(nres, UINT32_MAX));
  const bool measured =
      nres >= kMinResidualSamples &&
      static_cast<double>(nres) * s.sample_interval_ms >= kMinResidualSpanMs &&
      (candidates == 0 ||
       static_cast<double>(missing) / static_cast<double>(candidates) <= kMaxMissingSteeringShare);
  if (!measured) return;
  p.lap.index_pct = median(pct);
  std::vector<double> abs_pct;
  for (double x : pct) {
    if (std::isfinite(x)) abs_pct.push_back(std::abs(x));
  }
  if (auto q = quantile(abs_pct, kPeakQuantile)) {
    p.lap.peak_pct = (p.lap.index_pct && *p.lap.index_pct < 0.0) ? -*q : *q;
  }
  if (const auto mr = median(resid)) {
    if (baseline.units_verified) p.lap.residual_deg = mr;
    p.lap.residual_rel = *mr / baseline.steering_scale;
  }
  p.lap.countersteer = countersteer;
  p.expected = median(expected);
}

// Slides and peak sideslip of the phase from the yaw rate; with a baseline also
// its yaw gain, without one the slide scan's sample count.
void measure_slides(const BalanceLapSignals& s, std::span<const std::size_t> samples,
                    double direction, const YawCalibration& yaw, const BalanceBaseline* baseline,
                    double g_min, int phase, PhaseLapWork& p, BalancePhaseSummary& summary) {
  const auto context =
      baseline ? std::optional<SteeringContext>(SteeringContext{baseline, g_min}) : std::nullopt;
  SlideScan scan =
      classify_slide_catch(s, samples, direction, yaw, static_cast<BalancePhase>(phase), context);
  p.lap.sideslip_peak_deg = scan.peak_deg;
  for (SlideEvent& e : scan.events) summary.slides.push_back(std::move(e));
  if (!baseline)
    p.lap.samples =
        static_cast<std::uint32_t>(std::min<std::size_t>(scan.valid_samples, UINT32_MAX));
  if (baseline) p.lap.yaw_gain = median_yaw_gain(s, samples, *baseline, yaw.fit, g_min);
}

// The three phases of a cut row on one lap, each measured and listed.
void measure_corner_phases(const BalanceLapSignals& s, const CornerPhaseCut& cut,
                           const ThrottleDistances& throttle, const BalanceBaseline* baseline,
                           const YawCalibration* yaw, double g_min, CornerWork& work) {
  std::optional<double> direction;
  if (yaw && s.yaw_lap_accepted) direction = corner_course_direction(s, cut.phases);

  for (int k = 0; k < 3; ++k) {
    PhaseLapWork p = phase_lap_of(s.lap->lap_number, throttle);
    const std::vector<std::size_t> samples = window_samples(s, cut.phases[k]);
    if (baseline) measure_steering_residual(s, samples, *baseline, g_min, p);
    if (yaw && s.yaw_lap_accepted && direction)
      measure_slides(s, samples, *direction, *yaw, baseline, g_min, k, p,
                     summary_of(work.corner, k));
    work.phases[k].push_back(std::move(p));
  }
}

// Every corner row of one lap, added to the corner of its key.
void add_lap_corners(const BalanceLapSignals& s, std::size_t lap_index,
                     const BalanceBaseline* baseline, const YawCalibration* yaw,
                     const CornerPhaseSettings& settings, LapWindowMap& lap_windows,
                     CornerWorkMap& corners) {
  const std::size_t n_rows = std::min(s.corners.size(), s.corner_keys.size());
  const double L = s.lap->lap_length();
  collect_lap_windows(s, n_rows, L, lap_windows);
  const bool throttle_live = throttle_is_live(*s.lap);
  for (std::size_t r = 0; r < n_rows; ++r) {
    const CornerCoachingOutput& row = s.corners[r];
    const auto cut = cut_corner_phases(s.corners, row, settings.turn_in_trusted);
    if (!cut) continue;  // entry after exit: nothing on this lap
    const ThrottleDistances throttle = throttle_distances(s, row, cut->start, L, throttle_live);
    CornerWork& work = corner_for(corners, s.corner_keys[r], row);
    if (cut->unavailable) {
      add_unavailable_phase_laps(work, s.lap->lap_number, cut->unavailable, throttle);
      continue;
    }
    CornerLapRecord record;
    record.row = &row;
    record.lap_index = lap_index;
    for (int k = 0; k < 3; ++k) record.phases[k] = cut->phases[k];
    work.records.push_back(record);
    measure_corner_phases(s, *cut, throttle, baseline, yaw, settings.lat_g_gate, work);
  }
}

// ---- Spreads across laps and the session's medians.

void summarise_corner_spreads(CornerWorkMap& corners, const LapNumberSet& pace_laps) {
  for (auto& [key, work] : corners) {
    for (int k = 0; k < 3; ++k) {
      std::vector<BalancePhaseLap> entries;
      for (const PhaseLapWork& p : work.phases[k]) entries.push_back(p.lap);
      summarise_phase_spread(std::move(entries), pace_laps, summary_of(work.corner, k));
    }
  }
}

// Per phase, the median over the corners of their median balance index.
std::array<std::optional<double>, 3> session_phase_medians(const CornerWorkMap& corners) {
  std::array<std::optional<double>, 3> out;
  std::vector<const CornerBalance*> triples;
  for (const auto& [key, work] : corners) triples.push_back(&work.corner);
  for (int k = 0; k < 3; ++k) out[k] = median(phase_values(triples, k));
  return out;
}

// ---- The lean of one phase of one corner.

// The steering lean's band (%) around the session median, unless the
// steering resolution over the expected steering asks for a wider one.
constexpr double kMinLeanBandPct = 20.0;
constexpr double kMinExpectedSteeringDeg = 1e-9;  // keeps the resolution's ratio finite
// A lean beyond the band holds when at least this share of the pace laps
// lies on its side of the session median.
constexpr double kLeanAgreementShare = 0.6;
// Countersteer, slides or sideslip on this many pace laps point to oversteer.
constexpr std::size_t kMinCountersteerLaps = 2;
constexpr std::size_t kMinSlideLaps = 2;
constexpr std::size_t kMinSideslipLaps = 2;
// A corner median this far from zero (%) is a strong steering reading, which
// the yaw gain then confirms or contradicts.
constexpr double kStrongLeanPct = 20.0;
// Yaw gains at or beyond these say the car rotates more (less) than its
// steering asks for.
constexpr double kHighYawGain = 1.12;
constexpr double kLowYawGain = 0.88;

// What the pace laps of a phase show through the steering.
struct SteeringEvidence {
  std::optional<double> corner_median_pct;   // the corner's median balance index
  std::optional<double> session_median_pct;  // the session's median for the phase
  std::size_t countersteer_laps = 0;
  std::vector<double> deviations;         // pace laps' index less the session median
  std::vector<double> expected_steering;  // pace laps' median expected steering
};

SteeringEvidence steering_evidence(const BalancePhaseSummary& sm,
                                   std::span<const PhaseLapWork> phase_laps,
                                   std::optional<double> session_median,
                                   const LapNumberSet& pace_laps) {
  SteeringEvidence out;
  out.corner_median_pct = sm.median_pct;
  out.session_median_pct = session_median;
  if (session_median) out.deviations = lap_value_offsets(sm.laps, pace_laps, *session_median);
  for (std::size_t j = 0; j < sm.laps.size(); ++j) {
    const BalancePhaseLap& l = sm.laps[j];
    if (!pace_laps.contains(l.lap_number)) continue;
    out.countersteer_laps += l.countersteer ? 1 : 0;
    if (phase_laps[j].expected) out.expected_steering.push_back(*phase_laps[j].expected);
  }
  return out;
}

// What the pace laps of a phase show through the yaw rate.
struct YawEvidence {
  bool slides_on_pace_laps = false;
  bool sideslip_on_pace_laps = false;
  std::optional<double> median_yaw_gain;
};

YawEvidence yaw_evidence(const BalancePhaseSummary& sm, const LapNumberSet& pace_laps) {
  YawEvidence out;
  out.slides_on_pace_laps = lap_number_set_of(sm.slides, pace_laps).size() >= kMinSlideLaps;
  std::size_t with_peak = 0;
  std::vector<double> gains;
  for (const BalancePhaseLap& l : sm.laps) {
    if (!pace_laps.contains(l.lap_number)) continue;
    with_peak += l.sideslip_peak_deg ? 1 : 0;
    if (l.yaw_gain) gains.push_back(*l.yaw_gain);
  }
  out.sideslip_on_pace_laps = with_peak >= kMinSideslipLaps;
  out.median_yaw_gain = median(gains);
  return out;
}

// The lean read from the steering residual against the baseline.
std::optional<BalanceLean> steering_lean_of(const SteeringEvidence& ev,
                                            double steering_resolution) {
  const bool countersteered = ev.countersteer_laps >= kMinCountersteerLaps;
  if (!(ev.corner_median_pct && ev.session_median_pct))
    return countersteered ? std::optional(BalanceLean::Oversteer) : std::nullopt;
  const auto e = ev.expected_steering.empty() ? std::nullopt : median(ev.expected_steering);
  const double band =
      e ? std::max(steering_resolution / std::max(*e, kMinExpectedSteeringDeg), kMinLeanBandPct)
        : kMinLeanBandPct;
  const double rel = *ev.corner_median_pct - *ev.session_median_pct;
  std::size_t pos = 0, neg = 0;
  for (double d : ev.deviations) {
    pos += d > 0.0 ? 1 : 0;
    neg += d < 0.0 ? 1 : 0;
  }
  const double count = static_cast<double>(ev.deviations.size());
  if (rel >= band && static_cast<double>(pos) >= kLeanAgreementShare * count)
    return BalanceLean::Understeer;
  if (rel <= -band)
    return (countersteered || static_cast<double>(neg) >= kLeanAgreementShare * count)
               ? BalanceLean::Oversteer
               : BalanceLean::Neutral;
  return countersteered ? BalanceLean::Oversteer : BalanceLean::Neutral;
}

// Without a baseline the yaw rate alone decides.
std::optional<BalanceLean> rotation_lean_of(const YawEvidence& yaw) {
  return yaw.slides_on_pace_laps     ? std::optional(BalanceLean::Oversteer)
         : yaw.sideslip_on_pace_laps ? std::optional(BalanceLean::Neutral)
                                     : std::nullopt;
}

// The steering lean confirmed, sharpened or contradicted by the yaw rate.
std::optional<BalanceLean> lean_with_yaw(std::optional<BalanceLean> steering_lean,
                                         const SteeringEvidence& ev, const YawEvidence& yaw) {
  const std::optional<double>& corner_median = ev.corner_median_pct;
  const std::optional<double>& gain = yaw.median_yaw_gain;
  const bool slid = yaw.slides_on_pace_laps;
  const bool countersteered = ev.countersteer_laps >= kMinCountersteerLaps;
  const auto keep_or_slide = [&](std::optional<BalanceLean> l) {
    return slid ? std::optional(BalanceLean::Oversteer) : l;
  };
  const bool neutralish = !steering_lean || *steering_lean == BalanceLean::Neutral;
  std::optional<BalanceLean> lean = steering_lean;
  if (corner_median && *corner_median >= kStrongLeanPct && gain && *gain >= kHighYawGain) {
    if (steering_lean == BalanceLean::Understeer)
      lean = BalanceLean::Mixed;
    else if (steering_lean == BalanceLean::Oversteer)
      lean = (countersteered || slid) ? BalanceLean::Oversteer : BalanceLean::Mixed;
    else if (neutralish)
      lean = keep_or_slide(steering_lean);
  } else if (corner_median && *corner_median <= -kStrongLeanPct && gain) {
    if (steering_lean == BalanceLean::Understeer)
      lean = (*gain <= kLowYawGain || slid) ? BalanceLean::Mixed : BalanceLean::Understeer;
    else if (steering_lean == BalanceLean::Oversteer)
      lean = (*gain <= kLowYawGain && !slid && !countersteered) ? BalanceLean::Mixed
                                                                : BalanceLean::Oversteer;
    else if (neutralish)
      lean = keep_or_slide(steering_lean);
  } else {
    if (steering_lean == BalanceLean::Understeer)
      lean = slid ? BalanceLean::Mixed : BalanceLean::Understeer;
    else if (steering_lean == BalanceLean::Oversteer)
      lean = BalanceLean::Oversteer;
    else if (neutralish)
      lean = keep_or_slide(steering_lean);
  }
  return lean;
}

void decide_leans(CornerWorkMap& corners,
                  const std::array<std::optional<double>, 3>& session_median,
                  const BalanceBaseline* baseline, const YawCalibration* yaw,
                  const CornerPhaseSettings& settings, const LapNumberSet& pace_laps) {
  for (auto& [key, work] : corners) {
    for (int k = 0; k < 3; ++k) {
      BalancePhaseSummary& sm = summary_of(work.corner, k);
      const SteeringEvidence ev =
          steering_evidence(sm, work.phases[k], session_median[k], pace_laps);
      std::optional<BalanceLean> steering_lean;
      if (baseline) steering_lean = steering_lean_of(ev, settings.steering_resolution);
      std::optional<BalanceLean> lean = steering_lean;
      if (yaw) {
        const YawEvidence yev = yaw_evidence(sm, pace_laps);
        lean = baseline ? lean_with_yaw(steering_lean, ev, yev) : rotation_lean_of(yev);
      }
      sm.lean = lean;
    }
  }
}

CornerPhaseResult corner_phase_output(CornerWorkMap& corners, LapWindowMap& lap_windows) {
  CornerPhaseResult out;
  for (auto& [key, work] : corners) {
    if (auto it = lap_windows.find(key); it != lap_windows.end())
      work.corner.lap_windows = std::move(it->second);
    out.corners.push_back(std::move(work.corner));
    out.records.push_back(std::move(work.records));
  }
  return out;
}

}  // namespace

void summarise_phase_spread(std::vector<BalancePhaseLap> entries, const LapNumberSet& pace_laps,
                            BalancePhaseSummary& summary) {
  std::vector<double> values;
  for (const BalancePhaseLap& e : entries) {
    if (pace_laps.contains(e.lap_number) && e.index_pct) values.push_back(*e.index_pct);
  }
  if (values.size() >= 2) summary.median_pct = median(values);
  if (values.size() >= 4) {
    if (const auto robust = robust_median_sigma(values)) {
      summary.noise_pct = std::max(robust->sigma, 8.0);
      const double threshold = std::max(2.5 * *summary.noise_pct, 15.0);
      for (BalancePhaseLap& e : entries) {
        e.flagged = pace_laps.contains(e.lap_number) && e.index_pct &&
                    std::abs(*e.index_pct - robust->median) > threshold;
      }
    }
  }
  summary.laps = std::move(entries);
}

CornerPhaseResult corner_phase_balance(std::span<BalanceLapSignals* const> laps,
                                       const BalanceBaseline* baseline, const YawCalibration* yaw,
                                       const LapNumberSet& pace_laps) {
  const CornerPhaseSettings settings = corner_phase_settings(baseline);
  LapWindowMap lap_windows;
  CornerWorkMap corners;
  for (std::size_t li = 0; li < laps.size(); ++li)
    add_lap_corners(*laps[li], li, baseline, yaw, settings, lap_windows, corners);
  summarise_corner_spreads(corners, pace_laps);
  const auto session_median = session_phase_medians(corners);
  decide_leans(corners, session_median, baseline, yaw, settings, pace_laps);
  return corner_phase_output(corners, lap_windows);
}

BalanceSessionSummary session_balance_summary(std::span<const CornerBalance> corners,
                                              const LapNumberSet& pace_laps) {
  BalanceSessionSummary out;
  for (const CornerBalance& c : corners) {
    for (const BalancePhaseSummary* sm : {&c.entry, &c.mid, &c.exit}) {
      const BalancePhaseRef ref{c.corner_number, c.turn_ref, c.turn_label, sm->phase};
      if (sm->lean == BalanceLean::Understeer) out.understeer_phases.push_back(ref);
      if (sm->lean == BalanceLean::Oversteer) out.oversteer_phases.push_back(ref);
      std::vector<const BalancePhaseLap*> countersteered;
      for (const BalancePhaseLap& l : sm->laps) {
        if (l.countersteer) countersteered.push_back(&l);
      }
      LapNumberSet slide_laps = lap_number_set_of(sm->slides, pace_laps);
      slide_laps.merge(lap_number_set_of_entries(countersteered, pace_laps));
      if (slide_laps.size() > 1) out.slide_corners.push_back(ref);
    }
  }
  return out;
}

}  // namespace telemetry
