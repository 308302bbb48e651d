#include "geo/layout_match.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/json.h"

namespace telemetry {
namespace {

// A 400 x 200 m rectangle every 5 m, as (lat, lon) around (lat0, lon0), moved
// east by `dx` metres and stretched by `sx` along x.
std::vector<std::pair<double, double>> rectangle(double lat0, double lon0, double dx,
                                                 double sx = 1.0) {
  const LocalProjection frame = LocalProjection::at(lat0, lon0);
  std::vector<std::pair<double, double>> out;
  const PlanePoint corners[] = {{0, 0}, {400, 0}, {400, 200}, {0, 200}, {0, 0}};
  for (int c = 0; c < 4; ++c) {
    const PlanePoint a = corners[c], b = corners[c + 1];
    const int steps = static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / 5);
    for (int i = 0; i < steps; ++i) {
      const PlanePoint p{(a.x + (b.x - a.x) * i / steps) * sx + dx, a.y + (b.y - a.y) * i / steps};
      const auto [lat, lon] = frame.unproject(p);
      out.emplace_back(lat, std::remainder(lon, 360.0));
    }
  }
  return out;
}

// A circle of radius r metres around (50, 8), moved east by dx, 400 points.
std::vector<std::pair<double, double>> circle(double r, double dx = 0.0) {
  const LocalProjection frame = LocalProjection::at(50.0, 8.0);
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < 400; ++i) {
    const double a = 2 * M_PI * i / 400;
    const auto [lat, lon] = frame.unproject({dx + r * std::cos(a), r * std::sin(a)});
    out.emplace_back(lat, lon);
  }
  return out;
}

TEST(LayoutMatch, NamesTheLayoutThatFitsClearlyBetterThanTheDefault) {
  // The laps run on a circle of 200 m shifted 3 m east of the stored lines.
  const std::vector<MatchLap> laps = {{circle(200, 3), 1, true}, {circle(200, 3), 2, true}};
  struct Case {
    double default_radius;
    std::optional<bool> other_flag;
    std::optional<std::string> best;
  } cases[] = {
      {200, false, std::nullopt},         // the default itself fits best
      {240, false, "other"},              // the default lies 40 m off
      {240, std::nullopt, std::nullopt},  // a layout without the flag is never named
  };
  for (const Case& c : cases) {
    const std::vector<LayoutCandidate> candidates = {{"default", circle(c.default_radius), true},
                                                     {"other", circle(200), c.other_flag}};
    const LayoutMatch m = match_layout(laps, candidates);
    ASSERT_EQ(m.fits.size(), 2u);
    EXPECT_EQ(m.best_fit, c.best) << c.default_radius;
    ASSERT_TRUE(m.fits[1].offset);  // the 3 m shift is found and helps
    EXPECT_NEAR(m.fits[1].offset->distance_m, 3.0, 0.1);
    EXPECT_LT(*m.fits[1].mean_distance_m, 0.1);
  }
}

TEST(LayoutMatch, MarginAroundTheDefaultAndCloseFitLimit) {
  // Invalid laps offer no offset, so each mean is the radius difference.
  const std::vector<MatchLap> laps = {{circle(200), 1, false}};
  auto best = [&](double default_radius, double other_radius) {
    const std::vector<LayoutCandidate> c = {{"d", circle(default_radius), true},
                                            {"o", circle(other_radius), false}};
    return match_layout(laps, c).best_fit;
  };
  EXPECT_EQ(best(190.1, 200), std::nullopt);  // under 10 m better: the default stays
  EXPECT_EQ(best(189.4, 200), std::optional<std::string>("o"));
  EXPECT_EQ(best(260.2, 260.1), std::nullopt);  // above 60 m: not close
  EXPECT_EQ(best(270, 259), std::optional<std::string>("o"));
}

TEST(LayoutMatch, DegenerateInputs) {
  EXPECT_EQ(match_layout({}, {}), (LayoutMatch{}));
  const std::vector<MatchLap> laps = {{{{0.0, 0.0}, {91.0, 8.0}, {50.0, 181.0}}, 1, true}};
  const std::vector<LayoutCandidate> c = {{"a", rectangle(50, 8, 0), true},
                                          {"b", {{50.0, 8.0}}, false}};
  const LayoutMatch m = match_layout(laps, c);
  ASSERT_EQ(m.fits.size(), 2u);
  EXPECT_FALSE(m.fits[0].mean_distance_m);  // no kept point at all
  EXPECT_FALSE(m.fits[1].offset);
  EXPECT_FALSE(m.best_fit);
  // One candidate: computed, never named.
  const std::vector<MatchLap> good = {{rectangle(50, 8, 0), 1, true}};
  const LayoutMatch one = match_layout(good, std::span(c).first(1));
  EXPECT_TRUE(one.fits[0].mean_distance_m);
  EXPECT_FALSE(one.best_fit);
}

TEST(LayoutMatch, AcrossTheAntimeridian) {
  const std::vector<MatchLap> laps = {{rectangle(10, 179.999, 0), 1, true}};
  const std::vector<LayoutCandidate> c = {{"a", rectangle(10, 179.999, 0), true}};
  const LayoutMatch m = match_layout(laps, c);
  ASSERT_TRUE(m.fits[0].mean_distance_m);
  EXPECT_LT(*m.fits[0].mean_distance_m, 0.01);
}

TEST(LayoutMatch, JsonForms) {
  const auto m = json::from_json_text<LayoutMatch>(R"({"fits":[{"id":"x"}]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (LayoutMatch{{LayoutFit{"x", std::nullopt, std::nullopt}}, std::nullopt}));
  EXPECT_EQ(json::to_json_text(*m),
            R"({"fits":[{"id":"x","offset":null,"mean_distance_m":null}],"best_fit":null})");
  const auto bad = json::from_json_text<LayoutOffset>(
      R"({"delta_lat":1,"delta_lon":2,"distance_m":3,"laps_considered":1})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("laps_used"), std::string::npos);
  EXPECT_FALSE(json::from_json_text<LayoutOffset>("[1,2,3,1.5,1]"));
  EXPECT_FALSE(json::from_json_text<LayoutOffset>("[1,2,3,-1,1]"));
  const LayoutOffset o{0.5, -0.25, 3.0, 2, 3};
  EXPECT_EQ(*json::from_json_text<LayoutOffset>(json::to_json_text(o)), o);
  EXPECT_EQ(*json::from_json_text<LayoutOffset>("[0.5,-0.25,3.0,2,3]"), o);
}

}  // namespace
}  // namespace telemetry
