// Capture binding and what is built on it: lap streams of a capture, the
// binding of a capture file's laps to its exact bytes with versioned `V1`
// records and SHA-256 receipts (`produce_capture_binding`, `hash_capture_bytes`),
// coming back to the same file whole (`replay_capture`) or streamed in
// chunks over several passes (`CaptureReplayStream`), brake inputs prepared
// from a capture (`prepare_capture_brake_inputs`), and analysis laps prepared
// from the stored laps of a saved session (`prepare_analysis_laps`).
//
// The binding entries answer with JSON text or one error byte
// (`CaptureBindingError`, `CaptureBrakeError`; `display_capture_binding_error`
// gives its text).
#pragma once

#include "telemetry/capture/analysis_laps/analysis_laps.h"
#include "telemetry/capture/brake_inputs/brake_inputs.h"
#include "telemetry/capture/lap_binding/binding.h"
#include "telemetry/capture/lap_binding/replay_stream/replay_stream.h"
#include "telemetry/lap_stream/lap_stream.h"
#include "telemetry/records/capture_binding.h"
