/*
 * Decodes binary sample records into a sample store, either from a whole recording or from a
 * sliding window of it. read_wire is the driver: it steps the reader's position, jumps over
 * sections the probe confirms, and hands each "(" to the decoder its next byte selects. Fragments
 * are gathered per kind and id until the last piece arrives, then rebuilt into an ordinary record
 * and passed to the same decoders, so they share the last-accepted times and the sample budget. A
 * refused sample or fragment sets limit_reached, which ends the walk with an error. Because
 * position, pending fragments and times live in the reader, a pass can continue over successive
 * windows.
 */
#include "parsers/xrk/wire.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace telemetry::xrk {

namespace {

// Spacing of a run's samples in whole milliseconds, rounded down: 20000 us gives 20, 500 us gives
// 0 and is raised to 1. It must never be 0, because decode_multi_sample divides by it.
std::uint64_t run_step(const ChannelDefinition& d) {
  const std::uint64_t step = d.sample_period_us / 1000;
  return step < 1 ? 1 : step;
}

}  // namespace

std::optional<ProbedSection> probe_section_in_buffer(const void* context, std::uint64_t position) {
  const auto& buffer = *static_cast<const SectionBuffer*>(context);
  // Checked before the position is narrowed to size_t, so a 64-bit position past the buffer cannot
  // wrap to a valid one.
  if (position > buffer.size()) return std::nullopt;
  const auto s = read_section_header(buffer, static_cast<std::size_t>(position));
  if (!s) return std::nullopt;
  return ProbedSection{s->tag.code(), s->total};
}

// Resolves each group once, so that decoding a record needs no lookup per member. The stored
// pointers lead into definitions_, the member and not the moved-from argument, so that map must
// not change while the groups are in use.
WireReader::WireReader(DefinitionMap definitions, GroupMap groups, SampleStore::Mode mode)
    : definitions_(std::move(definitions)), groups_(std::move(groups)), store_(mode) {
  resolved_groups_.reserve(groups_.size());
  for (const auto& [id, members] : groups_) {
    ResolvedGroup g;
    g.members.reserve(members.size());
    // Members without a definition take no bytes, and members of width 0 can
    // never give a sample: neither is walked, so a record's walk never costs
    // more than its own bytes.
    for (std::uint16_t m : members) {
      const ChannelDefinition* d = definition(m);
      if (d == nullptr || d->value_width == 0) continue;
      g.members.push_back(d);
      // The width covers the kept members alone: widths 2 and 4 with an undefined member between
      // them give 6, and the decoder then expects a record of 9 + 6 = 15 bytes.
      g.width += d->value_width;
    }
    resolved_groups_.emplace(id, std::move(g));
  }
}

// A quick search that runs none of the decoders, so it applies no time order and skips no
// sections. Its counts are estimates and may differ from what read_wire stores.
void WireReader::expect_group_records(Bytes data) {
  expected_records_.clear();
  if (resolved_groups_.empty() || definitions_.empty()) return;
  const std::size_t n = data.size();
  std::unordered_map<std::uint16_t, std::uint64_t> by_channel;
  std::size_t from = 0;
  while (true) {
    // The match starts at the ")" before a record, so offsets here are one higher than in the
    // decoders: the kind is at at + 2, the time at at + 3, the id at at + 7.
    const std::size_t at = find_bytes(data, from, n, ")(");
    if (at + 9 > n) break;
    from = at + 2;
    if (data[at + 2] == 'G') {
      const ResolvedGroup* g = group(load_u16(data.data() + at + 7));
      const std::uint64_t close = at + 9 + (g == nullptr ? 0 : g->width);
      if (g != nullptr && close < n && data[close] == ')') {
        ++expected_records_[load_u16(data.data() + at + 7)];
        // Resumes on the closing ")" itself, not after it, since that byte may be the first half
        // of the next ")(".
        from = static_cast<std::size_t>(close);
      }
    } else if (data[at + 2] == 'M' && at + 11 <= n) {
      // A run of samples of one channel: "(M", time, index, count, values, ")".
      const std::uint16_t index = load_u16(data.data() + at + 7);
      const ChannelDefinition* d = definition(index);
      if (d == nullptr || d->value_width == 0 ||
          !decoder_gives_values(d->decoder_type, is_gear_name(d->long_name)))
        continue;
      const std::uint64_t count = load_u16(data.data() + at + 9);
      const std::uint64_t close = at + 11 + count * d->value_width;
      if (close < n && data[close] == ')') {
        by_channel[index] += count;
        from = static_cast<std::size_t>(close);
      }
    }
  }
  // Room for no more samples than the store may hold.
  for (const auto& [id, records] : expected_records_)
    for (const ChannelDefinition* d : group(id)->members)
      if (decoder_gives_values(d->decoder_type, is_gear_name(d->long_name)))
        by_channel[d->index] += records;
  // Sorted by channel index so that the shared room is handed out in a fixed order rather than in
  // hash order. With a limit of 100 and counts of 70 and 50, the first channel gets 70 and the
  // second 30.
  std::vector<std::pair<std::uint16_t, std::uint64_t>> counts(by_channel.begin(), by_channel.end());
  std::sort(counts.begin(), counts.end());
  std::uint64_t room = kMaxWireSamples;
  for (auto& [index, samples] : counts) {
    samples = std::min(samples, room);
    room -= samples;
  }
  store_.reserve(counts);
}

