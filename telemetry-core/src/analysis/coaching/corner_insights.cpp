/*
 * Builds coaching insights for one corner of one lap, each function returning nothing unless its
 * evidence clears fixed thresholds. Two of them read the lap's samples: one counts steering
 * reversals per second through the corner, the other compares steering load on both sides of the
 * apex. The other two read only the corner row and set its braking overlap or turn-in build
 * against its speed class. The sample-based pair share steering facts that can be computed once
 * per lap and passed in, while their shorter overloads compute these on the spot. The turn-in
 * shape test also silences the past-apex insight when it finds a slow build in a tight corner.
 */
#include "analysis/coaching/corner_insights.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analysis/corners/corners.h"
#include "telemetry/math/units.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {

namespace {

constexpr double kReversalStepDeg = 3.0;
constexpr double kSawingRate = 2.0;  // reversals per second

// Medium yields an empty string, which does not reach a description here: both callers accept only
// hairpin, slow and fast corners before they build their text.
std::string_view class_text(CornerClassification c) {
  switch (c) {
    case CornerClassification::Hairpin:
      return "hairpin";
    case CornerClassification::Slow:
      return "slow corner";
    case CornerClassification::Fast:
      return "fast sweeper";
    case CornerClassification::Medium:
      break;
  }
  return "";
}

bool is_tight(CornerClassification c) {
  return c == CornerClassification::Hairpin || c == CornerClassification::Slow;
}

// Starts an insight with the fields that tie it to its corner. The four builders below begin with
// it and then fill in the rest.
CoachingInsight corner_insight(const CornerCoachingOutput& row) {
  CoachingInsight i;
  i.corner_number = row.corner_number;
  i.turn_label = row.turn_label;
  i.turn_ref = row.turn_ref;
  return i;
}

// Counts direction changes of at least 3 degrees in one pass over the values.
struct ReversalCounter {
  enum class Dir { Undetermined, Up, Down } dir = Dir::Undetermined;
  bool started = false;
  // While a direction is set, q holds the furthest value reached in it, and swings back are
  // measured from there. lo and hi matter only until the first direction is known.
  double q = 0.0, lo = 0.0, hi = 0.0;
  std::size_t count = 0;

  // Values must arrive in driving order. Setting the first direction is not itself a reversal: 0,
  // 5, 0, 5, 0 goes up at the first 5 and then counts three.
  void push(double x) {
    // A non-finite sample is skipped without touching the state, so the values on either side of
    // it are compared directly.
    if (!std::isfinite(x)) return;
    if (!started) {
      started = true;
      lo = hi = x;
    }
    switch (dir) {
      case Dir::Undetermined:
        // Tracking both extremes lets a slow drift set the direction even when no single step
        // reaches 3 degrees: 0, 1, 2, 3 turns Up at the 3.
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        if (x - lo >= kReversalStepDeg) {
          dir = Dir::Up;
          q = x;
        } else if (hi - x >= kReversalStepDeg) {
          dir = Dir::Down;
          q = x;
        }
        break;
      // Rising values carry q along, so the drop is taken from the peak and not from the previous
      // sample. With q at 6, a 3.5 is ignored and a following 3 counts, being 3 degrees below the
      // peak.
      case Dir::Up:
        if (x > q) {
          q = x;
        } else if (std::abs(x - q) >= kReversalStepDeg) {
          ++count;
          dir = Dir::Down;
          q = x;
        }
        break;
      case Dir::Down:
        if (x <= q) {
          q = x;
        } else if (std::abs(x - q) >= kReversalStepDeg) {
          ++count;
          dir = Dir::Up;
          q = x;
        }
        break;
    }
  }
};

// m is the share of the way from turn-in to apex at which steering peaks, between 0 and 1. tight
// tells which of the two cases applied.
struct TurnInShape {
  double m = 0.0;
  bool tight = false;
};

std::optional<TurnInShape> turn_in_shape(const CornerCoachingOutput& row) {
  if (!row.turn_in || row.classification == CornerClassification::Medium) return std::nullopt;
  // An unset priority compares unequal to 2 and is rejected too. The descriptions built from this
  // result speak of a long straight before the corner, so they depend on this filter.
  if (row.corner_priority != std::optional<std::uint8_t>(2)) return std::nullopt;
  const double a = row.apex_distance - row.turn_in->turn_in_distance;
  const double b = row.turn_in->peak_steering_distance - row.turn_in->turn_in_distance;
  // The conditions are written as negated positives so that NaN fails them. The apex must lie
  // after the turn-in, which also keeps the later division away from zero.
  if (!(std::isfinite(a) && a > 0.0)) return std::nullopt;
  if (!(std::isfinite(b) && b >= 0.0)) return std::nullopt;
  // The peak must come before the apex by 5% of the distance or 3 m, whichever is more; the 3 m
  // rule governs below 60 m. For 100 m the peak must lie under 95 m, and for 40 m under 37 m. A
  // turn-in to apex distance of 3 m or less cannot pass, as b is at least 0.
  if (!(b < a - std::max(0.05 * a, 3.0))) return std::nullopt;
  double m = b / a;
  if (!std::isfinite(m)) return std::nullopt;
  m = std::clamp(m, 0.0, 1.0);
  if (is_tight(row.classification) && m >= 0.75) return TurnInShape{m, true};
  if (row.classification == CornerClassification::Fast && m <= 0.35) return TurnInShape{m, false};
  return std::nullopt;
}

// The first of the first n distances at or above x (n when none), and the
// last at or below x (none when none): bisection on sorted distances, a scan
// otherwise.
std::size_t first_at_or_above(std::span<const double> d, double x, bool sorted) {
  // Bisection needs the distances non-decreasing and without NaN, which is what
  // LapSteeringFacts::d_sorted states. Passing true for other data would give a meaningless index.
  if (sorted) {
    return static_cast<std::size_t>(
        std::partition_point(d.begin(), d.end(), [&](double v) { return v < x; }) - d.begin());
  }
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] >= x) return i;
  }
  return d.size();
}

