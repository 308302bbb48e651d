/*
 * Turns a capture's GPS fixes, logger streams and native series into per-lap points, either as
 * records or as JSON text. The LapStreams constructor does the capture-wide work once: it orders
 * the fixes, cuts them into laps with distances, lays out the channel columns and lists the
 * sources that feed them. Afterwards lap() and write_lap_members() read that shared state through
 * const methods, walking one lap's fixes with cursors of their own. The distances come from
 * lap_fix_streams(), which measures the laps, picks a representative one, projects its path and
 * aligns valid laps to it.
 */
#include "telemetry/lap_stream/lap_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "gps/fix_rules.h"
#include "gps/fix_windows_internal.h"
#include "gps/gates_internal.h"
#include "json/number_texts.h"
#include "lap_stream/channel_streams_internal.h"
#include "lap_stream/lap_stream_internal.h"
#include "telemetry/gps/fix_windows.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/records/capture_json.h"
#include "util/decimal_text.h"
#include "util/large_pages.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr std::size_t kPreviewPoints = 500;
// GPS speed in km/h from which a VSPD reading of 1 or less is no longer believed; sample_point()
// applies it.
constexpr double kVspdTrustKmh = 18.0;

// The speed is carried over unfiltered; sample_point() puts it through gps_speed_in_range() before
// using it.
LapStreamFix stream_fix(const GPSPoint& f) {
  return {f.timestamp_ms, f.latitude, f.longitude, f.speed};
}

// A missing or non-finite speed leaves the point's speed unset, so later geometry code never meets
// a NaN or infinity there.
TimedPosition timed_point(const GPSPoint& f) {
  TimedPosition t;
  t.latitude = f.latitude;
  t.longitude = f.longitude;
  t.time_ms = static_cast<double>(f.timestamp_ms);
  if (f.speed && std::isfinite(*f.speed)) t.speed = *f.speed;
  return t;
}

// A lap's fix index for point k of w points out of n fixes (w == n but in
// the preview): evenly spread, first and last included.
std::size_t point_fix_index(std::size_t k, std::size_t n, std::size_t w) {
  // A single point takes the first fix; without this the division below would be by zero.
  if (w == 1) return 0;
  // The 128-bit product cannot overflow. With n = 1001 and w = 500, k = 1 gives 1000 / 499 = 2 and
  // k = 499 gives exactly 1000, the last fix. When w equals n the result is k itself.
  return static_cast<std::size_t>((static_cast<unsigned __int128>(k) * (n - 1)) / (w - 1));
}

using json::put_f64;
using json::put_text;

// Array elements written straight into the writer's text, joined by
// commas.
class ElementRoom {
 public:
  explicit ElementRoom(json::Writer& w) : w_(w) {}
  // The next array's elements follow.
  void next_array() { first_ = true; }
  // Room for one element of at most `bound` bytes, after its comma.
  char* room(std::size_t bound) {
    // The extra byte is for the comma, so the caller's bound covers the element alone.
    char* p = w_.raw_room(bound + 1);
    if (!first_) *p++ = ',';
    first_ = false;
    return p;
  }
  // `end` is one past the last byte written; the unused part of the room is not kept in the text.
  void commit(const char* end) { w_.commit_raw(end); }

 private:
  json::Writer& w_;
  bool first_ = true;
};

}  // namespace

// One input of a point's channels: the samples, how to read them between sample times, and the
// column the value lands in. The span does not own its samples, so their storage has to outlive
// the source.
struct LapStreams::PointSource {
  std::span<const TimedSample> samples;
  double period_ms = 0.0;
  SampleMode mode = SampleMode::Linear;
  // Whether the sample times were found in order; checked once in the constructor and handed to
  // every cursor made from this source.
  bool ordered = false;
  std::size_t column = 0;
  // The logger's own streams keep only plausible values of their key.
  ValueRule rule = ValueRule::Any;
};

// One point's channel values: a value per column and whether it is set.
struct LapStreams::Row {
  // A value here counts only while its `set` flag is 1. Clearing a row resets just the flags, so
  // old numbers stay behind in unset columns.
  std::vector<double> values;
  std::vector<std::uint8_t> set;
  explicit Row(std::size_t columns) : values(columns, 0.0), set(columns, 0) {}
  void put(std::size_t column, double v) {
    values[column] = v;
    set[column] = 1;
  }
};

