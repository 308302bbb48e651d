// Brake inputs prepared from a capture: the host's accepted lap windows with
// the raw brake samples it accepted in each are checked against the capture
// file, converted to percent and returned with receipts that prove what they
// were computed from. The replay side builds the accepted sources from replay
// items instead, re-reading each window's samples from the capture.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/capture/lap_binding/channel_lookup.h"
#include "telemetry/records/capture_binding.h"

namespace telemetry {

// At most one "brake" and one "brake pressure", sources non-empty, "brake
// pressure" last; with none given, the capture's standard brake channel.
std::expected<std::vector<RoleAssignment>, CaptureBindingError> check_brake_assignments(
    const CaptureChannelLookup& lookup, std::span<const RoleAssignment> assignments);

// The replay items as accepted sources, checked against the capture's own
// bindings (codes 2 and 4).
std::expected<std::vector<AcceptedBrakeSource>, CaptureBindingError> accept_replay_brake_sources(
    const CaptureChannelLookup& lookup, std::span<const CaptureLapBindingV1> bindings,
    const CaptureReplayRequestV1& request);

std::expected<std::string, CaptureBindingError> brake_accepted_receipt(
    const AcceptedBrakeSource& source);

// The preparation over an opened capture (codes 0 and 2).
std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> prepare_brake_inputs(
    const CaptureTelemetry& capture, const CaptureBrakeRequest& request,
    std::string_view capture_sha256);

// The entry: request JSON in, result JSON out, or the error byte.
std::expected<std::string, CaptureBrakeError> prepare_capture_brake_inputs(
    std::span<const std::uint8_t> bytes, std::string_view file_name, std::string_view request_json);

}  // namespace telemetry
