/*
 * Builds the set of channels a lap publishes once sources have been assigned to targets, in two
 * stages. apply_overrides_to_laps filters the assignments, and apply_overrides_to_lap writes each
 * usable one under the aliases of its target, adjusting descriptors, units and native keys along
 * with the samples. build_lap_channel_set starts from such a set, or from the lap itself when it
 * is given none, and lays the role entries over it. Both stages resample their series at the times
 * of the lap's points through sample_points. The lap is only read: channels left alone appear in a
 * set as markers, so a set has to be read together with its lap.
 */
#include "telemetry/analysis/lap_channel_sets.h"

#include <algorithm>
#include <cmath>

#include "analysis/lap_channel_sets_internal.h"
#include "analysis/lap_channels_internal.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {

// Measures the usual step in input order, then sorts a copy for searching. The gap limit is three
// times the median step; with no positive finite step it keeps the default of the struct.
PreparedChannelSeries prepare_channel_series(std::span<const ChannelSample> samples) {
  PreparedChannelSeries out;
  std::vector<double> steps;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double d = samples[i].timestamp_ms - samples[i - 1].timestamp_ms;
    // Repeated and backward times, and steps with a NaN time, say nothing about the logging rate
    // and would pull the median down or spoil its ordering.
    if (std::isfinite(d) && d > 0) steps.push_back(d);
  }
  if (!steps.empty()) {
    // Lower median for an even count: steps 10, 20, 40 and 100 give index 1, hence 20 and a limit
    // of 60. nth_element puts just that one element in its sorted place, which is enough here.
    const std::size_t mid = (steps.size() - 1) / 2;
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(mid), steps.end());
    out.gap_limit = 3.0 * steps[mid];
  }
  // The copy is sorted because sample_raw_channel_at searches it by bisection. Stability matters:
  // among samples of one time, the first logged has to stay in front.
  out.samples.assign(samples.begin(), samples.end());
  // Total order on times so a NaN time cannot break the sort.
  std::stable_sort(out.samples.begin(), out.samples.end(),
                   [](const ChannelSample& a, const ChannelSample& b) {
                     return std::strong_order(a.timestamp_ms, b.timestamp_ms) < 0;
                   });
  return out;
}

// Value of the series at time t. A sample within 1e-7 ms answers directly, whatever the gaps
// around it; otherwise both neighbours must exist, be finite and lie close enough together.
// Nothing is extrapolated past either end.
std::optional<double> sample_raw_channel_at(const PreparedChannelSeries& series,
                                            const DescriptorFields* descriptor, double t) {
  if (!std::isfinite(t)) return std::nullopt;
  if (descriptor != nullptr && descriptor->interpolation == "unsupported") return std::nullopt;
  const auto& s = series.samples;
  // First sample at or after t, so the one before it is strictly earlier than t.
  const auto it = std::partition_point(s.begin(), s.end(),
                                       [t](const ChannelSample& x) { return x.timestamp_ms < t; });
  const auto value_of = [](const ChannelSample& x) -> std::optional<double> {
    return std::isfinite(x.value) ? std::optional<double>(x.value) : std::nullopt;
  };
  // A hit on a sample without a finite value gives no value; it does not fall back to
  // interpolating across that sample.
  if (it != s.end() && std::fabs(it->timestamp_ms - t) <= 1e-7) return value_of(*it);
  // Catches a t that rounding has pushed just past a sample, which the search has already left
  // behind.
  if (it != s.begin() && std::fabs(std::prev(it)->timestamp_ms - t) <= 1e-7)
    return value_of(*std::prev(it));
  if (it == s.begin() || it == s.end()) return std::nullopt;
  const ChannelSample& a = *std::prev(it);
  const ChannelSample& b = *it;
  if (!std::isfinite(a.value) || !std::isfinite(b.value)) return std::nullopt;
  double limit = series.gap_limit;
  // A stated sample period takes the place of the measured limit, even when it is stricter: 20000
  // us give 3 * 20000 / 1000 = 60 ms.
  if (descriptor != nullptr && descriptor->sample_period_us && *descriptor->sample_period_us > 0) {
    limit = 3.0 * *descriptor->sample_period_us / 1000.0;
  }
  const double gap = b.timestamp_ms - a.timestamp_ms;
  // Written as a negation so that a NaN gap is refused as well.
  if (!(gap <= limit)) return std::nullopt;
  // A step channel holds its last value until the next sample arrives.
  if (descriptor != nullptr && descriptor->interpolation == "step") return a.value;
  // The gap is above zero here, since a lies before t and b does not. From 0 at 0 ms to 50 at 100
  // ms, t = 25 gives 12.5.
  return a.value + (t - a.timestamp_ms) * (b.value - a.value) / gap;
}

