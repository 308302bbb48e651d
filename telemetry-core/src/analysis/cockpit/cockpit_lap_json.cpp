/*
 * Writes a lap, its points and its samples as JSON text through a json::Writer. A stored lap is
 * first reduced to a view of pointers into it, and the overload taking the view settles which
 * members appear and in what order. Small members go through the writer one at a time, while
 * points and samples are formatted into reserved room and committed in one piece. Within a lap,
 * points and raw samples share one store of number texts; the writers for a single point, sample
 * or channel map pass none, so each number is formatted afresh.
 */
#include "telemetry/analysis/cockpit/cockpit_lap_json.h"

#include <string_view>

#include "analysis/cockpit/cockpit_lap_json_internal.h"
#include "json/number_texts.h"

namespace telemetry {

namespace {

void write_payload_member(json::Writer& w, std::string_view key,
                          const std::optional<PayloadValue>& v) {
  // An absent value leaves out the key as well; a present value that is itself null still gets its
  // key, with null after it.
  if (!v) return;
  w.key(key);
  write_payload_value(w, *v);
}

// A lap holds hundreds of thousands of points and samples: each is written
// straight into room made for its longest text, its keys as fixed text,
// rather than member by member.

// A float's text, copied from the lap's earlier texts when there are some.
char* put_number(char* p, double v, json::NumberTexts* texts) {
  return texts != nullptr ? texts->put(p, v) : json::put_f64(p, v);
}

// `key` is the member's text with its comma and colon. Omitted when absent,
// null when present without a value.
template <std::size_t N>
char* put_point_number(char* p, const char (&key)[N], const PayloadNumber& n,
                       json::NumberTexts* texts) {
  // The outer optional says whether the member exists and the inner one whether it has a value, so
  // an unset brake adds nothing and a set but empty one adds `,"brake":null`.
  if (!n) return p;
  p = json::put_text(p, key);
  return *n ? put_number(p, **n, texts) : json::put_text(p, "null");
}

// The longest member key of a point, with its comma, quotes and colon.
constexpr std::size_t kPointKeyText = sizeof(",\"longitudinalG\":") - 1;
// The point's members up to its channels: "{", t, d and nine optional ones.
constexpr std::size_t kPointRoom = 1 + 11 * (kPointKeyText + json::kMaxFloatText);
// A whole sample.
constexpr std::size_t kSampleRoom =
    sizeof("{\"timestampMs\":,\"value\":}") - 1 + 2 * json::kMaxFloatText;

void write_sample(json::Writer& w, const PayloadSample& sample, json::NumberTexts* texts) {
  // The room covers the fixed text and two of the longest floats. Any text added to a sample here
  // must be added to kSampleRoom too, since the put calls get no end of the room to stop at.
  char* p = w.value_room(kSampleRoom);
  p = json::put_text(p, "{\"timestampMs\":");
  p = put_number(p, sample.timestamp_ms, texts);
  p = json::put_text(p, ",\"value\":");
  p = put_number(p, sample.value, texts);
  *p++ = '}';
  w.commit_raw(p);
}

void write_raw_channels(json::Writer& w, const RawChannelSeries& series, json::NumberTexts* texts) {
  w.begin_object();
  for (const auto& e : series) {
    w.key(e.key);
    w.begin_array();
    for (const PayloadSample& s : e.value) write_sample(w, s, texts);
    w.end_array();
  }
  w.end_object();
}

void write_point(json::Writer& w, const PayloadPoint& point, json::NumberTexts* texts) {
  // kPointRoom counts eleven numbers, t and d plus the nine optional ones, each with a key as long
  // as `,"longitudinalG":` (17 characters). A further member, or a longer key, needs that constant
  // raised first.
  char* p = w.value_room(kPointRoom);
  p = json::put_text(p, "{\"t\":");
  p = put_number(p, point.t, texts);
  p = json::put_text(p, ",\"d\":");
  p = put_number(p, point.d, texts);
  p = put_point_number(p, ",\"lat\":", point.lat, texts);
  p = put_point_number(p, ",\"lon\":", point.lon, texts);
  p = put_point_number(p, ",\"speed\":", point.speed, texts);
  p = put_point_number(p, ",\"brake\":", point.brake, texts);
  p = put_point_number(p, ",\"throttle\":", point.throttle, texts);
  p = put_point_number(p, ",\"lateralG\":", point.lateral_g, texts);
  p = put_point_number(p, ",\"longitudinalG\":", point.longitudinal_g, texts);
  p = put_point_number(p, ",\"gear\":", point.gear, texts);
  p = put_point_number(p, ",\"rpm\":", point.rpm, texts);
  // The committed text has no closing brace: the object stays open so that `channels` can follow
  // through the writer, and end_object closes it in either case. Channels can't be part of the
  // reserved room because their number and names have no fixed limit.
  w.commit_raw(p);
  if (point.channels) {
    w.key("channels");
    write_point_channel_map(w, *point.channels);
  }
  w.end_object();
}

}  // namespace

void write_payload_sample(json::Writer& w, const PayloadSample& sample) {
  write_sample(w, sample, nullptr);
}

void write_point_channel_map(json::Writer& w, const json::KeyedMap<double>& channels) {
  w.begin_object();
  for (const auto& e : channels) {
    w.key(e.key);
    w.f64(e.value);
  }
  w.end_object();
}

void write_raw_channel_map(json::Writer& w, const RawChannelSeries& series) {
  write_raw_channels(w, series, nullptr);
}

void write_cockpit_lap_point(json::Writer& w, const PayloadPoint& point) {
  write_point(w, point, nullptr);
}

void write_cockpit_reference(json::Writer& w, const std::optional<PayloadValue>& lap_number) {
  w.begin_object();
  write_payload_member(w, "lapNumber", lap_number);
  w.end_object();
}

void write_cockpit_lap(json::Writer& w, const CockpitLapView& lap) {
  const auto member = [&w](std::string_view key, const PayloadValue* v) {
    // Here a null pointer means absent, while a pointer to a null value is written as null.
    if (v == nullptr) return;
    w.key(key);
    write_payload_value(w, *v);
  };
  w.begin_object();
  w.key("lapNumber");
  // These four members are written for every lap, so their pointers are followed unchecked and a
  // view must have all four set.
  write_payload_value(w, *lap.lap_number);
  w.key("lapTimeMs");
  write_payload_value(w, *lap.lap_time_ms);
  w.key("isValid");
  write_payload_value(w, *lap.is_valid);
  w.key("maxSpeedMph");
  write_payload_value(w, *lap.max_speed_mph);
  // A lap's points and samples repeat many values: their texts are made once.
  std::unique_ptr<json::NumberTexts> own_texts;
  json::NumberTexts* texts = lap.number_texts;
  // A store handed in by the caller is used as it is. Otherwise one is made only if there are
  // points or raw channels to write, and own_texts keeps it alive until both loops are done.
  if (texts == nullptr && (!lap.points.empty() || (lap.has_data && lap.raw_channels != nullptr))) {
    own_texts = json::NumberTexts::make();
    texts = own_texts.get();
  }
  w.key("points");
  w.begin_array();
  // The points array is written even without has_data, so a lap with nothing loaded still reads
  // `"points":[]`.
  for (const PayloadPoint& p : lap.points) write_point(w, p, texts);
  w.end_array();
  if (lap.has_data) {
    if (lap.raw_channels != nullptr) {
      w.key("rawChannels");
      write_raw_channels(w, *lap.raw_channels, texts);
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

void write_cockpit_lap(json::Writer& w, const CockpitLap& lap) {
  // The parameter must stay a reference: the returned pointer leads into the lap's own member, and
  // a copy would be gone before the view is written.
  const auto ptr = [](const std::optional<PayloadValue>& v) { return v ? &*v : nullptr; };
  CockpitLapView view{&lap.lap_number, &lap.lap_time_ms, &lap.is_valid, &lap.max_speed_mph};
  // Without data the view keeps has_data false, and only the four plain members and an empty
  // points array come out.
  if (lap.data) {
    const CockpitLapData& d = *lap.data;
    // Points not marked for output leave the view's list empty, while the other data members are
    // still passed on.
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
