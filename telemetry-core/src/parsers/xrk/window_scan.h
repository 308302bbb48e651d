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

#include "error/error.h"
#include "parsers/xrk/assembly.h"
#include "parsers/xrk/group_slots.h"
#include "parsers/xrk/gps.h"
#include "parsers/xrk/legacy.h"
#include "parsers/xrk/stream_index.h"
#include "parsers/xrk/wire.h"

namespace telemetry::xrk {

// The probe of the streamed road: a section the index holds as complete with
// a matching checksum; the context is the StreamIndex.
std::optional<ProbedSection> probe_section_in_index(const void* context, std::uint64_t position);

// The bytes not yet released, with their absolute start and the stream's length.
class SlidingWindow {
 public:
  explicit SlidingWindow(std::uint64_t total = 0) : total_(total) {}
  // A window whose storage is `storage` (emptied), given room for `room`
  // bytes at once: the room of one pass is handed on to the next instead of
  // growing fresh memory again by copying.
  SlidingWindow(std::uint64_t total, std::vector<std::uint8_t> storage, std::size_t room);
  // The storage, emptied, for the window of a later pass.
  std::vector<std::uint8_t> take_storage();
  void append(Bytes piece) { bytes_.insert(bytes_.end(), piece.begin(), piece.end()); }
  // Drops the bytes below `offset` once they are at least half the window.
  void release_below(std::uint64_t offset);
  std::uint64_t start() const { return base_; }
  std::uint64_t end() const { return base_ + bytes_.size(); }
  std::uint64_t total() const { return total_; }
  std::size_t held() const { return bytes_.size(); }
  ByteWindow view() const { return {Bytes(bytes_), base_, total_}; }

 private:
  std::vector<std::uint8_t> bytes_;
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
                                       std::vector<std::uint8_t> storage = {});

// What the counting pass found, for sizing the collecting pass ahead: its
// window storage, the wire samples by channel, the group slot records by
// group and the legacy records. Sizes only: what is collected never depends
// on them.
struct CollectSizes {
  std::vector<std::uint8_t> window_storage;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> wire_samples;
  GroupRecordCounts slot_records;
  std::uint64_t legacy_records = 0;
};
// Takes them from the counting scanner at the end of its pass.
CollectSizes take_collect_sizes(WindowScanner& counting_scanner, const WindowCounts& counts);

// Scans the records that start below `limit` (the wire records up to and
// including limit - 1). The counting scan adds to `counts`; the collecting
// scan keeps the legacy records and slot samples in the scanner. An error is
// stored in the scanner.
void scan_window_records(WindowScanner& scanner, const StreamIndex& index, std::uint64_t limit,
                         WindowCounts* counts);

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
  // Ends the pass: the scans up to the stream's end and the wire assembly.
  // The collected payloads go into the index.
  void finish(StreamIndex& index);

  // The records, taken once by the section reading.
  std::expected<LegacyScan, ParseError> take_legacy_records();
  std::expected<SlotSamples, ParseError> take_slot_samples(std::uint64_t budget);
  std::expected<WireChannels, ParseError> take_wire_result();

  std::uint64_t held_bytes() const;

 private:
  WindowScanner scanner_;
  std::vector<PayloadRange> ranges_;
  std::size_t cursor_ = 0;
  std::uint64_t next_offset_ = 0;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> entries_;  // by range
  std::optional<ParseError> failure_;
  std::optional<WireChannels> wire_;
};

}  // namespace telemetry::xrk