// Keeps the first occurrence of each name and the order of those: a, b, a becomes a, b.
std::vector<std::string> distinct_names(std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  return out;
}

bool descriptor_key_equals(const json::AnyValue& value, std::string_view name) {
  if (value.kind() != json::AnyValue::Kind::Object) return false;
  const json::AnyValue* k = value.as_map().find("key");
  return k != nullptr && k->kind() == json::AnyValue::Kind::String && k->as_string() == name;
}

namespace {

json::AnyValue unit_value(const std::optional<std::string>& unit) {
  return unit ? json::AnyValue(*unit) : json::AnyValue(nullptr);
}

// Works on a copy of the members and puts it back. A value that is not an object is discarded,
// leaving a new object with this one member.
void set_member(json::AnyValue& object, std::string_view name, json::AnyValue value) {
  json::AnyValue::Map m =
      object.kind() == json::AnyValue::Kind::Object ? object.as_map() : json::AnyValue::Map{};
  upsert_keyed_entry(m, name, std::move(value));
  object = json::AnyValue(std::move(m));
}

}  // namespace

std::vector<DescriptorSlot> set_descriptor_units(
    std::vector<DescriptorSlot> descriptors,
    const json::KeyedMap<std::optional<std::string>>& units) {
  for (auto& slot : descriptors) {
    // Stays empty for a descriptor without a text key, which is then looked up under the empty
    // name.
    std::string_view key;
    if (slot.value.kind() == json::AnyValue::Kind::Object) {
      const json::AnyValue* k = slot.value.as_map().find("key");
      if (k != nullptr && k->kind() == json::AnyValue::Kind::String) key = k->as_string();
    }
    const auto* unit = units.find(key);
    // A name missing from the list leaves its descriptor alone, whereas a name listed without a
    // unit has its unit set to null.
    if (unit == nullptr) continue;
    set_member(slot.value, "unit", unit_value(*unit));
    slot.is_new = true;
  }
  return descriptors;
}

void remove_name(std::vector<std::string>& names, std::string_view name) {
  std::erase_if(names, [name](const std::string& n) { return n == name; });
}

