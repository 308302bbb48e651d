// Runs up: a record reaching into the geometry through the public header.
#pragma once
#include "telemetry/gps.h"
