// The two device routes: POST /v1/sessions lists the recordings on the
// logger, POST /v1/download returns one recording byte for byte.
//
// Each validates its body first, then only tries the device lock (409 when
// another job holds it), and runs the device work as a blocking job on the
// blocking pool with the lock moved into the job. Device errors are logged on
// standard error and answered with fixed texts.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "device_state.h"
#include "http_server.h"
#include "router.h"

namespace dravik {

inline constexpr std::int32_t kMaxUtcOffsetMinutes = 840;
inline constexpr std::size_t kMaxListedRecordings = 1000;
inline constexpr std::size_t kMaxRecordingListBytes = 2'097'152;
inline constexpr std::uint64_t kMaxRecordingBytes = 104'857'600;

boost::asio::awaitable<HttpResponse> list_sessions(const RouteContext& context,
                                                   const RequestHead& head, BodyReader& body);
boost::asio::awaitable<HttpResponse> download_session_file(const RouteContext& context,
                                                           const RequestHead& head,
                                                           BodyReader& body);

// The blocking jobs, holding the lock until they return. The list job gives
// the recording list JSON (exactly the bytes to send) or an error answer.
std::expected<std::string, HttpResponse> list_job(DeviceGuard guard,
                                                  std::int32_t utc_offset_minutes,
                                                  const ErrorLine& error_line);
HttpResponse download_job(DeviceGuard guard, std::string name, const ErrorLine& error_line);

// 5 to 64 bytes: ASCII letters, digits, '-' and '_', then ".xrz".
bool is_valid_recording_name(std::string_view name);

// 502 after "AiM device operation failed: {error}" on the error line.
HttpResponse device_failure_response(std::string_view error, const ErrorLine& error_line);
// 500 after "AiM device worker failed: {failure}" on the error line.
HttpResponse worker_failure_response(std::string_view failure, const ErrorLine& error_line);

}  // namespace dravik
