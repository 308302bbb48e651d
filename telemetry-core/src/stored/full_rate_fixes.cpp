#include "telemetry/stored/full_rate_fixes.h"
#include "stored/full_rate_fixes_internal.h"
#include "util/bytes.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "gps/fix_rules.h"
#include "stored/left_out.h"
#include "stored/roles.h"
#include "stored/series_internal.h"
#include "stored/thin_internal.h"
#include "stored/size.h"
#include "telemetry/math/statistics.h"
#include "telemetry/stored/reopen.h"
#include "telemetry/stored/series.h"
#include "util/numeric.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {

// ---- Primitives -----------------------------------------------------------

std::optional<std::uint64_t> read_varint(ByteCursor& c) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (c.pos >= c.bytes.size()) return std::nullopt;
    const std::uint8_t b = c.bytes[c.pos++];
    if (i == 9) {
      if (b > 1) return std::nullopt;
      return value | (static_cast<std::uint64_t>(b) << 63);
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::uint64_t zigzag_encode(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

std::int64_t zigzag_decode(std::uint64_t z) {
  return static_cast<std::int64_t>((z >> 1) ^ (0 - (z & 1)));
}

std::optional<std::int64_t> read_zigzag_varint(ByteCursor& c) {
  auto z = read_varint(c);
  if (!z) return std::nullopt;
  return zigzag_decode(*z);
}

void write_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

namespace {

std::uint64_t varint_length(std::uint64_t x) {
  const int bits = x <= 1 ? 1 : 64 - std::countl_zero(x);
  return static_cast<std::uint64_t>((bits + 6) / 7);
}

double ulp_of(std::uint64_t p) {
  const std::uint64_t e = (p >> 52) & 0x7FF;
  if (e > 52) return std::bit_cast<double>((e - 52) << 52);
  return std::bit_cast<double>(std::uint64_t{1} << (e == 0 ? 0 : e - 1));
}

// The exact step of V against P in units of ulp(P), when there is one.
std::optional<std::int64_t> exact_step(double v, std::uint64_t p) {
  const double pd = std::bit_cast<double>(p);
  const double ulp = ulp_of(p);
  const double diff = v - pd;
  const double q = diff / ulp;
  if (!std::isfinite(q) || q < -9223372036854775808.0 || q >= 9223372036854775808.0)
    return std::nullopt;
  if (std::trunc(q) != q) return std::nullopt;
  // Two statements, so that no compiler fuses them into one rounding.
  const double scaled = ulp * q;
  const double rebuilt = scaled + pd;
  if (std::bit_cast<std::uint64_t>(rebuilt) != std::bit_cast<std::uint64_t>(v)) return std::nullopt;
  return static_cast<std::int64_t>(q);
}

double rebuild(std::uint64_t p, std::int64_t n) {
  const double scaled = ulp_of(p) * static_cast<double>(n);
  return scaled + std::bit_cast<double>(p);
}

struct QuantityState {
  std::uint64_t p = 0;      // bit pattern of the previous value
  std::int64_t n_prev = 0;  // previous exact step
};

// Codes one value and returns its mode; appends the candidate.
std::uint8_t encode_value(std::vector<std::uint8_t>& out, QuantityState& st, double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  std::uint64_t candidate = bits ^ st.p;
  std::uint8_t mode = 0;
  const auto step = exact_step(v, st.p);
  if (step) {
    const std::uint64_t first = zigzag_encode(*step);
    if (varint_length(first) < varint_length(candidate)) {
      candidate = first;
      mode = 1;
    }
    std::int64_t second_diff;
    if (!__builtin_sub_overflow(*step, st.n_prev, &second_diff)) {
      const std::uint64_t second = zigzag_encode(second_diff);
      if (varint_length(second) < varint_length(candidate)) {
        candidate = second;
        mode = 2;
      }
    }
  }
  write_varint(out, candidate);
  st.p = bits;
  st.n_prev = step.value_or(0);
  return mode;
}

std::optional<double> decode_value(ByteCursor& c, QuantityState& st, std::uint8_t mode) {
  double v;
  if (mode == 0) {
    auto x = read_varint(c);
    if (!x) return std::nullopt;
    v = std::bit_cast<double>(*x ^ st.p);
  } else if (mode == 1) {
    auto z = read_zigzag_varint(c);
    if (!z) return std::nullopt;
    v = rebuild(st.p, *z);
  } else if (mode == 2) {
    auto z = read_zigzag_varint(c);
    if (!z) return std::nullopt;
    std::int64_t n;
    if (__builtin_add_overflow(*z, st.n_prev, &n)) return std::nullopt;
    v = rebuild(st.p, n);
  } else {
    return std::nullopt;
  }
  st.n_prev = exact_step(v, st.p).value_or(0);
  st.p = std::bit_cast<std::uint64_t>(v);
  return v;
}

bool valid_rate(std::uint32_t r) { return r == 10 || r == 20 || r == 25 || r == 50; }

}  // namespace

std::uint64_t block_sample_limit(std::uint32_t rate_hz, const std::vector<StoredSample>& samples) {
  // The rate's cap is itself within kBlockMaxSamples: twice it cannot wrap.
  return std::min(2 * full_rate_sample_cap(rate_hz, samples), kBlockMaxSamples);
}

// ---- Fix payload ------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> encode_fix_payload(
    const std::vector<FullRateFixRecord>& fixes) {
  std::vector<std::uint8_t> out;
  out.reserve(fixes.size() * 8 + 8);
  write_varint(out, fixes.size());
  QuantityState lat, lon, speed;
  std::int64_t previous = 0;
  for (const auto& f : fixes) {
    std::int64_t diff;
    if (__builtin_sub_overflow(f.time_ms, previous, &diff)) return std::nullopt;
    previous = f.time_ms;
    write_varint(out, zigzag_encode(diff));
    const std::size_t mode_at = out.size();
    out.push_back(f.speed ? 1 : 0);
    std::uint8_t mode = out[mode_at];
    mode |= encode_value(out, lat, f.latitude) << 1;
    mode |= encode_value(out, lon, f.longitude) << 3;
    if (f.speed) mode |= encode_value(out, speed, *f.speed) << 5;
    out[mode_at] = mode;
  }
  return out;
}

std::optional<std::vector<FullRateFixRecord>> decode_fix_payload(
    std::span<const std::uint8_t> payload) {
  ByteCursor c{payload};
  const auto n = read_varint(c);
  if (!n || *n < 2 || *n > kFullRateMaxFixes || *n > payload.size() / 4) return std::nullopt;
  std::vector<FullRateFixRecord> fixes;
  fixes.reserve(*n);
  QuantityState lat, lon, speed;
  std::int64_t time = 0;
  for (std::uint64_t i = 0; i < *n; ++i) {
    const auto diff = read_zigzag_varint(c);
    if (!diff) return std::nullopt;
    if (i > 0 && *diff < 1) return std::nullopt;
    if (__builtin_add_overflow(time, *diff, &time)) return std::nullopt;
    if (c.remaining() < 1) return std::nullopt;
    const std::uint8_t mode = c.bytes[c.pos++];
    if (mode & 0x80) return std::nullopt;
    const bool has_speed = mode & 1;
    if (!has_speed && (mode & 0xE0)) return std::nullopt;
    FullRateFixRecord f;
    f.time_ms = time;
    const auto la = decode_value(c, lat, (mode >> 1) & 3);
    if (!la) return std::nullopt;
    const auto lo = decode_value(c, lon, (mode >> 3) & 3);
    if (!lo) return std::nullopt;
    f.latitude = *la;
    f.longitude = *lo;
    if (has_speed) {
      const auto sp = decode_value(c, speed, (mode >> 5) & 3);
      if (!sp || !std::isfinite(*sp)) return std::nullopt;
      f.speed = *sp;
    }
    if (!is_usable_position(f.latitude, f.longitude)) return std::nullopt;
    fixes.push_back(f);
  }
  if (c.remaining() != 0) return std::nullopt;
  return fixes;
}

// ---- Channel payload --------------------------------------------------------

std::vector<std::uint8_t> encode_channel_payload(std::uint8_t rate_hz,
                                                 const std::vector<ChannelSeries>& channels) {
  std::vector<ChannelSeries> thinned;
  thinned.reserve(channels.size());
  for (const auto& ch : channels) {
    const std::uint64_t k = full_rate_sample_cap(rate_hz, ch.samples);
    ChannelSeries kept{ch.name, ch.kind, {}};
    for (auto i : evenly_spaced_indices(ch.samples.size(), k)) kept.samples.push_back(ch.samples[i]);
    thinned.push_back(std::move(kept));
  }
  return channel_payload_as_selected(rate_hz, thinned);
}

std::vector<std::uint8_t> channel_payload_as_selected(std::uint8_t rate_hz,
                                                      const std::vector<ChannelSeries>& channels) {
  std::vector<std::uint8_t> out;
  out.push_back(rate_hz);
  out.push_back(static_cast<std::uint8_t>(channels.size()));
  for (const auto& ch : channels) {
    const std::vector<StoredSample>& kept = ch.samples;
    bool fractional = false;
    for (const auto& s : kept) {
      const double frac = s.timestamp_ms - std::trunc(s.timestamp_ms);
      fractional = fractional || !(frac == 0.0);
    }
    std::vector<std::uint8_t> block;
    block.push_back(fractional ? 1 : 0);
    write_varint(block, kept.size());
    std::uint64_t prev_bits = 0;
    std::int64_t prev_int = 0;
    for (const auto& s : kept) {
      if (fractional) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(s.timestamp_ms);
        write_varint(block, bits ^ prev_bits);
        prev_bits = bits;
      } else {
        const std::int64_t t = truncate_to<std::int64_t>(s.timestamp_ms);
        std::int64_t diff;
        if (__builtin_sub_overflow(t, prev_int, &diff)) return {};
        write_varint(block, zigzag_encode(diff));
        prev_int = t;
      }
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(round_to_f32(s.value));
      append_u32(block, bits);
    }
    out.push_back(ch.kind);
    write_varint(out, ch.name.size());
    out.insert(out.end(), ch.name.begin(), ch.name.end());
    write_varint(out, block.size());
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

namespace {
std::optional<std::vector<StoredSample>> decode_block(std::span<const std::uint8_t> block,
                                                      std::uint32_t rate) {
  if (block.size() < 2 || block[0] > 1) return std::nullopt;
  const bool fractional = block[0] == 1;
  ByteCursor c{block, 1};
  const auto k = read_varint(c);
  if (!k || *k < 1 || *k > kBlockMaxSamples || *k > block.size() / 5) return std::nullopt;
  std::vector<StoredSample> samples;
  samples.reserve(*k);
  std::uint64_t bits = 0;
  std::int64_t running = 0;
  for (std::uint64_t i = 0; i < *k; ++i) {
    double t;
    if (fractional) {
      const auto x = read_varint(c);
      if (!x) return std::nullopt;
      bits ^= *x;
      t = std::bit_cast<double>(bits);
    } else {
      const auto d = read_zigzag_varint(c);
      if (!d || __builtin_add_overflow(running, *d, &running)) return std::nullopt;
      t = static_cast<double>(running);
    }
    if (c.remaining() < 4) return std::nullopt;
    const float v = std::bit_cast<float>(load_u32(c.bytes.data() + c.pos));
    c.pos += 4;
    samples.push_back({t, static_cast<double>(v)});
  }
  if (c.remaining() != 0) return std::nullopt;
  if (!channel_samples_valid(samples)) return std::nullopt;
  if (*k > block_sample_limit(rate, samples)) return std::nullopt;
  return samples;
}
}  // namespace

std::optional<ChannelPayload> decode_channel_payload(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return std::nullopt;
  const std::uint32_t rate = payload[0];
  const std::uint32_t count = payload[1];
  if (!valid_rate(rate) || count < 1 || count > 5) return std::nullopt;
  ChannelPayload result;
  result.rate_hz = static_cast<std::uint8_t>(rate);
  result.complete = true;
  ByteCursor c{payload, 2};
  bool claimed[5] = {false, false, false, false, false};
  std::uint32_t read = 0;
  while (read < count && c.remaining() >= 2) {
    const std::uint8_t role = c.bytes[c.pos++];
    const auto name_len = read_varint(c);
    if (!name_len || !(c.remaining() > *name_len)) break;
    const std::string name(reinterpret_cast<const char*>(c.bytes.data() + c.pos),
                           static_cast<std::size_t>(*name_len));
    c.pos += static_cast<std::size_t>(*name_len);
    const auto block_len = read_varint(c);
    if (!block_len || *block_len > c.remaining()) break;
    const auto block = c.bytes.subspan(c.pos, static_cast<std::size_t>(*block_len));
    c.pos += static_cast<std::size_t>(*block_len);
    ++read;

    bool accepted = false;
    if (is_valid_utf8(name) && role <= 4 && !claimed[role]) {
      bool earns = false;
      for (const auto& r : find_role_channels(name))
        earns = earns || static_cast<std::uint8_t>(r.role) == role;
      if (earns) {
        claimed[role] = true;
        if (auto samples = decode_block(block, rate)) {
          result.channels.push_back({name, role, std::move(*samples)});
          accepted = true;
        }
      }
    }
    if (!accepted) result.complete = false;
  }
  if (read < count || c.remaining() != 0) result.complete = false;
  return result;
}

// ---- Container --------------------------------------------------------------

namespace {
std::optional<std::vector<std::uint8_t>> deflate_level6(const std::vector<std::uint8_t>& raw) {
  uLongf bound = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(bound);
  if (compress2(out.data(), &bound, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return std::nullopt;
  out.resize(bound);
  return out;
}

// Inflates one zlib stream, producing at most `limit` bytes of output (the
// caller asks for one byte more than it expects, to see an overlong stream).
std::optional<std::vector<std::uint8_t>> inflate_limited(std::span<const std::uint8_t> stored,
                                                         std::size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out(limit);
  zs.next_in = const_cast<Bytef*>(stored.data());
  zs.avail_in = static_cast<uInt>(stored.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(limit);
  int rc;
  do {
    rc = inflate(&zs, Z_NO_FLUSH);
  } while (rc == Z_OK && zs.avail_out > 0);
  const std::size_t produced = limit - zs.avail_out;
  inflateEnd(&zs);
  const bool limit_reached = rc == Z_OK && zs.avail_out == 0;
  if (rc != Z_STREAM_END && !limit_reached) return std::nullopt;
  out.resize(produced);
  return out;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> write_full_rate_container(
    const std::optional<std::vector<std::uint8_t>>& fix_payload,
    const std::optional<std::vector<std::uint8_t>>& channel_payload) {
  std::vector<std::pair<std::uint8_t, const std::vector<std::uint8_t>*>> sections;
  if (fix_payload)
    sections.emplace_back(static_cast<std::uint8_t>(FullRateSectionKind::Fixes), &*fix_payload);
  if (channel_payload)
    sections.emplace_back(static_cast<std::uint8_t>(FullRateSectionKind::Channels),
                          &*channel_payload);
  if (sections.empty()) return std::nullopt;
  std::uint64_t declared = 6;
  for (const auto& s : sections) declared += 10 + s.second->size();
  if (declared > kFullRateContainerMax) return std::nullopt;
  std::vector<std::uint8_t> out = {'T', 'C', 'F',
                                   'R', 2,   static_cast<std::uint8_t>(sections.size())};
  for (const auto& [kind, payload] : sections) {
    auto stored = deflate_level6(*payload);
    if (!stored) return std::nullopt;
    out.push_back(kind);
    out.push_back(kFullRateDeflateEncoding);
    append_u32(out, static_cast<std::uint32_t>(payload->size()));
    append_u32(out, static_cast<std::uint32_t>(stored->size()));
    out.insert(out.end(), stored->begin(), stored->end());
    if (out.size() > kFullRateContainerMax) return std::nullopt;
  }
  return out;
}

FullRateContents decode_full_rate_fixes(std::span<const std::uint8_t> bytes) {
  FullRateContents contents;
  const std::size_t length = bytes.size();
  if (length < 6 || length > kFullRateContainerMax) return {};
  if (std::memcmp(bytes.data(), "TCFR", 4) != 0) return {};
  const std::uint8_t version = bytes[4];
  const std::uint8_t count = bytes[5];
  if ((version != 1 && version != 2) || count > 2) return {};
  std::uint64_t declared = 6;
  contents.declared_raw_size = declared;
  std::size_t pos = 6;
  bool used[3] = {false, false, false};
  bool all_read = true;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::size_t remaining = length - pos;
    if (remaining < 10) {
      all_read = false;
      break;
    }
    const std::uint8_t kind = bytes[pos];
    const std::uint8_t encoding = bytes[pos + 1];
    const std::uint32_t raw_length = load_u32(bytes.data() + pos + 2);
    const std::uint32_t stored_length = load_u32(bytes.data() + pos + 6);
    if (stored_length > remaining - 10) {
      all_read = false;
      break;
    }
    declared += static_cast<std::uint64_t>(raw_length) + 10;
    if (declared > kFullRateContainerMax) {
      all_read = false;
      break;
    }
    contents.declared_raw_size = declared;
    const auto stored = bytes.subspan(pos + 10, stored_length);
    pos += 10 + stored_length;

    // A kind counts as taken only once a section of it passes these checks: a
    // refused section must not hide a later valid one of the same kind.
    const bool is_fixes = kind == static_cast<std::uint8_t>(FullRateSectionKind::Fixes);
    const bool is_channels = kind == static_cast<std::uint8_t>(FullRateSectionKind::Channels);
    const bool kind_ok = is_fixes || (is_channels && version == 2);
    if (!kind_ok || encoding != kFullRateDeflateEncoding || used[kind]) continue;
    used[kind] = true;
    auto raw = inflate_limited(stored, static_cast<std::size_t>(raw_length) + 1);
    if (!raw || raw->size() != raw_length) continue;
    if (is_fixes) {
      contents.fixes = decode_fix_payload(*raw);
      contents.has_fixes = contents.fixes.has_value();
    } else if (auto payload = decode_channel_payload(*raw)) {
      contents.channels = std::move(payload->channels);
      contents.channels_complete = payload->complete;
      contents.channel_rate_hz = payload->rate_hz;
    }
  }
  if (all_read && pos != length) return {};
  return contents;
}

// ---- Compaction -------------------------------------------------------------

std::vector<FullRateFixRecord> prepare_full_rate_fixes(
    const std::vector<FullRateFixRecord>& fixes) {
  std::vector<FullRateFixRecord> kept;
  for (auto f : fixes) {
    if (!is_usable_position(f.latitude, f.longitude)) continue;
    if (f.speed && !std::isfinite(*f.speed)) f.speed.reset();
    kept.push_back(f);
  }
  std::stable_sort(
      kept.begin(), kept.end(),
      [](const FullRateFixRecord& a, const FullRateFixRecord& b) { return a.time_ms < b.time_ms; });
  std::vector<FullRateFixRecord> out;
  for (const auto& f : kept)
    if (out.empty() || out.back().time_ms != f.time_ms) out.push_back(f);
  return out;
}

std::uint64_t coarse_stored_size(std::uint64_t n, const std::vector<StoredChannel>* channels) {
  return saturating_add<std::uint64_t>(coarse_stored_term(n, channels), 61);
}

std::optional<std::vector<std::uint8_t>> verify_round_trip(
    std::optional<std::vector<std::uint8_t>> container, bool check,
    const std::vector<FullRateFixRecord>* expected_fixes,
    const std::vector<ChannelSeries>& expected_channels, bool channel_payload_expected,
    std::uint32_t rate_hz) {
  if (!check || !container) return container;
  const auto contents = decode_full_rate_fixes(*container);
  if (contents.has_fixes != (expected_fixes != nullptr)) return std::nullopt;
  if (contents.channels_complete != !expected_channels.empty()) return std::nullopt;
  if (contents.channel_rate_hz) {
    if (!channel_payload_expected || *contents.channel_rate_hz != rate_hz) return std::nullopt;
  } else if (channel_payload_expected) {
    return std::nullopt;
  }
  if (contents.channels.size() != expected_channels.size()) return std::nullopt;
  if (!contents.fixes) {
    if (expected_fixes) return std::nullopt;
  } else {
    if (!expected_fixes || expected_fixes->size() != contents.fixes->size()) return std::nullopt;
    auto same = [](double a, double b) {
      return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    for (std::size_t i = 0; i < expected_fixes->size(); ++i) {
      const auto& e = (*expected_fixes)[i];
      const auto& d = (*contents.fixes)[i];
      if (e.time_ms != d.time_ms || !same(e.latitude, d.latitude) ||
          !same(e.longitude, d.longitude))
        return std::nullopt;
      if (e.speed.has_value() != d.speed.has_value()) return std::nullopt;
      if (e.speed && !same(*e.speed, *d.speed)) return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < expected_channels.size(); ++i) {
    const auto& e = expected_channels[i];
    const auto& d = contents.channels[i];
    if (e.kind != d.kind || e.name != d.name || e.samples.size() != d.samples.size())
      return std::nullopt;
    for (std::size_t j = 0; j < e.samples.size(); ++j) {
      if (!(e.samples[j].timestamp_ms == d.samples[j].timestamp_ms)) return std::nullopt;
      const double widened = static_cast<double>(round_to_f32(e.samples[j].value));
      if (std::bit_cast<std::uint64_t>(widened) != std::bit_cast<std::uint64_t>(d.samples[j].value))
        return std::nullopt;
    }
  }
  return container;
}

namespace {

double time_of_sample(const StoredSample& x) { return x.timestamp_ms; }

using SampleAt = std::span<const StoredSample>::iterator;

// The positions of a time-sorted series a reading at `t` is made from, given
// `at`, its first sample not before `t`: the sample at `t`, else the last
// before and the first after it, in ascending order. Walked by iterators, so
// that no position past either end is ever formed.
template <class Out>
void readings_from(std::span<const StoredSample> s, SampleAt at, double t, Out&& out) {
  const bool at_t = at != s.end() && at->timestamp_ms == t;
  if (!at_t && at != s.begin()) out(static_cast<std::size_t>(std::prev(at) - s.begin()));
  if (at != s.end()) out(static_cast<std::size_t>(at - s.begin()));
}

// The first sample of a time-sorted series not before `t`.
SampleAt first_not_before(std::span<const StoredSample> s, double t) {
  return std::partition_point(s.begin(), s.end(),
                              [t](const StoredSample& x) { return x.timestamp_ms < t; });
}

template <class Out>
void reading_positions(std::span<const StoredSample> s, double t, Out&& out) {
  readings_from(s, first_not_before(s, t), t, out);
}

bool holds_time(std::span<const StoredSample> s, double t) {
  const auto at = first_not_before(s, t);
  return at != s.end() && at->timestamp_ms == t;
}

// A role channel as the block keeps it, and whether the fixes must be
// sifted to the ones whose readings it keeps whole.
struct BlockChannel {
  ChannelSeries series;
  bool sift = false;
  // A sifting channel is made once the fixes it keeps whole are chosen
  // (finish_sifted_channel): the full samples kept so far, how many, and
  // the most it may keep.
  std::vector<bool> marks;
  std::uint64_t count = 0;
  std::uint64_t cap = 0;
};


// The channel's samples marked in `marks` (`count` of them), and evenly
// among the rest up to `cap`.
ChannelSeries filled_to_cap(const FullRateChannelItem& item, std::vector<bool>& marks,
                            std::uint64_t count, std::uint64_t cap) {
  if (count < cap) {
    const auto rest = unmarked_positions(marks);
    for (const auto j : evenly_spaced_indices(rest.size(), cap - count)) marks[rest[j]] = true;
  }
  ChannelSeries out{item.name, item.kind, {}};
  for (std::size_t i = 0; i < item.full_samples.size(); ++i)
    if (marks[i]) out.samples.push_back(item.full_samples[i]);
  return out;
}

// Calls `out` with the positions of `s` the fixes at `times` (ascending)
// read, in ascending order, each once.
template <class Out>
void readings_of(std::span<const StoredSample> s, std::span<const double> times, Out&& out) {
  SampleAt at = s.begin();
  std::size_t last = s.size();
  const auto once = [&](std::size_t p) {
    if (p != last) out(p);
    last = p;
  };
  for (const double t : times) {
    while (at != s.end() && at->timestamp_ms < t) ++at;
    readings_from(s, at, t, once);
  }
}

// The channel at `rate` as the block keeps it: the samples the stored form
// keeps, the first and the last, and the samples the laps' ends read; then,
// when the fixes come no faster than the rate, the samples every fix reads
// (the one at its time, else the two either side) whenever they fit the
// block's limit of two a step of the rate (fixes at half the rate, off the
// channel's clock, read two samples a step), else the sample nearest to each
// fix; else (fixes faster than the rate) none for the fixes, which are then
// sifted, within the rate's own cap. Then evenly among the rest up to the
// cap. None where the rate's own selection gives none and the fixes need no
// more than the stored form keeps, or its samples do not match.
std::optional<BlockChannel> select_block_channel(std::uint32_t rate, bool check,
                                                 const FullRateChannelItem& item,
                                                 std::span<const double> fix_times,
                                                 const LapReadings& laps) {
  auto base = select_full_rate_channel(rate, check, item);
  const auto& s = item.full_samples;
  const std::uint64_t cap = full_rate_sample_cap(rate, s);
  const std::uint64_t limit = block_sample_limit(rate, s);
  // Fixes no faster than the rate: at most one a step of it over their own span.
  const bool fixes_within_rate =
      !fix_times.empty() &&
      static_cast<double>(fix_times.size()) <=
          std::floor(rate * (fix_times.back() - fix_times.front()) / 1000.0) + 1.0;
  if (!base) {
    // The rate's own cap holds no more than the stored form keeps (a short
    // session): the readings of fixes no faster than the rate may still.
    const auto& a = item.stored_samples;
    const bool cap_short = std::min<std::uint64_t>(cap, s.size()) <= a.size();
    if (!cap_short || !fixes_within_rate || s.size() <= a.size())
      return std::nullopt;
    if (check && !std::all_of(a.begin(), a.end(), [&](const StoredSample& x) {
          return holds_time(s, x.timestamp_ms);
        }))
      return std::nullopt;
  }
  std::vector<bool> marks(s.size(), false);
  std::uint64_t count = 0;
  const auto mark = [&](std::size_t i) {
    if (!marks[i]) {
      marks[i] = true;
      ++count;
    }
  };
  // The rate's own selection, with no room for more: the fixes are sifted
  // to those it reads whole.
  const auto as_base = [&]() -> std::optional<BlockChannel> {
    if (!base) return std::nullopt;
    std::fill(marks.begin(), marks.end(), false);
    count = 0;
    for (const StoredSample& x : base->samples) reading_positions(s, x.timestamp_ms, mark);
    return BlockChannel{std::move(*base), true, std::move(marks), count, count};
  };
  mark(0);
  mark(s.size() - 1);
  for (const StoredSample& a : item.stored_samples)
    if (const auto p = nearest_sample_index(s, a.timestamp_ms)) mark(*p);
  for (const double t : laps.ends) reading_positions(s, t, mark);
  bool sift = !fix_times.empty();
  const std::vector<bool> before = marks;
  const std::uint64_t before_count = count;
  const std::uint64_t reads_limit = fixes_within_rate ? limit : cap;
  for (const double t : fix_times) {
    if (count > reads_limit) break;
    reading_positions(s, t, mark);
  }
  if (sift && count <= reads_limit) {
    sift = false;
  } else if (sift && fixes_within_rate) {
    // Not every fix's two readings fit (fixes at the rate itself, off the
    // channel's clock): the sample nearest to each fix, and the rest evenly.
    marks = before;
    count = before_count;
    for (const double t : fix_times)
      if (const auto p = nearest_sample_index(s, t)) mark(*p);
    sift = count > limit;
  }
  if (sift) {
    marks = before;
    count = before_count;
    if (count > cap) return as_base();
    // The readings where neighbouring laps meet, whole, when they fit: the
    // fixes there are sifted alike in both laps' blocks.
    for_each_within(s, time_of_sample, laps.whole, mark);
    if (count > cap) {
      marks = before;
      count = before_count;
    }
    return BlockChannel{{item.name, item.kind, {}}, true, std::move(marks), count, cap};
  }
  ChannelSeries out = filled_to_cap(item, marks, count, cap);
  if (out.samples.size() <= item.stored_samples.size() || out.samples.size() > limit)
    return as_base();
  return BlockChannel{std::move(out), false, {}, 0, 0};
}

// The fixes (positions into `fix_times`) a rate's sifting channels keep
// whole: the most, spread evenly over the session, whose readings every
// channel keeps within its cap beside what it keeps already; first of the
// fixes with a sample of their own in every channel (one reading each),
// then, when all of those fit, of the others. Chosen for all channels at
// once, so that one channel's samples are not kept for fixes another
// channel leaves out.
std::vector<std::uint64_t> fixes_kept_whole(std::span<const double> fix_times,
                                            std::span<const BlockChannel* const> channels,
                                            std::span<const FullRateChannelItem* const> items) {
  const auto fits = [&](const std::vector<std::uint64_t>& chosen) {
    std::vector<double> times;
    times.reserve(chosen.size());
    for (const auto i : chosen) times.push_back(fix_times[i]);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const BlockChannel& ch = *channels[c];
      std::uint64_t count = ch.count;
      readings_of(items[c]->full_samples, times, [&](std::size_t p) { count += ch.marks[p] ? 0 : 1; });
      if (count > ch.cap) return false;
    }
    return true;
  };
  // The most of `pool` (ascending), evenly spread, that fit beside `base`.
  const auto most_of = [&](const std::vector<std::uint64_t>& pool,
                           const std::vector<std::uint64_t>& base) {
    const auto with = [&](std::uint64_t k) {
      std::vector<std::uint64_t> picked;
      picked.reserve(k);
      for (const auto j : evenly_spaced_indices(pool.size(), k)) picked.push_back(pool[j]);
      std::vector<std::uint64_t> all(base.size() + picked.size());
      std::merge(base.begin(), base.end(), picked.begin(), picked.end(), all.begin());
      return all;
    };
    std::uint64_t lo = 0, hi = pool.size();
    if (fits(with(hi))) return with(hi);
    while (hi - lo > 1) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      (fits(with(mid)) ? lo : hi) = mid;
    }
    return with(lo);
  };
  std::vector<std::uint64_t> own, others;
  for (std::uint64_t i = 0; i < fix_times.size(); ++i) {
    const bool at_own = std::all_of(items.begin(), items.end(), [&](const FullRateChannelItem* item) {
      return holds_time(item->full_samples, fix_times[i]);
    });
    (at_own ? own : others).push_back(i);
  }
  std::vector<std::uint64_t> chosen = most_of(own, {});
  if (chosen.size() == own.size()) chosen = most_of(others, chosen);
  return chosen;
}

// A sifting channel made: the readings of the fixes it keeps whole, then
// evenly among the rest up to its cap.
ChannelSeries finish_sifted_channel(BlockChannel& ch, const FullRateChannelItem& item,
                                    std::span<const double> kept_times) {
  readings_of(item.full_samples, kept_times, [&](std::size_t p) {
    if (!ch.marks[p]) {
      ch.marks[p] = true;
      ++ch.count;
    }
  });
  return filled_to_cap(item, ch.marks, ch.count, ch.cap);
}

// The median of the intervals between consecutive fixes (the mean of the
// two middle ones for an even count); 0 for fewer than two fixes.
double median_interval_of(const std::vector<FullRateFixRecord>& fixes) {
  if (fixes.size() < 2) return 0.0;
  std::vector<double> intervals;
  intervals.reserve(fixes.size() - 1);
  for (std::size_t i = 1; i < fixes.size(); ++i)
    intervals.push_back(static_cast<double>(fixes[i].time_ms) -
                        static_cast<double>(fixes[i - 1].time_ms));
  return median_in_place(intervals);
}

// The fixes' times as the sifting reads them: the laps' readings index into
// this list, so the block and the compaction build it alike.
std::vector<double> fix_times_of(const std::vector<FullRateFixRecord>& fixes) {
  std::vector<double> times;
  times.reserve(fixes.size());
  for (const auto& f : fixes) times.push_back(static_cast<double>(f.time_ms));
  return times;
}

}  // namespace

std::vector<FullRateFixRecord> fixes_with_their_samples(
    const std::vector<FullRateFixRecord>& fixes,
    std::span<const FullRateChannelItem* const> sources,
    std::span<const ChannelSeries> selected) {
  std::vector<FullRateFixRecord> kept;
  kept.reserve(fixes.size());
  for (const FullRateFixRecord& f : fixes) {
    const auto t = static_cast<double>(f.time_ms);
    bool whole = true;
    for (std::size_t i = 0; whole && i < selected.size(); ++i) {
      const std::span<const StoredSample> kept_samples = selected[i].samples;
      const std::span<const StoredSample> full = sources[i]->full_samples;
      if (kept_samples.size() == full.size()) continue;
      reading_positions(full, t, [&](std::size_t p) {
        whole = whole && holds_time(kept_samples, time_of_sample(full[p]));
      });
    }
    if (whole) kept.push_back(f);
  }
  return kept;
}

FullRateBlock build_full_rate_block(const std::vector<FullRateFixRecord>& fixes, std::uint64_t d,
                                    const std::vector<FullRateChannelItem>& items, bool check,
                                    bool allowed, const LapReadings& laps, bool keep_speeds) {
  FullRateBlock out;
  const std::uint64_t n = fixes.size();
  const double median_interval = median_interval_of(fixes);
  // The block holds the fixes whenever the stored form leaves some out or
  // (`keep_speeds`) they carry speeds, which the stored form has no room
  // for, and when they come at 20 Hz or faster.
  const bool speeds =
      keep_speeds && std::any_of(fixes.begin(), fixes.end(),
                                 [](const FullRateFixRecord& f) { return f.speed.has_value(); });
  const bool wanted = allowed && n >= 2 && (d < n || speeds || median_interval <= 50.0);
  if (allowed && !wanted) out.no_fixes_why = n < 2 ? kBlockFewFixes : kBlockFixesStoredWhole;
  const std::vector<double> fix_times = wanted ? fix_times_of(fixes) : std::vector<double>{};
  const auto fix_payload_of = [&](const std::vector<FullRateFixRecord>& kept)
      -> std::optional<std::vector<std::uint8_t>> {
    if (kept.size() < 2) {
      out.no_fixes_why = kBlockFewFixes;
      return std::nullopt;
    }
    if (kept.size() > kFullRateMaxFixes) {
      out.no_fixes_why = kBlockTooManyFixes;
      return std::nullopt;
    }
    // Whether the payload fits the block is the container writer's to say.
    auto payload = encode_fix_payload(kept);
    if (!payload) out.no_fixes_why = kBlockFixesTooLarge;
    return payload;
  };

  std::optional<std::vector<std::uint8_t>> channels_only;
  std::vector<ChannelSeries> channels_only_selected;
  std::uint32_t channels_only_rate = 0;
  for (std::uint32_t rate : {50u, 25u, 20u, 10u}) {
    std::vector<ChannelSeries> selected;
    std::vector<const FullRateChannelItem*> sifting;
    std::vector<ChannelSeries> sifting_selected;
    {
      std::vector<BlockChannel> chosen;
      std::vector<const FullRateChannelItem*> sources;
      for (const auto& item : items) {
        if (auto sel = select_block_channel(rate, check, item, fix_times, laps)) {
          chosen.push_back(std::move(*sel));
          sources.push_back(&item);
        }
      }
      std::vector<const BlockChannel*> sifted;
      for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (!chosen[i].sift) continue;
        sifted.push_back(&chosen[i]);
        sifting.push_back(sources[i]);
      }
      std::vector<double> kept_times;
      if (!sifted.empty())
        for (const auto i : fixes_kept_whole(fix_times, sifted, sifting))
          kept_times.push_back(fix_times[i]);
      for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i].sift) {
          selected.push_back(finish_sifted_channel(chosen[i], *sources[i], kept_times));
          sifting_selected.push_back(selected.back());
        } else {
          selected.push_back(std::move(chosen[i].series));
        }
      }
    }
    if (selected.empty()) continue;
    // Fixes at 50 Hz or slower are kept whole: a rate whose channels would
    // sift them gives way to the next, and at last to the fixes alone.
    if (wanted && !sifting.empty() && median_interval >= 20.0) {
      if (!channels_only) {
        channels_only = write_full_rate_container(
            std::nullopt, channel_payload_as_selected(static_cast<std::uint8_t>(rate), selected));
        if (channels_only) {
          channels_only_selected = std::move(selected);
          channels_only_rate = rate;
        }
      }
      continue;
    }
    // A point of the reopened lap reads its speed and G where its fix lies:
    // fixes faster than the channels' rate keep only the times whose readings
    // the channels keep whole.
    std::vector<FullRateFixRecord> kept;
    std::optional<std::vector<std::uint8_t>> fix_payload;
    if (wanted) {
      kept = sifting.empty() ? fixes : fixes_with_their_samples(fixes, sifting, sifting_selected);
      fix_payload = fix_payload_of(kept);
    }
    auto payload = channel_payload_as_selected(static_cast<std::uint8_t>(rate), selected);
    if (fix_payload) {
      if (auto container = write_full_rate_container(fix_payload, payload)) {
        out.fixes_kept = kept.size();
        out.rate_hz = rate;
        out.channels = selected;
        out.container = verify_round_trip(std::move(container), check, &kept, selected, true, rate);
        out.failed_its_check = !out.container;
        return out;
      }
      out.no_fixes_why = kBlockFixesTooLarge;
    }
    if (!channels_only) {
      channels_only = write_full_rate_container(std::nullopt, payload);
      if (channels_only) {
        channels_only_selected = std::move(selected);
        channels_only_rate = rate;
      }
    }
  }
  // No rate holds the channels beside the fixes: the fixes alone, when they
  // fit, else the channels alone.
  if (wanted) {
    if (auto payload = fix_payload_of(fixes)) {
      if (auto container = write_full_rate_container(payload, std::nullopt)) {
        out.fixes_kept = n;
        out.container = verify_round_trip(std::move(container), check, &fixes, {}, false, 0);
        out.failed_its_check = !out.container;
        return out;
      }
      out.no_fixes_why = kBlockFixesTooLarge;
    }
  }
  if (channels_only) {
    out.rate_hz = channels_only_rate;
    out.channels = channels_only_selected;
    out.container = verify_round_trip(std::move(channels_only), check, nullptr,
                                      channels_only_selected, true, channels_only_rate);
    out.failed_its_check = !out.container;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_full_rate_fixes(
    const std::vector<FullRateFixRecord>& fixes, std::uint64_t d,
    const std::vector<FullRateChannelItem>& items, bool check, bool allowed) {
  return build_full_rate_block(fixes, d, items, check, allowed, LapReadings{}, false).container;
}

std::string compaction_refused_text(std::uint64_t inputs) {
  return "Session too large to compact: " + std::to_string(inputs) +
         " fixes and channel samples, more than the limit of " +
         std::to_string(kCompactionMaxInputs);
}

namespace {

std::optional<std::string> past_compaction_bound(const std::vector<FullRateFixRecord>& fixes,
                                                 const std::vector<StoredChannel>& channels) {
  std::uint64_t inputs = fixes.size();
  for (const StoredChannel& c : channels) inputs += c.samples.size();
  if (inputs > kCompactionMaxInputs) return compaction_refused_text(inputs);
  return std::nullopt;
}

// What a block is made from: the usable fixes, one a time, and the channels
// with their role channels in time order.
struct BlockInputs {
  std::vector<FullRateFixRecord> fixes;
  std::vector<StoredChannel> channels;
};

// The session's fixes and channels as a block takes them, saying what that
// leaves out.
BlockInputs block_inputs(const std::vector<FullRateFixRecord>& fixes,
                         const std::vector<StoredChannel>& channels,
                         std::vector<std::string>& warnings) {
  BlockInputs out{prepare_full_rate_fixes(fixes), {}};
  const auto positioned = static_cast<std::uint64_t>(
      std::count_if(fixes.begin(), fixes.end(), [](const FullRateFixRecord& f) {
        return is_usable_position(f.latitude, f.longitude);
      }));
  if (positioned < fixes.size())
    warnings.push_back(fixes_without_position_text(fixes.size() - positioned, fixes.size()));
  if (out.fixes.size() < positioned)
    warnings.push_back(fixes_repeating_a_time_text(positioned - out.fixes.size(), fixes.size()));
  out.channels = ordered_role_channels(channels, warnings);
  return out;
}

// What `block` leaves out of the `usable` fixes and the role channels
// `items` it was made from, beside the `stored_fixes` the stored form keeps.
// `fixes_why` says why it holds no fixes where that was decided before it
// was made; `channel_why[i]`, when given, why it leaves out items[i] (else
// its bytes).
void say_what_the_block_leaves_out(const FullRateBlock& block,
                                   std::span<const FullRateFixRecord> usable_fixes,
                                   std::uint64_t stored_fixes, std::string_view fixes_why,
                                   std::span<const FullRateChannelItem> items,
                                   std::span<const std::string_view> channel_why,
                                   std::vector<std::string>& warnings) {
  // A block its read-back check dropped holds nothing it was made with.
  const bool fixes_failed = block.failed_its_check && block.fixes_kept > 0;
  const bool channels_failed = block.failed_its_check && !block.channels.empty();
  const std::uint64_t kept_fixes = fixes_failed ? 0 : block.fixes_kept;
  const std::uint64_t usable = usable_fixes.size();
  if (kept_fixes > 0 && kept_fixes < usable)
    warnings.push_back(block_sifted_fixes_text(usable - kept_fixes, usable, block.rate_hz));
  if (kept_fixes == 0) {
    const std::string_view why = fixes_failed                 ? kBlockFailedItsCheck
                                 : !block.no_fixes_why.empty() ? block.no_fixes_why
                                 : !fixes_why.empty()          ? fixes_why
                                                               : kBlockFixesTooLarge;
    // The stored form keeps no speeds: where it keeps every fix, only the
    // fixes' speeds are lost with the block's.
    const auto speeds = static_cast<std::uint64_t>(
        std::count_if(usable_fixes.begin(), usable_fixes.end(),
                      [](const FullRateFixRecord& f) { return f.speed.has_value(); }));
    if (stored_fixes < usable)
      warnings.push_back(block_without_fixes_text(usable, stored_fixes, why));
    else if (speeds > 0)
      warnings.push_back(block_without_speeds_text(speeds, usable, why));
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const FullRateChannelItem& item = items[i];
    const auto kept = std::find_if(block.channels.begin(), block.channels.end(),
                                   [&](const ChannelSeries& c) { return c.name == item.name; });
    if (!channels_failed && kept != block.channels.end()) {
      if (kept->samples.size() < item.full_samples.size())
        warnings.push_back(block_samples_text(item.name, kept->samples.size(),
                                              item.full_samples.size(), block.rate_hz));
    } else if (item.stored_samples.size() < item.full_samples.size()) {
      const std::string_view why = channels_failed          ? kBlockFailedItsCheck
                                   : i < channel_why.size() ? channel_why[i]
                                                            : kBlockChannelsTooLarge;
      warnings.push_back(block_channel_left_out_text(item.name, item.stored_samples.size(),
                                                     item.full_samples.size(), why));
    }
  }
}

}  // namespace

std::expected<CompactedSession, std::string> compact_stored_session(const FullRateSource& source) {
  if (auto refused = past_compaction_bound(source.fixes, source.channels))
    return std::unexpected(std::move(*refused));

  CompactedSession out;
  const BlockInputs inputs = block_inputs(source.fixes, source.channels, out.warnings);
  const std::vector<FullRateFixRecord>& fixes = inputs.fixes;
  const std::vector<StoredChannel>& channels = inputs.channels;
  for (const StoredChannel& c : channels) {
    const auto finite = std::count_if(c.samples.begin(), c.samples.end(), [](const StoredSample& x) {
      return std::isfinite(x.timestamp_ms) && std::isfinite(x.value);
    });
    if (static_cast<std::size_t>(finite) < c.samples.size())
      out.warnings.push_back(samples_not_finite_text(c.name, c.samples.size() - finite, c.samples.size()));
  }
  std::vector<StoredFixRow> rows;
  rows.reserve(fixes.size());
  for (const auto& f : fixes)
    rows.push_back({f.latitude, f.longitude, static_cast<double>(f.time_ms)});
  ThinBudget budget;
  budget.independent_channel_times = source.independent_channel_times;
  ThinResult thin = thin_session_to_budget(rows, &channels, budget, source.lap_ends_ms);
  const ChannelList list{&channels, source.independent_channel_times};
  std::vector<FullRateChannelItem> items;
  for (const auto& role : find_role_channels_in_session(channels)) {
    const auto kind = static_cast<std::uint8_t>(role.role);
    auto series = find_channel_series(list, role.name, kind);
    if (!series) continue;
    FullRateChannelItem item{role.name, kind, std::move(series->samples), {}};
    if (thin.channels) {
      for (const auto& c : *thin.channels) {
        if (c.name == role.name) {
          item.stored_samples = c.samples;
          break;
        }
      }
    }
    items.push_back(std::move(item));
  }
  const LapReadings laps = lap_readings_of(fix_times_of(fixes), source.lap_ends_ms);
  FullRateBlock block =
      build_full_rate_block(fixes, thin.fixes.size(), items, false, true, laps, true);

  // What neither the stored form nor the block keeps.
  say_what_the_block_leaves_out(block, fixes, thin.fixes.size(), {}, items, {},
                                out.warnings);
  if (!thin.channels && !channels.empty())
    out.warnings.push_back(thinned_channels_dropped_text(channels.size()));

  out.full_rate_fixes = std::move(block.container);
  out.stored.fixes = std::move(thin.fixes);
  if (thin.channels) out.stored.channels = std::move(*thin.channels);
  out.stored.independent_channel_times = source.independent_channel_times;
  out.thinned = thin.thinned;
  return out;
}

std::optional<std::vector<std::uint8_t>> full_rate_fixes_for_session(const FullRateSource& source) {
  auto compacted = compact_stored_session(source);
  if (!compacted) return std::nullopt;
  return std::move(compacted->full_rate_fixes);
}

namespace {

// What a stored record may hold, as the stored form is made: its fixes, a
// channel's samples and its coarse size within the thinning's own budget.
constexpr ThinBudget kStoredFormBudget{};
constexpr std::uint64_t kStoredRecordMaxFixes = kStoredFormBudget.fix_cap;
constexpr std::uint64_t kStoredRecordMaxChannels = 500000;
constexpr std::uint64_t kStoredRecordMaxNameBytes = 500000;
constexpr std::uint64_t kStoredRecordMaxSamples = 500000;
constexpr std::uint64_t kStoredChannelMaxSamples = kStoredFormBudget.role_fix_cap;
constexpr std::uint64_t kStoredRecordMaxCoarseSize = kStoredFormBudget.max_bytes;

// The shortest text that reads back as `ms`.
std::string ms_text(double ms) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, ms).ptr;
  return std::string(text, end);
}

// Why the stored record cannot be the stored form of a session, the first
// check it fails; none when it passes them all.
std::optional<std::string> stored_record_refusal(const StoredSessionRecord& stored) {
  if (stored.fixes.size() > kStoredRecordMaxFixes)
    return cat("the stored record holds ", stored.fixes.size(), " fixes; at most ",
               kStoredRecordMaxFixes);
  if (stored.channels.size() > kStoredRecordMaxChannels)
    return cat("the stored record holds ", stored.channels.size(), " channels; at most ",
               kStoredRecordMaxChannels);
  for (std::size_t i = 0; i < stored.fixes.size(); ++i) {
    const ThinnedFix& f = stored.fixes[i];
    if (!(std::abs(f.timestamp_ms) <= kMaxExactTimeMs) || std::trunc(f.timestamp_ms) != f.timestamp_ms)
      return cat("stored fix ", i, ": its time ", ms_text(f.timestamp_ms),
                 " ms is not a whole number of ms within 2^53");
    if (!is_usable_position(f.latitude, f.longitude))
      return cat("stored fix ", i,
                 ": no usable position (latitude and longitude finite, within range, not both 0)");
    if (i > 0 && f.timestamp_ms < stored.fixes[i - 1].timestamp_ms)
      return cat("stored fix ", i, ": its time ", ms_text(f.timestamp_ms),
                 " ms goes back from ", ms_text(stored.fixes[i - 1].timestamp_ms), " ms");
  }
  std::uint64_t name_bytes = 0, samples = 0;
  // The first channel of each name, for a check linear in the channels.
  // Channels are named by position: a name may run to 500,000 bytes.
  std::unordered_map<std::string_view, std::size_t> first_of_name;
  for (std::size_t i = 0; i < stored.channels.size(); ++i) {
    const StoredChannel& c = stored.channels[i];
    name_bytes += c.name.size();
    samples += c.samples.size();
    if (name_bytes > kStoredRecordMaxNameBytes)
      return cat("the stored record's channel names come to ", name_bytes,
                 " bytes by stored channel ", i, "; at most ", kStoredRecordMaxNameBytes);
    if (samples > kStoredRecordMaxSamples)
      return cat("the stored record's channels hold ", samples, " samples by stored channel ", i,
                 "; at most ", kStoredRecordMaxSamples);
    if (c.samples.size() > kStoredChannelMaxSamples)
      return cat("stored channel ", i, " holds ", c.samples.size(), " samples; at most ",
                 kStoredChannelMaxSamples);
    if (const auto [first, added] = first_of_name.try_emplace(c.name, i); !added)
      return cat("stored channel ", i, " bears the name of stored channel ", first->second);
    for (std::size_t j = 0; j < c.samples.size(); ++j) {
      const StoredSample& x = c.samples[j];
      if (!(std::abs(x.timestamp_ms) <= kMaxExactTimeMs) || !std::isfinite(x.value))
        return cat("stored channel ", i, ", sample ", j,
                   ": its time is not within 2^53 ms, or its value is not finite");
      if (j > 0 && x.timestamp_ms < c.samples[j - 1].timestamp_ms)
        return cat("stored channel ", i, ", sample ", j, ": its time ", ms_text(x.timestamp_ms),
                   " ms goes back from ", ms_text(c.samples[j - 1].timestamp_ms), " ms");
    }
  }
  const std::uint64_t size = coarse_stored_size(
      stored.fixes.size(), stored.channels.empty() ? nullptr : &stored.channels);
  if (size > kStoredRecordMaxCoarseSize)
    return cat("the stored record comes to about ", size, " bytes; at most ",
               kStoredRecordMaxCoarseSize);
  if (const double start = earliest_fix_time(stored); start != 0.0)
    return cat("the stored record starts at ", ms_text(start), " ms, not at 0");
  return std::nullopt;
}

// The stored fixes are among the full-rate ones: walking both in time
// order, each stored fix meets a full-rate fix of its whole-ms time and
// position (two stored fixes may meet the same one).
bool stored_fixes_among(const std::vector<ThinnedFix>& stored,
                        const std::vector<FullRateFixRecord>& full) {
  if (full.size() < stored.size()) return false;
  std::size_t j = 0;
  for (const ThinnedFix& s : stored) {
    const auto t = static_cast<std::int64_t>(std::trunc(s.timestamp_ms));
    while (j < full.size() && full[j].time_ms < t) ++j;
    if (j == full.size() || full[j].time_ms != t || full[j].latitude != s.latitude ||
        full[j].longitude != s.longitude)
      return false;
  }
  return true;
}

}  // namespace

std::expected<StoredRecordBlock, std::string> block_for_stored_record(
    const std::vector<FullRateFixRecord>& fixes, const std::vector<StoredChannel>& channels,
    const StoredSessionRecord& stored) {
  if (auto refused = past_compaction_bound(fixes, channels))
    return std::unexpected(std::move(*refused));
  if (auto refused = stored_record_refusal(stored)) return std::unexpected(std::move(*refused));

  StoredRecordBlock out;
  const BlockInputs inputs = block_inputs(fixes, channels, out.warnings);
  const ChannelList list{&inputs.channels, stored.independent_channel_times};
  std::vector<FullRateChannelItem> items;
  std::vector<std::string_view> channel_why;
  for (const auto& role : find_role_channels_in_stored(stored.channels)) {
    const auto kind = static_cast<std::uint8_t>(role.role);
    // Roles were found among the stored channels: one bears the name.
    const auto in_stored = std::find_if(stored.channels.begin(), stored.channels.end(),
                                        [&](const StoredChannel& c) { return c.name == role.name; });
    auto series = find_unique_channel_series(list, role.name, kind);
    if (!series) {
      // None given by the name: there was nothing to leave out.
      const auto named = [&](const StoredChannel& c) { return c.name == role.name; };
      const auto given = std::find_if(inputs.channels.begin(), inputs.channels.end(), named);
      if (given == inputs.channels.end()) continue;
      const bool repeated = std::count_if(inputs.channels.begin(), inputs.channels.end(), named) > 1;
      out.warnings.push_back(block_channel_left_out_text(
          role.name, in_stored->samples.size(), given->samples.size(),
          repeated ? kBlockChannelNameRepeated : kBlockChannelSamplesUnusable));
      continue;
    }
    FullRateChannelItem item{role.name, kind, std::move(series->samples), in_stored->samples};
    channel_why.push_back(anchors_occur_in(item.stored_samples, item.full_samples)
                              ? kBlockChannelsTooLarge
                              : kBlockStoredSamplesNotGiven);
    items.push_back(std::move(item));
  }

  const bool allowed = stored_fixes_among(stored.fixes, inputs.fixes);
  FullRateBlock block = build_full_rate_block(inputs.fixes, stored.fixes.size(), items, true,
                                              allowed, LapReadings{}, false);
  say_what_the_block_leaves_out(block, inputs.fixes, stored.fixes.size(),
                                allowed ? std::string_view{} : kBlockStoredFixesNotGiven, items,
                                channel_why, out.warnings);
  out.full_rate_fixes = std::move(block.container);
  return out;
}

std::optional<std::vector<std::uint8_t>> full_rate_fixes_for_stored_record(
    const std::vector<FullRateFixRecord>& fixes, const std::vector<StoredChannel>& channels,
    const StoredSessionRecord& stored) {
  auto block = block_for_stored_record(fixes, channels, stored);
  if (!block) return std::nullopt;
  return std::move(block->full_rate_fixes);
}

}  // namespace telemetry
