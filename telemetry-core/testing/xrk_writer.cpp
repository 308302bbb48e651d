/*
 * Builds XRK recordings as bytes in memory. The free functions encode little-endian numbers and
 * lay out fixed-offset payloads; the XrkWriter methods frame such bytes as tagged, checksummed
 * sections or as parenthesised records and append them to out_. Call order is therefore file
 * order, and the appending methods return the writer so that calls chain. Methods for a particular
 * section build its payload first and pass it to section(), the one place where length and
 * checksum are worked out. Field values are narrowed to their width without range checks.
 */
#include "testing/xrk_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace telemetry::testing {

void put_u16(ByteVec& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(ByteVec& out, std::uint32_t v) {
  // Shifting puts the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34
  // 12.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_i32(ByteVec& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }
void put_f32(ByteVec& out, float v) {
  std::uint32_t bits;
  // Copies the bit pattern instead of converting the number, so 1.0f is 0x3F800000 and is written
  // 00 00 80 3F.
  std::memcpy(&bits, &v, 4);
  put_u32(out, bits);
}
void put_f64(ByteVec& out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // The low word goes first, which makes the eight bytes one little-endian value.
  put_u32(out, static_cast<std::uint32_t>(bits));
  put_u32(out, static_cast<std::uint32_t>(bits >> 32));
}
ByteVec le_u16(std::uint16_t v) {
  ByteVec b;
  put_u16(b, v);
  return b;
}
ByteVec le_i16(std::int16_t v) { return le_u16(static_cast<std::uint16_t>(v)); }
ByteVec le_u32(std::uint32_t v) {
  ByteVec b;
  put_u32(b, v);
  return b;
}
ByteVec le_i32(std::int32_t v) {
  ByteVec b;
  put_i32(b, v);
  return b;
}
ByteVec le_f32(float v) {
  ByteVec b;
  put_f32(b, v);
  return b;
}
ByteVec le_f64(double v) {
  ByteVec b;
  put_f64(b, v);
  return b;
}

namespace {

// Expects a zero-filled field inside `out`: shorter text leaves zeros behind it, while text of
// `width` bytes or more is cut and has no terminator.
void put_text(ByteVec& out, std::size_t at, std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width && i < text.size(); ++i)
    out[at + i] = static_cast<std::uint8_t>(text[i]);
}
// Overwrites bytes in place, where put_u16 appends. The buffer must already reach past `at + 1`,
// as nothing checks the bounds.
void set_u16(ByteVec& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set_u32(ByteVec& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

ByteVec chs_payload(const ChannelSpec& s) {
  // At least 88 bytes are allocated so that the fixed offsets below stay in bounds for a short
  // payload. The final resize then cuts to the requested size: 73 keeps the width byte at 72 but
  // drops the source id at 84.
  ByteVec p(std::max<std::size_t>(s.payload_size, 88), 0);
  set_u16(p, 0, s.index);
  set_u16(p, 6, s.record_type);
  set_u32(p, 12, s.code);
  set_u16(p, 16, s.column_index);
  set_u32(p, 20, s.decoder);
  put_text(p, 24, s.short_name, 8);
  put_text(p, 32, s.long_name, 32);
  set_u32(p, 64, s.period_us);
  p[72] = s.width;
  set_u32(p, 84, s.source_id);
  p.resize(s.payload_size);
  return p;
}

// Turns latitude, longitude and altitude on the WGS 84 ellipsoid into earth-centred x, y, z, and
// rotates the north, east and up velocity into the same axes. At latitude 0, longitude 0 and
// altitude 0, x is 6378137 m, stored as 637813700. Bytes not set here stay zero.
std::array<std::uint8_t, 56> gps_record(const GpsFixSpec& f) {
  constexpr double kA = 6378137.0;
  constexpr double kE2 = 0.00669437999014;
  const double phi = f.latitude * M_PI / 180.0;
  const double lambda = f.longitude * M_PI / 180.0;
  const double n = kA / std::sqrt(1.0 - kE2 * std::sin(phi) * std::sin(phi));
  const double x = (n + f.altitude) * std::cos(phi) * std::cos(lambda);
  const double y = (n + f.altitude) * std::cos(phi) * std::sin(lambda);
  const double z = (n * (1.0 - kE2) + f.altitude) * std::sin(phi);
  // Heading runs clockwise from north, hence cosine for north and sine for east. At latitude and
  // longitude 0, 10 m/s at heading 90 is all vy, stored as 1000.
  const double h = f.heading * M_PI / 180.0;
  const double north = f.speed * std::cos(h);
  const double east = f.speed * std::sin(h);
  const double up = f.climb;
  const double vx = -std::sin(lambda) * east - std::sin(phi) * std::cos(lambda) * north +
                    std::cos(phi) * std::cos(lambda) * up;
  const double vy = std::cos(lambda) * east - std::sin(phi) * std::sin(lambda) * north +
                    std::cos(phi) * std::sin(lambda) * up;
  const double vz = std::cos(phi) * north + std::sin(phi) * up;
  ByteVec r(56, 0);
  set_u32(r, 0, f.time_ms);
  set_u32(r, 4, f.itow);
  set_u16(r, 12, f.week);
  r[14] = f.fix;
  // Positions and velocities are rounded to whole centimetres and stored as signed 32-bit values;
  // -1.23 m becomes -123, written 85 FF FF FF.
  set_u32(r, 16, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(x * 100.0))));
  set_u32(r, 20, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(y * 100.0))));
  set_u32(r, 24, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(z * 100.0))));
  set_u32(r, 28, f.position_accuracy_cm);
  set_u32(r, 32, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(vx * 100.0))));
  set_u32(r, 36, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(vy * 100.0))));
  set_u32(r, 40, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(vz * 100.0))));
  set_u32(r, 44, f.speed_accuracy_cms);
  set_u16(r, 48, f.pdop_x100);
  r[51] = f.satellites;
  std::array<std::uint8_t, 56> out{};
  std::memcpy(out.data(), r.data(), 56);
  return out;
}

