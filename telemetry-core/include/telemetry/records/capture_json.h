// The JSON form of the capture record and its session model (the structs of
// records/capture.h), declared once for the engine: the writers emit every
// member in declaration order, absent values as null, except the members
// left out when empty (`video`, `log_rate_hz`, `track_offset_m` of
// SessionMetadata; `timing_source`, `timing_resolution_ms`, `invalid_reason`
// of Lap; and the marked members of a capture lap). The same declarations
// read the records back: a lap's timing source leniently (only the three
// texts give a value), its timing resolution only as a positive number (any
// other number is refused by name), a capture lap's only when finite and
// positive.
//
//   std::string text = serialize_capture_telemetry(capture);
//   json::Writer w; w.begin_object(); serialize_capture_lap(w, lap);
//   w.key("captureBinding"); ...; w.end_object();
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/json/schema.h"
#include "telemetry/records/capture.h"
#include "telemetry/records/coaching_json.h"

namespace telemetry {

// A copy holding the seven public members only (reader-side members empty);
// the GPS fixes only when `keep_fixes` is true.
CaptureTelemetry copy_public_capture(const CaptureTelemetry& capture, bool keep_fixes);

// The capture record's JSON text: its seven public members only.
std::string serialize_capture_telemetry(const CaptureTelemetry& capture);
// The members of a capture lap, into an object the caller has opened.
void serialize_capture_lap(json::Writer& w, const CaptureLap& lap);
// A role assignment as {"target","source","unit"}.
std::string serialize_role_assignment(const RoleAssignment& assignment);

}  // namespace telemetry

