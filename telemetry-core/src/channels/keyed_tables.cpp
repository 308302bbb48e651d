/*
 * Reads and updates keyed lists, resolves channel names against a descriptor table, and turns
 * numbers into text keys and means. Name resolution is centred on find_channel_index_with_alias:
 * the pointer lookup, the ambiguity test and the sampleable test all build on its result. The
 * functions keep no state of their own, and failed lookups are reported as null or an empty
 * optional.
 */
#include "telemetry/channels/keyed_tables.h"

#include "channels/keyed_tables_internal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace telemetry {

// A missing key and a key stored without a value both give null, so callers cannot tell them
// apart. The pointer leads into the list itself and is usable only while that entry stays in
// place.
const std::string* find_keyed_text(const json::KeyedMap<std::optional<std::string>>& list,
                                   std::string_view key) {
  const auto* v = list.find(key);
  return v != nullptr && v->has_value() ? &**v : nullptr;
}

std::optional<double> find_keyed_number(const json::KeyedMap<std::optional<double>>& list,
                                        std::string_view key) {
  const auto* v = list.find(key);
  return v != nullptr ? *v : std::nullopt;
}

void upsert_keyed_text(json::KeyedMap<std::optional<std::string>>& list, std::string_view key,
                       std::optional<std::string> value) {
  upsert_keyed_entry(list, key, std::move(value));
}
void upsert_keyed_string(json::KeyedMap<std::string>& list, std::string_view key,
                         std::string value) {
  upsert_keyed_entry(list, key, std::move(value));
}
void upsert_keyed_number(json::KeyedMap<std::optional<double>>& list, std::string_view key,
                         std::optional<double> value) {
  upsert_keyed_entry(list, key, value);
}
void upsert_keyed_samples(json::KeyedMap<std::vector<ChannelSample>>& list, std::string_view key,
                          std::vector<ChannelSample> samples) {
  upsert_keyed_entry(list, key, std::move(samples));
}
void upsert_keyed_channel_record(json::KeyedMap<ChannelEntry>& list, std::string_view key,
                                 ChannelEntry value) {
  upsert_keyed_entry(list, key, std::move(value));
}

namespace {

// The first member named `name`. AnyValue objects keep the first place of a
// repeated name, so a find sees it.
const json::AnyValue* member(const json::AnyValue::Map& m, std::string_view name) {
  return m.find(name);
}

std::optional<std::string> text_member(const json::AnyValue::Map& m, std::string_view name) {
  const json::AnyValue* v = member(m, name);
  if (v == nullptr || v->kind() != json::AnyValue::Kind::String) return std::nullopt;
  return v->as_string();
}

}  // namespace

// Reads leniently: a value that is not an object gives default fields, and a member of the wrong
// kind counts as absent. The key alone falls back to an empty string.
DescriptorFields read_descriptor_fields(const json::AnyValue& value) {
  DescriptorFields f;
  if (value.kind() != json::AnyValue::Kind::Object) return f;
  const auto& m = value.as_map();
  f.key = text_member(m, "key").value_or(std::string());
  f.short_name = text_member(m, "shortName");
  f.long_name = text_member(m, "longName");
  f.interpolation = text_member(m, "interpolation");
  if (const json::AnyValue* p = member(m, "samplePeriodUs");
      p != nullptr && p->kind() == json::AnyValue::Kind::Number) {
    f.sample_period_us = p->as_number();
  }
  return f;
}

