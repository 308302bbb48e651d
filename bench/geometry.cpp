// The track geometry on many laps: the consensus centreline of N laps of
// 2,000 points, the registration of N laps against track edges, and the
// corner-metrics entries of N laps over 20 turns, for N = 10, 20 and 30. Each
// reports `ratio_to_floor`: its time per call divided by the time of the floor
// measured in the same run, one pass computing the cumulative length of every
// lap. The ratios stay flat as N grows when the work is linear in the laps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/entries_json.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/track/consensus.h"
#include "telemetry/track/line_registration_json.h"
#include "track/stitch.h"

namespace telemetry {
namespace {

// Sets both the number of points in each generated lap and the size of the buffer in floor_pass,
// which is indexed by lap point. The two must stay equal.
constexpr int kPointsPerLap = 2000;
// The same projection turns the synthetic metres into degrees and, in BM_RegisterLaps, back into
// metres. Sharing it keeps the laps aligned with the reference lines, which are built directly in
// the plane.
const LocalProjection kFrame = LocalProjection::at(31.08, 121.11);

// A 3 km circuit: an ellipse with a wobble, as a function of the lap fraction.
PlanarPoint circuit_at(double f, double side) {
  // One unit of f is a full turn, so fractions past 1 simply wrap onto the start of the circuit.
  const double a = 2 * M_PI * f;
  // A positive side enlarges both radii and moves the line outward. At f = 0 the wobble is zero,
  // so side 6 gives the point (606, 0).
  const double rx = 600 + side, ry = 330 + side;
  const double wobble = 25 * std::sin(5 * a);
  return {(rx + wobble) * std::cos(a), (ry + wobble) * std::sin(a)};
}

using LatLonLap = std::vector<std::pair<double, double>>;

// Builds 30 laps once and keeps them; the benchmarks take the first N, so the 10 laps of the small
// case are also the first 10 of the larger ones. N must not exceed 30.
const std::vector<LatLonLap>& laps_latlon() {
  static const std::vector<LatLonLap> laps = [] {
    // The fixed seed makes the noise repeat from run to run, which keeps results comparable.
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 0.4);
    std::uniform_real_distribution<double> shift(-1.5, 1.5);
    std::vector<LatLonLap> out;
    for (int l = 0; l < 30; ++l) {
      // Drawn once per lap: dx and dy move the whole lap, while line makes its path wider or
      // narrower. The noise added below is drawn anew for each point and axis.
      const double dx = shift(rng), dy = shift(rng), line = shift(rng);
      LatLonLap lap;
      for (int i = 0; i < kPointsPerLap; ++i) {
        // The 0.37 step staggers the laps so their samples do not fall on the same places. Lap 2
        // starts 0.74 of a point spacing further along than lap 0.
        const PlanarPoint p = circuit_at((i + 0.37 * l) / kPointsPerLap, line);
        const auto [lat, lon] = kFrame.unproject({p.x + dx + noise(rng), p.y + dy + noise(rng)});
        lap.emplace_back(lat, lon);
      }
      out.push_back(std::move(lap));
    }
    return out;
  }();
  return laps;
}

// The floor: one pass computing the cumulative length of every lap.
double floor_pass(std::size_t laps) {
  double total = 0.0;
  // One buffer serves all laps, so the floor includes a single allocation however many laps it
  // covers.
  std::vector<double> cum(kPointsPerLap);
  for (std::size_t l = 0; l < laps; ++l) {
    const LatLonLap& lap = laps_latlon()[l];
    cum[0] = 0.0;
    for (std::size_t i = 1; i < lap.size(); ++i) {
      // Laps store latitude first, whereas this call is given longitude first, hence the swapped
      // members.
      cum[i] = cum[i - 1] + haversine_between({lap[i - 1].second, lap[i - 1].first},
                                              {lap[i].second, lap[i].first});
    }
    total += cum.back();
  }
  return total;
}

// Takes the fastest of seven passes, which drops those slowed by other work on the machine. If the
// laps have not been generated yet, that cost falls into the first pass and the minimum discards
// it.
double floor_ns(std::size_t laps) {
  double best = 1e300;
  for (int k = 0; k < 7; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor_pass(laps));
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

// Runs `body` under the benchmark loop and reports its time against the floor.
template <class F>
void run_against_floor(benchmark::State& state, std::size_t laps, F&& body) {
  const double floor = floor_ns(laps);
  // Time is summed with a separate clock because the ratio is needed here, inside the benchmark
  // function, in the same unit as the floor.
  double total = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const auto t1 = std::chrono::steady_clock::now();
    total += std::chrono::duration<double, std::nano>(t1 - t0).count();
    ++runs;
  }
  state.counters["floor_us"] = floor / 1000.0;
  // With 100 runs totalling 5e8 ns and a floor of 1e6 ns, this gives 5e6 / 1e6 = 5. The max keeps
  // the division defined when no iteration ran.
  state.counters["ratio_to_floor"] =
      total / static_cast<double>(std::max<std::int64_t>(runs, 1)) / floor;
  state.counters["laps"] = static_cast<double>(laps);
}

void BM_ConsensusCenterline(benchmark::State& state) {
  const std::size_t laps = static_cast<std::size_t>(state.range(0));
  // Copied before the timed part, so only building the centreline counts.
  const std::vector<LatLonLap> input(laps_latlon().begin(),
                                     laps_latlon().begin() + static_cast<std::ptrdiff_t>(laps));
  const ConsensusOptions options{2.0, 0.05, 3.0, 50};
  run_against_floor(state, laps, [&] {
    auto c = build_consensus_centerline(input, options);
    benchmark::DoNotOptimize(c);
  });
}
BENCHMARK(BM_ConsensusCenterline)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_RegisterLaps(benchmark::State& state) {
  const std::size_t laps = static_cast<std::size_t>(state.range(0));
  auto line_at = [](double side) {
    std::vector<PlanarPoint> pts;
    // The index runs to 1500 inclusive, so the last point falls on the first and the line closes.
    // Steps are about 2 m on this circuit.
    for (int i = 0; i <= 1500; ++i) pts.push_back(circuit_at(static_cast<double>(i) / 1500, side));
    return densify_polyline(std::move(pts));
  };
  const std::vector<RegistrationLine> refs = {line_at(0)};
  EdgeReferences edges;
  // The circuit runs counterclockwise, so the inside is on the left: side -6 is the left edge and
  // side 6 the right.
  edges.left.push_back(line_at(-6));
  edges.right.push_back(line_at(6));
  std::vector<std::vector<LapLinePoint>> lap_points;
  for (std::size_t l = 0; l < laps; ++l) {
    std::vector<LapLinePoint> pts;
    for (const auto& [lat, lon] : laps_latlon()[l]) {
      // Projection to the plane happens here, ahead of timing, leaving only registration in the
      // measured body.
      const PlanePoint p = kFrame.project(lat, lon);
      pts.push_back({p.x, p.y, 0});
    }
    lap_points.push_back(std::move(pts));
  }
  // One timed call registers all N laps, matching the floor, which also passes over N laps.
  run_against_floor(state, laps, [&] {
    for (const auto& pts : lap_points) {
      auto r = register_line(refs, edges, pts);
      benchmark::DoNotOptimize(r);
    }
  });
}
BENCHMARK(BM_RegisterLaps)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);

