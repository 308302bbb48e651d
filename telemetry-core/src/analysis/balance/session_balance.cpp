#include "telemetry/analysis/balance/session_balance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "analysis/balance/balance_corners.h"
#include "analysis/balance/balance_signals_internal.h"
#include "analysis/balance/corner_phase_windows.h"
#include "analysis/balance/sample_rules.h"
#include "analysis/balance/session_balance_internal.h"
#include "analysis/event_position/event_position_internal.h"
#include "analysis/event_position/reference_axis_internal.h"
#include "telemetry/analysis/balance/lap_lookups.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/channels/units.h"
#include "telemetry/math/statistics.h"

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
BalanceLapSignals lap_signals_of(const LapTelemetryData& lap, BalanceLapMemo* memo,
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

// Texts of the reasons that more than one step gives.
constexpr const char* kNoPositionReason = "no_position";
constexpr const char* kNoSteeringOrGyroReason = "no_steering_or_gyro";
constexpr const char* kSampleRateReason = "sample_rate";

// The median sample interval (ms) of a session whose laps give none.
constexpr double kDefaultSampleIntervalMs = 100.0;
// Laps sampled more sparsely than this (ms) do not resolve a corner's phases.
constexpr double kMaxSampleIntervalMs = 105.0;
// The session's reference lateral G is this quantile of its cornering |lateral G|.
constexpr double kReferenceLatGQuantile = 0.95;
// A lap with fewer distance samples than this is incomplete.
constexpr std::size_t kMinLapSamples = 10;

bool resolves_corners(const BalanceLapSignals& s) {
  return s.sample_interval_ms <= kMaxSampleIntervalMs;
}

// The lap's corners are sampled well enough for these channels.
bool corners_sampled_for(const BalanceLapSignals& s, std::span<const int> channels,
                         BalanceLapMemo* memo) {
  return corner_sampling_ok(*s.lap, s.sample_interval_ms, s.corners, channels,
                            fix_rate_of(*s.lap, memo));
}

// Builds the lap's yaw track; the lap is yaw-usable with a track and corners
// sampled well enough for the yaw rate.
bool accept_yaw_lap(BalanceLapSignals& s, BalanceLapMemo* memo) {
  s.yaw_track = yaw_track_of(s, memo);
  return s.yaw_track && corners_sampled_for(s, kYawChannels, memo);
}

// ---- Steering unit.

struct SteeringUnit {
  SteeringUnitState state = SteeringUnitState::NoDeclaredUnit;
  double factor = 1.0;  // to degrees
};

// The declared unit: none (or an empty token), an angle with its factor to
// degrees, or a unit that is not an angle.
SteeringUnit steering_unit_of(const std::optional<std::string>& declared) {
  SteeringUnit out;
  if (!declared) return out;
  const std::string token = normalize_unit_token(*declared);
  if (token.empty()) return out;
  const auto scale = unit_scale_and_offset(UnitFamily::Angle, *declared);
  if (scale) {
    out.state = SteeringUnitState::VerifiedAngle;
    out.factor = scale->scale;
  } else {
    out.state = SteeringUnitState::DeclaredNonAngle;
  }
  return out;
}

// ---- Screening.

// Why the first screening turns the lap away (the first failing test
// decides); nothing for a usable lap.
const char* screening_exclusion(const LapTelemetryData& lap,
                                std::span<const std::uint16_t> invalid_lap_numbers) {
  if (std::find(invalid_lap_numbers.begin(), invalid_lap_numbers.end(), lap.lap_number) !=
      invalid_lap_numbers.end())
    return "invalid_lap";
  if (lap.d.size() < kMinLapSamples || lap.d.size() != lap.t.size()) return "incomplete";
  const auto positions =
      valid_position_mask(lap.lat, lap.lon, 0, std::min(lap.lat.size(), lap.lon.size()));
  if (std::find(positions.begin(), positions.end(), true) == positions.end())
    return kNoPositionReason;
  return nullptr;
}

struct LapScreening {
  std::vector<BalanceLapExclusion> exclusions;
  std::vector<const LapTelemetryData*> usable;
  bool any_no_position = false;
};

LapScreening screen_laps(std::span<const LapTelemetryData* const> laps,
                         std::span<const std::uint16_t> invalid_lap_numbers) {
  LapScreening out;
  for (const LapTelemetryData* lap : laps) {
    if (const char* reason = screening_exclusion(*lap, invalid_lap_numbers)) {
      out.exclusions.push_back({lap->lap_number, reason});
      if (std::string_view(reason) == kNoPositionReason) out.any_no_position = true;
      continue;
    }
    out.usable.push_back(lap);
  }
  return out;
}

// Shared axis: a usable lap is kept only when it lies on the representative
// lap's axis by the rule reference consistency applies to its reference lap,
// so that a lap counts in both analyses or in neither; a lap that cannot be
// aligned is incomplete, one that can but disagrees is off the axis.
std::vector<const LapTelemetryData*> laps_on_shared_axis(
    std::span<const LapTelemetryData* const> usable, std::vector<BalanceLapExclusion>& exclusions) {
  std::vector<const LapTelemetryData*> kept;
  if (usable.empty()) return kept;
  const auto chosen = representative_lap_index(usable);
  std::optional<ReferenceLapAxis> axis;
  if (chosen) axis.emplace(*usable[*chosen]);
  for (const LapTelemetryData* lap : usable) {
    const AxisFit fit = axis ? axis->fit(*lap) : AxisFit::Unaligned;
    if (fit == AxisFit::Unaligned) {
      exclusions.push_back({lap->lap_number, "incomplete"});
    } else if (fit == AxisFit::Off) {
      exclusions.push_back({lap->lap_number, "off_shared_axis"});
    } else {
      kept.push_back(lap);
    }
  }
  return kept;
}

// ---- What both attempts share about the kept laps.

struct KeptLaps {
  std::vector<const LapTelemetryData*> laps;
  bool has_yaw = false;                 // some lap has a finite yaw-rate sample
  LapCornerCache corner_cache;          // one slot per lap, filled at most once
  std::optional<double> corners_scale;  // the steering scale applied; absent: as given
  BalanceLapMemos* memos = nullptr;
  // The memo of an analysed lap is kept under the lap the caller gave.
  std::map<const LapTelemetryData*, const LapTelemetryData*> given;

  BalanceLapMemo* memo_of(const LapTelemetryData* analysed) {
    return memos ? memo_in(memos, given.at(analysed)) : nullptr;
  }
  BalanceLapSignals signals(std::size_t i) {
    return lap_signals_of(*laps[i], memo_of(laps[i]), corners_scale);
  }
  std::vector<CornerCoachingOutput> rows_of(std::size_t i) {
    const bool first = !corner_cache[i];
    auto rows = lap_corners_cached(corner_cache, i, *laps[i]);
    if (BalanceLapMemo* m = first ? memo_of(laps[i]) : nullptr) {
      m->corners = rows;
      m->corners_steering_scale = corners_scale;
    }
    return rows;
  }
};

double session_reference_lat_g(std::span<BalanceLapSignals* const> use) {
  return quantile(session_cornering_abs_lat_g(use), kReferenceLatGQuantile).value_or(0.0);
}

// The corners, summary, observations and corner set hash over the laps an
// attempt used.
void complete_balance(std::span<BalanceLapSignals* const> use, const BalanceBaseline* baseline,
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
}

// An attempt's balance, or the reason it failed.
using AttemptOutcome = std::variant<SessionBalance, std::string>;

// ---- Steering attempt.

// The laps with usable steering, sampled finely enough, whose corners are
// sampled well enough for steering, lateral G and speed.
std::vector<BalanceLapSignals*> steering_laps(
    KeptLaps& kept, const std::vector<std::unique_ptr<BalanceLapSignals>>& owned) {
  std::vector<BalanceLapSignals*> use;
  for (std::size_t i = 0; i < owned.size(); ++i) {
    BalanceLapSignals& s = *owned[i];
    if (!s.steering_active || !resolves_corners(s)) continue;
    s.corners = kept.rows_of(i);
    if (!corners_sampled_for(s, kSteeringChannels, kept.memo_of(s.lap))) continue;
    use.push_back(&s);
  }
  return use;
}

// The session yaw fit beside a steering baseline, over the yaw-usable laps:
// the calibration, or its rejection in `out.yaw_rejected`.
std::optional<YawCalibration> steering_session_yaw(KeptLaps& kept,
                                                   std::span<BalanceLapSignals* const> use,
                                                   double dt, SessionBalance& out) {
  std::optional<YawCalibration> yaw;
  std::vector<const BalanceLapSignals*> yaw_laps;
  for (BalanceLapSignals* s : use) {
    s->yaw_lap_accepted = accept_yaw_lap(*s, kept.memo_of(s->lap));
    if (s->yaw_lap_accepted) yaw_laps.push_back(s);
  }
  if (yaw_laps.empty()) return yaw;
  auto cal = calibrate_yaw_rate(yaw_laps, dt);
  if (auto* c = std::get_if<YawCalibration>(&cal)) {
    yaw = *c;
    out.yaw_fit = c->fit;
  } else {
    out.yaw_rejected = std::get<std::string>(cal);
  }
  return yaw;
}

AttemptOutcome steering_attempt(KeptLaps& kept, const SteeringUnit& unit) {
  std::vector<std::unique_ptr<BalanceLapSignals>> owned;
  for (std::size_t i = 0; i < kept.laps.size(); ++i)
    owned.push_back(std::make_unique<BalanceLapSignals>(kept.signals(i)));
  if (std::none_of(owned.begin(), owned.end(), [](const auto& s) { return s->steering_active; }))
    return kNoSteeringOrGyroReason;
  std::vector<BalanceLapSignals*> use = steering_laps(kept, owned);
  if (use.empty()) return kSampleRateReason;

  assign_session_corner_keys(use);
  const double dt = session_sample_interval_ms(use);
  const double g_ref = session_reference_lat_g(use);
  auto fitted = fit_steering_baseline(use, dt, g_ref, unit.state, unit.factor);
  if (auto* reason = std::get_if<std::string>(&fitted)) return std::move(*reason);
  const BalanceBaseline& baseline = std::get<BalanceBaseline>(fitted);
  for (BalanceLapSignals* s : use) recheck_frozen_steering(*s, baseline);
  SessionBalance out;
  std::optional<YawCalibration> yaw;
  if (kept.has_yaw) yaw = steering_session_yaw(kept, use, dt, out);
  out.baseline = baseline;
  out.tier = yaw ? BalanceTier::SteeringYaw : BalanceTier::Steering;
  complete_balance(use, &*out.baseline, yaw ? &*yaw : nullptr, g_ref,
                   static_cast<std::uint8_t>(out.tier), out);
  return out;
}

// ---- Rotation attempt.

// The laps with a finite yaw rate, sampled finely enough, that are yaw-usable;
// steering is not asked for. `owned` keeps the chosen laps' signals.
std::vector<BalanceLapSignals*> rotation_laps(
    KeptLaps& kept, std::vector<std::unique_ptr<BalanceLapSignals>>& owned) {
  std::vector<BalanceLapSignals*> use;
  for (std::size_t i = 0; i < kept.laps.size(); ++i) {
    if (!has_finite_yaw(*kept.laps[i])) continue;
    auto s = std::make_unique<BalanceLapSignals>(kept.signals(i));
    if (!resolves_corners(*s)) continue;
    s->corners = kept.rows_of(i);
    if (!accept_yaw_lap(*s, kept.memo_of(s->lap))) continue;
    s->yaw_lap_accepted = true;
    use.push_back(s.get());
    owned.push_back(std::move(s));
  }
  return use;
}

AttemptOutcome rotation_attempt(KeptLaps& kept, const std::string& steering_reason) {
  std::vector<std::unique_ptr<BalanceLapSignals>> owned;
  std::vector<BalanceLapSignals*> use = rotation_laps(kept, owned);
  if (use.empty()) return kSampleRateReason;

  assign_session_corner_keys(use);
  const double dt = session_sample_interval_ms(use);
  std::vector<const BalanceLapSignals*> yaw_laps(use.begin(), use.end());
  auto cal = calibrate_yaw_rate(yaw_laps, dt);
  auto* c = std::get_if<YawCalibration>(&cal);
  if (!c) return std::get<std::string>(std::move(cal));
  const double g_ref = session_reference_lat_g(use);
  SessionBalance out;
  out.tier = BalanceTier::Rotation;
  out.yaw_fit = c->fit;
  if (steering_reason != kNoSteeringOrGyroReason) out.steering_unavailable_reason = steering_reason;
  complete_balance(use, nullptr, c, g_ref, 1, out);
  return out;
}

}  // namespace

