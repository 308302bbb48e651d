/*
 * Checks the wrapping of longitudes, the averaging of positions into an origin, and projection to
 * metres and back, with inputs that reach the 180° seam in each test. Positions go in latitude
 * first, but unproject_from_frame returns longitude first, so the arguments and the unpacked pairs
 * run in opposite orders.
 */
#include "telemetry/track/metric_frame_origin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telemetry {
namespace {

TEST(MetricFrameOrigin, LongitudesWrapIntoTheHalfOpenRange) {
  struct Case {
    double in, want;
  };
  // The upper end is excluded, so 180 becomes -180, while 539.5 less one turn is 179.5.
  const Case cases[] = {{180.0, -180.0}, {-180.0, -180.0}, {190.0, -170.0},
                        {-190.0, 170.0}, {539.5, 179.5},   {0.0, 0.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(wrap_longitude_degrees(c.in), c.want) << c.in;
}

TEST(MetricFrameOrigin, CentreOfPointsAcrossTheAntimeridianLiesNearIt) {
  FrameCentre centre;
  centre.add(10.0, 179.9);
  centre.add(20.0, -179.9);
  const FrameOrigin f = centre.origin();
  EXPECT_EQ(f.origin_latitude, 15.0);
  // Either sign passes, as 180 and -180 are the same meridian.
  EXPECT_NEAR(std::fabs(f.origin_longitude), 180.0, 1e-9);
  EXPECT_EQ(f.metres_per_degree_latitude, metres_per_degree_latitude(15.0));
  EXPECT_EQ(f.metres_per_degree_longitude, metres_per_degree_longitude(15.0));
  // Both points lie 0.1° of longitude from the origin, one on each side.
  const PlanePoint west = project_to_frame(f, 10.0, 179.9);
  const PlanePoint east = project_to_frame(f, 20.0, -179.9);
  EXPECT_NEAR(west.x, -0.1 * f.metres_per_degree_longitude, 1e-6);
  EXPECT_NEAR(east.x, 0.1 * f.metres_per_degree_longitude, 1e-6);
}

TEST(MetricFrameOrigin, UnprojectReturnsTheProjectedPosition) {
  const FrameOrigin f = local_metric_frame_at(47.5, 370.25);
  EXPECT_EQ(f.origin_longitude, 10.25);
  // The last point lies 179.25° west of the origin at 10.25, just short of the half turn where the
  // short way round would flip.
  const double points[][2] = {{47.51, 10.3}, {47.0, 9.0}, {48.2, -169.0}};
  for (const auto& p : points) {
    const auto [lon, lat] = unproject_from_frame(f, project_to_frame(f, p[0], p[1]));
    EXPECT_NEAR(lat, p[0], 1e-9);
    EXPECT_NEAR(lon, p[1], 1e-9);
  }
  // The longitude always lands in [-180, 180).
  EXPECT_EQ(unproject_from_frame(local_metric_frame_at(0.0, 179.0),
                                 {metres_per_degree_longitude(0.0), 0.0})
                .first,
            -180.0);
}

}  // namespace
}  // namespace telemetry
