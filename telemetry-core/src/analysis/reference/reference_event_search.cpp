/*
 * Finds where one lap brakes, releases the brake, turns in, reaches its minimum speed and gets
 * back on the throttle at one corner, and how finely the lap's data can place those points. For
 * each of the five events find_lap_turn_events picks an input channel, builds a window of sample
 * indices and a candidate position, and hands them to complete_metric, which turns them into an
 * event or an exclusion. Distances are treated as a closed loop, so windows and braking zones may
 * run across the start line. The lap, its corners and its derived channels must already be
 * prepared, because nothing here changes them.
 */
#include "analysis/reference/reference_event_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/reference/reference_statistics.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/analysis/corners/turn_in.h"
#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/analysis/source_interval/source_interval.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/units.h"

namespace telemetry {
namespace {

// Compared with a strict greater-than, so a brake reading of exactly 5 does not count as braking.
constexpr double kBrakeOnLevel = 5.0;
constexpr double kBrakeSearchBeforeM = 150.0;
// This margin and the lateral one below apply to the value at the first approach sample, signed
// towards the corner: beyond it the driver was already turning when the window began.
constexpr double kSteeringMargin = 5.0;
constexpr double kLateralMargin = 0.25;
constexpr double kThrottleLevel = 20.0;
// The level for longitudinal G when no throttle channel is logged. Like the throttle level it is
// met at or above the value, and must be held for kHoldMs.
constexpr double kDriveLevel = 0.08;
constexpr double kHoldMs = 200.0;
constexpr double kThrottleSearchAfterM = 150.0;

using In = ReferenceMetricInput;

// NotTracked and Covered both mean a position was found, the second with a known channel spacing.
// None means the search found nothing, and Excluded that no answer can be given, for the reason
// stored with it.
enum class CandidateState : std::uint8_t { NotTracked, Covered, None, Excluded };

// The state decides which fields mean something: interval_ms for Covered, reason for Excluded,
// position for Covered and NotTracked. A default candidate is None.
struct Candidate {
  CandidateState state = CandidateState::None;
  double interval_ms = std::numeric_limits<double>::quiet_NaN();  // Covered
  MetricExclusion reason = MetricExclusion::SearchEdge;           // Excluded
  EventPosition position;
  static Candidate none() { return {}; }
  static Candidate excluded(MetricExclusion r) { return {CandidateState::Excluded, 0.0, r, {}}; }
};

// The samples every index check walks: t, d and speed are read with one
// index, so only their common length is safe.
std::size_t sample_count(const LapTelemetryData& lap) {
  return std::min({lap.t.size(), lap.d.size(), lap.speed.size()});
}

}  // namespace

// Lists the samples from distance a to distance b in driving order, going on from the last sample
// to the first when the window crosses the line. On a 1000 m lap, a = -50 and b = 100 give start
// 950 and span 150, so the samples from 950 m come first and then those up to 100 m. A lap without
// samples or length, or a bound that is not finite, gives an empty window.
SampleWindow distance_window(const LapTelemetryData& lap, double a, double b) {
  SampleWindow w;
  const std::size_t n = sample_count(lap);
  const double ll = lap.lap_length();
  // Written as a negated comparison so that a NaN length is turned away along with zero and
  // negative ones.
  if (n == 0 || !(ll > 0.0) || !std::isfinite(a) || !std::isfinite(b)) return w;
  const double start = wrap_to_period(a, ll);
  const double span = wrap_to_period(b - start, ll);
  // A window that begins past the last sample begins again at the first.
  std::size_t first = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(lap.d[i] < start)) {
      first = i;
      break;
    }
  }
  // At most n steps, so a span close to the whole lap cannot list a sample twice.
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t i = (first + step) % n;
    if (step > 0 && i == 0) w.wrapped = true;
    if (!(wrap_to_period(lap.d[i] - start, ll) <= span)) break;
    w.samples.push_back(i);
  }
  if (w.samples.empty()) w.wrapped = false;
  return w;
}

