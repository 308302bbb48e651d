/*
 * Finds ")(G" group records in raw XRK bytes and turns their slots into one time series per
 * channel key. The decoder can be fed window after window: the scan position, the last time of
 * each group and the sample count carry over between runs. A counting decoder stores no samples,
 * and its record counts can go to a second decoder's expect() before that one runs, so that memory
 * is reserved up front. take() comes last and moves the series out.
 */
#include "parsers/xrk/group_slots.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/large_pages.h"
#include "parsers/xrk/sample_store.h"

namespace telemetry::xrk {

// Returns the earliest ")(G", ")(S" or ")(M" whose 32-bit time is plausible, or the data size when
// there is none.
std::size_t slot_scan_start(Bytes data) {
  const std::size_t n = data.size();
  if (n < 11) return n;
  std::size_t best = n;
  for (const char* needle : {")(G", ")(S", ")(M"}) {
    // Only a match before the best candidate so far can change the start.
    std::size_t from = 0;
    while (true) {
      // With best at 40 the search ends at 42, just enough for a three-byte marker that starts at
      // 39.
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

GroupSlotDecoder::GroupSlotDecoder(const LayoutMap& layouts, std::uint64_t sample_limit,
                                   bool counting, std::uint64_t start)
    : sample_limit_(sample_limit), counting_(counting), position_(start), done_(layouts.empty()) {
  // One series per distinct key, shared by the slots of every group that has
  // it; the layouts are resolved once into a table by group id.
  std::unordered_map<std::string, std::size_t> key_series;
  for (const auto& [id, layout] : layouts) {
    Resolved r;
    r.id = id;
    r.layout = layout;
    for (const auto& slot : r.layout.slots) {
      // Slots with the same key in different groups get the same series index, so their samples
      // land in one list.
      auto [it, fresh] = key_series.try_emplace(slot.key, series_.size());
      if (fresh) {
        keys_.push_back(slot.key);
        series_.emplace_back();
      }
      r.series.push_back(it->second);
      r.gear.push_back(is_gear_name(slot.display_name));
      if (slot.value_width > 0) r.valued.push_back(r.series.size() - 1);
    }
    // The table is indexed by group id and gaps stay kNoGroup: ids 3 and 7 give eight entries, two
    // of them used.
    if (by_id_.size() <= id) by_id_.resize(std::size_t{id} + 1, kNoGroup);
    by_id_[id] = resolved_.size();
    resolved_.push_back(std::move(r));
  }
  touched_.assign(series_.size(), false);
  // The lowest value lets the first record of a group pass the rising-time check, even at time 0.
  last_time_.assign(resolved_.size(), std::numeric_limits<std::int64_t>::min());
  if (counting_) group_records_.assign(resolved_.size(), 0);
}

// Decodes the records that start before limit and leaves position_ where the next window must
// resume. byte_at checks nothing against the window's end, so the window must also hold the
// closing byte of a record that starts just before limit.
std::expected<void, ParseError> GroupSlotDecoder::run(const ByteWindow& window,
                                                      std::uint64_t limit) {
  const std::uint64_t total = window.total;
  const std::uint64_t window_end = window.end();
  std::uint64_t search_end;
  // A marker starting at limit - 1 ends two bytes past limit; the sum saturates when limit is
  // close to the 64-bit maximum.
  if (__builtin_add_overflow(limit, 2, &search_end)) search_end = UINT64_MAX;
  search_end = std::min(search_end, window_end);
  const auto byte_at = [&](std::uint64_t offset) {
    return window.bytes[static_cast<std::size_t>(offset - window.base)];
  };
  while (!done_) {
    if (position_ + 9 >= total) {
      done_ = true;
      break;
    }
    if (position_ < window.base || position_ >= search_end) {
      if (window_end >= total) done_ = position_ >= window_end;
      break;
    }
    const Bytes searched = window_slice(window, position_, search_end);
    const std::size_t hit = find_bytes(searched, 0, searched.size(), ")(G");
    if (hit >= searched.size()) {
      if (window_end >= total) {
        done_ = true;
      } else {
        // Resumes at limit, not at search_end, since a marker starting in the last two bytes would
        // be cut off here.
        position_ = std::max(position_, limit);
      }
      break;
    }
    const std::uint64_t P = position_ + hit;
    if (P + 9 > total) {
      done_ = true;
      break;
    }
    const Bytes head = window_slice(window, P, P + 9);
    const std::uint32_t time = load_u32(head.data() + 3);
    const std::uint16_t id = load_u16(head.data() + 7);
    const std::size_t group = id < by_id_.size() ? by_id_[id] : kNoGroup;
    if (group == kNoGroup || !slot_record_time_plausible(time, last_time_[group])) {
      // The marker bytes can also occur inside other data. Skipping three bytes loses nothing, as
      // neither "(" nor "G" can begin another marker.
      position_ = P + 3;
      continue;
    }
    const Resolved& r = resolved_[group];
    const std::uint64_t close = P + 9 + r.layout.total_width;
    if (close >= total || byte_at(close) != ')') {
      position_ = P + 3;
      continue;
    }
    std::int64_t& last = last_time_[group];
    // Repeated or older times are skipped whole, so times rise strictly within a group. The scan
    // resumes on the closing ")" itself, because it may be the first byte of the next marker.
    if (static_cast<std::int64_t>(time) <= last) {
      position_ = close;
      continue;
    }
    last = time;
    for (const std::size_t s : r.valued) {
      const GroupSlot& slot = r.layout.slots[s];
      const std::uint64_t end = P + slot.position + slot.value_width;
      if (end > close) break;
      const SampleValue v = decode_value_bytes(slot.decoder_type, r.gear[s],
                                               window_slice(window, P + slot.position, end));
      if (!v.valid || !std::isfinite(v.value)) continue;
      // The limit covers all series together and also holds while counting; invalid and non-finite
      // values do not use it up.
      if (sample_count_ >= sample_limit_)
        return std::unexpected(ParseError::invalid_format(std::string(kLegacySampleBudgetText), P));
      ++sample_count_;
      if (!counting_) {
        push_back_prefaulted(series_[r.series[s]], TimedSample{static_cast<std::int64_t>(time),
                                                               v.value * slot.value_scale});
        touched_[r.series[s]] = true;
      }
    }
    ++records_;
    if (counting_) ++group_records_[group];
    position_ = close;
  }
  return {};
}

// Must run before the first run(). The counts give an upper estimate, since values that later
// prove invalid are still included.
void GroupSlotDecoder::expect(const GroupRecordCounts& records) {
  if (counting_) return;
  std::vector<std::uint64_t> per_series(series_.size(), 0);
  for (const auto& [id, count] : records) {
    const std::size_t group = id < by_id_.size() ? by_id_[id] : kNoGroup;
    if (group == kNoGroup) continue;
    const Resolved& r = resolved_[group];
    for (const std::size_t s : r.valued)
      if (decoder_gives_values(r.layout.slots[s].decoder_type, r.gear[s]))
        per_series[r.series[s]] += count;
  }
  // The total reserved never exceeds the sample limit: with a limit of 100, series expecting 70
  // and 50 get 70 and 30.
  std::uint64_t room = sample_limit_;
  std::vector<std::vector<TimedSample>*> lists;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < series_.size(); ++i) {
    const std::uint64_t n = std::min(per_series[i], room);
    room -= n;
    lists.push_back(&series_[i]);
    sizes.push_back(static_cast<std::size_t>(n));
  }
  reserve_prefaulted_together(lists, sizes);
}

GroupRecordCounts GroupSlotDecoder::counted_records() const {
  GroupRecordCounts out;
  for (std::size_t i = 0; i < group_records_.size(); ++i)
    if (group_records_[i] > 0) out[resolved_[i].id] = group_records_[i];
  return out;
}

// Call once, after the last run(): keys and series are moved out. Series that received no sample
// are left out of the map.
SlotSamples GroupSlotDecoder::take() {
  SlotSamples out;
  out.records = records_;
  out.sample_count = sample_count_;
  for (std::size_t i = 0; i < series_.size(); ++i)
    if (touched_[i]) out.samples.emplace(std::move(keys_[i]), std::move(series_[i]));
  series_.clear();
  return out;
}

// Treats the data as a single window, so one run reaches the end. The expected counts only steer
// the reservation, and an error returns no partial samples.
std::expected<SlotSamples, ParseError> decode_group_slot_records(
    Bytes data, const LayoutMap& layouts, std::uint64_t sample_budget,
    const GroupRecordCounts* expected) {
  if (layouts.empty()) return SlotSamples{};
  GroupSlotDecoder decoder(layouts, sample_budget, false, slot_scan_start(data));
  if (expected != nullptr) decoder.expect(*expected);
  const ByteWindow window{data, 0, data.size()};
  if (auto ran = decoder.run(window, data.size()); !ran)
    return std::unexpected(std::move(ran.error()));
  return decoder.take();
}

}  // namespace telemetry::xrk
