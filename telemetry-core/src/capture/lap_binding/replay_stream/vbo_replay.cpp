/*
 * Drives the passes of a streamed replay: begin_pass resets what the pass works on, feed cuts
 * chunks into lines, line routes each one through the section rules, and row hands a data row to
 * the work of the current pass. Each pass leaves what later ones read: the layout and kept
 * sections after pass 0, planned_clock_ after pass 1, slot_columns_ and the replay state after
 * pass 2. A failure sticks: once failed_ is set, no further pass opens.
 */
#include "capture/lap_binding/replay_stream/vbo_replay.h"

#include <algorithm>
#include <array>
#include <limits>

#include "channels/catalogue.h"
#include "parsers/text/capture_text.h"
#include "telemetry/track/start_finish.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {

namespace {

// Stands for a slot whose column is not resolved yet; the largest size_t cannot be a real column
// position.
constexpr std::size_t kNoColumn = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kCirHeadBytes = 500;

// The fix channels, then the display names and keys of the GPS channels the
// reader derives from the fixes.
constexpr std::array<std::string_view, 22> kGpsNames = {
    "GPS Speed",       "GPS Heading",  "GPS Altitude", "GPS Nsat",    "GPS PosAccuracy",
    "GPS SpdAccuracy", "GPS LonAcc",   "GPS LatAcc",   "GPS Gyro",    "GPS Slope",
    "GPS Radius",      "GPS Distance", "gps_speed",    "gps_heading", "gps_altitude",
    "gps_nsat",        "gps_lonacc",   "gps_latacc",   "gps_gyro",    "gps_slope",
    "gps_radius",      "gps_distance"};

// A clock without a first timestamp uses the row's own time as the base. Both sinks go through
// here, so a sample gets the same time in passes 2 and 3 if both start from the same clock.
std::int64_t relative_time(std::int64_t t, const VboRowClock& clock) {
  return vbo_axis_time(t, clock.first_timestamp.value_or(t));
}

}  // namespace

// Whether a column keeps its samples is decided once, at registration, so the brake names,
// gps_mode and expected_rows must be set before the first lookup.
std::size_t VboColumnModel::column_for(std::string_view name) {
  const auto it = names.find(std::string(name));
  if (it != names.end()) return it->second;
  // The prefix test heeds case: in GPS mode "GPS Gyro" is kept, while "gps_gyro" is kept only if
  // it counts as a brake name.
  const bool keep =
      is_brake_channel_name(name, std::span<const std::string>(columns.extra_brake_names)) ||
      (gps_mode && name.size() >= 3 && name.starts_with("GPS"));
  const std::size_t position = columns.add_column(std::string(name), keep, expected_rows);
  names.emplace(std::string(name), position);
  return position;
}

void register_vbo_column(VboColumnModel& model, std::string_view name, std::int64_t time_ms,
                         double value) {
  model.columns.set_sample_at(model.column_for(name), time_ms, value);
}

bool vbo_gps_mode(const VboColumnLayout& layout, std::span<const std::string> extra_brake_names) {
  // Both sides are lowered, so a column "gps SPEED" matches "GPS Speed".
  const auto gps_named = [](std::string_view name) {
    const std::string lower = ascii_lower(name);
    return std::any_of(kGpsNames.begin(), kGpsNames.end(),
                       [&](std::string_view g) { return ascii_lower(g) == lower; });
  };
  for (const std::string_view name : kVboRoleChannelNames)
    if (gps_named(name)) return true;
  for (const auto& [name, column] : layout.channel_columns)
    if (gps_named(name)) return true;
  return std::any_of(kGpsNames.begin(), kGpsNames.end(), [&](std::string_view g) {
    return is_brake_channel_name(g, extra_brake_names);
  });
}

