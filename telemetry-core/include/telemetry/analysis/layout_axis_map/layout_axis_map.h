// The map between a track layout's normalised axis (fractions in [0, 1)) and
// a session's reference axis (metres in [0, L)): a closed, monotone list of
// matched points, piecewise linear between them and wrapping by one period
// on each axis. Validation of a map from outside and the two conversions.
// The JSON schemas and codecs of these records: analysis/layout_axis_map/layout_axis_map_json.h.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "telemetry/records/layout_map_kind.h"

namespace telemetry {

struct LayoutAxisMap {
  LayoutMapKind kind = LayoutMapKind::Unmatched;
  std::vector<std::array<double, 2>> points;  // (layout fraction, axis distance m)
  friend bool operator==(const LayoutAxisMap&, const LayoutAxisMap&) = default;
};

inline constexpr std::size_t kMaxLayoutAxisMapPoints = 4096;

bool validate_layout_axis_map(const LayoutAxisMap& map, double axis_length_m);

// Which axis a query lies on.
enum class LayoutAxis : std::uint8_t { Fraction, Distance };

// A layout fraction as an axis distance in [0, L), and back; none when the
// map is not usable with L or the query is not finite.
std::optional<double> map_layout_fraction_to_axis(const LayoutAxisMap& map, double fraction,
                                                  double axis_length_m);
std::optional<double> map_axis_to_layout_fraction(const LayoutAxisMap& map, double distance_m,
                                                  double axis_length_m);

}  // namespace telemetry
