// The device routes over a scripted in-memory device, served in-process on an
// ephemeral loopback port with the real server, guard and handlers. The
// requests carry the companion's Host, so they pass the guard as the
// browser's would.
#include "recording_handlers.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "http_server.h"
#include "router.h"
#include "test_support.h"
#include "util/text.h"

namespace dravik {
namespace {

namespace asio = boost::asio;
using namespace testing_support;

// Given to build_router and repeated in the Authorization header of the requests, so that they get
// as far as the handlers.
const std::string kToken(64, 'c');

// What the scripted device answers, and what it was asked; shared between
// the test and the device behind the router.
struct Script {
  // Guards the plain fields, which the test thread sets while the device reads them on the
  // blocking pool. The semaphores synchronise themselves and are used without it.
  std::mutex mutex;
  std::expected<std::vector<DeviceSession>, std::string> list_answer = std::vector<DeviceSession>{};
  std::map<std::string, std::expected<std::vector<std::uint8_t>, std::string>> downloads;
  bool list_throws = false;
  std::vector<std::int32_t> list_offsets;
  std::vector<std::string> download_names;

  // When `hold` is set, an operation signals `entered` and waits for `go`.
  bool hold = false;
  // Both start at 0, so an acquire blocks until the other side releases. `entered` tells the test
  // that the job is inside the device, and `go` lets the job continue.
  std::binary_semaphore entered{0};
  std::binary_semaphore go{0};
};

// Stands in for the logger. Its methods run on the blocking pool inside list_job or download_job,
// record the call, then return a copy of what the script holds at that moment.
class ScriptedDevice final : public RecordingDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  std::expected<std::vector<DeviceSession>, std::string> list(std::int32_t offset) override {
    wait_if_held();
    std::lock_guard lock(script_->mutex);
    script_->list_offsets.push_back(offset);
    // Thrown after the offset is recorded. It unwinds through list_job into the catch in
    // run_blocking, which is the path for a failed worker, unlike an `unexpected` answer, which is
    // a device error.
    if (script_->list_throws) throw std::runtime_error("scripted worker fault");
    return script_->list_answer;
  }

  std::expected<std::vector<std::uint8_t>, std::string> download(std::string_view name) override {
    wait_if_held();
    std::lock_guard lock(script_->mutex);
    // Recorded before the lookup, so even a download of an unknown file leaves a trace. An empty
    // download_names therefore shows that the handlers refused a request before reaching the
    // device.
    script_->download_names.emplace_back(name);
    const auto it = script_->downloads.find(std::string(name));
    if (it == script_->downloads.end())
      return std::unexpected(std::string("Connection error: no such file"));
    return it->second;
  }

