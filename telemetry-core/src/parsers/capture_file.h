// The capture file dispatcher: one entry that opens any capture file by its
// extension. AiM recordings (xrk, xrz: compressed or not, whatever the
// extension says) go to the XRK reader, VBO files (vbo, and cir files whose
// text looks like VBO) to the VBO reader, CSV exports to the CSV reader and
// RaceBox captures to the RaceBox import. Every reader returns the same
// capture record, or one ParseError that is passed on unchanged.
// The entry points are declared in the public header.
#pragma once

#include "telemetry/capture.h"