namespace {

// Names the channel whose logging decides whether the input can be relied on. G derived from speed
// has no readings of its own, so its coverage and spacing are those of the speed channel.
SourceChannel channel_of(In input, const PreparedReferenceLap& p) {
  switch (input) {
    case In::MeasuredBrake:
      return SourceChannel::Brake;
    case In::InferredDecel:
    case In::InferredDrive:
      return p.lon_g_derived ? SourceChannel::Speed : SourceChannel::LonG;
    case In::Steering:
      return SourceChannel::Steering;
    case In::LateralG:
      return p.lat_g_derived ? SourceChannel::Speed : SourceChannel::LatG;
    case In::Speed:
      return SourceChannel::Speed;
    case In::MeasuredThrottle:
      return SourceChannel::Throttle;
  }
  return SourceChannel::Speed;
}

// The native state at one sample, with the speed channel's own rules.
SourceInterval state_at_sample(const LapTelemetryData& lap, SourceChannel channel, std::size_t i) {
  return event_position_channel_state(position_at_sample(i), lap, channel);
}

// An uncovered sample drops the position and becomes an exclusion. An untracked channel keeps the
// position but leaves interval_ms NaN, so event_at works out the resolution without a channel
// spacing from here.
Candidate candidate_from_state(const SourceInterval& s, const EventPosition& position) {
  Candidate c;
  c.position = position;
  switch (s.state) {
    case SourceState::NotTracked:
      c.state = CandidateState::NotTracked;
      break;
    case SourceState::Covered:
      c.state = CandidateState::Covered;
      c.interval_ms = s.spacing_ms;
      break;
    case SourceState::Uncovered:
      return Candidate::excluded(MetricExclusion::NoChannelCoverage);
  }
  return c;
}

// The difference is taken in 128 bits because two 64-bit times of opposite sign can be too far
// apart for a 64-bit result. Repeated or backward times, and an index past the end, give no gap.
std::optional<double> positive_gap(const LapTelemetryData& lap, std::size_t a, std::size_t b) {
  if (b >= lap.t.size() || a >= b) return std::nullopt;
  const double gap =
      static_cast<double>(static_cast<__int128>(lap.t[b]) - static_cast<__int128>(lap.t[a]));
  if (gap > 0.0) return gap;
  return std::nullopt;
}

// The larger positive gap to a neighbouring sample, from times only.
std::optional<double> sample_interval(const LapTelemetryData& lap, std::size_t i) {
  std::optional<double> out;
  // The first sample has only a following gap and the last only a preceding one. Gaps of 100 ms
  // before and 200 ms after give 200 ms, the coarser of the two.
  if (i > 0) out = positive_gap(lap, i - 1, i);
  if (const auto next = positive_gap(lap, i, i + 1); next && (!out || *next > *out)) out = next;
  return out;
}

// The binary search needs the distances in ascending order. On a tie the earlier sample wins:
// between 10 m and 12 m, x = 11 gives the one at 10 m. With no samples it returns 0, so a caller
// must check the count before reading at the result.
std::size_t nearest_sample(const LapTelemetryData& lap, double x) {
  const std::size_t n = sample_count(lap);
  const auto begin = lap.d.begin();
  const auto it = std::lower_bound(begin, begin + static_cast<std::ptrdiff_t>(n), x);
  const std::size_t hi = static_cast<std::size_t>(it - begin);
  if (hi == 0) return 0;
  if (hi >= n) return n - 1;
  return std::fabs(lap.d[hi] - x) < std::fabs(x - lap.d[hi - 1]) ? hi : hi - 1;
}

// Walks from the zone's first sample to its last, passing from the end of the lap to its start
// when the zone crosses the line. One reading above the level is enough, and samples past the end
// of a shorter brake channel count as not braking.
bool brake_applied_in_zone(const LapTelemetryData& lap, const LapBrakingZone& z) {
  const std::size_t n = sample_count(lap);
  if (n == 0 || !std::isfinite(z.start_distance) || !std::isfinite(z.end_distance)) return false;
  const std::size_t s = nearest_sample(lap, z.start_distance);
  const std::size_t e = nearest_sample(lap, z.end_distance);
  for (std::size_t step = 0, i = s; step < n; ++step, i = (i + 1) % n) {
    if (i < lap.brake.size() && lap.brake[i] > kBrakeOnLevel) return true;
    if (i == e) break;
  }
  return false;
}

// The coverage of a channel over a sample range, wrapping when it ends before
// it starts: uncovered anywhere, else covered with the larger interval, else
// not tracked.
SourceInterval coverage_over(const LapTelemetryData& lap, SourceChannel channel, std::size_t s,
                             std::size_t e) {
  const std::size_t n = sample_count(lap);
  // A zone from sample 95 to sample 4 of 100 is checked as 95 to 99 and then 0 to 4.
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  if (e >= s) {
    parts.emplace_back(s, e);
  } else {
    parts.emplace_back(s, n - 1);
    parts.emplace_back(0, e);
  }
  SourceInterval out;
  for (const auto& [a, b] : parts) {
    const SourceInterval r = source_interval_over_indices(lap, channel, a, b);
    if (r.state == SourceState::Uncovered) return r;
    if (r.state == SourceState::Covered) {
      // The wider spacing of the two parts is kept, since the event can be placed no better than
      // the coarser one allows.
      if (out.state != SourceState::Covered || r.spacing_ms > out.spacing_ms)
        out.spacing_ms = r.spacing_ms;
      out.state = SourceState::Covered;
    }
  }
  return out;
}

// The position comes ready made from the braking zone, its start when onset is true and its end
// otherwise. Coverage is checked over the whole zone rather than at that point, because a gap
// inside the zone puts both of its ends in doubt.
Candidate braking_candidate(const PreparedReferenceLap& p, const LapBrakingZone* zone, bool onset,
                            std::optional<In> input) {
  const LapTelemetryData& lap = p.lap;
  if (zone == nullptr) return Candidate::none();
  if (!std::isfinite(zone->start_distance) || !std::isfinite(zone->end_distance) || !input)
    return Candidate::none();
  const std::size_t n = sample_count(lap);
  const std::size_t s = nearest_sample(lap, zone->start_distance);
  const std::size_t e = nearest_sample(lap, zone->end_distance);
  const EventPosition pos = onset ? zone->brake_on : zone->brake_off;
  // At the lap's first or last sample there is no neighbour on one side, so the braking may have
  // begun or ended outside the record.
  if (pos.upper_index == 0 || pos.upper_index + 1 >= n)
    return Candidate::excluded(MetricExclusion::SearchEdge);
  Candidate c = candidate_from_state(coverage_over(lap, channel_of(*input, p), s, e), pos);
  return c;
}

// The window travels with the candidate because complete_metric needs it even when nothing was
// found: it shows whether the channel was logged there and how fine a search was possible.
struct SearchResult {
  Candidate candidate;
  SampleWindow window;
};

// Where the lap's G for an input came from: derived here from its speed, else
// the logger's own account of the channel.
std::optional<GSource> g_source_of(const PreparedReferenceLap& p, In input) {
  const LapTelemetryData& lap = p.lap;
  auto provenance = [](std::optional<GChannelOrigin> o) -> std::optional<GSource> {
    if (!o) return std::nullopt;
    return *o == GChannelOrigin::Imu ? GSource::Measured : GSource::DerivedGps;
  };
  if (input == In::LateralG) {
    return p.lat_g_derived ? std::optional<GSource>(GSource::DerivedSpeed)
                           : provenance(lap.g_channel_provenance.lat_g);
  }
  if (input == In::InferredDecel || input == In::InferredDrive) {
    return p.lon_g_derived ? std::optional<GSource>(GSource::DerivedSpeed)
                           : provenance(lap.g_channel_provenance.lon_g);
  }
  return std::nullopt;
}

// How finely the window could place a point: the longest way the lap travels
// between two readings of the channel (or of GPS, when that is coarser) at
// any sample of the window.
std::optional<double> search_resolution(const LapTelemetryData& lap, SourceChannel channel,
                                        const SampleWindow& window) {
  // Where a sample's speed came from GPS, the gap between samples already is the reading's
  // spacing, so the channel's own spacing is not looked up.
  const bool speed_channel = channel == SourceChannel::Speed;
  auto from_gps = [&](std::size_t i) {
    return lap.speed_from_gps && i < lap.speed_from_gps->size() && (*lap.speed_from_gps)[i];
  };
  const std::size_t n = sample_count(lap);
  std::optional<double> search;
  for (const std::size_t i : window.samples) {
    if (i >= n || !std::isfinite(lap.speed[i])) continue;
    std::optional<double> interval = sample_interval(lap, i);
    if (!(speed_channel && from_gps(i))) {
      const SourceInterval s = source_interval_at(lap, channel, lap.t[i]);
      if (s.state == SourceState::Covered && std::isfinite(s.spacing_ms) &&
          (!interval || s.spacing_ms > *interval)) {
        interval = s.spacing_ms;
      }
    }
    if (!interval) continue;
    // Speed is in mph and the interval in milliseconds: 100 mph is 44.7 m/s, which over 100 ms
    // gives 4.47 m. The largest value in the window is kept.
    const double value = lap.speed[i] * kMpsPerMph * *interval / 1000.0;
    if (std::isfinite(value) && (!search || value > *search)) search = value;
  }
  return search;
}

// Whether the channel was logged at every sample of the window.
bool window_covered(const LapTelemetryData& lap, SourceChannel channel,
                    const SampleWindow& window) {
  // Fails on an uncovered sample only: an untracked channel passes, and so does an empty window,
  // which complete_metric then catches through its missing search resolution.
  for (const std::size_t i : window.samples) {
    if (i >= lap.t.size() || state_at_sample(lap, channel, i).state == SourceState::Uncovered)
      return false;
  }
  return true;
}

// The event at a found candidate: its offset from the turn's anchor, its
// speed and how finely GPS and the channel place it; none when the position
// does not lie between two usable samples.
std::optional<ReferenceEvent> event_at(const LapTelemetryData& lap, const Candidate& c,
                                       SourceChannel channel, const ReferenceTurnWindow& turn,
                                       const LayoutAxisMap& map, double len) {
  const std::size_t n = sample_count(lap);
  EventPosition pos = c.position;
  std::optional<double> dt_channel;
  if (c.state == CandidateState::Covered) dt_channel = c.interval_ms;
  const SourceInterval at = event_position_channel_state(pos, lap, channel);
  // The candidate's state was judged at one sample or over a zone, so the channel is looked up
  // again at the exact position. If it has a gap there, a point interpolated across the gap has no
  // support, and the event moves to the upper sample.
  if (at.state == SourceState::Uncovered) {
    pos = position_at_sample(pos.upper_index);
  } else if (at.state == SourceState::Covered) {
    if (c.state != CandidateState::Covered || std::isnan(c.interval_ms)) {
      dt_channel = at.spacing_ms;
    } else if (!std::isnan(at.spacing_ms)) {
      // With a spacing known both from the search and at the position, the wider one counts.
      dt_channel = std::max(at.spacing_ms, c.interval_ms);
    }
  }
  const std::size_t u = pos.upper_index;
  const std::size_t l = pos.lower_index;
  if (u >= n || l >= n) return std::nullopt;
  const double f = pos.fraction;
  const double x = lap.d[l] + f * (lap.d[u] - lap.d[l]);
  const double v = lap.speed[l] + f * (lap.speed[u] - lap.speed[l]);
  // An end that is not finite leaves x or v not finite (0 × ∞ is NaN too).
  if (!std::isfinite(x) || !std::isfinite(v)) return std::nullopt;
  // Each end needs a positive time gap to a neighbour; without one no resolution can be stated,
  // and the event is dropped.
  const auto iu = sample_interval(lap, u);
  const auto il = sample_interval(lap, l);
  if (!iu || !il) return std::nullopt;
  ReferenceEvent e;
  double offset = x - turn.anchor_d;
  // A turn near the line can have its event and its anchor on opposite sides of it. On a 1000 m
  // lap, x = 10 and an anchor at 990 differ by -980, though the event is 20 m past the anchor.
  if (len > 0.0) offset = offset_around_anchor(offset, len);
  e.offset_m = offset;
  // The fraction is taken from the anchor plus the folded offset, not from x, so both results
  // describe the same place relative to the turn.
  if (turn.layout_covered)
    e.lap_fraction = axis_to_layout_fraction(map, len, turn.anchor_d + offset);
  e.speed_mps = v * kMpsPerMph;
  e.dt_gps_ms = std::max(*iu, *il);
  if (dt_channel && std::isfinite(*dt_channel)) e.dt_channel_ms = dt_channel;
  // The coarser of the GPS and channel spacings sets the resolution: 100 ms against 40 ms at 30
  // m/s gives 3 m.
  const double dt = e.dt_channel_ms ? std::max(e.dt_gps_ms, *e.dt_channel_ms) : e.dt_gps_ms;
  e.resolution_m = dt * e.speed_mps / 1000.0;
  return e;
}

// The metric from its candidate: input, G source, search resolution,
// coverage of the window, and the event.
ReferenceLapMetric complete_metric(const PreparedReferenceLap& p, std::optional<In> input,
                                   const SearchResult& r, const ReferenceTurnWindow& turn,
                                   const LayoutAxisMap& map, double len) {
  // The checks run from the general to the particular: no input, then a gap in the window, then
  // the candidate's own state. A gap therefore excludes the metric even when a candidate was
  // found. Input, G source and search resolution are filled in first, so they remain on a metric
  // excluded later.
  const LapTelemetryData& lap = p.lap;
  ReferenceLapMetric m;
  if (!input) {
    m.exclusion = MetricExclusion::NoChannelCoverage;
    return m;
  }
  m.input = input;
  m.g_source = g_source_of(p, *input);
  const SourceChannel channel = channel_of(*input, p);
  m.search_resolution_m = search_resolution(lap, channel, r.window);
  if (!window_covered(lap, channel, r.window)) {
    m.exclusion = MetricExclusion::NoChannelCoverage;
    return m;
  }
  const Candidate& c = r.candidate;
  if (c.state == CandidateState::None) {
    // Finding nothing counts as a real absence only if the window could have shown an event.
    // Without a search resolution there was no usable sample in it, and the metric is excluded
    // instead.
    if (!m.search_resolution_m) m.exclusion = MetricExclusion::NoChannelCoverage;
    return m;
  }
  if (c.state == CandidateState::Excluded) {
    m.exclusion = c.reason;
    return m;
  }
  m.event = event_at(lap, c, channel, turn, map, len);
  return m;
}

// The role has three states: unset means no input at all, true means the brake itself is logged,
// and false allows deceleration to stand in when longitudinal G is logged or derived. The turn-in
// and throttle choices below follow the same pattern.
std::optional<In> braking_input(const PreparedReferenceLap& p) {
  const auto& roles = p.lap.channel_roles;
  if (!roles.brake) return std::nullopt;
  if (*roles.brake) return In::MeasuredBrake;
  if (roles.lon_g == true || p.lon_g_derived) return In::InferredDecel;
  return std::nullopt;
}

std::optional<In> turn_in_input(const PreparedReferenceLap& p) {
  const auto& roles = p.lap.channel_roles;
  if (!roles.steering) return std::nullopt;
  if (*roles.steering) return In::Steering;
  if (roles.lat_g == true || p.lat_g_derived) return In::LateralG;
  return std::nullopt;
}

std::optional<In> throttle_input(const PreparedReferenceLap& p) {
  const auto& roles = p.lap.channel_roles;
  if (!roles.throttle) return std::nullopt;
  if (*roles.throttle) return In::MeasuredThrottle;
  if (roles.lon_g == true || p.lon_g_derived) return In::InferredDrive;
  return std::nullopt;
}

double finite_or_zero(const std::vector<double>& v, std::size_t i) {
  return i < v.size() && std::isfinite(v[i]) ? v[i] : 0.0;
}

Candidate turn_in_candidate(const PreparedReferenceLap& p, const Corner& corner,
                            std::optional<In> input, const SampleWindow& approach) {
  const LapTelemetryData& lap = p.lap;
  const std::size_t n = sample_count(lap);
  std::optional<TurnInAnalysis> point;
  if (input) point = event_point_for_corner(lap, corner, *input == In::Steering, p.turn_in);
  const double corner_sign = direction_sign(corner.direction);
  // Without a turn-in point, the first approach sample tells two cases apart. Steering or lateral
  // G already beyond its margin towards the corner means the turn began before the window, a
  // search edge; otherwise there was no turn-in.
  if (!point) {
    if (approach.samples.empty()) return Candidate::none();
    const std::size_t first = approach.samples.front();
    double value = 0.0;
    bool steering = input == In::Steering;
    if (steering) {
      // The steering is centred and given the lap's sign first, as its raw zero and direction
      // depend on the logger. A missing reading counts as straight ahead.
      const double raw = first < lap.steering.size() && std::isfinite(lap.steering[first])
                             ? (lap.steering[first] - p.turn_in.centre) * p.turn_in.sign
                             : 0.0;
      value = raw * corner_sign;
    } else {
      value = finite_or_zero(lap.lat_g, first) * corner_sign;
    }
    if (value > (steering ? kSteeringMargin : kLateralMargin))
      return Candidate::excluded(MetricExclusion::SearchEdge);
    return Candidate::none();
  }
  const double x = point->turn_in_distance;
  const auto k = static_cast<std::size_t>(point->turn_in_index);
  if (k >= n) return Candidate::excluded(MetricExclusion::SearchEdge);
  EventPosition pos = position_at_sample(k);
  // The distance found may lie between two samples, so the fraction is worked back from it: with
  // samples at 100 m and 104 m, x = 103 gives 0.75. If the distances are equal or not finite, or
  // the fraction falls outside 0 to 1, the position stays at sample k.
  if (lap.d[k] != x) {
    if (k == 0) return Candidate::excluded(MetricExclusion::SearchEdge);
    const double d0 = lap.d[k - 1];
    const double d1 = lap.d[k];
    if (std::isfinite(d0) && std::isfinite(d1) && d0 != d1) {
      const double f = (x - d0) / (d1 - d0);
      if (std::isfinite(f) && f >= 0.0 && f <= 1.0) {
        if (const auto between = event_position_between_samples(lap, k - 1, k, f)) pos = *between;
      }
    }
  }
  // A point at the apex or at either end of the approach marks where the search stopped, not where
  // the driver turned in.
  if (k == corner.apex_index ||
      (!approach.samples.empty() &&
       (k == approach.samples.front() || k == approach.samples.back())) ||
      pos.upper_index == 0 || pos.upper_index + 1 >= n) {
    return Candidate::excluded(MetricExclusion::SearchEdge);
  }
  return candidate_from_state(state_at_sample(lap, channel_of(*input, p), pos.upper_index), pos);
}

Candidate min_speed_candidate(const PreparedReferenceLap& p, const Corner& corner) {
  const LapTelemetryData& lap = p.lap;
  const std::size_t n = sample_count(lap);
  const std::size_t a = corner.apex_index;
  // The bound on a is tested first because the tests after it read d[a]. A slowest sample at the
  // corner's entry or exit means the speed may be lower still outside the corner.
  if (a >= n || lap.d[a] == corner.entry_distance || lap.d[a] == corner.exit_distance || a == 0 ||
      a + 1 >= n) {
    return Candidate::excluded(MetricExclusion::SearchEdge);
  }
  return candidate_from_state(state_at_sample(lap, SourceChannel::Speed, a), position_at_sample(a));
}

// Estimates the smallest step the speed channel can show from the smallest non-zero change between
// neighbours: 50.0, 50.0, 50.2, 50.5 gives 0.2. A constant speed gives none.
std::optional<double> speed_step(const LapTelemetryData& lap) {
  std::optional<double> step;
  for (std::size_t i = 1; i < lap.speed.size(); ++i) {
    const double a = lap.speed[i - 1];
    const double b = lap.speed[i];
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    const double diff = std::fabs(b - a);
    if (diff != 0.0 && (!step || diff < *step)) step = diff;
  }
  return step;
}

}  // namespace

