/*
 * Rewrites the laps' channel tables one role assignment at a time: the laps that hold the source
 * are gathered, convert_assigned_samples turns their samples into one series per lap, and each
 * series is written back under a standard name. Every assignment works on the tables left by those
 * before it, so an earlier one can remove a channel that a later one names as its source.
 * has_brake carries the outcome of "brake" over to "brake pressure", which is why
 * order_assignments puts that target last. A failure becomes a diagnostic and does not stop the
 * assignments after it.
 */
#include "channels/apply.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "channels/catalogue.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

// Converted speeds are divided by this: 160.9344 km/h becomes 100 mph.
constexpr double kKmhPerMph = 1.609344;

struct TargetRule {
  std::string_view target;
  std::optional<ChannelKind> kind;  // absent for "brake": told from the unit or the values
  std::string_view standard_key;
};

// Both brake targets share the standard key "brake", so pressure lands in the channel that "brake"
// would fill. Targets match exactly, case included: "latg" finds no rule.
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

std::vector<TimedSample> result_series(ConvertedChannel&& c) {
  // Takes the percent series when finalizing made one, else the samples in their canonical unit.
  return c.percent_samples ? std::move(*c.percent_samples) : std::move(c.samples);
}

// The view borrows the string, so the optional must outlive it. An absent unit stays absent and
// does not turn into an empty one.
std::optional<std::string_view> unit_view(const std::optional<std::string>& unit) {
  if (!unit) return std::nullopt;
  return std::string_view(*unit);
}

// The kind of a group of samples held in one or more laps, checked against
// the assignment's source. Only a "brake" without a unit is told from its
// values, which are then read as one list: the laps' samples are gathered
// for it alone.
std::expected<ChannelKind, ConversionFailure> group_kind(
    ChannelKind kind, const RoleAssignment& assignment, std::optional<std::string_view> unit,
    std::span<const SupplyingLap> group) {
  // Every other target keeps the kind passed in, provided the source suits it: "yawRate" from
  // "GPS_Gyro" is refused here.
  if (assignment.target != "brake") {
    if (auto checked = check_channel_source(kind, assignment.source); !checked)
      return std::unexpected(std::move(checked.error()));
    return kind;
  }
  // A unit that is not blank settles the kind, so no values are passed. An empty group goes this
  // way too, which keeps front() below from an empty span.
  if ((unit && !trim_unicode_whitespace(*unit).empty()) || group.empty())
    return classify_channel_unit(unit, {});
  if (group.size() == 1) return classify_channel_unit(unit, group.front().samples);
  // Pooling can change the answer: a lap with 0 and 1 alone reads as a switch, but together with a
  // lap that reaches 50 both are percent.
  std::vector<TimedSample> values;
  std::size_t total = 0;
  for (const auto& s : group) total += s.samples.size();
  values.reserve(total);
  for (const auto& s : group) values.insert(values.end(), s.samples.begin(), s.samples.end());
  return classify_channel_unit(unit, values);
}

// The converted laps of one assignment as they are gathered: each lap's
// series, and apart from them the brake-pressure samples, which are put on
// one full scale over all laps at the end.
struct Gathered {
  AssignedSamples& out;
  // Empty until the first pressure samples arrive, then one entry per lap.
  std::vector<std::vector<TimedSample>> pressure;
  // Set once some lap in range has received samples; otherwise the conversion ends as NoSamples
  // unless another failure was recorded.
  bool produced = false;

  // Pressure has to wait, because its full scale is known only after the last lap; other kinds are
  // finalized and stored at once. An empty series or a lap out of range is ignored.
  void keep(std::size_t lap, ChannelKind kind, std::vector<TimedSample>&& canonical) {
    if (lap >= out.laps.size() || canonical.empty()) return;
    produced = true;
    if (kind == ChannelKind::BrakePressure) {
      if (pressure.empty()) pressure.resize(out.laps.size());
      append(pressure[lap], std::move(canonical));
      return;
    }
    append(out.laps[lap], result_series(finalize_channel_samples(kind, std::move(canonical))));
  }

  // Takes over the buffer when the target is empty, else adds at the end; nothing is sorted by
  // time.
  static void append(std::vector<TimedSample>& to, std::vector<TimedSample>&& from) {
    if (to.empty()) {
      to = std::move(from);
    } else {
      to.insert(to.end(), from.begin(), from.end());
    }
  }

  // Every lap's pressure as percent of the full scale of all of them, after
  // the lap's other samples.
  void finish() {
    // `only` ends as the last lap that holds pressure, so it is used just when there is exactly
    // one; that lap then needs no pooled copy.
    std::size_t holding = 0, total = 0, only = 0;
    for (std::size_t i = 0; i < pressure.size(); ++i) {
      if (pressure[i].empty()) continue;
      ++holding;
      total += pressure[i].size();
      only = i;
    }
    if (holding == 0) return;
    ValueScale scale;
    if (holding == 1) {
      scale = infer_value_scale(pressure[only]);
    } else {
      // Laps with 10 and 20 bar and with 40 bar share the full scale 40, which gives 25, 50 and
      // 100 percent.
      std::vector<TimedSample> pool;
      pool.reserve(total);
      for (const auto& p : pressure) pool.insert(pool.end(), p.begin(), p.end());
      scale = infer_value_scale(pool);
    }
    for (std::size_t i = 0; i < pressure.size(); ++i) {
      if (pressure[i].empty()) continue;
      append(out.laps[i], percent_of_full_scale(pressure[i], scale));
      pressure[i] = {};
    }
  }
};

}  // namespace

