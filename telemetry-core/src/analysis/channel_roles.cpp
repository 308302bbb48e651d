/*
 * Turns a session's laps and the caller's source assignments into one converted channel set per
 * lap. assign_channel_roles adds a detected brake source to the assignments, applies the overrides
 * at source level, and then handles the assignments one after another. For each, the samples of
 * all laps are joined into one series with the lap encoded in the time, converted once or lap by
 * lap depending on the units, and split into role entries again. A conversion that fails becomes a
 * diagnostic and the work goes on, whereas an error string ends the whole call.
 * claimed_source_channels stands beside this path and tells which raw channels the same
 * assignments would use.
 */
#include "telemetry/analysis/channel_roles.h"

#include <algorithm>
#include <cmath>

#include "analysis/lap_channels_internal.h"
#include "util/unicode.h"

namespace telemetry {
namespace {

// These must be lower case and trimmed, because they are compared with the result of name_form.
// Their order is the order of preference: "brkp" wins over "brake".
constexpr std::string_view kBrakeNames[] = {
    "brkp", "brk", "brake", "brake_pct", "brake_pressure", "brake_pressure_pct"};

std::string name_form(std::string_view name) {
  return unicode_lower(trim_unicode_whitespace(name));
}

// A target listed without a source, or with an empty one, counts as not assigned, so brake
// detection still runs for it.
bool assigned(const AssignmentList* assignments, std::string_view target) {
  if (assignments == nullptr) return false;
  const auto* source = assignments->find(target);
  return source != nullptr && *source && !(*source)->empty();
}

}  // namespace

// Looks for raw channels over all laps first and turns to the points only when no lap has one. The
// name comes back as the lap wrote it, so it can serve as a source. An explicit brake or brake
// pressure switches detection off.
std::optional<std::string> detect_brake_source(std::span<const MappingLap> laps,
                                               const AssignmentList* assignments) {
  if (assigned(assignments, "brake") || assigned(assignments, "brake pressure"))
    return std::nullopt;

  json::KeyedMap<std::string> written;  // name form → the name as a lap wrote it
  for (const auto& lap : laps) {
    if (!lap.raw_channels) continue;
    for (const auto& e : *lap.raw_channels) {
      // Channels without samples are left out, so an empty "brkp" does not beat a filled "brake".
      if (!e.value.empty()) upsert_keyed_string(written, name_form(e.key), e.key);
    }
  }
  // The preference holds across the session: a "brkp" in the last lap beats a "brake" in the
  // first.
  for (const std::string_view form : kBrakeNames) {
    if (const std::string* name = written.find(form)) return *name;
  }

  // Here the earliest point decides, and the order of the names matters only within that point. In
  // a point, named channels are tried before the brake field.
  for (const auto& lap : laps) {
    for (const auto& p : lap.points) {
      if (p.channels) {
        for (const std::string_view form : kBrakeNames) {
          for (const auto& e : *p.channels) {
            if (name_form(e.key) == form) return e.key;
          }
        }
      }
      if (p.brake && std::isfinite(*p.brake)) return std::string("brake");
    }
  }
  return std::nullopt;
}

namespace {

// A linear search that keeps the order of first appearance.
void add_once(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

}  // namespace

// Sorts the sources per lap into served, where the lap has raw samples for them, and unserved.
// Served names are the lap's canonical raw keys, while unserved ones keep the spelling of the
// assignment.
ClaimedChannels claimed_source_channels(std::span<const MappingLap> laps,
                                        const AssignmentList* assignments, bool with_brake) {
  std::vector<std::string> sources;
  if (assignments != nullptr) {
    for (const auto& e : *assignments) {
      // The filter is the one for targets, so speed and heading sources are claimed too, although
      // they have no role to convert to.
      if (auto pair = assignable_role_pair(RolePair{e.key, e.value}))
        sources.push_back(std::move(pair->second));
    }
  }
  ClaimedChannels out;
  std::optional<std::string> brake;
  if (with_brake) {
    brake = detect_brake_source(laps, assignments);
    if (brake) sources.push_back(*brake);
    // True only when brake was asked for, none was detected and neither brake target is assigned.
    // Detection also returns nothing for an assigned brake, so its result alone would not tell the
    // two cases apart.
    out.no_brake_source =
        !brake && !assigned(assignments, "brake") && !assigned(assignments, "brake pressure");
  }
  out.served.resize(laps.size());
  out.unserved.resize(laps.size());
  out.brake_added.assign(laps.size(), false);
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const LapContext ctx = lap_context(laps[i]);
    for (std::size_t s = 0; s < sources.size(); ++s) {
      const std::string& source = sources[s];
      const std::string key = canonical_raw_key(ctx, source);
      const auto* raw = find_raw_channel(ctx, key);
      // A raw channel that exists but holds no samples counts as unserved.
      if (raw != nullptr && !raw->empty()) {
        add_once(out.served[i], key);
        continue;
      }
      add_once(out.unserved[i], source);
      // Without raw samples, the detected brake can still come from the points, which may carry it
      // as "brake" or "Brake". Both names are therefore listed with the source.
      if (brake && source == *brake) {
        add_once(out.unserved[i], "brake");
        add_once(out.unserved[i], "Brake");
        out.brake_added[i] = true;
      }
    }
  }
  return out;
}

}  // namespace telemetry

