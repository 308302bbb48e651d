// HTTP/1.1 server with keep-alive on one listening socket, serving each
// connection as its own task, and a graceful shutdown: stop accepting, close
// idle connections at once, let a connection that is serving a request send
// its answer first.
//
// The server knows nothing of routes: every request head goes to a
// RequestHandler, which may read the body (under a limit of its choosing)
// through the BodyReader it is given, and returns the answer. A body the
// handler did not read, or could not read whole, closes the connection after
// the answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace telemetry {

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

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  // `acceptor` is bound and listening; the server owns it from here on.
  static std::shared_ptr<HttpServer> create(boost::asio::io_context& context,
                                            boost::asio::ip::tcp::acceptor acceptor,
                                            std::shared_ptr<RequestHandler> handler);

  // Starts the accept loop on the context; serving goes on while the
  // context runs.
  void start();

  // Graceful shutdown; callable from any thread, more than once. The
  // context's run() returns once the last connection has ended.
  void shutdown();

 private:
  struct Connection;

  HttpServer(boost::asio::io_context& context, boost::asio::ip::tcp::acceptor acceptor,
             std::shared_ptr<RequestHandler> handler);
  boost::asio::awaitable<void> accept_loop();
  void start_connection(boost::asio::ip::tcp::socket socket);
  boost::asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection, std::uint64_t id);
  boost::asio::awaitable<void> serve_requests(Connection& connection);
  void forget(std::uint64_t id);

  boost::asio::io_context& context_;
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_timer_;
  std::shared_ptr<RequestHandler> handler_;

  std::mutex mutex_;  // guards the members below
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections_;
};

}  // namespace telemetry
