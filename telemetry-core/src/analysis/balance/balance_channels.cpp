/*
 * Builds a lap's channel data for balance analysis out of its raw logger channels. For each role
 * in kBalanceRoles, resolve_role_source picks a raw channel through the mappings or by name,
 * resolve_role_channel adds samples, unit and label, and build_balance_lap_channels filters and
 * converts the samples into the stored lap. The same pass notes which source a role took, so that
 * a full-rate attachment can be compared with it afterwards. The functions at the end reuse this
 * resolution to report the steering unit and the raw channels in use.
 */
#include "telemetry/analysis/balance/balance_channels.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "analysis/balance/balance_channels_internal.h"
#include "gps/fix_rules.h"
#include "telemetry/analysis/channel_assignment.h"
#include "telemetry/channels/keyed_tables.h"
#include "telemetry/channels/units.h"
#include "telemetry/math/units.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

std::string folded(std::string_view s) { return unicode_lower(trim_unicode_whitespace(s)); }

std::string_view standard_key_of(std::string_view role) {
  if (role == "speed_mps") return "speed";
  if (role == "steering") return "steering";
  if (role == "yaw_rate") return "yaw_rate";
  if (role == "lat_g") return "lateral_g";
  if (role == "lon_g") return "longitudinal_g";
  if (role == "throttle") return "throttle";
  return "brake";
}

// Null means there is no entry for the key; a pointer to an empty optional means an entry that
// names no channel. Either kind of entry marks the role as assigned in resolve_role_source.
const std::optional<std::string>* mapping_entry(const ChannelMappings& m, std::string_view key) {
  return m.find(key);
}

bool non_empty_trimmed(const std::optional<std::string>& s) {
  return s && !trim_unicode_whitespace(*s).empty();
}

std::optional<LapTimingSource> timing_source_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "gps_crossing") return LapTimingSource::GpsCrossing;
  if (*text == "logger_record") return LapTimingSource::LoggerRecord;
  if (*text == "sample_boundary") return LapTimingSource::SampleBoundary;
  return std::nullopt;
}

std::vector<SampleJson> to_sample_json(const std::vector<ChannelSample>& s) {
  std::vector<SampleJson> out;
  out.reserve(s.size());
  for (const ChannelSample& x : s) out.push_back(SampleJson{x.timestamp_ms, x.value});
  return out;
}

std::vector<ChannelSample> from_timed(const std::vector<TimedSample>& s) {
  std::vector<ChannelSample> out;
  out.reserve(s.size());
  for (const TimedSample& x : s)
    out.push_back(ChannelSample{static_cast<double>(x.timestamp_ms), x.value});
  return out;
}

void set_channel(LapChannelsJson& c, std::string_view role, std::vector<SampleJson> v) {
  if (role == "speed_mps")
    c.speed_mps = std::move(v);
  else if (role == "steering")
    c.steering = std::move(v);
  else if (role == "yaw_rate")
    c.yaw_rate = std::move(v);
  else if (role == "lat_g")
    c.lat_g = std::move(v);
  else if (role == "lon_g")
    c.lon_g = std::move(v);
  else if (role == "throttle")
    c.throttle = std::move(v);
  else
    c.brake = std::move(v);
}

std::optional<double> finite_value(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

// A NaN or infinite value does not end the search, so the order of names is an order of preference
// among finite values.
std::optional<double> first_finite_channel(const CockpitPoint& point,
                                           std::initializer_list<std::string_view> names) {
  if (!point.channels) return std::nullopt;
  for (std::string_view name : names) {
    if (const auto v = finite_value(find_keyed_number(*point.channels, name))) return v;
  }
  return std::nullopt;
}

// A G or throttle channel without a unit is read the way the cockpit view
// reads it: one point per raw sample, completed from the channel under the
// role's target name (which puts a throttle logged as a fraction on percent
// and a G channel logged in m/s² on g), then the role's value of each point.
std::vector<ChannelSample> cockpit_role_samples(const MappingLap& lap, std::string_view role,
                                                const std::vector<ChannelSample>& raw) {
  LapChannelsRequest request;
  request.lap_number = lap.lap_number.value_or(std::numeric_limits<double>::quiet_NaN());
  request.is_valid = lap.is_valid;
  request.points.reserve(raw.size());
  // Point k belongs to raw sample k, which the merge loop below relies on when it pairs updates
  // with points.
  for (const ChannelSample& x : raw) request.points.emplace_back().t = x.timestamp_ms;
  request.raw_channels.emplace();
  request.raw_channels->insert_or_replace(std::string(role_target_name(role)), raw);
  const std::vector<CockpitPointUpdate> updates = build_cockpit_lap_channels(request);
  std::vector<ChannelSample> out;
  for (std::size_t k = 0; k < updates.size(); ++k) {
    const CockpitPoint point = merge_cockpit_point_update(request.points[k], updates[k]);
    // Samples with an unusable time are dropped here because the caller passes rc->samples, which
    // have not been filtered.
    if (!std::isfinite(point.t)) continue;
    if (const auto v = point_role_value(role, point)) out.push_back(ChannelSample{point.t, *v});
  }
  return out;
}

}  // namespace

