#include "analysis/channel_roles.h"

#include <algorithm>
#include <cmath>

#include "util/unicode.h"

namespace telemetry {
namespace {

constexpr std::string_view kBrakeNames[] = {
    "brkp", "brk", "brake", "brake_pct", "brake_pressure", "brake_pressure_pct"};

std::string name_form(std::string_view name) {
  return unicode_lower(trim_unicode_whitespace(name));
}

bool assigned(const AssignmentList* assignments, std::string_view target) {
  if (assignments == nullptr) return false;
  const auto* source = assignments->find(target);
  return source != nullptr && *source && !(*source)->empty();
}

}  // namespace

std::optional<std::string> detect_brake_source(std::span<const MappingLap> laps,
                                               const AssignmentList* assignments) {
  if (assigned(assignments, "brake") || assigned(assignments, "brake pressure"))
    return std::nullopt;

  json::KeyedMap<std::string> written;  // name form → the name as a lap wrote it
  for (const auto& lap : laps) {
    if (!lap.raw_channels) continue;
    for (const auto& e : *lap.raw_channels) {
      if (!e.value.empty()) upsert_keyed_string(written, name_form(e.key), e.key);
    }
  }
  for (const std::string_view form : kBrakeNames) {
    if (const std::string* name = written.find(form)) return *name;
  }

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

void add_once(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

}  // namespace

ClaimedChannels claimed_source_channels(std::span<const MappingLap> laps,
                                        const AssignmentList* assignments, bool with_brake) {
  std::vector<std::string> sources;
  if (assignments != nullptr) {
    for (const auto& e : *assignments) {
      if (auto pair = assignable_role_pair(RolePair{e.key, e.value}))
        sources.push_back(std::move(pair->second));
    }
  }
  ClaimedChannels out;
  std::optional<std::string> brake;
  if (with_brake) {
    brake = detect_brake_source(laps, assignments);
    if (brake) sources.push_back(*brake);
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
      if (raw != nullptr && !raw->empty()) {
        add_once(out.served[i], key);
        continue;
      }
      add_once(out.unserved[i], source);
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

std::vector<std::optional<LapFinalSeries>> per_lap_final_series(
    std::span<const std::optional<ConvertedChannel>> results,
    std::span<const std::vector<RoleSample>> joint_percent_by_lap) {
  std::vector<std::optional<LapFinalSeries>> out(results.size());
  for (std::size_t lap = 0; lap < results.size(); ++lap) {
    const std::optional<ConvertedChannel>& r = results[lap];
    if (!r) continue;
    LapFinalSeries series;
    if (r->kind == ChannelKind::BrakePressure) {
      if (lap < joint_percent_by_lap.size()) series.samples = joint_percent_by_lap[lap];
      series.unit = "%";
    } else {
      const std::vector<TimedSample>& source =
          r->percent_samples ? *r->percent_samples : r->samples;
      series.samples.reserve(source.size());
      for (const TimedSample& s : source) series.samples.push_back(rebase_lap_coded_time(s, lap));
      series.unit = role_entry_unit(&*r);
    }
    out[lap] = std::move(series);
  }
  return out;
}

namespace {

using Conversion = std::expected<ConvertedChannel, ConversionFailure>;

std::optional<std::string> trimmed_unit(const std::optional<std::string>* unit) {
  if (unit == nullptr || !*unit) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(**unit);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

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
      if (labels.size() != 1) {
        if (!first)
          first = ConversionFailure{ConversionFailure::UnknownOriginSource{std::string(source)}};
        continue;
      }
      name = labels.front();
    }
    auto samples = sample_times_as_integers(series);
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
    return Conversion(finalize_channel_samples(kind, std::move(*converted)));
  }
  (void)target;
  if (!first) first = ConversionFailure{ConversionFailure::NoSamples{}};
  return Conversion(std::unexpected(*first));
}

bool kinds_include(const AssignableRole& role, ChannelKind kind) {
  return std::find(role.kinds.begin(), role.kinds.end(), kind) != role.kinds.end();
}

// The samples of a result that fall in `lap`, banded times kept.
ConvertedChannel lap_share(const ConvertedChannel& pooled, std::size_t lap) {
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

}  // namespace

std::expected<RoleAssignmentResult, std::string> assign_channel_roles(
    const RoleAssignmentRequest& request) {
  const std::span<const MappingLap> laps(request.laps);
  const AssignmentList* assignments = request.assignments ? &*request.assignments : nullptr;
  const UnitList* units = request.units ? &*request.units : nullptr;

  const std::optional<std::string> brake = detect_brake_source(laps, assignments);
  std::optional<AssignmentList> effective;
  if (assignments != nullptr || brake) {
    effective = assignments != nullptr ? *assignments : AssignmentList{};
    if (brake) upsert_keyed_text(*effective, "brake", *brake);
  }
  const AssignmentList* effective_list = effective ? &*effective : nullptr;

  std::vector<ExplicitAssignment> explicit_list;
  if (effective) {
    for (const auto& e : *effective) {
      if (auto a = explicit_assignment(e.key, view_of(e.value))) explicit_list.push_back(*a);
    }
  }
  order_explicit_assignments(explicit_list);

  RoleAssignmentResult result;
  result.source_level = apply_overrides_to_laps(laps, effective_list, units);
  result.converted.resize(laps.size());
  if (explicit_list.empty()) return result;
  result.no_roles = false;

  const std::size_t n = laps.size();
  std::vector<LapContext> contexts;
  contexts.reserve(n);
  for (const MappingLap& lap : laps) contexts.push_back(lap_context(lap));
  std::vector<std::vector<RoleEntry>> entries(n);

  for (const auto& [target, source] : explicit_list) {
    const AssignableRole& role = required_assignable_role(target);
    const std::optional<std::string> unit_override =
        trimmed_unit(units != nullptr ? units->find(target) : nullptr);
    std::vector<std::optional<std::string>> lap_units(n);
    for (std::size_t i = 0; i < n; ++i) {
      lap_units[i] = channel_declared_unit(contexts[i], source);
      if (!lap_units[i]) lap_units[i] = unit_override;
    }

    // Gathering, all laps as one banded series.
    std::vector<ChannelSample> series;
    bool unit_skipped_with_samples = false;
    for (std::size_t i = 0; i < n; ++i) {
      const LapContext& ctx = contexts[i];
      if (channel_name_ambiguous(ctx.table, source)) continue;
      if (target != "rpm" && target != "gear" && !lap_units[i] &&
          (find_channel_with_alias(ctx.table, source) != nullptr ||
           (ctx.lap->channel_provenance && *ctx.lap->channel_provenance == "native"))) {
        if (auto s = channel_samples(ctx, source); s && !s->samples.empty())
          unit_skipped_with_samples = true;
        continue;
      }
      std::vector<ChannelSample> samples;
      if (auto s = channel_samples(ctx, source)) {
        samples = std::move(s->samples);
      } else if (brake && source == *brake) {
        samples = point_brake_samples(*ctx.lap);
      }
      const double base = static_cast<double>(i) * kLapBand;
      for (const ChannelSample& s : samples) series.push_back({base + s.timestamp_ms, s.value});
    }
    if (series.empty()) {
      result.diagnostics.push_back(diagnostic_with_code(
          target, source, unit_skipped_with_samples ? kUnitMismatchCode : kNoSamplesCode));
      continue;
    }

    // The units the gathered samples come in, in order of first appearance.
    std::vector<std::optional<std::string>> distinct;
    for (const ChannelSample& s : series) {
      const auto lap = lap_of_banded_time(s.timestamp_ms);
      const std::optional<std::string> u = lap && *lap < n ? lap_units[*lap] : std::nullopt;
      if (std::find(distinct.begin(), distinct.end(), u) == distinct.end()) distinct.push_back(u);
    }

    std::vector<std::optional<LapFinalSeries>> finals;
    std::optional<RoleDiagnostic> diagnostic;
    bool any_result = false;
    if (distinct.size() < 2) {
      const std::optional<std::string> unit = distinct.empty() ? std::nullopt : distinct.front();
      std::vector<std::string> labels;
      if (kinds_include(role, ChannelKind::YawRate)) {
        for (std::size_t i = 0; i < n; ++i) {
          const LapContext& ctx = contexts[i];
          if (channel_name_ambiguous(ctx.table, source) || !channel_samples(ctx, source)) continue;
          auto label = yaw_rate_source_label(ctx, source, view_of(unit), series);
          if (!label) return std::unexpected(label.error());
          if (std::find(labels.begin(), labels.end(), *label) == labels.end())
            labels.push_back(std::move(*label));
        }
      }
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
      finals.resize(n);
      if (converted) {
        any_result = true;
        const std::vector<TimedSample>& chosen =
            converted->percent_samples ? *converted->percent_samples : converted->samples;
        const auto split = split_lap_banded_samples(chosen, n);
        const std::optional<std::string> u = role_entry_unit(&*converted);
        for (std::size_t i = 0; i < n; ++i)
          if (!split[i].empty()) finals[i] = LapFinalSeries{split[i], u};
      } else {
        diagnostic = diagnostic_for_failure(target, source, converted.error());
        for (std::size_t i = 0; i < n; ++i) finals[i] = LapFinalSeries{};
      }
    } else {
      std::vector<std::vector<ChannelSample>> by_lap(n);
      for (const ChannelSample& s : series) {
        const auto lap = lap_of_banded_time(s.timestamp_ms);
        if (lap && *lap < n) by_lap[*lap].push_back(s);
      }
      std::vector<std::optional<ConvertedChannel>> results(n);
      const auto keep_failure = [&](const ConversionFailure& f) {
        if (!diagnostic) diagnostic = diagnostic_for_failure(target, source, f);
      };
      bool any_unitless = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (by_lap[i].empty()) continue;
        if (target == "brake") {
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
          auto label = yaw_rate_source_label(contexts[i], source, view_of(lap_units[i]), by_lap[i]);
          if (!label) return std::unexpected(label.error());
          labels.push_back(std::move(*label));
        }
        auto c = convert_role(role, target, source, view_of(lap_units[i]), by_lap[i], labels);
        if (!c) return std::unexpected(c.error());
        if (*c)
          results[i] = std::move(**c);
        else
          keep_failure(c->error());
      }
      if (any_unitless) {
        const std::vector<ChannelSample> pooled = pooled_unitless_samples(by_lap, lap_units);
        auto samples = sample_times_as_integers(pooled);
        if (!samples) return std::unexpected(samples.error());
        Conversion c = convert_brake(std::nullopt, *samples);
        if (!c) {
          keep_failure(c.error());
        } else {
          for (std::size_t i = 0; i < n; ++i)
            if (!by_lap[i].empty() && !lap_units[i]) results[i] = lap_share(*c, i);
        }
      }
      // Pressure laps share one full scale over the session.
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
          const std::vector<TimedSample> percent =
              percent_of_full_scale(*bar, infer_value_scale(*bar));
          joint = split_lap_banded_samples(percent, n);
        }
      }
      finals = per_lap_final_series(results, joint);
      any_result = true;
    }
    if (diagnostic) result.diagnostics.push_back(std::move(*diagnostic));
    (void)any_result;

    for (std::size_t i = 0; i < n; ++i) {
      if (!finals[i]) continue;
      if (target == "brake pressure") {
        const auto held = std::find_if(entries[i].begin(), entries[i].end(),
                                       [](const RoleEntry& e) { return e.key == "brake"; });
        if (held != entries[i].end() && !held->samples.empty()) continue;
      }
      upsert_role_entry(entries[i], role.point_field,
                        RoleEntry{role.point_field, target, std::move(finals[i]->samples),
                                  std::move(finals[i]->unit)});
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (entries[i].empty()) continue;
    const auto& level = result.source_level.laps;
    const LapChannelSet* source_set = i < level.size() && level[i] ? &*level[i] : nullptr;
    result.converted[i] =
        build_lap_channel_set(contexts[i], source_set, entries[i], effective_list);
  }
  return result;
}

}  // namespace telemetry