// Layout from p: "(G", a 4-byte time, a 2-byte id, the values from p + 8, then ")". With a group
// width of 6 the record is 15 bytes and the ")" must be at p + 14.
std::optional<std::uint64_t> WireReader::decode_group_sample(const std::uint8_t* data,
                                                             std::size_t size, std::size_t p) {
  if (p + 9 > size || groups_.empty()) return std::nullopt;
  const std::uint16_t id = load_u16(data + p + 6);
  const ResolvedGroup* g = group(id);
  if (g == nullptr) return std::nullopt;
  const std::uint64_t length = 9 + g->width;
  // The length is compared with the bytes left before the closing byte is read; the order of the
  // two tests keeps that read inside the data.
  if (length > size - p || data[p + 8 + g->width] != ')') return std::nullopt;
  const std::int32_t t = load_i32(data + p + 2);
  // A repeated or older record still returns its length, so the walk steps over it whole instead
  // of searching its values for records. The fallback of -1 lets time 0 through and drops negative
  // times.
  if (t <= group_last_.get(id, -1)) return length;
  group_last_.set(id, t);
  if (definitions_.empty()) return length;
  std::size_t offset = p + 8;
  for (const ChannelDefinition* d : g->members) {
    // A refused sample does not end the loop; the flag is acted on by read_wire before it examines
    // another record.
    if (!store_.add_sample(*d, t, Bytes(data + offset, d->value_width))) limit_reached = true;
    offset += d->value_width;
  }
  return length;
}

std::pair<std::uint64_t, int> WireReader::decode_single_sample(const std::uint8_t* data,
                                                               std::size_t size, std::size_t p) {
  if (p + 9 > size || definitions_.empty()) return {0, 2};
  const std::uint16_t index = load_u16(data + p + 6);
  const ChannelDefinition* d = definition(index);
  if (d == nullptr) return {0, 2};
  const std::uint64_t w = d->value_width;
  const std::uint64_t length = 9 + w;
  if (length > size - p || data[p + 8 + w] != ')') return {0, 2};
  const std::int32_t t = load_i32(data + p + 2);
  // Single samples have their own last times, apart from those of runs and groups, so a run of the
  // same channel does not make a single sample too old.
  if (t <= single_last_.get(index, -1)) return {length, store_.has_samples(index) ? 1 : 0};
  single_last_.set(index, t);
  if (!store_.add_sample(*d, t, Bytes(data + p + 8, w))) limit_reached = true;
  return {length, 0};
}

