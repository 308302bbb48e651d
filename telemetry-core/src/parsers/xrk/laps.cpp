/*
 * Builds the lap list of a recording, either from its LAP records or from GPS crossings of a line.
 * For records, read_lap_entries finds and decodes the sections and build_xrk_laps turns the
 * entries into consecutive laps, whose times check_lap_times can then test and whose timing
 * set_logger_lap_timing can fill in. For GPS, detect_xrk_gps_laps does the whole job and runs
 * check_last_lap itself. Both ways yield the same Lap values in milliseconds, and the checks rely
 * on the laps being in recording order with the final one last.
 */
#include "parsers/xrk/laps.h"

#include <algorithm>
#include <cmath>

#include "gps/fix_rules.h"
#include "parsers/xrk/averages.h"
#include "parsers/xrk/section_source.h"
#include "records/lap_reasons.h"
#include "telemetry/gps/gates.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/gps/lap_timing.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry::xrk {

// The end time sits at bytes 16 to 19 of a payload shorter than 32 bytes and at bytes 28 to 31 of
// a longer one, hence the minimum of 20. A shorter payload gives no entry.
std::optional<LapEntry> decode_lap_entry(Bytes payload) {
  if (payload.size() < 20) return std::nullopt;
  const std::uint8_t* p = payload.data();
  LapEntry e;
  e.skip = p[1];
  e.number = load_u16(p + 2);
  e.lap_time_ms = load_u32(p + 4);
  e.end_time_ms = payload.size() < 32 ? load_u32(p + 16) : load_u32(p + 28);
  return e;
}

namespace {

// One scan serves both the buffer and the stream index, so the two overloads below cannot come to
// differ in which records they accept.
template <class Source>
std::vector<LapEntry> lap_entries_in(const Source& source) {
  std::vector<LapEntry> out;
  const std::uint64_t n = source.size();
  std::uint64_t from = 0;
  while (true) {
    const std::uint64_t p = source.next_tag("<hLAP", from);
    if (p >= n) break;
    // The search resumes one byte after the match, before the match is tested, so a chance
    // occurrence of the tag can neither stall the loop nor hide a real section that starts soon
    // after it.
    from = p + 1;
    const auto s = source.full(p);
    if (!s || !s->tag.is_three_letter("LAP")) continue;
    // At most 32 bytes are fetched because the decoder reads none beyond them. A shorter payload
    // keeps its true length, which is what selects the earlier end-time offset.
    if (auto e = decode_lap_entry(
            source.slice(s->payload, std::min<std::uint32_t>(s->payload_length, 32))))
      out.push_back(*e);
  }
  return out;
}

}  // namespace

std::vector<LapEntry> read_lap_entries(const SectionBuffer& buffer) {
  return lap_entries_in(BufferSource(buffer));
}
std::vector<LapEntry> read_lap_entries(const StreamIndex& index) {
  return lap_entries_in(IndexSource(index));
}

namespace {

// The start is derived from the other two times: a lap of 90,000 ms that ends at 95,000 starts at
// 5,000. Nothing is checked here; check_lap_times does that for the finished list.
Lap lap_from_entry(std::uint16_t number, std::int64_t time_ms, std::int64_t end_ms) {
  Lap lap;
  lap.number = number;
  lap.time_ms = time_ms;
  lap.end_time_ms = end_ms;
  lap.cumulative_ms = end_ms;
  lap.start_time_ms = end_ms - time_ms;
  lap.valid = true;
  return lap;
}

}  // namespace

// Each entry is compared with the last lap accepted so far. On a number jump the result carries a
// message and no laps, but any_entry and first_start stay set. first_start comes from the first
// entry even when that entry is skipped.
LapBuildResult build_xrk_laps(const std::vector<LapEntry>& entries) {
  LapBuildResult r;
  if (entries.empty()) return r;
  r.any_entry = true;
  r.first_start = entries[0].end_time_ms - entries[0].lap_time_ms;
  std::vector<Lap> laps;
  if (entries[0].skip == 0)
    laps.push_back(
        lap_from_entry(entries[0].number, entries[0].lap_time_ms, entries[0].end_time_ms));
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const LapEntry& e = entries[i];
    if (e.skip != 0) continue;
    if (laps.empty()) {
      laps.push_back(lap_from_entry(e.number, e.lap_time_ms, e.end_time_ms));
      continue;
    }
    const std::uint32_t p = laps.back().number;
    // A repeated number keeps the lap that came first and drops the later entry.
    if (e.number == p) continue;
    if (e.number == p + 1) {
      laps.push_back(lap_from_entry(e.number, e.lap_time_ms, e.end_time_ms));
      continue;
    }
    // A single missing lap is filled in from its neighbours. If lap 3 ended at 200,000 and lap 5
    // took 60,000 and ended at 330,000, lap 5 started at 270,000, so lap 4 runs from 200,000 to
    // 270,000 and lasts 70,000 ms.
    if (e.number == p + 2) {
      const std::int64_t previous_end = laps.back().end_time_ms;
      const std::int64_t start = e.end_time_ms - e.lap_time_ms;
      laps.push_back(
          lap_from_entry(static_cast<std::uint16_t>(p + 1), start - previous_end, start));
      laps.push_back(lap_from_entry(e.number, e.lap_time_ms, e.end_time_ms));
      continue;
    }
    // A number lower than the last one ends here too, as does a step of three or more.
    r.message = cat("Lap number jump from ", p, " to ", e.number, "; discarding LAP records");
    return r;
  }
  if (!laps.empty()) {
    // Numbers are shifted to begin at 0, so laps 4, 5, 6 become 0, 1, 2.
    std::uint16_t smallest = laps[0].number;
    for (const auto& lap : laps) smallest = std::min(smallest, lap.number);
    for (auto& lap : laps) lap.number = static_cast<std::uint16_t>(lap.number - smallest);
  }
  r.laps = std::move(laps);
  return r;
}

