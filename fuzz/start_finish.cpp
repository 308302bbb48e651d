// Lap detection at the start/finish line: the input describes a drive of a
// few laps around a closed loop (shape, place, rate, speed, noise, damaged
// fixes), and the layouts are made from the drive's own fixes: its first
// lap, sampled along the way, with a start/finish point the input chooses.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "telemetry/records/capture.h"
#include "telemetry/track/layout_line.h"
#include "telemetry/track/start_finish.h"

namespace {

using namespace telemetry;

// The abort does not depend on NDEBUG as assert would, so every check stays active in optimised
// builds, and libFuzzer reports it as a crash with the input that caused it.
void require(bool ok) {
  if (!ok) std::abort();
}

constexpr double kPi = 3.14159265358979323846;
constexpr double kMetresPerDegree = 111194.92664455873;

// Pairs may overlap, since an end is not compared with the next start: (0, 50) then (40, 90)
// passes, while (40, 90) then (0, 50) aborts. Equal starts, zero-length pairs and an empty list
// pass too.
void check_pairs(const std::vector<CrossingPair>& pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    require(std::isfinite(pairs[i].start_ms) && std::isfinite(pairs[i].end_ms));
    require(pairs[i].start_ms <= pairs[i].end_ms);
    if (i > 0) require(pairs[i].start_ms >= pairs[i - 1].start_ms);
  }
}

