#include "analysis/reference/reference_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "telemetry/math/sample_math.h"
#include "telemetry/math/statistics.h"

namespace telemetry {
namespace {

// A lap or a metric whose resolution is coarser than this cannot place the
// point at all; it is also the narrowest minimum-speed region called broad.
constexpr double kResolutionLimitM = 15.0;
// Fewer laps than this with an event give no status beyond insufficient_laps,
// and fewer kept laps than this let a few coarse laps make the metric
// unresolvable.
constexpr std::size_t kMinLaps = 3;
// A target is never tighter than this many resolutions.
constexpr double kTargetPerResolution = 2.0;
// The next turn's accelerate marker is this turn's throttle-on marker when the
// straight between them is at most this long.
constexpr double kThrottleMarkerGapM = 300.0;
// At most this many of the loosest turns are named.
constexpr std::size_t kLoosestTurns = 3;

constexpr std::array<ReferenceMetricKey, kReferenceMetricCount> kKeys = {
    ReferenceMetricKey::BrakeOn, ReferenceMetricKey::TurnIn, ReferenceMetricKey::BrakeOff,
    ReferenceMetricKey::MinSpeed, ReferenceMetricKey::ThrottleOn};

// The tightest target a metric is held to, by the input it was measured with.
double target_floor(ReferenceMetricKey key, ReferenceMetricInput input) {
  switch (key) {
    case ReferenceMetricKey::BrakeOn:
      return input == ReferenceMetricInput::MeasuredBrake ? 5.0 : 6.0;
    case ReferenceMetricKey::TurnIn:
      return input == ReferenceMetricInput::Steering ? 5.0 : 8.0;
    case ReferenceMetricKey::BrakeOff:
      return input == ReferenceMetricInput::MeasuredBrake ? 5.0 : 10.0;
    case ReferenceMetricKey::MinSpeed:
      return 10.0;
    case ReferenceMetricKey::ThrottleOn:
      return input == ReferenceMetricInput::MeasuredThrottle ? 8.0 : 12.0;
  }
  return 10.0;
}

std::optional<double> robust_spread(std::span<const double> values) {
  const auto r = robust_median_sigma(values);
  if (!r) return std::nullopt;
  return r->sigma;
}

bool contains(const std::optional<std::vector<std::uint16_t>>& list, std::uint16_t v) {
  return !list || std::find(list->begin(), list->end(), v) != list->end();
}

const TurnMarkerTargets* target_for(std::span<const TurnMarkerTargets> targets, double turn_ref) {
  for (const auto& t : targets) {
    if (t.turn_ref == turn_ref) return &t;
  }
  return nullptr;
}

std::optional<double> own_marker(const TurnMarkerTargets* t, ReferenceMetricKey key) {
  if (t == nullptr) return std::nullopt;
  switch (key) {
    case ReferenceMetricKey::BrakeOn:
      return t->brake_on;
    case ReferenceMetricKey::TurnIn:
      return t->turn_in;
    case ReferenceMetricKey::BrakeOff:
      return t->brake_off;
    case ReferenceMetricKey::MinSpeed:
      return t->min_speed;
    case ReferenceMetricKey::ThrottleOn:
      return std::nullopt;
  }
  return std::nullopt;
}

// What one turn shares with its metrics.
struct TurnContext {
  const ReferenceEventTable* table = nullptr;
  std::size_t index = 0;
  const ReferenceEventTurn* turn = nullptr;
  std::vector<const ReferenceTurnLap*> laps;  // the turn laps (no exclusion)
  double anchor_d = 0.0;
  bool layout = false;
  const TurnMarkerTargets* target = nullptr;
  std::optional<double> throttle_marker;
  bool throttle_marker_layout = false;
};

std::optional<double> lap_resolution(const ReferenceLapMetric& m) {
  if (m.event) return m.event->resolution_m;
  return m.search_resolution_m;
}

std::optional<ReferenceCoordinate> median_coordinate(const ReferenceAxis& axis, double p) {
  const double len = axis.length_m;
  for (const auto& run : axis.reference_trace) {
    if (run.empty()) continue;
    const double p0 = run.front()[2];
    const double u = wrap_to_period(p - p0, len);
    if (offset_from_origin_wrapped(run.back(), p0, len) < u) continue;
    if (run.size() == 1) {
      if (u == 0.0) return ReferenceCoordinate{run[0][0], run[0][1]};
      continue;
    }
    for (std::size_t k = 1; k < run.size(); ++k) {
      const double ua = offset_from_origin_wrapped(run[k - 1], p0, len);
      const double ub = offset_from_origin_wrapped(run[k], p0, len);
      if (ua <= u && u <= ub) {
        const double f = ub > ua ? (u - ua) / (ub - ua) : 0.0;
        const auto& a = run[k - 1];
        const auto& b = run[k];
        return ReferenceCoordinate{a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1])};
      }
    }
  }
  return std::nullopt;
}

