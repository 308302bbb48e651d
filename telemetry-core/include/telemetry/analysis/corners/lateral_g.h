// The point record of the point-based analyses (`TelemetrySample`) and the
// layout-free corner finder over it: stretches of strong lateral G, split
// where the turn changes direction, each giving an (entry, apex, exit) triple.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace telemetry {

struct TelemetrySample {
  std::optional<double> lead_value_a;  // the host's; carried through, never read
  std::optional<double> lead_value_b;
  std::optional<double> speed;  // mph
  std::optional<double> brake;
  std::optional<double> extra_value;  // the host's; never read
  std::optional<double> lat_g;
  std::optional<double> lon_g;
  std::int64_t timestamp_ms = 0;
  double distance = 0.0;
  // Positions of the point-list braking detector; not part of the host's record.
  std::optional<double> lat;
  std::optional<double> lon;
};

struct CornerTriple {
  std::size_t entry = 0;
  std::size_t apex = 0;
  std::size_t exit = 0;
  friend bool operator==(const CornerTriple&, const CornerTriple&) = default;
};

inline constexpr double kLateralCornerG = 0.28;

// ±200 ms moving means of |lat_g| and lat_g (missing or non-finite counts 0).
struct SmoothedLateralG {
  std::vector<double> absolute;
  std::vector<double> signed_mean;
};
SmoothedLateralG smooth_lateral_g(std::span<const TelemetrySample> points);

std::vector<CornerTriple> detect_lateral_g_corners(std::span<const TelemetrySample> points);

}  // namespace telemetry
