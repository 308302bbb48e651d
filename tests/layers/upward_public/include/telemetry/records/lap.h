// Runs up: a record's public header reaching into the track's geometry.
#pragma once
#include "telemetry/track/route.h"
