// Sample series filters for hosts: median-based spike removal and
// first-order exponential smoothing.
#pragma once

#include "telemetry/filtering/exponential_smoothing.h"
#include "telemetry/filtering/spike_filter.h"
