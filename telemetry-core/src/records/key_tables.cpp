/*
 * Turns a request's key into its zero-based place in that request's key table, by one shared
 * search that the three public functions call with their own table.
 */
#include "records/key_tables_json.h"

#include "telemetry/json/text_source.h"

namespace telemetry {

namespace {
// Drops find_name's negative "not found" before the cast, which would otherwise make it a huge
// index.
std::optional<std::size_t> lookup(std::span<const std::string_view> keys, std::string_view key) {
  const int i = json::find_name(keys, key);
  if (i < 0) return std::nullopt;
  return static_cast<std::size_t>(i);
}
}  // namespace

std::optional<std::size_t> balance_snapshot_request_field(std::string_view key) {
  return lookup(kBalanceSnapshotRequestKeys, key);
}

std::optional<std::size_t> layout_turn_bounds_request_field(std::string_view key) {
  return lookup(kLayoutTurnBoundsRequestKeys, key);
}

std::optional<std::size_t> layout_distance_map_request_field(std::string_view key) {
  return lookup(kLayoutDistanceMapRequestKeys, key);
}

}  // namespace telemetry
