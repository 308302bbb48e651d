// Lists read item by item out of the array of a parsed value, stopping at the
// first item that cannot be used: GeoJSON positions, and the corner records of
// a set of layout annotations (the corner test and the marker placement are
// the caller's, handed in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "telemetry/json/value.h"

namespace telemetry {

// (longitude, latitude) of every item; "Invalid coordinate" for an item that
// is no array, "Invalid lon" / "Invalid lat" for a missing or non-number
// first / second element. Further elements (altitude) are ignored.
std::expected<std::vector<std::pair<double, double>>, std::string> read_lon_lat_positions(
    std::span<const json::Value> items);

// One record per corner feature, numbered 0, 1, 2 ... over the corner
// features alone; absent as soon as one corner gives no record.
// `is_corner(feature)` -> bool; `place(index, ordinal, feature)` ->
// std::optional<Record>.
template <class Record, class IsCorner, class Place>
std::optional<std::vector<Record>> collect_annotation_corners(
    std::span<const std::pair<std::uint64_t, const json::Value*>> features, IsCorner is_corner,
    Place place) {
  std::vector<Record> out;
  std::uint64_t ordinal = 0;
  for (const auto& [index, feature] : features) {
    if (!is_corner(*feature)) continue;
    std::optional<Record> r = place(index, ordinal, *feature);
    ++ordinal;
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace telemetry