// Assembles the request as text with one entry per lap and 20 turns, each holding one metrics
// object per lap, so its size grows in step with the laps.
std::string entries_request(std::size_t laps) {
  std::string laps_json, turns_json;
  for (std::size_t l = 1; l <= laps; ++l) {
    // The comma goes before each entry except the first. Laps divisible by three are marked as
    // thinned, so 10 laps contain three of them: 3, 6 and 9.
    laps_json += (l > 1 ? "," : "") + std::string(R"({"lapNumber":)") + std::to_string(l) +
                 (l % 3 == 0 ? R"(,"population":"stored_projection","thinned":true})"
                             : R"(,"population":"native_retained_subset","thinned":false})");
  }
  for (int t = 1; t <= 20; ++t) {
    std::string metrics;
    for (std::size_t l = 1; l <= laps; ++l) {
      // The remainder spreads segment times between 4000 and 4814 ms without random numbers. Lap 1
      // in turn 1 gives 8, hence 4000 + 37 * 8 = 4296.
      metrics += (l > 1 ? "," : "") + std::string(R"({"lapNumber":)") + std::to_string(l) +
                 R"(,"segmentTimeMs":)" +
                 std::to_string(4000 + 37 * ((l * 7 + static_cast<std::size_t>(t)) % 23)) +
                 R"(,"minSpeedMph":52.5,"exitSpeedMph":61.25,"brakeStartDistanceM":118.0})";
    }
    // Dividing by 21 keeps the 20 positions strictly between 0 and 1, from about 0.048 to 0.952.
    turns_json += (t > 1 ? "," : "") + std::string(R"({"turnRef":)") + std::to_string(t) +
                  R"(,"turnLabel":"T)" + std::to_string(t) + R"(","turnPosition":)" +
                  std::to_string(t / 21.0) + R"(,"lapMetrics":[)" + metrics + "]}";
  }
  return R"({"laps":[)" + laps_json + R"(],"turns":[)" + turns_json + "]}";
}

void BM_CornerMetricsEntries(benchmark::State& state) {
  const std::size_t laps = static_cast<std::size_t>(state.range(0));
  // The text is built once outside the timing. The floor still measures the GPS laps, so here the
  // ratio shows growth with N, not a comparison over the same input.
  const std::string request = entries_request(laps);
  run_against_floor(state, laps, [&] {
    auto r = corner_metrics_entries_json(request);
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_CornerMetricsEntries)->Arg(10)->Arg(20)->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace telemetry

BENCHMARK_MAIN();