// Appends without any framing, so damaged or stray bytes can be placed anywhere. `bytes` must not
// point into this writer's own buffer, because a vector cannot insert a range of itself.
XrkWriter& XrkWriter::raw(std::span<const std::uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

XrkWriter& XrkWriter::raw(std::string_view bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

XrkWriter& XrkWriter::section(std::string_view tag, std::span<const std::uint8_t> payload,
                              std::optional<std::uint16_t> checksum, char pad) {
  std::uint8_t t[4] = {0, 0, 0, static_cast<std::uint8_t>(pad)};
  for (std::size_t i = 0; i < 4 && i < tag.size(); ++i) t[i] = static_cast<std::uint8_t>(tag[i]);
  // The sum covers the payload only, not the tag or length, and is kept modulo 65536: 300 bytes of
  // 0xFF add up to 76500 and are stored as 10964.
  std::uint32_t sum = 0;
  for (auto b : payload) sum += b;
  out_.push_back('<');
  out_.push_back('h');
  out_.insert(out_.end(), t, t + 4);
  put_u32(out_, static_cast<std::uint32_t>(payload.size()));
  out_.push_back(0);
  out_.push_back('>');
  out_.insert(out_.end(), payload.begin(), payload.end());
  out_.push_back('<');
  out_.insert(out_.end(), t, t + 4);
  // An override changes only the stored sum; the length above still states the real payload size.
  put_u16(out_, checksum.value_or(static_cast<std::uint16_t>(sum)));
  out_.push_back('>');
  return *this;
}

XrkWriter& XrkWriter::channel(const ChannelSpec& spec) { return section("CHS", chs_payload(spec)); }

// The member count precedes the members: id 3 with members 5 and 7 gives 03 00 02 00 05 00 07 00.
XrkWriter& XrkWriter::group(std::uint16_t id, const std::vector<std::uint16_t>& members) {
  ByteVec p;
  put_u16(p, id);
  put_u16(p, static_cast<std::uint16_t>(members.size()));
  for (auto m : members) put_u16(p, m);
  return section("GRP", p);
}

// The body goes to a separate writer because the outer length and checksum need the finished
// bytes. `body` must write to the writer it is handed; sections added there keep their own framing
// inside the CNF payload.
XrkWriter& XrkWriter::config(const std::function<void(XrkWriter&)>& body) {
  XrkWriter inner;
  body(inner);
  return section("CNF", inner.data());
}

// No value length is stored, so the caller must pass as many bytes as the channel's width calls
// for.
XrkWriter& XrkWriter::single(std::uint32_t time, std::uint16_t index,
                             std::span<const std::uint8_t> value) {
  out_.push_back('(');
  out_.push_back('S');
  put_u32(out_, time);
  put_u16(out_, index);
  raw(value);
  out_.push_back(')');
  return *this;
}

// `count` is the number of values, not bytes, and is written as given without comparison to
// `values`: three 16-bit values need a count of 3 and six bytes.
XrkWriter& XrkWriter::run(std::uint32_t time, std::uint16_t index, std::uint16_t count,
                          std::span<const std::uint8_t> values) {
  out_.push_back('(');
  out_.push_back('M');
  put_u32(out_, time);
  put_u16(out_, index);
  put_u16(out_, count);
  raw(values);
  out_.push_back(')');
  return *this;
}

XrkWriter& XrkWriter::group_sample(std::uint32_t time, std::uint16_t id,
                                   std::span<const std::uint8_t> values) {
  out_.push_back('(');
  out_.push_back('G');
  put_u32(out_, time);
  put_u16(out_, id);
  raw(values);
  out_.push_back(')');
  return *this;
}

// The 8-bit id is widened to the 16-bit index, leaving its high byte zero. Channel 5 with value -2
// ends in 05 00 FE FF and the closing parenthesis, 11 bytes in all.
XrkWriter& XrkWriter::legacy_single(std::uint32_t time, std::uint8_t channel_id,
                                    std::int16_t value) {
  return single(time, channel_id, le_i16(value));
}

XrkWriter& XrkWriter::legacy_run(std::uint32_t time, std::uint8_t channel_id,
                                 const std::vector<std::int16_t>& values) {
  ByteVec v;
  for (auto x : values) put_u16(v, static_cast<std::uint16_t>(x));
  return run(time, channel_id, static_cast<std::uint16_t>(values.size()), v);
}

// Masks keep an oversized field from spilling into its neighbour, so sequence 1024 becomes 0.
// Sequence 3, last, id 5, kind 2 gives 3 + 1024 + 10240 + 2097152 = 0x202C03.
std::uint32_t XrkWriter::fragment_header(std::uint16_t seq, bool last, std::uint16_t id,
                                         std::uint8_t kind) {
  return (static_cast<std::uint32_t>(seq) & 0x3FF) | (last ? 1u << 10 : 0u) |
         ((static_cast<std::uint32_t>(id) & 0x1FF) << 11) |
         ((static_cast<std::uint32_t>(kind) & 0xF) << 20);
}

// The record letter tells whether a length byte follows the header. That byte can state at most
// 255, so longer payloads have to be split or written uncounted.
XrkWriter& XrkWriter::fragment(std::uint32_t header, std::span<const std::uint8_t> payload,
                               bool counted) {
  out_.push_back('(');
  out_.push_back(counted ? 'c' : 'C');
  put_u32(out_, header);
  if (counted) out_.push_back(static_cast<std::uint8_t>(payload.size()));
  raw(payload);
  out_.push_back(')');
  return *this;
}

XrkWriter& XrkWriter::gps(const std::vector<GpsFixSpec>& fixes, std::string_view tag,
                          bool inverted) {
  ByteVec p;
  p.reserve(fixes.size() * 56);
  for (const auto& f : fixes) {
    auto r = gps_record(f);
    // Inversion happens before section() sums the payload, so the checksum matches the inverted
    // bytes.
    if (inverted)
      for (auto& b : r) b = static_cast<std::uint8_t>(~b);
    p.insert(p.end(), r.begin(), r.end());
  }
  return section(tag, p);
}

XrkWriter& XrkWriter::gnfi(const std::vector<std::int32_t>& times) {
  ByteVec p;
  for (auto t : times) {
    put_i32(p, t);
    // Pads each entry to 32 bytes: the 4-byte time and 28 zeros.
    p.resize(p.size() + 28, 0);
  }
  return section("GNFI", p);
}

XrkWriter& XrkWriter::lap(std::uint16_t number, std::uint32_t lap_time_ms,
                          std::uint32_t end_time_ms, std::uint8_t skip, std::size_t payload_size) {
  // The buffer holds at least 32 bytes so that either end-time offset is in bounds before the cut
  // to `payload_size`.
  ByteVec p(std::max<std::size_t>(payload_size, 32), 0);
  p[1] = skip;
  set_u16(p, 2, number);
  set_u32(p, 4, lap_time_ms);
  // The end time's place depends on the payload size: bytes 28-31 from 32 bytes up, otherwise
  // 16-19, which just fits the default of 20.
  if (payload_size >= 32) {
    set_u32(p, 28, end_time_ms);
  } else {
    set_u32(p, 16, end_time_ms);
  }
  p.resize(payload_size);
  return section("LAP", p);
}

XrkWriter& XrkWriter::track(std::string_view name, double latitude, double longitude,
                            std::optional<std::array<std::uint8_t, 8>> id,
                            std::size_t payload_size) {
  // Room for the id at bytes 88-95 even when a shorter payload is wanted; a size of 88 then cuts
  // the id off.
  ByteVec p(std::max<std::size_t>(payload_size, 96), 0);
  put_text(p, 0, name, 32);
  // Coordinates are signed integers of 1e-7 degree: 45.5 becomes 455000000, and 180 degrees still
  // fits 32 bits.
  set_u32(p, 36,
          static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(latitude * 1e7))));
  set_u32(p, 40,
          static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(longitude * 1e7))));
  if (id) std::memcpy(p.data() + 88, id->data(), 8);
  p.resize(payload_size);
  return section("TRK", p);
}

