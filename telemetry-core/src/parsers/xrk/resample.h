// GPS channel resampling: the gaps between consecutive GPS samples are filled
// with linearly interpolated samples on a 10 ms grid, gaps longer than twice
// the channel's typical step are left open, and the heading is interpolated
// along the shorter arc.
#pragma once

#include <cstdint>

#include "telemetry/records/capture.h"

namespace telemetry::xrk {

// Resamples the treated GPS channels of the map in place; other channels stay.
void resample_xrk_channels(ChannelSeriesMap& series);

// The number of samples the treated channels will hold after resampling,
// computed without building them (for the reader's GPS budget).
std::uint64_t resampled_sample_count(const ChannelSeriesMap& series);

}  // namespace telemetry::xrk
