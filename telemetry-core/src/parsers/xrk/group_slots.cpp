#include "parsers/xrk/group_slots.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "parsers/xrk/sample_store.h"

namespace telemetry::xrk {

std::size_t slot_scan_start(Bytes data) {
  const std::size_t n = data.size();
  if (n < 11) return n;
  std::size_t best = n;
  for (const char* needle : {")(G", ")(S", ")(M"}) {
    // Only a match before the best candidate so far can change the start.
    std::size_t from = 0;
    while (true) {
      const std::size_t c = find_bytes(data, from, std::min(n, best + 2), needle);
      if (c >= std::min(n, best + 2) || c >= best) break;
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

  // One series per distinct key, shared by the slots of every group that has
  // it; the layouts are resolved once into a table by group id.
  struct Resolved {
    const GroupSlotLayout* layout = nullptr;
    std::vector<std::size_t> series;  // per slot
    std::vector<bool> gear;           // per slot: the gear-name rule applies
    std::vector<std::size_t> valued;  // the slots of non-zero width, the only ones that can give a sample
  };
  std::unordered_map<std::string, std::size_t> key_series;
  std::vector<std::string> keys;
  std::vector<std::vector<TimedSample>> series;
  std::vector<Resolved> resolved;
  std::unordered_map<std::uint16_t, std::int32_t> by_id;
  for (const auto& [id, layout] : layouts) {
    Resolved r;
    r.layout = &layout;
    for (const auto& slot : layout.slots) {
      auto [it, fresh] = key_series.try_emplace(slot.key, series.size());
      if (fresh) {
        keys.push_back(slot.key);
        series.emplace_back();
      }
      r.series.push_back(it->second);
      r.gear.push_back(is_gear_name(slot.display_name));
      if (slot.value_width > 0) r.valued.push_back(r.series.size() - 1);
    }
    by_id[id] = static_cast<std::int32_t>(resolved.size());
    resolved.push_back(std::move(r));
  }
  std::vector<bool> touched(series.size(), false);
  std::vector<std::int64_t> last_time(resolved.size(), std::numeric_limits<std::int64_t>::min());

  std::size_t pos = slot_scan_start(data);
  while (pos + 9 < n) {
    const std::size_t P = find_bytes(data, pos, n, ")(G");
    if (P >= n) break;
    if (P + 9 > n) break;
    const std::uint32_t time = load_u32(data.data() + P + 3);
    const auto found = by_id.find(load_u16(data.data() + P + 7));
    const std::int32_t g = found == by_id.end() ? -1 : found->second;
    if (g < 0 || !slot_record_time_plausible(time, last_time[static_cast<std::size_t>(g)])) {
      pos = P + 3;
      continue;
    }
    const Resolved& r = resolved[static_cast<std::size_t>(g)];
    const GroupSlotLayout& layout = *r.layout;
    const std::uint64_t close = P + 9 + layout.total_width;
    if (close >= n || data[close] != ')') {
      pos = P + 3;
      continue;
    }
    std::int64_t& last = last_time[static_cast<std::size_t>(g)];
    if (static_cast<std::int64_t>(time) <= last) {
      pos = static_cast<std::size_t>(close);
      continue;
    }
    last = time;
    for (const std::size_t s : r.valued) {
      const GroupSlot& slot = layout.slots[s];
      const std::uint64_t end = P + slot.position + slot.value_width;
      if (end > close) break;
      const SampleValue v = decode_value_bytes(slot.decoder_type, r.gear[s],
                                               data.subspan(P + slot.position, slot.value_width));
      if (!v.valid || !std::isfinite(v.value)) continue;
      if (out.sample_count >= sample_budget)
        return std::unexpected(ParseError::invalid_format(std::string(kLegacySampleBudgetText), P));
      ++out.sample_count;
      series[r.series[s]].push_back({static_cast<std::int64_t>(time), v.value * slot.value_scale});
      touched[r.series[s]] = true;
    }
    ++out.records;
    pos = static_cast<std::size_t>(close);
  }
  for (std::size_t i = 0; i < series.size(); ++i)
    if (touched[i]) out.samples.emplace(std::move(keys[i]), std::move(series[i]));
  return out;
}

}  // namespace telemetry::xrk
