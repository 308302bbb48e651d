// Braking held across the start/finish line: the lap's last zone and its
// first zone are one application of the brake.
#include <algorithm>
#include <cmath>

#include "telemetry/analysis/braking/lap_braking.h"

#include "analysis/braking/lap_braking_internal.h"

namespace telemetry {

namespace {

// The end index is inclusive, and the second bound stops the scan when the brake channel is
// shorter than the run. A NaN reading compares false, so it is passed over.
bool brake_above_on(const LapTelemetryData& lap, const LapZone& z) {
  for (std::size_t k = z.run.start_index; k <= z.run.end_index && k < lap.brake.size(); ++k) {
    if (lap.brake[k] > kBrakeOn) return true;
  }
  return false;
}

// Both tests are strict, so zones that merely touch do not count: 0..40 m and 40..60 m do not
// overlap.
bool strictly_overlaps(const LapBrakingZone& r, const LapZone& z) {
  return r.end_distance > z.run.start_distance && z.run.end_distance > r.start_distance;
}

// Where the brake first falls below 2 after the line: the release of an
// application that was already on when the lap began.
EventPosition release_after_line(const LapTelemetryData& lap, const LapZone& first) {
  const std::size_t m = std::min(lap.brake.size(), lap.d.size());
  for (std::size_t k = 0; k < m; ++k) {
    // A gap in the channel ends the application here, since no reading shows the brake still held.
    if (!std::isfinite(lap.brake[k])) return position_at_sample(k);
    if (lap.brake[k] < kBrakeOff) {
      // The crossing needs a sample before it, which k == 0 lacks. With readings 12, 6, 1 and a
      // threshold of 2, it is located between samples 1 and 2.
      return k == 0 ? position_at_sample(0)
                    : locate_threshold_crossing(lap, lap.brake, k - 1, k, kBrakeOff,
                                                SourceChannel::Brake);
    }
  }
  return first.brake_off;
}

}  // namespace

// The joined zone starts with the last zone and ends with the first, so its start lies beyond its
// end: on a 1,000 m lap, 950..1000 and 0..40 become 950..40. An early return leaves the result
// untouched.
void join_zones_across_line(const LapTelemetryData& lap, std::span<const LapZone> zones,
                            std::vector<LapBrakingZone>& result) {
  if (!(lap.lap_length() > 0.0) || lap.d.empty() || zones.empty()) return;
  const LapZone& first = zones.front();
  const LapZone& last = zones.back();
  // Null means neither zone has a reading above kBrakeOn; the runs' distances then decide instead
  // of the pressure.
  const LapZone* deciding = brake_above_on(lap, last)    ? &last
                            : brake_above_on(lap, first) ? &first
                                                         : nullptr;
  if (first.run.start_distance != lap.d.front()) return;

  EventPosition off = first.brake_off;
  double end = first.run.end_distance;
  if (deciding != nullptr) {
    const std::size_t m = std::min(lap.brake.size(), lap.d.size());
    // The negated comparisons also turn away a NaN at either end of the lap.
    if (m == 0 || !(lap.brake[0] >= kBrakeOff) || !(lap.brake[m - 1] >= kBrakeOff)) return;
    // The release of an application on at both ends of the lap lies after
    // the line, whichever side of it carried the pressure peak.
    off = deciding == &last ? release_after_line(lap, first)
                            : brake_release_event(lap, first.run.start_index, first.run.end_index,
                                                  first.brake_off);
    end = off.upper_index < lap.d.size() ? lap.d[off.upper_index] : first.run.end_distance;
    if (!(last.run.start_distance > end)) return;
  } else {
    if (!(last.run.end_distance >= lap.d.back())) return;
    off = brake_release_event(lap, first.run.start_index, first.run.end_index, first.brake_off);
    end = brake_release_distance(lap, first);
  }
  // A lone zone is both first and last, and stops here because its start cannot lie beyond its own
  // end.
  if (!(last.run.start_distance > first.run.end_distance)) return;

  LapBrakingZone joined{std::nullopt, last.run.start_distance,
                        end,          last.brake_on,
                        off,          std::min(first.run.peak_decel_g, last.run.peak_decel_g)};
  for (const auto& r : result) {
    if (strictly_overlaps(r, first)) {
      joined.corner_number = r.corner_number;
      break;
    }
  }
  std::vector<LapBrakingZone> kept;
  for (const auto& r : result) {
    const bool on_first = strictly_overlaps(r, first);
    const bool on_last = strictly_overlaps(r, last);
    if (!on_first && !on_last) {
      kept.push_back(r);
      continue;
    }
    // With pressure, the release found above stands; without it, an overlapping result that ends
    // later extends the joined zone.
    if (on_first && deciding == nullptr && r.end_distance > joined.end_distance) {
      joined.end_distance = r.end_distance;
      joined.brake_off = r.brake_off;
    }
    if (on_last && r.start_distance < joined.start_distance) {
      joined.start_distance = r.start_distance;
      joined.brake_on = r.brake_on;
    }
    joined.peak_decel_g = std::min(joined.peak_decel_g, r.peak_decel_g);
  }
  kept.push_back(joined);
  result = std::move(kept);
}

}  // namespace telemetry
