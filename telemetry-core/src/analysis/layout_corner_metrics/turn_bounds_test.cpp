#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/constants.h"
#include "analysis/layout_corner_metrics/lap_coverage_internal.h"
#include "analysis/layout_corner_metrics/lap_path_run_internal.h"
#include "telemetry/analysis/layout_corner_metrics/lap_coverage.h"
#include "telemetry/json/json.h"

namespace telemetry::layout_metrics {
namespace {

// A circular layout of radius 318.31 m (2000 m round) around (47, 8), run
// counter-clockwise from its east point, as 200 centreline points.
constexpr double kRadius = 2000.0 / (2 * M_PI);
// (Centred on longitude `lon0`, 8 unless given.)
std::pair<double, double> circle_at(double s, double r = kRadius, double lon0 = 8.0) {
  const double a = s / kRadius;
  const double lat = 47.0 + r * std::sin(a) / kMetresPerDegree;
  const double lon = lon0 + r * std::cos(a) / (kMetresPerDegree * std::cos(47.0 * M_PI / 180));
  return {lat, lon};
}

// (Its longitudes brought within ±180.)
std::string resolved_layout(double sf, const std::string& turns, double lon0 = 8.0) {
  std::string line;
  for (int i = 0; i < 200; ++i) {
    auto [lat, lon] = circle_at(10.0 * i, kRadius, lon0);
    if (lon > 180.0) lon -= 360.0;
    line += (i ? "," : "") + std::string(R"({"lat":)") + std::to_string(lat) + R"(,"lon":)" +
            std::to_string(lon) + R"(,"d":)" + std::to_string(10.0 * i) + "}";
  }
  return R"({"referenceLayout":{"lengthMeters":2000,"centerline":[)" + line +
         R"(]},"startFinishPosition":)" + std::to_string(sf) + R"(,"turns":)" + turns + "}";
}

// A lap starting `start` metres along the layout and running `run_m` of it
// (all 2000 m by default), a fix every `spacing_m` (lap distance d from 0),
// optionally driven the other way; fix `moved_fix` lies `moved_back_m` further
// back along the layout than its d says; the lap distance runs `stretch` times
// the layout's between 300 and 600 m; its fixes lie `aside_m` outside the
// layout's line.
std::string lap_json(double number, double start, bool reversed = false, double length = 2000,
                     double spacing_m = 5.0, int moved_fix = -1, double moved_back_m = 0.0,
                     double stretch = 1.0, double run_m = 2000.0, double aside_m = 0.0,
                     double lon0 = 8.0) {
  std::string pts;
  const int last = static_cast<int>(std::lround(run_m / spacing_m));
  for (int i = 0; i <= last; ++i) {
    const double d = spacing_m * i;
    const double s = (reversed ? start - d : start + d) - (i == moved_fix ? moved_back_m : 0.0);
    const double lap_d = d + (stretch - 1.0) * std::clamp(d - 300.0, 0.0, 300.0);
    const auto [lat, lon] = circle_at(s, kRadius + aside_m, lon0);
    pts += (i ? "," : "") + std::string(R"({"t":)") + std::to_string(100.0 * i) + R"(,"d":)" +
           std::to_string(lap_d) + R"(,"lat":)" + std::to_string(lat) + R"(,"lon":)" +
           std::to_string(lon) + "}";
  }
  return R"({"lapNumber":)" + std::to_string(number) + R"(,"trackLengthMeters":)" +
         std::to_string(length) + R"(,"points":[)" + pts + "]}";
}

const std::string kTurns =
    R"([{"ref":1,"label":" First ","position":0.3,"distance":600,"startPosition":0.28,"startDistance":560,"endPosition":0.32,"endDistance":640},)"
    R"({"ref":2,"label":"   ","position":0.7,"distance":1400,"startPosition":0.68,"startDistance":1360,"endPosition":0.72,"endDistance":1440}])";

json::Value run(const std::string& request) {
  const auto out = layout_turn_bounds_json(request);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  auto v = json::parse(out ? *out : "null");
  return v ? *v : json::Value();
}

TEST(LayoutTurnBounds, AlignsLapsAndPlacesTurns) {
  // Start/finish at 0.25 of the layout (500 m); lap 1 starts 20 m before
  // it, lap 2 300 m before it, lap 3 runs the layout the other way from it.
  const std::string req = R"({"laps":[)" + lap_json(1, 480) + "," + lap_json(2, 200) + "," +
                          lap_json(3, 500, true) + R"(],"resolvedLayout":)" +
                          resolved_layout(0.25, kTurns) +
                          R"(,"representativeLengthMeters":2000,"refLap":2})";
  const json::Value v = run(req);
  const json::Value* by_lap = v.find("alignments")->find("byLap");
  ASSERT_TRUE(by_lap);
  const json::Value* a1 = by_lap->find("1");
  const json::Value* a2 = by_lap->find("2");
  const json::Value* a3 = by_lap->find("3");
  ASSERT_TRUE(a1 && a2 && a3);
  EXPECT_EQ(a1->find("source")->as_string(), "layout-sf");
  EXPECT_NEAR(a1->find("offsetM")->as_number().as_f64(), 20.0, 1.0);
  EXPECT_NEAR(a2->find("offsetM")->as_number().as_f64(), 300.0, 1.0);
  EXPECT_FALSE(a2->find("reversed")->as_bool());
  EXPECT_TRUE(a3->find("reversed")->as_bool());
  EXPECT_NEAR(a1->find("confidence")->as_number().as_f64(), 1.0, 0.01);
  EXPECT_EQ(a1->find("coversLayout"), nullptr);           // written only when false
  EXPECT_EQ(a1->find("anchors")->as_array().size(), 4u);  // 2000 m: gates 400 m apart
  EXPECT_EQ(*v.find("alignments")->find("representative"), *a2);
  EXPECT_TRUE(v.find("layout")->is_null());
  const json::Array& turns = v.find("turns")->as_array();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].find("label")->as_string(), "First");
  EXPECT_TRUE(turns[1].find("label")->is_null());
  EXPECT_EQ(turns[0].find("id")->as_number().as_f64(), 1.0);
  // Turn 1 peaks 600 m along the layout: 120 m into lap 1, 400 m into lap 2,
  // and 1900 m into the reversed lap 3.
  const json::Array& laps = turns[0].find("laps")->as_array();
  EXPECT_NEAR(laps[0].find("apexDistance")->as_number().as_f64(), 120.0, 2.0);
  EXPECT_NEAR(laps[1].find("apexDistance")->as_number().as_f64(), 400.0, 2.0);
  EXPECT_NEAR(laps[2].find("apexDistance")->as_number().as_f64(), 1900.0, 2.0);
  EXPECT_NEAR(laps[2].find("startDistance")->as_number().as_f64(), 1860.0, 2.0);
}