// Defined here, where PointSource is a complete type, because destroying the list of sources needs
// its full definition.
LapStreams::~LapStreams() = default;

LapStreams::LapStreams(const CaptureTelemetry& capture, std::span<const Lap> laps)
    : laps_(laps.begin(), laps.end()),
      streams_(build_channel_streams(capture)),
      series_(native_series_periods(capture.native_series)) {
  // Keys of all native series, including those with no samples. A logger stream whose key is in
  // this set gets no source, even if the series itself ends up giving none.
  std::set<std::string> series_keys;
  for (const NativeChannelSeries& s : capture.native_series) series_keys.insert(s.descriptor.key);
  std::vector<GPSPoint> storage;
  // `storage` may back this view, and it dies with the constructor, so the fixes are used only
  // within this body.
  const std::span<const GPSPoint> fixes = usable_fixes_in_order(capture.gps_points, storage);
  lap_fixes_ = lap_fix_streams(fixes, laps_);
  gps_speed_ = gps_speed_samples(fixes);
  // Milliseconds to microseconds: a median interval of 40 ms becomes 40000.
  const std::uint32_t gps_speed_period_us =
      truncate_to<std::uint32_t>(median_sample_interval_ms(gps_speed_) * 1000.0);
  layout_ = lap_channel_layout(streams_, series_, series_keys, gps_speed_, gps_speed_period_us);

  // The column table: every key a point can hold, in ascending byte order.
  for (const ChannelStream& s : streams_) {
    if (!series_keys.contains(s.key)) keys_.push_back(s.key);
  }
  for (const NativeSeriesPeriod& n : series_) keys_.push_back(n.series->descriptor.key);
  // These two columns exist whether or not the logger has such channels, because sample_point()
  // can fill both from the fix's own speed.
  keys_.emplace_back("GPS_Speed");
  keys_.emplace_back("VSPD");
  std::sort(keys_.begin(), keys_.end());
  // unique() drops only neighbouring duplicates, so the sort has to come first. One column per key
  // is what lets a later source overwrite an earlier one.
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  // A binary search over the sorted table. It gives the right column only for a key that is in the
  // table; for another key it would return the place where that key would be inserted.
  const auto column_of = [&](std::string_view key) {
    return static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) -
                                    keys_.begin());
  };
  // The JSON text of each key is made once here, in column order, so that write_lap_members() can
  // copy bytes instead of escaping the same key for every point.
  key_texts_.reserve(keys_.size());
  json::Writer w;
  for (const std::string& k : keys_) {
    w.clear();
    w.key(k);
    key_texts_.emplace_back(w.str());
  }
  gps_speed_column_ = column_of("GPS_Speed");
  vspd_column_ = column_of("VSPD");

  // The logger's streams in ascending key order, then the native series in
  // capture order: a series value replaces a stream value of the same key.
  for (const ChannelStream& s : streams_) {
    if (series_keys.contains(s.key)) continue;
    PointSource p;
    p.samples = s.samples;
    p.period_ms = s.period_ms;
    // A logger stream marked "unsupported" is still read, as linear; a native series with the same
    // mark is left out of the points further down.
    p.mode =
        s.interpolation == "unsupported" ? SampleMode::Linear : sample_mode_of(s.interpolation);
    p.ordered = sample_times_ordered(s.samples);
    p.column = column_of(s.key);
    p.rule = value_rule_of(s.key);
    sources_.push_back(p);
  }
  for (const NativeSeriesPeriod& n : series_) {
    const ChannelDescriptor& d = n.series->descriptor;
    // Such a series gives the points no values, though its key keeps a column, which stays unset
    // unless another source fills it.
    if (d.interpolation == "unsupported" || n.series->samples.empty()) continue;
    PointSource p;
    p.samples = n.series->samples;
    p.period_ms = n.period_ms;
    p.mode = sample_mode_of(d.interpolation);
    p.ordered = sample_times_ordered(n.series->samples);
    p.column = column_of(d.key);
    sources_.push_back(p);
  }
}

// One fresh cursor per source, in the order of sources_, since sample_point() pairs the two lists
// by index. Reading a cursor may move it, so each lap walk makes its own set and the object stays
// const.
std::vector<SampleCursor> LapStreams::cursors() const {
  std::vector<SampleCursor> out;
  out.reserve(sources_.size());
  for (const PointSource& p : sources_) out.emplace_back(p.samples, p.period_ms, p.mode, p.ordered);
  return out;
}

