// The JSON form of the records in key_tables.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "records/key_tables.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

// A list of numbers where null stands for NaN, keeping order and length.
using NullAsNanList = ListCodec<double, NullAsNan>;

}  // namespace telemetry::json
