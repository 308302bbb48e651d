/*
 * Builds the section index of a stream from pieces of any size while keeping a small window of its
 * bytes. Each "<h" found queues an event at the offset where its header will be complete, and
 * handling that event queues later ones for the payload end, the trailer and any prefix to be
 * kept. Events run in offset order alongside one running byte sum, so checksums need no stored
 * payloads. Counted holds, pending record candidates and the search positions decide which bytes
 * trim may drop after a piece.
 */
#include "parsers/xrk/stream_decoder.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parsers/xrk/group_slots.h"

namespace telemetry::xrk {

namespace {

// How many bytes from a section's start later steps read, by tag.
std::uint64_t retained_prefix(const std::uint8_t* tag) {
  // Lengths include the 12-byte header, and the tag's fourth byte is not compared. Zero means that
  // nothing is kept by this rule; "GRP" has its own, because its length depends on a count in the
  // payload.
  if (std::memcmp(tag, "CAL", 3) == 0) return 40;
  if (std::memcmp(tag, "CHS", 3) == 0) return 140;  // the header and 128 payload bytes
  if (std::memcmp(tag, "LAP", 3) == 0) return 44;
  if (std::memcmp(tag, "TRK", 3) == 0) return 112;
  return 0;
}

}  // namespace

// Holds are counted, because the header step and the prefix step can both need the same section
// start. The offset is freed when its last hold goes.
void StreamSectionDecoder::release(std::uint64_t offset) {
  const auto it = holds_.find(offset);
  if (it == holds_.end()) return;
  if (--it->second == 0) holds_.erase(it);
}

// Moves the running sum forward, never back, and no further than the bytes received. The bytes
// from sum_position_ on must still be in the window, which trim ensures.
void StreamSectionDecoder::sum_to(std::uint64_t offset) {
  offset = std::min(offset, end());
  if (offset <= sum_position_) return;
  // A sum of bytes modulo 65,536, in any order: sixteen bytes a step.
  std::uint64_t s = running_sum_;
  const std::uint8_t* p = ptr(sum_position_);
  const std::uint8_t* const stop = ptr(offset);
#if defined(__SSE2__)
  // _mm_sad_epu8 against zero adds each half's eight bytes into a 64-bit lane. The two lanes are
  // joined below, and the scalar loop takes the last bytes, fewer than sixteen.
  __m128i sums = _mm_setzero_si128();
  for (; stop - p >= 16; p += 16)
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                            _mm_setzero_si128()));
  s += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
       static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; p < stop; ++p) s += *p;
  running_sum_ = static_cast<std::uint16_t>(s);
  sum_position_ = offset;
}

void StreamSectionDecoder::feed(Bytes piece) {
  if (piece.empty()) return;
  window_.append(piece);
  const std::uint64_t E = end();
  const std::uint64_t base = window_.start();

  // Section headers: a "<" in the last byte is looked at again once its next
  // byte is known.
  if (E >= 1 && header_search_ < E - 1) {
    const Bytes data(window_.data(), window_.held());
    std::size_t from = static_cast<std::size_t>(std::max(header_search_, base) - base);
    const std::size_t stop = static_cast<std::size_t>(E - base);
    while (true) {
      const std::size_t p = find_bytes(data, from, stop, "<h");
      if (p >= stop) break;
      const std::uint64_t start = base + p;
      SectionEntry entry;
      entry.start = start;
      index_.sections.push_back(entry);
      // Keeps the header bytes in the window until HeaderEnd. The event carries the entry's index,
      // not its address, because the vector may reallocate as it grows.
      hold(start);
      events_.push({start + 12, EventKind::HeaderEnd, index_.sections.size() - 1});
      from = p + 1;
    }
    header_search_ = E - 1;
  }

  // Candidates of the three sample-record patterns.
  if (E > 2 && pattern_search_ < E - 2) {
    const Bytes data(window_.data(), window_.held());
    for (auto& t : trackers_) {
      if (t.found) continue;
      std::size_t from = static_cast<std::size_t>(pattern_search_ - base);
      const std::size_t stop = static_cast<std::size_t>(E - base);
      while (true) {
        const std::size_t c = find_bytes(data, from, stop, std::string_view(t.pattern, 3));
        if (c >= stop) break;
        t.candidates.push_back(base + c);
        from = c + 1;
      }
    }
    // The patterns have three bytes, so the last two offsets are searched again with the next
    // piece.
    pattern_search_ = E - 2;
  }

  // trim comes last, since both steps before it read bytes that it may release.
  check_trackers(false);
  process_events(false);
  trim();
}

void StreamSectionDecoder::check_trackers(bool final) {
  const std::uint64_t E = end();
  (void) final;  // the final check is the same rule with the stream's length as the end
  for (auto& t : trackers_) {
    while (!t.found && !t.candidates.empty()) {
      const std::uint64_t c = t.candidates.front();
      // A candidate needs 7 bytes: the pattern and a 4-byte time. After a rejection the next one
      // also waits for more of the stream: rejecting offset 100 sets the mark to 101, so the end
      // must be at least 112.
      if (c + 7 > E || !(t.rejection_mark + 10 < E)) break;
      if (load_u32(ptr(c + 3)) <= kMaxSlotRecordTime) {
        // Candidates are tested in ascending order, so the first accepted is the earliest.
        // Clearing the others stops them from pinning the window.
        t.found = true;
        t.offset = c;
        t.candidates.clear();
      } else {
        t.rejection_mark = c + 1;
        t.candidates.pop_front();
      }
    }
  }
}