// Fills the row with the channel values at one fix's time. Sources are put in list order, so the
// last one with a value wins a shared column, and the fix's own GPS speed is applied after them.
void LapStreams::sample_point(std::vector<SampleCursor>& cursors, const LapStreamFix& f,
                              Row& row) const {
  // Without this a channel that has no value at this fix would repeat the one from the previous
  // fix.
  std::fill(row.set.begin(), row.set.end(), std::uint8_t{0});
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    const PointSource& p = sources_[k];
    const auto v = cursors[k].at(f.timestamp_ms);
    if (!v) continue;
    if (!plausible_value(p.rule, *v)) continue;
    row.put(p.column, *v);
  }
  if (const auto v = gps_speed_in_range(f.speed)) {
    // Replaces any value that a source gave for GPS_Speed.
    row.put(gps_speed_column_, *v);
    // VSPD is kept when it is set and either the GPS speed is under 18 km/h or VSPD reads above 1.
    // At GPS 60, a VSPD of 58 stays and a VSPD of 0 becomes 60; at GPS 10, a VSPD of 0 stays, as
    // the car may be nearly at rest. An unset VSPD takes the GPS speed.
    if (!row.set[vspd_column_] || !(*v < kVspdTrustKmh || row.values[vspd_column_] > 1.0))
      row.put(vspd_column_, *v);
  }
}

// Builds one lap's record; `i` must be below the lap count, as it is not checked. A preview holds
// at most 500 points and leaves out the descriptors, native channels and alias sources.
CaptureLap LapStreams::lap(std::size_t i, bool preview) const {
  const Lap& lap = laps_[i];
  const LapFixStream& stream = lap_fixes_[i];
  CaptureLap record;
  record.lap_number = lap.number;
  record.lap_time_ms = lap.time_ms;
  record.start_time_ms = lap.start_time_ms;
  record.valid = lap.valid;
  record.timing_source = lap.timing_source;
  record.timing_resolution_ms = lap.timing_resolution_ms;
  const std::size_t n = stream.fixes.size();
  const std::size_t w = preview ? std::min(n, kPreviewPoints) : n;
  record.points.reserve(w);
  std::vector<SampleCursor> cur = cursors();
  Row row(keys_.size());
  for (std::size_t k = 0; k < w; ++k) {
    const std::size_t fi = point_fix_index(k, n, w);
    const LapStreamFix& f = stream.fixes[fi];
    CaptureLapPoint p;
    // Time from the lap's start, clamped at the integer limits instead of overflowing.
    p.t = saturating_sub(f.timestamp_ms, lap.start_time_ms);
    // A lap without a distance list gets 0 for each point.
    p.d = fi < stream.distances_m.size() ? stream.distances_m[fi] : 0.0;
    p.lat = f.latitude;
    p.lon = f.longitude;
    sample_point(cur, f, row);
    for (std::size_t c = 0; c < keys_.size(); ++c) {
      // Columns are in ascending key order, the map's own order, so the hint at the end is right
      // each time and an insert needs no search.
      if (row.set[c]) p.channels.emplace_hint(p.channels.end(), keys_[c], row.values[c]);
    }
    record.points.push_back(std::move(p));
  }
  if (!preview) {
    // The layout is shared by the laps; this cuts its channels to the lap's own time window.
    LapStreamChannelSet set = lap_channel_set_of(layout_, lap);
    record.channel_descriptors = std::move(set.descriptors);
    record.native_channels = std::move(set.native_channels);
    record.channel_alias_sources = std::move(set.alias_sources);
  }
  return record;
}