 private:
  // Copies `hold` and lets go of the mutex before blocking. If the mutex were kept while waiting
  // for `go`, the test could not lock it to clear `hold`, and both sides would wait forever.
  void wait_if_held() {
    bool hold = false;
    {
      std::lock_guard lock(script_->mutex);
      hold = script_->hold;
    }
    if (hold) {
      script_->entered.release();
      script_->go.acquire();
    }
  }
  std::shared_ptr<Script> script_;
};

DeviceSession row(std::string name, std::uint64_t size) {
  DeviceSession session;
  session.name = std::move(name);
  session.size = size;
  return session;
}

// Runs the real server, router and handlers around a ScriptedDevice. A request goes from the test
// thread over loopback to one of two io threads, whose handler starts the device job on the
// blocking pool and sends back its outcome. Tests steer the device through script_ and read what
// was logged through error_lines().
class RecordingRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    asio::ip::tcp::acceptor acceptor(context_, {asio::ip::address_v4::loopback(), 0});
    port_ = acceptor.local_endpoint().port();
    // The router takes ownership of the device, while the shared script stays with the fixture, so
    // a test can change the answers between requests.
    auto router = build_router(kToken, std::make_unique<ScriptedDevice>(script_),
                               blocking_.get_executor(), [this](std::string_view line) {
                                 // Lines come from different threads: a device failure is logged
                                 // inside the job on the blocking pool, a worker failure by the
                                 // coroutine on an io thread.
                                 std::lock_guard lock(lines_mutex_);
                                 error_lines_.emplace_back(line);
                               });
    server_ = HttpServer::create(context_, std::move(acceptor), std::move(router));
    server_->start();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }

  void TearDown() override {
    // Shutdown comes first because the io threads return from run() only when the server has no
    // work left, and the joins wait for that. The blocking pool is joined last, once no handler
    // can give it another job.
    server_->shutdown();
    for (auto& thread : threads_) thread.join();
    blocking_.join();
  }

  std::vector<std::string> error_lines() {
    std::lock_guard lock(lines_mutex_);
    return error_lines_;
  }

  // Builds a POST with the origin, host and token that the routes accept, so a test varies only
  // the path, body and content type. Passing nullopt leaves the Content-Type header out
  // altogether, which is a different case from an empty or wrong one.
  std::string request_text(std::string_view path, std::string_view body,
                           std::optional<std::string> content_type = "application/json") {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Origin", "http://localhost:3000"},
        {"Host", "127.0.0.1:43827"},
        {"Authorization", "Bearer " + kToken}};
    if (content_type) headers.emplace_back("Content-Type", *content_type);
    if (body.empty()) headers.emplace_back("Content-Length", "0");
    return http_request("POST", path, headers, body);
  }

  HttpAnswer post(std::string_view path, std::string_view body,
                  std::optional<std::string> content_type = "application/json") {
    // A new client for each request, so requests from several threads do not share a connection
    // and one that the server closes does not affect the next.
    RawHttpClient client(port_);
    return client.request(request_text(path, body, std::move(content_type)));
  }

  HttpAnswer list(std::int32_t offset = 0) {
    return post("/v1/sessions", R"({"utcOffsetMinutes":)" + std::to_string(offset) + "}");
  }
  HttpAnswer download(std::string_view name) {
    // The name goes into the JSON as it stands, without escaping. Callers can thus pass JSON
    // escapes, such as a backslash-u sequence for a NUL, but must not pass a bare quote.
    return post("/v1/download", std::string(R"({"name":")").append(name).append("\"}"));
  }

  void script_rows(std::vector<DeviceSession> rows) {
    std::lock_guard lock(script_->mutex);
    script_->list_answer = std::move(rows);
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  asio::io_context context_{2};
  // A single pool thread, so device jobs could never overlap here even without the lock. The 409
  // answers come from the failed try_lock, before anything is handed to the pool.
  asio::thread_pool blocking_{1};
  std::shared_ptr<HttpServer> server_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
  std::mutex lines_mutex_;
  std::vector<std::string> error_lines_;
};

// Names of the objects of a recording list, in order.
std::vector<std::string> listed_names(const std::string& json) {
  std::vector<std::string> names;
  // Matches only objects whose first key is `name`, written without spaces, so the helper depends
  // on the field order of the list's JSON.
  const std::string key = R"({"name":")";
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    // The key is 9 characters long, so for a match at 0 with the name a.xrz the name starts at 9,
    // the closing quote is found at 14, and 5 characters are taken. Valid recording names contain
    // no quote or escape that could end this early.
    const std::size_t start = at + key.size();
    names.push_back(json.substr(start, json.find('"', start) - start));
  }
  return names;
}

// ---------------------------------------------------------------------------
// Request bodies

struct BodyCase {
  std::string path;
  std::optional<std::string> content_type;
  std::string body;
  unsigned status;
  std::string text;  // the answer's body; empty: not compared
};

