// The JSON form of the records in lap_telemetry.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry::json {

// Maps the lap telemetry records to JSON through template specialisations, each giving a schema
// name and a constexpr table: enum texts, or fields that tie a JSON key to a member pointer. The
// tables hold no reading or writing steps; the shared JSON code works from them. Whether a key may
// be missing is settled field by field with kRequired or kDefaulted. Because members are bound by
// pointer, a renamed member fails to compile here, whereas an altered key string still compiles
// and changes the JSON. The record list at the end hands each record to one macro.
template <>
struct EnumSchema<LineKind> {
  static constexpr std::string_view name = "LineKind";
  static constexpr std::array<std::string_view, 2> texts = {"centerline", "racing_line"};
};

template <>
struct EnumSchema<GChannelOrigin> {
  static constexpr std::string_view name = "GChannelOrigin";
  // The texts carry no enumerator names, so position ties them to the enum: "imu" at 0,
  // "gps_derived" at 1. Reordering the enum or this array alone would swap their meaning. A third
  // text would not compile with the size of 2, but a removed one would leave an empty text in its
  // place.
  static constexpr std::array<std::string_view, 2> texts = {"imu", "gps_derived"};
};

template <>
struct Schema<TrackGeometryPoint> {
  using R = TrackGeometryPoint;
  static constexpr std::string_view name = "TrackGeometryPoint";
  // A point such as {"lat":45.1,"lon":7.6,"lap_frac":0.5} is complete: layout_frac keeps its
  // default. Without lap_frac the same object is refused.
  static constexpr auto fields =
      field_list(field<&R::lat>("lat", kRequired), field<&R::lon>("lon", kRequired),
                 field<&R::lap_frac>("lap_frac", kRequired),
                 field<&R::layout_frac>("layout_frac", kDefaulted));
};

template <>
struct Schema<TrackTurnWindow> {
  using R = TrackTurnWindow;
  static constexpr std::string_view name = "TrackTurnWindow";
  // Four keys are enough for a window: turn_ref, label, start_frac and end_frac. The layout_*
  // fractions are defaulted separately from the lap fractions, so a window with no layout
  // positions still reads.
  static constexpr auto fields = field_list(
      field<&R::turn_ref>("turn_ref", kRequired), field<&R::label>("label", kRequired),
      field<&R::name>("name", kDefaulted), field<&R::start_frac>("start_frac", kRequired),
      field<&R::end_frac>("end_frac", kRequired), field<&R::geometry>("geometry", kDefaulted),
      field<&R::geometry_kind>("geometry_kind", kDefaulted),
      field<&R::official_apex_frac>("official_apex_frac", kDefaulted),
      field<&R::priority_override>("priority_override", kDefaulted),
      field<&R::layout_start_frac>("layout_start_frac", kDefaulted),
      field<&R::layout_end_frac>("layout_end_frac", kDefaulted),
      field<&R::layout_official_apex_frac>("layout_official_apex_frac", kDefaulted));
};

template <>
struct Schema<ChannelSourceTimes> {
  using R = ChannelSourceTimes;
  static constexpr std::string_view name = "ChannelSourceTimes";
  // Each channel is defaulted on its own, so {} is valid and one channel can be given without the
  // others. speed and yaw_rate have keys here but none in ChannelSourceSamples.
  static constexpr auto fields = field_list(
      field<&R::speed>("speed", kDefaulted), field<&R::brake>("brake", kDefaulted),
      field<&R::throttle>("throttle", kDefaulted), field<&R::steering>("steering", kDefaulted),
      field<&R::lat_g>("lat_g", kDefaulted), field<&R::lon_g>("lon_g", kDefaulted),
      field<&R::yaw_rate>("yaw_rate", kDefaulted));
};

template <>
struct Schema<NativeSeries> {
  using R = NativeSeries;
  static constexpr std::string_view name = "NativeSeries";
  // Both keys are required, so an object with just one of the two lists is refused instead of
  // being read as a half-filled series.
  static constexpr auto fields =
      field_list(field<&R::t>("t", kRequired), field<&R::v>("v", kRequired));
};

