// The versioned records of capture binding and replay, and the brake input
// records of the brake preparation: the producer options with their timing
// choice, the binding of one lap window to the exact capture bytes with its
// physical sample windows, the replay request with its accepted items, the
// brake measurement axis, and the brake request and result.
//
// The `V1` records reject keys they do not list; the brake records and the
// axis skip them. Every `V1` field is required and takes no null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/schema.h"
#include "records/capture.h"
#include "records/capture_json.h"
#include "records/coaching.h"
#include "records/layout_line.h"

namespace telemetry {

// Where the laps of a bound capture come from: as the reader gives them, or
// detected by GPS against known layout lines when the capture has none.
struct CaptureTimingV1 {
  enum class Kind : std::uint8_t { Parsed, ExistingLayouts };
  Kind kind = Kind::Parsed;
  std::vector<LayoutLine> layouts;  // ExistingLayouts only
  friend bool operator==(const CaptureTimingV1&, const CaptureTimingV1&) = default;
};

struct CaptureProducerOptionsV1 {
  std::uint32_t version = 0;
  CaptureTimingV1 timing;
  friend bool operator==(const CaptureProducerOptionsV1&,
                         const CaptureProducerOptionsV1&) = default;
};

struct CapturePhysicalWindowV1 {
  std::string selection_key;
  std::string source_identity_receipt;
  std::uint64_t ordinal_start = 0;
  std::uint64_t ordinal_end_exclusive = 0;
  std::string occurrence_receipt;
  friend bool operator==(const CapturePhysicalWindowV1&, const CapturePhysicalWindowV1&) = default;
};

inline constexpr std::string_view kFullWindowPolicy = "capture_analysis_full_window_v1";

struct CaptureLapBindingV1 {
  std::uint32_t version = 0;
  std::string producer_policy;
  std::string capture_sha256;
  std::string timing_context_receipt;
  std::string producer_lap_token;
  std::int64_t origin_ms = 0;
  std::int64_t end_ms = 0;
  std::vector<CapturePhysicalWindowV1> physical_windows;
  friend bool operator==(const CaptureLapBindingV1&, const CaptureLapBindingV1&) = default;
};

// The one population of a replay item: the full producer window.
struct FullProducerWindow {
  friend bool operator==(const FullProducerWindow&, const FullProducerWindow&) = default;
};

struct CaptureBrakeAxis {
  std::string identity;
  std::vector<std::int64_t> t;
  std::vector<double> d;
  friend bool operator==(const CaptureBrakeAxis&, const CaptureBrakeAxis&) = default;
};

struct CaptureReplayItemV1 {
  std::string accepted_key;
  std::string source_revision;
  std::string payload_generation;
  CaptureLapBindingV1 binding;
  FullProducerWindow population;
  CaptureBrakeAxis axis;
  friend bool operator==(const CaptureReplayItemV1&, const CaptureReplayItemV1&) = default;
};

struct CaptureReplayRequestV1 {
  std::uint32_t version = 0;
  std::string expected_capture_sha256;
  CaptureProducerOptionsV1 producer_options;
  std::vector<RoleAssignment> assignments;
  std::vector<CaptureReplayItemV1> accepted;
  friend bool operator==(const CaptureReplayRequestV1&, const CaptureReplayRequestV1&) = default;
};

// The one-byte failure of the binding and replay entries.
enum class CaptureBindingError : std::uint8_t {
  UnsupportedVersion = 0,
  CaptureMismatch = 1,
  InvalidRequest = 2,
  ParseFailed = 3,
  BindingMismatch = 4,
};
std::string_view display_capture_binding_error(CaptureBindingError e);

// ---- Brake inputs ---------------------------------------------------------------------

struct BrakeSourceIdentity {
  std::string key;
  std::optional<ChannelDescriptor> descriptor;
  std::optional<Channel> header;
  std::optional<std::string> alias_key;
  friend bool operator==(const BrakeSourceIdentity&, const BrakeSourceIdentity&) = default;
};

struct BrakeOccurrence {
  std::optional<std::uint64_t> ordinal;
  std::int64_t timestamp_ms = 0;
  double value = 0.0;
  friend bool operator==(const BrakeOccurrence&, const BrakeOccurrence&) = default;
};

struct AcceptedBrakeChannel {
  std::string target;
  BrakeSourceIdentity source;
  std::vector<BrakeOccurrence> occurrences;
  friend bool operator==(const AcceptedBrakeChannel&, const AcceptedBrakeChannel&) = default;
};

struct AcceptedBrakeSource {
  std::string accepted_key;
  std::string source_revision;
  std::string payload_generation;
  std::optional<std::int64_t> origin_ms;
  std::optional<std::int64_t> end_ms;
  std::vector<AcceptedBrakeChannel> channels;
  CaptureBrakeAxis axis;
  friend bool operator==(const AcceptedBrakeSource&, const AcceptedBrakeSource&) = default;
};

struct CaptureBrakeRequest {
  std::uint32_t version = 0;
  std::string expected_capture_sha256;
  std::vector<RoleAssignment> assignments;
  std::vector<AcceptedBrakeSource> accepted;
  friend bool operator==(const CaptureBrakeRequest&, const CaptureBrakeRequest&) = default;
};

enum class CaptureBrakeReason : std::uint8_t {
  MissingOrigin,
  InvalidInterval,
  InvalidAxis,
  MissingIdentity,
  SourceUnavailable,
  SourceMismatch,
  UnsupportedQuantity,
  ReconciliationUnavailable,
  OccurrenceMismatch,
  NoSamples,
};

struct PreparedBrakeSample {
  std::int64_t timestamp_ms = 0;
  double value = 0.0;
  friend bool operator==(const PreparedBrakeSample&, const PreparedBrakeSample&) = default;
};

enum class PreparedBrakeStatus : std::uint8_t { Prepared, Refused, Unavailable };

struct PreparedBrakeItem {
  std::string accepted_key;
  std::string source_revision;
  std::string payload_generation;
  PreparedBrakeStatus status = PreparedBrakeStatus::Unavailable;
  // Prepared
  std::string target;
  BrakeSourceIdentity source;
  std::string unit;
  std::vector<PreparedBrakeSample> samples;
  std::string axis_receipt;
  std::string input_receipt;
  // Refused, Unavailable
  CaptureBrakeReason reason = CaptureBrakeReason::NoSamples;
  friend bool operator==(const PreparedBrakeItem&, const PreparedBrakeItem&) = default;
};

struct PreparedCaptureBrakeInputs {
  std::uint32_t version = 1;
  std::string capture_sha256;
  std::string selection_receipt;
  std::vector<PreparedBrakeItem> items;
  friend bool operator==(const PreparedCaptureBrakeInputs&,
                         const PreparedCaptureBrakeInputs&) = default;
};

// The one-byte failure of the brake preparation entry (codes 0 to 3 of the
// binding error).
enum class CaptureBrakeError : std::uint8_t {
  UnsupportedVersion = 0,
  CaptureMismatch = 1,
  InvalidRequest = 2,
  ParseFailed = 3,
};
std::string_view display_capture_brake_error(CaptureBrakeError e);

// ---- Writers and receipts ---------------------------------------------------------------

void serialize_brake_source_identity(json::Writer& w, const BrakeSourceIdentity& identity);
// SHA-256 hex of the identity's compact JSON.
std::string source_identity_receipt(const BrakeSourceIdentity& identity);
// SHA-256 hex of {"identity":…,"t":[…],"d":[…]} (d as JSON numbers, null when not finite).
std::string axis_receipt(const CaptureBrakeAxis& axis);
// SHA-256 hex of [1,capture,selection,accepted,[{"timestamp_ms","value"},…]].
std::string input_receipt(std::uint32_t version, std::string_view capture_sha256,
                          std::string_view selection_receipt, std::string_view accepted_receipt,
                          const std::vector<PreparedBrakeSample>& samples);
std::string serialize_prepared_capture_brake_inputs(const PreparedCaptureBrakeInputs& inputs);
// The physical windows as an array of five-member objects.
void serialize_brake_selection(json::Writer& w,
                               const std::vector<CapturePhysicalWindowV1>& windows);
void serialize_capture_lap_binding(json::Writer& w, const CaptureLapBindingV1& binding);

// One lap of the binding output: the lap as streamed and its binding, which
// is absent when the lap window could not be bound.
struct BoundCaptureLap {
  CaptureLap lap;
  std::optional<CaptureLapBindingV1> binding;
  friend bool operator==(const BoundCaptureLap&, const BoundCaptureLap&) = default;
};

// The capture lap that the binding output writes for a bound lap: the lap's
// members taken over as they are, with a start time always present (when the
// lap has none: the binding's window origin, else 0).
CaptureLap to_capture_lap(const BoundCaptureLap& bound);

}  // namespace telemetry

