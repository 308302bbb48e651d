// Prepared brake data for hosts: the measured laps of one capture, whether a
// brake preparation matches the laps one for one, and the lap object tests
// the session summary shares.
#pragma once

#include "analysis/prepared_brake/prepared_brake.h"
