// The JSON form of the records in layout_axis_map.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/records/layout_map_kind_json.h"
#include "telemetry/analysis/layout_axis_map/layout_axis_map.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

template <>
struct Schema<LayoutAxisMap> {
  using R = LayoutAxisMap;
  static constexpr std::string_view name = "LayoutAxisMap";
  static constexpr auto fields =
      field_list(field<&R::kind>("kind", kRequired), field<&R::points>("points", kRequired));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_LAYOUT_AXIS_MAP_LAYOUT_AXIS_MAP_JSON_RECORDS(X) X(LayoutAxisMap)
TELEMETRY_ANALYSIS_LAYOUT_AXIS_MAP_LAYOUT_AXIS_MAP_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
