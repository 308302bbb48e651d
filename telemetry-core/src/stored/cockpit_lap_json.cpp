/*
 * Writes a stored lap, its points and its raw channels as JSON through a streaming writer, in a
 * fixed member order. A CockpitLap is first turned into a CockpitLapView that points into it, and
 * one function then writes the view. An absent optional member is left out of the output.
 */
#include "stored/cockpit_lap_json.h"

#include <string_view>

namespace telemetry {

namespace {

void write_payload_member(json::Writer& w, std::string_view key,
                          const std::optional<PayloadValue>& v) {
  if (!v) return;
  w.key(key);
  write_payload_value(w, *v);
}

// Omitted when absent, null when present without a value.
void write_point_number(json::Writer& w, std::string_view key, const PayloadNumber& n) {
  // A PayloadNumber has two levels: the outer one says whether the member is there, the inner one
  // whether it has a number. An absent gear gives no key, a gear without a number gives
  // "gear":null.
  if (!n) return;
  w.key(key);
  if (*n) {
    w.f64(**n);
  } else {
    w.null();
  }
}

}  // namespace

void write_payload_sample(json::Writer& w, const PayloadSample& sample) {
  w.begin_object();
  w.key("timestampMs");
  w.f64(sample.timestamp_ms);
  w.key("value");
  w.f64(sample.value);
  w.end_object();
}

void write_point_channel_map(json::Writer& w, const json::KeyedMap<double>& channels) {
  w.begin_object();
  for (const auto& e : channels) {
    w.key(e.key);
    w.f64(e.value);
  }
  w.end_object();
}

// A channel without samples is still written, as an empty array.
void write_raw_channel_map(json::Writer& w, const RawChannelSeries& series) {
  w.begin_object();
  for (const auto& e : series) {
    w.key(e.key);
    w.begin_array();
    for (const PayloadSample& s : e.value) write_payload_sample(w, s);
    w.end_array();
  }
  w.end_object();
}

void write_cockpit_lap_point(json::Writer& w, const PayloadPoint& point) {
  w.begin_object();
  w.key("t");
  w.f64(point.t);
  w.key("d");
  w.f64(point.d);
  write_point_number(w, "lat", point.lat);
  write_point_number(w, "lon", point.lon);
  write_point_number(w, "speed", point.speed);
  write_point_number(w, "brake", point.brake);
  write_point_number(w, "throttle", point.throttle);
  write_point_number(w, "lateralG", point.lateral_g);
  write_point_number(w, "longitudinalG", point.longitudinal_g);
  write_point_number(w, "gear", point.gear);
  write_point_number(w, "rpm", point.rpm);
  if (point.channels) {
    w.key("channels");
    write_point_channel_map(w, *point.channels);
  }
  w.end_object();
}

// Gives an empty object when there is no lap number.
void write_cockpit_reference(json::Writer& w, const std::optional<PayloadValue>& lap_number) {
  w.begin_object();
  write_payload_member(w, "lapNumber", lap_number);
  w.end_object();
}

// The view's first four pointers are followed without a check and must be set; those of the
// optional members may be null. The points array is written in either case, empty if there are no
// points, but the raw channels and the members after them only when has_data is set.
void write_cockpit_lap(json::Writer& w, const CockpitLapView& lap) {
  const auto member = [&w](std::string_view key, const PayloadValue* v) {
    if (v == nullptr) return;
    w.key(key);
    write_payload_value(w, *v);
  };
  w.begin_object();
  w.key("lapNumber");
  write_payload_value(w, *lap.lap_number);
  w.key("lapTimeMs");
  write_payload_value(w, *lap.lap_time_ms);
  w.key("isValid");
  write_payload_value(w, *lap.is_valid);
  w.key("maxSpeedMph");
  write_payload_value(w, *lap.max_speed_mph);
  w.key("points");
  w.begin_array();
  for (const PayloadPoint& p : lap.points) write_cockpit_lap_point(w, p);
  w.end_array();
  if (lap.has_data) {
    if (lap.raw_channels != nullptr) {
      w.key("rawChannels");
      write_raw_channel_map(w, *lap.raw_channels);
    }
    member("channelUnits", lap.channel_units);
    member("channelAliasSources", lap.channel_alias_sources);
    member("channelDescriptors", lap.channel_descriptors);
    member("channelProvenance", lap.channel_provenance);
    member("nativeChannelKeys", lap.native_channel_keys);
    member("acceptedCaptureAssociation", lap.accepted_capture_association);
    member("timingSource", lap.timing_source);
    member("timingResolutionMs", lap.timing_resolution_ms);
  }
  w.end_object();
}

// The view points into the lap, which has to outlive it; this holds because the view is written
// before the function returns. Without lap.data the output ends after an empty points array.
void write_cockpit_lap(json::Writer& w, const CockpitLap& lap) {
  // Takes the optional by reference, since a pointer into a by-value copy would dangle on return.
  const auto ptr = [](const std::optional<PayloadValue>& v) { return v ? &*v : nullptr; };
  CockpitLapView view{&lap.lap_number, &lap.lap_time_ms, &lap.is_valid, &lap.max_speed_mph};
  if (lap.data) {
    const CockpitLapData& d = *lap.data;
    // With write_points off the view gets no points, so "points":[] is written while the other
    // data members still follow.
    if (d.write_points) view.points = d.points;
    view.has_data = true;
    view.raw_channels = d.raw_channels ? &*d.raw_channels : nullptr;
    view.channel_units = ptr(d.channel_units);
    view.channel_alias_sources = ptr(d.channel_alias_sources);
    view.channel_descriptors = ptr(d.channel_descriptors);
    view.channel_provenance = ptr(d.channel_provenance);
    view.native_channel_keys = ptr(d.native_channel_keys);
    view.accepted_capture_association = ptr(d.accepted_capture_association);
    view.timing_source = ptr(d.timing_source);
    view.timing_resolution_ms = ptr(d.timing_resolution_ms);
  }
  write_cockpit_lap(w, view);
}

}  // namespace telemetry
