#include "telemetry/analysis/capture_laps/capture_laps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "channels/apply.h"
#include "channels/catalogue.h"
#include "gps/gps_channels.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/analysis/corners/lateral_g.h"
#include "telemetry/capture/analysis_laps/analysis_laps.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/math/units.h"

namespace telemetry {

namespace {

// A summed G of this size or less counts as having no sign, so a corner where the sums cancel out
// is not compared.
constexpr double kDecided = 1e-9;
// A sign is only called reversed over a few corners, never on one or two.
constexpr std::size_t kMinComparedCorners = 3;

// One role of the stored lap record: the target the standardisation knows it
// by, the catalogue key whose aliases name it, and the stored series it fills.
struct Role {
  std::string_view target;
  std::string_view standard_key;
  AnalysisChannel series;
};
// The order here is also the order of the choices and of the reported sources. The targets must be
// distinct, since later steps find a role again by its target.
constexpr std::array<Role, 7> kRoles{{
    {"speed", "speed", kSpeedMps},
    {"brake", "brake", kBrake},
    {"throttle", "throttle", kThrottle},
    {"latG", "lateral_g", kLatG},
    {"longG", "longitudinal_g", kLonG},
    {"steeringAngle", "steering", kSteering},
    {"yawRate", "yaw_rate", kYawRate},
}};

// Export columns the catalogue does not list, with the sign that turns them
// to the analyses' convention (right turns and acceleration positive).
// RaceChrono's exports count lateral acceleration positive in left turns.
struct KnownColumn {
  // Compared with the result of normalize_channel_name, so it must be written exactly as that
  // function returns it.
  std::string_view name;  // plain form
  std::string_view target;
  double sign;
};
constexpr std::array<KnownColumn, 2> kKnownColumns{{
    {"lateral_acc", "latG", -1.0},
    {"longitudinal_acc", "longG", 1.0},
}};

// The channel picked for a role. `samples` is borrowed from the capture or from the table of
// path-derived G, so both must outlive the choice. `sign` is applied only after the
// standardisation, when the stored lap is filled.
struct Choice {
  CaptureRoleSource source;
  const std::vector<TimedSample>* samples = nullptr;
  double sign = 1.0;
};

std::optional<std::string> unit_of(const CaptureTelemetry& capture, const std::string& name) {
  const auto header = find_capture_channel(capture, name, name);
  if (!header || !header->unit) return std::nullopt;
  return header->unit;
}

// An origin recorded in the capture wins over what the name suggests. Without one, a GPS
// acceleration name gives GpsDerived, an ambiguous one Unknown, and other names count as Measured.
ChannelOrigin origin_of(const CaptureTelemetry& capture, const std::string& name) {
  const auto it = capture.channel_origins.find(name);
  if (it != capture.channel_origins.end()) return it->second;
  if (is_gps_acceleration_channel(name)) return ChannelOrigin::GpsDerived;
  if (is_ambiguous_accel_channel(name)) return ChannelOrigin::Unknown;
  return ChannelOrigin::Measured;
}

// The capture channel that serves one role: the catalogue's choice among the
// channels with samples, else a known export column.
std::optional<Choice> capture_channel_for(const CaptureTelemetry& capture, const Role& role,
                                          std::span<const std::string> names) {
  Choice c;
  c.source.target = std::string(role.target);
  if (auto found = find_channel_for_standard_key(role.standard_key, names)) {
    c.source.channel = std::move(*found);
  } else {
    // Reached only when the catalogue knows none of the names, so a catalogue match keeps its sign
    // of 1.0 even if a known export column is present too.
    const auto known = std::find_if(kKnownColumns.begin(), kKnownColumns.end(), [&](const auto& k) {
      if (k.target != role.target) return false;
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& n) { return normalize_channel_name(n) == k.name; });
    });
    if (known == kKnownColumns.end()) return std::nullopt;
    // Stores the name as the capture spells it, not the plain form, because it is the key for the
    // lookups below. If several names share the plain form, the last one is kept.
    for (const auto& n : names) {
      if (normalize_channel_name(n) == known->name) c.source.channel = n;
    }
    c.sign = known->sign;
    c.source.negated = known->sign < 0.0;
  }
  // `names` holds keys of channel_series only, so at() finds the entry. The pointer refers to the
  // capture's own samples and nothing is copied.
  c.samples = &capture.channel_series.at(c.source.channel);
  c.source.unit = unit_of(capture, c.source.channel);
  c.source.origin = origin_of(capture, c.source.channel);
  return c;
}

