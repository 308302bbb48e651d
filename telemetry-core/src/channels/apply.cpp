#include "channels/apply.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "channels/catalogue.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

constexpr std::int64_t kLapBandMs = 1'000'000'000;
constexpr double kKmhPerMph = 1.609344;

struct TargetRule {
  std::string_view target;
  std::optional<ChannelKind> kind;  // absent for "brake": told from the unit or the values
  std::string_view standard_key;
};

constexpr std::array<TargetRule, 10> kTargetRules = {{
    {"speed", ChannelKind::Speed, "speed"},
    {"throttle", ChannelKind::Throttle, "throttle"},
    {"brake", std::nullopt, "brake"},
    {"brake pressure", ChannelKind::BrakePressure, "brake"},
    {"latG", ChannelKind::LateralG, "lateral_g"},
    {"longG", ChannelKind::LongitudinalG, "longitudinal_g"},
    {"steeringAngle", ChannelKind::Steering, "steering"},
    {"yawRate", ChannelKind::YawRate, "yaw_rate"},
    {"rpm", ChannelKind::Rpm, "rpm"},
    {"gear", ChannelKind::Gear, "gear"},
}};

const TargetRule* target_rule(std::string_view target) {
  for (const auto& rule : kTargetRules)
    if (rule.target == target) return &rule;
  return nullptr;
}

std::int64_t banded_time(std::size_t lap, std::int64_t t) {
  const std::int64_t base =
      saturating_mul(static_cast<std::int64_t>(std::min<std::size_t>(lap, INT64_MAX)), kLapBandMs);
  return saturating_add(t, base);
}

void append_banded(std::vector<TimedSample>& out, std::size_t lap,
                   std::span<const TimedSample> samples) {
  for (const auto& s : samples) out.push_back({banded_time(lap, s.timestamp_ms), s.value});
}

// The converted series of one group of samples: its kind, then the percent
// series when the kind has one, else the canonical samples.
struct GroupResult {
  ChannelKind kind = ChannelKind::Speed;
  ConvertedChannel converted;
};

std::expected<GroupResult, ConversionFailure> convert_group(std::optional<ChannelKind> rule_kind,
                                                            const RoleAssignment& assignment,
                                                            std::optional<std::string_view> unit,
                                                            std::span<const TimedSample> samples) {
  ChannelKind kind;
  if (rule_kind) {
    kind = *rule_kind;
    if (auto checked = check_channel_source(kind, assignment.source); !checked)
      return std::unexpected(std::move(checked.error()));
  } else {
    auto classified = classify_channel_unit(unit, samples);
    if (!classified) return std::unexpected(std::move(classified.error()));
    kind = *classified;
  }
  auto converted = convert_channel_samples(kind, unit, samples);
  if (!converted) return std::unexpected(std::move(converted.error()));
  return GroupResult{kind, finalize_channel_samples(kind, std::move(*converted))};
}

std::vector<TimedSample> result_series(ConvertedChannel&& c) {
  return c.percent_samples ? std::move(*c.percent_samples) : std::move(c.samples);
}

std::optional<std::string_view> unit_view(const std::optional<std::string>& unit) {
  if (!unit) return std::nullopt;
  return std::string_view(*unit);
}

// The band of a banded time: round(T / 1e9), halves away from zero.
double band_of(std::int64_t t) {
  return std::round(static_cast<double>(t) / static_cast<double>(kLapBandMs));
}

// The per-lap lists of a banded series; lap = round(T / 1e9), halves away from zero.
std::vector<std::vector<TimedSample>> split_banded(std::vector<TimedSample>&& banded,
                                                   std::size_t lap_count) {
  std::vector<std::vector<TimedSample>> laps(lap_count);
  if (lap_count == 1) {
    // The first lap's band starts at 0: its samples keep their times, and
    // the series becomes the lap's list where it lies.
    std::erase_if(banded, [](const TimedSample& s) { return band_of(s.timestamp_ms) != 0.0; });
    laps.front() = std::move(banded);
    return laps;
  }
  for (const auto& s : banded) {
    const double lap = band_of(s.timestamp_ms);
    if (!(lap >= 0.0) || lap >= static_cast<double>(lap_count)) continue;
    const auto index = static_cast<std::size_t>(lap);
    const std::int64_t base = saturating_mul(static_cast<std::int64_t>(index), kLapBandMs);
    laps[index].push_back({saturating_sub(s.timestamp_ms, base), s.value});
  }
  return laps;
}

}  // namespace

std::vector<RoleAssignment> order_assignments(std::span<const RoleAssignment> assignments) {
  std::vector<RoleAssignment> out(assignments.begin(), assignments.end());
  std::stable_partition(out.begin(), out.end(),
                        [](const RoleAssignment& a) { return a.target != "brake pressure"; });
  return out;
}