// A point drifts when the rank correlation of its offset with the lap number
// is at least this strong...
constexpr double kRankCorrelation = 0.7;
// ...and it moved across the laps by more than this many residual spreads and
// this many resolutions.
constexpr double kDriftFactor = 2.0;
// A drift is only looked for over at least this many laps with an event.
constexpr std::size_t kProgressionLaps = 5;

struct Progression {
  double slope = 0.0;
  double residual_spread = 0.0;
};

std::optional<Progression> progression(std::span<const double> x, std::span<const double> y,
                                       std::optional<double> resolution) {
  const std::size_t n = x.size();
  const auto slope = median_pairwise_slope(x, y);
  if (!slope) return std::nullopt;
  std::vector<double> residuals(n);
  for (std::size_t i = 0; i < n; ++i) residuals[i] = y[i] - *slope * x[i];
  const auto spread = robust_spread(residuals);
  if (!spread) return std::nullopt;
  const auto rx = average_ranks(x);
  const auto ry = average_ranks(y);
  const double m = (static_cast<double>(n) + 1.0) * 0.5;
  double sab = 0.0;
  double saa = 0.0;
  double sbb = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sab += (rx[i] - m) * (ry[i] - m);
    saa += (rx[i] - m) * (rx[i] - m);
    sbb += (ry[i] - m) * (ry[i] - m);
  }
  if (!(saa > 0.0) || !(sbb > 0.0)) return std::nullopt;
  const double rho = sab / std::sqrt(saa * sbb);
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  const double drift = (*hi - *lo) * std::fabs(*slope);
  const double floor = std::max(kDriftFactor * *spread, kDriftFactor * resolution.value_or(0.0));
  if (std::fabs(rho) >= kRankCorrelation && drift > floor) return Progression{*slope, *spread};
  return std::nullopt;
}

// The turn laps of one metric, sorted by what became of them. Positions are
// among the turn laps.
struct MetricLaps {
  std::vector<PositionedMetricExclusion> excluded;
  std::vector<std::size_t> passed_own;  // no exclusion of their own
  std::vector<std::size_t> remaining;   // ... and fine enough to resolve the point
  std::vector<double> unresolvable;     // the resolutions of the laps too coarse for it
  std::vector<std::size_t> kept;        // ... and measured with the chosen input
};

// Laps whose metric carries an exclusion of its own are set aside with it;
// the others are the ones the metric is measured on.
std::vector<TurnLapMeasurement> laps_without_own_exclusion(const TurnContext& ctx,
                                                           ReferenceMetricKey key,
                                                           MetricLaps& laps) {
  std::vector<TurnLapMeasurement> own;
  for (std::size_t pos = 0; pos < ctx.laps.size(); ++pos) {
    const ReferenceTurnLap& lap = *ctx.laps[pos];
    const ReferenceLapMetric& m = lap.events.get(key);
    if (m.exclusion) {
      laps.excluded.push_back({pos, {lap.lap_id, lap.lap_number, *m.exclusion}});
      continue;
    }
    laps.passed_own.push_back(pos);
    own.push_back({pos, &lap, &m});
  }
  return own;
}

// Laps too coarse to resolve the metric are set aside, each with its
// exclusion; the walk resumes after every lap that stops it.
void set_aside_unresolvable_laps(std::span<const TurnLapMeasurement> own, MetricLaps& laps) {
  for (std::span<const TurnLapMeasurement> rest(own); !rest.empty();) {
    const auto stop = collect_values_above_15(rest, laps.unresolvable, laps.excluded);
    if (!stop) break;
    laps.remaining.push_back(rest[*stop].position);
    rest = rest.subspan(*stop + 1);
  }
}

