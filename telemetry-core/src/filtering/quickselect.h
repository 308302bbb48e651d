// Selection of the k-th smallest value (0-based) by Hoare's selection with a
// Lomuto partition and a median-of-three pivot. Reorders the list in place.
// An empty list or k ≥ n is a programming error and stops the process.
#pragma once

#include <cstddef>
#include <span>

namespace telemetry {

double quickselect(std::span<double> values, std::size_t k);

}  // namespace telemetry