double session_sample_interval_ms(std::span<BalanceLapSignals* const> laps) {
  std::vector<double> intervals;
  for (const BalanceLapSignals* s : laps) intervals.push_back(s->sample_interval_ms);
  return median(intervals).value_or(kDefaultSampleIntervalMs);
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
  const SteeringUnit unit = steering_unit_of(declared_steering_unit);
  std::vector<LapTelemetryData> scaled_store;
  std::vector<const LapTelemetryData*> laps(input_laps.begin(), input_laps.end());
  if (!(unit.factor == 1.0)) {
    scaled_store = scale_lap_steering(laps, unit.factor);
    for (std::size_t i = 0; i < laps.size(); ++i) laps[i] = &scaled_store[i];
  }
  KeptLaps kept;
  kept.memos = memos;
  if (memos) {
    for (std::size_t i = 0; i < laps.size(); ++i) kept.given[laps[i]] = input_laps[i];
  }
  kept.corners_scale = unit.factor == 1.0 ? std::nullopt : std::optional<double>(unit.factor);

  LapScreening screening = screen_laps(laps, invalid_lap_numbers);
  // A session in which no lap has a usable position is answered with that
  // reason alone; the laps screened out on the way are not listed.
  if (screening.any_no_position && screening.usable.empty())
    return unavailable_session_balance(kNoPositionReason);
  kept.laps = laps_on_shared_axis(screening.usable, screening.exclusions);
  std::vector<BalanceLapExclusion>& exclusions = screening.exclusions;
  std::stable_sort(exclusions.begin(), exclusions.end(),
                   [](const auto& a, const auto& b) { return a.lap_number < b.lap_number; });
  const auto finish = [&](SessionBalance s) {
    s.excluded_laps = exclusions;
    return s;
  };
  if (kept.laps.empty()) return finish(unavailable_session_balance("not_enough_cornering"));

  kept.has_yaw = std::any_of(kept.laps.begin(), kept.laps.end(),
                             [](const LapTelemetryData* l) { return has_finite_yaw(*l); });
  kept.corner_cache.resize(kept.laps.size());

  AttemptOutcome steering = steering_attempt(kept, unit);
  if (auto* out = std::get_if<SessionBalance>(&steering)) return finish(std::move(*out));
  const std::string steering_reason = std::get<std::string>(std::move(steering));
  if (!kept.has_yaw)
    return finish(
        unavailable_session_balance_with_corners(kept.laps, kept.corner_cache, steering_reason));

  AttemptOutcome rotation = rotation_attempt(kept, steering_reason);
  if (auto* out = std::get_if<SessionBalance>(&rotation)) return finish(std::move(*out));
  const std::string& rotation_reason = std::get<std::string>(rotation);
  const std::string reason =
      steering_reason == kNoSteeringOrGyroReason ? rotation_reason : steering_reason;
  return finish(unavailable_session_balance_with_corners(kept.laps, kept.corner_cache, reason));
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
  BalanceLapSignals s = lap_signals_of(lap, memo, scale);
  const std::size_t n = s.sample_count;
  std::vector<std::optional<double>> index(n), sideslip(n);
  if (resolves_corners(s)) {
    bool steering_done = false;
    bool rows_ready = false;
    if (baseline && s.steering_active) {
      s.corners = corner_rows();
      rows_ready = true;
      apply_steering_lag(s, baseline->steer_lag_ms.value_or(0.0));
      recheck_frozen_steering(s, *baseline);
      if (corners_sampled_for(s, kSteeringChannels, memo)) {
        const double gate = corner_phase_settings(baseline).lat_g_gate;
        for (std::size_t i = 0; i < n; ++i) {
          if (auto r = steering_residual_at(s, i, *baseline, gate)) index[i] = r->residual_pct;
        }
        steering_done = true;
      }
    }
    if (yaw_fit && has_finite_yaw(lap) && (steering_done || !baseline)) {
      if (!rows_ready) s.corners = corner_rows();
      if (accept_yaw_lap(s, memo)) {
        const bool trusted = corner_phase_settings(baseline).turn_in_trusted;
        const std::int64_t shift = yaw_shift_samples(yaw_fit->yaw_lag_ms, s.sample_interval_ms);
        for (const CornerCoachingOutput& row : s.corners) {
          const auto cut = cut_corner_phases(s.corners, row, trusted);
          if (!cut || cut->unavailable) continue;
          const auto direction = corner_course_direction(s, cut->phases);
          if (!direction) continue;
          for (const auto& p : cut->phases) {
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
