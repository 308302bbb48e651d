/*
 * Keeps two fixed tables, the targets a source can be assigned to and the narrower set of roles
 * that can be converted, and finds entries in them by exact key. Around the tables sit helpers
 * without state of their own: unit conversion for speeds, mapping between session-wide banded
 * times and lap-relative times, and the building of role entries, diagnostics and assignment
 * pairs. A sample's lap is encoded in its banded time, so splitting a session means rounding to
 * the nearest band and subtracting it. Assignment pairs are filtered against the tables first and
 * then ordered, since brake pressure has to be processed after brake.
 */
#include "telemetry/analysis/channel_assignment.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "channels/catalogue.h"
#include "telemetry/math/units.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

// Every target's aliases back to back, in table order; each target views its slice.
constexpr std::array<std::string_view, 18> kAliases = {
    "speed",          "throttle",      "Throttle",       "brake", "Brake",
    "latG",           "longG",         "gear",           "rpm",   "heading",
    "Heading",        "steeringAngle", "Steering Angle", "STAN",  "brake pressure",
    "Brake pressure", "BRAKE_PRESS",   "yawRate"};

// Offsets are positions in kAliases, so inserting an alias shifts the slice of every target after
// it. For example aliases(11, 3) views "steeringAngle", "Steering Angle" and "STAN".
constexpr std::span<const std::string_view> aliases(std::size_t first, std::size_t count) {
  return std::span<const std::string_view>(kAliases).subspan(first, count);
}

// The last field is empty for heading and brake pressure, which have no point field of their own
// here.
const std::array<AssignableTarget, 11> kTargets = {{
    {"speed", aliases(0, 1), "speed"},
    {"throttle", aliases(1, 2), "throttle"},
    {"brake", aliases(3, 2), "brake"},
    {"latG", aliases(5, 1), "lateralG"},
    {"longG", aliases(6, 1), "longitudinalG"},
    {"gear", aliases(7, 1), "gear"},
    {"rpm", aliases(8, 1), "rpm"},
    {"heading", aliases(9, 2), std::nullopt},
    {"steeringAngle", aliases(11, 3), "steeringAngle"},
    {"brake pressure", aliases(14, 3), std::nullopt},
    {"yawRate", aliases(17, 1), "yawRate"},
}};

constexpr std::array<ChannelKind, 1> kRpmKinds = {ChannelKind::Rpm};
constexpr std::array<ChannelKind, 1> kGearKinds = {ChannelKind::Gear};
constexpr std::array<ChannelKind, 1> kLateralKinds = {ChannelKind::LateralG};
constexpr std::array<ChannelKind, 1> kLongitudinalKinds = {ChannelKind::LongitudinalG};
// The conversion in channel_roles.cpp does not walk this list for the target "brake"; it picks the
// kind from the unit and the samples.
constexpr std::array<ChannelKind, 3> kBrakeKinds = {ChannelKind::Brake, ChannelKind::BrakePressure,
                                                    ChannelKind::BrakeSwitch};
constexpr std::array<ChannelKind, 1> kBrakePressureKinds = {ChannelKind::BrakePressure};
constexpr std::array<ChannelKind, 1> kYawRateKinds = {ChannelKind::YawRate};
constexpr std::array<ChannelKind, 1> kThrottleKinds = {ChannelKind::Throttle};
constexpr std::array<ChannelKind, 1> kSteeringKinds = {ChannelKind::Steering};

// Speed and heading are targets without a role. Brake pressure shares the point field "brake", so
// both roles compete for the same entry in a lap.
const std::array<AssignableRole, 9> kRoles = {{
    {"rpm", kRpmKinds, "rpm"},
    {"gear", kGearKinds, "gear"},
    {"latG", kLateralKinds, "lateralG"},
    {"longG", kLongitudinalKinds, "longitudinalG"},
    {"brake", kBrakeKinds, "brake"},
    {"brake pressure", kBrakePressureKinds, "brake"},
    {"yawRate", kYawRateKinds, "yawRate"},
    {"throttle", kThrottleKinds, "throttle"},
    {"steeringAngle", kSteeringKinds, "steeringAngle"},
}};

constexpr double kMetresPerSecondPerKnot = 0.514444;
constexpr double kMetresPerSecondPerKmh = 0.2777777777777778;

}  // namespace

