// Keyed channel tables: the operations every per-channel JSON object shares
// once it is held as an ordered keyed list (raw channels, units, alias
// sources, point values), the channel-descriptor lookup through a lap's alias
// table, the lap-number key of per-lap objects and the accumulator mean.
//
// Keys match byte for byte (case-sensitive, untrimmed); a list holding a key
// twice is seen through its first entry; an upsert keeps an entry's place and
// stored key, else appends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "telemetry/json/any_value.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/records/channel_sample.h"

namespace telemetry {

template <class T>
const T* find_keyed_entry(const json::KeyedMap<T>& list, std::string_view key) {
  return list.find(key);
}
template <class T>
bool contains_key(const json::KeyedMap<T>& list, std::string_view key) {
  return list.find(key) != nullptr;
}
template <class T>
void upsert_keyed_entry(json::KeyedMap<T>& list, std::string_view key, T value) {
  if (T* slot = list.find(key)) {
    *slot = std::move(value);
    return;
  }
  list.insert_or_replace(std::string(key), std::move(value));
}

// The same upsert under the names its callers use: a list of records (the
// balance snapshot) and a capture channel row (the capture brake rows).
template <class T>
void upsert_keyed_list(json::KeyedMap<std::vector<T>>& list, std::string_view key,
                       std::vector<T> value) {
  upsert_keyed_entry(list, key, std::move(value));
}
template <class Row>
void upsert_channel_entry(json::KeyedMap<Row>& list, std::string_view key, Row value) {
  upsert_keyed_entry(list, key, std::move(value));
}

// The unit text under `key` when the entry exists and carries one.
const std::string* find_keyed_text(const json::KeyedMap<std::optional<std::string>>& list,
                                   std::string_view key);
std::optional<double> find_keyed_number(const json::KeyedMap<std::optional<double>>& list,
                                        std::string_view key);
void upsert_keyed_text(json::KeyedMap<std::optional<std::string>>& list, std::string_view key,
                       std::optional<std::string> value);
void upsert_keyed_string(json::KeyedMap<std::string>& list, std::string_view key,
                         std::string value);
void upsert_keyed_number(json::KeyedMap<std::optional<double>>& list, std::string_view key,
                         std::optional<double> value);

// A channel published under a name: either the lap's own raw channel under
// that same key, untouched, or a record that refers to a raw channel by key,
// stands in for another channel, and/or carries samples of its own.
struct LapOwnChannel {
  friend bool operator==(const LapOwnChannel&, const LapOwnChannel&) = default;
};
struct ChannelRecord {
  std::optional<std::string> raw_key;
  std::optional<std::string> alias_of;
  std::optional<std::vector<ChannelSample>> samples;
  friend bool operator==(const ChannelRecord&, const ChannelRecord&) = default;
};
using ChannelEntry = std::variant<LapOwnChannel, ChannelRecord>;

void upsert_keyed_channel_record(json::KeyedMap<ChannelEntry>& list, std::string_view key,
                                 ChannelEntry value);

// What a channel-descriptor object says about its channel. `key` is empty
// when the member is missing or no text or the value is no object; the
// texts are present only when the member is a text, the period only when it
// is a number. A repeated member name is read at its first occurrence.
struct DescriptorFields {
  std::string key;
  std::optional<std::string> short_name;
  std::optional<std::string> long_name;
  std::optional<std::string> interpolation;
  std::optional<double> sample_period_us;
  friend bool operator==(const DescriptorFields&, const DescriptorFields&) = default;
};

DescriptorFields read_descriptor_fields(const json::AnyValue& value);

// The descriptors of one lap in its order, with the lap's alias → source key
// table when it has one.
struct ChannelDescriptorTable {
  std::vector<DescriptorFields> descriptors;
  const json::KeyedMap<std::string>* aliases = nullptr;
};

// Position of the descriptor a name means: its key; else, when the name is an
// alias, the descriptor keyed by the alias's source (names are then not
// tried); else the one descriptor whose short or long name equals it (none
// when two descriptors share it).
std::optional<std::size_t> find_channel_index_with_alias(const ChannelDescriptorTable& table,
                                                         std::string_view name);
const DescriptorFields* find_channel_with_alias(const ChannelDescriptorTable& table,
                                                std::string_view name);

// The lap mentions the name (an alias, or some descriptor's short or long
// name) but it does not resolve to one descriptor.
bool channel_name_ambiguous(const ChannelDescriptorTable& table, std::string_view name);

// False for an ambiguous name or one whose descriptor's interpolation is
// exactly "unsupported"; true otherwise, unknown names included.
bool channel_name_sampleable(const ChannelDescriptorTable& table, std::string_view name);

// The key of per-lap objects: the decimal integer for an integral finite
// number below 1e21 in magnitude, else the shortest round-trip digits without
// an exponent ("NaN" for an absent or NaN number, "inf", "-inf").
std::string lap_number_key(std::optional<double> lap_number);

struct Accumulator {
  double base = 0.0;
  double sum = 0.0;
  std::uint32_t count = 0;
};

// sum / max(count, 1) + base; with `wrap`, reduced into [0, |period|).
double accumulator_mean(const Accumulator& acc, bool wrap, double period);

// The number written with the fewest digits that read back to it, never with
// an exponent ("NaN", "inf", "-inf" for the non-finite).
std::string plain_shortest_number(double value);

}  // namespace telemetry
