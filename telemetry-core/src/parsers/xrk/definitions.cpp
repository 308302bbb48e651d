/*
 * Reads channel definitions and channel groups out of a recording and joins them into the slot
 * layout of each group. Each scan is a template over a source, and the public overloads only
 * choose between a contiguous section buffer and a stream index, so both give their data to the
 * same rules. A slice may come back shorter than asked for, so its size is checked before fields
 * are read. The scans differ on duplicates: the channel list and the definition maps keep the
 * first entry for an index, while groups and slot definitions keep the last.
 */
#include "parsers/xrk/definitions.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "channels/xrk_units.h"
#include "parsers/xrk/section_source.h"
#include "util/text.h"

namespace telemetry::xrk {

// Pure ASCII is copied as it is. Otherwise well-formed sequences are copied byte for byte and an
// ill-formed one becomes U+FFFD: 41 FF 42 gives "A", U+FFFD, "B".
std::string sanitize_utf8(Bytes bytes) {
  bool ascii = true;
  for (auto b : bytes)
    if (b >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    // Moves i past the sequence and sets c negative when it is ill-formed, so the loop advances on
    // bad input too.
    U8_NEXT(bytes.data(), i, length, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data()) + start,
                 static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

// Ends at the first zero byte, the field width or the end of the data, whichever comes first. An
// offset past the end gives an empty string, and a character cut off by the width becomes U+FFFD.
std::string read_fixed_text(Bytes data, std::size_t offset, std::size_t width) {
  if (offset >= data.size()) return {};
  const std::size_t avail = std::min(width, data.size() - offset);
  const std::uint8_t* p = data.data() + offset;
  std::size_t n = 0;
  while (n < avail && p[n] != 0) ++n;
  return sanitize_utf8(Bytes(p, n));
}

// Descriptors and group slots both build their keys here, which is what lets the two be matched.
std::string native_key(std::uint32_t source_id, std::uint16_t index) {
  return cat("aim:", source_id, ':', index);
}

double channel_value_scale(std::uint32_t measurement_code, std::string_view short_name,
                           std::string_view long_name) {
  // Bit 15 is ignored, so 405 and 33173 (405 + 32768) are treated alike. An rpm token in either
  // name keeps the scale at 1.
  if ((measurement_code & 0x7FFF) == 405 && !name_has_rpm_token(short_name) &&
      !name_has_rpm_token(long_name))
    return 0.001;
  return 1.0;
}

// Returns the bit pattern of the float, not its value. The exponent bias goes from 15 to 127, so
// 0x3C00 (1.0) has exponent 15 + 112 = 127 and gives 0x3F800000.
std::uint32_t half_to_single(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1F;
  std::uint32_t fraction = half & 0x3FF;
  // Infinity and NaN keep their fraction bits, so a NaN stays a NaN.
  if (exponent == 31) return sign | 0x7F800000u | (fraction << 13);
  if (exponent == 0) {
    if (fraction == 0) return sign;
    // Subnormal: shift the fraction up until its leading bit reaches the
    // implicit position, lowering the exponent each time.
    int e = -1;
    // Ends because the fraction is not zero here. A fraction of 1 takes ten shifts and leaves e =
    // 9, so the exponent is 127 - 15 - 9 = 103, which is 2^-24.
    do {
      ++e;
      fraction <<= 1;
    } while ((fraction & 0x400) == 0);
    // The leading bit is implicit in the result and must not spill into the exponent.
    fraction &= 0x3FF;
    return sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | (fraction << 13);
  }
  return sign | ((exponent + (127 - 15)) << 23) | (fraction << 13);
}

std::optional<ChannelDefinition> decode_channel_definition(Bytes payload) {
  if (payload.size() > 128) payload = payload.first(128);
  // Offset 72, the value width, is the last field required. The source id at 84 to 87 is optional
  // and reads as 0 when the payload ends before it.
  if (payload.size() < 73) return std::nullopt;
  const std::uint8_t* p = payload.data();
  ChannelDefinition d;
  d.index = load_u16(p);
  d.measurement_code = load_u32(p + 12);
  d.decoder_type = load_u32(p + 20);
  d.short_name = read_fixed_text(payload, 24, 8);
  d.long_name = read_fixed_text(payload, 32, 32);
  d.sample_period_us = load_u32(p + 64);
  d.value_width = p[72];
  d.source_id = payload.size() >= 88 ? load_u32(p + 84) : 0;
  d.value_scale = channel_value_scale(d.measurement_code, d.short_name, d.long_name);
  return d;
}

// Layout: id, member count, then one 16-bit index per member. A payload too short for its count is
// refused whole; three members need 10 bytes.
std::optional<ChannelGroup> decode_channel_group(Bytes payload) {
  if (payload.size() < 4) return std::nullopt;
  const std::uint16_t n = load_u16(payload.data() + 2);
  if (payload.size() < 4 + 2 * static_cast<std::size_t>(n)) return std::nullopt;
  ChannelGroup g;
  g.id = load_u16(payload.data());
  g.members.reserve(n);
  for (std::size_t k = 0; k < n; ++k) g.members.push_back(load_u16(payload.data() + 4 + 2 * k));
  return g;
}

namespace {

// Walks the sections in [start, end), adding to the two maps. CNF sections are containers and are
// entered by recursion, so definitions at different levels land in the same maps.
template <class Source>
void scan_config_in(const Source& source, std::uint64_t start, std::uint64_t end,
                    DefinitionMap& definitions, GroupMap& groups, int depth) {
  // Bounds the recursion on nested containers; from a start at 0, levels 0 to 4 are read.
  if (depth > 4) return;
  if (end > source.size()) end = source.size();
  std::uint64_t handled_end = 0;
  std::uint64_t from = start;
  while (true) {
    const std::uint64_t p = source.next_tag("<h", from);
    if (p >= end) return;
    // Set before the checks below, so each `continue` still moves the search forward.
    from = p + 1;
    if (p + kSectionOverhead > end) return;
    // Skips tags that lie inside a section already handled, since payload bytes can look like a
    // tag.
    if (p < handled_end) continue;
    const auto s = source.full(p);
    // A section that is not well framed or runs past the range is not marked as handled, so the
    // search resumes one byte on and can still find a real section inside it.
    if (!s || s->end() > end) continue;
    if (s->tag.is_three_letter("CHS")) {
      if (auto d = decode_channel_definition(
              source.slice(s->payload, std::min<std::uint32_t>(s->payload_length, 128))))
        definitions.try_emplace(d->index, std::move(*d));
    } else if (s->tag.is_three_letter("GRP")) {
      if (s->payload_length > 3) {
        const Bytes head = source.slice(s->payload, 4);
        if (head.size() == 4) {
          // The count is read first so that only the bytes needed are sliced: 5 members ask for
          // 14. If the section is shorter than that, decode_channel_group refuses it.
          const std::size_t n = load_u16(head.data() + 2);
          const std::uint64_t want = std::min<std::uint64_t>(s->payload_length, 4 + 2 * n);
          const Bytes payload = source.slice(s->payload, want);
          if (payload.size() == want)
            if (auto g = decode_channel_group(payload))
              groups.insert_or_assign(g->id, std::move(g->members));
        }
      }
    } else if (s->tag.is_three_letter("CNF")) {
      scan_config_in(source, s->payload, s->payload_end(), definitions, groups, depth + 1);
    }
    handled_end = s->end();
  }
}

// Lists channels in the order found. The window starts at the tag, so offsets are written as 12
// header bytes plus the payload offset, and 112 bytes cover the last field read, at 76 to 79.
template <class Source>
std::vector<Channel> channel_list_in(const Source& source) {
  std::vector<Channel> channels;
  std::unordered_map<std::uint16_t, bool> listed;
  for_each_framed(source, "<hCHS", [&](std::uint64_t p, const Section&) {
    const Bytes window = source.slice(p, 112);
    if (window.size() < 112) return;
    const std::uint8_t* w = window.data();
    const std::uint16_t index = load_u16(w + 12);
    // Checked after the window size, so a cut-off definition does not claim its index.
    if (!listed.emplace(index, true).second) return;
    Channel c;
    c.index = index;
    c.record_type = load_u16(w + 12 + 6);
    const std::uint32_t code = load_u32(w + 12 + 12);
    c.column_index = load_u16(w + 12 + 16);
    c.short_name = read_fixed_text(window, 12 + 24, 8);
    c.long_name = read_fixed_text(window, 12 + 32, 32);
    c.sample_rate = load_u32(w + 12 + 64);
    // Only the low 16 bits are kept here; the unit below is found from the full code.
    c.some_id = static_cast<std::uint16_t>(code & 0xFFFF);
    c.unit = channel_unit(code, c.short_name, c.long_name);
    channels.push_back(std::move(c));
  });
  return channels;
}

template <class Source>
DefinitionMap definition_map_in(const Source& source) {
  DefinitionMap map;
  for_each_framed(source, "<hCHS", [&](std::uint64_t, const Section& s) {
    if (auto d = decode_channel_definition(
            source.slice(s.payload, std::min<std::uint32_t>(s.payload_length, 128))))
      map.try_emplace(d->index, std::move(*d));
  });
  return map;
}

// Reads the length at offset 6 and the payload at offset 12 itself, without for_each_framed, and
// keeps only group ids 100 to 119.
template <class Source>
GroupMap group_members_in(const Source& source) {
  GroupMap groups;
  const std::uint64_t n = source.size();
  std::uint64_t from = 0;
  // Limits where a search may start, not where a hit may lie; a tag nearer the end is still
  // checked below.
  while (from + 50 < n) {
    const std::uint64_t p = source.next_tag("<hGRP", from);
    if (p >= n) break;
    from = p + 1;
    // Guarantees the id and count are in range, and keeps the unsigned n - (p + 12) below from
    // wrapping.
    if (p + 16 > n) continue;
    const Bytes length_bytes = source.slice(p + 6, 4);
    if (length_bytes.size() < 4) continue;
    const std::uint32_t length = load_u32(length_bytes.data());
    if (length <= 3 || n - (p + 12) < length) continue;
    const Bytes head = source.slice(p + 12, 4);
    if (head.size() < 4) continue;
    const std::uint16_t count = load_u16(head.data() + 2);
    const std::uint16_t id = load_u16(head.data());
    if (id < 100 || id > 119) continue;
    const Bytes payload =
        source.slice(p + 12, std::min<std::uint64_t>(length, 4 + 2 * std::uint64_t{count}));
    std::vector<std::uint16_t> members;
    // Keeps the members that fit instead of refusing the group: a count of 5 with a length of 8
    // gives two, as the third would need 10 bytes.
    for (std::size_t k = 0; k < count && 6 + 2 * k <= length && 6 + 2 * k <= payload.size(); ++k)
      members.push_back(load_u16(payload.data() + 4 + 2 * k));
    groups.insert_or_assign(id, std::move(members));
  }
  return groups;
}

template <class Source>
std::unordered_map<std::uint16_t, SlotDefinition> slot_definitions_in(const Source& source) {
  std::unordered_map<std::uint16_t, SlotDefinition> out;
  const std::uint64_t n = source.size();
  std::uint64_t from = 0;
  while (from + 200 < n) {
    const std::uint64_t p = source.next_tag("<hCHS", from);
    if (p >= n) break;
    from = p + 1;
    // Leaves the whole 12-byte header in range, so the subtraction in the length check cannot
    // wrap.
    if (p + 10 > n || n - p < 12) continue;
    const Bytes length_bytes = source.slice(p + 6, 4);
    if (length_bytes.size() < 4) continue;
    const std::uint32_t length = load_u32(length_bytes.data());
    // The value width is byte 72, so at least 73 bytes are needed.
    if (length <= 72 || n - (p + 12) < length) continue;
    const std::uint64_t want = std::min<std::uint64_t>(length, 128);
    const Bytes payload = source.slice(p + 12, want);
    if (payload.size() < want) continue;
    const std::uint8_t* q = payload.data();
    SlotDefinition d;
    const std::uint16_t index = load_u16(q);
    d.measurement_code = load_u32(q + 12);
    // Takes the low byte only of the field that decode_channel_definition reads as 32 bits.
    d.decoder_type = q[20];
    d.value_width = q[72];
    d.short_name = read_fixed_text(payload, 24, 8);
    d.long_name = read_fixed_text(payload, 32, 32);
    d.source_id = payload.size() >= 88 ? load_u32(q + 84) : 0;
    out.insert_or_assign(index, std::move(d));
  }
  return out;
}

// Places members one after another in group order, starting at offset 9. Widths 4 and 2 give
// positions 9 and 13 and a total width of 6, which does not count the leading 9 bytes.
LayoutMap join_layouts(const GroupMap& groups,
                       const std::unordered_map<std::uint16_t, SlotDefinition>& definitions) {
  LayoutMap layouts;
  for (const auto& [id, members] : groups) {
    GroupSlotLayout layout;
    std::uint64_t position = 9;
    for (std::uint16_t member : members) {
      const auto it = definitions.find(member);
      // A member without a definition adds neither a slot nor any width.
      if (it == definitions.end()) continue;
      const SlotDefinition& d = it->second;
      GroupSlot slot;
      slot.display_name = d.long_name.empty() ? d.short_name : d.long_name;
      slot.key = native_key(d.source_id, member);
      slot.value_scale = channel_value_scale(d.measurement_code, d.short_name, d.long_name);
      slot.position = position;
      slot.decoder_type = d.decoder_type;
      slot.value_width = d.value_width;
      layout.slots.push_back(std::move(slot));
      position += d.value_width;
    }
    // A group with no defined member gets no layout, so a layout in the map has at least one slot.
    if (layout.slots.empty()) continue;
    layout.total_width = position - 9;
    layouts.emplace(id, std::move(layout));
  }
  return layouts;
}

template <class Source>
LayoutMap group_layouts_in(const Source& source) {
  const GroupMap groups = group_members_in(source);
  // Without groups there is nothing to join, which saves the second scan.
  if (groups.empty()) return {};
  return join_layouts(groups, slot_definitions_in(source));
}

}  // namespace

void scan_config_sections(const SectionBuffer& buffer, std::size_t start, std::size_t end,
                          DefinitionMap& definitions, GroupMap& groups, int depth) {
  scan_config_in(BufferSource(buffer), start, end, definitions, groups, depth);
}
// Covers the whole stream from depth 0, while the buffer overload lets the caller choose the range
// and the depth.
void scan_config_sections(const StreamIndex& index, DefinitionMap& definitions, GroupMap& groups) {
  scan_config_in(IndexSource(index), 0, index.stream_length, definitions, groups, 0);
}

std::vector<Channel> read_channel_list(const SectionBuffer& buffer) {
  return channel_list_in(BufferSource(buffer));
}
std::vector<Channel> read_channel_list(const StreamIndex& index) {
  return channel_list_in(IndexSource(index));
}

DefinitionMap read_definition_map(const SectionBuffer& buffer) {
  return definition_map_in(BufferSource(buffer));
}
DefinitionMap read_definition_map(const StreamIndex& index) {
  return definition_map_in(IndexSource(index));
}

GroupMap collect_group_members(const SectionBuffer& buffer) {
  return group_members_in(BufferSource(buffer));
}
GroupMap collect_group_members(const StreamIndex& index) {
  return group_members_in(IndexSource(index));
}

std::unordered_map<std::uint16_t, SlotDefinition> collect_slot_definitions(
    const SectionBuffer& buffer) {
  return slot_definitions_in(BufferSource(buffer));
}
std::unordered_map<std::uint16_t, SlotDefinition> collect_slot_definitions(
    const StreamIndex& index) {
  return slot_definitions_in(IndexSource(index));
}

LayoutMap build_group_layouts(const SectionBuffer& buffer) {
  return group_layouts_in(BufferSource(buffer));
}
LayoutMap build_group_layouts(const StreamIndex& index) {
  return group_layouts_in(IndexSource(index));
}

// The Bytes overloads wrap the data in a temporary SectionBuffer that lasts only for the call.
GroupMap collect_group_members(Bytes data) { return collect_group_members(SectionBuffer(data)); }
std::unordered_map<std::uint16_t, SlotDefinition> collect_slot_definitions(Bytes data) {
  return collect_slot_definitions(SectionBuffer(data));
}
LayoutMap build_group_layouts(Bytes data) { return build_group_layouts(SectionBuffer(data)); }

// Counts placed slots, so members dropped by join_layouts for lack of a definition are not
// included.
std::uint64_t count_layout_slots(const LayoutMap& layouts) {
  std::uint64_t n = 0;
  for (const auto& [id, layout] : layouts) n += layout.slots.size();
  return n;
}

}  // namespace telemetry::xrk