// The chosen input: the most frequent; on equal counts an input from
// acceleration, then the one that first appeared later.
std::optional<ReferenceMetricInput> chosen_input(const TurnContext& ctx, ReferenceMetricKey key,
                                                 std::span<const std::size_t> remaining) {
  std::vector<std::pair<ReferenceMetricInput, std::size_t>> counts;
  for (const std::size_t pos : remaining) {
    const auto& in = ctx.laps[pos]->events.get(key).input;
    if (!in) continue;
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *in; });
    if (it == counts.end()) {
      counts.emplace_back(*in, 1);
    } else {
      ++it->second;
    }
  }
  std::optional<ReferenceMetricInput> chosen;
  std::size_t chosen_count = 0;
  for (const auto& [in, c] : counts) {
    if (!chosen || c > chosen_count ||
        (c == chosen_count && (input_from_acceleration(in) || !input_from_acceleration(*chosen)))) {
      chosen = in;
      chosen_count = c;
    }
  }
  return chosen;
}

// Laps measured with another input than the chosen one are set aside; the
// rest are kept.
void keep_laps_of_chosen_input(const TurnContext& ctx, ReferenceMetricKey key,
                               std::optional<ReferenceMetricInput> chosen, MetricLaps& laps) {
  for (const std::size_t pos : laps.remaining) {
    const ReferenceTurnLap& lap = *ctx.laps[pos];
    const auto& in = lap.events.get(key).input;
    if (in && *in != *chosen) {
      laps.excluded.push_back({pos, {lap.lap_id, lap.lap_number, MetricExclusion::InputMismatch}});
      continue;
    }
    laps.kept.push_back(pos);
  }
}

// Every exclusion of the metric, in the order of its lap among the turn laps.
std::vector<ReferenceMetricExclusion> exclusions_in_lap_order(
    std::vector<PositionedMetricExclusion>& excluded) {
  using Excluded = PositionedMetricExclusion;
  std::stable_sort(excluded.begin(), excluded.end(),
                   [](const Excluded& a, const Excluded& b) { return a.position < b.position; });
  std::vector<ReferenceMetricExclusion> out;
  for (auto& e : excluded) out.push_back(std::move(e.exclusion));
  return out;
}

// Coarse laps make the whole metric unresolvable when too few laps are kept
// beside them, or when they outnumber the kept laps.
bool too_coarse_to_resolve(const MetricLaps& laps) {
  const std::size_t e_count = laps.kept.size();
  return !laps.unresolvable.empty() && (e_count < kMinLaps || laps.unresolvable.size() > e_count);
}

// The official marker of the metric, as a layout fraction, and whether the
// layout can place it on the axis.
struct MetricMarker {
  std::optional<double> fraction;
  bool layout = false;
  bool known = false;
};

MetricMarker marker_of(const TurnContext& ctx, ReferenceMetricKey key) {
  MetricMarker marker;
  marker.layout = ctx.layout;
  if (key == ReferenceMetricKey::ThrottleOn) {
    marker.fraction = ctx.throttle_marker;
    marker.layout = ctx.layout && ctx.throttle_marker_layout;
  } else {
    marker.fraction = own_marker(ctx.target, key);
  }
  marker.known =
      marker.fraction && std::isfinite(*marker.fraction) && ctx.table->axis.length_m > 0.0;
  return marker;
}

// The minimum-speed values of the min_speed metric, over the laps that had
// no exclusion of their own and found the point.
void fill_min_speed_values(const TurnContext& ctx, ReferenceMetricKey key,
                           std::span<const std::size_t> passed_own, ReferenceMetric& out) {
  if (key != ReferenceMetricKey::MinSpeed) return;
  std::vector<const ReferenceTurnLap*> with_event;
  for (const std::size_t pos : passed_own) {
    if (ctx.laps[pos]->events.min_speed.event) with_event.push_back(ctx.laps[pos]);
  }
  MinSpeedValue v = summarize_min_speed(with_event);
  out.min_speed_mph_median = v.median_mph;
  out.min_speed_mph_spread = v.spread_mph;
  out.target_mph = v.target_mph;
  if (ctx.turn->anchor == ReferenceAnchor::OfficialApex && ctx.layout) {
    out.min_speed_vs_official_apex_m = out.median_offset_m;
  }
  out.min_speed_value = std::move(v);
}

// The kept laps that found the point at a finite offset, with what they
// measured, and the resolutions of every kept lap that has one.
struct EventLaps {
  std::vector<std::size_t> positions;
  std::vector<double> offsets;
  std::vector<double> speeds;
  std::vector<double> resolutions;
};

