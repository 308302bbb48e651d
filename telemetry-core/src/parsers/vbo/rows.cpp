/*
 * Turns the split cells of VBO data rows into times, fixes and channel samples. A scan pass
 * gathers facts about the whole file, such as clock steps and whether enough satellites were ever
 * seen; a decode pass then gives each row its timestamp, position and samples. collect_vbo_line
 * routes a line and hands a data row to the decoder's current mode, which picks the pass.
 * VboRowScan and VboRowClock carry state from row to row, so rows must be fed once each and in
 * file order. The decode pass is one template, with samples going either to a virtual sink or
 * straight into per-slot series.
 */
#include "parsers/vbo/rows.h"

#include "gps/fix_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "parsers/text/capture_text.h"
#include "util/numeric.h"
#include "util/parse.h"

namespace telemetry {

namespace {

// Euclidean remainder in 0..86,399,999.
std::int64_t day_remainder(std::int64_t d) {
  // The % operator keeps the sign of the dividend, so -86,399,000 stays negative and needs a day
  // added to become 1,000.
  const std::int64_t r = d % kMsPerDay;
  return r < 0 ? r + kMsPerDay : r;
}

std::string_view cell_at(std::span<const std::string_view> cells,
                         std::optional<std::size_t> column) {
  // A column the layout lacks and a row too short to reach it look the same to callers: an empty
  // cell, which reads as no value.
  if (!column || *column >= cells.size()) return {};
  return cells[*column];
}

// parse_vbo_float, with its common road open to inlining.
std::optional<double> cell_float(std::string_view cell);

std::optional<double> float_at(std::span<const std::string_view> cells,
                               std::optional<std::size_t> column) {
  const std::string_view cell = cell_at(cells, column);
  if (cell.empty()) return std::nullopt;
  return cell_float(cell);
}

std::optional<std::int64_t> clock_at(std::span<const std::string_view> cells,
                                     std::optional<std::size_t> column) {
  return vbo_cell_clock_ms(cell_at(cells, column));
}

// Latitude and longitude in degrees of the row, when both cells parse.
std::optional<std::pair<double, double>> position_at(std::span<const std::string_view> cells,
                                                     const VboColumnLayout& layout) {
  const auto lat = float_at(cells, layout.latitude_column);
  const auto lon = float_at(cells, layout.longitude_column);
  if (!lat || !lon) return std::nullopt;
  // Cells hold minutes with west positive, hence the negative divisor: 51.1597 becomes -0.85266
  // degrees. Range checks are left to the caller through is_usable_position.
  return std::pair<double, double>(*lat / 60.0, *lon / -60.0);
}

std::optional<double> normalised_heading(double h) {
  if (h >= 0.0 && h < 360.0) return h;  // fmod would give h itself
  if (!std::isfinite(h)) return std::nullopt;
  // fmod keeps the sign, so -90 needs a turn added to become 270, while 725 becomes 5 directly. A
  // tiny negative such as -1e-20 rounds to exactly 360 after the addition, and the last test folds
  // that back to 0 to keep the result below 360.
  double r = std::fmod(h, 360.0);
  if (r < 0.0) r += 360.0;
  if (r == 360.0) r = 0.0;
  return r;
}

bool plausible_speed_mps(double mps) {
  const double kmh = mps * 3.6;
  // Written as two positive comparisons so that NaN fails and counts as implausible. Both limits
  // are included.
  return kmh >= 0.0 && kmh <= 500.0;
}

}  // namespace

namespace {

// The table ends at 1e22 because that is the last power of ten a double holds exactly; one more
// entry would break the exact division it serves.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A cell of the form [+|-]digits[.digits] whose digits make an integer below
// 2^53 with at most 22 of them after the point: the integer and the power of
// ten are exact doubles, so their correctly rounded quotient is the correctly
// rounded value of the text, as a full decimal conversion gives it. Nothing
// for any other form.
inline std::optional<double> exact_short_decimal(std::string_view cell) {
  std::size_t i = 0;
  const bool negative = !cell.empty() && cell.front() == '-';
  if (negative || (!cell.empty() && cell.front() == '+')) ++i;
  std::uint64_t digits = 0;
  std::size_t count = 0;
  const std::size_t whole_begin = i;
  while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9') {
    // A long run of digits may wrap around here, which is harmless: unsigned wrapping is defined
    // and the count check below refuses more than 19 digits. Nineteen nines still fit into 64
    // bits.
    digits = digits * 10 + static_cast<std::uint64_t>(cell[i++] - '0');
    ++count;
  }
  if (i == whole_begin || count > 19) return std::nullopt;
  std::size_t fraction = 0;
  if (i < cell.size()) {
    if (cell[i] != '.') return std::nullopt;
    const std::size_t fraction_begin = ++i;
    // Stopping at 19 digits in all leaves i short of the end when more follow, and the check below
    // then sends the cell to the full parser. "12.50" passes as 1250 with two fraction digits and
    // becomes 1250 / 100 = 12.5, while "5." has no fraction digits and is turned away.
    while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9' && count < 19) {
      digits = digits * 10 + static_cast<std::uint64_t>(cell[i++] - '0');
      ++count;
    }
    fraction = i - fraction_begin;
    if (fraction == 0 || i != cell.size() || fraction > 22) return std::nullopt;
  }
  // Above 2^53 the conversion to double could round, and the division would then round a second
  // time.
  if (digits > (std::uint64_t{1} << 53)) return std::nullopt;
  const double v = static_cast<double>(digits) / kExactPowersOfTen[fraction];
  return negative ? -v : v;
}

}  // namespace

