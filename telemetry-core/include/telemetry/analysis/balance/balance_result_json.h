// The JSON form of the records in balance_result.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/balance/balance_enums_json.h"
#include "telemetry/analysis/balance/balance_result.h"
#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"
#include "telemetry/records/coaching_json.h"

namespace telemetry::json {

// A signed 8-bit integer ("i8" in messages).
struct I8Codec {
  // Sorts the number by the kind the source reports, then checks its range before narrowing,
  // because a static_cast alone would turn 200 into −56 without any error. A wrong kind gives a
  // type error and a value out of range gives a value error, both naming "i8" as what was
  // expected.
  template <class Src>
  static Result<std::int8_t> read(Src& src) {
    static constexpr Expecting kExp{"i8"};
    auto n = src.number(kExp);
    if (!n) return fail(std::move(n.error()));
    // Floats are refused before any range check, whatever their value, so no fraction is ever cut
    // off silently.
    if (n->kind == Number::Kind::Float)
      return fail(src.fix(invalid_type(Unexpected::number(*n), kExp)));
    // 127 is accepted; 128 fails this test, is not Signed either, and so reaches the range error
    // below.
    if (n->kind == Number::Kind::Unsigned && n->u <= 127) return static_cast<std::int8_t>(n->u);
    // −128 is the lowest value accepted; −129 falls through to the range error.
    if (n->kind == Number::Kind::Signed && n->i >= -128) return static_cast<std::int8_t>(n->i);
    return fail(src.fix(invalid_value(Unexpected::number(*n), kExp)));
  }
  // No check is needed here, since read accepts the whole range of the type and so takes back any
  // value written.
  static void write(Writer& w, std::int8_t v) { w.sint(v); }
};

// The key is the member's name turned into text by #m: TELEMETRY_F(R, samples, kRequired) becomes
// field<&R::samples>("samples", kRequired). Renaming a member therefore renames its JSON key. The
// macro is undefined after the last schema so that it does not leak into files that include this
// header.
#define TELEMETRY_F(R, m, p) field<&R::m>(#m, p)

// The schemas stand with nested records ahead of the records that hold them, as this one does
// before BalanceBaseline. Keep that order when adding one, because a template specialization must
// be declared before its first use would instantiate the primary template.
template <>
struct Schema<BalanceBin> {
  using R = BalanceBin;
  static constexpr std::string_view name = "BalanceBin";
  static constexpr auto fields =
      field_list(TELEMETRY_F(R, lat_g_from, kRequired), TELEMETRY_F(R, speed_from_mps, kRequired),
                 TELEMETRY_F(R, median_steering, kRequired), TELEMETRY_F(R, samples, kRequired));
};

template <>
struct Schema<BalanceBaseline> {
  using R = BalanceBaseline;
  static constexpr std::string_view name = "BalanceBaseline";
  // The pattern in these result schemas is that std::optional members are kOptional and plain
  // members kRequired, with lap_windows in CornerBalance as the one exception. If a member's type
  // changes between the two, change its flag as well.
  static constexpr auto fields = field_list(
      TELEMETRY_F(R, model, kRequired), TELEMETRY_F(R, a_deg_m, kOptional),
      TELEMETRY_F(R, b_deg_per_g, kOptional), TELEMETRY_F(R, r2, kOptional),
      TELEMETRY_F(R, samples, kRequired), TELEMETRY_F(R, laps, kRequired),
      TELEMETRY_F(R, corners, kRequired), TELEMETRY_F(R, g_ref, kRequired),
      TELEMETRY_F(R, steering_scale, kRequired), TELEMETRY_F(R, steer_lag_ms, kOptional),
      TELEMETRY_F(R, speed_range_mps, kOptional), TELEMETRY_F(R, yaw_lag_ms, kOptional),
      TELEMETRY_F(R, yaw_bias_dps, kOptional), TELEMETRY_F(R, units_verified, kRequired),
      TELEMETRY_F(R, units_unverified_reason, kOptional),
      TELEMETRY_F(R, steering_unit_factor, kOptional), TELEMETRY_F(R, offset_drift_deg, kOptional),
      TELEMETRY_F(R, effective_window_ms, kRequired), TELEMETRY_F(R, bins, kRequired));
};

template <>
struct Schema<GlitchDrops> {
  using R = GlitchDrops;
  static constexpr std::string_view name = "GlitchDrops";
  // All four counters are required, so the object is complete whenever it is present; YawFit
  // carries it as kOptional and can lack it as a whole.
  static constexpr auto fields = field_list(
      TELEMETRY_F(R, course_jump, kRequired), TELEMETRY_F(R, path_residual, kRequired),
      TELEMETRY_F(R, lat_g_mismatch, kRequired), TELEMETRY_F(R, lat_g_unchecked_laps, kRequired));
};

template <>
struct Schema<YawFit> {
  using R = YawFit;
  static constexpr std::string_view name = "YawFit";
  // yaw_sign is spelled out because TELEMETRY_F has no place for a codec. I8Codec checks only the
  // 8-bit range, so reading does not limit the value to 1 and −1.
  static constexpr auto fields = field_list(
      field<&R::yaw_sign, I8Codec>("yaw_sign", kRequired), TELEMETRY_F(R, yaw_lag_ms, kRequired),
      TELEMETRY_F(R, yaw_bias_dps, kRequired), TELEMETRY_F(R, yaw_course_rms_ratio, kOptional),
      TELEMETRY_F(R, turning_samples, kRequired), TELEMETRY_F(R, lat_g_provenance, kOptional),
      TELEMETRY_F(R, glitch_drops, kOptional));
};

template <>
struct Schema<BalanceLapExclusion> {
  using R = BalanceLapExclusion;
  static constexpr std::string_view name = "BalanceLapExclusion";
  static constexpr auto fields =
      field_list(TELEMETRY_F(R, lap_number, kRequired), TELEMETRY_F(R, reason, kRequired));
};

template <>
struct Schema<BalanceLapWindow> {
  using R = BalanceLapWindow;
  static constexpr std::string_view name = "BalanceLapWindow";
  static constexpr auto fields =
      field_list(TELEMETRY_F(R, lap_number, kRequired), TELEMETRY_F(R, start_frac, kRequired),
                 TELEMETRY_F(R, apex_frac, kRequired), TELEMETRY_F(R, end_frac, kRequired));
};

template <>
struct Schema<BalancePhaseLap> {
  using R = BalancePhaseLap;
  static constexpr std::string_view name = "BalancePhaseLap";
  // Measurements that a lap may lack are optional, while samples, countersteer and flagged are
  // always expected. A lap with no usable index thus still has a full entry.
  static constexpr auto fields = field_list(
      TELEMETRY_F(R, lap_number, kRequired), TELEMETRY_F(R, index_pct, kOptional),
      TELEMETRY_F(R, peak_pct, kOptional), TELEMETRY_F(R, residual_rel, kOptional),
      TELEMETRY_F(R, residual_deg, kOptional), TELEMETRY_F(R, yaw_gain, kOptional),
      TELEMETRY_F(R, countersteer, kRequired), TELEMETRY_F(R, samples, kRequired),
      TELEMETRY_F(R, flagged, kRequired), TELEMETRY_F(R, throttle_pickup_m, kOptional),
      TELEMETRY_F(R, full_throttle_m, kOptional), TELEMETRY_F(R, phase_unavailable, kOptional),
      TELEMETRY_F(R, sideslip_peak_deg, kOptional));
};

template <>
struct Schema<SlideEvent> {
  using R = SlideEvent;
  static constexpr std::string_view name = "SlideEvent";
  // Only start_distance_m may be missing; a slide without a phase, a distance, a peak, a duration
  // or a caught_by text does not match the schema.
  static constexpr auto fields =
      field_list(TELEMETRY_F(R, lap_number, kRequired), TELEMETRY_F(R, phase, kRequired),
                 TELEMETRY_F(R, distance_m, kRequired), TELEMETRY_F(R, start_distance_m, kOptional),
                 TELEMETRY_F(R, peak_sideslip_deg, kRequired),
                 TELEMETRY_F(R, duration_s, kRequired), TELEMETRY_F(R, caught_by, kRequired));
};

template <>
struct Schema<BalancePhaseSummary> {
  using R = BalancePhaseSummary;
  static constexpr std::string_view name = "BalancePhaseSummary";
  // laps and slides are required even when there is nothing in them, so an empty list is written
  // as a list and not left out.
  static constexpr auto fields =
      field_list(TELEMETRY_F(R, phase, kRequired), TELEMETRY_F(R, lean, kOptional),
                 TELEMETRY_F(R, median_pct, kOptional), TELEMETRY_F(R, noise_pct, kOptional),
                 TELEMETRY_F(R, laps, kRequired), TELEMETRY_F(R, slides, kRequired));
};

template <>
struct Schema<CornerBalance> {
  using R = CornerBalance;
  static constexpr std::string_view name = "CornerBalance";
  // kDefaulted and omit_when_empty belong together: the writer drops an empty lap_windows, so the
  // reader has to accept a corner without that key. Making the field kRequired would reject output
  // written from a corner with no windows.
  static constexpr auto fields =
      field_list(TELEMETRY_F(R, corner_number, kRequired),
                 TELEMETRY_F(R, lap_windows, kDefaulted).omit_when_empty(),
                 TELEMETRY_F(R, turn_ref, kOptional), TELEMETRY_F(R, turn_label, kOptional),
                 TELEMETRY_F(R, entry, kRequired), TELEMETRY_F(R, mid, kRequired),
                 TELEMETRY_F(R, exit, kRequired));
};

template <>
struct Schema<BalancePhaseRef> {
  using R = BalancePhaseRef;
  static constexpr std::string_view name = "BalancePhaseRef";
  // The same turn_ref and turn_label keys as in CornerBalance, with the same flags, so both
  // records name a turn alike.
  static constexpr auto fields =
      field_list(TELEMETRY_F(R, corner_number, kRequired), TELEMETRY_F(R, turn_ref, kOptional),
                 TELEMETRY_F(R, turn_label, kOptional), TELEMETRY_F(R, phase, kRequired));
};

template <>
struct Schema<BalanceSessionSummary> {
  using R = BalanceSessionSummary;
  static constexpr std::string_view name = "BalanceSessionSummary";
  static constexpr auto fields = field_list(TELEMETRY_F(R, understeer_phases, kRequired),
                                            TELEMETRY_F(R, oversteer_phases, kRequired),
                                            TELEMETRY_F(R, slide_corners, kRequired));
};

template <>
struct Schema<SessionBalance> {
  using R = SessionBalance;
  static constexpr std::string_view name = "SessionBalance";
  // Pulls the other result schemas together; the elements of observations come from
  // coaching_json.h and the tier's codec from balance_enums_json.h. Only the trace points stay
  // outside, since serialize_balance_traces writes them as a separate member.
  static constexpr auto fields = field_list(
      TELEMETRY_F(R, tier, kRequired), TELEMETRY_F(R, unavailable_reason, kOptional),
      TELEMETRY_F(R, yaw_rejected, kOptional),
      TELEMETRY_F(R, steering_unavailable_reason, kOptional), TELEMETRY_F(R, baseline, kOptional),
      TELEMETRY_F(R, yaw_fit, kOptional), TELEMETRY_F(R, excluded_laps, kRequired),
      TELEMETRY_F(R, corners, kRequired), TELEMETRY_F(R, summary, kRequired),
      TELEMETRY_F(R, observations, kRequired), TELEMETRY_F(R, corner_set_hash, kRequired));
};

template <>
struct Schema<BalanceTracePoint> {
  using R = BalanceTracePoint;
  static constexpr std::string_view name = "BalanceTracePoint";
  // Either value can be absent on its own, which lets a trace keep one point per sample even where
  // nothing could be computed.
  static constexpr auto fields =
      field_list(TELEMETRY_F(R, d, kRequired), TELEMETRY_F(R, index_pct, kOptional),
                 TELEMETRY_F(R, sideslip_deg, kOptional));
};

#undef TELEMETRY_F

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_BALANCE_BALANCE_RESULT_JSON_RECORDS(X) \
  X(BalanceBin)                                                   \
  X(BalanceBaseline)                                              \
  X(GlitchDrops)                                                  \
  X(YawFit)                                                       \
  X(BalanceLapExclusion)                                          \
  X(BalanceLapWindow)                                             \
  X(BalancePhaseLap)                                              \
  X(SlideEvent)                                                   \
  X(BalancePhaseSummary)                                          \
  X(CornerBalance)                                                \
  X(BalancePhaseRef)                                              \
  X(BalanceSessionSummary)                                        \
  X(SessionBalance)                                               \
  X(BalanceTracePoint)
// Every record with a schema above needs its line in the list. I8Codec is not in it because it is
// a codec for a single field, and BalanceTraces is not because it is an alias of a keyed map with
// no schema of its own.
TELEMETRY_ANALYSIS_BALANCE_BALANCE_RESULT_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json

namespace telemetry {

// The member "session" of the result object the caller has opened.
void serialize_session_balance(json::Writer& w, std::string_view key,
                               const SessionBalance& session);

// The member "traces".
void serialize_balance_traces(json::Writer& w, std::string_view key, const BalanceTraces& traces);

}  // namespace telemetry