EventLaps event_laps_of(const TurnContext& ctx, ReferenceMetricKey key,
                        std::span<const std::size_t> kept) {
  EventLaps ev;
  for (const std::size_t pos : kept) {
    const ReferenceLapMetric& m = ctx.laps[pos]->events.get(key);
    if (m.event && std::isfinite(m.event->offset_m)) {
      ev.positions.push_back(pos);
      ev.offsets.push_back(m.event->offset_m);
      ev.speeds.push_back(m.event->speed_mps);
      if (std::isfinite(m.event->resolution_m)) ev.resolutions.push_back(m.event->resolution_m);
    } else if (!m.event && m.search_resolution_m && std::isfinite(*m.search_resolution_m)) {
      ev.resolutions.push_back(*m.search_resolution_m);
    }
  }
  return ev;
}

// Where the point lies, how widely it spreads, how finely it was measured and
// on what share of the kept laps it was found.
void summarize_offsets(const EventLaps& ev, std::size_t e_count, ReferenceMetric& out) {
  const std::size_t n = ev.positions.size();
  out.n = n;
  out.eligible_laps = e_count;
  if (n > 0) {
    out.median_offset_m = median(ev.offsets);
    const auto [lo, hi] = std::minmax_element(ev.offsets.begin(), ev.offsets.end());
    out.range_m = std::array<double, 2>{*lo, *hi};
  }
  out.spread_m = robust_spread(ev.offsets);
  out.event_speed_mps = median(ev.speeds);
  out.resolution_m = ev.resolutions.empty() ? std::nullopt : median(ev.resolutions);
  out.presence = static_cast<double>(n) / static_cast<double>(e_count);
}

// The G source shared by the kept laps that have an input: mixed when they
// differ, none when one of them does not say.
std::optional<GSource> common_g_source(const TurnContext& ctx, ReferenceMetricKey key,
                                       std::span<const std::size_t> kept) {
  std::optional<GSource> common;
  bool any = false;
  bool missing = false;
  bool differ = false;
  for (const std::size_t pos : kept) {
    const ReferenceLapMetric& m = ctx.laps[pos]->events.get(key);
    if (!m.input) continue;
    if (!m.g_source) {
      missing = true;
      break;
    }
    if (!any) {
      common = m.g_source;
      any = true;
    } else if (*common != *m.g_source) {
      differ = true;
    }
  }
  if (any && !missing) return differ ? GSource::Mixed : *common;
  return std::nullopt;
}

// Whether the point moves steadily from lap to lap, judged on the event laps'
// lap numbers.
std::optional<Progression> lap_progression(const TurnContext& ctx, const EventLaps& ev,
                                           std::optional<double> resolution) {
  const std::size_t n = ev.positions.size();
  if (n < kProgressionLaps) return std::nullopt;
  std::vector<double> x;
  x.reserve(n);
  for (const std::size_t pos : ev.positions)
    x.push_back(static_cast<double>(ctx.laps[pos]->lap_number));
  return progression(x, ev.offsets, resolution);
}

// The spread a repeatable point should stay within: the floor of the metric
// and its input, widened to the resolution.
std::optional<double> target_spread(ReferenceMetricKey key,
                                    std::optional<ReferenceMetricInput> chosen,
                                    std::optional<double> resolution) {
  if (!chosen) return std::nullopt;
  const double floor = target_floor(key, *chosen);
  return resolution ? std::max(floor, kTargetPerResolution * *resolution) : floor;
}

// A minimum-speed region this many resolutions wide (and at least the
// resolution limit) is too broad to name one point.
constexpr double kBroadRegionFactor = 4.0;

// Whether the lap closest to the median (the earliest on equal distance)
// slowed down over a region too broad to name one point.
bool broad_min_speed_region(const TurnContext& ctx, const EventLaps& ev, double median_offset,
                            std::optional<double> resolution) {
  const std::size_t n = ev.positions.size();
  std::size_t best = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (std::fabs(ev.offsets[i] - median_offset) < std::fabs(ev.offsets[best] - median_offset))
      best = i;
  }
  const auto& region = ctx.laps[ev.positions[best]]->min_speed_region_m;
  const double limit = resolution ? std::max(kResolutionLimitM, kBroadRegionFactor * *resolution)
                                  : kResolutionLimitM;
  return region && *region > limit;
}

