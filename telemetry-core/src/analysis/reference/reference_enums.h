// The enumerations of the reference consistency results that cross the JSON
// boundary as texts, with their member writers.
#pragma once

#include <cstdint>
#include <optional>

#include "json/enum_members.h"
#include "json/schema.h"

namespace telemetry {

enum class OffsetFrame : std::uint8_t { Layout, Linear };
// The event search sets SearchEdge when an event falls on the edge of its window or of the lap,
// where the true point may lie outside, and NoChannelCoverage when a metric has no input channel
// or the channel has a gap in the window. An event that was looked for and is absent carries no
// exclusion.
enum class MetricExclusion : std::uint8_t { InputMismatch, NoChannelCoverage, SearchEdge, LapNotResolvable };
enum class MarkerUnavailableReason : std::uint8_t { LayoutUnmatched };
// For one lap's metric, G computed here from speed gives DerivedSpeed whatever the logger says of
// the channel; otherwise an IMU origin gives Measured and another known origin DerivedGps.
enum class GSource : std::uint8_t { Measured, DerivedSpeed, DerivedGps, Mixed };
enum class ReferenceAnchor : std::uint8_t { OfficialApex, WindowMidpoint, ReferenceApex };
enum class ReferenceVerdictKind : std::uint8_t { FirmUp, Repeatable, Insufficient };
enum class ReferenceTurnProvenance : std::uint8_t { Explicit, Detected };
enum class ReferenceMetricStatus : std::uint8_t {
  NotResolvable,
  Absent,
  Mixed,
  InsufficientLaps,
  Broad,
  ResolutionLimited,
  Measured
};

}  // namespace telemetry

namespace telemetry::json {

// The macro is given the type and its texts but no member names, so a text belongs to its member
// by position. SearchEdge, third in MetricExclusion, goes with "search_edge", third in its list: a
// member added, removed or moved above needs the same change here.
TELEMETRY_JSON_ENUM(OffsetFrame, "layout", "linear");
TELEMETRY_JSON_ENUM(MetricExclusion, "input_mismatch", "no_channel_coverage", "search_edge", "lap_not_resolvable");
TELEMETRY_JSON_ENUM(MarkerUnavailableReason, "layout_unmatched");
TELEMETRY_JSON_ENUM(GSource, "measured", "derived_speed", "derived_gps", "mixed");
TELEMETRY_JSON_ENUM(ReferenceAnchor, "official_apex", "window_midpoint", "reference_apex");
TELEMETRY_JSON_ENUM(ReferenceVerdictKind, "firm_up", "repeatable", "insufficient");
TELEMETRY_JSON_ENUM(ReferenceTurnProvenance, "explicit", "detected");
TELEMETRY_JSON_ENUM(ReferenceMetricStatus, "not_resolvable", "absent", "mixed", "insufficient_laps", "broad",
                    "resolution_limited", "measured");

}  // namespace telemetry::json

namespace telemetry {

// MetricExclusion is written under two keys: "exclusion" here, where the value may be empty, and
// "reason" below, where the caller must have one.
inline void serialize_field_option_lap_exclusion(json::Writer& w, std::optional<MetricExclusion> e) {
  json::write_enum_member(w, "exclusion", e);
}
inline void serialize_field_lap_exclusion_reason(json::Writer& w, MetricExclusion e) {
  json::write_enum_member(w, "reason", e);
}
inline void serialize_field_g_source(json::Writer& w, std::optional<GSource> g) {
  json::write_enum_member(w, "g_source", g);
}
inline void serialize_g_source_field(json::Writer& w, std::optional<GSource> g) { serialize_field_g_source(w, g); }
inline void serialize_field_repeatability_kind(json::Writer& w, ReferenceVerdictKind k) {
  json::write_enum_member(w, "kind", k);
}
inline void serialize_field_turn_provenance(json::Writer& w, ReferenceTurnProvenance p) {
  json::write_enum_member(w, "provenance", p);
}
inline void serialize_anchor_field(json::Writer& w, ReferenceAnchor a) { json::write_enum_member(w, "anchor", a); }
inline void serialize_offset_frame_field_of_reference_turn(json::Writer& w, OffsetFrame f) {
  json::write_enum_member(w, "offset_frame", f);
}
// Shares its key with the turn's writer above, but a distribution may have no frame, so the value
// is optional here.
inline void serialize_offset_frame_field_of_metric_distribution(json::Writer& w, std::optional<OffsetFrame> f) {
  json::write_enum_member(w, "offset_frame", f);
}
inline void serialize_status_field_of_metric_distribution(json::Writer& w, std::optional<ReferenceMetricStatus> s) {
  json::write_enum_member(w, "status", s);
}
inline void serialize_marker_unavailable_reason_field(json::Writer& w, std::optional<MarkerUnavailableReason> r) {
  json::write_enum_member(w, "marker_unavailable_reason", r);
}

}  // namespace telemetry
