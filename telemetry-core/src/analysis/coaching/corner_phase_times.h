// How long one lap spends approaching a corner, in its turn window and from
// its apex to the next window, measured on the lap's own turn windows. The
// corner coaching record carries the result as its `performance`. Pure; any
// condition that makes the timing untrustworthy gives no result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "telemetry/records/coaching.h"
#include "telemetry/records/lap_telemetry.h"

namespace telemetry {

struct IntervalElapsedTime {
  double elapsed_s = 0.0;
  std::uint64_t sample_count = 0;
  std::int64_t max_gap_ms = 0;
  friend bool operator==(const IntervalElapsedTime&, const IntervalElapsedTime&) = default;
};

// The phase times of the first window carrying `turn_ref`.
std::optional<CornerPerformance> corner_phase_times(const LapTelemetryData& lap,
                                                    std::optional<double> turn_ref);

// The phase times of every corner of one lap. What does not depend on the
// corner is worked out once: the lap's checks, the windows by reference, in
// start order and in end order, and the largest time step over any run of
// samples. Each corner then costs a few binary searches, where measuring it
// alone walks every window and the whole lap several times. The results are
// those of `corner_phase_times`, to the bit.
class LapPhaseTimes {
 public:
  explicit LapPhaseTimes(const LapTelemetryData& lap);
  std::optional<CornerPerformance> corner(std::optional<double> turn_ref) const;
  // The index of the first window carrying `turn_ref`.
  std::optional<std::size_t> window_of(double turn_ref) const;

 private:
  static constexpr std::size_t kNoWindow = static_cast<std::size_t>(-1);
  // The best window (largest key) of a set, and the best of those whose turn
  // reference differs from the first's: between them they hold the best
  // window whose reference differs from any one given.
  struct Pick {
    double key = 0.0;
    double ref = 0.0;
    std::size_t window = kNoWindow;
  };
  struct TwoBest {
    Pick first, second;
    void add(const Pick& p);
    void add(const TwoBest& other);
    const Pick* other_than(double ref) const;
  };

  std::optional<IntervalElapsedTime> interval(double start_m, double end_m) const;
  std::optional<double> bounded(double start_m, double end_m) const;
  std::optional<std::size_t> next_window(std::size_t w) const;
  double approach_fraction(std::size_t w) const;
  std::optional<std::int64_t> largest_gap(std::size_t first, std::size_t last) const;
  TwoBest nearest_in_start_order(std::size_t first, std::size_t last) const;

  const LapTelemetryData* lap_;
  bool timeable_ = false;
  double length_ = 0.0;
  // (turn_ref, window) by reference, then window.
  std::vector<std::pair<double, std::size_t>> refs_;
  // The windows by start, then index, and their starts.
  std::vector<std::size_t> by_start_;
  std::vector<double> starts_;
  // Per start position: the first later position whose reference differs.
  std::vector<std::size_t> same_ref_until_;
  // A tree over the start positions whose key is the window index, negated:
  // the earliest window of a stretch.
  std::vector<TwoBest> index_tree_;
  // Per start position, over the windows up to it: the latest start that
  // falls inside one of them. Per start position, over the windows from it
  // on: the latest start before theirs that falls inside one of them,
  // across the line.
  std::vector<TwoBest> reach_before_;
  std::vector<TwoBest> reach_after_;
  // The window ends in order, and per position the latest end up to it.
  std::vector<double> ends_;
  std::vector<TwoBest> end_before_;
  // A tree over the time steps between samples: the largest step of a run.
  std::vector<std::int64_t> gap_tree_;
};

// Time from lap distance `start_m` to `end_m`; start ≥ end crosses the
// start/finish line (the lap must then reach from 0 to `lap_length_m`).
std::optional<IntervalElapsedTime> interval_elapsed_time(const LapTelemetryData& lap,
                                                         double lap_length_m, double start_m,
                                                         double end_m);
// The elapsed seconds when the interval holds at least 3 samples and no step
// above 1500 ms.
std::optional<double> bounded_interval_time(const LapTelemetryData& lap, double lap_length_m,
                                            double start_m, double end_m);
// The free stretch before the window's start, at most 300 m.
double approach_length(const TrackTurnWindow& window, const std::vector<TrackTurnWindow>& windows,
                       double lap_length_m);
// The median sample interval in seconds, 0 when there is none.
double lap_sample_interval_s(const LapTelemetryData& lap);

}  // namespace telemetry