std::string_view role_target_name(std::string_view role) {
  if (role == "speed_mps") return "speed";
  if (role == "steering") return "steeringAngle";
  if (role == "yaw_rate") return "yawRate";
  if (role == "lat_g") return "latG";
  if (role == "lon_g") return "longG";
  if (role == "throttle") return "throttle";
  return "brake";
}

// Throttle and brake have no stored name, which keeps them out of the comparison with a full-rate
// attachment's sources.
std::optional<std::string_view> stored_channel_name(std::string_view role) {
  if (role == "speed_mps") return "speed";
  if (role == "steering") return "steering";
  if (role == "yaw_rate") return "yaw_rate";
  if (role == "lat_g") return "lat_g";
  if (role == "lon_g") return "lon_g";
  return std::nullopt;
}

// Throttle prefers the point's own field over a named channel and is clamped to 0 to 100. For the
// G roles the GPS channels come first, then the point's field, then the other names. Any other
// role yields nothing, because v is not filled for it.
std::optional<double> point_role_value(std::string_view role, const CockpitPoint& point) {
  if (role == "throttle") {
    auto v = finite_value(point.throttle);
    if (!v) v = first_finite_channel(point, {"throttle", "Throttle"});
    if (!v) return std::nullopt;
    return std::clamp(*v, 0.0, 100.0);
  }
  std::optional<double> v;
  if (role == "lat_g") {
    v = first_finite_channel(point, {"GPS LatAcc", "GPS_LatAcc", "gps_latacc", "lat_accel_g"});
    if (!v) v = finite_value(point.lateral_g);
    if (!v)
      v = first_finite_channel(point, {"latG", "lateralG", "LatA", "ALAT", "lateral_g", "lat_g",
                                       "Lateral G", "LatAcc", "LateralAcc"});
  } else if (role == "lon_g") {
    v = first_finite_channel(point, {"GPS LonAcc", "GPS_LonAcc", "gps_lonacc", "long_accel_g"});
    if (!v) v = finite_value(point.longitudinal_g);
    if (!v)
      v = first_finite_channel(
          point, {"longG", "longitudinalG", "InlA", "ALON", "longitudinal_g", "long_g", "lon_g",
                  "Longitudinal G", "LonAcc", "LongAcc", "InlineAcc", "LongitudinalAcc"});
  }
  if (!v) return std::nullopt;
  // A magnitude above 3.5 is taken as m/s² and brought to g: 9.80665 gives 1.0, while 3.5 stays
  // 3.5. A small m/s² value such as 2.0 would pass unchanged, so a trace needs to be on one scale
  // before it gets here.
  return std::abs(*v) > 3.5 ? *v / 9.80665 : *v;
}

bool is_gps_acceleration_name(std::string_view text) {
  static constexpr std::string_view kNames[] = {"GPS LatAcc",  "GPS_LatAcc",  "gps_latacc",
                                                "lat_accel_g", "GPS LonAcc",  "GPS_LonAcc",
                                                "gps_lonacc",  "long_accel_g"};
  const auto norm = [](std::string_view s) {
    std::string f = folded(s);
    std::replace(f.begin(), f.end(), '_', ' ');
    return f;
  };
  const std::string t = norm(text);
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](std::string_view n) { return norm(n) == t; });
}

