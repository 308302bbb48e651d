// The binding of a lap to one captured lap (`lapId`, `revision`,
// `generationId`, `captureSha256`), every member optional and defaulted, so
// missing keys and missing trailing elements of the positional form read as
// empty. Hosts store it beside laps; it is read from parsed values and, inside
// a balance lap, leniently: a value that is no valid association reads as
// empty without an error.
#pragma once

#include <optional>
#include <string>

#include "json/schema.h"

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

namespace telemetry::json {

template <>
struct Schema<CaptureAssociation> {
  static constexpr std::string_view name = "CaptureAssociation";
  static constexpr auto fields =
      field_list(field<&CaptureAssociation::lap_id>("lapId", kDefaulted),
                      field<&CaptureAssociation::revision>("revision", kDefaulted),
                      field<&CaptureAssociation::generation_id>("generationId", kDefaulted),
                      field<&CaptureAssociation::capture_sha256>("captureSha256", kDefaulted));
};

// Reads any well-formed value and keeps the association only when the value
// converts to one (through a parsed value); every conversion failure gives an
// empty member. Only malformed text fails.
struct LenientCaptureAssociation {
  template <class Src>
  static Result<std::optional<CaptureAssociation>> read(Src& src) {
    if constexpr (Src::kHasPositions) {
      auto v = src.value(false);
      if (!v) return fail(std::move(v.error()));
      return convert(*v);
    } else {
      Value sorted = src.current();  // a buffered object may repeat keys: the last one wins
      if (sorted.is_object()) sort_members(sorted.as_object());
      return convert(sorted);
    }
  }
  static void write(Writer& w, const std::optional<CaptureAssociation>& v) {
    Codec<std::optional<CaptureAssociation>>::write(w, v);
  }

 private:
  static std::optional<CaptureAssociation> convert(const Value& v) {
    auto r = capture_association_from_parsed(v);
    if (!r) return std::nullopt;
    return std::move(*r);
  }
};

}  // namespace telemetry::json
