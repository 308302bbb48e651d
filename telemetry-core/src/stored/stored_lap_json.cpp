/*
 * Turns a stored lap into a JSON value tree and reads the stored records back from such trees.
 * Writing is done by hand, one small builder for each nested part, with each floating-point number
 * passing through number_or_null; reading is left to json::from_value, driven by the Schema
 * specializations in the header. The keys set here must therefore match the schema names, or a
 * written lap would not read back.
 */
#include "telemetry/stored/stored_lap_json.h"

#include "stored/stored_lap_internal.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace telemetry {

namespace {

// JSON has no form for NaN or the infinities, so they become null, which the optional members read
// back as absent.
json::Value number_or_null(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

json::Value number_or_null(const std::optional<double>& v) {
  // The dereferenced value is a plain double, so this picks the overload above and does not call
  // itself.
  return v ? number_or_null(*v) : json::Value(nullptr);
}

json::Value samples_to_value(const std::vector<SampleJson>& samples) {
  json::Array out;
  out.reserve(samples.size());
  for (const SampleJson& s : samples) {
    json::Value tree{json::Object{}};
    tree.set("timestamp_ms", number_or_null(s.timestamp_ms));
    tree.set("value", number_or_null(s.value));
    out.push_back(std::move(tree));
  }
  return json::Value(std::move(out));
}

json::Value channels_to_value(const LapChannelsJson& c) {
  json::Value tree{json::Object{}};
  // The pointers reach into the caller's record and are used only during this call. The roles need
  // not be listed in key order: speed_mps is set first here, yet brake comes before it in the
  // written text.
  const std::pair<std::string_view, const std::optional<std::vector<SampleJson>>*> roles[] = {
      {"speed_mps", &c.speed_mps}, {"brake", &c.brake}, {"throttle", &c.throttle},
      {"lat_g", &c.lat_g},         {"lon_g", &c.lon_g}, {"steering", &c.steering},
      {"yaw_rate", &c.yaw_rate}};
  for (const auto& [key, series] : roles) {
    // The first star reaches the optional, the second its samples. A role that is present without
    // samples is written as an empty array, while an absent one gets no key.
    if (*series) tree.set(std::string(key), samples_to_value(**series));
  }
  return tree;
}

json::Value fixes_to_value(const std::vector<StoredFixJson>& fixes) {
  json::Array out;
  out.reserve(fixes.size());
  // A fix's speed_mps is not written, so it is lost when the tree is read back.
  for (const StoredFixJson& f : fixes) {
    json::Value tree{json::Object{}};
    tree.set("latitude", number_or_null(f.latitude));
    tree.set("longitude", number_or_null(f.longitude));
    tree.set("timestamp_ms", number_or_null(f.timestamp_ms));
    out.push_back(std::move(tree));
  }
  return json::Value(std::move(out));
}

}  // namespace

json::Value g_channel_sources_to_value(const GChannelSources& sources) {
  json::Value tree{json::Object{}};
  if (sources.lat_g) tree.set("lat_g", json::Value(*sources.lat_g));
  if (sources.lon_g) tree.set("lon_g", json::Value(*sources.lon_g));
  if (sources.lat_g_origin)
    tree.set("lat_g_origin", json::Value(json::enum_text(*sources.lat_g_origin)));
  if (sources.lon_g_origin)
    tree.set("lon_g_origin", json::Value(json::enum_text(*sources.lon_g_origin)));
  return tree;
}

json::Value stored_lap_to_value(const StoredLapJson& lap) {
  json::Value tree{json::Object{}};
  tree.set("brake_unit", lap.brake_unit ? json::Value(*lap.brake_unit) : json::Value(nullptr));
  // Absent channels and fixes are written as an empty object and array, so the tree does not tell
  // an absent part from an empty one.
  tree.set("channels",
           lap.channels ? channels_to_value(*lap.channels) : json::Value(json::Object{}));
  tree.set("fixes", lap.fixes ? fixes_to_value(*lap.fixes) : json::Value(json::Array{}));
  tree.set("g_channel_sources", lap.g_channel_sources
                                    ? g_channel_sources_to_value(*lap.g_channel_sources)
                                    : json::Value(json::Object{}));
  // A whole number, so that the tree reads back through stored_lap_from_value
  // (the lap number is read as an unsigned 16-bit integer, never a float).
  tree.set("number", json::Value(static_cast<std::uint64_t>(lap.number)));
  tree.set("time_ms", number_or_null(lap.time_ms));
  tree.set("valid", lap.valid ? json::Value(*lap.valid) : json::Value(nullptr));
  // Absent leaves the key out, but a value that is present and not finite still writes the key,
  // with null.
  if (lap.timing_resolution_ms)
    tree.set("timing_resolution_ms", number_or_null(*lap.timing_resolution_ms));
  if (lap.timing_source)
    tree.set("timing_source", json::Value(json::enum_text(*lap.timing_source)));
  return tree;
}

// A value that breaks the schema, such as one without a number, comes back as an error in the
// Result.
json::Result<StoredLapJson> stored_lap_from_value(const json::Value& v) {
  return json::from_value<StoredLapJson>(v);
}

json::Result<Preparation> preparation_from_value(const json::Value& v) {
  return json::from_value<Preparation>(v);
}

json::Result<StoredBrakeLap> stored_brake_lap_from_value(const json::Value& v) {
  return json::from_value<StoredBrakeLap>(v);
}

}  // namespace telemetry