namespace telemetry::json {

TELEMETRY_JSON_ENUM(LapTimingSource, "gps_crossing", "logger_record", "sample_boundary");
TELEMETRY_JSON_ENUM(ChannelOrigin, "measured", "gps_derived", "unknown");

template <>
struct Schema<Channel> {
  using R = Channel;
  static constexpr std::string_view name = "Channel";
  static constexpr auto fields = field_list(
      field<&R::index>("index", kRequired), field<&R::short_name>("short_name", kRequired),
      field<&R::long_name>("long_name", kRequired),
      field<&R::sample_rate>("sample_rate", kRequired), field<&R::unit>("unit", kOptional),
      field<&R::offset>("offset", kOptional), field<&R::record_type>("record_type", kRequired),
      field<&R::column_index>("column_index", kRequired), field<&R::some_id>("some_id", kRequired));
};

template <>
struct Schema<ChannelDescriptor> {
  using R = ChannelDescriptor;
  static constexpr std::string_view name = "ChannelDescriptor";
  static constexpr auto fields = field_list(
      field<&R::key>("key", kRequired), field<&R::index>("index", kRequired),
      field<&R::source_id>("sourceId", kRequired), field<&R::short_name>("shortName", kRequired),
      field<&R::long_name>("longName", kRequired), field<&R::unit>("unit", kOptional),
      field<&R::sample_period_us>("samplePeriodUs", kRequired),
      field<&R::decoder_type>("decoderType", kRequired),
      field<&R::measurement_code>("measurementCode", kDefaulted),
      field<&R::interpolation>("interpolation", kRequired));
};

template <>
struct Schema<Session> {
  using R = Session;
  static constexpr std::string_view name = "Session";
  static constexpr auto fields = field_list(
      field<&R::laps>("laps", kOptional), field<&R::fastest>("fastest", kOptional),
      field<&R::name>("name", kOptional), field<&R::driver>("driver", kOptional),
      field<&R::vehicle>("vehicle", kOptional), field<&R::weather>("weather", kOptional),
      field<&R::venue>("venue", kOptional), field<&R::run_number>("run_number", kOptional));
};

template <>
struct Schema<CircuitDetails> {
  using R = CircuitDetails;
  static constexpr std::string_view name = "CircuitDetails";
  static constexpr auto fields = field_list(field<&R::country>("country", kOptional),
                                            field<&R::circuit>("circuit", kOptional));
};

template <>
struct Schema<VideoRun> {
  using R = VideoRun;
  static constexpr std::string_view name = "VideoRun";
  static constexpr auto fields =
      field_list(field<&R::file_index>("file_index", kRequired),
                 field<&R::start_ms>("start_ms", kRequired), field<&R::end_ms>("end_ms", kRequired),
                 field<&R::video_start_ms>("video_start_ms", kRequired));
};

template <>
struct Schema<VideoInfo> {
  using R = VideoInfo;
  static constexpr std::string_view name = "VideoInfo";
  static constexpr auto fields = field_list(field<&R::prefix>("prefix", kRequired),
                                            field<&R::extensions>("extensions", kRequired),
                                            field<&R::runs>("runs", kRequired));
};

template <>
struct Schema<SessionMetadata> {
  using R = SessionMetadata;
  static constexpr std::string_view name = "SessionMetadata";
  static constexpr auto fields =
      field_list(field<&R::created_at>("created_at", kOptional),
                 field<&R::serial_number>("serial_number", kOptional),
                 field<&R::software_version>("software_version", kOptional),
                 field<&R::device_type>("device_type", kOptional),
                 field<&R::sample_period>("sample_period", kOptional),
                 field<&R::comments>("comments", kRequired),
                 field<&R::session_data>("session_data", kOptional),
                 field<&R::circuit_details>("circuit_details", kOptional),
                 field<&R::video>("video", kDefaulted).omit_when_empty(),
                 field<&R::log_rate_hz>("log_rate_hz", kDefaulted).omit_when_empty(),
                 field<&R::track_offset_m>("track_offset_m", kDefaulted).omit_when_empty());
};

template <>
struct Schema<SectorTime> {
  using R = SectorTime;
  static constexpr std::string_view name = "SectorTime";
  static constexpr auto fields =
      field_list(field<&R::sector>("sector", kRequired), field<&R::time_ms>("time_ms", kRequired),
                 field<&R::start_time_ms>("start_time_ms", kRequired),
                 field<&R::end_time_ms>("end_time_ms", kRequired));
};

// A lap's `timing_resolution_ms` as the readers write it: a number of
// milliseconds greater than 0, or null for none. Any other number (0, -0, a
// negative one, one too small to be told from 0) is refused with the field's
// name: a lap that claims a resolution of 0 ms claims exact timing, which
// no recording can give, so it is an error to report rather than absence.
struct LapResolutionMs {
  static constexpr Expecting kExp{"timing_resolution_ms greater than 0 (milliseconds)"};
  template <class Src>
  static Result<std::optional<double>> read(Src& src) {
    auto null = src.take_null();
    if (!null) return fail(std::move(null.error()));
    if (*null) return std::optional<double>();
    auto n = src.number(kExpectF64);
    if (!n) return fail(std::move(n.error()));
    const double v = n->as_f64();
    if (std::isfinite(v) && v > 0.0) return std::optional<double>(v);
    return fail(src.fix(invalid_value(Unexpected::number(*n), kExp)));
  }
  static void write(Writer& w, const std::optional<double>& v) {
    Codec<std::optional<double>>::write(w, v);
  }
};

template <>
struct Schema<Lap> {
  using R = Lap;
  static constexpr std::string_view name = "Lap";
  static constexpr auto fields = field_list(
      field<&R::number>("number", kRequired), field<&R::time_ms>("time_ms", kRequired),
      field<&R::cumulative_ms>("cumulative_ms", kRequired),
      field<&R::start_time_ms>("start_time_ms", kRequired),
      field<&R::end_time_ms>("end_time_ms", kRequired),
      field<&R::sector_times>("sector_times", kRequired), field<&R::valid>("valid", kRequired),
      field<&R::timing_source, LenientEnum<LapTimingSource>>("timing_source", kDefaulted)
          .omit_when_empty(),
      field<&R::timing_resolution_ms, LapResolutionMs>("timing_resolution_ms", kDefaulted)
          .omit_when_empty(),
      field<&R::invalid_reason>("invalid_reason", kDefaulted).omit_when_empty());
};

template <>
struct Schema<GPSPoint> {
  using R = GPSPoint;
  static constexpr std::string_view name = "GPSPoint";
  static constexpr auto fields = field_list(
      field<&R::latitude>("latitude", kRequired), field<&R::longitude>("longitude", kRequired),
      field<&R::timestamp_ms>("timestamp_ms", kRequired),
      field<&R::altitude>("altitude", kOptional), field<&R::speed>("speed", kOptional),
      field<&R::heading>("heading", kOptional), field<&R::satellites>("satellites", kOptional),
      field<&R::position_accuracy>("position_accuracy", kOptional),
      field<&R::speed_accuracy>("speed_accuracy", kOptional),
      field<&R::velocity_x>("velocity_x", kOptional),
      field<&R::velocity_y>("velocity_y", kOptional),
      field<&R::velocity_z>("velocity_z", kOptional), field<&R::itow>("itow", kOptional),
      field<&R::week_number>("week_number", kOptional), field<&R::fix>("fix", kOptional),
      field<&R::pdop>("pdop", kOptional));
};

template <>
struct Schema<TrackInfo> {
  using R = TrackInfo;
  static constexpr std::string_view name = "TrackInfo";
  static constexpr auto fields =
      field_list(field<&R::name>("name", kRequired), field<&R::latitude>("latitude", kRequired),
                 field<&R::longitude>("longitude", kRequired),
                 field<&R::length_meters>("length_meters", kOptional),
                 field<&R::layout_name>("layout_name", kOptional),
                 field<&R::elevation_meters>("elevation_meters", kOptional),
                 field<&R::track_id>("track_id", kOptional));
};

// The seven public members; the reader-side members are never written.
template <>
struct Schema<CaptureTelemetry> {
  using R = CaptureTelemetry;
  static constexpr std::string_view name = "CaptureTelemetry";
  static constexpr auto fields = field_list(
      field<&R::channels>("channels", kRequired), field<&R::laps>("laps", kRequired),
      field<&R::gps_points>("gps_points", kRequired),
      field<&R::track_info>("track_info", kOptional),
      field<&R::file_size_bytes>("file_size_bytes", kRequired),
      field<&R::warnings>("warnings", kRequired), field<&R::metadata>("metadata", kOptional));
};

template <>
struct Schema<NativeChannelSample> {
  using R = NativeChannelSample;
  static constexpr std::string_view name = "NativeChannelSample";
  static constexpr auto fields = field_list(field<&R::timestamp_ms>("timestampMs", kRequired),
                                            field<&R::value>("value", kRequired));
};

template <>
struct Schema<CaptureLapPoint> {
  using R = CaptureLapPoint;
  static constexpr std::string_view name = "CaptureLapPoint";
  static constexpr auto fields = field_list(
      field<&R::t>("t", kRequired), field<&R::d>("d", kRequired), field<&R::lat>("lat", kOptional),
      field<&R::lon>("lon", kOptional), field<&R::channels>("channels", kRequired));
};

template <>
struct Schema<CaptureLap> {
  using R = CaptureLap;
  static constexpr std::string_view name = "CaptureLap";
  static constexpr auto fields = field_list(
      field<&R::lap_number>("lapNumber", kRequired), field<&R::lap_time_ms>("lapTimeMs", kRequired),
      field<&R::start_time_ms>("startTimeMs", kDefaulted).omit_when_empty(),
      field<&R::valid>("valid", kRequired), field<&R::points>("points", kRequired),
      field<&R::channel_descriptors>("channelDescriptors", kDefaulted).omit_when_empty(),
      field<&R::native_channels>("nativeChannels", kDefaulted).omit_when_empty(),
      field<&R::channel_alias_sources>("channelAliasSources", kDefaulted).omit_when_empty(),
      field<&R::timing_source, LenientEnum<LapTimingSource>>("timingSource", kDefaulted)
          .omit_when_empty(),
      field<&R::timing_resolution_ms, PositiveF64>("timingResolutionMs", kDefaulted)
          .omit_when_empty());
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_CAPTURE_JSON_RECORDS(X) \
  X(Channel)                                      \
  X(ChannelDescriptor)                            \
  X(Session)                                      \
  X(CircuitDetails)                               \
  X(VideoRun)                                     \
  X(VideoInfo)                                    \
  X(SessionMetadata)                              \
  X(SectorTime)                                   \
  X(Lap)                                          \
  X(GPSPoint)                                     \
  X(TrackInfo)                                    \
  X(CaptureTelemetry)                             \
  X(NativeChannelSample)                          \
  X(CaptureLapPoint)                              \
  X(CaptureLap)
TELEMETRY_RECORDS_CAPTURE_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
