// The real dravik binary over loopback: command line, banner and pairing
// code, the bind failure of a second instance, the request guard, and
// Ctrl+C. Every test that starts the binary waits for port 43827 to be free
// first; none of them reaches a device (the device routes are only called
// with bodies that are refused before the device is touched).
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <array>
#include <fstream>
#include <sstream>
#include <memory>

#include "companion.h"
#include "test_support.h"

namespace dravik {
namespace {

using namespace testing_support;

constexpr std::uint16_t kPort = 43827;
const std::string kBinary = DRAVIK_BINARY;

constexpr std::string_view kUsage =
    "Norvanta RuR aduzivoda\n"
    "Usage: dravik [--device-ip PRIVATE_IPV4]\n"
    "Default device: 10.0.0.1. Press Ctrl+C to stop.\n";

constexpr std::string_view kLastBannerLine =
    "Keep this window open. Press Ctrl+C to stop and revoke this code.\n";

std::string expected_banner(std::string_view code, std::string_view device) {
  return std::string(
             "Norvanta RuR aduzivoda\n\n"
             "Open Norvanta Analysis in Chrome, then connect this computer to your AiM's Wi-Fi.\n"
             "Choose Connect AiM and paste this pairing code:\n\n")
      .append(code)
      .append("\n\nDevice: ")
      .append(device)
      .append("\n")
      .append(kLastBannerLine);
}

// The banner's sixth line.
std::string pairing_code_of(const std::string& banner) {
  constexpr std::string_view kBefore = "paste this pairing code:\n\n";
  const std::size_t at = banner.find(kBefore);
  if (at == std::string::npos) return {};
  const std::size_t start = at + kBefore.size();
  const std::size_t end = banner.find('\n', start);
  if (end == std::string::npos) return {};
  return banner.substr(start, end - start);
}

bool is_lowercase_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A running companion whose banner has been read.
class RunningCompanion {
 public:
  explicit RunningCompanion(std::vector<std::string> args = {},
                            std::optional<rlimit> descriptor_limit = {}) {
    // Other programs on this machine (other test runs among them) may take
    // the port between the check and the bind: then try again.
    for (int attempt = 0; attempt < 20; ++attempt) {
      EXPECT_TRUE(wait_for_port_free(kPort)) << "port 43827 stayed busy";
      process_.emplace(kBinary, args, descriptor_limit);
      ready_ = process_->started() && process_->wait_for_output(kLastBannerLine);
      if (ready_ || !process_->wait_for_exit(5s) ||
          process_->standard_error().find("AddrInUse") == std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 50 * attempt));
    }
    code_ = pairing_code_of(process_->standard_output());
  }
  ~RunningCompanion() {
    process_->signal(SIGCONT);
    if (process_->running()) {
      process_->signal(SIGINT);
      process_->wait_for_exit();
    }
  }
  bool ready() const { return ready_; }
  const std::string& code() const { return code_; }
  ChildProcess& process() { return *process_; }

