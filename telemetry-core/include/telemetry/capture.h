// Opening capture files: AiM XRK/XRZ recordings, VBO text files, CSV exports
// and RaceBox captures, all read into one capture record (`CaptureTelemetry`:
// channels, laps, GPS points, track info, metadata, warnings).
#pragma once

#include "parsers/capture_file.h"
#include "parsers/semantic_fingerprint.h"