// A point found on fewer than this share of the kept laps is absent...
constexpr double kAbsentPresence = 0.2;
// ...and on fewer than this share, mixed.
constexpr double kMixedPresence = 0.8;

// The status of a metric that has kept laps, from the record's count,
// presence, median and resolution: the first rule that holds.
ReferenceMetricStatus metric_status(const TurnContext& ctx, ReferenceMetricKey key,
                                    const EventLaps& ev, const ReferenceMetric& m,
                                    std::optional<double> working, bool unresolvable) {
  const std::size_t n = ev.positions.size();
  const std::optional<double>& resolution = m.resolution_m;
  const double presence = *m.presence;
  if ((resolution && *resolution > kResolutionLimitM) || unresolvable)
    return ReferenceMetricStatus::NotResolvable;
  if (n == 0 || presence < kAbsentPresence) return ReferenceMetricStatus::Absent;
  if (key != ReferenceMetricKey::MinSpeed && presence < kMixedPresence)
    return ReferenceMetricStatus::Mixed;
  if (n < kMinLaps) return ReferenceMetricStatus::InsufficientLaps;
  if (key == ReferenceMetricKey::MinSpeed && m.median_offset_m &&
      broad_min_speed_region(ctx, ev, *m.median_offset_m, resolution))
    return ReferenceMetricStatus::Broad;
  if (resolution && working && *resolution >= *working)
    return ReferenceMetricStatus::ResolutionLimited;
  return ReferenceMetricStatus::Measured;
}

// A lap lies off the others when its offset is further from the median than
// this many spreads and this many resolutions.
constexpr double kOutlierFactor = 3.0;

// One value per event lap, marking the laps that lie off the others.
void per_lap_values(const TurnContext& ctx, ReferenceMetricKey key, const EventLaps& ev,
                    std::optional<double> resolution, ReferenceMetric& out) {
  std::optional<double> threshold;
  if (out.spread_m)
    threshold = std::max(kOutlierFactor * *out.spread_m, kOutlierFactor * resolution.value_or(0.0));
  for (std::size_t i = 0; i < ev.positions.size(); ++i) {
    const ReferenceTurnLap& lap = *ctx.laps[ev.positions[i]];
    ReferenceLapValue v;
    v.lap_id = lap.lap_id;
    v.lap_number = lap.lap_number;
    v.offset_m = ev.offsets[i];
    v.resolution_m = lap.events.get(key).event->resolution_m;
    v.outlier = out.median_offset_m && threshold &&
                std::fabs(ev.offsets[i] - *out.median_offset_m) > *threshold;
    if (v.outlier) out.outlier_lap_ids.push_back(v.lap_id);
    out.per_lap.push_back(std::move(v));
  }
}

// Where the median point lies: on the layout, on the map and against the
// official marker.
void place_median(const TurnContext& ctx, const MetricMarker& marker, ReferenceMetric& out) {
  const ReferenceAxis& axis = ctx.table->axis;
  const double len = axis.length_m;
  if (!out.median_offset_m) return;
  const double p = ctx.anchor_d + *out.median_offset_m;
  if (ctx.layout) out.lap_fraction_median = axis_to_layout_fraction(axis.layout_map, len, p);
  if (std::isfinite(p) && len > 0.0) out.median_coordinate = median_coordinate(axis, p);
  if (marker.known && marker.layout) {
    if (const auto q = layout_fraction_to_axis(axis.layout_map, len, *marker.fraction)) {
      const double dm = offset_around_anchor(*q - ctx.anchor_d, len);
      out.marker_offset_m = *out.median_offset_m - dm;
    }
  }
}

