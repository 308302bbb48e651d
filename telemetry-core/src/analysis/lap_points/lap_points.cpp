/*
 * Works out headings, filled-in positions and path lengths for timed points, puts chosen laps in
 * order and compares turn windows on the lap circle. The functions share no state and leave their
 * input unchanged. Time differences are taken in 128 bits, so the size of a fill can be checked
 * before anything is allocated. Turn matching rests on a range test and a midpoint that both allow
 * a window to run across the line.
 */
#include "telemetry/analysis/lap_points/lap_points.h"

#include "channels/catalogue.h"
#include "telemetry/math/sample_math.h"
#include "util/unicode.h"

#include <algorithm>
#include <cmath>

namespace telemetry {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr std::int64_t kGateFillStepMs = 40;

// b - a without overflow; outside values may lie anywhere in the range.
__int128 wide_diff(std::int64_t b, std::int64_t a) { return static_cast<__int128>(b) - a; }

// A window whose start is greater than its end runs across the line: 0.95 to 0.05 holds 0.98 and
// 0.02 but not 0.5. With equal ends only that one value is inside.
bool in_window(double x, double s, double e) {
  return s <= e ? (s <= x && x <= e) : (x >= s || x <= e);
}

// Adding 1 before the inner fmod keeps the width positive across the line: 0.95 to 0.05 gives a
// width of 0.10 and a midpoint of about 0, not 0.5.
double midpoint(double s, double e) {
  return std::fmod(std::fmod(e - s + 1.0, 1.0) * 0.5 + s, 1.0);
}

bool fraction_ok(const std::optional<double>& f) { return f && *f >= 0.0 && *f <= 1.0; }

}  // namespace

double heading_deg_between(double from_lat, double from_lon, double to_lat, double to_lon) {
  const double dlat = to_lat - from_lat;
  const double dlon = to_lon - from_lon;
  if (std::fabs(dlat) < 1e-9 && std::fabs(dlon) < 1e-9) return 0.0;
  // Longitude is scaled by the cosine of the starting latitude, and east goes first into atan2 so
  // that the angle runs clockwise from north; due west comes out as -90 and becomes 270.
  double h = std::atan2(std::cos(from_lat * kDegToRad) * dlon, dlat) / kDegToRad;
  if (h < 0.0) h += 360.0;
  return h;
}

std::vector<TimedGeoPoint> fill_points_between(GeoPosition from, GeoPosition to,
                                               std::int64_t start_ms, std::int64_t end_ms,
                                               std::int64_t step_ms) {
  std::vector<TimedGeoPoint> out;
  if (start_ms >= end_ms || step_ms <= 0) return out;
  const __int128 span = wide_diff(end_ms, start_ms);
  // The count is rounded up, so 1000 to 1100 in steps of 40 gives (100 + 39) / 40 = 3 points.
  // Checking it before the reserve keeps a huge range from allocating or looping.
  if ((span + step_ms - 1) / step_ms > static_cast<__int128>(kMaxFillPoints)) return out;
  const double fspan = static_cast<double>(span);
  out.reserve(static_cast<std::size_t>((span + step_ms - 1) / step_ms));
  for (__int128 k = 0; k < span; k += step_ms) {
    const double f = static_cast<double>(k) / fspan;
    out.push_back({from.lat + f * (to.lat - from.lat), from.lon + f * (to.lon - from.lon),
                   static_cast<std::int64_t>(start_ms + k)});
  }
  return out;
}

double path_length_m(std::span<const TimedGeoPoint> points) {
  double sum = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i)
    sum += haversine_distance_m(points[i - 1].lat, points[i - 1].lon, points[i].lat, points[i].lon);
  return sum;
}

