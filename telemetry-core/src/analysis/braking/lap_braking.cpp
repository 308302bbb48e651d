#include "telemetry/analysis/braking/lap_braking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "analysis/braking/lap_braking_internal.h"
#include "analysis/corners/corner_analysis_internal.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/corners/turn_in.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr double kMinApplicationMs = 200.0;
constexpr double kCornerReachM = 100.0;
constexpr double kHalfLapDivisor = 2.0;  // a corner lies ahead within half a lap
constexpr double kRunOnsetG = -0.3;
constexpr double kRunReleaseG = -0.1;
constexpr double kRunMinDurationS = 0.3;
constexpr double kFullThrottlePct = 95.0;

// Time difference in ms of two samples, 0 for samples beyond the list.
double ms_between(const LapTelemetryData& lap, std::size_t a, std::size_t b) {
  const double ta = a < lap.t.size() ? static_cast<double>(lap.t[a]) : 0.0;
  const double tb = b < lap.t.size() ? static_cast<double>(lap.t[b]) : 0.0;
  if (a < lap.t.size() && b < lap.t.size())
    return static_cast<double>(static_cast<__int128>(lap.t[b]) - lap.t[a]);
  return tb - ta;
}

bool brake_above(const LapTelemetryData& lap, std::size_t k, double level) {
  return k < lap.brake.size() && lap.brake[k] > level;
}

bool any_brake_above_on(const LapTelemetryData& lap, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k <= to && k < lap.brake.size(); ++k) {
    if (lap.brake[k] > kBrakeOn) return true;
  }
  return false;
}

// The brake went on (above 5) within samples [start, end], the end inside the
// brake list: the pedal, not the G trace alone, shaped this stretch.
bool braked_on_pedal(const LapTelemetryData& lap, std::size_t start, std::size_t end) {
  return end < lap.brake.size() && any_brake_above_on(lap, start, end);
}

EventPosition crossing_before(const LapTelemetryData& lap, std::span<const double> series,
                              std::size_t k, double level, SourceChannel channel) {
  return k == 0 ? locate_threshold_crossing(lap, series, 0, 0, level, channel)
                : locate_threshold_crossing(lap, series, k - 1, k, level, channel);
}

EventPosition brake_crossing_before(const LapTelemetryData& lap, std::size_t k, double level) {
  return crossing_before(lap, lap.brake, k, level, SourceChannel::Brake);
}

// min(0, lowest lon_g over [a, b]); NaN passed over.
double lowest_lon_g(const LapTelemetryData& lap, std::size_t a, std::size_t b) {
  double lowest = 0.0;
  for (std::size_t k = a; k <= b && k < lap.lon_g.size(); ++k) {
    if (lap.lon_g[k] < lowest) lowest = lap.lon_g[k];
  }
  return lowest;
}

// A zone spanning samples [start, end] with its values read off the lap.
LapZone zone_over(const LapTelemetryData& lap, std::size_t start, std::size_t end, double peak,
                  EventPosition on, EventPosition off) {
  LapZone z;
  z.run.start_index = start;
  z.run.end_index = end;
  z.run.start_distance = at_or_zero(lap.d, start);
  z.run.end_distance = at_or_zero(lap.d, end);
  z.run.start_speed = at_or_zero(lap.speed, start);
  z.run.end_speed = at_or_zero(lap.speed, end);
  z.run.peak_decel_g = peak;
  z.run.duration_s = ms_between(lap, start, end) / 1000.0;
  z.brake_on = on;
  z.brake_off = off;
  return z;
}

// Last sample of the unbroken stretch with brake >= 2 that begins at k (at most `limit`).
std::size_t stretch_end(const LapTelemetryData& lap, std::size_t k, std::size_t limit) {
  std::size_t e = k;
  while (e + 1 <= limit && e + 1 < lap.brake.size() && lap.brake[e + 1] >= kBrakeOff) ++e;
  return e;
}

