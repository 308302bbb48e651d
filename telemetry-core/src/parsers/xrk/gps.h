// GPS records of an XRK recording: GPS (or byte-inverted BPS) sections of
// 56-byte ECEF records, GNFI time marks, the time repairs (16-bit wraps and
// one-minute jumps), and the GPS channels derived from the fixes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "parsers/xrk/bytes.h"
#include "parsers/xrk/sections.h"
#include "parsers/xrk/stream_index.h"
#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

inline constexpr std::size_t kGpsRecordSize = 56;
// At most this many fixes per recording: each fix feeds two dozen channel
// series and the 10 ms resampling, so a small XRZ that inflates to millions of
// records would otherwise exhaust memory. 250,000 fixes are about 3.5 hours
// at 20 Hz or 7 hours at 10 Hz.
inline constexpr std::uint64_t kMaxGpsRecords = 250'000;
inline constexpr std::string_view kGpsRecordBudgetText = "XRK GPS record budget exceeded";

struct GpsSectionRef {
  std::size_t position = 0;
  bool inverted = false;      // BPS: every byte complemented
  std::uint8_t receiver = 0;  // 0 for a blank or zero fourth tag byte, 1..8 for a digit
};

// The GPS classification of the four tag bytes: G/B, P, S and a blank, a zero
// byte or one digit from 1 to 8.
std::optional<GpsSectionRef> gps_section_tag(std::size_t position, const std::uint8_t* tag);

// The GPS and BPS sections of the smallest receiver number, in file order.
std::vector<GpsSectionRef> select_gps_sections(const SectionBuffer& buffer);
std::vector<GpsSectionRef> select_gps_sections(const StreamIndex& index);

// Payload ranges [begin, end) of the chosen GPS sections and of every fully
// valid GNFI section, ascending by begin: the bytes the streamed road
// collects so that the fixes and time marks can be read from its index.
struct PayloadRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
std::vector<PayloadRange> list_gps_payloads(const StreamIndex& index);

// One 56-byte record; none when its position is out of range or all zero.
std::optional<GPSPoint> decode_xrk_gps_records(Bytes record, bool inverted);

// The accepted fixes of the chosen sections, in order; fails once more than
// kMaxGpsRecords fixes were accepted.
std::expected<std::vector<GPSPoint>, ParseError> read_gps_points(
    const SectionBuffer& buffer, const std::vector<GpsSectionRef>& sections);
std::expected<std::vector<GPSPoint>, ParseError> read_gps_points(
    const StreamIndex& index, const std::vector<GpsSectionRef>& sections);

// A lone fix whose time is out of sequence (…, 4741, 79, 4969, …) is a logger
// glitch, not a wrap: its time is taken from its GPS time of week when that
// fits between its neighbours, otherwise the fix is dropped. Left as it is,
// the unwrap would add 65,536 ms to every later fix.
void repair_gps_time_outliers(std::vector<GPSPoint>& points);

// Repairs lone out-of-sequence times, then rebuilds times that wrapped at 16
// bits (only when some time decreases).
void unwrap_gps_times(std::vector<GPSPoint>& points);

// GNSS time marks of every fully valid GNFI section.
std::vector<std::int64_t> read_gnfi_times(const SectionBuffer& buffer);
std::vector<std::int64_t> read_gnfi_times(const StreamIndex& index);

struct TimeShift {
  std::int64_t time = 0;    // the shift applies to times strictly after this one
  std::int64_t amount = 0;  // subtracted from those times
  friend bool operator==(const TimeShift&, const TimeShift&) = default;
};

std::vector<TimeShift> find_gps_time_jumps(const std::vector<std::int64_t>& fix_times,
                                           const std::vector<std::int64_t>& gnfi_times,
                                           bool samples_exist, std::int64_t latest_sample_time,
                                           double nominal_interval);

// t minus the amounts of the shifts whose time is strictly below t.
std::int64_t apply_time_shifts(const std::vector<TimeShift>& shifts, std::int64_t t);

// The same for many times: the shifts ordered by time with running sums, so
// each time costs a binary search however many shifts there are.
class TimeShifter {
 public:
  explicit TimeShifter(std::vector<TimeShift> shifts);
  std::int64_t apply(std::int64_t t) const;

 private:
  std::vector<std::int64_t> times_;
  std::vector<std::int64_t> sums_;  // sums_[i]: amounts of shifts 0..i-1
};

// Appends the fixed GPS channels and, with at least two points, the derived ones.
void build_xrk_gps_channels(ChannelSeriesMap& series, const std::vector<GPSPoint>& points);

// ECEF, satellite and receiver-time channels of fixes with satellites in use.
ChannelSeriesMap build_raw_gps_channels(const std::vector<GPSPoint>& points);

}  // namespace telemetry::xrk
