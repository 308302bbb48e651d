/*
 * Turns a parsed array of GeoJSON positions into number pairs, giving up with a message at the
 * first unusable item.
 */
#include "records/value_lists.h"

namespace telemetry {

std::expected<std::vector<std::pair<double, double>>, std::string> read_lon_lat_positions(
    std::span<const json::Value> items) {
  std::vector<std::pair<double, double>> out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    if (!item.is_array()) return std::unexpected(std::string("Invalid coordinate"));
    const json::Array& a = item.as_array();
    // The size tests come before each index: [] gives the lon message, [7] the lat one.
    if (a.empty() || !a[0].is_number()) return std::unexpected(std::string("Invalid lon"));
    if (a.size() < 2 || !a[1].is_number()) return std::unexpected(std::string("Invalid lat"));
    out.emplace_back(a[0].as_number().as_f64(), a[1].as_number().as_f64());
  }
  return out;
}

}  // namespace telemetry