// One deceleration run split into its brake applications.
void split_run(const LapTelemetryData& lap, const DecelerationRun& run, std::vector<LapZone>& out) {
  const std::size_t start = run.start_index, end = run.end_index;
  const EventPosition run_on =
      crossing_before(lap, lap.lon_g, start, kRunOnsetG, SourceChannel::LonG);
  EventPosition run_off = position_at_sample(end);
  if (end > 0 && end < lap.lon_g.size() && lap.lon_g[end] > kRunReleaseG) {
    run_off =
        locate_threshold_crossing(lap, lap.lon_g, end - 1, end, kRunReleaseG, SourceChannel::LonG);
  }
  const LapZone whole{run, run_on, run_off};
  if (!braked_on_pedal(lap, start, end)) {
    out.push_back(whole);
    return;
  }
  std::size_t first = start;
  if (!(lap.brake[start] >= kBrakeOff)) {
    while (first <= end && !(lap.brake[first] > kBrakeOn)) ++first;
  }
  std::size_t zone_start = start;
  bool applied = true;
  std::size_t release = first;
  for (std::size_t k = first; k <= end; ++k) {
    const double b = lap.brake[k];
    if (applied) {
      if (b < kBrakeOff) {
        applied = false;
        release = k;
      }
      continue;
    }
    if (!(b > kBrakeOn)) continue;
    applied = true;
    const std::size_t last = stretch_end(lap, k, end);
    if (ms_between(lap, k, last) < kMinApplicationMs) continue;  // a short dab: the zone goes on
    const EventPosition on =
        zone_start == start ? run_on : brake_crossing_before(lap, zone_start, kBrakeOn);
    out.push_back(zone_over(lap, zone_start, release, lowest_lon_g(lap, zone_start, release), on,
                            brake_crossing_before(lap, release, kBrakeOff)));
    zone_start = k;
  }
  if (zone_start == start) {
    out.push_back(whole);
    return;
  }
  out.push_back(zone_over(lap, zone_start, end, lowest_lon_g(lap, zone_start, end),
                          brake_crossing_before(lap, zone_start, kBrakeOn), run_off));
}

struct BrakeInterval {
  std::size_t first = 0;
  std::size_t last = 0;
};

std::vector<BrakeInterval> brake_intervals(const LapTelemetryData& lap) {
  std::vector<BrakeInterval> out;
  const std::size_t m = std::min({lap.t.size(), lap.d.size(), lap.brake.size()});
  std::size_t k = 0;
  while (k < m) {
    if (!(std::isfinite(lap.brake[k]) && lap.brake[k] >= kBrakeOff)) {
      ++k;
      continue;
    }
    BrakeInterval iv{k, k};
    std::size_t j = k + 1;
    for (; j < m; ++j) {
      if (!std::isfinite(lap.brake[j])) {
        iv.last = j - 1;
        break;
      }
      if (lap.brake[j] < kBrakeOff) {
        iv.last = j;
        break;
      }
    }
    if (j >= m) iv.last = m - 1;
    out.push_back(iv);
    k = iv.last + 1;
  }
  return out;
}

double part_ms(const LapTelemetryData& lap, std::size_t a, std::size_t b) {
  if (b >= lap.t.size() || a >= lap.t.size()) return 0.0;
  const double ms = ms_between(lap, a, b);
  return ms < 0.0 ? 0.0 : ms;
}

std::optional<LapZone> pressure_zone_from_interval(const LapTelemetryData& lap,
                                                   const BrakeInterval& iv, bool across_line) {
  std::size_t start = iv.first;
  EventPosition on = position_at_sample(start);
  if (!across_line) {
    while (start <= iv.last && !brake_above(lap, start, kBrakeOn)) ++start;
    if (start > iv.last) return std::nullopt;
    if (ms_between(lap, start, stretch_end(lap, start, lap.brake.size() - 1)) < kMinApplicationMs) {
      return std::nullopt;
    }
    on = brake_crossing_before(lap, start, kBrakeOn);
  }
  const std::size_t end = iv.last;
  const bool released = at_or_zero(lap.brake, end) < kBrakeOff;
  const EventPosition off =
      released && end > 0 ? brake_crossing_before(lap, end, kBrakeOff) : position_at_sample(end);
  double peak = 0.0;
  if (released) {
    peak = end > start ? lowest_lon_g(lap, start, end - 1) : 0.0;
  } else {
    peak = lowest_lon_g(lap, start, end);
  }
  return zone_over(lap, start, end, peak, on, off);
}

// Sample where the brake first rose to 2 before sample k.
std::size_t brake_rise_before(const LapTelemetryData& lap, std::size_t k) {
  while (k > 0 && k - 1 < lap.brake.size() && lap.brake[k - 1] >= kBrakeOff) --k;
  return k;
}

bool overlaps_inclusive(double a0, double a1, double b0, double b1) { return a1 >= b0 && b1 >= a0; }

double wrap(double v, double m) { return std::fmod(std::fmod(v, m) + m, m); }

}  // namespace

