// Where along a turn the driver's apex lies compared with the turn's own
// geometry (`ApexTiming`): the record and its JSON form. The line profile
// and projection that produce it belong beside it.
// The JSON schemas and codecs of these records: records/segments/apex_timing_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace telemetry {

enum class ApexClass : std::uint8_t { Early, Mid, Late, Held, Unclear };

struct ApexTiming {
  std::optional<double> fraction;             // share of the heading change done at the apex, 0..1
  std::optional<double> distance_from_mid_m;  // from the half-heading point; negative before it
  ApexClass apex_class = ApexClass::Unclear;  // JSON key "class"
  friend bool operator==(const ApexTiming&, const ApexTiming&) = default;
};

}  // namespace telemetry
