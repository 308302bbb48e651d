// Handling balance (understeer and oversteer from steering angle, yaw rate and
// lateral G): the balance of a request (`balance_json`,
// `balance_from_request`, `prepare_balance_request`) and of typed laps
// (`session_balance_of_laps`), the balance lap and result records with the
// texts of their enumerations, the join of a balance row with a corner list
// (`find_joined_corner`), the per-lap lookups of a request
// (`lap_alignment_for`, `lap_corners_cached`), and the balance snapshot of a
// session's laps and its circuit's stored layouts (`balance_snapshot_json`,
// `balance_snapshot`).
#pragma once

#include "telemetry/analysis/balance/balance_enums.h"
#include "telemetry/analysis/balance/balance_join.h"  // find_joined_corner
#include "telemetry/analysis/balance/balance_lap.h"
#include "telemetry/analysis/balance/balance_request.h"  // balance_json, balance_from_request, prepare_balance_request
#include "telemetry/analysis/balance/balance_result.h"
#include "telemetry/analysis/balance/lap_lookups.h"      // lap_alignment_for, lap_corners_cached
#include "telemetry/analysis/balance/session_balance.h"  // session_balance_of_laps
#include "telemetry/analysis/balance/snapshot.h"         // balance_snapshot_json, balance_snapshot
