// A simulated AiM logger for tests and benchmarks: the logger's side of the
// protocol on TCP and UDP (loopback, or an address inside a network
// namespace a test made), written from what the link expects the logger to
// send. It sleeps (refusing TCP) until enough "ice-ph" datagrams arrive,
// answers the hello, the prelude, the session-list command with its CSV,
// windowed reads by offset, file downloads and command data, and can be
// told to misbehave in the ways the client must survive. Every frame it
// receives is recorded so tests can check what the client sent.
//
// It runs on one thread of its own; every wait in it is bounded and it
// stops when destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telemetry::testing {

using LoggerBytes = std::vector<std::uint8_t>;

// Misbehaviour, each counted: a count of N applies to the next N
// opportunities and then wears off.
struct LoggerFaults {
  int stray_bytes = 0;           // three garbage bytes before each of the next N frames sent
  int stnc_tagged_windows = 0;   // a copy of the window answer tagged "STNC" before it
  int oversized_headers = 0;     // a header announcing 65,477 bytes before the window answer
  int wrong_offset_windows = 0;  // an answer for another offset before the right one
  int bad_checksum_windows = 0;  // window answers with a wrong trailer checksum
  int short_windows = 0;         // window answers 10 bytes short
  int silent_windows = 0;        // window requests left unanswered
  int bad_checksum_replies = 0;  // command answers (not echoes) with a wrong checksum
  int busy_replies = 0;          // command answers with the busy bit
  int silent_commands = 0;       // commands left without echo or answer
  int unsolicited_bytes =
      0;  // bytes pushed, unasked, after the next frame received (and its answer)
  bool short_hello = false;      // a hello answer of 4 payload bytes
  bool no_session_list = false;  // the session-list command answers status 29
  std::optional<std::uint32_t>
      close_at_offset;  // close the connection instead of answering this window
};

struct ReceivedFrame {
  int connection = 0;  // 1 for the first accepted connection
  std::string tag;     // "STNC" or "STCP"
  LoggerBytes payload;
};

class SimulatedLogger {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    // 0: awake from the start; N: wakes after N "ice-ph" datagrams; -1: never wakes.
    int wake_after_datagrams = 0;
    std::uint32_t capability_word = 0x00001700;
    std::uint32_t window = 65472;  // the window size its answers announce
  };

  SimulatedLogger();
  explicit SimulatedLogger(Options options);
  ~SimulatedLogger();
  SimulatedLogger(const SimulatedLogger&) = delete;
  SimulatedLogger& operator=(const SimulatedLogger&) = delete;

  // Binds TCP and UDP on the address and starts the thread.
  std::expected<void, std::string> start();
  void stop();
  std::uint16_t port() const { return port_; }

  // A file the file-information command can find, by its full path ("1:/mem/a.xrz").
  void add_file(const std::string& path, LoggerBytes data);
  // The session-list CSV; `rows` of the form {name, size, ...} are joined
  // under the given header by the caller.
  void set_session_list(std::string csv);
  // Data for any other command, chosen by identifier and argument text (the
  // argument up to its first zero byte).
  void set_command_data(std::uint32_t command, const std::string& argument, LoggerBytes data);
  void set_faults(const LoggerFaults& faults);

  std::vector<ReceivedFrame> frames() const;
  std::vector<LoggerBytes> datagrams() const;
  int connections() const;
  bool awake() const;

 private:
  struct Connection;
  void run();
  void handle_frame(Connection& c, const std::string& tag, const LoggerBytes& payload);
  void handle_command(Connection& c, const LoggerBytes& payload);
  void handle_window(Connection& c, std::uint32_t offset);
  void send_frame(Connection& c, const char* tag, const LoggerBytes& payload,
                  bool bad_checksum = false);
  void send_raw(Connection& c, const LoggerBytes& bytes);
  void send_reply(Connection& c, std::uint32_t command, std::uint8_t status, std::uint32_t size,
                  bool bad_checksum);
  void wake_if_due();

  Options options_;
  std::uint16_t port_ = 0;
  int tcp_fd_ = -1;
  int udp_fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  // Shared, read-only copies of what the logger serves, so that a download
  // never copies a 100 MiB file.
  using SharedBytes = std::shared_ptr<const LoggerBytes>;
  std::map<std::string, SharedBytes> files_;
  SharedBytes session_list_;
  std::map<std::pair<std::uint32_t, std::string>, SharedBytes> command_data_;
  LoggerFaults faults_;
  std::vector<ReceivedFrame> frames_;
  std::vector<LoggerBytes> datagrams_;
  int connection_count_ = 0;
  int wake_datagrams_ = 0;
};

}  // namespace telemetry::testing
