/*
 * Compares a focus metric between a baseline and a current session and returns a verdict.
 * compare_focus first derives the context and any layout mismatch, then has
 * compare_metric_distributions reduce each distribution to a Side and weigh the difference of
 * medians against noise and fixed floors. In Location mode that comparison is the outcome;
 * otherwise the current spread is judged against its target, and the comparison only adds detail
 * and a trend from Welch's test. The test needs the Student t probability, which is computed here
 * from the incomplete beta function. Apart from the JSON entry point, everything works on values
 * passed in, with no state kept between calls.
 */
#include "telemetry/analysis/focus/verdict_json.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/focus/verdict_internal.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

using M = FocusMetric;
using Status = ReferenceMetricStatus;

// The factor that turns a mean absolute deviation into a normal sigma.
constexpr double kMadToSigma = 1.2533;

// These metrics are offsets along the track, so incomparable demands the layout frame on both
// sides for them.
bool is_position_metric(M m) {
  return m == M::BrakeOn || m == M::TurnIn || m == M::BrakeOff || m == M::SlowestPoint ||
         m == M::ThrottleOn;
}

// An absent input counts as not G-based.
bool g_based(const std::optional<FocusInput>& input) { return input && is_g_based_input(*input); }

// The smallest change of a metric that counts as real for a side measured
// by `input`.
double change_floor(M metric, const std::optional<FocusInput>& input) {
  // The input matters for three metrics only: ThrottleOn needs 12 with a G-based input and 8
  // otherwise. The other floors are the same for both.
  const bool g = g_based(input);
  switch (metric) {
    case M::BrakeOn:
      return g ? 6.0 : 5.0;
    case M::TurnIn:
      return g ? 8.0 : 5.0;
    case M::BrakeOff:
      return 5.0;
    case M::SlowestPoint:
      return 10.0;
    case M::MinSpeed:
    case M::ExitSpeed:
      return 1.0;
    case M::ThrottleOn:
      return g ? 12.0 : 8.0;
    case M::ReleaseRate:
      return 0.5;
    case M::BrakingWhileTurning:
      return 100.0;
    case M::SegmentTime:
      return 20.0;
    case M::LapTime:
      return 50.0;
  }
  // A metric without a case gets no fixed floor, which leaves the noise terms alone to decide.
  return 0.0;
}

bool has_status(const MetricDistribution& d, Status s) { return d.status && *d.status == s; }

// The result follows the numeric order of the enumerators, so reordering FocusQuality would change
// each merged quality.
FocusQuality lower_quality(FocusQuality a, FocusQuality b) { return std::min(a, b); }

enum class SideState : std::uint8_t { Usable, InsufficientLaps, Unusable };

// The figures mean something only when the state is Usable. `spread_floor` is the larger of spread
// and resolution, and `noise` is never below it for a usable side.
struct Side {
  SideState state = SideState::Unusable;
  double median = 0.0;
  double spread = 0.0;
  double resolution = 0.0;
  double count = 0.0;
  double spread_floor = 0.0;
  double noise = 0.0;
};

// An early return leaves the default Unusable state. The checks on quality, metric and status come
// first, so a side that fails them is Unusable even when it also has too few laps.
Side judge_side(const MetricDistribution& d, M metric) {
  Side s;
  if (d.quality == FocusQuality::Unavailable || d.metric != metric ||
      has_status(d, Status::NotResolvable) || has_status(d, Status::Absent) ||
      (has_status(d, Status::Broad) && metric == M::SlowestPoint)) {
    return s;
  }
  if (!d.progressing) {
    // The lap count is tested before the figures, so a short side reports too few laps even if its
    // median is missing. It also keeps `count` at 5 or more, which the standard error divides by.
    if (d.n < 5 || has_status(d, Status::InsufficientLaps)) {
      s.state = SideState::InsufficientLaps;
      return s;
    }
    if (!d.median || !d.resolution || !d.spread) return s;
    s.median = *d.median;
    s.spread = *d.spread;
    s.resolution = *d.resolution;
    s.count = static_cast<double>(d.n);
    s.spread_floor = std::fmax(s.spread, s.resolution);
    // With a spread of 3, a resolution of 2 and a mean deviation of 4, the floor is 3 and the term
    // is 1.2533 * 4 = 5.01, so the noise is 5.01.
    const double mad_term = d.abs_dev ? kMadToSigma * d.abs_dev->mean : 0.0;
    s.noise = std::fmax(s.spread_floor, mad_term);
  } else {
    // A drifting side is stood for by its last five laps.
    if (!d.final5 || !d.final5->median || !d.final5->resolution) return s;
    // Here a missing median or resolution has already made the side Unusable, ahead of the lap
    // count. The count tested is that of the final five, not of the whole distribution.
    if (d.final5->n < 5 || has_status(d, Status::InsufficientLaps)) {
      s.state = SideState::InsufficientLaps;
      return s;
    }
    if (!d.final5->spread) return s;
    s.median = *d.final5->median;
    s.spread = *d.final5->spread;
    s.resolution = *d.final5->resolution;
    s.count = static_cast<double>(d.final5->n);
    s.spread_floor = std::fmax(s.spread, s.resolution);
    // The mean-deviation term is not used for a drifting side, so its noise equals its floor.
    s.noise = s.spread_floor;
  }
  s.state = SideState::Usable;
  return s;
}

