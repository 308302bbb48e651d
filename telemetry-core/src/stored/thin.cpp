#include "telemetry/stored/thin.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "channels/catalogue.h"
#include "gps/fix_rules.h"
#include "stored/left_out.h"
#include "stored/roles.h"
#include "stored/size.h"
#include "stored/thin_internal.h"
#include "telemetry/stored/reopen.h"
#include "telemetry/stored/series.h"
#include "util/numeric.h"

namespace telemetry {

double round_half_up_ms(double t) {
  const double f = std::floor(t);
  return (t - f >= 0.5) ? f + 1.0 : f;
}

ValidFixes collect_valid_fixes(const std::vector<StoredFixRow>& rows) {
  ValidFixes out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (!std::isfinite(r.timestamp_ms)) continue;
    const auto fix = fix_from_candidate(r.latitude, r.longitude, r.timestamp_ms);
    if (!fix) continue;
    out.indices.push_back(i);
    out.fixes.push_back({fix->latitude, fix->longitude, round_half_up_ms(fix->time_ms)});
  }
  return out;
}

namespace {
// A pass shrinks its fixes to its role channels' readings in a few rounds:
// each round sets the count in proportion to what the readings took.
constexpr int kReadingRounds = 16;

bool is_speed_name(const std::string& name) {
  const std::string key = normalize_channel_name(name);
  return std::find(std::begin(kSpeedChannelNames), std::end(kSpeedChannelNames), key) !=
         std::end(kSpeedChannelNames);
}
}  // namespace

