// The real client against the simulated logger on loopback.
#include "stcp/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "stcp/device.h"
#include "testing/simulated_logger.h"

namespace dravik {
namespace {

using namespace std::chrono_literals;
using telemetry::testing::LoggerFaults;
using telemetry::testing::ReceivedFrame;
using telemetry::testing::SimulatedLogger;

// Real monotonic time (socket time-outs are real), a settable wall clock,
// and pauses that are recorded instead of slept.
class TestClock final : public LinkClock {
 public:
  // Socket time-outs run in real time, so a deadline taken from a faked monotonic clock would not
  // match how long a receive really blocks.
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_seconds() override { return wall; }
  void pause(std::chrono::milliseconds d) override {
    // Recorded in order and at its full length, whatever part of it is then slept, so a test can
    // compare the whole list of pauses exactly.
    pauses.push_back(d);
    if (sleep_fraction > 0) std::this_thread::sleep_for(d * sleep_fraction);
  }
  // Half an hour before a new year, so a UTC offset of 120 minutes moves the local hour, day,
  // month and year. A clock frame that mixed up UTC and local fields would show it.
  std::int64_t wall = 1704065400;  // 2023-12-31 23:30 UTC
  double sleep_fraction = 0;       // how much of each pause is really slept
  std::vector<std::chrono::milliseconds> pauses;
};

// Test data that shows misplaced bytes: the low byte of i * 131 runs through all 256 values, and i
// >> 8 changes the pattern from one 256-byte block to the next. Index 0 gives 0, index 256 gives 1
// and index 512 gives 2, before the first two bytes are replaced. A window stored at the wrong
// offset therefore does not compare equal. The content is no real zlib stream; it just begins like
// one.
Bytes zlib_like(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8));
  // The two bytes the download's header check looks at. Data shorter than two bytes is left as it
  // is, since writing both would run past its end.
  if (n >= 2) b[0] = 0x78, b[1] = 0x9C;
  return b;
}

// Gives each test its own running logger, recording clock and client aimed at that logger. SetUp
// uses the default options; a test that needs others calls start() again.
class ClientTest : public ::testing::Test {
 protected:
  // Replaces logger, clock and client together. A test that calls it again loses the files and
  // faults it had set, the recorded pauses, the observer and the changed client fields, and must
  // set them anew.
  void start(SimulatedLogger::Options options = {}) {
    logger = std::make_unique<SimulatedLogger>(options);
    ASSERT_TRUE(logger->start().has_value());
    clock = std::make_shared<TestClock>();
    client = std::make_unique<StcpClient>("127.0.0.1", clock);
    // Read after the logger has started and set over the client's default of 2000, which the tests
    // do not use.
    client->port = logger->port();
    // Silence costs milliseconds here; the product keeps the full time-outs.
    client->timeouts.receive_slice = 20ms;
    client->timeouts.window_drain_receive = 20ms;
    client->timeouts.prelude_long =
        1000ms;  // the logger answers every prelude command: room for a loaded machine
    // Raised from the default 500 ms, for the same reason as the long one.
    client->timeouts.prelude_short = 1000ms;
  }
  void SetUp() override { start(); }

  // Frames the logger received, as (tag, payload) after the hello exchanges.
  std::vector<ReceivedFrame> frames_with(std::string_view tag, std::size_t payload_size) const {
    // The exact payload size tells the kinds of frame apart: in these tests 64 bytes under STNC is
    // a command, and under STCP 4 is a word, 8 the hello and 68 the clock.
    std::vector<ReceivedFrame> out;
    for (auto& f : logger->frames())
      if (f.tag == tag && f.payload.size() == payload_size) out.push_back(f);
    return out;
  }
  // Reads each 4-byte STCP payload as a window offset. The prelude sends words of the same size
  // with the value 0, so the result is a list of offsets just for tests that run no prelude.
  std::vector<std::uint32_t> window_offsets() const {
    std::vector<std::uint32_t> out;
    for (auto& f : frames_with("STCP", 4)) out.push_back(read_u32_le(f.payload, 0));
    return out;
  }
  // The command number is the little-endian word at byte 8 of the 64-byte payload.
  std::vector<std::uint32_t> commands_sent() const {
    std::vector<std::uint32_t> out;
    for (auto& f : frames_with("STNC", 64)) out.push_back(read_u32_le(f.payload, 8));
    return out;
  }

  // The logger records a frame on its own thread, after the client has sent
  // it; a frame that gets no answer may still be on its way when the client
  // returns. The count once no frame has arrived for 50 ms (at most 2 s).
  std::size_t settled_frame_count() const {
    auto count = logger->frames().size();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto now = logger->frames().size();
      if (now == count) break;
      count = now;
    }
    return count;
  }

  // Declared first and so destroyed last: a client that is still connected sends its close frame
  // on release, and the logger is still there to take it.
  std::unique_ptr<SimulatedLogger> logger;
  std::shared_ptr<TestClock> clock;
  std::unique_ptr<StcpClient> client;
};

