// The streamed XRK road: a host streams an XRK or XRZ recording three times,
// in chunks of any size, and the reader never holds it whole. Pass 0 indexes
// the sections, pass 1 counts the records (so that an expensive recording is
// stopped before its costly pass), pass 2 collects them; at the end of pass 2
// the section reading builds the same capture record as the whole-file road,
// without metadata texts and without the recording digest.
//
// Every pass must deliver the same inflated bytes; compression is decided on
// the first two bytes of pass 0. A parse whose estimated cost exceeds the
// budget ends "over budget" with the estimate instead of a capture.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "parsers/xrk/assembly.h"
#include "parsers/xrk/inflate.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

inline constexpr std::uint64_t kParseCostBudget = 477'102'080;
inline constexpr std::string_view kStreamPassDiffersText = "XRK stream pass differs from pass 0";
inline constexpr std::string_view kStreamUnfinishedText = "XRK stream ended before its last pass";

// The cost model of the capture replay: base and one unit cost per counter.
CostModel replay_cost_model();

class XrkStream {
 public:
  enum class Phase : std::uint8_t {
    SectionPass,
    WirePass,
    CollectPass,
    Finished,
    Failed,
    OverBudget
  };

  explicit XrkStream(std::uint64_t declared_length, CostModel model = replay_cost_model(),
                     std::uint64_t budget = kParseCostBudget);
  XrkStream(XrkStream&&) noexcept;
  XrkStream& operator=(XrkStream&&) noexcept;
  ~XrkStream();

  // Starts pass 1 or 2 (pass 0 starts with construction): a fresh inflater
  // of the decided kind, capped at pass 0's stream length.
  void begin_pass();
  // Takes one chunk of the current pass.
  friend void push_replay_chunk(XrkStream& stream, Bytes chunk);
  // Ends the current pass and moves the phase on.
  friend void stream_xrk(XrkStream& stream);

  Phase phase() const;
  // Set once the estimate is final (or, during pass 0, once it is over the budget).
  bool estimate_settled() const;
  std::uint64_t estimate() const;
  const std::array<std::uint64_t, 12>& counters() const;
  // Bytes the reader holds now (buffers, windows, retained pieces), for tests
  // of the memory bound.
  std::uint64_t held_bytes() const;

  // The outcome after pass 2: the capture, a parse error, or the estimate
  // that exceeded the budget. A phase that is still a pass gives the error
  // "XRK stream ended before its last pass". Taken once.
  std::variant<CaptureTelemetry, ParseError, std::uint64_t> take_outcome();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Takes one chunk of the current pass, of any size. Pass 0 decides on its
// first two bytes whether the recording is compressed, feeds the section
// decoder (only counting once the estimate is over the budget) and refreshes
// the estimate; pass 1 feeds the counting scan's window, unless it is over
// the budget already; pass 2 feeds the keyed collector.
void push_replay_chunk(XrkStream& stream, Bytes chunk);

// Ends the stream's current pass, by its stage: pass 0 settles the section
// index and the cost of the configuration (or the estimate over the budget),
// pass 1 the record counts, pass 2 assembles the capture. A stream that has
// finished, failed or gone over budget is left as it is.
void stream_xrk(XrkStream& stream);

// Reads a recording through the streamed road with the chunk size given (the
// bytes are pushed three times), for tests and tools.
std::variant<CaptureTelemetry, ParseError, std::uint64_t> stream_xrk_recording(
    Bytes bytes, std::size_t chunk_size);

}  // namespace telemetry::xrk