// Pass 2: samples into the column model, at their rebased times. A row is
// pushed with its first sample; a row without samples adds nothing that a
// column could see.
class VboReplayReader::ColumnSink final : public VboSampleSink {
 public:
  explicit ColumnSink(VboReplayReader& r) : r_(r) {}
  void vbo_sample(std::size_t slot, std::string_view name, std::int64_t t_ms,
                  double value) override {
    const std::int64_t t = relative_time(t_ms, r_.clock_);
    // A new sink is made for each row, so the flag speaks of this row alone. The push has to come
    // before set_sample_at, which writes to the row last pushed.
    if (!row_pushed_) {
      r_.model_.columns.push_replay_row(t);
      row_pushed_ = true;
    }
    // Each slot is looked up by name once and its position remembered for the rest of pass 2 and
    // for pass 3.
    std::size_t& position = r_.slot_columns_[slot];
    if (position == kNoColumn) position = r_.model_.column_for(name);
    r_.model_.columns.set_sample_at(position, t, value);
  }

 private:
  VboReplayReader& r_;
  bool row_pushed_ = false;
};

// Pass 3: every sample through the cursor.
class VboReplayReader::CursorSink final : public VboSampleSink {
 public:
  explicit CursorSink(VboReplayReader& r) : r_(r) {}
  void vbo_sample(std::size_t slot, std::string_view, std::int64_t t_ms, double value) override {
    const std::size_t position = r_.slot_columns_[slot];
    // Pass 3 registers nothing, since the columns already belong to the state; a slot that got
    // none in pass 2 is dropped.
    if (position == kNoColumn) return;
    r_.state_->advance_replay_cursor(position, relative_time(t_ms, r_.clock_), value);
  }

 private:
  VboReplayReader& r_;
};

VboReplayReader::VboReplayReader(bool cir, std::uint64_t file_size, CaptureTimingV1 timing,
                                 std::vector<std::string> extra_brake_names)
    : cir_(cir),
      file_size_(file_size),
      timing_(std::move(timing)),
      extra_brake_names_(std::move(extra_brake_names)) {}

bool VboReplayReader::begin_pass(std::uint32_t pass) {
  // A pass above 0 must be one more than the last one begun: after pass 1, a repeat of 1 or a jump
  // to 3 is refused.
  if (open_ || failed_ || pass > 3 || (pass > 0 && pass != pass_ + 1)) return false;
  if (pass == 0 && (build_ || state_)) return false;
  pass_ = pass;
  open_ = true;
  cutter_.begin_pass();
  // end_sections sniffs this head, so it must be asked for before the first chunk arrives.
  if (pass == 0 && cir_) cutter_.keep_head(kCirHeadBytes);
  // Only pass 0 keeps the metadata text; the later passes only route.
  sections_ = new_vbo_state(pass == 0);
  rows_ = 0;
  switch (pass) {
    case 1:
      scan_ = VboRowScan{};
      scan_.minimum_width = build_->expected_cells;
      break;
    case 2:
      clock_ = planned_clock_;
      model_ = VboColumnModel{};
      model_.columns.extra_brake_names = extra_brake_names_;
      model_.gps_mode = vbo_gps_mode(build_->layout, extra_brake_names_);
      // Capped before it is narrowed, so expected_rows stays within kVboMaxDataRows whatever pass
      // 0 tallied.
      model_.expected_rows =
          static_cast<std::size_t>(std::min<std::uint64_t>(widths_.row_count, kVboMaxDataRows));
      slot_columns_.assign(kVboFirstColumnSlot + channel_columns_.size(), kNoColumn);
      fixes_.clear();
      syncs_.clear();
      break;
    case 3:
      // Starts again from the planned clock, because end_columns has rebased clock_ and the cursor
      // needs the times pass 2 gave the columns.
      clock_ = planned_clock_;
      break;
    default:
      break;
  }
  return true;
}

void VboReplayReader::feed(std::span<const std::uint8_t> chunk) {
  // Chunks outside a pass or after a failure are dropped silently; the caller learns of the
  // failure from end_pass.
  if (!open_ || failed_) return;
  if (!cutter_.feed(chunk, [this](std::string_view text, bool too_long) { line(text, too_long); }))
    failed_ = true;
}

void VboReplayReader::line(std::string_view text, bool too_long) {
  // One chunk can bring many lines and the callback cannot stop the cutter, so lines after a
  // failing one are ignored here.
  if (failed_) return;
  if (too_long) {  // longer than any line the router takes
    failed_ = true;
    return;
  }
  cells_.clear();
  auto routed = route_vbo_line_views(sections_, text, cells_);
  if (!routed) {
    failed_ = true;
    return;
  }
  if (*routed) row(cells_);
}