std::vector<LapZone> lap_zones(const LapTelemetryData& lap) {
  std::vector<LapZone> zones;
  for (const auto& run : find_decel_runs(lap, kRunOnsetG, kRunReleaseG, kRunMinDurationS))
    split_run(lap, run, zones);
  if (!lap_has_brake_pressure(lap)) return zones;

  const auto intervals = brake_intervals(lap);
  bool across = false;
  if (intervals.size() >= 2) {
    const auto& f = intervals.front();
    const auto& l = intervals.back();
    const std::size_t m = std::min({lap.t.size(), lap.d.size(), lap.brake.size()});
    if (f.first == 0 && l.last == m - 1 && lap.brake[m - 1] >= kBrakeOff &&
        (any_brake_above_on(lap, f.first, f.last) || any_brake_above_on(lap, l.first, l.last))) {
      const double total = part_ms(lap, 0, stretch_end(lap, 0, m - 1)) +
                           part_ms(lap, l.first, stretch_end(lap, l.first, m - 1));
      across = total >= kMinApplicationMs;
    }
  }
  std::vector<LapZone> pressure;
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    const bool end_interval = across && (i == 0 || i + 1 == intervals.size());
    if (auto z = pressure_zone_from_interval(lap, intervals[i], end_interval))
      pressure.push_back(*z);
  }

  // Each run is absorbed by the first pressure zone that overlaps it. The
  // pressure zones come from disjoint brake intervals in lap order, so the
  // only candidate is the first zone ending at or after the run's start: a
  // later one overlaps the run only if this one does and does not merely
  // touch its end. One search per run instead of a pass over every run for
  // each zone (a long lap has thousands of both).
  struct Absorbing {
    std::size_t start = 0, end = 0, rise = 0;
    std::optional<std::size_t> new_start;
    EventPosition new_on;
  };
  std::vector<Absorbing> absorbing;
  absorbing.reserve(pressure.size());
  for (const auto& pz : pressure) {
    const std::size_t ps = pz.run.start_index;
    absorbing.push_back({ps, pz.run.end_index, brake_rise_before(lap, ps), std::nullopt, {}});
  }
  std::vector<LapZone> kept;
  for (const auto& z : zones) {
    const std::size_t zs = z.run.start_index, ze = z.run.end_index;
    const auto p = std::partition_point(absorbing.begin(), absorbing.end(),
                                        [&](const Absorbing& a) { return a.end < zs; });
    bool absorbed = p != absorbing.end() && p->start <= ze;
    if (absorbed && ze == p->start)
      absorbed = zs < p->start && any_brake_above_on(lap, zs, p->start - 1);
    if (!absorbed) {
      kept.push_back(z);
      continue;
    }
    const bool own_start = zs >= p->rise;
    const std::size_t cand = std::max(zs, p->rise);
    if (!p->new_start || cand < *p->new_start) {
      p->new_start = cand;
      p->new_on = own_start ? z.brake_on : position_at_sample(cand);
    }
  }
  zones = std::move(kept);
  for (std::size_t i = 0; i < pressure.size(); ++i) {
    LapZone& pz = pressure[i];
    const Absorbing& a = absorbing[i];
    const std::size_t pe = a.end;
    if (a.new_start && *a.new_start < a.start) {
      const bool released = at_or_zero(lap.brake, pe) <= kBrakeOff;
      const double peak = released
                              ? (pe > *a.new_start ? lowest_lon_g(lap, *a.new_start, pe - 1) : 0.0)
                              : lowest_lon_g(lap, *a.new_start, pe);
      pz = zone_over(lap, *a.new_start, pe, peak, a.new_on, pz.brake_off);
    }
  }
  zones.insert(zones.end(), pressure.begin(), pressure.end());
  std::stable_sort(zones.begin(), zones.end(), [](const LapZone& a, const LapZone& b) {
    return a.run.start_index < b.run.start_index;
  });
  return zones;
}

BrakeReleaseSearch::BrakeReleaseSearch(const LapTelemetryData& lap) : lap_(lap) {
  const std::size_t n = lap.brake.size();
  next_on_.assign(n + 1, n);
  for (std::size_t k = n; k-- > 0;) next_on_[k] = lap.brake[k] > kBrakeOn ? k : next_on_[k + 1];
  const std::size_t m = std::min(n, lap.d.size());
  next_off_.assign(m + 1, m);
  for (std::size_t k = m; k-- > 0;) {
    const double b = lap.brake[k];
    next_off_[k] = !std::isfinite(b) || b < kBrakeOff ? k : next_off_[k + 1];
  }
}

EventPosition BrakeReleaseSearch::event(std::size_t start, std::size_t end,
                                        const EventPosition& fallback) const {
  if (end >= lap_.brake.size() || start > end || next_on_[start] > end) return fallback;
  const std::size_t first = next_on_[start];
  const std::size_t m = next_off_.size() - 1;
  if (first < m) {
    const std::size_t k = next_off_[first];
    if (k < m) {
      if (!std::isfinite(lap_.brake[k])) return position_at_sample(k);
      return brake_crossing_before(lap_, k, kBrakeOff);
    }
  }
  return position_at_sample(m == 0 ? 0 : m - 1);
}