// The alignment of a lap round a circular layout `length` metres round
// (start/finish at a quarter of it, no turns): the lap starts `before_m`
// before the line and runs `run_m` (once round by default), `aside_m`
// outside the layout's line, forwards or the other way.
json::Value circle_alignment(double length, double aside_m, bool reversed = false,
                             double run_m = 0.0, double before_m = 20.0, double d_step = 5.0) {
  const double r = length / (2 * M_PI);
  const auto at = [&](double s, double radius) {
    const double a = s / r;
    return std::pair{47.0 + radius * std::sin(a) / kMetresPerDegree,
                     8.0 + radius * std::cos(a) / (kMetresPerDegree * std::cos(47.0 * M_PI / 180))};
  };
  std::string line, pts;
  for (int i = 0; i < 200; ++i) {
    const double s = length * i / 200.0;
    const auto [lat, lon] = at(s, r);
    line += (i ? "," : "") + std::string(R"({"lat":)") + std::to_string(lat) + R"(,"lon":)" +
            std::to_string(lon) + R"(,"d":)" + std::to_string(s) + "}";
  }
  const int fixes = static_cast<int>((run_m > 0.0 ? run_m : length) / 5.0);
  for (int i = 0; i <= fixes; ++i) {
    const double s = reversed ? length / 4 + before_m - 5.0 * i : length / 4 - before_m + 5.0 * i;
    const auto [lat, lon] = at(s, r + aside_m);
    pts += (i ? "," : "") + std::string(R"({"t":)") + std::to_string(100 * i) + R"(,"d":)" +
           std::to_string(d_step * i) + R"(,"lat":)" + std::to_string(lat) + R"(,"lon":)" +
           std::to_string(lon) + "}";
  }
  const json::Value v =
      run(R"({"laps":[{"lapNumber":1,"points":[)" + pts +
          R"(]}],"resolvedLayout":{"referenceLayout":{"lengthMeters":)" + std::to_string(length) +
          R"(,"centerline":[)" + line + R"(]},"startFinishPosition":0.25,"turns":[]}})");
  return *v.find("alignments")->find("byLap")->find("1");
}

