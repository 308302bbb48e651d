// Ways of reducing timed series that the stored-session thinning and the
// full-rate fix container share: pick k of n evenly, keep the samples nearest
// to anchor times and fill up evenly, keep one sample per timestamp, and check
// that a channel series is fit to be stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/stored/records.h"

namespace telemetry {

// Position of the sample nearest to t in a series ascending by time; a tie
// goes to the earlier sample, and of equal times to the first. None when empty.
std::optional<std::size_t> nearest_sample_index(const std::vector<StoredSample>& samples, double t);

// k positions spread evenly over n items, always the first and the last.
std::vector<std::uint64_t> evenly_spaced_indices(std::uint64_t n, std::uint64_t k);

// Per run of equal timestamps, the position of its last sample.
std::vector<std::uint64_t> last_of_equal_time_runs(const std::vector<StoredSample>& samples);
std::vector<StoredSample> dedup_samples_by_time(const std::vector<StoredSample>& samples);

// Samples nearest to the anchor times first, then evenly among the rest, at
// most k (unless the anchors alone mark more). Positions into `samples`.
std::vector<std::uint64_t> thin_channel_at_fixes(const std::vector<StoredSample>& samples,
                                                 const std::vector<double>& anchor_times,
                                                 std::uint64_t k, bool speed);
// The same anchored at the last and first sample and at the anchor samples.
std::vector<StoredSample> thin_channel_at_anchors(const std::vector<StoredSample>& samples,
                                                  const std::vector<StoredSample>& anchors,
                                                  std::uint64_t k, bool speed);

// floor(rate × span_s) + 1, saturating, at most 225,000.
std::uint64_t full_rate_sample_cap(double rate_hz, const std::vector<StoredSample>& samples);

std::optional<ChannelSeries> select_full_rate_channel(std::uint32_t rate_hz, bool require_match,
                                                      const FullRateChannelItem& item);
std::optional<ChannelSeries> find_channel_series(const ChannelList& list, const std::string& name,
                                                 std::uint8_t kind);
std::optional<ChannelSeries> find_unique_channel_series(const ChannelList& list,
                                                        const std::string& name, std::uint8_t kind);

// Every time |t| ≤ 2^53, every value finite as a 32-bit float, times strictly increasing.
bool channel_samples_valid(const std::vector<StoredSample>& samples);

}  // namespace telemetry
