// The analyses' JSON records for hosts: the balance lap of a handling-balance
// request, the balance result records and the texts of the result
// enumerations.
#pragma once

#include "analysis/balance/balance_enums.h"
#include "analysis/balance/balance_lap.h"
#include "analysis/balance/balance_result.h"
#include "analysis/coaching/coaching_enums.h"
#include "analysis/focus/focus_enums.h"
#include "analysis/reference/reference_enums.h"
