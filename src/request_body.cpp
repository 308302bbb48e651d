/*
 * Reads a JSON request body into a record of one field, or produces the HTTP answer that refuses
 * it. read_json_request checks the content type, then awaits the body up to a limit, then runs the
 * parser it was given. Both parsers rest on read_one_key_record, which handles the structure
 * around the value and leaves the value itself to read_i32 or read_text. A failed parse travels up
 * as a JsonRefusal, whose kind decides between a 400 and a 422 answer.
 */
#include "request_body.h"
#include "util/text.h"

#include <limits>
#include <optional>

#include "answers.h"
#include "router.h"
#include "telemetry/json/core.h"
#include "telemetry/json/text_source.h"

namespace dravik {

using namespace ::telemetry;

namespace asio = boost::asio;

namespace {

using json::Form;
using json::TextSource;

// Faults of a JSON text that reads well but does not fit the record; every
// other fault is the text's own.
bool is_data_fault(std::string_view message) {
  // The fault's kind is known just from how its message starts, so these prefixes must match the
  // wording of the JSON library's messages. A prefix that no longer matched would turn a 422
  // answer into a 400.
  constexpr std::string_view kDataPrefixes[] = {
      "invalid type: ",  "invalid value: ",   "invalid length ",  "unknown field `",
      "missing field `", "duplicate field `", "unknown variant `"};
  for (const std::string_view prefix : kDataPrefixes) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

JsonRefusal refusal(const json::Error& error, std::string_view key = {}) {
  std::string message = error.to_string();
  // Classifies the bare message, before the key goes in front of the text, because is_data_fault
  // compares from the first character.
  const auto kind =
      is_data_fault(error.message) ? JsonRefusal::Kind::Data : JsonRefusal::Kind::Syntax;
  if (!key.empty()) message = std::string(key).append(": ").append(message);
  return JsonRefusal{kind, std::move(message)};
}

// A record of one required key whose value `read_value` reads (the colon
// already taken in the object form). Unknown keys are refused. A fault inside
// the key's value is reported behind the key's name.
template <class Value, class ReadValue>
std::expected<Value, JsonRefusal> read_one_key_record(std::string_view text,
                                                      std::string_view record, std::string_view key,
                                                      ReadValue read_value) {
  TextSource src(text);
  const std::string_view keys[] = {key};
  const json::Expecting expecting{"struct ", record};

  auto form = src.open_record(expecting);
  if (!form) return std::unexpected(refusal(form.error()));

  std::optional<Value> value;
  if (*form == Form::Object) {
    // Goes on after the key has been found, so that a second copy of it or an unknown key behind
    // it is still refused. An empty result from next_key marks the end of the object.
    for (;;) {
      auto next = src.next_key();
      if (!next) return std::unexpected(refusal(src.container_error(Form::Object, next.error())));
      if (!*next) break;
      if (**next != key)
        return std::unexpected(
            refusal(src.container_error(Form::Object, json::unknown_field(**next, keys))));
      if (value)
        return std::unexpected(
            refusal(src.container_error(Form::Object, json::duplicate_field(key))));
      if (auto colon = src.member_value(); !colon)
        return std::unexpected(refusal(colon.error(), key));
      auto read = read_value(src);
      if (!read) return std::unexpected(refusal(read.error(), key));
      value = std::move(*read);
    }
    // Reached without a value when the object has no members, as in {}.
    if (!value)
      return std::unexpected(refusal(src.container_error(Form::Object, json::missing_field(key))));
    if (auto closed = src.close(Form::Object); !closed)
      return std::unexpected(refusal(closed.error()));
  } else {
    // The array form gives the value by position: [60] means the same as {"utcOffsetMinutes":60}.
    // One element is read, and whatever follows it is left to close.
    auto has_element = src.next_element();
    if (!has_element)
      return std::unexpected(refusal(src.container_error(Form::Array, has_element.error())));
    if (!*has_element) {
      const std::string length_text = json::struct_length_text(record, 1);
      return std::unexpected(refusal(
          src.container_error(Form::Array, json::invalid_length(0, json::Expecting{length_text}))));
    }
    auto read = read_value(src);
    if (!read) return std::unexpected(refusal(read.error(), key));
    value = std::move(*read);
    if (auto closed = src.close(Form::Array); !closed)
      return std::unexpected(refusal(closed.error()));
  }
  // Checks what follows the closed record, so a good record with more text behind it can still be
  // refused. Past this point value is set, since both branches return early when they have none.
  if (auto end = src.end(); !end) return std::unexpected(refusal(end.error()));
  return std::move(*value);
}

json::Result<std::int32_t> read_i32(TextSource& src) {
  static constexpr json::Expecting kExpectI32{"i32"};
  auto number = src.number(kExpectI32);
  if (!number) return json::fail(std::move(number.error()));
  using Limits = std::numeric_limits<std::int32_t>;
  // Integers outside the 32-bit range leave the switch through break and share the invalid-value
  // fault below. A number of kind Float is refused as the wrong type, whatever its value.
  switch (number->kind) {
    case json::Number::Kind::Unsigned:
      // The limit is widened to 64 bits before comparing, so 2147483647 passes and 2147483648 does
      // not, with no narrowing before the check.
      if (number->u <= static_cast<std::uint64_t>(Limits::max()))
        return static_cast<std::int32_t>(number->u);
      break;
    case json::Number::Kind::Signed:
      if (number->i >= Limits::min() && number->i <= Limits::max())
        return static_cast<std::int32_t>(number->i);
      break;
    case json::Number::Kind::Float:
      return json::fail(src.fix(json::invalid_type(json::Unexpected::number(*number), kExpectI32)));
  }
  return json::fail(src.fix(json::invalid_value(json::Unexpected::number(*number), kExpectI32)));
}

json::Result<std::string> read_text(TextSource& src) {
  auto text = src.string(json::kExpectString);
  if (!text) return json::fail(std::move(text.error()));
  // Copies the characters, so the record owns its text and does not depend on the source or the
  // request body.
  return std::string(*text);
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // These are the punctuation characters that HTTP allows in a token. The view leaves out the
  // literal's terminating zero, so a NUL character does not count as one.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// One "name=value" parameter; the value is a token or a quoted string.
bool is_parameter(std::string_view text) {
  // Splits at the first equals sign. A later one can appear inside a quoted value, as in a="b=c",
  // but not in a bare token. Blanks around the sign are refused, since a token cannot hold them.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || !is_token(text.substr(0, equals))) return false;
  const std::string_view value = text.substr(equals + 1);
  if (is_token(value)) return true;
  // The length check keeps a lone quote from serving as both the opening and the closing one.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\') {
      // Steps over the escaped character, which must not be the closing quote. In the four
      // characters "a\" the backslash is at 2, i becomes 3, and 3 + 1 >= 4 refuses the value
      // because nothing is left to close it.
      if (++i + 1 >= value.size()) return false;
    } else if (value[i] == '"') {
      return false;
    }
  }
  return true;
}

// The content type is checked before the body is read, so a wrong or absent one is answered with
// 415 without waiting for the body. head and body are held by reference across the co_await, so
// the caller must keep both alive until the coroutine finishes.
template <class Record, class Parse>
asio::awaitable<std::expected<Record, HttpResponse>> read_json_request(const RequestHead& head,
                                                                       BodyReader& body,
                                                                       Parse parse) {
  const auto content_type = head.find(http::field::content_type);
  if (content_type == head.end() ||
      !is_json_content_type({content_type->value().data(), content_type->value().size()})) {
    co_return std::unexpected(
        text_answer(http::status::unsupported_media_type,
                    "Expected request with `Content-Type: application/json`"));
  }

  BodyResult result = co_await body.read(kRequestBodyLimit);
  switch (result.kind) {
    case BodyResult::Kind::TooLarge:
      co_return std::unexpected(
          text_answer(http::status::payload_too_large,
                      "Failed to buffer the request body: length limit exceeded"));
    case BodyResult::Kind::Failed:
      co_return std::unexpected(text_answer(
          http::status::bad_request, "Failed to buffer the request body: " + result.failure));
    case BodyResult::Kind::Complete:
      break;
  }

  auto record = parse(result.body);
  if (!record) {
    const JsonRefusal& refused = record.error();
    // Text that is not well-formed JSON gets 400, while well-formed JSON that does not fit the
    // record, such as one that lacks its key, gets 422.
    if (refused.kind == JsonRefusal::Kind::Syntax) {
      co_return std::unexpected(
          text_answer(http::status::bad_request,
                      "Failed to parse the request body as JSON: " + refused.message));
    }
    co_return std::unexpected(text_answer(
        http::status::unprocessable_entity,
        "Failed to deserialize the JSON body into the target type: " + refused.message));
  }
  co_return std::move(*record);
}

}  // namespace

std::expected<ListRequest, JsonRefusal> parse_list_request(std::string_view text) {
  // The record name serves the fault messages, while the key name is also what the object form
  // must contain.
  auto offset =
      read_one_key_record<std::int32_t>(text, "ListRequest", "utcOffsetMinutes", read_i32);
  if (!offset) return std::unexpected(std::move(offset.error()));
  return ListRequest{*offset};
}

std::expected<DownloadRequest, JsonRefusal> parse_download_request(std::string_view text) {
  auto name = read_one_key_record<std::string>(text, "DownloadRequest", "name", read_text);
  if (!name) return std::unexpected(std::move(name.error()));
  return DownloadRequest{std::move(*name)};
}

bool is_json_content_type(std::string_view content_type) {
  // Allows printable ASCII and tab. A byte above 0x7E fails whether char is signed or not: it is
  // either negative or too large.
  for (const char c : content_type) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  }
  std::string_view rest = trim_blanks(content_type);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = rest.substr(0, slash);
  rest.remove_prefix(slash + 1);
  const std::size_t semicolon = rest.find(';');
  // Without a semicolon the position is npos, and substr then takes the whole rest as the subtype.
  const std::string_view subtype = trim_blanks(rest.substr(0, semicolon));
  if (!is_token(type) || !is_token(subtype)) return false;
  if (semicolon != std::string_view::npos) {
    std::string_view parameters = rest.substr(semicolon + 1);
    // Checks the parameters one at a time, without regard to their meaning: "; charset=utf-8"
    // passes. A trailing semicolon leaves an empty parameter, which is refused because it has no
    // equals sign.
    for (;;) {
      const std::size_t next = parameters.find(';');
      if (!is_parameter(trim_blanks(parameters.substr(0, next)))) return false;
      if (next == std::string_view::npos) break;
      parameters.remove_prefix(next + 1);
    }
  }
  if (!equals_ascii_lowercase(type, "application")) return false;
  if (equals_ascii_lowercase(subtype, "json")) return true;
  // Accepts a structured suffix, as in application/problem+json. The length must exceed 5, so a
  // bare "+json" with nothing before it is refused.
  return subtype.size() > 5 && equals_ascii_lowercase(subtype.substr(subtype.size() - 5), "+json");
}

asio::awaitable<std::expected<ListRequest, HttpResponse>> read_list_request(const RequestHead& head,
                                                                            BodyReader& body) {
  // The record type appears just in the template's return type, so it has to be named here, while
  // the parser's type is deduced.
  co_return co_await read_json_request<ListRequest>(head, body, parse_list_request);
}

asio::awaitable<std::expected<DownloadRequest, HttpResponse>> read_download_request(
    const RequestHead& head, BodyReader& body) {
  co_return co_await read_json_request<DownloadRequest>(head, body, parse_download_request);
}

}  // namespace dravik
