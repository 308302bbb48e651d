#include "util/text.h"
#include "http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <vector>

namespace dravik {

using namespace ::telemetry;

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kLingerTimeout = 2s;  // draining the peer before a close
constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// What a connection's input buffer may hold: a head, a small body and the
// framing of its chunks. Chunk lines are not bounded by the parser itself.
constexpr std::size_t kInputBufferLimit = 64 * 1024;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using RequestParser = http::request_parser<http::string_body>;

}  // namespace

// Outside the anonymous namespace: the frame of serve_requests holds one, and
// GCC gives a member coroutine's frame external linkage, so a file-local type
// in it is a -Wsubobject-linkage warning once this file is compiled inside a
// unity batch. The name is unique in this folder.
class ParserBodyReader final : public BodyReader {
 public:
  ParserBodyReader(beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                   std::chrono::milliseconds timeout)
      : stream_(stream), buffer_(buffer), parser_(parser), timeout_(timeout) {}

  asio::awaitable<BodyResult> read(std::uint64_t limit) override {
    if (parser_.is_done())
      co_return BodyResult{BodyResult::Kind::Complete, std::move(parser_.get().body()), {}};
    if (auto length = parser_.content_length(); length && *length > limit) {
      co_return BodyResult{BodyResult::Kind::TooLarge, {}, {}};
    }
    parser_.body_limit(limit);
    stream_.expires_after(timeout_);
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
  std::chrono::milliseconds timeout_;
};

namespace {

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

asio::awaitable<void> refuse_head(beast::tcp_stream& stream, http::status status,
                                  std::chrono::milliseconds timeout) {
  http::response<http::empty_body> response{status, 11};
  response.content_length(0);
  response.keep_alive(false);
  stream.expires_after(timeout);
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

// The listening socket itself is broken: accepting again cannot succeed.
bool is_fatal_accept_error(const beast::error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
         ec == asio::error::not_socket || ec == asio::error::operation_not_supported ||
         ec == asio::error::fault;
}

// The message framing must leave no doubt where the body ends, or a body
// could be read as a request of its own: the only transfer coding is
// "chunked" alone, never beside a length, and only from HTTP/1.1. One Host.
bool framing_acceptable(const RequestHead& head) {
  if (head.count(http::field::host) > 1) return false;
  const std::size_t codings = head.count(http::field::transfer_encoding);
  if (codings == 0) return true;
  if (codings > 1 || head.count(http::field::content_length) > 0 || head.version() < 11)
    return false;
  std::string_view value(head[http::field::transfer_encoding].data(),
                         head[http::field::transfer_encoding].size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return equals_ascii_lowercase(value, "chunked");
}

}  // namespace

struct HttpServer::Connection {
  Connection(tcp::socket socket, std::uint64_t connection_id)
      : stream(std::move(socket)), id(connection_id) {}
  beast::tcp_stream stream;
  const std::uint64_t id;
  // Read by the accept loop when it must make room.
  std::atomic<bool> idle{true};      // waiting for a request head
  std::atomic<bool> evicted{false};  // chosen to make room: close at the next chance
  // Only touched on the connection's strand.
  bool stopping = false;  // shutdown asked: no further request
  bool cut = false;       // the shutdown's deadline passed: send nothing more
};

std::shared_ptr<HttpServer> HttpServer::create(asio::io_context& context, tcp::acceptor acceptor,
                                               std::shared_ptr<RequestHandler> handler,
                                               ServerLimits limits,
                                               std::function<void()> on_shutdown) {
  return std::shared_ptr<HttpServer>(new HttpServer(
      context, std::move(acceptor), std::move(handler), limits, std::move(on_shutdown)));
}

HttpServer::HttpServer(asio::io_context& context, tcp::acceptor acceptor,
                       std::shared_ptr<RequestHandler> handler, ServerLimits limits,
                       std::function<void()> on_shutdown)
    : context_(context),
      accept_strand_(asio::make_strand(context)),
      acceptor_(std::move(acceptor)),
      retry_timer_(accept_strand_),
      grace_timer_(accept_strand_),
      handler_(std::move(handler)),
      limits_(limits),
      on_shutdown_(std::move(on_shutdown)) {}

void HttpServer::start() {
  asio::co_spawn(
      accept_strand_, [self = shared_from_this()] { return self->accept_loop(); }, asio::detached);
}

std::optional<boost::system::error_code> HttpServer::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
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
  if (on_shutdown_) on_shutdown_();
  asio::post(accept_strand_, [self = shared_from_this(), any_open = !live.empty()] {
    beast::error_code ignored;
    self->acceptor_.close(ignored);
    self->retry_timer_.cancel();
    if (!any_open) return;
    self->grace_timer_.expires_after(self->limits_.shutdown_grace);
    self->grace_timer_.async_wait([self](const beast::error_code& ec) {
      if (!ec) self->cut_remaining_connections();
    });
  });
  for (auto& connection : live) {
    asio::post(connection->stream.get_executor(), [connection] {
      connection->stopping = true;
      if (connection->idle) connection->stream.cancel();
    });
  }
}

void HttpServer::cut_remaining_connections() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : connections_) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
  }
  for (auto& connection : live) {
    asio::post(connection->stream.get_executor(), [connection] {
      connection->cut = true;
      connection->stream.cancel();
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
      if (is_fatal_accept_error(ec)) {
        {
          std::lock_guard lock(mutex_);
          if (!failure_) failure_ = ec;
        }
        shutdown();
        co_return;
      }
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
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Connection> make_room;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      socket.close(ignored);
      return;
    }
    if (connections_.size() - evicting_ >= limits_.max_connections) {
      // The oldest connection that waits for a head makes room; a client
      // cannot lock the others out by holding connections open.
      for (auto& [id, weak] : connections_) {
        auto candidate = weak.lock();
        if (candidate && candidate->idle && !candidate->evicted.exchange(true)) {
          make_room = std::move(candidate);
          ++evicting_;
          break;
        }
      }
      if (!make_room) {
        socket.close(ignored);
        return;
      }
    }
    connection = std::make_shared<Connection>(std::move(socket), next_id_++);
    connections_.emplace(connection->id, connection);
  }
  if (make_room) {
    asio::post(make_room->stream.get_executor(), [make_room] {
      if (make_room->idle) make_room->stream.cancel();
    });
  }
  asio::co_spawn(
      connection->stream.get_executor(),
      [self = shared_from_this(), connection] { return self->serve_connection(connection); },
      asio::detached);
}

