// Stored sessions: thinning a session to the byte budget of its JSON text,
// reopening saved laps as rows, and the full-rate fix container ("TCFR")
// that keeps every fix and channel sample of a session beside it.
#pragma once

#include "stored/full_rate_fixes.h"
#include "stored/records.h"
#include "stored/reopen.h"
#include "stored/thin.h"