 private:
  std::optional<ChildProcess> process_;
  bool ready_ = false;
  std::string code_;
};

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

Outcome finish(ChildProcess& process) {
  Outcome outcome;
  const auto code = process.wait_for_exit();
  if (!code) {
    process.signal(SIGKILL);
    return outcome;
  }
  outcome.exit_code = *code;
  outcome.out = process.standard_output();
  outcome.err = process.standard_error();
  return outcome;
}

Outcome run_to_end(const std::vector<std::string>& args) {
  ChildProcess process(kBinary, args);
  return finish(process);
}

// ---------------------------------------------------------------------------
// Command line

struct CommandLineCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

TEST(CompanionCommandLine, AnswersEveryFormWithItsExitCodeAndStreams) {
  const std::string usage(kUsage);
  const std::string missing = "Error: \"Missing device IP\"\n";
  const std::string unknown = "Error: \"Use --help for supported options\"\n";
  const std::string not_private =
      "Error: \"Choose a private IPv4 device address; use --help for options\"\n";
  const std::string bad_address = "Error: AddrParseError(Ipv4): invalid IPv4 address syntax\n";
  const std::vector<CommandLineCase> cases = {
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"-h", "--device-ip", "8.8.8.8"}, 0, usage, ""},
      {{"--help", "whatever", "else"}, 0, usage, ""},
      {{"--device-ip"}, 1, "", missing},
      {{"--device-ip", "10.0.0"}, 1, "", bad_address},
      {{"--device-ip", "10.0.0.1.5"}, 1, "", bad_address},
      {{"--device-ip", "010.0.0.1"}, 1, "", bad_address},
      {{"--device-ip", "10.0.0.01"}, 1, "", bad_address},
      {{"--device-ip", "10.0.0.256"}, 1, "", bad_address},
      {{"--device-ip", "10.0.0.1 "}, 1, "", bad_address},
      {{"--device-ip", "+10.0.0.1"}, 1, "", bad_address},
      {{"--device-ip", "10..0.1"}, 1, "", bad_address},
      {{"--device-ip", ""}, 1, "", bad_address},
      {{"--device-ip", "010.000.000.0001"}, 1, "", bad_address},
      {{"--device-ip", "-h"}, 1, "", bad_address},
      {{"--device-ip=10.0.0.1"}, 1, "", unknown},
      {{"--HELP"}, 1, "", unknown},
      {{"-H"}, 1, "", unknown},
      {{"10.0.0.1"}, 1, "", unknown},
      {{""}, 1, "", unknown},
      {{"--device-ip", "172.32.0.1"}, 1, "", not_private},
      {{"--device-ip", "172.15.255.255"}, 1, "", not_private},
      {{"--device-ip", "8.8.8.8"}, 1, "", not_private},
      {{"--device-ip", "127.0.0.1"}, 1, "", not_private},
      {{"--device-ip", "192.169.0.1"}, 1, "", not_private},
      {{"--device-ip", "192.168.4.1", "-h"}, 1, "", not_private},
      {{"--device-ip", "10.0.0.1", "--device-ip", "10.0.0.2"}, 1, "", not_private},
      {{"--device-ip", "8.8.8.8", "extra"}, 1, "", not_private},
  };
  // None of these binds the port, so they all run at once.
  std::vector<std::unique_ptr<ChildProcess>> processes;
  for (const auto& c : cases) processes.push_back(std::make_unique<ChildProcess>(kBinary, c.args));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const Outcome outcome = finish(*processes[i]);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << shown;
    EXPECT_EQ(outcome.out, c.out) << shown;
    EXPECT_EQ(outcome.err, c.err) << shown;
  }
}

// ---------------------------------------------------------------------------
// Banner, pairing code, second instance

TEST(PairingCode, WritesTwoLowercaseDigitsPerByteHighNibbleFirst) {
  std::array<unsigned char, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 0x11 + 0x0a);
  bytes[0] = 0x00;
  bytes[1] = 0x0a;
  bytes[31] = 0xff;
  const std::string code = format_pairing_code(bytes);
  ASSERT_EQ(code.size(), 64u);
  EXPECT_EQ(code.substr(0, 4), "000a");
  EXPECT_EQ(code.substr(4, 2), "2c");
  EXPECT_EQ(code.substr(62), "ff");
}

TEST(CompanionStartup, PrintsTheBannerWithAFreshCodeAndStopsCleanlyOnCtrlC) {
  std::string first_code;
  for (int start = 0; start < 2; ++start) {
    RunningCompanion companion;
    ASSERT_TRUE(companion.ready()) << companion.process().standard_error();
    const std::string& code = companion.code();
    EXPECT_EQ(code.size(), 64u);
    EXPECT_TRUE(is_lowercase_hex(code)) << code;
    EXPECT_EQ(companion.process().standard_output(), expected_banner(code, "10.0.0.1"));
    EXPECT_NE(code, first_code);
    first_code = code;

    companion.process().signal(SIGINT);
    EXPECT_EQ(companion.process().wait_for_exit(5s), 0);
    EXPECT_EQ(companion.process().standard_error(), "");
  }
}

TEST(CompanionStartup, ShowsTheGivenPrivateDevice) {
  for (const std::string device :
       {"192.168.4.1", "172.31.255.255", "172.16.0.0", "10.255.255.255"}) {
    RunningCompanion companion({"--device-ip", device});
    ASSERT_TRUE(companion.ready()) << device << companion.process().standard_error();
    EXPECT_EQ(companion.process().standard_output(), expected_banner(companion.code(), device));
  }
}

TEST(CompanionStartup, SecondInstanceFailsWithTheBindMessageAndShowsNoCode) {
  RunningCompanion first;
  ASSERT_TRUE(first.ready());
  const Outcome second = run_to_end({});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "Error: Io { kind: AddrInUse, message: \"Could not start companion on port 43827. "
            "Close another running "
            "companion and try again: Address already in use (os error 98)\" }\n");
  // The first one still serves.
  RawHttpClient client(kPort);
  EXPECT_TRUE(client.connected());
}