namespace {

// parse_vbo_float of a cell that is no short plain decimal.
std::optional<double> parse_other_vbo_float(std::string_view cell) {
  if (!cell.empty() && cell.front() == '+') {
    cell.remove_prefix(1);
    // With the plus gone, "+-5" would otherwise go on as "-5" and be accepted.
    if (cell.empty() || cell.front() == '+' || cell.front() == '-') return std::nullopt;
  }
  std::string_view body = cell;
  bool negative = false;
  if (!body.empty() && body.front() == '-') {
    negative = true;
    body.remove_prefix(1);
  }
  // The words for infinity and NaN are settled here, and any other text that begins with i or n is
  // refused before parse_double sees it.
  if (!body.empty() &&
      (body.front() == 'i' || body.front() == 'I' || body.front() == 'n' || body.front() == 'N')) {
    if (equals_ascii_lowercase(body, "inf") || equals_ascii_lowercase(body, "infinity"))
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    if (equals_ascii_lowercase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  // Takes the cell with its minus sign still on; body was cut down just to compare the words.
  return parse_double(cell);
}

// Most cells are short plain decimals ("+" before one read as the value).
std::optional<double> cell_float(std::string_view cell) {
  if (const auto v = exact_short_decimal(cell)) return v;
  return parse_other_vbo_float(cell);
}

}  // namespace

std::optional<double> parse_vbo_float(std::string_view cell) { return cell_float(cell); }

std::optional<std::uint64_t> parse_vbo_unsigned(std::string_view cell, std::uint64_t max) {
  if (!cell.empty() && cell.front() == '+') cell.remove_prefix(1);
  if (cell.empty()) return std::nullopt;
  // from_chars stops at the first character it cannot use and still reports success, so "12x"
  // would read as 12 without this check of the whole cell.
  for (char c : cell)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  // A value above the maximum is refused, not clamped, and so is one too big for 64 bits.
  if (r.ec != std::errc() || v > max) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_vbo_signed(std::string_view cell) {
  bool negative = false;
  if (!cell.empty() && (cell.front() == '+' || cell.front() == '-')) {
    negative = cell.front() == '-';
    cell.remove_prefix(1);
  }
  if (cell.empty()) return std::nullopt;
  for (char c : cell)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(cell.data(), cell.data() + cell.size(), magnitude);
  if (r.ec != std::errc()) return std::nullopt;
  if (negative) {
    // A negative number may be one larger than a positive one: 2^63 is allowed here and becomes
    // the lowest 64-bit value.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return std::nullopt;
    // The negation is done in unsigned arithmetic, where it wraps, because negating 2^63 as a
    // signed number would overflow.
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Splits a number written as hhmmss.ss: 134501.25 gives 13 h, 45 min and 1.25 s, or 49,501,250 ms.
// Hours up to 99 are accepted, so the result can exceed a day. Seconds such as 59.9999 round to
// 60,000 ms, which simply carries into the next minute.
std::optional<std::int64_t> vbo_clock_ms(double v) {
  if (!std::isfinite(v) || v < 0.0) return std::nullopt;
  const double hh = std::floor(v / 10000.0);
  const double mm = std::floor(std::fmod(v, 10000.0) / 100.0);
  const double ss = std::fmod(v, 100.0);
  if (ss >= 60.0 || hh > 99.0 || mm > 59.0) return std::nullopt;
  return static_cast<std::int64_t>(hh) * 3'600'000 + static_cast<std::int64_t>(mm) * 60'000 +
         round_to<std::int64_t>(ss * 1000.0);
}

namespace {

// The clock of an hhmmss.ss cell written plainly: up to six digits, then
// optionally a point and one to three digits. Every such time is within a
// millionth of a millisecond of an exact millisecond count, as a double, so
// working it out in integers gives what vbo_clock_ms gives for the parsed
// double. Nothing when the cell has another form.
std::optional<std::optional<std::int64_t>> plain_clock_ms(std::string_view cell) {
  std::size_t i = !cell.empty() && cell.front() == '+' ? 1 : 0;
  std::int64_t whole = 0;
  const std::size_t whole_begin = i;
  // Reads as far as a seventh digit so that the length check below can tell a number that is too
  // long from one of exactly six digits.
  while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9' && i - whole_begin < 7)
    whole = whole * 10 + (cell[i++] - '0');
  const std::size_t whole_digits = i - whole_begin;
  if (whole_digits == 0 || whole_digits > 6) return std::nullopt;
  std::int64_t ms = 0;
  if (i < cell.size()) {
    if (cell[i] != '.') return std::nullopt;
    ++i;
    const std::size_t fraction_begin = i;
    // The first fraction digit counts hundreds of milliseconds, so ".5" is 500 and ".25" is 200 +
    // 50.
    std::int64_t scale = 100;
    while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9' && i - fraction_begin < 3) {
      ms += (cell[i++] - '0') * scale;
      scale /= 10;
    }
    // A fourth fraction digit or any trailing character leaves i short of the end, and the cell
    // goes to the general parser.
    if (i == fraction_begin || i != cell.size()) return std::nullopt;
  }
  const std::int64_t seconds = whole % 100, minutes = whole / 100 % 100, hours = whole / 10'000;
  // The inner optional is empty but the outer one is set: the cell has the plain form yet is no
  // time of day, as with 126000, and the caller must not try it again. Hours need no check because
  // six digits cannot give more than 99.
  if (seconds >= 60 || minutes > 59) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(hours * 3'600'000 + minutes * 60'000 + seconds * 1000 + ms);
}

}  // namespace

std::optional<std::int64_t> vbo_cell_clock_ms(std::string_view cell) {
  // Dereferencing yields the inner optional, so a plain cell that is no valid time ends here as no
  // clock.
  if (const auto plain = plain_clock_ms(cell)) return *plain;
  if (cell.empty()) return std::nullopt;
  const auto v = parse_vbo_float(cell);
  if (!v) return std::nullopt;
  return vbo_clock_ms(*v);
}

void scan_vbo_row(VboRowScan& scan, const VboColumnLayout& layout,
                  std::span<const std::string_view> cells) {
  scan_vbo_row_prefix(scan, layout, cells, cells.size());
}

// Tells how many leading cells the scan of the next row will look at, so that a caller need not
// split the rest. With the time in column 1 and satellites and position in columns 0, 2 and 3 it
// is 4, and 2 once four satellites have been seen. It must list each column scan_vbo_row_prefix
// reads: a column left out would silently read as an empty cell.
std::size_t vbo_scan_prefix(const VboRowScan& scan, const VboColumnLayout& layout) {
  std::size_t n = 0;
  const auto reads = [&n](std::optional<std::size_t> column) {
    if (column) n = std::max(n, *column + 1);
  };
  reads(layout.time_column);
  if (layout.sats_column && layout.latitude_column && layout.longitude_column &&
      !scan.four_satellites_seen) {
    reads(layout.sats_column);
    reads(layout.latitude_column);
    reads(layout.longitude_column);
  }
  return n;
}

std::optional<std::int64_t> scan_vbo_row_prefix(VboRowScan& scan, const VboColumnLayout& layout,
                                                std::span<const std::string_view> cells,
                                                std::size_t width) {
  // The width is the row's full cell count, given separately because cells may hold just the
  // prefix. Judging by cells.size() would call such a row short.
  const bool short_row = width < scan.minimum_width;
  std::optional<std::int64_t> clock;
  if (layout.time_column) {
    if (!short_row) clock = clock_at(cells, layout.time_column);
    if (!clock) {
      // A row without a clock breaks the chain, so no step is measured across it. A short row does
      // so too, but does not count against all_rows_timed.
      scan.previous_time_valid = false;
      if (!short_row) scan.all_rows_timed = false;
    } else {
      const std::int64_t c = *clock;
      if (c != 0) scan.any_nonzero_clock = true;
      ++scan.valid_clock_count;
      if (scan.previous_time_valid) {
        std::int64_t step = c - scan.previous_time;
        // A step back that is a step of at most five minutes modulo a day is midnight: from
        // 86,399,900 to 0 is 100 ms. Other steps back stay negative and fall out below.
        if (step < 0 && day_remainder(step) <= 300'000) step = day_remainder(step);
        // Repeated times and pauses over 10 s say nothing about the row spacing and are not
        // collected.
        if (step >= 1 && step <= 10'000) scan.steps.push_back(step);
      }
      scan.previous_time = c;
      scan.previous_time_valid = true;
    }
  }
  if (short_row) return clock;
  if (layout.sats_column && layout.latitude_column && layout.longitude_column &&
      !scan.four_satellites_seen) {
    if (const auto pos = position_at(cells, layout);
        pos && is_usable_position(pos->first, pos->second)) {
      const auto sats = parse_vbo_unsigned(cell_at(cells, layout.sats_column),
                                           std::numeric_limits<std::uint64_t>::max());
      // The remainder by 64 drops what is added on top of the count, so 72 reads as 8 satellites.
      // Once the flag is set, the position and satellite cells are no longer parsed.
      if (sats && *sats % 64 >= 4) scan.four_satellites_seen = true;
    }
  }
  // The index is taken before the count goes up, so it starts at 0 and counts full-width rows,
  // since short ones returned above.
  if (!scan.first_clock && clock) scan.first_clock = VboFirstClock{scan.rows_counted, *clock};
  ++scan.rows_counted;
  return clock;
}

std::vector<VboChannelColumn> vbo_channel_columns(const VboColumnLayout& layout) {
  std::vector<VboChannelColumn> out;
  out.reserve(layout.channel_columns.size());
  for (const auto& [name, column] : layout.channel_columns) out.push_back({name, column, 0});
  // Slots are given out after sorting by name, so they do not depend on the order the layout holds
  // its columns in.
  std::sort(out.begin(), out.end(),
            [](const VboChannelColumn& a, const VboChannelColumn& b) { return a.name < b.name; });
  for (std::size_t k = 0; k < out.size(); ++k) out[k].slot = kVboFirstColumnSlot + k;
  return out;
}

VboDecodedRow decode_vbo_row(VboRowClock& clock, const VboColumnLayout& layout,
                             std::span<const VboChannelColumn> channel_columns,
                             std::span<const std::string_view> cells, VboSampleSink& samples) {
  GPSPoint fix;
  const VboRowFacts facts =
      decode_vbo_row_into(clock, layout, channel_columns, cells, samples, fix);
  VboDecodedRow row;
  row.malformed = facts.malformed;
  row.timestamp = facts.timestamp;
  // The local fix is passed on just when the row had a usable position; otherwise it still holds
  // its defaults.
  if (facts.has_fix) row.fix = fix;
  row.low_quality = facts.low_quality;
  row.avi = facts.avi;
  return row;
}

namespace {

// Hands each sample to a sink, at the row's own time.
struct ToSink {
  VboSampleSink& sink;
  std::int64_t row_time(const VboRowClock&, std::int64_t t) const { return t; }
  void add(std::size_t slot, std::string_view name, std::int64_t t, double value) const {
    sink.vbo_sample(slot, name, t, value);
  }
};

// Puts each sample in its slot's series, at the row's time on the axis that
// starts at the first timestamp (worked out once per row).
struct ToSlots {
  // Points at the first of the slot series. It is indexed without a bounds check, so the array
  // must reach the highest slot in the channel columns and must not be resized while a row is
  // decoded.
  std::vector<TimedSample>* series;
  std::int64_t row_time(const VboRowClock& clock, std::int64_t t) const {
    return vbo_axis_time(t, clock.first_timestamp.value_or(0));
  }
  void add(std::size_t slot, std::string_view, std::int64_t t, double value) const {
    series[slot].push_back(TimedSample{t, value});
  }
};

// The second pass over one row; `clock_read`, when given, is the row's clock
// as the first pass read it.
template <class Samples>
VboRowFacts decode_row(VboRowClock& clock, const VboColumnLayout& layout,
                       std::span<const VboChannelColumn> channel_columns,
                       std::span<const std::string_view> cells,
                       const std::optional<std::int64_t>* clock_read, const Samples& samples,
                       GPSPoint& fix) {
  VboRowFacts row;
  if (cells.size() < clock.minimum_width) {
    ++clock.malformed_rows;
    // A short row takes no time: expected stays as it was, so without a row clock the next good
    // row gets the time this one would have had. The pending gap makes the next usable position a
    // resume point.
    clock.gap_pending = true;
    row.malformed = true;
    return row;
  }

  // A per-row sample period changes the spacing from this row on.
  if (const auto period = float_at(cells, layout.sample_period_column);
      period && std::isfinite(*period) && *period > 0.0 && *period <= 10.0) {
    const auto ms = round_to<std::int64_t>(*period * 1000.0);
    // A period below half a millisecond rounds to 0 and is ignored, since a zero interval would
    // stop the expected time from moving. A period of 0.1 s gives 100 ms.
    if (ms >= 1) {
      clock.interval = ms;
      clock.interval_known = true;
    }
  }

  // The previous row's time plus one interval, kept when row clocks are not used or this row's
  // clock cannot be read.
  std::int64_t t = clock.expected;
  if (clock.use_row_clock && layout.time_column) {
    // A null pointer means the clock has not been read yet. A pointer to an empty optional means
    // the first pass found none, which counts as an invalid time without parsing again.
    const std::optional<std::int64_t> c =
        clock_read != nullptr ? *clock_read : clock_at(cells, layout.time_column);
    if (!c) {
      ++clock.invalid_times;
    } else {
      // The offset holds the shifts made at earlier midnights and breaks, so later clocks stay on
      // the same continuous axis.
      t = saturating_add(*c, clock.offset);
      if (clock.previous_timestamp) {
        const std::int64_t p = *clock.previous_timestamp;
        const std::int64_t d = saturating_sub(t, p);
        const std::int64_t r = day_remainder(d);
        if (d < 0 && r <= 300'000) {
          // UTC midnight passed: continue the day instead of jumping back.
          t = saturating_add(p, r);
          // Going from 86,399,900 to a clock of 0 gives t = 86,400,000 and an offset of one day,
          // which the following rows then add by themselves.
          clock.offset = saturating_sub(t, *c);
          ++clock.midnight_rollovers;
        } else if (clock.previous_clock &&
                   t <= saturating_sub<std::int64_t>(*clock.previous_clock, 1000)) {
          // The clock went back a second or more: a new recording in the same
          // file, kept apart by a 10 s gap.
          t = saturating_add<std::int64_t>(p, 10'000);
          // When the clock falls from 500,000 to 100,000, t becomes 510,000 and the offset
          // 410,000, so a next clock of 100,100 lands at 510,100.
          clock.offset = saturating_sub(t, *c);
          clock.session_breaks.push_back(t);
        } else if (t < p) {
          // Less than a row's interval back: the row before was stamped
          // ahead of its fix (a logger writing its last fix again on its own
          // clock) and this row's fix came within the step it went back, so
          // it follows at once rather than a whole interval on.
          t = saturating_add(p, saturating_sub(p, t) < clock.interval ? 1 : clock.interval);
          ++clock.non_monotonic_repairs;
        }
      }
      // Holds the final time of the last row whose clock was read, while previous_timestamp also
      // moves on with estimated times. The test for a new recording uses this one, so an estimate
      // that ran ahead is not mistaken for the clock going back.
      clock.previous_clock = t;
    }
  }
  // Has to be set before samples go out, because both the slot series and the replay cursor
  // measure from it.
  if (!clock.first_timestamp) clock.first_timestamp = t;
  clock.previous_timestamp = t;
  clock.expected = saturating_add(t, clock.interval);
  row.timestamp = t;

  if (layout.avi_file_index_column && layout.avi_sync_time_column) {
    const auto index = parse_vbo_unsigned(cell_at(cells, layout.avi_file_index_column),
                                          std::numeric_limits<std::uint32_t>::max());
    const auto sync = parse_vbo_signed(cell_at(cells, layout.avi_sync_time_column));
    // Both cells must parse. The limit given above makes the cast to 32 bits lossless.
    if (index && sync) row.avi = VboAviSync{t, static_cast<std::uint32_t>(*index), *sync};
  }

  const std::optional<double> velocity_cell = float_at(cells, layout.velocity_column);
  const std::optional<double> heading = [&]() -> std::optional<double> {
    const auto h = float_at(cells, layout.heading_column);
    return h ? normalised_heading(*h) : std::nullopt;
  }();
  const std::optional<std::uint64_t> sats =
      parse_vbo_unsigned(cell_at(cells, layout.sats_column), 0xFFFF);
  const std::optional<double> height = float_at(cells, layout.height_column);

  const auto pos = position_at(cells, layout);
  if (!pos || !is_usable_position(pos->first, pos->second)) {
    // Without a usable position the row still keeps its time and gives its samples; just the fix
    // is missing.
    clock.gap_pending = true;
  } else {
    if (clock.gap_pending) {
      // Records the time of the first usable fix after rows that were short or had no position.
      clock.resume_times.push_back(t);
      clock.gap_pending = false;
    }
    row.has_fix = true;
    fix.latitude = pos->first;
    fix.longitude = pos->second;
    fix.timestamp_ms = t;
    fix.altitude = height;
    if (velocity_cell) {
      const double mps = vbo_speed_to_mps(*velocity_cell, layout.velocity_unit);
      // An implausible speed leaves the fix's own value untouched, as does a missing satellite
      // cell below, so the caller should pass in a fresh fix for each row.
      if (plausible_speed_mps(mps)) fix.speed = mps;
    }
    fix.heading = heading;
    if (sats) {
      fix.satellites = static_cast<std::uint8_t>(*sats % 64);
      if (*sats >= 64) clock.satellite_flags_seen = true;
    }
    bool bad_quality = false;
    if (layout.velocity_quality) {
      if (const auto q = float_at(cells, layout.velocity_quality->first)) {
        const double kmh = vbo_speed_to_mps(*q, layout.velocity_quality->second) * 3.6;
        // An accuracy figure worse than 2 km/h marks the fix as poor. A quality cell that cannot
        // be read does not.
        bad_quality = kmh > 2.0;
      }
    }
    // The satellite count matters just while the test is enabled on the clock. A fix that fails
    // both tests is counted once, and it is still returned, marked, for the caller to keep or
    // drop.
    if (bad_quality || (sats && clock.satellite_test_enabled && *sats % 64 < 4)) {
      fix.fix = 0;
      ++clock.low_quality_fixes;
      row.low_quality = true;
    }
  }

  // Worked out after first_timestamp is set above, since the slot axis starts there.
  const std::int64_t st = samples.row_time(clock, t);
  if (sats)
    samples.add(kVboSatsSlot, kVboRoleChannelNames[kVboSatsSlot], st,
                static_cast<double>(*sats % 64));
  // The speed is converted to m/s for the check, but the sample keeps the number in the file's own
  // unit.
  if (velocity_cell && plausible_speed_mps(vbo_speed_to_mps(*velocity_cell, layout.velocity_unit)))
    samples.add(kVboVelocitySlot, kVboRoleChannelNames[kVboVelocitySlot], st, *velocity_cell);
  if (heading) samples.add(kVboHeadingSlot, kVboRoleChannelNames[kVboHeadingSlot], st, *heading);
  if (height) samples.add(kVboHeightSlot, kVboRoleChannelNames[kVboHeightSlot], st, *height);
  // NaN and infinity fail the comparison, so this sample is finite and below 10 in size.
  if (const auto v = float_at(cells, layout.long_accel_column); v && std::abs(*v) < 10.0)
    samples.add(kVboLongAccelSlot, kVboRoleChannelNames[kVboLongAccelSlot], st, *v);
  if (const auto v = float_at(cells, layout.lat_accel_column); v && std::abs(*v) < 10.0)
    samples.add(kVboLatAccelSlot, kVboRoleChannelNames[kVboLatAccelSlot], st, *v);
  if (const auto v = float_at(cells, layout.vertical_velocity_column))
    samples.add(kVboVertVelSlot, kVboRoleChannelNames[kVboVertVelSlot], st, *v);
  // These columns have no range check: a value goes out as it parses. A row that ends before a
  // column simply gives no sample for it.
  for (const VboChannelColumn& c : channel_columns) {
    if (c.column >= cells.size()) continue;
    if (const auto v = cell_float(cells[c.column])) samples.add(c.slot, c.name, st, *v);
  }
  return row;
}

}  // namespace

VboRowFacts decode_vbo_row_into(VboRowClock& clock, const VboColumnLayout& layout,
                                std::span<const VboChannelColumn> channel_columns,
                                std::span<const std::string_view> cells, VboSampleSink& samples,
                                GPSPoint& fix) {
  return decode_row(clock, layout, channel_columns, cells, nullptr, ToSink{samples}, fix);
}

VboRowFacts decode_vbo_row_slots(VboRowClock& clock, const VboColumnLayout& layout,
                                 std::span<const VboChannelColumn> channel_columns,
                                 std::span<const std::string_view> cells,
                                 std::optional<std::int64_t> clock_read, VboSlotSeries& slots,
                                 GPSPoint& fix) {
  // Passing the address keeps an empty clock_read apart from one that was not supplied, so an
  // unreadable clock is counted and not parsed a second time.
  return decode_row(clock, layout, channel_columns, cells, &clock_read,
                    ToSlots{slots.series.data()}, fix);
}

void push_replay_sample(VboReplayCursor& cursor, std::string_view name, std::int64_t t_ms,
                        double value) {
  if (!cursor.enabled || cursor.cursor == nullptr) return;
  const auto it = cursor.channels.find(std::string(name));
  if (it == cursor.channels.end()) return;
  // The sample comes with the row's absolute time and is moved onto the cursor's axis here, so the
  // origin must already be set; without one the axis starts at 0.
  const std::int64_t rel = vbo_axis_time(t_ms, cursor.origin.value_or(0));
  cursor.cursor->advance_replay_cursor(it->second, rel, value);
}

namespace {

class RegisterColumns final : public VboSampleSink {
 public:
  explicit RegisterColumns(VboReplayOutput* output) : output_(output) {}
  void vbo_sample(std::size_t, std::string_view name, std::int64_t t_ms, double value) override {
    // The output may be null, in which case the samples are dropped and the row is still decoded
    // for its times and fixes.
    if (output_) output_->register_vbo_column(name, t_ms, value);
  }

 private:
  VboReplayOutput* output_;
};

// The cursor's origin is the first row's timestamp, which the decoder has
// set by the time the row's samples come out.
class PushToCursor final : public VboSampleSink {
 public:
  PushToCursor(VboReplayCursor& cursor, const VboRowClock& clock)
      : cursor_(cursor), clock_(clock) {}
  void vbo_sample(std::size_t, std::string_view name, std::int64_t t_ms, double value) override {
    if (!cursor_.origin) cursor_.origin = clock_.first_timestamp;
    push_replay_sample(cursor_, name, t_ms, value);
  }

 private:
  VboReplayCursor& cursor_;
  const VboRowClock& clock_;
};

// Has one call operator for each decoder mode, and std::visit picks the one for the mode in force.
// A mode added to the variant will not compile until it has an operator here.
struct RowHandler {
  std::span<const std::string_view> cells;

  void operator()(VboScanMode& m) const { scan_vbo_row(m.scan, m.layout, cells); }
  void operator()(VboWidthCountMode& m) const { m.widths.add(cells.size()); }
  void operator()(VboIgnoreMode&) const {}
  void operator()(VboSampleDecodeMode& m) const {
    // Built at the first row and kept for the rest. The second condition skips the work on each
    // row when the layout has no such columns.
    if (m.channel_columns.empty() && !m.layout.channel_columns.empty())
      m.channel_columns = vbo_channel_columns(m.layout);
    RegisterColumns sink(m.output);
    const VboDecodedRow row = decode_vbo_row(m.clock, m.layout, m.channel_columns, cells, sink);
    if (row.malformed) return;
    if (!m.origin) m.origin = m.clock.first_timestamp;
    const std::int64_t rel = vbo_axis_time(row.timestamp, m.origin.value_or(0));
    // Each full-width row adds a time here, with or without a fix. fix_times gets the rows that
    // have a fix, poor ones included, so it can be longer than fixes when poor fixes are dropped.
    m.row_times.push_back(rel);
    if (row.fix) {
      if (m.fix_times) m.fix_times->push_back(rel);
      if (!row.low_quality || m.keep_low_quality_fixes) {
        GPSPoint fix = *row.fix;
        fix.timestamp_ms = rel;
        m.fixes.push_back(std::move(fix));
      }
    }
  }
  void operator()(VboCursorDecodeMode& m) const {
    if (m.channel_columns.empty() && !m.layout.channel_columns.empty())
      m.channel_columns = vbo_channel_columns(m.layout);
    PushToCursor sink(m.cursor, m.clock);
    const VboDecodedRow row = decode_vbo_row(m.clock, m.layout, m.channel_columns, cells, sink);
    // Covers a first row that gave no samples, where the sink never had the chance to set the
    // origin.
    if (!row.malformed && !m.cursor.origin) m.cursor.origin = m.clock.first_timestamp;
  }
};

}  // namespace

void read_vbo_data_row(VboRowDecoder& decoder, std::vector<std::string> cells) {
  // The views point into the strings of the by-value parameter and are good until this call
  // returns, so a handler must copy what it wants to keep.
  std::vector<std::string_view> views(cells.begin(), cells.end());
  std::visit(RowHandler{views}, decoder);
}

void collect_vbo_line(VboReaderState& state, VboRowDecoder& decoder, bool& stop,
                      const std::optional<std::string>& line) {
  // Once set, stop is never cleared here: after the end of input or a refused line, later calls do
  // nothing.
  if (stop) return;
  if (!line) {
    stop = true;
    return;
  }
  VboRouteResult routed = route_vbo_line(state, *line);
  // Two levels are told apart: an empty outer result ends the reading, while an empty inner one
  // means the line was dealt with and holds no data row.
  if (!routed) {
    stop = true;
    return;
  }
  if (*routed) read_vbo_data_row(decoder, std::move(**routed));
}

}  // namespace telemetry
