/*
 * Finds the turns of a lap from its lateral G, measured where the lap has usable readings and
 * otherwise derived from position, speed and time. Samples are first thinned to those that advance
 * in both distance and time, then smoothed and passed to the corner search. A lap that begins and
 * ends inside a corner is rotated before the search, so that corner stays whole. The resulting
 * sample indices become lap fractions in numbered definitions. The JSON entry point masks
 * unavailable readings before running the same detection.
 */
#include "telemetry/analysis/segments/detection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/corners/lateral_g_internal.h"
#include "analysis/segments/definition_internal.h"
#include "math/constants.h"
#include "telemetry/analysis/corners/lateral_g.h"
#include "telemetry/analysis/lap_points/lap_points.h"
#include "telemetry/json/json.h"
#include "telemetry/math/sample_math.h"
#include "telemetry/math/units.h"

namespace telemetry {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kClosedLapM = 50.0;
// Upper clamp for unrotated laps: a point at or past the lap length stays just under 1, which
// keeps fractions in [0, 1).
constexpr double kLastFractionBelowOne = 0.9999999999999998;

bool has_finite(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// A missing, non-finite or negative speed counts as none; zero is a valid speed.
std::optional<double> usable_speed(const LapTelemetryData& lap, std::size_t i) {
  if (i < lap.speed.size() && std::isfinite(lap.speed[i]) && lap.speed[i] >= 0.0)
    return lap.speed[i];
  return std::nullopt;
}

// Lateral G is speed times heading rate over gravity, signed by the direction of the heading
// change. A 10 degree change at 100 mph with dt_s = 1 gives 0.1745 rad/s * 44.7 m/s, about 0.8 g.
std::optional<double> derived_lat_g(const LapTelemetryData& lap, std::size_t i, std::size_t n) {
  const auto here = valid_fix_at(lap, i);
  if (!here) return std::nullopt;
  std::optional<ValidFix> prev, next;
  double dt_s = 0.0;
  if (i > 0 && i + 1 < n) {
    prev = valid_fix_at(lap, i - 1);
    next = valid_fix_at(lap, i + 1);
    // Each heading belongs to the middle of its leg, so the change takes half the time from prev
    // to next; dividing by 2000 halves it and turns milliseconds into seconds. The 128-bit
    // subtraction can't overflow.
    dt_s = static_cast<double>(static_cast<__int128>(lap.t[i + 1]) - lap.t[i - 1]) / 2000.0;
  } else {
    // The first and last samples borrow neighbours across the line, at n - 2 and 1. With three
    // samples those are the same point, which gives no heading change to measure.
    if (n == 3) return std::nullopt;
    const auto first = valid_fix_at(lap, 0);
    const auto last = valid_fix_at(lap, n - 1);
    if (!first || !last ||
        haversine_distance_m(first->lat, first->lon, last->lat, last->lon) > kClosedLapM) {
      return std::nullopt;
    }
    prev = valid_fix_at(lap, n - 2);
    next = valid_fix_at(lap, 1);
    // Time across the line: with a lap time of 90000, t[n - 2] = 89900 and t[1] = 100, the span is
    // 200 ms and dt_s is 0.1.
    const __int128 span = static_cast<__int128>(lap.lap_time_ms) - lap.t[n - 2] + lap.t[1];
    dt_s = static_cast<double>(span) / 2000.0;
  }
  if (!prev || !next) return std::nullopt;
  const double h1 = heading_deg_between(prev->lat, prev->lon, here->lat, here->lon);
  const double h2 = heading_deg_between(here->lat, here->lon, next->lat, next->lon);
  // Brings the change into [-180, 180) so that crossing north isn't read as a near full circle:
  // from 350 to 10 degrees, -160 becomes 200 and then 20.
  double dh = std::fmod(h2 - h1 + 180.0, 360.0);
  if (dh < 0.0) dh += 360.0;
  dh -= 180.0;
  const auto v = usable_speed(lap, i);
  if (!v || !(dt_s > 0.0)) return std::nullopt;
  const double g = dh * kDegToRad * (*v * kMpsPerMph) / dt_s / kStandardGravity;
  return std::isfinite(g) ? std::optional<double>(g) : std::nullopt;
}

}  // namespace

std::optional<ValidFix> valid_fix_at(const LapTelemetryData& lap, std::size_t i) {
  if (i >= lap.lat.size() || i >= lap.lon.size() || i >= lap.t.size()) return std::nullopt;
  const double la = lap.lat[i], lo = lap.lon[i];
  if (!std::isfinite(la) || !std::isfinite(lo) || std::fabs(la) > 90.0 || std::fabs(lo) > 180.0)
    return std::nullopt;
  // Exactly zero in both coordinates counts as no fix; a zero in just one of them is kept.
  if (la == 0.0 && lo == 0.0) return std::nullopt;
  return ValidFix{la, lo, lap.t[i]};
}

bool lateral_g_is_measured(const LapTelemetryData& lap) {
  // A lap whose lateral-G role is stated unavailable carries fill values, not
  // readings: zeros there would hide every turn.
  return lap.channel_roles.lat_g != false && has_finite(lap.lat_g);
}

std::vector<SegmentDefinition> detect_turn_segments(const LapTelemetryData& lap) {
  const double length = lap.lap_length();
  const std::size_t n = lap.d.size();
  if (!std::isfinite(length) || !(length > 0.0) || n < 3 || lap.t.size() != n) return {};
  if (!std::all_of(lap.d.begin(), lap.d.end(), [](double x) { return std::isfinite(x); }))
    return {};

  const bool measured = lateral_g_is_measured(lap);
  // A reading the corner search reads as an optional one, NaN standing for
  // none: every reading kept here is finite, and it takes half the room.
  struct Reading {
    double value = std::numeric_limits<double>::quiet_NaN();
    explicit operator bool() const { return !std::isnan(value); }
    double operator*() const { return value; }
  };
  // The four things the corner search reads of a sample, not a whole
  // sample: a long lap's list stays a fifth of the size.
  struct Sample {
    Reading speed, lat_g;
    std::int64_t timestamp_ms = 0;
    double distance = 0.0;
  };
  std::vector<Sample> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(lap.t[i], lap.t[0], &elapsed)) return {};
    // Compares with the last kept sample, not the previous raw one: distances 0, 10, 8, 12 with
    // rising times keep 0, 10 and 12.
    if (!points.empty() &&
        !(lap.d[i] > points.back().distance && elapsed > points.back().timestamp_ms))
      continue;
    Sample p;
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    p.speed.value = usable_speed(lap, i).value_or(kNone);
    // One source serves the whole lap: gaps in measured readings stay NaN and aren't filled from
    // the fixes.
    if (measured) {
      if (i < lap.lat_g.size() && std::isfinite(lap.lat_g[i])) p.lat_g.value = lap.lat_g[i];
    } else {
      // Here i indexes the raw lap, so the neighbours used may be samples that the thinning drops.
      p.lat_g.value = derived_lat_g(lap, i, n).value_or(kNone);
    }
    p.timestamp_ms = elapsed;
    p.distance = lap.d[i];
    points.push_back(p);
  }
  if (points.size() < 3) return {};

  auto smooth = smooth_lateral_g_of(std::span<const Sample>(points));
  bool rotated = false;
  // Both ends at or above the threshold mean a corner spans the start line, and the search would
  // see it as two pieces. The list is restarted at the first sample below the threshold; if there
  // is none, it stays as it is.
  if (smooth.absolute.front() >= kLateralCornerG && smooth.absolute.back() >= kLateralCornerG) {
    std::size_t c = 0;
    while (c < points.size() && smooth.absolute[c] >= kLateralCornerG) ++c;
    if (c < points.size()) {
      const std::int64_t last_time = points.back().timestamp_ms;
      std::vector<Sample> turned(points.begin() + static_cast<std::ptrdiff_t>(c), points.end());
      turned.reserve(points.size());
      for (std::size_t k = 0; k < c; ++k) {
        Sample p = points[k];
        if (__builtin_add_overflow(p.timestamp_ms, last_time, &p.timestamp_ms)) return {};
        // Moved samples continue the lap instead of restarting it: on a 5000 m lap, a point at 30
        // m becomes 5030 m.
        p.distance += length;
        turned.push_back(p);
      }
      points = std::move(turned);
      rotated = true;
      // The turned list's means are read afresh: the points that moved to
      // its end have new neighbours.
      smooth = smooth_lateral_g_of(std::span<const Sample>(points));
    }
  }

  std::vector<SegmentDefinition> defs;
  const auto triples = detect_lateral_g_corners_of(std::span<const Sample>(points), smooth);
  defs.reserve(triples.size());
  std::uint32_t k = 0;
  for (const auto& tr : triples) {
    // Indices refer to points as it stands now, rotated or not. After rotation 5030 / 5000 = 1.006
    // wraps to 0.006; without it, an overshoot is clamped so that it doesn't jump back to the
    // lap's start.
    auto frac = [&](std::size_t idx) {
      const double x = points[idx].distance / length;
      return rotated ? wrap_unit(x) : std::clamp(x, 0.0, kLastFractionBelowOne);
    };
    ++k;
    defs.push_back(detected_turn_definition(k, frac(tr.entry), frac(tr.apex), frac(tr.exit)));
  }
  return defs;
}

}  // namespace telemetry

