// The library's one JSON engine. Include this header to read and write
// records.
//
// Reading a request:
//   auto r = json::from_json_text<LapTelemetryData>(text);
//   if (!r) return cat("Invalid segment request: ", r.error().to_string());
// The message is the reader's, with " at line {} column {}" when it arose in
// the text. From a parsed tree: json::parse(text), then json::from_value<T>(tree)
// (members visited in byte order of their keys, messages without position).
//
// Writing a result:
//   std::string text = json::to_json_text(record);   // compact, exact bytes
//   std::string digest = json::receipt(record);      // SHA-256 of that text
// or member by member with json::Writer (key(), f64(), string(), ...).
//
// Declaring a record or an enumeration once (drives reading and writing):
// see json/schema.h. A hand-written reader drives json::TextSource
// (json/text_source.h) directly and uses the same messages (json/core.h).
//
// Number types are named "u8", "u16", "u32", "usize" (std::uint64_t), "i64"
// and "f64" in messages. Nesting: 127 open arrays/objects pass, the 128th
// gives "recursion limit exceeded"; skipped values may nest to any depth.
#pragma once

#include "telemetry/json/core.h"
#include "telemetry/json/schema.h"
#include "telemetry/json/text_source.h"
#include "telemetry/json/value.h"
#include "telemetry/json/value_source.h"
#include "telemetry/json/writer.h"