namespace {

// Positions in a time-ordered list of the last entry at or before `t` and of
// the first at or after it (one position when an entry lies at `t`): the
// entries a reading at `t` is made from.
template <class T, class Time>
void add_bracket(const std::vector<T>& items, Time time_of, double t,
                 std::vector<std::uint64_t>& out) {
  const auto at_or_after = std::partition_point(
      items.begin(), items.end(), [&](const T& x) { return time_of(x) < t; });
  const auto i = static_cast<std::uint64_t>(at_or_after - items.begin());
  if (i < items.size()) out.push_back(i);
  if (i > 0 && (i == items.size() || time_of(items[i]) != t)) out.push_back(i - 1);
}

void sort_unique(std::vector<std::uint64_t>& positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// A reopened session reads a channel at a point's time from the last sample
// at or before it, on whole-millisecond times, and, unless that one lies at
// the time, the first sample after it (or, before the series, the first
// sample held): the samples to keep for a reading at `t` to come back as it
// was made from the whole channel. `samples` are in time order.
void add_reading(const std::vector<StoredSample>& samples, double t,
                 std::vector<std::uint64_t>& out) {
  const auto whole_ms = [](const StoredSample& x) {
    return static_cast<double>(round_to<std::int64_t>(x.timestamp_ms));
  };
  const auto after = std::partition_point(samples.begin(), samples.end(),
                                          [&](const StoredSample& x) { return whole_ms(x) <= t; });
  const auto e = static_cast<std::uint64_t>(after - samples.begin());
  if (e > 0) out.push_back(e - 1);
  if (e < samples.size() && (e == 0 || whole_ms(samples[e - 1]) != t)) out.push_back(e);
}

// The positions of the samples the readings at `times` are made from.
std::vector<std::uint64_t> readings_at(const std::vector<StoredSample>& samples,
                                       const std::vector<double>& times) {
  std::vector<std::uint64_t> out;
  out.reserve(2 * times.size());
  for (const double t : times) add_reading(samples, t, out);
  sort_unique(out);
  return out;
}

// `marked` (ascending positions) filled up to k with positions spread evenly
// over the rest of `candidates` (ascending).
std::vector<std::uint64_t> fill_evenly(std::vector<std::uint64_t> marked,
                                       const std::vector<std::uint64_t>& candidates,
                                       std::uint64_t k) {
  if (marked.size() >= k) return marked;
  std::vector<std::uint64_t> rest;
  rest.reserve(candidates.size());
  std::set_difference(candidates.begin(), candidates.end(), marked.begin(), marked.end(),
                      std::back_inserter(rest));
  for (const auto j : evenly_spaced_indices(rest.size(), k - marked.size()))
    marked.push_back(rest[j]);
  sort_unique(marked);
  return marked;
}

// The fixes a pass keeps for a target count: spread evenly, with the
// readings where laps begin and end.
std::vector<std::uint64_t> pick_fixes(const ThinInput& in, std::uint64_t target) {
  std::vector<std::uint64_t> picks = evenly_spaced_indices(in.valid.fixes.size(), target);
  if (in.fixes_in_order && !in.lap_ends_ms.empty()) {
    const auto time_of = [](const ThinnedFix& f) { return f.timestamp_ms; };
    for (const double t : in.lap_ends_ms) add_bracket(in.valid.fixes, time_of, t, picks);
    // Where laps meet, every fix, unless that would take more than a quarter
    // of the pass's fixes (a fast logger): then the fixes either side.
    std::vector<std::uint64_t> meeting;
    for_each_within(in.valid.fixes, time_of, in.whole_spans_ms,
                    [&](std::uint64_t p) { meeting.push_back(p); });
    if (meeting.size() <= target / 4) picks.insert(picks.end(), meeting.begin(), meeting.end());
    sort_unique(picks);
  }
  return picks;
}

// Whether a channel's kept samples are chosen by the readings at the kept
// fixes: a role channel in time order that the pass cannot keep whole.
bool kept_by_readings(const ThinInput& in, std::size_t i, std::uint64_t role_cap) {
  return in.role_flags[i] && in.channel_in_order[i] && in.fixes_in_order &&
         (*in.channels)[i].samples.size() > role_cap;
}

// How many of the fixes at `times` read a sample that `kept` (ascending
// positions) leaves out.
std::uint64_t fixes_read_between(const std::vector<StoredSample>& samples,
                                 const std::vector<std::uint64_t>& kept,
                                 const std::vector<double>& times) {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> reading;
  for (const double t : times) {
    reading.clear();
    add_reading(samples, t, reading);
    const bool whole = std::all_of(reading.begin(), reading.end(), [&](std::uint64_t p) {
      return std::binary_search(kept.begin(), kept.end(), p);
    });
    count += whole ? 0 : 1;
  }
  return count;
}

// The times the readings of a pass are made at: its fixes' and the laps' ends.
std::vector<double> reading_times(const ThinInput& in, const std::vector<std::uint64_t>& picks) {
  std::vector<double> times;
  times.reserve(picks.size() + in.lap_ends_ms.size());
  for (const auto k : picks) times.push_back(in.valid.fixes[k].timestamp_ms);
  times.insert(times.end(), in.lap_ends_ms.begin(), in.lap_ends_ms.end());
  return times;
}

}  // namespace

LapReadings lap_readings_of(const std::vector<double>& fix_times,
                            const std::vector<double>& lap_ends) {
  LapReadings out;
  for (const double t : lap_ends)
    if (std::isfinite(t)) out.ends.push_back(t);
  std::sort(out.ends.begin(), out.ends.end());
  if (out.ends.empty() || fix_times.empty()) return out;
  const double first = out.ends.front(), last = out.ends.back();
  const double before = first - fix_times.front();
  const double after = fix_times.back() - last;
  if (before > 0) out.whole.emplace_back(first - before, first + 2 * before);
  if (after > 0) out.whole.emplace_back(last - 2 * after, last + after);
  std::vector<double> fixes_at_ends;
  for (const double t : out.ends) {
    const auto at = std::lower_bound(fix_times.begin(), fix_times.end(), t);
    if (at != fix_times.end()) fixes_at_ends.push_back(*at);
    if (at != fix_times.begin()) fixes_at_ends.push_back(*(at - 1));
  }
  out.ends.insert(out.ends.end(), fixes_at_ends.begin(), fixes_at_ends.end());
  std::sort(out.ends.begin(), out.ends.end());
  out.ends.erase(std::unique(out.ends.begin(), out.ends.end()), out.ends.end());
  return out;
}

ThinInput prepare_thin_input(const std::vector<StoredFixRow>& rows,
                             const std::vector<StoredChannel>* channels, const ThinBudget& budget,
                             const std::vector<double>& lap_ends_ms) {
  ThinInput in;
  in.budget = budget;
  in.valid = collect_valid_fixes(rows);
  in.fixes_in_order = std::is_sorted(
      in.valid.fixes.begin(), in.valid.fixes.end(),
      [](const ThinnedFix& a, const ThinnedFix& b) { return a.timestamp_ms < b.timestamp_ms; });
  if (in.fixes_in_order && !lap_ends_ms.empty()) {
    std::vector<double> times;
    times.reserve(in.valid.fixes.size());
    for (const auto& f : in.valid.fixes) times.push_back(f.timestamp_ms);
    LapReadings laps = lap_readings_of(times, lap_ends_ms);
    in.lap_ends_ms = std::move(laps.ends);
    in.whole_spans_ms = std::move(laps.whole);
  }
  if (!channels) return in;
  in.channels.emplace();
  for (const auto& c : *channels) {
    StoredChannel filtered{c.name, {}};
    std::vector<std::uint64_t> sources;
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      if (std::isfinite(c.samples[i].timestamp_ms) && std::isfinite(c.samples[i].value)) {
        filtered.samples.push_back(c.samples[i]);
        sources.push_back(i);
      }
    }
    in.channel_in_order.push_back(std::is_sorted(
        filtered.samples.begin(), filtered.samples.end(),
        [](const StoredSample& a, const StoredSample& b) { return a.timestamp_ms < b.timestamp_ms; }));
    in.channels->push_back(std::move(filtered));
    in.sample_sources.push_back(std::move(sources));
  }
  const auto roles = find_role_channels_for_thin(&*in.channels);
  for (const auto& c : *in.channels) {
    bool flag = false;
    if (!c.samples.empty())
      for (const auto& r : roles) flag = flag || r == c.name;
    in.role_flags.push_back(flag);
    in.any_role = in.any_role || flag;
  }
  return in;
}

