// The binding of a lap to one captured lap (`lapId`, `revision`,
// `generationId`, `captureSha256`), every member optional and defaulted, so
// missing keys and missing trailing elements of the positional form read as
// empty. Hosts store it beside laps; it is read from parsed values and, inside
// a balance lap, leniently: a value that is no valid association reads as
// empty without an error.
// The JSON schemas and codecs of these records: records/capture_association_json.h.
#pragma once

#include <optional>
#include <string>

#include "telemetry/json/core.h"
#include "telemetry/json/value.h"

namespace telemetry {

struct CaptureAssociation {
  std::optional<std::string> lap_id;
  std::optional<double> revision;
  std::optional<std::string> generation_id;
  std::optional<std::string> capture_sha256;
  friend bool operator==(const CaptureAssociation&, const CaptureAssociation&) = default;
};

// From a parsed value: an object by keys, an array by position (at most 4
// elements); anything else fails with "struct CaptureAssociation".
json::Result<CaptureAssociation> capture_association_from_parsed(const json::Value& v);

}  // namespace telemetry
