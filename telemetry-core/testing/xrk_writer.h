// A test-only XRK writer: builds recordings section by section (channel
// definitions, groups, wire and legacy records, GPS, LAP, TRK, metadata, CAL)
// so that tests state exactly what a file holds. XRZ is the same bytes through
// zlib (`zlib_compress`).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telemetry::testing {

using ByteVec = std::vector<std::uint8_t>;

void put_u16(ByteVec& out, std::uint16_t v);
void put_u32(ByteVec& out, std::uint32_t v);
void put_i32(ByteVec& out, std::int32_t v);
void put_f32(ByteVec& out, float v);
void put_f64(ByteVec& out, double v);
ByteVec le_u16(std::uint16_t v);
ByteVec le_i16(std::int16_t v);
ByteVec le_u32(std::uint32_t v);
ByteVec le_i32(std::int32_t v);
ByteVec le_f32(float v);
ByteVec le_f64(double v);

// One CHS channel definition.
struct ChannelSpec {
  std::uint16_t index = 0;
  std::string short_name;
  std::string long_name;
  std::uint32_t code = 0;     // measurement code
  std::uint32_t decoder = 0;  // decoder type
  std::uint32_t period_us = 10'000;
  std::uint8_t width = 4;  // value width in bytes
  std::uint32_t source_id = 0;
  std::uint16_t record_type = 0;
  std::uint16_t column_index = 0;
  std::size_t payload_size = 128;  // at least 73; the source id needs 88
};
ByteVec chs_payload(const ChannelSpec& spec);

// One GPS fix as the logger would record it.
struct GpsFixSpec {
  std::uint32_t time_ms = 0;
  double latitude = 0.0;
  double longitude = 0.0;
  double altitude = 0.0;
  double speed = 0.0;    // horizontal, m/s
  double heading = 0.0;  // degrees
  double climb = 0.0;    // m/s up
  std::uint32_t itow = 0;
  std::uint16_t week = 0;
  std::uint8_t fix = 3;
  std::uint8_t satellites = 9;
  std::uint32_t position_accuracy_cm = 150;
  std::uint32_t speed_accuracy_cms = 40;
  std::uint16_t pdop_x100 = 120;
};
std::array<std::uint8_t, 56> gps_record(const GpsFixSpec& fix);

class XrkWriter {
 public:
  const ByteVec& data() const { return out_; }
  ByteVec take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }

  XrkWriter& raw(std::span<const std::uint8_t> bytes);
  XrkWriter& raw(std::string_view bytes);

  // A section "<h" TAG LEN 0 ">" payload "<" TAG SUM ">". A three-letter tag
  // is padded with `pad` (a zero byte by default); `checksum` overrides the
  // payload sum.
  XrkWriter& section(std::string_view tag, std::span<const std::uint8_t> payload,
                     std::optional<std::uint16_t> checksum = std::nullopt, char pad = '\0');

  XrkWriter& channel(const ChannelSpec& spec);
  XrkWriter& group(std::uint16_t id, const std::vector<std::uint16_t>& members);
  // A CNF section around what `body` writes.
  XrkWriter& config(const std::function<void(XrkWriter&)>& body);

  // Wire records. A width-2 "(S" or "(M" record is also a legacy record.
  XrkWriter& single(std::uint32_t time, std::uint16_t index, std::span<const std::uint8_t> value);
  XrkWriter& run(std::uint32_t time, std::uint16_t index, std::uint16_t count,
                 std::span<const std::uint8_t> values);
  XrkWriter& group_sample(std::uint32_t time, std::uint16_t id,
                          std::span<const std::uint8_t> values);
  // Legacy records of 16-bit values.
  XrkWriter& legacy_single(std::uint32_t time, std::uint8_t channel_id, std::int16_t value);
  XrkWriter& legacy_run(std::uint32_t time, std::uint8_t channel_id,
                        const std::vector<std::int16_t>& values);
  // Fragment records: header bits 0-9 sequence, 10 last, 11-19 message id, 20-23 kind.
  static std::uint32_t fragment_header(std::uint16_t seq, bool last, std::uint16_t id,
                                       std::uint8_t kind);
  XrkWriter& fragment(std::uint32_t header, std::span<const std::uint8_t> payload,
                      bool counted = true);

  XrkWriter& gps(const std::vector<GpsFixSpec>& fixes, std::string_view tag = "GPS",
                 bool inverted = false);
  XrkWriter& gnfi(const std::vector<std::int32_t>& times);
  XrkWriter& lap(std::uint16_t number, std::uint32_t lap_time_ms, std::uint32_t end_time_ms,
                 std::uint8_t skip = 0, std::size_t payload_size = 20);
  XrkWriter& track(std::string_view name, double latitude, double longitude,
                   std::optional<std::array<std::uint8_t, 8>> id = std::nullopt,
                   std::size_t payload_size = 100);
  XrkWriter& text(std::string_view tag, std::string_view text);
  XrkWriter& source(std::uint16_t model, std::uint32_t serial, std::size_t payload_size = 16);
  XrkWriter& calibration(std::uint16_t code, float offset);

 private:
  ByteVec out_;
};

ByteVec zlib_compress(std::span<const std::uint8_t> bytes, int level = 6);
// A zlib stream of `count` zero bytes, made without holding them.
ByteVec zlib_of_zeros(std::uint64_t count);

}  // namespace telemetry::testing
