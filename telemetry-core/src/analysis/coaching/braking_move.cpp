/*
 * Compares one braking zone of a lap with its counterpart on a reference lap, names how the
 * braking changed and words that as a coaching insight. classify_braking_move measures the
 * differences, gives up with ThinEvidence when they are not usable, and otherwise scores five
 * candidate moves and keeps the strongest as primary and the next as secondary.
 * braking_move_insight turns that result into text, or into nothing when there is no primary move.
 * The numeric value of BrakingMove indexes both the score slots and the text table, so the enum,
 * the scores and the table must keep one common order.
 */
#include "telemetry/analysis/coaching/braking_move.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "telemetry/math/statistics.h"
#include "telemetry/math/units.h"
#include "util/text.h"

namespace telemetry {

namespace {

constexpr double kPeakStep = 0.08;  // g: the smallest peak-deceleration change that counts
constexpr double kMinResolutionM = 4.0;
constexpr double kMinZoneLengthM = 2.0;

struct MoveText {
  std::string_view slug;
  std::string_view title;
  std::string_view phrase;
};

// Row order must match the values of BrakingMove, because text_of casts the enum to an index
// without a bounds check. The slug ends up in insight ids and metric names, so editing one changes
// those identifiers.
constexpr std::array<MoveText, 5> kMoveTexts = {{
    {"shorter_zone", "Shorter, harder braking zone than the reference", "Shorter, harder zone"},
    {"brake_later", "Braked later than the reference", "Braked later"},
    {"release_earlier", "Released the brakes earlier than the reference", "Released earlier"},
    {"brake_lighter", "Braked lighter than the reference", "Braked lighter"},
    {"brake_earlier", "Braked earlier than the reference", "Braked earlier"},
}};

const MoveText& text_of(BrakingMove m) { return kMoveTexts[static_cast<std::size_t>(m)]; }

// A zone that crosses the start line ends at a smaller distance than it starts: 2950 to 50 on a
// 3000 m lap gives -2900, then 100. Without a lap length the negative value stays and later fails
// the minimum-length gate.
double zone_length(const BrakingZoneOutput& z, double lap_length) {
  double n = z.end_distance - z.start_distance;
  if (n < 0.0 && lap_length > 0.0) n += lap_length;
  return n;
}

// Speed lost per second of braking, in mph/s. It is empty unless the duration is positive and the
// speed really fell, which also rules out a division by zero.
std::optional<double> shed_rate(const BrakingZoneOutput& z) {
  if (std::isfinite(z.duration_sec) && z.duration_sec > 0.0 && std::isfinite(z.entry_speed) &&
      std::isfinite(z.min_speed) && z.entry_speed > z.min_speed) {
    return (z.entry_speed - z.min_speed) / z.duration_sec;
  }
  return std::nullopt;
}

// The larger of two speeds; a compared value that is not a number yields the
// reference's.
double larger_speed(double reference, double compared) {
  if (std::isnan(compared)) return reference;
  return std::max(compared, reference);
}

// Metres covered in w seconds, but at least 4. With w at 0 or a speed that is not a number the
// floor applies; 0.5 s at 100 mph gives about 22.4 m.
double distance_resolution(double w, double speed_mph) {
  const double product = w * speed_mph * kMpsPerMph;
  if (!std::isfinite(product)) return kMinResolutionM;
  return std::max(kMinResolutionM, product);
}

// min(a, b) where a b that is not a number gives a.
double min_first(double a, double b) {
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

// z is the reference zone and y the compared one; each delta is y minus z. Peak deceleration is a
// negative g value, so a negative peak_decel_delta means harder braking.
BrakingMoveClassification classify_braking_move(const BrakingZoneOutput& z,
                                                const BrakingZoneOutput& y, double lap_length) {
  BrakingMoveClassification out;
  auto& ev = out.evidence;
  const double zl = zone_length(z, lap_length);
  const double yl = zone_length(y, lap_length);
  ev.start_distance_delta =
      wrap_lap_distance_delta(y.start_distance - z.start_distance, lap_length);
  ev.end_distance_delta = wrap_lap_distance_delta(y.end_distance - z.end_distance, lap_length);
  ev.length_delta = yl - zl;
  ev.peak_decel_delta = y.peak_deceleration_g - z.peak_deceleration_g;
  ev.duration_delta = y.duration_sec - z.duration_sec;
  // Stays empty unless both zones have a usable release point; braking_move_insight then leaves
  // out its sentence about full release.
  if (z.brake_release_point && y.brake_release_point &&
      std::isfinite(z.brake_release_point->distance) &&
      std::isfinite(y.brake_release_point->distance)) {
    ev.release_distance_delta = wrap_lap_distance_delta(
        y.brake_release_point->distance - z.brake_release_point->distance, lap_length);
  }
  const auto zr = shed_rate(z);
  const auto yr = shed_rate(y);
  if (zr && yr) ev.speed_shed_rate_delta = *yr - *zr;

  const double d = ev.start_distance_delta;
  const double e = ev.end_distance_delta;
  const double n = ev.length_delta;
  const double p = ev.peak_decel_delta;
  const double t = ev.duration_delta;
  // One value that is not finite, or one zone shorter than 2 m, ends the classification here. The
  // evidence filled in so far is still returned, so callers can read the deltas of a thin result.
  const bool gate = std::isfinite(d) && std::isfinite(e) && std::isfinite(n) && std::isfinite(p) &&
                    std::isfinite(t) && std::isfinite(zl) && std::isfinite(yl) &&
                    zl >= kMinZoneLengthM && yl >= kMinZoneLengthM;
  if (!gate) {
    out.quality = BrakingMoveQuality::ThinEvidence;
    return out;
  }

  // The coarser of the two sample intervals sets the resolution; missing, zero or invalid
  // intervals are skipped and leave w at 0.
  double w = 0.0;
  for (const auto& si : {z.sample_interval_sec, y.sample_interval_sec}) {
    if (si && std::isfinite(*si) && *si > 0.0) w = std::max(w, *si);
  }
  // The 0.08 of kPeakStep serves here a second time, as the floor in seconds for a change of
  // duration.
  const double time_res = std::max(w, kPeakStep);
  const double ie = distance_resolution(w, larger_speed(z.entry_speed, y.entry_speed));
  const double im = distance_resolution(w, larger_speed(z.min_speed, y.min_speed));

  // Each score is the change divided by its threshold, so a met condition scores 1 or more and
  // scores of different units can be ranked. Where two changes are required, the weaker one
  // counts: 21 m shorter and 0.2 g harder gives min(21/4, 0.2/0.08) = 2.5.
  std::array<double, 5> score{};
  if (std::abs(d) < ie && p <= -kPeakStep && n <= -ie)
    score[0] = min_first(-n / ie, p / -kPeakStep);
  if (d >= ie && e > -im) score[1] = d / ie;
  // The end must move earlier by more than the start did, or a zone shifted as a whole would pass:
  // with d = -2, e = -6 and im = 4, e < d - im is false. The peak condition keeps this move apart
  // from the shorter zone.
  if (std::abs(d) < ie && e <= -im && e < d - im && p > -kPeakStep) score[2] = -e / im;
  if (t >= time_res && p >= kPeakStep) score[3] = min_first(p / kPeakStep, t / time_res);
  if (d <= -ie && e < im) score[4] = -d / ie;

  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < score.size(); ++k) {
    if (score[k] > 0.0) kept.push_back(k);
  }
  // Sorts by descending score, and the stable sort leaves ties in enum order. The start and peak
  // conditions exclude each other so far that at most two moves survive, one of them being
  // brake_lighter.
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
    return total_order_less(score[b], score[a]);
  });
  if (!kept.empty()) out.primary = static_cast<BrakingMove>(kept[0]);
  if (kept.size() > 1) out.secondary = static_cast<BrakingMove>(kept[1]);
  out.quality = BrakingMoveQuality::Measured;
  return out;
}

