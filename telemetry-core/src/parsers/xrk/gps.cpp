/*
 * Finds the GPS sections of a recording, decodes their records into fixes, straightens the fix
 * times and turns the fixes into named sample series. The section readers are templates over a
 * source, so a buffer and a stream index go through the same code. Times should be settled before
 * the series are built, because acceleration, turn rate, slope and radius are worked out from the
 * time between neighbouring fixes. Jumps that remain in the times are described as a list of
 * shifts, which can be applied to a time one by one or through prefix sums.
 */
#include "parsers/xrk/gps.h"

#include "parsers/xrk/averages.h"
#include "parsers/xrk/section_source.h"
#include "util/text.h"
#include "util/large_pages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include "gps/fix_rules.h"
#include "math/constants.h"

namespace telemetry::xrk {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Appends samples to named series of a map, looking each name up once: a
// lookup per sample (a key string made and compared) cost more than the
// sample. A series is made on its first sample, as a lookup per sample would.
//
// A builder runs twice over its fixes: first counting the samples of each
// name, then storing them into series reserved together from those counts,
// so that they share large pages and never grow by copying.
class SeriesAppender {
 public:
  // Holds a reference to the map and pointers to its series, so the map must outlive the appender
  // and none of its series may be erased in between.
  explicit SeriesAppender(ChannelSeriesMap& m) : m_(m) {}
  void operator()(const char* name, std::int64_t t, double v) {
    const std::size_t lane = lane_of(name);
    if (counting_) {
      // A name that found no lane is not counted. It gets no reserved room and is looked up in the
      // map for each stored sample instead.
      if (lane < kLanes) ++counts_[lane];
      return;
    }
    std::vector<TimedSample>& s = lane < kLanes ? *series_[lane] : m_[name];
    push_back_prefaulted(s, TimedSample{t, v});
  }
  // Ends the counting run: the counted series get their room.
  void reserve_counted() {
    counting_ = false;
    std::vector<std::vector<TimedSample>*> lists;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count_; ++i) {
      lists.push_back(series_[i]);
      // The map may already hold samples under a name, so the room asked for is what is there plus
      // what was counted.
      sizes.push_back(series_[i]->size() + counts_[i]);
    }
    reserve_prefaulted_together(lists, sizes);
  }

 private:
  std::size_t lane_of(const char* name) {
    // Comparing addresses first settles the usual case, the same literal passed again, without
    // reading the text. Equal literals at different places in the code may have different
    // addresses, so the second loop compares the characters; without it one name could take two
    // lanes.
    for (std::size_t i = 0; i < count_; ++i)
      if (names_[i] == name) return i;
    for (std::size_t i = 0; i < count_; ++i)
      if (std::strcmp(names_[i], name) == 0) return i;
    if (count_ == kLanes) return kLanes;
    // The pointer is kept, not the text, so names must outlive the appender, as string literals
    // do.
    names_[count_] = name;
    // The address is taken while later names are still being added to the map, so the map must not
    // move its values when it grows.
    series_[count_] = &m_[name];
    return count_++;
  }

  // Enough for both builders below, which use 15 and 9 names. A builder with more than 16 still
  // works, but its surplus names lose the reserved room.
  static constexpr std::size_t kLanes = 16;
  ChannelSeriesMap& m_;
  bool counting_ = true;
  std::array<const char*, kLanes> names_{};
  std::array<std::vector<TimedSample>*, kLanes> series_{};
  std::array<std::size_t, kLanes> counts_{};
  std::size_t count_ = 0;
};

// Runs `build` (over an appender) counting, then storing.
template <class Build>
void append_counted(ChannelSeriesMap& m, Build build) {
  // The build step runs twice and must append the same samples both times, without side effects of
  // its own. Otherwise the reserved sizes would not match what is stored.
  SeriesAppender append(m);
  build(append);
  append.reserve_counted();
  build(append);
}

}  // namespace

// Reads four bytes at tag, which the caller must make sure are there. "GPS2" gives receiver 2,
// "BPS" followed by NUL or a blank gives receiver 0 with the inverted flag set, and "GPS9" gives
// nothing.
std::optional<GpsSectionRef> gps_section_tag(std::size_t position, const std::uint8_t* tag) {
  bool bps;
  if (tag[0] == 'B') {
    bps = true;
  } else if (tag[0] == 'G') {
    bps = false;
  } else {
    return std::nullopt;
  }
  if (tag[1] != 'P' || tag[2] != 'S') return std::nullopt;
  std::uint8_t receiver;
  if (tag[3] == 0 || tag[3] == ' ') {
    receiver = 0;
  } else if (tag[3] >= '1' && tag[3] <= '8') {
    receiver = static_cast<std::uint8_t>(tag[3] - '0');
  } else {
    return std::nullopt;
  }
  return GpsSectionRef{position, bps, receiver};
}