// This also catches a filled-in lap whose neighbours touch or overlap, because its start is then
// not before its end. An empty list passes.
bool check_lap_times(const std::vector<Lap>& laps) {
  for (const auto& lap : laps)
    if (lap.start_time_ms < 0 || lap.start_time_ms >= lap.end_time_ms) return false;
  return true;
}

// Marks the last lap invalid when its path is clearly shorter than that of the other laps. Every
// early return leaves the lap as it was, so a valid flag can also mean that no comparison was
// possible.
void check_last_lap(std::vector<Lap>& laps, const std::vector<GPSPoint>& points) {
  if (laps.empty() || points.empty()) return;
  std::int64_t latest = points[0].timestamp_ms;
  for (const auto& p : points) latest = std::max(latest, p.timestamp_ms);
  Lap& last = laps.back();
  const std::int64_t diff = last.end_time_ms > latest ? saturating_sub(last.end_time_ms, latest)
                                                      : saturating_sub(latest, last.end_time_ms);
  // Only a last lap that ends within a second of the latest fix is judged, as there the end of the
  // recording may have cut it off.
  if (diff > 1000) return;
  // The usable fixes as timed positions, made once for all laps (the path
  // length of a capture's fixes counts only usable ones).
  std::vector<TimedPosition> fixes;
  fixes.reserve(points.size());
  for (const GPSPoint& p : points)
    if (is_usable_gps_fix(p)) fixes.push_back(timed_point_from_fix(p));
  // Laps of real recordings do not overlap, so the windows add up to the
  // fixes once. LAP records can claim overlapping laps of any length; past a
  // generous amount of work the check is left out rather than letting such a
  // file cost (laps x fixes).
  constexpr std::uint64_t kMaxWindowPoints = 50'000'000;
  std::uint64_t window_points = 0;
  for (std::size_t i = 0; i + 1 < laps.size(); ++i) {
    // These binary searches need the fixes in ascending time. A fix exactly at the start or at the
    // end of the lap counts as inside.
    const auto a =
        std::lower_bound(fixes.begin(), fixes.end(), static_cast<double>(laps[i].start_time_ms),
                         [](const TimedPosition& p, double t) { return p.time_ms < t; });
    const auto b =
        std::upper_bound(fixes.begin(), fixes.end(), static_cast<double>(laps[i].end_time_ms),
                         [](double t, const TimedPosition& p) { return t < p.time_ms; });
    // The two added per lap make laps without any fixes count as work too. The comparison of b
    // with a covers a lap whose end lies before its start.
    window_points += static_cast<std::uint64_t>(b > a ? b - a : 0) + 2;
    if (window_points > kMaxWindowPoints) return;
  }
  std::vector<double> reference;
  for (std::size_t i = 0; i + 1 < laps.size(); ++i) {
    const Lap& lap = laps[i];
    // Lap 0 is the first lap of a list from build_xrk_laps and is no reference for a full lap.
    // Laps found by GPS count from 1, so their first one is used.
    if (lap.number == 0 || lap.time_ms <= 0 || !lap.valid) continue;
    const double d = distance_between_times(std::span<const TimedPosition>(fixes),
                                            static_cast<double>(lap.start_time_ms),
                                            static_cast<double>(lap.end_time_ms));
    if (d > 0.0) reference.push_back(d);
  }
  if (reference.empty()) return;
  std::sort(reference.begin(), reference.end());
  // With an even count this takes the upper of the two middle values: of four distances, the
  // third.
  const double typical = reference[reference.size() / 2];
  const double own = distance_between_times(std::span<const TimedPosition>(fixes),
                                            static_cast<double>(last.start_time_ms),
                                            static_cast<double>(last.end_time_ms));
  // With a median of 5,000 m the bound is 4,850 m, so a last lap of 4,800 m is marked invalid.
  if (own < 0.97 * typical) {
    last.valid = false;
    last.invalid_reason =
        cat(lap_reasons::kEndsInside, ": its path of ", round_to<std::int64_t>(own),
            " m stops short of the other laps' ", round_to<std::int64_t>(typical),
            " m (their median)");
  }
}