namespace telemetry {

// Times stay banded, so that a result converted from the pool can be divided among the laps
// afterwards. Reading stops at the shorter of the two inputs.
std::vector<ChannelSample> pooled_unitless_samples(
    std::span<const std::vector<ChannelSample>> banded_by_lap,
    std::span<const std::optional<std::string>> units) {
  std::vector<ChannelSample> out;
  for (std::size_t lap = 0; lap < banded_by_lap.size() && lap < units.size(); ++lap) {
    if (units[lap]) continue;
    out.insert(out.end(), banded_by_lap[lap].begin(), banded_by_lap[lap].end());
  }
  return out;
}

// The index is the lap. A lap without a result stays without a series, which later means that no
// role entry is written for it.
std::vector<std::optional<LapFinalSeries>> per_lap_final_series(
    std::span<const std::optional<ConvertedChannel>> results,
    std::span<const std::vector<RoleSample>> joint_percent_by_lap) {
  std::vector<std::optional<LapFinalSeries>> out(results.size());
  for (std::size_t lap = 0; lap < results.size(); ++lap) {
    const std::optional<ConvertedChannel>& r = results[lap];
    if (!r) continue;
    LapFinalSeries series;
    if (r->kind == ChannelKind::BrakePressure) {
      // A pressure takes its values from the joint scaling, not from its own result. If that
      // scaling gave nothing, the lap still gets a series, with no samples and the unit "%".
      if (lap < joint_percent_by_lap.size()) series.samples = joint_percent_by_lap[lap];
      series.unit = "%";
    } else {
      // Refers to the stored vector without copying it. Percent samples are preferred, and
      // role_entry_unit makes the same choice, so values and unit agree.
      const std::vector<TimedSample>& source =
          r->percent_samples ? *r->percent_samples : r->samples;
      series.samples.reserve(source.size());
      // Subtracts the band of the index, not of the sample's own time, so the result at an index
      // must hold that lap's samples.
      for (const TimedSample& s : source) series.samples.push_back(rebase_lap_coded_time(s, lap));
      series.unit = role_entry_unit(&*r);
    }
    out[lap] = std::move(series);
  }
  return out;
}

namespace {

using Conversion = std::expected<ConvertedChannel, ConversionFailure>;

// Three cases end up as no unit: no entry for the target, an entry without a value, and a value of
// nothing but whitespace.
std::optional<std::string> trimmed_role_unit(const std::optional<std::string>* unit) {
  if (unit == nullptr || !*unit) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(**unit);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The view points into the given string, which must outlive it; do not pass a temporary whose view
// is kept.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// The brake values the points carry: `brake`, else the point channel "brake",
// else "Brake", when finite.
std::vector<ChannelSample> point_brake_samples(const MappingLap& lap) {
  std::vector<ChannelSample> out;
  for (const MappingPoint& p : lap.points) {
    std::optional<double> v;
    if (p.brake && std::isfinite(*p.brake)) {
      v = p.brake;
    } else if (p.channels) {
      // A value that is missing or not finite under "brake" does not end the search; "Brake" is
      // tried next. A point with neither adds no sample.
      for (const std::string_view name : {std::string_view("brake"), std::string_view("Brake")}) {
        const std::optional<double>* c = p.channels->find(name);
        if (c != nullptr && *c && std::isfinite(**c)) {
          v = *c;
          break;
        }
      }
    }
    if (v) out.push_back({p.t, *v});
  }
  return out;
}

// Classified, converted and finished as a brake channel.
Conversion convert_brake(std::optional<std::string_view> unit,
                         std::span<const TimedSample> samples) {
  // The kind is settled here from the unit and the samples. A source assigned to "brake" can
  // therefore end up as a pressure, which the steps that scale pressures jointly look for.
  auto kind = classify_channel_unit(unit, samples);
  if (!kind) return std::unexpected(kind.error());
  auto converted = convert_channel_samples(*kind, unit, samples);
  if (!converted) return std::unexpected(converted.error());
  return finalize_channel_samples(*kind, std::move(*converted));
}

// The role's kinds in order; the first success, else the first failure.
// `labels` stands for the source in the origin check of a yaw rate, which
// needs exactly one.
std::expected<Conversion, std::string> convert_role(const AssignableRole& role,
                                                    std::string_view target,
                                                    std::string_view source,
                                                    std::optional<std::string_view> unit,
                                                    std::span<const ChannelSample> series,
                                                    std::span<const std::string> labels) {
  std::optional<ConversionFailure> first;
  for (const ChannelKind kind : role.kinds) {
    std::string_view name = source;
    if (kind == ChannelKind::YawRate) {
      // No label means that the origin is unknown, and several mean that the laps disagree. Either
      // way the kind is skipped and the failure kept.
      if (labels.size() != 1) {
        if (!first)
          first = ConversionFailure{ConversionFailure::UnknownOriginSource{std::string(source)}};
        continue;
      }
      name = labels.front();
    }
    auto samples = sample_times_as_integers(series);
    // Times that cannot be turned into integers are an error of the whole call, so they go to the
    // outer result instead of being kept as a failure of this kind.
    if (!samples) return std::unexpected(samples.error());
    auto checked = check_channel_source(kind, name);
    if (!checked) {
      if (!first) first = checked.error();
      continue;
    }
    auto converted = convert_channel_samples(kind, unit, *samples);
    if (!converted) {
      if (!first) first = converted.error();
      continue;
    }
    // The inner result is wrapped in the outer one. The caller has to test both: the outer for an
    // error that ends the call, the inner for a failed conversion.
    return Conversion(finalize_channel_samples(kind, std::move(*converted)));
  }
  (void)target;
  // Each skipped kind has recorded a failure by now, so this applies only to a role without kinds.
  if (!first) first = ConversionFailure{ConversionFailure::NoSamples{}};
  return Conversion(std::unexpected(*first));
}

bool kinds_include(const AssignableRole& role, ChannelKind kind) {
  return std::find(role.kinds.begin(), role.kinds.end(), kind) != role.kinds.end();
}

// The samples of a result that fall in `lap`, banded times kept.
ConvertedChannel lap_share(const ConvertedChannel& pooled, std::size_t lap) {
  // Uses the same rounding as split_lap_banded_samples, so a sample goes to the same lap on both
  // paths. The bands stay because per_lap_final_series removes them later.
  const auto of_lap = [&](const std::vector<TimedSample>& in) {
    std::vector<TimedSample> out;
    for (const TimedSample& s : in) {
      const auto l = lap_of_banded_time(static_cast<double>(s.timestamp_ms));
      if (l && *l == lap) out.push_back(s);
    }
    return out;
  };
  ConvertedChannel share;
  share.kind = pooled.kind;
  share.unit = pooled.unit;
  share.samples = of_lap(pooled.samples);
  if (pooled.percent_samples) share.percent_samples = of_lap(*pooled.percent_samples);
  return share;
}

// Revolutions and gear numbers are converted without a unit; every other
// target needs one.
bool converts_without_unit(std::string_view target) { return target == "rpm" || target == "gear"; }

// The assignments the call works with: the caller's, with the detected brake
// source set as "brake"; none when there are neither.
std::optional<AssignmentList> effective_assignments(const AssignmentList* assignments,
                                                    const std::optional<std::string>& brake) {
  // Works on a copy, so the caller's list is left as it was. A brake is detected only when none is
  // assigned, so the upsert cannot displace a source the caller chose.
  std::optional<AssignmentList> effective;
  if (assignments != nullptr || brake) {
    effective = assignments != nullptr ? *assignments : AssignmentList{};
    if (brake) upsert_keyed_text(*effective, "brake", *brake);
  }
  return effective;
}

// The assignments that give a role a source, in the order they are processed.
std::vector<ExplicitAssignment> explicit_assignments(const AssignmentList* effective) {
  std::vector<ExplicitAssignment> list;
  if (effective != nullptr) {
    for (const auto& e : *effective) {
      if (auto a = explicit_assignment(e.key, view_of(e.value))) list.push_back(*a);
    }
  }
  // The order decides which role gets the shared "brake" entry: brake must be recorded before
  // brake pressure.
  order_explicit_assignments(list);
  return list;
}

using LapUnits = std::vector<std::optional<std::string>>;

// Per lap: the unit the lap declares for the source, else the caller's unit.
LapUnits source_units(std::span<const LapContext> contexts, std::string_view source,
                      const std::optional<std::string>& unit_override) {
  // The lap's own declaration wins. If lap 0 declares "bar", lap 1 declares nothing and the caller
  // says "%", the result is "bar" and "%", which later leads to conversion lap by lap.
  LapUnits lap_units(contexts.size());
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    lap_units[i] = channel_declared_unit(contexts[i], source);
    if (!lap_units[i]) lap_units[i] = unit_override;
  }
  return lap_units;
}

// The lap a banded sample belongs to, when it is one of the session's `laps`.
std::optional<std::size_t> session_lap_of(const ChannelSample& s, std::size_t laps) {
  // The limit is checked here so that callers can use the result as an index into vectors of one
  // element per lap.
  const auto lap = lap_of_banded_time(s.timestamp_ms);
  if (lap && *lap < laps) return static_cast<std::size_t>(*lap);
  return std::nullopt;
}

struct GatheredSeries {
  std::vector<ChannelSample> series;  // all laps, banded times
  bool unit_skipped_with_samples = false;
};

// All laps' samples of the source as one banded series. A lap whose source is
// ambiguous gives nothing; so does a lap that would need a unit and has none
// (noted when it had samples, so that the caller hears of the missing unit).
GatheredSeries gather_banded_series(std::span<const LapContext> contexts, std::string_view target,
                                    std::string_view source, const LapUnits& lap_units,
                                    const std::optional<std::string>& brake) {
  GatheredSeries gathered;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    const LapContext& ctx = contexts[i];
    if (channel_name_ambiguous(ctx.table, source)) continue;
    // Not every lap without a unit is skipped. One that is not "native" and whose source is not
    // found through an alias goes on, and its samples count as having no unit.
    if (!converts_without_unit(target) && !lap_units[i] &&
        (find_channel_with_alias(ctx.table, source) != nullptr ||
         (ctx.lap->channel_provenance && *ctx.lap->channel_provenance == "native"))) {
      // Remembered only when samples were really passed over. assign_role then reports a unit
      // mismatch instead of missing samples.
      if (auto s = channel_samples(ctx, source); s && !s->samples.empty())
        gathered.unit_skipped_with_samples = true;
      continue;
    }
    std::vector<ChannelSample> samples;
    if (auto s = channel_samples(ctx, source)) {
      // Point values are a fallback for the detected brake alone, used when the lap yields no
      // channel samples for it.
      samples = std::move(s->samples);
    } else if (brake && source == *brake) {
      samples = point_brake_samples(*ctx.lap);
    }
    // Encodes the lap in the time: with a band of 1e9, 1234 ms in lap 2 becomes 2'000'001'234. A
    // lap time of half a band or more would be counted to the next lap when the series is split.
    const double base = static_cast<double>(i) * kLapBand;
    for (const ChannelSample& s : samples)
      gathered.series.push_back({base + s.timestamp_ms, s.value});
  }
  return gathered;
}

// The units the gathered samples come in, in order of first appearance; a
// sample outside the session's laps counts as having none.
LapUnits distinct_units(std::span<const ChannelSample> series, const LapUnits& lap_units) {
  // Having no unit counts as a unit of its own, so "bar" in one lap and none in another makes two.
  // Spellings are compared exactly.
  LapUnits distinct;
  for (const ChannelSample& s : series) {
    const auto lap = session_lap_of(s, lap_units.size());
    const std::optional<std::string> u = lap ? lap_units[*lap] : std::nullopt;
    if (std::find(distinct.begin(), distinct.end(), u) == distinct.end()) distinct.push_back(u);
  }
  return distinct;
}

// What one assignment gives each lap, and the doubt it raised, if any.
struct RoleOutcome {
  // One element per lap. An empty optional writes no role entry, whereas a series without samples
  // writes an empty one.
  std::vector<std::optional<LapFinalSeries>> finals;
  std::optional<RoleDiagnostic> diagnostic;
};

// The distinct origin labels of a yaw-rate source over the laps that carry it.
std::expected<std::vector<std::string>, std::string> session_yaw_rate_labels(
    std::span<const LapContext> contexts, std::string_view source,
    std::optional<std::string_view> unit, std::span<const ChannelSample> series) {
  std::vector<std::string> labels;
  for (const LapContext& ctx : contexts) {
    // Laps that are ambiguous or have no samples for the source do not take part, so they cannot
    // add a conflicting label.
    if (channel_name_ambiguous(ctx.table, source) || !channel_samples(ctx, source)) continue;
    auto label = yaw_rate_source_label(ctx, source, unit, series);
    if (!label) return std::unexpected(label.error());
    // Equal labels are merged, because convert_role accepts a yaw rate only with exactly one label
    // for the session.
    if (std::find(labels.begin(), labels.end(), *label) == labels.end())
      labels.push_back(std::move(*label));
  }
  return labels;
}

// The whole session in one unit: one conversion, its result split per lap. A
// failure leaves every lap an empty entry.
std::expected<RoleOutcome, std::string> convert_in_one_unit(const AssignableRole& role,
                                                            std::string_view target,
                                                            std::string_view source,
                                                            const std::optional<std::string>& unit,
                                                            std::span<const ChannelSample> series,
                                                            std::span<const LapContext> contexts) {
  const std::size_t n = contexts.size();
  std::vector<std::string> labels;
  if (kinds_include(role, ChannelKind::YawRate)) {
    auto found = session_yaw_rate_labels(contexts, source, view_of(unit), series);
    if (!found) return std::unexpected(found.error());
    labels = std::move(*found);
  }
  // A starting value only; both branches below replace it or return.
  Conversion converted = std::unexpected(ConversionFailure{ConversionFailure::NoSamples{}});
  if (target == "brake") {
    auto samples = sample_times_as_integers(series);
    if (!samples) return std::unexpected(samples.error());
    converted = convert_brake(view_of(unit), *samples);
  } else {
    auto c = convert_role(role, target, source, view_of(unit), series, labels);
    if (!c) return std::unexpected(c.error());
    converted = std::move(*c);
  }
  RoleOutcome outcome;
  outcome.finals.resize(n);
  if (converted) {
    const std::vector<TimedSample>& chosen =
        converted->percent_samples ? *converted->percent_samples : converted->samples;
    // The split also takes the band off, so these samples are already relative to their lap.
    const auto split = split_lap_banded_samples(chosen, n);
    const std::optional<std::string> u = role_entry_unit(&*converted);
    // A lap that received no samples keeps an empty optional and gets no role entry.
    for (std::size_t i = 0; i < n; ++i)
      if (!split[i].empty()) outcome.finals[i] = LapFinalSeries{split[i], u};
  } else {
    outcome.diagnostic = diagnostic_for_failure(target, source, converted.error());
    // Unlike above, each lap is given a series here, though without samples. An entry is therefore
    // recorded for every lap, and each of them gets a channel set later.
    for (std::size_t i = 0; i < n; ++i) outcome.finals[i] = LapFinalSeries{};
  }
  return outcome;
}

// The gathered samples per lap, banded times kept.
std::vector<std::vector<ChannelSample>> banded_by_lap(std::span<const ChannelSample> series,
                                                      std::size_t laps) {
  // Samples outside the session are dropped, and the order within a lap is that of the series.
  std::vector<std::vector<ChannelSample>> by_lap(laps);
  for (const ChannelSample& s : series) {
    if (const auto lap = session_lap_of(s, laps)) by_lap[*lap].push_back(s);
  }
  return by_lap;
}

// Keeps the first conversion failure of an assignment as its diagnostic.
struct FirstFailure {
  std::string_view target;
  std::string_view source;
  // Refers to the diagnostic of the outcome being built, so that outcome must live at least as
  // long as this object. The reference also lets the const call operator write to it.
  std::optional<RoleDiagnostic>& diagnostic;
  void operator()(const ConversionFailure& f) const {
    if (!diagnostic) diagnostic = diagnostic_for_failure(target, source, f);
  }
};

// Each lap with samples converted alone in its own unit. Brake laps without a
// unit are left for the pooled conversion and reported through `any_unitless`.
std::expected<void, std::string> convert_laps_alone(
    const AssignableRole& role, std::string_view target, std::string_view source,
    const std::vector<std::vector<ChannelSample>>& by_lap, const LapUnits& lap_units,
    std::span<const LapContext> contexts, std::vector<std::optional<ConvertedChannel>>& results,
    const FirstFailure& keep_failure, bool& any_unitless) {
  for (std::size_t i = 0; i < by_lap.size(); ++i) {
    // The result stays empty, so a lap without samples gets no entry and no diagnostic.
    if (by_lap[i].empty()) continue;
    if (target == "brake") {
      // Only the target "brake" is set aside like this. Other targets are converted at once and
      // may fail for want of a unit.
      if (!lap_units[i]) {
        any_unitless = true;
        continue;
      }
      auto samples = sample_times_as_integers(by_lap[i]);
      if (!samples) return std::unexpected(samples.error());
      Conversion c = convert_brake(view_of(lap_units[i]), *samples);
      if (c)
        results[i] = std::move(*c);
      else
        keep_failure(c.error());
      continue;
    }
    std::vector<std::string> labels;
    if (kinds_include(role, ChannelKind::YawRate)) {
      // The label is taken from this lap alone. That always gives convert_role the single label it
      // asks for, even when laps differ in origin.
      auto label = yaw_rate_source_label(contexts[i], source, view_of(lap_units[i]), by_lap[i]);
      if (!label) return std::unexpected(label.error());
      labels.push_back(std::move(*label));
    }
    auto c = convert_role(role, target, source, view_of(lap_units[i]), by_lap[i], labels);
    if (!c) return std::unexpected(c.error());
    // The outer result was checked above; this tests the conversion itself. A failed lap keeps an
    // empty result while the other laps go on.
    if (*c)
      results[i] = std::move(**c);
    else
      keep_failure(c->error());
  }
  return {};
}

// The brake laps without a unit, classified and converted together; each such
// lap takes its own share of the pooled result.
std::expected<void, std::string> convert_unitless_brake_laps(
    const std::vector<std::vector<ChannelSample>>& by_lap, const LapUnits& lap_units,
    std::vector<std::optional<ConvertedChannel>>& results, const FirstFailure& keep_failure) {
  const std::vector<ChannelSample> pooled = pooled_unitless_samples(by_lap, lap_units);
  auto samples = sample_times_as_integers(pooled);
  if (!samples) return std::unexpected(samples.error());
  // The classification sees the values of all unitless laps at once, so they all get the same
  // kind. A failure here leaves every one of them without a result.
  Conversion c = convert_brake(std::nullopt, *samples);
  if (!c) {
    keep_failure(c.error());
  } else {
    // Laps that have a unit were converted before and must not be overwritten by the pool.
    for (std::size_t i = 0; i < by_lap.size(); ++i)
      if (!by_lap[i].empty() && !lap_units[i]) results[i] = lap_share(*c, i);
  }
  return {};
}

// Pressure laps share one full scale over the session: their samples joined,
// read as bar, scaled to percent and split per lap again. Empty when no lap is
// a pressure or the joint conversion fails.
std::vector<std::vector<RoleSample>> joint_pressure_percent(
    std::span<const std::optional<ConvertedChannel>> results, std::size_t laps,
    const FirstFailure& keep_failure) {
  // Joins the plain samples, not the percent ones, because percentages taken lap by lap would each
  // rest on a scale of their own.
  std::vector<TimedSample> joined;
  for (const auto& r : results)
    if (r && r->kind == ChannelKind::BrakePressure)
      joined.insert(joined.end(), r->samples.begin(), r->samples.end());
  std::vector<std::vector<RoleSample>> joint;
  if (!joined.empty()) {
    auto bar = convert_channel_samples(ChannelKind::BrakePressure, "bar", joined);
    if (!bar) {
      keep_failure(bar.error());
    } else {
      // One scale is inferred from all pressure laps. If one lap peaks at 40 bar and another at
      // 80, both are measured against the same full scale, so the laps stay comparable.
      const std::vector<TimedSample> percent = percent_of_full_scale(*bar, infer_value_scale(*bar));
      joint = split_lap_banded_samples(percent, laps);
    }
  }
  return joint;
}

// Laps in different units: each converted in its own; the first failure of
// any lap is the assignment's diagnostic.
std::expected<RoleOutcome, std::string> convert_in_lap_units(const AssignableRole& role,
                                                             std::string_view target,
                                                             std::string_view source,
                                                             std::span<const ChannelSample> series,
                                                             const LapUnits& lap_units,
                                                             std::span<const LapContext> contexts) {
  const std::size_t n = contexts.size();
  const auto by_lap = banded_by_lap(series, n);
  RoleOutcome outcome;
  const FirstFailure keep_failure{target, source, outcome.diagnostic};
  std::vector<std::optional<ConvertedChannel>> results(n);
  bool any_unitless = false;
  // This has to run first, because it finds out whether a pooled conversion is needed. The pool in
  // turn comes before the joint scaling, since unitless laps may prove to be pressures as well.
  if (auto done = convert_laps_alone(role, target, source, by_lap, lap_units, contexts, results,
                                     keep_failure, any_unitless);
      !done) {
    return std::unexpected(done.error());
  }
  if (any_unitless) {
    if (auto done = convert_unitless_brake_laps(by_lap, lap_units, results, keep_failure); !done)
      return std::unexpected(done.error());
  }
  const auto joint = joint_pressure_percent(results, n, keep_failure);
  outcome.finals = per_lap_final_series(results, joint);
  return outcome;
}

// Each lap's final series becomes its role entry; a brake pressure does not
// displace a brake that already has samples in that lap.
void record_role_entries(std::vector<std::vector<RoleEntry>>& entries, const AssignableRole& role,
                         const std::string& target,
                         std::vector<std::optional<LapFinalSeries>>& finals) {
  // Expects one final series slot per lap, in the same order as the entries.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!finals[i]) continue;
    if (target == "brake pressure") {
      const auto held = std::find_if(entries[i].begin(), entries[i].end(),
                                     [](const RoleEntry& e) { return e.key == "brake"; });
      // A brake entry without samples does not count as held, so a pressure can step in where the
      // brake conversion failed.
      if (held != entries[i].end() && !held->samples.empty()) continue;
    }
    // The pressure role has the point field "brake", so its entry replaces or becomes the brake
    // entry, while the target still tells where the values came from.
    upsert_role_entry(entries[i], role.point_field,
                      RoleEntry{role.point_field, target, std::move(finals[i]->samples),
                                std::move(finals[i]->unit)});
  }
}

