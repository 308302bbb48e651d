// The JSON form of the records in saved_session.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/json/schema.h"
#include "telemetry/stored/saved_session.h"

namespace telemetry::json {

template <>
struct Schema<SessionPayload> {
  using R = SessionPayload;
  static constexpr std::string_view name = "SessionPayload";
  static constexpr auto fields =
      field_list(field<&R::chunks, ListCodec<PayloadValue, PayloadValueCodec>>("chunks", kRequired),
                 field<&R::page_headers, ListCodec<PayloadValue, PayloadValueCodec>>("pageHeaders",
                                                                                     kDefaulted));
};

template <>
struct Schema<SavedSession> {
  using R = SavedSession;
  static constexpr std::string_view name = "SavedSession";
  static constexpr auto fields = field_list(
      field<&R::rows, ListCodec<PayloadValue, PayloadValueCodec>>("rows", kRequired),
      field<&R::payloads>("payloads", kRequired),
      field<&R::capture_context, OptionalPayloadValueCodec>("captureContext", kDefaulted),
      field<&R::lap_summaries, ListCodec<PayloadValue, PayloadValueCodec>>("lapSummaries",
                                                                           kRequired),
      field<&R::reference_order>("referenceOrder", kDefaulted));
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_STORED_SAVED_SESSION_JSON_RECORDS(X) \
  X(SessionPayload)                                    \
  X(SavedSession)
TELEMETRY_STORED_SAVED_SESSION_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
