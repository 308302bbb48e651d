// The module's own helpers behind telemetry/capture/brake_inputs/brake_inputs.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/capture/brake_inputs/brake_inputs.h"

namespace telemetry {

// The preparation over the capture file's bytes: the request's version, then
// the file's digest against the expected one (byte for byte), then the file
// opened by its name's extension (codes 0 to 3).
std::expected<PreparedCaptureBrakeInputs, CaptureBrakeError> prepare_brake_inputs_for_capture_bytes(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const CaptureBrakeRequest& request);

}  // namespace telemetry
