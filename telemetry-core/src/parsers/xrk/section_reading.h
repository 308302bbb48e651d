// The section reading of an XRK recording: from its sections and the records
// between them to one capture record. It runs over the recording held whole
// or over the section index of the streamed road; the record passes (legacy,
// group slot and wire records) are supplied by the road, which reads them in
// its own way.
#pragma once

#include <cstdint>
#include <expected>

#include "parsers/xrk/assembly.h"
#include "parsers/xrk/group_slots.h"
#include "parsers/xrk/legacy.h"
#include "parsers/xrk/sections.h"
#include "parsers/xrk/stream_index.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

// What the whole-file road needs for the recording digest.
struct SectionReadFacts {
  bool holds_telemetry = false;
  std::uint64_t records_end = 0;  // past the last legacy or wire record consumed
};

// The records the road has read or reads on demand. Taken in this order:
// legacy records, then group slot samples, then the wire channels.
class RecordReads {
 public:
  virtual ~RecordReads() = default;
  // Legacy records sorted by time (stably), where they end, and whether a
  // truncated run was recovered.
  virtual std::expected<LegacyScan, ParseError> legacy() = 0;
  // Group slot samples within `budget` samples.
  virtual std::expected<SlotSamples, ParseError> slots(const LayoutMap& layouts,
                                                       std::uint64_t budget) = 0;
  // The wire channels assembled after the whole wire pass; `held` are the
  // native series the group slots gave, which the wire's own do not replace.
  virtual std::expected<WireChannels, ParseError> wire(const NativeByKey& held) = 0;
  // Called after the wire channels, when the section reading needs the
  // recording's bytes no more (a road may let them go sooner: the sections
  // are all read before the group slots are asked for).
  virtual void bytes_done(const SectionReadFacts&) {}
};

// The capture record without metadata and digest, which only the whole-file
// road adds.
std::expected<CaptureTelemetry, ParseError> read_sections(const SectionBuffer& buffer,
                                                          DiagnosticLog log, RecordReads& reads,
                                                          SectionReadFacts& facts);
std::expected<CaptureTelemetry, ParseError> read_sections(const StreamIndex& index,
                                                          DiagnosticLog log, RecordReads& reads,
                                                          SectionReadFacts& facts);

}  // namespace telemetry::xrk