XrkWriter& XrkWriter::text(std::string_view tag, std::string_view text) {
  ByteVec p(text.begin(), text.end());
  // The terminating zero counts towards the section length but adds nothing to the checksum.
  p.push_back(0);
  return section(tag, p);
}

XrkWriter& XrkWriter::source(std::uint16_t model, std::uint32_t serial, std::size_t payload_size) {
  ByteVec p(payload_size, 0);
  std::memcpy(p.data(), "idn", std::min<std::size_t>(3, payload_size));
  // Each field is written only if it fits whole, so an 8-byte payload has a model but no serial.
  if (payload_size >= 8) set_u16(p, 6, model);
  if (payload_size >= 16) set_u32(p, 12, serial);
  return section("SRC", p);
}

XrkWriter& XrkWriter::calibration(std::uint16_t code, float offset) {
  ByteVec p(28, 0);
  set_u16(p, 0, code);
  std::uint32_t bits;
  std::memcpy(&bits, &offset, 4);
  // The float's bits fill the last four bytes of the 28-byte payload.
  set_u32(p, 24, bits);
  return section("CAL", p);
}

ByteVec zlib_compress(std::span<const std::uint8_t> bytes, int level) {
  // compressBound gives the worst-case size, so the output cannot run out of room. compress2
  // replaces `size` with the real length, and the resize below trims to it.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  ByteVec out(size);
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

ByteVec zlib_of_zeros(std::uint64_t count) {
  z_stream z{};
  // Run-length matching compresses zeros as tightly as level 9, several times faster.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
    throw std::runtime_error("deflateInit failed");
  static const std::uint8_t zeros[1 << 16] = {};
  ByteVec out;
  std::uint8_t buf[1 << 16];
  std::uint64_t left = count;
  while (true) {
    // The same 64 KiB block is fed again and again: a count of 100000 takes 65536 bytes, then
    // 34464.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof zeros));
    left -= n;
    z.next_in = const_cast<Bytef*>(zeros);
    z.avail_in = static_cast<uInt>(n);
    // Finishing goes with the last block. A count of 0 finishes on the first pass and still yields
    // a valid, empty stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

}  // namespace telemetry::testing
