// The module's own helpers behind telemetry/capture/lap_binding/receipts.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/capture/lap_binding/receipts.h"

namespace telemetry {

// Feeds one element's canonical text (with its separator).
void array_digest_element(ArrayDigest& digest, std::string_view element);

}  // namespace telemetry