// ---------------------------------------------------------------------------
// The guard

struct GuardCase {
  std::string name;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>>
      headers;  // "{token}" stands for the pairing code
  unsigned status;
  bool common_headers;
  std::string body = {};
  std::string allow = {};
};

constexpr const char* kOrigin = "http://localhost:3000";
constexpr const char* kHost = "127.0.0.1:43827";

void expect_common_headers(const HttpAnswer& answer, const std::string& origin,
                           const std::string& name) {
  EXPECT_EQ(answer.header("access-control-allow-origin"), origin) << name;
  EXPECT_EQ(answer.header("vary"), "Origin") << name;
  EXPECT_EQ(answer.header("cache-control"), "no-store") << name;
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << name;
}

void expect_no_guard_headers(const HttpAnswer& answer, const std::string& name) {
  for (const char* header :
       {"access-control-allow-origin", "vary", "cache-control", "x-content-type-options",
        "access-control-allow-methods", "access-control-allow-headers",
        "access-control-allow-private-network"}) {
    EXPECT_FALSE(answer.has_header(header)) << name << ": " << header;
  }
}

TEST(CompanionGuard, AnswersTheTableOfOriginsHostsPreflightsAndTokens) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  const std::string bearer = "Bearer {token}";
  auto with = [](std::vector<std::pair<std::string, std::string>> extra) {
    std::vector<std::pair<std::string, std::string>> h = {{"Origin", kOrigin}, {"Host", kHost}};
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  };
  const std::vector<GuardCase> cases = {
      {"health", "GET", "/v1/health", with({{"Authorization", bearer}}), 200, true,
       R"({"protocol":1})"},
      {"health from production",
       "GET",
       "/v1/health",
       {{"Origin", "https://norvanta.app"}, {"Host", kHost}, {"Authorization", bearer}},
       200,
       true,
       R"({"protocol":1})"},
      {"health from beta",
       "GET",
       "/v1/health",
       {{"Origin", "https://beta.norvanta.app"}, {"Host", kHost}, {"Authorization", bearer}},
       200,
       true,
       R"({"protocol":1})"},
      {"health from 127.0.0.1:3000",
       "GET",
       "/v1/health",
       {{"Origin", "http://127.0.0.1:3000"}, {"Host", kHost}, {"Authorization", bearer}},
       200,
       true,
       R"({"protocol":1})"},
      {"health with a query", "GET", "/v1/health?x=1", with({{"Authorization", bearer}}), 200, true,
       R"({"protocol":1})"},
      {"no origin", "GET", "/v1/health", {{"Host", kHost}, {"Authorization", bearer}}, 403, false},
      {"origin with slash",
       "GET",
       "/v1/health",
       {{"Origin", "http://localhost:3000/"}, {"Host", kHost}, {"Authorization", bearer}},
       403,
       false},
      {"origin in capitals",
       "GET",
       "/v1/health",
       {{"Origin", "HTTP://LOCALHOST:3000"}, {"Host", kHost}, {"Authorization", bearer}},
       403,
       false},
      {"origin with another port",
       "GET",
       "/v1/health",
       {{"Origin", "http://localhost:3001"}, {"Host", kHost}, {"Authorization", bearer}},
       403,
       false},
      {"origin http production",
       "GET",
       "/v1/health",
       {{"Origin", "http://norvanta.app"}, {"Host", kHost}, {"Authorization", bearer}},
       403,
       false},
      {"origin not ascii",
       "GET",
       "/v1/health",
       {{"Origin", "http://localhost:3000\xc3\xa9"}, {"Host", kHost}, {"Authorization", bearer}},
       403,
       false},
      {"second origin ignored",
       "GET",
       "/v1/health",
       {{"Origin", "http://evil.example"},
        {"Origin", kOrigin},
        {"Host", kHost},
        {"Authorization", bearer}},
       403,
       false},
      {"host localhost",
       "GET",
       "/v1/health",
       {{"Origin", kOrigin}, {"Host", "localhost:43827"}, {"Authorization", bearer}},
       403,
       false},
      {"host without port",
       "GET",
       "/v1/health",
       {{"Origin", kOrigin}, {"Host", "127.0.0.1"}, {"Authorization", bearer}},
       403,
       false},
      {"no host",
       "GET",
       "/v1/health",
       {{"Origin", kOrigin}, {"Authorization", bearer}},
       403,
       false},
      {"no token", "GET", "/v1/health", with({}), 401, true},
      {"code in capitals", "GET", "/v1/health", with({{"Authorization", "Bearer {TOKEN}"}}), 401,
       true},
      {"scheme in lowercase", "GET", "/v1/health", with({{"Authorization", "bearer {token}"}}), 401,
       true},
      {"two spaces", "GET", "/v1/health", with({{"Authorization", "Bearer  {token}"}}), 401, true},
      {"code cut short", "GET", "/v1/health", with({{"Authorization", "Bearer {token-1}"}}), 401,
       true},
      {"last byte wrong", "GET", "/v1/health", with({{"Authorization", "Bearer {token~last}"}}),
       401, true},
      {"unknown path", "GET", "/v1/nothing", with({{"Authorization", bearer}}), 404, true},
      {"unknown path without token", "GET", "/v1/nothing", with({}), 401, true},
      {"trailing slash", "GET", "/v1/health/", with({{"Authorization", bearer}}), 404, true},
      {"GET on sessions", "GET", "/v1/sessions", with({{"Authorization", bearer}}), 405, true, "",
       "POST"},
      {"GET on download", "GET", "/v1/download", with({{"Authorization", bearer}}), 405, true, "",
       "POST"},
      {"POST on health", "POST", "/v1/health", with({{"Authorization", bearer}}), 405, true, "",
       "GET,HEAD"},
      {"DELETE on health", "DELETE", "/v1/health", with({{"Authorization", bearer}}), 405, true, "",
       "GET,HEAD"},
      {"preflight", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"},
             {"Access-Control-Request-Headers", "authorization, content-type"}}),
       204, true},
      {"preflight GET in capitals, repeated", "OPTIONS", "/v1/health",
       with({{"Access-Control-Request-Method", "GET"},
             {"Access-Control-Request-Headers", "AUTHORIZATION,Content-Type , authorization"}}),
       204, true},
      {"preflight content-type alone on no route", "OPTIONS", "/nowhere",
       with({{"Access-Control-Request-Method", "POST"},
             {"Access-Control-Request-Headers", "content-type"}}),
       204, true},
      {"preflight third header", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"},
             {"Access-Control-Request-Headers", "authorization, content-type, x-extra"}}),
       403, false},
      {"preflight trailing comma", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"},
             {"Access-Control-Request-Headers", "authorization,"}}),
       403, false},
      {"preflight empty header list", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", ""}}),
       403, false},
      {"preflight without header list", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"}}), 403, false},
      {"preflight PUT", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "PUT"},
             {"Access-Control-Request-Headers", "content-type"}}),
       403, false},
      {"preflight post in lowercase", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "post"},
             {"Access-Control-Request-Headers", "content-type"}}),
       403, false},
      {"preflight without method", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Headers", "content-type"}}), 403, false},
      {"preflight from a refused origin",
       "OPTIONS",
       "/v1/sessions",
       {{"Origin", "https://evil.example"},
        {"Host", kHost},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type"}},
       403,
       false},
  };

  const std::string& code = companion.code();
  std::string upper = code;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string last_wrong = code;
  last_wrong.back() = last_wrong.back() == '0' ? '1' : '0';
  auto fill = [&](std::string value) {
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"{token}", code},
                                                          {"{TOKEN}", upper},
                                                          {"{token-1}", code.substr(0, 63)},
                                                          {"{token~last}", last_wrong}}) {
      if (auto at = value.find(from); at != std::string::npos) value.replace(at, from.size(), to);
    }
    return value;
  };

  RawHttpClient client(kPort);  // one keep-alive connection for the whole table
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [n, v] : c.headers) headers.emplace_back(n, fill(v));
    const HttpAnswer answer = client.request(http_request(c.method, c.target, headers));
    ASSERT_TRUE(answer.ok) << c.name;
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
    if (c.common_headers) {
      std::string origin;
      for (const auto& [n, v] : c.headers) {
        if (n == "Origin") {
          origin = v;
          break;
        }
      }
      expect_common_headers(answer, origin, c.name);
    } else {
      expect_no_guard_headers(answer, c.name);
    }
    EXPECT_EQ(answer.header("allow").value_or(""), c.allow) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(answer.header("content-type"), "application/json") << c.name;
    }
    if (c.status == 204) {
      // All seven headers of the guard, in this order.
      std::vector<std::string> names;
      for (const auto& [n, v] : answer.headers) {
        if (n.starts_with("access-control-") || n == "vary" || n == "cache-control" ||
            n == "x-content-type-options") {
          names.push_back(n);
        }
      }
      EXPECT_EQ(names, (std::vector<std::string>{
                           "access-control-allow-methods", "access-control-allow-headers",
                           "access-control-allow-private-network", "access-control-allow-origin",
                           "vary", "cache-control", "x-content-type-options"}))
          << c.name;
      EXPECT_EQ(answer.header("access-control-allow-methods"), "GET, POST");
      EXPECT_EQ(answer.header("access-control-allow-headers"), "authorization, content-type");
      EXPECT_EQ(answer.header("access-control-allow-private-network"), "true");
      EXPECT_FALSE(answer.has_header("content-length")) << c.name;
    }
  }
}