std::vector<TimedGeoPoint> pad_points_to_gate(std::span<const TimedGeoPoint> points,
                                              GeoPosition gate, std::int64_t lap_start_ms,
                                              std::int64_t lap_end_ms,
                                              std::int64_t gap_threshold_ms) {
  std::vector<TimedGeoPoint> out;
  if (points.empty()) return out;
  std::vector<TimedGeoPoint> sorted(points.begin(), points.end());
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const TimedGeoPoint& a, const TimedGeoPoint& b) { return a.time_ms < b.time_ms; });
  const TimedGeoPoint& first = sorted.front();
  const TimedGeoPoint& last = sorted.back();
  const __int128 lead = wide_diff(first.time_ms, lap_start_ms);
  if (lead > gap_threshold_ms && lead > 0 &&
      lead / kGateFillStepMs < static_cast<__int128>(kMaxFillPoints)) {
    for (__int128 g = 0; g < lead; g += kGateFillStepMs) {
      const double f = static_cast<double>(g) / static_cast<double>(lead);
      out.push_back({gate.lat + f * (first.lat - gate.lat), gate.lon + f * (first.lon - gate.lon),
                     static_cast<std::int64_t>(lap_start_ms + g)});
    }
  }
  out.insert(out.end(), sorted.begin(), sorted.end());
  const __int128 trail = wide_diff(lap_end_ms, last.time_ms);
  if (trail > gap_threshold_ms && trail > kGateFillStepMs &&
      trail / kGateFillStepMs < static_cast<__int128>(kMaxFillPoints)) {
    // The first trailing point is one step later than the last one but at the same position, so
    // the slide to the gate is spread over the trail less one step: a trail of 100 ms gives a
    // divisor of 60 and f = 0 and 2/3. Requiring more than one step keeps the divisor positive and
    // last.time_ms + kGateFillStepMs below lap_end_ms, so that 64-bit sum cannot overflow.
    const double denom = static_cast<double>(trail - kGateFillStepMs);
    for (__int128 h = 0; last.time_ms + kGateFillStepMs + h < lap_end_ms; h += kGateFillStepMs) {
      const double f = static_cast<double>(h) / denom;
      out.push_back({last.lat + f * (gate.lat - last.lat), last.lon + f * (gate.lon - last.lon),
                     static_cast<std::int64_t>(last.time_ms + kGateFillStepMs + h)});
    }
  }
  return out;
}

std::vector<std::uint16_t> ordered_lap_numbers(std::span<const LapTelemetryData> laps,
                                               std::span<const std::int8_t> marks,
                                               std::optional<std::uint16_t> preferred) {
  std::vector<const LapTelemetryData*> chosen;
  const std::size_t n = std::min(laps.size(), marks.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (marks[i] == -1) chosen.push_back(&laps[i]);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const LapTelemetryData* a, const LapTelemetryData* b) {
                     if (a->lap_time_ms != b->lap_time_ms) return a->lap_time_ms < b->lap_time_ms;
                     return a->lap_number < b->lap_number;
                   });
  std::vector<std::uint16_t> out;
  out.reserve(chosen.size());
  for (const auto* lap : chosen) out.push_back(lap->lap_number);
  if (preferred) {
    const auto it = std::find(out.begin(), out.end(), *preferred);
    // Moves the preferred lap to the front and keeps the order of the others: {4, 2, 7} with 7
    // preferred becomes {7, 4, 2}.
    if (it != out.end()) std::rotate(out.begin(), it, it + 1);
  }
  return out;
}

bool turn_windows_match(const TurnWindowKey& a, const TurnWindowKey& b) {
  if (a.key != b.key) return false;
  if (!fraction_ok(a.start_frac) || !fraction_ok(a.end_frac) || !fraction_ok(b.start_frac) ||
      !fraction_ok(b.end_frac)) {
    return false;
  }
  // An empty b is still allowed and holds its one fraction, so the order of the arguments matters.
  if (*a.start_frac == *a.end_frac) return false;
  const double ma = midpoint(*a.start_frac, *a.end_frac);
  const double mb = midpoint(*b.start_frac, *b.end_frac);
  // Each midpoint must lie in the other window: 0.1 to 0.5 and 0.1 to 0.2 overlap, but 0.3 lies
  // outside the second, so they do not match.
  return in_window(ma, *b.start_frac, *b.end_frac) && in_window(mb, *a.start_frac, *a.end_frac);
}

bool any_turn_window_matches(const TurnWindowLap& lap, const TurnWindowKey& window) {
  if (lap.excluded || !lap.windows) return false;
  return std::any_of(lap.windows->begin(), lap.windows->end(),
                     [&](const TurnWindowKey& w) { return turn_windows_match(w, window); });
}

bool text_missing_or_blank(const std::optional<std::string>& text) {
  return !text || trim_unicode_whitespace(*text).empty();
}

bool channel_is_standard(std::string_view channel_name, std::string_view key) {
  const StandardChannel* standard = standard_channel_for_alias(channel_name);
  return standard != nullptr && standard->key == key;
}

bool positive_count(std::int64_t count) { return count > 0; }

bool value_above_5(double value) { return value > 5.0; }

}  // namespace telemetry
