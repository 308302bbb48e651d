// Where the telemetry records have been read and the capture record is put
// together: the wire channels with their descriptors, the recording digest
// (SHA-256 of the recording without the trailer sections that may follow its
// data), and the parse-cost estimate of the streamed reader.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parsers/xrk/sections.h"
#include "parsers/xrk/wire.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

struct WireChannels {
  std::vector<NativeChannelSeries> channels;  // ascending channel index
  ChannelSeriesMap samples;                   // channel name -> samples, channels with samples
  std::map<std::string, std::string> keys;    // channel name -> descriptor key
  std::uint64_t last_end = 0;
};

// Native series by descriptor key, as the section reading collects them.
using NativeByKey = std::map<std::string, NativeChannelSeries>;

// Runs the final wire read over the window and turns the sample store into
// wire channels. A channel whose key `held` holds already keeps no native
// samples (the holder's series wins), so its samples are moved into the
// named series instead of copied.
std::expected<WireChannels, ParseError> assemble_wire_channels(WireReader& reader,
                                                               const ByteWindow& window,
                                                               const void* context,
                                                               SectionProbe probe,
                                                               const NativeByKey* held = nullptr);

// SHA-256 of the recording, leaving out a run of fully valid trailer sections
// (CMP, NTE, RCR, VEH, VTY) that starts at or after `start_bound` and ends
// the buffer; none when the recording holds no telemetry.
std::optional<std::array<std::uint8_t, 32>> digest_recording(bool holds_telemetry,
                                                             const SectionBuffer& buffer,
                                                             std::uint64_t start_bound);

struct CostModel {
  std::uint64_t base = 0;
  std::array<std::uint64_t, 12> unit_costs{};
};
// base + sum of counters[i] * unit_costs[i], saturating at 2^64 - 1.
std::uint64_t estimate_parse_cost(const CostModel& model,
                                  const std::array<std::uint64_t, 12>& counters);

}  // namespace telemetry::xrk
