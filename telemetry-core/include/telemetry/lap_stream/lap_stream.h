// Lap streams: the per-lap view of a capture that the web application draws
// and compares. For every timed lap: its timing facts, one point per cleaned
// GPS fix (time from lap start, distance along the lap aligned to one
// representative lap, position and every channel's value at that moment) and,
// in the full variant, the lap's native channel samples and descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "telemetry/gps/gates.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/json/writer.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// One row of a lap stream built sample by sample (the RaceBox capture's
// stream for capture binding): position when a fix lies at the row's time,
// the running distance and the channel values at that time.
struct LapStreamRow {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::map<std::string, double> values;
  std::int64_t time_ms = 0;
  double distance_m = 0.0;
  friend bool operator==(const LapStreamRow&, const LapStreamRow&) = default;
};

// What a lap stream reads of one cleaned GPS fix.
struct LapStreamFix {
  std::int64_t timestamp_ms = 0;
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<double> speed;  // m/s, as the fix holds it
  friend bool operator==(const LapStreamFix&, const LapStreamFix&) = default;
};

// One lap's cleaned fixes and one distance per fix (or none).
struct LapFixStream {
  std::vector<LapStreamFix> fixes;
  std::vector<double> distances_m;
};

// The lap streams of given laps of one capture, made one lap at a time. The
// capture's channel streams, cleaned fixes and distance axes are prepared
// once; a lap's points are then sampled over one table of channel keys (in
// ascending byte order, as a point's channel map orders them) into a row of
// values per point, which is either kept as a `CaptureLap` or written
// straight as the lap's JSON members.
//
// Borrows the capture's samples: it lives as long as the capture.
class LapStreams {
 public:
  LapStreams(const CaptureTelemetry& capture, std::span<const Lap> laps);
  LapStreams(const LapStreams&) = delete;
  LapStreams& operator=(const LapStreams&) = delete;
  ~LapStreams();

  std::size_t size() const { return laps_.size(); }
  // The points lap `i` writes: one per cleaned fix in its window.
  std::size_t point_count(std::size_t i) const { return lap_fixes_[i].fixes.size(); }
  // Every key a point's channels may hold.
  std::span<const std::string> channel_keys() const { return keys_; }
  // The lap's record; the preview keeps at most 500 points and no channel set.
  CaptureLap lap(std::size_t i, bool preview) const;
  // The members `serialize_capture_lap` writes for `lap(i, false)`, byte for
  // byte, into an object the caller has opened; no record is made.
  void write_lap_members(json::Writer& w, std::size_t i) const;

 private:
  struct PointSource;
  struct Row;
  void sample_point(std::vector<SampleCursor>& cursors, const LapStreamFix& fix, Row& row) const;
  std::vector<SampleCursor> cursors() const;

  std::vector<Lap> laps_;
  std::vector<ChannelStream> streams_;
  std::vector<NativeSeriesPeriod> series_;
  std::vector<LapFixStream> lap_fixes_;
  std::vector<TimedSample> gps_speed_;
  LapChannelLayout layout_;
  std::vector<PointSource> sources_;  // the logger's own streams, then the native series
  std::vector<std::string> keys_;
  std::vector<std::string> key_texts_;  // each key as a JSON member key, `"key":`
  std::size_t gps_speed_column_ = 0;
  std::size_t vspd_column_ = 0;
};

// The capture's laps with a number and a positive time, at most 500 points
// each, without native channels or descriptors.
std::vector<CaptureLap> build_lap_streams(const CaptureTelemetry& capture);

// The given laps, in order, with every cleaned fix and the full channel set.
std::vector<CaptureLap> build_lap_streams_for_laps(const CaptureTelemetry& capture,
                                                   std::span<const Lap> laps);

// `fixes`: valid and sorted by time.
std::vector<LapFixStream> lap_fix_streams(std::span<const GPSPoint> fixes,
                                          std::span<const Lap> laps);

struct LapCandidate {
  std::int64_t key = 0;   // lap time
  double value = 0.0;     // GPS path length
  bool eligible = false;  // valid lap
  bool has_gap = false;
};
// The lap nearest the median length (within 3 %): gap-free first, then the
// smallest key, the earlier on a tie.
std::optional<std::size_t> pick_representative_lap(std::span<const LapCandidate> candidates);

// A candidate with a rank byte, smaller preferred.
struct RankedLapCandidate {
  std::int64_t key = 0;
  double value = 0.0;
  std::uint8_t rank = 0;
};
// Among the candidates within 3 % of the centre value (|value - centre| <=
// 0.03 * centre), the smallest rank, then the smallest key; the earlier one
// on a full tie. None when no candidate is within.
std::optional<std::size_t> representative_lap_choice(std::span<const RankedLapCandidate> candidates,
                                                     double centre);

// The times of a run's first and last points; (0, 0) for an empty run.
struct TimeSpan {
  double first_ms = 0.0;
  double last_ms = 0.0;
};
TimeSpan run_time_span(std::span<const TimedPosition> run);

// A lap's path row keyed by `key`: when `measure` is set, the path length
// and gap flag of the run between the span's ends (a gap is a step of more
// than 1500 ms that also covers more than 50 m) and `eligible` set; else
// length 0, no gap, not eligible, and the run is not read.
LapCandidate lap_path_row_for(std::span<const TimedPosition> run, TimeSpan span, std::int64_t key,
                              bool measure);

// The row over the whole run, measured when the key is > 0 and `include`
// is set.
LapCandidate lap_path_row(std::span<const TimedPosition> run, std::int64_t key, bool include);

// A lap's candidate row: its time and valid flag, and for a valid lap the
// path length and gap flag of its points between its start and end (0 and
// no gap for an invalid lap, whose points are not read).
LapCandidate lap_path_length_row(const Lap& lap, std::span<const TimedPosition> points);
// The same, its window cut into `window` (room kept from one lap to the next).
LapCandidate lap_path_length_row(const Lap& lap, std::span<const TimedPosition> points,
                                 std::vector<TimedPosition>& window);

// The points projected around their bounding box's centre, with cumulative
// distances; none for fewer than 2 points or no positive length.
std::optional<ProjectedPath> project_lap_path(std::span<const TimedPosition> points);

struct LapGeometryValue {
  bool has_gap = false;
  double length_m = 0.0;
};
LapGeometryValue lap_geometry_value(std::span<const TimedPosition> points, double start_ms,
                                    double end_ms);

// Whether the track has a GPS gap; none when the lists differ in length.
std::optional<bool> track_has_gps_gap(std::span<const double> latitudes,
                                      std::span<const double> longitudes,
                                      std::span<const double> times_ms);

// True only for the GPS-derived channel pairs of the VBO reader ("GPS Speed"
// with key "gps_speed", …), both byte-exact.
bool is_gps_channel_name(std::string_view key, std::string_view display_name);

}  // namespace telemetry
