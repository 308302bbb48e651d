#include "http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <exception>
#include <vector>

namespace telemetry {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kRequestTimeout = 30s;   // idle keep-alive, and reading one request
constexpr auto kWriteTimeout = 120s;    // sending one answer (up to a whole recording)
constexpr auto kLingerTimeout = 2s;     // draining the peer before a close
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kLingerLimit = 1024 * 1024;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using RequestParser = http::request_parser<http::string_body>;

class ParserBodyReader final : public BodyReader {
 public:
  ParserBodyReader(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser)
      : stream_(stream), buffer_(buffer), parser_(parser) {}

  asio::awaitable<BodyResult> read(std::uint64_t limit) override {
    if (parser_.is_done()) co_return BodyResult{BodyResult::Kind::Complete, std::move(parser_.get().body()), {}};
    if (auto length = parser_.content_length(); length && *length > limit) {
      co_return BodyResult{BodyResult::Kind::TooLarge, {}, {}};
    }
    parser_.body_limit(limit);
    stream_.expires_after(kRequestTimeout);
    auto [ec, bytes] = co_await http::async_read(stream_, buffer_, parser_, use_tuple);
    (void)bytes;
    if (ec == http::error::body_limit) co_return BodyResult{BodyResult::Kind::TooLarge, {}, {}};
    if (ec) co_return BodyResult{BodyResult::Kind::Failed, {}, ec.message()};
    co_return BodyResult{BodyResult::Kind::Complete, std::move(parser_.get().body()), {}};
  }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
};

// Closes without losing the answer just sent: a close with unread input
// makes the kernel send a reset, which can destroy the answer before the
// peer reads it. So stop sending, drain what the peer still sends for a
// little while, then close.
asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    std::vector<char> scratch(16 * 1024);
    std::size_t drained = 0;
    stream.expires_after(kLingerTimeout);
    while (drained < kLingerLimit) {
      auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
      if (read_ec) break;
      drained += n;
    }
  }
  stream.close();
}

asio::awaitable<void> refuse_malformed(beast::tcp_stream& stream, http::status status) {
  http::response<http::empty_body> response{status, 11};
  response.content_length(0);
  response.keep_alive(false);
  stream.expires_after(kRequestTimeout);
  auto [ec, written] = co_await http::async_write(stream, response, use_tuple);
  (void)written;
  if (!ec) {
    co_await linger_close(stream);
  } else {
    stream.close();
  }
}

bool is_transient_accept_error(const beast::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::connection_refused;
}

}  // namespace

struct HttpServer::Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  // Both only touched on the connection's strand.
  bool idle = false;      // waiting for the next request head
  bool stopping = false;  // shutdown asked: no further request
};

std::shared_ptr<HttpServer> HttpServer::create(asio::io_context& context, tcp::acceptor acceptor,
                                               std::shared_ptr<RequestHandler> handler) {
  return std::shared_ptr<HttpServer>(new HttpServer(context, std::move(acceptor), std::move(handler)));
}

HttpServer::HttpServer(asio::io_context& context, tcp::acceptor acceptor, std::shared_ptr<RequestHandler> handler)
    : context_(context),
      accept_strand_(asio::make_strand(context)),
      acceptor_(std::move(acceptor)),
      retry_timer_(accept_strand_),
      handler_(std::move(handler)) {}

void HttpServer::start() {
  asio::co_spawn(accept_strand_, [self = shared_from_this()] { return self->accept_loop(); }, asio::detached);
}

void HttpServer::shutdown() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& [id, weak] : connections_) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
  }
  asio::post(accept_strand_, [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor_.close(ignored);
    self->retry_timer_.cancel();
  });
  for (auto& connection : live) {
    asio::post(connection->stream.get_executor(), [connection] {
      connection->stopping = true;
      if (connection->idle) connection->stream.cancel();
    });
  }
}

asio::awaitable<void> HttpServer::accept_loop() {
  for (;;) {
    const auto connection_strand = asio::make_strand(context_);
    auto [ec, socket] = co_await acceptor_.async_accept(connection_strand, use_tuple);
    if (!acceptor_.is_open()) co_return;
    if (ec) {
      if (is_transient_accept_error(ec)) continue;
      // Out of descriptors or memory, for example: wait before trying again.
      retry_timer_.expires_after(1s);
      co_await retry_timer_.async_wait(use_tuple);
      continue;
    }
    start_connection(std::move(socket));
  }
}

void HttpServer::start_connection(tcp::socket socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = std::make_shared<Connection>(std::move(socket));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      connection->stream.close();
      return;
    }
    id = next_id_++;
    connections_.emplace(id, connection);
  }
  asio::co_spawn(
      connection->stream.get_executor(),
      [self = shared_from_this(), connection, id] { return self->serve_connection(connection, id); },
      asio::detached);
}

void HttpServer::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  connections_.erase(id);
}

asio::awaitable<void> HttpServer::serve_connection(std::shared_ptr<Connection> connection, std::uint64_t id) {
  try {
    co_await serve_requests(*connection);
  } catch (const std::exception&) {
    // An answer that could not be built or sent: drop the connection.
    beast::error_code ignored;
    connection->stream.socket().close(ignored);
  }
  forget(id);
}

asio::awaitable<void> HttpServer::serve_requests(Connection& connection) {
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the handler sets the body's limit

    if (connection.stopping) break;
    connection.idle = true;
    connection.stream.expires_after(kRequestTimeout);
    auto [read_ec, read_bytes] = co_await http::async_read_header(connection.stream, buffer, parser, use_tuple);
    (void)read_bytes;
    connection.idle = false;
    if (read_ec) {
      // A head that is not HTTP/1.1 as written gets a refusal before the
      // close; an ended stream, a time-out or the shutdown just close.
      const bool malformed = read_ec.category() == http::make_error_code(http::error::bad_target).category() &&
                             read_ec != http::error::end_of_stream && read_ec != http::error::partial_message;
      if (malformed) {
        co_await refuse_malformed(connection.stream, read_ec == http::error::header_limit
                                                         ? http::status::request_header_fields_too_large
                                                         : http::status::bad_request);
        co_return;
      }
      break;
    }

    ParserBodyReader body(connection.stream, buffer, parser);
    HttpResponse response = co_await handler_->serve(parser.get().base(), body);

    const bool keep_alive = parser.get().keep_alive() && parser.is_done() && !connection.stopping;
    response.version(parser.get().version());
    response.keep_alive(keep_alive);
    connection.stream.expires_after(kWriteTimeout);
    auto [write_ec, written] = co_await http::async_write(connection.stream, response, use_tuple);
    (void)written;
    if (write_ec) break;
    if (!keep_alive) {
      co_await linger_close(connection.stream);
      co_return;
    }
  }
  beast::error_code ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  connection.stream.close();
}

}  // namespace telemetry
