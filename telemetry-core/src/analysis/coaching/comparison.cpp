/*
 * Compares a lap with a reference lap corner by corner and zone by zone, and turns the differences
 * into coaching insights. compare_lap_analyses pairs corners and braking zones by position,
 * computes deltas as compared minus reference, and hands the corner pairs to
 * coaching_insight_texts, which collects insights from several rules before it fills in turn
 * references, priorities and confidence. Deltas and pairs are parallel lists: entry i of one must
 * belong to entry i of the other. corner_noise_levels supplies the lap-to-lap scatter that raises
 * the rule thresholds, and robust_turn_centre gives a typical value for one turn.
 */
#include "telemetry/analysis/coaching/comparison.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "analysis/coaching/comparison_internal.h"
#include "telemetry/analysis/coaching/braking_move.h"
#include "telemetry/analysis/coaching/evidence.h"
#include "telemetry/analysis/coaching/insights.h"
#include "telemetry/analysis/corners/alignment.h"
#include "telemetry/math/statistics.h"
#include "telemetry/math/units.h"
#include "util/text.h"

namespace telemetry {

namespace {

// The larger of two values where one that is not a number loses.
double nan_max(double a, double b) { return std::fmax(a, b); }

// Allows 2 % of the lap, such as 60 m on a 3000 m lap, but never less than kPairToleranceM, which
// is also the answer when the lap length is unknown or invalid.
double braking_pairing_tolerance(double lap_length) {
  if (std::isfinite(lap_length) && lap_length > 0.0)
    return std::max(0.02 * lap_length, kPairToleranceM);
  return kPairToleranceM;
}

// Folds missing and non-finite values into one empty case, so callers need a single check before
// doing arithmetic.
std::optional<double> present_finite(const std::optional<double>& v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

// The distance covered in one sample at the larger of two speeds (mph).
double one_sample_distance(double reference_mph, double compared_mph, double interval_s) {
  // One speed that is not a number is ignored in favour of the other. If the product is still not
  // finite the result is 0, which means the sampling does not widen a threshold. At 100 mph and
  // 0.1 s it is about 4.5 m.
  const double product = nan_max(compared_mph, reference_mph) * kMpsPerMph * interval_s;
  if (!std::isfinite(product)) return 0.0;
  return std::max(product, 0.0);
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return std::string_view(s).starts_with(prefix);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty match would be found
// forever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Starts an insight with the identity of the corner as stored in the delta, which is that of the
// reference corner. The rules fill in the rest.
CoachingInsight rule_insight(const CornerComparisonDelta& d) {
  CoachingInsight i;
  i.corner_number = d.corner_number;
  i.turn_label = d.turn_label;
  i.turn_ref = d.turn_ref;
  return i;
}

std::optional<double> trail_pct(const CornerCoachingOutput& c) {
  if (!c.trail_braking) return std::nullopt;
  return c.trail_braking->corner_brake_percentage;
}

std::optional<double> braking_start(const CornerCoachingOutput& c) {
  if (!c.braking) return std::nullopt;
  return c.braking->start_distance;
}

// The five threshold rules of one corner pair, in order.
void append_rule_insights(std::vector<CoachingInsight>& out, const CornerCoachingOutput& r,
                          const CornerCoachingOutput& c, const CornerComparisonDelta& d,
                          const InsightContext& ctx) {
  // Each threshold is the larger of a fixed floor and 1.5 times this corner's usual scatter, so a
  // corner driven unevenly needs a bigger difference. A throttle scatter of 0.2 s raises the limit
  // from 0.15 s to 0.3 s. fmax ignores a noise value that is not a number and falls back to the
  // floor.
  CornerNoise noise;
  if (auto it = ctx.corner_noise.find(d.corner_number); it != ctx.corner_noise.end())
    noise = it->second;
  const double t_throttle = std::fmax(1.5 * noise.time_to_throttle_s, 0.15);
  const double t_speed = std::fmax(1.5 * noise.apex_speed_mph, 2.0);
  const double s_apex = one_sample_distance(r.apex_speed, c.apex_speed, ctx.sample_interval_s);
  // Positions cannot be resolved finer than one sample, so the two distance thresholds also grow
  // with speed and sample interval. At 120 mph and 0.1 s a sample covers about 5.4 m, more than
  // the 5 m floor for the braking point.
  const double t_position = std::fmax(std::fmax(1.5 * noise.apex_position_m, 2.0), s_apex);
  const double s_brake = (r.braking && c.braking)
                             ? one_sample_distance(r.braking->entry_speed, c.braking->entry_speed,
                                                   ctx.sample_interval_s)
                             : 0.0;
  const double t_braking = std::fmax(std::fmax(1.5 * noise.braking_point_m, 5.0), s_brake);
  const double t_overlap = std::fmax(1.5 * noise.trail_braking_pct, 20.0);
  const std::string label = turn_display_label(r);
  const std::uint32_t n = d.corner_number;

  // A positive delta means the compared lap took longer to reach full throttle. The rules for
  // throttle, minimum speed, slowest point and braking point look in one direction; the opposite
  // difference gives no insight.
  if (d.time_to_throttle_delta && *d.time_to_throttle_delta > t_throttle) {
    CoachingInsight i = rule_insight(d);
    i.id = cat("throttle_earlier_t", n);
    i.category = InsightCategory::ThrottleApplication;
    i.kind = InsightKind::FullThrottleDelay;
    i.severity = InsightSeverity::Opportunity;
    i.title = "Throttle-pickup difference";
    i.description =
        cat("Reference reaches full throttle ", fixed_decimals(*d.time_to_throttle_delta, 2),
            "s sooner after the minimum-speed point in ", label, ".");
    i.confidence = 0.85;
    i.location = c.track_out_point;
    i.metric_name = "time_to_throttle";
    i.metric_value = c.time_to_full_throttle;
    i.metric_reference = r.time_to_full_throttle;
    out.push_back(std::move(i));
  }
  // Computed as reference minus compared, the reverse of max_lateral_g_delta, so a positive gap
  // means the reference cornered harder. Both the gap and the lower minimum speed are needed,
  // because lower speed alone does not show unused grip.
  const double lat_g_gap = r.max_lateral_g - c.max_lateral_g;
  if (lat_g_gap > 0.15 && d.apex_speed_delta < -t_speed) {
    CoachingInsight i = rule_insight(d);
    i.id = cat("apex_speed_t", n);
    i.category = InsightCategory::ApexSpeed;
    i.kind = InsightKind::MinimumSpeed;
    i.severity = InsightSeverity::Opportunity;
    i.title = "Minimum-speed difference";
    i.description = cat("Reference has a ", fixed_decimals(std::abs(d.apex_speed_delta), 0),
                        " mph higher minimum speed in ", label, " with ",
                        fixed_decimals(lat_g_gap, 2), "G higher lateral load.");
    i.confidence = 0.7;
    i.location = c.apex_point;
    i.metric_name = "apex_speed_mph";
    i.metric_value = c.apex_speed;
    i.metric_reference = r.apex_speed;
    out.push_back(std::move(i));
  }
  // Fires when the compared lap reaches its slowest point earlier than the reference and also
  // leaves the corner more than 2 mph slower. An earlier slowest point without that loss is not
  // reported.
  if (d.apex_position_delta < -t_position && d.exit_speed_delta < -2.0) {
    CoachingInsight i = rule_insight(d);
    i.id = cat("late_apex_t", n);
    i.category = InsightCategory::ApexPosition;
    i.kind = InsightKind::SlowestPoint;
    i.severity = InsightSeverity::Opportunity;
    i.title = "Minimum-speed position difference";
    i.description =
        cat("Reference reaches minimum speed ", fixed_decimals(std::abs(d.apex_position_delta), 0),
            "m later in ", label, " with ", fixed_decimals(std::abs(d.exit_speed_delta), 0),
            " mph higher exit speed.");
    i.confidence = 0.65;
    i.location = c.apex_point;
    i.metric_name = "apex_position";
    i.metric_value = c.apex_distance;
    i.metric_reference = r.apex_distance;
    out.push_back(std::move(i));
  }
  // This rule works in both directions, with its own id, severity and confidence for each. The
  // threshold is at least 20 percentage points: an overlap of 45 % against 20 % gives 25 and is
  // reported as excess.
  if (d.trail_braking_delta) {
    const double tb = *d.trail_braking_delta;
    const bool more = tb > t_overlap;
    const bool less = !more && tb < -t_overlap;
    if (more || less) {
      CoachingInsight i = rule_insight(d);
      i.category = InsightCategory::TrailBraking;
      i.kind = InsightKind::BrakeOverlap;
      i.title = "Brake-release difference";
      if (more) {
        i.id = cat("trail_braking_excess_t", n);
        i.severity = InsightSeverity::Warning;
        i.description = cat("Brake overlaps ", fixed_decimals(tb, 0), " percentage points more of ",
                            label, " than on the reference.");
        i.confidence = 0.75;
      } else {
        i.id = cat("trail_braking_missing_t", n);
        i.severity = InsightSeverity::Opportunity;
        i.description = cat("Reference brake overlaps ", fixed_decimals(std::abs(tb), 0),
                            " percentage points more of ", label, ".");
        i.confidence = 0.7;
      }
      i.location = c.turn_in_point;
      i.metric_name = "trail_brake_percent";
      i.metric_value = trail_pct(c);
      i.metric_reference = trail_pct(r);
      out.push_back(std::move(i));
    }
  }
  // A negative delta means the compared lap braked earlier on the track. It exists only if both
  // corners have a braking zone, the same condition under which the one-sample distance was
  // computed.
  if (d.braking_point_delta && *d.braking_point_delta < -t_braking) {
    CoachingInsight i = rule_insight(d);
    i.id = cat("braking_early_t", n);
    i.category = InsightCategory::BrakingPoint;
    i.kind = InsightKind::BrakingPoint;
    i.severity = InsightSeverity::Opportunity;
    i.title = "Braking-point difference";
    i.description =
        cat("Reference starts braking ", fixed_decimals(std::abs(*d.braking_point_delta), 0),
            "m later into ", label, ".");
    i.confidence = 0.8;
    if (c.braking) i.location = c.braking->brake_start_point;
    i.metric_name = "braking_distance";
    i.metric_value = braking_start(c);
    i.metric_reference = braking_start(r);
    out.push_back(std::move(i));
  }
}

}  // namespace

// Returns pointers into the two spans, not copies, so the corner lists must outlive the pairs and
// must not be resized meanwhile. A corner the alignment leaves unmatched does not appear in the
// result.
std::vector<CornerPair> pair_corners(std::span<const CornerCoachingOutput> reference,
                                     std::span<const CornerCoachingOutput> compared,
                                     double lap_length_m) {
  std::vector<CornerSequenceKey> a, b;
  a.reserve(reference.size());
  b.reserve(compared.size());
  // The keys are built in input order, which is what lets the index pairs from the alignment point
  // back into the original spans.
  for (const auto& r : reference) a.push_back({r.turn_ref, r.apex_distance});
  for (const auto& c : compared) b.push_back({c.turn_ref, c.apex_distance});
  std::vector<CornerPair> out;
  for (const auto& [i, j] :
       align_corner_sequences(a, b, lap_length_m, pairing_tolerance(lap_length_m))) {
    out.emplace_back(&reference[i], &compared[j]);
  }
  return out;
}

// Optional deltas stay empty when either corner lacks the measurement, so a rule can tell no data
// from no difference. Identity and priority are taken from the reference corner.
CornerComparisonDelta corner_comparison_delta(const CornerCoachingOutput& r,
                                              const CornerCoachingOutput& c, double lap_length_m) {
  CornerComparisonDelta d;
  d.corner_number = r.corner_number;
  d.turn_label = r.turn_label;
  d.turn_ref = r.turn_ref;
  d.entry_speed_delta = c.entry_speed - r.entry_speed;
  d.apex_speed_delta = c.apex_speed - r.apex_speed;
  d.exit_speed_delta = c.exit_speed - r.exit_speed;
  if (r.braking && c.braking) {
    // Differences of track distance are wrapped, so points on either side of the start line
    // compare correctly: 10 m against 2990 m on a 3000 m lap is +20 m, not -2980 m.
    d.braking_point_delta = wrap_lap_distance_delta(
        c.braking->start_distance - r.braking->start_distance, lap_length_m);
    d.peak_braking_g_delta = c.braking->peak_deceleration_g - r.braking->peak_deceleration_g;
  }
  if (r.turn_in_point && c.turn_in_point) {
    d.turn_in_delta = wrap_lap_distance_delta(c.turn_in_point->distance - r.turn_in_point->distance,
                                              lap_length_m);
  }
  d.apex_position_delta = wrap_lap_distance_delta(c.apex_distance - r.apex_distance, lap_length_m);
  d.corner_time_delta = c.corner_time_sec - r.corner_time_sec;
  // The times are subtracted only if both were obtained the same way. An inferred throttle time
  // against a measured one would mix two different quantities, so the delta stays empty.
  if (r.time_to_full_throttle && c.time_to_full_throttle &&
      r.throttle_inferred == c.throttle_inferred) {
    d.time_to_throttle_delta = *c.time_to_full_throttle - *r.time_to_full_throttle;
  }
  d.max_lateral_g_delta = c.max_lateral_g - r.max_lateral_g;
  if (r.trail_braking && c.trail_braking) {
    d.trail_braking_delta =
        c.trail_braking->corner_brake_percentage - r.trail_braking->corner_brake_percentage;
  }
  d.corner_priority = r.corner_priority;
  return d;
}

// Writes one delta per pair in the same order, which coaching_insight_texts relies on when it
// reads both lists with one index. The pointers in the pairs must not be null.
std::vector<CornerComparisonDelta> corner_deltas(std::span<const CornerPair> pairs,
                                                 double lap_length_m) {
  std::vector<CornerComparisonDelta> out;
  out.reserve(pairs.size());
  for (const auto& [r, c] : pairs) out.push_back(corner_comparison_delta(*r, *c, lap_length_m));
  return out;
}

std::vector<CornerComparisonDelta> corner_comparison_deltas(const LapCoachingOutput& reference,
                                                            const LapCoachingOutput& compared) {
  // The reference lap's track length is used for both laps, so pairing and wrapping share one
  // scale.
  const double lap_length = reference.track_length;
  const auto pairs = pair_corners(reference.corners, compared.corners, lap_length);
  return corner_deltas(pairs, lap_length);
}

// Corners and braking zones are handled separately: a zone is compared here even if it belongs to
// no corner, while zones attached to corners are compared again in coaching_insight_texts. The
// results differ in their id suffix, _z here and _c there.
LapComparisonOutput compare_lap_analyses(const LapCoachingOutput& reference,
                                         const LapCoachingOutput& compared,
                                         const CornerNoiseTable& noise) {
  const double lap_length = reference.track_length;
  LapComparisonOutput out;
  out.reference_lap = reference.lap_number;
  out.comparison_lap = compared.lap_number;
  // Lap times come from outside: the difference saturates rather than wraps.
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(compared.lap_time_ms, reference.lap_time_ms, &diff)) {
    // After an overflow diff holds the wrapped value, whose sign is misleading, so the direction
    // is decided by comparing the inputs.
    diff = compared.lap_time_ms < reference.lap_time_ms ? INT64_MIN : INT64_MAX;
  }
  out.total_time_delta_ms = diff;

  const auto pairs = pair_corners(reference.corners, compared.corners, lap_length);
  out.corner_deltas = corner_deltas(pairs, lap_length);

  std::vector<CornerSequenceKey> za, yb;
  // Braking zones have no turn reference, so the key carries nothing but the start distance for
  // the alignment to work with.
  for (const auto& z : reference.braking_zones) za.push_back({std::nullopt, z.start_distance});
  for (const auto& y : compared.braking_zones) yb.push_back({std::nullopt, y.start_distance});
  std::vector<CoachingInsight> braking_insights;
  for (const auto& [i, j] :
       align_corner_sequences(za, yb, lap_length, braking_pairing_tolerance(lap_length))) {
    const auto& z = reference.braking_zones[i];
    const auto& y = compared.braking_zones[j];
    // Classified once and used for both the insight and the delta record, so the text and the
    // numbers cannot disagree.
    const BrakingMoveClassification m = classify_braking_move(z, y, lap_length);
    // If either lap has no brake pressure data the insight is marked as estimated and its
    // confidence drops from 0.5 to 0.4.
    const bool thin = !(z.has_pressure_data && y.has_pressure_data);
    // No corner number is passed, so the id is built from the reference zone's id, while the
    // location is where the compared lap began to brake.
    if (auto insight = braking_move_insight(m, z.zone_id, std::nullopt, std::nullopt,
                                            y.brake_start_point, thin)) {
      if (thin) insight->confidence *= 0.8;
      braking_insights.push_back(std::move(*insight));
    }
    // A record is stored for each matched pair of zones, including those without a move or with
    // thin evidence; only the insight above is conditional.
    BrakingComparisonDelta bd;
    bd.zone_id = z.zone_id;
    bd.start_distance_delta = m.evidence.start_distance_delta;
    bd.end_distance_delta = m.evidence.end_distance_delta;
    bd.entry_speed_delta = y.entry_speed - z.entry_speed;
    bd.min_speed_delta = y.min_speed - z.min_speed;
    bd.peak_decel_delta = m.evidence.peak_decel_delta;
    bd.duration_delta = m.evidence.duration_delta;
    bd.release_distance_delta = m.evidence.release_distance_delta;
    bd.move_classification = m;
    out.braking_deltas.push_back(std::move(bd));
  }

  InsightContext ctx;
  ctx.corner_noise = noise;
  ctx.reference_lap_time_ms = reference.lap_time_ms;
  ctx.comparison_lap_time_ms = compared.lap_time_ms;
  // The coarser interval of the two laps counts. A missing interval becomes 0, and if both are
  // missing the thresholds are not widened by sampling.
  ctx.sample_interval_s = nan_max(compared.sample_interval_sec.value_or(0.0),
                                  reference.sample_interval_sec.value_or(0.0));
  ctx.lap_length_m = lap_length;
  ctx.phase_evidence = true;
  out.insights = coaching_insight_texts(pairs, out.corner_deltas, ctx);
  // Added after coaching_insight_texts has sorted its list and marked the focus, so zone insights
  // follow the corner insights, keep their track order as aligned and take no part in either step.
  for (auto& i : braking_insights) out.insights.push_back(std::move(i));
  return out;
}

// Works in passes over one list: first the rules add insights, then turn references, phase
// evidence, priorities and estimated flags are filled in, and finally the list is sorted. The
// later passes look up data by turn reference or corner number, so they have to run after the
// identity of each insight is settled.
std::vector<CoachingInsight> coaching_insight_texts(std::span<const CornerPair> pairs,
                                                    std::span<const CornerComparisonDelta> deltas,
                                                    const InsightContext& ctx) {
  // Lists of unequal length are cut to the shorter one, so no index runs past the end of either.
  const std::size_t count = std::min(pairs.size(), deltas.size());
  pairs = pairs.first(count);
  deltas = deltas.first(count);
  std::vector<CoachingInsight> out =
      turn_in_pace_insights(pairs, deltas, ctx.reference_lap_time_ms, ctx.comparison_lap_time_ms);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& r = *pairs[i].first;
    const auto& c = *pairs[i].second;
    const auto& d = deltas[i];
    append_rule_insights(out, r, c, d, ctx);
    if (auto s = turn_in_shift_insight(r, c, d)) out.push_back(std::move(*s));
    if (auto s = turn_in_rate_insight(r, c, d)) out.push_back(std::move(*s));
    if (r.braking && c.braking) {
      const auto m = classify_braking_move(*r.braking, *c.braking, ctx.lap_length_m);
      // The corner number is always passed, so the id ends in _c and the zone id goes unused. The
      // false for estimated is provisional; the pass over categories below sets the final flag.
      if (auto s = braking_move_insight(m, c.braking->zone_id, d.corner_number, d.turn_label,
                                        c.braking->brake_start_point, false)) {
        out.push_back(std::move(*s));
      }
    }
  }
  // Turn references from the reference corner of the same number.
  for (auto& insight : out) {
    // An insight that already has a turn reference keeps it, and one without a corner number
    // cannot be looked up.
    if (insight.turn_ref || !insight.corner_number) continue;
    for (const auto& [r, c] : pairs) {
      if (r->corner_number == *insight.corner_number) {
        insight.turn_ref = r->turn_ref;
        break;
      }
    }
  }
  // Phase evidence for the threshold rules and the turn-in point.
  for (auto& insight : out) {
    // The selection goes by id prefix, so renaming an id also changes which insights receive the
    // extra sentence. The three prefixes listed here belong to insights whose text is complete
    // when they are created.
    if (starts_with(insight.id, "braking_move_") || starts_with(insight.id, "turn_in_rate_") ||
        starts_with(insight.id, "turn_in_pace_") || !insight.corner_number) {
      continue;
    }
    for (const auto& [r, c] : pairs) {
      if (r->corner_number == *insight.corner_number) {
        curve_context_sentence(insight, *r, *c, ctx.phase_evidence);
        break;
      }
    }
  }
  // These tables are keyed by the reference corner's number. The effective priority wins over the
  // plain one, and a corner with neither gets no entry, so its insights end up without a priority.
  std::map<std::uint32_t, std::uint8_t> priority;
  std::map<std::uint32_t, bool> brake, throttle;
  for (const auto& [r, c] : pairs) {
    if (r->corner_priority_effective) {
      priority[r->corner_number] = *r->corner_priority_effective;
    } else if (r->corner_priority) {
      priority[r->corner_number] = *r->corner_priority;
    }
    // One inferred side is enough to make the comparison an estimate, hence the or over both laps.
    brake[r->corner_number] = r->brake_inferred || c->brake_inferred;
    throttle[r->corner_number] = r->throttle_inferred || c->throttle_inferred;
  }
  // Braking consistency is judged over the lap rather than one corner, so a single inferred corner
  // marks such an insight as estimated.
  const bool any_brake =
      std::any_of(brake.begin(), brake.end(), [](const auto& e) { return e.second; });
  for (auto& insight : out) {
    // The turn reference is tried first, against both sides of each pair, and the corner number is
    // the fallback. This matters for insights that carry the compared lap's numbering, because the
    // tables use the reference's.
    std::optional<std::uint32_t> corner;
    if (insight.turn_ref) {
      for (const auto& [r, c] : pairs) {
        if ((r->turn_ref && *r->turn_ref == *insight.turn_ref) ||
            (c->turn_ref && *c->turn_ref == *insight.turn_ref)) {
          corner = r->corner_number;
          break;
        }
      }
    }
    if (!corner) corner = insight.corner_number;
    // Drops a priority set when the insight was created, such as the one from the faster lap in
    // turn_in_pace_insights, so that the table is the only source.
    insight.corner_priority.reset();
    if (corner) {
      if (auto it = priority.find(*corner); it != priority.end())
        insight.corner_priority = it->second;
    }
    // This insight has already set its own estimated flag and lowered confidence according to the
    // steering data. The default case below would clear the flag.
    if (starts_with(insight.id, "turn_in_rate_")) continue;
    // Unknown corners and corners missing from the table count as measured, not as estimated.
    auto entry = [&](const std::map<std::uint32_t, bool>& table) {
      if (!corner) return false;
      auto it = table.find(*corner);
      return it != table.end() && it->second;
    };
    switch (insight.category) {
      case InsightCategory::BrakingConsistency:
        insight.estimated = any_brake;
        break;
      case InsightCategory::BrakingPoint:
      case InsightCategory::TrailBraking:
        insight.estimated = entry(brake);
        break;
      case InsightCategory::ThrottleApplication:
        insight.estimated = entry(throttle);
        // An inferred throttle shows when the car began to accelerate rather than the pedal
        // itself, so title, text and metric name are changed to say so. The replaced phrase must
        // match the wording in append_rule_insights exactly, or the description stays as it was.
        // The id is not changed.
        if (insight.estimated) {
          insight.title = "Acceleration-pickup difference";
          replace_all(insight.description, "reaches full throttle", "shows acceleration pickup");
          insight.metric_name = "time_to_acceleration_pickup";
        }
        break;
      default:
        insight.estimated = false;
        break;
    }
    // The reduction applies on top of the rule's own confidence; an inferred throttle insight goes
    // from 0.85 to 0.68.
    if (insight.estimated) insight.confidence *= 0.8;
  }
  // Runs last because priority, confidence and the estimated flag have just been rewritten, and
  // sorting and focus marking should see the final values.
  sort_insights(out);
  mark_focus_insight(out);
  return out;
}

// Measures how much each corner varies across several laps. Each inner list holds one lap's
// deltas; for each corner number the values of all laps are pooled per metric and reduced to a
// robust sigma. append_rule_insights later multiplies that sigma by 1.5.
CornerNoiseTable corner_noise_levels(std::span<const std::vector<CornerComparisonDelta>> per_lap) {
  std::vector<std::uint32_t> corners;
  for (const auto& list : per_lap) {
    for (const auto& d : list) corners.push_back(d.corner_number);
  }
  std::sort(corners.begin(), corners.end());
  // unique removes only adjacent duplicates, so it depends on the sort before it.
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  CornerNoiseTable out;
  std::vector<double> values;
  for (const std::uint32_t c : corners) {
    // Takes a small accessor that returns an optional, so plain and optional fields share one
    // path. The values buffer is shared between calls and must be cleared first, or one metric
    // would leak into the next.
    auto sigma_of = [&](auto member) {
      values.clear();
      for (const auto& list : per_lap) {
        for (const auto& d : list) {
          if (d.corner_number != c) continue;
          const std::optional<double> v = member(d);
          if (v && std::isfinite(*v)) values.push_back(*v);
        }
      }
      // Without a usable estimate the scatter is 0, which leaves the fixed floors of the rules in
      // force.
      const auto s = robust_median_sigma(values);
      return s ? s->sigma : 0.0;
    };
    CornerNoise noise;
    noise.apex_position_m = sigma_of(
        [](const CornerComparisonDelta& d) { return std::optional(d.apex_position_delta); });
    noise.braking_point_m =
        sigma_of([](const CornerComparisonDelta& d) { return d.braking_point_delta; });
    noise.apex_speed_mph =
        sigma_of([](const CornerComparisonDelta& d) { return std::optional(d.apex_speed_delta); });
    noise.time_to_throttle_s =
        sigma_of([](const CornerComparisonDelta& d) { return d.time_to_throttle_delta; });
    noise.trail_braking_pct =
        sigma_of([](const CornerComparisonDelta& d) { return d.trail_braking_delta; });
    out.emplace(c, noise);
  }
  return out;
}

// Looks for corners where the faster lap arrives with more speed but turns in at nearly the same
// point, so that less time is left between turn-in and apex. The faster lap can be either one, and
// the text changes with it.
std::vector<CoachingInsight> turn_in_pace_insights(std::span<const CornerPair> pairs,
                                                   std::span<const CornerComparisonDelta> deltas,
                                                   std::int64_t reference_ms,
                                                   std::int64_t comparison_ms) {
  std::vector<CoachingInsight> out;
  const double ref_t = static_cast<double>(reference_ms);
  const double cmp_t = static_cast<double>(comparison_ms);
  // The laps differ in pace when the gap is at least 1 % of the slower lap: 100.0 s against 98.9 s
  // counts, 99.5 s does not. Both times must be positive, which also keeps the division valid.
  const bool pace_differs =
      reference_ms > 0 && comparison_ms > 0 &&
      (std::max(ref_t, cmp_t) - std::min(ref_t, cmp_t)) / std::max(ref_t, cmp_t) >= 0.01;
  const std::size_t count = std::min(pairs.size(), deltas.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& r = *pairs[i].first;
    const auto& c = *pairs[i].second;
    const auto& d = deltas[i];
    // With a clear pace difference the lap times decide which side is faster, even in a corner
    // where the other lap was quicker. Otherwise the corner times decide.
    const bool this_faster =
        pace_differs ? comparison_ms < reference_ms : d.corner_time_delta < 0.0;
    const CornerCoachingOutput& f = this_faster ? c : r;
    const CornerCoachingOutput& s = this_faster ? r : c;
    // The deltas are compared minus reference; multiplying by sign turns them into faster minus
    // slower, so the checks below need no second version.
    const double sign = this_faster ? 1.0 : -1.0;
    // For laps of similar pace the corner itself must differ by 0.1 s. fmax turns a difference
    // that is not a number into 0, so such a corner is skipped.
    if (!pace_differs && !(std::fmax(s.corner_time_sec - f.corner_time_sec, 0.0) >= 0.1)) continue;
    const auto h_lead = present_finite(s.turn_in_lead_time_sec);
    const auto o_lead = present_finite(f.turn_in_lead_time_sec);
    if (!h_lead || !o_lead) continue;
    // h is the time from turn-in to apex on the slower lap and o the one on the faster lap, so h -
    // o is the lead time lost.
    const double h = *h_lead, o = *o_lead;
    const double u = d.entry_speed_delta * sign;
    // All three conditions must hold: at least 1 mph more entry speed, at least 0.05 s less lead
    // time, and turn-in points no more than 3 m apart. The comparisons are written negated so that
    // a value that is not a number fails them.
    if (!(std::isfinite(u) && u >= 1.0)) continue;
    if (!(std::isfinite(h - o) && h - o >= 0.05)) continue;
    const auto turn_in = present_finite(d.turn_in_delta);
    if (!turn_in || !(std::abs(*turn_in) <= 3.0)) continue;
    const double k = std::abs(*turn_in);
    // Seen from the faster lap, p is how many metres later its slowest point came and q how much
    // exit speed it lost, both positive when things got worse.
    const double p = d.apex_position_delta * sign;
    const double q = -d.exit_speed_delta * sign;
    const std::string label = turn_display_label(f);
    CoachingInsight ins;
    // There are three texts: the reference is faster, this lap is faster and pays for it, or this
    // lap is faster without a visible cost. Only the second, which needs p of at least 2 m
    // together with q of at least 1 mph, gets the higher confidence.
    if (!this_faster) {
      ins.title = "Reference carried more entry speed to the same turn-in";
      ins.description = cat(
          "At ", label, " the reference lap carried about ", fixed_decimals(u, 0),
          " mph more into the corner than this lap, with its turn-in point within ",
          fixed_decimals(k, 0), " m of yours, so its time from turn-in to apex was ",
          fixed_decimals(o, 2), "s against your ", fixed_decimals(h, 2),
          "s. Arriving faster at the same point leaves less time to turn \xE2\x80\x94 something to "
          "keep in mind as you add entry speed here.");
      ins.confidence = 0.5;
    } else if (std::isfinite(p) && p >= 2.0 && std::isfinite(q) && q >= 1.0) {
      ins.title = "Turn-in now late for your faster pace";
      ins.description = cat(
          "At ", label, " you now carry about ", fixed_decimals(u, 0),
          " mph more into the corner, but your turn-in point held within ", fixed_decimals(k, 0),
          " m, so the time from turn-in to apex fell from ", fixed_decimals(h, 2), "s to ",
          fixed_decimals(o, 2), "s. On this lap the apex came about ", fixed_decimals(p, 0),
          " m later and exit speed was about ", fixed_decimals(q, 0),
          " mph lower than the reference \xE2\x80\x94 the turn-in that worked at the old pace is "
          "arriving late for the new one.");
      ins.confidence = 0.6;
    } else {
      ins.title = "Faster entry, same turn-in point";
      ins.description = cat(
          "At ", label, " you now carry about ", fixed_decimals(u, 0),
          " mph more into the corner, but your turn-in point held within ", fixed_decimals(k, 0),
          " m. Because you reach it sooner, the time from turn-in to apex dropped from ",
          fixed_decimals(h, 2), "s to ", fixed_decimals(o, 2),
          "s \xE2\x80\x94 the turn-in that worked at the old pace gives you less lead now. "
          "Something to watch: the apex and exit held up here, so it has not cost you yet.");
      ins.confidence = 0.5;
    }
    // Identity and location come from the faster lap's corner, which is the compared one when this
    // lap is faster.
    ins.id = cat("turn_in_pace_t", f.corner_number);
    ins.category = InsightCategory::EntrySpeed;
    ins.severity = InsightSeverity::Neutral;
    ins.turn_ref = f.turn_ref;
    ins.turn_label = f.turn_label;
    ins.corner_number = f.corner_number;
    ins.corner_priority = f.corner_priority;
    ins.location = f.turn_in_point;
    ins.metric_name = "turn_in_lead_time_sec";
    // The value belongs to the faster lap and the reference value to the slower one, whichever of
    // them is the reference lap.
    ins.metric_value = o;
    ins.metric_reference = h;
    out.push_back(std::move(ins));
  }
  return out;
}

// Reports a turn-in that is early or quick, or late or slow, but only if the corner also shows a
// cost. Without a usable turn-in shift there is no insight, even if steering rates are available.
std::optional<CoachingInsight> turn_in_rate_insight(const CornerCoachingOutput& r,
                                                    const CornerCoachingOutput& c,
                                                    const CornerComparisonDelta& d) {
  const auto turn_in = present_finite(d.turn_in_delta);
  if (!turn_in) return std::nullopt;
  const double in = *turn_in;
  const auto r_rate = present_finite(r.turn_in_steering_rate);
  const auto c_rate = present_finite(c.turn_in_steering_rate);
  // Steering rates count only when both laps have steering data and finite rates. Otherwise w is 0
  // and the position of the turn-in decides alone.
  const bool rates = r.turn_in_has_steering_data && c.turn_in_has_steering_data && r_rate && c_rate;
  const double w = rates ? *c_rate - *r_rate : 0.0;
  // A shift of 2 m settles the direction by itself; within that band a rate difference of 15 or
  // more does. Early and late therefore exclude each other: turning in 3 m earlier with slower
  // steering is still early.
  const bool early = in <= -2.0 || (rates && w >= 15.0 && in < 2.0);
  const bool late = in >= 2.0 || (rates && w <= -15.0 && in > -2.0);
  const bool exit_loss = std::isfinite(d.exit_speed_delta) && d.exit_speed_delta <= -2.0;
  const double g_gap = c.max_lateral_g - r.max_lateral_g;
  // Turning in early costs something if the exit is at least 2 mph slower or the compared lap
  // needs over 0.1 g more peak lateral load.
  const bool early_cost = exit_loss || (std::isfinite(c.max_lateral_g) &&
                                        std::isfinite(r.max_lateral_g) && g_gap > 0.1);
  const bool apex_later = std::isfinite(d.apex_position_delta) && d.apex_position_delta >= 2.0;
  const auto throttle = present_finite(d.time_to_throttle_delta);
  // Turning in late costs something if the slowest point comes at least 2 m later or full throttle
  // at least 0.15 s later.
  const bool late_cost = apex_later || (throttle && *throttle >= 0.15);
  const bool is_early = early && early_cost;
  const bool is_late = !is_early && late && late_cost;
  if (!is_early && !is_late) return std::nullopt;

  std::string first;
  if (in >= 2.0) {
    first = cat("turns in ", fixed_decimals(in, 0), "m later");
  } else if (in <= -2.0) {
    first = cat("turns in ", fixed_decimals(std::abs(in), 0), "m earlier");
  } else {
    first = "turns in at a similar point";
  }
  std::string second;
  // A rate difference below 15 either way is left out of the text, so the sentence then speaks of
  // the position alone.
  if (rates) {
    if (w >= 15.0) {
      second = cat(" and winds on the steering ", fixed_decimals(w, 0), "\xC2\xB0/s faster");
    } else if (w <= -15.0) {
      second =
          cat(" and winds on the steering ", fixed_decimals(std::abs(w), 0), "\xC2\xB0/s slower");
    }
  }
  std::string last;
  // Names one cost even when two apply: exit speed goes before lateral load, and the later slowest
  // point before the throttle delay.
  if (is_early) {
    last = exit_loss ? cat("and runs ", fixed_decimals(std::abs(d.exit_speed_delta), 0),
                           " mph lower exit speed")
                     : std::string("and holds more lateral load past the apex");
  } else if (apex_later) {
    last = cat("and the minimum-speed point lands ", fixed_decimals(d.apex_position_delta, 0),
               "m later");
  } else if (d.time_to_throttle_delta) {
    last = cat("and gets to throttle ", fixed_decimals(*d.time_to_throttle_delta, 2), "s later");
  } else {
    last = "and overshoots the slow point";
  }
  const std::string label = turn_display_label(r);
  CoachingInsight ins;
  ins.id = cat("turn_in_rate_t", r.corner_number);
  ins.category = InsightCategory::SteeringSmoothness;
  ins.severity = InsightSeverity::Neutral;
  if (is_early) {
    ins.title = "Turn-in too early or too quick";
    ins.description = cat("Against the reference, this lap ", first, second, " in ", label,
                          ", reaching the slow point ahead of the reference ", last, ".");
    ins.metric_name = "turn_in_rate_early";
  } else {
    ins.title = "Turn-in too late or too slow";
    ins.description = cat("Against the reference, this lap ", first, second, " in ", label,
                          ", overshooting the slow point ", last, ".");
    ins.metric_name = "turn_in_rate_late";
  }
  ins.turn_ref = r.turn_ref;
  ins.turn_label = r.turn_label;
  ins.corner_number = r.corner_number;
  // Falls back to the apex when the compared lap has no turn-in point, so the insight can still be
  // placed on the map.
  ins.location = c.turn_in_point ? c.turn_in_point : c.apex_point;
  ins.metric_value = c.turn_in_steering_rate;
  ins.metric_reference = r.turn_in_steering_rate;
  // Without rates on both laps the finding rests on position alone, so it is less certain and
  // marked as estimated. coaching_insight_texts leaves both values alone.
  ins.confidence = rates ? 0.55 : 0.4;
  ins.estimated = !rates;
  return ins;
}

// Reports a moved turn-in point when the shift is large in metres and in time, and the rest of the
// corner changed with it. Each check that fails ends in no insight.
std::optional<CoachingInsight> turn_in_shift_insight(const CornerCoachingOutput& r,
                                                     const CornerCoachingOutput& c,
                                                     const CornerComparisonDelta& d) {
  const auto shift = present_finite(d.turn_in_delta);
  if (!shift || std::abs(*shift) < 2.0) return std::nullopt;
  const double h = *shift;
  auto usable = [](const CornerCoachingOutput& k) -> std::optional<double> {
    if (k.turn_in && std::isfinite(k.turn_in->turn_in_speed) && k.turn_in->turn_in_speed > 0.0) {
      return k.turn_in->turn_in_speed;
    }
    return std::nullopt;
  };
  // The speed that converts metres to seconds is the reference's at turn-in, then the compared
  // lap's, then the reference's entry speed.
  const double v = usable(r).value_or(usable(c).value_or(r.entry_speed));
  if (!std::isfinite(v)) return std::nullopt;
  const double m = v * kMpsPerMph;
  // Also rejects a zero or negative fallback speed before it is used as a divisor.
  if (!(m > 0.0)) return std::nullopt;
  // The shift must be worth more than 0.08 s at that speed. At 60 mph, about 26.8 m/s, 3 m takes
  // 0.11 s and passes, while 2 m takes 0.07 s and does not.
  if (!(std::abs(h / m) > 0.08)) return std::nullopt;
  const double l = d.apex_position_delta;
  const double k = d.exit_speed_delta;
  // The slowest point must have moved the same way as the turn-in by more than 2 m; a move in the
  // opposite direction is no consequence of the shift. A loss of exit speed above 2 mph counts on
  // its own.
  const bool apex = std::isfinite(l) && ((h > 0.0 && l > 2.0) || (h < 0.0 && l < -2.0));
  const bool exit = std::isfinite(k) && k < -2.0;
  if (!apex && !exit) return std::nullopt;
  const std::string_view word = h > 0.0 ? "later" : "earlier";
  std::string clause;
  if (apex && exit) {
    clause = cat("reaching minimum speed ", fixed_decimals(std::abs(l), 0), "m ", word,
                 " and carrying ", fixed_decimals(std::abs(k), 0), " mph less exit speed");
  } else if (apex) {
    clause = cat("reaching minimum speed ", fixed_decimals(std::abs(l), 0), "m ", word);
  } else {
    clause = cat("carrying ", fixed_decimals(std::abs(k), 0), " mph less exit speed");
  }
  CoachingInsight ins;
  ins.id = cat("turn_in_point_t", d.corner_number);
  ins.category = InsightCategory::ApexPosition;
  ins.severity = InsightSeverity::Opportunity;
  ins.title = h > 0.0 ? "Later turn-in point" : "Earlier turn-in point";
  ins.description = cat("Turning in ", fixed_decimals(std::abs(h), 0), "m ", word,
                        " than the reference in ", turn_display_label(r), ", ", clause, ".");
  ins.corner_number = d.corner_number;
  ins.turn_label = d.turn_label;
  ins.turn_ref = d.turn_ref;
  ins.kind = InsightKind::TurnInPoint;
  ins.location = c.turn_in_point;
  ins.confidence = 0.6;
  ins.metric_name = "turn_in_point";
  // Value and reference are track distances and stay empty for a lap without a turn-in point.
  if (c.turn_in_point) ins.metric_value = c.turn_in_point->distance;
  if (r.turn_in_point) ins.metric_reference = r.turn_in_point->distance;
  return ins;
}

// Pools one metric of one turn from both lists and returns the median. The answer is also 0 when
// no median can be formed, so a caller cannot tell that case from a true centre of 0.
double robust_turn_centre(std::span<const KeyedCornerMetrics> first,
                          std::span<const KeyedCornerMetrics> second, std::int32_t turn_key,
                          CornerMetricField field) {
  std::vector<double> values;
  auto take = [&](std::span<const KeyedCornerMetrics> list) {
    for (const auto& m : list) {
      if (m.turn_key != turn_key) continue;
      std::optional<double> v;
      switch (field) {
        case CornerMetricField::ApexPosition:
          v = m.apex_position_m;
          break;
        case CornerMetricField::BrakingPoint:
          v = m.braking_point_m;
          break;
        case CornerMetricField::ApexSpeed:
          v = m.apex_speed_mph;
          break;
        case CornerMetricField::TimeToThrottle:
          v = m.time_to_throttle_s;
          break;
        case CornerMetricField::TrailBraking:
          v = m.trail_braking_pct;
          break;
      }
      // Missing and non-finite samples are dropped before the statistics, so laps without the
      // metric do not pull the median towards zero.
      if (v && std::isfinite(*v)) values.push_back(*v);
    }
  };
  take(first);
  take(second);
  const auto s = robust_median_sigma(values);
  return s ? s->median : 0.0;
}

}  // namespace telemetry
