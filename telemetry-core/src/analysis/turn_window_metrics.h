// Figures of one turn on one live lap, measured inside the turn's window in
// one pass: where braking started against the apex, how long it lasted, the
// slowest point, the throttle pick-up, peak G values and the times from the
// window's start, apex and slowest point to its end. A pure function of the
// lap and three positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace telemetry {

struct LiveLapSample {
  std::optional<double> speed;
  std::optional<double> brake;     // %
  std::optional<double> throttle;  // %
  std::optional<double> lateral_g;
  std::optional<double> longitudinal_g;  // negative under braking
  std::optional<double> brake_fallback;  // %
  double elapsed_ms = 0.0;
  double distance_m = 0.0;
};

struct LiveLap {
  std::vector<LiveLapSample> samples;  // driving order, distances ascending
  std::uint64_t lap_ref = 0;
  double lap_time_ms = 0.0;
  double lap_length_m = 0.0;  // not positive: distances are not wrapped
};

struct TurnWindowMetrics {
  std::optional<double> brake_point_before_mid_m;
  std::optional<std::size_t> brake_start_index;
  std::vector<std::size_t> window_indices;
  std::size_t start_index = 0, mid_index = 0, end_index = 0;
  double lateral_g_sum = 0.0;
  std::uint64_t lap_ref = 0;
  double window_time_ms = 0.0;
  double start_speed = 0.0, min_speed = 0.0, mid_speed = 0.0, end_speed = 0.0;
  double peak_lateral_g = 0.0;
  double peak_decel_g = 0.0;
  double peak_brake = 0.0;
  double braking_time_ms = 0.0;
  double throttle_after_mid_m = 0.0;
  double mid_to_end_ms = 0.0;
  double min_speed_offset_m = 0.0;
  double min_to_end_ms = 0.0;
  bool braking_from_lap_start = false;
};

struct TurnWindow {
  std::vector<std::size_t> indices;
  std::size_t start = 0, mid = 0, end = 0;
  double lateral_g_sum = 0.0;
};

std::size_t nearest_sample_index(std::span<const LiveLapSample> samples, double distance);
double time_at_position(const LiveLap& lap, double distance);
std::optional<TurnWindow> turn_window_indices(const LiveLap& lap, double start, double mid,
                                              double end);
bool is_braking_sample(const LiveLapSample& s);
std::optional<TurnWindowMetrics> turn_window_metrics_for_lap(const LiveLap& lap, double start,
                                                             double mid, double end);

}  // namespace telemetry
