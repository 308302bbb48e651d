#include "parsers/xrk/inflate.h"

#include <immintrin.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/numeric.h"
#include "util/text.h"

namespace telemetry::xrk {

namespace {

constexpr std::string_view kTooSmallText = "XRZ file too small";
constexpr std::string_view kCorruptText = "corrupt deflate stream";

std::string damage_warning(std::uint64_t bytes) {
  return cat("XRZ stream is damaged; recovered partial data (", bytes, " bytes)");
}

}  // namespace

// Named rather than anonymous: XrzInflater::State holds a Feed, a Decoder and
// a Sizing, and a file-local type in a member of a named class is a
// -Wsubobject-linkage warning once this file is compiled inside a unity batch.
namespace inflate_parts {

// The compressed-input queue: the decoder sees the input in windows of
// exactly 32,768 bytes, and a shorter last window only once the input is
// complete.
class Feed {
 public:
  void view(Bytes all) {
    view_ = all;
    use_view_ = true;
  }
  void append(Bytes chunk) { owned_.insert(owned_.end(), chunk.begin(), chunk.end()); }
  void complete() { input_complete_ = true; }

  // The unconsumed part of the window, or none for "would block". An empty
  // window means the input has ended.
  std::optional<Bytes> fill() {
    if (position_ < window_.size()) return Bytes(window_).subspan(position_);
    const std::size_t size = use_view_ ? view_.size() : owned_.size();
    const std::size_t remaining = size - taken_;
    if (remaining < kFeedWindowBytes && !input_complete_) return std::nullopt;
    const std::size_t n = std::min(remaining, kFeedWindowBytes);
    const std::uint8_t* src = (use_view_ ? view_.data() : owned_.data()) + taken_;
    window_.assign(src, src + n);
    taken_ += n;
    position_ = 0;
    if (!use_view_ && taken_ > kFeedWindowBytes) {
      owned_.erase(owned_.begin(), owned_.begin() + static_cast<std::ptrdiff_t>(taken_));
      taken_ = 0;
    }
    return Bytes(window_);
  }
  void consume(std::size_t n) { position_ = std::min(position_ + n, window_.size()); }