// One metric of one turn: the laps that count for it, the input it is read
// from, where its point lies and how repeatable it is.
ReferenceMetric metric_statistics(const TurnContext& ctx, ReferenceMetricKey key) {
  ReferenceMetric out;
  MetricLaps laps;
  set_aside_unresolvable_laps(laps_without_own_exclusion(ctx, key, laps), laps);
  const std::optional<ReferenceMetricInput> chosen = chosen_input(ctx, key, laps.remaining);
  out.input = chosen;
  keep_laps_of_chosen_input(ctx, key, chosen, laps);
  out.excluded_laps = exclusions_in_lap_order(laps.excluded);
  const std::size_t e_count = laps.kept.size();
  const bool unresolvable = too_coarse_to_resolve(laps);

  const MetricMarker marker = marker_of(ctx, key);
  if (marker.known && !marker.layout)
    out.marker_unavailable_reason = MarkerUnavailableReason::LayoutUnmatched;

  if (e_count == 0) {
    out.status = unresolvable ? ReferenceMetricStatus::NotResolvable
                              : ReferenceMetricStatus::InsufficientLaps;
    if (unresolvable) out.resolution_m = median(laps.unresolvable);
    fill_min_speed_values(ctx, key, laps.passed_own, out);
    return out;
  }

  const EventLaps ev = event_laps_of(ctx, key, laps.kept);
  summarize_offsets(ev, e_count, out);
  const std::optional<double> resolution = out.resolution_m;
  if (chosen && input_from_acceleration(*chosen))
    out.g_source = common_g_source(ctx, key, laps.kept);

  const std::optional<Progression> drift = lap_progression(ctx, ev, resolution);
  if (drift) {
    out.progressing = true;
    out.slope_m_per_lap = drift->slope;
    out.residual_spread_m = drift->residual_spread;
  }
  const std::optional<double> working =
      drift ? std::optional<double>(drift->residual_spread) : out.spread_m;
  out.target_m = target_spread(key, chosen, resolution);
  if (working && out.target_m) out.ratio = *working / *out.target_m;

  out.status = metric_status(ctx, key, ev, out, working, unresolvable);
  per_lap_values(ctx, key, ev, resolution, out);
  place_median(ctx, marker, out);
  if (out.marker_offset_m)
    out.marker_offset_approximate = chosen && input_from_acceleration(*chosen);

  if (unresolvable) out.resolution_m = median(laps.unresolvable);
  fill_min_speed_values(ctx, key, laps.passed_own, out);
  return out;
}

// A candidate metric whose spread is at least this many targets is the one
// to firm up first.
constexpr double kFirmUpRatio = 1.25;
// Verdicts weigh only metrics measured on at least this many laps.
constexpr std::uint64_t kVerdictLaps = 5;

ReferenceVerdict verdict_of(const ReferenceMetrics& metrics) {
  std::vector<ReferenceMetricKey> candidates;
  for (const ReferenceMetricKey key : kKeys) {
    const ReferenceMetric& m = metrics.get(key);
    if (key == ReferenceMetricKey::BrakeOff && m.input == ReferenceMetricInput::InferredDecel)
      continue;
    if ((m.status == ReferenceMetricStatus::Mixed && m.eligible_laps >= kVerdictLaps) ||
        (m.status == ReferenceMetricStatus::Measured && m.n >= kVerdictLaps)) {
      candidates.push_back(key);
    }
  }
  for (const ReferenceMetricKey key : candidates) {
    const ReferenceMetric& m = metrics.get(key);
    if (m.status == ReferenceMetricStatus::Mixed || (m.ratio && *m.ratio >= kFirmUpRatio)) {
      return {ReferenceVerdictKind::FirmUp, key};
    }
  }
  std::optional<ReferenceMetricKey> loosest;
  double largest = 0.0;
  for (const ReferenceMetricKey key : candidates) {
    const ReferenceMetric& m = metrics.get(key);
    if (m.ratio && *m.ratio > 1.0 && (!loosest || *m.ratio >= largest)) {
      loosest = key;
      largest = *m.ratio;
    }
  }
  if (loosest) return {ReferenceVerdictKind::FirmUp, loosest};
  std::size_t repeatable = 0;
  for (const ReferenceMetricKey key : kKeys) {
    const ReferenceMetric& m = metrics.get(key);
    if (m.n >= kVerdictLaps && (m.status == ReferenceMetricStatus::ResolutionLimited ||
                                m.status == ReferenceMetricStatus::Measured)) {
      ++repeatable;
    }
  }
  return {repeatable >= 2 ? ReferenceVerdictKind::Repeatable : ReferenceVerdictKind::Insufficient,
          std::nullopt};
}

