// The XRK channel build: the ChannelDescriptor of every channel definition,
// and the channel series map built from the legacy records: samples named
// after their channels, converted from raw counts to physical values, with
// wrapped 16-bit readings and accelerometer spikes repaired, in strictly
// increasing time per channel.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/xrk/definitions.h"
#include "parsers/xrk/imu.h"
#include "parsers/xrk/sections.h"
#include "telemetry/records/capture.h"
#include "telemetry/records/legacy_record.h"

namespace telemetry::xrk {

// "step", "linear" or "unsupported" for a definition's samples.
std::string_view descriptor_interpolation(const ChannelDefinition& definition);

ChannelDescriptor build_channel_descriptor(const ChannelDefinition& definition);

// Scale and offset by the (full Unicode upper-cased) channel name.
std::pair<double, double> sensor_scale_for_name(std::string_view name);

// The conversion of one raw 16-bit channel value: wrap repair by the
// channel's code class, then raw * scale + offset.
struct RawConversion {
  double scale = 1.0;
  double offset = 0.0;
  bool gyroscope = false;      // quantity 5
  bool accelerometer = false;  // quantity 3
  bool calibrated = false;     // the calibrated accelerometer conversion
  bool magnetometer = false;   // quantity 37
};
std::optional<double> xrk_raw_to_value(std::optional<double> raw, const RawConversion& conversion);

// Repairs accelerometer values above 5 g from their neighbours, in place.
void repair_accelerometer_run(std::vector<std::optional<double>>& values);

// Legacy channel ids (index <= 255) whose definition stores half floats. The
// legacy view reads their bytes as integers; a non-finite half there is the
// wire's "no reading", and the legacy build must not make a value of it.
using HalfFloatIds = std::bitset<256>;
HalfFloatIds half_float_channel_ids(const DefinitionMap& definitions);

ChannelSeriesMap build_xrk_channels(const std::vector<LegacyRecord>& records,
                                    const std::vector<Channel>& channels,
                                    const ImuCalibrationTable& calibration, DiagnosticLog& log,
                                    const HalfFloatIds& half_float_ids = {});

}  // namespace telemetry::xrk