// The samples of [start, end] with times made relative to `start`.
std::vector<TimedSample> lap_window(std::span<const TimedSample> samples, std::int64_t start,
                                    std::int64_t end) {
  // The binary search needs samples in time order. Both ends of the window are included: for start
  // 1000 and end 1300, samples at 900, 1000, 1300 and 1400 give times 0 and 300, and a sample on a
  // border shared by two laps goes to both.
  const auto lo = std::partition_point(
      samples.begin(), samples.end(), [&](const TimedSample& s) { return s.timestamp_ms < start; });
  std::vector<TimedSample> out;
  for (auto it = lo; it != samples.end() && it->timestamp_ms <= end; ++it) {
    out.push_back({it->timestamp_ms - start, it->value});
  }
  return out;
}

std::vector<GPSPoint> lap_fixes(std::span<const GPSPoint> fixes, std::int64_t start,
                                std::int64_t end) {
  std::vector<GPSPoint> out;
  // Looks at each fix, so unlike lap_window it does not need them in time order. The sort
  // afterwards is stable and keeps the capture's order for fixes of equal time.
  for (const auto& f : fixes) {
    if (f.timestamp_ms < start || f.timestamp_ms > end) continue;
    GPSPoint p = f;
    p.timestamp_ms -= start;
    out.push_back(p);
  }
  std::stable_sort(out.begin(), out.end(), [](const GPSPoint& a, const GPSPoint& b) {
    return a.timestamp_ms < b.timestamp_ms;
  });
  return out;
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
const std::vector<TimedSample>* standardised(const ChannelLap& lap, const Role& role) {
  // Speed is looked up under the fixed name "speed", while other roles are found again through the
  // catalogue among this lap's channels. The result points into `lap` and is null when the lap has
  // no such series.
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
  // The loop below reads both arrays at the same index, so laps whose times and distances do not
  // pair up are not compared.
  if (lap.t.size() != lap.d.size()) return out;
  const std::vector<double> path = gps_path_lateral_g(lap);
  std::vector<TelemetrySample> points;
  points.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    TelemetrySample p;
    // A speed that is negative or not finite leaves the point's default in place, and so does a
    // lateral G that is not finite, which keeps the point count equal to the path's.
    if (i < lap.speed.size() && std::isfinite(lap.speed[i]) && lap.speed[i] >= 0.0)
      p.speed = lap.speed[i];
    if (i < lap.lat_g.size() && std::isfinite(lap.lat_g[i])) p.lat_g = lap.lat_g[i];
    p.timestamp_ms = lap.t[i] - lap.t[0];
    p.distance = lap.d[i];
    points.push_back(p);
  }
  // The corners come from the lap's own lateral G, and both signals are then summed over the same
  // samples, exit included. A measured sum of -12 against a path sum of +11 counts as one
  // disagreeing corner.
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
    const CaptureTelemetry& capture) {
  std::vector<const Lap*> laps;
  for (const auto& l : capture.laps) {
    // Lap number 0, laps without a time and laps that end before they start are left out. The
    // pointers refer to the capture, which must stay in place while they are used.
    if (l.number != 0 && l.time_ms > 0 && l.end_time_ms >= l.start_time_ms) laps.push_back(&l);
  }
  if (laps.empty()) return std::unexpected(TelemetryError(AnalysisError::no_laps()));

  CaptureAnalysisLaps out;
  std::vector<std::string> names;
  for (const auto& [name, samples] : capture.channel_series) {
    if (!samples.empty()) names.push_back(name);
  }

  // G derived from the GPS path stands in for a G channel the capture lacks.
  ChannelSampleTable path_g;
  std::vector<Choice> choices;
  for (const Role& role : kRoles) {
    if (auto c = capture_channel_for(capture, role, names)) {
      choices.push_back(std::move(*c));
      continue;
    }
    if (role.series != kLatG && role.series != kLonG) continue;
    // Filled when a G role first needs it; the second G role then reuses the table.
    if (path_g.empty()) {
      DistanceCarry carry;
      add_derived_gps_channels(capture.gps_points, carry, path_g, FixSpeedUnit::Mps);
    }
    const std::string_view name = role.series == kLatG ? kGpsLatAccChannel : kGpsLonAccChannel;
    const auto it = path_g.find(std::string(name));
    if (it == path_g.end() || it->second.empty()) continue;
    Choice c;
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
      // A lap without samples of this channel gets no entry at all, where an empty series would
      // look like a present channel.
      if (window.empty()) continue;
      raw[k].channels[c.source.channel] = std::move(window);
      if (c.source.unit) raw[k].channel_units[c.source.channel] = *c.source.unit;
    }
  }
  // Given as one call for the whole set of laps, with applied.laps[k] read below as the result for
  // laps[k].
  const ApplyResult applied = apply_channel_assignments(raw, assignments);
  for (const auto& d : applied.diagnostics) out.warnings.push_back(diagnostic_text(d));

  std::vector<AnalysisStoredLap> stored;
  for (std::size_t k = 0; k < laps.size(); ++k) {
    const Lap& lap = *laps[k];
    AnalysisStoredLap s;
    s.number = lap.number;
    s.time_ms = lap.time_ms;
    s.start_ms = lap.start_time_ms;
    // Invalid laps are kept and marked, not dropped.
    s.valid = lap.valid;
    s.timing_source = lap.timing_source;
    s.timing_resolution_ms = lap.timing_resolution_ms;
    s.fixes = lap_fixes(capture.gps_points, lap.start_time_ms, lap.end_time_ms);
    for (const auto& c : choices) {
      // Each choice took its target from kRoles, so the search finds a role and the dereference
      // below holds.
      const auto role = std::find_if(kRoles.begin(), kRoles.end(),
                                     [&](const Role& r) { return r.target == c.source.target; });
      const auto* series = standardised(applied.laps[k], *role);
      if (series == nullptr) continue;
      // Speed leaves the standardisation in mph; the stored record holds m/s.
      const double scale = role->series == kSpeedMps ? kMpsPerMph : c.sign;
      auto& dst = s.channels[role->series];
      for (const auto& smp : *series) dst.push_back({smp.timestamp_ms, smp.value * scale});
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
  // A role is reported as a source only if the standardisation applied it. A channel refused
  // there, for instance over its unit, shows up in the warnings instead.
  for (const auto& c : choices) {
    const bool used =
        std::any_of(applied.applied.begin(), applied.applied.end(),
                    [&](const RoleAssignment& a) { return a.target == c.source.target; });
    if (used) out.sources.push_back(c.source);
  }

  out.laps = prepare_analysis_laps(std::span<const AnalysisStoredLap>(stored), std::nullopt);
  for (const auto& lap : out.laps) {
    // Matched by lap number and not by index, so lap_valid lines up with out.laps and not with the
    // capture's list.
    const auto it = std::find_if(laps.begin(), laps.end(),
                                 [&](const Lap* l) { return l->number == lap.lap_number; });
    out.lap_valid.push_back(it != laps.end() && (*it)->valid);
  }

  // A lateral G whose source convention is not known to the route can still
  // be checked against the turning of the GPS path.
  const auto lat = std::find_if(out.sources.begin(), out.sources.end(),
                                [](const CaptureRoleSource& s) { return s.target == "latG"; });
  // G derived from the path is left out, as it would only be compared with its own source.
  if (lat != out.sources.end() && lat->origin != ChannelOrigin::GpsDerived) {
    for (const auto& lap : out.laps) {
      if (lap.channel_roles.lat_g != true) continue;
      const auto check = lateral_sign_against_path(lap);
      // Needs at least three compared corners and strictly more than half against the path: 2 of 4
      // stays silent, 3 of 4 warns.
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