// Finds the raw channel behind a role. An entry in the mappings settles it, even one without a
// text, and no search by name follows. Otherwise the known names are tried, then for yaw rate the
// descriptors' long names. The source stays empty when nothing resolves.
RoleSource resolve_role_source(const LapContext& ctx, std::string_view role,
                               const ChannelMappings& mappings) {
  const std::string_view target = role_target_name(role);
  RoleSource out;
  out.assigned = mapping_entry(mappings, target) != nullptr ||
                 (role == "brake" && mapping_entry(mappings, "brake pressure"));
  std::optional<std::string> name;
  if (out.assigned) {
    name = std::string(target);
  } else {
    std::vector<std::string_view> candidates = {target};
    for (std::string_view a : standard_aliases(standard_key_of(role))) candidates.push_back(a);
    if (ctx.lap->raw_channels) {
      // Candidates form the outer loop, so a preferred name wins over a channel that merely comes
      // earlier in the lap. If several channels match one name, the first that resolves to a
      // native source is taken.
      for (std::string_view cand : candidates) {
        const std::string fc = folded(cand);
        for (const auto& entry : *ctx.lap->raw_channels) {
          if (folded(entry.key) != fc) continue;
          if (resolve_native_source(ctx, entry.key)) {
            name = entry.key;
            break;
          }
        }
        if (name) break;
      }
    }
    if (!name && role == "yaw_rate") {
      static constexpr std::string_view kYawNames[] = {"yawrate", "yaw_rate", "yaw rate",
                                                       "yaw rate deg/s", "z-rotation-gyroscope"};
      const auto& ds = ctx.table.descriptors;
      for (const DescriptorFields& d : ds) {
        if (!d.long_name) continue;
        const std::string ln = folded(*d.long_name);
        if (std::find(std::begin(kYawNames), std::end(kYawNames), ln) == std::end(kYawNames))
          continue;
        // The count includes d itself, so 1 means that the short name is unique. A descriptor with
        // a shared short name is passed over and the search goes on.
        const auto same_short = std::count_if(ds.begin(), ds.end(), [&](const DescriptorFields& o) {
          return o.short_name == d.short_name;
        });
        if (same_short == 1) {
          name = d.key;
          break;
        }
      }
    }
  }
  if (name) out.source = resolve_native_source(ctx, *name);
  return out;
}

// Completes the source with samples, unit and label. Two keys are at work: *rs.source is where the
// samples come from, declared is what the mapping names, and each is looked up for a descriptor of
// its own.
std::optional<RoleChannel> resolve_role_channel(const LapContext& ctx, std::string_view role,
                                                const ChannelMappings& mappings) {
  const RoleSource rs = resolve_role_source(ctx, role, mappings);
  if (!rs.source) return std::nullopt;
  const std::vector<ChannelSample>* raw =
      ctx.lap->raw_channels ? ctx.lap->raw_channels->find(*rs.source) : nullptr;
  if (raw == nullptr) return std::nullopt;
  const std::string_view target = role_target_name(role);
  const std::optional<std::string>* mapped = mapping_entry(mappings, target);
  if ((mapped == nullptr || !*mapped) && role == "brake")
    mapped = mapping_entry(mappings, "brake pressure");
  std::string declared;
  if (mapped && *mapped && !(*mapped)->empty()) {
    declared = canonical_raw_key(ctx, **mapped);
  } else {
    declared = *rs.source;
  }
  if (declared.empty()) return std::nullopt;
  const DescriptorFields* ds = find_channel_with_alias(ctx.table, *rs.source);
  const DescriptorFields* dm = find_channel_with_alias(ctx.table, declared);
  RoleChannel rc;
  rc.source = *rs.source;
  rc.assigned = rs.assigned;
  // A descriptor of the source has the last word on the unit: if it gives none, the unit stays
  // unset and the lap's own unit entry is not consulted.
  if (ds) {
    if (const auto i = find_channel_index_with_alias(ctx.table, *rs.source)) {
      const auto u = descriptor_unit_at(ctx, *i);
      if (u && !u->empty()) rc.declared_unit = u;
    }
  } else {
    rc.declared_unit = channel_unit_entry(ctx, *rs.source);
  }
  const auto text_or_empty = [](const std::optional<std::string>& s) {
    return s ? *s : std::string();
  };
  if (role == "lat_g" || role == "lon_g") {
    std::optional<std::string> label;
    // A GPS acceleration name is preferred wherever it occurs, tried as declared key, short name,
    // long name. Without one the order is long name, short name, declared key.
    for (const std::string& c : {declared, dm ? text_or_empty(dm->short_name) : std::string(),
                                 dm ? text_or_empty(dm->long_name) : std::string()}) {
      if (!c.empty() && is_gps_acceleration_name(c)) {
        label = c;
        break;
      }
    }
    if (!label) {
      if (dm && dm->long_name && !dm->long_name->empty())
        label = *dm->long_name;
      else if (dm && dm->short_name && !dm->short_name->empty())
        label = *dm->short_name;
      else
        label = declared;
    }
    rc.label = *label;
  } else if (role == "yaw_rate") {
    rc.label = declared;
  } else {
    rc.label = dm && dm->short_name && !dm->short_name->empty() ? *dm->short_name : declared;
  }
  // Native provenance counts as backing even without a descriptor, so the builder then drops the
  // channel if it has no unit, steering aside.
  rc.descriptor_backed =
      ds || dm || ctx.lap->channel_provenance == std::optional<std::string>("native");
  rc.samples = *raw;
  return rc;
}

