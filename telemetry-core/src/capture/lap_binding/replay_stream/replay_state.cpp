/*
 * Works out the ordinal window of each lap in each channel from pass 0's columns, then hashes pass
 * 1's samples into those windows as they stream by. ReplayColumns stores the row times once and a
 * presence bit per row and column, and build_replay_state turns them into windows and cursors. In
 * pass 1 a counter per column numbers the samples, and advance_replay_cursor feeds each one to the
 * windows open at that ordinal. The bindings are read after the last sample, since finishing a
 * window's digest spends it.
 */
#include "capture/lap_binding/replay_stream/replay_state.h"

#include <algorithm>
#include <limits>

#include "channels/catalogue.h"
#include "gps/fix_rules.h"
#include "records/brake_source.h"
#include "telemetry/capture/lap_binding/channel_lookup.h"
#include "telemetry/capture/lap_binding/receipts.h"

namespace telemetry {

namespace {

// Row 70 is bit 6 of word 1. The vector grows only when a bit is set, so a column whose later rows
// are empty stays short, and has_presence reads the words beyond its end as absent.
void set_presence(std::vector<std::uint64_t>& bits, std::size_t row) {
  const std::size_t word = row / 64;
  if (bits.size() <= word) bits.resize(word + 1, 0);
  bits[word] |= std::uint64_t{1} << (row % 64);
}

bool has_presence(const std::vector<std::uint64_t>& bits, std::size_t row) {
  const std::size_t word = row / 64;
  return word < bits.size() && ((bits[word] >> (row % 64)) & 1U) != 0;
}

}  // namespace

void ReplayColumns::register_replay_channels(
    std::vector<std::pair<std::size_t, std::string>> channels) {
  // Sorted by source column, so that positions in columns follow the order of the file whatever
  // order the caller used.
  std::sort(channels.begin(), channels.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [source, name] : channels) {
    source_map.emplace(source, columns.size());
    ReplayColumn c;
    // The name is tested before it is moved into the column. Only brake channels keep their
    // values; the others keep presence bits and counts.
    if (is_brake_channel_name(name, std::span<const std::string>(extra_brake_names)))
      c.kept_samples.emplace();
    c.name = std::move(name);
    columns.push_back(std::move(c));
  }
}

std::size_t ReplayColumns::add_column(std::string name, bool keep_samples,
                                      std::size_t expected_rows) {
  ReplayColumn c;
  c.name = std::move(name);
  // One word holds 64 rows, rounded up: 100 expected rows reserve 2 words. Nothing is marked
  // present yet.
  c.presence.reserve((expected_rows + 63) / 64);
  if (keep_samples) {
    c.kept_samples.emplace();
    c.kept_samples->reserve(expected_rows);
  }
  columns.push_back(std::move(c));
  return columns.size() - 1;
}

void ReplayColumns::push_replay_row(std::int64_t row_time_ms, const GPSPoint* fix) {
  row_times.push_back(row_time_ms);
  if (fixes_enabled && fix != nullptr && is_usable_gps_fix(*fix))
    fixes.push_back(timed_point_from_fix(*fix));
}

void ReplayColumns::set_replay_sample(std::size_t column, std::int64_t row_time_ms, double value) {
  const auto it = source_map.find(column);
  if (it == source_map.end()) return;
  set_sample_at(it->second, row_time_ms, value);
}

// Marks the newest row, so push_replay_row must have been called for that row first; with no row
// yet, or an unknown position, the sample is dropped.
void ReplayColumns::set_sample_at(std::size_t position, std::int64_t time_ms, double value) {
  if (row_times.empty() || position >= columns.size()) return;
  ReplayColumn& c = columns[position];
  set_presence(c.presence, row_times.size() - 1);
  ++c.count;
  // Compares neighbouring samples of this column, and equal times are allowed. Once cleared, the
  // flag stays cleared: 10, 5, 7 fails at 5 and is not restored by 7.
  if (c.last_time && time_ms < *c.last_time) c.non_decreasing = false;
  c.last_time = time_ms;
  if (c.kept_samples) c.kept_samples->push_back(TimedSample{time_ms, value});
}

std::optional<std::size_t> ReplayState::channel_for_column(std::size_t column) const {
  const auto it = source_map.find(column);
  if (it == source_map.end()) return std::nullopt;
  return it->second;
}

void ReplayState::push_replay_sample_by_column(std::size_t column, std::int64_t time_ms,
                                               double value) {
  if (const auto p = channel_for_column(column)) advance_replay_cursor(*p, time_ms, value);
}

// Time is taken relative to the window's own origin, so a sample shared by two overlapping laps is
// hashed with a different time in each.
void hash_window_occurrence(ReplayWindow& window, std::uint64_t ordinal, std::int64_t time_ms,
                            double value) {
  array_digest_occurrence(window.digest, ordinal, time_ms, window.origin_ms, value);
}

void ReplayState::advance_replay_cursor(std::size_t position, std::int64_t time_ms, double value) {
  if (position >= counters.size()) return;
  // Counted before the bindings are looked up, so the counter gives the sample's place in its
  // column whether or not a window wants it. These ordinals must match the indexes that
  // build_replay_state gave the windows.
  const std::uint64_t ordinal = counters[position]++;
  if (bindings.empty()) return;
  const auto it = bindings.find(position);
  if (it == bindings.end()) return;
  for (ReplayBinding& b : it->second) {
    std::vector<ReplayWindow>& group = windows[b.window_group];
    // pending is sorted by start, so the cursor only moves forward and each window is opened once,
    // without searching all laps for each sample.
    while (b.cursor < b.pending.size() && group[b.pending[b.cursor]].ordinal_start <= ordinal) {
      b.open.push_back(b.pending[b.cursor]);
      ++b.cursor;
    }
    // The predicate also does the hashing; std::erase_if calls it once per element. For a window
    // [3, 6), ordinals 3, 4 and 5 are hashed and the window is dropped at 5, as 6 reaches its end.
    // An empty window [4, 4) is opened at 4 and dropped without being hashed.
    std::erase_if(b.open, [&](std::size_t k) {
      ReplayWindow& w = group[k];
      if (w.ordinal_start <= ordinal && ordinal < w.ordinal_end_exclusive)
        hash_window_occurrence(w, ordinal, time_ms, value);
      return ordinal + 1 >= w.ordinal_end_exclusive;
    });
  }
}

ReplayState build_replay_state(CaptureTelemetry capture, ReplayColumns columns) {
  ReplayState state;
  state.capture = std::move(capture);

  // The keys are views into the column names, so columns.columns must stay unchanged while this
  // map is in use. If two columns with samples share a name, the first position is kept.
  std::unordered_map<std::string_view, std::size_t> used;
  for (std::size_t p = 0; p < columns.columns.size(); ++p)
    if (columns.columns[p].count > 0) used.emplace(columns.columns[p].name, p);

  const CaptureChannelLookup lookup(state.capture);
  for (const std::string& name : lookup.capture_channel_names()) {
    const auto record = lookup.capture_channel_by_name(name);
    if (!record) continue;
    const auto col = used.find(record->key);
    // A column whose time went backwards gets no windows, because a lap could not be given as one
    // run of ordinals.
    if (col == used.end() || !columns.columns[col->second].non_decreasing) continue;
    // The column's own flag stands for the time order of the streamed rows.
    if (usable_candidate_stream(record->samples,
                                record->descriptor ? &*record->descriptor : nullptr,
                                record->header.has_value()))
      state.replay_channels.emplace_back(name, col->second);
  }

  std::uint64_t lap_index = 0;
  for (const Lap& lap : state.capture.laps) {
    if (lap.number == 0 || lap.time_ms <= 0) continue;
    // The index is taken before the bounds are checked, so a lap with a bad window still uses up
    // its number. Of three timed laps with a bad second one, the windows carry the indexes 0 and
    // 2. Laps numbered 0 or without a time take no index.
    const std::uint64_t index = lap_index++;
    if (!lap_window_valid(lap.start_time_ms, lap.end_time_ms)) continue;
    state.lap_windows.push_back({lap, index});
  }

  std::vector<TimedSample> times;
  for (std::size_t j = 0; j < state.replay_channels.size(); ++j) {
    const ReplayColumn& column = columns.columns[state.replay_channels[j].second];
    times.clear();
    // Rebuilds the channel's sample times from the shared row times. An entry's place in this list
    // is the ordinal pass 1 will count for it; the values were not kept, so 0.0 fills in.
    for (std::size_t r = 0; r < columns.row_times.size(); ++r)
      if (has_presence(column.presence, r)) times.push_back(TimedSample{columns.row_times[r], 0.0});
    std::vector<ReplayWindow> group;
    group.reserve(state.lap_windows.size());
    for (const ReplayLapWindow& lw : state.lap_windows) {
      const auto range = bracket_sample_window(times, lw.lap.start_time_ms, lw.lap.end_time_ms);
      ReplayWindow w;
      w.ordinal_start = range.first;
      w.ordinal_end_exclusive = range.second;
      w.origin_ms = lw.lap.start_time_ms;
      group.push_back(std::move(w));
    }
    // Only the indexes are sorted; the group stays in lap order, since replay_physical_window
    // looks windows up by lap. Starts of 50, 0, 50 give the order 1, 0, 2, with ties left in lap
    // order.
    std::vector<std::size_t> pending(group.size());
    for (std::size_t k = 0; k < pending.size(); ++k) pending[k] = k;
    std::stable_sort(pending.begin(), pending.end(), [&](std::size_t a, std::size_t b) {
      return group[a].ordinal_start < group[b].ordinal_start;
    });
    state.windows.push_back(std::move(group));
    state.bindings[state.replay_channels[j].second].push_back(
        ReplayBinding{j, std::move(pending), 0, {}});
  }
  // The counters start at zero for pass 1, one per column and not only for the channels with
  // windows.
  state.counters.assign(columns.columns.size(), 0);
  state.source_map = std::move(columns.source_map);
  return state;
}

// The result runs parallel to state.replay_channels, with nullopt where the lookup fails. Made
// once and passed in, it spares a lookup for each lap.
std::vector<std::optional<BrakeSourceIdentity>> replay_channel_identities(
    const ReplayState& state) {
  const CaptureChannelLookup lookup(state.capture);
  std::vector<std::optional<BrakeSourceIdentity>> out(state.replay_channels.size());
  for (std::size_t j = 0; j < state.replay_channels.size(); ++j)
    if (auto record = lookup.capture_channel_by_name(state.replay_channels[j].first))
      out[j] = source_identity_for_selection(*record);
  return out;
}

// Finishes the window's digest, so a window can be asked for once; a second call gives
// BindingMismatch. The channel index is checked against identities, but lap_window must be below
// state.lap_windows.size().
std::expected<CapturePhysicalWindowV1, CaptureBindingError> replay_physical_window(
    ReplayState& state, std::span<const std::optional<BrakeSourceIdentity>> identities,
    std::size_t channel, std::size_t lap_window) {
  if (channel >= identities.size() || !identities[channel])
    return std::unexpected(CaptureBindingError::BindingMismatch);
  ReplayWindow& w = state.windows[channel][lap_window];
  std::optional<std::string> receipt = array_digest_finish(w.digest);
  if (!receipt) return std::unexpected(CaptureBindingError::BindingMismatch);
  return make_physical_window(state.replay_channels[channel].first, *identities[channel],
                              w.ordinal_start, w.ordinal_end_exclusive, std::move(*receipt));
}

// Call it after pass 1 has delivered its last sample.
std::vector<CaptureLapBindingV1> replay_lap_bindings(
    ReplayState& state, std::span<const std::optional<BrakeSourceIdentity>> identities,
    std::string_view capture_sha256, std::string_view timing_context_receipt) {
  std::vector<CaptureLapBindingV1> out;
  for (std::size_t k = 0; k < state.lap_windows.size(); ++k) {
    std::vector<CapturePhysicalWindowV1> physical;
    physical.reserve(state.replay_channels.size());
    bool ok = true;
    for (std::size_t j = 0; j < state.replay_channels.size(); ++j) {
      auto window = replay_physical_window(state, identities, j, k);
      if (!window) {
        ok = false;
        break;
      }
      physical.push_back(std::move(*window));
    }
    // A lap lacking even one channel's window is left out whole, and the other laps go on. The
    // bindings keep the lap index from build_replay_state, so a dropped lap does not renumber the
    // rest.
    if (!ok) continue;
    const ReplayLapWindow& lw = state.lap_windows[k];
    auto b = make_full_window_binding(capture_sha256, timing_context_receipt, lw.lap.start_time_ms,
                                      lw.lap.end_time_ms, lw.lap_index, std::move(physical));
    if (b) out.push_back(std::move(*b));
  }
  return out;
}

}  // namespace telemetry
