/*
 * Chooses which samples of a channel to keep and checks that a series can be stored. Thinning
 * marks the samples nearest to given anchor times, then fills the rest of the budget evenly from
 * the unmarked ones; select_full_rate_channel derives that budget from rate and time span and
 * refuses a result that would not improve on the stored samples. The lookup functions find a
 * channel by name, remove repeated times where asked and check the outcome. Searches by time rely
 * on samples in ascending time order.
 */
#include "telemetry/stored/series.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stored/series_internal.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// The common core of the two anchored selections.
std::vector<std::uint64_t> anchored_selection(const std::vector<StoredSample>& samples,
                                              const std::vector<double>& anchor_times,
                                              std::uint64_t k, bool speed) {
  const std::uint64_t n = samples.size();
  std::vector<std::uint64_t> all;
  // When everything fits, all positions are returned, repeated times included, even if speed is
  // set.
  if (k >= n) {
    all.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) all[i] = i;
    return all;
  }
  std::vector<StoredSample> deduped;
  std::vector<std::uint64_t> map;
  const std::vector<StoredSample>* base = &samples;
  // Selection then runs on the de-duplicated copy, and map takes each position there back to one
  // in samples.
  if (speed) {
    map = last_of_equal_time_runs(samples);
    deduped.reserve(map.size());
    for (auto p : map) deduped.push_back(samples[p]);
    if (k >= deduped.size()) return map;
    base = &deduped;
  }
  std::vector<bool> marks(base->size(), false);
  // Counts samples newly marked, not anchors: two anchors with the same nearest sample use up one
  // place.
  std::uint64_t fresh = 0;
  for (double t : anchor_times) {
    const auto p = nearest_sample_index(*base, t);
    if (p && !marks[*p]) {
      marks[*p] = true;
      ++fresh;
    }
  }
  // Anchors are not limited by k. If they mark more than k samples the result is longer than k,
  // and callers that need a hard limit must check it.
  const std::uint64_t remaining = fresh >= k ? 0 : k - fresh;
  const auto unmarked = unmarked_positions(marks);
  // With 10 samples, k = 4 and position 5 marked, 3 places remain among 9 unmarked positions. The
  // even picks 0, 4 and 8 map to 0, 4 and 9, giving 0, 4, 5, 9. The unmarked list is built before
  // this loop, so marking does not shift it.
  for (auto j : evenly_spaced_indices(unmarked.size(), remaining)) marks[unmarked[j]] = true;
  std::vector<std::uint64_t> out;
  // Walking the marks in order gives ascending output whatever the order of the anchors.
  for (std::size_t p = 0; p < marks.size(); ++p) {
    if (marks[p]) out.push_back(speed ? map[p] : p);
  }
  return out;
}

// The comparisons are written as negated successes so that NaN, for which every comparison is
// false, is refused. An empty series passes, so callers that need samples check for that
// themselves.
bool sample_checks(const std::vector<StoredSample>& s, bool strictly_increasing) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = s[i].timestamp_ms;
    if (!(std::abs(t) <= kMaxExactTimeMs)) return false;
    if (!finite_as_f32(s[i].value)) return false;
    if (i > 0) {
      const double prev = s[i - 1].timestamp_ms;
      if (strictly_increasing ? !(t > prev) : !(t >= prev)) return false;
    }
  }
  return true;
}

// The pointer refers to an element of the caller's vector and lasts only while that vector is
// unchanged.
const StoredChannel* first_named(const ChannelList& list, const std::string& name) {
  if (!list.channels) return nullptr;
  for (const auto& c : *list.channels)
    if (c.name == name) return &c;
  return nullptr;
}
}  // namespace

