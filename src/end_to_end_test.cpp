// The real dravik binary against the simulated logger at the companion's
// default device address, 10.0.0.1:2000: pair, list, download, and the
// answers of a failing logger.
//
// The logger's address is private, so these tests run only inside a network
// namespace that the test makes itself: the outer test re-runs this binary
// under `unshare -n` (or `unshare -rn`), where the inner tests bring up
// loopback, put 10.0.0.1/32 on it and start the logger there. The inner
// tests refuse to run in the network namespace they were started from, so
// nothing is ever sent to 10.0.0.1 outside the namespace. The binary inside
// binds its own loopback's port 43827 and does not clash with other tests.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "recording_device.h"
#include "test_support.h"
#include "testing/simulated_logger.h"

namespace dravik {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr char kInnerFlag[] = "DRAVIK_E2E_INNER";
constexpr char kHostNamespace[] = "DRAVIK_E2E_HOST_NETNS";
constexpr char kEndToEndOrigin[] = "http://localhost:3000";
constexpr char kEndToEndHost[] = "127.0.0.1:43827";

std::string network_namespace_id() {
  struct stat st {};
  if (::stat("/proc/self/ns/net", &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string first_existing(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (::access(p, X_OK) == 0) return p;
  return {};
}

std::string own_executable() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

int run_quietly(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess p(program, args);
  if (!p.started()) return -1;
  return p.wait_for_exit(20s).value_or(-1);
}

// Fails the test unless this process runs in a network namespace other than
// the one the outer test ran in.
bool in_private_namespace() {
  const char* inner = std::getenv(kInnerFlag);
  const char* host = std::getenv(kHostNamespace);
  return inner != nullptr && host != nullptr && network_namespace_id() != host &&
         !network_namespace_id().empty();
}

// ---------------------------------------------------------------------------
// Inside the namespace

class InNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kInnerFlag) == nullptr)
      GTEST_SKIP() << "runs only inside the namespace of EndToEnd.*";
    ASSERT_TRUE(in_private_namespace())
        << "refusing to use 10.0.0.1 outside a private network namespace";
    const std::string ip = first_existing({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    ASSERT_FALSE(ip.empty()) << "the ip tool is missing";
    ASSERT_EQ(run_quietly(ip, {"link", "set", "lo", "up"}), 0);
    ASSERT_EQ(run_quietly(ip, {"addr", "replace", "10.0.0.1/32", "dev", "lo"}), 0);
  }

  static std::unique_ptr<telemetry::testing::SimulatedLogger> logger_at_default_address(
      int wake_after) {
    telemetry::testing::SimulatedLogger::Options options;
    options.address = "10.0.0.1";
    options.port = 2000;
    options.wake_after_datagrams = wake_after;
    auto logger = std::make_unique<telemetry::testing::SimulatedLogger>(options);
    auto started = logger->start();
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return started ? std::move(logger) : nullptr;
  }
};

std::string end_to_end_pairing_code(const std::string& banner) {
  constexpr std::string_view kBefore = "paste this pairing code:\n\n";
  const auto at = banner.find(kBefore);
  if (at == std::string::npos || banner.size() < at + kBefore.size() + 64) return {};
  return banner.substr(at + kBefore.size(), 64);
}

HttpAnswer post(const std::string& code, std::string_view path, std::string_view json) {
  RawHttpClient client(43827, 60s);
  if (!client.connected()) return {};
  return client.request(http_request("POST", path,
                                     {{"Origin", kEndToEndOrigin},
                                      {"Host", kEndToEndHost},
                                      {"Authorization", "Bearer " + code},
                                      {"Content-Type", "application/json"},
                                      {"Connection", "close"}},
                                     json));
}

std::vector<std::uint8_t> recording(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 9));
  b[0] = 0x78;
  b[1] = 0x9C;
  return b;
}

// The adapter the binary uses, on its own: list and download through the
// device link at the default address and port, waking the logger first.
TEST_F(InNamespace, DeviceAdapterListsAndDownloads) {
  auto logger = logger_at_default_address(1);
  ASSERT_TRUE(logger);
  const auto file = recording(70000, 4);
  logger->add_file("1:/mem/run-7.xrz", file);
  logger->set_session_list("name,size\nrun-7.xrz,70000\n");
  auto device = make_aim_device("10.0.0.1");
  auto rows = device->list(-840);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "run-7.xrz");
  auto bytes = device->download("run-7.xrz");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, file);
  auto missing = device->download("gone.xrz");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Connection error: File not found on the device: 1:/mem/gone.xrz");
  // Every operation closed its connection with the close frame.
  std::this_thread::sleep_for(200ms);  // let the logger read the last one
  int closes = 0;
  for (const auto& f : logger->frames())
    closes += f.payload.size() == 12 && f.payload[0] == 0xFF ? 1 : 0;
  EXPECT_EQ(closes, logger->connections() - 1);  // the wake-up probe closes without a frame
}

