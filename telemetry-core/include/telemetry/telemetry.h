// Everything a host program uses from telemetry-core. The library starts no
// threads, opens no files and uses no network: hosts pass bytes and JSON
// texts in and get records and JSON texts back.
#pragma once

#include "telemetry/analysis.h"
#include "telemetry/binding.h"
#include "telemetry/brake_data.h"
#include "telemetry/capture.h"
#include "telemetry/geometry.h"
#include "telemetry/gps.h"
#include "telemetry/filters.h"
#include "telemetry/json.h"
#include "telemetry/laps.h"
#include "telemetry/live.h"
#include "telemetry/stored.h"