void StreamSectionDecoder::process_events(bool final) {
  const std::uint64_t E = end();
  while (!events_.empty()) {
    const Event ev = events_.top();
    const std::uint64_t h = ev.offset;
    if (!final && h > E) break;
    events_.pop();
    // The sum has to stand exactly at the event's offset before the cases below record it. With
    // `final`, offsets beyond the stream are cut to its end.
    sum_to(std::min(E, h));
    SectionEntry& entry = index_.sections[ev.entry];
    const std::uint64_t start = entry.start;
    switch (ev.kind) {
      case EventKind::HeaderEnd: {
        const std::uint64_t stop = std::min(E, h);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(stop - start, 12));
        std::memcpy(entry.header.data(), ptr(start), n);
        entry.header_held = static_cast<std::uint8_t>(n);
        // Requires the ">" at byte 11 and a length below 2^31, as its top bit must be clear.
        if (n == 12 && entry.header[11] == '>' && (entry.header[9] & 0x80) == 0) {
          entry.header_ok = true;
          entry.payload_end = start + 12 + load_u32(entry.header.data() + 6);
          entry.sum_at_header_end = running_sum_;
          events_.push({entry.payload_end, EventKind::PayloadEnd, ev.entry});
        }
        // Five bytes cover the three tag letters. The prefix is kept even when the header check
        // failed, and the new hold is taken before the header's own is released, so the start
        // stays covered.
        if (n >= 5) {
          if (const std::uint64_t keep = retained_prefix(entry.header.data() + 2); keep > 0) {
            hold(start);
            events_.push({start + keep, EventKind::PrefixEnd, ev.entry});
          } else if (std::memcmp(entry.header.data() + 2, "GRP", 3) == 0) {
            hold(start);
            events_.push({start + 16, EventKind::GroupCountReady, ev.entry});
          }
        }
        release(start);
        break;
      }
      case EventKind::GroupCountReady: {
        std::uint64_t k;
        if (E - start >= 16) {
          // The member count stands at payload offset 2. Three members with a payload length of 10
          // give min(10, 10) + 12 = 22 bytes; a count of 1,000 with the same length still gives
          // 22.
          const std::uint64_t members = load_u16(ptr(start + 14));
          const std::uint64_t length = load_u32(entry.header.data() + 6);
          k = std::min(4 + 2 * members, length) + 12;
        } else {
          k = E - start;
        }
        events_.push({start + k, EventKind::PrefixEnd, ev.entry});
        break;
      }
      case EventKind::PrefixEnd: {
        const std::uint64_t stop = std::min(E, h);
        if (stop > start)
          retain_stream_piece(index_, start,
                              Bytes(ptr(start), static_cast<std::size_t>(stop - start)));
        release(start);
        break;
      }
      case EventKind::PayloadEnd:
        if (h <= E) {
          entry.sum_at_payload_end = running_sum_;
          // The payload itself is not held; just the 8 trailer bytes from here on are.
          hold(entry.payload_end);
          events_.push({entry.payload_end + 8, EventKind::TrailerEnd, ev.entry});
        } else {
          entry.header_ok = false;  // cut off by the end of the stream
        }
        break;
      case EventKind::TrailerEnd: {
        if (!entry.header_ok) break;
        release(entry.payload_end);
        if (h > E) break;
        const std::uint8_t* t = ptr(entry.payload_end);
        if (t[0] == '<' && t[7] == '>' && std::memcmp(t + 1, entry.header.data() + 2, 4) == 0) {
          entry.complete = true;
          entry.end = entry.payload_end + 8;
          // The difference is taken modulo 65,536: a sum of 65,500 at the header end and 64 at the
          // payload end gives 100.
          entry.checksum_ok =
              static_cast<std::uint16_t>(entry.sum_at_payload_end - entry.sum_at_header_end) ==
              load_u16(t + 5);
        }
        break;
      }
    }
  }
  // Sums the remaining bytes as well, so that trim is not held back by them.
  sum_to(E);
}

// Releases the bytes below the lowest offset still needed by a search, the sum, a hold or an
// untested candidate.
void StreamSectionDecoder::trim() {
  std::uint64_t m = std::min({header_search_, sum_position_, pattern_search_});
  if (!holds_.empty()) m = std::min(m, holds_.begin()->first);
  for (const auto& t : trackers_)
    if (!t.candidates.empty()) m = std::min(m, t.candidates.front());
  window_.release_below(m);
}

StreamIndex StreamSectionDecoder::finish() && {
  process_events(true);
  check_trackers(true);
  index_.stream_length = end();
  // Without an accepted record the first wire offset is the stream length.
  std::uint64_t first = index_.stream_length;
  for (const auto& t : trackers_)
    if (t.found) first = std::min(first, t.offset);
  index_.first_wire_offset = first;
  window_ = SlidingWindow();
  return std::move(index_);
}

}  // namespace telemetry::xrk
