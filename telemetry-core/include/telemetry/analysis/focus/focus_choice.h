// Turning a driver's choice (a coaching focus preset, a coaching focus kind
// suggested for a corner, or a coaching insight) into a measurable focus
// specification, or the reason it cannot be measured (self rated, needs a
// turn, not mapped). Pure; never fails once the request has been read.
// The JSON schemas and codecs of these records: analysis/focus/focus_choice_json.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/analysis/focus/focus_records.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/coaching_focus.h"

namespace telemetry {

struct FocusSpecRequest {
  std::uint8_t version = 0;
  std::optional<FocusPresetKey> preset_key;
  std::optional<CoachingFocusKind> coaching_focus;
  std::optional<InsightCategory> insight;
  std::optional<double> turn_ref;
  std::optional<FocusSpec> opportunity;      // only its metric and direction are used
  std::optional<double> reference_offset_m;  // its sign gives an insight focus its direction
  std::optional<MetricDistribution> brake_on;
  friend bool operator==(const FocusSpecRequest&, const FocusSpecRequest&) = default;
};

FocusSpecResult choose_focus_spec(const FocusSpecRequest& request);

// The result as {"spec":…,"not_measured":…}, or the JSON reader's message
// unchanged when the text is not a valid request.
std::expected<std::string, std::string> focus_spec_json(std::string_view request);

}  // namespace telemetry