// The text starts with the kind of error, such as "Connection error: ". An error that wraps
// another one's text therefore shows that prefix twice.
std::string error_text(const TelemetryError& e) { return e.to_string(); }

// --- connection -----------------------------------------------------------

TEST_F(ClientTest, NewClientIsIdle) {
  // Built apart from the fixture's client, whose port and time-outs start() has already changed.
  auto c = new_stcp_client("192.168.4.1");
  EXPECT_EQ(c->port, 2000);
  EXPECT_FALSE(c->is_connected());
  EXPECT_FALSE(c->verbose);
  EXPECT_FALSE(c->utc_offset_minutes.has_value());
  EXPECT_EQ(StcpClient().host, "10.0.0.1");
  c.reset();  // releasing an idle client sends nothing
}

TEST_F(ClientTest, AddressesThatAreNotIpFailWithoutTraffic) {
  // A name, an address with a port and an octet with a leading zero. Each must fail on its syntax
  // before a connection or a datagram is tried, even though wake-up is allowed here.
  for (const char* host : {"logger.local", "127.0.0.1:2000", "127.0.0.01"}) {
    client->host = host;
    auto r = connect_device(*client, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(error_text(r.error()), "Connection error: invalid socket address syntax") << host;
  }
  EXPECT_EQ(logger->connections(), 0);
  EXPECT_TRUE(logger->datagrams().empty());
}

TEST_F(ClientTest, ConnectsWithPauseAndHello) {
  std::vector<std::string> trace;
  // The observer refers to the local trace, which goes out of scope before the fixture releases
  // the client. The test disconnects on its own, so that release has nothing left to report.
  client->set_observer([&](const TraceEvent& e) { trace.push_back(format_trace_line(e)); });
  ASSERT_TRUE(connect_device(*client, false).has_value());
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(client->connection_count(), 1u);
  EXPECT_EQ(client->capability_word(), 0x1700u);
  // 0x1700 is 0x100 + 0x200 + 0x400 + 0x1000, that is bits 8, 9, 10 and 12, so all four flags are
  // set.
  EXPECT_EQ(client->capabilities(), (DeviceCapabilities{true, true, true, true}));
  // A logger that is awake costs just the pause before the hello; the wake and reconnect pauses do
  // not occur.
  EXPECT_EQ(clock->pauses, (std::vector<std::chrono::milliseconds>{400ms}));
  // Stops the test here if events are missing, since the checks below index into the list.
  ASSERT_GE(trace.size(), 5u);
  EXPECT_EQ(trace[0], "connection #1 opened");
  EXPECT_TRUE(trace[1].starts_with("pre-hello wait "));
  // The hello has 12 bytes of header with the length 8 in it, 8 of payload and 8 of trailer: 28 in
  // all. The trace line prints the first 24 bytes and marks the rest with an ellipsis.
  EXPECT_EQ(trace[2], ">>> 28 B 3c685354435008000000003e00000000060800003c535443\u2026");
  EXPECT_EQ(trace.back(), "hello flags 0x00001700");

  disconnect_device(*client);
  EXPECT_FALSE(client->is_connected());
  // The close frame is the last but one event, before "bye sent". Its payload is 12 bytes, so it
  // measures 12 + 12 + 8 = 32, and the 24 bytes printed are just the header and the payload.
  EXPECT_EQ(trace[trace.size() - 2],
            ">>> 32 B 3c68535443500c000000003effffffffffffffff00000000\u2026");
  EXPECT_EQ(trace.back(), "bye sent");
  const auto before = trace.size();
  disconnect_device(*client);  // a second call does nothing
  EXPECT_EQ(trace.size(), before);
}

TEST_F(ClientTest, ShortHelloLeavesCapabilitiesEmpty) {
  LoggerFaults f;
  f.short_hello = true;
  logger->set_faults(f);
  ASSERT_TRUE(connect_device(*client, false).has_value());
  // A hello answer that is too short does not fail the connection. Both optionals stay empty, so
  // callers must check them even after a successful connect.
  EXPECT_FALSE(client->capabilities().has_value());
  EXPECT_FALSE(client->capability_word().has_value());
}

TEST_F(ClientTest, RefusedConnectionWithoutWakeUp) {
  // With -1 the logger does not wake, and its TCP port refuses connections. This replaces the
  // awake logger that SetUp started.
  start({.wake_after_datagrams = -1});
  auto r = connect_device(*client, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(
      error_text(r.error()).starts_with("Connection error: Connection failed: Connection refused"));
  EXPECT_TRUE(logger->datagrams().empty());
}

TEST_F(ClientTest, LoggerThatNeverWakesGetsTenDatagrams) {
  start({.wake_after_datagrams = -1});
  auto r = connect_device(*client, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(error_text(r.error()), "Connection error: Wake-up failed - device not responding");
  // The datagrams are on loopback; give the logger's thread a moment to count the last.
  for (int i = 0; i < 100 && logger->datagrams().size() < 10; ++i) std::this_thread::sleep_for(5ms);
  const auto datagrams = logger->datagrams();
  ASSERT_EQ(datagrams.size(), 10u);
  for (const auto& d : datagrams) EXPECT_EQ(std::string(d.begin(), d.end()), "ice-ph");
  // One 200 ms pause for each datagram. No 400 ms pause appears because no connection was opened
  // and so no hello was due. The clock records these two seconds without sleeping them.
  EXPECT_EQ(clock->pauses, std::vector<std::chrono::milliseconds>(10, 200ms));
}

TEST_F(ClientTest, SleepingLoggerWakesAfterDatagrams) {
  start({.wake_after_datagrams = 3});
  clock->sleep_fraction =
      1;  // the logger needs the whole pause to see each datagram on a loaded machine
  // Makes the client write its progress to stderr, which is captured around the call.
  client->verbose = true;
  ::testing::internal::CaptureStderr();
  auto r = connect_device(*client, true);
  // Fetched before the first ASSERT: gtest allows one stderr capture at a time, and leaving the
  // test early would keep this one open for the tests that follow.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << error_text(r.error());
  EXPECT_TRUE(logger->awake());
  EXPECT_EQ(logger->datagrams().size(), 3u);
  EXPECT_NE(err.find("Connection failed, attempting wake-up...\n"), std::string::npos);
  EXPECT_NE(err.find("Device woke up after 3 packets\n"), std::string::npos);
  // The port differs from run to run, so the search ends at the colon.
  EXPECT_NE(err.find("Connected to 127.0.0.1:"), std::string::npos);
}

TEST_F(ClientTest, SendFrameDrainsUnreadBytes) {
  ASSERT_TRUE(connect_device(*client, false).has_value());
  LoggerFaults f;
  f.unsolicited_bytes = 5000;
  logger->set_faults(f);
  // A frame the logger does not answer, after which it pushes the bytes. It
  // records the frame and pushes them in one step, so once the frame is
  // recorded the bytes are on their way; a fixed pause alone was too short
  // on a loaded machine.
  const std::size_t frames_before = logger->frames().size();
  ASSERT_TRUE(send_frame(*client, encode_frame("STCP", Bytes{1, 2})).has_value());
  // Waits up to 5 seconds (1000 times 5 ms). If the frame is not recorded by then, the loop just
  // ends and the byte count below fails the test.
  for (int i = 0; i < 1000 && logger->frames().size() == frames_before; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  // The drain counts the bytes that have already reached the client's socket, so they get a moment
  // to arrive before the next send.
  std::this_thread::sleep_for(50ms);
  // Switched on this late so that the captured text covers the second send and nothing from the
  // connect or the first frame.
  client->verbose = true;
  ::testing::internal::CaptureStderr();
  const Bytes poll = decode_hex_frame(stored_frames::kPoll);
  auto discarded = send_frame(*client, poll);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(discarded.has_value());
  // The exact number matters: a drain that stopped early would leave bytes to be read as part of
  // the next answer.
  EXPECT_EQ(*discarded, 5000u);
  EXPECT_NE(err.find("Discarded " + std::to_string(*discarded) + " unread bytes before sending\n"),
            std::string::npos);
  EXPECT_NE(err.find(">>> 24 bytes\n"), std::string::npos);
}

TEST_F(ClientTest, OperationsNeedAConnection) {
  EXPECT_EQ(error_text(send_frame(*client, Bytes{1}).error()), "Connection error: Not connected");
  EXPECT_EQ(error_text(receive_once(*client, 10ms).error()), "Connection error: Not connected");
  // Listing does not connect by itself, unlike a download, and reports the missing connection
  // without naming a prelude step.
  EXPECT_EQ(error_text(list_device_sessions(*client).error()), "Connection error: Not connected");
  ReadBuffer buffer;
  // The deadline has passed by the time it is looked at, yet the result is an error and not an
  // empty frame: the missing connection is found before the deadline counts.
  EXPECT_EQ(error_text(read_frame(*client, buffer, std::chrono::steady_clock::now()).error()),
            "Connection error: Not connected");
  const std::vector<int> none;
  // run_prelude puts the name of the failing step before the whole text of the inner error, which
  // is why "Connection error: " appears twice.
  EXPECT_EQ(error_text(run_prelude(*client, none).error()),
            "Connection error: prelude step identity: Connection error: Not connected");
  // With step 0 skipped, the failure comes from step 2, live-53. Step 1, setting the clock, is
  // passed over because the client has no UTC offset.
  const int skip_identity[] = {0};
  EXPECT_EQ(error_text(run_prelude(*client, skip_identity).error()),
            "Connection error: prelude step live-53: Connection error: Not connected");
}

TEST_F(ClientTest, ExpiredDeadlineReturnsNothingWithoutReceiving) {
  ASSERT_TRUE(connect_device(*client, false).has_value());
  ReadBuffer buffer;
  // An expired deadline is no error: the read succeeds with an empty optional and takes nothing
  // from the socket, so the buffer stays empty.
  auto r = read_frame(*client, buffer, std::chrono::steady_clock::now() - 1s);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(buffer.pending.empty());
}

TEST_F(ClientTest, ConsecutiveTimeoutsEndARead) {
  ASSERT_TRUE(connect_device(*client, false).has_value());
  ReadBuffer buffer;
  // Five silent receives of 20 ms end the read after about 100 ms, long before its 10-second
  // deadline.
  buffer.allowed_timeouts = 5;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = read_frame(*client, buffer, t0 + 10s);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  // The 5 ms of slack allow for time-outs that fire slightly early; the upper limit shows that the
  // deadline was not what ended the read.
  EXPECT_GE(took, 5 * 20ms - 5ms);
  EXPECT_LT(took, 2s);
}

// --- prelude and session list --------------------------------------------

constexpr char kCsv[] =
    "name,size,date,hour,nlap,nbest,best,pilota\r\n"
    "a_1.xrz,100000,01/02/2024,10:00:00,5,3,61234,Ann\r\n"
    "b-2.xrz,250,01/02/2024,11:00:00,1,1,0,Bob\r\n"
    "notes.txt,12,,,,,,\r\n";

TEST_F(ClientTest, ListRunsThePreludeThenReadsTheList) {
  logger->set_session_list(kCsv);
  // Without an offset the set-clock step would be left out and the expected order below would not
  // hold.
  client->utc_offset_minutes = 120;
  ASSERT_TRUE(connect_device(*client, true).has_value());
  auto rows = list_device_sessions(*client);
  ASSERT_TRUE(rows.has_value()) << error_text(rows.error());
  // The text holds three rows under its header; notes.txt is no recording and is left out.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "a_1.xrz");
  EXPECT_EQ((*rows)[0].size, 100000u);
  EXPECT_EQ((*rows)[0].best_time_ms, 61234u);
  EXPECT_EQ((*rows)[1].driver, "Bob");

  // Order and bytes of what the logger received.
  std::vector<std::string> sent;
  // Turns each frame into a word that can be compared: commands by their number, the others by
  // payload size. Frames of another size are not listed.
  for (const auto& f : logger->frames()) {
    if (f.tag == "STNC")
      sent.push_back("cmd " + std::to_string(read_u32_le(f.payload, 8)));
    else if (f.payload.size() == 68)
      sent.push_back("clock");
    else if (f.payload.size() == 4)
      sent.push_back("word " + std::to_string(read_u32_le(f.payload, 0)));
    else if (f.payload.size() == 8)
      sent.push_back("hello");
  }
  // After the hello come the identity step and the set-clock step, then live-53 and live-03 twice
  // in turn, then the query and the file information. The last command asks for the list, and its
  // "word 0" is the request for the window at offset 0; the text is short enough to need no second
  // one.
  const std::vector<std::string> expected = {"hello",
                                             "cmd " + std::to_string(kCmdIdentity),
                                             "clock",
                                             "word 0",
                                             "cmd " + std::to_string(kCmdSetClock),
                                             "clock",
                                             "cmd " + std::to_string(kCmdLive53),
                                             "word 0",
                                             "cmd " + std::to_string(kCmdLive03),
                                             "word 0",
                                             "cmd " + std::to_string(kCmdLive53),
                                             "word 0",
                                             "cmd " + std::to_string(kCmdLive03),
                                             "word 0",
                                             "cmd " + std::to_string(kCmdQuery1),
                                             "cmd " + std::to_string(kCmdFileInfo),
                                             "word 0",
                                             "cmd " + std::to_string(kCmdSessionList),
                                             "word 0"};
  EXPECT_EQ(sent, expected);

  // The clock frame carries 23:30 UTC on 31 December and 01:30 local on 1 January.
  const auto clocks = frames_with("STCP", 68);
  // One clock frame belongs to the identity step and the other follows the set-clock command.
  ASSERT_EQ(clocks.size(), 2u);
  // Both times are rows of 4-byte words in the order year, month, day, hour, minute: UTC from byte
  // 12, local from byte 44. The UTC hour is thus at 12 + 3 * 4 = 24 and the local hour at 44 + 12
  // = 56. With 120 minutes added, 23:30 becomes 01:30 of the next year.
  EXPECT_EQ(read_u32_le(clocks[0].payload, 12), 2023u);
  EXPECT_EQ(read_u32_le(clocks[0].payload, 24), 23u);
  EXPECT_EQ(read_u32_le(clocks[0].payload, 44), 2024u);
  EXPECT_EQ(read_u32_le(clocks[0].payload, 48), 1u);
  EXPECT_EQ(read_u32_le(clocks[0].payload, 52), 1u);
  EXPECT_EQ(read_u32_le(clocks[0].payload, 56), 1u);
  EXPECT_EQ(read_u32_le(clocks[0].payload, 60), 30u);
  // Holds all the commands in the order sent. Index 7 is the file information command, after
  // identity, set-clock, the four live commands and the query.
  const auto splash = frames_with("STNC", 64);
  EXPECT_EQ(encode_frame("STNC", splash[7].payload), decode_hex_frame(stored_frames::kSplash));
}

TEST_F(ClientTest, PreludeSkipsAndOffsetlessClock) {
  ASSERT_TRUE(connect_device(*client, false).has_value());
  std::vector<int> steps;
  client->set_observer([&](const TraceEvent& e) {
    if (auto* s = std::get_if<trace::PreludeStep>(&e)) steps.push_back(s->step);
  });
  // Skipping goes by step number, so both runs of step 2 drop out while both runs of step 3
  // remain.
  const int skip_live53[] = {2};
  ASSERT_TRUE(run_prelude(*client, skip_live53).has_value());
  EXPECT_EQ(steps, (std::vector<int>{0, 3, 3, 4, 5}));  // no offset: no set-clock
  const auto cmds = commands_sent();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), kCmdLive53), 0);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), kCmdLive03), 2);

  steps.clear();
  // Frames of the first prelude may still be arriving, so the count must settle before it can
  // serve as the base for "nothing more was sent".
  const auto before = settled_frame_count();
  // With an offset set, step 1 would run. Its absence below is therefore due to the skip list and
  // not to a missing offset.
  client->utc_offset_minutes = -840;
  const int all[] = {0, 1, 2, 3, 4, 5};
  // Skipping every step is valid: the prelude succeeds without sending a frame.
  ASSERT_TRUE(run_prelude(*client, all).has_value());
  EXPECT_TRUE(steps.empty());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(logger->frames().size(), before);
}