namespace {

// Keeps the sections of one receiver, the lowest number found among both tag kinds, so that fixes
// of several receivers are not mixed. With sections of receivers 0 and 1 present, those of 1 are
// dropped.
template <class Source>
std::vector<GpsSectionRef> gps_sections_in(const Source& source) {
  std::vector<GpsSectionRef> found;
  for (const char* needle : {"<hGPS", "<hBPS"}) {
    for_each_framed(source, needle, [&](std::uint64_t p, const Section&) {
      if (!source.full(p)) return;
      // Skips the "<h", so that the slice is the three letters of the tag and its receiver
      // character.
      const Bytes tag = source.slice(p + 2, 4);
      if (tag.size() < 4) return;
      if (auto ref = gps_section_tag(static_cast<std::size_t>(p), tag.data()))
        found.push_back(*ref);
    });
  }
  if (found.empty()) return found;
  // Above any receiver number a tag can give (0 to 8), so the first section found replaces it.
  std::uint8_t smallest = 255;
  for (const auto& r : found) smallest = std::min(smallest, r.receiver);
  std::vector<GpsSectionRef> kept;
  for (const auto& r : found)
    if (r.receiver == smallest) kept.push_back(r);
  // The search ran once per tag, which puts the plain sections ahead of the inverted ones; sorting
  // brings them back into file order, on which the time repair relies.
  std::stable_sort(kept.begin(), kept.end(), [](const GpsSectionRef& a, const GpsSectionRef& b) {
    return a.position < b.position;
  });
  return kept;
}

// The u32 payload length in a section header at p, when its bytes are there.
template <class Source>
std::optional<std::uint64_t> header_length(const Source& source, std::uint64_t p) {
  // p must not lie past the end of the source: the subtraction is unsigned and would wrap to a
  // huge number. The 12 bytes are the whole header, after which the payload starts.
  if (source.size() - p < 12) return std::nullopt;
  const Bytes b = source.slice(p + 6, 4);
  if (b.size() < 4) return std::nullopt;
  return load_u32(b.data());
}

// Decodes the sections in the order given. A section whose header or payload is cut off is passed
// over whole, a partial record at a payload's end is ignored, and records without a usable
// position are dropped.
template <class Source>
std::expected<std::vector<GPSPoint>, ParseError> gps_points_in(
    const Source& source, const std::vector<GpsSectionRef>& sections) {
  std::vector<GPSPoint> points;
  std::uint64_t records = 0;
  for (const auto& ref : sections)
    if (const auto length = header_length(source, ref.position))
      records += *length / kGpsRecordSize;
  // The sum comes from header lengths not yet checked against the source, so it is capped; a
  // damaged length cannot ask for more room than the reader's limit.
  reserve_prefaulted(points, static_cast<std::size_t>(std::min(records, kMaxGpsRecords)));
  for (const auto& ref : sections) {
    const auto length = header_length(source, ref.position);
    if (!length) continue;
    const std::uint64_t payload = ref.position + 12;
    if (payload + *length > source.size()) continue;
    const Bytes bytes = source.slice(payload, *length);
    if (bytes.size() < *length) continue;
    const std::size_t count = static_cast<std::size_t>(*length / kGpsRecordSize);
    for (std::size_t i = 0; i < count; ++i) {
      auto point =
          decode_xrk_gps_records(bytes.subspan(i * kGpsRecordSize, kGpsRecordSize), ref.inverted);
      if (!point) continue;
      // Checked after decoding, so dropped records do not use up the limit. Exactly kMaxGpsRecords
      // fixes pass, and the next usable one fails the whole read instead of returning a shortened
      // list.
      if (points.size() >= kMaxGpsRecords)
        return std::unexpected(ParseError::invalid_format(
            cat(kGpsRecordBudgetText, ": fix ", points.size() + 1,
                " refused, over the reader's limit of ", kMaxGpsRecords,
                " GPS records (the file is larger than the reader reads)"),
            ref.position));
      points.push_back(*point);
    }
  }
  return points;
}

template <class Source>
std::vector<std::int64_t> gnfi_times_in(const Source& source) {
  std::vector<std::int64_t> times;
  for_each_framed(source, "<hGNFI", [&](std::uint64_t p, const Section& s) {
    if (!source.full(p)) return;
    // Rounds down to whole 32-byte records: a payload of 100 bytes gives 96, three times. The time
    // is the signed 32-bit number at the start of a record.
    const std::size_t usable = s.payload_length / 32 * 32;
    const Bytes payload = source.slice(s.payload, usable);
    if (payload.size() < usable) return;
    for (std::size_t off = 0; off + 32 <= usable; off += 32)
      times.push_back(load_i32(payload.data() + off));
  });
  return times;
}

// Uses the same receiver choice as the fix reading, so sections of other receivers are not listed.
// The GNFI ranges are added behind the GPS ones, hence the sort by start.
template <class Source>
std::vector<PayloadRange> gps_payloads_in(const Source& source) {
  std::vector<PayloadRange> ranges;
  for (const auto& ref : gps_sections_in(source)) {
    if (const auto s = source.frame(ref.position)) ranges.push_back({s->payload, s->payload_end()});
  }
  for_each_framed(source, "<hGNFI", [&](std::uint64_t p, const Section& s) {
    if (source.full(p)) ranges.push_back({s.payload, s.payload_end()});
  });
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const PayloadRange& a, const PayloadRange& b) { return a.begin < b.begin; });
  return ranges;
}

}  // namespace

