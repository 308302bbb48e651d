#include "answers.h"

namespace dravik {

namespace {

HttpResponse with_body(http::status status, std::string_view content_type,
                       std::vector<std::uint8_t> body) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

HttpResponse text_answer(http::status status, std::string_view text) {
  return with_body(status, "text/plain; charset=utf-8", bytes_of(text));
}

HttpResponse json_answer(http::status status, std::string_view json) {
  return with_body(status, "application/json", bytes_of(json));
}

HttpResponse bytes_answer(std::vector<std::uint8_t> bytes) {
  return with_body(http::status::ok, "application/octet-stream", std::move(bytes));
}

HttpResponse empty_answer(http::status status) {
  HttpResponse response{status, 11};
  if (status != http::status::no_content) response.content_length(0);
  return response;
}

}  // namespace dravik