double BrakeReleaseSearch::distance(const LapZone& zone) const {
  const auto e =
      event(zone.run.start_index, zone.run.end_index, position_at_sample(zone.run.end_index));
  return e.upper_index < lap_.d.size() ? lap_.d[e.upper_index] : zone.run.end_distance;
}

EventPosition brake_release_event(const LapTelemetryData& lap, std::size_t start, std::size_t end,
                                  const EventPosition& fallback) {
  return BrakeReleaseSearch(lap).event(start, end, fallback);
}

double brake_release_distance(const LapTelemetryData& lap, const LapZone& zone) {
  return BrakeReleaseSearch(lap).distance(zone);
}

std::vector<CornerSummary> corner_summaries(const LapTelemetryData& lap,
                                            std::span<const PendingCornerAnalysis> analyses) {
  (void)lap;
  std::vector<CornerSummary> out;
  out.reserve(analyses.size());
  for (const auto& p : analyses) {
    const auto& a = p.analysis;
    CornerSummary s;
    s.corner_number =
        static_cast<std::int32_t>(std::min<std::uint32_t>(a.corner_number, INT32_MAX));
    s.start_distance = a.corner.entry_distance;
    s.braking_zone = a.braking_zone;
    s.direction_positive = a.corner.direction == CornerDirection::Right;
    s.turn_in_position = p.turn_in_position;
    s.apex_distance = a.corner.apex_distance;
    s.own_apex = has_apex_of_its_own(a.corner);
    s.mean_abs_lat_g = std::fabs(a.corner.avg_lateral_g);
    s.max_abs_lat_g = std::fabs(a.corner.max_lateral_g);
    if (a.exit) {
      s.full_throttle = FullThrottlePoint{a.exit->full_throttle_lap_distance, a.exit->max_throttle,
                                          a.exit->has_throttle_data};
    }
    s.full_throttle_position = p.full_throttle_position;
    out.push_back(s);
  }
  return out;
}

namespace {

// A zone's end moved to where the brake is released, with its event.
struct ZoneRelease {
  double distance = 0.0;
  EventPosition event;
};

ZoneRelease release_of(const BrakeReleaseSearch& release, const LapZone& z) {
  return {release.distance(z), release.event(z.run.start_index, z.run.end_index, z.brake_off)};
}

void take_earlier_start(LapBrakingZone& r, double start, const EventPosition& on) {
  if (start < r.start_distance) {
    r.start_distance = start;
    r.brake_on = on;
  }
}

void take_later_end(LapBrakingZone& r, double end, const EventPosition& off) {
  if (end > r.end_distance) {
    r.end_distance = end;
    r.brake_off = off;
  }
}

bool starts_in_distance_order(std::span<const LapZone> zones) {
  bool in_order = true;
  for (std::size_t i = 1; i < zones.size() && in_order; ++i)
    in_order = zones[i - 1].run.start_distance <= zones[i].run.start_distance;
  return in_order;
}

// Which corners the braking of a lap may serve: each corner's previous apex,
// found once for the lap.
struct ServedCorners {
  std::span<const CornerSummary> corners;
  std::vector<std::optional<double>> back;  // per corner
  double period = 0.0;