ReferenceTurn turn_statistics(const ReferenceEventTable& table, std::size_t i,
                              const std::optional<std::vector<std::uint16_t>>& lap_numbers,
                              std::span<const TurnMarkerTargets> targets,
                              std::uint64_t eligible_count) {
  const ReferenceEventTurn& turn = table.turns[i];
  const double len = table.axis.length_m;
  ReferenceTurn out;
  TurnContext ctx;
  ctx.table = &table;
  ctx.index = i;
  ctx.turn = &turn;
  std::vector<const ReferenceTurnLap*> selected;
  for (const ReferenceTurnLap& lap : turn.laps) {
    if (contains(lap_numbers, lap.lap_number)) selected.push_back(&lap);
  }
  // The excluded laps passed over on the way to each lap that takes part
  // are reported with their exclusion.
  for (std::span<const ReferenceTurnLap* const> rest(selected);;) {
    const auto next = first_turn_without_code(rest);
    for (const ReferenceTurnLap* lap : rest.first(next.value_or(rest.size())))
      out.excluded_laps.push_back({lap->lap_id, lap->lap_number, *lap->exclusion});
    if (!next) break;
    ctx.laps.push_back(rest[*next]);
    rest = rest.subspan(*next + 1);
  }
  out.lap_count = ctx.laps.size();
  out.eligible_lap_count = eligible_count;
  out.turn_ref = turn.turn_ref;
  out.turn_id = turn.turn_id;
  out.label = turn.label;
  out.provenance = turn.provenance;
  out.corner_priority = turn.corner_priority;
  out.anchor = turn.anchor;
  out.start_frac = turn.start_frac;
  out.end_frac = turn.end_frac;

  const auto& axis_turns = table.axis.turns;
  const bool explicit_turn = turn.provenance == ReferenceTurnProvenance::Explicit;
  const bool map_usable = table.axis.layout_map.kind == LayoutMapKind::Matched &&
                          table.axis.layout_map.points.size() >= 2;
  ctx.anchor_d = i < axis_turns.size() ? axis_turns[i].anchor_d : 0.0;
  ctx.layout = i < axis_turns.size() && axis_turns[i].layout_covered && map_usable && explicit_turn;
  out.offset_frame = ctx.layout ? OffsetFrame::Layout : OffsetFrame::Linear;
  if (!targets.empty() && explicit_turn) ctx.target = target_for(targets, turn.turn_ref);

  const std::size_t count = table.turns.size();
  if (count > 1) {
    const std::size_t next_index = (i + 1) % count;
    const ReferenceEventTurn& next = table.turns[next_index];
    const double gap = wrap_to_period(next.start_frac - turn.end_frac, 1.0) * len;
    if (gap <= kThrottleMarkerGapM && !targets.empty() &&
        next.provenance == ReferenceTurnProvenance::Explicit) {
      if (const TurnMarkerTargets* t = target_for(targets, next.turn_ref);
          t != nullptr && t->accelerate_point) {
        ctx.throttle_marker = t->accelerate_point;
        ctx.throttle_marker_layout =
            next_index < axis_turns.size() && axis_turns[next_index].layout_covered;
      }
    }
  }

  for (const ReferenceMetricKey key : kKeys) out.metrics.get(key) = metric_statistics(ctx, key);
  out.verdict = verdict_of(out.metrics);
  for (const ReferenceMetricKey key : kKeys) {
    const ReferenceMetric& m = out.metrics.get(key);
    if (m.progressing) out.progressions.push_back({key, m.slope_m_per_lap.value_or(0.0)});
  }
  return out;
}

}  // namespace

std::optional<std::size_t> first_turn_without_code(std::span<const ReferenceTurnLap* const> laps) {
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (!laps[i]->exclusion) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> collect_values_above_15(std::span<const TurnLapMeasurement> laps,
                                                   std::vector<double>& values,
                                                   std::vector<PositionedMetricExclusion>& rows) {
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const TurnLapMeasurement& m = laps[i];
    const auto res = lap_resolution(*m.metric);
    if (!res || !std::isfinite(*res) || !(*res > kResolutionLimitM)) return i;
    values.push_back(*res);
    rows.push_back(
        {m.position, {m.lap->lap_id, m.lap->lap_number, MetricExclusion::LapNotResolvable}});
  }
  return std::nullopt;
}

double offset_around_anchor(double offset, double len) {
  // Further ahead of the anchor than this share of the lap lies behind it.
  constexpr double kAheadShareOfLap = 0.5;
  const double ahead = wrap_to_period(offset, len);
  return ahead > kAheadShareOfLap * len ? ahead - len : ahead;
}

double offset_from_origin_wrapped(const ReferenceTracePoint& point, double origin_m,
                                  double axis_length_m) {
  return wrap_to_period(point[2] - origin_m, axis_length_m);
}

