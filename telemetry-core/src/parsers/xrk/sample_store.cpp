/*
 * Turns raw channel values into doubles and collects them per channel in time order. A table maps
 * the decoder type to an encoding, the decoder rejects short input and missing-data values, and
 * add_sample scales what is left and files it under the channel index. A channel stays a plain
 * vector while its times ascend and changes to a map at the first new time that arrives late.
 * Counting mode runs the same decoding but keeps only totals, which can later be passed to reserve
 * on a storing store.
 */
#include "parsers/xrk/sample_store.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "util/large_pages.h"

namespace telemetry::xrk {

namespace {

enum class Encoding : std::uint8_t { None, I32, I16, I8, U32, U16, U8, F32, Gear, F16, F64 };

constexpr std::array<Encoding, 256> make_encodings() {
  std::array<Encoding, 256> t{};
  for (auto& e : t) e = Encoding::None;
  for (int k : {0, 8, 12, 21, 22, 24, 26, 27, 31, 32, 33, 37, 38, 39}) t[k] = Encoding::I32;
  for (int k : {1, 11, 16}) t[k] = Encoding::I16;
  t[2] = Encoding::I8;
  t[3] = Encoding::U32;
  t[4] = Encoding::U16;
  t[5] = Encoding::U8;
  t[13] = Encoding::U8;
  t[6] = Encoding::F32;
  t[15] = Encoding::Gear;
  t[kHalfFloatDecoder] = Encoding::F16;
  t[40] = Encoding::F64;
  return t;
}
// Has 256 entries, so any 8-bit decoder type is a valid index; wider types must be range-checked
// first.
constexpr auto kEncodings = make_encodings();

}  // namespace

SampleValue decode_value_bytes(std::uint8_t decoder_type, bool gear_name, Bytes value) {
  const std::uint8_t* p = value.data();
  const std::size_t n = value.size();
  if (gear_name) {
    if (n < 8) return {};
    // Bit 3 overrides the low three bits: 0x03 gives 3, while 0x0B gives 0.
    return {true, (p[2] & 0x08) ? 0.0 : static_cast<double>(p[2] & 0x07)};
  }
  switch (kEncodings[decoder_type]) {
    case Encoding::None:
      return {};
    case Encoding::I32: {
      if (n < 4) return {};
      const std::int32_t v = load_i32(p);
      // These are the 16-bit markers 0xCFFD to 0xCFFF sign-extended to 32 bits; the U32 case tests
      // the same bit patterns unsigned.
      if (v >= -12291 && v <= -12289) return {};
      return {true, static_cast<double>(v)};
    }
    case Encoding::I16: {
      if (n < 2) return {};
      const std::uint16_t bits = load_u16(p);
      // Tested on the raw bits, before the cast to signed makes the markers negative.
      if (is_missing_marker(bits)) return {};
      return {true, static_cast<double>(static_cast<std::int16_t>(bits))};
    }
    case Encoding::I8:
      if (n < 1) return {};
      return {true, static_cast<double>(static_cast<std::int8_t>(p[0]))};
    case Encoding::U32: {
      if (n < 4) return {};
      const std::uint32_t bits = load_u32(p);
      if (bits >= 0xFFFFCFFDu && bits <= 0xFFFFCFFFu) return {};
      return {true, static_cast<double>(bits)};
    }
    case Encoding::U16: {
      if (n < 2) return {};
      const std::uint16_t bits = load_u16(p);
      if (is_missing_marker(bits)) return {};
      return {true, static_cast<double>(bits)};
    }
    case Encoding::U8:
      if (n < 1) return {};
      return {true, static_cast<double>(p[0])};
    case Encoding::F32: {
      if (n < 4) return {};
      const float f = load_f32(p);
      // Only NaN is refused here; an infinity passes as valid and is dropped by the finite check
      // in add_sample.
      if (std::isnan(f)) return {};
      return {true, static_cast<double>(f)};
    }
    case Encoding::Gear: {
      if (n < 2) return {};
      const std::uint16_t g = load_u16(p);
      // The codes 49 to 54 become 1 to 6, so 51 gives 3. Codes other than these and 78 are
      // returned as they are.
      if (g >= 49 && g <= 54) return {true, static_cast<double>(g - 48)};
      if (g == 78) return {true, 0.0};
      return {true, static_cast<double>(g)};
    }
    case Encoding::F16: {
      if (n < 2) return {};
      const std::uint32_t bits = half_to_single(load_u16(p));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      if (!std::isfinite(f)) return {};
      return {true, static_cast<double>(f)};
    }
    case Encoding::F64: {
      if (n < 8) return {};
      const double d = load_f64(p);
      if (std::isnan(d)) return {};
      return {true, d};
    }
  }
  return {};
}

bool decoder_gives_values(std::uint32_t decoder_type, bool gear_name) {
  // The range test must come before the table lookup, since the type is 32 bits wide here.
  return gear_name || (decoder_type <= 255 && kEncodings[decoder_type] != Encoding::None);
}

SampleValue decode_sample_value(std::uint8_t decoder_type, std::string_view long_name,
                                Bytes value) {
  return decode_value_bytes(decoder_type, is_gear_name(long_name), value);
}

SampleStore::SampleStore(Mode mode, std::uint64_t limit) : mode_(mode), limit_(limit) {}

// Looks up a channel's series, making it on request; without create the result is null for an
// unknown index. The pointer table is allocated on first creation, with 65536 null entries to
// cover every 16-bit index.
SampleStore::Series* SampleStore::series_for(std::uint16_t index, bool create) {
  if (by_index_ && by_index_[index] != nullptr) return by_index_[index];
  if (!create) return nullptr;
  if (!by_index_) by_index_ = std::make_unique<Series*[]>(std::size_t{1} << 16);
  Series* s = &series_[index];  // unordered_map nodes stay where they are
  by_index_[index] = s;
  return s;
}

bool SampleStore::add_sample(const ChannelDefinition& definition, std::int64_t time_ms,
                             Bytes value) {
  // Values that cannot be used return true, because false is reserved for a full store. They are
  // dropped before series_for runs, so they create no series.
  if (definition.decoder_type > 255) return true;
  const SampleValue decoded = decode_sample_value(
      static_cast<std::uint8_t>(definition.decoder_type), definition.long_name, value);
  if (!decoded.valid) return true;
  const double v = decoded.value * definition.value_scale;
  if (!std::isfinite(v)) return true;
  Series& s = *series_for(definition.index, true);
  if (mode_ == Mode::Counting) {
    // Repeated times are counted too and the limit is not applied, so the count can exceed what a
    // storing pass would keep.
    ++counted_;
    ++s.count;
    return true;
  }
  if (s.ordered) {
    // The first value for a time wins. Duplicates are tested before the limit, so a repeat still
    // returns true when the store is full.
    if (s.ordered->count(time_ms) != 0) return true;
    if (stored_ >= limit_) return false;
    s.ordered->emplace(time_ms, v);
    ++stored_;
    return true;
  }
  // The usual path: a time later than the last is appended without a search.
  if (s.list.empty() || time_ms > s.list.back().timestamp_ms) {
    if (stored_ >= limit_) return false;
    push_back_prefaulted(s.list, TimedSample{time_ms, v});
    ++stored_;
    return true;
  }
  if (time_ms == s.list.back().timestamp_ms) return true;
  const auto it =
      std::lower_bound(s.list.begin(), s.list.end(), time_ms,
                       [](const TimedSample& a, std::int64_t t) { return a.timestamp_ms < t; });
  if (it != s.list.end() && it->timestamp_ms == time_ms) return true;
  if (stored_ >= limit_) return false;
  // A late, new time moves the whole channel into a map, where inserts need no shifting of later
  // samples. With 10, 20 and 30 stored, a sample at 25 causes the switch, while another at 20 is
  // dropped above.
  s.ordered = std::make_unique<std::map<std::int64_t, double>>();
  // The list is already ascending, so the end hint makes each insert constant time on average. The
  // copied samples were counted before, so stored_ rises only for the new one.
  for (const auto& x : s.list) s.ordered->emplace_hint(s.ordered->end(), x.timestamp_ms, x.value);
  s.list.clear();
  s.list.shrink_to_fit();
  s.ordered->emplace(time_ms, v);
  ++stored_;
  return true;
}

void SampleStore::reserve(const std::vector<std::pair<std::uint16_t, std::uint64_t>>& counts) {
  if (mode_ == Mode::Counting) return;
  std::vector<std::vector<TimedSample>*> lists;
  std::vector<std::size_t> sizes;
  for (const auto& [index, n] : counts) {
    if (n == 0) continue;
    Series& s = *series_for(index, true);
    // A channel already held in a map no longer appends to its list, so room there would go
    // unused.
    if (s.ordered) continue;
    lists.push_back(&s.list);
    sizes.push_back(static_cast<std::size_t>(n));
  }
  reserve_prefaulted_together(lists, sizes);
}

bool SampleStore::has_samples(std::uint16_t index) const {
  const auto it = series_.find(index);
  if (it == series_.end()) return false;
  const Series& s = it->second;
  if (mode_ == Mode::Counting) return s.count > 0;
  // The contents are checked because reserve can create a series that holds no samples.
  return s.ordered ? !s.ordered->empty() : !s.list.empty();
}

std::uint64_t SampleStore::count_of(std::uint16_t index) const {
  const auto it = series_.find(index);
  // Storing mode never raises count, so the result there is 0.
  return it == series_.end() ? 0 : it->second.count;
}

std::vector<std::pair<std::uint16_t, std::uint64_t>> SampleStore::counts() const {
  std::vector<std::pair<std::uint16_t, std::uint64_t>> out;
  out.reserve(series_.size());
  for (const auto& [index, s] : series_)
    if (s.count > 0) out.emplace_back(index, s.count);
  // The hash map has no useful order; indices are unique, so the pairs sort by index alone.
  std::sort(out.begin(), out.end());
  return out;
}

// Takes the samples but keeps the series entry, so the pointer in by_index_ stays valid. A second
// call returns an empty vector unless samples were added in between. stored_ is not lowered, so
// taken samples still count towards the limit.
std::vector<TimedSample> SampleStore::take_series(std::uint16_t index) {
  Series* s = series_for(index, false);
  if (s == nullptr) return {};
  if (s->ordered) {
    std::vector<TimedSample> out;
    out.reserve(s->ordered->size());
    // Map iteration follows the time keys, so the vector comes out ascending.
    for (const auto& [t, v] : *s->ordered) out.push_back({t, v});
    s->ordered.reset();
    return out;
  }
  // Room asked for ahead and never used is let go here.
  if (s->list.empty()) return {};
  return std::move(s->list);
}

}  // namespace telemetry::xrk
