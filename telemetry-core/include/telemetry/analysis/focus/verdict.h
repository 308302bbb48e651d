// The before/after verdict of a focus: whether the focus metric's median
// moved by more than the noise and the measurement floor allow (location
// mode), or whether its current spread meets the target and got tighter or
// looser (repeatability mode); when the two sessions cannot be compared, too
// few laps were driven or the metric was not measured; which conditions cap
// the verdict's firmness; and how the secondary metric fared. Pure; never
// fails once the request has been read.
// The JSON schemas and codecs of these records: analysis/focus/verdict_json.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/focus/focus_records.h"

namespace telemetry {

struct CompareFocusRequest {
  std::uint8_t version = 0;
  std::optional<MetricDistribution> before;
  MetricDistribution after;
  FocusSpec spec;
  std::optional<ComparisonContext> baseline_context;
  std::optional<ComparisonContext> current_context;
  std::optional<BaselineLayout> baseline_layout;  // used when baseline_context is absent
  std::optional<MetricDistribution> secondary_before;
  std::optional<MetricDistribution> secondary_after;
  friend bool operator==(const CompareFocusRequest&, const CompareFocusRequest&) = default;
};

// Two distributions of one metric compared; numbers are absent where the
// outcome leaves them out.
struct DistributionComparison {
  std::optional<double> before_median;
  std::optional<double> after_median;
  std::optional<double> before_spread;
  std::optional<double> after_spread;
  std::optional<double> delta;
  std::optional<double> floor;
  std::optional<double> standard_error;
  FocusQuality quality = FocusQuality::Unavailable;
  std::optional<NotComparableReason> not_comparable_reason;
  FocusOutcome outcome = FocusOutcome::NotMeasurable;
  std::vector<OutcomeCap> capped_by;
  bool compared = false;
};

FocusContext focus_context(const std::optional<ComparisonContext>& baseline,
                           const std::optional<ComparisonContext>& current,
                           const std::optional<BaselineLayout>& baseline_layout,
                           FocusMetric metric);

// Two-sided p-value of Student's t with nu degrees of freedom; empty when t
// is not finite or nu is not a positive finite number.
std::optional<double> student_t_two_sided_p(double t, double nu);

// The before/after verdict. Two sessions whose layouts cannot be matched are
// not comparable: layout_changed when both sides' layouts are known and
// differ, context_missing when the current context is absent or the baseline
// has neither a context nor a baseline layout.
std::optional<FocusVerdict> compare_focus(const CompareFocusRequest& request);

// The verdict's JSON text, "null" when there is none, or the JSON reader's
// message unchanged when the text is not a valid request.
std::expected<std::string, std::string> compare_focus_json(std::string_view request);

}  // namespace telemetry