// Writes the lap's members into an object that the caller has opened and will close. It covers all
// the lap's fixes, never a preview, and must compute points just as lap() does; a change to one
// belongs in the other too.
void LapStreams::write_lap_members(json::Writer& w, std::size_t i) const {
  const Lap& lap = laps_[i];
  const LapFixStream& stream = lap_fixes_[i];
  w.key("lapNumber");
  w.uint(lap.number);
  w.key("lapTimeMs");
  w.sint(lap.time_ms);
  w.key("startTimeMs");
  w.sint(lap.start_time_ms);
  w.key("valid");
  w.boolean(lap.valid);
  w.key("points");
  w.begin_array();
  std::vector<SampleCursor> cur = cursors();
  Row row(keys_.size());
  // Points are written straight into the writer's text, each into room
  // for the longest point. A number met before in the lap copies its text.
  std::size_t point_bound = 128 + 4 * json::kMaxFloatText;
  for (const std::string& k : key_texts_) point_bound += k.size() + json::kMaxFloatText + 1;
  ElementRoom element(w);
  // One cache serves the points and the native samples of this lap; it is kept on the heap.
  const std::unique_ptr<json::NumberTexts> lap_texts = json::NumberTexts::make();
  json::NumberTexts& texts = *lap_texts;
  for (std::size_t k = 0; k < stream.fixes.size(); ++k) {
    const LapStreamFix& f = stream.fixes[k];
    char* p = element.room(point_bound);
    p = put_text(p, "{\"t\":");
    p = put_signed_decimal(p, saturating_sub(f.timestamp_ms, lap.start_time_ms));
    p = put_text(p, ",\"d\":");
    p = texts.put(p, k < stream.distances_m.size() ? stream.distances_m[k] : 0.0);
    p = put_text(p, ",\"lat\":");
    p = texts.put(p, f.latitude);
    p = put_text(p, ",\"lon\":");
    p = texts.put(p, f.longitude);
    p = put_text(p, ",\"channels\":{");
    sample_point(cur, f, row);
    bool first = true;
    for (std::size_t c = 0; c < keys_.size(); ++c) {
      if (!row.set[c]) continue;
      // The commas inside a point are written by hand, since these bytes bypass the writer's own
      // separators.
      if (!first) *p++ = ',';
      first = false;
      std::memcpy(p, key_texts_[c].data(), key_texts_[c].size());
      p += key_texts_[c].size();
      p = texts.put(p, row.values[c]);
    }
    p = put_text(p, "}}");
    element.commit(p);
  }
  w.end_array();
  if (!layout_.descriptors.empty()) {
    w.key("channelDescriptors");
    json::Codec<std::vector<ChannelDescriptor>>::write(w, layout_.descriptors);
  }
  if (!layout_.native_sources.empty()) {
    w.key("nativeChannels");
    w.begin_object();
    // Each sample as {"timestampMs":t,"value":v}, straight into the
    // writer's text; a value met before in the lap copies its text.
    constexpr std::size_t kSampleBound = 48 + json::kMaxFloatText;
    for (const auto& [key, samples] : layout_.native_sources) {
      w.key(key);
      w.begin_array();
      // The same ElementRoom served the previous array, so without this reset the new array would
      // start with a comma.
      element.next_array();
      // Positions are half-open: a window with no samples gives begin equal to end and the channel
      // is written as an empty array.
      const auto [begin, end] = lap_window_range(samples, lap.start_time_ms, lap.end_time_ms);
      for (std::size_t s = begin; s < end; ++s) {
        char* p = element.room(kSampleBound);
        p = put_text(p, "{\"timestampMs\":");
        p = put_signed_decimal(p, saturating_sub(samples[s].timestamp_ms, lap.start_time_ms));
        p = put_text(p, ",\"value\":");
        p = texts.put(p, samples[s].value);
        *p++ = '}';
        element.commit(p);
      }
      w.end_array();
    }
    w.end_object();
  }
  if (!layout_.alias_sources.empty()) {
    w.key("channelAliasSources");
    json::Codec<std::map<std::string, std::string>>::write(w, layout_.alias_sources);
  }
  if (lap.timing_source) {
    w.key("timingSource");
    json::LenientEnum<LapTimingSource>::write(w, lap.timing_source);
  }
  if (lap.timing_resolution_ms) {
    w.key("timingResolutionMs");
    json::PositiveF64::write(w, lap.timing_resolution_ms);
  }
}

// Preview records for the capture's own laps. Laps numbered 0 and laps without a positive time are
// dropped first, so positions in the result need not match those in capture.laps.
std::vector<CaptureLap> build_lap_streams(const CaptureTelemetry& capture) {
  std::vector<Lap> laps;
  for (const Lap& l : capture.laps) {
    if (l.number != 0 && l.time_ms > 0) laps.push_back(l);
  }
  const LapStreams streams(capture, laps);
  std::vector<CaptureLap> out;
  out.reserve(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) out.push_back(streams.lap(i, true));
  return out;
}