// Fills the stored lap role by role. A role that cannot be used is left empty and the others go
// on. An error ends the whole build, and comes from sample times that cannot be made integers or
// from the yaw rate label.
std::expected<BalanceLapChannels, std::string> build_balance_lap_channels(
    const MappingLap& lap, const ChannelMappings& mappings) {
  const LapContext ctx = lap_context(lap);
  BalanceLapChannels out;
  StoredLapJson& st = out.lap;
  std::vector<StoredFixJson> fixes;
  for (const MappingPoint& p : lap.points) {
    // The call takes lat, lon, t, while a fix begins with the time, hence third before first.
    if (const auto f = all_three_finite(p.lat, p.lon, p.t))
      fixes.push_back(StoredFixJson{f->third, f->first, f->second, std::nullopt});
  }
  st.timing_source = timing_source_of(lap.timing_source);
  if (lap.timing_resolution_ms && *lap.timing_resolution_ms > 0.0)
    st.timing_resolution_ms = lap.timing_resolution_ms;
  const double number = lap.lap_number.value_or(0.0);
  // Converting a double beyond the range of uint16_t is undefined in C++, so the range is checked
  // first. NaN fails the comparison and gives 0, as does -1; 3.7 is cut to 3.
  st.number = number >= 0.0 && number <= 65535.0 ? static_cast<std::uint16_t>(number) : 0;
  st.time_ms = lap.lap_time_ms;
  st.valid = lap.is_valid.value_or(true);
  st.channels = LapChannelsJson{};
  for (std::string_view role : kBalanceRoles) set_channel(*st.channels, role, {});
  // The brake unit is taken ahead of the loop, so it is kept even if the brake samples are dropped
  // there.
  if (const auto brake = resolve_role_channel(ctx, "brake", mappings))
    st.brake_unit = brake->declared_unit;
  std::optional<std::string> chosen[7];
  bool verified[7] = {};
  for (std::size_t r = 0; r < 7; ++r) {
    const std::string_view role = kBalanceRoles[r];
    const auto rc = resolve_role_channel(ctx, role, mappings);
    if (!rc) continue;
    const bool unit_empty = !non_empty_trimmed(rc->declared_unit);
    // The skip comes before the G label and the role record are written, so a dropped channel
    // leaves neither behind.
    if (rc->descriptor_backed && unit_empty && role != "steering") continue;
    std::optional<std::string_view> speed_unit;
    if (role == "speed_mps") {
      speed_unit = canonical_speed_unit(
          rc->declared_unit ? std::optional<std::string_view>(*rc->declared_unit) : std::nullopt);
      if (!speed_unit) continue;
    }
    if (role == "lat_g" || role == "lon_g") {
      if (!st.g_channel_sources) st.g_channel_sources = GChannelSources{};
      (role == "lat_g" ? st.g_channel_sources->lat_g : st.g_channel_sources->lon_g) = rc->label;
    }
    std::vector<ChannelSample> s;
    for (const ChannelSample& x : rc->samples) {
      if (std::isfinite(x.timestamp_ms) && std::isfinite(x.value)) s.push_back(x);
    }
    if (role == "speed_mps") {
      // Factors to m/s: 90 km/h becomes 25 and 100 knots becomes 51.4444. Any other recognised
      // unit is taken as m/s already.
      const double f = *speed_unit == "km/h"    ? 0.2777777777777778
                       : *speed_unit == "mph"   ? kMpsPerMph
                       : *speed_unit == "knots" ? 0.514444
                                                : 1.0;
      for (ChannelSample& x : s) x.value *= f;
    }
    const bool has_unit = rc->declared_unit && !rc->declared_unit->empty();
    const std::optional<std::string_view> unit_view =
        rc->declared_unit ? std::optional<std::string_view>(*rc->declared_unit) : std::nullopt;
    bool steering_probe = false;
    if (role == "steering") {
      if (has_unit) {
        // One sample of 1.0 goes through the conversion. If it comes back as 1.0 the unit is
        // degrees, whereas radians would give about 57.3. The logged samples themselves are not
        // converted.
        const TimedSample one[] = {{0, 1.0}};
        const auto probe = convert_channel_samples(ChannelKind::Steering, unit_view, one);
        steering_probe = probe && probe->size() == 1 && (*probe)[0].value == 1.0;
      }
    } else if (role == "yaw_rate") {
      const auto label = yaw_rate_source_label(ctx, rc->label, unit_view, s);
      if (!label) return std::unexpected(label.error());
      const auto timed = sample_times_as_integers(s);
      if (!timed) return std::unexpected(timed.error());
      // From here failure is local: a rejected label or unit empties the yaw rate, but the role
      // still gets its record.
      if (!check_channel_source(ChannelKind::YawRate, *label)) {
        s.clear();
      } else if (const auto conv =
                     convert_channel_samples(ChannelKind::YawRate, unit_view, *timed)) {
        s = from_timed(*conv);
      } else {
        s.clear();
      }
    } else if ((role == "lat_g" || role == "lon_g" || role == "throttle") && has_unit) {
      const auto timed = sample_times_as_integers(s);
      if (!timed) return std::unexpected(timed.error());
      const ChannelKind kind = role == "lat_g"   ? ChannelKind::LateralG
                               : role == "lon_g" ? ChannelKind::LongitudinalG
                                                 : ChannelKind::Throttle;
      if (const auto conv = convert_and_finalize(kind, unit_view, *timed)) {
        s = from_timed(conv->samples);
      } else {
        s.clear();
      }
    } else if (role == "brake" && has_unit) {
      const auto timed = sample_times_as_integers(s);
      if (!timed) return std::unexpected(timed.error());
      // The converted brake values are discarded, since the call serves only to tell whether the
      // unit is usable. The samples stay as logged, and st.brake_unit names their unit.
      if (!convert_brake_channel(unit_view, *timed)) s.clear();
    } else if ((role == "lat_g" || role == "lon_g" || role == "throttle") && !rc->assigned) {
      // Reached without a unit and without a mapping entry; an assigned channel that lacks a unit
      // keeps its logged values instead.
      s = cockpit_role_samples(lap, role, rc->samples);
    }
    // Steering passes on its probe, which demands a unit that leaves values unchanged. The other
    // roles need a unit that is not blank, and no role passes without samples.
    verified[r] = !s.empty() && (role == "steering" ? steering_probe : !unit_empty);
    set_channel(*st.channels, role, to_sample_json(s));
    RoleChannelRecord rec;
    rec.source = rc->source;
    rec.samples = s;
    if (!unit_empty) rec.unit = std::string(trim_unicode_whitespace(*rc->declared_unit));
    rec.role = std::string(role);
    rec.descriptor_backed = rc->descriptor_backed;
    out.role_channels.push_back(std::move(rec));
    if (stored_channel_name(role)) {
      const std::optional<std::string>* m = mapping_entry(mappings, role_target_name(role));
      chosen[r] = m && *m ? canonical_raw_key(ctx, **m) : rc->source;
    }
  }
  // Decides whether the attachment's rows fit this lap. They are ready when the sources agree,
  // when steering and yaw rate are verified wherever the attachment carries them, and when the
  // consumer is row. Without source names there is nothing to compare, and the consumer alone
  // decides.
  if (lap.full_rate_attachment) {
    const FullRateAttachmentInfo& fa = *lap.full_rate_attachment;
    bool skip_ready = false;
    if (fa.channel_sources && !fa.channel_sources->empty()) {
      for (std::size_t r = 0; r < 7 && !out.full_rate_conflict; ++r) {
        const auto name = stored_channel_name(kBalanceRoles[r]);
        if (!name) continue;
        const std::string* a = fa.channel_sources->find(*name);
        if (a == nullptr) continue;
        const std::optional<std::string>* m =
            mapping_entry(mappings, role_target_name(kBalanceRoles[r]));
        // The mapping is compared separately because chosen is empty for a role skipped above. A
        // steeringAngle entry that names another channel than the attachment's is thus still a
        // conflict.
        if ((m && *m && canonical_raw_key(ctx, **m) != *a) || (chosen[r] && *chosen[r] != *a))
          out.full_rate_conflict = true;
      }
      // Indexes 1 and 2 stand for steering and yaw rate, so this test depends on the order of
      // kBalanceRoles.
      if ((fa.channel_sources->find("steering") && !verified[1]) ||
          (fa.channel_sources->find("yaw_rate") && !verified[2]))
        skip_ready = true;
    }
    if (!skip_ready && !out.full_rate_conflict &&
        fa.consumer == std::optional<std::string>("row")) {
      out.full_rate_ready = true;
      // Fixes are put in time order just for the full-rate case, and those with equal times keep
      // their order. This has to happen before fixes is moved into st.
      std::stable_sort(fixes.begin(), fixes.end(),
                       [](const StoredFixJson& a, const StoredFixJson& b) {
                         return a.timestamp_ms < b.timestamp_ms;
                       });
    }
  }
  st.fixes = std::move(fixes);
  return out;
}