  ServedCorners(std::span<const CornerSummary> list, double length)
      : corners(list), period(length) {
    std::vector<double> own;
    for (const auto& c : list) {
      if (c.own_apex) own.push_back(c.apex_distance);
    }
    const PreviousApexes apexes(std::move(own), length);
    back.reserve(list.size());
    for (const auto& c : list) back.push_back(apexes.back_from(c.apex_distance));
  }
  bool may_serve(std::size_t i, double start) const {
    return braking_may_serve(corners[i].apex_distance, start, back[i], period);
  }
};

// The braking that the corner analysis found before a corner, on its events:
// with pressure it lasts to the release, without to the end of the main
// deceleration.
struct CornerSpan {
  double start = 0.0;
  double end = 0.0;
  EventPosition on;
  EventPosition off;
};

CornerSpan corner_span(const LapTelemetryData& lap, const BrakingZone& bz) {
  const auto events = refine_braking_point(lap, bz);
  const bool pressure = bz.has_pressure_data;
  return {bz.start_distance, pressure ? bz.release_distance : bz.end_distance, events.brake_on,
          pressure ? events.brake_release : events.brake_end};
}

// A lap zone that starts at or after the end of the zone already holding the
// span, before the span ends, and ends after it starts: the driver braked a
// second time for the same corner.
// It never begins at or before the previous corner's apex.
const LapZone* second_braking(std::span<const LapZone> zones, bool in_order,
                              const LapBrakingZone& held, const CornerSpan& span,
                              const ServedCorners& served, std::size_t corner) {
  // Zones in distance order: the search starts at the first that starts at
  // or after the held zone's end and stops at the first past the span's end.
  auto from = zones.begin();
  if (in_order) {
    from = std::partition_point(zones.begin(), zones.end(), [&](const LapZone& z) {
      return z.run.start_distance < held.end_distance;
    });
  }
  for (auto it = from; it != zones.end(); ++it) {
    const LapZone& z = *it;
    if (in_order && !(z.run.start_distance < span.end)) break;
    if (z.run.start_distance >= held.end_distance && z.run.start_distance < span.end &&
        z.run.end_distance > span.start && served.may_serve(corner, z.run.start_distance)) {
      return &z;
    }
  }
  return nullptr;
}

// A second braking joins the extra zone that starts at exactly its start (the
// later end and the lower peak win), or becomes one.
// `by_start` finds the extra zone of a start distance without a pass over
// all of them.
void add_second_braking(const BrakeReleaseSearch& release, const LapZone& second,
                        std::int32_t corner_number, std::vector<LapBrakingZone>& extra,
                        std::map<double, std::size_t>& by_start) {
  const ZoneRelease end = release_of(release, second);
  const double start = second.run.start_distance;
  const auto same = std::isnan(start) ? by_start.end() : by_start.find(start);
  if (same != by_start.end()) {
    LapBrakingZone& e = extra[same->second];
    take_later_end(e, end.distance, end.event);
    e.peak_decel_g = std::min(e.peak_decel_g, second.run.peak_decel_g);
  } else {
    if (!std::isnan(start)) by_start.emplace(start, extra.size());
    extra.push_back(
        {corner_number, start, end.distance, second.brake_on, end.event, second.run.peak_decel_g});
  }
}

// The first zone (in list order) whose span overlaps [start, end], both ends
// included. The largest end up to each zone is kept, so the search starts at
// the first zone that can reach the start instead of at the first zone.
class HeldZones {
 public:
  explicit HeldZones(std::vector<LapBrakingZone>& zones) : zones_(zones) {}

  std::vector<LapBrakingZone>::iterator find(double start, double end) {
    auto from =
        std::partition_point(reach_.begin(), reach_.end(), [&](double r) { return r < start; });
    for (auto i = static_cast<std::size_t>(from - reach_.begin()); i < zones_.size(); ++i) {
      const LapBrakingZone& r = zones_[i];
      if (overlaps_inclusive(r.start_distance, r.end_distance, start, end))
        return zones_.begin() + static_cast<std::ptrdiff_t>(i);
    }
    return zones_.end();
  }
  void add(const LapBrakingZone& z) {
    zones_.push_back(z);
    const double e = reach_of(z);
    reach_.push_back(reach_.empty() ? e : std::max(reach_.back(), e));
  }
  // After the zone at `it` moved its end.
  void widened(std::vector<LapBrakingZone>::iterator it) {
    const double e = reach_of(*it);
    for (auto i = static_cast<std::size_t>(it - zones_.begin()); i < reach_.size(); ++i) {
      if (!(reach_[i] < e)) break;
      reach_[i] = e;
    }
  }

