#include "analysis/balance/session_balance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "analysis/balance/sample_rules.h"
#include "analysis/balance/balance_corners.h"
#include "analysis/balance/lap_lookups.h"
#include "analysis/event_position/event_position.h"
#include "math/statistics.h"
#include "channels/units.h"

namespace telemetry {

namespace {

constexpr int kSteeringChannels[] = {3, 4, 0};
constexpr int kYawChannels[] = {6, 0};

bool has_finite_yaw(const LapTelemetryData& lap) {
  return std::any_of(lap.yaw_rate.begin(), lap.yaw_rate.end(),
                     [](const std::optional<double>& v) { return v && std::isfinite(*v); });
}

bool same_scale(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

// The memo of one lap, if the caller keeps them.
BalanceLapMemo* memo_in(BalanceLapMemos* memos, const LapTelemetryData* lap) {
  return memos ? &(*memos)[lap] : nullptr;
}

std::function<std::optional<double>()> fix_rate_of(const LapTelemetryData& lap,
                                                   BalanceLapMemo* memo) {
  return [&lap, memo]() -> std::optional<double> {
    if (!memo) return measure_fix_rate(lap);
    if (!memo->fix_rate) memo->fix_rate = measure_fix_rate(lap);
    return *memo->fix_rate;
  };
}

// The lap's signals, built once: a later caller with the same steering scale
// gets a copy of the first build, pointed at its own lap.
BalanceLapSignals signals_of(const LapTelemetryData& lap, BalanceLapMemo* memo,
                             const std::optional<double>& scale) {
  if (memo && memo->signals && same_scale(memo->signals_steering_scale, scale)) {
    BalanceLapSignals s = *memo->signals;
    s.lap = &lap;
    return s;
  }
  BalanceLapSignals s = build_balance_lap_signals(lap);
  if (memo && !memo->signals) {
    memo->signals = s;
    memo->signals_steering_scale = scale;
  }
  return s;
}

std::optional<YawTrack> yaw_track_of(const BalanceLapSignals& s, BalanceLapMemo* memo) {
  if (!memo) return build_yaw_track(s);
  if (!memo->yaw_track) memo->yaw_track = build_yaw_track(s);
  return *memo->yaw_track;
}

}  // namespace

double session_sample_interval_ms(std::span<BalanceLapSignals* const> laps) {
  std::vector<double> intervals;
  for (const BalanceLapSignals* s : laps) intervals.push_back(s->sample_interval_ms);
  return median(intervals).value_or(100.0);
}

LapNumberSet pace_lap_set(std::span<BalanceLapSignals* const> laps, double g_ref) {
  std::vector<double> times;
  for (const BalanceLapSignals* s : laps) times.push_back(static_cast<double>(s->lap->lap_time_ms));
  return representative_lap_numbers(laps, median(times), g_ref);
}

SessionBalance unavailable_session_balance(std::string reason) {
  SessionBalance out;
  out.tier = BalanceTier::None;
  out.unavailable_reason = std::move(reason);
  out.corner_set_hash = corner_set_hash({});
  return out;
}

SessionBalance unavailable_session_balance_with_corners(
    std::span<const LapTelemetryData* const> laps,
    std::vector<std::optional<std::vector<CornerCoachingOutput>>>& corner_cache,
    std::string reason) {
  const std::vector<std::vector<CornerCoachingOutput>> lists = corners_per_lap(laps, corner_cache);
  std::vector<const std::vector<CornerCoachingOutput>*> rows;
  std::vector<std::uint16_t> numbers;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    rows.push_back(&lists[i]);
    numbers.push_back(laps[i]->lap_number);
  }
  const auto keys = assign_corner_keys(rows, numbers, session_lap_length(laps));
  std::vector<const std::vector<CornerKey>*> key_refs;
  for (const auto& k : keys) key_refs.push_back(&k);
  SessionBalance out = unavailable_session_balance(std::move(reason));
  out.corner_set_hash = session_corner_set_hash(laps, rows, key_refs);
  return out;
}

SessionBalance session_balance(std::span<const LapTelemetryData* const> input_laps,
                               std::span<const std::uint16_t> invalid_lap_numbers,
                               std::optional<std::string> declared_steering_unit,
                               BalanceLapMemos* memos) {
  // Steering unit.
  SteeringUnitState unit_state = SteeringUnitState::NoDeclaredUnit;
  double factor = 1.0;
  if (declared_steering_unit) {
    const std::string token = normalize_unit_token(*declared_steering_unit);
    if (!token.empty()) {
      const auto scale = unit_scale_and_offset(UnitFamily::Angle, *declared_steering_unit);
      if (scale) {
        unit_state = SteeringUnitState::VerifiedAngle;
        factor = scale->scale;
      } else {
        unit_state = SteeringUnitState::DeclaredNonAngle;
      }
    }
  }
  std::vector<LapTelemetryData> scaled_store;
  std::vector<const LapTelemetryData*> laps(input_laps.begin(), input_laps.end());
  if (!(factor == 1.0)) {
    scaled_store = scale_lap_steering(laps, factor);
    for (std::size_t i = 0; i < laps.size(); ++i) laps[i] = &scaled_store[i];
  }
  // The memo of an analysed lap is kept under the lap the caller gave.
  std::map<const LapTelemetryData*, const LapTelemetryData*> given;
  if (memos) {
    for (std::size_t i = 0; i < laps.size(); ++i) given[laps[i]] = input_laps[i];
  }
  const auto memo_of = [&](const LapTelemetryData* analysed) -> BalanceLapMemo* {
    return memos ? memo_in(memos, given.at(analysed)) : nullptr;
  };
  const std::optional<double> corners_scale =
      factor == 1.0 ? std::nullopt : std::optional<double>(factor);

  // Screening.
  std::vector<BalanceLapExclusion> exclusions;
  std::vector<const LapTelemetryData*> usable;
  bool any_no_position = false;
  for (const LapTelemetryData* lap : laps) {
    if (std::find(invalid_lap_numbers.begin(), invalid_lap_numbers.end(), lap->lap_number) !=
        invalid_lap_numbers.end()) {
      exclusions.push_back({lap->lap_number, "invalid_lap"});
      continue;
    }
    if (lap->d.size() < 10 || lap->d.size() != lap->t.size()) {
      exclusions.push_back({lap->lap_number, "incomplete"});
      continue;
    }
    const auto positions =
        valid_position_mask(lap->lat, lap->lon, 0, std::min(lap->lat.size(), lap->lon.size()));
    if (std::find(positions.begin(), positions.end(), true) == positions.end()) {
      exclusions.push_back({lap->lap_number, "no_position"});
      any_no_position = true;
      continue;
    }
    usable.push_back(lap);
  }
  // A session in which no lap has a usable position is answered with that
  // reason alone; the laps screened out on the way are not listed.
  if (any_no_position && usable.empty()) return unavailable_session_balance("no_position");
  // Shared axis: a lap is kept only when its own distances are where the
  // representative lap's trace puts its fixes.
  std::vector<const LapTelemetryData*> kept;
  if (!usable.empty()) {
    const auto reference = representative_lap_of_set(usable);
    for (const LapTelemetryData* lap : usable) {
      const auto aligned =
          reference ? align_lap_to_reference_trace(*reference, *lap) : std::nullopt;
      if (!aligned) {
        exclusions.push_back({lap->lap_number, "incomplete"});
      } else if (!lap_distances_match(*aligned, *lap)) {
        exclusions.push_back({lap->lap_number, "off_shared_axis"});
      } else {
        kept.push_back(lap);
      }
    }
  }
  std::stable_sort(exclusions.begin(), exclusions.end(),
                   [](const auto& a, const auto& b) { return a.lap_number < b.lap_number; });
  const auto finish = [&](SessionBalance s) {
    s.excluded_laps = exclusions;
    return s;
  };
  if (kept.empty()) return finish(unavailable_session_balance("not_enough_cornering"));

  const bool has_yaw = std::any_of(kept.begin(), kept.end(),
                                   [](const LapTelemetryData* l) { return has_finite_yaw(*l); });
  LapCornerCache corner_cache(kept.size());
  const auto rows_of = [&](std::size_t i) {
    const bool first = !corner_cache[i];
    auto rows = lap_corners_cached(corner_cache, i, *kept[i]);
    if (BalanceLapMemo* m = first ? memo_of(kept[i]) : nullptr) {
      m->corners = rows;
      m->corners_steering_scale = corners_scale;
    }
    return rows;
  };
  const auto sampling_ok = [&](const BalanceLapSignals& s, std::span<const int> channels) {
    return corner_sampling_ok(*s.lap, s.sample_interval_ms, s.corners, channels,
                              fix_rate_of(*s.lap, memo_of(s.lap)));
  };

  const auto complete = [&](std::vector<std::unique_ptr<BalanceLapSignals>>& owned,
                            std::vector<BalanceLapSignals*>& use, const BalanceBaseline* baseline,
                            const YawCalibration* yaw, double g_ref, std::uint8_t tier_number,
                            SessionBalance& out) {
    const LapNumberSet pace = pace_lap_set(use, g_ref);
    CornerPhaseResult phases = corner_phase_balance(use, baseline, yaw, pace);
    out.summary = session_balance_summary(phases.corners, pace);
    out.observations = select_balance_observations(use, phases.corners, phases.records, baseline,
                                                   g_ref, pace, tier_number);
    out.corners = std::move(phases.corners);
    std::vector<const LapTelemetryData*> lap_data;
    std::vector<const std::vector<CornerCoachingOutput>*> rows;
    std::vector<const std::vector<CornerKey>*> keys;
    for (const BalanceLapSignals* s : use) {
      lap_data.push_back(s->lap);
      rows.push_back(&s->corners);
      keys.push_back(&s->corner_keys);
    }
    out.corner_set_hash = session_corner_set_hash(lap_data, rows, keys);
    (void)owned;
  };

  // Steering attempt.
  std::string steering_reason;
  {
    std::vector<std::unique_ptr<BalanceLapSignals>> owned;
    for (const LapTelemetryData* lap : kept) {
      owned.push_back(
          std::make_unique<BalanceLapSignals>(signals_of(*lap, memo_of(lap), corners_scale)));
    }
    const bool any_steering =
        std::any_of(owned.begin(), owned.end(), [](const auto& s) { return s->steering_active; });
    if (!any_steering) {
      steering_reason = "no_steering_or_gyro";
    } else {
      std::vector<BalanceLapSignals*> use;
      for (std::size_t i = 0; i < owned.size(); ++i) {
        BalanceLapSignals& s = *owned[i];
        if (!s.steering_active || !(s.sample_interval_ms <= 105.0)) continue;
        s.corners = rows_of(i);
        if (!sampling_ok(s, kSteeringChannels)) continue;
        use.push_back(&s);
      }
      if (use.empty()) {
        steering_reason = "sample_rate";
      } else {
        assign_session_corner_keys(use);
        const double dt = session_sample_interval_ms(use);
        const double g_ref = quantile(session_cornering_abs_lat_g(use), 0.95).value_or(0.0);
        auto fitted = fit_steering_baseline(use, dt, g_ref, unit_state, factor);
        if (auto* reason = std::get_if<std::string>(&fitted)) {
          steering_reason = *reason;
        } else {
          const BalanceBaseline& baseline = std::get<BalanceBaseline>(fitted);
          for (BalanceLapSignals* s : use) recheck_frozen_steering(*s, baseline);
          SessionBalance out;
          std::optional<YawCalibration> yaw;
          if (has_yaw) {
            std::vector<const BalanceLapSignals*> yaw_laps;
            for (BalanceLapSignals* s : use) {
              s->yaw_track = yaw_track_of(*s, memo_of(s->lap));
              s->yaw_lap_accepted = s->yaw_track && sampling_ok(*s, kYawChannels);
              if (s->yaw_lap_accepted) yaw_laps.push_back(s);
            }
            if (!yaw_laps.empty()) {
              auto cal = calibrate_yaw_rate(yaw_laps, dt);
              if (auto* c = std::get_if<YawCalibration>(&cal)) {
                yaw = *c;
                out.yaw_fit = c->fit;
              } else {
                out.yaw_rejected = std::get<std::string>(cal);
              }
            }
          }
          out.baseline = baseline;
          out.tier = yaw ? BalanceTier::SteeringYaw : BalanceTier::Steering;
          complete(owned, use, &*out.baseline, yaw ? &*yaw : nullptr, g_ref,
                   static_cast<std::uint8_t>(out.tier), out);
          return finish(std::move(out));
        }
      }
    }
  }
  if (!has_yaw)
    return finish(unavailable_session_balance_with_corners(kept, corner_cache, steering_reason));

  // Rotation attempt.
  std::string rotation_reason;
  {
    std::vector<std::unique_ptr<BalanceLapSignals>> owned;
    std::vector<BalanceLapSignals*> use;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!has_finite_yaw(*kept[i])) continue;
      auto s = std::make_unique<BalanceLapSignals>(
          signals_of(*kept[i], memo_of(kept[i]), corners_scale));
      if (!(s->sample_interval_ms <= 105.0)) continue;
      s->corners = rows_of(i);
      s->yaw_track = yaw_track_of(*s, memo_of(s->lap));
      if (!s->yaw_track || !sampling_ok(*s, kYawChannels)) continue;
      s->yaw_lap_accepted = true;
      use.push_back(s.get());
      owned.push_back(std::move(s));
    }
    if (use.empty()) {
      rotation_reason = "sample_rate";
    } else {
      assign_session_corner_keys(use);
      const double dt = session_sample_interval_ms(use);
      std::vector<const BalanceLapSignals*> yaw_laps(use.begin(), use.end());
      auto cal = calibrate_yaw_rate(yaw_laps, dt);
      if (auto* c = std::get_if<YawCalibration>(&cal)) {
        const double g_ref = quantile(session_cornering_abs_lat_g(use), 0.95).value_or(0.0);
        SessionBalance out;
        out.tier = BalanceTier::Rotation;
        out.yaw_fit = c->fit;
        if (steering_reason != "no_steering_or_gyro")
          out.steering_unavailable_reason = steering_reason;
        complete(owned, use, nullptr, c, g_ref, 1, out);
        return finish(std::move(out));
      }
      rotation_reason = std::get<std::string>(cal);
    }
  }
  const std::string reason =
      steering_reason == "no_steering_or_gyro" ? rotation_reason : steering_reason;
  return finish(unavailable_session_balance_with_corners(kept, corner_cache, reason));
}

