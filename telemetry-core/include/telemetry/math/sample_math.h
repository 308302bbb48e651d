// Sample-timing helpers and the great-circle distance: positive time steps,
// the median sample interval (the UPPER middle step of an even count, no
// averaging), the haversine distance on a 6,371,000 m sphere and the interior
// spacing test of an ascending axis. All pure; a missing answer is absent.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/math/units.h"

namespace telemetry {

// t[k+1] − t[k] for each consecutive pair with a positive step, in order.
// A step too large for 64 bits saturates at the largest value.
std::vector<std::int64_t> positive_time_deltas(std::span<const std::int64_t> timestamps_ms);

// The positive step of rank ⌊len/2⌋ (the upper middle one), in seconds;
// absent when no step is positive.
std::optional<double> median_sample_interval_s(std::span<const std::int64_t> timestamps_ms);

struct TimedSample;

// A channel's typical sample interval in milliseconds: the upper middle of the
// positive steps among the first 128 steps between its samples' times (a step
// too large for 64 bits saturates); 0 when no step is positive.
double median_sample_interval_ms(std::span<const TimedSample> samples);

// x reduced into [0, |period|): the remainder of x / period, moved up by
// |period| when negative, and the largest value below |period| where that
// would round up to |period| itself.
// Positions round a closed lap wrap this way.
double wrap_to_period(double x, double period);
// The same for lap fractions: x into [0, 1).
inline double wrap_unit(double x) { return wrap_to_period(x, 1.0); }

// Great-circle distance in metres between two points in degrees; the
// haversine term is clamped to [0, 1], so the result never exceeds π × R.
double haversine_distance_m(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg);

// The cosine of a latitude in degrees, as the distance above works it out.
inline double latitude_cosine(double lat_deg) { return std::cos(lat_deg * 0.017453292519943295); }
// The same distance, to the last bit, from both latitudes' cosines as
// latitude_cosine gives them: a walk along fixes works out each fix's once for
// the two steps it belongs to.
double haversine_distance_from_cosines_m(double lat1_deg, double lon1_deg, double cos_lat1,
                                         double lat2_deg, double lon2_deg, double cos_lat2);

// True when x is an interior element of the ascending list (same bits, neither
// first nor last) and the larger gap to its neighbours is positive and finite.
bool has_interior_spacing(std::span<const double> ascending, double x);

// The index round((n - 1) × clamp(f, 0, 1)) of a list of n elements, worked
// in single precision and rounded half away from zero (a NaN fraction counts
// as 0). Absent for an empty list, and absent when single precision rounds
// the index past the end (lists longer than 2^24).
std::optional<std::size_t> index_at_fraction(std::size_t n, float fraction);

template <class T>
std::optional<T> element_at_fraction(std::span<const T> elements, float fraction) {
  const auto i = index_at_fraction(elements.size(), fraction);
  if (!i) return std::nullopt;
  return elements[*i];
}

// Whether a sample at `time_ms` is plausibly spaced from its neighbours
// (given by their times): each neighbour's gap positive and at most
// `gap_limit_ms`, and with both, the longer gap at most three times the
// shorter. Without a neighbour nothing is plausible. Both the reference
// events and the speed resolution of analysis laps judge samples so.
inline bool spacing_gaps_plausible(double gap_limit_ms, std::optional<double> previous_time_ms,
                                   double time_ms, std::optional<double> next_time_ms) {
  auto ok = [&](double gap) { return gap > 0.0 && gap <= gap_limit_ms; };
  if (!previous_time_ms && !next_time_ms) return false;
  const double before = previous_time_ms ? time_ms - *previous_time_ms : 0.0;
  const double after = next_time_ms ? *next_time_ms - time_ms : 0.0;
  if (previous_time_ms && !ok(before)) return false;
  if (next_time_ms && !ok(after)) return false;
  return !(previous_time_ms && next_time_ms) ||
         !(std::max(before, after) > 3.0 * std::min(before, after));
}

}  // namespace telemetry
