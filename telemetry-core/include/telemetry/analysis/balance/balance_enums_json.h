// The JSON form of the records in balance_enums.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/analysis/balance/balance_enums.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

TELEMETRY_JSON_ENUM(BalanceTier, "none", "rotation", "steering", "steering_yaw");
TELEMETRY_JSON_ENUM(BalanceLean, "understeer", "neutral", "oversteer", "mixed");
TELEMETRY_JSON_ENUM(BalancePhase, "entry", "mid", "exit");

}  // namespace telemetry::json
