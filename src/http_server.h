// HTTP/1.1 server with keep-alive on one listening socket, serving each
// connection as its own task, and a graceful shutdown: stop accepting, close
// idle connections at once, let a connection that is serving a request send
// its answer first, within a short deadline.
//
// The server knows nothing of routes: every request head goes to a
// RequestHandler, which may read the body (under a limit of its choosing)
// through the BodyReader it is given, and returns the answer. A body the
// handler did not read, or could not read whole, closes the connection after
// the answer.
//
// Any local process can connect, so everything a client can make the server
// hold is bounded: the bytes and fields of a head, the number of open
// connections (the oldest idle one makes room for a new one), the time to
// send a first byte, a head or a body, and the time without progress while
// an answer is written. A head whose framing could smuggle a second request
// (an unknown transfer coding, a transfer coding beside a length) or that
// names its host twice is refused and the connection closed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dravik {

namespace http = boost::beast::http;

using RequestHead = http::request_header<>;
using HttpResponse = http::response<http::vector_body<std::uint8_t>>;

// The outcome of reading a request body.
struct BodyResult {
  enum class Kind { Complete, TooLarge, Failed };
  Kind kind = Kind::Complete;
  std::string body;     // Complete: the body bytes
  std::string failure;  // Failed: the transport's message
};

class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads the whole body; a body longer than `limit` bytes is not read
  // (TooLarge). Call at most once.
  virtual boost::asio::awaitable<BodyResult> read(std::uint64_t limit) = 0;
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual boost::asio::awaitable<HttpResponse> serve(const RequestHead& head, BodyReader& body) = 0;
};

// What a client meets. The defaults are the companion's.
struct ServerLimits {
  // A request head (request line, fields, blank line) longer than this gets
  // 431; so does a head with more fields than `header_fields`.
  std::size_t head_bytes = 16 * 1024;
  std::size_t header_fields = 100;
  // A new connection must send its first byte within `first_byte`; from
  // then on its head must be complete within `request`.
  std::chrono::milliseconds first_byte = std::chrono::seconds(5);
  // Waiting for the next request on a kept-alive connection, with its head;
  // and reading one body.
  std::chrono::milliseconds request = std::chrono::seconds(30);
  // Writing an answer: the connection is dropped when no byte could be
  // written for this long. A slow reader that keeps reading gets it all.
  std::chrono::milliseconds write_progress = std::chrono::seconds(30);
  // After shutdown begins, answers in flight have this long to finish.
  std::chrono::milliseconds shutdown_grace = std::chrono::seconds(5);
  // Open connections; at the cap a new connection closes the oldest idle
  // one, or is closed itself when none is idle.
  std::size_t max_connections = 1024;
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  // `acceptor` is bound and listening; the server owns it from here on.
  // `on_shutdown` runs once, on any thread, when the shutdown begins (asked
  // for, or after the listener failed).
  static std::shared_ptr<HttpServer> create(boost::asio::io_context& context,
                                            boost::asio::ip::tcp::acceptor acceptor,
                                            std::shared_ptr<RequestHandler> handler,
                                            ServerLimits limits = {},
                                            std::function<void()> on_shutdown = {});

  // Starts the accept loop on the context; serving goes on while the
  // context runs.
  void start();

  // Graceful shutdown; callable from any thread, more than once. The
  // context's run() returns once the last connection has ended.
  void shutdown();

  // The listener's error when accepting failed for good (the listening
  // socket itself broke); the server then shut down by itself.
  std::optional<boost::system::error_code> failure() const;

 private:
  struct Connection;
  enum class HeadRead { Complete, Closed, TooLarge, Malformed };

  HttpServer(boost::asio::io_context& context, boost::asio::ip::tcp::acceptor acceptor,
             std::shared_ptr<RequestHandler> handler, ServerLimits limits,
             std::function<void()> on_shutdown);
  boost::asio::awaitable<void> accept_loop();
  void start_connection(boost::asio::ip::tcp::socket socket);
  boost::asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection);
  boost::asio::awaitable<void> serve_requests(Connection& connection);
  boost::asio::awaitable<HeadRead> read_head(Connection& connection,
                                             boost::beast::flat_buffer& buffer,
                                             http::request_parser<http::string_body>& parser,
                                             bool first);
  boost::asio::awaitable<bool> write_answer(Connection& connection, HttpResponse& response);
  void forget(const Connection& connection);
  void cut_remaining_connections();

  boost::asio::io_context& context_;
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_timer_;
  boost::asio::steady_timer grace_timer_;
  std::shared_ptr<RequestHandler> handler_;
  const ServerLimits limits_;
  std::function<void()> on_shutdown_;

  mutable std::mutex mutex_;  // guards the members below
  bool stopping_ = false;
  std::optional<boost::system::error_code> failure_;
  std::uint64_t next_id_ = 0;
  std::size_t evicting_ = 0;  // connections told to make room that have not ended yet
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections_;  // oldest first
};

}  // namespace dravik
