// The track geometry on real laps: two RaceChrono exports of one session at
// Tianma (laps 9 and 13 with the laps around them).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <fstream>
#include <iterator>

#include "telemetry/parsers/capture_file.h"
#include "telemetry/track/centerline.h"
#include "telemetry/track/consensus.h"
#include "telemetry/track/layout_match.h"
#include "testing/testdata.h"
#include "track/stitch.h"

namespace telemetry {
namespace {

using LatLonLap = std::vector<std::pair<double, double>>;

// Points are latitude first, as the track functions take them, and `distance_m` is the sum of the
// great-circle steps between them.
struct RealLap {
  std::uint16_t number = 0;
  LatLonLap points;
  double distance_m = 0.0;
};

// The complete laps of one export: its GPS points between each lap's start and
// end times.
std::vector<RealLap> laps_of(const char* file) {
  const std::string path = testing::testdata_dir() + "/racechrono/" + file;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  auto capture = open_capture_file(bytes, file);
  EXPECT_TRUE(capture.has_value()) << "cannot open " << path;
  std::vector<RealLap> out;
  // EXPECT does not stop the test, so a file that fails to open yields no laps here and the
  // callers' check on the lap count ends the test.
  if (!capture) return out;
  for (const Lap& lap : capture->laps) {
    // Lap number 0 and laps without a positive time are not complete laps.
    if (lap.number == 0 || lap.time_ms <= 0) continue;
    RealLap r;
    r.number = lap.number;
    for (const GPSPoint& p : capture->gps_points) {
      // Both ends are inclusive, so a fix exactly on the line belongs to the lap it ends and to
      // the one it starts.
      if (p.timestamp_ms >= lap.start_time_ms && p.timestamp_ms <= lap.end_time_ms)
        r.points.emplace_back(p.latitude, p.longitude);
    }
    for (std::size_t i = 1; i < r.points.size(); ++i) {
      // haversine_between takes longitude first, hence the swap of each pair.
      r.distance_m += haversine_between({r.points[i - 1].second, r.points[i - 1].first},
                                        {r.points[i].second, r.points[i].first});
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Full laps only: within 5 % of the longest lap's distance.
std::vector<RealLap> full_laps() {
  std::vector<RealLap> all = laps_of("session_20251231_111318_tianma_lap9_v3.csv");
  for (RealLap& l : laps_of("session_20251231_111959_tianma_lap13_v3.csv"))
    all.push_back(std::move(l));
  double longest = 0.0;
  for (const RealLap& l : all) longest = std::max(longest, l.distance_m);
  // The longest lap must be known over both exports before the others are judged. If it is 4000 m,
  // laps under 3800 m go.
  std::erase_if(all, [&](const RealLap& l) { return l.distance_m < 0.95 * longest; });
  return all;
}

// Taken by value because it is sorted. The list must not be empty; both of the middle values count
// when the size is even, so 1, 2, 3, 4 gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

TEST(TianmaGeometry, ConsensusFollowsTheLaps) {
  const std::vector<RealLap> laps = full_laps();
  ASSERT_GE(laps.size(), 2u);
  std::vector<LatLonLap> input;
  std::vector<double> distances;
  for (const RealLap& l : laps) {
    input.push_back(l.points);
    distances.push_back(l.distance_m);
  }
  const auto c = build_consensus_centerline(input, ConsensusOptions{2.0, 0.05, 3.0, 50});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->closed);
  EXPECT_EQ(c->laps_used, laps.size());
  const double med = median(distances);
  // The median, unlike a mean, is hardly moved by one lap with a noisy trace.
  EXPECT_NEAR(c->length_m, med, 0.01 * med) << "laps: " << laps.size();
  // Recorded in the test report for reading only; nothing is checked against these.
  RecordProperty("consensus_length_m", std::to_string(c->length_m));
  RecordProperty("median_lap_m", std::to_string(med));

  // Written as GeoJSON it reads back, longitude first.
  const auto back = centerline_from_geojson(centerline_to_geojson(c->coordinates));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->points.size(), c->coordinates.size());
  // Longitude and latitude here are about 90 apart, so a swapped pair would fail by far.
  EXPECT_NEAR(back->points[0].lon_lat.first, 121.1, 0.1);
  EXPECT_NEAR(back->points[0].lon_lat.second, 31.08, 0.1);
  EXPECT_TRUE(back->closed);

  // Every consensus point lies within a few metres of every lap.
  for (const RealLap& l : laps) {
    // Each lap becomes the path and the consensus points are measured against it. Coordinates are
    // longitude first while distance_to_path wants latitude first.
    const auto path = project_latlon_points(l.points);
    ASSERT_TRUE(path);
    double worst = 0.0;
    for (const auto& [lon, lat] : c->coordinates)
      worst = std::max(worst, distance_to_path(*path, lat, lon));
    EXPECT_LT(worst, 5.0) << "lap " << l.number;
  }
}

TEST(TianmaGeometry, MatchingPicksTheLayoutTheLapsDrove) {
  const std::vector<RealLap> laps = full_laps();
  ASSERT_GE(laps.size(), 2u);
  std::vector<MatchLap> match_laps;
  for (const RealLap& l : laps) match_laps.push_back({l.points, l.number, true});
  // The driven layout is one lap itself; the other is the same outline with
  // its far half cut short by a straight chord (a shorter club layout).
  const LatLonLap driven = laps[0].points;
  LatLonLap club;
  const std::size_t n = driven.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Indices from n/3 to 2n/3 are moved onto the chord between those two fixes, one for one, so
    // both outlines have equally many points. With n = 300 the chord joins fixes 100 and 200, and
    // i = 150 has f = 0.5, its middle.
    if (i < n / 3 || i > 2 * n / 3) {
      club.push_back(driven[i]);
    } else {
      const double f = static_cast<double>(i - n / 3) / static_cast<double>(n / 3);
      const auto& a = driven[n / 3];
      const auto& b = driven[2 * n / 3];
      club.emplace_back(a.first + f * (b.first - a.first), a.second + f * (b.second - a.second));
    }
  }
  // Each layout is the default once, as the best fit is reported differently in the two cases.
  for (bool driven_is_default : {true, false}) {
    const std::vector<LayoutCandidate> candidates = {{"club", club, !driven_is_default},
                                                     {"full", driven, driven_is_default}};
    const LayoutMatch m = match_layout(match_laps, candidates);
    ASSERT_EQ(m.fits.size(), 2u);
    ASSERT_TRUE(m.fits[1].mean_distance_m);
    // Fits keep the order of the candidates: 0 is the club layout, 1 the full one.
    EXPECT_LT(*m.fits[1].mean_distance_m, 3.0);
    EXPECT_GT(*m.fits[0].mean_distance_m, *m.fits[1].mean_distance_m + 10.0);
    // A best fit is named only when it is not already the default; otherwise it stays empty.
    EXPECT_EQ(m.best_fit, driven_is_default ? std::nullopt : std::optional<std::string>("full"));
  }
}

}  // namespace
}  // namespace telemetry