ThinPass thin_step(const ThinInput& in, std::uint64_t fix_cap, std::uint64_t sample_cap,
                   bool keep_channels) {
  ThinPass pass;
  std::uint64_t target =
      (keep_channels && in.any_role) ? std::min(fix_cap, in.budget.role_fix_cap) : fix_cap;
  const std::uint64_t role_cap = std::min(in.budget.role_fix_cap, fix_cap);
  const std::size_t count =
      in.channels ? std::min(in.channels->size(), in.role_flags.size()) : std::size_t{0};
  std::vector<std::uint64_t> picks = pick_fixes(in, target);
  const std::uint64_t allowed = picks.size();
  // A point reopened reads its role channels between the samples either
  // side of its fix unless one lies at its time: each kept fix keeps those,
  // and where they would pass a role channel's cap, fewer fixes are kept,
  // so that every kept point reads as the whole channel would give it.
  std::vector<std::vector<std::uint64_t>> readings(count);
  if (keep_channels) {
    const std::vector<std::uint64_t> first_picks = picks;
    for (int round = 1;; ++round) {
      const std::vector<double> times = reading_times(in, picks);
      std::uint64_t need = 0;
      for (std::size_t i = 0; i < count; ++i) {
        if (!kept_by_readings(in, i, role_cap)) continue;
        readings[i] = readings_at((*in.channels)[i].samples, times);
        need = std::max<std::uint64_t>(need, readings[i].size());
      }
      if (need <= role_cap) break;
      if (target <= 1 || round == kReadingRounds) {
        // The laps' ends alone read more than a channel holds: fewer fixes
        // would not help, and the pass keeps its first ones.
        picks = first_picks;
        break;
      }
      target = std::max<std::uint64_t>(1, std::min(target - 1, target * role_cap / need));
      picks = pick_fixes(in, target);
    }
  }
  if (picks.size() < allowed) pass.fixes_allowed = allowed;
  for (auto k : picks) {
    pass.fixes.push_back(in.valid.fixes[k]);
    pass.fix_indices.push_back(in.valid.indices[k]);
  }
  if (!keep_channels || !in.channels) return pass;
  std::vector<double> anchor_times;
  anchor_times.reserve(pass.fixes.size());
  for (const auto& f : pass.fixes) anchor_times.push_back(f.timestamp_ms);
  pass.channels.emplace();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& c = (*in.channels)[i];
    const bool by_readings = kept_by_readings(in, i, role_cap);
    const bool speed =
        in.role_flags[i] && in.budget.independent_channel_times && is_speed_name(c.name);
    std::vector<std::uint64_t> kept;
    if (by_readings && readings[i].size() <= role_cap) {
      // Of a speed channel logged at times of its own, the rest is filled
      // from one sample a time.
      std::vector<std::uint64_t> candidates;
      if (speed) {
        candidates = last_of_equal_time_runs(c.samples);
      } else {
        candidates.resize(c.samples.size());
        for (std::size_t p = 0; p < candidates.size(); ++p) candidates[p] = p;
      }
      kept = fill_evenly(std::move(readings[i]), candidates, role_cap);
    } else if (in.role_flags[i]) {
      // Too many readings for the cap (more laps' ends than it holds), or a
      // channel or fixes out of time order: the samples nearest the fixes.
      kept = thin_channel_at_fixes(c.samples, anchor_times, role_cap, speed);
      if (in.channel_in_order[i] && !in.lap_ends_ms.empty()) {
        // The laps' ends' readings first, as many as the cap holds, then
        // the samples nearest the fixes spread among the rest of it.
        std::vector<std::uint64_t> ends = readings_at(c.samples, in.lap_ends_ms);
        if (ends.size() > role_cap) ends = thin_evenly(ends, role_cap);
        kept = fill_evenly(std::move(ends), kept, role_cap);
      }
    } else {
      kept = evenly_spaced_indices(c.samples.size(), sample_cap);
    }
    if (by_readings) {
      if (const auto unread = fixes_read_between(c.samples, kept, anchor_times))
        pass.fixes_read_between.emplace_back(i, unread);
    }
    StoredChannel out{c.name, {}};
    std::vector<std::uint64_t> sources;
    out.samples.reserve(kept.size());
    for (auto p : kept) {
      out.samples.push_back(c.samples[p]);
      sources.push_back(in.sample_sources[i][p]);
    }
    pass.channels->push_back(std::move(out));
    pass.sample_indices.emplace_back(i, std::move(sources));
  }
  return pass;
}