// One explicit assignment: its samples gathered over the session, converted in
// one unit or lap by lap, and recorded per lap. Adds at most one diagnostic.
std::expected<void, std::string> assign_role(std::span<const LapContext> contexts,
                                             const UnitList* units,
                                             const std::optional<std::string>& brake,
                                             const std::string& target, const std::string& source,
                                             std::vector<std::vector<RoleEntry>>& entries,
                                             std::vector<RoleDiagnostic>& diagnostics) {
  const AssignableRole& role = required_assignable_role(target);
  // The caller's units are keyed by target, not by the name of the source.
  const std::optional<std::string> unit_override =
      trimmed_role_unit(units != nullptr ? units->find(target) : nullptr);
  const LapUnits lap_units = source_units(contexts, source, unit_override);

  const GatheredSeries gathered = gather_banded_series(contexts, target, source, lap_units, brake);
  // Nothing to convert is not an error: the assignment leaves one diagnostic, writes no entries
  // and lets the next one run.
  if (gathered.series.empty()) {
    diagnostics.push_back(diagnostic_with_code(
        target, source, gathered.unit_skipped_with_samples ? kUnitMismatchCode : kNoSamplesCode));
    return {};
  }

  // Fewer than two units means that the whole session can be converted in one go. Samples from
  // "bar" laps and from unitless laps make two, so they take the path lap by lap.
  const LapUnits distinct = distinct_units(gathered.series, lap_units);
  auto outcome =
      distinct.size() < 2
          ? convert_in_one_unit(role, target, source,
                                distinct.empty() ? std::nullopt : distinct.front(), gathered.series,
                                contexts)
          : convert_in_lap_units(role, target, source, gathered.series, lap_units, contexts);
  if (!outcome) return std::unexpected(outcome.error());
  // A diagnostic does not stop the recording. Laps that were converted still get their entries
  // when another lap failed.
  if (outcome->diagnostic) diagnostics.push_back(std::move(*outcome->diagnostic));
  record_role_entries(entries, role, target, outcome->finals);
  return {};
}

