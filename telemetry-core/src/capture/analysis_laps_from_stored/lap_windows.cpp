// The laps' windows on the session time line: where each lap starts, which
// laps get an analysis lap, and the usable fixes of each lap's window, taken
// from the laps' own lists or from a capture's one list.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/analysis_laps_from_stored/stored_lap_stages_internal.h"
#include "gps/fix_rules.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr std::int64_t kLapGapMs = 1'000'000'000;

std::int64_t latest_sample_time(const AnalysisStoredLap& lap) {
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  for (const GPSPoint& f : lap.fixes) latest = std::max(latest, f.timestamp_ms);
  for (const auto& series : lap.channels) {
    for (const TimedSample& s : series) latest = std::max(latest, s.timestamp_ms);
  }
  return latest >= 1 ? latest : 0;
}

// The session start of the lap after `prev` (which starts at `prev_offset`):
// its own start when all laps have one, else laid after `prev`.
std::int64_t next_lap_offset(const AnalysisStoredLap& prev, std::int64_t prev_offset,
                             const AnalysisStoredLap& lap, bool timed) {
  const std::int64_t span = prev.time_ms > 0 ? prev.time_ms : latest_sample_time(prev);
  const std::int64_t end = saturating_add(prev_offset, span);
  if (timed) return std::max(*lap.start_ms, end);
  if (lap.number == static_cast<std::uint16_t>(prev.number + 1)) return end;
  return saturating_add(end, kLapGapMs);
}

bool all_timed(std::span<const AnalysisStoredLap> laps) {
  return std::all_of(laps.begin(), laps.end(),
                     [](const AnalysisStoredLap& l) { return l.start_ms.has_value(); });
}

}  // namespace

bool gets_analysis_lap(const AnalysisStoredLap& lap) { return lap.number != 0 && lap.time_ms > 0; }

std::size_t in_lap_fix_count(const AnalysisStoredLap& lap) {
  return static_cast<std::size_t>(
      std::count_if(lap.fixes.begin(), lap.fixes.end(), [&](const GPSPoint& f) {
        return f.timestamp_ms >= 0 && f.timestamp_ms <= lap.time_ms && is_usable_gps_fix(f);
      }));
}

std::vector<std::int64_t> lap_time_offsets(std::span<const AnalysisStoredLap> laps) {
  std::vector<std::int64_t> out;
  if (laps.empty()) return out;
  const bool timed = all_timed(laps);
  out.push_back(timed ? *laps[0].start_ms : 0);
  for (std::size_t i = 1; i < laps.size(); ++i)
    out.push_back(next_lap_offset(laps[i - 1], out.back(), laps[i], timed));
  return out;
}

std::vector<std::string> refuse_laps_past_time_line(std::vector<AnalysisStoredLap>& laps) {
  std::vector<std::string> warnings;
  if (laps.empty()) return warnings;
  const bool timed = all_timed(laps);
  std::int64_t offset = timed ? *laps[0].start_ms : 0;
  for (std::size_t i = 0; i + 1 < laps.size(); ++i) {
    AnalysisStoredLap& l = laps[i];
    if (gets_analysis_lap(l) &&
        saturating_add(offset, l.time_ms) == std::numeric_limits<std::int64_t>::max()) {
      warnings.push_back(named_lap(l.number, l.time_ms) + " is left out: " +
                         std::string(kPastTimeLineText));
      l.time_ms = 0;
    }
    offset = next_lap_offset(l, offset, laps[i + 1], timed);
  }
  return warnings;
}

std::string named_lap(std::uint16_t number, std::int64_t time_ms) {
  return "lap " + std::to_string(number) + " (" + std::to_string(time_ms) + " ms)";
}

// The session's laps that have a number and a positive time, on the session
// time line, with their indices in the session.
std::vector<Lap> session_laps(const SessionStage& s) {
  std::vector<Lap> laps;
  for (std::size_t i = 0; i < s.laps.size(); ++i) {
    const AnalysisStoredLap& l = s.laps[i];
    if (!gets_analysis_lap(l)) continue;
    Lap lap;
    lap.number = l.number;
    lap.time_ms = l.time_ms;
    lap.start_time_ms = s.offsets[i];
    lap.end_time_ms = saturating_add(s.offsets[i], l.time_ms);
    lap.cumulative_ms = lap.end_time_ms;
    lap.valid = l.valid;
    lap.timing_source = l.timing_source;
    lap.timing_resolution_ms = l.timing_resolution_ms;
    laps.push_back(lap);
  }
  return laps;
}

std::vector<std::size_t> session_in_lap_fix_counts(const SessionStage& s) {
  std::vector<std::size_t> in_lap;
  in_lap.reserve(s.laps.size());
  for (const AnalysisStoredLap& l : s.laps) {
    if (gets_analysis_lap(l)) in_lap.push_back(in_lap_fix_count(l));
  }
  return in_lap;
}

