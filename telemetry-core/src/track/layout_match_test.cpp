#include "telemetry/track/layout_match_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "telemetry/json/json.h"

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

// A circle of radius r metres around (50, 8), moved east by dx, n points.
std::vector<std::pair<double, double>> circle(double r, double dx = 0.0, int n = 400) {
  const LocalProjection frame = LocalProjection::at(50.0, 8.0);
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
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
  EXPECT_EQ(best(280, 262), std::nullopt);  // neither is close, however much better
  // No default among the close fits: the closest one.
  const std::vector<LayoutCandidate> no_default = {
      {"d", circle(280), true}, {"a", circle(215), false}, {"b", circle(205), false}};
  EXPECT_EQ(match_layout(laps, no_default).best_fit, std::optional<std::string>("b"));
}

TEST(LayoutMatch, OnlyAPlausibleShiftThatHelpsIsKept) {
  // The laps run `shift` metres east of the stored circle.
  struct Case {
    double shift;
    bool kept;
  } cases[] = {{0.4, false}, {0.6, true}, {29, true}, {31, false}};
  for (const Case& c : cases) {
    const std::vector<MatchLap> laps = {{circle(200, c.shift), 1, true}};
    const std::vector<LayoutCandidate> candidates = {{"a", circle(200), true}};
    const LayoutFit fit = match_layout(laps, candidates).fits[0];
    ASSERT_EQ(fit.offset.has_value(), c.kept) << c.shift;
    ASSERT_TRUE(fit.mean_distance_m);
    // Unshifted, a circle moved by s lies on average 2 s / pi from the other.
    EXPECT_NEAR(*fit.mean_distance_m, c.kept ? 0.0 : 2 * c.shift / M_PI, 0.05) << c.shift;
    if (c.kept) {
      EXPECT_NEAR(fit.offset->distance_m, c.shift, 0.05);
    }
  }
  // The reference lap (the one with the most points) lies on the line while
  // two others lie 3 m off: their shift would move it away, so it is dropped.
  const std::vector<MatchLap> laps = {{circle(200, 3, 300), 1, true},
                                      {circle(200, 0, 400), 2, true},
                                      {circle(200, 3, 300), 3, true}};
  const std::vector<LayoutCandidate> candidates = {{"a", circle(200), true}};
  const LayoutFit fit = match_layout(laps, candidates).fits[0];
  EXPECT_FALSE(fit.offset);
  EXPECT_LT(*fit.mean_distance_m, 0.05);
}

TEST(LayoutMatch, TheReferenceLapIsTheLongestQualifyingLap) {
  // Concentric laps give no shift, so the mean is the reference lap's radius
  // difference: lap 1 (the earlier of two equally long qualifying laps), not
  // the longer lap without a number nor the longer invalid one.
  const std::vector<MatchLap> laps = {{circle(230, 0, 400), 0, true},
                                      {circle(240, 0, 400), 4, false},
                                      {circle(200, 0, 300), 1, true},
                                      {circle(215, 0, 300), 2, true}};
  const std::vector<LayoutCandidate> candidates = {{"a", circle(200), true}};
  const LayoutFit fit = match_layout(laps, candidates).fits[0];
  EXPECT_FALSE(fit.offset);
  ASSERT_TRUE(fit.mean_distance_m);
  EXPECT_LT(*fit.mean_distance_m, 0.05);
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
  // The rectangle straddles the meridian: its first point lies east of it
  // (179.999) and its eastern half west of it (-179.99...). The session
  // starts on either side.
  const auto line = rectangle(10, 179.999, 0);
  auto west_start = line;
  std::rotate(west_start.begin(), west_start.begin() + 60, west_start.end());
  ASSERT_LT(west_start[0].second, 0.0);
  for (const auto& session : {line, west_start}) {
    const std::vector<MatchLap> laps = {{session, 1, true}};
    const std::vector<LayoutCandidate> c = {{"a", line, true}};
    const LayoutMatch m = match_layout(laps, c);
    ASSERT_TRUE(m.fits[0].mean_distance_m);
    EXPECT_LT(*m.fits[0].mean_distance_m, 0.01) << session[0].second;
  }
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
