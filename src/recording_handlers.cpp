#include "recording_handlers.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "answers.h"
#include "recording_list_json.h"
#include "request_body.h"

namespace dravik {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBusy = "The companion is busy.";
constexpr std::string_view kTooManyRecordings = "The device returned too many recordings.";

}  // namespace

// The blocking runner and its jobs are outside the anonymous namespace: GCC
// gives the coroutine frames that hold them external linkage, so a file-local
// type in one is a -Wsubobject-linkage warning once this file is compiled
// inside a unity batch. Their names are unique in this folder.

// Runs `job` on the blocking pool and waits for it without blocking the
// caller's thread. A job that does not return (it threw) gives the
// description of its failure instead of a result.
//
// The job is taken by reference and lives in the caller's frame: GCC 12
// mishandles temporaries with destructors inside co_await expressions, so
// nothing that owns the device lock is ever one.
template <class Job>
asio::awaitable<std::expected<std::invoke_result_t<Job&>, std::string>> run_blocking(
    const asio::any_io_executor& pool, Job& job) {
  using Result = std::invoke_result_t<Job&>;
  try {
    auto run = [&job]() -> asio::awaitable<Result> { co_return job(); };
    co_return co_await asio::co_spawn(pool, run, asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  } catch (...) {
    co_return std::unexpected(std::string("the job stopped with an unknown failure"));
  }
}

// The two jobs with what they take along; calling one moves the lock into
// the job function, which releases it when it returns.
struct ListJob {
  DeviceGuard guard;
  std::int32_t utc_offset_minutes;
  ErrorLine error_line;
  std::expected<std::string, HttpResponse> operator()() {
    return list_job(std::move(guard), utc_offset_minutes, error_line);
  }
};

struct DownloadJob {
  DeviceGuard guard;
  std::string name;
  ErrorLine error_line;
  HttpResponse operator()() { return download_job(std::move(guard), std::move(name), error_line); }
};

bool is_valid_recording_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".xrz";
  if (name.size() < 5 || name.size() > 64 || !name.ends_with(kSuffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  return std::all_of(stem.begin(), stem.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

HttpResponse device_failure_response(std::string_view error, const ErrorLine& error_line) {
  error_line(std::string("AiM device operation failed: ").append(error));
  return text_answer(http::status::bad_gateway,
                     "Could not read the AiM device. Check Wi-Fi and close RaceStudio.");
}

HttpResponse worker_failure_response(std::string_view failure, const ErrorLine& error_line) {
  error_line(std::string("AiM device worker failed: ").append(failure));
  return text_answer(http::status::internal_server_error,
                     "Restart the RuR aduzivoda and try again.");
}

std::expected<std::string, HttpResponse> list_job(DeviceGuard guard,
                                                  std::int32_t utc_offset_minutes,
                                                  const ErrorLine& error_line) {
  DeviceState& state = guard.state();
  // Forget the old list before the logger is asked: if this list fails, no
  // download may go by a list the logger may no longer match.
  state.known_recordings.clear();

  auto rows = state.device->list(utc_offset_minutes);
  if (!rows) return std::unexpected(device_failure_response(rows.error(), error_line));

  std::erase_if(*rows, [](const DeviceSession& row) {
    return !is_valid_recording_name(row.name) || row.size < 1 || row.size > kMaxRecordingBytes;
  });
  if (rows->size() > kMaxListedRecordings) {
    return std::unexpected(text_answer(http::status::bad_gateway, kTooManyRecordings));
  }
  std::string json = write_recording_list(*rows);
  if (json.size() > kMaxRecordingListBytes) {
    return std::unexpected(text_answer(http::status::bad_gateway, kTooManyRecordings));
  }
  for (const DeviceSession& row : *rows)
    state.known_recordings.insert_or_assign(row.name, row.size);
  return json;
}

HttpResponse download_job(DeviceGuard guard, std::string name, const ErrorLine& error_line) {
  DeviceState& state = guard.state();
  const auto known = state.known_recordings.find(name);
  if (known == state.known_recordings.end()) {
    return text_answer(http::status::not_found, "Refresh the recording list.");
  }
  const std::uint64_t listed_size = known->second;

  auto bytes = state.device->download(name);
  if (!bytes) return device_failure_response(bytes.error(), error_line);
  if (bytes->size() != listed_size || bytes->size() > kMaxRecordingBytes) {
    return text_answer(http::status::bad_gateway,
                       "The recording changed size. Refresh the recording list.");
  }
  return bytes_answer(std::move(*bytes));
}

asio::awaitable<HttpResponse> list_sessions(const RouteContext& context, const RequestHead& head,
                                            BodyReader& body) {
  auto request = co_await read_list_request(head, body);
  if (!request) co_return std::move(request.error());
  const std::int32_t offset = request->utc_offset_minutes;
  if (offset < -kMaxUtcOffsetMinutes || offset > kMaxUtcOffsetMinutes) {
    co_return text_answer(http::status::bad_request, "Invalid timezone offset.");
  }

  std::optional<DeviceGuard> lock = DeviceMutex::try_lock(context.state.device);
  if (!lock) co_return text_answer(http::status::conflict, kBusy);
  ListJob job{std::move(*lock), offset, context.error_line};
  lock.reset();

  auto outcome = co_await run_blocking(context.blocking_pool, job);
  if (!outcome) co_return worker_failure_response(outcome.error(), context.error_line);
  if (!*outcome) co_return std::move(outcome->error());
  co_return json_answer(http::status::ok, **outcome);
}

asio::awaitable<HttpResponse> download_session_file(const RouteContext& context,
                                                    const RequestHead& head, BodyReader& body) {
  auto request = co_await read_download_request(head, body);
  if (!request) co_return std::move(request.error());
  if (!is_valid_recording_name(request->name)) {
    co_return text_answer(http::status::bad_request, "Invalid recording name.");
  }

  std::optional<DeviceGuard> lock = DeviceMutex::try_lock(context.state.device);
  if (!lock) co_return text_answer(http::status::conflict, kBusy);
  DownloadJob job{std::move(*lock), std::move(request->name), context.error_line};
  lock.reset();

  auto outcome = co_await run_blocking(context.blocking_pool, job);
  if (!outcome) co_return worker_failure_response(outcome.error(), context.error_line);
  co_return std::move(*outcome);
}

}  // namespace dravik