TEST(CompanionGuard, HeadOnHealthHasTheHeadersOfGetWithoutTheBody) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  RawHttpClient client(kPort);
  const auto head = client.request(
      http_request(
          "HEAD", "/v1/health",
          {{"Origin", kOrigin}, {"Host", kHost}, {"Authorization", "Bearer " + companion.code()}}),
      /*head_request=*/true);
  ASSERT_TRUE(head.ok);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), "14");
  EXPECT_EQ(head.header("content-type"), "application/json");
  EXPECT_EQ(head.body, "");
  expect_common_headers(head, kOrigin, "HEAD");
  // Nothing but the head was sent: the next answer on the connection parses.
  const auto get = client.request(http_request(
      "GET", "/v1/health",
      {{"Origin", kOrigin}, {"Host", kHost}, {"Authorization", "Bearer " + companion.code()}}));
  EXPECT_EQ(get.body, R"({"protocol":1})");
}

TEST(CompanionGuard, AMalformedRequestHeadIsRefusedAndTheConnectionClosed) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  RawHttpClient client(kPort);
  const auto answer =
      client.request("GET /v1/health HTTP/1.1\r\nOrigin: http://localhost:3000\x7f\r\n\r\n");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.status, 400u);
  expect_no_guard_headers(answer, "malformed");
  EXPECT_TRUE(client.closed_by_peer());
}

