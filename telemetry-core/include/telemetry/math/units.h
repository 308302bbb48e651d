// The unit conversions and Earth radii shared across the library.
//
// Two radii on purpose: great-circle distances between fixes, and every
// local plane built from them, use a sphere of 6,371,000 m; the balance
// analysis's yaw plane uses the mean Earth radius of 6,371,008.8 m. Results
// computed with either are stored and compared, so neither may drift to the
// other.
#pragma once

namespace telemetry {

// Miles per hour to metres per second (exact: 1,609.344 m in 3,600 s).
inline constexpr double kMpsPerMph = 0.44704;
// Metres per second to miles per hour, as a multiplier (the reciprocal to
// double precision; multiplying by it can differ in the last bit from
// dividing by kMpsPerMph, and the readers' stored speeds rely on it).
inline constexpr double kMphPerMps = 2.236936292054402;

inline constexpr double kEarthRadiusSphericalM = 6'371'000.0;
inline constexpr double kEarthRadiusMeanM = 6'371'008.8;

}  // namespace telemetry
