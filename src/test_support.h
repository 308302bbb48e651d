// Helpers for the companion's tests: a raw HTTP/1.1 client over loopback
// (the request bytes exactly as written, the answer parsed with its header
// fields in order) and a child process with its standard output and error
// captured, for running the real dravik binary.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dravik::testing_support {

using namespace std::chrono_literals;

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names lowercased
  std::string body;
  bool ok = false;  // false: no complete answer arrived (closed, time-out, garbage)

  // The first value of the header (name in lowercase), if present.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// One connection; every operation gives up after `timeout`.
class RawHttpClient {
 public:
  explicit RawHttpClient(std::uint16_t port, std::chrono::milliseconds timeout = 10s)
      : socket_(context_), timeout_(timeout) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    connected_ = !ec;
  }

  bool connected() const { return connected_; }

  bool write(std::string_view bytes) {
    boost::system::error_code result = boost::asio::error::timed_out;
    boost::asio::async_write(
        socket_, boost::asio::buffer(bytes.data(), bytes.size()),
        [&](const boost::system::error_code& ec, std::size_t) { result = ec; });
    run();
    return !result;
  }

  // Reads one answer; `head_request` when it answers a HEAD request.
  HttpAnswer read_answer(bool head_request = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    parser.skip(head_request);
    boost::system::error_code result = boost::asio::error::timed_out;
    http::async_read(socket_, buffer_, parser,
                     [&](const boost::system::error_code& ec, std::size_t) { result = ec; });
    run();
    HttpAnswer answer;
    if (result) return answer;
    answer.ok = true;
    answer.status = parser.get().result_int();
    for (const auto& field : parser.get()) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      answer.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    answer.body = std::move(parser.get().body());
    return answer;
  }

  HttpAnswer request(std::string_view bytes, bool head_request = false) {
    if (!write(bytes)) return {};
    return read_answer(head_request);
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // True when the peer closes the connection (end of stream or reset)
  // within the time-out, without sending anything more.
  bool closed_by_peer() {
    char byte = 0;
    boost::system::error_code result = boost::asio::error::timed_out;
    std::size_t got = 0;
    if (buffer_.size() > 0) return false;
    socket_.async_read_some(boost::asio::buffer(&byte, 1),
                            [&](const boost::system::error_code& ec, std::size_t n) {
                              result = ec;
                              got = n;
                            });
    run();
    return got == 0 &&
           (result == boost::asio::error::eof || result == boost::asio::error::connection_reset);
  }

 private:
  void run() {
    context_.restart();
    context_.run_for(timeout_);
    if (!context_.stopped()) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
      context_.restart();
      context_.run();
    }
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::chrono::milliseconds timeout_;
  bool connected_ = false;
};

// A request's bytes: the request line, the header lines as given, and the
// body (with its Content-Length unless `headers` already names one).
inline std::string http_request(std::string_view method, std::string_view target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body = {}) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    out.append(name).append(": ").append(value).append("\r\n");
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "content-length" || lower == "transfer-encoding") has_length = true;
  }
  if (!body.empty() && !has_length)
    out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

// True once a listener could bind 127.0.0.1:`port` (as the companion binds
// it), waiting up to `limit` for another holder to let go.
inline bool wait_for_port_free(std::uint16_t port, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (bound) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A child process with its standard output and error on pipes. The
// destructor kills a child that is still running.
class ChildProcess {
 public:
  // `descriptor_limit`, when given, is the child's limit on open
  // descriptors (soft and hard), set before the program starts.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               std::optional<rlimit> descriptor_limit = std::nullopt) {
    if (descriptor_limit) {
      spawn_limited(program, args, *descriptor_limit);
      return;
    }
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void signal(int number) const {
    if (pid_ > 0 && !exit_code_) ::kill(pid_, number);
  }

  // Collects standard output until it holds `text`; false after `limit` or
  // when the output ends first.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (stdout_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!pump(static_cast<int>(left.count()))) return stdout_.find(text) != std::string::npos;
    }
    return true;
  }

  // The exit code once the process has ended (both streams read to their
  // end), or nothing after `limit`; a process ended by a signal gives
  // 128 + the signal's number.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_code_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pump(20);
    }
    while (pump(0)) {
    }
    return exit_code_;
  }

  // True while the process has not ended.
  bool running() {
    if (exit_code_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  const std::string& standard_output() const { return stdout_; }
  const std::string& standard_error() const { return stderr_; }

 private:
  // fork and exec, with the limit set in between; the child calls only
  // functions that are safe after a fork of a threaded process.
  void spawn_limited(const std::string& program, const std::vector<std::string>& args,
                     const rlimit& limit) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Exactly the three standard streams, whatever this process holds.
      const int null_input = ::open("/dev/null", O_RDONLY);
      if (null_input > 0) ::dup2(null_input, STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::close_range(3, ~0U, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGPIPE, SIG_DFL);
      ::setrlimit(RLIMIT_NOFILE, &limit);
      ::execve(program.c_str(), argv.data(), environ);
      ::_exit(127);
    }
    pid_ = pid;
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }

  // Reads what is available on either stream, waiting up to `wait_ms`;
  // false once both streams have ended and nothing was read.
  bool pump(int wait_ms) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    if (count == 0) return false;
    if (::poll(fds, count, wait_ms) <= 0) return wait_ms > 0;
    bool read_any = false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
      std::string& sink = fds[i].fd == out_fd_ ? stdout_ : stderr_;
      if (n > 0) {
        sink.append(chunk, static_cast<std::size_t>(n));
        read_any = true;
      } else {
        ::close(fd);
        fd = -1;
        read_any = true;
      }
    }
    return read_any;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> exit_code_;
  std::string stdout_;
  std::string stderr_;
};

}  // namespace dravik::testing_support
