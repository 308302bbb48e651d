/*
 * Checks the route builder, the projections and the configuration parser, with both their results
 * and their error texts. Shapes are drawn in metres and turned into degrees by lonlat, so expected
 * lengths and distances can be read off the drawing. That works because the rings start at (0,0),
 * which makes the first coordinate the origin of the route's frame. The parser tests feed literal
 * JSON instead.
 */
#include "telemetry/track/route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace telemetry {
namespace {

// Must stay the position of the metre point (0,0), or the local points no longer match the drawn
// ones.
constexpr double kLat0 = 50.0, kLon0 = 8.0;

// (longitude, latitude) of a point given in metres in the route's frame.
std::pair<double, double> lonlat(double x, double y) {
  // The inverse of route_local_point for a route whose origin is (kLat0, kLon0).
  return {kLon0 + x / (kRouteMetresPerDegree * std::cos(kLat0 * 0.017453292519943295)),
          kLat0 + y / kRouteMetresPerDegree};
}

// Adds no closing point; a shape that should end where it began has to repeat its first corner.
std::vector<std::pair<double, double>> ring(
    std::initializer_list<std::pair<double, double>> metres) {
  std::vector<std::pair<double, double>> out;
  for (auto [x, y] : metres) out.push_back(lonlat(x, y));
  return out;
}

// A 200 m square run counterclockwise, its last point `gap` metres short of
// the first.
std::vector<std::pair<double, double>> square(double gap = 0.0) {
  // With no gap the fifth point merges with the first and four segments remain; with a gap the
  // builder adds a fifth to close the ring.
  return ring({{0, 0}, {200, 0}, {200, 200}, {0, 200}, {0, gap}});
}

// Empty for a route that was built, so comparing with "" asserts success. Otherwise it gives the
// innermost message, without the prefixes that to_string adds.
std::string error_text(const std::expected<CircuitRoute, TelemetryError>& r) {
  if (r) return "";
  const ParseError* p = r.error().as<ParseError>();
  if (p == nullptr) return "not a parse error";
  const auto* f = p->as<ParseError::InvalidFormat>();
  return f ? f->message : "not invalid format";
}

TEST(CircuitRouteTest, BuildsASquareRing) {
  const auto route = build_circuit_route(square(), 0.25);
  ASSERT_TRUE(route) << error_text(route);
  EXPECT_EQ(route->segments.size(), 4u);  // the equal last point adds no segment
  EXPECT_NEAR(route->length_m, 800.0, 1e-6);
  EXPECT_EQ(route->orientation, 1.0);
  // A quarter of 800 m, which is the end of the first side.
  EXPECT_NEAR(route->finish_distance_m, 200.0, 1e-9);
  EXPECT_NEAR(route->finish_point.x, 200.0, 1e-6);
  EXPECT_NEAR(route->finish_point.y, 0.0, 1e-6);
  // At the corner the direction is the mean of both legs.
  EXPECT_NEAR(route->finish_direction.x, std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(route->finish_direction.y, std::sqrt(0.5), 1e-9);

  // One metre before the start wraps to 799 m, so both calls must find the same point.
  const RouteVector a = route_point_at(*route, -1.0);
  const RouteVector b = route_point_at(*route, route->length_m - 1.0);
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);

  // Five metres outside the middle of the first side. The foot at 100 m is clear of the 50 m blend
  // zones at both ends, so the distance comes out unblended.
  const auto mid = project_on_route(*route, {100.0, -5.0}, std::nullopt, 1e9);
  ASSERT_TRUE(mid);
  EXPECT_NEAR(mid->distance_m, 100.0, 1e-9);
  EXPECT_NEAR(mid->lateral_m, 5.0, 1e-9);
  // A hint window that excludes the match leaves nothing.
  EXPECT_FALSE(project_on_route(*route, {100.0, -5.0}, 500.0, 50.0));
  // The point 5 m out is beyond the miter lines of the neighbouring sides, so one segment takes
  // it; at 40 m it is outside the 25 m corridor.
  EXPECT_EQ(route_projections_in_corridor(*route, {100.0, -5.0}).size(), 1u);
  EXPECT_TRUE(route_projections_in_corridor(*route, {100.0, -40.0}).empty());

  // The same square the other way round, stopping 20 m short of its start.
  const auto clockwise =
      build_circuit_route(ring({{0, 0}, {0, 200}, {200, 200}, {200, 0}, {20, 0}}), 0.0);
  ASSERT_TRUE(clockwise);
  EXPECT_EQ(clockwise->orientation, -1.0);
  EXPECT_EQ(clockwise->segments.size(), 5u);  // closed by an extra segment
  EXPECT_NEAR(clockwise->finish_point.x, 0.0, 1e-9);
}

TEST(CircuitRouteTest, RefusesBadConfigurationsWithTheirTexts) {
  const auto sq = square();
  const std::vector two(sq.begin(), sq.begin() + 2);
  // One above the limit. The points are all equal, yet the count is refused before any geometry is
  // looked at.
  std::vector<std::pair<double, double>> many(4097, lonlat(0, 0));
  auto bad_lon = square();
  bad_lon[1].first = 180.5;
  auto nan = square();
  nan[2].second = std::nan("");
  auto polar = ring({{0, 0}, {200, 0}, {200, 200}, {0, 200}});
  // Moves the ring to 86.5 degrees: past the supported 85 but still a valid latitude, so the range
  // check lets it through.
  for (auto& p : polar) p.second += 36.5;

  // Each case must pass the checks that come before the one it names. The 30 by 19 m ring is 98 m
  // long, just too short; the 7500.5 by 7500 m ring is 30001 m, just too long. The strip 0.1 m
  // wide is long enough, but twice its area is only 60. The last ring runs out along a 50 m spur
  // and straight back.
  struct Case {
    std::vector<std::pair<double, double>> coords;
    double fraction;
    const char* text;
  } cases[] = {
      {two, 0.0, "Invalid circuit coordinates"},
      {many, 0.0, "Invalid circuit coordinates"},
      {bad_lon, 0.0, "Invalid circuit coordinates"},
      {nan, 0.0, "Invalid circuit coordinates"},
      {square(), 1.0, "Timing configuration requires exactly one valid finish gate"},
      {square(), -0.1, "Timing configuration requires exactly one valid finish gate"},
      {polar, 0.0, "Circuit is outside supported latitude"},
      {square(50.1), 0.0, "Circuit centerline is not closed"},
      {ring({{0, 0}, {30, 0}, {30, 19}, {0, 19}}), 0.0,
       "Circuit centerline is degenerate or too large"},
      {ring({{0, 0}, {7500.5, 0}, {7500.5, 7500}, {0, 7500}, {0, 0}}), 0.0,
       "Circuit centerline is degenerate or too large"},
      {ring({{0, 0}, {300, 0}, {300, 0.1}, {0, 0.1}}), 0.0,
       "Circuit centerline is degenerate or too large"},
      {ring({{0, 0}, {200, 0}, {200, 200}, {0, 200}, {0, 100}, {50, 100}, {0, 100}, {0, 0}}), 0.0,
       "Circuit centerline doubles back at a vertex"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(build_circuit_route(c.coords, c.fraction)), c.text) << c.text;
  }
  // The counterpart of the 50.1 m case above: this gap is still bridged.
  EXPECT_TRUE(build_circuit_route(square(49.9), 0.0));
  // 4096 coordinates are still taken (4097 are not, above): the square
  // walked in 4095 steps of 800/4095 m and closed.
  std::vector<std::pair<double, double>> dense;
  for (int i = 0; i < 4095; ++i) {
    // s is the distance walked round the square and e the part of it on the current side. Steps
    // are about 0.195 m, well above the 0.01 m below which a segment is dropped.
    const double s = 800.0 * i / 4095, e = std::fmod(s, 200.0);
    dense.push_back(s < 200   ? lonlat(e, 0)
                    : s < 400 ? lonlat(200, e)
                    : s < 600 ? lonlat(200 - e, 200)
                              : lonlat(0, 200 - e));
  }
  // Brings the count to exactly 4096 and closes the ring without a gap.
  dense.push_back(dense.front());
  EXPECT_EQ(error_text(build_circuit_route(dense, 0.0)), "");

  TimingConfig both;
  both.coordinates = square();
  both.start_finish_position = 0.5;
  // Finish takes latitude first, while the coordinate pairs hold longitude first.
  both.start_finish = Finish{kLat0, kLon0};
  EXPECT_EQ(error_text(build_circuit_route(both)),
            "Timing configuration requires exactly one valid finish gate");
  // A finish point at the pole or on the date line is a valid gate, only far
  // from the route.
  both.start_finish_position.reset();
  for (const Finish far : {Finish{90.0, kLon0}, Finish{kLat0, 180.0}, Finish{kLat0, -180.0}}) {
    both.start_finish = far;
    EXPECT_EQ(error_text(build_circuit_route(both)), "Finish point is outside the circuit corridor")
        << far.latitude << " " << far.longitude;
  }
  // Now neither gate is set, which gets the same text as having both.
  both.start_finish.reset();
  EXPECT_EQ(error_text(build_circuit_route(both)),
            "Timing configuration requires exactly one valid finish gate");

  const auto r = build_circuit_route(bad_lon, 0.0);
  ASSERT_FALSE(r);
  // The full text carries a prefix for each enclosing error type, which error_text strips.
  EXPECT_EQ(r.error().to_string(), "Parse error: Invalid file format: Invalid circuit coordinates");
}

TEST(CircuitRouteTest, FinishPointMustLieInTheCorridor) {
  TimingConfig config;
  config.coordinates = square();
  // One millimetre inside the 25 m corridor, beside the middle of the first side.
  auto [lon, lat] = lonlat(100.0, -24.999);
  config.start_finish = Finish{lat, lon};
  const auto inside = build_circuit_route(config);
  ASSERT_TRUE(inside) << error_text(inside);
  EXPECT_NEAR(inside->finish_distance_m, 100.0, 1e-6);
  // The finish point is moved onto the centre line, not left 24.999 m to the side.
  EXPECT_NEAR(inside->finish_point.y, 0.0, 1e-9);
  // Ten centimetres outside the corridor. The tie follows lonlat's order, longitude first.
  std::tie(lon, lat) = lonlat(100.0, -25.1);
  config.start_finish = Finish{lat, lon};
  EXPECT_EQ(error_text(build_circuit_route(config)),
            "Finish point is outside the circuit corridor");
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// The unknown key "extra" is passed over, and coaching comes back as the JSON text it was written
// in.
TEST(TimingConfigTest, ReadsObjectAndPositionalForms) {
  const auto object = parse_timing_config(
      R"({"coordinates":[[8.0,50.0],[8.001,50.0],[8.001,50.001]],"start_finish_position":0.25,"extra":1,)"
      R"("coaching":{"delta_reference":"best"}})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->coordinates.size(), 3u);
  EXPECT_EQ(object->coordinates[1], (std::pair{8.001, 50.0}));
  EXPECT_EQ(object->start_finish_position, 0.25);
  EXPECT_FALSE(object->start_finish);
  EXPECT_EQ(object->coaching, R"({"delta_reference":"best"})");

  // Elements are matched by field order: null leaves the position unset, whole numbers are read as
  // doubles, and the missing fourth element leaves coaching unset.
  const auto positional = parse_timing_config(
      R"([[[8.0,50.0],[8.1,50.0],[8.1,50.1]],null,{"latitude":50,"longitude":8}])");
  ASSERT_TRUE(positional);
  EXPECT_FALSE(positional->start_finish_position);
  EXPECT_EQ(positional->start_finish, (Finish{50, 8}));
  EXPECT_FALSE(positional->coaching);
  // A null coaching counts as absent. The empty coordinate list parses too, since the minimum of
  // three is checked when the route is built.
  EXPECT_FALSE(parse_timing_config(R"({"coordinates":[],"coaching":null})")->coaching);
}

// Malformed input of different kinds must give one text; only oversize input has its own.
TEST(TimingConfigTest, RefusesWithItsTwoTexts) {
  auto text_of = [](std::string_view json) {
    const auto r = parse_timing_config(json);
    return r ? std::string("ok") : r.error().to_string();
  };
  const std::string invalid = "Parse error: Invalid file format: Invalid timing configuration";
  EXPECT_EQ(text_of(R"({"coordinates":[[8.0,50.0,1.0]]})"), invalid);  // three numbers
  EXPECT_EQ(text_of(R"({"coordinates":[[8.0]]})"), invalid);
  EXPECT_EQ(text_of(R"({"start_finish_position":0.5})"), invalid);  // coordinates missing
  EXPECT_EQ(text_of(R"([[[8.0,50.0]]])"), invalid);  // positional needs three elements
  EXPECT_EQ(text_of("{"), invalid);
  // One byte over the limit. Blanks alone are no valid JSON either, so the text also shows that
  // the size is checked first.
  EXPECT_EQ(text_of(std::string(524289, ' ')),
            "Parse error: Invalid file format: Timing configuration is too large");
}

}  // namespace
}  // namespace telemetry
