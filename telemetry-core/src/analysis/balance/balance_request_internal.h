// The module's own helpers behind telemetry/analysis/balance/balance_request.h: no host calls them,
// so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/balance/balance_request.h"

namespace telemetry {

json::Result<SessionAlignment> deserialize_session_alignment(std::string_view text);

json::Result<BalanceLapAlignment> deserialize_lap_alignment(std::string_view text);

std::optional<std::string> balance_lap_count_fault(std::size_t chosen_laps);

bool lap_admitted_by_alignment(const BalanceRequest& request, const BalanceLap& lap);

std::expected<PreparedBalanceLaps, std::string> prepare_balance_laps(
    const BalanceRequest& request, const FullRateBytesSource& source);

std::expected<std::optional<SessionBalanceRun>, std::string> run_session_balance(
    const BalanceRequest& request, const FullRateBytesSource& source);

}  // namespace telemetry