// The G source a side was measured with, counted only for G-based inputs.
std::optional<GSource> counted_g_source(const MetricDistribution& d) {
  return g_based(d.input) ? d.g_source : std::nullopt;
}

// No source and Measured are treated as alike, so a side that is not G-based matches a measured G
// side. Two other sources match only when they are equal.
bool g_sources_match(std::optional<GSource> a, std::optional<GSource> b) {
  auto plain = [](std::optional<GSource> g) { return !g || *g == GSource::Measured; };
  if (plain(a) || plain(b)) return plain(a) && plain(b);
  return *a == *b;
}

// Why two distributions of `metric` cannot be compared, if they cannot;
// `layout` is why the two sessions' layouts do not match, none when they do.
std::optional<NotComparableReason> incomparable(const MetricDistribution& before,
                                                const MetricDistribution& after, M metric,
                                                std::optional<NotComparableReason> layout) {
  // This goes before the layout reason, so a position metric outside the layout frame reports
  // LayoutUnmatched even if the sessions' layouts also differ.
  if (is_position_metric(metric) &&
      !(before.offset_frame == OffsetFrame::Layout && after.offset_frame == OffsetFrame::Layout)) {
    return NotComparableReason::LayoutUnmatched;
  }
  if (layout) return layout;
  // Must run before the sources are matched: a G-based side without a source would otherwise look
  // the same as a side that needs none.
  for (const MetricDistribution* d : {&before, &after}) {
    if (g_based(d->input) && !d->g_source) return NotComparableReason::GSourceUnknown;
  }
  const auto gb = counted_g_source(before);
  const auto ga = counted_g_source(after);
  // Mixed is refused even against Mixed, which g_sources_match alone would accept as equal.
  if (gb == GSource::Mixed || ga == GSource::Mixed || !g_sources_match(gb, ga)) {
    return NotComparableReason::DifferentInput;
  }
  return std::nullopt;
}

}  // namespace