std::vector<GpsSectionRef> select_gps_sections(const SectionBuffer& buffer) {
  return gps_sections_in(BufferSource(buffer));
}
std::vector<GpsSectionRef> select_gps_sections(const StreamIndex& index) {
  return gps_sections_in(IndexSource(index));
}

std::vector<PayloadRange> list_gps_payloads(const StreamIndex& index) {
  return gps_payloads_in(IndexSource(index));
}

std::optional<GPSPoint> decode_xrk_gps_records(Bytes record, bool inverted) {
  // Works on a copy because inverted records are complemented before they are read. The record
  // must hold at least kGpsRecordSize bytes, as the copy does not check its size.
  std::array<std::uint8_t, kGpsRecordSize> r{};
  std::copy_n(record.data(), kGpsRecordSize, r.begin());
  if (inverted)
    for (auto& b : r) b = static_cast<std::uint8_t>(~b);
  const std::uint8_t* p = r.data();
  // Earth-centred coordinates, stored in centimetres and needed in metres by the formula:
  // 637813700 becomes 6378137.0.
  const double X = static_cast<double>(load_i32(p + 16)) / 100.0;
  const double Y = static_cast<double>(load_i32(p + 20)) / 100.0;
  const double Z = static_cast<double>(load_i32(p + 24)) / 100.0;

  // Geodetic position by Vermeille's closed form on WGS-84.
  constexpr double a2 = 40680631590769.0;
  constexpr double e2 = 0.00669437999014;
  constexpr double e4 = e2 * e2;
  // For a point on the equator at X = 6378137, Y = Z = 0: pp = 1, qq = 0 and ss = 0, so tt = 1 and
  // uu = vv = (1 - e4) / 2. Then ww = e2 and kk = 1 - e2, which makes the altitude below 0, as it
  // should be on the ellipsoid.
  const double pp = (X * X + Y * Y) / a2;
  const double qq = (1.0 - e2) * Z * Z / a2;
  const double rr = (pp + qq - e4) / 6.0;
  const double ss = e4 * pp * qq / (4.0 * rr * rr * rr);
  const double tt = std::cbrt(1.0 + ss + std::sqrt(ss * (2.0 + ss)));
  const double uu = rr * (1.0 + tt + 1.0 / tt);
  const double vv = std::sqrt(uu * uu + e4 * qq);
  const double ww = e2 * (uu + vv - qq) / (2.0 * vv);
  const double kk = std::sqrt(uu + vv + ww * ww) - ww;
  const double D = kk * std::sqrt(X * X + Y * Y) / (kk + e2);
  // The half-angle form equals atan2(Z, D) and also holds at the poles: with D = 0 and Z > 0 the
  // inner angle is 45 degrees, doubled to 90.
  const double latitude = 2.0 * std::atan2(Z, D + std::sqrt(D * D + Z * Z)) * kDegreesPerRadian;
  const double longitude = std::atan2(Y, X) * kDegreesPerRadian;
  const double altitude = (kk + e2 - 1.0) / kk * std::sqrt(D * D + Z * Z);

  // Out-of-range, non-finite (a garbage record near the earth's centre) and
  // all-zero positions are no fix.
  if (!is_usable_position(latitude, longitude)) return std::nullopt;

  const std::int32_t rvx = load_i32(p + 32);
  const std::int32_t rvy = load_i32(p + 36);
  const std::int32_t rvz = load_i32(p + 40);
  const double vx = rvx / 100.0;
  const double vy = rvy / 100.0;
  const double vz = rvz / 100.0;
  const double phi = latitude * kRadPerDeg;
  const double lambda = longitude * kRadPerDeg;
  // Turns the earth-centred velocity into east and north parts at the fix. The raw centimetre
  // values will do, since the heading depends on their ratio alone.
  const double east = -std::sin(lambda) * rvx + std::cos(lambda) * rvy;
  const double north = -std::sin(phi) * std::cos(lambda) * rvx -
                       std::sin(phi) * std::sin(lambda) * rvy + std::cos(phi) * rvz;
  // East comes first, so the angle runs clockwise from north. Motion due west gives -90, which
  // becomes 270.
  double heading = std::atan2(east, north) * kDegreesPerRadian;
  if (heading < 0.0) heading += 360.0;

  GPSPoint g;
  g.latitude = latitude;
  g.longitude = longitude;
  g.timestamp_ms = load_u32(p);
  g.altitude = altitude;
  // The length of the full three-dimensional velocity in m/s, so climbing and sinking count as
  // well.
  g.speed = std::sqrt(vx * vx + vy * vy + vz * vz);
  g.heading = heading;
  g.satellites = p[51];
  g.position_accuracy = load_u32(p + 28) / 100.0;
  g.speed_accuracy = load_u32(p + 44) / 100.0;
  g.velocity_x = vx;
  g.velocity_y = vy;
  g.velocity_z = vz;
  // A stored 0 is taken as no time of week, and a week number outside 1 to 2999 as no week; both
  // fields then stay empty.
  if (const std::uint32_t itow = load_u32(p + 4); itow != 0) g.itow = itow;
  if (const std::uint16_t week = load_u16(p + 12); week >= 1 && week <= 2999) g.week_number = week;
  g.fix = p[14];
  g.pdop = load_u16(p + 48) / 100.0;
  return g;
}

