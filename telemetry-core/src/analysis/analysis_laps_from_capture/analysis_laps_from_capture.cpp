#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "capture/analysis_laps_from_stored/analysis_laps_from_stored_internal.h"
#include "channels/apply.h"
#include "channels/catalogue.h"
#include "gps/gps_channels.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/analysis/corners/lateral_g.h"
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/math/units.h"
#include "util/large_pages.h"

namespace telemetry {

namespace {

constexpr double kDecided = 1e-9;
// A sign is only called reversed over a few corners, never on one or two.
constexpr std::size_t kMinComparedCorners = 3;
// A first or last lap under this share of the others' median time is partial.
constexpr double kPartialShare = 0.9;
// A recording whose fixes stop short of a lap's start or end by more than
// this does not cover the lap (a fix interval or two is no such gap).
constexpr std::int64_t kCoverSlackMs = 1000;

// One role of the stored lap record: the target the standardisation knows it
// by, the catalogue key whose aliases name it, and the stored series it fills.
struct Role {
  std::string_view target;
  std::string_view standard_key;
  AnalysisChannel series;
};
constexpr std::array<Role, 7> kRoles{{
    {"speed", "speed", kSpeedMps},
    {"brake", "brake", kBrake},
    {"throttle", "throttle", kThrottle},
    {"latG", "lateral_g", kLatG},
    {"longG", "longitudinal_g", kLonG},
    {"steeringAngle", "steering", kSteering},
    {"yawRate", "yaw_rate", kYawRate},
}};

// What the route tells a host about a role left without a channel: what the
// analyses read in its place, where they infer it.
constexpr std::array<std::string_view, 7> kMissingRoleText{{
    "speed: no channel; the analyses take the speed of the GPS fixes",
    "brake: no channel; the analyses infer braking from deceleration",
    "throttle: no channel; the analyses infer throttle from longitudinal G",
    "latG: no channel, and no GPS path to derive it from",
    "longG: no channel, and no GPS path to derive it from",
    "steeringAngle: no channel; the analyses infer turn-in from lateral G",
    "yawRate: no channel; the balance reads steering and lateral G without it",
}};

// Export columns the catalogue does not list, in order of preference per
// role, with the sign that turns them to the analyses' convention (right
// turns and acceleration positive). RaceChrono's exports count lateral
// acceleration positive in left turns; of their two throttle columns the
// accelerator pedal is the driver's input, as the catalogue too ranks a
// pedal position above a throttle position.
struct KnownColumn {
  std::string_view name;  // plain form
  std::string_view target;
  double sign;
};
constexpr std::array<KnownColumn, 5> kKnownColumns{{
    {"lateral_acc", "latG", -1.0},
    {"longitudinal_acc", "longG", 1.0},
    {"accelerator_pos", "throttle", 1.0},
    {"throttle_pos", "throttle", 1.0},
    {"brake_pos", "brake", 1.0},
}};

double known_column_sign(std::string_view name) {
  const std::string plain = normalize_channel_name(name);
  for (const auto& k : kKnownColumns) {
    if (k.name == plain) return k.sign;
  }
  return 1.0;
}

struct Choice {
  CaptureRoleSource source;
  const Role* role = nullptr;
  const std::vector<TimedSample>* samples = nullptr;
  double sign = 1.0;
};

// Every name a channel with samples answers to, with the series it names: the
// series' own key, and the other name of the channel header behind it (AiM
// recordings name each channel twice, "POS_THROTTLE" and "TPS").
struct ChannelNames {
  std::vector<std::string> names;
  std::vector<const std::string*> series;  // per name, the key in `channel_series`
};

ChannelNames channel_names(const CaptureTelemetry& capture) {
  ChannelNames out;
  const auto add = [&](const std::string& name, const std::string& key) {
    if (name.empty()) return;
    if (std::find(out.names.begin(), out.names.end(), name) != out.names.end()) return;
    out.names.push_back(name);
    out.series.push_back(&key);
  };
  for (const auto& [key, samples] : capture.channel_series) {
    if (!samples.empty()) add(key, key);
  }
  for (const auto& [key, samples] : capture.channel_series) {
    if (samples.empty()) continue;
    for (const Channel& ch : capture.channels) {
      if (ch.long_name == key) add(ch.short_name, key);
      if (ch.short_name == key) add(ch.long_name, key);
    }
  }
  return out;
}

const std::string* series_named(const ChannelNames& names, std::string_view name) {
  for (std::size_t i = 0; i < names.names.size(); ++i) {
    if (names.names[i] == name) return names.series[i];
  }
  const std::string plain = normalize_channel_name(name);
  for (std::size_t i = 0; i < names.names.size(); ++i) {
    if (normalize_channel_name(names.names[i]) == plain) return names.series[i];
  }
  return nullptr;
}

std::optional<std::string> unit_of(const CaptureTelemetry& capture, const std::string& name) {
  const auto header = find_capture_channel(capture, name, name);
  if (!header || !header->unit) return std::nullopt;
  return header->unit;
}


ChannelOrigin origin_of(const CaptureTelemetry& capture, const std::string& name) {
  const auto it = capture.channel_origins.find(name);
  if (it != capture.channel_origins.end()) return it->second;
  if (is_gps_acceleration_channel(name)) return ChannelOrigin::GpsDerived;
  if (is_ambiguous_accel_channel(name)) return ChannelOrigin::Unknown;
  return ChannelOrigin::Measured;
}

// Fills the choice's samples, unit and origin from the series `key`.
void read_series(const CaptureTelemetry& capture, const std::string& key, Choice& c) {
  c.samples = &capture.channel_series.at(key);
  c.source.unit = unit_of(capture, key);
  c.source.origin = origin_of(capture, key);
}

// The capture channel that serves one role: the catalogue's choice among the
// names of the channels with samples, else a known export column.
std::optional<Choice> capture_channel_for(const CaptureTelemetry& capture, const Role& role,
                                          const ChannelNames& names) {
  Choice c;
  c.role = &role;
  c.source.target = std::string(role.target);
  const std::string* key = nullptr;
  if (auto found = find_channel_for_standard_key(role.standard_key, names.names)) {
    key = series_named(names, *found);
    c.source.channel = std::move(*found);
  } else {
    for (const auto& k : kKnownColumns) {
      if (k.target != role.target) continue;
      for (std::size_t i = 0; i < names.names.size() && key == nullptr; ++i) {
        if (normalize_channel_name(names.names[i]) != k.name) continue;
        key = names.series[i];
        c.source.channel = names.names[i];
      }
      if (key != nullptr) {
        c.sign = k.sign;
        break;
      }
    }
  }
  if (key == nullptr) return std::nullopt;
  c.source.negated = c.sign < 0.0;
  read_series(capture, *key, c);
  return c;
}

// The role a host's override names, and the target it is converted as.
const Role* overridden_role(std::string_view target) {
  if (target == "brake pressure") target = "brake";
  for (const Role& r : kRoles) {
    if (r.target == target) return &r;
  }
  return nullptr;
}

// The host's overrides that the route can follow, one per role, the first
// with a source winning; the others are reported.
std::vector<Choice> override_choices(const CaptureTelemetry& capture,
                                     std::span<const RoleAssignment> overrides,
                                     const ChannelNames& names,
                                     std::vector<std::string>& warnings) {
  std::vector<Choice> out;
  for (const RoleAssignment& o : overrides) {
    if (o.source.empty()) continue;
    const Role* role = overridden_role(o.target);
    if (role == nullptr) {
      warnings.push_back("the override for '" + o.target + "' is ignored: the route fills no such role");
      continue;
    }
    const bool taken = std::any_of(out.begin(), out.end(),
                                   [&](const Choice& c) { return c.role == role; });
    if (taken) continue;
    const std::string* key = series_named(names, o.source);
    if (key == nullptr) {
      warnings.push_back("the override for '" + o.target + "' is ignored: the capture has no channel '" +
                         o.source + "' with samples");
      continue;
    }
    Choice c;
    c.role = role;
    c.source.target = o.target;
    c.source.channel = o.source;
    read_series(capture, *key, c);
    if (o.unit && !o.unit->empty()) c.source.unit = o.unit;
    c.sign = known_column_sign(o.source);
    c.source.negated = c.sign < 0.0;
    out.push_back(std::move(c));
  }
  return out;
}

// The samples of [start, end] with times made relative to `start`.
std::vector<TimedSample> lap_window(std::span<const TimedSample> samples, std::int64_t start,
                                    std::int64_t end) {
  const auto lo = std::partition_point(
      samples.begin(), samples.end(), [&](const TimedSample& s) { return s.timestamp_ms < start; });
  auto hi = lo;
  while (hi != samples.end() && hi->timestamp_ms <= end) ++hi;
  std::vector<TimedSample> out;
  reserve_prefaulted(out, static_cast<std::size_t>(hi - lo));
  for (auto it = lo; it != hi; ++it) out.push_back({it->timestamp_ms - start, it->value});
  return out;
}

bool earlier_fix(const GPSPoint& a, const GPSPoint& b) { return a.timestamp_ms < b.timestamp_ms; }

// Why the capture may count a lap not valid, as far as its laps and fixes
// tell: a lap the recording does not cover whole, or a first or last lap far
// shorter than the others, is a partial lap; any other was marked by the
// logger or the app (a lap through the pit lane, as a rule).
std::string invalid_lap_reason(std::span<const Lap* const> laps, std::size_t k,
                               std::span<const GPSPoint> fixes) {
  const Lap& lap = *laps[k];
  if (!fixes.empty() && (fixes.front().timestamp_ms > lap.start_time_ms + kCoverSlackMs ||
                         fixes.back().timestamp_ms < lap.end_time_ms - kCoverSlackMs))
    return "partial lap: the recording does not cover it whole";
  if (k == 0 || k + 1 == laps.size()) {
    std::vector<std::int64_t> others;
    for (std::size_t i = 0; i < laps.size(); ++i) {
      if (i != k) others.push_back(laps[i]->time_ms);
    }
    if (!others.empty()) {
      const auto mid = others.begin() + static_cast<std::ptrdiff_t>(others.size() / 2);
      std::nth_element(others.begin(), mid, others.end());
      if (static_cast<double>(lap.time_ms) < kPartialShare * static_cast<double>(*mid))
        return "partial lap: far shorter than the others, begun before the recording or cut "
               "short by its end";
    }
  }
  return "the logger or app marked it (it enters or leaves the pit lane, as a rule)";
}

std::string diagnostic_text(const ApplyDiagnostic& d) {
  std::string why;
  if (const auto* u = std::get_if<ConversionFailure::UnitMismatch>(&d.failure.kind)) {
    why = "its unit '" + u->unit + "' is not one the role takes";
  } else if (std::holds_alternative<ConversionFailure::NoSamples>(d.failure.kind)) {
    why = "it has no samples in any lap";
  } else if (std::holds_alternative<ConversionFailure::GpsDerivedSource>(d.failure.kind)) {
    why = "it is derived from GPS";
  } else {
    why = "its origin cannot be told";
  }
  return d.target + " from '" + d.source + "' is not used: " + why;
}

// The series a role's channel was stored under by the standardisation.
std::vector<TimedSample>* standardised(ChannelLap& lap, const Role& role) {
  std::vector<std::string> names;
  for (const auto& [name, _] : lap.channels) names.push_back(name);
  const auto found = role.target == "speed"
                         ? std::optional<std::string>("speed")
                         : find_channel_for_standard_key(role.standard_key, names);
  if (!found) return nullptr;
  const auto it = lap.channels.find(*found);
  return it == lap.channels.end() ? nullptr : &it->second;
}

}  // namespace

LateralSignCheck lateral_sign_against_path(const LapTelemetryData& lap) {
  LateralSignCheck out;
  if (lap.t.size() != lap.d.size()) return out;
  const std::vector<double> path = gps_path_lateral_g(lap);
  std::vector<TelemetrySample> points;
  points.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    TelemetrySample p;
    if (i < lap.speed.size() && std::isfinite(lap.speed[i]) && lap.speed[i] >= 0.0)
      p.speed = lap.speed[i];
    if (i < lap.lat_g.size() && std::isfinite(lap.lat_g[i])) p.lat_g = lap.lat_g[i];
    p.timestamp_ms = lap.t[i] - lap.t[0];
    p.distance = lap.d[i];
    points.push_back(p);
  }
  for (const auto& c : detect_lateral_g_corners(points)) {
    double measured = 0.0, turning = 0.0;
    for (std::size_t k = c.entry; k <= c.exit; ++k) {
      if (k < lap.lat_g.size() && std::isfinite(lap.lat_g[k])) measured += lap.lat_g[k];
      if (std::isfinite(path[k])) turning += path[k];
    }
    if (std::fabs(measured) <= kDecided || std::fabs(turning) <= kDecided) continue;
    ++out.compared;
    if ((measured > 0.0) != (turning > 0.0)) ++out.disagreeing;
  }
  return out;
}