// The full baseline context wins over the separate baseline layout, which is read only when there
// is no context.
FocusContext focus_context(const std::optional<ComparisonContext>& baseline,
                           const std::optional<ComparisonContext>& current,
                           const std::optional<BaselineLayout>& baseline_layout,
                           FocusMetric metric) {
  std::optional<LayoutScope> base_scope;
  // Points into the arguments or at `none`, so no revision string is copied; each branch below
  // sets it before it is read.
  const std::optional<std::string>* base_revision = nullptr;
  const std::optional<std::string> none;
  if (baseline) {
    base_scope = baseline->layout_scope;
    base_revision = &baseline->layout_revision;
  } else if (baseline_layout) {
    base_scope = baseline_layout->scope;
    base_revision = &baseline_layout->revision;
  } else {
    base_revision = &none;
  }
  // Starts from the least favourable answer, so whatever an early return leaves undecided counts
  // as not the same, and the conditions as differing.
  FocusContext c{false, false, true};
  if (!current) return c;

  if (base_scope) {
    // With no baseline revision only lap times can still match, and only when both sessions are
    // Layoutless and the current one has no revision either.
    if (!*base_revision) {
      c.same_layout_version = metric == M::LapTime && !current->layout_revision &&
                              *base_scope == LayoutScope::Layoutless &&
                              current->layout_scope == LayoutScope::Layoutless;
    } else {
      c.same_layout_version =
          *base_scope == LayoutScope::Layout && current->layout_scope == LayoutScope::Layout &&
          current->layout_revision && **base_revision == *current->layout_revision;
    }
  }
  // A baseline layout alone says nothing about car or weather, so those answers stay at their
  // defaults.
  if (!baseline) return c;
  c.same_car = baseline->car_id && current->car_id && *baseline->car_id == *current->car_id;

  // Trimming and lowercasing make " Dry " equal to "dry", while a blank text counts as unknown.
  auto condition = [](const std::optional<std::string>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    const std::string_view trimmed = trim_unicode_whitespace(*t);
    if (trimmed.empty()) return std::nullopt;
    return unicode_lower(trimmed);
  };
  const auto cb = condition(baseline->track_condition);
  const auto cc = condition(current->track_condition);
  auto both_finite = [](const std::optional<double>& a, const std::optional<double>& b) {
    return a && b && std::isfinite(*a) && std::isfinite(*b);
  };
  bool similar_temps = false;
  // Ambient temperature is a fallback for when a track reading is missing or not finite. Track
  // readings 20 degrees apart are not rescued by close ambient ones, and a gap of exactly 15 still
  // counts as similar.
  if (both_finite(baseline->track_temp_f, current->track_temp_f)) {
    similar_temps = std::fabs(*baseline->track_temp_f - *current->track_temp_f) <= 15.0;
  } else if (both_finite(baseline->ambient_temp_f, current->ambient_temp_f)) {
    similar_temps = std::fabs(*baseline->ambient_temp_f - *current->ambient_temp_f) <= 15.0;
  }
  // Unknown counts as different: both conditions must be known and equal, and one pair of
  // temperatures must be close.
  c.conditions_differ = !(cb && cc && *cb == *cc && similar_temps);
  return c;
}

// The outcomes are tried in a fixed order: an unusable side, then too few laps, then sides that
// cannot be compared, and only then the size of the change.
DistributionComparison compare_metric_distributions(const MetricDistribution& before,
                                                    const MetricDistribution& after,
                                                    FocusMetric metric,
                                                    std::optional<NotComparableReason> layout,
                                                    bool conditions_differ) {
  DistributionComparison out;
  out.quality = lower_quality(before.quality, after.quality);
  const Side b = judge_side(before, metric);
  const Side a = judge_side(after, metric);
  if (b.state == SideState::Unusable || a.state == SideState::Unusable) {
    out.outcome = FocusOutcome::NotMeasurable;
    return out;
  }
  if (b.state == SideState::InsufficientLaps || a.state == SideState::InsufficientLaps) {
    out.outcome = FocusOutcome::InsufficientLaps;
    return out;
  }
  // Set before the comparability check, so a NotComparable result still shows both medians.
  out.before_median = b.median;
  out.after_median = a.median;
  if (auto reason = incomparable(before, after, metric, layout)) {
    out.outcome = FocusOutcome::NotComparable;
    out.not_comparable_reason = reason;
    return out;
  }
  const double delta = a.median - b.median;
  // The factor is about the square root of pi / 2, which for normal data also scales the standard
  // error of a mean to that of a median. Noise of 8 over 16 laps on each side gives 1.2533 *
  // sqrt(4 + 4) = 3.54.
  const double se =
      kMadToSigma * std::sqrt(b.noise * b.noise / b.count + a.noise * a.noise / a.count);
  // When the inputs differ, the coarser one sets the floor: TurnIn with one G-based side uses 8,
  // not 5.
  const double input_floor =
      std::fmax(change_floor(metric, before.input), change_floor(metric, after.input));
  const double floor = std::fmax(std::fmax(b.spread_floor, a.spread_floor), input_floor);
  const double size = std::fabs(delta);
  // Take a standard error of 3.54, spread floors of 8 and an input floor of 5. A change of 6 is
  // within noise (not above 7.09), 7.5 is likely (not above 8), and 9 is clear.
  if (size <= std::fmax(2.0 * se, input_floor)) {
    out.outcome = FocusOutcome::WithinNoise;
  } else if (size > 2.0 * se && size > floor) {
    out.outcome = FocusOutcome::ClearChange;
  } else {
    out.outcome = FocusOutcome::LikelyChange;
  }
  if (has_status(before, Status::Mixed) || has_status(after, Status::Mixed)) {
    out.capped_by.push_back(OutcomeCap::EventOnSomeLaps);
  }
  // Differing conditions count against the result only when at least one side is G-based.
  if (conditions_differ && (g_based(before.input) || g_based(after.input))) {
    out.capped_by.push_back(OutcomeCap::ConditionsDiffer);
  }
  if (before.input != after.input) out.capped_by.push_back(OutcomeCap::DifferentInput);
  // A cap only lowers ClearChange. The weaker outcomes stay as they are but still list their caps.
  if (!out.capped_by.empty() && out.outcome == FocusOutcome::ClearChange)
    out.outcome = FocusOutcome::LikelyChange;
  out.before_spread = b.spread;
  out.after_spread = a.spread;
  out.delta = delta;
  out.floor = floor;
  out.standard_error = se;
  // Tells take_over that delta, floor and standard error are filled in.
  out.compared = true;
  return out;
}