std::span<const AssignableTarget> assignable_targets() { return kTargets; }

// The match is case-sensitive and ignores aliases: "Throttle" gives null. The pointer refers to
// the static table and must not be freed.
const AssignableTarget* assignable_target(std::string_view key) {
  for (const auto& t : kTargets)
    if (t.key == key) return &t;
  return nullptr;
}

const AssignableRole* parse_assignable_role(std::string_view key) {
  for (const auto& r : kRoles)
    if (r.key == key) return &r;
  return nullptr;
}

// For keys already known to be roles. An unknown key ends the process in fatal_stop, so the
// dereference below is not reached with null.
const AssignableRole& required_assignable_role(std::string_view key) {
  const AssignableRole* role = parse_assignable_role(key);
  if (!role) fatal_stop("an assignable role");
  return *role;
}

std::span<const std::string_view> all_target_aliases() { return kAliases; }

std::span<const std::string_view> standard_aliases(std::string_view standard_key) {
  const StandardChannel* entry = standard_channel(standard_key);
  if (!entry) return {};
  return entry->aliases;
}

// Walks the codes from zero and compares names exactly, which relies on the kinds being numbered
// without gaps up to kChannelKindCount.
std::optional<ChannelKind> channel_kind_from_key(std::string_view key) {
  for (std::size_t code = 0; code < kChannelKindCount; ++code) {
    const auto kind = static_cast<ChannelKind>(code);
    if (channel_kind_name(kind) == key) return kind;
  }
  return std::nullopt;
}

ChannelKind required_channel_kind(std::string_view key) {
  const auto kind = channel_kind_from_key(key);
  if (!kind) fatal_stop("an assignable kind");
  return *kind;
}

// The results are views of string literals, so they stay valid after the local string is gone. An
// unknown unit gives the same empty result as no unit.
std::optional<std::string_view> canonical_speed_unit(std::optional<std::string_view> unit) {
  if (!unit) return std::nullopt;
  const std::string u = unicode_lower(trim_unicode_whitespace(*unit));
  if (u == "kn" || u == "kts" || u == "knot" || u == "knots") return "knots";
  if (u == "m/s" || u == "mps") return "m/s";
  if (u == "kmh" || u == "kph" || u == "km/h") return "km/h";
  if (u == "mph") return "mph";
  return std::nullopt;
}

// Expects the spellings canonical_speed_unit returns. Values pass through metres per second: 100
// km/h becomes 27.78 m/s and then about 62.14 mph. Any other unit, "mph" included, returns the
// value unchanged.
double speed_value_to_mph(double value, std::string_view canonical_unit) {
  if (canonical_unit == "m/s") return value / kMpsPerMph;
  if (canonical_unit == "km/h") return value * kMetresPerSecondPerKmh / kMpsPerMph;
  if (canonical_unit == "knots") return value * kMetresPerSecondPerKnot / kMpsPerMph;
  return value;
}

std::optional<RoleSample> speed_sample_to_mps(const RoleSample& sample,
                                              std::string_view channel_name,
                                              std::optional<std::string_view> unit) {
  if (!std::isfinite(sample.time) || !std::isfinite(sample.value)) return std::nullopt;
  // Scaling applies to the channel "speed_mps" alone. The unit is compared exactly below, so
  // "KM/H" keeps the factor 1.
  if (channel_name != "speed_mps" || !unit) return sample;
  double factor = 1.0;
  if (*unit == "knots") {
    factor = kMetresPerSecondPerKnot;
  } else if (*unit == "km/h") {
    factor = kMetresPerSecondPerKmh;
  } else if (*unit == "mph") {
    factor = kMpsPerMph;
  }
  return RoleSample{sample.time, sample.value * factor};
}

bool is_plausible_rpm(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return false;
  // Rounds half up before the range check: 25000.4 becomes 25000 and passes, 25000.5 becomes 25001
  // and fails, -0.4 becomes 0 and passes.
  const double r = std::floor(*value + 0.5);
  return r >= 0.0 && r <= 25000.0;
}

