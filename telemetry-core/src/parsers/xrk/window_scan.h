// The record scans of the streamed road. The recording is never held whole,
// so its legacy, wire and group slot records are read over a sliding window
// of the inflated bytes: the counting scan of the second pass only adds up
// what it finds (for the parse-cost estimate), the collecting scan of the
// third pass keeps every record. Both take exactly what the whole-file road
// takes from the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "parsers/xrk/assembly.h"
#include "parsers/xrk/byte_buffer.h"
#include "parsers/xrk/gps.h"
#include "parsers/xrk/group_slots.h"
#include "parsers/xrk/legacy.h"
#include "parsers/xrk/stream_index.h"
#include "parsers/xrk/wire.h"
#include "telemetry/error/error.h"

namespace telemetry::xrk {

// The probe of the streamed road: a section the index holds as complete with
// a matching checksum; the context is the StreamIndex.
std::optional<ProbedSection> probe_section_in_index(const void* context, std::uint64_t position);

// The bytes not yet released, with their absolute start and the stream's
// length. Released bytes stay in the storage until room is needed at its
// end; a writer may decode straight into that room (room(n)) and append the
// bytes in place, in order, without a copy.
class SlidingWindow {
 public:
  explicit SlidingWindow(std::uint64_t total = 0) : total_(total) {}
  // A window whose storage is `storage` (emptied), with room for `room`
  // bytes at once: the storage of one pass is handed on to the next instead
  // of growing fresh memory again.
  SlidingWindow(std::uint64_t total, ByteBuffer storage, std::size_t room);
  // The storage, emptied, for the window of a later pass.
  ByteBuffer take_storage();

  // Room for n bytes right after the window's end; valid until the next
  // append that is not in place or the next call.
  std::uint8_t* room(std::size_t n);
  // Appends the piece; a piece that lies at the window's end inside the
  // last room given is taken where it is.
  void append(Bytes piece);
  // Drops the bytes below `offset` once they are at least half the window.
  void release_below(std::uint64_t offset);
  std::uint64_t start() const { return base_; }
  std::uint64_t end() const { return base_ + held(); }
  std::uint64_t total() const { return total_; }
  std::size_t held() const { return bytes_.size() - head_; }
  const std::uint8_t* data() const { return bytes_.data() + head_; }
  ByteWindow view() const { return {Bytes(bytes_.data() + head_, held()), base_, total_}; }

 private:
  // Makes the storage's free end hold n more bytes: moves the window to the
  // front first, then grows.
  void make_room(std::size_t n);

  ByteBuffer bytes_;      // the window is [head_, size)
  std::size_t head_ = 0;  // released bytes before it
  std::size_t room_end_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t total_ = 0;
};

// What the counting scan adds up. A flag of 1 marks a legacy channel id whose
// values are also counted apart (the inertial channels).
struct WindowCounts {
  std::uint64_t legacy_records = 0;
  std::uint64_t legacy_values = 0;
  std::uint64_t slot_samples = 0;
  std::uint64_t flagged_values = 0;
  std::array<std::uint8_t, 256> flags{};
};

// The scanning state of one streamed pass.
struct WindowScanner {
  std::optional<ParseError> error;  // once set, nothing more is scanned
  SlidingWindow window;
  std::uint64_t legacy_position = 0;
  LegacyCounters legacy;
  std::vector<LegacyRecord> legacy_records;  // collecting scan only
  WireReader reader;
  std::optional<GroupSlotDecoder> slots;  // absent: the recording has no slot layout
  std::uint64_t margin = 0;
  bool counting = false;

  // Below this offset the scans need no byte.
  std::uint64_t needed_from() const;
};

// The scanner of a pass: definitions and groups through the index, slot
// layouts from the first sample record on, and the margin of unscanned bytes
// that the longest record still cut at the window's end needs. The window
// takes `storage` (an earlier pass's) and room for two margins and two pieces.
WindowScanner prepare_stream_wire_scan(const StreamIndex& index, bool counting,
                                       ByteBuffer storage = {});

// What the counting pass found, for sizing the collecting pass ahead: its
// window storage, the wire samples by channel, the group slot records by
// group and the legacy records. Sizes only: what is collected never depends
// on them.
struct CollectSizes {
  ByteBuffer window_storage;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> wire_samples;
  GroupRecordCounts slot_records;
  std::uint64_t legacy_records = 0;
};
// Takes them from the counting scanner at the end of its pass.
CollectSizes take_collect_sizes(WindowScanner& counting_scanner, const WindowCounts& counts);

// The collecting scan: reads the records that start below `limit` (the wire
// records up to and including limit - 1) and keeps the legacy records and
// slot samples in the scanner. An error is stored in the scanner.
void scan_window_records(WindowScanner& scanner, const StreamIndex& index, std::uint64_t limit);
// The counting scan: the same steps over the same records, but each legacy
// record and slot sample only adds to `counts`.
void count_window_records(WindowScanner& scanner, const StreamIndex& index, std::uint64_t limit,
                          WindowCounts& counts);

// The end of a pass: the scans and the wire reading up to the stream's end.
// The window must reach it.
std::expected<void, ParseError> finish_window_scan(WindowScanner& scanner, const StreamIndex& index,
                                                   WindowCounts* counts);

// The third pass: the collecting scan, and the payloads of the GPS and GNFI
// sections, which the section reading takes from the index afterwards.
class KeyedCollector {
 public:
  explicit KeyedCollector(const StreamIndex& index, CollectSizes sizes = {});
  void feed(const StreamIndex& index, Bytes piece);
  // Room in the window for the next n bytes of the stream, decoded there
  // and then fed in order; none once the scan has failed.
  std::uint8_t* room(std::size_t n);
  // Ends the pass: the scans up to the stream's end (the wire series are
  // assembled later, by take_wire_result).
  // The collected payloads go into the index.
  void finish(StreamIndex& index);

  // The records, taken once by the section reading.
  std::expected<LegacyScan, ParseError> take_legacy_records();
  std::expected<SlotSamples, ParseError> take_slot_samples(std::uint64_t budget);
  // The wire series, assembled once, without copies of the native series
  // that the section reading already holds.
  std::expected<WireChannels, ParseError> take_wire_result(const StreamIndex& index,
                                                           const NativeByKey& held);

  std::uint64_t held_bytes() const;

 private:
  WindowScanner scanner_;
  std::vector<PayloadRange> ranges_;
  std::size_t cursor_ = 0;
  std::uint64_t next_offset_ = 0;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> entries_;  // by range
  std::optional<ParseError> failure_;
  bool wire_ready_ = false;
};

}  // namespace telemetry::xrk