// Full records for the laps as given, in their order and with no filtering, so result i belongs to
// laps[i].
std::vector<CaptureLap> build_lap_streams_for_laps(const CaptureTelemetry& capture,
                                                   std::span<const Lap> laps) {
  const LapStreams streams(capture, laps);
  std::vector<CaptureLap> out;
  out.reserve(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) out.push_back(streams.lap(i, false));
  return out;
}

// Among candidates within 3% of the centre, takes the lowest rank, then the lowest key; on a full
// tie the earlier one stays. Around a centre of 4000 the values from 3880 to 4120 compete. Returns
// nothing if none is close enough.
std::optional<std::size_t> representative_lap_choice(std::span<const RankedLapCandidate> candidates,
                                                     double centre) {
  std::optional<std::size_t> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const RankedLapCandidate& c = candidates[i];
    // Written as a negated test so that a NaN, for which every comparison is false, is skipped as
    // well.
    if (!(std::fabs(c.value - centre) <= 0.03 * centre)) continue;
    if (!kept) {
      kept = i;
      continue;
    }
    const RankedLapCandidate& k = candidates[*kept];
    if (c.rank < k.rank || (c.rank == k.rank && c.key < k.key)) kept = i;
  }
  return kept;
}

// Picks a typical lap by path length: the median of the eligible lengths is the centre, and a lap
// without a gap beats one with a gap. The result is a position in `candidates`.
std::optional<std::size_t> pick_representative_lap(std::span<const LapCandidate> candidates) {
  std::vector<RankedLapCandidate> eligible;
  std::vector<std::size_t> index;
  std::vector<double> values;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const LapCandidate& c = candidates[i];
    // A NaN or zero length fails this test too, so it cannot shift the median.
    if (!(c.eligible && c.value > 0.0)) continue;
    eligible.push_back({c.key, c.value, static_cast<std::uint8_t>(c.has_gap ? 1 : 0)});
    // Maps a position in the filtered list back to the caller's list; the two are filled together
    // and must stay in step.
    index.push_back(i);
    values.push_back(c.value);
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end(), total_order_less);
  // For an even count this is the upper of the two middle values. Lengths 3900, 4000, 4100 and
  // 5000 give 4100, with a tolerance of 123, so 4000 and 4100 compete.
  const auto chosen = representative_lap_choice(eligible, values[values.size() / 2]);
  if (!chosen) return std::nullopt;
  return index[*chosen];
}

// Reads only the two ends, so the run has to be in time order for this to be its full span.
TimeSpan run_time_span(std::span<const TimedPosition> run) {
  if (run.empty()) return {};
  return {run.front().time_ms, run.back().time_ms};
}

// With `measure` false the row is marked ineligible and no geometry is computed;
// pick_representative_lap() then passes over it.
LapCandidate lap_path_row_for(std::span<const TimedPosition> run, TimeSpan span, std::int64_t key,
                              bool measure) {
  LapCandidate c;
  c.key = key;
  c.eligible = measure;
  if (measure) {
    const LapGeometryValue g = lap_geometry_value(run, span.first_ms, span.last_ms);
    c.has_gap = g.has_gap;
    c.value = g.length_m;
  }
  return c;
}

// Measures the run over its whole length; a key of zero or below makes the row ineligible whatever
// `include` says.
LapCandidate lap_path_row(std::span<const TimedPosition> run, std::int64_t key, bool include) {
  return lap_path_row_for(run, run_time_span(run), key, key > 0 && include);
}

LapCandidate lap_path_length_row(const Lap& lap, std::span<const TimedPosition> points) {
  std::vector<TimedPosition> window;
  return lap_path_length_row(lap, points, window);
}

// Measures a valid lap over its time window and leaves that window in `window`, which the caller
// can go on using. An invalid lap leaves `window` untouched. The key is the lap time, so between
// equally ranked laps the faster one is chosen.
LapCandidate lap_path_length_row(const Lap& lap, std::span<const TimedPosition> points,
                                 std::vector<TimedPosition>& window) {
  LapCandidate c;
  c.key = lap.time_ms;
  c.eligible = lap.valid;
  if (lap.valid) {
    fix_window_into(points, static_cast<double>(lap.start_time_ms),
                    static_cast<double>(lap.end_time_ms), window);
    const LapGeometryValue g = lap_window_geometry(window);
    c.has_gap = g.has_gap;
    c.value = g.length_m;
  }
  return c;
}

