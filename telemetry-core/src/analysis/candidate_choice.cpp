/*
 * Finds which raw channel holds the brake, then sorts the sources that role assignments claim into
 * those each lap can serve and those it cannot. Detection compares names in a normalised form but
 * hands back the spelling found in the data, which the claiming step adds to its source list. An
 * explicit brake assignment switches detection off, so the claiming step tests for one again
 * before it reports that no brake source exists.
 */
#include "analysis/candidate_choice.h"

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

// A null list, a missing target, a null source and an empty source all count as unassigned.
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
  // Alias order outranks lap order here: "brk" in the last lap beats "brake" in the first.
  for (const std::string_view form : kBrakeNames) {
    if (const std::string* name = written.find(form)) return *name;
  }

  // Among points the earliest match wins, and alias order only ranks channels within one point. A
  // finite brake value in an early point therefore beats a "brk" channel in a later one.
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
    // Detection also returns nothing when a brake role is assigned, so a missing result alone does
    // not prove that there is no source.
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
      // Served lists hold the lap's own key, unserved lists the source as requested, so two
      // spellings of one channel give one served entry but two unserved ones.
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