template <>
struct Schema<ChannelSourceSamples> {
  using R = ChannelSourceSamples;
  static constexpr std::string_view name = "ChannelSourceSamples";
  static constexpr auto fields =
      field_list(field<&R::brake>("brake", kDefaulted), field<&R::throttle>("throttle", kDefaulted),
                 field<&R::steering>("steering", kDefaulted), field<&R::lat_g>("lat_g", kDefaulted),
                 field<&R::lon_g>("lon_g", kDefaulted));
};

template <>
struct Schema<GChannelProvenance> {
  using R = GChannelProvenance;
  static constexpr std::string_view name = "GChannelProvenance";
  static constexpr auto fields =
      field_list(field<&R::lat_g>("lat_g", kDefaulted), field<&R::lon_g>("lon_g", kDefaulted));
};

template <>
struct Schema<ChannelRoleAvailability> {
  using R = ChannelRoleAvailability;
  static constexpr std::string_view name = "ChannelRoleAvailability";
  // These are the same five keys as in ChannelSourceSamples, but the tables are independent: a
  // channel added to one has to be added to the other by hand.
  static constexpr auto fields =
      field_list(field<&R::brake>("brake", kDefaulted), field<&R::throttle>("throttle", kDefaulted),
                 field<&R::steering>("steering", kDefaulted), field<&R::lat_g>("lat_g", kDefaulted),
                 field<&R::lon_g>("lon_g", kDefaulted));
};

template <>
struct Schema<LapTelemetryData> {
  using R = LapTelemetryData;
  static constexpr std::string_view name = "LapTelemetryData";
  // Thirteen keys are required and ten defaulted; yaw_rate is the one defaulted channel list among
  // the required ones, so a lap without it still reads, while a lap without steering does not. A
  // second template argument to field replaces the codec that the member's type would otherwise
  // get, as for the two G lists, timing_source and timing_resolution_ms; dropping it would change
  // how that key is read and written without touching the key.
  static constexpr auto fields = field_list(
      field<&R::lap_number>("lap_number", kRequired),
      field<&R::lap_time_ms>("lap_time_ms", kRequired), field<&R::t>("t", kRequired),
      field<&R::d>("d", kRequired), field<&R::speed>("speed", kRequired),
      field<&R::brake>("brake", kRequired), field<&R::throttle>("throttle", kRequired),
      // A point without a G reading holds NaN, written as null: null reads back as NaN.
      field<&R::lat_g, ListCodec<double, NullAsNan>>("lat_g", kRequired),
      field<&R::lon_g, ListCodec<double, NullAsNan>>("lon_g", kRequired),
      field<&R::lat>("lat", kRequired), field<&R::lon>("lon", kRequired),
      field<&R::steering>("steering", kRequired), field<&R::yaw_rate>("yaw_rate", kDefaulted),
      field<&R::track_length>("track_length", kRequired),
      field<&R::turn_windows>("turn_windows", kDefaulted),
      field<&R::channel_source_t>("channel_source_t", kDefaulted),
      field<&R::channel_source_samples>("channel_source_samples", kDefaulted),
      field<&R::speed_resolution_mph>("speed_resolution_mph", kDefaulted),
      field<&R::speed_from_gps>("speed_from_gps", kDefaulted),
      field<&R::g_channel_provenance>("g_channel_provenance", kDefaulted),
      field<&R::channel_roles>("channel_roles", kDefaulted),
      field<&R::timing_source, LenientEnum<LapTimingSource>>("timing_source", kDefaulted),
      field<&R::timing_resolution_ms, PositiveF64>("timing_resolution_ms", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_LAP_TELEMETRY_JSON_RECORDS(X) \
  X(TrackGeometryPoint)                                 \
  X(TrackTurnWindow)                                    \
  X(ChannelSourceTimes)                                 \
  X(NativeSeries)                                       \
  X(ChannelSourceSamples)                               \
  X(GChannelProvenance)                                 \
  X(ChannelRoleAvailability)                            \
  X(LapTelemetryData)
// The list puts no separator between its entries, so the macro passed as X must expand to complete
// declarations. A new record needs both a Schema above and an entry in the list; the two enums are
// not records and stay out of it.
TELEMETRY_RECORDS_LAP_TELEMETRY_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