std::optional<std::uint64_t> lap_of_banded_time(double banded_time) {
  // Takes the nearest band, so a time slightly before its lap's start still belongs to it. With a
  // band of 1e9, 1.6e9 gives floor(2.1) = 2 and -0.4e9 gives floor(0.1) = 0.
  const double lap = std::floor(banded_time / kLapBand + 0.5);
  if (std::isnan(lap) || lap < 0.0) return std::nullopt;
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such values, infinity
  // included, are clamped first.
  if (lap >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(lap);
}

// The result can be negative: 1.6e9 rebased to lap 2 is -0.4e9.
RoleSample rebase_lap_coded_time(const TimedSample& banded, std::uint64_t lap) {
  return RoleSample{static_cast<double>(banded.timestamp_ms) - static_cast<double>(lap) * kLapBand,
                    banded.value};
}

std::vector<std::vector<RoleSample>> split_lap_banded_samples(std::span<const TimedSample> banded,
                                                              std::size_t lap_count) {
  std::vector<std::vector<RoleSample>> laps(lap_count);
  for (const auto& s : banded) {
    const auto lap = lap_of_banded_time(static_cast<double>(s.timestamp_ms));
    // Samples before lap 0 or past the last lap are dropped. The check also keeps the index below
    // within bounds.
    if (!lap || *lap >= lap_count) continue;
    laps[static_cast<std::size_t>(*lap)].push_back(rebase_lap_coded_time(s, *lap));
  }
  return laps;
}

// An existing entry keeps its key and position; a new one is appended with the key it carries, so
// entry.key should equal key.
void upsert_role_entry(std::vector<RoleEntry>& entries, std::string_view key, RoleEntry entry) {
  for (auto& e : entries) {
    if (e.key == key) {
      e.target = std::move(entry.target);
      e.samples = std::move(entry.samples);
      e.unit = std::move(entry.unit);
      return;
    }
  }
  entries.push_back(std::move(entry));
}

std::optional<std::string> role_entry_unit(const ConvertedChannel* result) {
  if (!result) return std::nullopt;
  // Percent samples take precedence over the plain samples wherever a series is chosen, so the
  // unit has to follow them.
  if (result->percent_samples) return std::string("%");
  return result->unit;
}

RoleDiagnostic diagnostic_for_failure(std::string_view target, std::string_view source,
                                      const ConversionFailure& failure) {
  RoleDiagnostic d{std::string(target), std::string(source), std::nullopt,
                   std::string(failure.code())};
  // Other failures leave the detail empty and are told apart by their code.
  if (const auto* mismatch = failure.as<ConversionFailure::UnitMismatch>())
    d.detail = mismatch->unit;
  return d;
}

RoleDiagnostic diagnostic_with_code(std::string_view target, std::string_view source,
                                    std::string_view code) {
  return RoleDiagnostic{std::string(target), std::string(source), std::nullopt, std::string(code)};
}

std::optional<ExplicitAssignment> explicit_assignment(std::string_view target,
                                                      std::optional<std::string_view> source) {
  // Only an empty source is refused; a single space passes.
  if (!source || source->empty() || !parse_assignable_role(target)) return std::nullopt;
  return ExplicitAssignment{std::string(target), std::string(*source)};
}

std::optional<ExplicitAssignment> assignable_role_pair(const RolePair& pair) {
  // Checks targets rather than roles, so speed and heading pass here but not in
  // explicit_assignment.
  if (!pair.source || pair.source->empty() || !assignable_target(pair.target)) return std::nullopt;
  return ExplicitAssignment{pair.target, *pair.source};
}

std::optional<ExplicitAssignment> first_assignable_override(std::span<const RolePair> assignments) {
  for (const auto& a : assignments)
    if (auto pair = assignable_role_pair(a)) return pair;
  return std::nullopt;
}

void order_explicit_assignments(std::vector<ExplicitAssignment>& assignments) {
  // Brake pressure goes last because it may fill a lap's "brake" entry only where brake left no
  // samples, which is known once brake is recorded. The stable partition keeps the given order
  // within both groups.
  std::stable_partition(assignments.begin(), assignments.end(),
                        [](const ExplicitAssignment& a) { return a.first != "brake pressure"; });
}

bool brake_named_channels(std::string_view name, std::span<const std::string> standard_names) {
  return is_brake_channel_name(name, standard_names);
}

}  // namespace telemetry
