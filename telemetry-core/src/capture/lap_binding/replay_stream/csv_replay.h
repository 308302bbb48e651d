// The two passes of a streamed CSV replay. The bytes are cut into lines as the
// whole-file text decoder sees them (byte-order mark, per-line Latin-1
// fallback, the decoded-size limit) and each line goes to the CSV reader's own
// header and row rules. Pass 0 fills the column model and ends in the replay
// state; pass 1 streams every sample through its cursor. No row is kept as
// text and at most 65,545 bytes of one data line are held; a preamble line
// (before the header) is held whole, as the whole-file reader reads it, within
// the decoded-size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "capture/lap_binding/replay_stream/replay_state.h"
#include "parsers/csv/columns.h"
#include "parsers/csv/time_column.h"
#include "telemetry/records/capture_binding.h"

namespace telemetry {

inline constexpr std::size_t kReplayLinePrefixBytes = 65'545;

// A line that is not valid UTF-8, read as ISO-8859-1: each byte of 0x80 or
// more becomes the two bytes of its code point.
std::string decode_latin1_line(std::string_view bytes);

// A borrowed callable taking (line, too_long); it must outlive the call it is
// passed to.
class ReplayLineHandler {
 public:
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, ReplayLineHandler>)
      ReplayLineHandler(F&& f)  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, std::string_view text, bool too_long) {
          (*static_cast<std::remove_reference_t<F>*>(o))(text, too_long);
        }) {}
  void operator()(std::string_view text, bool too_long) const { call_(object_, text, too_long); }

 private:
  void* object_;
  void (*call_)(void*, std::string_view, bool);
};

// Cuts streamed bytes into decoded lines; `handle(line, too_long)` takes each.
class ReplayLineCutter {
 public:
  void begin_pass();
  // False once the decoded size passed its limit.
  bool feed(std::span<const std::uint8_t> chunk, ReplayLineHandler handle);
  bool end_pass(ReplayLineHandler handle);
  // Keeps the decoded lines (without a byte-order mark, with their line
  // ends) while fewer than `limit` bytes are kept; call after begin_pass.
  void keep_head(std::size_t limit) { head_limit_ = limit; }
  // Hands lines over whole, whatever their length (within the decoded-size
  // limit), from the next line on, until called with false.
  void keep_whole_lines(bool whole) { whole_lines_ = whole; }
  const std::string& head() const { return head_; }

 private:
  bool take(std::string_view bytes, ReplayLineHandler handle);
  bool complete(ReplayLineHandler handle);
  void check_utf8(std::string_view bytes);

  std::string start_;  // held while it may still be a byte-order mark
  bool started_ = false;
  std::string prefix_;
  std::uint64_t length_ = 0;
  std::uint64_t high_ = 0;
  bool overlong_ = false;
  bool utf8_valid_ = true;
  std::string utf8_pending_;
  std::uint64_t decoded_ = 0;
  bool first_line_ = true;
  bool failed_ = false;
  std::size_t head_limit_ = 0;
  std::string head_;
  bool whole_lines_ = false;
};

class CsvReplayReader {
 public:
  // `extra_brake_names`: the assignment sources, whose samples are kept too.
  CsvReplayReader(std::string capture_sha256, std::string timing_context_receipt,
                  CaptureTimingV1 timing, std::vector<std::string> extra_brake_names);
  // False when the pass does not follow the previous one.
  bool begin_pass(std::uint32_t pass);
  void feed(std::span<const std::uint8_t> chunk);
  // False when the pass leaves no reader.
  bool end_pass();
  // After a valid pass 1.
  ReplayState* state() { return state_ ? &*state_ : nullptr; }

 private:
  void line(std::string_view text, bool too_long);
  void data_line(std::string_view text, bool too_long);
  bool finalize_map(const CsvRow* units_row);

  std::string capture_sha256_;
  std::string timing_receipt_;
  CaptureTimingV1 timing_;
  std::uint32_t pass_ = 0;
  bool open_ = false;
  ReplayLineCutter cutter_;
  // Row state of the current pass.
  std::uint64_t lines_ = 0;
  bool header_found_ = false;
  std::uint64_t header_line_ = 0;
  std::optional<CsvRow> header_cells_;
  std::optional<CsvColumnMap> map_;
  bool origin_set_ = false;
  CsvRowState rows_;
  std::uint64_t data_rows_ = 0;
  bool failed_ = false;
  CsvRow cells_;
  // Pass 0's model, with the fixes for GPS lap detection.
  ReplayColumns columns_;
  std::vector<std::string> extra_brake_names_;
  std::optional<ReplayState> state_;
};

}  // namespace telemetry
