/*
 * Decides from channel names which channels play which role and which the thinning retains. The
 * public functions differ in the channels they admit: each turns those into candidates, a
 * normalised key beside the given name, and hands them to role_search. Matching uses the key,
 * results carry the given name. The thinning runs the alias table first and then adds what
 * role_search finds, without repeats.
 */
#include "stored/roles.h"

#include <array>
#include <cmath>
#include <span>

#include "channels/catalogue.h"

namespace telemetry {

namespace {

struct Candidate {
  std::string key;
  // Points at a string owned by the caller, which must outlive the candidate; results copy the
  // string.
  const std::string* given;
};

using NameList = std::span<const std::string_view>;

// In role_search the two GPS lists are tried before the long lists below, so "GPS LatAcc" wins
// over "latg" although "latg" heads kLateralList.
constexpr std::string_view kLateralGpsList[] = {"gps latacc", "gps_latacc", "lat_accel_g"};
constexpr std::string_view kLongitudinalGpsList[] = {"gps lonacc", "gps_lonacc", "long_accel_g"};
constexpr std::string_view kLateralList[] = {"latg",
                                             "lateralg",
                                             "gps latacc",
                                             "gps_latacc",
                                             "lat_accel_g",
                                             "lata",
                                             "lateralacc",
                                             "acc_lat",
                                             "alat",
                                             "glat",
                                             "gy",
                                             "lateral g",
                                             "lateral acceleration",
                                             "latacc"};
constexpr std::string_view kLongitudinalList[] = {"longg",
                                                  "longitudinalg",
                                                  "gps lonacc",
                                                  "gps_lonacc",
                                                  "long_accel_g",
                                                  "inla",
                                                  "inlineacc",
                                                  "longitudinalacc",
                                                  "acc_long",
                                                  "lona",
                                                  "alon",
                                                  "glon",
                                                  "gx",
                                                  "longitudinal g",
                                                  "longitudinal acceleration",
                                                  "lonacc"};
constexpr std::string_view kSteeringList[] = {"steeringangle", "steering angle", "stan"};

constexpr std::string_view kBrakeOnly[] = {"brake"};
constexpr std::string_view kThrottleOnly[] = {"throttle"};
constexpr std::string_view kRpmList[] = {"rpm",    "engine rpm", "engine_rpm", "enginerpm",
                                         "engrpm", "fengrpm",    "rrpm"};
constexpr std::string_view kGearList[] = {"gear"};

// The fixed alias table of the thinning, in order.
const std::array<NameList, 14> kThinAliasTable = {{
    kSpeedChannelNames,
    kBrakeChannelNames,
    kThrottleChannelNames,
    kLateralGChannelNames,
    kLongitudinalGChannelNames,
    kLateralGpsList,
    kLongitudinalGpsList,
    kLateralList,
    kLongitudinalList,
    kBrakeOnly,
    kThrottleOnly,
    kSteeringList,
    kRpmList,
    kGearList,
}};

// First of names: the earliest name wins over the earliest candidate.
const Candidate* first_of(const std::vector<Candidate>& candidates, NameList names) {
  // The order of these loops is the preference rule: swapped, the channel order would decide. With
  // equal keys, as for "Speed" and "speed ", the first channel wins.
  for (auto name : names)
    for (const auto& c : candidates)
      if (c.key == name) return &c;
  return nullptr;
}

const Candidate* keyed(const std::vector<Candidate>& candidates, std::string_view key) {
  for (const auto& c : candidates)
    if (c.key == key) return &c;
  return nullptr;
}

// Returns at most one entry per role, in the order of the enum, and leaves out a role that no
// candidate fills.
std::vector<RoleChannel> role_search(const std::vector<Candidate>& candidates) {
  std::vector<RoleChannel> out;
  auto add = [&](RetainedRole role, const Candidate* c) {
    if (c) out.push_back({role, *c->given});
  };
  const Candidate* speed = first_of(candidates, kSpeedChannelNames);
  // A fallback, used only when none of the listed speed names is present: "Speed" wins over
  // "speed_mps" even when it comes second.
  if (!speed) speed = keyed(candidates, "speed_mps");
  add(RetainedRole::Speed, speed);

  // Three steps, each tried only if the one before found nothing: the exact key "lat_g", the GPS
  // names, then the long list. The longitudinal role goes the same way.
  const Candidate* lateral = keyed(candidates, "lat_g");
  if (!lateral) lateral = first_of(candidates, kLateralGpsList);
  if (!lateral) lateral = first_of(candidates, kLateralList);
  add(RetainedRole::LateralG, lateral);

  const Candidate* longitudinal = keyed(candidates, "lon_g");
  if (!longitudinal) longitudinal = first_of(candidates, kLongitudinalGpsList);
  if (!longitudinal) longitudinal = first_of(candidates, kLongitudinalList);
  add(RetainedRole::LongitudinalG, longitudinal);

  const Candidate* steering = first_of(candidates, kSteeringList);
  // Only when no listed name matches is the channel catalogue asked, in channel order, and the
  // first alias of "steering" is taken.
  if (!steering) {
    for (const auto& c : candidates) {
      const StandardChannel* standard = standard_channel_for_alias(c.key);
      if (standard && standard->key == "steering") {
        steering = &c;
        break;
      }
    }
  }
  add(RetainedRole::Steering, steering);

  std::vector<std::string> names;
  names.reserve(candidates.size());
  // The catalogue search gets the given names, not the normalised keys, so what it finds can go
  // into the result as it is.
  for (const auto& c : candidates) names.push_back(*c.given);
  if (auto yaw = find_channel_for_standard_key("yaw_rate", names))
    out.push_back({RetainedRole::YawRate, *yaw});
  return out;
}

// Keeps the channel order, which settles ties between equal keys. The candidates point into
// `channels`, so that vector must stay alive and unchanged while they are used.
std::vector<Candidate> candidates_of(const std::vector<StoredChannel>& channels,
                                     bool (*offered)(const StoredChannel&)) {
  std::vector<Candidate> out;
  for (const auto& c : channels)
    if (offered(c)) out.push_back({normalize_channel_name(c.name), &c.name});
  return out;
}

}  // namespace

std::vector<RoleChannel> find_role_channels(std::string_view name) {
  // A named copy, because the candidate holds a pointer to a std::string and the argument is only
  // a view. It lives until role_search has copied the name.
  const std::string given(name);
  return role_search({Candidate{normalize_channel_name(name), &given}});
}

std::vector<RoleChannel> find_role_channels_in_session(const std::vector<StoredChannel>& channels) {
  return role_search(candidates_of(channels, [](const StoredChannel& c) {
    for (const auto& s : c.samples)
      if (std::isfinite(s.timestamp_ms) && std::isfinite(s.value)) return true;
    return false;
  }));
}

std::vector<RoleChannel> find_role_channels_in_stored(const std::vector<StoredChannel>& channels) {
  return role_search(
      candidates_of(channels, [](const StoredChannel& c) { return !c.samples.empty(); }));
}

// A null pointer gives an empty list, the same as no channels.
std::vector<std::string> find_role_channels_for_thin(const std::vector<StoredChannel>* channels) {
  std::vector<std::string> retained;
  if (!channels) return retained;
  std::vector<Candidate> candidates;
  for (const auto& c : *channels) {
    if (c.samples.empty()) continue;
    std::string key = normalize_channel_name(c.name);
    bool seen = false;
    // Of channels with the same normalised key only the first with samples becomes a candidate, so
    // a later twin is never retained under its own spelling.
    for (const auto& k : candidates) seen = seen || k.key == key;
    if (!seen) candidates.push_back({std::move(key), &c.name});
  }
  auto retain = [&](const std::string& name) {
    // Lists overlap and role_search finds many of the same channels again, so a name is added once
    // and keeps its first place.
    for (const auto& r : retained)
      if (r == name) return;
    retained.push_back(name);
  };
  // Each list adds its own best match, so one quantity can retain two channels: "latg" comes from
  // the lateral G names and "GPS LatAcc" from the GPS list after it, although role_search would
  // choose only the second.
  for (const auto& list : kThinAliasTable)
    if (const Candidate* c = first_of(candidates, list)) retain(*c->given);
  for (const auto& role : role_search(candidates)) retain(role.name);
  return retained;
}

}  // namespace telemetry
