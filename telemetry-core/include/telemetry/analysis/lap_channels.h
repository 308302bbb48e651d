// The channel questions asked of one lap of a request: which raw channel a
// name means, its samples (raw, or gathered from the points), its declared
// unit, whether it is a native logger channel, and which label describes a
// yaw-rate source. A LapContext borrows the lap and holds its descriptor
// table; it must not outlive the lap.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analysis/balance/balance_lap.h"
#include "telemetry/channels/keyed_tables.h"
#include "telemetry/records/capture.h"

namespace telemetry {

struct LapContext {
  const MappingLap* lap = nullptr;
  ChannelDescriptorTable table;
};

LapContext lap_context(const MappingLap& lap);

// The raw key a name means: the name itself when a raw channel of that exact
// key has samples; else the one raw key equal to it in Unicode lowercase;
// else the name unchanged.
std::string canonical_raw_key(const LapContext& ctx, std::string_view name);

// The unit stored under exactly `key` in the lap's unit table.
std::optional<std::string> channel_unit_entry(const LapContext& ctx, std::string_view key);

// The untrimmed `unit` text of the descriptor object at `position`.
std::optional<std::string> descriptor_unit_at(const LapContext& ctx, std::size_t position);

// The trimmed, non-empty unit a channel declares: its descriptor's when it has
// one (the unit table is then not read), else the unit table's.
std::optional<std::string> channel_declared_unit(const LapContext& ctx, std::string_view name);

struct LapChannelSamples {
  std::optional<std::string> raw_key;  // absent when the samples come from the points
  std::vector<ChannelSample> samples;
  friend bool operator==(const LapChannelSamples&, const LapChannelSamples&) = default;
};

// The raw channel's samples when it has any; else the finite values the
// points carry under exactly `name`; none when both are empty.
std::optional<LapChannelSamples> channel_samples(const LapContext& ctx, std::string_view name);

std::vector<std::string> native_channel_keys(const LapContext& ctx);
std::optional<std::string> resolve_native_source(const LapContext& ctx, std::string_view name);

// The samples with whole-millisecond times, or "Invalid samples: timestamp
// {} is not an integer" for the first time that is not finite, integral and
// within ±(2^53 − 1).
std::expected<std::vector<TimedSample>, std::string> sample_times_as_integers(
    std::span<const ChannelSample> samples);

// The label of a yaw-rate source, or the message of a sample time that is no
// whole millisecond.
std::expected<std::string, std::string> yaw_rate_source_label(
    const LapContext& ctx, std::string_view source, std::optional<std::string_view> declared_unit,
    std::span<const ChannelSample> samples);

// The record published under a further alias of a target: a copy when the
// record refers to a raw key, else a reference to `name`.
ChannelRecord alias_channel_record(const ChannelRecord& record, std::string_view name);

}  // namespace telemetry
