// The per-channel store of wire samples. The wire decoders hand it a channel
// definition, a time and raw value bytes; the store decodes and scales the
// value, keeps at most one sample per channel and time, keeps each channel in
// ascending time, and holds at most 4,000,000 samples. In counting mode (the
// streamed reader's counting pass) it only counts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "parsers/xrk/bytes.h"
#include "parsers/xrk/definitions.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

inline constexpr std::uint64_t kMaxWireSamples = 4'000'000;

// A decoded sample value, or not valid (a missing-data marker, a NaN, too few
// bytes, or an encoding the reader cannot decode).
struct SampleValue {
  bool valid = false;
  double value = 0.0;
};

// Decodes value bytes by the channel's decoder type. Channels whose long name
// is "PreCalcGear" or "Calculated_Gear" ignore the type and read a gear from
// byte 2 (at least 8 bytes needed).
SampleValue decode_sample_value(std::uint8_t decoder_type, std::string_view long_name, Bytes value);
SampleValue decode_value_bytes(std::uint8_t decoder_type, bool gear_name, Bytes value);

// False when decode_value_bytes can never give a value for the decoder type.
bool decoder_gives_values(std::uint32_t decoder_type, bool gear_name);

// True for the 16-bit missing-data markers 0xCFFD, 0xCFFE and 0xCFFF.
inline bool is_missing_marker(std::uint16_t bits) { return bits >= 0xCFFD && bits <= 0xCFFF; }

// Decoder type 20 stores IEEE half floats.
inline constexpr std::uint32_t kHalfFloatDecoder = 20;
// ±∞ and NaN half floats: a logger writes them for a sensor it does not have.
inline bool is_non_finite_half(std::uint16_t bits) { return (bits & 0x7C00) == 0x7C00; }

// True when the long name selects the gear reading.
inline bool is_gear_name(std::string_view long_name) {
  return long_name == "PreCalcGear" || long_name == "Calculated_Gear";
}

class SampleStore {
 public:
  enum class Mode { Storing, Counting };

  explicit SampleStore(Mode mode = Mode::Storing, std::uint64_t limit = kMaxWireSamples);
  SampleStore(SampleStore&&) noexcept = default;
  SampleStore& operator=(SampleStore&&) noexcept = default;

  // False only when a new sample would have to be stored while the store is
  // full; every other outcome (including a dropped value) is true.
  bool add_sample(const ChannelDefinition& definition, std::int64_t time_ms, Bytes value);
  bool has_samples(std::uint16_t index) const;
  // Room for the given number of samples of each channel (channel index,
  // samples), asked for ahead: an expected count, what is stored never
  // depends on it. Counting mode ignores it.
  void reserve(const std::vector<std::pair<std::uint16_t, std::uint64_t>>& counts);

  // The channel's samples in ascending time, moved out of the store.
  std::vector<TimedSample> take_series(std::uint16_t index);

  Mode mode() const { return mode_; }
  std::uint64_t stored() const { return stored_; }
  std::uint64_t counted() const { return counted_; }
  std::uint64_t count_of(std::uint16_t index) const;
  // Counting mode: (channel index, samples counted) of every series, by index.
  std::vector<std::pair<std::uint16_t, std::uint64_t>> counts() const;

 private:
  struct Series {
    std::vector<TimedSample> list;
    std::unique_ptr<std::map<std::int64_t, double>>
        ordered;              // set once a sample arrives out of order
    std::uint64_t count = 0;  // counting mode
  };
  Series* series_for(std::uint16_t index, bool create);

  Mode mode_;
  std::uint64_t limit_;
  std::uint64_t stored_ = 0;
  std::uint64_t counted_ = 0;
  std::unordered_map<std::uint16_t, Series> series_;
  // Series by channel index, filled as series are made: a group record visits
  // several channels in turn, and a hash lookup per sample was most of the cost.
  std::unique_ptr<Series*[]> by_index_;
};

}  // namespace telemetry::xrk