std::optional<std::size_t> nearest_sample_index(const std::vector<StoredSample>& s, double t) {
  if (s.empty()) return std::nullopt;
  const auto first_not_below = std::partition_point(
      s.begin(), s.end(), [t](const StoredSample& x) { return x.timestamp_ms < t; });
  // For a time after the last sample the search yields size(), so it is held to the last index.
  std::size_t i = std::min<std::size_t>(first_not_below - s.begin(), s.size() - 1);
  // The candidate is the first sample at or after t; >= hands a tie to the earlier one. For times
  // 0, 100, 200 and t = 150 both distances are 50, so index 1 wins. The loop after it then steps
  // back to the first sample of a run of equal times.
  if (i > 0 && std::abs(s[i].timestamp_ms - t) >= std::abs(s[i - 1].timestamp_ms - t)) --i;
  while (i > 0 && s[i - 1].timestamp_ms == s[i].timestamp_ms) --i;
  return i;
}

// Gives ascending indices that start at 0 and, for k of 2 or more, end at n - 1. For n = 10 and k
// = 3 they are 0, 9 / 2 = 4 and 9.
std::vector<std::uint64_t> evenly_spaced_indices(std::uint64_t n, std::uint64_t k) {
  std::vector<std::uint64_t> out;
  if (k >= n) {
    out.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = i;
    return out;
  }
  if (k == 0) return out;
  out.reserve(k);
  out.push_back(0);
  if (k == 1) return out;
  // k is at least 2 here, so the division by k - 1 is defined.
  for (std::uint64_t i = 1; i < k; ++i) {
    // i × (n − 1) stays far below 2^64 for any count that fits in memory.
    std::uint64_t d =
        (i == k - 1)
            ? n - 1
            : static_cast<std::uint64_t>((static_cast<unsigned __int128>(i) * (n - 1)) / (k - 1));
    std::uint64_t entry = d > out.back() ? d : out.back() + 1;
    out.push_back(std::min(entry, n - 1));
  }
  return out;
}

// Compares neighbours only, so equal times must stand together; repeats further apart would both
// be kept.
std::vector<std::uint64_t> last_of_equal_time_runs(const std::vector<StoredSample>& s) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool run_continues = i + 1 < s.size() && s[i + 1].timestamp_ms == s[i].timestamp_ms;
    if (!run_continues) out.push_back(i);
  }
  return out;
}

std::vector<StoredSample> dedup_samples_by_time(const std::vector<StoredSample>& s) {
  std::vector<StoredSample> out;
  for (auto p : last_of_equal_time_runs(s)) out.push_back(s[p]);
  return out;
}

std::vector<std::uint64_t> unmarked_positions(const std::vector<bool>& marks) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < marks.size(); ++i)
    if (!marks[i]) out.push_back(i);
  return out;
}

// Returns positions in samples, and unlike thin_channel_at_anchors it does not add the first and
// last times as anchors.
std::vector<std::uint64_t> thin_channel_at_fixes(const std::vector<StoredSample>& samples,
                                                 const std::vector<double>& anchor_times,
                                                 std::uint64_t k, bool speed) {
  return anchored_selection(samples, anchor_times, k, speed);
}

std::vector<StoredSample> thin_channel_at_anchors(const std::vector<StoredSample>& samples,
                                                  const std::vector<StoredSample>& anchors,
                                                  std::uint64_t k, bool speed) {
  std::vector<double> times;
  // The end times are made anchors so that thinning keeps the span of the series. Their order does
  // not matter, as anchors only set marks.
  if (!samples.empty()) {
    times.push_back(samples.back().timestamp_ms);
    times.push_back(samples.front().timestamp_ms);
  }
  for (const auto& a : anchors) times.push_back(a.timestamp_ms);
  std::vector<StoredSample> out;
  for (auto p : anchored_selection(samples, times, k, speed)) out.push_back(samples[p]);
  return out;
}

// Allows one sample per rate step plus one for the closing end: 10 Hz over 2 s gives 20 + 1 = 21.
// An empty series has span 0 and so a cap of 1.
std::uint64_t full_rate_sample_cap(double rate_hz, const std::vector<StoredSample>& s) {
  const double span = s.empty() ? 0.0 : (s.back().timestamp_ms - s.front().timestamp_ms) / 1000.0;
  const double raw = std::floor(rate_hz * span);
  std::uint64_t cap;
  if (std::isnan(raw) || raw <= 0)
    cap = 0;
  else if (raw >= 18446744073709551615.0)
    cap = std::numeric_limits<std::uint64_t>::max();
  else
    cap = static_cast<std::uint64_t>(raw);
  // Adding one to the largest value would wrap to 0, so that value is left alone.
  if (cap != std::numeric_limits<std::uint64_t>::max()) ++cap;
  return std::min(cap, kBlockMaxSamples);
}

