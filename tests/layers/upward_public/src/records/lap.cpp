// Stays in its layer: a record's source including its own public header.
#include "telemetry/records/lap.h"