std::optional<std::size_t> last_at_or_below(std::span<const double> d, double x, bool sorted) {
  if (sorted) {
    const auto k = static_cast<std::size_t>(
        std::partition_point(d.begin(), d.end(), [&](double v) { return v <= x; }) - d.begin());
    if (k == 0) return std::nullopt;
    return k - 1;
  }
  // The index is tested before it is decremented, so the unsigned counter stops after 0 without
  // wrapping round.
  for (std::size_t i = d.size(); i-- > 0;) {
    if (d[i] <= x) return i;
  }
  return std::nullopt;
}

}  // namespace

// The result belongs to the lap it was computed from. It must be computed again if the lap's
// steering or distances change, since the searches trust d_sorted without checking.
LapSteeringFacts lap_steering_facts(const LapTelemetryData& lap) {
  LapSteeringFacts f;
  f.centre = estimate_steering_centre_and_sign(lap);
  f.loaded = std::any_of(lap.steering.begin(), lap.steering.end(), [&](double x) {
    return std::isfinite(x) && std::abs((x - f.centre.centre) * f.centre.sign) > 5.0;
  });
  // NaN is ruled out first because it compares false with everything, so is_sorted could accept a
  // list that contains one.
  f.d_sorted = std::none_of(lap.d.begin(), lap.d.end(), [](double x) { return std::isnan(x); }) &&
               std::is_sorted(lap.d.begin(), lap.d.end());
  return f;
}

std::optional<CoachingInsight> steering_corrections_insight(const LapTelemetryData& lap,
                                                            const CornerCoachingOutput& row) {
  return steering_corrections_insight(lap, row, lap_steering_facts(lap));
}

std::optional<CoachingInsight> steering_past_apex_insight(const LapTelemetryData& lap,
                                                          const CornerCoachingOutput& row) {
  return steering_past_apex_insight(lap, row, lap_steering_facts(lap));
}

