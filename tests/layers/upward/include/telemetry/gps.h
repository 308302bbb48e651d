#pragma once
#include "telemetry/track/route.h"
