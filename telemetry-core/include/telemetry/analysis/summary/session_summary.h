// The summary of one driving session, condensed from results other analyses
// already produced: lap-time figures, the loosest turn of the reference
// consistency, up to three ranked improvement opportunities, the verdict of
// the current focus, the next focus to practise, the optimal lap time and the
// distributions the next session keeps as its baseline. Reads no telemetry.
// The JSON schemas and codecs of these records: analysis/summary/session_summary_json.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/focus/focus_records.h"
#include "telemetry/analysis/focus/summary_members.h"
#include "telemetry/analysis/reference/reference_records.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/reference_comparison.h"

namespace telemetry {

// The focus the driver has currently set.
struct CurrentFocus {
  FocusSpec spec;
  std::optional<double> turn_ref;
  std::string label;
  std::optional<FocusPresetKey> preset_key;
  std::optional<std::string> baseline_telemetry_session_id;
  friend bool operator==(const CurrentFocus&, const CurrentFocus&) = default;
};

struct SessionSummaryRequest {
  FocusSessionMetrics metrics;
  LayoutScope layout_scope = LayoutScope::Layout;
  std::vector<ReferenceComparisonEntry> entries;
  std::optional<ReferenceConsistencyResult> reference_consistency;
  std::optional<OptimalLapReference> optimal;
  std::optional<CurrentFocus> current_focus;
  std::optional<MetricDistribution> baseline;
  std::optional<MetricDistribution> secondary_baseline;
  std::optional<ComparisonContext> baseline_context;
  std::optional<ComparisonContext> current_context;
  std::optional<BaselineLayout> baseline_layout;
  std::uint64_t sessions_on_current_focus = 0;
};

// A place where the driver lost time repeatedly, worth `gain_per_lap_ms`.
struct Opportunity {
  double turn_ref = 0.0;
  std::string label;
  InsightCategory category = InsightCategory::BrakingConsistency;
  InsightKind kind = InsightKind::BrakingPoint;
  double gain_per_lap_ms = 0.0;
  std::uint32_t supported_laps = 0;
  std::uint32_t usable_laps = 0;
  FocusQuality quality = FocusQuality::Measured;
  std::optional<double> metric_value;
  std::optional<double> metric_reference;
  std::optional<FocusSpec> focus_spec;
  friend bool operator==(const Opportunity&, const Opportunity&) = default;
};

struct SummaryLaps {
  std::uint64_t valid = 0;
  std::optional<double> best_ms;
  std::optional<double> median_ms;
  std::optional<double> spread_ms;
  std::uint64_t within_1pct_of_best = 0;
  friend bool operator==(const SummaryLaps&, const SummaryLaps&) = default;
};

struct LoosestTurn {
  double turn_ref = 0.0;
  std::string label;
  ReferenceMetricKey metric = ReferenceMetricKey::BrakeOn;
  friend bool operator==(const LoosestTurn&, const LoosestTurn&) = default;
};

struct SessionSummary {
  std::uint8_t version = 1;
  SummaryLaps laps;
  std::optional<LoosestTurn> loosest_turn;
  std::vector<Opportunity> opportunities;
  std::optional<FocusVerdict> focus_result;
  std::optional<NextFocus> next_focus;
  std::optional<std::int64_t> optimal_ms;
  std::vector<BaselineMetric> baseline_metrics;
};

// At most three opportunities, one per turn, best first.
std::vector<Opportunity> session_opportunities(const std::vector<ReferenceComparisonEntry>& entries,
                                               const FocusSessionMetrics& metrics);

// What to practise next, from the verdict of the current focus, the focus,
// this session's opportunities and the sessions already spent on the focus.
std::optional<NextFocus> next_focus(const std::optional<FocusVerdict>& verdict,
                                    const std::optional<CurrentFocus>& current,
                                    const std::vector<Opportunity>& opportunities,
                                    std::uint64_t sessions_on_focus);

SessionSummary build_session_summary(const SessionSummaryRequest& request);

// The fewest laps lending to an optimal (its `laps_analyzed`) that the
// summary shows: one lap alone is its own optimal, so a session where one
// lap lends shows none and says so.
inline constexpr std::size_t kLapsToShowOptimal = 2;

std::string write_session_summary(const SessionSummary& summary);

// The summary as compact JSON, or the JSON reader's message unchanged when
// the text is not a valid request.
std::expected<std::string, std::string> session_summary_json(std::string_view request_text);

}  // namespace telemetry
