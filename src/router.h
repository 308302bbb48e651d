// The companion's loopback HTTP API: the guard every request passes first
// (origin, host, CORS preflight, bearer token), the three routes, and the
// router's own 404 and 405 answers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device_state.h"
#include "http_server.h"

namespace dravik {

inline constexpr std::uint16_t kCompanionPort = 43827;
inline constexpr std::string_view kExpectedHost = "127.0.0.1:43827";
inline constexpr std::uint64_t kRequestBodyLimit = 1024;

// The web application's production and beta sites, and the local
// development servers.
inline constexpr std::string_view kAllowedOrigins[] = {
    "https://norvanta.app",
    "https://beta.norvanta.app",
    "http://localhost:3000",
    "http://127.0.0.1:3000",
};

// Writes one line (the text and a line feed) where the companion's error
// lines go: standard error in the program, a collector in tests.
using ErrorLine = std::function<void(std::string_view)>;

// Writes the line on standard error in one piece.
void write_error_line(std::string_view line);

// Shared by the guard and the handlers; a copy per request is cheap.
struct AppState {
  std::string token;                    // the pairing code, fixed after start-up
  std::shared_ptr<DeviceMutex> device;  // the one device state of the process
};

// What the routes need besides the state: where blocking device jobs run and
// where error lines go.
struct RouteContext {
  AppState state;
  boost::asio::any_io_executor blocking_pool;
  ErrorLine error_line;
};

using NextLayer = std::function<boost::asio::awaitable<HttpResponse>()>;

// Answers 403 (origin or host refused, or a refused preflight), 204 (an
// accepted preflight) or 401 (bearer token missing or wrong) by itself;
// otherwise the answer of `next`. Every answer but the 403 carries the four
// common headers.
boost::asio::awaitable<HttpResponse> origin_and_token_guard(const AppState& state,
                                                            const RequestHead& head,
                                                            const NextLayer& next);

// GET /v1/health: {"protocol":1}.
HttpResponse health();

// The whole API over one device; `token` is the pairing code.
std::shared_ptr<RequestHandler> build_router(std::string token,
                                             std::unique_ptr<RecordingDevice> device,
                                             boost::asio::any_io_executor blocking_pool,
                                             ErrorLine error_line);

}  // namespace dravik
