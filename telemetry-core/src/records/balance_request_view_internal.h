// The module's own helpers behind telemetry/records/balance_request_view.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/records/balance_request_view.h"

namespace telemetry {

json::Result<BalanceLapSelection> deserialize_selection(std::string_view text);

}  // namespace telemetry
