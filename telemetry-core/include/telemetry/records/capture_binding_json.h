// The JSON form of the records in capture_binding.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/capture_binding.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/records/coaching_json.h"

namespace telemetry::json {

// Maps the capture binding, replay and brake preparation records to and from JSON, mostly through
// field tables that pair each member with its key and its presence rule. Three shapes that a table
// cannot express have their own code: coordinate pairs, the tagged timing choice and the
// single-text population. A replay request is read from the outside in: its table reaches the
// producer options, the role assignments and the accepted items, and each item reaches its lap
// binding, population and axis. The specializations must be declared before the extern list near
// the end names their records, since a specialization has to precede its first instantiation. The
// reason texts below stand in enumerator order, so a new CaptureBrakeReason needs its text at the
// same place in this list.
TELEMETRY_JSON_ENUM(CaptureBrakeReason, "missing_origin", "invalid_interval", "invalid_axis",
                    "missing_identity", "source_unavailable", "source_mismatch",
                    "unsupported_quantity", "reconciliation_unavailable", "occurrence_mismatch",
                    "no_samples");

// The coordinates of a layout line: [longitude, latitude] pairs.
struct LonLatPairs {
  using T = std::vector<std::pair<double, double>>;
  // Goes through fixed arrays of two doubles, then copies them into the pairs that the record
  // holds. For example, [[7.5,50.25],[7.75,50.5]] gives (7.5, 50.25) and (7.75, 50.5), longitude
  // first in both.
  template <class Src>
  static Result<T> read(Src& src) {
    // An error inside any point fails the whole list, so no partly read line reaches the record.
    auto v = ListCodec<std::array<double, 2>>::read(src);
    if (!v) return fail(std::move(v.error()));
    T out;
    out.reserve(v->size());
    // The element type fixes the size at two, so both indexes exist for each point.
    for (const auto& a : *v) out.emplace_back(a[0], a[1]);
    return out;
  }
  // Mirrors read: first is written before second, which keeps longitude ahead of latitude. An
  // empty line gives [].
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

// Coordinates take LonLatPairs instead of the codec their member type would otherwise get. Only
// gate_width_m may be missing, in which case the member keeps its default. No unknown-key rule is
// set here, so the strictness of the enclosing options does not extend into a layout.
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

// Hand-written because the tag decides which members are valid, which a field table cannot state.
// Only the choice of source is made here; both paths end in the functions declared above.
template <>
struct Codec<CaptureTimingV1> {
  template <class Src>
  static Result<CaptureTimingV1> read(Src& src) {
    // The branch is chosen at compile time and the other one is discarded, so a source without
    // positions need not convert to TextSource, and a text source needs no current().
    if constexpr (Src::kHasPositions) {
      return capture_timing_from_text(src);
    } else {
      return capture_timing_from_value(src.current());
    }
  }
  static void write(Writer& w, const CaptureTimingV1& t);
};

// The population carries no data, so its JSON is one fixed string and the struct stays empty.
template <>
struct Codec<FullProducerWindow> {
  static constexpr std::array<std::string_view, 1> kTexts = {"full_producer_window"};
  template <class Src>
  static Result<FullProducerWindow> read(Src& src) {
    static constexpr EnumInfo info{"CaptureReplayPopulationV1", kTexts};
    // The matched index is dropped: with one accepted text, success can only mean that text. A
    // second population would need the index to choose the result. Errors use the name
    // CaptureReplayPopulationV1, not the C++ type name.
    auto i = src.variant(info);
    if (!i) return fail(std::move(i.error()));
    return FullProducerWindow{};
  }
  static void write(Writer& w, const FullProducerWindow&) { w.string(kTexts[0]); }
};

// The table requires version to be present but does not compare its number, so a successful read
// does not mean the version is supported.
template <>
struct Schema<CaptureProducerOptionsV1> {
  using R = CaptureProducerOptionsV1;
  static constexpr std::string_view name = "CaptureProducerOptionsV1";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields =
      field_list(field<&R::version>("version", kRequired), field<&R::timing>("timing", kRequired));
};

// The ordinals form a half-open range: a start of 100 and an end of 150 cover samples 100 to 149,
// 50 in all. The table does not check that the end follows the start.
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

// An unknown key is rejected here and again in each physical window, because every record applies
// its own rule.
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

// Unknown keys are skipped, even when the axis sits inside a replay item that rejects its own. t
// and d are read as separate arrays, so a successful read does not prove equal lengths.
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

// Only key must be present; the descriptor, header and alias stay empty when the source has none.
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
  static constexpr auto fields =
      field_list(field<&R::target>("target", kRequired), field<&R::source>("source", kRequired),
                 field<&R::occurrences>("occurrences", kRequired));
};

// The window bounds are optional here, unlike in CaptureLapBindingV1, so code that uses them must
// handle an empty origin or end.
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

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_CAPTURE_BINDING_JSON_RECORDS(X) \
  X(LayoutLine)                                           \
  X(CaptureProducerOptionsV1)                             \
  X(CapturePhysicalWindowV1)                              \
  X(CaptureLapBindingV1)                                  \
  X(CaptureBrakeAxis)                                     \
  X(CaptureReplayItemV1)                                  \
  X(CaptureReplayRequestV1)                               \
  X(BrakeSourceIdentity)                                  \
  X(BrakeOccurrence)                                      \
  X(AcceptedBrakeChannel)                                 \
  X(AcceptedBrakeSource)                                  \
  X(CaptureBrakeRequest)
// A record with a new Schema above also needs its line in this list. CaptureTimingV1 and
// FullProducerWindow are not in it, as they have a Codec of their own instead of a Schema.
TELEMETRY_RECORDS_CAPTURE_BINDING_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json

namespace telemetry {

// Writes into the caller's Writer, so the identity can be embedded in a larger document. Receipts
// are hashes of compact JSON, so a changed key, member order or number format in hashed text gives
// a different receipt.
void serialize_brake_source_identity(json::Writer& w, const BrakeSourceIdentity& identity);

// The physical windows as an array of five-member objects.
void serialize_brake_selection(json::Writer& w,
                               const std::vector<CapturePhysicalWindowV1>& windows);

void serialize_capture_lap_binding(json::Writer& w, const CaptureLapBindingV1& binding);

}  // namespace telemetry