TEST_F(ClientTest, SessionListStatuses) {
  ASSERT_TRUE(connect_device(*client, false).has_value());
  auto empty = request_session_list(*client);  // no list set: size 0
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // A list of size 0 ends at the command's answer; no window is asked for.
  EXPECT_TRUE(window_offsets().empty());

  LoggerFaults f;
  f.no_session_list = true;
  logger->set_faults(f);
  auto none = request_session_list(*client);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(error_text(none.error()), "Connection error: The device has no session list");

  // Clears no_session_list first, since the faults are handed over as a whole and the earlier one
  // would still apply.
  f = {};
  // A single unanswered command fails the request: silence is not retried here.
  f.silent_commands = 1;
  logger->set_faults(f);
  auto silent = request_session_list(*client);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(error_text(silent.error()),
            "Connection error: Could not read the session list info response");
}

TEST_F(ClientTest, ProbeReportsRowsAndPhases) {
  logger->set_session_list(kCsv);
  const std::vector<int> none;
  // The probe starts with an idle client, connects it, and leaves it disconnected afterwards, as
  // the check below shows.
  const auto probe = probe_session_list(*client, none, false);
  ASSERT_TRUE(std::holds_alternative<std::size_t>(probe.outcome));
  EXPECT_EQ(std::get<std::size_t>(probe.outcome), 2u);
  EXPECT_FALSE(client->is_connected());

  start({.wake_after_datagrams = -1});
  const auto failed = probe_session_list(*client, none, false);
  ASSERT_TRUE(std::holds_alternative<std::string>(failed.outcome));
  // The text names the phase that failed before the error itself.
  EXPECT_TRUE(std::get<std::string>(failed.outcome)
                  .starts_with("connect: Connection error: Connection failed: "));
  // The connection failed, so the prelude did not start and its time stays zero.
  EXPECT_EQ(failed.prelude.count(), 0);
}