TEST_F(InNamespace, PairListAndDownload) {
  const std::string long_name =
      "session_with_a_long_name_01.xrz";       // valid for the companion, too long for the logger
  auto logger = logger_at_default_address(2);  // asleep until woken
  ASSERT_TRUE(logger);
  const auto a = recording(150000, 1);
  logger->add_file("1:/mem/a_1.xrz", a);
  logger->add_file("1:/mem/grown.xrz", recording(600, 2));
  logger->add_file("1:/mem/" + long_name, recording(300, 3));
  logger->set_session_list(
      "name,size,date,hour,pilota,maxvel_kmh\r\n"
      "a_1.xrz,150000,01/02/2024,10:00:00,Ann,123.4\r\n"
      "grown.xrz,500,01/02/2024,11:00:00,Bob,\r\n" +
      long_name + ",300,01/02/2024,12:00:00,Cid,\r\n");

  ChildProcess companion(DRAVIK_BINARY, {});
  ASSERT_TRUE(companion.started());
  ASSERT_TRUE(companion.wait_for_output("Press Ctrl+C to stop and revoke this code.\n"));
  EXPECT_NE(companion.standard_output().find("Device: 10.0.0.1\n"), std::string::npos);
  const std::string code = end_to_end_pairing_code(companion.standard_output());
  ASSERT_EQ(code.size(), 64u);

  // A download before any list does not reach the logger.
  const HttpAnswer early = post(code, "/v1/download", R"({"name":"a_1.xrz"})");
  EXPECT_EQ(early.status, 404u);
  EXPECT_EQ(early.body, "Refresh the recording list.");

  const HttpAnswer list = post(code, "/v1/sessions", R"({"utcOffsetMinutes":60})");
  ASSERT_EQ(list.status, 200u) << list.body;
  EXPECT_EQ(list.header("content-type"), "application/json");
  EXPECT_NE(
      list.body.find(R"({"name":"a_1.xrz","size":150000,"date":"01/02/2024","time":"10:00:00",)"),
      std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find(R"("driver":"Ann")"), std::string::npos);
  EXPECT_NE(list.body.find(R"("max_speed":123.4,"max_speed_raw":"123.4")"), std::string::npos);
  EXPECT_GE(logger->datagrams().size(), 2u);  // it was woken

  const HttpAnswer download = post(code, "/v1/download", R"({"name":"a_1.xrz"})");
  ASSERT_EQ(download.status, 200u) << download.body;
  EXPECT_EQ(download.header("content-type"), "application/octet-stream");
  EXPECT_TRUE(download.body == std::string(a.begin(), a.end()));

  const HttpAnswer grown = post(code, "/v1/download", R"({"name":"grown.xrz"})");
  EXPECT_EQ(grown.status, 502u);
  EXPECT_EQ(grown.body, "The recording changed size. Refresh the recording list.");

  // A long name is refused rather than cut to a path naming another file.
  const HttpAnswer long_download = post(code, "/v1/download", R"({"name":")" + long_name + R"("})");
  EXPECT_EQ(long_download.status, 502u);
  EXPECT_EQ(long_download.body, "Could not read the AiM device. Check Wi-Fi and close RaceStudio.");

  const HttpAnswer unknown = post(code, "/v1/download", R"({"name":"zz.xrz"})");
  EXPECT_EQ(unknown.status, 404u);

  // The logger goes away: a logger that never wakes takes its place.
  logger.reset();
  auto asleep = logger_at_default_address(-1);
  ASSERT_TRUE(asleep);
  const HttpAnswer failed = post(code, "/v1/sessions", R"({"utcOffsetMinutes":0})");
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(failed.body, "Could not read the AiM device. Check Wi-Fi and close RaceStudio.");
  EXPECT_EQ(asleep->datagrams().size(), 10u);
  const HttpAnswer after = post(code, "/v1/download", R"({"name":"a_1.xrz"})");
  EXPECT_EQ(after.status, 404u);
  EXPECT_EQ(after.body, "Refresh the recording list.");

  companion.signal(SIGINT);
  EXPECT_EQ(companion.wait_for_exit(30s), 0);
  const std::string& err = companion.standard_error();
  EXPECT_NE(err.find("AiM device operation failed: Connection error: Argument too long for the "
                     "device (max 32 bytes): "
                     "1:/mem/" +
                     long_name + "\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("AiM device operation failed: Connection error: Wake-up failed - device not "
                     "responding\n"),
            std::string::npos)
      << err;
}