SessionBalance session_balance_of_laps(const SessionBalanceRequest& request) {
  std::vector<const LapTelemetryData*> laps;
  for (const LapTelemetryData& lap : request.laps) laps.push_back(&lap);
  return session_balance(laps, request.invalid_lap_numbers, request.declared_steering_unit);
}

std::vector<BalanceTracePoint> lap_balance_trace(const LapTelemetryData& input,
                                                 const BalanceBaseline* baseline,
                                                 const YawFit* yaw_fit, BalanceLapMemo* memo) {
  std::optional<LapTelemetryData> scaled;
  std::optional<double> scale;
  if (baseline && baseline->steering_unit_factor) {
    scale = *baseline->steering_unit_factor;
    scaled = lap_with_scaled_steering(input, *scale);
  }
  const LapTelemetryData& lap = scaled ? *scaled : input;
  const auto corner_rows = [&] {
    if (memo && memo->corners && same_scale(memo->corners_steering_scale, scale))
      return *memo->corners;
    return lap_corner_analyses(lap);
  };
  BalanceLapSignals s = signals_of(lap, memo, scale);
  const std::size_t n = s.sample_count;
  std::vector<std::optional<double>> index(n), sideslip(n);
  if (s.sample_interval_ms <= 105.0) {
    bool steering_done = false;
    bool rows_ready = false;
    if (baseline && s.steering_active) {
      s.corners = corner_rows();
      rows_ready = true;
      apply_steering_lag(s, baseline->steer_lag_ms.value_or(0.0));
      recheck_frozen_steering(s, *baseline);
      if (corner_sampling_ok(lap, s.sample_interval_ms, s.corners, kSteeringChannels,
                             fix_rate_of(lap, memo))) {
        const double gate = std::max(0.25 * baseline->g_ref, 0.2);
        for (std::size_t i = 0; i < n; ++i) {
          if (auto r = steering_residual_at(s, i, *baseline, gate)) index[i] = r->residual_pct;
        }
        steering_done = true;
      }
    }
    if (yaw_fit && has_finite_yaw(lap) && (steering_done || !baseline)) {
      if (!rows_ready) s.corners = corner_rows();
      s.yaw_track = yaw_track_of(s, memo);
      if (s.yaw_track && corner_sampling_ok(lap, s.sample_interval_ms, s.corners, kYawChannels,
                                            fix_rate_of(lap, memo))) {
        const bool trusted = baseline ? baseline->units_verified : true;
        const std::int64_t shift = yaw_shift_samples(yaw_fit->yaw_lag_ms, s.sample_interval_ms);
        for (const CornerCoachingOutput& row : s.corners) {
          const auto row_start = [&](const CornerCoachingOutput& x) {
            return trusted && x.turn_in ? x.turn_in->turn_in_distance : x.entry_distance;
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
          if (!(start < row.apex_distance && row.apex_distance < end)) continue;
          double w_in = row.apex_distance - start, w_out = end - row.apex_distance;
          if (!std::isnan(row.apex_speed)) {
            const double w = std::clamp(0.4 * row.apex_speed * 0.44704, 8.0, 25.0);
            w_in = std::min(w, w_in);
            w_out = std::min(w, w_out);
          }
          if (w_in < 8.0 || w_out < 8.0) continue;
          const double mid_start = row.apex_distance - w_in, mid_end = row.apex_distance + w_out;
          std::optional<PhaseWindow> phases[3];
          if (start < mid_start) phases[0] = PhaseWindow{start, mid_start, true, false};
          if (mid_end > mid_start) phases[1] = PhaseWindow{mid_start, mid_end, true, true};
          if (end > mid_end) phases[2] = PhaseWindow{mid_end, end, false, true};
          double lo = std::numeric_limits<double>::infinity(), hi = -lo;
          for (const auto& p : phases) {
            if (p) {
              lo = std::min(lo, p->start);
              hi = std::max(hi, p->end);
            }
          }
          const auto direction = course_direction_in_window(s, lo, hi);
          if (!direction) continue;
          for (const auto& p : phases) {
            if (!p) continue;
            const auto samples = samples_in_phase_window(lap, 0, n, *p);
            for (const SideslipSample& x :
                 sideslip_trace(s, samples, shift, *direction, *yaw_fit)) {
              sideslip[x.sample_index] =
                  x.slip_rate_dps ? std::optional<double>(x.slip_deg) : std::nullopt;
            }
          }
        }
      }
    }
  }
  return balance_trace_points(lap, index, sideslip, 0, n);
}

}  // namespace telemetry