namespace telemetry::json {

TELEMETRY_JSON_ENUM(CaptureBrakeReason, "missing_origin", "invalid_interval", "invalid_axis",
                    "missing_identity", "source_unavailable", "source_mismatch",
                    "unsupported_quantity", "reconciliation_unavailable", "occurrence_mismatch",
                    "no_samples");

// The coordinates of a layout line: [longitude, latitude] pairs.
struct LonLatPairs {
  using T = std::vector<std::pair<double, double>>;
  template <class Src>
  static Result<T> read(Src& src) {
    auto v = ListCodec<std::array<double, 2>>::read(src);
    if (!v) return fail(std::move(v.error()));
    T out;
    out.reserve(v->size());
    for (const auto& a : *v) out.emplace_back(a[0], a[1]);
    return out;
  }
  static void write(Writer& w, const T& v) {
    w.begin_array();
    for (const auto& [x, y] : v) {
      w.begin_array();
      w.f64(x);
      w.f64(y);
      w.end_array();
    }
    w.end_array();
  }
};

template <>
struct Schema<LayoutLine> {
  using R = LayoutLine;
  static constexpr std::string_view name = "LayoutLine";
  static constexpr auto fields =
      field_list(field<&R::coordinates, LonLatPairs>("coordinates", kRequired),
                      field<&R::start_finish_position>("start_finish_position", kRequired),
                      field<&R::gate_width_m>("gate_width_m", kDefaulted));
};

// The internally tagged timing: {"kind":"parsed"} or
// {"kind":"existing_layouts","layouts":[…]}, or ["parsed"] and
// ["existing_layouts",[…]]. The tag may stand anywhere among the members.
// Read in two steps: the whole value with its tag first (errors of syntax,
// of the tag and of its presence are raised where the reader meets them),
// then the variant from the members held beside the tag, in arrival order;
// the errors of that second step carry no position of their own, so the
// enclosing record places them after the tagged value.
Result<CaptureTimingV1> capture_timing_from_text(TextSource& src);
Result<CaptureTimingV1> capture_timing_from_value(const Value& v);

template <>
struct Codec<CaptureTimingV1> {
  template <class Src>
  static Result<CaptureTimingV1> read(Src& src) {
    if constexpr (Src::kHasPositions) {
      return capture_timing_from_text(src);
    } else {
      return capture_timing_from_value(src.current());
    }
  }
  static void write(Writer& w, const CaptureTimingV1& t);
};

template <>
struct Codec<FullProducerWindow> {
  static constexpr std::array<std::string_view, 1> kTexts = {"full_producer_window"};
  template <class Src>
  static Result<FullProducerWindow> read(Src& src) {
    static constexpr EnumInfo info{"CaptureReplayPopulationV1", kTexts};
    auto i = src.variant(info);
    if (!i) return fail(std::move(i.error()));
    return FullProducerWindow{};
  }
  static void write(Writer& w, const FullProducerWindow&) { w.string(kTexts[0]); }
};

template <>
struct Schema<CaptureProducerOptionsV1> {
  using R = CaptureProducerOptionsV1;
  static constexpr std::string_view name = "CaptureProducerOptionsV1";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields = field_list(field<&R::version>("version", kRequired),
                                                 field<&R::timing>("timing", kRequired));
};

template <>
struct Schema<CapturePhysicalWindowV1> {
  using R = CapturePhysicalWindowV1;
  static constexpr std::string_view name = "CapturePhysicalWindowV1";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields =
      field_list(field<&R::selection_key>("selection_key", kRequired),
                      field<&R::source_identity_receipt>("source_identity_receipt", kRequired),
                      field<&R::ordinal_start>("ordinal_start", kRequired),
                      field<&R::ordinal_end_exclusive>("ordinal_end_exclusive", kRequired),
                      field<&R::occurrence_receipt>("occurrence_receipt", kRequired));
};

template <>
struct Schema<CaptureLapBindingV1> {
  using R = CaptureLapBindingV1;
  static constexpr std::string_view name = "CaptureLapBindingV1";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields = field_list(
      field<&R::version>("version", kRequired),
      field<&R::producer_policy>("producer_policy", kRequired),
      field<&R::capture_sha256>("capture_sha256", kRequired),
      field<&R::timing_context_receipt>("timing_context_receipt", kRequired),
      field<&R::producer_lap_token>("producer_lap_token", kRequired),
      field<&R::origin_ms>("origin_ms", kRequired), field<&R::end_ms>("end_ms", kRequired),
      field<&R::physical_windows>("physical_windows", kRequired));
};

template <>
struct Schema<CaptureBrakeAxis> {
  using R = CaptureBrakeAxis;
  static constexpr std::string_view name = "CaptureBrakeAxis";
  static constexpr auto fields =
      field_list(field<&R::identity>("identity", kRequired), field<&R::t>("t", kRequired),
                      field<&R::d>("d", kRequired));
};

template <>
struct Schema<CaptureReplayItemV1> {
  using R = CaptureReplayItemV1;
  static constexpr std::string_view name = "CaptureReplayItemV1";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields = field_list(
      field<&R::accepted_key>("accepted_key", kRequired),
      field<&R::source_revision>("source_revision", kRequired),
      field<&R::payload_generation>("payload_generation", kRequired),
      field<&R::binding>("binding", kRequired), field<&R::population>("population", kRequired),
      field<&R::axis>("axis", kRequired));
};

template <>
struct Schema<CaptureReplayRequestV1> {
  using R = CaptureReplayRequestV1;
  static constexpr std::string_view name = "CaptureReplayRequestV1";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields = field_list(
      field<&R::version>("version", kRequired),
      field<&R::expected_capture_sha256>("expected_capture_sha256", kRequired),
      field<&R::producer_options>("producer_options", kRequired),
      field<&R::assignments>("assignments", kRequired), field<&R::accepted>("accepted", kRequired));
};

template <>
struct Schema<BrakeSourceIdentity> {
  using R = BrakeSourceIdentity;
  static constexpr std::string_view name = "BrakeSourceIdentity";
  static constexpr auto fields = field_list(
      field<&R::key>("key", kRequired), field<&R::descriptor>("descriptor", kOptional),
      field<&R::header>("header", kOptional), field<&R::alias_key>("alias_key", kOptional));
};

template <>
struct Schema<BrakeOccurrence> {
  using R = BrakeOccurrence;
  static constexpr std::string_view name = "BrakeOccurrence";
  static constexpr auto fields = field_list(field<&R::ordinal>("ordinal", kOptional),
                                                 field<&R::timestamp_ms>("timestamp_ms", kRequired),
                                                 field<&R::value>("value", kRequired));
};

template <>
struct Schema<AcceptedBrakeChannel> {
  using R = AcceptedBrakeChannel;
  static constexpr std::string_view name = "AcceptedBrakeChannel";
  static constexpr auto fields = field_list(field<&R::target>("target", kRequired),
                                                 field<&R::source>("source", kRequired),
                                                 field<&R::occurrences>("occurrences", kRequired));
};

template <>
struct Schema<AcceptedBrakeSource> {
  using R = AcceptedBrakeSource;
  static constexpr std::string_view name = "AcceptedBrakeSource";
  static constexpr auto fields = field_list(
      field<&R::accepted_key>("accepted_key", kRequired),
      field<&R::source_revision>("source_revision", kRequired),
      field<&R::payload_generation>("payload_generation", kRequired),
      field<&R::origin_ms>("origin_ms", kOptional), field<&R::end_ms>("end_ms", kOptional),
      field<&R::channels>("channels", kRequired), field<&R::axis>("axis", kRequired));
};

template <>
struct Schema<CaptureBrakeRequest> {
  using R = CaptureBrakeRequest;
  static constexpr std::string_view name = "CaptureBrakeRequest";
  static constexpr auto fields = field_list(
      field<&R::version>("version", kRequired),
      field<&R::expected_capture_sha256>("expected_capture_sha256", kRequired),
      field<&R::assignments>("assignments", kRequired), field<&R::accepted>("accepted", kRequired));
};

}  // namespace telemetry::json
