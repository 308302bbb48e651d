// Whole floats of a value tree made integers, so that a tree built with float
// numbers reads back into records whose members are integers.
#pragma once

#include "telemetry/json/value.h"

namespace telemetry::json {

// A copy in which every float that is whole and below 2^53 in magnitude is an
// integer (negative ones signed, the others unsigned), through arrays and
// objects; all other values unchanged.
Value canonical_json_numbers(const Value& v);

}  // namespace telemetry::json
