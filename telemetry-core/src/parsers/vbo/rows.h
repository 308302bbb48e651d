// VBO data rows. Each line of a "[data]" section is one sample row of
// white-space separated cells whose meaning comes from the column layout.
// Rows store time of day as hhmmss.ss (UTC), positions in angular minutes
// with longitude positive to the west, speed in the file's unit and a
// satellite count whose upper bits carry status flags; the rules here repair
// or reject each of these and turn a row into a timestamp, an optional GPS fix
// and channel samples.
//
// The whole-file reader runs a first pass (`scan_vbo_row`) and a second pass
// (`decode_vbo_row`) over its stored rows. The capture replay feeds lines one
// at a time through `collect_vbo_line` into a `VboRowDecoder`, which pushes
// what it decodes into the replay's sinks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "parsers/replay_sinks.h"
#include "parsers/vbo/columns.h"
#include "parsers/vbo/sections.h"
#include "telemetry/records/capture.h"
#include "util/numeric.h"

namespace telemetry {

inline constexpr std::int64_t kMsPerDay = 86'400'000;

// ---- Cells ----

// A decimal float: optional sign (a leading "+" included), digits, fraction,
// exponent; "inf", "infinity" and "nan" parse too (and fail every finiteness test).
std::optional<double> parse_vbo_float(std::string_view cell);
// Digits with one optional leading "+", no overflow.
std::optional<std::uint64_t> parse_vbo_unsigned(std::string_view cell, std::uint64_t max);
// Optional sign and digits, no overflow.
std::optional<std::int64_t> parse_vbo_signed(std::string_view cell);

// Clock time in ms of the day (hours up to 99) of an hhmmss.ss cell; none for
// a negative or non-finite value, 60 seconds or minutes, or 100 hours.
std::optional<std::int64_t> vbo_clock_ms(double hhmmss);
// vbo_clock_ms of a cell's value; none for an empty or unreadable cell.
std::optional<std::int64_t> vbo_cell_clock_ms(std::string_view cell);

// ---- First pass ----

struct VboFirstClock {
  std::uint64_t row = 0;  // counts rows that are not short
  std::int64_t clock_ms = 0;
};

struct VboRowScan {
  bool previous_time_valid = false;
  std::int64_t previous_time = 0;
  std::optional<VboFirstClock> first_clock;
  std::vector<std::int64_t> steps;  // positive clock steps of 1..10,000 ms
  std::size_t minimum_width = 0;
  std::uint64_t valid_clock_count = 0;
  std::uint64_t rows_counted = 0;
  bool any_nonzero_clock = false;
  bool all_rows_timed = true;
  bool four_satellites_seen = false;
};

void scan_vbo_row(VboRowScan& scan, const VboColumnLayout& layout,
                  std::span<const std::string_view> cells);

// How many leading cells of a row the next scan reads: a reader that splits
// rows itself may hand scan_vbo_row_prefix only those.
std::size_t vbo_scan_prefix(const VboRowScan& scan, const VboColumnLayout& layout);

// scan_vbo_row of a row of `width` cells of which `cells` holds at least the
// first vbo_scan_prefix (or all of them when fewer). Returns the row's clock
// as the scan read it: none for a short row, a layout without a time column
// or a time cell that does not read as a clock.
std::optional<std::int64_t> scan_vbo_row_prefix(VboRowScan& scan, const VboColumnLayout& layout,
                                                std::span<const std::string_view> cells,
                                                std::size_t width);

// ---- Second pass ----

// A row time on the capture's axis, which starts at `origin` (the first
// well-formed row's time): never before 0, saturating on wild clocks.
inline std::int64_t vbo_axis_time(std::int64_t t, std::int64_t origin) {
  return std::max<std::int64_t>(saturating_sub(t, origin), 0);
}

struct VboRowClock {
  std::size_t minimum_width = 0;
  bool use_row_clock = false;
  bool satellite_test_enabled = false;
  std::int64_t interval = 100;
  bool interval_known = false;
  std::int64_t expected = 0;
  std::optional<std::int64_t> previous_clock;
  std::optional<std::int64_t> previous_timestamp;
  std::optional<std::int64_t> first_timestamp;
  std::int64_t offset = 0;
  bool gap_pending = false;
  std::vector<std::int64_t> session_breaks;
  std::vector<std::int64_t> resume_times;
  std::uint64_t malformed_rows = 0;
  std::uint64_t invalid_times = 0;
  std::uint64_t non_monotonic_repairs = 0;
  std::uint64_t midnight_rollovers = 0;
  std::uint64_t low_quality_fixes = 0;
  bool satellite_flags_seen = false;
};

// One channel column of the layout with the sample slot it fills.
struct VboChannelColumn {
  std::string name;
  std::size_t column = 0;
  std::size_t slot = 0;
};

// Sample slots of the role channels; channel columns follow from
// kVboFirstColumnSlot on, in the order of `vbo_channel_columns`.
enum VboRoleSlot : std::size_t {
  kVboSatsSlot,
  kVboVelocitySlot,
  kVboHeadingSlot,
  kVboHeightSlot,
  kVboLongAccelSlot,
  kVboLatAccelSlot,
  kVboVertVelSlot,
  kVboFirstColumnSlot,
};
inline constexpr std::array<std::string_view, kVboFirstColumnSlot> kVboRoleChannelNames = {
    "sats", "velocity", "heading", "height", "long_accel_g", "lat_accel_g", "vert_vel"};

// The layout's channel columns sorted by name, with their slots.
std::vector<VboChannelColumn> vbo_channel_columns(const VboColumnLayout& layout);

struct VboAviSync {
  std::int64_t t = 0;
  std::uint32_t file_index = 0;
  std::int64_t sync_time = 0;
};

struct VboDecodedRow {
  bool malformed = false;  // skipped: no timestamp, fix or samples
  std::int64_t timestamp = 0;
  std::optional<GPSPoint> fix;  // speed in m/s; `fix` = 0 when low quality
  bool low_quality = false;
  std::optional<VboAviSync> avi;
};

// Receives the samples of a decoded row, at the row's timestamp.
class VboSampleSink {
 public:
  virtual ~VboSampleSink() = default;
  virtual void vbo_sample(std::size_t slot, std::string_view name, std::int64_t t_ms,
                          double value) = 0;
};

// Decodes one row with the row clock (the second pass).
VboDecodedRow decode_vbo_row(VboRowClock& clock, const VboColumnLayout& layout,
                             std::span<const VboChannelColumn> channel_columns,
                             std::span<const std::string_view> cells, VboSampleSink& samples);

// What decode_vbo_row_into tells of a row besides its fix.
struct VboRowFacts {
  bool malformed = false;
  std::int64_t timestamp = 0;
  bool has_fix = false;
  bool low_quality = false;
  std::optional<VboAviSync> avi;
};

// decode_vbo_row with the row's fix written into `fix` (a default GPSPoint,
// filled only when the row has a fix), so that a reader can decode it where
// it stays instead of copying it there.
VboRowFacts decode_vbo_row_into(VboRowClock& clock, const VboColumnLayout& layout,
                                std::span<const VboChannelColumn> channel_columns,
                                std::span<const std::string_view> cells, VboSampleSink& samples,
                                GPSPoint& fix);

// The whole-file reader's samples: one series per slot, each sample on the
// axis that starts at the clock's first timestamp (set by the time a row's
// samples come out).
struct VboSlotSeries {
  std::vector<std::vector<TimedSample>> series;
};

// decode_vbo_row_into with the samples put straight into `slots` instead of
// handed to a sink one call at a time, and the row's clock taken from
// `clock_read` (what scan_vbo_row_prefix returned for the same row in the
// first pass) instead of read from its cell a second time.
VboRowFacts decode_vbo_row_slots(VboRowClock& clock, const VboColumnLayout& layout,
                                 std::span<const VboChannelColumn> channel_columns,
                                 std::span<const std::string_view> cells,
                                 std::optional<std::int64_t> clock_read, VboSlotSeries& slots,
                                 GPSPoint& fix);

// ---- Replay ----

// The VBO replay's output: records one sample under a channel name at an
// absolute row time.
class VboReplayOutput {
 public:
  virtual ~VboReplayOutput() = default;
  virtual void register_vbo_column(std::string_view name, std::int64_t t_ms, double value) = 0;
};

// The replay cursor as the VBO row decoder drives it.
struct VboReplayCursor {
  ReplayCursor* cursor = nullptr;
  std::optional<std::int64_t> origin;
  bool enabled = false;
  std::unordered_map<std::string, std::size_t> channels;  // channel name -> cursor channel index
};

// Passes a sample to the cursor when it is enabled and follows the channel.
void push_replay_sample(VboReplayCursor& cursor, std::string_view name, std::int64_t t_ms,
                        double value);

struct VboScanMode {
  VboRowScan scan;
  VboColumnLayout layout;
};
struct VboWidthCountMode {
  VboRowWidths widths;
};
struct VboSampleDecodeMode {
  VboColumnLayout layout;
  VboRowClock clock;
  VboReplayOutput* output = nullptr;
  std::optional<std::int64_t> origin;
  std::vector<std::int64_t> row_times;
  std::vector<GPSPoint> fixes;
  std::optional<std::vector<std::int64_t>> fix_times;
  bool keep_low_quality_fixes = false;
  std::vector<VboChannelColumn> channel_columns;  // filled from the layout on first use
};
struct VboIgnoreMode {};
struct VboCursorDecodeMode {
  VboColumnLayout layout;
  VboRowClock clock;
  VboReplayCursor cursor;
  std::vector<VboChannelColumn> channel_columns;  // filled from the layout on first use
};

using VboRowDecoder = std::variant<VboScanMode, VboWidthCountMode, VboSampleDecodeMode,
                                   VboIgnoreMode, VboCursorDecodeMode>;

// One data row of the replay, handled by the decoder's mode.
void read_vbo_data_row(VboRowDecoder& decoder, std::vector<std::string> cells);

// One line of the replay; `line` absent marks a line that the line source
// failed to deliver. A routing limit or a missing line sets `stop`, after
// which every line is dropped.
void collect_vbo_line(VboReaderState& state, VboRowDecoder& decoder, bool& stop,
                      const std::optional<std::string>& line);

}  // namespace telemetry