// ---------------------------------------------------------------------------
// Ctrl+C

TEST(CompanionShutdown, CtrlCWhileIdleEndsAtOnceAndClosesKeepAliveConnections) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  RawHttpClient idle(kPort);
  const auto answer = idle.request(http_request(
      "GET", "/v1/health",
      {{"Origin", kOrigin}, {"Host", kHost}, {"Authorization", "Bearer " + companion.code()}}));
  ASSERT_EQ(answer.status, 200u);

  const auto signalled = std::chrono::steady_clock::now();
  companion.process().signal(SIGINT);
  EXPECT_EQ(companion.process().wait_for_exit(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_EQ(companion.process().standard_error(), "");
}

TEST(CompanionShutdown, CtrlCLetsTheRequestInFlightFinishFirst) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  // A list request whose body is still arriving. Its offset is out of range,
  // so the answer comes without the device being asked.
  const std::string body = R"({"utcOffsetMinutes":5000})";
  RawHttpClient client(kPort);
  const std::string request = http_request("POST", "/v1/sessions",
                                           {{"Origin", kOrigin},
                                            {"Host", kHost},
                                            {"Authorization", "Bearer " + companion.code()},
                                            {"Content-Type", "application/json"}},
                                           body);
  const std::size_t split = request.size() - 5;
  ASSERT_TRUE(client.write(std::string_view(request).substr(0, split)));
  std::this_thread::sleep_for(200ms);  // the head has been read

  companion.process().signal(SIGINT);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(companion.process().running());
  // No new connection is taken once the shutdown has begun.
  RawHttpClient late(kPort, 2s);
  if (late.connected()) {
    EXPECT_TRUE(late.closed_by_peer());
  }

  ASSERT_TRUE(client.write(std::string_view(request).substr(split)));
  const HttpAnswer answer = client.read_answer();
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "Invalid timezone offset.");
  EXPECT_EQ(answer.header("connection"), "close");
  expect_common_headers(answer, kOrigin, "in flight");
  EXPECT_TRUE(client.closed_by_peer());
  client.close();
  EXPECT_EQ(companion.process().wait_for_exit(5s), 0);
}

// ---------------------------------------------------------------------------
// Hostile local clients: any process on the machine can connect.

