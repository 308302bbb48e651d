// The versioned records of capture binding and replay, and the brake input
// records of the brake preparation: the producer options with their timing
// choice, the binding of one lap window to the exact capture bytes with its
// physical sample windows, the replay request with its accepted items, the
// brake measurement axis, and the brake request and result.
//
// The `V1` records reject keys they do not list; the brake records and the
// axis skip them. Every `V1` field is required and takes no null.
// The JSON schemas and codecs of these records: records/capture_binding_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/records/capture.h"
#include "telemetry/records/coaching.h"
#include "telemetry/records/layout_line.h"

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

// SHA-256 hex of the identity's compact JSON.
std::string source_identity_receipt(const BrakeSourceIdentity& identity);
// SHA-256 hex of {"identity":…,"t":[…],"d":[…]} (d as JSON numbers, null when not finite).
std::string axis_receipt(const CaptureBrakeAxis& axis);
// SHA-256 hex of [1,capture,selection,accepted,[{"timestamp_ms","value"},…]].
std::string input_receipt(std::uint32_t version, std::string_view capture_sha256,
                          std::string_view selection_receipt, std::string_view accepted_receipt,
                          const std::vector<PreparedBrakeSample>& samples);
std::string serialize_prepared_capture_brake_inputs(const PreparedCaptureBrakeInputs& inputs);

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
