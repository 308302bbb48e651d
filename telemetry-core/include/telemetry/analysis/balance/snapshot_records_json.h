// The JSON form of the records in snapshot_records.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/balance/snapshot_records.h"
#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"
#include "telemetry/track/layout_match_json.h"

namespace telemetry::json {

// Each specialization here ties a record's members to their JSON keys through member pointers, so
// a C++ member can be renamed without changing the JSON, while changing a quoted key changes what
// hosts must send or read. The records nest: the request holds laps and laps hold points, while
// the snapshot holds the model and the model holds the offset. Fields of the request side are
// marked kDefaulted, except the lap list, and those of the snapshot side are all kRequired. The
// extern declarations at the end rely on every schema above them.
template <>
struct Schema<SnapshotPoint> {
  using R = SnapshotPoint;
  static constexpr std::string_view name = "SnapshotPoint";
  static constexpr auto fields =
      field_list(field<&R::t>("t", kDefaulted), field<&R::d>("d", kDefaulted),
                 field<&R::lat>("lat", kDefaulted), field<&R::lon>("lon", kDefaulted),
                 field<&R::speed>("speed", kDefaulted));
};

// With every field defaulted, a lap given as {} is still a lap: no number, no time, no points, and
// a validity flag that stays absent rather than becoming false.
template <>
struct Schema<SnapshotLap> {
  using R = SnapshotLap;
  static constexpr std::string_view name = "SnapshotLap";
  static constexpr auto fields = field_list(field<&R::lap_number>("lapNumber", kDefaulted),
                                            field<&R::lap_time_ms>("lapTimeMs", kDefaulted),
                                            field<&R::is_valid>("isValid", kDefaulted),
                                            field<&R::points>("points", kDefaulted));
};

// Only "laps" is required, so {"laps":[]} is the smallest request. The layout match is itself a
// record, whose JSON form comes from layout_match_json.h.
template <>
struct Schema<BalanceSnapshotRequest> {
  using R = BalanceSnapshotRequest;
  static constexpr std::string_view name = "BalanceSnapshotRequest";
  static constexpr auto fields = field_list(
      field<&R::laps>("laps", kRequired), field<&R::track_layouts>("trackLayouts", kDefaulted),
      field<&R::selected_track_layout_id>("selectedTrackLayoutId", kDefaulted),
      field<&R::ref_lap>("refLap", kDefaulted),
      field<&R::ref_lap_source>("refLapSource", kDefaulted),
      field<&R::selected_laps>("selectedLaps", kDefaulted),
      field<&R::corner_type_overrides_by_ref>("cornerTypeOverridesByRef", kDefaulted),
      field<&R::steps>("steps", kDefaulted), field<&R::layout_match>("layoutMatch", kDefaulted));
};

// Nothing here is optional, in the record or in the schema: an offset is either whole or, through
// the model's optional member, absent altogether.
template <>
struct Schema<SnapshotOffset> {
  using R = SnapshotOffset;
  static constexpr std::string_view name = "SnapshotOffset";
  static constexpr auto fields = field_list(
      field<&R::delta_lat>("deltaLat", kRequired), field<&R::delta_lon>("deltaLon", kRequired),
      field<&R::distance_m>("distanceM", kRequired), field<&R::laps_used>("lapsUsed", kRequired),
      field<&R::laps_considered>("lapsConsidered", kRequired));
};

// The optional layout index and offset are marked kRequired like the plain members, so being
// optional in C++ does not make a key defaulted here.
template <>
struct Schema<BalanceSnapshotModel> {
  using R = BalanceSnapshotModel;
  static constexpr std::string_view name = "BalanceSnapshotModel";
  static constexpr auto fields =
      field_list(field<&R::selected_layout_index>("selectedLayoutIndex", kRequired),
                 field<&R::model_ref_lap>("modelRefLap", kRequired),
                 field<&R::track_length_meters>("trackLengthMeters", kRequired),
                 field<&R::offset>("offset", kRequired),
                 field<&R::representative>("representative", kRequired),
                 field<&R::alignment>("alignment", kRequired),
                 field<&R::lap_alignments>("lapAlignments", kRequired),
                 field<&R::coaching_turn_windows>("coachingTurnWindows", kRequired),
                 field<&R::coaching_turn_windows_by_lap>("coachingTurnWindowsByLap", kRequired));
};

// The order, reference lap, match and model are separate optionals, so the record can hold one
// without the others; the resolved layouts are a plain list, empty when there are none.
template <>
struct Schema<BalanceSnapshot> {
  using R = BalanceSnapshot;
  static constexpr std::string_view name = "BalanceSnapshot";
  static constexpr auto fields = field_list(
      field<&R::order>("order", kRequired), field<&R::reference_lap>("referenceLap", kRequired),
      field<&R::reference_selected_laps>("referenceSelectedLaps", kRequired),
      field<&R::match>("match", kRequired),
      field<&R::resolved_layouts>("resolvedLayouts", kRequired),
      field<&R::model>("model", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_BALANCE_SNAPSHOT_RECORDS_JSON_RECORDS(X) \
  X(SnapshotPoint)                                                  \
  X(SnapshotLap)                                                    \
  X(BalanceSnapshotRequest)                                         \
  X(SnapshotOffset)                                                 \
  X(BalanceSnapshotModel)                                           \
  X(BalanceSnapshot)
// This must follow the schemas, because C++ requires an explicit specialization to be declared
// before any use that would instantiate the template. A record added to this header needs its own
// X entry in the list to be covered by this expansion.
TELEMETRY_ANALYSIS_BALANCE_SNAPSHOT_RECORDS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