std::expected<CaptureAnalysisLaps, TelemetryError> analysis_laps_from_capture(
    const CaptureTelemetry& capture, std::span<const RoleAssignment> overrides) {
  std::vector<const Lap*> laps;
  for (const auto& l : capture.laps) {
    if (l.number != 0 && l.time_ms > 0 && l.end_time_ms >= l.start_time_ms) laps.push_back(&l);
  }
  if (laps.empty()) return std::unexpected(TelemetryError(AnalysisError::no_laps()));

  CaptureAnalysisLaps out;
  const ChannelNames names = channel_names(capture);

  // The host's names first; then, per role left, the catalogue and the known
  // columns; G derived from the GPS path stands in for a G channel the
  // capture lacks.
  std::vector<Choice> choices = override_choices(capture, overrides, names, out.warnings);
  ChannelSampleTable path_g;
  for (const Role& role : kRoles) {
    const bool overridden = std::any_of(choices.begin(), choices.end(),
                                        [&](const Choice& c) { return c.role == &role; });
    if (overridden) continue;
    if (auto c = capture_channel_for(capture, role, names)) {
      choices.push_back(std::move(*c));
      continue;
    }
    if (role.series != kLatG && role.series != kLonG) continue;
    if (path_g.empty())
      add_gps_acceleration_channels(capture.gps_points, path_g, FixSpeedUnit::Mps);
    const std::string_view name = role.series == kLatG ? kGpsLatAccChannel : kGpsLonAccChannel;
    const auto it = path_g.find(std::string(name));
    if (it == path_g.end() || it->second.empty()) continue;
    Choice c;
    c.role = &role;
    c.source = {std::string(role.target), std::string(name), "G", ChannelOrigin::GpsDerived, false};
    c.samples = &it->second;
    choices.push_back(std::move(c));
  }

  // Every lap's raw table of the chosen channels, then one standardisation
  // over all laps.
  std::vector<ChannelLap> raw(laps.size());
  std::vector<RoleAssignment> assignments;
  for (const auto& c : choices) {
    assignments.push_back({c.source.target, c.source.channel, c.source.unit});
    for (std::size_t k = 0; k < laps.size(); ++k) {
      auto window = lap_window(*c.samples, laps[k]->start_time_ms, laps[k]->end_time_ms);
      if (window.empty()) continue;
      raw[k].channels[c.source.channel] = std::move(window);
      if (c.source.unit) raw[k].channel_units[c.source.channel] = *c.source.unit;
    }
  }
  ApplyResult applied = apply_channel_assignments(std::move(raw), assignments);
  for (const auto& d : applied.diagnostics) out.warnings.push_back(diagnostic_text(d));

  // The capture's fixes in time order; recordings come sorted, so only an
  // out-of-order list pays for a sorted copy.
  std::vector<GPSPoint> sorted_copy;
  std::span<const GPSPoint> fixes(capture.gps_points);
  if (!std::is_sorted(fixes.begin(), fixes.end(), earlier_fix)) {
    sorted_copy.assign(fixes.begin(), fixes.end());
    std::stable_sort(sorted_copy.begin(), sorted_copy.end(), earlier_fix);
    fixes = sorted_copy;
  }
  std::vector<AnalysisStoredLap> stored;
  stored.reserve(laps.size());
  std::vector<std::vector<TimedSample>*> lap_series(choices.size());
  for (std::size_t k = 0; k < laps.size(); ++k) {
    const Lap& lap = *laps[k];
    AnalysisStoredLap s;
    s.number = lap.number;
    s.time_ms = lap.time_ms;
    s.start_ms = lap.start_time_ms;
    s.valid = lap.valid;
    s.timing_source = lap.timing_source;
    s.timing_resolution_ms = lap.timing_resolution_ms;
    for (std::size_t i = 0; i < choices.size(); ++i)
      lap_series[i] = standardised(applied.laps[k], *choices[i].role);
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const Choice& c = choices[i];
      const Role* role = c.role;
      std::vector<TimedSample>* series = lap_series[i];
      if (series == nullptr) continue;
      // Speed leaves the standardisation in mph; the stored record holds m/s.
      const double scale = role->series == kSpeedMps ? kMpsPerMph : c.sign;
      auto& dst = s.channels[role->series];
      // A series that no other role reads is taken over and scaled where it
      // lies; one that two roles read is copied.
      if (std::count(lap_series.begin(), lap_series.end(), series) == 1 && dst.empty()) {
        dst = std::move(*series);
        for (auto& smp : dst) smp.value = smp.value * scale;
      } else {
        dst.reserve(dst.size() + series->size());
        for (const auto& smp : *series) dst.push_back({smp.timestamp_ms, smp.value * scale});
      }
      if (role->series == kBrake) s.brake_unit = "%";
      if (role->series == kLatG) {
        s.g_channel_sources.lat_g = c.source.channel;
        s.g_channel_sources.lat_g_origin = c.source.origin;
      }
      if (role->series == kLonG) {
        s.g_channel_sources.lon_g = c.source.channel;
        s.g_channel_sources.lon_g_origin = c.source.origin;
      }
    }
    stored.push_back(std::move(s));
  }
  for (const auto& c : choices) {
    const bool used =
        std::any_of(applied.applied.begin(), applied.applied.end(),
                    [&](const RoleAssignment& a) { return a.target == c.source.target; });
    if (used) out.sources.push_back(c.source);
  }
  for (std::size_t r = 0; r < kRoles.size(); ++r) {
    const bool found = std::any_of(out.sources.begin(), out.sources.end(), [&](const auto& s) {
      return overridden_role(s.target) == &kRoles[r];
    });
    if (!found) out.warnings.emplace_back(kMissingRoleText[r]);
  }

  std::vector<std::int64_t> ends;
  ends.reserve(laps.size());
  for (const Lap* lap : laps) ends.push_back(lap->end_time_ms);
  out.laps = prepare_analysis_laps_on_capture_fixes(std::move(stored), fixes, ends);
  // The capture's first lap of each number.
  std::map<std::uint16_t, std::size_t> lap_of_number;
  for (std::size_t k = 0; k < laps.size(); ++k) lap_of_number.emplace(laps[k]->number, k);
  for (const auto& lap : out.laps) {
    const auto it = lap_of_number.find(lap.lap_number);
    out.lap_valid.push_back(it != lap_of_number.end() && laps[it->second]->valid);
    if (it != lap_of_number.end() && !laps[it->second]->valid) {
      const std::size_t k = it->second;
      out.warnings.push_back("lap " + std::to_string(lap.lap_number) + " is not valid: " +
                             invalid_lap_reason(laps, k, fixes));
    }
  }

  // A lateral G whose source convention is not known to the route can still
  // be checked against the turning of the GPS path.
  const auto lat = std::find_if(out.sources.begin(), out.sources.end(),
                                [](const CaptureRoleSource& s) { return s.target == "latG"; });
  if (lat != out.sources.end() && lat->origin != ChannelOrigin::GpsDerived) {
    for (const auto& lap : out.laps) {
      if (lap.channel_roles.lat_g != true) continue;
      const auto check = lateral_sign_against_path(lap);
      if (check.compared < kMinComparedCorners || check.disagreeing * 2 <= check.compared) continue;
      out.warnings.push_back(
          "lap " + std::to_string(lap.lap_number) + ": lateral G from '" + lat->channel +
          "' turns against the GPS path in " + std::to_string(check.disagreeing) + " of " +
          std::to_string(check.compared) + " corners; the analyses read right turns as positive");
    }
  }
  return out;
}

}  // namespace telemetry