// No value at all means that the lap has no usable steering channel; a value that holds nothing
// means that the channel exists without a unit. steering_unit_provenance skips the first case and
// gives up on the second.
std::optional<std::optional<std::string>> steering_declared_unit(const MappingLap& lap,
                                                                 const ChannelMappings& mappings) {
  const auto rc = resolve_role_channel(lap_context(lap), "steering", mappings);
  if (!rc) return std::nullopt;
  return rc->declared_unit;
}

// Gives one steering unit for a set of laps, or nothing if they disagree. Texts are compared
// exactly: deg and deg give deg, deg and rad give nothing. Each pointer must point to a lap.
std::optional<SteeringUnitProvenance> steering_unit_provenance(
    std::span<const MappingLap* const> laps, const ChannelMappings& mappings) {
  std::optional<std::string> unit;
  bool any = false;
  for (const MappingLap* lap : laps) {
    const auto declared = steering_declared_unit(*lap, mappings);
    if (!declared) continue;
    if (!*declared || (*declared)->empty()) return std::nullopt;
    if (any && **declared != *unit) return std::nullopt;
    unit = **declared;
    any = true;
  }
  if (!any) return std::nullopt;
  const std::optional<std::string>* m = mapping_entry(mappings, "steeringAngle");
  const bool mapped = m && *m && !(*m)->empty();
  return SteeringUnitProvenance{*unit, mapped ? "channel_map" : "logger"};
}

// Stops at the source and does not ask for samples. A key is listed once, at the place of the
// first role that uses it, so two roles on one channel give one entry.
std::vector<std::string> collect_role_sources(const MappingLap& lap,
                                              const ChannelMappings& mappings) {
  const LapContext ctx = lap_context(lap);
  std::vector<std::string> out;
  for (std::string_view role : kBalanceRoles) {
    const RoleSource rs = resolve_role_source(ctx, role, mappings);
    if (rs.source && std::find(out.begin(), out.end(), *rs.source) == out.end())
      out.push_back(*rs.source);
  }
  return out;
}

}  // namespace telemetry
