#include "parsers/xrk/group_slots.h"

#include <cmath>

#include "parsers/xrk/sample_store.h"

namespace telemetry::xrk {

std::size_t slot_scan_start(Bytes data) {
  const std::size_t n = data.size();
  if (n < 11) return n;
  std::size_t best = n;
  for (const char* needle : {")(G", ")(S", ")(M"}) {
    std::size_t from = 0;
    while (true) {
      const std::size_t c = find_bytes(data, from, n, needle);
      if (c >= n) break;
      if (c + 7 <= n && load_u32(data.data() + c + 3) <= kMaxSlotRecordTime) {
        if (c < best) best = c;
        break;
      }
      if (!(c + 11 < n)) break;
      from = c + 1;
    }
  }
  return best;
}

std::expected<SlotSamples, ParseError> decode_group_slot_records(Bytes data, const LayoutMap& layouts,
                                                                std::uint64_t sample_budget) {
  SlotSamples out;
  const std::size_t n = data.size();
  if (layouts.empty()) return out;

  // One series per distinct key, shared by the slots of every group that has it.
  std::unordered_map<std::string, std::size_t> key_series;
  std::vector<std::string> keys;
  std::vector<std::vector<TimedSample>> series;
  std::unordered_map<std::uint16_t, std::vector<std::size_t>> slot_series;
  for (const auto& [id, layout] : layouts) {
    auto& v = slot_series[id];
    for (const auto& slot : layout.slots) {
      auto [it, fresh] = key_series.try_emplace(slot.key, series.size());
      if (fresh) {
        keys.push_back(slot.key);
        series.emplace_back();
      }
      v.push_back(it->second);
    }
  }
  std::vector<bool> touched(series.size(), false);
  std::unordered_map<std::uint16_t, std::int64_t> last_time;

  std::size_t pos = slot_scan_start(data);
  while (pos + 9 < n) {
    const std::size_t P = find_bytes(data, pos, n, ")(G");
    if (P >= n) break;
    if (P + 9 > n) break;
    const std::uint32_t time = load_u32(data.data() + P + 3);
    const std::uint16_t id = load_u16(data.data() + P + 7);
    const auto lit = layouts.find(id);
    if (time > kMaxSlotRecordTime || lit == layouts.end()) {
      pos = P + 3;
      continue;
    }
    const GroupSlotLayout& layout = lit->second;
    const std::uint64_t close = P + 9 + layout.total_width;
    if (close >= n || data[close] != ')') {
      pos = P + 3;
      continue;
    }
    const auto last = last_time.find(id);
    if (last != last_time.end() && static_cast<std::int64_t>(time) <= last->second) {
      pos = static_cast<std::size_t>(close);
      continue;
    }
    last_time[id] = time;
    const auto& idx = slot_series.at(id);
    for (std::size_t s = 0; s < layout.slots.size(); ++s) {
      const GroupSlot& slot = layout.slots[s];
      const std::uint64_t end = P + slot.position + slot.value_width;
      if (end > close) break;
      const SampleValue v = decode_sample_value(slot.decoder_type, slot.display_name,
                                                data.subspan(P + slot.position, slot.value_width));
      if (!v.valid || !std::isfinite(v.value)) continue;
      if (out.sample_count >= sample_budget)
        return std::unexpected(ParseError::invalid_format(std::string(kLegacySampleBudgetText), P));
      ++out.sample_count;
      series[idx[s]].push_back({static_cast<std::int64_t>(time), v.value * slot.value_scale});
      touched[idx[s]] = true;
    }
    ++out.records;
    pos = static_cast<std::size_t>(close);
  }
  for (std::size_t i = 0; i < series.size(); ++i)
    if (touched[i]) out.samples.emplace(std::move(keys[i]), std::move(series[i]));
  return out;
}

}  // namespace telemetry::xrk
