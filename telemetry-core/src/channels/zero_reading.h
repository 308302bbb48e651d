// The zero-reading channel test: which of a reader's columns read only zero
// and may therefore be placeholders. The VBO reader raises its warning from
// the list; the dispatcher and other readers may use the same test.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/records/capture.h"

namespace telemetry {

// True when every value compares equal to 0.0 (-0.0 counts as zero, NaN does
// not); an empty sequence reads only zero.
bool samples_read_only_zero(std::span<const TimedSample> samples);

// The AVI bookkeeping columns ("avitime", "aviindex", "avisynctime",
// "avifileindex"), compared byte for byte.
bool is_avi_column_name(std::string_view name);

// False for a name the store does not hold; otherwise whether its samples
// read only zero. `Store` maps a channel name to its samples.
template <class Store>
bool channel_reads_only_zero(const Store& store, std::string_view name) {
  const auto it = store.find(typename Store::key_type(name));
  if (it == store.end()) return false;
  return samples_read_only_zero(it->second);
}

// The column names (keys of `columns`, in its iteration order) that are no
// AVI column and whose channel reads only zero. The views refer to the keys
// of `columns`.
template <class ColumnMap, class Store>
std::vector<std::string_view> zero_reading_channels(const ColumnMap& columns, const Store& store) {
  std::vector<std::string_view> out;
  for (const auto& entry : columns) {
    const std::string_view name = entry.first;
    if (is_avi_column_name(name)) continue;
    if (channel_reads_only_zero(store, name)) out.push_back(name);
  }
  return out;
}

}  // namespace telemetry
