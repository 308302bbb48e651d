#pragma once
#include "telemetry/records/capture.h"