std::expected<std::vector<GPSPoint>, ParseError> read_gps_points(
    const SectionBuffer& buffer, const std::vector<GpsSectionRef>& sections) {
  return gps_points_in(BufferSource(buffer), sections);
}
std::expected<std::vector<GPSPoint>, ParseError> read_gps_points(
    const StreamIndex& index, const std::vector<GpsSectionRef>& sections) {
  return gps_points_in(IndexSource(index), sections);
}

namespace {

// Forward distance from a to b on the 16-bit clock of the time field.
std::int64_t forward_ms(std::int64_t a, std::int64_t b) { return (b - a) & 0xFFFF; }

// A fix whose time lies off the step from its predecessor to its successor by
// more than this is out of sequence rather than jittered.
constexpr std::int64_t kOutOfSequenceMs = 1000;
// Only a plausible step between the neighbours shows which fix is the odd one.
constexpr std::int64_t kNeighbourStepMs = 2000;

// Tells a single stray time between two good neighbours, with differences taken modulo 65536.
// Times 1000, 60000, 1100 have a step of 100, and 60000 lies 58900 after the next and 6536 before
// the previous one, so it is an outlier. For 65500, 30, 130 the step is 166 and the middle lies 66
// along it, so a clock wrap is not mistaken for one.
bool is_lone_time_outlier(const GPSPoint& prev, const GPSPoint& cur, const GPSPoint& next) {
  const std::int64_t step = forward_ms(prev.timestamp_ms, next.timestamp_ms);
  if (step > kNeighbourStepMs) return false;
  if (forward_ms(prev.timestamp_ms, cur.timestamp_ms) <= step) return false;  // on the step
  // Must be far from both neighbours. In 1000, 1150, 1100 the middle is just 50 past the next,
  // which counts as jitter and is left alone.
  return forward_ms(next.timestamp_ms, cur.timestamp_ms) > kOutOfSequenceMs &&
         forward_ms(cur.timestamp_ms, prev.timestamp_ms) > kOutOfSequenceMs;
}

// The time of an out-of-sequence fix from the GPS time of week it also holds,
// when that lands on the step between its neighbours.
std::optional<std::int64_t> time_from_week_time(const GPSPoint& prev, const GPSPoint& cur,
                                                const GPSPoint& next) {
  // Example: previous time 1000 with week time 500000, current week time 500050, next time 1100.
  // The difference 50 fits in the step of 100, so the time becomes 1050. A week time that runs
  // backwards is of no use, as at the turn of the week.
  if (!prev.itow || !cur.itow || *cur.itow < *prev.itow) return std::nullopt;
  const std::int64_t delta =
      static_cast<std::int64_t>(*cur.itow) - static_cast<std::int64_t>(*prev.itow);
  if (delta > forward_ms(prev.timestamp_ms, next.timestamp_ms)) return std::nullopt;
  return prev.timestamp_ms + delta;
}

}  // namespace