std::size_t anchor_count(double length, double aside_m, double d_step) {
  const json::Value a = circle_alignment(length, aside_m, false, 0.0, 20.0, d_step);
  EXPECT_EQ(a.find("source")->as_string(), "layout-sf") << length << " " << aside_m;
  const json::Value* anchors = a.find("anchors");
  return anchors ? anchors->as_array().size() : 0;
}

TEST(LayoutTurnBounds, AnchorGatesEvery500MOfTheLayoutUpTo100KmWithin25MOfItsLine) {
  struct Case {
    double length, aside_m;
    std::size_t anchors;
    double d_step = 5.0;  // the lap distance from one fix to the next
  };
  // At most 200 gates: a layout of 100 km has them all, a longer one none. A
  // lap whose distances stay at 0 has no distance to anchor.
  const Case cases[] = {
      {500, 0, 0},   {600, 0, 1},       {1200, 0, 2},    {2000, 0, 4},      {2000, 20, 4},
      {2000, 30, 0}, {100'250, 0, 200}, {100'750, 0, 0}, {2000, 0, 0, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(anchor_count(c.length, c.aside_m, c.d_step), c.anchors)
        << c.length << " m, " << c.aside_m << ", " << c.d_step;
}

// A lap whose every fix lies over 25 m from the layout's line has no
// sampled direction: its nearest fix must lie within 60 m of the
// start/finish, and a fix 50 m or more ahead of it on the lap says which way
// it runs (none: forwards).
TEST(LayoutTurnBounds, AlignmentFromTheNearestFixAndAFixAhead) {
  struct Case {
    const char* name;
    double aside_m;
    bool reversed;
    double run_m;
    std::string source;
    bool found_reversed;
    double length = 2000.0;
    double before_m = -1.0;  // negative: 20 m, or 0 for a short run
  };
  const Case cases[] = {
      {"59.5 m aside", 59.5, false, 0.0, "layout-sf", false},
      {"60.5 m aside", 60.5, false, 0.0, "logger-sf", false},
      {"the other way", 30.0, true, 0.0, "layout-sf", true},
      // (The lap's last fix, a lap length on, counts as its start.)
      {"the other way from the line, a fix 45 m on", 30.0, true, 50.0, "layout-sf", false},
      // Its whole lap but the fix nearest the line is walked, once: the
      // walk does not wrap round onto that fix again.
      {"the other way round a 170 m circle from 30 m before the line", 30.0, true, 0.0,
       "layout-sf", true, 170.0, 30.0},
      // 200 m on round a 1445 m circle each way turns 50 degrees: the two
      // ways lie 130 degrees apart, more than 120.
      {"the other way round a 1445 m circle", 30.0, true, 0.0, "layout-sf", true, 1445.0},
      // Two fixes 5 m apart within 25 m of the line already say which way
      // the lap runs; no fix lies 50 m on to ask.
      {"the other way from the line, two fixes 20 m aside", 20.0, true, 5.0, "layout-sf", true},
  };
  for (const Case& c : cases) {
    const double before = c.before_m >= 0.0 ? c.before_m : c.run_m > 0.0 ? 0.0 : 20.0;
    const json::Value a = circle_alignment(c.length, c.aside_m, c.reversed, c.run_m, before);
    EXPECT_EQ(a.find("source")->as_string(), c.source) << c.name;
    EXPECT_EQ(a.find("reversed")->as_bool(), c.found_reversed) << c.name;
    // A layout without turns has nothing a lap could fail to cover.
    EXPECT_EQ(a.find("coversLayout"), nullptr) << c.name;
  }
}

// Whether lap 1 of the request covers the layout (start/finish at 0.25 of it):
// the answer writes `coversLayout` only when it does not.
bool lap_covers_layout(const std::string& lap, double sf = 0.25,
                       const std::string& turns = kTurns) {
  const json::Value v =
      run(R"({"laps":[)" + lap + R"(],"resolvedLayout":)" + resolved_layout(sf, turns) +
          R"(,"representativeLengthMeters":2000})");
  return v.find("alignments")->find("byLap")->find("1")->find("coversLayout") == nullptr;
}

TEST(LayoutTurnBounds, CoverageNeedsALapLengthWithinTenPercentOfTheLayouts) {
  struct Case {
    double length;
    bool covered;
  };
  // Without a positive length of its own, the lap's distances give it.
  for (const Case c :
       {Case{1500, false}, Case{1800, true}, Case{1790, false}, Case{2200, true}, Case{2210, false},
        Case{0, true}, Case{0.3, false}})
    EXPECT_EQ(lap_covers_layout(lap_json(1, 500, false, c.length)), c.covered) << c.length;
}

// A lap must come within 60 m of the layout's line, wherever the line is
// (also at 0), and every turn must lie within the layout.
TEST(LayoutTurnBounds, CoverageNeedsTheLineAndTurnsWithinTheLayout) {
  const std::string across_the_end =
      R"([{"ref":1,"position":0.99,"distance":1980,"startPosition":0.98,"startDistance":1960,)"
      R"("endPosition":1.01,"endDistance":2020}])";
  const std::string across_the_line =
      R"([{"ref":1,"position":0.25,"distance":500,"startPosition":0.24,"startDistance":480,)"
      R"("endPosition":0.26,"endDistance":520}])";
  struct Case {
    const char* name;
    std::string lap;
    double sf;
    std::string turns;
    bool covered;
  };
  const Case cases[] = {
      {"once round from 20 m before a line at 0", lap_json(1, 1980), 0.0, kTurns, true},
      {"92 % round, 80 m short of a line at 0 at each end",
       lap_json(1, 80, false, 1840, 5.0, -1, 0.0, 1.0, 1840.0), 0.0, kTurns, false},
      {"once round, its line at 1 (where 0 is)", lap_json(1, 1980), 1.0, kTurns, true},
      {"92 % round, 80 m short of a line half-way round at each end",
       lap_json(1, 1080, false, 1840, 5.0, -1, 0.0, 1.0, 1840.0), 0.5, kTurns, false},
      {"a turn ending at 1.01 of the layout", lap_json(1, 480), 0.25, across_the_end, false},
      // Every fix is projected onto the line from within 25 m.
      {"once round 20 m outside the line",
       lap_json(1, 480, false, 2000, 5.0, -1, 0.0, 1.0, 2000.0, 20.0), 0.25, kTurns, true},
      {"once round 30 m outside the line",
       lap_json(1, 480, false, 2000, 5.0, -1, 0.0, 1.0, 2000.0, 30.0), 0.25, kTurns, false},
      // At the reach: within it (the lap's fixes up to 24.94 m from the
      // chords of the layout's line), and just beyond it.
      {"once round 24.9 m outside the line",
       lap_json(1, 480, false, 2000, 5.0, -1, 0.0, 1.0, 2000.0, 24.9), 0.25, kTurns, true},
      {"once round 25.2 m outside the line",
       lap_json(1, 480, false, 2000, 5.0, -1, 0.0, 1.0, 2000.0, 25.2), 0.25, kTurns, false},
      // At the line: a lap from exactly on it, and a turn across it.
      {"once round from exactly the line", lap_json(1, 500), 0.25, kTurns, true},
      {"a turn across the line", lap_json(1, 480), 0.25, across_the_line, true},
      {"a turn across the line, the lap from exactly on it", lap_json(1, 500), 0.25,
       across_the_line, true},
      // Ten fixes over 45 m, said to be a whole lap: 0.02 of a round.
      {"45 m said to be a lap", lap_json(1, 480, false, 2000, 5.0, -1, 0.0, 1.0, 45.0), 0.25,
       kTurns, false},
      // 0.9 of a round, the turns on it, is once round; 0.88 is not.
      {"0.9 round", lap_json(1, 500, false, 2000, 5.0, -1, 0.0, 1.0, 1800.0), 0.25, kTurns, true},
      {"0.88 round", lap_json(1, 500, false, 2000, 5.0, -1, 0.0, 1.0, 1760.0), 0.25, kTurns, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lap_covers_layout(c.lap, c.sf, c.turns), c.covered) << c.name;
}

// A lap drives the layout by its positions: how its own distances run
// between two of its fixes (a shorter line through a hairpin, a longer one)
// is its own, and no stretch of it is held to the layout's metres.
TEST(LayoutTurnBounds, CoverageReadsWhereTheLapDrivesNotHowItsDistanceRuns) {
  // Between the turns the lap distance runs `stretch` times the layout's.
  struct Case {
    double stretch;
    bool covered;
  };
  for (const Case c : {Case{1.15, true}, Case{1.3, true}, Case{0.85, true}, Case{0.7, true}}) {
    EXPECT_EQ(lap_covers_layout(lap_json(1, 500, false, 2000, 5.0, -1, 0.0, c.stretch)), c.covered)
        << c.stretch;
  }
}

TEST(LayoutTurnBounds, CoverageFlattensASmallStepBackAndFailsOnALargerOne) {
  // Fix 38 moved back 36 m along the layout steps back 0.018 of it from the
  // furthest the lap reached, and is passed over; moved back 66 m it steps
  // back 0.033, more than the 0.02 a lap in order may. Every fix is read,
  // however many the lap has, its second too (the first step of its run).
  struct Case {
    double moved_back_m;
    bool covered;
    double spacing_m = 16.0;
    int moved_fix = 38;
  };
  for (const Case c : {Case{0.0, true}, Case{36.0, true}, Case{66.0, false},
                       Case{66.0, false, 8.0}, Case{66.0, false, 16.0, 1}}) {
    const std::string req = R"({"laps":[)" +
                            lap_json(1, 500, false, 2000, c.spacing_m, c.moved_fix, c.moved_back_m) +
                            R"(],"resolvedLayout":)" + resolved_layout(0.25, kTurns) +
                            R"(,"representativeLengthMeters":2000})";
    const json::Value v = run(req);
    const json::Value* covers =
        v.find("alignments")->find("byLap")->find("1")->find("coversLayout");
    if (c.covered) {
      EXPECT_EQ(covers, nullptr) << c.moved_back_m;  // written only when false
    } else {
      ASSERT_NE(covers, nullptr) << c.moved_back_m;
      EXPECT_FALSE(covers->as_bool()) << c.moved_back_m;
    }
  }
}

TEST(LayoutTurnBounds, WithoutLayoutOrLengthAndGivenAlignments) {
  const json::Value none = run(R"({"laps":[{"lapNumber":4,"points":[{"d":0,"lat":47,"lon":8}]}]})");
  EXPECT_EQ(
      json::to_json_text(none),
      R"({"alignments":{"byLap":{"4":{"confidence":0.0,"offsetM":0.0,"reversed":false,"source":"logger-sf"}},)"
      R"("representative":{"confidence":0.0,"offsetM":0.0,"reversed":false,"source":"logger-sf"}},"layout":null,"turns":[]})");
  // No representative length: alignments computed, no turns.
  const json::Value no_len = run(R"({"laps":[)" + lap_json(1, 500) + R"(],"resolvedLayout":)" +
                                 resolved_layout(0.25, kTurns) + "}");
  EXPECT_TRUE(no_len.find("turns")->as_array().empty());
  EXPECT_EQ(no_len.find("alignments")->find("byLap")->find("1")->find("source")->as_string(),
            "layout-sf");
  // A `byLap` that is not an object gives no lap's alignment.
  for (const char* by_lap : {"[{\"offsetM\":1}]", "5", "\"1\"", "null"}) {
    const json::Value odd = run(std::string(R"({"laps":[],"alignments":{"byLap":)") + by_lap +
                                R"(,"representative":{"offsetM":5}}})");
    EXPECT_EQ(json::to_json_text(*odd.find("alignments")->find("byLap")), "{}") << by_lap;
    EXPECT_EQ(odd.find("alignments")->find("representative")->find("offsetM")->as_number().as_f64(),
              5.0)
        << by_lap;
  }
  // Given alignments come back under normalised keys, "3" winning over "03".
  const json::Value given = run(
      R"({"laps":[],"alignments":{"byLap":{"03":{"offsetM":1},"3":{"offsetM":2},"x":{}},"representative":{"offsetM":5,"source":"layout-sf "}}})");
  const json::Value* by = given.find("alignments")->find("byLap");
  EXPECT_EQ(by->find("3")->find("offsetM")->as_number().as_f64(), 2.0);
  EXPECT_NE(by->find("NaN"), nullptr);
  EXPECT_EQ(given.find("alignments")->find("representative")->find("source")->as_string(),
            "logger-sf");
  EXPECT_FALSE(layout_turn_bounds_json("{}"));
  EXPECT_EQ(layout_turn_bounds_json("[").error().rfind("Invalid layout turn bounds request: ", 0),
            0u);
}

TEST(LayoutTurnBounds, RepresentativeRescaleAndOffsetShift) {
  // The representative lap's offset is rescaled from its own length T to the
  // representative length R, anchors or not; only positive, different
  // lengths rescale. Lap 1 of 1000 m starts 100 m before the start/finish;
  // the short one runs only 400 m and reaches no anchor gate.
  const std::string full = lap_json(1, 400, false, 1000);
  const std::string bare = lap_json(1, 400, false, 1000, 5.0, -1, 0.0, 1.0, 400.0);
  const std::string backwards_length = lap_json(1, 400, false, -1000);
  struct Case {
    const std::string* lap;
    double r;
    bool anchored;
    double factor;  // representative offset / the lap's own offset
  };
  const Case cases[] = {
      {&full, 1100, true, 1.1},  {&bare, 1100, false, 1.1},
      {&full, -1100, true, 1.0}, {&backwards_length, 1100, true, 1.0},
      {&full, 1000, true, 1.0},  {&full, 0.3, true, 0.0003},
  };
  for (const Case& c : cases) {
    const json::Value v =
        run(R"({"laps":[)" + *c.lap + R"(],"resolvedLayout":)" + resolved_layout(0.25, kTurns) +
            R"(,"representativeLengthMeters":)" + std::to_string(c.r) + "}");
    const json::Value* lap = v.find("alignments")->find("byLap")->find("1");
    const json::Value* rep = v.find("alignments")->find("representative");
    EXPECT_EQ(lap->find("anchors") != nullptr, c.anchored) << c.r;
    const double offset = lap->find("offsetM")->as_number().as_f64();
    EXPECT_NEAR(offset, 100.0, 1.0) << c.r;
    EXPECT_NEAR(rep->find("offsetM")->as_number().as_f64(), offset * c.factor, 1e-9) << c.r;
  }
  // A representative lap said to be 0.3 m long against a representative
  // length of 2000 m contradicts itself: its offset is still moved onto the
  // representative length (100 m times 2000 / 0.3, wrapped into 2000 m), and
  // its anchors, which would land millions of metres on, are dropped.
  {
    const json::Value v = run(R"({"laps":[)" + lap_json(1, 400, false, 0.3) +
                              R"(],"resolvedLayout":)" + resolved_layout(0.25, kTurns) +
                              R"(,"representativeLengthMeters":2000})");
    const json::Value* lap = v.find("alignments")->find("byLap")->find("1");
    const json::Value* rep = v.find("alignments")->find("representative");
    const double offset = lap->find("offsetM")->as_number().as_f64();
    EXPECT_NE(lap->find("anchors"), nullptr);
    EXPECT_NEAR(rep->find("offsetM")->as_number().as_f64(),
                std::fmod(offset * 2000.0 / 0.3, 2000.0), 1e-6);
    EXPECT_EQ(rep->find("anchors"), nullptr);
  }
  // A lap whose own length is 0 or negative is placed on the representative
  // length: turn 1's apex 600 m along the layout, 120 m into a lap starting
  // 20 m before the start/finish.
  for (double own : {0.0, -5.0}) {
    const json::Value v = run(R"({"laps":[)" + lap_json(1, 480, false, own) +
                              R"(],"resolvedLayout":)" + resolved_layout(0.25, kTurns) +
                              R"(,"representativeLengthMeters":2000})");
    const json::Value& bounds = v.find("turns")->as_array()[0].find("laps")->as_array()[0];
    EXPECT_NEAR(bounds.find("startDistance")->as_number().as_f64(), 80.0, 2.0) << own;
    EXPECT_NEAR(bounds.find("apexDistance")->as_number().as_f64(), 120.0, 2.0) << own;
    EXPECT_NEAR(bounds.find("endDistance")->as_number().as_f64(), 160.0, 2.0) << own;
  }
  // A lap that says it is 0.3 m long keeps its own length: its bounds fall
  // within it.
  {
    const json::Value v = run(R"({"laps":[)" + lap_json(1, 480, false, 0.3) +
                              R"(],"resolvedLayout":)" + resolved_layout(0.25, kTurns) +
                              R"(,"representativeLengthMeters":2000})");
    const json::Value& bounds = v.find("turns")->as_array()[0].find("laps")->as_array()[0];
    for (const char* key : {"startDistance", "apexDistance", "endDistance"})
      EXPECT_LT(bounds.find(key)->as_number().as_f64(), 0.3) << key;
  }
  // A layout offset moves the fixes, their longitude brought back within
  // ±180°: an offset a whole turn round east or west leaves the lap where it
  // was, on the layout.
  for (const char* delta_lon : {"0", "360", "-360"}) {
    const json::Value moved =
        run(R"({"laps":[)" + lap_json(1, 500) + R"(],"layoutOffset":{"deltaLat":0,"deltaLon":)" +
            delta_lon + R"(},"resolvedLayout":)" + resolved_layout(0.25, kTurns) + "}");
    EXPECT_EQ(moved.find("alignments")->find("byLap")->find("1")->find("source")->as_string(),
              "layout-sf")
        << delta_lon;
  }
  // A lap 10 degrees west of a layout across 180, moved 10 degrees east by
  // the offset: the fixes it moves past 180 are brought back to -180 and on,
  // where the layout's east half lies, and the lap covers it.
  {
    const std::string lap = lap_json(1, 480, false, 2000, 5.0, -1, 0.0, 1.0, 2000.0, 0.0, 170.0);
    const json::Value moved =
        run(R"({"laps":[)" + lap + R"(],"layoutOffset":{"deltaLat":0,"deltaLon":10},)" +
            R"("resolvedLayout":)" + resolved_layout(0.25, kTurns, 180.0) + "}");
    const json::Value* a = moved.find("alignments")->find("byLap")->find("1");
    EXPECT_EQ(a->find("source")->as_string(), "layout-sf");
    EXPECT_EQ(a->find("coversLayout"), nullptr);  // written only when false
  }
}

TEST(LayoutTurnBounds, StepsRunBackward) {
  EXPECT_TRUE(steps_run_backward(std::vector<double>{0.1, 0.2, 0.95}));
  EXPECT_FALSE(steps_run_backward(std::vector<double>{0.9, 0.95, 0.05}));
  // 0.4 on across the line, not 0.6 back.
  EXPECT_FALSE(steps_run_backward(std::vector<double>{0.9, 0.3}));
  EXPECT_FALSE(steps_run_backward(std::vector<double>{0.5}));
  // 0.95 to 0.05 is 0.1 on across the line; then 0.3 back.
  EXPECT_TRUE(steps_run_backward(std::vector<double>{0.95, 0.05, 0.9, 0.75}));
}

TEST(LapCoverage, MappingReadsTheRunBetweenTheFixesEitherSide) {
  // Start/finish at 0.1 of a 1000 m layout, the lap run once round it: a run
  // whose points lie at `along` (fractions from the line) at lap distances d.
  const auto mapping = [](double sf, std::vector<double> along, std::vector<double> d) {
    CoverageMapping out;
    out.start_finish = sf;
    for (std::size_t k = 0; k < along.size(); ++k) {
      out.run.points.push_back({k, along[k], 0.0});
      out.run.reach.push_back(k ? std::max(out.run.reach.back(), along[k]) : along[k]);
    }
    out.lap_distances = std::move(d);
    out.lap_length = 1000.0;
    return out;
  };
  CoverageMapping m = mapping(0.1, {0.0, 0.5, 1.0}, {0.0, 500.0, 1000.0});
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(m, 0.35), 250.0);
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(m, 0.05), 950.0);
  CoverageMapping backwards = m;
  backwards.run.reversed = true;
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(backwards, 0.05), 50.0);
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(m, 0.1), 0.0);  // at the first point
  EXPECT_FALSE(map_fraction_to_lap(mapping(0.1, {}, {}), 0.5));  // no run
  EXPECT_FALSE(map_fraction_to_lap(m, kNaN));
  // The first point 0.125 past a start/finish at 0.25: a turn right there
  // reads that point.
  const CoverageMapping late_start = mapping(0.25, {0.125, 0.5, 1.0}, {5.0, 500.0, 1000.0});
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(late_start, 0.375), 5.0);
  // A run that starts before the line (its first point at -0.1) reads a
  // place just before the line at its start, not a round on.
  const CoverageMapping early_start = mapping(0.5, {-0.1, 0.4, 0.9}, {0.0, 500.0, 1000.0});
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(early_start, 0.45), 50.0);
  CoverageMapping short_run = mapping(0.1, {0.0, 0.4, 0.8}, {0.0, 500.0, 1000.0});
  EXPECT_FALSE(map_fraction_to_lap(short_run, 0.95));  // 0.85 is beyond 0.8 + 0.03
  EXPECT_FALSE(map_fraction_to_lap(short_run, 0.94));  // 0.84 too
  // 0.82 lies 0.02 of a round past the last point: carried on from it at
  // the lap's length a round, 20 m into the next lap, not held at the point.
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(short_run, 0.92), 20.0);
  // A lap from 0.02 round to 0.99 of the layout, its line at 0: a turn
  // edge 0.01 past the line (before the lap's first fix) is read back from
  // that fix, one 0.005 short of the line on from the lap's last.
  CoverageMapping ragged = mapping(0.0, {0.02, 0.5, 0.99}, {0.0, 480.0, 970.0});
  ragged.lap_length = 970.0;
  EXPECT_NEAR(*map_fraction_to_lap(ragged, 0.01), 960.3, 1e-9);
  EXPECT_NEAR(*map_fraction_to_lap(ragged, 0.995), 4.85, 1e-9);
  // Equal ends: a run of one point reads that point, and carries on from it
  // within 0.03 either side.
  const CoverageMapping one = mapping(0.0, {0.5}, {400.0});
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(one, 0.5), 400.0);
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(one, 0.52), 420.0);
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(one, 0.48), 380.0);
  EXPECT_FALSE(map_fraction_to_lap(one, 0.54));
  // A fix that steps back is read where the run first reached the place: a
  // lap at 0.3 of the way, back at 0.25, on at 0.4, passes 0.28 once, on the
  // way to 0.3.
  const CoverageMapping back = mapping(0.0, {0.2, 0.3, 0.25, 0.4}, {200.0, 300.0, 310.0, 400.0});
  EXPECT_DOUBLE_EQ(*map_fraction_to_lap(back, 0.28), 280.0);
  // Between two fixes, read from every fix of the lap: a lap that runs 25 m
  // over the first 10 m of a straight layout (a wide line) passes 10 m
  // along it at 25 m, not at the 10 m of the chord of its ends; a fix
  // between them lying 30 m off the layout's line is passed over.
  // (An L: 1000 m north, 1000 m east, and the diagonal back.)
  const double ell_length = 2000.0 + 1000.0 * std::sqrt(2.0);
  const double east_degree = kMetresPerDegree * std::cos(47.0 * M_PI / 180.0);
  const std::vector<LayoutCenterlinePoint> straight_line = {
      {47.0, 8.0, 0.0},
      {47.0 + 1000.0 / kMetresPerDegree, 8.0, 1000.0},
      {47.0 + 1000.0 / kMetresPerDegree, 8.0 + 1000.0 / east_degree, 2000.0}};
  const CenterlineIndex straight_index(straight_line, ell_length);
  for (const double aside : {0.0, -30.0}) {
    std::vector<double> lat, lon, d;
    const auto fix = [&](double north, double east, double lap_d) {
      lat.push_back(47.0 + north / kMetresPerDegree);
      lon.push_back(8.0 + east / east_degree);
      d.push_back(lap_d);
    };
    fix(0, 0, 0);
    fix(10, aside, 25);
    fix(20, 0, 30);
    for (int k = 3; k <= 10; ++k) fix(10.0 * k, 0, 10.0 * k);
    CoverageMapping between;
    between.lap_length = ell_length;
    between.run = run_along_path(lat, lon, straight_index, 0.0);
    for (const PathRunPoint& p : between.run.points) between.lap_distances.push_back(d[p.fix]);
    EXPECT_NEAR(*map_fraction_to_lap(between, 10.0 / ell_length), aside != 0.0 ? 15.0 : 25.0, 1e-6)
        << aside;
  }
  // Inside the first interval of points, from the first point on.
  EXPECT_NEAR(*map_fraction_to_lap(late_start, 0.5), 170.0, 1e-9);
}

TEST(LapCoverage, GateFilters) {
  EXPECT_TRUE(accept_any_crossing()(kNaN));
  const GateFilter after = crossing_after_previous_anchor(100.0, 50.0, 1000.0);
  EXPECT_TRUE(after(160.0));   // 110 m past the offset
  EXPECT_FALSE(after(140.0));  // 90 m
  EXPECT_TRUE(after(40.0));    // 990 m, round the lap
  EXPECT_FALSE(after(kNaN));
  EXPECT_TRUE(crossing_after_previous_anchor(std::nullopt, 50.0, 1000.0)(0.0));
  EXPECT_FALSE(crossing_after_previous_anchor(100.0, 50.0, 0.0)(160.0));
  EXPECT_FALSE(crossing_after_previous_anchor(kNaN, 50.0, 1000.0)(160.0));
}

}  // namespace
}  // namespace telemetry::layout_metrics