// --- download ------------------------------------------------------------

TEST_F(ClientTest, DownloadsInWindowsOnAFreshConnection) {
  // 100000 bytes are one full window of 65472 and a last one of 34528.
  const Bytes file = zlib_like(100000);
  logger->add_file("1:/mem/a_1.xrz", file);
  // Connected beforehand to show that the download does not reuse an open connection.
  ASSERT_TRUE(connect_device(*client, true).has_value());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto data = download_session(*client, "a_1", [&](std::uint64_t got, std::uint64_t size) {
    progress.emplace_back(got, size);
  });
  ASSERT_TRUE(data.has_value()) << error_text(data.error());
  EXPECT_EQ(*data, file);
  EXPECT_EQ(window_offsets(), (std::vector<std::uint32_t>{0, 65472}));
  // The first number is the running total and not the size of the window, so it ends equal to the
  // data size.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{65472, 100000},
                                                                            {100000, 100000}}));
  EXPECT_EQ(logger->connections(), 2);         // the command reconnects
  EXPECT_EQ(client->last_stale_count(), 64u);  // the echo
  const auto pauses = clock->pauses;
  // In order: the pause before the first hello, the one before reconnecting, the one before the
  // second hello and the one after sending the command.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{400ms, 350ms, 400ms, 100ms}));
}