// One table serves latitude, longitude and time alike, so 180 can land in a latitude and 90 in a
// time.
double edge_value(FuzzedDataProvider& in) {
  static constexpr double kValues[] = {std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       0.0,
                                       -0.0,
                                       90.0,
                                       180.0,
                                       -180.0,
                                       1e300,
                                       -1e-300};
  return in.PickValueInArray(kValues);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every draw depends on the ones before it, so adding, removing or reordering draws changes what
  // the inputs already saved in a corpus describe.
  FuzzedDataProvider in(data, size);
  // The loop: radii around a centre at evenly spaced bearings, joined by
  // straight lines (a star-shaped loop, which never crosses itself).
  std::vector<double> radii(in.ConsumeIntegralInRange<std::size_t>(3, 12));
  // Radii run from 60 to 1080 metres. Keeping them above zero keeps neighbouring corners apart, so
  // no edge has the zero length that point_at would divide by.
  for (double& r : radii) r = 60.0 + 4.0 * in.ConsumeIntegral<std::uint8_t>();
  // The centre stops at 89 degrees either way because to_fix divides by the cosine of this
  // latitude, which reaches zero at the poles.
  const double lat0 = in.ConsumeIntegralInRange<int>(-8900, 8900) / 100.0;
  const double lon0 = in.ConsumeIntegralInRange<int>(-18000, 18000) / 100.0;
  const double hz = in.ConsumeIntegralInRange<int>(1, 20);
  const double speed = in.ConsumeIntegralInRange<int>(10, 90);  // m/s
  const double noise = in.ConsumeIntegralInRange<int>(0, 30) / 10.0;
  const int laps = in.ConsumeIntegralInRange<int>(1, 6);
  const double start_ms = in.ConsumeIntegralInRange<std::int64_t>(-1000000, 1000000000);

  // The loop's outline, then positions at a distance along it.
  std::vector<std::pair<double, double>> outline;  // metres east, north
  for (std::size_t i = 0; i < radii.size(); ++i) {
    const double a = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(radii.size());
    outline.emplace_back(radii[i] * std::cos(a), radii[i] * std::sin(a));
  }
  // Entry i is the distance along the loop to corner i. There is one entry more than there are
  // corners, and the last one closes the loop and holds its full length.
  std::vector<double> at{0.0};
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const auto [x0, y0] = outline[i];
    const auto [x1, y1] = outline[(i + 1) % outline.size()];
    at.push_back(at.back() + std::hypot(x1 - x0, y1 - y0));
  }
  const double length = at.back();
  auto point_at = [&](double s) {
    // The distance must not be negative, because fmod keeps the sign. A distance exactly on a
    // corner stays on the edge that ends there, with a fraction of 1.
    s = std::fmod(s, length);
    std::size_t i = 0;
    while (i + 1 < outline.size() && at[i + 1] < s) ++i;
    const auto [x0, y0] = outline[i];
    const auto [x1, y1] = outline[(i + 1) % outline.size()];
    const double f = (s - at[i]) / (at[i + 1] - at[i]);
    return std::pair{x0 + (x1 - x0) * f, y0 + (y1 - y0) * f};
  };
  const double cos_lat = std::cos(lat0 * kPi / 180.0);
  auto to_fix = [&](double x, double y, double t) {
    TimedPosition p;
    p.latitude = lat0 + y / kMetresPerDegree;
    p.longitude = lon0 + x / (kMetresPerDegree * cos_lat);
    if (p.longitude > 180.0) p.longitude -= 360.0;
    p.time_ms = t;
    p.speed = speed;
    return p;
  };

  // The drive, starting part way round, with a little noise that the input
  // steers (a fixed pattern, so the drive stays reproducible).
  const double start_s = length * in.ConsumeIntegralInRange<int>(0, 99) / 100.0;
  const double lap_seconds = length / speed;
  // A 1200 m loop at 30 m/s takes 40 s, so three laps at 10 Hz give 1200 fixes. At 20 Hz the 2400
  // are cut to 1500, and the drive ends before its third lap.
  const std::size_t count = static_cast<std::size_t>(std::min(laps * lap_seconds * hz, 1500.0));
  std::vector<TimedPosition> fixes;
  fixes.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Time comes from the index rather than a running sum, so rounding errors do not build up. The
    // stored time is rounded to whole milliseconds: 3 Hz gives 0, 333, 667.
    const double t = static_cast<double>(k) / hz;
    auto [x, y] = point_at(start_s + speed * t);
    x += noise * std::sin(static_cast<double>(k) * 1.7);
    y += noise * std::cos(static_cast<double>(k) * 2.3);
    fixes.push_back(to_fix(x, y, start_ms + std::round(t * 1000.0)));
  }
  // The damage is done before the layouts are sampled, so a broken fix can end up in a layout's
  // line as well as in the drive.
  for (int edits = in.ConsumeIntegralInRange<int>(0, 6); edits > 0 && !fixes.empty(); --edits) {
    TimedPosition& f = fixes[in.ConsumeIntegralInRange<std::size_t>(0, fixes.size() - 1)];
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
        f.latitude = edge_value(in);
        break;
      case 1:
        f.longitude = edge_value(in);
        break;
      case 2:
        f.time_ms = edge_value(in);
        break;
      case 3:
        // Moves one fix up to ten minutes back, which can leave the times out of order.
        f.time_ms -= in.ConsumeIntegralInRange<int>(0, 600000);
        break;
      default:
        f.latitude = f.longitude = 0.0;
        break;
    }
  }

  // Layouts from the first lap's fixes, one every `stride`.
  std::vector<LayoutLine> layouts(in.ConsumeIntegralInRange<std::size_t>(1, 3));
  for (LayoutLine& layout : layouts) {
    const std::size_t stride = in.ConsumeIntegralInRange<std::size_t>(1, 40);
    // The extra fix closes the lap: 40 s at 10 Hz gives 401 fixes, the last one back where the
    // first was. A lap longer than the capped drive yields a line covering only part of the loop.
    const std::size_t first_lap =
        std::min(fixes.size(), static_cast<std::size_t>(lap_seconds * hz) + 1);
    for (std::size_t k = 0; k < first_lap && layout.coordinates.size() < 4096; k += stride)
      layout.coordinates.emplace_back(fixes[k].longitude, fixes[k].latitude);
    layout.start_finish_position = in.ConsumeIntegralInRange<int>(0, 999) / 1000.0;
    // The width stays unset, or takes a value that may be zero or negative.
    if (in.ConsumeBool()) layout.gate_width_m = in.ConsumeIntegralInRange<int>(-5, 120);
  }

  std::optional<std::vector<std::pair<double, double>>> windows;
  if (in.ConsumeBool() && !fixes.empty()) {
    // The two windows leave a gap of one millisecond: a start of 1000 and a cut of 5000 give 1000
    // to 5000, then 5001 onwards without end.
    const double cut = start_ms + in.ConsumeIntegralInRange<int>(0, 600000);
    windows = std::vector<std::pair<double, double>>{
        {start_ms, cut}, {cut + 1.0, std::numeric_limits<double>::infinity()}};
  }
  if (const auto found = detect_start_finish(fixes, layouts, windows)) {
    require(found->layout_index < layouts.size());
    check_pairs(found->pairs);
  }

  CaptureTelemetry capture;
  for (const TimedPosition& f : fixes) {
    GPSPoint p;
    p.latitude = f.latitude;
    p.longitude = f.longitude;
    // Casting a NaN or an out-of-range double to an integer is undefined. The clamp handles values
    // like 1e300 but lets NaN through, hence the finite test first.
    p.timestamp_ms = std::isfinite(f.time_ms)
                         ? static_cast<std::int64_t>(std::clamp(f.time_ms, -1e15, 1e15))
                         : 0;
    p.speed = f.speed;
    capture.gps_points.push_back(p);
  }
  if (const auto chosen = detect_laps_for_capture(capture, layouts)) {
    require(*chosen < layouts.size());
    for (const Lap& lap : capture.laps) require(lap.start_time_ms <= lap.end_time_ms);
  }

  // The lap split on crossings the input places, with and without a length.
  std::vector<double> crossings;
  double t = start_ms;
  for (int n = in.ConsumeIntegralInRange<int>(0, 8); n > 0; --n) {
    // Steps can be zero or up to two seconds backwards, so the crossings may repeat or fall, yet
    // the pairs made from them must still come out in order.
    t += in.ConsumeIntegralInRange<int>(-2000, 120000);
    crossings.push_back(t);
  }
  check_pairs(split_laps_at_crossings(fixes, crossings, true, length));
  check_pairs(split_laps_at_crossings(fixes, crossings, false, 0.0));
  return 0;
}