 private:
  Bytes view_;
  bool use_view_ = false;
  std::vector<std::uint8_t> owned_;
  std::size_t taken_ = 0;
  std::vector<std::uint8_t> window_;
  std::size_t position_ = 0;
  bool input_complete_ = false;
};

enum class ReadResult { Bytes, WouldBlock, Error };

constexpr std::uint32_t kAdlerBase = 65'521;
// The most bytes whose sums fit 32 bits before they are reduced (zlib's NMAX).
constexpr std::size_t kAdlerBlock = 5'552;

std::uint32_t adler32_bytewise(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n > 0) {
    const std::size_t k = std::min(n, kAdlerBlock);
    n -= k;
    for (std::size_t i = 0; i < k; ++i) {
      a += p[i];
      b += a;
    }
    p += k;
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return a | (b << 16);
}

__attribute__((target("avx2"))) std::uint32_t sum_lanes(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
}

// 32 bytes a step: the byte sums of each step (a), and b grows by 32 times
// the a before the step plus the bytes weighted 32 down to 1.
__attribute__((target("avx2"))) std::uint32_t adler32_avx2(std::uint32_t adler,
                                                           const std::uint8_t* p, std::size_t n) {
  std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (n >= 32) {
    const std::size_t k = std::min(n, kAdlerBlock) / 32 * 32;
    n -= k;
    __m256i va = _mm256_setr_epi32(static_cast<int>(a), 0, 0, 0, 0, 0, 0, 0);
    __m256i vb = _mm256_setr_epi32(static_cast<int>(b), 0, 0, 0, 0, 0, 0, 0);
    __m256i va_before = zero;  // the sum of a before each step
    for (std::size_t i = 0; i < k; i += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      va_before = _mm256_add_epi32(va_before, va);
      va = _mm256_add_epi32(va, _mm256_sad_epu8(bytes, zero));
      vb = _mm256_add_epi32(vb, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
    }
    p += k;
    vb = _mm256_add_epi32(vb, _mm256_slli_epi32(va_before, 5));
    a = sum_lanes(va) % kAdlerBase;
    b = sum_lanes(vb) % kAdlerBase;
  }
  return adler32_bytewise(a | (b << 16), p, n);
}

// A zlib decoder that expects the zlib header. It never moves once created
// (zlib keeps a pointer back to its stream). With `own_check` the decoder
// leaves zlib's Adler-32 check off and checks the stream's trailer itself
// with a faster sum: the same call fails on a wrong trailer, with the same
// bytes decoded before it.
class Decoder {
 public:
  explicit Decoder(bool own_check = false) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit(&z_) == Z_OK;
    own_check_ = ok_ && own_check && inflateValidate(&z_, 0) == Z_OK;
  }
  ~Decoder() {
    if (ok_) inflateEnd(&z_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // `ahead(produced, room)` is told where each decoder call will write
  // (after `produced` bytes of the request, at most `room` bytes).
  template <class Ahead>
  std::pair<ReadResult, std::size_t> read(Feed& feed, std::uint8_t* out, std::size_t request,
                                          Ahead&& ahead) {
    if (!ok_) return {ReadResult::Error, 0};
    if (ended_) return {ReadResult::Bytes, 0};
    std::size_t produced = 0;
    while (produced < request) {
      const auto window = feed.fill();
      if (!window)
        return produced > 0 ? std::pair{ReadResult::Bytes, produced}
                            : std::pair{ReadResult::WouldBlock, std::size_t{0}};
      if (window->empty()) {
        // The input ended before the stream did.
        return produced > 0 ? std::pair{ReadResult::Bytes, produced}
                            : std::pair{ReadResult::Error, std::size_t{0}};
      }
      const std::size_t out_room =
          std::min<std::size_t>(request - produced, std::numeric_limits<uInt>::max());
      ahead(produced, out_room);
      z_.next_in = const_cast<Bytef*>(window->data());
      z_.avail_in = static_cast<uInt>(window->size());
      z_.next_out = out + produced;
      z_.avail_out = static_cast<uInt>(out_room);
      const int ret = inflate(&z_, Z_NO_FLUSH);
      const std::size_t used = window->size() - z_.avail_in;
      const std::size_t written = out_room - z_.avail_out;
      if (own_check_) {
        sum_ = xrz_adler32(sum_, out + produced, written);
        for (std::size_t i = used > 4 ? used - 4 : 0; i < used; ++i)
          last_four_ = (last_four_ << 8) | (*window)[i];
      }
      feed.consume(used);
      produced += written;
      if (ret == Z_STREAM_END) {
        // The trailer is the last four bytes taken, big-endian.
        if (own_check_ && last_four_ != sum_) return {ReadResult::Error, 0};
        ended_ = true;
        return {ReadResult::Bytes, produced};
      }
      if (ret == Z_OK) continue;
      if (ret == Z_BUF_ERROR && (used > 0 || written > 0 || z_.avail_in == 0)) continue;
      return {ReadResult::Error, 0};
    }
    return {ReadResult::Bytes, produced};
  }

 private:
  z_stream z_;
  bool ok_ = false;
  bool ended_ = false;
  bool own_check_ = false;
  std::uint32_t sum_ = 1;
  std::uint32_t last_four_ = 0;
};

// The request-size rule of the pull loop.
struct Sizing {
  bool started = false;
  std::uint64_t length = 0;
  std::uint64_t capacity = 0;
  std::uint64_t spare = 0;
  std::uint64_t max_request = 8192;
};

}  // namespace inflate_parts

struct XrzInflater::State {
  bool inflating = false;
  std::optional<std::uint64_t> cap;
  std::uint64_t delivered = 0;
  bool over_cap = false;
  std::uint64_t limit = kMaxInflatedBytes;
  std::uint64_t allowance = kMaxInflatedBytes + 1;
  std::uint64_t total = 0;
  std::uint64_t compressed_fed = 0;
  InflateOutcome outcome;
  std::vector<std::uint8_t> scratch;
  // The largest request so far: the scratch size the request sizing calls
  // for, also when the bytes were decoded into the consumer's own room.
  std::uint64_t largest_request = 0;
  inflate_parts::Sizing sizing;
  inflate_parts::Feed feed;
  inflate_parts::Decoder decoder;

  explicit State(bool own_check = false) : decoder(own_check) {}
};

namespace {

// Runs the pull loop until it would block or ends. `Target` supplies the
// buffer of each request (buffer(n) -> pointer), takes delivered bytes
// (deliver(p)) and is told when a failing request's bytes are dropped.
template <class Target>
void pull(XrzInflater::State& s, Target& target, bool complete_on_block) {
  while (s.outcome.status == InflateStatus::Running) {
    std::uint64_t request;
    if (!s.sizing.started) {
      request = std::min<std::uint64_t>(32, s.allowance);
    } else {
      inflate_parts::Sizing& z = s.sizing;
      if (z.spare <= 32) {
        if (z.capacity - z.length < 32)
          z.capacity = std::max(
              {saturating_mul<std::uint64_t>(z.capacity, 2), z.length + 32, std::uint64_t{8}});
        z.spare = std::min(z.max_request, z.capacity - z.length);
      }
      request = std::min(z.spare, s.allowance);
    }
    auto end_stream = [&] {
      s.outcome.status = s.total > s.limit ? InflateStatus::OverLimit : InflateStatus::Complete;
      s.outcome.size = s.total;
    };
    if (request == 0) {
      end_stream();
      break;
    }
    const std::size_t asked = static_cast<std::size_t>(std::min(request, kMaxDecoderRequest));
    s.largest_request = std::max<std::uint64_t>(s.largest_request, asked);
    std::uint8_t* buffer = target.buffer(asked);
    const auto [result, p] = s.decoder.read(
        s.feed, buffer, asked,
        [&](std::size_t produced, std::size_t room) { target.ahead(produced, room); });
    if (result == inflate_parts::ReadResult::WouldBlock) {
      if (!complete_on_block) return;
      s.feed.complete();
      continue;
    }
    if (result == inflate_parts::ReadResult::Error) {
      if (s.total > s.limit) {
        s.outcome.status = InflateStatus::OverLimit;
      } else if (s.total == 0) {
        s.outcome.status = InflateStatus::Corrupt;
      } else {
        s.outcome.status = InflateStatus::Complete;
        s.outcome.damaged = true;
      }
      s.outcome.size = s.total;
      break;
    }
    if (p == 0) {
      end_stream();
      break;
    }
    s.allowance -= p;
    inflate_parts::Sizing& z = s.sizing;
    if (!z.started) {
      z.started = true;
      z.length = p;
      z.capacity = std::max<std::uint64_t>(p, 8);
      z.spare = 0;
      z.max_request = 8192;
    } else {
      z.length += p;
      z.spare -= std::min<std::uint64_t>(z.spare, p);
      if (p == request && request >= z.max_request)
        z.max_request = saturating_mul<std::uint64_t>(z.max_request, 2);
    }
    s.total += p;
    if (s.total <= s.limit) target.deliver(buffer, p);
  }
}

// The whole-buffer target: every request is decoded straight into the output.
struct OutputTarget {
  ByteBuffer& out;
  std::uint64_t ceiling;  // the output never needs more than limit + 1 bytes
  std::size_t kept = 0;
  std::uint8_t* buffer(std::size_t n) {
    if (out.size() < kept + n) {
      out.reserve(
          std::max<std::size_t>(kept + n, std::min<std::uint64_t>(out.size() * 2, ceiling)));
      out.resize_uninitialized(kept + n);
    }
    return out.data() + kept;
  }
  void deliver(const std::uint8_t*, std::size_t p) { kept += p; }
  // The pages a decoder call may write, asked for a run ahead (one call
  // rarely writes more than a few hundred kilobytes).
  void ahead(std::size_t produced, std::size_t room) {
    out.populate(kept + produced + std::min<std::size_t>(room, std::size_t{1} << 20));
  }
};

// The incremental target: requests go to the scratch buffer and are handed on.
struct ConsumerTarget {
  XrzInflater::State& s;
  const XrzConsumer& consumer;
  bool whole_requests;
  const XrzRoom& room;
  std::uint8_t* buffer(std::size_t n) {
    if (room)
      if (std::uint8_t* own = room(n)) return own;
    if (s.scratch.size() < n) s.scratch.resize(n);
    return s.scratch.data();
  }
  void deliver(const std::uint8_t* data, std::size_t p) {
    hand_on(s, consumer, Bytes(data, p), whole_requests);
  }
  void ahead(std::size_t, std::size_t) {}

  static void hand_on(XrzInflater::State& s, const XrzConsumer& consumer, Bytes bytes, bool whole) {
    if (s.cap) {
      const std::uint64_t allowed = *s.cap - std::min(*s.cap, s.delivered);
      if (bytes.size() > allowed) {
        s.over_cap = true;
        bytes = bytes.first(static_cast<std::size_t>(allowed));
      }
    }
    s.delivered += bytes.size();
    if (!consumer || bytes.empty()) return;
    if (whole) {
      consumer(bytes);
      return;
    }
    for (std::size_t off = 0; off < bytes.size(); off += kMaxConsumerPiece)
      consumer(bytes.subspan(off, std::min(kMaxConsumerPiece, bytes.size() - off)));
  }
};

}  // namespace

std::uint32_t xrz_adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? inflate_parts::adler32_avx2(adler, data, n)
              : inflate_parts::adler32_bytewise(adler, data, n);
}

bool has_xrz_signature(Bytes b) {
  return b.size() >= 2 && b[0] == 0x78 && ((0x78u << 8) | b[1]) % 31 == 0;
}

std::expected<InflatedXrz, ParseError> inflate_xrz(Bytes compressed, std::uint64_t limit) {
  if (compressed.size() > kMaxCompressedBytes)
    return std::unexpected(ParseError::file_too_large(compressed.size(), kMaxCompressedBytes));
  if (compressed.size() <= 2)
    return std::unexpected(ParseError::invalid_format(std::string(kTooSmallText)));
  XrzInflater::State s;
  s.inflating = true;
  s.limit = limit;
  s.allowance = saturating_add<std::uint64_t>(limit, 1);
  s.compressed_fed = compressed.size();
  s.feed.view(compressed);
  InflatedXrz out;
  out.limit = limit;
  OutputTarget target{out.bytes, s.allowance};
  pull(s, target, true);
  out.bytes.resize_uninitialized(target.kept);
  switch (s.outcome.status) {
    case InflateStatus::Corrupt:
      return std::unexpected(ParseError::decompression(std::string(kCorruptText)));
    case InflateStatus::OverLimit:
      return std::unexpected(ParseError::file_too_large(s.outcome.size, limit));
    default:
      break;
  }
  if (s.outcome.damaged) out.warnings.push_back(damage_warning(out.bytes.size()));
  return out;
}

XrzInflater::XrzInflater(std::unique_ptr<State> state) : state_(std::move(state)) {}
XrzInflater::XrzInflater(XrzInflater&&) noexcept = default;
XrzInflater& XrzInflater::operator=(XrzInflater&&) noexcept = default;
XrzInflater::~XrzInflater() = default;

XrzInflater XrzInflater::pass_through(std::optional<std::uint64_t> cap) {
  auto s = std::make_unique<State>();
  s->cap = cap;
  return XrzInflater(std::move(s));
}

XrzInflater XrzInflater::inflating(std::optional<std::uint64_t> cap, std::uint64_t limit) {
  auto s = std::make_unique<State>(true);
  s->inflating = true;
  s->cap = cap;
  s->limit = limit;
  s->allowance = saturating_add<std::uint64_t>(limit, 1);
  return XrzInflater(std::move(s));
}

void XrzInflater::push(Bytes chunk, const XrzConsumer& consumer, const XrzRoom& room) {
  State& s = *state_;
  s.compressed_fed += chunk.size();
  if (!s.inflating) {
    ConsumerTarget::hand_on(s, consumer, chunk, false);
    return;
  }
  if (s.outcome.status != InflateStatus::Running) return;
  s.feed.append(chunk);
  ConsumerTarget target{s, consumer, false, room};
  pull(s, target, false);
}

void XrzInflater::finish(const XrzConsumer& consumer, bool whole_requests, const XrzRoom& room) {
  State& s = *state_;
  if (s.inflating && s.outcome.status == InflateStatus::Running) {
    s.feed.complete();
    ConsumerTarget target{s, consumer, whole_requests, room};
    pull(s, target, false);
  }
  if (s.cap && s.delivered != *s.cap) s.over_cap = true;
}

bool XrzInflater::is_inflating() const { return state_->inflating; }
const InflateOutcome& XrzInflater::outcome() const { return state_->outcome; }
std::uint64_t XrzInflater::total() const { return state_->total; }
std::uint64_t XrzInflater::delivered() const { return state_->delivered; }
bool XrzInflater::over_cap() const { return state_->over_cap; }
std::uint64_t XrzInflater::scratch_size() const {
  return std::max<std::uint64_t>(state_->largest_request, state_->scratch.size());
}
std::uint64_t XrzInflater::scratch_held() const { return state_->scratch.size(); }
std::uint64_t XrzInflater::compressed_fed() const { return state_->compressed_fed; }

std::expected<void, ParseError> classify_inflate_outcome(bool compressed, std::uint64_t fed,
                                                         const InflateOutcome& outcome,
                                                         std::uint64_t raw_length,
                                                         std::vector<std::string>& warnings) {
  if (!compressed) {
    if (raw_length > kMaxCompressedBytes)
      return std::unexpected(ParseError::file_too_large(raw_length, kMaxCompressedBytes));
    return {};
  }
  if (fed > kMaxCompressedBytes)
    return std::unexpected(ParseError::file_too_large(fed, kMaxCompressedBytes));
  if (fed <= 2) return std::unexpected(ParseError::invalid_format(std::string(kTooSmallText)));
  if (outcome.status == InflateStatus::Corrupt)
    return std::unexpected(ParseError::decompression(std::string(kCorruptText)));
  if (outcome.status == InflateStatus::OverLimit)
    return std::unexpected(ParseError::file_too_large(outcome.size, kMaxInflatedBytes));
  if (outcome.damaged) warnings.push_back(damage_warning(outcome.size));
  return {};
}

}  // namespace telemetry::xrk
