#include "analysis/candidate_choice.h"

#include <cmath>

#include "util/unicode.h"

namespace telemetry {
namespace {

constexpr std::string_view kBrakeNames[] = {"brkp",      "brk",           "brake",
                                            "brake_pct", "brake_pressure", "brake_pressure_pct"};

std::string name_form(std::string_view name) { return unicode_lower(trim_unicode_whitespace(name)); }

bool assigned(const AssignmentList* assignments, std::string_view target) {
  if (assignments == nullptr) return false;
  const auto* source = assignments->find(target);
  return source != nullptr && *source && !(*source)->empty();
}

}  // namespace

std::optional<std::string> detect_brake_source(std::span<const MappingLap> laps, const AssignmentList* assignments) {
  if (assigned(assignments, "brake") || assigned(assignments, "brake pressure")) return std::nullopt;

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

}  // namespace telemetry