// Needs a primary move, so both a thin result and a measured one without any move give no insight.
std::optional<CoachingInsight> braking_move_insight(const BrakingMoveClassification& c,
                                                    std::uint32_t zone_id,
                                                    std::optional<std::uint32_t> corner_number,
                                                    std::optional<std::string> turn_label,
                                                    std::optional<GeoPoint> location,
                                                    bool estimated) {
  if (!c.primary) return std::nullopt;
  const auto& ev = c.evidence;
  std::string main;
  switch (*c.primary) {
    case BrakingMove::ShorterZone:
      main = cat("Braking covered about ", fixed_decimals(std::abs(ev.length_delta), 0),
                 "m less track with roughly ", fixed_decimals(std::abs(ev.peak_decel_delta), 2),
                 "g more peak deceleration than the reference \xE2\x80\x94 harder braking over a "
                 "shorter distance.");
      break;
    case BrakingMove::BrakeLater:
      main = cat("Braking started about ", fixed_decimals(std::abs(ev.start_distance_delta), 0),
                 "m further down the track than the reference.");
      break;
    case BrakingMove::ReleaseEarlier: {
      std::string clause;
      if (ev.release_distance_delta) {
        const double r = *ev.release_distance_delta;
        // A release shift of less than 1 m either way adds no sentence; exactly 1 m does.
        if (r <= -1.0) {
          clause = cat(" Full release came about ", fixed_decimals(-r, 0), "m sooner.");
        } else if (r >= 1.0) {
          clause = cat(" Full release came about ", fixed_decimals(r, 0),
                       "m later as the brake trailed off.");
        }
      }
      main = cat("Braking ended about ", fixed_decimals(std::abs(ev.end_distance_delta), 0),
                 "m sooner than the reference while the entry stayed put.", clause);
      break;
    }
    case BrakingMove::BrakeLighter:
      main =
          cat("Peak deceleration was about ", fixed_decimals(std::abs(ev.peak_decel_delta), 2),
              "g lower and braking lasted about ", fixed_decimals(std::abs(ev.duration_delta), 1),
              "s longer than the reference \xE2\x80\x94 a gentler, longer zone.");
      break;
    case BrakingMove::BrakeEarlier:
      main = cat("Braking started about ", fixed_decimals(std::abs(ev.start_distance_delta), 0),
                 "m sooner than the reference.");
      break;
  }
  if (c.secondary) main += cat(" Also present: ", ascii_lower(text_of(*c.secondary).phrase), ".");

  const MoveText& primary = text_of(*c.primary);
  CoachingInsight out;
  // The corner number takes precedence over the zone id, and the suffixes _c and _z keep the two
  // kinds of id from colliding.
  out.id = corner_number ? cat("braking_move_", primary.slug, "_c", *corner_number)
                         : cat("braking_move_", primary.slug, "_z", zone_id);
  out.category = InsightCategory::BrakingPoint;
  out.severity = InsightSeverity::Neutral;
  out.title = std::string(primary.title);
  out.description = std::move(main);
  out.corner_number = corner_number;
  out.turn_label = std::move(turn_label);
  out.location = location;
  out.confidence = 0.5;
  out.metric_name = cat("braking_move_", primary.slug);
  out.estimated = estimated;
  return out;
}

}  // namespace telemetry