 private:
  // An end that is not a number reaches nothing.
  static double reach_of(const LapBrakingZone& z) {
    return std::isnan(z.end_distance) ? -std::numeric_limits<double>::infinity() : z.end_distance;
  }
  std::vector<LapBrakingZone>& zones_;
  std::vector<double> reach_;  // the largest end of the zones up to each
};

// The zones the corners brake for: a corner whose span no zone holds yet adds
// one; a span already held either marks a second braking (kept apart, after
// all corners) or widens the zone that holds it.
// A corner's zone that begins at or before the previous corner's apex is not
// its braking and is left out.
std::vector<LapBrakingZone> corner_braking_zones(const LapTelemetryData& lap,
                                                 std::span<const LapZone> zones, bool in_order,
                                                 const BrakeReleaseSearch& release,
                                                 const ServedCorners& served) {
  std::vector<LapBrakingZone> result;
  std::vector<LapBrakingZone> extra;
  std::map<double, std::size_t> extra_by_start;
  HeldZones held(result);
  for (std::size_t i = 0; i < served.corners.size(); ++i) {
    const CornerSummary& c = served.corners[i];
    if (!c.braking_zone) continue;
    const auto& bz = *c.braking_zone;
    const CornerSpan span = corner_span(lap, bz);
    if (!served.may_serve(i, span.start)) continue;
    const auto hit = held.find(span.start, span.end);
    if (hit == result.end()) {
      held.add({c.corner_number, span.start, span.end, span.on, span.off, bz.peak_decel_g});
      continue;
    }
    if (const LapZone* second = second_braking(zones, in_order, *hit, span, served, i)) {
      add_second_braking(release, *second, c.corner_number, extra, extra_by_start);
      continue;
    }
    take_earlier_start(*hit, span.start, span.on);
    take_later_end(*hit, span.end, span.off);
    held.widened(hit);
    hit->peak_decel_g = std::min(hit->peak_decel_g, bz.peak_decel_g);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// A result zone that begins off the brake starts instead where the brake
// goes on, searching no further than the lap zone's start.
void start_where_brake_goes_on(const LapTelemetryData& lap, const LapZone& z, LapBrakingZone& r) {
  const auto first_at = static_cast<std::size_t>(
      std::lower_bound(lap.d.begin(), lap.d.end(), r.start_distance) - lap.d.begin());
  if (!(first_at < lap.brake.size() && lap.brake[first_at] < kBrakeOff)) return;
  for (std::size_t k = first_at; k <= z.run.start_index && k < lap.brake.size(); ++k) {
    if (!(lap.brake[k] > kBrakeOn)) continue;
    r.brake_on = k == first_at ? position_at_sample(k) : brake_crossing_before(lap, k, kBrakeOn);
    r.start_distance = value_at_position(lap.d, r.brake_on).value_or(at_or_zero(lap.d, k));
    return;
  }
}

// Folds a lap zone into a result zone it overlaps; false when they do not
// overlap. Braking on the pedal sets the result's release; braking seen only
// in the G trace widens a result that does not cross the line.
bool fold_lap_zone(const LapTelemetryData& lap, const BrakeReleaseSearch& release, const LapZone& z,
                   bool on_pedal, LapBrakingZone& r) {
  const double zs = z.run.start_distance, ze = z.run.end_distance;
  const bool crosses = r.start_distance > r.end_distance;
  const bool overlap = crosses ? (ze > r.start_distance || r.end_distance > zs)
                               : (ze > r.start_distance && r.end_distance > zs);
  if (!overlap) return false;
  if (on_pedal) {
    if (!crosses) start_where_brake_goes_on(lap, z, r);
    // A zone across the line takes a release only from its part after the line.
    if (!crosses || zs <= r.end_distance) {
      const ZoneRelease end = release_of(release, z);
      r.end_distance = end.distance;
      r.brake_off = end.event;
    }
  } else if (!crosses) {
    take_earlier_start(r, zs, z.brake_on);
    take_later_end(r, ze, z.brake_off);
  }
  r.peak_decel_g = std::min(r.peak_decel_g, z.run.peak_decel_g);
  return true;
}

// The corner a lap zone of its own brakes for: the nearest whose start lies
// ahead of the zone's start (within half a lap) and within reach of its end,
// the first listed on ties; never one whose previous corner's apex the zone
// began at or before. When none is left, the corner the zone begins inside,
// before its apex, when that apex is its own. The corners are sorted by start
// and by apex once, so each zone looks only at the corners within reach.
class CornerFinder {
 public:
  CornerFinder(const ServedCorners& served) : served_(served), length_(served.period) {
    const auto& corners = served.corners;
    for (std::size_t i = 0; i < corners.size(); ++i) {
      const double start = place(corners[i].start_distance);
      if (!std::isnan(start)) starts_.push_back({start, i});
      const double apex = place(corners[i].apex_distance);
      if (corners[i].own_apex && std::isfinite(apex)) apexes_.push_back({apex, i});
    }
    std::sort(starts_.begin(), starts_.end());
    std::sort(apexes_.begin(), apexes_.end());
  }

  std::optional<std::int32_t> find(double start, double end) const {
    if (const auto i = ahead(start, end)) return served_.corners[*i].corner_number;
    if (const auto i = begun_inside(start)) return served_.corners[*i].corner_number;
    return std::nullopt;
  }

 private:
  using Placed = std::pair<double, std::size_t>;  // distance on the lap, corner index

  bool closed() const { return length_ > 0.0; }
  double place(double x) const { return closed() ? wrap(x, length_) : x; }

  std::optional<std::size_t> ahead(double start, double end) const {
    const auto& corners = served_.corners;
    const double half = length_ / kHalfLapDivisor;
    std::optional<std::size_t> best_i;
    double best = std::numeric_limits<double>::infinity();
    auto consider = [&](std::size_t i) {
      const CornerSummary& c = corners[i];
      double gap = 0.0;
      if (closed()) {
        const double a = wrap(c.start_distance - start, length_);
        if (!(a > 0.0 && a < half)) return;
        const double w = wrap(c.start_distance - end, length_);
        gap = std::min(w, length_ - w);
      } else {
        if (!(c.start_distance > start)) return;
        gap = std::fabs(c.start_distance - end);
      }
      if (!(gap < kCornerReachM) || !served_.may_serve(i, start)) return;
      if (gap < best || (gap == best && best_i && i < *best_i)) {
        best = gap;
        best_i = i;
      }
    };
    // The starts within reach of the end: (end - reach, end + reach), round
    // the line on a closed lap.
    // A metre more on each side: the exact test above decides.
    constexpr double kReach = kCornerReachM + 1.0;
    auto scan = [&](double lo, double hi) {
      auto it = std::upper_bound(starts_.begin(), starts_.end(), Placed{lo, SIZE_MAX});
      for (; it != starts_.end() && it->first < hi; ++it) consider(it->second);
    };
    if (!std::isfinite(end)) return std::nullopt;
    if (!closed()) {
      scan(end - kReach, end + kReach);
    } else if (kReach * 2.0 >= length_) {
      scan(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    } else {
      const double e = wrap(end, length_);
      scan(e - kReach, e + kReach);
      if (e - kReach < 0.0) scan(e - kReach + length_, length_);
      if (e + kReach > length_) scan(-1.0, e + kReach - length_);
    }
    return best_i;
  }

  // The corner whose own apex is the next ahead of the start, when the zone
  // begins inside it (at or after its start).
  std::optional<std::size_t> begun_inside(double start) const {
    if (apexes_.empty() || !std::isfinite(start)) return std::nullopt;
    const double s = place(start);
    auto it = std::upper_bound(apexes_.begin(), apexes_.end(), Placed{s, SIZE_MAX});
    if (it == apexes_.end()) {
      if (!closed()) return std::nullopt;
      it = apexes_.begin();
    }
    // The first listed of the corners sharing that apex.
    const std::size_t i = it->second;
    const CornerSummary& c = served_.corners[i];
    const bool inside = closed() ? wrap(start - c.start_distance, length_) <
                                       wrap(c.apex_distance - c.start_distance, length_)
                                 : c.start_distance <= start && start < c.apex_distance;
    if (!inside || !served_.may_serve(i, start)) return std::nullopt;
    return i;
  }

  const ServedCorners& served_;
  double length_ = 0.0;
  std::vector<Placed> starts_;
  std::vector<Placed> apexes_;
};

// Every lap zone either changes the result zones it overlaps or becomes a
// zone of its own, tied to the corner it brakes for.
void add_lap_zones(const LapTelemetryData& lap, std::span<const LapZone> zones, bool in_order,
                   const BrakeReleaseSearch& release, const ServedCorners& served,
                   std::vector<LapBrakingZone>& result) {
  const CornerFinder finder(served);
  // Folding a lap zone changes only the result zones it overlaps, whichever
  // the order. With the lap zones in distance order, a result zone that does
  // not cross the line and ends at or before the start of the zone at hand
  // overlaps no later lap zone, and is dropped from the zones still tested;
  // a result zone is tested only from the first lap zone that ends after its
  // start. Without that order every result zone is tested every time.
  // A zone across the line (start above end) and one whose start is not a
  // number are tested from the first lap zone on.
  std::vector<std::size_t> waiting;  // result zones by start, not yet tested
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < result.size(); ++i) {
    const LapBrakingZone& r = result[i];
    const bool always = r.start_distance > r.end_distance || std::isnan(r.start_distance);
    (always ? open : waiting).push_back(i);
  }
  std::stable_sort(waiting.begin(), waiting.end(), [&](std::size_t a, std::size_t b) {
    return result[a].start_distance < result[b].start_distance;
  });
  std::size_t next_waiting = 0;
  for (const auto& z : zones) {
    const double zs = z.run.start_distance, ze = z.run.end_distance;
    const bool on_pedal = braked_on_pedal(lap, z.run.start_index, z.run.end_index);
    bool taken = false;
    if (!in_order) {
      for (auto& r : result) {
        if (fold_lap_zone(lap, release, z, on_pedal, r)) taken = true;
      }
    } else {
      while (next_waiting < waiting.size() && result[waiting[next_waiting]].start_distance < ze) {
        open.push_back(waiting[next_waiting++]);
      }
      std::size_t kept = 0;
      for (const std::size_t ri : open) {
        LapBrakingZone& r = result[ri];
        if (fold_lap_zone(lap, release, z, on_pedal, r)) taken = true;
        const bool closed = !(r.start_distance > r.end_distance) && !(r.end_distance > zs);
        if (!closed) open[kept++] = ri;
      }
      open.resize(kept);
    }
    if (taken) continue;
    const ZoneRelease end = release_of(release, z);
    if (in_order) open.push_back(result.size());
    result.push_back({finder.find(zs, end.distance), zs, end.distance, z.brake_on, end.event,
                      z.run.peak_decel_g});
  }
}

}  // namespace

std::vector<LapBrakingZone> detect_lap_braking_zones(const LapTelemetryData& lap,
                                                     std::span<const CornerSummary> corners) {
  const auto zones = lap_zones(lap);
  const bool in_order = starts_in_distance_order(zones);
  const BrakeReleaseSearch release(lap);
  const ServedCorners served(corners, lap.lap_length());
  std::vector<LapBrakingZone> result = corner_braking_zones(lap, zones, in_order, release, served);
  join_zones_across_line(lap, zones, result);
  add_lap_zones(lap, zones, in_order, release, served, result);
  return result;
}

std::vector<LapBrakingEvent> lap_braking_events(const LapTelemetryData& lap) {
  const auto analyses = corner_analyses_without_traces(lap, std::nullopt);
  const auto summaries = corner_summaries(lap, analyses);
  const double length = lap.lap_length();
  std::vector<LapBrakingEvent> events;
  auto before = [&](double apex, double x) {
    return length > 0.0 ? wrap(x - apex, length) : x - apex;
  };
  // The first summary of each corner number, and the full-throttle event at
  // each distance: looked up, not searched for, once per corner.
  std::unordered_map<std::int32_t, std::size_t> first_of_number;
  for (std::size_t i = 0; i < summaries.size(); ++i)
    first_of_number.emplace(summaries[i].corner_number, i);
  auto summary_of = [&](std::int32_t number) -> const CornerSummary* {
    const auto it = first_of_number.find(number);
    return it == first_of_number.end() ? nullptr : &summaries[it->second];
  };
  std::map<double, std::size_t> full_throttle_at;
  const TurnInContext context = turn_in_context(lap);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const auto& s = summaries[i];
    const double sign = s.direction_positive ? 1.0 : -1.0;
    std::optional<double> turn_in;
    if (s.turn_in_position) turn_in = value_at_position(lap.d, *s.turn_in_position);
    if (!turn_in) {
      if (const auto point =
              event_point_for_corner_approach(lap, analyses[i].analysis.corner, context)) {
        turn_in = point->turn_in_distance;
      }
    }
    events.push_back({s.corner_number, turn_in.value_or(s.start_distance), sign * s.mean_abs_lat_g,
                      static_cast<std::uint8_t>(LapEventKind::TurnIn)});
    events.push_back({s.corner_number, s.apex_distance, sign * s.max_abs_lat_g,
                      static_cast<std::uint8_t>(LapEventKind::Apex)});
    if (!s.full_throttle || !s.full_throttle->found ||
        !(s.full_throttle->throttle_pct >= kFullThrottlePct))
      continue;
    const double x = s.full_throttle->distance;
    const auto at = std::isnan(x) ? full_throttle_at.end() : full_throttle_at.find(x);
    if (at == full_throttle_at.end()) {
      if (!std::isnan(x)) full_throttle_at.emplace(x, events.size());
      events.push_back(
          {s.corner_number, x, 0.0, static_cast<std::uint8_t>(LapEventKind::FullThrottle)});
      continue;
    }
    LapBrakingEvent* same = &events[at->second];
    const CornerSummary* holder = same->corner_number ? summary_of(*same->corner_number) : nullptr;
    if (holder == nullptr || before(s.apex_distance, x) < before(holder->apex_distance, x)) {
      same->corner_number = s.corner_number;
    }
  }
  for (const auto& z : detect_lap_braking_zones(lap, summaries)) {
    const double on = value_at_position(lap.d, z.brake_on).value_or(z.start_distance);
    const double off = value_at_position(lap.d, z.brake_off).value_or(z.end_distance);
    events.push_back(
        {z.corner_number, on, z.peak_decel_g, static_cast<std::uint8_t>(LapEventKind::BrakeOn)});
    events.push_back(
        {z.corner_number, off, z.peak_decel_g, static_cast<std::uint8_t>(LapEventKind::BrakeOff)});
  }
  for (auto& e : events) {
    if (e.kind != static_cast<std::uint8_t>(LapEventKind::FullThrottle) || !e.corner_number)
      continue;
    const CornerSummary* s = summary_of(*e.corner_number);
    if (s == nullptr || !s->full_throttle_position) continue;
    if (const auto x = value_at_position(lap.d, *s->full_throttle_position)) e.distance = *x;
  }
  std::erase_if(events, [](const LapBrakingEvent& e) { return !std::isfinite(e.distance); });
  std::stable_sort(events.begin(), events.end(),
                   [](const LapBrakingEvent& a, const LapBrakingEvent& b) {
                     return std::strong_order(a.distance, b.distance) < 0;
                   });
  return events;
}

}  // namespace telemetry
