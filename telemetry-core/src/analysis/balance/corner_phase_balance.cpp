#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "analysis/balance/sample_rules.h"
#include "analysis/balance/observation_filters.h"
#include "analysis/balance/session_balance.h"
#include "math/statistics.h"

namespace telemetry {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double lap_length_of(const LapTelemetryData& lap) {
  if (lap.track_length > 0.0) return lap.track_length;
  return lap.d.empty() ? 0.0 : lap.d.back();
}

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
  const double g_min = baseline ? std::max(0.25 * baseline->g_ref, 0.2) : 0.0;
  const bool turn_in_trusted = baseline ? baseline->units_verified : true;
  const double res =
      baseline ? (baseline->units_verified ? 300.0 : 7.5 * baseline->steering_scale) : 0.0;

  std::map<CornerKey, std::vector<BalanceLapWindow>> lap_windows;
  std::map<CornerKey, CornerWork> corners;

  for (std::size_t li = 0; li < laps.size(); ++li) {
    const BalanceLapSignals& s = *laps[li];
    const LapTelemetryData& lap = *s.lap;
    const std::size_t n_rows = std::min(s.corners.size(), s.corner_keys.size());
    const double L = lap_length_of(lap);
    // Lap windows as fractions of the lap.
    for (std::size_t r = 0; r < n_rows; ++r) {
      const CornerCoachingOutput& row = s.corners[r];
      if (!(std::isfinite(L) && L > 0.0) || !std::isfinite(row.entry_distance) ||
          !std::isfinite(row.apex_distance) || !std::isfinite(row.exit_distance))
        continue;
      const double span = row.exit_distance - row.entry_distance;
      if (!std::isfinite(span) || !(std::abs(span) < L)) continue;
      const double span_w = wrap_pos(span, L);
      const double offset = wrap_pos(row.apex_distance - row.entry_distance, L);
      if (!std::isfinite(offset) || offset > span_w || span_w == 0.0) continue;
      lap_windows[s.corner_keys[r]].push_back(
          BalanceLapWindow{lap.lap_number, wrap_pos(row.entry_distance, L) / L,
                           wrap_pos(row.apex_distance, L) / L, wrap_pos(row.exit_distance, L) / L});
    }
    const bool throttle_live =
        std::any_of(lap.throttle.begin(), lap.throttle.end(), [](double v) { return v > 10.0; });
    for (std::size_t r = 0; r < n_rows; ++r) {
      const CornerCoachingOutput& row = s.corners[r];
      const CornerKey key = s.corner_keys[r];
      const auto row_start = [&](const CornerCoachingOutput& x) {
        return turn_in_trusted && x.turn_in ? x.turn_in->turn_in_distance : x.entry_distance;
      };
      const double start = row_start(row);
      const CornerCoachingOutput* next = nullptr;
      for (const CornerCoachingOutput& other : s.corners) {
        if (other.apex_distance > row.apex_distance &&
            (!next || other.apex_distance < next->apex_distance))
          next = &other;
      }
      double end = row.exit_distance;
      if (next && !std::isnan(row_start(*next)))
        end = std::min(row.exit_distance, row_start(*next));
      if (row.entry_distance > row.exit_distance) continue;

      std::optional<std::string> reason;
      std::optional<PhaseWindow> phases[3];
      if (!(start < row.apex_distance && row.apex_distance < end)) {
        reason = "apex_outside_window";
      } else {
        double w_in = row.apex_distance - start;
        double w_out = end - row.apex_distance;
        if (!std::isnan(row.apex_speed)) {
          const double w = std::clamp(0.4 * row.apex_speed * 0.44704, 8.0, 25.0);
          w_in = std::min(w, w_in);
          w_out = std::min(w, w_out);
        }
        if (w_in < 8.0 || w_out < 8.0) {
          reason = "corner_too_short";
        } else {
          const double mid_start = row.apex_distance - w_in;
          const double mid_end = row.apex_distance + w_out;
          if (start < mid_start) phases[0] = PhaseWindow{start, mid_start, true, false};
          if (mid_end > mid_start) phases[1] = PhaseWindow{mid_start, mid_end, true, true};
          if (end > mid_end) phases[2] = PhaseWindow{mid_end, end, false, true};
        }
      }

      // Throttle distances, shared by the three phases.
      std::optional<double> full_throttle_m;
      if (row.time_to_full_throttle && row.full_throttle_distance &&
          std::isfinite(*row.full_throttle_distance)) {
        double x = *row.full_throttle_distance - row.apex_distance;
        if (x < 0.0) x += L;
        full_throttle_m = x;
      }
      std::optional<double> throttle_pickup_m;
      if (throttle_live) {
        std::optional<std::size_t> low;
        for (std::size_t i = 0; i < s.sample_count; ++i) {
          const double d = lap.d[i];
          if (!(start <= d && d <= row.apex_distance) || i >= lap.throttle.size() ||
              !std::isfinite(lap.throttle[i]))
            continue;
          if (!low || lap.throttle[i] <= lap.throttle[*low]) low = i;
        }
        if (low) {
          const double lowest = lap.throttle[*low];
          for (std::size_t i = *low; i < s.sample_count && lap.d[i] <= row.exit_distance; ++i) {
            if (i < lap.throttle.size() && std::isfinite(lap.throttle[i]) &&
                lap.throttle[i] >= lowest + 20.0) {
              throttle_pickup_m = lap.d[i] - row.apex_distance;
              break;
            }
          }
        }
      }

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
      if (reason) {
        for (auto& list : work.phases) {
          PhaseLapWork p;
          p.lap.lap_number = lap.lap_number;
          p.lap.phase_unavailable = reason;
          p.lap.throttle_pickup_m = throttle_pickup_m;
          p.lap.full_throttle_m = full_throttle_m;
          list.push_back(std::move(p));
        }
        continue;
      }
      CornerLapRecord record;
      record.row = &row;
      record.lap_index = li;
      for (int k = 0; k < 3; ++k) record.phases[k] = phases[k];
      work.records.push_back(record);

      std::optional<double> direction;
      if (yaw && s.yaw_lap_accepted) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const auto& p : phases) {
          if (p) {
            lo = std::min(lo, p->start);
            hi = std::max(hi, p->end);
          }
        }
        if (lo <= hi) direction = course_direction_in_window(s, lo, hi);
      }

