// From a capture's laps to the session summary: the laps of a fuzzed capture
// (opened and routed as the capture_analysis_laps target does), a layout
// made from one of them or read from the input, that layout's turn windows
// on every lap, the summary request of the laps and its summary, and one lap
// aligned to another's trace.
//
// Input: byte 0 the reader; byte 1 the layout: with bit 7 clear it is made
// from the lap bits 0-6 pick, with bit 7 set it is read from the input (bit 6
// set: the stored form, else the resolved form), and with bits 7 and 5 set
// the input gives the turn windows themselves, as a host that sets them
// may; byte 2 the summary's reference lap (a value past the last lap names
// none, which is refused); byte 3 the aligned pair: the reference trace's
// lap (high nibble) and the lap (low nibble). A layout or windows read from
// the input take bytes 4-5 as their length (little-endian, cut to what is
// there) and the bytes after them. The rest is the capture file.
//
// Windows from the input: a byte of jitter, then three bytes a window (its
// turn number, its start in 256ths of the lap and its length in 256ths, so
// that numbers repeat and windows cross the line or have no length); every
// lap gets them, each lap's moved by a few thousandths of the lap as the
// jitter says, so that the laps nearly agree.
//
// Each answer is checked against what the entry points promise: a refusal
// has a message and leaves the laps' windows as they were, every lap either
// gets windows or a warning, a layout made from a lap is one the windows
// accept, the request of an index past the laps is refused, the summary
// writes JSON that reads back, and an alignment gives one distance per
// sample.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/analysis/event_position/event_position.h"
#include "telemetry/capture.h"
#include "telemetry/corners_segments.h"
#include "telemetry/json/json.h"
#include "telemetry/summary.h"

namespace {

using namespace telemetry;

constexpr const char* kNames[] = {"a.csv", "a.vbo", "a.xrk", "a.xrz", "a.racebox", "a.cir"};
constexpr std::size_t kHead = 4;
// The laps one input takes: every entry point here runs over each of them
// (the coaching and the turn comparison over each against the reference), so
// this bounds an input's work while still reaching sessions of dozens of laps
// and, with many windows, the bound on laps x turns.
constexpr std::size_t kMaxLaps = 64;

// A broken promise aborts, naming the check's line for the report.
void require(bool ok, std::source_location at = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "laps_layout_summary: check failed at line %u\n", at.line());
  std::abort();
}

// What a refusal must leave: each lap's windows, compared by count and label
// (a window's fractions may be NaN, which no comparison finds equal).
std::vector<std::vector<std::string>> window_labels(std::span<const LapTelemetryData> laps) {
  std::vector<std::vector<std::string>> out;
  for (const LapTelemetryData& lap : laps) {
    std::vector<std::string> labels;
    for (const TrackTurnWindow& w : lap.turn_windows) labels.push_back(w.label);
    out.push_back(std::move(labels));
  }
  return out;
}

// Every lap either has windows or is named by a warning.
void check_windows(std::span<const LapTelemetryData> laps, const LapsTurnWindows& set) {
  require(set.laps_with_windows + set.warnings.size() == laps.size());
  std::size_t with = 0;
  for (const LapTelemetryData& lap : laps) with += lap.turn_windows.empty() ? 0 : 1;
  require(with == set.laps_with_windows);
}

// A layout from the input: refused with a message and the laps untouched, or
// set as above.
void set_windows(std::span<LapTelemetryData> laps, const json::Value& layout, LayoutForm form) {
  const auto before = window_labels(laps);
  const auto set = set_layout_turn_windows(laps, layout, form);
  if (set) {
    check_windows(laps, *set);
    return;
  }
  require(!set.error().empty());
  require(window_labels(laps) == before);
}

// The windows a host sets from the input's bytes (see the top), on lap `i`.
std::vector<TrackTurnWindow> host_windows(std::span<const std::uint8_t> bytes, std::size_t i) {
  std::vector<TrackTurnWindow> out;
  if (bytes.empty()) return out;
  const double shift = static_cast<double>(static_cast<int>((i * bytes[0]) % 9) - 4) / 4096.0;
  for (std::size_t k = 1; k + 2 < bytes.size(); k += 3) {
    TrackTurnWindow w;
    w.turn_ref = static_cast<double>(bytes[k]);
    w.label = "T" + std::to_string(out.size() + 1);
    const double start = static_cast<double>(bytes[k + 1]) / 256.0 + shift;
    w.start_frac = start - std::floor(start);
    const double end = start + static_cast<double>(bytes[k + 2]) / 256.0;
    w.end_frac = end - std::floor(end);
    out.push_back(std::move(w));
  }
  return out;
}

