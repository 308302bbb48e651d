// Group slot records: ")(G" records whose members are laid out by the slot
// layouts of the GRP groups with ids 100 to 119. The whole-buffer decoder turns
// them into one sample series per slot key ("aim:{source}:{index}").
#pragma once

#include <climits>
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "parsers/xrk/bytes.h"
#include "parsers/xrk/definitions.h"
#include "parsers/xrk/window.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

inline constexpr std::uint32_t kMaxSlotRecordTime = 9'999'999;
// A group's records past kMaxSlotRecordTime (2 h 46 min into a long
// endurance recording) are still taken when they follow that group's last
// accepted record within this step; a lone damaged time far ahead is not.
inline constexpr std::int64_t kSlotRecordContinuationMs = 60'000;

// Whether a ")(G" time is believable after the group's last accepted time
// (none yet: INT64_MIN).
inline bool slot_record_time_plausible(std::uint32_t time, std::int64_t last_accepted) {
  if (time <= kMaxSlotRecordTime) return true;
  return last_accepted != INT64_MIN &&
         static_cast<std::int64_t>(time) - last_accepted <= kSlotRecordContinuationMs;
}
inline constexpr std::string_view kLegacySampleBudgetText =
    "XRK legacy channel sample budget exceeded";

struct SlotSamples {
  // Slot key -> samples in the order decoded. Times of one key come from
  // several groups and need not be ascending.
  std::unordered_map<std::string, std::vector<TimedSample>> samples;
  std::uint64_t records = 0;
  std::uint64_t sample_count = 0;
};

// Where the sample data begins: the first ")(G", ")(S" or ")(M" whose time is
// at most 9,999,999 (the buffer end when none, or for buffers under 11 bytes).
std::size_t slot_scan_start(Bytes data);

// Decodes group slot records window by window, from `start` on. A run
// examines the ")(G" records that begin before `limit` + 2 and before the
// window's end; every byte of such a record must lie in the window (the
// window reaches the recording's end when the record is cut off by it). The
// recording held whole is one window and one run. In counting mode the
// samples are only counted.
class GroupSlotDecoder {
 public:
  GroupSlotDecoder(const LayoutMap& layouts, std::uint64_t sample_limit, bool counting,
                   std::uint64_t start);

  // Fails with "XRK legacy channel sample budget exceeded" once
  // `sample_limit` samples were taken and another one is due.
  std::expected<void, ParseError> run(const ByteWindow& window, std::uint64_t limit);

  // Gives each series room for the samples that `records` (by group id)
  // lead one to expect, within the sample limit. Sizes only.
  void expect(const GroupRecordCounts& records);
  // Counting mode: the records taken so far by group id, for sizing the
  // series of a later storing decoder over the same bytes.
  GroupRecordCounts counted_records() const;

  bool done() const { return done_; }
  std::uint64_t position() const { return position_; }
  std::uint64_t sample_count() const { return sample_count_; }
  std::uint64_t records() const { return records_; }
  SlotSamples take();

 private:
  struct Resolved {
    std::uint16_t id = 0;
    GroupSlotLayout layout;
    std::vector<std::size_t> series;  // per slot
    std::vector<bool> gear;           // per slot: the gear-name rule applies
    std::vector<std::size_t>
        valued;  // the slots of non-zero width, the only ones that can give a sample
  };
  std::vector<std::string> keys_;
  std::vector<std::vector<TimedSample>> series_;
  std::vector<bool> touched_;
  std::vector<Resolved> resolved_;
  // Group id -> index into resolved_ (kNoGroup: none), a table over the ids
  // up to the largest: a hash lookup per record was a tenth of the decoding.
  static constexpr std::size_t kNoGroup = SIZE_MAX;
  std::vector<std::size_t> by_id_;
  std::vector<std::int64_t> last_time_;
  std::vector<std::uint64_t> group_records_;  // counting mode, by index into resolved_
  std::uint64_t sample_limit_ = 0;
  bool counting_ = false;
  std::uint64_t position_ = 0;
  std::uint64_t sample_count_ = 0;
  std::uint64_t records_ = 0;
  bool done_ = false;
};

// Decodes every group slot record of the buffer. Fails with "XRK legacy channel
// sample budget exceeded" (offset: the record's ")") once `sample_budget`
// samples were taken and another one is due.
// `expected` (records by group id, when known) only sizes the series.
std::expected<SlotSamples, ParseError> decode_group_slot_records(
    Bytes data, const LayoutMap& layouts, std::uint64_t sample_budget,
    const GroupRecordCounts* expected = nullptr);

}  // namespace telemetry::xrk