std::vector<RoleAssignment> order_assignments(std::span<const RoleAssignment> assignments) {
  std::vector<RoleAssignment> out(assignments.begin(), assignments.end());
  // The order within both parts is kept, and it matters: of two assignments that write the same
  // channel of a lap, the later one wins.
  std::stable_partition(out.begin(), out.end(),
                        [](const RoleAssignment& a) { return a.target != "brake pressure"; });
  return out;
}

AssignedSamples convert_assigned_samples(ChannelKind kind, const RoleAssignment& assignment,
                                         std::span<const SupplyingLap> supplying,
                                         std::size_t lap_count) {
  // "brake" is told apart per group from its unit or values; the kind passed
  // in stands for every other target.
  AssignedSamples out;
  out.laps.resize(lap_count);
  out.marked.assign(lap_count, false);
  // Marks the supplying laps. A marked lap that ends without samples loses its standard channel in
  // apply_channel_assignments.
  auto mark_all = [&] {
    for (const auto& s : supplying)
      if (s.lap < lap_count) out.marked[s.lap] = true;
  };
  Gathered gathered{out, {}};

  // Units are compared as written, so an absent unit and a blank one differ and send the laps down
  // the lap-by-lap path.
  const bool same_unit =
      std::all_of(supplying.begin(), supplying.end(),
                  [&](const SupplyingLap& s) { return s.unit == supplying.front().unit; });
  if (supplying.empty() || same_unit) {
    // One series over all laps: one kind and one scale, each lap converted
    // where it lies.
    const std::optional<std::string_view> unit =
        supplying.empty() ? std::nullopt : unit_view(supplying.front().unit);
    // Done before anything can fail, so that a failure still reaches every supplying lap.
    mark_all();
    auto group = group_kind(kind, assignment, unit, supplying);
    if (!group) {
      out.failure = std::move(group.error());
      return out;
    }
    for (const auto& s : supplying) {
      auto converted = convert_channel_samples(*group, unit, s.samples);
      if (converted) {
        gathered.keep(s.lap, *group, std::move(*converted));
        continue;
      }
      // One lap without usable samples does not fail the group; the others may still yield some.
      if (converted.error().as<ConversionFailure::NoSamples>()) continue;
      // A unit the kind does not take fails every lap alike: nothing is kept.
      for (auto& lap : out.laps) lap = {};
      out.failure = std::move(converted.error());
      return out;
    }
    if (!gathered.produced) {
      out.failure = ConversionFailure{ConversionFailure::NoSamples{}};
      return out;
    }
    gathered.finish();
    return out;
  }

  // With mixed units each lap is its own group, and one that fails leaves the converted laps in
  // place.
  for (const auto& s : supplying) {
    const std::optional<std::string_view> unit = unit_view(s.unit);
    auto group = group_kind(kind, assignment, unit, std::span(&s, 1));
    // A failed classification is carried as a failed conversion, so both are handled by the same
    // branch.
    auto converted = group ? convert_channel_samples(*group, unit, s.samples)
                           : std::expected<std::vector<TimedSample>, ConversionFailure>(
                                 std::unexpected(std::move(group.error())));
    if (!converted) {
      // Such a lap stays unmarked, so its present standard channel survives.
      if (converted.error().as<ConversionFailure::NoSamples>()) continue;
      if (s.lap < lap_count) out.marked[s.lap] = true;
      if (!out.failure) out.failure = std::move(converted.error());
      continue;
    }
    // No mark is needed for a converted lap: its series alone makes the caller write it.
    gathered.keep(s.lap, *group, std::move(*converted));
  }
  gathered.finish();
  // Reached when every lap answered NoSamples: the assignment fails as a whole and all supplying
  // laps are marked after all.
  if (!out.failure && !gathered.produced) {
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
      // The lap's own unit overrides the assignment's. A blank one does so too, unless the source
      // is among the native keys: then the assignment's unit stands.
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
    // A failure in some laps does not rule out results in others, so one assignment can be both
    // diagnosed and applied.
    if (converted.failure)
      result.diagnostics.push_back({*converted.failure, assignment.target, assignment.source});
    const bool is_speed = assignment.target == "speed";
    auto& per_lap = converted.laps;
    if (is_speed)
      for (auto& lap : per_lap)
        for (auto& s : lap) s.value /= kKmhPerMph;

    const StandardChannel* standard = standard_channel(rule->standard_key);
    bool wrote = false;
    for (std::size_t i = 0; i < lap_count; ++i) {
      const bool received = !per_lap[i].empty();
      if (assignment.target == "brake") has_brake[i] = received;
      // Checked before the lap is touched, so its brake samples and their unit stay as they are.
      if (assignment.target == "brake pressure" && has_brake[i]) continue;
      // A lap the conversion neither filled nor marked keeps all its channels.
      if (!received && !converted.marked[i]) continue;

      ChannelLap& lap = result.laps[i];
      std::string name;
      if (is_speed) {
        name = "speed";
      } else {
        // A channel of the lap that already stands for the key lends its name, as "LatAcc" does
        // for lateral_g; without one the key itself is the name.
        std::vector<std::string> names;
        names.reserve(lap.channels.size());
        for (const auto& [key, samples] : lap.channels) names.push_back(key);
        name = find_channel_for_standard_key(rule->standard_key, names)
                   .value_or(std::string(rule->standard_key));
      }
      // The old unit described the old samples, and it must go even when the standard channel sets
      // none below.
      lap.channel_units.erase(name);
      // A failed lap and "speed" lose every alias of the standard channel, which can include the
      // source itself. Other roles that received samples overwrite just the one channel.
      if (!received || is_speed) {
        for (auto it = lap.channels.begin(); it != lap.channels.end();) {
          if (standard_channel_for_alias(it->first) == standard) {
            lap.channel_units.erase(it->first);
            it = lap.channels.erase(it);
          } else {
            ++it;
          }
        }
        // Also drops units whose alias has no channel in the lap, which the loop above cannot
        // reach.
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
