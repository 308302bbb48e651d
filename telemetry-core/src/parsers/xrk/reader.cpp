#include "parsers/xrk/reader.h"

#include <algorithm>

#include "parsers/xrk/assembly.h"
#include "parsers/xrk/definitions.h"
#include "parsers/xrk/group_slots.h"
#include "parsers/xrk/inflate.h"
#include "parsers/xrk/legacy.h"
#include "parsers/xrk/metadata.h"
#include "parsers/xrk/section_reading.h"
#include "parsers/xrk/sections.h"
#include "parsers/xrk/wire.h"

namespace telemetry {

namespace {

using namespace xrk;

// The record passes over a recording held whole: the legacy pass with the
// wire reader in lockstep, the group slot records, then the rest of the wire.
// The slot records are the last bytes read: right after them the rest of the
// wire is read, the metadata and the digest are taken, and an inflated
// recording is let go, so it is not held while the capture is put together.
class BufferRecordReads final : public RecordReads {
 public:
  BufferRecordReads(const SectionBuffer& buffer, WireReader& reader, ByteBuffer* owned)
      : buffer_(buffer), reader_(reader), owned_(owned) {}
  std::expected<LegacyScan, ParseError> legacy() override {
    reader_.expect_group_records(buffer_.data());
    auto scan = read_legacy_records(buffer_, reader_);
    if (scan) legacy_end_ = scan->end;
    return scan;
  }
  std::expected<SlotSamples, ParseError> slots(const LayoutMap& layouts,
                                               std::uint64_t budget) override {
    auto decoded = decode_group_slot_records(buffer_.data(), layouts, budget,
                                             &reader_.expected_group_records());
    // A wire error is left for the wire read to report, in its turn.
    if (decoded && read_wire(reader_, window(), buffer_.size(), &buffer_, probe_section_in_buffer))
      finish_bytes(std::max(legacy_end_, reader_.last_end));
    return decoded;
  }
  std::expected<WireChannels, ParseError> wire(const NativeByKey& held) override {
    return assemble_wire_channels(reader_, window(), &buffer_, probe_section_in_buffer, &held);
  }
  void bytes_done(const SectionReadFacts& facts) override { finish_bytes(facts.records_end); }

  // The metadata, and the digest when the recording holds telemetry.
  void give(CaptureTelemetry& capture, const SectionReadFacts& facts) {
    capture.metadata = std::move(metadata_);
    if (facts.holds_telemetry) capture.recording_digest = digest_;
  }

 private:
  ByteWindow window() const { return ByteWindow{buffer_.data(), 0, buffer_.size()}; }
  void finish_bytes(std::uint64_t records_end) {
    if (finished_) return;
    finished_ = true;
    metadata_ = read_xrk_metadata(buffer_);
    digest_ = digest_recording(true, buffer_, records_end);
    if (owned_ != nullptr) *owned_ = ByteBuffer();
  }

  const SectionBuffer& buffer_;
  WireReader& reader_;
  ByteBuffer* owned_;
  std::uint64_t legacy_end_ = 0;
  bool finished_ = false;
  std::optional<SessionMetadata> metadata_;
  std::optional<std::array<std::uint8_t, 32>> digest_;
};

std::expected<CaptureTelemetry, ParseError> parse_xrk_sections(const SectionBuffer& buffer,
                                                               DiagnosticLog log, WireReader reader,
                                                               ByteBuffer* owned) {
  BufferRecordReads reads(buffer, reader, owned);
  SectionReadFacts facts;
  auto capture = read_sections(buffer, std::move(log), reads, facts);
  if (!capture) return capture;
  reads.give(*capture, facts);
  return capture;
}

}  // namespace

std::expected<CaptureTelemetry, ParseError> parse_xrk_buffer(XrkInput input) {
  const Bytes data = input.owned.empty() ? input.bytes : input.owned.span();
  if (data.size() > input.size_limit)
    return std::unexpected(ParseError::file_too_large(data.size(), input.size_limit));
  const SectionBuffer buffer(data);
  DefinitionMap definitions;
  GroupMap groups;
  scan_config_sections(buffer, 0, data.size(), definitions, groups, 0);
  WireReader reader(std::move(definitions), std::move(groups));
  return parse_xrk_sections(buffer, DiagnosticLog(std::move(input.warnings)), std::move(reader),
                            input.owned.empty() ? nullptr : &input.owned);
}

std::expected<CaptureTelemetry, ParseError> read_xrk_buffer(std::span<const std::uint8_t> bytes) {
  XrkInput input;
  input.bytes = bytes;
  input.size_limit = kMaxXrkInputBytes;
  return parse_xrk_buffer(std::move(input));
}

std::expected<CaptureTelemetry, ParseError> read_xrz_buffer(std::span<const std::uint8_t> bytes) {
  auto inflated = inflate_xrz(bytes, kMaxXrzInflatedBytes);
  if (!inflated) return std::unexpected(std::move(inflated.error()));
  XrkInput input;
  input.warnings = std::move(inflated->warnings);
  input.owned = std::move(inflated->bytes);
  input.size_limit = inflated->limit;
  return parse_xrk_buffer(std::move(input));
}

std::expected<CaptureTelemetry, ParseError> read_xrk_recording(
    std::span<const std::uint8_t> bytes) {
  if (has_xrz_signature(bytes)) return read_xrz_buffer(bytes);
  return read_xrk_buffer(bytes);
}

}  // namespace telemetry
