// The sinks into which the text readers' row operations push samples when the
// capture replay (which streams a file instead of reading it whole) drives
// them. The readers only call these; the replay implements them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace telemetry {

// The replay pass that counts samples per replay channel and moves pending
// window positions forward.
class ReplayCursor {
 public:
  virtual ~ReplayCursor() = default;
  // The replay channel that follows a reader column, or nothing when the
  // replay does not follow that column.
  virtual std::optional<std::size_t> channel_for_column(std::size_t column) const = 0;
  // One more sample of `channel` at `time_ms` (relative to the time origin).
  virtual void advance_replay_cursor(std::size_t channel, std::int64_t time_ms, double value) = 0;
};

// The replay pass that marks which columns are present in each row and keeps
// the values it needs. Every column of the reader's column map is accepted.
class ReplaySampleSink {
 public:
  virtual ~ReplaySampleSink() = default;
  virtual void set_replay_sample(std::size_t column, std::int64_t row_time_ms, double value) = 0;
};

}  // namespace telemetry