// Compacts the list in place. A fix is judged against the last one kept, so a dropped fix never
// serves as a neighbour for the following ones. The first and the last fix lack a neighbour on one
// side and are never judged.
void repair_gps_time_outliers(std::vector<GPSPoint>& points) {
  if (points.size() < 3) return;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const GPSPoint& prev = points[kept - 1];
    if (i + 1 < points.size() && is_lone_time_outlier(prev, points[i], points[i + 1])) {
      const auto repaired = time_from_week_time(prev, points[i], points[i + 1]);
      if (!repaired) continue;  // dropped
      points[i].timestamp_ms = *repaired;
    }
    if (kept != i) points[kept] = std::move(points[i]);
    ++kept;
  }
  points.resize(kept);
}

void unwrap_gps_times(std::vector<GPSPoint>& points) {
  // Has to come first: a single stray time followed by a lower one would look like a clock wrap
  // below and push all later fixes 65536 ms ahead.
  repair_gps_time_outliers(points);
  bool decreases = false;
  for (std::size_t i = 1; i < points.size(); ++i)
    if (points[i].timestamp_ms < points[i - 1].timestamp_ms) {
      decreases = true;
      break;
    }
  // Times that never decrease are left as they are, including any part above 16 bits.
  if (!decreases) return;
  const std::int64_t base = points[0].timestamp_ms & ~static_cast<std::int64_t>(0xFFFF);
  std::int64_t carry = 0;
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::int64_t rebuilt = base + (points[i].timestamp_ms & 0xFFFF);
    // Compares the values before the carry is added. For 65500, 65530, 24 the last falls below its
    // predecessor, the carry becomes 65536 and the time 65560. Equal times add no carry.
    if (i > 0 && rebuilt < previous) carry += 65536;
    previous = rebuilt;
    points[i].timestamp_ms = rebuilt + carry;
  }
}

std::vector<std::int64_t> read_gnfi_times(const SectionBuffer& buffer) {
  return gnfi_times_in(BufferSource(buffer));
}
std::vector<std::int64_t> read_gnfi_times(const StreamIndex& index) {
  return gnfi_times_in(IndexSource(index));
}