// A plain loopback connection, for tests that hold hundreds of them.
class PlainSocket {
 public:
  // Connects at once; with `wait` false the connect runs on in the
  // background (see connected_within).
  explicit PlainSocket(bool wait = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ok_ = rc == 0 || (!wait && errno == EINPROGRESS);
  }
  PlainSocket(const PlainSocket&) = delete;
  PlainSocket& operator=(const PlainSocket&) = delete;
  ~PlainSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return ok_; }

  bool send_text(std::string_view text) const {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // True when the handshake has completed within `limit`.
  bool connected_within(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }

  // True when the peer closed the connection (end of stream or reset)
  // within `limit` without sending anything.
  bool closed_within(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

std::string guard_fields(const std::string& code) {
  return std::string("Origin: ") + kOrigin + "\r\nHost: " + kHost + "\r\nAuthorization: Bearer " +
         code + "\r\n";
}

// Lets this process hold `count` more descriptors, when its hard limit does.
bool allow_descriptors(rlim_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= count) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < count) return false;
  limit.rlim_cur = count;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

struct HeadCase {
  std::string name;
  std::string head;  // everything up to and with the blank line
  unsigned status;
};

TEST(CompanionHostileClients, HeadsAreBoundedInBytesAndInFields) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  const std::string start = "GET /v1/health HTTP/1.1\r\n" + guard_fields(companion.code());
  const std::string wrong = "GET /v1/health HTTP/1.1\r\n" + guard_fields(std::string(64, '0'));
  auto small_fields = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "X-N: v\r\n";
    return out;
  };
  // A head of exactly `total` bytes: one padding field fills it.
  auto padded_to = [&](std::size_t total) {
    const std::size_t frame = start.size() + std::string_view("X-Pad: \r\n\r\n").size();
    return start + "X-Pad: " + std::string(total - frame, 'p') + "\r\n\r\n";
  };
  const std::vector<HeadCase> cases = {
      // Many small fields: each read is small, the head is not.
      {"80 KiB of small fields", start + small_fields(10000) + "\r\n", 431},
      {"80 KiB of small fields, wrong token", wrong + small_fields(10000) + "\r\n", 431},
      {"one byte over 16 KiB", padded_to(16 * 1024 + 1), 431},
      {"exactly 16 KiB", padded_to(16 * 1024), 200},
      {"100 fields", start + small_fields(97) + "\r\n", 200},
      {"101 fields", start + small_fields(98) + "\r\n", 431},
  };
  for (const auto& c : cases) {
    RawHttpClient client(kPort);
    const HttpAnswer answer = client.request(c.head);
    ASSERT_TRUE(answer.ok) << c.name;
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.status == 431) {
      expect_no_guard_headers(answer, c.name);
      EXPECT_TRUE(client.closed_by_peer()) << c.name;
    } else {
      EXPECT_EQ(answer.body, R"({"protocol":1})") << c.name;
    }
  }

  // A head that never ends is refused as soon as it passes the limit; the
  // companion does not wait for the rest.
  RawHttpClient unfinished(kPort, 3s);
  ASSERT_TRUE(unfinished.write(start + small_fields(3000)));
  const HttpAnswer answer = unfinished.read_answer();
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.status, 431u);
  EXPECT_TRUE(unfinished.closed_by_peer());
}

struct FramingCase {
  std::string name;
  std::string request;
};