// The resolution adds the shares of both lap boundaries. If either has no sample interval it stays
// empty, and a value from earlier is cleared.
void set_logger_lap_timing(std::vector<Lap>& laps, const std::vector<GPSPoint>& points) {
  const std::vector<double> times = sorted_unique_times(points);
  for (auto& lap : laps) {
    const auto start = boundary_sample_interval(times, static_cast<double>(lap.start_time_ms));
    const auto end = boundary_sample_interval(times, static_cast<double>(lap.end_time_ms));
    lap.timing_source = LapTimingSource::LoggerRecord;
    lap.timing_resolution_ms = std::nullopt;
    if (start && end) lap.timing_resolution_ms = half_value(*start) + half_value(*end);
  }
}

namespace {

// The (a, b) factors of a crossing's timing kind, or none for an unknown kind.
std::optional<std::pair<double, double>> kind_factors(int kind) {
  switch (kind) {
    case 0:
      return std::pair{0.5, -0.5};
    case 1:
      return std::pair{1.0, 0.0};
    case 2:
      return std::pair{1.0, -1.0};
    default:
      return std::nullopt;
  }
}

}  // namespace

// Both times are rounded before they are subtracted, so the lap time always agrees with the stored
// start and end. Crossings at 1000.4 and 2000.6 give 1000, 2001 and a time of 1001, though the raw
// difference is 1000.2.
Lap lap_from_crossings(const LapCrossing& s, const LapCrossing& e, std::uint16_t number) {
  const std::int64_t start = round_to<std::int64_t>(s.time_ms);
  const std::int64_t end = round_to<std::int64_t>(e.time_ms);
  Lap lap;
  lap.number = number;
  lap.time_ms = saturating_sub(end, start);
  lap.cumulative_ms = end;
  lap.end_time_ms = end;
  lap.start_time_ms = start;
  lap.valid = true;
  lap.timing_source = LapTimingSource::GpsCrossing;
  const auto fs = kind_factors(s.timing_kind);
  const auto fe = kind_factors(e.timing_kind);
  const double rs = s.timing_interval_ms;
  const double re = e.timing_interval_ms;
  if (fs && fe && rs > 0.0 && std::isfinite(rs) && re > 0.0 && std::isfinite(re)) {
    const auto [a, b] = *fs;
    const auto [c, d] = *fe;
    // Two crossings of kind 0 with 100 ms intervals give 100 both ways. A start of kind 1 with 100
    // ms and an end of kind 2 with 40 ms give 140 and 40, and the larger is kept.
    const double first = a * rs - d * re;
    const double second = c * re - b * rs;
    lap.timing_resolution_ms = std::isnan(first) ? second : std::max(first, second);
  }
  return lap;
}

std::vector<Lap> detect_xrk_gps_laps(const std::vector<GPSPoint>& points, double latitude,
                                     double longitude) {
  std::vector<TimedPosition> timed;
  timed.reserve(points.size());
  for (const auto& p : points) {
    TimedPosition t;
    t.latitude = p.latitude;
    t.longitude = p.longitude;
    t.time_ms = static_cast<double>(p.timestamp_ms);
    timed.push_back(t);
  }
  const auto gate = gate_points_near_line(timed, latitude, longitude, 60.0);
  if (!gate) return {};
  auto crossings = filter_gate_crossings(*gate, timed, 5000.0);
  if (crossings.empty()) return {};
  std::vector<LapCrossing> all;
  all.reserve(crossings.size() + 1);
  for (const auto& c : crossings) all.push_back({c.time_ms, c.timing_kind, c.timing_interval_ms});
  // The last fix closes the final lap. Its kind of -1 has no factors, so that lap gets no timing
  // resolution.
  all.push_back({timed.back().time_ms, -1, 0.0});
  std::vector<Lap> laps;
  // Crossings at 10, 100 and 190 s with a last fix at 220 s give laps 1 to 3, the third being the
  // remainder from 190 to 220. The bound on i keeps the number within 16 bits.
  for (std::size_t i = 0; i + 1 < all.size() && i < 65535; ++i)
    laps.push_back(lap_from_crossings(all[i], all[i + 1], static_cast<std::uint16_t>(i + 1)));
  check_last_lap(laps, points);
  // One crossing bounds no lap: what follows it is a partial lap, and with no
  // whole lap to measure it against the last-lap check cannot say so.
  if (crossings.size() == 1) {
    laps.front().valid = false;
    laps.front().invalid_reason = lap_reasons::ends_inside("the only line crossing");
  }
  return laps;
}

}  // namespace telemetry::xrk