TEST_F(ClientTest, DownloadPathsAndWindowSizes) {
  start({.window = 4096});
  logger->add_file("1:/mem/x.xrz", zlib_like(10000));
  logger->add_file("1:/mem/abc.XRZ.xrz", zlib_like(200));
  // A full path is used as it stands, and a null progress callback is allowed. With windows of
  // 4096 the last one, at 8192, covers the remaining 1808 bytes.
  ASSERT_TRUE(download_session(*client, "1:/mem/x.xrz", nullptr).has_value());
  EXPECT_EQ(window_offsets(), (std::vector<std::uint32_t>{0, 4096, 8192}));
  // The suffix is compared by case: "abc.XRZ" does not count as ending in .xrz and becomes
  // "1:/mem/abc.XRZ.xrz".
  ASSERT_TRUE(download_session(*client, "abc.XRZ", nullptr).has_value());

  start({.window = 0});  // an answer without a window size reads 65,472 at a time
  // The restarted logger has no files, so x.xrz is added again, now 70000 bytes long to need a
  // second window.
  logger->add_file("1:/mem/x.xrz", zlib_like(70000));
  ASSERT_TRUE(download_session(*client, "x", nullptr).has_value());
  EXPECT_EQ(window_offsets(), (std::vector<std::uint32_t>{0, 65472}));
}