namespace {
bool thinned_flag(const ThinInput& in, const std::vector<StoredChannel>* given,
                  const ThinPass& last) {
  if (last.fixes.size() < in.valid.fixes.size()) return true;
  if (!given || given->empty()) return false;
  if (!last.channels) return true;
  if (last.channels->empty()) return false;
  const std::size_t n = std::min(last.channels->size(), in.channels->size());
  for (std::size_t i = 0; i < n; ++i)
    if ((*last.channels)[i].samples.size() < (*in.channels)[i].samples.size()) return true;
  return false;
}
}  // namespace

ThinOutcome thin_loop(const std::vector<StoredFixRow>& rows,
                      const std::vector<StoredChannel>* channels, const ThinBudget& budget,
                      const std::vector<double>& lap_ends_ms) {
  const ThinInput in = prepare_thin_input(rows, channels, budget, lap_ends_ms);
  std::uint64_t f = budget.fix_cap;
  std::uint64_t s = budget.sample_cap;
  ThinPass pass = thin_step(in, f, s, true);
  bool fits = false;
  for (;;) {
    const auto size = estimate_stored_size(pass.fixes, pass.channels ? &*pass.channels : nullptr);
    if (size <= budget.max_bytes) {
      fits = true;
      break;
    }
    if (f <= budget.min_fix_cap && s <= budget.min_sample_cap) break;
    if (s > budget.min_sample_cap)
      s = std::max(s / 2, budget.min_sample_cap);
    else
      f = std::max(f / 2, budget.min_fix_cap);
    pass = thin_step(in, f, s, true);
  }
  if (!fits) {
    pass = thin_step(in, f, s, false);
    for (;;) {
      const auto size = estimate_stored_size(pass.fixes, nullptr);
      if (size <= budget.max_bytes || f <= budget.min_fix_cap) break;
      f = std::max(f / 2, budget.min_fix_cap);
      pass = thin_step(in, f, s, false);
    }
  }
  const bool flag = thinned_flag(in, channels, pass);
  ThinOutcome out{std::move(pass), flag, {}};
  // What the thinned form leaves out, with counts.
  const std::uint64_t usable = in.valid.fixes.size();
  if (usable < rows.size())
    out.warnings.push_back(fixes_without_position_text(rows.size() - usable, rows.size()));
  if (out.pass.fixes.size() < usable)
    out.warnings.push_back(thinned_fixes_text(usable - out.pass.fixes.size(), usable));
  if (out.pass.fixes_allowed > out.pass.fixes.size())
    out.warnings.push_back(thinned_fixes_for_readings_text(
        out.pass.fixes.size(), out.pass.fixes_allowed, std::min(budget.role_fix_cap, f)));
  for (const auto& [i, count] : out.pass.fixes_read_between)
    out.warnings.push_back(
        thinned_fixes_read_between_text((*in.channels)[i].name, count, out.pass.fixes.size()));
  if (channels) {
    for (std::size_t i = 0; i < channels->size(); ++i) {
      const std::uint64_t given = (*channels)[i].samples.size();
      const std::uint64_t finite = (*in.channels)[i].samples.size();
      if (finite < given)
        out.warnings.push_back(samples_not_finite_text((*channels)[i].name, given - finite, given));
    }
    if (!out.pass.channels && !channels->empty()) {
      out.warnings.push_back(thinned_channels_dropped_text(channels->size()));
    } else if (out.pass.channels) {
      for (std::size_t i = 0; i < out.pass.channels->size(); ++i) {
        const auto& kept = (*out.pass.channels)[i];
        const std::uint64_t finite = (*in.channels)[i].samples.size();
        if (kept.samples.size() < finite)
          out.warnings.push_back(thinned_samples_text(kept.name, kept.samples.size(), finite));
      }
    }
  }
  return out;
}