namespace {

constexpr double kLnSqrtTwoPi = 0.9189385332046727;
constexpr double kLnGammaHalf = 0.5723649429246995;

// Lanczos approximation for positive x. Arguments below 0.5 go through the reflection formula,
// which recurses once because 1 - x is then above 0.5.
double ln_gamma(double x) {
  if (x == 0.5) return kLnGammaHalf;
  if (x < 0.5)
    return std::log(std::numbers::pi / std::sin(std::numbers::pi * x)) - ln_gamma(1.0 - x);
  static constexpr double kCoefficients[9] = {
      0.9999999999998099,   676.5203681218851,    -1259.1392167224028,
      771.3234287776531,    -176.6150291621406,   12.507343278686905,
      -0.13857109526572012, 9.984369578019572e-6, 1.5056327351493116e-7};
  constexpr double g = 7.0;
  // The series gives the gamma function of x + 1, hence the shift.
  x -= 1.0;
  double a = kCoefficients[0];
  const double t = x + g + 0.5;
  for (int i = 1; i < 9; ++i) a += kCoefficients[i] / (x + i);
  return kLnSqrtTwoPi + (x + 0.5) * std::log(t) - t + std::log(a);
}

// The continued fraction of the incomplete beta function, by the modified
// Lentz method.
double beta_continued_fraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  constexpr double kEps = 1e-15;
  const double qab = a + b;
  const double qap = a + 1.0;
  const double qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 - qab * x / qap;
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 300; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    // Each round applies two terms of the fraction, the even one above and the odd one here;
    // convergence is judged on the odd one.
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < kEps) break;
  }
  return h;
}

// The regularized incomplete beta function I_x(a, b) for 0 < x < 1.
double incomplete_beta(double a, double b, double x) {
  const double front = std::exp(ln_gamma(a + b) - ln_gamma(a) - ln_gamma(b) + a * std::log(x) +
                                b * std::log(1.0 - x));
  // The fraction converges fast below this bound, so above it the symmetry I_x(a, b) = 1 -
  // I_(1-x)(b, a) is used. For a = 5 and b = 0.5 the switch is at 6 / 7.5 = 0.8.
  if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_continued_fraction(a, b, x) / a;
  return 1.0 - front * beta_continued_fraction(b, a, 1.0 - x) / b;
}

}  // namespace

std::optional<double> student_t_two_sided_p(double t, double nu) {
  if (!std::isfinite(t) || !std::isfinite(nu) || !(nu > 0.0)) return std::nullopt;
  // The two-sided probability equals I_x(nu / 2, 1 / 2) at this x. With t = 2 and nu = 10, x is 10
  // / 14 = 0.714 and the result is about 0.073.
  const double x = nu / (nu + t * t);
  // Keeps 0 and 1 out of incomplete_beta, which takes the logarithm of x and of 1 - x. A huge t
  // drives x to 0, and t = 0 gives 1.
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  return std::clamp(incomplete_beta(nu / 2.0, 0.5, x), 0.0, 1.0);
}