AssignedSamples convert_assigned_samples(ChannelKind kind, const RoleAssignment& assignment,
                                         std::span<const SupplyingLap> supplying,
                                         std::size_t lap_count) {
  // "brake" is told apart per group from its unit or values; the kind passed
  // in stands for every other target.
  const std::optional<ChannelKind> rule_kind =
      assignment.target == "brake" ? std::nullopt : std::optional<ChannelKind>(kind);
  AssignedSamples out;
  out.marked.assign(lap_count, false);
  auto mark_all = [&] {
    for (const auto& s : supplying)
      if (s.lap < lap_count) out.marked[s.lap] = true;
  };

  const bool same_unit =
      std::all_of(supplying.begin(), supplying.end(),
                  [&](const SupplyingLap& s) { return s.unit == supplying.front().unit; });
  if (supplying.empty() || same_unit) {
    // The first lap's band adds nothing to its times: its samples alone are
    // read where they lie.
    std::vector<TimedSample> banded;
    std::span<const TimedSample> input;
    if (supplying.size() == 1 && supplying.front().lap == 0) {
      input = supplying.front().samples;
    } else {
      std::size_t total = 0;
      for (const auto& s : supplying) total += s.samples.size();
      banded.reserve(total);
      for (const auto& s : supplying) append_banded(banded, s.lap, s.samples);
      input = banded;
    }
    const std::optional<std::string_view> unit =
        supplying.empty() ? std::nullopt : unit_view(supplying.front().unit);
    mark_all();
    auto group = convert_group(rule_kind, assignment, unit, input);
    if (!group) {
      out.failure = std::move(group.error());
      return out;
    }
    out.samples = result_series(std::move(group->converted));
    return out;
  }

  std::vector<TimedSample> pool;
  for (const auto& s : supplying) {
    std::vector<TimedSample> banded;
    append_banded(banded, s.lap, s.samples);
    auto group = convert_group(rule_kind, assignment, unit_view(s.unit), banded);
    if (!group) {
      if (group.error().as<ConversionFailure::NoSamples>()) continue;
      if (s.lap < lap_count) out.marked[s.lap] = true;
      if (!out.failure) out.failure = std::move(group.error());
      continue;
    }
    if (group->kind == ChannelKind::BrakePressure) {
      pool.insert(pool.end(), group->converted.samples.begin(), group->converted.samples.end());
    } else {
      auto series = result_series(std::move(group->converted));
      out.samples.insert(out.samples.end(), series.begin(), series.end());
    }
  }
  if (!pool.empty()) {
    auto percent = percent_of_full_scale(pool, infer_value_scale(pool));
    out.samples.insert(out.samples.end(), percent.begin(), percent.end());
  }
  if (!out.failure && out.samples.empty()) {
    mark_all();
    out.failure = ConversionFailure{ConversionFailure::NoSamples{}};
  }
  return out;
}

ApplyResult apply_channel_assignments(std::span<const ChannelLap> laps,
                                      std::span<const RoleAssignment> assignments) {
  return apply_channel_assignments(std::vector<ChannelLap>(laps.begin(), laps.end()), assignments);
}

ApplyResult apply_channel_assignments(std::vector<ChannelLap>&& laps,
                                      std::span<const RoleAssignment> assignments) {
  ApplyResult result;
  result.laps = std::move(laps);
  const std::size_t lap_count = result.laps.size();
  std::vector<bool> has_brake(lap_count, false);

  for (const RoleAssignment& assignment : order_assignments(assignments)) {
    const TargetRule* rule = target_rule(assignment.target);
    if (!rule || assignment.source.empty()) continue;

    std::vector<SupplyingLap> supplying;
    for (std::size_t i = 0; i < lap_count; ++i) {
      const ChannelLap& lap = result.laps[i];
      const auto found = lap.channels.find(assignment.source);
      if (found == lap.channels.end() || found->second.empty()) continue;
      std::optional<std::string> unit = assignment.unit;
      if (const auto u = lap.channel_units.find(assignment.source); u != lap.channel_units.end()) {
        const bool blank_native = trim_unicode_whitespace(u->second).empty() &&
                                  lap.native_channel_keys &&
                                  lap.native_channel_keys->contains(assignment.source);
        if (!blank_native) unit = u->second;
      }
      supplying.push_back({i, found->second, std::move(unit)});
    }
    if (supplying.empty()) {
      result.diagnostics.push_back({ConversionFailure{ConversionFailure::NoSamples{}},
                                    assignment.target, assignment.source});
      continue;
    }

    // The conversion reads the laps' own samples and is done with them
    // before any lap is rewritten below.
    AssignedSamples converted = convert_assigned_samples(rule->kind.value_or(ChannelKind::Brake),
                                                         assignment, supplying, lap_count);
    if (converted.failure)
      result.diagnostics.push_back({*converted.failure, assignment.target, assignment.source});
    const bool is_speed = assignment.target == "speed";
    if (is_speed)
      for (auto& s : converted.samples) s.value /= kKmhPerMph;
    auto per_lap = split_banded(std::move(converted.samples), lap_count);

    const StandardChannel* standard = standard_channel(rule->standard_key);
    bool wrote = false;
    for (std::size_t i = 0; i < lap_count; ++i) {
      const bool received = !per_lap[i].empty();
      if (assignment.target == "brake") has_brake[i] = received;
      if (assignment.target == "brake pressure" && has_brake[i]) continue;
      if (!received && !converted.marked[i]) continue;

      ChannelLap& lap = result.laps[i];
      std::string name;
      if (is_speed) {
        name = "speed";
      } else {
        std::vector<std::string> names;
        names.reserve(lap.channels.size());
        for (const auto& [key, samples] : lap.channels) names.push_back(key);
        name = find_channel_for_standard_key(rule->standard_key, names)
                   .value_or(std::string(rule->standard_key));
      }
      lap.channel_units.erase(name);
      if (!received || is_speed) {
        for (auto it = lap.channels.begin(); it != lap.channels.end();) {
          if (standard_channel_for_alias(it->first) == standard) {
            lap.channel_units.erase(it->first);
            it = lap.channels.erase(it);
          } else {
            ++it;
          }
        }
        std::erase_if(lap.channel_units, [&](const auto& entry) {
          return standard_channel_for_alias(entry.first) == standard;
        });
        lap.channels.erase(name);
        if (!received) continue;
      }
      if (!standard->payload_unit.empty())
        lap.channel_units[name] = std::string(standard->payload_unit);
      lap.channels[name] = std::move(per_lap[i]);
      wrote = true;
    }
    if (wrote) result.applied.push_back(assignment);
  }
  return result;
}

}  // namespace telemetry