namespace telemetry::json {

template <>
struct Schema<SegmentChannelAvailability> {
  using R = SegmentChannelAvailability;
  static constexpr std::string_view name = "SegmentChannelAvailability";
  static constexpr auto fields =
      field_list(field<&R::lat_g>("lat_g", kDefaulted), field<&R::lon_g>("lon_g", kDefaulted),
                 field<&R::throttle>("throttle", kDefaulted), field<&R::brake>("brake", kDefaulted),
                 field<&R::steering>("steering", kDefaulted), field<&R::rpm>("rpm", kDefaulted),
                 field<&R::gear>("gear", kDefaulted));
};

}  // namespace telemetry::json

namespace telemetry {

// Parse and schema failures come back as error text, while a lap unfit for detection is a success
// with an empty list.
std::expected<std::vector<SegmentDefinition>, std::string> detect_segments_from_json(
    std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(tree.error().to_string());
  SegmentChannelAvailability availability;
  if (tree->is_object()) {
    if (const auto* member = tree->find("channel_availability")) {
      auto a = json::from_value<SegmentChannelAvailability>(*member);
      if (!a) return std::unexpected(a.error().to_string());
      availability = std::move(*a);
    }
  }
  auto lap = read_lap_telemetry_data_from_value(*tree);
  if (!lap) return std::unexpected(lap.error().to_string());
  // Masked readings become NaN, which detection treats as absent; if no finite reading is left,
  // lateral G is derived from the fixes instead. Readings beyond the end of the availability list
  // are left alone.
  for (std::size_t i = 0; i < lap->lat_g.size() && i < availability.lat_g.size(); ++i) {
    if (!availability.lat_g[i]) lap->lat_g[i] = std::nan("");
  }
  return detect_turn_segments(*lap);
}

}  // namespace telemetry