namespace {

// Replaces medians and spreads only where the comparison has them, so the session figures set
// earlier by compare_focus survive an unusable side. For a drifting side the final-five figures
// take their place.
void take_over(FocusVerdict& v, const DistributionComparison& c, const FocusSpec& spec) {
  if (c.before_median) v.before_median = c.before_median;
  if (c.after_median) v.after_median = c.after_median;
  if (c.before_spread) v.before_spread = c.before_spread;
  if (c.after_spread) v.after_spread = c.after_spread;
  v.not_comparable_reason = c.not_comparable_reason;
  v.capped_by = c.capped_by;
  if (!c.compared) return;
  v.delta = c.delta;
  v.floor = c.floor;
  v.standard_error = c.standard_error;
  // The direction acts as a sign: a delta of -3 with direction -1 gives 3, which is toward the
  // goal. A delta of zero is not.
  if (spec.direction && c.delta) v.toward_goal = *c.delta * *spec.direction > 0.0;
}

// The current spread judged against its target from the after side alone.
FocusOutcome judge_spread(const MetricDistribution& after, M metric,
                          std::optional<SpreadChange>& spread_change) {
  if (after.quality == FocusQuality::Unavailable || after.metric != metric ||
      has_status(after, Status::NotResolvable) || has_status(after, Status::Absent)) {
    return FocusOutcome::NotMeasurable;
  }
  if (has_status(after, Status::InsufficientLaps) || after.n < 5)
    return FocusOutcome::InsufficientLaps;
  // Decided before the figures are looked at, so a missing target does not turn a Mixed side into
  // NotMeasurable.
  if (has_status(after, Status::Mixed)) return FocusOutcome::NotYetOnTarget;
  if ((has_status(after, Status::Broad) && metric == M::SlowestPoint) || !after.resolution ||
      !after.effective_spread || !after.target || *after.target <= 0.0) {
    return FocusOutcome::NotMeasurable;
  }
  // A spread no larger than the resolution cannot be seen to shrink further, so it passes whatever
  // the ratio. Resolution 3, spread 2.5 and target 2 give OnTarget although the ratio is 1.25.
  if (*after.resolution >= *after.effective_spread) {
    spread_change = SpreadChange::AtLoggerLimit;
    return FocusOutcome::OnTarget;
  }
  const double ratio = *after.effective_spread / *after.target;
  // Written as a negation so that a NaN ratio is not taken as on target.
  if (!(ratio <= 1.0)) return FocusOutcome::NotYetOnTarget;
  return FocusOutcome::OnTarget;
}

// Whether the laps' absolute deviations grew or shrank (Welch's test).
std::optional<SpreadChange> spread_trend(const MetricDistribution& before,
                                         const MetricDistribution& after) {
  if (before.progressing || after.progressing || before.input != after.input || !before.abs_dev ||
      !after.abs_dev) {
    return std::nullopt;
  }
  // Fewer than six laps on a side is reported as no change, not as an absent trend.
  if (before.n < 6 || after.n < 6) return SpreadChange::AboutTheSame;
  const double ab = before.abs_dev->mean;
  const double aa = after.abs_dev->mean;
  const double nb = static_cast<double>(before.n);
  const double na = static_cast<double>(after.n);
  const double qb = before.abs_dev->variance / nb;
  const double qa = after.abs_dev->variance / na;
  const double s = qb + qa;
  // Without variance on either side t would divide by zero, so the mean deviations are compared
  // directly.
  if (!(s > 0.0)) {
    if (aa == ab) return SpreadChange::AboutTheSame;
    return aa < ab ? SpreadChange::Tighter : SpreadChange::Looser;
  }
  const double t = (aa - ab) / std::sqrt(s);
  // Welch's degrees of freedom. Variances of 4 over 8 laps each give qb = qa = 0.5 and nu = 14;
  // mean deviations of 3 before and 1 after give t = -2, p of about 0.065, and so Tighter.
  const double nu = s * s / (qb * qb / (nb - 1.0) + qa * qa / (na - 1.0));
  const auto p = student_t_two_sided_p(t, nu);
  if (!p) return std::nullopt;
  if (*p >= 0.1) return SpreadChange::AboutTheSame;
  return ab <= aa ? SpreadChange::Looser : SpreadChange::Tighter;
}

// Why the two sessions' layouts do not match, none when they do. Without
// the current session's context, or without any word of the baseline's
// layout, nothing was said to compare: the contexts are missing, which is
// not a changed layout.
std::optional<NotComparableReason> layout_mismatch(const CompareFocusRequest& r,
                                                   const FocusContext& context) {
  if (context.same_layout_version) return std::nullopt;
  if (!r.current_context || (!r.baseline_context && !r.baseline_layout))
    return NotComparableReason::ContextMissing;
  return NotComparableReason::LayoutChanged;
}

}  // namespace