// The most turn windows a lap carries.
std::size_t most_windows(std::span<const LapTelemetryData> laps) {
  std::size_t most = 0;
  for (const LapTelemetryData& lap : laps) most = std::max(most, lap.turn_windows.size());
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHead) return 0;
  const char* name = kNames[data[0] % std::size(kNames)];
  const std::uint8_t layout_pick = data[1];
  const std::size_t reference_pick = data[2];
  const std::size_t trace_pick = data[3] >> 4, lap_pick = data[3] & 0x0F;
  const bool layout_from_input = (layout_pick & 0x80) != 0;
  const bool windows_from_input = layout_from_input && (layout_pick & 0x20) != 0;

  std::size_t at = kHead;
  std::string_view layout_text;
  if (layout_from_input) {
    if (size < at + 2) return 0;
    const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    at += 2;
    layout_text = {reinterpret_cast<const char*>(data + at), length};
    at += length;
  }
  auto capture = open_capture_file(std::span<const std::uint8_t>(data + at, size - at), name);
  if (!capture) return 0;
  auto routed = analysis_laps_from_capture(*capture);
  if (!routed) return 0;
  // A capture whose every lap is left out (no usable fix, under two speed
  // samples) gives no laps, not a refusal.
  std::vector<LapTelemetryData> laps = std::move(routed->laps);
  if (laps.empty()) return 0;
  if (laps.size() > kMaxLaps) laps.resize(kMaxLaps);

  if (windows_from_input) {
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(layout_text.data()), layout_text.size());
    for (std::size_t i = 0; i < laps.size(); ++i) laps[i].turn_windows = host_windows(bytes, i);
  } else if (layout_from_input) {
    const auto layout = json::parse(layout_text);
    if (layout)
      set_windows(laps, *layout, (layout_pick & 0x40) != 0 ? LayoutForm::Stored : LayoutForm::Resolved);
  } else {
    const LapTelemetryData& source = laps[(layout_pick & 0x7F) % laps.size()];
    const auto layout = session_layout_from_lap(source);
    if (layout) {
      // A layout made from a lap has a centreline and turns, so the windows
      // refuse it only for more laps x turns than a session's windows in
      // all; it goes through its own text, as a host keeps it.
      const auto reread = json::parse(json::to_json_text(*layout));
      require(reread.has_value());
      const json::Value* turns = reread->find("turns");
      require(turns != nullptr && turns->is_array());
      const auto set = set_layout_turn_windows(laps, *reread);
      require(set.has_value() ==
              (laps.size() * turns->as_array().size() <= kMaxSessionTurnWindows));
      if (set) check_windows(laps, *set);
    } else {
      require(!layout.error().empty());
    }
  }

  // One index past the last lap names none.
  const std::size_t reference_index = reference_pick % (laps.size() + 1);
  const auto request = session_summary_request_of_laps(laps, reference_index);
  // The fuzzed laps are far fewer than the session's bounds on laps, fixes
  // and windows: only a lap's own windows can be too many.
  const bool over = most_windows(laps) > kMaxLayoutTurns;
  if (reference_index == laps.size() || over) {
    require(!request && !request.error().empty());
  } else {
    require(request.has_value());
    const LapTelemetryData& reference = laps[reference_index];
    const bool warned = std::find(request->warnings.begin(), request->warnings.end(),
                                  kOpportunitiesNeedTurnWindows) != request->warnings.end();
    require(warned == reference.turn_windows.empty());
    const SessionSummary summary = build_session_summary(request->request);
    require(summary.opportunities.size() <= 3);
    require(json::parse(write_session_summary(summary)).has_value());
  }

  const std::vector<TimedPosition> trace = lap_fixes(laps[trace_pick % laps.size()]);
  const LapTelemetryData& lap = laps[lap_pick % laps.size()];
  const auto aligned = align_lap_to_reference_trace(trace, lap);
  if (aligned) require(aligned->size() == lap.d.size());
  return 0;
}