TEST(CompanionHostileClients, FramingThatCouldHideASecondRequestIsRefusedAndTheConnectionClosed) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  const std::string fields = guard_fields(companion.code());
  // A complete request carried as the body of another.
  const std::string hidden = "GET /v1/health HTTP/1.1\r\n" + fields + "\r\n";
  const std::string post =
      "POST /v1/sessions HTTP/1.1\r\n" + fields + "Content-Type: application/json\r\n";
  const std::string chunked_hidden = "0\r\n\r\n" + hidden;
  const std::vector<FramingCase> cases = {
      {"unknown coding", post + "Transfer-Encoding: xchunked\r\n\r\n" + hidden},
      {"chunked then identity",
       post + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunked_hidden},
      {"identity", post + "Transfer-Encoding: identity\r\n\r\n" + hidden},
      {"coding beside a length", post + "Transfer-Encoding: chunked\r\nContent-Length: " +
                                     std::to_string(chunked_hidden.size()) + "\r\n\r\n" +
                                     chunked_hidden},
      {"length beside a coding",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hidden},
      {"two coding fields",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hidden},
      {"coding from HTTP/1.0",
       "POST /v1/sessions HTTP/1.0\r\n" + fields +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_hidden},
      {"second host after the right one",
       "GET /v1/health HTTP/1.1\r\n" + fields + "Host: evil.example\r\n\r\n" + hidden},
      {"the right host twice",
       "GET /v1/health HTTP/1.1\r\n" + fields + "Host: " + kHost + "\r\n\r\n" + hidden},
  };
  for (const auto& c : cases) {
    RawHttpClient client(kPort, 3s);
    const HttpAnswer answer = client.request(c.request);
    ASSERT_TRUE(answer.ok) << c.name;
    EXPECT_EQ(answer.status, 400u) << c.name;
    EXPECT_EQ(answer.body, "") << c.name;
    expect_no_guard_headers(answer, c.name);
    // Nothing more: the hidden request is never answered.
    EXPECT_TRUE(client.closed_by_peer()) << c.name;
  }

  // Chunk lines count against what a connection may buffer: one that never
  // ends is refused as a body that could not be read.
  {
    RawHttpClient client(kPort, 5s);
    const HttpAnswer answer = client.request(post + "Transfer-Encoding: chunked\r\n\r\n1;" +
                                             std::string(200 * 1024, 'e'));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 400u);
    EXPECT_TRUE(answer.body.starts_with("Failed to buffer the request body: ")) << answer.body;
    EXPECT_TRUE(client.closed_by_peer());
  }

  // A chunked body on its own is read as the body, whatever the coding's
  // case, and the connection goes on.
  for (const std::string coding : {"chunked", "Chunked"}) {
    RawHttpClient client(kPort, 3s);
    const std::string json = R"({"utcOffsetMinutes":5000})";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", json.size());
    const HttpAnswer answer = client.request(post + "Transfer-Encoding: " + coding + "\r\n\r\n" +
                                             size + "\r\n" + json + "\r\n0\r\n\r\n");
    ASSERT_TRUE(answer.ok) << coding;
    EXPECT_EQ(answer.status, 400u) << coding;
    EXPECT_EQ(answer.body, "Invalid timezone offset.") << coding;
    const HttpAnswer next = client.request(hidden);
    EXPECT_EQ(next.status, 200u) << coding;
  }
}

// The "Max open files" soft and hard limits of a process.
std::pair<std::string, std::string> descriptor_limits_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST(CompanionConnections, RaisesItsSoftDescriptorLimitToTheHardLimit) {
  RunningCompanion companion({}, rlimit{256, 2048});
  ASSERT_TRUE(companion.ready()) << companion.process().standard_error();
  EXPECT_EQ(descriptor_limits_of(companion.process().pid()),
            std::make_pair(std::string("2048"), std::string("2048")));
}

TEST(CompanionConnections, HeldConnectionsCannotLockTheWebApplicationOut) {
  ASSERT_TRUE(allow_descriptors(1024));
  // A desktop's limit: the companion has room for fewer connections than
  // the client holds.
  RunningCompanion companion({}, rlimit{256, 256});
  ASSERT_TRUE(companion.ready()) << companion.process().standard_error();
  constexpr std::size_t kHeld = 300;
  std::vector<std::unique_ptr<PlainSocket>> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    auto socket = std::make_unique<PlainSocket>();
    ASSERT_TRUE(socket->ok()) << i;
    // The start of a head that never ends.
    ASSERT_TRUE(socket->send_text("GET /v1/health HTTP/1.1\r\nX-Slow: "));
    held.push_back(std::move(socket));
  }

  const auto asked = std::chrono::steady_clock::now();
  RawHttpClient client(kPort, 5s);
  const HttpAnswer answer = client.request(http_request(
      "GET", "/v1/health",
      {{"Origin", kOrigin}, {"Host", kHost}, {"Authorization", "Bearer " + companion.code()}}));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);

  // The oldest held connections made room; the newest are still open.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(held.front()->closed_within(1s));
  EXPECT_FALSE(held.back()->closed_within(200ms));
  std::size_t open = 0;
  for (const auto& socket : held) open += socket->closed_within(0ms) ? 0 : 1;
  EXPECT_LT(open, 256u - 64u);
  EXPECT_GT(open, 100u);
}