std::optional<CoachingInsight> steering_corrections_insight(const LapTelemetryData& lap,
                                                            const CornerCoachingOutput& row,
                                                            const LapSteeringFacts& facts) {
  // The three channels may differ in length, and only the samples present in all of them are used.
  const std::size_t n = std::min({lap.t.size(), lap.d.size(), lap.steering.size()});
  if (n == 0 || !std::isfinite(row.entry_distance) || !std::isfinite(row.exit_distance))
    return std::nullopt;
  const std::span<const double> d(lap.d.data(), n);
  auto first_at_or_above = [&](double x) -> std::optional<std::size_t> {
    // The qualified name is needed because the lambda hides the free function of the same name. An
    // index of n means that no sample lies that far along, which becomes an empty result.
    const std::size_t i = telemetry::first_at_or_above(d, x, facts.d_sorted);
    if (i == n) return std::nullopt;
    return i;
  };
  auto last_at_or_below = [&](double x) {
    return telemetry::last_at_or_below(d, x, facts.d_sorted);
  };
  // Index ranges with both ends included, in driving order. A corner across the start line has its
  // entry beyond its exit and gives two: from the entry to the end of the lap, then from the start
  // of the lap to the exit.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (row.entry_distance <= row.exit_distance) {
    const auto i = first_at_or_above(row.entry_distance);
    const auto j = last_at_or_below(row.exit_distance);
    if (!i || !j) return std::nullopt;
    ranges.emplace_back(*i, *j);
  } else {
    if (const auto i = first_at_or_above(row.entry_distance)) ranges.emplace_back(*i, n - 1);
    if (const auto j = last_at_or_below(row.exit_distance)) ranges.emplace_back(0, *j);
  }
  // Drops ranges of a single sample, which span no time, and inverted ones, which arise when no
  // sample lies between entry and exit. This must come before the sums, where e - s is unsigned.
  std::erase_if(ranges, [](const auto& r) { return r.second <= r.first; });
  std::size_t samples = 0;
  double duration_s = 0.0;
  for (const auto& [s, e] : ranges) {
    samples += e - s + 1;
    // Each range adds its own time, so the jump from the lap's end back to its start is left out.
    // The times are in milliseconds.
    duration_s += difference_as_double(lap.t[e], lap.t[s]) / 1000.0;
  }
  if (samples < 7 || !(duration_s > 0.0)) return std::nullopt;
  // One counter runs through both ranges without a reset, so a reversal that straddles the start
  // line is counted.
  ReversalCounter counter;
  for (const auto& [s, e] : ranges) {
    for (std::size_t k = s; k <= e; ++k) counter.push(lap.steering[k]);
  }
  const double r = static_cast<double>(counter.count) / duration_s;
  // Exactly two reversals per second is still accepted as normal; the rate has to exceed it.
  if (!(r > kSawingRate)) return std::nullopt;
  CoachingInsight i = corner_insight(row);
  i.id = cat("steering_sawing_t", row.corner_number);
  i.category = InsightCategory::SteeringSmoothness;
  i.severity = InsightSeverity::Warning;
  i.title = "Steering corrections mid-corner";
  i.description =
      cat("Steering trace shows ", fixed_decimals(r, 1), " corrections/sec through ",
          corner_display_name(row), ". Aim for one smooth input to apex, then steady unwinding.");
  i.location = row.apex_point;
  i.confidence = 0.75;
  i.metric_name = "steering_reversals_per_sec";
  i.metric_value = r;
  i.metric_reference = kSawingRate;
  return i;
}

// Compares the share of the corner spent braking with limits for its speed class: at most 12% in a
// hairpin or slow corner, at least 35% in a fast one, both limits included. Medium corners and
// values between the limits give nothing, as do rows without braking or trail braking data.
std::optional<CoachingInsight> trail_braking_class_insight(const CornerCoachingOutput& row) {
  if (!row.trail_braking || !row.braking) return std::nullopt;
  const double p = row.trail_braking->corner_brake_percentage;
  if (!(std::isfinite(p) && p >= 0.0 && p <= 100.0)) return std::nullopt;
  bool tight;
  if (is_tight(row.classification) && p <= 12.0) {
    tight = true;
  } else if (row.classification == CornerClassification::Fast && p >= 35.0) {
    tight = false;
  } else {
    return std::nullopt;
  }
  // Stays empty unless the centerline's shape supports the advice. Besides adding a sentence, a
  // filled note raises the confidence below.
  std::string_view note;
  if (row.geometry) {
    if (tight && row.geometry->shape == CurveShape::Tightening) {
      note = " The centerline tightens through here, which usually asks for more of it.";
    } else if (!tight && row.geometry->shape == CurveShape::Opening) {
      note = " The centerline opens through here, which usually asks for an earlier release.";
    }
  }
  CoachingInsight i = corner_insight(row);
  i.id = cat("trail_braking_corner_match_t", row.corner_number);
  i.category = InsightCategory::TrailBraking;
  i.severity = InsightSeverity::Neutral;
  const std::string pct = fixed_decimals(p, 0);
  if (tight) {
    i.title = "Light trail braking for a tight corner";
    i.description = cat(
        "Brake overlaps about ", pct, "% of this ", class_text(row.classification),
        ", where tight, slow corners usually reward more trail braking to help the car rotate.",
        note,
        " This is a general observation from the corner's speed class, not a measurement of your "
        "faster laps.");
  } else {
    i.title = "Deep trail braking for a fast corner";
    i.description = cat(
        "Brake overlaps about ", pct, "% of this ", class_text(row.classification),
        ", where fast sweepers usually reward a lighter, earlier release to keep the car settled.",
        note,
        " This is a general observation from the corner's speed class, not a measurement of your "
        "faster laps.");
  }
  i.location = row.turn_in_point;
  // Agreement with the geometry lifts the base from 0.35 to 0.45, and inferred braking takes a
  // fifth off: 0.45 becomes 0.36.
  i.confidence = (note.empty() ? 0.35 : 0.45) * (row.brake_inferred ? 0.8 : 1.0);
  i.metric_name = "trail_brake_corner_overlap_pct";
  i.metric_value = p;
  i.metric_reference = tight ? 12.0 : 35.0;
  i.corner_priority = row.corner_priority;
  i.estimated = row.brake_inferred;
  return i;
}

