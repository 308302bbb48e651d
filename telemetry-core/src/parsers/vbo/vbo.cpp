#include "parsers/vbo/vbo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "channels/zero_reading.h"
#include "gps/gps_channels.h"
#include "parsers/text/capture_text.h"
#include "parsers/vbo/channels.h"
#include "parsers/vbo/columns.h"
#include "parsers/vbo/header.h"
#include "parsers/vbo/laps.h"
#include "parsers/vbo/rows.h"
#include "parsers/vbo/sections.h"
#include "telemetry/gps/lap_timing.h"
#include "telemetry/util/sha256.h"
#include "util/large_pages.h"
#include "util/numeric.h"
#include "util/parse.h"
#include "util/text.h"

namespace telemetry {

namespace {

constexpr std::int64_t kVideoRunToleranceMs = 121;
constexpr std::size_t kLowGpsPointCount = 10;

// The data rows of a file as views of the text, with their cell counts; each
// pass splits a row into a reused list of cells, so no list of every cell of
// the file is ever held.
struct StoredRows {
  std::vector<std::string_view> lines;
  std::vector<std::uint16_t> widths;  // cells of each row (at most kVboMaxColumns)
  // The clock of each row as the first pass read it (kNoClock: none), so
  // that the second pass does not read its cell again.
  std::vector<std::int64_t> clocks;
  static constexpr std::int64_t kNoClock = std::numeric_limits<std::int64_t>::min();
  std::optional<std::int64_t> clock(std::size_t r) const {
    if (clocks[r] == kNoClock) return std::nullopt;
    return clocks[r];
  }
  std::size_t size() const { return lines.size(); }
  // The first `limit` cells of row r at most, in `cells` (cleared first).
  std::span<const std::string_view> row_prefix(std::size_t r, std::size_t limit,
                                               std::vector<std::string_view>& cells) const {
    cells.clear();
    split_unicode_whitespace(lines[r], limit, cells);
    return cells;
  }
  // The cells of row r, in `cells` (cleared first).
  std::span<const std::string_view> row(std::size_t r, std::vector<std::string_view>& cells) const {
    cells.clear();
    split_unicode_whitespace(lines[r], kVboMaxColumns + 1, cells);
    return cells;
  }
};

std::uint32_t rate_for_interval(std::int64_t interval_ms) {
  if (interval_ms < 1) return 10;
  const double rate = std::round(1000.0 / static_cast<double>(interval_ms));
  return static_cast<std::uint32_t>(std::clamp(rate, 1.0, 4'294'967'295.0));
}

std::optional<VideoInfo> video_runs(const std::vector<std::string>& avi_lines,
                                    const std::vector<VboAviSync>& syncs) {
  std::vector<VideoRun> runs;
  bool previous_nonzero = false;
  for (const VboAviSync& s : syncs) {
    if (s.file_index == 0) {
      previous_nonzero = false;
      continue;
    }
    bool extend = false;
    if (previous_nonzero && !runs.empty() && runs.back().file_index == s.file_index) {
      const VideoRun& run = runs.back();
      const std::int64_t drift = saturating_sub(saturating_sub(s.t, run.start_ms),
                                                saturating_sub(s.sync_time, run.video_start_ms));
      extend = drift > -kVideoRunToleranceMs && drift < kVideoRunToleranceMs;
    }
    if (extend) {
      runs.back().end_ms = s.t;
    } else {
      runs.push_back(VideoRun{s.file_index, s.t, s.t, s.sync_time});
    }
    previous_nonzero = true;
  }
  if (runs.empty()) return std::nullopt;
  VideoInfo video;
  video.prefix = avi_lines.front();
  video.extensions.assign(avi_lines.begin() + 1, avi_lines.end());
  video.runs = std::move(runs);
  return video;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(names[i]);
  }
  return out;
}

const std::string* map_value(const std::unordered_map<std::string, std::string>& map,
                             const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

VboCommentKeys read_vbo_comment_keys(std::span<const std::string> comment_lines) {
  VboCommentKeys keys;
  for (const std::string& line : comment_lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key =
        ascii_lower(trim_unicode_whitespace(std::string_view(line).substr(0, colon)));
    const std::string_view value =
        trim_unicode_whitespace(std::string_view(line).substr(colon + 1));
    if (!keys.log_rate_hz && key.find("log rate") != std::string::npos) {
      std::size_t n = 0;
      while (n < value.size() && ((value[n] >= '0' && value[n] <= '9') || value[n] == '.')) ++n;
      if (const auto rate = parse_double(value.substr(0, n));
          rate && std::isfinite(*rate) && *rate >= 0.1 && *rate <= 1000.0)
        keys.log_rate_hz = *rate;
    }
    if (!keys.software_version && key == "software version" && !value.empty())
      keys.software_version = std::string(value);
    if (!keys.track_offset_m && key.size() >= 12 && key.starts_with("track offset")) {
      const std::size_t semi = value.find(';');
      if (semi != std::string_view::npos) {
        const auto a = parse_vbo_float(trim_unicode_whitespace(value.substr(0, semi)));
        const auto b = parse_vbo_float(trim_unicode_whitespace(value.substr(semi + 1)));
        if (a && b) {
          const double f = key.find("feet") != std::string::npos ? 0.3048 : 1.0;
          keys.track_offset_m = std::pair<double, double>(*a * f, *b * f);
        }
      }
    }
  }
  return keys;
}

namespace {

// Routes every line of the text to its section; the data rows are kept as
// views of the text and their cells counted.
std::expected<StoredRows, ParseError> store_vbo_rows(std::string_view text, VboReaderState& state,
                                                     VboRowWidths& widths) {
  StoredRows rows;
  // No more data rows than lines: counting them first lets the room be
  // asked for whole.
  std::size_t lines = 1;
  for (const char* p = text.data();
       const void* nl =
           std::memchr(p, '\n', static_cast<std::size_t>(text.data() + text.size() - p));
       p = static_cast<const char*>(nl) + 1)
    ++lines;
  reserve_populated_in_large_pages(rows.lines, std::min<std::size_t>(lines, kVboMaxDataRows));
  reserve_populated_in_large_pages(rows.widths, rows.lines.capacity());
  std::string_view failure;
  for_each_vbo_line(text, [&](std::string_view line) {
    std::string_view row;
    std::size_t width = 0;
    auto routed = route_vbo_line_width(state, line, row, width);
    if (!routed) {
      failure = routed.error();
      return false;
    }
    if (*routed) {
      widths.add(width);
      rows.widths.push_back(static_cast<std::uint16_t>(width));
      rows.lines.push_back(row);
    }
    return true;
  });
  if (!failure.empty()) return std::unexpected(ParseError::invalid_format(std::string(failure)));
  return rows;
}

// The first pass over the rows decides how rows are timed.
VboRowClock plan_vbo_clock(StoredRows& rows, const VboColumnLayout& layout,
                           std::size_t expected_cells,
                           const std::vector<std::string>& comment_lines) {
  VboRowScan scan;
  scan.minimum_width = expected_cells;
  // The scan reads a few leading cells (the clock, and the position until a
  // fix with four satellites is seen): only those are split out.
  std::vector<std::string_view> cells;
  reserve_populated_in_large_pages(rows.clocks, rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    rows.clocks.push_back(
        scan_vbo_row_prefix(
            scan, layout,
            rows.row_prefix(r, std::max<std::size_t>(vbo_scan_prefix(scan, layout), 1), cells),
            rows.widths[r])
            .value_or(StoredRows::kNoClock));
  return vbo_row_clock(std::move(scan), expected_cells, comment_lines);
}

// The GPS fix channels (as gps_fix_channels makes them in the fixes' unit of
// m/s), made as the fixes are written instead of from a second reading of
// every fix.
class FixChannels {
 public:
  // Room for `fixes` samples in each channel whose column the layout has.
  FixChannels(const VboColumnLayout& layout, std::size_t fixes) {
    const bool has_column[kCount] = {layout.velocity_column.has_value(),
                                     layout.heading_column.has_value(),
                                     layout.height_column.has_value(),
                                     layout.sats_column.has_value(),
                                     false,
                                     false};
    for (std::size_t k = 0; k < kCount; ++k)
      if (has_column[k]) reserve_populated_in_large_pages(series_[k], fixes);
  }
  void add(const GPSPoint& p) {
    const std::int64_t t = p.timestamp_ms;
    if (p.speed) series_[0].push_back({t, *p.speed * 3.6});
    if (p.heading) series_[1].push_back({t, *p.heading});
    if (p.altitude) series_[2].push_back({t, *p.altitude});
    if (p.satellites) series_[3].push_back({t, static_cast<double>(*p.satellites)});
    if (p.position_accuracy) series_[4].push_back({t, *p.position_accuracy});
    if (p.speed_accuracy) series_[5].push_back({t, *p.speed_accuracy});
  }
  // The channels with samples, by name.
  ChannelSampleTable table() && {
    static constexpr std::string_view kNames[kCount] = {
        kGpsSpeedChannel, kGpsHeadingChannel,     kGpsAltitudeChannel,
        kGpsNsatChannel,  kGpsPosAccuracyChannel, kGpsSpdAccuracyChannel};
    ChannelSampleTable table;
    for (std::size_t k = 0; k < kCount; ++k)
      if (!series_[k].empty()) table.emplace(std::string(kNames[k]), std::move(series_[k]));
    return table;
  }

 private:
  static constexpr std::size_t kCount = 6;
  std::vector<TimedSample> series_[kCount];
};

// What the second pass takes out of the rows.
struct DecodedVboRows {
  std::vector<VboChannelColumn> channel_columns;
  VboSlotSeries samples;
  std::vector<GPSPoint> fixes;
  std::vector<VboAviSync> syncs;
  ChannelSampleTable fix_channels;
};

DecodedVboRows decode_vbo_rows(const StoredRows& rows, const VboColumnLayout& layout,
                               VboRowClock& clock) {
  DecodedVboRows out;
  out.channel_columns = vbo_channel_columns(layout);
  out.samples.series.resize(kVboFirstColumnSlot + out.channel_columns.size());
  // Rows give a sample in most columns and a fix each: the room is filled
  // whole, so its pages are asked for at once. A column gets a sample only
  // from the decoded rows (those of the expected width or more, the others
  // are skipped as malformed) that reach it, so each column's room is the
  // count of those rows: a wide file of mostly narrow rows would otherwise
  // hold room for every row in every column.
  std::vector<std::size_t> reaching(kVboMaxColumns + 2, 0);  // rows of at least w cells
  for (const std::uint16_t w : rows.widths)
    if (w >= clock.minimum_width) ++reaching[std::min<std::size_t>(w, kVboMaxColumns + 1)];
  for (std::size_t w = reaching.size() - 1; w-- > 0;) reaching[w] += reaching[w + 1];
  const auto rows_reaching = [&](std::size_t column) {
    return reaching[std::min(column + 1, reaching.size() - 1)];
  };
  for (const VboChannelColumn& c : out.channel_columns)
    reserve_populated_in_large_pages(out.samples.series[c.slot], rows_reaching(c.column));
  const std::optional<std::size_t> role_columns[kVboFirstColumnSlot] = {
      layout.sats_column,
      layout.velocity_column,
      layout.heading_column,
      layout.height_column,
      layout.long_accel_column,
      layout.lat_accel_column,
      layout.vertical_velocity_column};
  for (std::size_t slot = 0; slot < kVboFirstColumnSlot; ++slot)
    if (role_columns[slot])
      reserve_populated_in_large_pages(out.samples.series[slot],
                                       rows_reaching(*role_columns[slot]));
  const std::size_t fix_rows =
      layout.latitude_column && layout.longitude_column
          ? rows_reaching(std::max(*layout.latitude_column, *layout.longitude_column))
          : 0;
  // One more: a row's fix is written before it is known to have one.
  if (fix_rows > 0) reserve_populated_in_large_pages(out.fixes, fix_rows + 1);
  // Rows are decoded with their fix written where it stays in the list (and
  // taken back when the row has none).
  const bool positions = layout.latitude_column && layout.longitude_column;
  FixChannels fix_channels(layout, fix_rows);
  GPSPoint unused;
  std::vector<std::string_view> cells;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    GPSPoint& fix = positions ? out.fixes.emplace_back() : unused;
    const VboRowFacts row = decode_vbo_row_slots(
        clock, layout, out.channel_columns, rows.row(r, cells), rows.clock(r), out.samples, fix);
    if (positions && (row.malformed || !row.has_fix)) out.fixes.pop_back();
    if (row.malformed) continue;
    // The first well-formed row has set the origin by now.
    const std::int64_t origin = clock.first_timestamp.value_or(0);
    if (row.has_fix) {
      fix.timestamp_ms = vbo_axis_time(fix.timestamp_ms, origin);
      fix_channels.add(fix);
    }
    if (row.avi) {
      out.syncs.push_back(*row.avi);
      out.syncs.back().t = vbo_axis_time(out.syncs.back().t, origin);
    }
  }
  out.fix_channels = std::move(fix_channels).table();
  return out;
}

// The capture's time axis starts at 0 at the first well-formed row: the
// decoded samples, fixes and syncs are on it already, the clock's breaks and
// resumes are moved onto it here.
void rebase_clock_to_first_row(VboRowClock& clock) {
  if (!clock.first_timestamp) return;
  const std::int64_t origin = *clock.first_timestamp;
  for (std::int64_t& t : clock.session_breaks) t = vbo_axis_time(t, origin);
  for (std::int64_t& t : clock.resume_times) t = vbo_axis_time(t, origin);
}

// The column samples by channel name (role channels under their fixed names).
ChannelSampleTable column_sample_table(DecodedVboRows& decoded) {
  ChannelSampleTable table;
  for (std::size_t slot = 0; slot < decoded.samples.series.size(); ++slot) {
    auto& series = decoded.samples.series[slot];
    if (series.empty()) continue;
    const std::string name = slot < kVboFirstColumnSlot
                                 ? std::string(kVboRoleChannelNames[slot])
                                 : decoded.channel_columns[slot - kVboFirstColumnSlot].name;
    table.emplace(name, std::move(series));
  }
  return table;
}

// Laps, from the fixes that are not of low quality; `any_usable_fix` tells
// whether one such fix exists.
VboLapTiming vbo_lap_timing(const VboReaderState& state, const std::vector<GPSPoint>& fixes,
                            const VboRowClock& clock, bool& any_usable_fix) {
  const bool untimed = !(clock.use_row_clock || clock.interval_known);
  if (clock.low_quality_fixes == 0) {
    any_usable_fix = !fixes.empty();
    return vbo_laps_from_gates(state.lap_timing_lines, fixes, clock.session_breaks, untimed);
  }
  const auto low_quality = [](const GPSPoint& p) { return p.fix && *p.fix == 0; };
  // Without gates there are no laps, and the windows of the usable fixes are
  // those of each stretch's first and last usable fix: no copy of the fixes
  // is needed while they are in time order (the clock keeps them so).
  const auto earlier = [](const GPSPoint& a, const GPSPoint& b) {
    return a.timestamp_ms < b.timestamp_ms;
  };
  if (state.lap_timing_lines.empty() && std::is_sorted(fixes.begin(), fixes.end(), earlier)) {
    VboLapTiming timing;
    any_usable_fix = false;
    for (std::span<const GPSPoint> run : split_fixes_at_times(fixes, clock.session_breaks)) {
      const auto first = std::find_if_not(run.begin(), run.end(), low_quality);
      if (first == run.end()) continue;
      const auto last = std::find_if_not(run.rbegin(), run.rend(), low_quality);
      any_usable_fix = true;
      if (!untimed) timing.windows.emplace_back(first->timestamp_ms, last->timestamp_ms);
    }
    return timing;
  }
  std::vector<GPSPoint> usable;
  usable.reserve(fixes.size());
  for (const GPSPoint& p : fixes)
    if (!(p.fix && *p.fix == 0)) usable.push_back(p);
  any_usable_fix = !usable.empty();
  return vbo_laps_from_gates(state.lap_timing_lines, usable, clock.session_breaks, untimed);
}

// The circuit's name and the mean position of the fixes.
std::optional<TrackInfo> vbo_track_info(const VboReaderState& state,
                                        const std::vector<GPSPoint>& fixes) {
  if (fixes.empty()) return std::nullopt;
  TrackInfo info;
  if (const std::string* circuit = map_value(state.circuit_details, "circuit")) {
    info.name = *circuit;
  } else if (const std::string* name = map_value(state.session_data, "name")) {
    info.name = *name;
  } else {
    info.name = "Unknown Track";
  }
  double lat = 0.0;
  double lon = 0.0;
  for (const GPSPoint& p : fixes) {
    lat += p.latitude;
    lon += p.longitude;
  }
  info.latitude = lat / static_cast<double>(fixes.size());
  info.longitude = lon / static_cast<double>(fixes.size());
  return info;
}

// The text's digest, only when the file holds usable data: a usable fix or a
// finite column sample.
std::optional<std::array<std::uint8_t, 32>> vbo_recording_digest(
    std::string_view text, bool any_usable_fix, const ChannelSampleTable& column_table) {
  bool usable_data = any_usable_fix;
  for (auto it = column_table.begin(); !usable_data && it != column_table.end(); ++it)
    usable_data = std::any_of(it->second.begin(), it->second.end(),
                              [](const TimedSample& s) { return std::isfinite(s.value); });
  if (!usable_data) return std::nullopt;
  return sha256(text);
}

// GPS channels (read with speeds in km/h), derived per stretch between
// breaks, resumes and low-quality fixes; the distance runs on across them.
ChannelSampleTable vbo_gps_channels(const std::vector<GPSPoint>& fixes, const VboRowClock& clock,
                                    std::optional<ChannelSampleTable> fix_channels) {
  ChannelSampleTable gps_table;
  std::vector<std::int64_t> boundaries = clock.resume_times;
  boundaries.insert(boundaries.end(), clock.session_breaks.begin(), clock.session_breaks.end());
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  DistanceCarry carry;
  for (std::span<const GPSPoint> piece : split_fixes_at_times(fixes, boundaries)) {
    std::size_t begin = 0;
    while (begin < piece.size()) {
      if (piece[begin].fix && *piece[begin].fix == 0) {
        ++begin;
        continue;
      }
      std::size_t end = begin;
      while (end < piece.size() && !(piece[end].fix && *piece[end].fix == 0)) ++end;
      carry.last_distance_m.reset();
      add_derived_gps_channels(piece.subspan(begin, end - begin), carry, gps_table,
                               FixSpeedUnit::Mps, fixes.size());
      if (carry.last_distance_m) carry.distance_offset_m = *carry.last_distance_m;
      begin = end;
    }
  }
  // The fix channels last: the acceleration's working lists are gone by now.
  if (fix_channels)
    gps_table.merge(std::move(*fix_channels));
  else
    gps_fix_channels(fixes, gps_table, FixSpeedUnit::Mps);
  return gps_table;
}

// The sample rate: from the row interval when known, else from the median
// step between fixes (1 ms to 10 s), else 10 Hz.
std::uint32_t vbo_sample_rate(const VboRowClock& clock, const std::vector<GPSPoint>& fixes) {
  if (clock.interval_known) return rate_for_interval(clock.interval);
  std::vector<std::int64_t> steps;
  for (std::size_t i = 1; i < fixes.size(); ++i) {
    const std::int64_t step = saturating_sub(fixes[i].timestamp_ms, fixes[i - 1].timestamp_ms);
    if (step >= 1 && step <= 10'000) steps.push_back(step);
  }
  if (steps.empty()) return 10;
  const auto mid = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
  std::nth_element(steps.begin(), mid, steps.end());
  return rate_for_interval(*mid);
}

// The header metadata completed from the comments and the row clock.
SessionMetadata vbo_metadata(const VboReaderState& state, const VboRowClock& clock,
                             std::optional<VideoInfo> video) {
  SessionMetadata metadata = read_vbo_header_metadata(state);
  const VboCommentKeys comment_keys = read_vbo_comment_keys(state.comment_lines);
  if (!metadata.software_version) metadata.software_version = comment_keys.software_version;
  if (!metadata.sample_period && clock.interval_known && clock.interval >= 0 &&
      clock.interval <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    metadata.sample_period = static_cast<std::uint32_t>(clock.interval);
  metadata.log_rate_hz = comment_keys.log_rate_hz;
  // The record holds a single offset figure where the comment states an
  // (x; y) pair; it stays absent until the record can hold both.
  metadata.video = std::move(video);
  return metadata;
}

// The reader's warnings, in their fixed order.
std::vector<std::string> vbo_warnings(const VboColumnLayout& layout,
                                      const ChannelSampleTable& column_table,
                                      const VboRowClock& clock, const std::vector<GPSPoint>& fixes,
                                      const VboLapTiming& timing, bool lap_timing_section) {
  std::vector<std::string> warnings;
  if (layout.surplus_unit_lines > 0)
    warnings.push_back(cat("VBOX_SURPLUS_CHANNEL_UNITS: ", layout.surplus_unit_lines,
                           " [channel units] line(s) had no channel and were ignored."));
  {
    // Empty series never enter the table, so a listed name always has samples.
    std::vector<std::string> zero;
    for (const std::string_view name : zero_reading_channels(layout.channel_columns, column_table))
      zero.emplace_back(name);
    if (!zero.empty()) {
      std::sort(zero.begin(), zero.end());
      warnings.push_back(cat("VBOX_ZERO_CHANNELS: ", zero.size(),
                             " channel(s) read only zero and may be placeholders: ", joined(zero),
                             "."));
    }
  }
  if (clock.malformed_rows > 0)
    warnings.push_back(cat("VBOX_MALFORMED_ROWS: ", clock.malformed_rows,
                           " data rows had fewer values than expected and were skipped."));
  if (clock.invalid_times > 0)
    warnings.push_back(
        cat("VBOX_INVALID_TIME: ", clock.invalid_times,
            " data rows had invalid or missing time values; estimated timestamps were used."));
  if (clock.non_monotonic_repairs > 0)
    warnings.push_back(cat("VBOX_NON_MONOTONIC_TIME: ", clock.non_monotonic_repairs,
                           " timestamps moved backwards and were repaired."));
  if (!clock.session_breaks.empty())
    warnings.push_back(
        cat("VBOX_SESSION_BREAK: ", clock.session_breaks.size(),
            " time jump(s) back of a second or more were kept as breaks in the recording."));
  if (!clock.use_row_clock && clock.interval_known)
    warnings.push_back(
        "VBOX_SYNTHETIC_TIME: No usable row clock is present; rows were spaced by the stated "
        "sample rate.");
  if (!clock.use_row_clock && !clock.interval_known)
    warnings.push_back(
        "VBOX_UNTIMED: No usable row clock or sample rate is stated; the file has no lap timing.");
  if (clock.low_quality_fixes > 0)
    warnings.push_back(cat("VBOX_LOW_QUALITY_FIXES: ", clock.low_quality_fixes,
                           " fix(es) with fewer than ", 4,
                           " satellites or a velocity quality worse than ", 2,
                           " km/h were kept but left out of crossings and distance."));
  if (clock.midnight_rollovers > 0)
    warnings.push_back(cat("VBOX_MIDNIGHT_ROLLOVER: ", clock.midnight_rollovers,
                           " UTC midnight rollover event(s) were repaired."));
  if (clock.satellite_flags_seen)
    warnings.push_back(
        "VBOX_SATELLITE_FLAGS: Satellite status flags were removed from raw satellite counts.");
  if (!fixes.empty())
    warnings.push_back(
        "VBOX_COORDINATE_CONVERTED: Latitude and longitude were converted from VBOX angular "
        "minutes to decimal degrees.");
  if (timing.gates.empty())
    warnings.push_back(lap_timing_section
                           ? "VBOX_NO_LAP_TIMING: No timing gates found in laptiming section."
                           : "VBOX_NO_LAP_TIMING: The file has no [laptiming] section.");
  if (timing.laps.empty() && timing.never_crossed) {
    // The file has its line, but the fixes never reach it (a line drawn for
    // another layout, or for another place on the circuit).
    const VboGate& g = *timing.never_crossed;
    warnings.push_back(cat("VBOX_NO_LAPS: The fixes never cross the [laptiming] ",
                           g.kind == VboGateKind::Finish ? "finish" : "start", " line",
                           g.name.empty() ? "" : cat(" '", g.name, "'"),
                           ". Session imported without laps."));
  } else if (timing.laps.empty() && timing.untimed_line) {
    const VboGate& g = *timing.untimed_line;
    warnings.push_back(cat("VBOX_NO_LAPS: The fixes pass the [laptiming] start line",
                           g.name.empty() ? "" : cat(" '", g.name, "'"), " ", timing.line_passes,
                           " time(s), and no lap comes of it. Session imported without laps."));
  } else if (timing.laps.empty()) {
    warnings.push_back(
        "VBOX_NO_LAPS: No explicit lap timing data found. Session imported without laps.");
  }
  if (fixes.size() < kLowGpsPointCount)
    warnings.push_back(
        cat("VBOX_LOW_GPS_POINT_COUNT: Low GPS point count: ", fixes.size(), " points."));
  return warnings;
}

// The recording windows, with the fix times each covers, for lap detection.
std::vector<LapDetectionWindow> vbo_detection_windows(const VboLapTiming& timing,
                                                      const std::vector<GPSPoint>& fixes) {
  std::vector<LapDetectionWindow> windows;
  if (timing.windows.empty()) return windows;
  std::vector<double> times = sorted_unique_times(fixes);
  for (const RecordingWindow& w : timing.windows) {
    LapDetectionWindow window;
    window.lower = static_cast<double>(w.first);
    window.upper = static_cast<double>(w.second);
    const auto lo = std::lower_bound(times.begin(), times.end(), window.lower);
    const auto hi = std::upper_bound(times.begin(), times.end(), window.upper);
    // A single window over every time (a file without breaks) takes the list
    // itself rather than a copy of it.
    if (timing.windows.size() == 1 && lo == times.begin() && hi == times.end())
      window.times = std::move(times);
    else if (lo < hi)
      window.times.assign(lo, hi);
    windows.push_back(std::move(window));
  }
  return windows;
}

}  // namespace

VboRowClock vbo_row_clock(VboRowScan scan, std::size_t expected_cells,
                          std::span<const std::string> comment_lines) {
  const VboClockPlan plan = vbo_log_rate(std::move(scan), comment_lines);
  VboRowClock clock;
  clock.minimum_width = expected_cells;
  clock.use_row_clock = plan.use_row_clock;
  clock.satellite_test_enabled = plan.four_satellites_seen;
  clock.interval = plan.median_step_ms.value_or(plan.declared_period_ms.value_or(100));
  clock.interval_known = plan.median_step_ms.has_value() || plan.declared_period_ms.has_value();
  clock.expected = plan.row0_clock_ms;
  return clock;
}

void rebase_vbo_to_first_row(VboRowClock& clock, std::vector<GPSPoint>& fixes,
                             std::vector<VboAviSync>& syncs) {
  if (!clock.first_timestamp) return;
  const std::int64_t origin = *clock.first_timestamp;
  for (GPSPoint& p : fixes) p.timestamp_ms = vbo_axis_time(p.timestamp_ms, origin);
  for (std::int64_t& t : clock.session_breaks) t = vbo_axis_time(t, origin);
  for (std::int64_t& t : clock.resume_times) t = vbo_axis_time(t, origin);
  for (VboAviSync& s : syncs) s.t = vbo_axis_time(s.t, origin);
}

CaptureTelemetry assemble_vbo_capture(const VboReaderState& state, VboColumnLayout& layout,
                                      const VboRowClock& clock, VboDecodedParts parts,
                                      std::optional<std::string_view> text, std::uint64_t file_size,
                                      std::vector<std::pair<std::string, std::string>>* renamed) {
  ChannelSampleTable& column_table = parts.column_table;
  std::vector<GPSPoint>& fixes = parts.fixes;

  std::optional<VideoInfo> video;
  if (!state.avi_lines.empty() && clock.first_timestamp)
    video = video_runs(state.avi_lines, parts.syncs);
  bool any_usable_fix = false;
  VboLapTiming timing = vbo_lap_timing(state, fixes, clock, any_usable_fix);
  std::optional<TrackInfo> track_info = vbo_track_info(state, fixes);
  std::optional<std::array<std::uint8_t, 32>> digest;
  if (text) digest = vbo_recording_digest(*text, any_usable_fix, column_table);
  ChannelSampleTable gps_table = vbo_gps_channels(fixes, clock, std::move(parts.fix_channels));

  SessionMetadata metadata = vbo_metadata(state, clock, std::move(video));
  const ChannelOrigin accelerometer_origin =
      vbo_source_kind(state.comment_lines, metadata.device_type);
  VboChannelAssignment assigned =
      assign_vbo_units(column_table, std::move(gps_table), layout, state.channel_units,
                       vbo_sample_rate(clock, fixes), accelerometer_origin);
  if (renamed != nullptr) *renamed = std::move(assigned.name_changes);

  CaptureTelemetry capture;
  // Without the text the column samples may be left out, and with them the
  // warnings about their values.
  if (text)
    capture.warnings =
        vbo_warnings(layout, column_table, clock, fixes, timing, state.lap_timing_section);
  capture.lap_detection_windows = vbo_detection_windows(timing, fixes);
  capture.channels = std::move(assigned.channels);
  capture.laps = std::move(timing.laps);
  capture.gps_points = std::move(fixes);
  capture.track_info = std::move(track_info);
  capture.file_size_bytes = file_size;
  capture.metadata = std::move(metadata);
  capture.channel_series = std::move(column_table);
  capture.channel_origins = std::move(assigned.origins);
  capture.recording_digest = digest;
  return capture;
}

std::expected<CaptureTelemetry, ParseError> read_vbo(std::string_view text,
                                                     std::uint64_t file_size) {
  VboReaderState state = new_vbo_state(true);
  VboRowWidths widths;
  auto stored = store_vbo_rows(text, state, widths);
  if (!stored) return std::unexpected(std::move(stored.error()));
  StoredRows rows = std::move(*stored);

  auto built = build_vbo_channels(state, widths);
  if (!built) return std::unexpected(ParseError::invalid_format(std::string(built.error())));
  VboColumnLayout& layout = built->layout;

  VboRowClock clock = plan_vbo_clock(rows, layout, built->expected_cells, state.comment_lines);
  DecodedVboRows decoded = decode_vbo_rows(rows, layout, clock);
  rows = StoredRows();
  rebase_clock_to_first_row(clock);
  VboDecodedParts parts;
  parts.column_table = column_sample_table(decoded);
  parts.fixes = std::move(decoded.fixes);
  parts.syncs = std::move(decoded.syncs);
  parts.fix_channels = std::move(decoded.fix_channels);
  return assemble_vbo_capture(state, layout, clock, std::move(parts), text, file_size, nullptr);
}

}  // namespace telemetry
