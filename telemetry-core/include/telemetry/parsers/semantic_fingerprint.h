// The semantic fingerprint of a capture: "sem2:" and the SHA-256 of a small
// canonical JSON text built from what the capture contains (container kind,
// counted laps, GPS span and first fix, channel names, the digest of the
// recording) rather than from its bytes. Two files carrying the same
// recording get the same fingerprint even when their bytes differ in ways the
// readers ignore.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/parsers/capture_file.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// "sem2:" and the SHA-256 of the capture's content facts, or nothing when the
// capture has no content digest, or neither a valid fix nor a counted lap.
// `container` is a code of capture_container_kind: 0, 1 or 2.
std::optional<std::string> semantic_fingerprint(const CaptureTelemetry& capture,
                                                CaptureContainer container);

// The canonical payload that the fingerprint hashes (same conditions).
std::optional<std::string> semantic_fingerprint_payload(const CaptureTelemetry& capture,
                                                        CaptureContainer container);

// The channel names of the payload: short name (else long name), trimmed,
// sorted byte-wise, repeats dropped; the GPS-derived channels of a VBO
// capture are left out.
std::vector<std::string> fingerprint_channel_names(std::span<const Channel> channels,
                                                   CaptureContainer container);

}  // namespace telemetry