std::optional<FocusVerdict> compare_focus(const CompareFocusRequest& r) {
  const M metric = r.spec.metric;
  // Location mode has nothing to judge without a baseline. The other mode goes on with the current
  // side alone.
  if (!r.before && r.spec.mode == FocusMode::Location) return std::nullopt;

  std::optional<FocusContext> context;
  std::optional<NotComparableReason> layout;
  std::optional<DistributionComparison> main;
  // `context` and `main` are filled exactly when `before` is present, which the dereferences
  // further down rely on.
  if (r.before) {
    context = focus_context(r.baseline_context, r.current_context, r.baseline_layout, metric);
    layout = layout_mismatch(r, *context);
    main = compare_metric_distributions(*r.before, r.after, metric, layout,
                                        context->conditions_differ);
  }

  FocusVerdict v;
  v.metric = metric;
  v.mode = r.spec.mode;
  v.unit = focus_metric_unit(metric);
  // Whole-session figures go in first as a fallback; take_over may overwrite them.
  if (r.before) {
    v.before_median = r.before->median;
    v.before_spread = r.before->spread;
  }
  v.after_median = r.after.median;
  v.after_spread = r.after.spread;
  v.quality = r.before ? lower_quality(r.before->quality, r.after.quality) : r.after.quality;
  v.outcome = FocusOutcome::NotMeasurable;

  if (r.spec.secondary && r.before && r.secondary_before && r.secondary_after) {
    const FocusSecondary& sec = *r.spec.secondary;
    // The secondary metric is held to the layout reason worked out for the main metric.
    const DistributionComparison c =
        compare_metric_distributions(*r.secondary_before, *r.secondary_after, sec.metric, layout,
                                     context->conditions_differ);
    SecondaryOutcome s;
    s.metric = sec.metric;
    s.unit = focus_metric_unit(sec.metric);
    s.worse = sec.worse;
    s.outcome = c.outcome;
    s.before_median = c.before_median ? c.before_median : r.secondary_before->median;
    s.after_median = c.after_median ? c.after_median : r.secondary_after->median;
    s.delta = c.delta;
    s.floor = c.floor;
    s.standard_error = c.standard_error;
    s.quality = c.quality;
    s.not_comparable_reason = c.not_comparable_reason;
    s.capped_by = c.capped_by;
    // Uses the outcome after capping, so a change that was capped to LikelyChange is not called
    // clearly worse.
    s.clearly_worse = c.outcome == FocusOutcome::ClearChange && c.delta &&
                      (sec.worse == SecondaryWorse::Higher ? *c.delta > 0.0 : *c.delta < 0.0);
    v.secondary = std::move(s);
  }

  if (r.spec.mode == FocusMode::Location) {
    take_over(v, *main, r.spec);
    v.outcome = main->outcome;
  } else {
    v.outcome = judge_spread(r.after, metric, v.spread_change);
    if (main) {
      // Asked again because the comparison returns before this check when a side is unusable or
      // short of laps, and then carries no reason. The spread outcome stands either way.
      if (auto reason = incomparable(*r.before, r.after, metric, layout)) {
        v.not_comparable_reason = reason;
      } else {
        take_over(v, *main, r.spec);
        v.location_outcome = main->outcome;
        // A spread at the logger's limit keeps that label, since a trend would overwrite it.
        if (v.spread_change != SpreadChange::AtLoggerLimit)
          v.spread_change = spread_trend(*r.before, r.after);
      }
    }
  }
  v.context = context;
  return v;
}

// A request that does not parse gives the error text, while a Location request without a baseline
// succeeds with the JSON text null.
std::expected<std::string, std::string> compare_focus_json(std::string_view request) {
  auto r = json::from_json_text<CompareFocusRequest>(request);
  if (!r) return std::unexpected(r.error().to_string());
  const auto verdict = compare_focus(*r);
  if (!verdict) return std::string("null");
  return json::to_json_text(*verdict);
}

}  // namespace telemetry
