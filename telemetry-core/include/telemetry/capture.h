// Opening capture files: AiM XRK/XRZ recordings, VBO text files, CSV exports
// and RaceBox captures, all read into one capture record (`CaptureTelemetry`:
// channels, laps, GPS points, track info, metadata, warnings).
#pragma once

#include "telemetry/parsers/capture_file.h"
#include "telemetry/parsers/semantic_fingerprint.h"