void VboReplayReader::row(std::span<const std::string_view> cells) {
  ++rows_;
  switch (pass_) {
    case 0:
      widths_.add(cells.size());
      return;
    case 1:
      scan_vbo_row(scan_, build_->layout, cells);
      return;
    case 2: {
      ColumnSink sink(*this);
      VboDecodedRow decoded = decode_vbo_row(clock_, build_->layout, channel_columns_, cells, sink);
      if (decoded.malformed) return;
      if (decoded.fix) fixes_.push_back(std::move(*decoded.fix));
      if (decoded.avi) syncs_.push_back(*decoded.avi);
      return;
    }
    default: {
      CursorSink sink(*this);
      // The decoded row is dropped: pass 2 has collected the fixes and syncs, and this pass needs
      // only the samples sent to the sink.
      decode_vbo_row(clock_, build_->layout, channel_columns_, cells, sink);
      return;
    }
  }
}

bool VboReplayReader::end_sections() {
  if (cir_ && !sniff_vbo(cutter_.head())) return false;
  auto built = build_vbo_channels(sections_, widths_);
  if (!built) return false;
  build_ = std::move(*built);
  // begin_pass replaces sections_, so the metadata moves aside for the row clock of pass 1 and the
  // assembly after pass 2.
  kept_sections_ = std::move(sections_);
  channel_columns_ = vbo_channel_columns(build_->layout);
  return true;
}

bool VboReplayReader::end_columns() {
  rebase_vbo_to_first_row(clock_, fixes_, syncs_);
  ReplayColumns& columns = model_.columns;
  VboDecodedParts parts;
  for (ReplayColumn& c : columns.columns) {
    if (c.count == 0) continue;
    // The entry is made even when no samples were kept, so the assembly sees the name of every
    // column that had a sample.
    std::vector<TimedSample>& series = parts.column_table[c.name];
    if (c.kept_samples) {
      series = std::move(*c.kept_samples);
      // The optional stays engaged with an empty vector, so the column still counts as one that
      // keeps samples.
      c.kept_samples.emplace();
    }
  }
  parts.fixes = std::move(fixes_);
  parts.syncs = std::move(syncs_);
  fixes_ = {};
  syncs_ = {};
  // The layout stays as the rows name their columns for pass 3; the capture
  // takes the names after a clash with a GPS channel moved a column aside.
  VboColumnLayout layout = build_->layout;
  std::vector<std::pair<std::string, std::string>> renamed;
  CaptureTelemetry capture = assemble_vbo_capture(kept_sections_, layout, clock_, std::move(parts),
                                                  std::nullopt, file_size_, &renamed);
  for (const auto& [from, to] : renamed) {
    // Only the column's own name changes; its position stays, which keeps slot_columns_ valid for
    // pass 3.
    const auto it = model_.names.find(from);
    if (it != model_.names.end()) columns.columns[it->second].name = to;
  }
  if (timing_.kind == CaptureTimingV1::Kind::ExistingLayouts)
    detect_laps_for_capture(capture, timing_.layouts);
  // Released only now, since lap detection is given the capture with its points.
  capture.gps_points = {};
  kept_sections_ = new_vbo_state(false);
  state_ = build_replay_state(std::move(capture), std::move(columns));
  // `columns` refers into model_, so the reset must wait until the columns have moved into the
  // state.
  model_ = VboColumnModel{};
  return true;
}

bool VboReplayReader::end_pass() {
  if (!open_) return false;
  // Closed before anything can fail. The cutter may still deliver a last line below, so the pass's
  // result is drawn only after that.
  open_ = false;
  if (!failed_ &&
      !cutter_.end_pass([this](std::string_view text, bool too_long) { line(text, too_long); }))
    failed_ = true;
  if (failed_) return false;
  switch (pass_) {
    case 0:
      failed_ = !end_sections();
      break;
    case 1:
      planned_clock_ =
          vbo_row_clock(std::move(scan_), build_->expected_cells, kept_sections_.comment_lines);
      scan_ = VboRowScan{};
      break;
    case 2:
      failed_ = !end_columns();
      break;
    default:
      ready_ = true;
      break;
  }
  return !failed_;
}

}  // namespace telemetry
