// The JSON bodies of the two device routes, read the way every JSON body of
// the API is read: a JSON content type, at most 1024 bytes, well-formed JSON,
// then a record that names exactly its one key. Each refusal is an answer of
// its own (415, 413, 400, 422) with a fixed text before the reader's message.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http_server.h"

namespace dravik {

// POST /v1/sessions: the user's offset from UTC in minutes, east positive.
struct ListRequest {
  std::int32_t utc_offset_minutes = 0;
};

// POST /v1/download: the recording's name as the list gave it.
struct DownloadRequest {
  std::string name;
};

// A JSON text that does not give the record: malformed JSON (400) or JSON
// that does not fit the record (422), with the reader's message.
struct JsonRefusal {
  enum class Kind { Syntax, Data };
  Kind kind = Kind::Syntax;
  std::string message;
};

std::expected<ListRequest, JsonRefusal> parse_list_request(std::string_view text);
std::expected<DownloadRequest, JsonRefusal> parse_download_request(std::string_view text);

// application/json, or application/<subtype>+json, parameters allowed; type
// and subtype compare without regard to case.
bool is_json_content_type(std::string_view content_type);

// The whole road from request to record; a refusal is the answer to send.
boost::asio::awaitable<std::expected<ListRequest, HttpResponse>> read_list_request(
    const RequestHead& head, BodyReader& body);
boost::asio::awaitable<std::expected<DownloadRequest, HttpResponse>> read_download_request(
    const RequestHead& head, BodyReader& body);

}  // namespace dravik
