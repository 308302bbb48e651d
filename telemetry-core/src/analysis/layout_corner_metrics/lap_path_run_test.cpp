#include "analysis/layout_corner_metrics/lap_path_run_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "math/constants.h"

namespace telemetry::layout_metrics {
namespace path_run_test {

constexpr double kLat0 = 47.0, kLon0 = 8.0;
constexpr double kRadius = 100.0;
const double kRound = 2.0 * M_PI * kRadius;

double lat_at(double north) { return kLat0 + north / kMetresPerDegree; }
double lon_at(double east) {
  return kLon0 + east / (kMetresPerDegree * std::cos(kLat0 * M_PI / 180.0));
}

// A circle of 100 m radius run anticlockwise from its southern point, one
// point a degree.
std::vector<LayoutCenterlinePoint> circle() {
  std::vector<LayoutCenterlinePoint> line;
  for (int k = 0; k < 360; ++k) {
    const double a = k * M_PI / 180.0;
    line.push_back({lat_at(-kRadius * std::cos(a)), lon_at(kRadius * std::sin(a)), 0.0});
    if (k > 0) {
      const auto& p = line[line.size() - 2];
      const double north = (line.back().lat - p.lat) * kMetresPerDegree;
      const double east = (line.back().lon - p.lon) * kMetresPerDegree * std::cos(kLat0 * M_PI / 180.0);
      line.back().d = p.d + std::hypot(north, east);
    }
  }
  return line;
}

// The circle's length round, its closing step included.
double closed_length(const std::vector<LayoutCenterlinePoint>& line) {
  return line.back().d + std::hypot((line.front().lat - line.back().lat) * kMetresPerDegree,
                                    (line.front().lon - line.back().lon) * kMetresPerDegree *
                                        std::cos(kLat0 * M_PI / 180.0));
}

// Fixes at the given fractions of a round, `off` metres outside the circle.
struct Fixes {
  std::vector<double> lat, lon;
};
Fixes fixes_at(const std::vector<double>& fractions, double off = 0.0) {
  Fixes f;
  for (double x : fractions) {
    const double a = x * 2.0 * M_PI, r = kRadius + off;
    f.lat.push_back(lat_at(-r * std::cos(a)));
    f.lon.push_back(lon_at(r * std::sin(a)));
  }
  return f;
}

TEST(LapPathRun, UnwrapsFromTheLineInTheLapsDirection) {
  const auto line = circle();
  const double length = closed_length(line);
  const CenterlineIndex index(line, length);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> fractions;
    double line;
    bool reversed;
    std::vector<double> along;  // expected, one per fix kept
  } cases[] = {
      {"a lap from just before the line to just past it a round later",
       {0.98, 0.1, 0.4, 0.7, 0.99, 0.02}, 0.0, false, {-0.02, 0.1, 0.4, 0.7, 0.99, 1.02}},
      {"the line elsewhere", {0.3, 0.5, 0.9, 0.2, 0.29}, 0.3, false, {0.0, 0.2, 0.6, 0.9, 0.99}},
      {"against the fractions", {0.02, 0.9, 0.5, 0.1, 0.01}, 0.0, true,
       {-0.02, 0.1, 0.5, 0.9, 0.99}},
      {"a fix on the line", {0.0, 0.5}, 0.0, false, {0.0, 0.5}},
      {"one fix", {0.25}, 0.0, false, {0.25}},
      {"two rounds", {0.1, 0.4, 0.7, 0.0, 0.3, 0.6, 0.9, 0.1}, 0.0, false,
       {0.1, 0.4, 0.7, 1.0, 1.3, 1.6, 1.9, 2.1}},
  };
  for (const Case& c : cases) {
    const Fixes f = fixes_at(c.fractions, 3.0);
    const PathRun run = run_along_path(f.lat, f.lon, index, c.line);
    EXPECT_EQ(run.reversed, c.reversed) << c.what;
    ASSERT_EQ(run.points.size(), c.along.size()) << c.what;
    for (std::size_t k = 0; k < c.along.size(); ++k) {
      EXPECT_NEAR(run.points[k].along, c.along[k], 1e-3) << c.what << " " << k;
      EXPECT_NEAR(run.points[k].off_m, 3.0, 0.05) << c.what << " " << k;
    }
  }
  // Fixes without a position, or too far from the path, are passed over.
  Fixes f = fixes_at({0.1, 0.2, 0.3});
  f.lat[1] = nan;
  const Fixes far = fixes_at({0.4}, 30.0);
  f.lat.push_back(far.lat[0]);
  f.lon.push_back(far.lon[0]);
  const PathRun run = run_along_path(f.lat, f.lon, index, 0.0);
  ASSERT_EQ(run.points.size(), 2u);
  EXPECT_EQ(run.points[0].fix, 0u);
  EXPECT_EQ(run.points[1].fix, 2u);
  EXPECT_TRUE(run_along_path({}, {}, index, 0.0).points.empty());
}

TEST(LapPathRun, FirstPassingReadsBetweenTheFixesEitherSide) {
  std::vector<PathRunPoint> points;
  for (double a : {-0.02, 0.1, 0.1, 0.3, 0.25, 0.6, 1.01}) points.push_back({0, a, 0.0});
  const PathRun run = run_of_points(std::move(points));
  struct Case {
    double along;
    bool found;
    std::size_t lo, hi;
    double share;
  } cases[] = {
      {-0.03, false, 0, 0, 0.0},  // before the first fix
      {-0.02, true, 0, 0, 0.0},   // on the first fix
      {0.0, true, 0, 1, 0.02 / 0.12},
      {0.1, true, 1, 1, 0.0},     // on a fix: the first of two equal ones
      {0.28, true, 2, 3, 0.9},    // the step back after it does not pass again
      {0.3, true, 3, 3, 0.0},
      {0.31, true, 4, 5, 0.06 / 0.35},
      {1.01, true, 6, 6, 0.0},    // the last fix
      {1.02, false, 0, 0, 0.0},   // past it
  };
  for (const Case& c : cases) {
    const auto p = first_passing(run, c.along);
    ASSERT_EQ(p.has_value(), c.found) << c.along;
    if (!p) continue;
    EXPECT_EQ(p->lo, c.lo) << c.along;
    EXPECT_EQ(p->hi, c.hi) << c.along;
    EXPECT_NEAR(p->share, c.share, 1e-12) << c.along;
  }
  EXPECT_FALSE(first_passing(run, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(first_passing(PathRun{}, 0.0));
}

// The offset of a lap's fixes from the path: fixes round the circle moved
// by a constant offset give it back; a lap whose own line lies 3 m wide
// over a sixth of the round moves the fit far less than its line; fixes
// near no part of the path, or too few, give none.
TEST(LapPathRun, FitsTheConstantOffsetOfALapsFixes) {
  const auto line = circle();
  const double length = closed_length(line);
  const CenterlineIndex index(line, length);
  std::vector<double> fractions;
  for (int k = 0; k < 400; ++k) fractions.push_back(k / 400.0);
  struct Case {
    const char* what;
    double east, north;  // the offset
    double wide_m;       // the lap's line this far outside over [0.3, 0.47) of the round
    double within;       // m
  } cases[] = {
      {"no offset", 0.0, 0.0, 0.0, 0.001},
      {"3 m east, 4 m north", 3.0, 4.0, 0.0, 0.01},
      {"2 m west, 1 m south", -2.0, -1.0, 0.0, 0.01},
      {"3 m wide over a sixth of the round", 0.0, 0.0, 3.0, 0.25},
      {"and 3 m east, 4 m north", 3.0, 4.0, 3.0, 0.25},
  };
  for (const Case& c : cases) {
    Fixes f;
    for (double x : fractions) {
      const Fixes one = fixes_at({x}, x >= 0.3 && x < 0.47 ? c.wide_m : 0.0);
      f.lat.push_back(lat_at((one.lat[0] - kLat0) * kMetresPerDegree + c.north));
      f.lon.push_back(lon_at((one.lon[0] - kLon0) * kMetresPerDegree *
                                 std::cos(kLat0 * M_PI / 180.0) +
                             c.east));
    }
    const PathShift shift = fit_path_shift(f.lat, f.lon, line, index, length);
    EXPECT_NEAR(shift.east, c.east, c.within) << c.what;
    EXPECT_NEAR(shift.north, c.north, c.within) << c.what;
  }
  const Fixes far = fixes_at({0.1, 0.4, 0.7}, 30.0);
  EXPECT_EQ(fit_path_shift(far.lat, far.lon, line, index, length).east, 0.0);
  const Fixes two = fixes_at({0.1, 0.4}, 2.0);
  EXPECT_EQ(fit_path_shift(two.lat, two.lon, line, index, length).north, 0.0);
}

// Once round in order, or why not, with the figure: on a 1000 m path whose
// line lies at 250 m, from the line's reach (a tenth of the path) at either
// end, over it, a gap, a step back and too many rounds.
TEST(LapPathRun, DrivesThePathOnceRoundOrSaysWhy) {
  const auto run = [](std::vector<double> along) {
    std::vector<PathRunPoint> points;
    for (std::size_t k = 0; k < along.size(); ++k) points.push_back({k, along[k], 0.0});
    return run_of_points(std::move(points));
  };
  // From `from` to `to` in steps of about 0.07.
  const auto span = [](double from, double to) {
    const int n = static_cast<int>(std::ceil((to - from) / 0.07));
    std::vector<double> out;
    for (int k = 0; k <= n; ++k) out.push_back(from + (to - from) * k / n);
    return out;
  };
  const auto joined = [](std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<double> lap_m = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
  const struct {
    const char* what;
    std::vector<double> along;
    std::optional<std::string> why;
  } cases[] = {
      {"from the line to the line", span(0.0, 1.0), std::nullopt},
      {"from a tenth past the line", span(0.1, 1.05), std::nullopt},
      {"to a tenth short of it", span(0.0, 0.9), std::nullopt},
      {"from 0.15 past the line", span(0.15, 1.05),
       "its positions leave 150 m of the path from 250 m along it without a fix within 25 m "
       "(100 m at most)"},
      {"to 0.15 short of it", span(-0.05, 0.85),
       "its positions leave 150 m of the path from 100 m along it without a fix within 25 m "
       "(100 m at most)"},
      {"a gap of 0.09", joined(span(0.0, 0.4), span(0.49, 1.0)),
       "its positions leave 90 m of the path from 650 m along it without a fix within 25 m "
       "(80 m at most)"},
      {"a step back of 0.03", joined({0.0, 0.07, 0.14}, span(0.11, 1.0)),
       "its positions run back 30 m along the path at 300 m into the lap (20 m at most)"},
      {"1.2 rounds", span(0.0, 1.2),
       "its positions run 1.20 rounds of the path, not one"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(once_round_refusal(run(c.along), 1000.0, 0.25, lap_m, "the path"), c.why) << c.what;
}

// Whether a lap runs the path the other way round, read from fixes at
// fractions of the circle: told by its steps of up to a quarter of the path
// when those against its fractions outrun those along them by more than a
// tenth of it, whichever way the run leans (a step over a dropout of more
// than half the path leans the other way).
TEST(LapPathRun, TellsALapRunningThePathTheOtherWayRound) {
  const auto line = circle();
  const double length = closed_length(line);
  const CenterlineIndex index(line, length);
  std::vector<double> round;
  for (int k = 0; k <= 20; ++k) round.push_back(0.99 - 0.049 * k);
  std::vector<double> round_along(round.rbegin(), round.rend());
  const std::string other_way = "it runs the circle the other way round";
  const struct {
    const char* what;
    std::vector<double> fractions;
    bool told;
  } cases[] = {
      {"once round against the fractions", round, true},
      {"once round along them", round_along, false},
      {"0.11 against them", {0.5, 0.45, 0.39}, true},
      {"0.09 against them", {0.5, 0.45, 0.41}, false},
      {"there and back", {0.1, 0.2, 0.3, 0.4, 0.3, 0.2, 0.1}, false},
      {"parked, its fixes jittering", {0.5, 0.502, 0.499, 0.503, 0.497, 0.5}, false},
      {"against them over a dropout of 0.55", {0.9, 0.8, 0.7, 0.15, 0.1, 0.05}, true},
      {"along them over a dropout of 0.55", {0.05, 0.1, 0.15, 0.7, 0.8, 0.9}, false},
      {"against them in steps of 0.24", {0.96, 0.72, 0.48, 0.24}, true},
      {"against them in steps of 0.26", {0.96, 0.7, 0.44, 0.18}, false},
      {"against them with a fix thrown 0.4 along", {0.9, 0.8, 0.4, 0.7, 0.6}, true},
  };
  for (const auto& c : cases) {
    const Fixes f = fixes_at(c.fractions, 3.0);
    const PathRun run = run_along_path(f.lat, f.lon, index, 0.0);
    EXPECT_EQ(direction_refusal(run, "the circle"),
              c.told ? std::optional<std::string>(other_way) : std::nullopt)
        << c.what;
  }
  EXPECT_EQ(direction_refusal(PathRun{}, "the circle"), std::nullopt);
}

}  // namespace path_run_test
}  // namespace telemetry::layout_metrics
