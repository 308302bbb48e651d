// Wrapping round a period: positions and fractions round a closed lap, and
// the shorter step between two of them, reduced one way everywhere.
#pragma once

#include <cmath>

namespace telemetry {

// x reduced into [0, |period|): the remainder of x / period, moved up by
// |period| when negative. A tiny negative remainder would round up to |period|
// itself, which lies outside the range: it is the largest value below it, so
// that a point a hair behind another still lies a whole round ahead of it.
// Positions and fractions round a closed lap wrap this way, and only this way.
inline double wrap_into_period(double x, double period) {
  const double p = std::fabs(period);
  double r = std::fmod(x, p);
  if (r < 0.0) r += p;
  return r >= p ? std::nextafter(p, 0.0) : r;
}

// x reduced into [-|period|/2, |period|/2): the shorter way round a closed
// lap, a step of exactly half a lap counted backward.
inline double wrap_centred(double x, double period) {
  const double half = std::fabs(period) / 2.0;
  return wrap_into_period(x + half, period) - half;
}

}  // namespace telemetry
