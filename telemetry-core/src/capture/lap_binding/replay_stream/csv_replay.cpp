/*
 * Reads a CSV capture twice as a stream of byte chunks, holding one line at a time instead of the
 * file. Chunks go through the line cutter, which decodes and bounds each line and hands it to
 * line(), which searches for the header and then passes rows to data_line(). Pass 0 collects row
 * times and column presence, and its end_pass turns them into the replay state; pass 1 parses the
 * same bytes again and pushes the samples into that state. Each pass runs begin_pass, feed,
 * end_pass, and a failure sticks until the next begin_pass.
 */
#include "capture/lap_binding/replay_stream/csv_replay.h"

#include <algorithm>
#include <cstring>

#include "parsers/csv/csv.h"
#include "parsers/text/capture_text.h"
#include "telemetry/track/start_finish.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Counts the bytes that Latin-1 decoding would double, so the decoded size of a line is known
// without decoding it.
std::uint64_t high_bytes(std::string_view s) {
  std::uint64_t n = 0;
  for (unsigned char c : s) n += c >= 0x80 ? 1 : 0;
  return n;
}

// The length of the UTF-8 sequence a lead byte starts (1 for anything else).
std::size_t sequence_length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF7) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string decode_latin1_line(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // The top two bits go into the first byte and the low six into the second: E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

void ReplayLineCutter::begin_pass() { *this = ReplayLineCutter{}; }

// Validates a line that is no longer held, piece by piece. The result is known only at the end of
// the line: it is valid if no piece failed and no unfinished character is left in utf8_pending_.
void ReplayLineCutter::check_utf8(std::string_view bytes) {
  if (!utf8_valid_) return;
  std::string buf = utf8_pending_;
  buf.append(bytes);
  // Hold back a character that the next piece may complete.
  std::size_t cut = buf.size();
  // Looks back over at most three bytes for the last lead byte. With a tail of E2 82 it finds E2
  // at back 2, which starts a sequence of 3, so both bytes wait for the next piece; with E2 82 AC
  // the sequence is complete and nothing is held back.
  for (std::size_t back = 1; back <= 3 && back <= buf.size(); ++back) {
    const auto c = static_cast<unsigned char>(buf[buf.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    if (c >= 0xC0 && sequence_length(c) > back) cut = buf.size() - back;
    break;
  }
  if (!is_valid_utf8(std::string_view(buf).substr(0, cut))) utf8_valid_ = false;
  utf8_pending_ = buf.substr(cut);
}

// Ends the current line: settles its encoding, adds its decoded size to the pass total, hands it
// on and resets the per-line state. A line that takes the total over the limit is not handed on.
bool ReplayLineCutter::complete(ReplayLineHandler handle) {
  bool valid;
  if (overlong_) {
    valid = utf8_valid_ && utf8_pending_.empty();
  } else {
    valid = is_valid_utf8(prefix_);
  }
  decoded_ = saturating_add<std::uint64_t>(decoded_, length_);
  // An invalid line is read as Latin-1, where each high byte takes two bytes, so a 10-byte line
  // with 3 high bytes counts as 13.
  if (!valid) decoded_ = saturating_add<std::uint64_t>(decoded_, high_);
  if (decoded_ > kMaxCaptureTextBytes) failed_ = true;
  if (!failed_) {
    if (overlong_) {
      // The text of an overlong line was dropped while it was read, so the handler gets an empty
      // view and the flag.
      handle(std::string_view{}, true);
    } else {
      std::string decoded = valid ? std::move(prefix_) : decode_latin1_line(prefix_);
      std::string_view text = decoded;
      if (first_line_ && text.starts_with(kBom)) text.remove_prefix(kBom.size());
      // The limit is tested before a line is added, so the kept head ends on a whole line and may
      // exceed the limit.
      if (head_.size() < head_limit_) head_.append(text);
      if (text.ends_with('\n')) {
        text.remove_suffix(1);
        if (text.ends_with('\r')) text.remove_suffix(1);
      }
      handle(text, false);
    }
  }
  prefix_.clear();
  length_ = 0;
  high_ = 0;
  overlong_ = false;
  utf8_valid_ = true;
  utf8_pending_.clear();
  first_line_ = false;
  return !failed_;
}

// Cuts at each newline, which stays with its line. A piece without one leaves the line open, and
// the next call continues it from the member state.
bool ReplayLineCutter::take(std::string_view bytes, ReplayLineHandler handle) {
  while (!bytes.empty() && !failed_) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t n =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1
           : bytes.size();
    const std::string_view piece = bytes.substr(0, n);
    bytes.remove_prefix(n);
    length_ += piece.size();
    high_ += high_bytes(piece);
    if (overlong_) {
      check_utf8(piece);
    } else if (whole_lines_) {
      // The line is held whole; the decoded-size limit bounds it.
      if (saturating_add<std::uint64_t>(decoded_, length_) > kMaxCaptureTextBytes) {
        failed_ = true;
        break;
      }
      prefix_.append(piece);
    } else {
      // The subtraction cannot wrap when the handler turns whole lines off in the middle of a
      // pass, because complete() clears prefix_ after the handler returns.
      const std::size_t room = kReplayLinePrefixBytes - prefix_.size();
      prefix_.append(piece.substr(0, std::min(room, piece.size())));
      // Reaching the bound is enough: a line of 65,544 bytes with its line end is still held, one
      // of 65,545 is overlong. The held part and the rest of the piece then go through the running
      // UTF-8 check, in that order.
      if (prefix_.size() >= kReplayLinePrefixBytes) {
        overlong_ = true;
        std::string held = std::move(prefix_);
        prefix_.clear();
        check_utf8(held);
        if (piece.size() > room) check_utf8(piece.substr(room));
      }
    }
    if (nl) complete(handle);
  }
  return !failed_;
}

bool ReplayLineCutter::feed(std::span<const std::uint8_t> chunk, ReplayLineHandler handle) {
  std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  if (!started_) {
    // Gathers up to three bytes, even from separate chunks, until they are the mark or cannot
    // become it. After EF BB the call returns and waits; if BF follows, the mark is dropped,
    // otherwise the gathered bytes are read as text.
    while (!bytes.empty() && start_.size() < 3) {
      start_.push_back(bytes.front());
      bytes.remove_prefix(1);
      if (!kBom.starts_with(start_)) break;
    }
    if (start_.size() < 3 && kBom.starts_with(start_)) return !failed_;  // still may be a mark
    started_ = true;
    if (start_ != kBom && !take(start_, handle)) return false;
    start_.clear();
  }
  return take(bytes, handle);
}

bool ReplayLineCutter::end_pass(ReplayLineHandler handle) {
  // Input that ended while it might still have been a mark is ordinary text after all.
  if (!started_) {
    started_ = true;
    if (!take(start_, handle)) return false;
    start_.clear();
  }
  // A last line without a newline is completed here; input that ends in a newline has length 0 and
  // gives no extra empty line.
  if (!failed_ && length_ > 0) complete(handle);
  return !failed_;
}

CsvReplayReader::CsvReplayReader(std::string capture_sha256, std::string timing_context_receipt,
                                 CaptureTimingV1 timing, std::vector<std::string> extra_brake_names)
    : capture_sha256_(std::move(capture_sha256)),
      timing_receipt_(std::move(timing_context_receipt)),
      timing_(std::move(timing)),
      extra_brake_names_(std::move(extra_brake_names)) {}

bool CsvReplayReader::begin_pass(std::uint32_t pass) {
  // Pass 1 needs the state that pass 0 built, and pass 0 is refused once that state exists or pass
  // 1 has begun. A failed pass 0 may be started again.
  if (pass != (state_ ? 1U : 0U) || (pass == 0 && pass_ != 0)) return false;
  pass_ = pass;
  open_ = true;
  // This resets the whole cutter, so the whole-lines mode has to be set after it.
  cutter_.begin_pass();
  // The preamble's rows are read whatever their length (an AiM export's
  // Beacon Markers, a cell a lap); the rows from the header on are bounded.
  cutter_.keep_whole_lines(true);
  lines_ = 0;
  header_found_ = false;
  header_line_ = 0;
  header_cells_.reset();
  map_.reset();
  origin_set_ = false;
  rows_ = CsvRowState{};
  data_rows_ = 0;
  failed_ = false;
  if (pass == 0) {
    columns_ = ReplayColumns{};
    columns_.extra_brake_names = extra_brake_names_;
    columns_.fixes_enabled = timing_.kind == CaptureTimingV1::Kind::ExistingLayouts;
  }
  return true;
}

void CsvReplayReader::feed(std::span<const std::uint8_t> chunk) {
  if (!open_ || failed_) return;
  if (!cutter_.feed(chunk, [this](std::string_view text, bool too_long) { line(text, too_long); }))
    failed_ = true;
}

// Builds the column map once the row under the header is known, or at the end of the input with no
// row. The row gives the units only if its time cell is unreadable and it looks like a units row;
// otherwise it is plain data. Resetting header_cells_ marks the map as done.
bool CsvReplayReader::finalize_map(const CsvRow* units_row) {
  const std::size_t header_cells = header_cells_->size();
  auto map = map_csv_columns(std::move(*header_cells_));
  header_cells_.reset();
  if (!map) return false;
  if (units_row && !units_row->empty() &&
      parse_row_time(*map, *units_row).kind == CsvTimeKind::Unreadable &&
      is_csv_units_row(*units_row)) {
    map = map_csv_columns(std::move(map->header), *units_row);
    if (!map) return false;
  }
  map_ = std::move(*map);
  rows_.cells_seen = header_cells;
  if (pass_ == 0) {
    std::vector<std::pair<std::size_t, std::string>> channels;
    for (const auto& [column, name] : map_->channels) channels.emplace_back(column, name);
    columns_.register_replay_channels(std::move(channels));
  }
  return true;
}

void CsvReplayReader::line(std::string_view text, bool too_long) {
  if (failed_) return;
  ++lines_;
  if (lines_ > kCsvMaxLines) {
    failed_ = true;
    return;
  }
  if (!header_found_) {
    if (lines_ > kCsvHeaderSearchLines || too_long) {
      failed_ = true;
      return;
    }
    // A line that does not split as a row (over the row limits) is no
    // header: a preamble row, as the whole-file reader passes over it.
    auto header = detect_csv_header(text);
    if (!header || !*header) {
      note_csv_preamble_line(rows_.beacon, text);
      return;
    }
    header_found_ = true;
    header_line_ = lines_ - 1;
    header_cells_ = std::move(**header);
    cutter_.keep_whole_lines(false);
    return;
  }
  data_line(text, too_long);
}

void CsvReplayReader::data_line(std::string_view text, bool too_long) {
  // Rows past the limit are ignored, not treated as a failure, so this test comes before the
  // length and split checks.
  if (data_rows_ >= kCsvMaxRows) return;
  if (!too_long && !text.empty() && text.front() == '#') note_csv_comment_line(rows_, text);
  if (too_long) {
    failed_ = true;
    return;
  }
  if (auto r = split_csv_row_into(text, cells_); !r) {
    failed_ = true;
    return;
  }
  if (header_cells_ && !finalize_map(&cells_)) {  // the row under the header may name the units
    failed_ = true;
    return;
  }
  const CsvColumnMap& map = *map_;
  // The first readable time sets the origin for the pass, and it must be set before read_csv_row
  // handles that same row.
  if (!origin_set_) {
    const CsvTime t = parse_row_time(map, cells_);
    if (t.kind != CsvTimeKind::Unreadable) {
      csv_time_origin(rows_, t.kind, t.seconds);
      origin_set_ = true;
    }
  }
  auto row = read_csv_row(rows_, map, cells_);
  if (!row) {
    failed_ = true;
    return;
  }
  if (!*row) return;
  const std::int64_t t = (*row)->time_ms;
  if (pass_ == 0) {
    // The row goes in before its channels, because a sample is marked present in the newest row.
    columns_.push_replay_row(t, (*row)->fix ? &*(*row)->fix : nullptr);
    push_csv_row_channels_bitmap(map, cells_, t, columns_);
  } else {
    push_csv_row_channels(map, cells_, t, *state_);
  }
  ++data_rows_;
  ++rows_.accepted_rows;
}

bool CsvReplayReader::end_pass() {
  if (!open_) return false;
  open_ = false;
  if (!failed_ &&
      !cutter_.end_pass([this](std::string_view text, bool too_long) { line(text, too_long); }))
    failed_ = true;
  if (!failed_ && header_cells_ && !finalize_map(nullptr)) failed_ = true;
  // The count includes the header: with the header on the 11th line header_line_ is 10, so 110
  // lines in total count as 100.
  if (failed_ || !header_found_ || lines_ - header_line_ > kCsvMaxLinesFromHeader) {
    state_.reset();
    return false;
  }
  if (pass_ == 1) return true;

  CaptureTelemetry capture;
  const CsvColumnMap& map = *map_;
  // The laps must be in the capture before build_replay_state, which derives the windows from
  // them. The fixes serve only this step and are released right after it.
  capture.laps = laps_from_lap_marks(rows_);
  if (timing_.kind == CaptureTimingV1::Kind::ExistingLayouts)
    detect_laps_for_capture(capture, columns_.fixes, timing_.layouts);
  columns_.fixes = {};
  for (const auto& [column, name] : map.channels) {
    const auto it = columns_.source_map.find(column);
    if (it == columns_.source_map.end()) continue;
    ReplayColumn& c = columns_.columns[it->second];
    if (c.count == 0) continue;
    Channel ch;
    ch.index = static_cast<std::uint16_t>(column);
    ch.column_index = static_cast<std::uint16_t>(column);
    ch.short_name = name;
    ch.long_name = map.header[column];
    ch.unit = map.units[column];
    ch.sample_rate = kCsvSampleRateHz;
    // Columns that had no samples get no channel. The others get a series, which is empty unless
    // pass 0 kept the column's samples.
    capture.channels.push_back(std::move(ch));
    capture.channel_series[name] =
        c.kept_samples ? std::move(*c.kept_samples) : std::vector<TimedSample>{};
    if (c.kept_samples) c.kept_samples.emplace();
  }
  state_ = build_replay_state(std::move(capture), std::move(columns_));
  columns_ = ReplayColumns{};
  return true;
}

}  // namespace telemetry