TEST(CompanionConnections, AConnectionThatSendsNothingIsClosedAfterAFewSeconds) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  const auto opened = std::chrono::steady_clock::now();
  PlainSocket silent;
  ASSERT_TRUE(silent.ok());
  // A head that has begun is given the longer time to finish.
  RawHttpClient slow(kPort, 5s);
  const std::string request = http_request(
      "GET", "/v1/health",
      {{"Origin", kOrigin}, {"Host", kHost}, {"Authorization", "Bearer " + companion.code()}});
  ASSERT_TRUE(slow.write(std::string_view(request).substr(0, 10)));

  EXPECT_TRUE(silent.closed_within(10s));
  const auto waited = std::chrono::steady_clock::now() - opened;
  EXPECT_GT(waited, 3s);
  EXPECT_LT(waited, 8s);

  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(slow.write(std::string_view(request).substr(10)));
  EXPECT_EQ(slow.read_answer().status, 200u);
}

TEST(CompanionConnections, ABurstOfConnectsWaitsInTheListenQueue) {
  constexpr std::size_t kBurst = 1000;
  ASSERT_TRUE(allow_descriptors(kBurst + 256));
  std::size_t queue = kBurst;
  {
    std::ifstream in("/proc/sys/net/core/somaxconn");
    std::size_t system_cap = 0;
    if (in >> system_cap) queue = std::min(queue, system_cap);
  }
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  // While the companion cannot accept, every handshake completes only if
  // the kernel's queue for the listener has room for it; a full queue drops
  // the handshake and the client retries a second later.
  companion.process().signal(SIGSTOP);
  std::vector<std::unique_ptr<PlainSocket>> burst;
  for (std::size_t i = 0; i < kBurst; ++i) burst.push_back(std::make_unique<PlainSocket>(false));
  // One deadline for the whole burst: a handshake the queue accepted completes
  // at once, one it dropped never does while the companion is stopped, so a
  // loaded machine needs time but cannot make a dropped connect count.
  std::size_t connected = 0;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  for (const auto& socket : burst) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    connected += socket->connected_within(std::max(left, 0ms)) ? 1 : 0;
  }
  companion.process().signal(SIGCONT);
  EXPECT_GE(connected, queue);

  RawHttpClient client(kPort, 5s);
  const HttpAnswer answer = client.request(http_request(
      "GET", "/v1/health",
      {{"Origin", kOrigin}, {"Host", kHost}, {"Authorization", "Bearer " + companion.code()}}));
  EXPECT_EQ(answer.status, 200u);
}

// ---------------------------------------------------------------------------
// A serving failure and a runtime that cannot be built

// This process's copy of the companion's listening socket, taken through a
// descriptor of the process; -1 where the system does not allow that.
int take_listener_of(pid_t pid) {
  std::string inode;
  {
    std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> node;
      if (local == "0100007F:AB33" && state == "0A") inode = node;
    }
  }
  if (inode.empty()) return -1;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 64; ++fd) {
    char target[256];
    const ssize_t n = ::readlink((fd_dir + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string_view(target, static_cast<std::size_t>(n)) != "socket:[" + inode + "]")
      continue;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return -1;
    const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    ::close(pidfd);
    return copy;
  }
  return -1;
}

TEST(CompanionStartup, AListenerThatBreaksEndsServingWithAnErrorAndExitCode1) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  const int listener = take_listener_of(companion.process().pid());
  if (listener < 0) GTEST_SKIP() << "this system does not let a test take another process's socket";
  // Shutting the shared listening socket down makes every accept fail.
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  const auto code = companion.process().wait_for_exit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(companion.process().standard_output(), expected_banner(companion.code(), "10.0.0.1"));
  EXPECT_EQ(companion.process().standard_error(),
            "Error: Io { kind: InvalidInput, message: \"Could not accept connections on port "
            "43827: Invalid argument "
            "(os error 22)\" }\n");
}

TEST(CompanionStartup, ARuntimeThatCannotBeBuiltIsAFatalStop) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime needs descriptors of its own (it reads the process's
  // memory map to check types), so four descriptors break it before the
  // companion's own check can speak.
  GTEST_SKIP() << "needs descriptors the sanitizer runtime takes";
#endif
  // The standard streams and one more descriptor: too few for the runtime.
  ChildProcess process(kBinary, {}, rlimit{4, 4});
  const auto code = process.wait_for_exit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 128 + SIGABRT);
  EXPECT_EQ(process.standard_output(), "");
  EXPECT_EQ(process.standard_error(), "Failed building the Runtime\n");
}

}  // namespace
}  // namespace dravik
