// Opening a capture: AiM XRK/XRZ recordings, VBO text files, CSV exports and
// RaceBox captures, all read into one capture record (`CaptureTelemetry`:
// channels, laps, GPS points, track info, metadata, warnings) with
// `open_capture_file`, and its semantic fingerprint; the laps of an opened
// capture as the analyses read them, channels picked and converted
// (`analysis_laps_from_capture`); the lap streams of a capture.
//
// Binding a capture's laps to its exact bytes: versioned `V1` records and
// SHA-256 receipts (`produce_capture_binding`, `hash_capture_bytes`), coming
// back to the same file whole (`replay_capture`) or streamed in chunks over
// several passes (`CaptureReplayStream`), brake inputs prepared from a capture
// (`prepare_capture_brake_inputs`), and analysis laps prepared from the stored
// laps of a saved session (`prepare_analysis_laps`). The binding entries
// answer with JSON text or one error byte (`CaptureBindingError`,
// `CaptureBrakeError`; `display_capture_binding_error` gives its text).
#pragma once

#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"  // analysis_laps_from_capture
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/capture/brake_inputs/brake_inputs.h"
#include "telemetry/capture/lap_binding/binding.h"
#include "telemetry/capture/lap_binding/replay_stream/replay_stream.h"
#include "telemetry/lap_stream/lap_stream.h"
#include "telemetry/parsers/capture_file.h"
#include "telemetry/parsers/semantic_fingerprint.h"
#include "telemetry/records/capture_binding.h"
