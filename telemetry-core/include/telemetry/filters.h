// Sample series filters for hosts: median-based spike removal and
// first-order exponential smoothing.
#pragma once

#include "filtering/exponential_smoothing.h"
#include "filtering/spike_filter.h"