// Looks for places where F jumps ahead by about a minute too much, and returns the last time
// before a jump with the amount to take off later times. Three tests run in order and the first
// that fits decides: the end of F against the end of G, the size of the gaps themselves, then the
// end of F against the latest sample. F is expected in time order, as its last entry serves as its
// end.
std::vector<TimeShift> find_gps_time_jumps(const std::vector<std::int64_t>& F,
                                           const std::vector<std::int64_t>& G, bool samples_exist,
                                           std::int64_t latest_sample_time,
                                           double nominal_interval) {
  const std::size_t n = F.size();
  if (n <= 1) return {};
  const double c = nominal_interval;
  std::vector<std::size_t> gaps;
  for (std::size_t k = 0; k + 1 < n; ++k)
    if (static_cast<double>(F[k + 1] - F[k]) > 10.0 * c) gaps.push_back(k);
  if (gaps.empty()) return {};
  const auto gap_of = [&](std::size_t k) { return F[k + 1] - F[k]; };
  const auto in_range = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v >= lo && v <= hi;
  };
  // Leaves one nominal interval between the two sides. With an interval of 40, times 1000 and
  // 66576 have a gap of 65576, so the amount is 65536 and the second time becomes 1040.
  const auto amount_minus_nominal = [&](std::int64_t gap) {
    return gap - static_cast<std::int64_t>(c);
  };
  if (G.size() >= 2 && in_range(F[n - 1] - G.back(), 60'533, 70'533)) {
    std::size_t best = gaps[0];
    for (std::size_t k : gaps)
      if (gap_of(k) > gap_of(best)) best = k;
    const std::int64_t gap = gap_of(best);
    // One shift at the largest gap, the first of equals. A gap outside the range does not tell the
    // amount, so the fixed one is used.
    return {TimeShift{F[best], in_range(gap, 60'533, 70'533) ? amount_minus_nominal(gap) : 65'533}};
  }
  std::vector<TimeShift> out;
  for (std::size_t k : gaps)
    if (in_range(gap_of(k), 60'000, 70'000)) out.push_back({F[k], amount_minus_nominal(gap_of(k))});
  if (!out.empty()) return out;
  // Reached when no gap has a telling size. Here the last of equally large gaps is taken, unlike
  // above.
  if (samples_exist && in_range(F[n - 1] - latest_sample_time, 60'000, 70'000)) {
    std::size_t best = gaps[0];
    for (std::size_t k : gaps)
      if (gap_of(k) >= gap_of(best)) best = k;
    return {TimeShift{F[best], 65'533}};
  }
  return {};
}

// Tests the unshifted t against the shift times, so the order of the list does not matter. A time
// equal to a shift's own stays on the near side of the jump and is not moved by it.
std::int64_t apply_time_shifts(const std::vector<TimeShift>& shifts, std::int64_t t) {
  std::int64_t out = t;
  for (const auto& s : shifts)
    if (s.time < t) out -= s.amount;
  return out;
}

// Sorted times with running sums let one binary search replace a pass over the shifts. sums_
// starts with 0 and is one longer than times_, so sums_[n] is the total of the first n shifts.
TimeShifter::TimeShifter(std::vector<TimeShift> shifts) {
  std::stable_sort(shifts.begin(), shifts.end(),
                   [](const TimeShift& a, const TimeShift& b) { return a.time < b.time; });
  sums_.push_back(0);
  for (const auto& s : shifts) {
    times_.push_back(s.time);
    sums_.push_back(sums_.back() + s.amount);
  }
}

std::int64_t TimeShifter::apply(std::int64_t t) const {
  // Counts the shift times strictly below t, the same rule as in apply_time_shifts. Shifts of 10
  // at 100 and 20 at 200 give sums 0, 10, 30: time 200 becomes 190 and 201 becomes 171.
  const auto n = std::lower_bound(times_.begin(), times_.end(), t) - times_.begin();
  return t - sums_[static_cast<std::size_t>(n)];
}

namespace {

// Writes the values a fix holds, then those derived from pairs of neighbours. Missing fields leave
// gaps in their own series without holding back the others.
void append_xrk_gps_samples(SeriesAppender& append, const std::vector<GPSPoint>& points) {
  for (const auto& p : points) {
    const std::int64_t t = p.timestamp_ms;
    // From m/s to km/h; the derived series below use the m/s value.
    if (p.speed) append("GPS Speed", t, *p.speed * 3.6);
    if (p.heading) append("GPS Heading", t, *p.heading);
    if (p.altitude) append("GPS Altitude", t, *p.altitude);
    if (p.satellites) append("GPS Nsat", t, *p.satellites);
    if (p.fix) append("GPS_Fix", t, *p.fix);
    if (p.pdop) append("GPS_pDOP", t, *p.pdop);
    if (p.position_accuracy) append("GPS PosAccuracy", t, *p.position_accuracy);
    if (p.speed_accuracy) append("GPS SpdAccuracy", t, *p.speed_accuracy);
    append("GPS Latitude", t, p.latitude);
    append("GPS Longitude", t, p.longitude);
  }
  if (points.size() < 2) return;
  const std::int64_t t0 = points[0].timestamp_ms;
  // The first fix has no predecessor, so the derived series get a 0 there and start at the same
  // time as the others.
  for (const char* name : {"GPS LonAcc", "GPS Gyro", "GPS LatAcc", "GPS Slope", "GPS Radius"})
    append(name, t0, 0.0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const GPSPoint& a = points[i - 1];
    const GPSPoint& b = points[i];
    const std::int64_t t = b.timestamp_ms;
    const std::int64_t step = b.timestamp_ms - a.timestamp_ms;
    // Fixes with equal or falling times get an infinite interval, so the rates below come out as 0
    // instead of dividing by zero.
    const double dt =
        step < 1 ? std::numeric_limits<double>::infinity() : static_cast<double>(step) / 1000.0;
    const bool headings = a.heading && b.heading;
    double dh = 0.0;
    if (headings) {
      // Takes the shorter way round the circle: from 350 to 10 degrees the difference is -340,
      // which becomes +20.
      dh = *b.heading - *a.heading;
      if (dh > 180.0) dh -= 360.0;
      if (dh < -180.0) dh += 360.0;
    }
    if (a.speed && b.speed) append("GPS LonAcc", t, (*b.speed - *a.speed) / dt / 9.81);
    if (headings) append("GPS Gyro", t, dh / dt);
    // Turn rate in rad/s times speed, in units of g: 10 degrees in 1 s at 20 m/s gives about 0.36.
    if (headings && b.speed) append("GPS LatAcc", t, dh / dt * kRadPerDeg * *b.speed / 9.81);
    if (a.altitude && b.altitude && a.speed && b.speed) {
      // An infinite interval is caught here, since multiplying by it would give no usable
      // distance. Slope is in percent, and over 0.1 m or less it is set to 0, as the altitude
      // difference would be divided by almost nothing.
      const double s = std::isinf(dt) ? 0.0 : half_value(*a.speed + *b.speed) * dt;
      append("GPS Slope", t, s <= 0.1 ? 0.0 : (*b.altitude - *a.altitude) / s * 100.0);
    }
    if (headings && b.speed) {
      const double omega = dh * kRadPerDeg / dt;
      double radius = 0.0;
      // At turn rates up to 0.001 rad/s the path counts as straight and the radius is written as
      // 0. Otherwise the sign shows the side: 20 m/s at 0.1 rad/s gives 200 m, and at -0.1 rad/s,
      // with the heading falling, -200 m.
      if (std::fabs(omega) > 0.001)
        radius = omega <= 0.0 ? -(*b.speed / std::fabs(omega)) : *b.speed / std::fabs(omega);
      append("GPS Radius", t, radius);
    }
  }
}

void append_raw_gps_samples(SeriesAppender& append, const std::vector<GPSPoint>& points) {
  for (const auto& p : points) {
    // Fixes with no satellites, or an unknown number of them, are left out of all these series.
    if (!p.satellites || *p.satellites == 0) continue;
    const std::int64_t t = p.timestamp_ms;
    const double phi = p.latitude * kRadPerDeg;
    const double lambda = p.longitude * kRadPerDeg;
    const double h = p.altitude.value_or(0.0);
    const double sin_phi = std::sin(phi);
    // Radius of curvature for turning latitude, longitude and height back into earth-centred
    // metres. At latitude 0 and height 0 it is 6378137, which is then the distance from the axis.
    // The factor on N in the Z line is one minus the squared eccentricity used here.
    const double N = 6378137.0 / std::sqrt(1.0 - 0.0066943799901413165 * sin_phi * sin_phi);
    append("ECEF position_X", t, (N + h) * std::cos(phi) * std::cos(lambda));
    append("ECEF position_Y", t, (N + h) * std::cos(phi) * std::sin(lambda));
    append("ECEF position_Z", t, (N * 0.9933056200098587 + h) * sin_phi);
    if (p.velocity_x) append("ECEF velocity_X", t, *p.velocity_x);
    if (p.velocity_y) append("ECEF velocity_Y", t, *p.velocity_y);
    if (p.velocity_z) append("ECEF velocity_Z", t, *p.velocity_z);
    append("N Satellites", t, *p.satellites);
    if (p.itow) append("ITOW", t, *p.itow);
    if (p.week_number) append("Week N", t, *p.week_number);
  }
}

}  // namespace

// Adds to the series already in m, where build_raw_gps_channels starts from an empty map of its
// own.
void build_xrk_gps_channels(ChannelSeriesMap& m, const std::vector<GPSPoint>& points) {
  append_counted(m, [&](SeriesAppender& append) { append_xrk_gps_samples(append, points); });
}

ChannelSeriesMap build_raw_gps_channels(const std::vector<GPSPoint>& points) {
  ChannelSeriesMap m;
  append_counted(m, [&](SeriesAppender& append) { append_raw_gps_samples(append, points); });
  return m;
}

}  // namespace telemetry::xrk