std::optional<double> layout_fraction_to_axis(const LayoutAxisMap& map, double axis_length_m,
                                              double fraction) {
  return map_layout_fraction_to_axis(map, fraction, axis_length_m);
}

std::optional<double> axis_to_layout_fraction(const LayoutAxisMap& map, double axis_length_m,
                                              double position_m) {
  return map_axis_to_layout_fraction(map, position_m, axis_length_m);
}

std::vector<double> average_ranks(std::span<const double> values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_less(values[a], values[b]);
  });
  std::vector<double> ranks(values.size());
  std::size_t first = 0;
  while (first < order.size()) {
    std::size_t last = first;
    while (last + 1 < order.size() &&
           !total_order_less(values[order[first]], values[order[last + 1]]))
      ++last;
    const double rank = static_cast<double>(first + last) / 2.0 + 1.0;
    for (std::size_t k = first; k <= last; ++k) ranks[order[k]] = rank;
    first = last + 1;
  }
  return ranks;
}

MinSpeedValue summarize_min_speed(std::span<const ReferenceTurnLap* const> laps) {
  MinSpeedValue out;
  std::vector<double> mph;
  std::vector<double> res;
  for (const ReferenceTurnLap* lap : laps) {
    if (!lap->min_speed_mph || !lap->min_speed_resolution_mph) continue;
    out.per_lap_mph.push_back({lap->lap_id, *lap->min_speed_mph, *lap->min_speed_resolution_mph});
    mph.push_back(*lap->min_speed_mph);
    res.push_back(*lap->min_speed_resolution_mph);
  }
  out.n = out.per_lap_mph.size();
  out.median_mph = median(mph);
  out.spread_mph = robust_spread(mph);
  out.resolution_mph = median(res);
  out.target_mph =
      out.resolution_mph ? std::max(kTargetPerResolution * *out.resolution_mph, 1.0) : 1.0;
  if (out.n == 0) {
    out.status = ReferenceMetricStatus::Absent;
  } else if (out.n < kMinLaps) {
    out.status = ReferenceMetricStatus::InsufficientLaps;
  } else if (out.spread_mph && out.resolution_mph && *out.resolution_mph >= *out.spread_mph) {
    out.status = ReferenceMetricStatus::ResolutionLimited;
  } else {
    out.status = ReferenceMetricStatus::Measured;
  }
  return out;
}

std::vector<double> pick_loosest_turns(std::span<const ReferenceTurn> turns) {
  struct Entry {
    std::size_t index;
    double ratio;
    std::optional<std::uint8_t> priority;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const ReferenceTurn& t = turns[i];
    if (t.verdict.kind != ReferenceVerdictKind::FirmUp) continue;
    double ratio = 0.0;
    if (t.verdict.metric) ratio = t.metrics.get(*t.verdict.metric).ratio.value_or(0.0);
    entries.push_back({i, ratio, t.corner_priority});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (total_order_less(b.ratio, a.ratio)) return true;
    if (total_order_less(a.ratio, b.ratio)) return false;
    if (a.priority != b.priority) {
      if (!a.priority) return false;
      if (!b.priority) return true;
      return *a.priority < *b.priority;
    }
    return a.index < b.index;
  });
  std::vector<double> out;
  for (std::size_t k = 0; k < entries.size() && k < kLoosestTurns; ++k)
    out.push_back(turns[entries[k].index].turn_ref);
  return out;
}

ReferenceConsistencyResult reference_statistics(
    const ReferenceEventTable& table, const std::optional<std::vector<std::uint16_t>>& lap_numbers,
    std::span<const TurnMarkerTargets> targets) {
  ReferenceConsistencyResult out;
  out.laps.reserve(table.laps.size());
  std::uint64_t eligible = 0;
  for (const ReferenceLapEligibility& lap : table.laps) {
    ReferenceLapEligibility e = lap;
    if (e.eligible && !contains(lap_numbers, e.lap_number)) {
      e.eligible = false;
      e.exclusion = LapExclusion::NotSelected;
    }
    if (e.eligible) ++eligible;
    out.laps.push_back(std::move(e));
  }
  out.turns.reserve(table.turns.size());
  for (std::size_t i = 0; i < table.turns.size(); ++i) {
    out.turns.push_back(turn_statistics(table, i, lap_numbers, targets, eligible));
  }
  out.loosest_turn_refs = pick_loosest_turns(out.turns);
  return out;
}

}  // namespace telemetry