// Per lap that received a role entry, its channel set after conversion.
std::vector<std::optional<LapChannelSet>> converted_channel_sets(
    std::span<const LapContext> contexts, const SourceLevelSets& source_level,
    std::span<const std::vector<RoleEntry>> entries, const AssignmentList* effective) {
  std::vector<std::optional<LapChannelSet>> converted(contexts.size());
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (entries[i].empty()) continue;
    const auto& level = source_level.laps;
    // The source-level result may have no set for this lap, and the builder is then given null.
    const LapChannelSet* source_set = i < level.size() && level[i] ? &*level[i] : nullptr;
    converted[i] = build_lap_channel_set(contexts[i], source_set, entries[i], effective);
  }
  return converted;
}

}  // namespace

std::expected<RoleAssignmentResult, std::string> assign_channel_roles(
    const RoleAssignmentRequest& request) {
  const std::span<const MappingLap> laps(request.laps);
  const AssignmentList* assignments = request.assignments ? &*request.assignments : nullptr;
  const UnitList* units = request.units ? &*request.units : nullptr;

  const std::optional<std::string> brake = detect_brake_source(laps, assignments);
  const std::optional<AssignmentList> effective = effective_assignments(assignments, brake);
  // Points into the local optional above, which has to stay alive and unchanged until the end of
  // the call.
  const AssignmentList* effective_list = effective ? &*effective : nullptr;
  const std::vector<ExplicitAssignment> explicit_list = explicit_assignments(effective_list);

  RoleAssignmentResult result;
  // Gets the list that includes the detected brake, so the source level and the roles work from
  // the same assignments.
  result.source_level = apply_overrides_to_laps(laps, effective_list, units);
  result.converted.resize(laps.size());
  // Without a role to convert, the result holds the source level and one empty converted slot per
  // lap.
  if (explicit_list.empty()) return result;
  result.no_roles = false;

  std::vector<LapContext> contexts;
  contexts.reserve(laps.size());
  for (const MappingLap& lap : laps) contexts.push_back(lap_context(lap));
  std::vector<std::vector<RoleEntry>> entries(laps.size());
  // One after another in the prepared order, since a later assignment may replace an entry or
  // yield to one written earlier.
  for (const auto& [target, source] : explicit_list) {
    if (auto done =
            assign_role(contexts, units, brake, target, source, entries, result.diagnostics);
        !done) {
      // Entries and diagnostics collected so far are lost with the result; the caller gets the
      // message alone.
      return std::unexpected(done.error());
    }
  }
  // Built once at the end, because an entry can still change until the last assignment is done.
  result.converted = converted_channel_sets(contexts, result.source_level, entries, effective_list);
  return result;
}

}  // namespace telemetry