namespace {

void add_name(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

// Compares without regard to case or surrounding whitespace, so " GPS Speed " counts as standard.
bool is_standard_speed_name(std::string_view source) {
  static constexpr std::string_view kNames[] = {
      "vspd", "spd", "gps_speed", "gps_speed", "gps speed", "gps_spd", "gps spd", "speed", "speed"};
  const std::string form = unicode_lower(trim_unicode_whitespace(source));
  return std::find(std::begin(kNames), std::end(kNames), form) != std::end(kNames);
}

// Lists the lap's channels as LapOwnChannel markers instead of copying their samples.
json::KeyedMap<ChannelEntry> own_raw_channels(const MappingLap& lap) {
  json::KeyedMap<ChannelEntry> out;
  if (lap.raw_channels) {
    for (const auto& e : *lap.raw_channels)
      upsert_keyed_channel_record(out, e.key, LapOwnChannel{});
  }
  return out;
}

// Keeps a lap without a descriptor list apart from one whose list is empty. No slot is marked new
// yet.
std::optional<std::vector<DescriptorSlot>> own_descriptors(const MappingLap& lap) {
  if (!lap.channel_descriptors) return std::nullopt;
  std::vector<DescriptorSlot> out;
  out.reserve(lap.channel_descriptors->size());
  for (const auto& d : *lap.channel_descriptors) out.push_back(DescriptorSlot{d, false});
  return out;
}

// A unit of nothing but whitespace counts as absent. The result is a fresh string because the
// trimmed view points into the parameter.
std::optional<std::string> trimmed_unit(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A channel to be read at the lap's points: the field it fills, its sorted samples, and the
// descriptor that decides interpolation and gap limit, if there is one.
struct PointSeries {
  std::string field;
  PreparedChannelSeries series;
  std::optional<DescriptorFields> descriptor;
};

// Gives one entry per lap point, in the same order. A field without a value at some point is still
// recorded there, as missing.
std::vector<PointValues> sample_points(const MappingLap& lap,
                                       const std::vector<PointSeries>& series) {
  std::vector<PointValues> out;
  out.reserve(lap.points.size());
  for (const auto& p : lap.points) {
    PointValues values;
    for (const auto& s : series) {
      std::optional<double> v =
          sample_raw_channel_at(s.series, s.descriptor ? &*s.descriptor : nullptr, p.t);
      if (s.field == "rpm" && !is_plausible_rpm(v)) v.reset();
      upsert_keyed_number(values, s.field, v);
    }
    out.push_back(std::move(values));
  }
  return out;
}

}  // namespace

// Applies the overrides in order and returns nothing if none of them took effect. Sources are read
// from the lap's context and not from the set being built, so one override never feeds on the
// result of another.
std::optional<LapChannelSet> apply_overrides_to_lap(const LapContext& ctx,
                                                    std::span<const ExplicitAssignment> overrides,
                                                    const UnitList* units) {
  const MappingLap& lap = *ctx.lap;
  LapChannelSet set;
  set.raw_channels = own_raw_channels(lap);
  set.native_channel_keys = distinct_names(native_channel_keys(ctx));
  set.channel_descriptors = own_descriptors(lap);
  std::vector<PointSeries> series;
  bool any = false;

  for (const auto& [target, source] : overrides) {
    const AssignableTarget* T = assignable_target(target);
    if (T == nullptr) continue;
    std::optional<std::string> raw_key;
    std::vector<ChannelSample> samples;
    // An ambiguous name goes on with no samples and no raw key, so the target is published empty.
    // A source that is not found or has no samples drops the override instead, and the target
    // keeps what it had.
    if (!channel_name_ambiguous(ctx.table, source)) {
      auto found = channel_samples(ctx, source);
      if (!found || found->samples.empty()) continue;
      raw_key = std::move(found->raw_key);
      samples = std::move(found->samples);
    }

    const std::string key = canonical_raw_key(ctx, source);
    const std::optional<std::size_t> index = descriptor_index(ctx, key);
    // Once a descriptor is found its unit alone counts; the channel unit list is not consulted
    // even when the descriptor has none.
    const std::optional<std::string> unit = index ? trimmed_unit(descriptor_unit_at(ctx, *index))
                                                  : trimmed_unit(channel_unit_entry(ctx, key));

    bool converted = false;
    if (target == "speed") {
      std::optional<std::string> unit_text = unit;
      // The session's unit for speed steps in when the source has none, but not for a standard
      // speed name in a lap that is not native.
      if (!unit_text && !(is_standard_speed_name(source) && lap.channel_provenance != "native") &&
          units != nullptr) {
        if (const auto* entry = units->find("speed")) unit_text = *entry;
      }
      const auto u = canonical_speed_unit(unit_text);
      // Drops the override if the unit text names no speed unit, or if a described source is left
      // without any unit. A source with neither descriptor nor unit goes on unconverted.
      if ((unit_text && !u) || (!unit_text && index)) continue;
      const bool unsupported =
          index && ctx.table.descriptors[*index].interpolation == "unsupported";
      // Samples are changed here, before they are recorded and prepared for the points, so both
      // see mph: 36 km/h becomes about 22.37.
      if (!unsupported && u) {
        for (auto& s : samples) s.value = speed_value_to_mph(s.value, *u);
        converted = true;
      }
    }

    if (index) {
      if (!set.channel_descriptors) fatal_stop("a descriptor");
      // Taken from the lap's list, because an earlier override may already have replaced this slot
      // in the set. The members not rewritten below, such as the sample period, carry over to the
      // target.
      const json::AnyValue& own = (*lap.channel_descriptors)[*index];
      json::AnyValue::Map m =
          own.kind() == json::AnyValue::Kind::Object ? own.as_map() : json::AnyValue::Map{};
      const json::AnyValue* long_name =
          own.kind() == json::AnyValue::Kind::Object ? own.as_map().find("longName") : nullptr;
      const json::AnyValue long_value = long_name ? *long_name : json::AnyValue(nullptr);
      json::AnyValue unit_member(nullptr);
      if (converted) {
        unit_member = json::AnyValue("mph");
      } else if (const auto own_unit = descriptor_unit_at(ctx, *index)) {
        // The unit text goes out untrimmed; trimming served only to interpret it.
        unit_member = json::AnyValue(*own_unit);
      }
      upsert_keyed_entry(m, "key", json::AnyValue(std::string(target)));
      upsert_keyed_entry(m, "shortName", json::AnyValue(std::string(target)));
      upsert_keyed_entry(m, "longName", long_value);
      upsert_keyed_entry(m, "unit", unit_member);
      DescriptorSlot slot{json::AnyValue(std::move(m)), true};
      auto& ds = *set.channel_descriptors;
      // Replaces just the first descriptor keyed by the target and leaves later duplicates alone;
      // without a match the new one goes to the end.
      const auto at = std::find_if(ds.begin(), ds.end(), [&](const DescriptorSlot& d) {
        return descriptor_key_equals(d.value, target);
      });
      if (at != ds.end()) {
        *at = std::move(slot);
      } else {
        ds.push_back(std::move(slot));
      }
    }

    // The aliases are native only if the source resolves to itself. Otherwise they must leave the
    // native list, since their data no longer comes from the logger's channel of that name.
    const bool native = resolve_native_source(ctx, key) == key;
    std::optional<ChannelRecord> first;
    for (const std::string_view alias : T->aliases) {
      ChannelRecord record;
      if (!first) {
        // Unconverted samples with a raw key stay in the lap and are referenced; the others have
        // to be stored in the record. Later aliases derive from this first record, so samples are
        // not stored twice.
        if (!converted && raw_key) {
          record.raw_key = raw_key;
        } else {
          record.samples = samples;
        }
        first = record;
      } else {
        record = alias_channel_record(*first, T->aliases.front());
      }
      upsert_keyed_channel_record(set.raw_channels, alias, std::move(record));
      if (native) {
        add_name(set.native_channel_keys, alias);
      } else {
        remove_name(set.native_channel_keys, alias);
      }
    }

    if (converted) {
      // The unit list is copied at the first conversion. A set without one therefore means that
      // the lap's own units still hold, and build_lap_channel_set relies on this.
      if (!set.channel_units) set.channel_units = lap.channel_units.value_or(UnitList{});
      for (const std::string_view alias : T->aliases)
        upsert_keyed_text(*set.channel_units, alias, "mph");
    }

    if (T->point_field) {
      std::optional<DescriptorFields> facts;
      if (index) facts = ctx.table.descriptors[*index];
      series.push_back(PointSeries{std::string(*T->point_field), prepare_channel_series(samples),
                                   std::move(facts)});
    }
    any = true;
  }

  if (!any) return std::nullopt;
  if (!series.empty()) set.points = sample_points(lap, series);
  return set;
}

// The result has one slot per lap, matched by index. If the filter leaves no pair, the slots stay
// absent; a single slot can also stay absent because its lap lacks the sources.
SourceLevelSets apply_overrides_to_laps(std::span<const MappingLap> laps,
                                        const AssignmentList* assignments, const UnitList* units) {
  std::vector<ExplicitAssignment> overrides;
  if (assignments != nullptr) {
    for (const auto& e : *assignments) {
      if (auto pair = assignable_role_pair(RolePair{e.key, e.value}))
        overrides.push_back(std::move(*pair));
    }
  }
  SourceLevelSets out;
  out.laps.resize(laps.size());
  if (overrides.empty()) return out;
  out.no_overrides = false;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    out.laps[i] = apply_overrides_to_lap(lap_context(laps[i]), overrides, units);
  }
  return out;
}

namespace {

// Lets brake pressure publish under the brake names. The returned view may point into the
// argument, which has to outlive it.
std::string_view read_brake_pressure_as_brake(std::string_view target) {
  return target == "brake pressure" ? std::string_view("brake") : target;
}

std::vector<ChannelSample> as_channel_samples(std::span<const RoleSample> samples) {
  std::vector<ChannelSample> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back(ChannelSample{s.time, s.value});
  return out;
}

}  // namespace

// Goes over the entries three times: for records, for units and alias sources, and for point
// values. Entries of one target act in order, so the last one decides whether its channels exist.
LapChannelSet build_lap_channel_set(const LapContext& ctx, const LapChannelSet* source_level,
                                    std::span<const RoleEntry> entries,
                                    const AssignmentList* assignments) {
  const MappingLap& lap = *ctx.lap;
  LapChannelSet set;
  std::optional<UnitList> start_units;
  if (source_level != nullptr) {
    set.raw_channels = source_level->raw_channels;
    set.channel_descriptors = source_level->channel_descriptors;
    start_units = source_level->channel_units ? source_level->channel_units : lap.channel_units;
    // When starting from a source-level set, a point-grid lap gets no native keys from it.
    if (lap.channel_provenance != "point-grid")
      set.native_channel_keys = source_level->native_channel_keys;
  } else {
    set.raw_channels = own_raw_channels(lap);
    set.channel_descriptors = own_descriptors(lap);
    start_units = lap.channel_units;
    set.native_channel_keys = native_channel_keys(ctx);
  }
  json::KeyedMap<std::string> alias_sources =
      lap.channel_alias_sources.value_or(json::KeyedMap<std::string>{});
  set.native_channel_keys = distinct_names(set.native_channel_keys);

  for (const auto& entry : entries) {
    const AssignableTarget* T = assignable_target(read_brake_pressure_as_brake(entry.target));
    if (T == nullptr) continue;
    bool native = false;
    if (assignments != nullptr) {
      // Looked up under the entry's own target, so brake pressure needs its own assignment and
      // does not borrow that of brake. Without one the aliases count as not native.
      if (const auto* source = assignments->find(entry.target);
          source != nullptr && *source && !(*source)->empty()) {
        const std::string key = canonical_raw_key(ctx, **source);
        native = resolve_native_source(ctx, key) == key;
      }
    }
    if (!entry.samples.empty()) {
      const ChannelRecord first{std::nullopt, std::nullopt, as_channel_samples(entry.samples)};
      for (std::size_t a = 0; a < T->aliases.size(); ++a) {
        const std::string_view alias = T->aliases[a];
        upsert_keyed_channel_record(
            set.raw_channels, alias,
            a == 0 ? first : alias_channel_record(first, T->aliases.front()));
        if (native) {
          add_name(set.native_channel_keys, alias);
        } else {
          remove_name(set.native_channel_keys, alias);
        }
      }
    } else {
      // An entry without samples takes the target away under all its aliases, including what the
      // lap itself recorded there.
      for (const std::string_view alias : T->aliases) {
        remove_keyed(set.raw_channels, alias);
        remove_name(set.native_channel_keys, alias);
      }
    }
  }

  // Collects the entries' units by alias, missing ones included, since those have to clear an
  // older unit further down. A target that is not assignable is listed under its own name.
  UnitList to_apply;
  for (const auto& entry : entries) {
    const std::string_view target_key = read_brake_pressure_as_brake(entry.target);
    const AssignableTarget* T = assignable_target(target_key);
    std::vector<std::string_view> aliases;
    if (T != nullptr) {
      aliases.assign(T->aliases.begin(), T->aliases.end());
    } else {
      aliases.push_back(entry.target);
    }
    // Alias sources are noted only if a descriptor carries the target's key, so that an alias
    // leads to a descriptor that exists.
    const bool described =
        set.channel_descriptors &&
        std::any_of(
            set.channel_descriptors->begin(), set.channel_descriptors->end(),
            [&](const DescriptorSlot& d) { return descriptor_key_equals(d.value, target_key); });
    for (const std::string_view alias : aliases) {
      upsert_keyed_text(to_apply, alias, entry.unit);
      if (alias != target_key && described)
        upsert_keyed_string(alias_sources, alias, std::string(target_key));
    }
  }

  UnitList units = start_units.value_or(UnitList{});
  // A missing or empty unit deletes the alias from the list, so no unit of the replaced channel
  // lingers.
  for (const auto& [alias, unit] : to_apply) {
    if (unit && !unit->empty()) {
      upsert_keyed_text(units, alias, *unit);
    } else {
      remove_keyed(units, alias);
    }
  }
  set.channel_units = std::move(units);
  // Passes the entries' units and not the merged list, so descriptors of other channels stay as
  // they are.
  if (set.channel_descriptors)
    set.channel_descriptors = set_descriptor_units(std::move(*set.channel_descriptors), to_apply);
  set.channel_alias_sources = std::move(alias_sources);

  std::vector<PointSeries> series;
  // The point field is the entry's key, not its target. No descriptor goes along, so the measured
  // gap limit applies.
  for (const auto& entry : entries) {
    series.push_back(PointSeries{std::string(entry.key),
                                 prepare_channel_series(as_channel_samples(entry.samples)),
                                 std::nullopt});
  }
  set.points = sample_points(lap, series);
  return set;
}

}  // namespace telemetry