// Walks through the refusals in the order a body meets them: 415 for the content type, 413 for the
// size, 400 for broken JSON and 422 for well-formed JSON of the wrong shape. The texts are
// compared in full, including line and column.
TEST_F(RecordingRoutes, RefusesBodiesWithTheTextsOfEachStep) {
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string deserialize = "Failed to deserialize the JSON body into the target type: ";
  const std::string media = "Expected request with `Content-Type: application/json`";
  const std::string sessions = "/v1/sessions";
  const std::string dl = "/v1/download";
  // This body is 23 bytes long. Padded with 1001 spaces it is exactly 1024 bytes and passes; one
  // space more gives 413. Without its closing brace it ends at column 22, the column named in the
  // EOF case.
  const std::string ok = R"({"utcOffsetMinutes":60})";
  // An array with one element is accepted in place of the object. In [60,1] the second element at
  // column 5 counts as trailing characters, hence 400 and not 422. The last case has a valid body
  // and name, so it gets as far as download_job, which answers 404 because nothing has been
  // listed.
  const std::vector<BodyCase> cases = {
      {sessions, std::nullopt, ok, 415, media},
      {sessions, "text/plain", ok, 415, media},
      {sessions, "text/json", ok, 415, media},
      {sessions, "application/jsonx", ok, 415, media},
      {sessions, "application/json;", ok, 415, media},
      {dl, "application/x-www-form-urlencoded", R"({"name":"a.xrz"})", 415, media},
      {sessions, "application/json", ok, 200, "[]"},
      {sessions, "application/json; charset=utf-8", ok, 200, "[]"},
      {sessions, "Application/JSON;charset=\"utf-8\"", ok, 200, "[]"},
      {sessions, "application/vnd.norvanta+json", ok, 200, "[]"},
      {sessions, "application/json", ok + std::string(1024 - ok.size(), ' '), 200, "[]"},
      {sessions, "application/json", ok + std::string(1025 - ok.size(), ' '), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {sessions, "application/json", "", 400,
       parse + "EOF while parsing a value at line 1 column 0"},
      {sessions, "application/json", R"({"utcOffsetMinutes":60)", 400,
       parse + "EOF while parsing an object at line 1 column 22"},
      {sessions, "application/json", R"({"utcOffsetMinutes":60} x)", 400,
       parse + "trailing characters at line 1 column 25"},
      {sessions, "application/json", R"({"utcOffsetMinutes":})", 400,
       parse + "utcOffsetMinutes: expected value at line 1 column 21"},
      {sessions, "application/json", R"({"utcOffsetMinutes" 5})", 400,
       parse + "utcOffsetMinutes: expected `:` at line 1 column 21"},
      {sessions, "application/json", "[60,1]", 400,
       parse + "trailing characters at line 1 column 5"},
      {sessions, "application/json", "[60]", 200, "[]"},
      {sessions, "application/json", R"( { "utcOffsetMinutes" : -60 } )", 200, "[]"},
      {sessions, "application/json", R"({"utcOffsetMinutes":60,"x":1})", 422,
       deserialize + "unknown field `x`, expected `utcOffsetMinutes` at line 1 column 26"},
      {sessions, "application/json", "{}", 422,
       deserialize + "missing field `utcOffsetMinutes` at line 1 column 2"},
      {sessions, "application/json", R"({"utcOffsetMinutes":1,"utcOffsetMinutes":2})", 422,
       deserialize + "duplicate field `utcOffsetMinutes` at line 1 column 40"},
      {sessions, "application/json", "[]", 422,
       deserialize +
           "invalid length 0, expected struct ListRequest with 1 element at line 1 column 2"},
      {sessions, "application/json", R"("x")", 422,
       deserialize + "invalid type: string \"x\", expected struct ListRequest at line 1 column 3"},
      {sessions, "application/json", R"({"utcOffsetMinutes":"60"})", 422,
       deserialize +
           "utcOffsetMinutes: invalid type: string \"60\", expected i32 at line 1 column 24"},
      {sessions, "application/json", R"({"utcOffsetMinutes":1.5})", 422,
       deserialize + "utcOffsetMinutes: invalid type: floating point `1.5`, expected i32 at line 1 "
                     "column 23"},
      {sessions, "application/json", R"({"utcOffsetMinutes":null})", 422,
       deserialize + "utcOffsetMinutes: invalid type: null, expected i32 at line 1 column 24"},
      {sessions, "application/json", R"({"utcOffsetMinutes":3000000000})", 422,
       deserialize + "utcOffsetMinutes: invalid value: integer `3000000000`, expected i32 at line "
                     "1 column 30"},
      {sessions, "application/json", R"([-2147483649])", 422,
       deserialize + "utcOffsetMinutes: invalid value: integer `-2147483649`, expected i32 at line "
                     "1 column 12"},
      {dl, "application/json", R"({"name":5})", 422,
       deserialize + "name: invalid type: integer `5`, expected a string at line 1 column 9"},
      {dl, "application/json", R"({"nam":"a.xrz"})", 422,
       deserialize + "unknown field `nam`, expected `name` at line 1 column 6"},
      {dl, "application/json", "{}", 422, deserialize + "missing field `name` at line 1 column 2"},
      {dl, "application/json", "[]", 422,
       deserialize +
           "invalid length 0, expected struct DownloadRequest with 1 element at line 1 column 2"},
      {dl, "application/json", "5", 422,
       deserialize +
           "invalid type: integer `5`, expected struct DownloadRequest at line 1 column 1"},
      {dl, "application/json", R"(["a.xrz")", 400,
       parse + "EOF while parsing a list at line 1 column 8"},
      {dl, "application/json", R"(["nope.xrz"])", 404, "Refresh the recording list."},
  };
  for (const auto& c : cases) {
    const std::string shown = c.path + " " + c.content_type.value_or("(none)") + " " + c.body;
    const HttpAnswer answer = post(c.path, c.body, c.content_type);
    // Stops at the first incomplete answer, since its status and headers would mean nothing. The
    // case is printed with each check because all of them share this loop.
    ASSERT_TRUE(answer.ok) << shown;
    EXPECT_EQ(answer.status, c.status) << shown;
    EXPECT_EQ(answer.body, c.text) << shown;
    if (c.status != 200) {
      EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8") << shown;
    }
    // Expected on refusals too: without this header a browser would keep the error text from the
    // page that sent the request.
    EXPECT_EQ(answer.header("access-control-allow-origin"), "http://localhost:3000") << shown;
  }
  // Mistakes in a request are answered only to the client; the error line is kept for device and
  // worker failures.
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(RecordingRoutes, RefusesChunkedBodiesOverTheLimitOrMalformed) {
  std::string chunk(1000, ' ');
  std::string body;
  // 3e8 is hexadecimal for 1000, so the two chunks carry 2000 bytes against a limit of 1024. A
  // chunked body announces no total length, so the excess can show only while the body is being
  // read.
  for (int i = 0; i < 2; ++i) body += "3e8\r\n" + chunk + "\r\n";
  body += "0\r\n\r\n";
  RawHttpClient client(port_);
  const auto answer = client.request(http_request("POST", "/v1/sessions",
                                                  {{"Origin", "http://localhost:3000"},
                                                   {"Host", "127.0.0.1:43827"},
                                                   {"Authorization", "Bearer " + kToken},
                                                   {"Content-Type", "application/json"},
                                                   {"Transfer-Encoding", "chunked"}},
                                                  body));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.status, 413u);
  EXPECT_EQ(answer.body, "Failed to buffer the request body: length limit exceeded");
  // The connection must not be used again after a body was refused part way, as leftover body
  // bytes could be taken for the next request.
  EXPECT_TRUE(client.closed_by_peer());

  // A chunked body that breaks off in a malformed chunk: the transport's
  // message follows the fixed text.
  RawHttpClient second(port_);
  // The size line `zz` is not a hexadecimal number, so the body fails at its first chunk and the
  // JSON after it is never parsed.
  const auto broken = second.request(http_request("POST", "/v1/sessions",
                                                  {{"Origin", "http://localhost:3000"},
                                                   {"Host", "127.0.0.1:43827"},
                                                   {"Authorization", "Bearer " + kToken},
                                                   {"Content-Type", "application/json"},
                                                   {"Transfer-Encoding", "chunked"}},
                                                  "zz\r\n{}\r\n0\r\n\r\n"));
  ASSERT_TRUE(broken.ok);
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(broken.body, "Failed to buffer the request body: bad chunk");
  EXPECT_TRUE(second.closed_by_peer());
}

// The limit is 840 minutes, which is 14 hours, and both ends are included. 330 stands for an
// offset that is not a whole number of hours.
TEST_F(RecordingRoutes, PassesOffsetsWithinFourteenHoursAndRefusesOthersBeforeTheLock) {
  for (const std::int32_t offset : {840, -840, 0, 330})
    EXPECT_EQ(list(offset).status, 200u) << offset;
  {
    std::lock_guard lock(script_->mutex);
    EXPECT_EQ(script_->list_offsets, (std::vector<std::int32_t>{840, -840, 0, 330}));
  }

  // While a job holds the lock, a bad offset is still a 400, never a 409.
  {
    std::lock_guard lock(script_->mutex);
    script_->hold = true;
  }
  std::thread holder([this] { EXPECT_EQ(list(60).status, 200u); });
  // Returns once the other thread's job is inside the device, which means that it already owns the
  // device lock. Without this wait the requests below might run before the lock is taken.
  script_->entered.acquire();
  for (const std::int32_t offset : {841, -841, 100000}) {
    const HttpAnswer answer = list(offset);
    // EXPECT and not ASSERT while `holder` runs: an early return would destroy a joinable thread,
    // which terminates the whole test program.
    EXPECT_EQ(answer.status, 400u) << offset;
    EXPECT_EQ(answer.body, "Invalid timezone offset.") << offset;
  }
  {
    std::lock_guard lock(script_->mutex);
    // Cleared before `go` is released, so that later device calls do not stop and wait for a
    // release that no one will give.
    script_->hold = false;
  }
  script_->go.release();
  holder.join();
}

// ---------------------------------------------------------------------------
// The list job

TEST_F(RecordingRoutes, ListsOnlyRowsWithAValidNameAndSize) {
  const std::string longest = std::string(60, 'n') + ".xrz";  // 64 bytes
  // Rows on both sides of each limit. 104,857,600 bytes is the largest size kept and one more is
  // dropped; 60 letters plus the suffix make 64 bytes and 61 make 65; a bare .xrz has 4 bytes
  // where 5 are needed. The suffix is case-sensitive, and a dot, slash, space or non-ASCII byte in
  // the stem rules a name out.
  script_rows({
      row("Session_1-a.xrz", 2'000'000),
      row("../up.xrz", 10),
      row("dir/a.xrz", 10),
      row("LOUD.XRZ", 10),
      row("zero.xrz", 0),
      row("big.xrz", 104'857'601),
      row("max.xrz", 104'857'600),
      row("a.xrz", 1),
      row(longest, 5),
      row(std::string(61, 'n') + ".xrz", 5),
      row("a.b.xrz", 5),
      row("sp ace.xrz", 5),
      row("caf\xc3\xa9.xrz", 5),
      row(".xrz", 5),
      row("last.xrz", 7),
  });
  const HttpAnswer answer = list();
  ASSERT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  EXPECT_EQ(answer.header("content-length"), std::to_string(answer.body.size()));
  // The rows that remain keep the device's order, because the filter erases in place and nothing
  // sorts them.
  EXPECT_EQ(listed_names(answer.body),
            (std::vector<std::string>{"Session_1-a.xrz", "max.xrz", "a.xrz", longest, "last.xrz"}));

  // What was left out cannot be downloaded.
  for (const std::string name : {"zero.xrz", "big.xrz"}) {
    // Dropped rows never enter known_recordings, so download_job answers 404 before it calls the
    // device, as the empty download_names below confirms.
    const HttpAnswer refused = download(name);
    EXPECT_EQ(refused.status, 404u) << name;
    EXPECT_EQ(refused.body, "Refresh the recording list.") << name;
  }
  std::lock_guard lock(script_->mutex);
  EXPECT_TRUE(script_->download_names.empty());
}

TEST_F(RecordingRoutes, RefusesMoreThanAThousandRowsOrTwoMebibytesOfJsonAndForgetsTheOldList) {
  std::vector<DeviceSession> thousand;
  // Names run from r0.xrz to r999.xrz, all valid and distinct. Exactly 1000 rows still pass, since
  // only a count above the limit is refused.
  for (int i = 0; i < 1000; ++i) thousand.push_back(row(telemetry::cat("r", i, ".xrz"), 10));
  script_rows(thousand);
  const HttpAnswer full = list();
  ASSERT_EQ(full.status, 200u);
  EXPECT_EQ(listed_names(full.body).size(), 1000u);
  {
    std::lock_guard lock(script_->mutex);
    // Ten bytes, to match the size given in the row; another length would turn the download into a
    // 502.
    script_->downloads["r5.xrz"] = std::vector<std::uint8_t>(10, 1);
  }
  EXPECT_EQ(download("r5.xrz").status, 200u);

  // 1001 rows, of which one is dropped by the filter: 1000 remain and pass.
  auto with_dropped = thousand;
  with_dropped.push_back(row("bad name.xrz", 10));
  script_rows(with_dropped);
  EXPECT_EQ(list().status, 200u);

  auto too_many = thousand;
  // The 1001st row is valid this time, so the filter keeps it and the count goes over the limit.
  too_many.push_back(row("r1000.xrz", 10));
  script_rows(too_many);
  HttpAnswer answer = list();
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(answer.body, "The device returned too many recordings.");
  // The failed list cleared the map: the earlier recording needs a new list.
  EXPECT_EQ(download("r5.xrz").status, 404u);

  // 1000 rows whose JSON passes 2,097,152 bytes.
  auto wordy = thousand;
  // The driver text alone makes 1,800,000 bytes, so the rest of each object has to add more than
  // 297 bytes on average to pass 2,097,152. A change to the fields of the JSON can therefore upset
  // this case.
  for (auto& r : wordy) r.driver = std::string(1800, 'd');
  script_rows(wordy);
  answer = list();
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(answer.body, "The device returned too many recordings.");
  // Just under the limit still passes.
  for (auto& r : wordy) r.driver = std::string(1500, 'd');
  script_rows(wordy);
  answer = list();
  EXPECT_EQ(answer.status, 200u);
  // With 1500 letters a row the driver text takes 1,500,000 bytes, which leaves about 597 bytes
  // for the rest of each object.
  EXPECT_LE(answer.body.size(), kMaxRecordingListBytes);
  // Lists that are too long are refused with an answer alone; list_job writes no error line for
  // them.
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(RecordingRoutes, DeviceErrorsAnswer502AndAreLogged) {
  {
    std::lock_guard lock(script_->mutex);
    script_->list_answer =
        std::unexpected(std::string("Connection error: Failed to connect to 10.0.0.1:2000"));
  }
  const HttpAnswer listed = list();
  EXPECT_EQ(listed.status, 502u);
  EXPECT_EQ(listed.body, "Could not read the AiM device. Check Wi-Fi and close RaceStudio.");
  // The device's own text, address included, goes to the error line only, while the client gets a
  // fixed sentence. Comparing the whole vector also shows that the failure is logged once.
  EXPECT_EQ(
      error_lines(),
      (std::vector<std::string>{
          "AiM device operation failed: Connection error: Failed to connect to 10.0.0.1:2000"}));
  // The failed list leaves nothing to download.
  EXPECT_EQ(download("any.xrz").status, 404u);

  // Listed but absent from `downloads`: the name passes the lookup in known_recordings, and the
  // failure then comes from the device itself.
  script_rows({row("gone.xrz", 10)});
  ASSERT_EQ(list().status, 200u);
  const HttpAnswer downloaded = download("gone.xrz");  // the script has no such file
  EXPECT_EQ(downloaded.status, 502u);
  EXPECT_EQ(downloaded.body, "Could not read the AiM device. Check Wi-Fi and close RaceStudio.");
  // The last line is checked because the one from the failed list is still in front of it.
  EXPECT_EQ(error_lines().back(), "AiM device operation failed: Connection error: no such file");
}

// ---------------------------------------------------------------------------
// The download job

TEST_F(RecordingRoutes, DownloadsTheListedRecordingByteForByte) {
  EXPECT_EQ(download("Run_01.xrz").body, "Refresh the recording list.");  // before any list

  std::vector<std::uint8_t> file;
  // Since 7 is odd, the pattern goes through all 256 byte values, among them NUL, CR and LF, so
  // any treatment of the body as text would show. For example i = 37 gives 259, which is stored as
  // 3.
  for (int i = 0; i < 70'000; ++i) file.push_back(static_cast<std::uint8_t>((i * 7) & 0xFF));
  // The first three rows share a name and insert_or_assign keeps the last size seen, going from
  // 70,000 to 99 and back to 70,000. Had 99 remained, the download below would be refused as
  // changed.
  script_rows({row("Run_01.xrz", file.size()), row("Run_01.xrz", 99),
               row("Run_01.xrz", file.size()), row("Grown.xrz", 100), row("Shrunk.xrz", 100)});
  {
    std::lock_guard lock(script_->mutex);
    script_->downloads["Run_01.xrz"] = file;
    // One byte more and one byte less than the listed 100, because the sizes must be equal and not
    // merely within a bound.
    script_->downloads["Grown.xrz"] = std::vector<std::uint8_t>(101, 0);
    script_->downloads["Shrunk.xrz"] = std::vector<std::uint8_t>(99, 0);
  }
  ASSERT_EQ(list().status, 200u);

  const HttpAnswer answer = download("Run_01.xrz");  // the later of two rows gives the size
  ASSERT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.header("content-type"), "application/octet-stream");
  EXPECT_EQ(answer.header("content-length"), std::to_string(file.size()));
  EXPECT_EQ(answer.body, std::string(file.begin(), file.end()));
  EXPECT_EQ(answer.header("access-control-allow-origin"), "http://localhost:3000");
  EXPECT_EQ(answer.header("vary"), "Origin");
  EXPECT_EQ(answer.header("cache-control"), "no-store");
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");

  for (const std::string name : {"Grown.xrz", "Shrunk.xrz"}) {
    const HttpAnswer changed = download(name);
    EXPECT_EQ(changed.status, 502u) << name;
    EXPECT_EQ(changed.body, "The recording changed size. Refresh the recording list.") << name;
  }
  // Downloads do not change the list.
  EXPECT_EQ(download("Run_01.xrz").status, 200u);
  // The two size changes were answered with 502 but not logged, because the device itself reported
  // no error.
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(RecordingRoutes, RefusesInvalidNamesWithoutTouchingTheDevice) {
  // The doubled backslashes put JSON escapes into the request, so the parser and not the test
  // produces the accented letter and the NUL byte. The name check then sees the decoded bytes.
  const std::vector<std::string> names = {"a.b.xrz",
                                          "sp ace.xrz",
                                          std::string(61, 'x') + ".xrz",
                                          "UP.XRZ",
                                          "../a.xrz",
                                          "a.xrz/",
                                          "",
                                          ".xrz",
                                          "a.xrzz",
                                          "caf\\u00e9.xrz",
                                          "a\\u0000.xrz"};
  for (const std::string& name : names) {
    const HttpAnswer answer = download(name);
    // Nothing has been listed in this test, so a valid name would get 404. Getting 400 shows that
    // the name is checked before the lookup.
    EXPECT_EQ(answer.status, 400u) << name;
    EXPECT_EQ(answer.body, "Invalid recording name.") << name;
  }
  std::lock_guard lock(script_->mutex);
  EXPECT_TRUE(script_->download_names.empty());
}

// ---------------------------------------------------------------------------
// The lock

TEST_F(RecordingRoutes, AJobInFlightMakesOtherDeviceRequestsBusy) {
  script_rows({row("one.xrz", 3)});
  {
    std::lock_guard lock(script_->mutex);
    script_->hold = true;
  }
  // Written by the holder thread and read only after its join, which is what makes the unlocked
  // access correct.
  HttpAnswer first;
  std::thread holder([&] { first = list(); });
  script_->entered.acquire();  // the job holds the lock now

  // Both requests are made while the first job is still held. A handler that waited for the lock
  // would hang here, because `go` is released only further down.
  for (const auto& answer : {list(), download("one.xrz")}) {
    EXPECT_EQ(answer.status, 409u);
    EXPECT_EQ(answer.body, "The companion is busy.");
  }
  EXPECT_EQ(download("bad name.xrz").status, 400u);  // validated before the lock
  RawHttpClient client(port_);
  // The held job blocks a thread of the pool and not an io thread, so a route that does not need
  // the device still answers.
  EXPECT_EQ(client
                .request(http_request("GET", "/v1/health",
                                      {{"Origin", "http://localhost:3000"},
                                       {"Host", "127.0.0.1:43827"},
                                       {"Authorization", "Bearer " + kToken}}))
                .status,
            200u);

  {
    std::lock_guard lock(script_->mutex);
    script_->hold = false;
  }
  script_->go.release();
  holder.join();
  EXPECT_EQ(first.status, 200u);
  // The lock went with the job: the next request gets the device at once.
  EXPECT_EQ(list().status, 200u);
}

TEST_F(RecordingRoutes, AJobThatFailsAnswers500AndReleasesTheLock) {
  {
    std::lock_guard lock(script_->mutex);
    // Makes the device throw, so run_blocking returns the exception's text and the coroutine
    // answers 500 through worker_failure_response.
    script_->list_throws = true;
  }
  const HttpAnswer answer = list();
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, "Restart the RuR aduzivoda and try again.");
  EXPECT_EQ(error_lines(),
            (std::vector<std::string>{"AiM device worker failed: scripted worker fault"}));

  {
    std::lock_guard lock(script_->mutex);
    script_->list_throws = false;
  }
  // A 200 here shows that the lock was released. The guard is a parameter of list_job, so it is
  // destroyed as the exception unwinds; a lock left behind would give 409.
  EXPECT_EQ(list().status, 200u);
}

// Checks the rule directly, without the server, at its edges: 5 and 64 bytes pass, 4 and 65 do
// not.
TEST(RecordingName, FollowsTheNameRule) {
  EXPECT_TRUE(is_valid_recording_name("a.xrz"));
  EXPECT_TRUE(is_valid_recording_name("Az09-_.xrz"));
  EXPECT_TRUE(is_valid_recording_name(std::string(60, 'a') + ".xrz"));
  EXPECT_FALSE(is_valid_recording_name(std::string(61, 'a') + ".xrz"));
  EXPECT_FALSE(is_valid_recording_name(".xrz"));
  EXPECT_FALSE(is_valid_recording_name("a.XRZ"));
  // With the newline the name no longer ends in the suffix, so a trailing line break is not
  // overlooked.
  EXPECT_FALSE(is_valid_recording_name("a.xrz\n"));
  // The explicit length of 7 keeps the bytes after the NUL. Built from the bare literal, the
  // string would stop at `a` and fail for being too short, not for the NUL in its stem.
  EXPECT_FALSE(is_valid_recording_name(std::string("a\0b.xrz", 7)));
}

}  // namespace
}  // namespace dravik
