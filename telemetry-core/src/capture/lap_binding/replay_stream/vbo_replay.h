// The four passes of a streamed VBO (or CIR) replay. The bytes are cut into
// lines as the whole-file text decoder sees them, and every pass routes them
// through the VBO reader's own section rules:
//   pass 0 keeps the sections and tallies the data rows by width, and ends
//          in the column layout (a CIR file must also look like a VBO file);
//   pass 1 scans the row times, and ends in the row clock and the GPS mode;
//   pass 2 decodes every row: one presence bit per (column, row), the
//          samples of brake columns, the fixes; it ends in the capture (laps
//          from the gates, GPS channels from the fixes, units) and the
//          replay state;
//   pass 3 decodes every row again and streams each sample through the
//          replay cursor.
// No row is kept as text and no sample of another column is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/lap_binding/replay_stream/csv_replay.h"
#include "capture/lap_binding/replay_stream/replay_state.h"
#include "parsers/vbo/vbo.h"
#include "telemetry/records/capture_binding.h"

namespace telemetry {

// The column model of a VBO replay: columns keyed by channel name as rows
// name them.
struct VboColumnModel {
  ReplayColumns columns;
  std::unordered_map<std::string, std::size_t> names;  // channel name -> column position
  // Columns whose names begin with "GPS" keep their samples too.
  bool gps_mode = false;
  std::size_t expected_rows = 0;

  // The column of a name, registered on first use.
  std::size_t column_for(std::string_view name);
};

// One sample of the row last pushed into the model, under a channel name.
void register_vbo_column(VboColumnModel& model, std::string_view name, std::int64_t time_ms,
                         double value);

// Whether the GPS columns of a VBO file keep their samples: some column is
// named like a GPS channel (ignoring case), or a GPS channel name counts as a
// brake name with the assignment sources.
bool vbo_gps_mode(const VboColumnLayout& layout, std::span<const std::string> extra_brake_names);

class VboReplayReader {
 public:
  VboReplayReader(bool cir, std::uint64_t file_size, CaptureTimingV1 timing,
                  std::vector<std::string> extra_brake_names);
  // False when the pass does not follow the previous one.
  bool begin_pass(std::uint32_t pass);
  void feed(std::span<const std::uint8_t> chunk);
  // False when the pass leaves no reader.
  bool end_pass();
  // After a valid pass 3.
  ReplayState* state() { return ready_ && state_ ? &*state_ : nullptr; }

 private:
  class ColumnSink;
  class CursorSink;

  void line(std::string_view text, bool too_long);
  void row(std::span<const std::string_view> cells);
  bool end_sections();
  bool end_columns();

  bool cir_ = false;
  std::uint64_t file_size_ = 0;
  CaptureTimingV1 timing_;
  std::vector<std::string> extra_brake_names_;
  std::uint32_t pass_ = 0;
  bool open_ = false;
  bool failed_ = false;
  bool ready_ = false;
  ReplayLineCutter cutter_;
  VboReaderState sections_ = new_vbo_state(true);
  std::vector<std::string_view> cells_;
  // Pass 0.
  VboRowWidths widths_;
  VboReaderState kept_sections_ = new_vbo_state(true);
  std::optional<VboChannelBuild> build_;
  // Pass 1.
  VboRowScan scan_;
  std::uint64_t rows_ = 0;
  VboRowClock planned_clock_;
  std::vector<VboChannelColumn> channel_columns_;
  // Passes 2 and 3.
  VboRowClock clock_;
  VboColumnModel model_;
  std::vector<std::size_t> slot_columns_;  // sample slot -> column position
  std::vector<GPSPoint> fixes_;
  std::vector<VboAviSync> syncs_;
  std::optional<ReplayState> state_;
};

}  // namespace telemetry
