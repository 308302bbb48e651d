// The smaller steps of the XRK section reading: the track record (circuit
// name, start/finish point, track id), the CAL sections of the inertial unit,
// the raw copies and zero-offset removal of inertial series, merging sample
// maps, and the final shift of every time to a zero-based time line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "parsers/xrk/bytes.h"
#include "parsers/xrk/imu.h"
#include "parsers/xrk/sections.h"
#include "parsers/xrk/stream_index.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

// The last frame-valid TRK section with at least 56 bytes from its start.
std::optional<TrackInfo> read_track_record(const SectionBuffer& buffer);
std::optional<TrackInfo> read_track_record(const StreamIndex& index);
std::optional<TrackInfo> read_track_record(Bytes data);

// 40-byte windows of every "<hCAL" occurrence with 40 bytes available, in
// file order (no section validation).
std::vector<Bytes> collect_cal_sections(const SectionBuffer& buffer);
std::vector<Bytes> collect_cal_sections(const StreamIndex& index);
std::vector<Bytes> collect_cal_sections(Bytes data);

// Series name -> channel code (some_id): short then long name of every
// channel in list order, later entries replacing earlier ones.
std::unordered_map<std::string, std::uint16_t> channel_codes_by_name(
    const std::vector<Channel>& channels);

// "{}_Raw" copies of the accelerometer and gyroscope series (code low byte 3,
// 5, 131 or 133).
void copy_raw_imu_series(ChannelSeriesMap& series, const std::vector<Channel>& channels);

// Subtracts the zero offsets of accelerometer (calibration value, or the mean
// of the first 10 values; +1 g on the vertical family 0x12) and gyroscope
// series (the mean of the first 10 values) with more than 9 samples.
void remove_imu_offsets(ChannelSeriesMap& series, const std::vector<Channel>& channels,
                        const ImuCalibrationTable& calibration);

// Moves every non-empty series of `source` into `target`, replacing.
void merge_sample_maps(ChannelSeriesMap& target, ChannelSeriesMap&& source);

// Subtracts the earliest time (of the channel series, native series, fixes and,
// when `use_extra`, the extra candidate) from every time; laps saturate.
// Returns the amount subtracted.
std::int64_t shift_time_base(ChannelSeriesMap& series, std::vector<NativeChannelSeries>& native,
                             std::vector<Lap>& laps, std::vector<GPSPoint>& points, bool use_extra,
                             std::int64_t extra);

// The sourceId of the first descriptor with the channel's index.
std::optional<std::uint32_t> source_id_for_channel(
    const Channel& channel, const std::vector<ChannelDescriptor>& descriptors);

}  // namespace telemetry::xrk
