// Wire sample records: outside its sections an XRK recording carries its
// samples as small binary records, "(G" (one sample of a channel group), "(M"
// (a run of samples of one channel), "(S" (one sample) and the fragments "(c"
// and "(C" that carry a longer record in pieces of at most 8 bytes. read_wire
// walks a byte range, jumps over valid sections, decodes every record it
// recognises into the sample store, keeps only samples later than the last
// accepted one of their group or channel, and enforces the sample and
// fragment budgets.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "parsers/xrk/definitions.h"
#include "parsers/xrk/sample_store.h"
#include "parsers/xrk/window.h"
#include "telemetry/error/error.h"

namespace telemetry::xrk {

inline constexpr std::uint64_t kMaxPendingFragments = 1'048'576;
inline constexpr std::string_view kWireLimitText = "XRK wire sample limit exceeded";

// A section the probe found: its tag (little-endian u32, blank fourth byte
// read as zero) and the bytes from the probed position to its end.
struct ProbedSection {
  std::uint32_t tag = 0;
  std::uint64_t length = 0;
};
using SectionProbe = std::optional<ProbedSection> (*)(const void* context, std::uint64_t position);

// The probe of the whole-buffer path: full validation of the section at the
// position; the context is the SectionBuffer.
std::optional<ProbedSection> probe_section_in_buffer(const void* context, std::uint64_t position);

struct WireProgress {
  bool replayed_at_limit = false;
  std::uint64_t replayed_end = 0;
};

// Last accepted times keyed by a 16-bit id, cleared in O(1) when a new
// configuration block restarts the order rule (a recording may hold any
// number of them).
class LastTimes {
 public:
  // The stored time, or `fallback` when none.
  std::int64_t get(std::uint16_t key, std::int64_t fallback) const {
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.epoch != epoch_) return fallback;
    return it->second.time;
  }
  void set(std::uint16_t key, std::int64_t t) { entries_[key] = {epoch_, t}; }
  void clear() { ++epoch_; }

 private:
  struct Entry {
    std::uint64_t epoch = 0;
    std::int64_t time = 0;
  };
  std::uint64_t epoch_ = 1;
  std::unordered_map<std::uint16_t, Entry> entries_;
};

// A group resolved against the definitions: the members that have one, and
// the total width of their values.
struct ResolvedGroup {
  std::vector<const ChannelDefinition*> members;  // in member order; only those of non-zero width
  std::uint64_t width = 0;
};

struct FragmentPiece {
  std::array<std::uint8_t, 8> bytes{};
  std::uint8_t length = 0;
};

// The state of one wire pass over a recording.
class WireReader {
 public:
  WireReader(DefinitionMap definitions, GroupMap groups,
             SampleStore::Mode mode = SampleStore::Mode::Storing);
  WireReader(WireReader&&) noexcept = default;
  WireReader& operator=(WireReader&&) noexcept = default;

  std::uint64_t position = 0;
  std::uint64_t last_end = 0;
  std::uint64_t fragment_count = 0;
  bool limit_reached = false;
  // Why the pass stopped when `limit_reached`: which budget, the count that
  // passed it and the limit (a file larger than the reader reads, not a
  // broken one).
  std::string limit_text() const;

  const DefinitionMap& definitions() const { return definitions_; }
  const GroupMap& groups() const { return groups_; }
  SampleStore& store() { return store_; }
  const SampleStore& store() const { return store_; }

  // Record decoders over data[0, size) at relative position p. Group: the
  // record length, or none when the bytes are no group record. Run and
  // single: (length, status) with status 2 for "not a record", 1 for a record
  // whose samples were all too old for a channel that already holds samples,
  // 0 otherwise.
  std::optional<std::uint64_t> decode_group_sample(const std::uint8_t* data, std::size_t size,
                                                   std::size_t p);
  std::pair<std::uint64_t, int> decode_multi_sample(const std::uint8_t* data, std::size_t size,
                                                    std::size_t p);
  std::pair<std::uint64_t, int> decode_single_sample(const std::uint8_t* data, std::size_t size,
                                                     std::size_t p);

  // A fragment record at relative p: its length when it is one, none when the
  // bytes are no fragment record.
  std::optional<std::uint64_t> decode_fragment(const std::uint8_t* data, std::size_t size,
                                               std::size_t p);

  // Counts the group records of a recording held whole (a ")" then "(G"
  // with the group's id and a ")" after its width) and the samples of its
  // run records (a ")" then "(M" with a defined channel, a count and a ")"
  // after the values), and gives the store's series room for that many
  // samples, so that long series are not grown by copying into fresh memory. The counts stay for
  // the group slot decoder (expected_group_records). Sizes only: what is
  // decoded and stored does not depend on it.
  void expect_group_records(Bytes data);
  const GroupRecordCounts& expected_group_records() const { return expected_records_; }

  // A configuration block met on the wire restarts the order rule.
  void restart_order() {
    group_last_.clear();
    single_last_.clear();
    multi_last_.clear();
  }

 private:
  const ChannelDefinition* definition(std::uint16_t index) const {
    const auto it = definitions_.find(index);
    return it == definitions_.end() ? nullptr : &it->second;
  }
  const ResolvedGroup* group(std::uint16_t id) const {
    const auto it = resolved_groups_.find(id);
    return it == resolved_groups_.end() ? nullptr : &it->second;
  }

  DefinitionMap definitions_;
  GroupMap groups_;
  std::unordered_map<std::uint16_t, ResolvedGroup> resolved_groups_;
  std::map<std::uint32_t, std::map<std::uint16_t, FragmentPiece>> fragments_;
  LastTimes group_last_;
  LastTimes single_last_;
  LastTimes multi_last_;
  SampleStore store_;
  GroupRecordCounts expected_records_;
};

// Turns a complete fragment message into the bytes of an "(S", "(M" or "(G"
// record, or none.
std::optional<std::vector<std::uint8_t>> decode_fragment_payload(std::uint8_t kind,
                                                                 std::uint16_t id, Bytes message,
                                                                 const DefinitionMap& definitions);

// Walks the window from the reader's position, examining records that start
// at positions up to and including `limit`. Fails with "XRK wire sample limit
// exceeded", the budget and its limit, once a budget was reached.
std::expected<WireProgress, ParseError> read_wire(WireReader& reader, const ByteWindow& window,
                                                  std::uint64_t limit, const void* context,
                                                  SectionProbe probe);

}  // namespace telemetry::xrk
