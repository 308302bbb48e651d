// The kind of a layout axis map: whether the lap was matched to the layout's
// reference axis. Read and written by its texts.
// The JSON schemas and codecs of these records: records/layout_map_kind_json.h.
#pragma once

#include <cstdint>

namespace telemetry {

enum class LayoutMapKind : std::uint8_t { Matched, Unmatched };

}  // namespace telemetry
