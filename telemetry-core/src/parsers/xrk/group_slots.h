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

#include "error/error.h"
#include "parsers/xrk/bytes.h"
#include "parsers/xrk/definitions.h"
#include "records/capture.h"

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
  return last_accepted != INT64_MIN && static_cast<std::int64_t>(time) - last_accepted <= kSlotRecordContinuationMs;
}
inline constexpr std::string_view kLegacySampleBudgetText = "XRK legacy channel sample budget exceeded";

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

// Decodes every group slot record of the buffer. Fails with "XRK legacy channel
// sample budget exceeded" (offset: the record's ")") once `sample_budget`
// samples were taken and another one is due.
std::expected<SlotSamples, ParseError> decode_group_slot_records(Bytes data, const LayoutMap& layouts,
                                                                std::uint64_t sample_budget);

}  // namespace telemetry::xrk
