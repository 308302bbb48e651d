/*
 * Answers the companion's HTTP requests by running the guard's checks first and matching the path
 * to a handler only after they pass. Router::serve wraps route in a NextLayer and hands it to
 * origin_and_token_guard, which awaits it at most once and then stamps the common headers on
 * whatever it returned. build_router joins the token, the mutex-held device, the blocking pool and
 * the error sink into the one RouteContext the Router keeps. Header values and the path are read
 * as views into the request head, so the head must outlive the coroutines.
 */
#include "router.h"
#include "util/text.h"

#include <cstdio>
#include <optional>

#include "answers.h"
#include "recording_handlers.h"

namespace dravik {

using namespace ::telemetry;

namespace asio = boost::asio;

namespace {

// Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E); an empty
// value passes.
bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  }
  return true;
}

// The first header of that name, when its value is visible ASCII (or tab).
std::optional<std::string_view> visible_header(const RequestHead& head, std::string_view name) {
  const auto it = head.find(name);
  if (it == head.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  // An unprintable value counts as absent, so callers refuse it just as they refuse a missing
  // header.
  if (!is_visible_ascii(value)) return std::nullopt;
  return value;
}

bool is_allowed_origin(std::string_view origin) {
  for (const std::string_view allowed : kAllowedOrigins) {
    if (origin == allowed) return true;
  }
  return false;
}

// Every comma-separated name must be "authorization" or "content-type"
// (any case); an empty name fails.
bool requested_headers_allowed(std::string_view list) {
  for (;;) {
    // "authorization, content-type" splits at 13, leaving " content-type" to be trimmed on the
    // next turn. "authorization," leaves an empty last piece and fails.
    const std::size_t comma = list.find(',');
    const std::string_view piece = trim_blanks(list.substr(0, comma));
    if (piece.empty()) return false;
    if (!equals_ascii_lowercase(piece, "authorization") &&
        !equals_ascii_lowercase(piece, "content-type")) {
      return false;
    }
    // Tested only after the piece has passed, so the last name is checked too. Going on with npos
    // would wrap comma + 1 to 0 and loop forever.
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

bool preflight_allowed(const RequestHead& head) {
  const auto method = visible_header(head, "access-control-request-method");
  const auto headers = visible_header(head, "access-control-request-headers");
  if (!headers || !requested_headers_allowed(*headers)) return false;
  return method && (*method == "GET" || *method == "POST");
}

// Compares every byte whatever the first difference, so the time taken
// tells nothing about where a guess went wrong.
bool token_matches(std::string_view given, std::string_view expected) {
  // The loop indexes both views by one length, so the sizes must agree first.
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // XOR gives 0 only for equal bytes, and OR keeps every bit once set: 'a' against 'c' leaves 2,
    // whatever follows.
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

void add_common_headers(HttpResponse& response, std::string_view origin) {
  response.set(http::field::access_control_allow_origin, origin);
  // The allowed origin echoes the caller's, so a cache must not reuse one origin's answer for
  // another.
  response.set(http::field::vary, "Origin");
  response.set(http::field::cache_control, "no-store");
  response.set("x-content-type-options", "nosniff");
}

HttpResponse method_not_allowed(std::string_view allow) {
  HttpResponse response = empty_answer(http::status::method_not_allowed);
  response.set(http::field::allow, allow);
  return response;
}

class Router final : public RequestHandler {
 public:
  explicit Router(RouteContext context) : context_(std::move(context)) {}

  asio::awaitable<HttpResponse> serve(const RequestHead& head, BodyReader& body) override {
    // Capturing by reference holds because serve's frame, with next in it, stays alive until the
    // guard finishes.
    const NextLayer next = [this, &head, &body] { return route(head, body); };
    co_return co_await origin_and_token_guard(context_.state, head, next);
  }

 private:
  asio::awaitable<HttpResponse> route(const RequestHead& head, BodyReader& body) {
    std::string_view path(head.target().data(), head.target().size());
    // Drops the query: "/v1/health?x=1" becomes "/v1/health". Without a '?', find gives npos and
    // the path stays whole.
    path = path.substr(0, path.find('?'));
    const http::verb method = head.method();
    if (path == "/v1/health") {
      if (method == http::verb::get) co_return health();
      if (method == http::verb::head) {
        HttpResponse response = health();
        response.body().clear();  // same status and headers, the length included
        co_return response;
      }
      co_return method_not_allowed("GET,HEAD");
    }
    if (path == "/v1/sessions") {
      if (method == http::verb::post) co_return co_await list_sessions(context_, head, body);
      co_return method_not_allowed("POST");
    }
    if (path == "/v1/download") {
      if (method == http::verb::post)
        co_return co_await download_session_file(context_, head, body);
      co_return method_not_allowed("POST");
    }
    // Paths match exactly, so a trailing slash ends here. OPTIONS requests never do, since the
    // guard answers them itself.
    co_return empty_answer(http::status::not_found);
  }

  RouteContext context_;
};

}  // namespace

void write_error_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

asio::awaitable<HttpResponse> origin_and_token_guard(const AppState& state, const RequestHead& head,
                                                     const NextLayer& next) {
  const auto origin = visible_header(head, "origin");
  const auto host = visible_header(head, "host");
  if (!origin || !is_allowed_origin(*origin)) co_return empty_answer(http::status::forbidden);
  if (!host || *host != kExpectedHost) co_return empty_answer(http::status::forbidden);
  const std::string allowed_origin(*origin);

  // Must come before the token check: browsers send preflights without the Authorization header,
  // so they would otherwise get 401.
  if (head.method() == http::verb::options) {
    if (!preflight_allowed(head)) co_return empty_answer(http::status::forbidden);
    HttpResponse response = empty_answer(http::status::no_content);
    response.set(http::field::access_control_allow_methods, "GET, POST");
    response.set(http::field::access_control_allow_headers, "authorization, content-type");
    response.set("access-control-allow-private-network", "true");
    add_common_headers(response, allowed_origin);
    co_return response;
  }

  const std::string expected = "Bearer " + state.token;
  // A missing header becomes an empty view, which never matches because expected holds at least
  // "Bearer ". The scheme's case and its single space count too.
  const auto authorization = head.find(http::field::authorization);
  const std::string_view given =
      authorization == head.end()
          ? std::string_view()
          : std::string_view(authorization->value().data(), authorization->value().size());
  if (!token_matches(given, expected)) {
    HttpResponse refusal = empty_answer(http::status::unauthorized);
    // Without the allow-origin header the browser would hide the 401 from the calling page.
    add_common_headers(refusal, allowed_origin);
    co_return refusal;
  }
  HttpResponse response = co_await next();
  add_common_headers(response, allowed_origin);
  co_return response;
}

HttpResponse health() { return json_answer(http::status::ok, R"({"protocol":1})"); }

std::shared_ptr<RequestHandler> build_router(std::string token,
                                             std::unique_ptr<RecordingDevice> device,
                                             asio::any_io_executor blocking_pool,
                                             ErrorLine error_line) {
  // Takes over the device; copies of AppState share this one mutex, and so the same device state.
  auto device_mutex = std::make_shared<DeviceMutex>(DeviceState{std::move(device), {}});
  return std::make_shared<Router>(RouteContext{AppState{std::move(token), std::move(device_mutex)},
                                               std::move(blocking_pool), std::move(error_line)});
}

}  // namespace dravik