// A download whose client asks and then stops reading: its receive window
// is small, so the answer stalls in the companion's hands.
class StalledDownload {
 public:
  StalledDownload(const std::string& code, const std::string& name) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(43827);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request = http_request("POST", "/v1/download",
                                             {{"Origin", kEndToEndOrigin},
                                              {"Host", kEndToEndHost},
                                              {"Authorization", "Bearer " + code},
                                              {"Content-Type", "application/json"}},
                                             R"({"name":")" + name + R"("})");
    sent_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  }
  ~StalledDownload() {
    if (fd_ >= 0) ::close(fd_);
  }
  // True once the answer has begun to arrive (and is left unread).
  bool answer_started(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    return sent_ && ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_ = -1;
  bool sent_ = false;
};

// A companion with a listed recording of `size` bytes; the code, or empty.
std::string start_with_listed_recording(ChildProcess& companion, std::size_t size) {
  if (!companion.started() ||
      !companion.wait_for_output("Press Ctrl+C to stop and revoke this code.\n"))
    return {};
  const std::string code = end_to_end_pairing_code(companion.standard_output());
  const HttpAnswer list = post(code, "/v1/sessions", R"({"utcOffsetMinutes":0})");
  EXPECT_EQ(list.status, 200u) << list.body;
  EXPECT_NE(list.body.find(R"("size":)" + std::to_string(size)), std::string::npos) << list.body;
  return code;
}

TEST_F(InNamespace, CtrlCGivesAStalledDownloadAShortDeadline) {
  constexpr std::size_t kSize = 12 * 1024 * 1024;
  auto logger = logger_at_default_address(1);
  ASSERT_TRUE(logger);
  logger->add_file("1:/mem/big.xrz", recording(kSize, 5));
  logger->set_session_list("name,size\nbig.xrz," + std::to_string(kSize) + "\n");
  ChildProcess companion(DRAVIK_BINARY, {});
  const std::string code = start_with_listed_recording(companion, kSize);
  ASSERT_EQ(code.size(), 64u);

  StalledDownload stalled(code, "big.xrz");
  ASSERT_TRUE(stalled.answer_started(60s));
  std::this_thread::sleep_for(300ms);
  const auto signalled = std::chrono::steady_clock::now();
  companion.signal(SIGINT);
  EXPECT_EQ(companion.wait_for_exit(20s), 0);
  const auto took = std::chrono::steady_clock::now() - signalled;
  // Not cut at once, and not held until the client reads again.
  EXPECT_GT(took, 3s);
  EXPECT_LT(took, 9s);
  EXPECT_EQ(companion.standard_error(), "");
}

TEST_F(InNamespace, ASecondCtrlCEndsAtOnce) {
  constexpr std::size_t kSize = 12 * 1024 * 1024;
  auto logger = logger_at_default_address(1);
  ASSERT_TRUE(logger);
  logger->add_file("1:/mem/big.xrz", recording(kSize, 6));
  logger->set_session_list("name,size\nbig.xrz," + std::to_string(kSize) + "\n");
  ChildProcess companion(DRAVIK_BINARY, {});
  const std::string code = start_with_listed_recording(companion, kSize);
  ASSERT_EQ(code.size(), 64u);

  StalledDownload stalled(code, "big.xrz");
  ASSERT_TRUE(stalled.answer_started(60s));
  companion.signal(SIGINT);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(companion.running());
  const auto signalled = std::chrono::steady_clock::now();
  companion.signal(SIGINT);
  EXPECT_EQ(companion.wait_for_exit(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
}

// ---------------------------------------------------------------------------
// Outside: make the namespace and run the tests above in it

TEST(EndToEnd, RunsInsideItsOwnNetworkNamespace) {
  if (std::getenv(kInnerFlag) != nullptr) GTEST_SKIP() << "already inside the namespace";
  const std::string unshare = first_existing({"/usr/bin/unshare", "/bin/unshare"});
  if (unshare.empty())
    GTEST_SKIP() << "network namespaces unavailable: no unshare tool; end-to-end test skipped";
  std::string flag;
  for (const char* candidate : {"-n", "-rn"}) {
    if (run_quietly(unshare, {candidate, "true"}) == 0) {
      flag = candidate;
      break;
    }
  }
  if (flag.empty())
    GTEST_SKIP() << "network namespaces unavailable (unshare -n and unshare -rn both failed); "
                    "end-to-end test skipped";

  ::setenv(kInnerFlag, "1", 1);
  ::setenv(kHostNamespace, network_namespace_id().c_str(), 1);
  ChildProcess inner(unshare, {flag, own_executable(), "--gtest_filter=InNamespace.*"});
  ::unsetenv(kInnerFlag);
  ::unsetenv(kHostNamespace);
  ASSERT_TRUE(inner.started());
  const auto code = inner.wait_for_exit(300s);
  const std::string& out = inner.standard_output();
  ASSERT_TRUE(code.has_value()) << "the namespaced run did not finish\n" << out;
  EXPECT_EQ(*code, 0) << out << inner.standard_error();
  EXPECT_NE(out.find("[  PASSED  ] 4 tests."), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace
}  // namespace dravik
