// The first pass of the streamed road: while the inflated recording goes by
// in pieces, find every "<h" section header, follow each section to its end,
// check its trailer and its checksum with a running byte sum, retain the
// section prefixes that later steps read (CAL, CHS, GRP, LAP, TRK), and note
// where the sample records begin. Only the bytes still needed are kept; at
// the end the decoder becomes the stream's section index.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <queue>
#include <vector>

#include "parsers/xrk/bytes.h"
#include "parsers/xrk/stream_index.h"
#include "parsers/xrk/window_scan.h"

namespace telemetry::xrk {

class StreamSectionDecoder {
 public:
  // Consumes one piece of the stream. Never fails.
  void feed(Bytes piece);
  // Room for the next n bytes of the stream at the end of the bytes held,
  // decoded there and then fed in order.
  std::uint8_t* room(std::size_t n) { return window_.room(n); }
  // Ends the pass: remaining events are taken against the stream's length.
  StreamIndex finish() &&;

  std::uint64_t section_count() const { return index_.sections.size(); }
  std::uint64_t retained_bytes() const { return index_.retained_bytes; }
  std::uint64_t buffered_bytes() const { return window_.held(); }

 private:
  enum class EventKind : std::uint8_t {
    HeaderEnd,
    GroupCountReady,
    PrefixEnd,
    PayloadEnd,
    TrailerEnd
  };
  struct Event {
    std::uint64_t offset;
    EventKind kind;
    std::uint64_t entry;
    bool operator>(const Event& o) const {
      if (offset != o.offset) return offset > o.offset;
      if (kind != o.kind) return kind > o.kind;
      return entry > o.entry;
    }
  };
  // Where one of ")(G", ")(S", ")(M" first stands with a believable time.
  struct WireStartTracker {
    char pattern[3];
    std::deque<std::uint64_t> candidates{};
    bool found = false;
    std::uint64_t offset = 0;
    std::uint64_t rejection_mark = 0;
  };

  std::uint64_t end() const { return window_.end(); }
  const std::uint8_t* ptr(std::uint64_t offset) const {
    return window_.data() + static_cast<std::size_t>(offset - window_.start());
  }
  void hold(std::uint64_t offset) { ++holds_[offset]; }
  void release(std::uint64_t offset);
  void sum_to(std::uint64_t offset);
  void check_trackers(bool final);
  void process_events(bool final);
  void trim();

  SlidingWindow window_;  // the bytes still needed, from the lowest offset any step needs
  std::uint64_t header_search_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  std::map<std::uint64_t, std::uint32_t> holds_;
  std::uint16_t running_sum_ = 0;
  std::uint64_t sum_position_ = 0;
  WireStartTracker trackers_[3] = {{{')', '(', 'G'}}, {{')', '(', 'S'}}, {{')', '(', 'M'}}};
  std::uint64_t pattern_search_ = 0;
  StreamIndex index_;
};

}  // namespace telemetry::xrk