// Resolves in three steps of falling priority: exact key, then alias, then short or long name. An
// exact key therefore wins even if another descriptor uses the same text as its short name.
std::optional<std::size_t> find_channel_index_with_alias(const ChannelDescriptorTable& table,
                                                         std::string_view name) {
  const auto& ds = table.descriptors;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (ds[i].key == name) return i;
  }
  if (table.aliases != nullptr) {
    if (const std::string* source = table.aliases->find(name)) {
      for (std::size_t i = 0; i < ds.size(); ++i) {
        if (ds[i].key == *source) return i;
      }
      // An alias entry settles the matter. If its target key is not in the table, the search ends
      // here and does not go on to short and long names.
      return std::nullopt;
    }
  }
  auto named = [&](const DescriptorFields& d) {
    return (d.short_name && *d.short_name == name) || (d.long_name && *d.long_name == name);
  };
  std::optional<std::size_t> candidate;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (!named(ds[i])) continue;
    // A second descriptor with the same name makes the result empty rather than picking the first.
    // One descriptor whose short and long names both match is tested once and does not conflict
    // with itself.
    if (candidate) return std::nullopt;
    candidate = i;
  }
  return candidate;
}

const DescriptorFields* find_channel_with_alias(const ChannelDescriptorTable& table,
                                                std::string_view name) {
  const auto i = find_channel_index_with_alias(table, name);
  return i ? &table.descriptors[*i] : nullptr;
}

bool channel_name_ambiguous(const ChannelDescriptorTable& table, std::string_view name) {
  if (find_channel_index_with_alias(table, name)) return false;
  // The name did not resolve, so an alias entry found here must point to a key that has no
  // descriptor.
  if (table.aliases != nullptr && table.aliases->find(name) != nullptr) return true;
  // A single match would have resolved above, so a hit in this loop means that at least two
  // descriptors share the name.
  for (const auto& d : table.descriptors) {
    if ((d.short_name && *d.short_name == name) || (d.long_name && *d.long_name == name))
      return true;
  }
  return false;
}

bool channel_name_sampleable(const ChannelDescriptorTable& table, std::string_view name) {
  if (channel_name_ambiguous(table, name)) return false;
  const DescriptorFields* d = find_channel_with_alias(table, name);
  // An unknown name counts as sampleable, and so does a descriptor without an interpolation, since
  // an empty optional compares unequal to the text.
  return d == nullptr || d->interpolation != "unsupported";
}

std::string plain_shortest_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation of a double needs at most 309 integer digits plus the
  // shortest fraction (under 770 characters for subnormals).
  char buf[1100];
  // Without a precision argument, to_chars writes the shortest digits that read back as the same
  // double; fixed rules out an exponent, so 1e21 comes out as a 1 and 21 zeros.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "NaN";
  return std::string(buf, r.ptr);
}

// Whole numbers lose their fraction and sign of zero: 3.0 gives "3" and -0.0 gives "0". Others
// keep their digits, as 2.5 gives "2.5", and a missing lap number gives "NaN".
std::string lap_number_key(std::optional<double> lap_number) {
  const double n = lap_number.value_or(std::numeric_limits<double>::quiet_NaN());
  if (std::isfinite(n) && std::fabs(n) < 1e21 && std::trunc(n) == n) {
    std::int64_t i;
    // The literal rounds to 2^63 as a double, one more than int64_t can hold, and casting such a
    // value is undefined. Values from there up to 1e21 are clamped, so 1e20 gives
    // "9223372036854775807".
    if (n >= 9223372036854775807.0) {
      i = std::numeric_limits<std::int64_t>::max();
    } else if (n <= -9223372036854775808.0) {
      i = std::numeric_limits<std::int64_t>::min();
    } else {
      i = static_cast<std::int64_t>(n);
    }
    return std::to_string(i);
  }
  return plain_shortest_number(n);
}

double accumulator_mean(const Accumulator& acc, bool wrap, double period) {
  // Dividing by 1 when the count is 0 avoids a division by zero. The base is added after the
  // division, so it is not averaged.
  const double mean = acc.sum / static_cast<double>(acc.count == 0 ? 1u : acc.count) + acc.base;
  if (!wrap) return mean;
  double r = std::fmod(mean, period);
  // fmod keeps the sign of the mean, so negative remainders are shifted up by one period. With sum
  // 6, count 3 and base -12 the mean is -10, and a period of 360 gives 350.
  if (r < 0) r += std::fabs(period);
  return r;
}

}  // namespace telemetry