bool anchors_occur_in(const std::vector<StoredSample>& anchors,
                      const std::vector<StoredSample>& s) {
  // j never moves back, so one pass over both lists is enough. It also stays put after a match,
  // which lets repeated anchor times match the same sample.
  std::size_t j = 0;
  for (const auto& a : anchors) {
    while (j < s.size() && s[j].timestamp_ms < a.timestamp_ms) ++j;
    if (j >= s.size() || s[j].timestamp_ms != a.timestamp_ms) return false;
  }
  return true;
}

std::optional<ChannelSeries> select_full_rate_channel(std::uint32_t rate_hz, bool require_match,
                                                      const FullRateChannelItem& item) {
  const auto& s = item.full_samples;
  const auto& a = item.stored_samples;
  const std::uint64_t cap = full_rate_sample_cap(rate_hz, s);
  // Even a full selection could not hold more samples than are already stored, so the thinning is
  // skipped.
  if (std::min<std::uint64_t>(cap, s.size()) <= a.size()) return std::nullopt;
  if (require_match && !a.empty() && !anchors_occur_in(a, s)) return std::nullopt;
  auto kept = thin_channel_at_anchors(s, a, cap, false);
  // The upper test is needed because anchors can push the selection past cap. Passing the lower
  // one also proves kept is not empty, which front() and back() below rely on.
  if (kept.size() <= a.size() || kept.size() > cap) return std::nullopt;
  if (require_match) {
    // Thinning picks nearest samples, so the exact times are checked again on what was kept.
    if (!anchors_occur_in(a, kept)) return std::nullopt;
    if (kept.front().timestamp_ms != s.front().timestamp_ms ||
        kept.back().timestamp_ms != s.back().timestamp_ms)
      return std::nullopt;
  }
  return ChannelSeries{item.name, item.kind, std::move(kept)};
}

// Takes the first channel of that name and drops non-finite samples before checking, where
// find_unique_channel_series refuses the whole series for one of them.
std::optional<ChannelSeries> find_channel_series(const ChannelList& list, const std::string& name,
                                                 std::uint8_t kind) {
  const StoredChannel* c = first_named(list, name);
  if (!c) return std::nullopt;
  std::vector<StoredSample> copy;
  for (const auto& x : c->samples)
    if (std::isfinite(x.timestamp_ms) && std::isfinite(x.value)) copy.push_back(x);
  // Must come before the strict check, which would refuse any repeated time still present.
  if (list.independent_channel_times && kind == 0) copy = dedup_samples_by_time(copy);
  if (copy.empty() || !sample_checks(copy, true)) return std::nullopt;
  return ChannelSeries{c->name, kind, std::move(copy)};
}

std::optional<ChannelSeries> find_unique_channel_series(const ChannelList& list,
                                                        const std::string& name,
                                                        std::uint8_t kind) {
  const StoredChannel* c = first_named(list, name);
  if (!c) return std::nullopt;
  // c is the first match, so only the elements after it need a look; a second one of the same name
  // makes the lookup ambiguous and refuses it.
  for (const StoredChannel* d = c + 1; d < list.channels->data() + list.channels->size(); ++d)
    if (d->name == name) return std::nullopt;
  // Repeated times are allowed at this stage but falling times are not, because the de-duplication
  // below needs equal times side by side. The strict check follows once repeats are gone.
  if (c->samples.empty() || !sample_checks(c->samples, false)) return std::nullopt;
  auto samples = (list.independent_channel_times && kind == 0) ? dedup_samples_by_time(c->samples)
                                                               : c->samples;
  if (samples.empty() || !sample_checks(samples, true)) return std::nullopt;
  return ChannelSeries{c->name, kind, std::move(samples)};
}

bool channel_samples_valid(const std::vector<StoredSample>& samples) {
  return sample_checks(samples, true);
}

}  // namespace telemetry
