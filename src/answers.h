// The shapes of the companion's HTTP answers: plain-text refusals, JSON,
// bytes and empty answers. Each sets its content type and length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.h"

namespace dravik {

// A short English text as the body, "text/plain; charset=utf-8".
HttpResponse text_answer(http::status status, std::string_view text);

// A JSON text as the body, "application/json".
HttpResponse json_answer(http::status status, std::string_view json);

// Bytes as the body, unchanged, "application/octet-stream".
HttpResponse bytes_answer(std::vector<std::uint8_t> bytes);

// No body (a content length of 0, except on 204, which carries none).
HttpResponse empty_answer(http::status status);

}  // namespace dravik