ThinResult thin_session_to_budget(const std::vector<StoredFixRow>& rows,
                                  const std::vector<StoredChannel>* channels,
                                  const ThinBudget& budget, const std::vector<double>& lap_ends_ms) {
  auto outcome = thin_loop(rows, channels, budget, lap_ends_ms);
  return {std::move(outcome.pass.fixes), std::move(outcome.pass.channels), outcome.thinned,
          std::move(outcome.warnings)};
}

ThinResult thin_to_budget(const std::vector<StoredFixRow>& rows,
                          const std::vector<StoredChannel>* channels, const ThinBudget& budget) {
  return thin_session_to_budget(rows, channels, budget, {});
}

ThinResult thin_stored_session(const StoredSessionInput& session) {
  std::vector<StoredFixRow> rows;
  for (const auto& r : session.rows)
    if (r.kind == kPositionRowKind) rows.push_back({r.latitude, r.longitude, r.timestamp_ms});
  ThinBudget budget;
  budget.independent_channel_times = session.independent_channel_times;
  std::vector<std::string> warnings;
  std::optional<std::vector<StoredChannel>> channels;
  if (session.channels) channels = ordered_role_channels(*session.channels, warnings);
  ThinResult out =
      thin_session_to_budget(rows, channels ? &*channels : nullptr, budget, session.lap_ends_ms);
  warnings.insert(warnings.end(), out.warnings.begin(), out.warnings.end());
  out.warnings = std::move(warnings);
  return out;
}

std::vector<StoredFixRow> to_thinning_rows(const std::vector<SourceFix>& fixes) {
  std::vector<StoredFixRow> rows;
  rows.reserve(fixes.size());
  for (const auto& f : fixes) rows.push_back({f.latitude, f.longitude, f.timestamp_ms});
  return rows;
}

FinitePoints unzip_finite_points(const std::vector<std::pair<double, double>>& points) {
  FinitePoints out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (std::isfinite(points[i].first) && std::isfinite(points[i].second)) {
      out.indices.push_back(i);
      out.points.push_back(points[i]);
    }
  }
  return out;
}

}  // namespace telemetry
