// The companion's request bodies, through the whole road a request takes
// (content type, body limit, JSON record) with the body in memory: the first
// line of the input is the Content-Type, the rest the body. Every answer is
// either the record or one of the four refusals, and a record read from the
// body reads the same when written back.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "request_body.h"
#include "router.h"
#include "telemetry/json/json.h"
#include "telemetry/json/writer.h"

namespace {

using namespace telemetry;
using namespace dravik;
namespace asio = boost::asio;

void require(bool ok) {
  if (!ok) std::abort();
}

class MemoryBody final : public BodyReader {
 public:
  explicit MemoryBody(std::string body) : body_(std::move(body)) {}
  asio::awaitable<BodyResult> read(std::uint64_t limit) override {
    BodyResult r;
    if (body_.size() > limit)
      r.kind = BodyResult::Kind::TooLarge;
    else
      r.body = body_;
    co_return r;
  }

 private:
  std::string body_;
};

bool is_refusal(unsigned status) {
  return status == 415 || status == 413 || status == 400 || status == 422;
}

template <class Record, class Read>
std::expected<Record, HttpResponse> through_the_road(const RequestHead& head,
                                                     const std::string& body, Read read) {
  asio::io_context io;
  std::optional<std::expected<Record, HttpResponse>> answer;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        MemoryBody reader(body);
        answer = co_await read(head, reader);
      },
      asio::detached);
  io.run();
  require(answer.has_value());
  return std::move(*answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string_view content_type = input.substr(0, eol);
  const std::string body(eol == std::string_view::npos ? std::string_view{}
                                                       : input.substr(eol + 1));

  const bool json_type = is_json_content_type(content_type);
  const auto list = parse_list_request(body);
  const auto download = parse_download_request(body);

  // A body that is well-formed JSON is refused for not fitting the record;
  // the one syntax fault it can have is an array longer than the record.
  if (json::parse(body)) {
    for (const JsonRefusal* refused :
         {list ? nullptr : &list.error(), download ? nullptr : &download.error()}) {
      if (refused && refused->kind == JsonRefusal::Kind::Syntax)
        require(refused->message.find("trailing characters") != std::string::npos);
    }
  }
  if (list) {
    const std::string again =
        "{\"utcOffsetMinutes\":" + std::to_string(list->utc_offset_minutes) + "}";
    const auto reread = parse_list_request(again);
    require(reread && reread->utc_offset_minutes == list->utc_offset_minutes);
  }
  if (download) {
    json::Writer w;
    w.begin_object();
    w.key("name");
    w.string(download->name);
    w.end_object();
    const auto reread = parse_download_request(w.take());
    require(reread && reread->name == download->name);
  }

  RequestHead head;
  head.method(http::verb::post);
  head.target("/v1/sessions");
  // A header value cannot carry a line break; the first line never does.
  head.set(http::field::content_type, content_type);
  auto read_list = [](const RequestHead& h, BodyReader& b) { return read_list_request(h, b); };
  const auto answer = through_the_road<ListRequest>(head, body, read_list);
  if (answer) {
    require(json_type && body.size() <= kRequestBodyLimit && list &&
            answer->utc_offset_minutes == list->utc_offset_minutes);
  } else {
    require(is_refusal(static_cast<unsigned>(answer.error().result_int())));
    if (!json_type) require(answer.error().result_int() == 415);
  }
  auto read_download = [](const RequestHead& h, BodyReader& b) {
    return read_download_request(h, b);
  };
  const auto fetched = through_the_road<DownloadRequest>(head, body, read_download);
  if (fetched) require(download && fetched->name == download->name);
  return 0;
}