TEST_F(ClientTest, DownloadSurvivesNoiseAroundTheAnswer) {
  logger->add_file("1:/mem/a.xrz", zlib_like(150000));
  // All four kinds of noise are switched on together, so the reader must skip each of them within
  // one download and still find the right answers.
  LoggerFaults f;
  f.stray_bytes = 3;
  f.stnc_tagged_windows = 1;
  f.oversized_headers = 1;
  f.wrong_offset_windows = 2;
  logger->set_faults(f);
  auto data = download_session(*client, "a", nullptr);
  ASSERT_TRUE(data.has_value()) << error_text(data.error());
  EXPECT_EQ(*data, zlib_like(150000));
  EXPECT_EQ(window_offsets(), (std::vector<std::uint32_t>{0, 65472, 130944}));  // no retries needed
  EXPECT_GT(client->last_stale_count(), 64u + 9u);
}

TEST_F(ClientTest, WindowRetriesAfterBadChecksumShortAnswerOrSilence) {
  logger->add_file("1:/mem/a.xrz", zlib_like(1000));
  // One fault at a time, chosen through a pointer to member, so that each cause of a retry is
  // shown by itself.
  for (auto fault : {&LoggerFaults::bad_checksum_windows, &LoggerFaults::short_windows,
                     &LoggerFaults::silent_windows}) {
    LoggerFaults f;
    // Two failures use up all but the last of a window's three attempts, so the download still
    // succeeds.
    f.*fault = 2;
    logger->set_faults(f);
    std::vector<std::string> retries;
    // Set anew on each pass, because it refers to the list of retries that belongs to that pass.
    client->set_observer([&](const TraceEvent& e) {
      if (std::holds_alternative<trace::WindowRetry>(e)) retries.push_back(format_trace_line(e));
    });
    auto data = download_session(*client, "a", nullptr);
    ASSERT_TRUE(data.has_value()) << error_text(data.error());
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_TRUE(retries[0].starts_with("WINDOW RETRY offset 0 attempt 2: Download failed: "));
  }
}

TEST_F(ClientTest, WindowFailsAfterThreeAttempts) {
  logger->add_file("1:/mem/a.xrz", zlib_like(100000));
  struct Case {
    int LoggerFaults::*fault;
    std::string message;
  };
  // The limit is three requests for a window, and the last attempt decides the message. In the
  // first case the answer lacks 10 bytes of the window: 65472 - 10 = 65462.
  const Case cases[] = {
      {&LoggerFaults::short_windows,
       "Connection error: Download failed: response for offset 0 carried 65462 bytes, expected "
       "65472"},
      {&LoggerFaults::bad_checksum_windows,
       "Connection error: Download failed: response for offset 0 of 1:/mem/a.xrz failed its "
       "checksum"},
      {&LoggerFaults::silent_windows,
       "Connection error: Download failed: no response answering offset 0 of 1:/mem/a.xrz before "
       "the deadline"},
  };
  for (const auto& c : cases) {
    LoggerFaults f;
    f.*(c.fault) = 3;
    logger->set_faults(f);
    // The logger keeps the frames of all cases, so each case counts from where the one before it
    // ended.
    const auto before = window_offsets().size();
    auto data = download_session(*client, "a", nullptr);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(error_text(data.error()), c.message);
    // Three requests and no more: after the window at offset 0 fails, the one at 65472 is not
    // asked for.
    EXPECT_EQ(window_offsets().size() - before, 3u);
  }
}

TEST_F(ClientTest, EarlyCloseFailsTheDownload) {
  logger->add_file("1:/mem/a.xrz", zlib_like(100000));
  LoggerFaults f;
  // The logger closes at the second window. The first has arrived by then, but the caller gets an
  // error and not the partial data.
  f.close_at_offset = 65472;
  logger->set_faults(f);
  auto data = download_session(*client, "a", nullptr);
  ASSERT_FALSE(data.has_value());
}