// A long lap's fixes are its largest part and nothing reads them in the laps
// after this: they are taken out, and one lap's list is moved, not copied.
std::vector<GPSPoint> take_session_fixes(SessionStage& s) {
  std::vector<GPSPoint> fixes;
  for (std::size_t i = 0; i < s.laps.size(); ++i) {
    std::vector<GPSPoint> own = std::move(s.laps[i].fixes);
    s.laps[i].fixes = {};
    std::erase_if(own, [](const GPSPoint& f) { return !is_usable_gps_fix(f); });
    for (GPSPoint& f : own) f.timestamp_ms = saturating_add(f.timestamp_ms, s.offsets[i]);
    if (fixes.empty()) {
      fixes = std::move(own);
    } else {
      fixes.insert(fixes.end(), own.begin(), own.end());
    }
  }
  const auto earlier = [](const GPSPoint& x, const GPSPoint& y) {
    return x.timestamp_ms < y.timestamp_ms;
  };
  if (!std::is_sorted(fixes.begin(), fixes.end(), earlier))
    std::stable_sort(fixes.begin(), fixes.end(), earlier);
  fixes.erase(std::unique(fixes.begin(), fixes.end(),
                          [](const GPSPoint& a, const GPSPoint& b) {
                            return a.timestamp_ms == b.timestamp_ms;
                          }),
              fixes.end());
  return fixes;
}

// Whether the laps can lie on the session time line at their own starts,
// as they come: numbered, timed, with a start and no full-rate data, in
// rising numbers and starts. Their session is then their own list, unsorted
// and unmoved. Laps that overlap (a recording's lap records may) share the
// time line there: each is measured on its own window of the one list.
bool laps_rise_at_their_starts(std::span<const AnalysisStoredLap> laps) {
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const AnalysisStoredLap& l = laps[i];
    if (!gets_analysis_lap(l) || !l.start_ms) return false;
    if (i > 0 && !(laps[i - 1].number < l.number && *laps[i - 1].start_ms <= *l.start_ms))
      return false;
  }
  return true;
}

bool laps_keep_their_starts(std::span<const AnalysisStoredLap> laps) {
  return laps_rise_at_their_starts(laps) &&
         std::none_of(laps.begin(), laps.end(),
                      [](const AnalysisStoredLap& l) { return l.full_rate_fixes.has_value(); });
}

WindowFixes window_fixes(std::span<const GPSPoint> fixes, std::span<const AnalysisStoredLap> laps,
                         std::span<const std::int64_t> ends) {
  const auto before = [&](std::int64_t t) { return first_at_or_after(fixes, t); };
  const auto through = [&](std::int64_t t) { return first_after(fixes, t); };
  WindowFixes out;
  if (laps.empty()) return out;
  // The windows' positions in the list, each from where the ones before
  // reached: the laps start in rising order.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  ranges.reserve(laps.size());
  out.in_lap.reserve(laps.size());
  bool joined = true;
  std::size_t reached = 0;
  for (std::size_t k = 0; k < laps.size(); ++k) {
    const std::int64_t start = *laps[k].start_ms;
    const std::size_t lo = before(start);
    const std::size_t hi = std::max(lo, through(ends[k]));
    const std::size_t in =
        std::clamp(through(std::min(ends[k], saturating_add(start, laps[k].time_ms))), lo, hi);
    out.in_lap.push_back(static_cast<std::size_t>(
        std::count_if(fixes.begin() + static_cast<std::ptrdiff_t>(lo),
                      fixes.begin() + static_cast<std::ptrdiff_t>(in), is_usable_gps_fix)));
    if (k > 0 && lo > reached) joined = false;
    ranges.emplace_back(std::max(lo, reached), std::max(hi, reached));
    reached = std::max(reached, hi);
  }
  const std::size_t first = ranges.front().first;
  const std::span<const GPSPoint> run = fixes.subspan(first, reached - first);
  const auto same_time = [](const GPSPoint& a, const GPSPoint& b) {
    return a.timestamp_ms == b.timestamp_ms;
  };
  if (joined && std::all_of(run.begin(), run.end(), is_usable_gps_fix) &&
      std::adjacent_find(run.begin(), run.end(), same_time) == run.end()) {
    out.fixes = run;
    return out;
  }
  for (const auto& [lo, hi] : ranges) {
    for (std::size_t i = lo; i < hi; ++i) {
      const GPSPoint& f = fixes[i];
      if (!is_usable_gps_fix(f)) continue;
      if (!out.kept.empty() && out.kept.back().timestamp_ms == f.timestamp_ms) continue;
      out.kept.push_back(f);
    }
  }
  out.fixes = out.kept;
  return out;
}

void copy_window_fixes(std::vector<AnalysisStoredLap>& laps,
                       std::span<const GPSPoint> capture_fixes,
                       std::span<const std::int64_t> window_ends) {
  for (std::size_t k = 0; k < laps.size(); ++k) {
    AnalysisStoredLap& lap = laps[k];
    const std::int64_t start = lap.start_ms.value_or(0);
    const std::size_t lo = first_at_or_after(capture_fixes, start);
    const std::size_t hi = std::max(lo, first_after(capture_fixes, window_ends[k]));
    const auto window = capture_fixes.subspan(lo, hi - lo);
    lap.fixes.assign(window.begin(), window.end());
    for (GPSPoint& p : lap.fixes) p.timestamp_ms = saturating_sub(p.timestamp_ms, start);
  }
}

}  // namespace telemetry