// Projects the path around the centre of its bounding box. Gives nothing for fewer than two points
// or a path of no length, so a returned path has a positive total distance.
std::optional<ProjectedPath> project_lap_path(std::span<const TimedPosition> points) {
  if (points.size() < 2) return std::nullopt;
  PositionBox box;
  for (const TimedPosition& p : points) box.add(p.latitude, p.longitude);
  ProjectedPath path;
  path.centre_latitude = box.centre_latitude();
  path.centre_longitude = box.centre_longitude();
  path.projection = LocalProjection::at(path.centre_latitude, path.centre_longitude);
  reserve_prefaulted(path.points, points.size());
  for (const TimedPosition& p : points)
    path.points.push_back(path.projection.project(p.latitude, p.longitude));
  // Distances are summed from the geographic points, not from the projected ones.
  path.cumulative = cumulative_distances(points);
  // The negated comparison also turns away a NaN total.
  if (path.cumulative.empty() || !(path.cumulative.back() > 0.0)) return std::nullopt;
  return path;
}

LapGeometryValue lap_geometry_value(std::span<const TimedPosition> points, double start_ms,
                                    double end_ms) {
  return lap_window_geometry(fix_window(points, start_ms, end_ms));
}

LapGeometryValue lap_window_geometry(std::span<const TimedPosition> w) {
  if (w.empty()) return {false, 0.0};
  return {series_has_gap(w), cumulative_length(w)};
}

// The three columns describe the same points by index, so unequal lengths give no answer rather
// than a false one. Points are taken to be in time order, as the window runs from the first time
// to the last.
std::optional<bool> track_has_gps_gap(std::span<const double> latitudes,
                                      std::span<const double> longitudes,
                                      std::span<const double> times_ms) {
  if (latitudes.size() != longitudes.size() || latitudes.size() != times_ms.size())
    return std::nullopt;
  std::vector<TimedPosition> points;
  points.reserve(times_ms.size());
  for (std::size_t i = 0; i < times_ms.size(); ++i)
    points.push_back({std::nullopt, latitudes[i], longitudes[i], times_ms[i]});
  const TimeSpan span = run_time_span(points);
  return lap_geometry_value(points, span.first_ms, span.last_ms).has_gap;
}

// Returns the input itself when the fixes are already usable and in order, which avoids a copy;
// equal times count as ordered. Otherwise the result views `storage`, which must then outlive it
// and stay unchanged.
std::span<const GPSPoint> usable_fixes_in_order(std::span<const GPSPoint> points,
                                                std::vector<GPSPoint>& storage) {
  const bool usable = std::all_of(points.begin(), points.end(), is_usable_gps_fix);
  const bool ordered = std::is_sorted(
      points.begin(), points.end(),
      [](const GPSPoint& x, const GPSPoint& y) { return x.timestamp_ms < y.timestamp_ms; });
  if (usable && ordered) return points;
  storage = sorted_valid_fixes(points);
  return storage;
}

