// The track's measures across ±180° of longitude: each step between two
// positions goes the short way round, so a circuit on the seam measures as
// the same circuit anywhere else.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "telemetry/track/centerline.h"
#include "telemetry/track/route.h"
#include "track/track_sections.h"

namespace telemetry {
namespace {

// A longitude `east_deg` east of `centre`, brought back within ±180°.
double east_of(double centre, double east_deg) {
  double lon = centre + east_deg;
  if (lon >= 180.0) lon -= 360.0;
  if (lon < -180.0) lon += 360.0;
  return lon;
}

TEST(LongitudeSeam, StepsAcrossItGoTheShortWayRound) {
  struct Measures {
    RouteVector local;
    std::vector<double> headings;
    CenterlineProjection projection;
  };
  const auto measure = [](double centre) {
    Measures m;
    CircuitRoute route;
    route.origin_latitude = 10.0;
    route.origin_longitude = east_of(centre, -0.0005);
    m.local = route_local_point(route, east_of(centre, 0.0005), 10.0);
    // A straight line eastwards along 10° N, 11 points 0.0002° apart, its
    // middle on `centre`.
    std::vector<TrackLinePoint> line;
    std::vector<std::pair<double, double>> lonlat;
    for (int k = -5; k <= 5; ++k) {
      line.push_back({east_of(centre, 0.0002 * k), 10.0, 22.0 * (k + 5), 0.0});
      lonlat.emplace_back(east_of(centre, 0.0002 * k), 10.0);
    }
    m.headings = line_headings(line).headings;
    const auto centreline = build_centerline(lonlat);
    if (centreline)
      m.projection = nearest_centerline_point(*centreline, 10.0001, east_of(centre, 0.00001));
    return m;
  };
  const Measures here = measure(9.0), seam = measure(180.0);
  EXPECT_NEAR(here.local.x, 109.6, 0.5);  // 0.001° of longitude at 10° N
  EXPECT_NEAR(seam.local.x, here.local.x, 1e-6);
  EXPECT_NEAR(seam.local.y, here.local.y, 1e-6);
  ASSERT_EQ(seam.headings.size(), here.headings.size());
  ASSERT_FALSE(here.headings.empty());
  for (std::size_t k = 0; k < here.headings.size(); ++k)
    EXPECT_NEAR(seam.headings[k], here.headings[k], 1e-6) << k;
  EXPECT_NEAR(here.projection.distance_to_line_m, 11.0, 0.5);
  EXPECT_NEAR(seam.projection.distance_to_line_m, here.projection.distance_to_line_m, 1e-3);
  EXPECT_NEAR(seam.projection.progress_m, here.projection.progress_m, 1e-3);
}

}  // namespace
}  // namespace telemetry
