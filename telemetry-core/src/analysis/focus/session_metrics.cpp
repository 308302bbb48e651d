/*
 * Turns reference-consistency results, segment results and lap times into one distribution per
 * focus metric, for each turn and for the session's lap time. focus_session_metrics pairs each
 * reference turn with the segment of the same id, then adds segments that no reference turn
 * covers. The reference builders mostly carry over statistics already worked out, while the
 * segment and lap-time builders compute them from per-lap values. Each builder fills the per-lap
 * list first and grades by resolution last, returning early with quality unavailable, and without
 * target, effective spread or absolute deviation, when the resolution is not usable.
 */
#include "telemetry/analysis/focus/session_metrics_json.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "analysis/focus/session_metrics_internal.h"
#include "telemetry/math/statistics.h"
#include "util/parse.h"

namespace telemetry {

namespace {

using M = FocusMetric;

// 10.968425644237652 mph per second: half of standard gravity in mph/s.
constexpr double kHalfGravityMphPerS = 10.968425644237652;

bool finite_positive(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0.0; }

// The larger of two values, a NaN second operand passed over.
double larger(double a, double b) { return std::isnan(b) ? a : std::max(a, b); }

// Gives the mean distance from the centre and the sample variance of those distances. For 0, 2 and
// 6 around 2 the distances are 2, 0 and 4, so the mean is 2 and the variance is (0 + 4 + 4) / 2 =
// 4.
std::optional<AbsDeviation> abs_deviation(std::span<const double> values,
                                          std::optional<double> centre) {
  // With a single value the divisor k - 1 would be zero, so at least two are required.
  if (values.size() < 2 || !centre) return std::nullopt;
  double sum = 0.0;
  for (double v : values) sum += std::fabs(v - *centre);
  const double k = static_cast<double>(values.size());
  const double mean = sum / k;
  double squares = 0.0;
  for (double v : values) {
    const double d = std::fabs(v - *centre) - mean;
    squares += d * d;
  }
  return AbsDeviation{mean, squares / (k - 1.0)};
}

// Laps without a value are dropped, so the result can be shorter than the per-lap list and its
// positions do not match it.
std::vector<double> lap_values(const std::vector<FocusLapValue>& per_lap) {
  std::vector<double> out;
  out.reserve(per_lap.size());
  for (const FocusLapValue& v : per_lap) {
    if (v.value) out.push_back(*v.value);
  }
  return out;
}

std::optional<double> robust_spread(std::span<const double> values) {
  const auto r = robust_median_sigma(values);
  if (!r) return std::nullopt;
  return r->sigma;
}

// The sort is stable, so several entries with the same lap number stay in the order in which they
// arrived.
void sort_by_lap(std::vector<FocusLapValue>& per_lap) {
  std::stable_sort(
      per_lap.begin(), per_lap.end(),
      [](const FocusLapValue& a, const FocusLapValue& b) { return a.lap_number < b.lap_number; });
}

// Resolution limits beyond which a reference point is only approximate, for
// a measured and an inferred input.
double approximate_limit(M metric, bool inferred) {
  switch (metric) {
    case M::BrakeOn:
      return inferred ? 6.0 : 5.0;
    case M::TurnIn:
      return inferred ? 8.0 : 5.0;
    case M::SlowestPoint:
      return 10.0;
    case M::ThrottleOn:
      return inferred ? 12.0 : 8.0;
    default:
      return 5.0;  // brake_off
  }
}

// Target floors of the segment metrics and the lap time.
double target_floor(M metric) {
  switch (metric) {
    case M::ExitSpeed:
      return 2.0;
    case M::ReleaseRate:
      return 1.0;
    case M::BrakingWhileTurning:
      return 200.0;
    case M::SegmentTime:
      return 40.0;
    default:
      return 100.0;  // lap_time
  }
}

bool contains(const std::vector<SegmentSourceChannel>& list, SegmentSourceChannel c) {
  return std::find(list.begin(), list.end(), c) != list.end();
}

std::optional<GSource> g_source_of(GOrigin o) {
  switch (o) {
    case GOrigin::Measured:
      return GSource::Measured;
    case GOrigin::DerivedGps:
      return GSource::DerivedGps;
    case GOrigin::DerivedSpeed:
      return GSource::DerivedSpeed;
    case GOrigin::Missing:
      break;
  }
  return std::nullopt;
}

// One traversal's G source for the metric; empty ends the look.
std::optional<GSource> traversal_g_source(M metric, const SegmentTraversal& t) {
  // An origin that was not recorded gives empty, and so does a longitudinal origin recorded as
  // Missing. Release rate depends on the longitudinal source alone, so the lateral one is not
  // looked at.
  if (!t.g_origin || !t.g_origin->lon_g) return std::nullopt;
  const auto lon = g_source_of(*t.g_origin->lon_g);
  if (!lon || metric == M::ReleaseRate) return lon;
  if (!t.g_origin->lat_g) return std::nullopt;
  // A lateral origin recorded as Missing leaves the longitudinal source standing, unlike an empty
  // one, which has already returned above. Two different known sources count as Mixed.
  switch (*t.g_origin->lat_g) {
    case GOrigin::Missing:
      return lon;
    case GOrigin::Measured:
      return *lon == GSource::Measured ? lon : GSource::Mixed;
    case GOrigin::DerivedGps:
      return *lon == GSource::DerivedGps ? lon : GSource::Mixed;
    case GOrigin::DerivedSpeed:
      return *lon == GSource::DerivedSpeed ? lon : GSource::Mixed;
  }
  return std::nullopt;
}

// Has three outcomes: not measurable; measurable but without a value; and a value with its
// resolution. The caller gives a reason only for the first, so the second leaves a lap with
// neither value nor reason.
struct LapReading {
  bool measurable = false;
  std::optional<double> value;
  double resolution = 0.0;
};

// Every early return leaves measurable false, and the flag is set only after the switch, so a new
// case has to break out rather than return if its reading is to count.
LapReading read_traversal(M metric, const SegmentTraversal& t) {
  LapReading r;
  const bool z_usable = finite_positive(t.sample_interval_ms);
  const double z = z_usable ? *t.sample_interval_ms : 0.0;
  // The reference below may bind to this empty set of intervals, so it has to live as long as that
  // reference does.
  const SegmentSourceIntervals none;
  const SegmentSourceIntervals& src = t.source_interval_ms ? *t.source_interval_ms : none;
  // Takes the coarser of the sample interval and the channel's own source interval. A channel
  // without a source interval, or with a NaN one, falls back to the sample interval.
  auto interval_or_z = [&](const std::optional<double>& i) { return i ? larger(z, *i) : z; };
  // Both conditions are needed: the widest gap must be at most 150 ms, and the ordinary sample
  // interval must be usable, since the interval checks further down start from it.
  const bool sampled_finely = t.max_sample_interval_ms &&
                              std::isfinite(*t.max_sample_interval_ms) &&
                              *t.max_sample_interval_ms <= 150.0 && z_usable;
  switch (metric) {
    case M::ExitSpeed: {
      if (!z_usable || contains(src.uncovered, SegmentSourceChannel::Speed)) return r;
      const double i = interval_or_z(src.speed);
      r.value = t.metrics.exit_speed_mph;
      // Up to 100 ms the resolution is a flat 0.3 mph. Beyond that it is the speed change at half
      // gravity over the interval, but at least 2: 150 ms gives 1.65, raised to 2, and 200 ms
      // gives about 2.19. Anything past 100 ms is therefore above the 1 mph limit for a measured
      // exit speed.
      r.resolution = i <= 100.0 ? 0.3 : std::max(i * kHalfGravityMphPerS / 1000.0, 2.0);
      break;
    }
    case M::ReleaseRate: {
      if (!sampled_finely) return r;
      // An origin that is not recorded does not compare equal to DerivedSpeed, so it does not rule
      // the reading out.
      if (t.g_origin && t.g_origin->lon_g == GOrigin::DerivedSpeed) return r;
      if (contains(src.uncovered, SegmentSourceChannel::LonG) ||
          contains(src.uncovered, SegmentSourceChannel::Speed)) {
        return r;
      }
      // Past 100 ms this metric is not measurable at all, whereas exit speed only gets a coarser
      // resolution.
      if (larger(interval_or_z(src.lon_g), interval_or_z(src.speed)) > 100.0) return r;
      r.value = t.technique.release_rate_g_per_s;
      r.resolution = 0.05;
      break;
    }
    case M::BrakingWhileTurning: {
      if (!sampled_finely) return r;
      if (t.g_origin &&
          (t.g_origin->lon_g == GOrigin::DerivedSpeed || t.g_origin->lat_g == GOrigin::Missing)) {
        return r;
      }
      if (contains(src.uncovered, SegmentSourceChannel::LonG) ||
          contains(src.uncovered, SegmentSourceChannel::LatG)) {
        return r;
      }
      // The reading is a duration, so the coarser of the two channel intervals serves directly as
      // its resolution in milliseconds.
      const double m = larger(interval_or_z(src.lon_g), interval_or_z(src.lat_g));
      if (m > 100.0) return r;
      r.value = t.technique.braking_while_turning_ms;
      r.resolution = m;
      break;
    }
    default: {  // segment_time
      const auto& b = t.boundary_interval_ms;
      if (!b || !(std::isfinite(b->start) && b->start > 0.0) ||
          !(std::isfinite(b->end) && b->end > 0.0))
        return r;
      r.value = t.metrics.time_ms;
      // The mean of the intervals at the two segment boundaries: 100 ms and 200 ms give 150, which
      // still counts as measured because only values above 150 are approximate.
      r.resolution = (b->start + b->end) / 2.0;
      break;
    }
  }
  r.measurable = true;
  return r;
}

}  // namespace

// Stands in for a metric whose source data is absent, so that the metric still has an entry with
// the right unit.
MetricDistribution unavailable_distribution(FocusMetric metric) {
  MetricDistribution d;
  d.metric = metric;
  d.unit = focus_metric_unit(metric);
  d.quality = FocusQuality::Unavailable;
  return d;
}

// The first entry of a list under each key, found by a search over the keys
// sorted once instead of a scan of the list per lookup (a request may hold
// thousands of laps, each looked up in lists of thousands).
template <class Key>
class FirstByKey {
 public:
  // Stores positions, not entries, so the list must not be reordered while the index is in use.
  // The stable sort keeps the earliest position first among equal keys: keys 5, 3, 5 become (3,1),
  // (5,0), (5,2), and the binary search for 5 lands on position 0.
  template <class List, class KeyOf>
  FirstByKey(const List& list, KeyOf key_of) {
    keys_.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) keys_.emplace_back(key_of(list[i]), i);
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The position of the first entry with the key, if any.
  std::optional<std::size_t> find(const Key& key) const {
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                                     [](const auto& e, const Key& k) { return e.first < k; });
    // lower_bound gives the first key that is not smaller, which may be a larger one, so equality
    // still has to be checked.
    if (it == keys_.end() || it->first != key) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<Key, std::size_t>> keys_;
};

// Selects eligible laps that this turn does not exclude, in lap-number order. Both reference
// builders walk this list, so their per-lap entries cover the same laps in the same order.
std::vector<std::pair<std::string, std::uint16_t>> counted_turn_laps(
    const ReferenceConsistencyResult& result, const ReferenceTurn& turn) {
  std::vector<std::pair<std::string, std::uint16_t>> laps;
  const FirstByKey<std::uint16_t> excluded(
      turn.excluded_laps, [](const ReferenceTurnExclusion& e) { return e.lap_number; });
  for (const ReferenceLapEligibility& lap : result.laps) {
    if (!lap.eligible) continue;
    if (!excluded.find(lap.lap_number)) laps.emplace_back(lap.lap_id, lap.lap_number);
  }
  std::stable_sort(laps.begin(), laps.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return laps;
}

// Count, median, spread and trend are taken over from the reference metric. Only the per-lap list,
// the final five and the absolute deviation are worked out here.
MetricDistribution reference_point_distribution(FocusMetric metric,
                                                const ReferenceConsistencyResult& result,
                                                const ReferenceTurn& turn) {
  const ReferenceMetrics& metrics = turn.metrics;
  const ReferenceMetric& rm = metric == M::BrakeOn    ? metrics.brake_on
                              : metric == M::TurnIn   ? metrics.turn_in
                              : metric == M::BrakeOff ? metrics.brake_off
                              : metric == M::ThrottleOn
                                  ? metrics.throttle_on
                                  : metrics.min_speed;  // where the slowest point lies
  MetricDistribution d;
  d.metric = metric;
  d.unit = FocusUnit::M;
  const FirstByKey<std::uint16_t> measured(rm.per_lap,
                                           [](const ReferenceLapValue& p) { return p.lap_number; });
  const FirstByKey<std::uint16_t> excluded(
      rm.excluded_laps, [](const ReferenceMetricExclusion& e) { return e.lap_number; });
  for (const auto& [id, number] : counted_turn_laps(result, turn)) {
    FocusLapValue v;
    v.lap_number = number;
    // A measured entry wins over an exclusion for the same lap. A lap found in neither list is
    // still added, with no value and no reason.
    if (const auto hit = measured.find(number)) {
      v.value = rm.per_lap[*hit].offset_m;
      v.resolution = rm.per_lap[*hit].resolution_m;
    } else if (excluded.find(number)) {
      v.reason = FocusLapReason::NotMeasurable;
    }
    d.per_lap.push_back(std::move(v));
  }
  // The cast goes through the number, so the enumerators of the reference input type and of
  // FocusInput must keep matching numeric values.
  const std::optional<FocusInput> input =
      rm.input ? std::optional(static_cast<FocusInput>(static_cast<std::uint8_t>(*rm.input)))
               : std::nullopt;
  const bool inferred = input && is_inferred_input(*input);
  // A brake_off point from an inferred input counts as unavailable even when it has a resolution.
  const bool available = !(metric == M::BrakeOff && inferred) && rm.resolution_m.has_value();

  // These are filled before the availability check, so an unavailable distribution can still carry
  // a count, median and spread.
  d.n = rm.n;
  d.median = rm.median_offset_m;
  d.spread = rm.spread_m;
  d.input = input;
  d.g_source = inferred ? rm.g_source : std::nullopt;
  d.status = rm.status;
  d.progressing = rm.progressing;
  d.slope_per_lap = rm.slope_m_per_lap;
  d.offset_frame = turn.offset_frame;
  if (!available) {
    d.quality = FocusQuality::Unavailable;
    return d;
  }
  const double r = *rm.resolution_m;
  // The limit is tested before the kind of input, so a coarse inferred point is approximate, not
  // inferred.
  d.quality = r > approximate_limit(metric, inferred) ? FocusQuality::Approximate
              : inferred                              ? FocusQuality::Inferred
                                                      : FocusQuality::Measured;
  d.resolution = r;
  d.target = rm.target_m;
  // For a progressing metric the residual spread replaces the plain one, which stays in d.spread
  // as reported.
  d.effective_spread = rm.progressing ? rm.residual_spread_m : rm.spread_m;
  // Summarises the last five laps that have a value, not the last five laps driven. With values on
  // laps 2, 3, 5, 7, 8, 9 and 10, the first two are erased and laps 5 to 10 remain. With fewer
  // than six valued laps all are used, and n tells how many there were.
  if (rm.progressing) {
    std::vector<FocusLapValue> valued;
    for (const FocusLapValue& v : d.per_lap) {
      if (v.value) valued.push_back(v);
    }
    sort_by_lap(valued);
    if (valued.size() > 5) valued.erase(valued.begin(), valued.end() - 5);
    const std::vector<double> values = lap_values(valued);
    FinalFive f;
    f.median = median(values);
    f.spread = robust_spread(values);
    f.n = values.size();
    // One lap without a resolution leaves the summary's resolution empty. The emptiness check is
    // needed because all_of is true for an empty list.
    if (!valued.empty() && std::all_of(valued.begin(), valued.end(), [](const FocusLapValue& v) {
          return v.resolution.has_value();
        })) {
      // The largest resolution; a NaN one is passed over wherever it stands.
      double worst = std::numeric_limits<double>::quiet_NaN();
      for (const FocusLapValue& v : valued) worst = std::fmax(worst, *v.resolution);
      f.resolution = worst;
    }
    d.final5 = f;
  }
  // Uses all valued laps around the overall median, even when a final five was built.
  d.abs_dev = abs_deviation(lap_values(d.per_lap), rm.median_offset_m);
  return d;
}

MetricDistribution min_speed_distribution(const ReferenceConsistencyResult& result,
                                          const ReferenceTurn& turn) {
  const auto& value = turn.metrics.min_speed.min_speed_value;
  if (!value) return unavailable_distribution(M::MinSpeed);
  MetricDistribution d;
  d.metric = M::MinSpeed;
  d.unit = FocusUnit::Mph;
  // Laps are matched by id here, not by number. The keys are views into the ids held by
  // per_lap_mph, so that list has to outlive the index.
  const FirstByKey<std::string_view> measured(
      value->per_lap_mph, [](const MinSpeedLapValue& p) { return std::string_view(p.lap_id); });
  for (const auto& [id, number] : counted_turn_laps(result, turn)) {
    FocusLapValue v;
    v.lap_number = number;
    if (const auto hit = measured.find(id)) {
      v.value = value->per_lap_mph[*hit].mph;
      v.resolution = value->per_lap_mph[*hit].resolution_mph;
    } else {
      v.reason = FocusLapReason::NotMeasurable;
    }
    d.per_lap.push_back(std::move(v));
  }
  d.n = value->n;
  d.median = value->median_mph;
  d.spread = value->spread_mph;
  d.status = value->status;
  d.input = FocusInput::Speed;
  // Without an overall resolution the result stops here, keeping the statistics set above but no
  // target or deviation.
  if (!value->resolution_mph) {
    d.quality = FocusQuality::Unavailable;
    return d;
  }
  d.resolution = value->resolution_mph;
  d.target = value->target_mph;
  d.effective_spread = value->spread_mph;
  d.quality = *value->resolution_mph > 1.0 ? FocusQuality::Approximate : FocusQuality::Measured;
  d.abs_dev = abs_deviation(lap_values(d.per_lap), value->median_mph);
  return d;
}

// Unlike the reference builders, this one computes count, median and spread itself from the laps
// it could read.
MetricDistribution segment_metric_distribution(FocusMetric metric, const SegmentResult& segment) {
  MetricDistribution d;
  d.metric = metric;
  d.unit = focus_metric_unit(metric);
  std::vector<const SegmentTraversal*> traversals;
  std::vector<const SegmentTraversal*> used;
  for (const SegmentTraversal& t : segment.individual) {
    // A traversal without a lap number cannot be placed in the per-lap list, so it counts neither
    // as a value nor as a source.
    if (!t.lap_number) continue;
    traversals.push_back(&t);
    const LapReading r = read_traversal(metric, t);
    FocusLapValue v;
    v.lap_number = *t.lap_number;
    if (!r.measurable) {
      v.reason = FocusLapReason::NotMeasurable;
    } else if (r.value && std::isfinite(*r.value)) {
      v.value = r.value;
      v.resolution = r.resolution;
      used.push_back(&t);
    }
    d.per_lap.push_back(std::move(v));
  }
  sort_by_lap(d.per_lap);

  if (metric == M::ExitSpeed || metric == M::SegmentTime) {
    d.input = FocusInput::SegmentMeasured;
  } else {
    std::optional<GSource> g;
    bool first = true;
    // Looks at the traversals that gave a value, or at all numbered ones when none did. A single
    // traversal with an unknown source empties the result and ends the search, while two known but
    // different sources give Mixed.
    for (const SegmentTraversal* t : used.empty() ? traversals : used) {
      const auto s = traversal_g_source(metric, *t);
      if (!s) {
        g.reset();
        break;
      }
      if (first) {
        g = s;
        first = false;
      } else if (*g != *s) {
        g = GSource::Mixed;
      }
    }
    d.g_source = g;
    // An empty or Mixed source also counts as SegmentFromG; the derived label needs every
    // traversal looked at to come from speed.
    d.input = g == GSource::DerivedSpeed ? FocusInput::SegmentDerivedG : FocusInput::SegmentFromG;
  }

  std::optional<double> resolution;
  for (const FocusLapValue& v : d.per_lap) {
    // Value and resolution are set together in the loop above, so the resolution can be
    // dereferenced whenever there is a value. The coarsest lap decides for the whole distribution.
    if (v.value) resolution = resolution ? std::fmax(*resolution, *v.resolution) : *v.resolution;
  }
  const std::vector<double> values = lap_values(d.per_lap);
  d.n = values.size();
  d.median = median(values);
  d.spread = robust_spread(values);
  if (!resolution) {
    d.quality = FocusQuality::Unavailable;
    return d;
  }
  switch (metric) {
    case M::ExitSpeed:
      d.quality = *resolution > 1.0 ? FocusQuality::Approximate : FocusQuality::Measured;
      break;
    case M::SegmentTime:
      d.quality = *resolution > 150.0 ? FocusQuality::Approximate : FocusQuality::Measured;
      break;
    // The two G-based metrics are graded as inferred whatever their resolution.
    default:
      d.quality = FocusQuality::Inferred;
      break;
  }
  d.resolution = resolution;
  d.effective_spread = d.spread;
  // A target needs three values, and it is twice the resolution unless the metric's floor is
  // higher. For segment_time with a floor of 40, a resolution of 30 gives 60 and one of 10 gives
  // 40.
  if (d.n >= 3) d.target = larger(target_floor(metric), 2.0 * *resolution);
  d.abs_dev = abs_deviation(values, d.median);
  return d;
}

// Grades all valid laps as one: a single valid lap without a timing source or a usable resolution
// makes the whole distribution unavailable.
MetricDistribution lap_time_distribution(std::span<const FocusLapTime> laps) {
  std::vector<const FocusLapTime*> valid;
  for (const FocusLapTime& l : laps) {
    if (l.is_valid) valid.push_back(&l);
  }
  std::stable_sort(valid.begin(), valid.end(), [](const FocusLapTime* a, const FocusLapTime* b) {
    return a->lap_number < b->lap_number;
  });
  MetricDistribution d;
  d.metric = M::LapTime;
  d.unit = FocusUnit::Ms;
  d.input = FocusInput::SegmentMeasured;
  bool all_timed = true;
  bool all_resolved = true;
  std::optional<double> resolution;
  for (const FocusLapTime* l : valid) {
    FocusLapValue v;
    v.lap_number = l->lap_number;
    // A lap marked valid can still have a time that is zero, negative or not finite. It stays in
    // the list with a reason and makes the distribution unresolved.
    const bool usable = std::isfinite(l->lap_time_ms) && l->lap_time_ms > 0.0;
    if (usable) {
      v.value = l->lap_time_ms;
      if (finite_positive(l->timing_resolution_ms)) v.resolution = l->timing_resolution_ms;
    } else {
      v.reason = FocusLapReason::NotMeasurable;
    }
    if (!l->timing_source) all_timed = false;
    if (!usable || !finite_positive(l->timing_resolution_ms)) all_resolved = false;
    if (v.resolution)
      resolution = resolution ? std::max(*resolution, *v.resolution) : *v.resolution;
    d.per_lap.push_back(std::move(v));
  }
  const std::vector<double> values = lap_values(d.per_lap);
  d.n = values.size();
  d.median = median(values);
  d.spread = robust_spread(values);
  // A missing timing source takes precedence over a missing resolution when both apply. With no
  // valid laps at all, the quality is unavailable but no reason is given.
  if (valid.empty() || !all_timed || !all_resolved) {
    if (!valid.empty()) {
      d.unavailable_reason = all_timed ? FocusUnavailableReason::TimingUnresolved
                                       : FocusUnavailableReason::TimingNotRecorded;
    }
    d.quality = FocusQuality::Unavailable;
    return d;
  }
  d.quality = FocusQuality::Measured;
  d.resolution = resolution;
  d.effective_spread = d.spread;
  // The target is at least 100 ms: a resolution of 1 gives 100, and one of 80 gives 160.
  if (resolution && d.n >= 3) d.target = std::max(100.0, 2.0 * *resolution);
  d.abs_dev = abs_deviation(values, d.median);
  return d;
}

// Fills ten metrics whatever data there is, using an unavailable entry where a source is null. Lap
// time is not among them, because it belongs to the session.
FocusTurnMetrics focus_turn_metrics(double turn_ref, std::string turn_id, std::string label,
                                    const ReferenceConsistencyResult* result,
                                    const ReferenceTurn* turn, const SegmentResult* segment) {
  FocusTurnMetrics out;
  out.turn_ref = turn_ref;
  out.turn_id = std::move(turn_id);
  out.label = std::move(label);
  // Reference metrics need both the result, which lists the eligible laps, and the turn; either
  // one alone is not enough.
  const bool reference = result && turn;
  for (M m : {M::BrakeOn, M::TurnIn, M::BrakeOff, M::SlowestPoint, M::ThrottleOn}) {
    out.metrics.emplace(m, reference ? reference_point_distribution(m, *result, *turn)
                                     : unavailable_distribution(m));
  }
  out.metrics.emplace(M::MinSpeed, reference ? min_speed_distribution(*result, *turn)
                                             : unavailable_distribution(M::MinSpeed));
  for (M m : {M::ExitSpeed, M::ReleaseRate, M::BrakingWhileTurning, M::SegmentTime}) {
    out.metrics.emplace(
        m, segment ? segment_metric_distribution(m, *segment) : unavailable_distribution(m));
  }
  return out;
}

namespace {

// A float in the standard text form: an optional sign, decimal digits with
// an optional exponent, or "inf", "infinity" and "nan" in any letter case.
std::optional<double> standard_float(std::string_view text) {
  // The sign is stripped first and applied again at the end, so "-inf" and "+nan" match the same
  // words as the unsigned forms.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Only the input is lowered, so the words passed in must be written in lower case.
  auto is = [&](std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  double v = 0.0;
  if (is("inf") || is("infinity")) {
    v = HUGE_VAL;
  } else if (is("nan")) {
    v = std::nan("");
  } else {
    // Refuses a lone sign and a second sign, as in "+-5", before the number parser sees the text.
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    const auto parsed = parse_double(text);
    if (!parsed) return std::nullopt;
    v = *parsed;
  }
  return negative ? -v : v;
}

// The turn reference of a segment that no reference turn covers: the number
// after "turn-" in its id, else its turn number.
std::optional<double> segment_turn_ref(const SegmentDefinition& def) {
  const std::string_view id = def.id;
  // "turn-12" gives 12. For "turn-" nothing is left after the prefix, so the turn number is used
  // if there is one.
  if (id.size() >= 5 && id.starts_with("turn-")) {
    if (auto parsed = standard_float(id.substr(5))) return *parsed;
  }
  if (def.turn_number) return static_cast<double>(*def.turn_number);
  return std::nullopt;
}

}  // namespace

FocusSessionMetrics focus_session_metrics(const FocusSessionRequest& request) {
  FocusSessionMetrics out;
  out.version = 1;
  // The keys are views into ids inside the request, which outlives the map. If two segments share
  // an id, the later one replaces the earlier.
  std::unordered_map<std::string_view, const SegmentResult*> by_id;
  if (request.segments) {
    by_id.reserve(request.segments->segments.size());
    for (const SegmentResult& s : request.segments->segments) by_id[s.definition.id] = &s;
  }
  std::unordered_set<std::string_view> covered;
  if (request.reference_consistency) {
    const ReferenceConsistencyResult& rc = *request.reference_consistency;
    for (const ReferenceTurn& turn : rc.turns) {
      covered.insert(turn.turn_id);
      if (out.turns.size() >= kMaxFocusTurns) continue;
      // A reference turn without a matching segment is kept, with its segment metrics unavailable.
      const auto hit = by_id.find(turn.turn_id);
      out.turns.push_back(focus_turn_metrics(turn.turn_ref, turn.turn_id, turn.label, &rc, &turn,
                                             hit == by_id.end() ? nullptr : hit->second));
    }
  }
  if (request.segments) {
    for (const SegmentResult& s : request.segments->segments) {
      if (out.turns.size() >= kMaxFocusTurns) break;
      const SegmentDefinition& def = s.definition;
      // A segment whose id matches a reference turn has already been offered to that turn, so
      // adding it here would list the turn twice.
      if (covered.contains(def.id)) continue;
      const auto turn_ref = segment_turn_ref(def);
      // A segment with neither a numeric id nor a turn number has no reference to be listed under
      // and is skipped.
      if (!turn_ref) continue;
      // The short name comes first, then "T" with the turn number, and the definition's own label
      // only when both are absent.
      std::string label = def.short_name    ? *def.short_name
                          : def.turn_number ? "T" + std::to_string(*def.turn_number)
                                            : def.label;
      out.turns.push_back(
          focus_turn_metrics(*turn_ref, def.id, std::move(label), nullptr, nullptr, &s));
    }
  }
  out.lap = lap_time_distribution(request.lap_times);
  return out;
}

// A request that cannot be read comes back as the reader's error text in the unexpected branch,
// and nothing is computed.
std::expected<std::string, std::string> focus_session_metrics_json(std::string_view request) {
  auto r = json::from_json_text<FocusSessionRequest>(request);
  if (!r) return std::unexpected(r.error().to_string());
  return json::to_json_text(focus_session_metrics(*r));
}

// The pointer refers into the turn's own map, so it is valid only while that entry exists. Null
// means that the metric has no entry, which differs from an entry with quality unavailable.
const MetricDistribution* turn_metric(const FocusTurnMetrics& turn, FocusMetric metric) {
  const auto it = turn.metrics.find(metric);
  return it == turn.metrics.end() ? nullptr : &it->second;
}

}  // namespace telemetry