std::optional<CoachingInsight> turn_in_shape_insight(const CornerCoachingOutput& row) {
  const auto shape = turn_in_shape(row);
  if (!shape) return std::nullopt;
  // Reading turn_in here relies on the check above, since a shape is returned only for rows that
  // have one.
  const bool steering = row.turn_in->has_steering_data;
  CoachingInsight i = corner_insight(row);
  i.id = cat("turn_in_shape_t", row.corner_number);
  i.category = InsightCategory::SteeringSmoothness;
  i.severity = InsightSeverity::Neutral;
  const std::string pct = fixed_decimals(100.0 * shape->m, 0);
  if (shape->tight) {
    i.title = "Gradual turn-in for a tight corner";
    i.description = cat(
        "Coming out of a long straight, the wheel winds on over about ", pct,
        "% of the way to the apex in this ", class_text(row.classification),
        ", a drawn-out build where tight corners usually reward a later, quicker turn-in to get "
        "the "
        "car pointed at the exit. This is a general observation from the corner's speed class, not "
        "a measurement of your faster laps.");
  } else {
    i.title = "Quick turn-in for a fast corner";
    i.description = cat(
        "Coming out of a long straight, the wheel reaches full lock within about ", pct,
        "% of the way to the apex in this ", class_text(row.classification),
        ", an abrupt build where fast sweepers usually reward an earlier, more gradual turn-in to "
        "keep the car settled. This is a general observation from the corner's speed class, not a "
        "measurement of your faster laps.");
  }
  i.location = row.turn_in_point;
  i.confidence = steering ? 0.35 : 0.28;
  i.metric_name = "turn_in_build_fraction";
  i.metric_value = shape->m;
  i.metric_reference = shape->tight ? 0.75 : 0.35;
  // The same value as the row's, because turn_in_shape accepts no other priority.
  i.corner_priority = 2;
  i.estimated = !steering;
  return i;
}

bool tight_turn_in_shape_applies(const CornerCoachingOutput& row) {
  const auto shape = turn_in_shape(row);
  return shape && shape->tight;
}