TEST_F(ClientTest, FileInformationAnswers) {
  logger->add_file("1:/mem/empty.xrz", {});
  // connections tells how many connections the case may cost. Busy and damaged answers are tried
  // again, each time on a fresh connection, up to three. A missing or empty file and silence are
  // final after one.
  struct Case {
    const char* name;
    LoggerFaults faults;
    std::string message;
    int connections;
  };
  LoggerFaults busy3;
  // Three busy answers cover all three attempts. The file is missing as well, but the message
  // speaks of the busy device, since that was the answer received.
  busy3.busy_replies = 3;
  LoggerFaults damaged3;
  damaged3.bad_checksum_replies = 3;
  LoggerFaults silent;
  silent.silent_commands = 1;
  const Case cases[] = {
      {"missing", {}, "Connection error: File not found on the device: 1:/mem/missing.xrz", 1},
      {"missing", busy3,
       "Connection error: The device is busy and did not answer 1:/mem/missing.xrz", 3},
      {"missing", damaged3,
       "Connection error: Could not read file info response (file may not exist): "
       "1:/mem/missing.xrz",
       3},
      {"missing", silent,
       "Connection error: Could not read file info response (file may not exist): "
       "1:/mem/missing.xrz",
       1},
      {"empty", {}, "Connection error: The device reports 1:/mem/empty.xrz as empty", 1},
  };
  for (const auto& c : cases) {
    logger->set_faults(c.faults);
    // The logger counts connections over the whole test, so each case compares with the count just
    // before it.
    const int before = logger->connections();
    auto data = download_session(*client, c.name, nullptr);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(error_text(data.error()), c.message);
    EXPECT_EQ(logger->connections() - before, c.connections) << c.message;
  }
  // One busy answer is retried on a fresh connection and then succeeds.
  logger->add_file("1:/mem/ok.xrz", zlib_like(300));
  LoggerFaults busy1;
  busy1.busy_replies = 1;
  logger->set_faults(busy1);
  std::vector<std::string> retries;
  client->set_observer([&](const TraceEvent& e) {
    if (std::holds_alternative<trace::Retry>(e)) retries.push_back(format_trace_line(e));
  });
  ASSERT_TRUE(download_session(*client, "ok", nullptr).has_value());
  EXPECT_EQ(retries, (std::vector<std::string>{"RETRY 1/3: answer was busy"}));
}

TEST_F(ClientTest, DownloadChecksTheRecordingHeader) {
  Bytes gzip = zlib_like(100);
  // The first two bytes of a gzip file, which the check must refuse although the data is also
  // compressed.
  gzip[0] = 0x1F, gzip[1] = 0x8B;
  Bytes da = zlib_like(100);
  da[1] = 0xDA;
  logger->add_file("1:/mem/gz.xrz", gzip);
  // One byte below the minimum: 99 bytes are refused, while the 100 bytes of da.xrz pass.
  logger->add_file("1:/mem/short.xrz", zlib_like(99));
  logger->add_file("1:/mem/da.xrz", da);
  auto g = download_session(*client, "gz", nullptr);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(error_text(g.error()),
            "Connection error: Download corrupted: invalid XRZ header (got 1f8b, expected "
            "7801/789c/78da)");
  auto s = download_session(*client, "short", nullptr);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(error_text(s.error()),
            "Connection error: Download corrupted: 1:/mem/short.xrz is 99 bytes, too short to be a "
            "session file");
  EXPECT_TRUE(download_session(*client, "da", nullptr).has_value());
  // The raw download has no header check, so the file refused above comes back unchanged.
  auto raw = download_raw_file(*client, "1:/mem/gz.xrz", nullptr);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw, gzip);
}

TEST_F(ClientTest, LongNamesAreRefusedNotCut) {
  // Cut to 32 bytes, this path would name another file that exists.
  const std::string name(26, 'a');
  // "1:/mem/" takes 7 bytes, so 25 letters make a path of exactly 32. The full path asked for has
  // 7 + 26 + 4 = 37 bytes.
  logger->add_file("1:/mem/" + name.substr(0, 25), zlib_like(200));
  auto data = download_session(*client, name, nullptr);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(
      error_text(data.error()),
      "Connection error: Argument too long for the device (max 32 bytes): 1:/mem/" + name + ".xrz");
  // The length is checked before a command is sent, so the logger sees nothing.
  EXPECT_TRUE(commands_sent().empty());
  // With "1:/mem/" and ".xrz", a stem of 21 bytes is the longest that fits.
  const std::string fits(21, 'b');
  logger->add_file("1:/mem/" + fits + ".xrz", zlib_like(200));
  EXPECT_TRUE(download_session(*client, fits, nullptr).has_value());
}