// These values depend on the lap alone, not on the corner, so they can be worked out once and kept
// in search_steps; min_speed_resolution computes them itself when they are not there.
ReferenceSearchSteps reference_search_steps(const LapTelemetryData& lap) {
  const std::size_t n = sample_count(lap);
  return {median_sample_interval_s(std::span<const std::int64_t>(lap.t.data(), n)),
          speed_step(lap)};
}

namespace {

std::optional<double> min_speed_resolution(const PreparedReferenceLap& p, std::size_t apex) {
  const LapTelemetryData& lap = p.lap;
  // When the lap carries its own resolutions they decide alone: an apex past their end gives none
  // and does not fall back on the estimate below.
  if (lap.speed_resolution_mph) {
    if (apex < lap.speed_resolution_mph->size()) return (*lap.speed_resolution_mph)[apex];
    return std::nullopt;
  }
  const std::size_t n = sample_count(lap);
  if (apex >= n) return std::nullopt;
  const ReferenceSearchSteps steps = p.search_steps ? *p.search_steps : reference_search_steps(lap);
  const auto& step = steps.speed_step;
  const auto& median = steps.median_interval_s;
  // The gap limit is three median intervals but at least 1500 ms: a 0.1 s median gives 300 and so
  // 1500, a 1 s median gives 3000.
  SpacingContext ctx{step.has_value(), step.value_or(0.0), median.has_value(),
                     median ? std::max(3.0 * *median * 1000.0, 1500.0) : 0.0};
  SpacingNeighbour prev;
  if (apex > 0) prev = {true, static_cast<double>(lap.t[apex - 1]), lap.speed[apex - 1]};
  SpacingNeighbour next;
  if (apex + 1 < n) next = {true, static_cast<double>(lap.t[apex + 1]), lap.speed[apex + 1]};
  const SpacingVerdict v =
      event_spacing_plausible(ctx, prev, static_cast<double>(lap.t[apex]), next);
  if (!v.plausible) return std::nullopt;
  return v.step;
}

// Measures how long the lap stays close to its minimum speed, as the distance between the
// outermost samples around the apex that remain in the band without a break.
std::optional<double> min_speed_region(const LapTelemetryData& lap, const Corner& corner,
                                       const SampleWindow& w) {
  if (lap.speed.size() != lap.d.size() || w.samples.empty()) return std::nullopt;
  const std::size_t a = corner.apex_index;
  const auto it = std::find(w.samples.begin(), w.samples.end(), a);
  if (it == w.samples.end()) return std::nullopt;
  const double min = corner.apex_speed;
  // The band is 1 % of the minimum but at least 0.5 mph: 40 mph gives 40.5 and 80 mph gives 80.8.
  const double band = min + std::max(0.01 * min, 0.5);
  if (!std::isfinite(lap.speed[a]) || lap.speed[a] > band) return 0.0;
  auto inside = [&](std::size_t i) { return std::isfinite(lap.speed[i]) && lap.speed[i] <= band; };
  std::size_t lo = static_cast<std::size_t>(it - w.samples.begin());
  std::size_t hi = lo;
  while (lo > 0 && inside(w.samples[lo - 1])) --lo;
  while (hi + 1 < w.samples.size() && inside(w.samples[hi + 1])) ++hi;
  // If the band reaches either end of the window, the slow stretch may go on outside it and its
  // length is unknown.
  if (lo == 0 || hi + 1 == w.samples.size()) return std::nullopt;
  double region = lap.d[w.samples[hi]] - lap.d[w.samples[lo]];
  const double ll = lap.lap_length();
  // A stretch across the line has its end before its start: 995 m to 5 m on a 1000 m lap gives
  // -990, which wraps to 10.
  if (ll > 0.0) region = wrap_to_period(region, ll);
  return region;
}

// The braking zones of this turn: credited to its corner, with the brake
// applied when the brake is measured, and begun after the previous apex.
std::vector<const LapBrakingZone*> turn_braking_zones(
    const LapTelemetryData& lap, const Corner& corner, std::span<const LapBrakingZone> zones,
    std::optional<In> brake_in, std::optional<double> apex_back, double period) {
  // The result points into the caller's zones, which must outlive it.
  std::vector<const LapBrakingZone*> own;
  for (const LapBrakingZone& z : zones) {
    // The sign is tested before the cast, which would turn a negative number into a large corner
    // number.
    if (!z.corner_number || *z.corner_number < 0 ||
        static_cast<std::uint32_t>(*z.corner_number) != corner.corner_number) {
      continue;
    }
    if (brake_in == In::MeasuredBrake && !brake_applied_in_zone(lap, z)) continue;
    // Braking begun at or before the previous corner's apex is that corner's,
    // whichever corner the zone was credited to.
    if (!braking_may_serve(corner.apex_distance, z.start_distance, apex_back, period)) continue;
    own.push_back(&z);
  }
  return own;
}

// The zone the braking begins in (the furthest before the apex, the later on
// equal distance) and the one it ends in (the nearest, the earlier on equal
// distance).
struct BrakingZones {
  const LapBrakingZone* on = nullptr;
  const LapBrakingZone* off = nullptr;
};

BrakingZones first_and_last_zone(std::span<const LapBrakingZone* const> own, const Corner& corner,
                                 double period) {
  BrakingZones out;
  double on_key = 0.0;
  double off_key = 0.0;
  for (const LapBrakingZone* z : own) {
    // The distance from the zone's start forward to the apex, wrapped so that a zone before the
    // line ranks correctly. With the apex at 500 m, starts at 350 and 440 give 150 and 60: braking
    // begins in the first zone and ends in the second. A single zone fills both roles.
    const double key = wrap_to_period(corner.apex_distance - z->start_distance, period);
    if (out.on == nullptr || key >= on_key) {
      out.on = z;
      on_key = key;
    }
    if (out.off == nullptr || key < off_key) {
      out.off = z;
      off_key = key;
    }
  }
  return out;
}

// The throttle-on candidate: where the throttle (or the drive) is first held
// at its level after the braking ends, or, without braking, after the first
// time it drops below it; at an edge of the window it is no point.
Candidate throttle_candidate(const PreparedReferenceLap& prepared, std::optional<In> throttle_in,
                             const LapBrakingZone* off_zone, const SampleWindow& throttle_window) {
  const LapTelemetryData& lap = prepared.lap;
  const bool measured_throttle = throttle_in == In::MeasuredThrottle;
  const std::vector<double>& series = measured_throttle ? lap.throttle : lap.lon_g;
  const double level = measured_throttle ? kThrottleLevel : kDriveLevel;
  const bool has_zones = off_zone != nullptr;
  std::span<const std::size_t> remaining(throttle_window.samples);
  // With no braking the driver may arrive with the throttle still on from the straight. Those
  // leading samples are skipped, so that the point found is a return to the throttle and not its
  // continuation.
  if (!has_zones) {
    std::size_t skip = 0;
    while (skip < remaining.size() && remaining[skip] < series.size() &&
           series[remaining[skip]] >= level)
      ++skip;
    remaining = remaining.subspan(skip);
  }
  const std::size_t n = sample_count(lap);
  std::optional<EventPosition> found;
  if (!remaining.empty()) {
    found = first_sustained_at_or_above(lap, series, level, kHoldMs, remaining,
                                        throttle_window.wrapped);
  }
  if (!found) {
    if (!throttle_window.samples.empty()) {
      const std::size_t last = throttle_window.samples.back();
      // No full hold was found, yet the window ends with the level reached: the hold may be
      // completed beyond it, so this is an edge and not an absence.
      if (last < series.size() && series[last] >= level)
        return Candidate::excluded(MetricExclusion::SearchEdge);
    }
    return Candidate::none();
  }
  const std::size_t k = found->upper_index;
  EventPosition pos = *found;
  // The window starts where the braking ends, so a hold from its very first sample means the
  // throttle came on with the release. The release position, which may lie between samples, is
  // then used.
  if (has_zones && !throttle_window.samples.empty() && k == throttle_window.samples.front()) {
    pos = off_zone->brake_off;
  }
  if ((!throttle_window.samples.empty() && k == throttle_window.samples.back()) ||
      pos.upper_index == 0 || pos.upper_index + 1 >= n) {
    return Candidate::excluded(MetricExclusion::SearchEdge);
  }
  // Without an input the state below is of no consequence, since complete_metric returns before it
  // reads the candidate.
  if (throttle_in) {
    return candidate_from_state(
        state_at_sample(lap, channel_of(*throttle_in, prepared), pos.upper_index), pos);
  }
  return candidate_from_state(state_at_sample(lap, SourceChannel::LonG, pos.upper_index), pos);
}

}  // namespace

