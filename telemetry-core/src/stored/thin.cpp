#include "telemetry/stored/thin.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "channels/catalogue.h"
#include "gps/fix_rules.h"
#include "stored/left_out.h"
#include "stored/roles.h"
#include "stored/size.h"
#include "stored/thin_internal.h"
#include "telemetry/stored/reopen.h"
#include "telemetry/stored/series.h"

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

// Positions of the entries of a time-ordered list within any of `spans`.
template <class T, class Time>
void add_within(const std::vector<T>& items, Time time_of,
                const std::vector<std::pair<double, double>>& spans,
                std::vector<std::uint64_t>& out) {
  for (const auto& [from, to] : spans) {
    auto it = std::partition_point(items.begin(), items.end(),
                                   [&](const T& x) { return time_of(x) < from; });
    for (; it != items.end() && time_of(*it) <= to; ++it)
      out.push_back(static_cast<std::uint64_t>(it - items.begin()));
  }
}

void sort_unique(std::vector<std::uint64_t>& positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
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
  const std::uint64_t fix_target =
      (keep_channels && in.any_role) ? std::min(fix_cap, in.budget.role_fix_cap) : fix_cap;
  std::vector<std::uint64_t> picks = evenly_spaced_indices(in.valid.fixes.size(), fix_target);
  if (in.fixes_in_order && !in.lap_ends_ms.empty()) {
    const auto time_of = [](const ThinnedFix& f) { return f.timestamp_ms; };
    for (const double t : in.lap_ends_ms) add_bracket(in.valid.fixes, time_of, t, picks);
    // Where laps meet, every fix, unless that would take more than a quarter
    // of the pass's fixes (a fast logger): then the fixes either side.
    std::vector<std::uint64_t> meeting;
    add_within(in.valid.fixes, time_of, in.whole_spans_ms, meeting);
    if (meeting.size() <= fix_target / 4) picks.insert(picks.end(), meeting.begin(), meeting.end());
    sort_unique(picks);
  }
  for (auto k : picks) {
    pass.fixes.push_back(in.valid.fixes[k]);
    pass.fix_indices.push_back(in.valid.indices[k]);
  }
  if (!keep_channels || !in.channels) return pass;
  std::vector<double> anchor_times;
  anchor_times.reserve(pass.fixes.size());
  for (const auto& f : pass.fixes) anchor_times.push_back(f.timestamp_ms);
  pass.channels.emplace();
  const std::size_t count = std::min(in.channels->size(), in.role_flags.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& c = (*in.channels)[i];
    std::vector<std::uint64_t> kept;
    if (in.role_flags[i]) {
      const bool speed = in.budget.independent_channel_times && is_speed_name(c.name);
      kept = thin_channel_at_fixes(c.samples, anchor_times,
                                   std::min(in.budget.role_fix_cap, fix_cap), speed);
      if (in.channel_in_order[i] && !in.lap_ends_ms.empty() && !speed) {
        const auto time_of = [](const StoredSample& x) { return x.timestamp_ms; };
        for (const double t : in.lap_ends_ms) add_bracket(c.samples, time_of, t, kept);
        sort_unique(kept);
      }
    } else {
      kept = evenly_spaced_indices(c.samples.size(), sample_cap);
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