      for (int k = 0; k < 3; ++k) {
        PhaseLapWork p;
        p.lap.lap_number = lap.lap_number;
        p.lap.throttle_pickup_m = throttle_pickup_m;
        p.lap.full_throttle_m = full_throttle_m;
        const std::vector<std::size_t> samples = window_samples(s, phases[k]);
        if (baseline) {
          std::vector<double> pct, resid, expected;
          std::size_t candidates = 0, missing = 0;
          bool countersteer = false;
          for (std::size_t i : samples) {
            const double g = s.lat_g_smooth[i];
            const double v = s.speed_mps[i];
            if (!(std::abs(g) >= g_min) || std::isnan(v) || v < 12.0 || !std::isfinite(g)) continue;
            ++candidates;
            if (!s.steering_lagged[i]) {
              ++missing;
              continue;
            }
            const auto r = steering_residual_at(s, i, *baseline, g_min);
            if (!r) continue;
            pct.push_back(r->residual_pct);
            if (r->residual_deg) resid.push_back(*r->residual_deg);
            if (r->expected_deg) expected.push_back(*r->expected_deg);
            countersteer = countersteer || r->countersteer;
          }
          const std::size_t nres = pct.size();
          p.lap.samples = static_cast<std::uint32_t>(std::min<std::size_t>(nres, UINT32_MAX));
          const bool measured =
              nres >= 3 && static_cast<double>(nres) * s.sample_interval_ms >= 250.0 &&
              (candidates == 0 ||
               static_cast<double>(missing) / static_cast<double>(candidates) <= 0.3);
          if (measured) {
            p.lap.index_pct = median(pct);
            std::vector<double> abs_pct;
            for (double x : pct) {
              if (std::isfinite(x)) abs_pct.push_back(std::abs(x));
            }
            if (auto q = quantile(abs_pct, 0.9)) {
              p.lap.peak_pct = (p.lap.index_pct && *p.lap.index_pct < 0.0) ? -*q : *q;
            }
            if (const auto mr = median(resid)) {
              if (baseline->units_verified) p.lap.residual_deg = mr;
              p.lap.residual_rel = *mr / baseline->steering_scale;
            }
            p.lap.countersteer = countersteer;
            p.expected = median(expected);
          }
        }
        if (yaw && s.yaw_lap_accepted && direction) {
          const auto context =
              baseline ? std::optional<SteeringContext>(SteeringContext{baseline, g_min})
                       : std::nullopt;
          SlideScan scan = classify_slide_catch(s, samples, *direction, *yaw,
                                                static_cast<BalancePhase>(k), context);
          p.lap.sideslip_peak_deg = scan.peak_deg;
          BalancePhaseSummary& summary = k == 0   ? work.corner.entry
                                         : k == 1 ? work.corner.mid
                                                  : work.corner.exit;
          for (SlideEvent& e : scan.events) summary.slides.push_back(std::move(e));
          if (!baseline)
            p.lap.samples =
                static_cast<std::uint32_t>(std::min<std::size_t>(scan.valid_samples, UINT32_MAX));
          if (baseline) p.lap.yaw_gain = median_yaw_gain(s, samples, *baseline, yaw->fit, g_min);
        }
        work.phases[k].push_back(std::move(p));
      }
    }
  }

  // Spreads, then the session medians per phase, then leans.
  std::vector<std::vector<std::optional<double>>> expected_by_corner;
  for (auto& [key, work] : corners) {
    BalancePhaseSummary* summaries[3] = {&work.corner.entry, &work.corner.mid, &work.corner.exit};
    for (int k = 0; k < 3; ++k) {
      std::vector<BalancePhaseLap> entries;
      for (const PhaseLapWork& p : work.phases[k]) entries.push_back(p.lap);
      summarise_phase_spread(std::move(entries), pace_laps, *summaries[k]);
    }
  }
  std::optional<double> session_median[3];
  std::vector<const CornerBalance*> triples;
  for (auto& [key, work] : corners) triples.push_back(&work.corner);
  for (int k = 0; k < 3; ++k) session_median[k] = median(phase_values(triples, k));
  for (auto& [key, work] : corners) {
    BalancePhaseSummary* summaries[3] = {&work.corner.entry, &work.corner.mid, &work.corner.exit};
    for (int k = 0; k < 3; ++k) {
      BalancePhaseSummary& sm = *summaries[k];
      const auto M = sm.median_pct;
      const auto S = session_median[k];
      std::size_t C = 0;
      const std::vector<double> deviations =
          S ? lap_value_offsets(sm.laps, pace_laps, *S) : std::vector<double>{};
      std::vector<double> expected;
      for (std::size_t j = 0; j < sm.laps.size(); ++j) {
        const BalancePhaseLap& l = sm.laps[j];
        if (!pace_laps.contains(l.lap_number)) continue;
        C += l.countersteer ? 1 : 0;
        if (work.phases[k][j].expected) expected.push_back(*work.phases[k][j].expected);
      }
      std::optional<BalanceLean> steering_lean;
      if (baseline) {
        if (M && S) {
          const auto e = expected.empty() ? std::nullopt : median(expected);
          const double band = e ? std::max(res / std::max(*e, 1e-9), 20.0) : 20.0;
          const double rel = *M - *S;
          std::size_t pos = 0, neg = 0;
          for (double d : deviations) {
            pos += d > 0.0 ? 1 : 0;
            neg += d < 0.0 ? 1 : 0;
          }
          const double count = static_cast<double>(deviations.size());
          if (rel >= band && static_cast<double>(pos) >= 0.6 * count) {
            steering_lean = BalanceLean::Understeer;
          } else if (rel <= -band) {
            steering_lean = (C > 1 || static_cast<double>(neg) >= 0.6 * count)
                                ? BalanceLean::Oversteer
                                : BalanceLean::Neutral;
          } else {
            steering_lean = C >= 2 ? BalanceLean::Oversteer : BalanceLean::Neutral;
          }
        } else if (C >= 2) {
          steering_lean = BalanceLean::Oversteer;
        }
      }
      std::optional<BalanceLean> lean = steering_lean;
      if (yaw) {
        const LapNumberSet slide_laps = lap_number_set_of(sm.slides, pace_laps);
        const bool Sl = slide_laps.size() >= 2;
        std::size_t with_peak = 0;
        std::vector<double> gains;
        for (const BalancePhaseLap& l : sm.laps) {
          if (!pace_laps.contains(l.lap_number)) continue;
          with_peak += l.sideslip_peak_deg ? 1 : 0;
          if (l.yaw_gain) gains.push_back(*l.yaw_gain);
        }
        const bool Y = with_peak >= 2;
        const std::optional<double> G = median(gains);
        if (!baseline) {
          lean = Sl  ? std::optional(BalanceLean::Oversteer)
                 : Y ? std::optional(BalanceLean::Neutral)
                     : std::nullopt;
        } else {
          const auto keep_or_slide = [&](std::optional<BalanceLean> l) {
            return Sl ? std::optional(BalanceLean::Oversteer) : l;
          };
          const bool neutralish = !steering_lean || *steering_lean == BalanceLean::Neutral;
          if (M && *M >= 20.0 && G && *G >= 1.12) {
            if (steering_lean == BalanceLean::Understeer)
              lean = BalanceLean::Mixed;
            else if (steering_lean == BalanceLean::Oversteer)
              lean = (C >= 2 || Sl) ? BalanceLean::Oversteer : BalanceLean::Mixed;
            else if (neutralish)
              lean = keep_or_slide(steering_lean);
          } else if (M && *M <= -20.0 && G) {
            if (steering_lean == BalanceLean::Understeer)
              lean = (*G <= 0.88 || Sl) ? BalanceLean::Mixed : BalanceLean::Understeer;
            else if (steering_lean == BalanceLean::Oversteer)
              lean = (*G <= 0.88 && !Sl && C < 2) ? BalanceLean::Mixed : BalanceLean::Oversteer;
            else if (neutralish)
              lean = keep_or_slide(steering_lean);
          } else {
            if (steering_lean == BalanceLean::Understeer)
              lean = Sl ? BalanceLean::Mixed : BalanceLean::Understeer;
            else if (steering_lean == BalanceLean::Oversteer)
              lean = BalanceLean::Oversteer;
            else if (neutralish)
              lean = keep_or_slide(steering_lean);
          }
        }
      }
      sm.lean = lean;
    }
  }

  CornerPhaseResult out;
  for (auto& [key, work] : corners) {
    if (auto it = lap_windows.find(key); it != lap_windows.end())
      work.corner.lap_windows = std::move(it->second);
    out.corners.push_back(std::move(work.corner));
    out.records.push_back(std::move(work.records));
  }
  return out;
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
