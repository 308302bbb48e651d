// Channel and group definitions of an XRK recording. CHS sections describe one
// channel each, GRP sections group channels that are sampled together; both
// may stand at the top level or inside (at most four levels of) CNF sections.
// This module decodes them into the channel list of the capture, the
// definitions that the sample decoders need, and the group slot layouts that
// tell the group slot decoder where each member's value lies in a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parsers/xrk/bytes.h"
#include "parsers/xrk/sections.h"
#include "parsers/xrk/stream_index.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

// The UTF-8 text of bytes, each invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(Bytes bytes);

// A fixed-width text field at data[offset, offset + width): the bytes up to
// the first NUL, never past the end of `data`, decoded lossily. A field that
// starts at or past the end is empty. Blanks are kept.
std::string read_fixed_text(Bytes data, std::size_t offset, std::size_t width);

struct ChannelDefinition {
  std::string short_name;
  std::string long_name;
  double value_scale = 1.0;
  std::uint32_t measurement_code = 0;
  std::uint32_t source_id = 0;
  std::uint32_t decoder_type = 0;
  std::uint32_t sample_period_us = 0;
  std::uint16_t index = 0;
  std::uint8_t value_width = 0;

  // The long name, or the short name when the long name is empty.
  const std::string& display_name() const { return long_name.empty() ? short_name : long_name; }
};

struct ChannelGroup {
  std::uint16_t id = 0;
  std::vector<std::uint16_t> members;
};

struct GroupSlot {
  std::string display_name;
  std::string key;  // "aim:{source id}:{channel index}"
  double value_scale = 1.0;
  std::uint64_t position = 0;  // offset of the value from the ")" before the record
  std::uint8_t decoder_type = 0;
  std::uint8_t value_width = 0;
};

struct GroupSlotLayout {
  std::vector<GroupSlot> slots;
  std::uint64_t total_width = 0;
};

using DefinitionMap = std::unordered_map<std::uint16_t, ChannelDefinition>;
using GroupMap = std::unordered_map<std::uint16_t, std::vector<std::uint16_t>>;
using LayoutMap = std::unordered_map<std::uint16_t, GroupSlotLayout>;
// Group record counts by group id, as found by a quick scan ahead of the
// record passes: an expectation used to size series, never a result.
using GroupRecordCounts = std::unordered_map<std::uint16_t, std::uint64_t>;

// "aim:{source id}:{index}".
std::string native_key(std::uint32_t source_id, std::uint16_t index);

// 0.001 when the code's low 15 bits are 405 (millivolt channels) and neither
// name has the RPM token; 1.0 otherwise.
double channel_value_scale(std::uint32_t measurement_code, std::string_view short_name,
                           std::string_view long_name);

// IEEE binary16 to binary32 bits.
std::uint32_t half_to_single(std::uint16_t half);

// Decodes at most the first 128 bytes of a CHS payload; none below 73 bytes.
std::optional<ChannelDefinition> decode_channel_definition(Bytes payload);

// Decodes a GRP payload; none below 4 bytes or below 4 + 2n bytes.
std::optional<ChannelGroup> decode_channel_group(Bytes payload);

// The configuration scan over buffer[start, end): fully valid CHS sections
// enter `definitions` (the first of an index wins), GRP sections `groups` (the
// last of an id wins); CNF payloads are scanned recursively up to depth 4.
void scan_config_sections(const SectionBuffer& buffer, std::size_t start, std::size_t end,
                          DefinitionMap& definitions, GroupMap& groups, int depth);
// The same over a streamed recording's section index, from its start at depth 0.
void scan_config_sections(const StreamIndex& index, DefinitionMap& definitions, GroupMap& groups);

// The capture's channel list: one entry per frame-valid CHS section with 112
// bytes from its start, first of an index wins, in file order.
std::vector<Channel> read_channel_list(const SectionBuffer& buffer);
std::vector<Channel> read_channel_list(const StreamIndex& index);

// The definition map as the second CHS search of the section reading builds
// it: frame-valid sections past the previous one's footer, payload cut to 128
// bytes, first definition of an index winning.
DefinitionMap read_definition_map(const SectionBuffer& buffer);
DefinitionMap read_definition_map(const StreamIndex& index);

// Slot facts of a CHS section for the slot layouts.
struct SlotDefinition {
  std::string short_name;
  std::string long_name;
  std::uint32_t source_id = 0;
  std::uint32_t measurement_code = 0;
  std::uint8_t decoder_type = 0;
  std::uint8_t value_width = 0;
};

// The slot-layout readings: GRP groups with ids 100 to 119 (members that fit,
// last of an id wins) and CHS slot facts (last of an index wins).
GroupMap collect_group_members(const SectionBuffer& buffer);
std::unordered_map<std::uint16_t, SlotDefinition> collect_slot_definitions(
    const SectionBuffer& buffer);
GroupMap collect_group_members(const StreamIndex& index);
std::unordered_map<std::uint16_t, SlotDefinition> collect_slot_definitions(
    const StreamIndex& index);
GroupMap collect_group_members(Bytes data);
std::unordered_map<std::uint16_t, SlotDefinition> collect_slot_definitions(Bytes data);

// Joins both into slot layouts keyed by group id; groups without a slot are
// dropped.
LayoutMap build_group_layouts(const SectionBuffer& buffer);
LayoutMap build_group_layouts(const StreamIndex& index);
LayoutMap build_group_layouts(Bytes data);

// Number of slots over all layouts.
std::uint64_t count_layout_slots(const LayoutMap& layouts);

}  // namespace telemetry::xrk