// Probes the steering load at equal distances before and after the apex. The insight needs more
// load after than before, and either a peak clearly beyond the apex or a load that has hardly
// eased since.
std::optional<CoachingInsight> steering_past_apex_insight(const LapTelemetryData& lap,
                                                          const CornerCoachingOutput& row,
                                                          const LapSteeringFacts& facts) {
  constexpr double kMinLoadDeg = 5.0;
  const auto& s = lap.steering;
  const auto& d = lap.d;
  if (s.empty() || !facts.loaded) return std::nullopt;
  const SteeringCentre sc = facts.centre;
  // One index is used for both channels, so their lengths must match.
  if (d.size() < 10 || d.size() != s.size()) return std::nullopt;
  // Corners that cross the start line are left out, as the index order checked below would not
  // hold for them.
  if (row.entry_distance > row.exit_distance) return std::nullopt;
  const std::size_t count = d.size();
  auto first_at_or_above = [&](double x) {
    const std::size_t i = telemetry::first_at_or_above(d, x, facts.d_sorted);
    // A distance beyond the last sample falls back to that sample.
    return i == count ? count - 1 : i;
  };
  const double turn_sign = row.direction == CornerDirection::Left ? -1.0 : 1.0;
  // Degrees of steering into the corner, positive for left and right turns alike. Steering the
  // other way, a missing sample and a non-finite one all read as 0.
  auto load = [&](std::size_t i) {
    if (i >= s.size() || !std::isfinite(s[i])) return 0.0;
    return std::max(0.0, (s[i] - sc.centre) * sc.sign * turn_sign);
  };
  const std::size_t e = first_at_or_above(row.entry_distance);
  const std::size_t x = first_at_or_above(row.exit_distance);
  const std::size_t k = first_at_or_above(row.apex_distance);
  // Entry, apex and exit must fall on different samples in that order, with at least one sample
  // after the apex.
  if (!(x > e + 2 && e < k && k < x && k + 1 < count)) return std::nullopt;

  double v = 0.0;
  if (k < lap.speed.size() && std::isfinite(lap.speed[k]) && lap.speed[k] > 0.0) {
    v = lap.speed[k];
  } else if (std::isfinite(row.apex_speed) && row.apex_speed > 0.0) {
    v = row.apex_speed;
  } else {
    return std::nullopt;
  }
  const double u = v * kMpsPerMph;
  const double dk = d[k];
  const double before = dk - row.entry_distance;
  const double after = row.exit_distance - dk;
  // The shorter side of the apex limits how far the probes may reach. If one side is NaN the other
  // is used alone.
  const double half =
      std::isnan(before) ? after : (std::isnan(after) ? before : std::min(before, after));
  if (std::isnan(half) || half < 5.0) return std::nullopt;
  // How far beyond the apex a peak must lie to count as late: 0.45 s of travel, but at least 3 m.
  // At 20 m/s that is 9 m.
  const double margin = std::max(0.45 * u, 3.0);

  double peak = 0.0;
  std::size_t p = e;
  for (std::size_t i = e; i <= x; ++i) {
    const double l = load(i);
    // The strict comparison keeps the first sample of a plateau, so a wheel held steady from
    // before the apex does not look like a late peak.
    if (l > peak) {
      peak = l;
      p = i;
    }
  }
  if (std::isinf(peak) || peak < kMinLoadDeg) return std::nullopt;
  const double bp = p < count ? d[p] : 0.0;
  // The probes sit 0.84 s of travel from the apex, at least 5 m, cut to the shorter side so that
  // both stay within the corner. At 20 m/s that is 16.8 m.
  const double w = std::min(half, std::max(0.84 * u, 5.0));
  const double h = load(first_at_or_above(dk + w));
  const double j = load(first_at_or_above(dk - w));
  if (std::isinf(h) || h < kMinLoadDeg) return std::nullopt;
  // A wheel already at 80% of the later load before the apex was turned in good time, so there is
  // nothing to report.
  if (j >= 0.8 * h) return std::nullopt;
  const bool late = bp > dk + margin;
  // Without a late peak the wheel must still hold 85% of the peak and 95% of its load at the apex.
  if (!late && !(h >= 0.85 * peak && h >= 0.95 * load(k))) return std::nullopt;
  // The tight turn-in insight suggests turning in later, while this one hints that the turn-in
  // came late. Without this line one corner could receive both.
  if (tight_turn_in_shape_applies(row)) return std::nullopt;

  // Zero when the peak came at or before the apex sample, which can happen only in the case that
  // is not late.
  const double past = std::isnan(dk) ? bp : std::max(bp, dk) - dk;
  const double pct = peak > 0.0 ? std::min(100.0, std::max(0.0, h / peak * 100.0)) : 0.0;
  const std::string label = corner_display_name(row);
  std::string first;
  if (late) {
    first = cat("On this lap the wheel was still winding on about ", fixed_decimals(past, 0),
                " m (", fixed_decimals(past / u, 1), "s) past the slow point of ", label,
                " \xE2\x80\x94 steering peaked after the apex, not at it.");
  } else {
    first = cat("On this lap the wheel still held about ", fixed_decimals(pct, 0),
                "% of peak steering ", fixed_decimals(w, 0), " m (", fixed_decimals(w / u, 1),
                "s) past the slow point of ", label, ", without unwinding from the apex.");
  }
  CoachingInsight i = corner_insight(row);
  i.id = cat("past_apex_steering_t", row.corner_number);
  i.category = InsightCategory::SteeringSmoothness;
  i.severity = InsightSeverity::Neutral;
  i.title = "Steering still loaded past the slow point";
  i.description = cat(
      first,
      " Steering that keeps loading after the slow point is often associated with a turn-in that "
      "came a touch late. This is an observation from this lap's steering trace alone, not a "
      "measurement against your faster laps.");
  i.location = row.apex_point;
  i.confidence = 0.6;
  i.metric_name = "steering_past_apex_m";
  i.metric_value = past;
  i.metric_reference = 0.0;
  return i;
}

}  // namespace telemetry