void HttpServer::forget(const Connection& connection) {
  bool last_after_stop = false;
  {
    std::lock_guard lock(mutex_);
    connections_.erase(connection.id);
    if (connection.evicted) --evicting_;
    last_after_stop = stopping_ && connections_.empty();
  }
  if (last_after_stop) {
    asio::post(accept_strand_, [self = shared_from_this()] { self->grace_timer_.cancel(); });
  }
}

asio::awaitable<void> HttpServer::serve_connection(std::shared_ptr<Connection> connection) {
  try {
    co_await serve_requests(*connection);
  } catch (const std::exception&) {
    // An answer that could not be built or sent: drop the connection.
    beast::error_code ignored;
    connection->stream.socket().close(ignored);
  }
  forget(*connection);
}

asio::awaitable<HttpServer::HeadRead> HttpServer::read_head(Connection& connection,
                                                            beast::flat_buffer& buffer,
                                                            RequestParser& parser, bool first) {
  // The parser is fed the whole unparsed head each time and the bytes are
  // counted here, across reads: the parser's own limit applies to what one
  // call sees, not to the head.
  std::size_t consumed = 0;
  bool started = !first;
  connection.stream.expires_after(first ? limits_.first_byte : limits_.request);
  for (;;) {
    if (buffer.size() > 0) {
      if (!started) {
        started = true;
        connection.stream.expires_after(limits_.request);
      }
      beast::error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      consumed += used;
      if (parser.is_header_done())
        co_return consumed > limits_.head_bytes ? HeadRead::TooLarge : HeadRead::Complete;
      if (ec == http::error::header_limit) co_return HeadRead::TooLarge;
      if (ec && ec != http::error::need_more) co_return HeadRead::Malformed;
      if (consumed + buffer.size() >= limits_.head_bytes) co_return HeadRead::TooLarge;
    }
    if (connection.stopping || connection.evicted) co_return HeadRead::Closed;
    const std::size_t room =
        std::min(kReadChunk, limits_.head_bytes + 1 - consumed - buffer.size());
    auto [ec, n] = co_await connection.stream.async_read_some(buffer.prepare(room), use_tuple);
    if (ec) co_return HeadRead::Closed;  // ended, timed out, cancelled
    buffer.commit(n);
  }
}

asio::awaitable<bool> HttpServer::write_answer(Connection& connection, HttpResponse& response) {
  http::response_serializer<http::vector_body<std::uint8_t>> serializer(response);
  while (!serializer.is_done()) {
    if (connection.cut) co_return false;
    // Each write that moves bytes restarts the clock.
    connection.stream.expires_after(limits_.write_progress);
    auto [ec, written] = co_await http::async_write_some(connection.stream, serializer, use_tuple);
    (void)written;
    if (ec) co_return false;
  }
  co_return true;
}

asio::awaitable<void> HttpServer::serve_requests(Connection& connection) {
  beast::flat_buffer buffer(std::max(kInputBufferLimit, limits_.head_bytes + kReadChunk));
  bool first = true;
  for (;;) {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(limits_.head_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(boost::none);  // the handler sets the body's limit

    if (connection.stopping || connection.evicted) break;
    connection.idle = true;
    const HeadRead head = co_await read_head(connection, buffer, parser, first);
    connection.idle = false;
    first = false;
    if (head == HeadRead::Closed) break;
    // A head that is too large, not HTTP/1.1 as written, or framed in a way
    // that leaves the body's end in doubt gets a refusal, then the close.
    if (head == HeadRead::TooLarge ||
        (head == HeadRead::Complete &&
         static_cast<std::size_t>(std::distance(parser.get().begin(), parser.get().end())) >
             limits_.header_fields)) {
      co_await refuse_head(connection.stream, http::status::request_header_fields_too_large,
                           limits_.request);
      co_return;
    }
    if (head == HeadRead::Malformed || !framing_acceptable(parser.get().base())) {
      co_await refuse_head(connection.stream, http::status::bad_request, limits_.request);
      co_return;
    }

    ParserBodyReader body(connection.stream, buffer, parser, limits_.request);
    HttpResponse response = co_await handler_->serve(parser.get().base(), body);
    if (connection.cut) break;

    const bool keep_alive = parser.get().keep_alive() && parser.is_done() && !connection.stopping &&
                            !connection.evicted;
    response.version(parser.get().version());
    response.keep_alive(keep_alive);
    if (!co_await write_answer(connection, response)) break;
    if (!keep_alive) {
      co_await linger_close(connection.stream);
      co_return;
    }
  }
  beast::error_code ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  connection.stream.close();
}

}  // namespace dravik
