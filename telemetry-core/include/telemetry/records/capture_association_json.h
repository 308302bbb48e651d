// The JSON form of the records in capture_association.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/records/capture_association.h"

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

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_RECORDS_CAPTURE_ASSOCIATION_JSON_RECORDS(X) X(CaptureAssociation)
TELEMETRY_RECORDS_CAPTURE_ASSOCIATION_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
