/*
 * Answers questions about the channels of one lap: the key a name is stored under, the unit it
 * declares, the samples it has and which keys count as native. Every lookup works on a LapContext,
 * which lap_context builds once from the lap and its descriptors. A requested name is mostly
 * turned into a stored key first, and that key then leads to the descriptor, the unit table or the
 * raw samples. A raw channel without samples does not count as a source, so sample reads fall back
 * to the values kept on the lap's points.
 */
#include "telemetry/analysis/lap_channels.h"

#include <algorithm>
#include <cmath>

#include "analysis/lap_channels_internal.h"
#include "telemetry/analysis/channel_assignment.h"
#include "util/unicode.h"

namespace telemetry {

// The context borrows from the lap: both ctx.lap and the alias pointer refer into it, so the lap
// must outlive the context. One row is pushed per descriptor, even for an entry that is no object,
// so a position in the table is also a position in lap.channel_descriptors. descriptor_unit_at
// depends on that.
LapContext lap_context(const MappingLap& lap) {
  LapContext ctx;
  ctx.lap = &lap;
  if (lap.channel_descriptors) {
    ctx.table.descriptors.reserve(lap.channel_descriptors->size());
    for (const auto& d : *lap.channel_descriptors)
      ctx.table.descriptors.push_back(read_descriptor_fields(d));
  }
  if (lap.channel_alias_sources) ctx.table.aliases = &*lap.channel_alias_sources;
  return ctx;
}

const std::vector<ChannelSample>* find_raw_channel(const LapContext& ctx, std::string_view key) {
  if (!ctx.lap->raw_channels) return nullptr;
  return ctx.lap->raw_channels->find(key);
}

namespace {

bool has_samples(const LapContext& ctx, std::string_view key) {
  const auto* raw = find_raw_channel(ctx, key);
  return raw != nullptr && !raw->empty();
}

}  // namespace

// An exact key with samples wins. Otherwise a match that ignores case is taken only if it is the
// sole one: with "Two" and "TWO" stored, "two" has 2 matches and comes back unchanged. An exact
// key without samples goes through the same scan and counts as one of the matches.
std::string canonical_raw_key(const LapContext& ctx, std::string_view name) {
  if (has_samples(ctx, name)) return std::string(name);
  if (ctx.lap->raw_channels) {
    const std::string lowered = unicode_lower(name);
    const std::string* match = nullptr;
    std::size_t matches = 0;
    for (const auto& e : *ctx.lap->raw_channels) {
      if (unicode_lower(e.key) == lowered) {
        match = &e.key;
        ++matches;
      }
    }
    if (matches == 1) return *match;
  }
  return std::string(name);
}

std::optional<std::size_t> descriptor_index(const LapContext& ctx, std::string_view name) {
  return find_channel_index_with_alias(ctx.table, name);
}

std::optional<std::string> channel_unit_entry(const LapContext& ctx, std::string_view key) {
  if (!ctx.lap->channel_units) return std::nullopt;
  const std::string* u = find_keyed_text(*ctx.lap->channel_units, key);
  return u ? std::optional<std::string>(*u) : std::nullopt;
}

// Reads the unit from the JSON itself and returns it untrimmed. The position is the one
// descriptor_index gives, since the table and the JSON list run in step.
std::optional<std::string> descriptor_unit_at(const LapContext& ctx, std::size_t position) {
  const auto& ds = ctx.lap->channel_descriptors;
  if (!ds || position >= ds->size()) return std::nullopt;
  const json::AnyValue& d = (*ds)[position];
  if (d.kind() != json::AnyValue::Kind::Object) return std::nullopt;
  const json::AnyValue* u = d.as_map().find("unit");
  if (u == nullptr || u->kind() != json::AnyValue::Kind::String) return std::nullopt;
  return u->as_string();
}

namespace {

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::string> channel_declared_unit(const LapContext& ctx, std::string_view name) {
  const std::string key = canonical_raw_key(ctx, name);
  // A matching descriptor settles the answer alone. If its unit is blank or missing the result is
  // empty, and the unit table is not asked.
  if (const auto i = descriptor_index(ctx, key))
    return trimmed_non_empty(descriptor_unit_at(ctx, *i));
  return trimmed_non_empty(channel_unit_entry(ctx, key));
}

std::optional<LapChannelSamples> channel_samples(const LapContext& ctx, std::string_view name) {
  const std::string key = canonical_raw_key(ctx, name);
  if (const auto* raw = find_raw_channel(ctx, key); raw != nullptr && !raw->empty()) {
    return LapChannelSamples{key, *raw};
  }
  // The key stays unset on this path, which tells the caller that the samples came from the points
  // and not from a raw channel.
  LapChannelSamples out;
  for (const auto& p : ctx.lap->points) {
    if (!p.channels) continue;
    // Looked up under the name as asked, not the canonical key, because the points are keyed
    // separately from the raw channels.
    const auto* v = p.channels->find(name);
    if (v == nullptr || !v->has_value() || !std::isfinite(**v)) continue;
    out.samples.push_back(ChannelSample{p.t, **v});
  }
  if (out.samples.empty()) return std::nullopt;
  return out;
}

// The checks run in order of precedence: "point-grid" yields nothing even when a key list is
// present, a given list is returned as it stands, and only "native" provenance without a list
// derives the keys from the descriptors.
std::vector<std::string> native_channel_keys(const LapContext& ctx) {
  const MappingLap& lap = *ctx.lap;
  if (lap.channel_provenance == "point-grid") return {};
  if (lap.native_channel_keys) return *lap.native_channel_keys;
  if (lap.channel_provenance != "native") return {};
  const auto targets = all_target_aliases();
  std::vector<std::string> out;
  for (const auto& d : ctx.table.descriptors) {
    if (std::find(targets.begin(), targets.end(), std::string_view(d.key)) != targets.end())
      continue;
    if (d.interpolation == "unsupported") continue;
    if (!has_samples(ctx, d.key)) continue;
    out.push_back(d.key);
  }
  return out;
}

// A name that is itself a native key with samples is accepted without looking at its descriptor.
// Any other name must lead through a descriptor to a key that is native, sampled and not marked
// unsupported.
std::optional<std::string> resolve_native_source(const LapContext& ctx, std::string_view name) {
  const std::vector<std::string> natives = native_channel_keys(ctx);
  const bool is_native = std::find(natives.begin(), natives.end(), name) != natives.end();
  if (is_native && has_samples(ctx, name)) return std::string(name);
  const DescriptorFields* d = find_channel_with_alias(ctx.table, name);
  if (d == nullptr || d->interpolation == "unsupported") return std::nullopt;
  if (std::find(natives.begin(), natives.end(), d->key) == natives.end()) return std::nullopt;
  if (!has_samples(ctx, d->key)) return std::nullopt;
  return d->key;
}

std::expected<std::vector<TimedSample>, std::string> sample_times_as_integers(
    std::span<const ChannelSample> samples) {
  // This is 2^53 - 1. From 2^53 on, neighbouring integers can share one double, so a timestamp
  // there may not be the one that was meant.
  constexpr double kMaxExact = 9007199254740991.0;
  std::vector<TimedSample> out;
  out.reserve(samples.size());
  for (const auto& s : samples) {
    const double t = s.timestamp_ms;
    // The range is tested before the cast below, since converting a double that does not fit the
    // integer type is undefined. One bad timestamp fails the whole call.
    if (!std::isfinite(t) || std::fabs(t) > kMaxExact || std::trunc(t) != t) {
      return std::unexpected("Invalid samples: timestamp " + plain_shortest_number(t) +
                             " is not an integer");
    }
    out.push_back(TimedSample{static_cast<std::int64_t>(t), s.value});
  }
  return out;
}

std::expected<std::string, std::string> yaw_rate_source_label(
    const LapContext& ctx, std::string_view source, std::optional<std::string_view> declared_unit,
    std::span<const ChannelSample> samples) {
  const std::string key = canonical_raw_key(ctx, source);
  const DescriptorFields* d = find_channel_with_alias(ctx.table, key);
  std::string label = key;
  bool from_long = false;
  if (d != nullptr && d->long_name) {
    // Only the comparison uses the trimmed, lowered form; the label keeps the long name's own
    // spacing and case.
    const std::string form = unicode_lower(trim_unicode_whitespace(*d->long_name));
    static constexpr std::string_view kYawNames[] = {"yawrate", "yaw_rate", "yaw rate",
                                                     "yaw rate deg/s", "z-rotation-gyroscope"};
    if (std::find(std::begin(kYawNames), std::end(kYawNames), form) != std::end(kYawNames)) {
      label = *d->long_name;
      from_long = true;
    }
  }
  if (!from_long && d != nullptr && d->short_name && !d->short_name->empty())
    label = *d->short_name;

  std::vector<std::string> candidates{key};
  if (d != nullptr) {
    for (const auto* name : {&d->short_name, &d->long_name}) {
      if (*name && std::find(candidates.begin(), candidates.end(), **name) == candidates.end()) {
        candidates.push_back(**name);
      }
    }
  }
  for (const auto& c : candidates) {
    if (c.empty() || c == label) continue;
    auto timed = sample_times_as_integers(samples);
    if (!timed) return std::unexpected(std::move(timed.error()));
    auto converted = convert_checked_samples(ChannelKind::YawRate, c, declared_unit, *timed);
    // Only the refusal as a GPS-derived source matters here, and other conversion failures are
    // passed over. The refused name then replaces the label, so that the label does not hide where
    // the data comes from.
    if (!converted && converted.error().as<ConversionFailure::GpsDerivedSource>() != nullptr)
      return c;
  }
  return label;
}

// A record that names a raw key is kept whole. Any other is replaced by one that holds only the
// name, so samples it carried are dropped.
ChannelRecord alias_channel_record(const ChannelRecord& record, std::string_view name) {
  if (record.raw_key) return record;
  return ChannelRecord{std::nullopt, std::string(name), std::nullopt};
}

}  // namespace telemetry
