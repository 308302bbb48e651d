// What a streamed replay keeps of a text capture instead of its samples: one
// presence bit per (column, row), the row times, the samples of brake
// columns, and one running SHA-256 per (channel, lap) window. The first pass
// fills `ReplayColumns`; `build_replay_state` then fixes every window's
// sample ordinals from the presence bits; the last pass streams every sample
// through the cursor, which writes it into the digests of the windows it
// falls in; `replay_lap_bindings` finally gives the same bindings as the
// whole-file road over the full samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parsers/replay_sinks.h"
#include "telemetry/capture/lap_binding/receipts.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/records/capture.h"
#include "telemetry/records/capture_binding.h"

namespace telemetry {

struct ReplayColumn {
  std::string name;
  // Present (from registration on) only for a brake column.
  std::optional<std::vector<TimedSample>> kept_samples;
  std::vector<std::uint64_t> presence;  // bit r: row r has a sample
  std::uint64_t count = 0;
  bool non_decreasing = true;
  std::optional<std::int64_t> last_time;
};

// The column model of a text capture's collecting pass. It is the sink of
// the CSV rows: the source column index is the column's index in the header.
class ReplayColumns final : public ReplaySampleSink {
 public:
  std::vector<std::int64_t> row_times;
  // The usable fixes of the rows, kept only when enabled: they serve only the
  // detection of laps by GPS.
  bool fixes_enabled = false;
  std::vector<TimedPosition> fixes;
  std::vector<std::string> extra_brake_names;
  std::vector<ReplayColumn> columns;
  std::unordered_map<std::size_t, std::size_t> source_map;  // source column → position

  // Registers the channel columns (source column index, name), once.
  void register_replay_channels(std::vector<std::pair<std::size_t, std::string>> channels);
  // One data row: its time and, when fixes are enabled, its fix if usable
  // (position in range and not at (0, 0), fix flag not 0).
  void push_replay_row(std::int64_t row_time_ms, const GPSPoint* fix = nullptr);
  // One sample of the last pushed row; an unknown source column is ignored.
  void set_replay_sample(std::size_t column, std::int64_t row_time_ms, double value) override;
  // Appends a column that no source column index maps to (a VBO column,
  // keyed by name by its reader); returns its position.
  std::size_t add_column(std::string name, bool keep_samples, std::size_t expected_rows);
  // One sample of the last pushed row in the column at `position`.
  void set_sample_at(std::size_t position, std::int64_t time_ms, double value);
};

struct ReplayWindow {
  std::uint64_t ordinal_start = 0;
  std::uint64_t ordinal_end_exclusive = 0;
  ArrayDigest digest = array_digest_start();
  std::int64_t origin_ms = 0;
};

struct ReplayBinding {
  std::size_t window_group = 0;
  std::vector<std::size_t> pending;  // by ordinal_start, then lap order
  std::size_t cursor = 0;
  std::vector<std::size_t> open;
};

struct ReplayLapWindow {
  Lap lap;
  std::uint64_t lap_index = 0;
};

// The replay between the first passes and the result. As the sink of the
// last pass, a "channel" is a column position.
class ReplayState final : public ReplayCursor {
 public:
  CaptureTelemetry capture;
  std::vector<std::pair<std::string, std::size_t>> replay_channels;  // name, column position
  std::vector<ReplayLapWindow> lap_windows;
  std::vector<std::vector<ReplayWindow>> windows;  // [replay channel][lap window]
  std::vector<std::uint64_t> counters;             // per column position
  std::unordered_map<std::size_t, std::vector<ReplayBinding>> bindings;
  std::unordered_map<std::size_t, std::size_t> source_map;

  std::optional<std::size_t> channel_for_column(std::size_t column) const override;
  void advance_replay_cursor(std::size_t position, std::int64_t time_ms, double value) override;
  // Looks a source column up in the source map; unknown columns are ignored.
  void push_replay_sample_by_column(std::size_t column, std::int64_t time_ms, double value);
};

// Consumes the capture (its brake columns' samples, empty lists for the
// others) and the column model.
ReplayState build_replay_state(CaptureTelemetry capture, ReplayColumns columns);

// One occurrence into a window's digest; a time too far from the window's
// origin fails the window for good.
void hash_window_occurrence(ReplayWindow& window, std::uint64_t ordinal, std::int64_t time_ms,
                            double value);

// The identity of every replay channel, resolved once per replay (none where
// the channel's name no longer resolves).
std::vector<std::optional<BrakeSourceIdentity>> replay_channel_identities(const ReplayState& state);

// The physical window of one replay channel at one lap-window position; code
// 4 when its identity did not resolve or the window failed. Closes that
// window's digest: call once, after the last pass.
std::expected<CapturePhysicalWindowV1, CaptureBindingError> replay_physical_window(
    ReplayState& state, std::span<const std::optional<BrakeSourceIdentity>> identities,
    std::size_t channel, std::size_t lap_window);

// One binding per lap window whose physical windows can all be made, in lap
// order. Closes the digests: call once, after the last pass.
std::vector<CaptureLapBindingV1> replay_lap_bindings(
    ReplayState& state, std::span<const std::optional<BrakeSourceIdentity>> identities,
    std::string_view capture_sha256, std::string_view timing_context_receipt);

}  // namespace telemetry