// Gives each lap its fixes and their distances, in the order of `laps`. The first pass cuts and
// measures the laps, then a reference is picked and projected, and the last pass sets the
// distances; it needs the lengths of the first pass and the finished reference.
std::vector<LapFixStream> lap_fix_streams(std::span<const GPSPoint> fixes,
                                          std::span<const Lap> laps) {
  const FixSegmentIndex index = build_fix_segments(fixes);
  // Each lap's cleaned fixes are kept only as the little a stream reads of
  // them: a capture's worth of whole fix records is never held twice.
  std::vector<LapFixStream> out(laps.size());
  std::vector<std::vector<TimedPosition>> points(laps.size());
  std::vector<LapCandidate> candidates;
  candidates.reserve(laps.size());
  LapWindowFixPositions window;
  FixConsistencyMemo votes;
  // One lap window's points at a time, cut from a lap's points into room
  // kept from lap to lap.
  // `cut_of` names the lap whose window `cut` holds.
  std::vector<TimedPosition> cut;
  std::optional<std::size_t> cut_of;
  // The window holds at most the lap's points and two interpolated ends;
  // its room is asked for at once, not page by page as it fills.
  const auto room_for_window = [&](std::size_t i) {
    if (cut.capacity() >= points[i].size() + 2) return;
    // Clearing first means the old points are not carried over when the room grows. The contents
    // are lost, so callers refill `cut` and set cut_of afterwards.
    cut.clear();
    reserve_prefaulted(cut, points[i].size() + 2);
  };
  const auto cut_window = [&](std::size_t i) {
    // An empty cut_of equals no index, so the first request always cuts.
    if (cut_of == i) return;
    room_for_window(i);
    fix_window_into(points[i], static_cast<double>(laps[i].start_time_ms),
                    static_cast<double>(laps[i].end_time_ms), cut);
    cut_of = i;
  };
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const Lap& lap = laps[i];
    lap_window_fix_positions(fixes, index, lap.start_time_ms, lap.end_time_ms, std::nullopt,
                             window, votes);
    reserve_prefaulted(points[i], window.size());
    reserve_prefaulted(out[i].fixes, window.size());
    // Both lists get one entry per fix in the same step, which keeps distances and fixes matched
    // by index.
    window.for_each(fixes, [&](const GPSPoint& f) {
      points[i].push_back(timed_point(f));
      out[i].fixes.push_back(stream_fix(f));
    });
    // A valid lap's row is measured over its window, which stays in `cut`.
    if (lap.valid) room_for_window(i);
    candidates.push_back(lap_path_length_row(lap, points[i], cut));
    // Set only for a valid lap, because an invalid one leaves the earlier window in place.
    if (lap.valid) cut_of = i;
  }
  std::optional<ReferenceLapPath> reference;
  if (const auto r = pick_representative_lap(candidates)) {
    cut_window(*r);
    if (auto path = project_lap_path(cut)) {
      reference.emplace();
      // The gates are taken from the path before it is moved out on the next line; the order
      // matters.
      reference->gates = gates_along_path(*path, kReferenceGateWidthM);
      reference->path = std::move(*path);
    }
  }
  // The distance axis: on the reference, each fix's own distance along the
  // lap (as the crossing search measured it) read through the anchors; else
  // the lap's own cumulative distances. Fixes are matched by position in the
  // list, never by time, so two fixes of one time keep their own distances.
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const Lap& lap = laps[i];
    const std::vector<TimedPosition>& lap_points = points[i];
    std::optional<GateAnchors> anchors;
    // Without a reference, or for an invalid lap, the anchors stay empty and the lap keeps its own
    // distances.
    if (reference && lap.valid) {
      // A valid lap's candidate row holds its own length, as the alignment
      // measures it.
      cut_window(i);
      anchors = gate_alignment_of_window(cut, candidates[i].value, *reference);
    }
    std::vector<double>& distances = out[i].distances_m;
    if (anchors) {
      // The window is the lap's points themselves (they start and end at
      // the lap's bounds); any other list is measured again.
      distances = anchors->window_cumulative.size() == lap_points.size()
                      ? std::move(anchors->window_cumulative)
                      : cumulative_distances(lap_points);
      // Turns each distance along this lap into one on the reference; despite the function's name,
      // the lookup key here is a distance.
      for (double& x : distances) x = value_at_time(anchors->pairs, x);
    } else if (!lap_points.empty()) {
      distances = cumulative_distances(lap_points);
    }
  }
  return out;
}

// True only when both names come from the same pair, compared exactly: "gps_speed" with "GPS
// Speed" matches, "gps_speed" with "GPS Slope" does not.
bool is_gps_channel_name(std::string_view key, std::string_view display_name) {
  static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
      {"GPS Speed", "gps_speed"},       {"GPS Slope", "gps_slope"},
      {"GPS LonAcc", "gps_lonacc"},     {"GPS LatAcc", "gps_latacc"},
      {"GPS Radius", "gps_radius"},     {"GPS Heading", "gps_heading"},
      {"GPS Altitude", "gps_altitude"}, {"GPS Distance", "gps_distance"},
      {"GPS Nsat", "gps_nsat"},         {"GPS Gyro", "gps_gyro"}};
  for (const auto& [display, k] : kPairs) {
    if (display == display_name && k == key) return true;
  }
  return false;
}

}  // namespace telemetry
