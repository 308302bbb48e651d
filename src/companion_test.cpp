// The real dravik binary over loopback: command line, banner and pairing
// code, the bind failure of a second instance, the request guard, and
// Ctrl+C. Every test that starts the binary waits for port 43827 to be free
// first; none of them reaches a device (the device routes are only called
// with bodies that are refused before the device is touched).
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "companion.h"
#include "test_support.h"

namespace telemetry {
namespace {

using namespace testing_support;

constexpr std::uint16_t kPort = 43827;
const std::string kBinary = DRAVIK_BINARY;

constexpr std::string_view kUsage =
    "Norvanta RuR aduzivoda\n"
    "Usage: dravik [--device-ip PRIVATE_IPV4]\n"
    "Default device: 10.0.0.1. Press Ctrl+C to stop.\n";

constexpr std::string_view kLastBannerLine = "Keep this window open. Press Ctrl+C to stop and revoke this code.\n";

std::string expected_banner(std::string_view code, std::string_view device) {
  return std::string("Norvanta RuR aduzivoda\n\n"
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
  explicit RunningCompanion(std::vector<std::string> args = {}) {
    EXPECT_TRUE(wait_for_port_free(kPort)) << "port 43827 stayed busy";
    process_.emplace(kBinary, args);
    ready_ = process_->started() && process_->wait_for_output(kLastBannerLine);
    code_ = pairing_code_of(process_->standard_output());
  }
  ~RunningCompanion() {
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
  const std::string not_private = "Error: \"Choose a private IPv4 device address; use --help for options\"\n";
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
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 0x11 + 0x0a);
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
  for (const std::string device : {"192.168.4.1", "172.31.255.255", "172.16.0.0", "10.255.255.255"}) {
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
            "Error: Io { kind: AddrInUse, message: \"Could not start companion on port 43827. Close another running "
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
  std::vector<std::pair<std::string, std::string>> headers;  // "{token}" stands for the pairing code
  unsigned status;
  bool common_headers;
  std::string body = {};
  std::string allow = {};
};

constexpr const char* kOrigin = "http://localhost:3000";
constexpr const char* kHost = "127.0.0.1:43827";

void expect_common_headers(const HttpAnswer& answer, const std::string& origin, const std::string& name) {
  EXPECT_EQ(answer.header("access-control-allow-origin"), origin) << name;
  EXPECT_EQ(answer.header("vary"), "Origin") << name;
  EXPECT_EQ(answer.header("cache-control"), "no-store") << name;
  EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << name;
}

void expect_no_guard_headers(const HttpAnswer& answer, const std::string& name) {
  for (const char* header : {"access-control-allow-origin", "vary", "cache-control", "x-content-type-options",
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
      {"health", "GET", "/v1/health", with({{"Authorization", bearer}}), 200, true, R"({"protocol":1})"},
      {"health from production", "GET", "/v1/health",
       {{"Origin", "https://norvanta.app"}, {"Host", kHost}, {"Authorization", bearer}}, 200, true,
       R"({"protocol":1})"},
      {"health from beta", "GET", "/v1/health",
       {{"Origin", "https://beta.norvanta.app"}, {"Host", kHost}, {"Authorization", bearer}}, 200, true,
       R"({"protocol":1})"},
      {"health from 127.0.0.1:3000", "GET", "/v1/health",
       {{"Origin", "http://127.0.0.1:3000"}, {"Host", kHost}, {"Authorization", bearer}}, 200, true,
       R"({"protocol":1})"},
      {"health with a query", "GET", "/v1/health?x=1", with({{"Authorization", bearer}}), 200, true,
       R"({"protocol":1})"},
      {"no origin", "GET", "/v1/health", {{"Host", kHost}, {"Authorization", bearer}}, 403, false},
      {"origin with slash", "GET", "/v1/health",
       {{"Origin", "http://localhost:3000/"}, {"Host", kHost}, {"Authorization", bearer}}, 403, false},
      {"origin in capitals", "GET", "/v1/health",
       {{"Origin", "HTTP://LOCALHOST:3000"}, {"Host", kHost}, {"Authorization", bearer}}, 403, false},
      {"origin with another port", "GET", "/v1/health",
       {{"Origin", "http://localhost:3001"}, {"Host", kHost}, {"Authorization", bearer}}, 403, false},
      {"origin http production", "GET", "/v1/health",
       {{"Origin", "http://norvanta.app"}, {"Host", kHost}, {"Authorization", bearer}}, 403, false},
      {"origin not ascii", "GET", "/v1/health",
       {{"Origin", "http://localhost:3000\xc3\xa9"}, {"Host", kHost}, {"Authorization", bearer}}, 403, false},
      {"second origin ignored", "GET", "/v1/health",
       {{"Origin", "http://evil.example"}, {"Origin", kOrigin}, {"Host", kHost}, {"Authorization", bearer}}, 403,
       false},
      {"host localhost", "GET", "/v1/health",
       {{"Origin", kOrigin}, {"Host", "localhost:43827"}, {"Authorization", bearer}}, 403, false},
      {"host without port", "GET", "/v1/health",
       {{"Origin", kOrigin}, {"Host", "127.0.0.1"}, {"Authorization", bearer}}, 403, false},
      {"no host", "GET", "/v1/health", {{"Origin", kOrigin}, {"Authorization", bearer}}, 403, false},
      {"no token", "GET", "/v1/health", with({}), 401, true},
      {"code in capitals", "GET", "/v1/health", with({{"Authorization", "Bearer {TOKEN}"}}), 401, true},
      {"scheme in lowercase", "GET", "/v1/health", with({{"Authorization", "bearer {token}"}}), 401, true},
      {"two spaces", "GET", "/v1/health", with({{"Authorization", "Bearer  {token}"}}), 401, true},
      {"code cut short", "GET", "/v1/health", with({{"Authorization", "Bearer {token-1}"}}), 401, true},
      {"last byte wrong", "GET", "/v1/health", with({{"Authorization", "Bearer {token~last}"}}), 401, true},
      {"unknown path", "GET", "/v1/nothing", with({{"Authorization", bearer}}), 404, true},
      {"unknown path without token", "GET", "/v1/nothing", with({}), 401, true},
      {"trailing slash", "GET", "/v1/health/", with({{"Authorization", bearer}}), 404, true},
      {"GET on sessions", "GET", "/v1/sessions", with({{"Authorization", bearer}}), 405, true, "", "POST"},
      {"GET on download", "GET", "/v1/download", with({{"Authorization", bearer}}), 405, true, "", "POST"},
      {"POST on health", "POST", "/v1/health", with({{"Authorization", bearer}}), 405, true, "", "GET,HEAD"},
      {"DELETE on health", "DELETE", "/v1/health", with({{"Authorization", bearer}}), 405, true, "", "GET,HEAD"},
      {"preflight", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "authorization, content-type"}}),
       204, true},
      {"preflight GET in capitals, repeated", "OPTIONS", "/v1/health",
       with({{"Access-Control-Request-Method", "GET"},
             {"Access-Control-Request-Headers", "AUTHORIZATION,Content-Type , authorization"}}),
       204, true},
      {"preflight content-type alone on no route", "OPTIONS", "/nowhere",
       with({{"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "content-type"}}), 204,
       true},
      {"preflight third header", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"},
             {"Access-Control-Request-Headers", "authorization, content-type, x-extra"}}),
       403, false},
      {"preflight trailing comma", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "authorization,"}}), 403,
       false},
      {"preflight empty header list", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", ""}}), 403, false},
      {"preflight without header list", "OPTIONS", "/v1/sessions", with({{"Access-Control-Request-Method", "POST"}}),
       403, false},
      {"preflight PUT", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "PUT"}, {"Access-Control-Request-Headers", "content-type"}}), 403,
       false},
      {"preflight post in lowercase", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Method", "post"}, {"Access-Control-Request-Headers", "content-type"}}), 403,
       false},
      {"preflight without method", "OPTIONS", "/v1/sessions",
       with({{"Access-Control-Request-Headers", "content-type"}}), 403, false},
      {"preflight from a refused origin", "OPTIONS", "/v1/sessions",
       {{"Origin", "https://evil.example"},
        {"Host", kHost},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type"}},
       403, false},
  };

  const std::string& code = companion.code();
  std::string upper = code;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string last_wrong = code;
  last_wrong.back() = last_wrong.back() == '0' ? '1' : '0';
  auto fill = [&](std::string value) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"{token}", code}, {"{TOKEN}", upper}, {"{token-1}", code.substr(0, 63)}, {"{token~last}", last_wrong}}) {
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
        if (n.starts_with("access-control-") || n == "vary" || n == "cache-control" || n == "x-content-type-options") {
          names.push_back(n);
        }
      }
      EXPECT_EQ(names, (std::vector<std::string>{"access-control-allow-methods", "access-control-allow-headers",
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
      http_request("HEAD", "/v1/health",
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
      "GET", "/v1/health", {{"Origin", kOrigin}, {"Host", kHost}, {"Authorization", "Bearer " + companion.code()}}));
  EXPECT_EQ(get.body, R"({"protocol":1})");
}

TEST(CompanionGuard, AMalformedRequestHeadIsRefusedAndTheConnectionClosed) {
  RunningCompanion companion;
  ASSERT_TRUE(companion.ready());
  RawHttpClient client(kPort);
  const auto answer = client.request("GET /v1/health HTTP/1.1\r\nOrigin: http://localhost:3000\x7f\r\n\r\n");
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
      "GET", "/v1/health", {{"Origin", kOrigin}, {"Host", kHost}, {"Authorization", "Bearer " + companion.code()}}));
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

}  // namespace
}  // namespace telemetry