// Judges whether the samples around an event lie close enough in time for the speed step to be
// stated as its resolution. Without both a step and a median interval the verdict is not
// plausible, though the step is still passed back.
SpacingVerdict event_spacing_plausible(const SpacingContext& context,
                                       const SpacingNeighbour& previous, double time_ms,
                                       const SpacingNeighbour& next) {
  SpacingVerdict out{false, context.step};
  if (!context.step_present || !context.median_present) return out;
  // A neighbour counts only when it is present and its value is finite.
  auto time_of = [](const SpacingNeighbour& n) -> std::optional<double> {
    if (!n.present || !std::isfinite(n.value)) return std::nullopt;
    return n.time_ms;
  };
  out.plausible =
      spacing_gaps_plausible(context.gap_limit_ms, time_of(previous), time_ms, time_of(next));
  return out;
}

ReferenceTurnLap find_lap_turn_events(const PreparedReferenceLap& prepared, const Corner& corner,
                                      std::span<const LapBrakingZone> zones,
                                      const ReferenceTurnWindow& turn,
                                      const LayoutAxisMap& layout_map, double axis_length_m,
                                      const std::string& lap_id) {
  const LapTelemetryData& lap = prepared.lap;
  ReferenceTurnLap out;
  out.lap_id = lap_id;
  out.lap_number = lap.lap_number;

  // Braking.
  const std::optional<In> brake_in = braking_input(prepared);
  // Kept at 1 or more so that wrapping by it has a usable period when the axis length is zero.
  const double period = std::max(axis_length_m, 1.0);
  const std::vector<const LapBrakingZone*> own = turn_braking_zones(
      lap, corner, zones, brake_in,
      previous_apex_back(prepared.corners, corner.apex_distance, period), period);
  const BrakingZones braking = first_and_last_zone(own, corner, period);
  // Both braking metrics share this window, from 150 m before the entry to the apex. An entry at
  // 60 m makes the start -90, which distance_window wraps to the end of the lap.
  const SampleWindow brake_window =
      distance_window(lap, corner.entry_distance - kBrakeSearchBeforeM, corner.apex_distance);
  out.events.brake_on = complete_metric(
      prepared, brake_in, {braking_candidate(prepared, braking.on, true, brake_in), brake_window},
      turn, layout_map, axis_length_m);
  out.events.brake_off = complete_metric(
      prepared, brake_in, {braking_candidate(prepared, braking.off, false, brake_in), brake_window},
      turn, layout_map, axis_length_m);

  // Turn-in.
  const std::optional<In> turn_in = turn_in_input(prepared);
  SampleWindow approach;
  // If no approach samples are returned the window stays empty, and a turn-in that is not found
  // then reads as missing coverage rather than as absent.
  if (auto samples = approach_window_samples(lap, corner)) approach.samples = std::move(*samples);
  out.events.turn_in = complete_metric(
      prepared, turn_in, {turn_in_candidate(prepared, corner, turn_in, approach), approach}, turn,
      layout_map, axis_length_m);

  // Minimum speed.
  const SampleWindow speed_window =
      distance_window(lap, corner.entry_distance, corner.exit_distance);
  const Candidate min_candidate = min_speed_candidate(prepared, corner);
  out.events.min_speed = complete_metric(prepared, In::Speed, {min_candidate, speed_window}, turn,
                                         layout_map, axis_length_m);

  // Throttle on: searched from the end of the braking (the corner's entry
  // without braking) to a margin past the turn.
  const std::optional<In> throttle_in = throttle_input(prepared);
  // Uses the end of the last braking zone, so a lift between two applications of the brake is not
  // taken for the return to the throttle.
  const double from = braking.off != nullptr ? braking.off->end_distance : corner.entry_distance;
  const SampleWindow throttle_window =
      distance_window(lap, from, turn.end_d + kThrottleSearchAfterM);
  out.events.throttle_on = complete_metric(
      prepared, throttle_in,
      {throttle_candidate(prepared, throttle_in, braking.off, throttle_window), throttle_window},
      turn, layout_map, axis_length_m);

  // Minimum-speed extras.
  if ((min_candidate.state == CandidateState::NotTracked ||
       min_candidate.state == CandidateState::Covered) &&
      out.events.min_speed.event && std::isfinite(corner.apex_speed)) {
    out.min_speed_mph = corner.apex_speed;
  }
  out.min_speed_resolution_mph = min_speed_resolution(prepared, corner.apex_index);
  out.min_speed_region_m = min_speed_region(lap, corner, speed_window);
  return out;
}

}  // namespace telemetry