TEST_F(ClientTest, WindowedReadRefusesOversizedData) {
  ASSERT_TRUE(connect_device(*client, false).has_value());
  ReadBuffer buffer = new_read_buffer(CommandTarget::file("f"));
  // One byte over kMaxDeviceDataSize. The size is refused before the first window is requested.
  auto r = read_windowed(*client, CommandTarget::file("f"), 104857601, 65472, buffer, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(error_text(r.error()),
            "Connection error: File too large: 104857601 bytes (max 104857600)");
  EXPECT_TRUE(window_offsets().empty());
  // A window's payload starts with its offset as four little-endian bytes, which are stripped when
  // they match the offset asked for: {1, 0, 0, 0, 9} at offset 1 leaves the single byte 9. The two
  // calls below fail because three bytes cannot hold the offset, and because the echo says 2
  // instead of 1. The result is a view into the payload, so the payload must outlive it.
  EXPECT_EQ(strip_offset_echo(Bytes{1, 0, 0, 0, 9}, 1)->size(), 1u);
  EXPECT_FALSE(strip_offset_echo(Bytes{1, 0, 0}, 1).has_value());
  EXPECT_FALSE(strip_offset_echo(Bytes{2, 0, 0, 0}, 1).has_value());
}

// --- commands with data and device records --------------------------------

Bytes nested_record(std::string_view tag4, const Bytes& value) {
  Bytes out = encode_frame(tag4, value);  // the same layout, nested
  return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST_F(ClientTest, CommandsWithArguments) {
  // One byte over the limit of 32. The refusal comes before connecting, so the logger counts no
  // connection.
  const Bytes long_arg(33, 'x');
  auto refused =
      send_command_with_argument(*client, kCmdFolderListing, long_arg, "the listing of x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      error_text(refused.error()),
      "Connection error: Argument too long for the device (max 32 bytes): " + std::string(33, 'x'));
  EXPECT_EQ(logger->connections(), 0);

  // No data is set for this command, and the logger refuses it. The client was idle until here:
  // sending a command opens the connection itself.
  auto unknown = send_command_with_argument(*client, 0x12345, {}, "the test command");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(error_text(unknown.error()), "Connection error: The device refused the test command");

  // The tag idn starts at byte 4 and the identity 8 bytes after it, at byte 12, running for 20
  // bytes from A to T. The dots around them must not end up in the result.
  Bytes identity = text_bytes("....idn.....ABCDEFGHIJKLMNOPQRST....");
  logger->set_command_data(kCmdIdentityRequest, "", identity);
  auto id = request_identity(*client);
  ASSERT_TRUE(id.has_value()) << error_text(id.error());
  EXPECT_EQ(std::string(id->begin(), id->end()), "ABCDEFGHIJKLMNOPQRST");

  // Here the tag is present at byte 10, but just 9 of the 19 bytes remain from there, too few for
  // the 8 bytes up to the identity and its 20. That counts as no record, and the message shows the
  // whole reply in hex.
  logger->set_command_data(kCmdIdentityRequest, "", text_bytes("xxxxxxxxxxidn......"));
  auto no_idn = request_identity(*client);
  ASSERT_FALSE(no_idn.has_value());
  EXPECT_EQ(error_text(no_idn.error()),
            "Connection error: The identity reply carried no idn record (19 bytes: "
            "7878787878787878787869646e2e2e2e2e2e2e)");
}

TEST_F(ClientTest, FolderListingAndPathLookup) {
  const Bytes fle1 = nested_record("FLE ", [] {
    // The length is given explicitly because the tag contains zero bytes; a plain literal would
    // end after the N.
    Bytes v = nested_record(std::string_view("N\0\0\0", 4), text_bytes("a.xrz"));
    // The size is little-endian: 0x10, 0x27 is 0x2710, or 10000.
    const Bytes sz = nested_record("SZ  ", Bytes{0x10, 0x27, 0, 0});
    v.insert(v.end(), sz.begin(), sz.end());
    return v;
  }());
  // A file record with a size but no name. It is left out of the result, which is why two records
  // yield one entry below.
  const Bytes fle_unnamed = nested_record("FLE ", nested_record("SZ  ", text_bytes("12")));
  Bytes listing = fle1;
  listing.insert(listing.end(), fle_unnamed.begin(), fle_unnamed.end());
  logger->set_command_data(
      kCmdPathLookup, ",recorded",
      Bytes{'0', ':', '/', 'a', 0, 'x', 'y', 1, '1', ':', '/', 'm', 'e', 'm', '/', 0});
  // The listing is set for this folder alone, so success shows that the lookup took "1:/mem/" from
  // the reply and neither "0:/a" nor the bytes between the two.
  logger->set_command_data(kCmdFolderListing, "1:/mem/", listing);
  auto files = list_recorded_files(*client);
  ASSERT_TRUE(files.has_value()) << error_text(files.error());
  // The record carries a name and a size; the two texts it lacks stay empty.
  EXPECT_EQ(*files, (std::vector<DeviceFileEntry>{{"a.xrz", "", "", 10000}}));

  logger->set_command_data(kCmdFolderListing, "1:/bad/", text_bytes("no records here"));
  // A reply without a single file record is an error and not an empty folder.
  auto bad = list_device_folder(*client, "1:/bad/");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(error_text(bad.error()),
            "Connection error: Could not read the listing of 1:/bad/ (15 bytes: "
            "6e6f207265636f7264732068657265)");

  logger->set_command_data(kCmdPathLookup, ",none", text_bytes("abc def"));
  auto none = lookup_device_path(*client, "none");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(error_text(none.error()),
            "Connection error: The device returned no path for none (7 bytes: 61626320646566)");
}

}  // namespace
}  // namespace dravik