std::pair<std::uint64_t, int> WireReader::decode_multi_sample(const std::uint8_t* data,
                                                              std::size_t size, std::size_t p) {
  if (p + 11 > size || definitions_.empty()) return {0, 2};
  const std::uint16_t index = load_u16(data + p + 6);
  const ChannelDefinition* d = definition(index);
  if (d == nullptr || d->value_width == 0) return {0, 2};
  const std::uint64_t w = d->value_width;
  const std::uint64_t n = load_u16(data + p + 8);
  // Two count bytes more than a single sample: 3 values of width 2 make 11 + 6 = 17 bytes, with
  // the ")" at p + 16.
  const std::uint64_t length = 11 + n * w;
  if (length > size - p || data[p + 10 + n * w] != ')') return {0, 2};
  const std::int64_t t = load_u32(data + p + 2);
  const std::int64_t last = multi_last_.get(index, -1);
  const std::int64_t step = static_cast<std::int64_t>(run_step(*d));
  // First sample later than the last accepted time, so an overlapping run is stored from there on.
  // With t = 100, step 10 and last = 125, k0 is 25 / 10 + 1 = 3, and the sample at 130 is the
  // first one kept.
  const std::uint64_t k0 = t > last ? 0 : static_cast<std::uint64_t>((last - t) / step + 1);
  // Also catches a run with a count of 0, which would otherwise make n - 1 wrap around below.
  if (k0 >= n) return {length, store_.has_samples(index) ? 1 : 0};
  const std::int64_t final_time = t + static_cast<std::int64_t>(n - 1) * step;
  // A run ending past the largest signed 32-bit time is consumed but none of its samples are
  // stored, and the last time stays as it was, so later runs are still accepted.
  if (final_time > 2'147'483'647) return {length, 0};
  multi_last_.set(index, final_time);
  for (std::uint64_t k = k0; k < n; ++k) {
    if (!store_.add_sample(*d, t + static_cast<std::int64_t>(k) * step,
                           Bytes(data + p + 10 + k * w, w)))
      limit_reached = true;
  }
  return {length, 0};
}

std::optional<std::vector<std::uint8_t>> decode_fragment_payload(std::uint8_t kind,
                                                                 std::uint16_t id, Bytes message,
                                                                 const DefinitionMap& definitions) {
  const std::size_t L = message.size();
  if (L < 4) return std::nullopt;
  std::vector<std::uint8_t> out;
  auto put_u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // The message starts with the 4 time bytes; the id, known from the fragment header, is inserted
  // after them. Together with "(", the kind letter and ")" that adds 5 bytes.
  if (kind == 0 || kind == 2) {
    out.reserve(L + 5);
    out.push_back('(');
    out.push_back(kind == 0 ? 'S' : 'G');
    out.insert(out.end(), message.begin(), message.begin() + 4);
    put_u16(id);
    out.insert(out.end(), message.begin() + 4, message.end());
    out.push_back(')');
    return out;
  }
  if (kind != 1) return std::nullopt;
  const auto it = definitions.find(id);
  if (it == definitions.end() || it->second.value_width == 0) return std::nullopt;
  const std::size_t w = it->second.value_width;
  const std::size_t body = L - 4;
  // The body must be a whole number of values, at least one, and their number must fit the
  // record's 16-bit count.
  if (body < w || body % w != 0 || body / w > 65535) return std::nullopt;
  out.reserve(L + 7);
  out.push_back('(');
  out.push_back('M');
  out.insert(out.end(), message.begin(), message.begin() + 4);
  put_u16(id);
  put_u16(static_cast<std::uint16_t>(body / w));
  // The message's first value goes to the end of the run: A B C is written as B C A, so A receives
  // the latest time.
  out.insert(out.end(), message.begin() + 4 + w, message.end());
  out.insert(out.end(), message.begin() + 4, message.begin() + 4 + w);
  out.push_back(')');
  return out;
}

std::optional<std::uint64_t> WireReader::decode_fragment(const std::uint8_t* data, std::size_t size,
                                                         std::size_t p) {
  const bool counted = data[p + 1] == 'c';
  std::size_t n = 0;
  std::uint64_t length = 0;
  if (counted) {
    if (p + 7 > size) return std::nullopt;
    n = data[p + 6];
    // At most 8 payload bytes, the size of FragmentPiece::bytes, which the memcpy below relies on.
    if (n < 1 || n > 8 || p + 7 + n >= size || data[p + 7 + n] != ')') return std::nullopt;
    length = n + 8;
  } else {
    if (p + 6 > size) return std::nullopt;
    // This form has no length byte, so the first ")" after the header ends the payload. Stopping
    // at p + 15 allows that ")" no later than p + 14, which keeps the payload within 8 bytes.
    const std::size_t stop = std::min(size, p + 15);
    std::size_t j = p + 6;
    while (j < stop && data[j] != ')') ++j;
    if (j >= stop) return std::nullopt;
    n = j - (p + 6);
    if (n < 1) return std::nullopt;
    length = n + 7;
  }
  // From the low end: 10 bits of sequence number, 1 bit marking the last piece, 9 bits of id, 4
  // bits of kind. For example 0x101C02 is kind 1, id 3, last piece, sequence 2.
  const std::uint32_t header = load_u32(data + p + 2);
  const std::uint8_t kind = static_cast<std::uint8_t>((header >> 20) & 0xF);
  if (kind >= 4) return std::nullopt;
  const std::uint16_t id = static_cast<std::uint16_t>((header >> 11) & 0x1FF);
  const std::uint16_t seq = static_cast<std::uint16_t>(header & 0x3FF);
  const bool last = (header >> 10) & 1;
  const std::uint32_t key = (static_cast<std::uint32_t>(kind) << 16) | id;
  const std::uint8_t* payload = data + p + (counted ? 7 : 6);

  // Sequence 0 begins a new message, so pieces left from an unfinished one with the same kind and
  // id are dropped and given back to the budget.
  if (seq == 0) {
    const auto it = fragments_.find(key);
    if (it != fragments_.end()) {
      fragment_count -= std::min<std::uint64_t>(fragment_count, it->second.size());
      fragments_.erase(it);
    }
  }
  auto& pending = fragments_[key];
  FragmentPiece piece;
  std::memcpy(piece.bytes.data(), payload, n);
  piece.length = static_cast<std::uint8_t>(n);
  const auto existing = pending.find(seq);
  if (existing != pending.end()) {
    // A repeated sequence number replaces the earlier piece and leaves fragment_count alone, as
    // the number of held pieces has not changed.
    existing->second = piece;
  } else {
    if (fragment_count >= kMaxPendingFragments) {
      limit_reached = true;
      // The lookup above may have just created this entry; an empty one is removed again.
      if (pending.empty()) fragments_.erase(key);
      return length;
    }
    pending.emplace(seq, piece);
    ++fragment_count;
  }
  if (!last) return length;

  // Moved out before the erase, which destroys the map that pending refers to.
  std::map<std::uint16_t, FragmentPiece> message = std::move(pending);
  fragments_.erase(key);
  fragment_count -= std::min<std::uint64_t>(fragment_count, message.size());
  // Keys are distinct, so seq + 1 pieces with seq as the highest means that none is missing. With
  // last piece 2, pieces 0 and 2 alone are two instead of three, and the message is dropped.
  if (message.size() != static_cast<std::size_t>(seq) + 1 || message.rbegin()->first != seq)
    return length;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(message.size() * 8);
  for (const auto& [s, part] : message)
    bytes.insert(bytes.end(), part.bytes.begin(), part.bytes.begin() + part.length);
  const auto record = decode_fragment_payload(kind, id, bytes, definitions_);
  if (!record) return length;
  // The decoders' results are ignored: the caller must advance by this fragment's length, not by
  // that of the rebuilt record.
  switch (kind) {
    case 0:
      decode_single_sample(record->data(), record->size(), 0);
      break;
    case 1:
      decode_multi_sample(record->data(), record->size(), 0);
      break;
    case 2:
      decode_group_sample(record->data(), record->size(), 0);
      break;
    default:
      break;
  }
  return length;
}

// A record cut off at the window's end looks like no record and is stepped over by one byte. While
// more bytes are to come, the caller must therefore keep limit far enough below the end for the
// longest record.
std::expected<WireProgress, ParseError> read_wire(WireReader& reader, const ByteWindow& window,
                                                  std::uint64_t limit, const void* context,
                                                  SectionProbe probe) {
  WireProgress progress;
  const std::uint8_t* data = window.bytes.data();
  const std::size_t size = window.bytes.size();
  const std::uint64_t base = window.base;
  const std::uint64_t total = window.total;
  // Exclusive bound for the skip below: one past limit, without overflowing when limit is
  // UINT64_MAX, and no further than the loop's own test of three remaining bytes. A total of 10
  // gives 8, so 7 is the last position examined.
  const std::uint64_t scan_stop =
      std::min(limit == UINT64_MAX ? limit : limit + 1, total < 2 ? 0 : total - 2);

  while (!reader.limit_reached && reader.position <= limit && reader.position + 3 <= total) {
    const std::uint64_t pos = reader.position;
    // Leaves the position unchanged, so a later call with a window that covers it carries on from
    // here.
    if (pos < base || pos - base >= size) break;
    const std::size_t p = static_cast<std::size_t>(pos - base);
    const std::uint8_t b = data[p];
    if (b == '<') {
      if (p + 1 < size && data[p + 1] == 'h') {
        if (const auto s = probe(context, pos)) {
          if (s->tag == 0x00464E43u) reader.restart_order();  // "CNF"
          // At least one byte, so that a section length of 0 cannot stall the loop.
          reader.position += std::max<std::uint64_t>(s->length, 1);
          continue;
        }
      }
      reader.position += 1;
      continue;
    }
    if (b != '(') {
      // Skip to the next byte that can start a record or a section.
      std::uint64_t stop = std::min<std::uint64_t>(scan_stop, base + size);
      std::size_t q = p;
      const std::size_t qend = stop > base ? static_cast<std::size_t>(stop - base) : 0;
      while (q < qend && data[q] != '<' && data[q] != '(') ++q;
      reader.position = q < qend ? base + q : std::max<std::uint64_t>(stop, pos + 1);
      continue;
    }
    if (p + 1 >= size) {
      reader.position += 1;
      continue;
    }
    const std::uint8_t kind = data[p + 1];
    std::uint64_t advance = 1;
    bool consumed = false;
    if (kind == 'G') {
      if (const auto length = reader.decode_group_sample(data, size, p)) {
        advance = *length;
        consumed = true;
      }
    } else if (kind == 'M' || kind == 'S') {
      const auto [length, status] = kind == 'M' ? reader.decode_multi_sample(data, size, p)
                                                : reader.decode_single_sample(data, size, p);
      if (status != 2) {
        advance = length;
        consumed = true;
        // Only a run or single sample that starts exactly at limit is reported; replayed samples
        // of groups and fragments are not.
        if (status == 1 && pos == limit) {
          progress.replayed_at_limit = true;
          progress.replayed_end = pos + std::max<std::uint64_t>(length, 1);
        }
      }
    } else if (kind == 'c' || kind == 'C') {
      if (const auto length = reader.decode_fragment(data, size, p)) {
        advance = *length;
        consumed = true;
      }
    }
    reader.position = pos + std::max<std::uint64_t>(advance, 1);
    // Marks the end of the last recognised record, including one whose samples were too old;
    // skipped bytes and sections do not move it.
    if (consumed) reader.last_end = reader.position;
  }
  if (reader.limit_reached) return std::unexpected(ParseError::invalid_format(reader.limit_text()));
  return progress;
}

std::string WireReader::limit_text() const {
  // decode_fragment refuses a piece without counting it, so the count still stands at the limit
  // here and the refused piece is count + 1.
  if (fragment_count >= kMaxPendingFragments)
    return cat(kWireLimitText, ": ", fragment_count + 1,
               " fragments pending, over the reader's limit of ", kMaxPendingFragments,
               " (the file is larger than the reader reads)");
  return cat(kWireLimitText, ": sample ", kMaxWireSamples + 1,
             " refused, over the reader's limit of ", kMaxWireSamples,
             " wire samples (the file is larger than the reader reads)");
}

}  // namespace telemetry::xrk
