// The analysis payload that a saved session keeps for every analysed lap: the
// lap's plain fields, its points, its raw channels per channel and as shared
// columns. Read by hand-written readers on the pull reader (json::TextSource),
// because a payload's objects differ from records: a repeated key replaces
// the earlier value (no duplicate error), map entries named "__proto__" are
// dropped, and keyed entries are put into numeric-first order (keys that are
// canonical indexes first, by value; the others after, in their order).
//
// Each reader accepts only a JSON object and names its expectation when the
// value is anything else ("an analysis payload", "a lap", "channel columns",
// "a column", "a point", "a sample", "an object"). Messages carry the line and
// column of the text.
//
//   auto payload = analysis_payload_from_text(text);
//   if (!payload) return payload.error().to_string();
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/json/any_value.h"
#include "telemetry/json/keyed_map.h"
#include "telemetry/json/text_source.h"
#include "telemetry/json/writer.h"

namespace telemetry {

// A payload's untyped value: numbers as 64-bit floats, objects keyed by text
// in numeric-first order.
using PayloadValue = json::AnyValue;

// A payload number in three states: absent (outer empty), given as null
// (inner empty), or a number.
using PayloadNumber = std::optional<std::optional<double>>;

struct PayloadSample {
  double timestamp_ms = 0.0;
  double value = 0.0;
  friend bool operator==(const PayloadSample&, const PayloadSample&) = default;
};

struct PayloadPoint {
  double t = 0.0;
  double d = 0.0;
  PayloadNumber lat, lon, speed, brake, throttle, lateral_g, longitudinal_g, gear, rpm;
  std::optional<json::KeyedMap<double>> channels;
  friend bool operator==(const PayloadPoint&, const PayloadPoint&) = default;
};

// Channel name -> samples, names unique, in numeric-first order.
using RawChannelSeries = json::KeyedMap<std::vector<PayloadSample>>;

struct PayloadLap {
  std::optional<PayloadValue> accepted_capture_association;
  std::optional<PayloadValue> native_channel_keys;
  std::optional<PayloadValue> channel_units;
  std::optional<PayloadValue> channel_alias_sources;
  std::optional<PayloadValue> channel_provenance;
  std::optional<PayloadValue> channel_descriptors;
  std::optional<PayloadValue> lap_number;
  std::optional<PayloadValue> lap_time_ms;
  std::optional<PayloadValue> is_valid;
  std::optional<std::vector<PayloadPoint>> points;
  std::optional<RawChannelSeries> raw_channels;
  friend bool operator==(const PayloadLap&, const PayloadLap&) = default;
};

struct ChannelColumn {
  std::optional<PayloadValue> timebase;
  std::optional<std::vector<double>> values;  // absent unless an array of numbers only
  std::optional<PayloadValue> alias;
  friend bool operator==(const ChannelColumn&, const ChannelColumn&) = default;
};

struct ChannelColumns {
  std::vector<std::vector<double>> times;
  json::KeyedMap<ChannelColumn> series;
  friend bool operator==(const ChannelColumns&, const ChannelColumns&) = default;
};

struct AnalysisPayload {
  std::optional<PayloadValue> version;
  std::optional<PayloadLap> lap;
  std::optional<ChannelColumns> raw_channel_columns;
  friend bool operator==(const AnalysisPayload&, const AnalysisPayload&) = default;
};

// The canonical index of a key: ASCII digits only, no leading zero unless
// the key is "0", value at most 4294967294.
std::optional<std::uint32_t> parse_canonical_index(std::string_view key);

// A whole payload text (whitespace may surround it).
json::Result<AnalysisPayload> analysis_payload_from_text(std::string_view text);

json::Result<PayloadPoint> deserialize_payload_point(json::TextSource& src);
json::Result<PayloadSample> deserialize_payload_sample(json::TextSource& src);

// One payload value of any kind; objects in numeric-first order.
json::Result<PayloadValue> read_payload_value(json::TextSource& src);
// The tolerant number list: an array of numbers gives the list; any other
// value (an array with another element included) gives absent, read whole.
json::Result<std::optional<std::vector<double>>> read_lenient_number_array(json::TextSource& src);

// Puts keyed entries into numeric-first order: canonical indexes first by
// value, the other keys after them in their order.
template <class T>
void order_numeric_first(json::KeyedMap<T>& m) {
  bool any = false;
  for (const auto& e : m) any = any || parse_canonical_index(e.key).has_value();
  if (!any) return;
  m.stable_sort([](const auto& a, const auto& b) {
    const auto ia = parse_canonical_index(a.key);
    const auto ib = parse_canonical_index(b.key);
    if (ia && ib) return *ia < *ib;
    return ia.has_value() && !ib.has_value();
  });
}

// The field checks of a payload lap's plain values; each failure is
// "Invalid analysis payload: {}" naming the field.
enum class ChannelProvenanceKind : std::uint8_t { PointGrid, Native };
std::expected<ChannelProvenanceKind, std::string> payload_provenance_kind(
    const PayloadValue& v);                                                     // "enum"
std::expected<double, std::string> payload_lap_number(const PayloadValue& v);   // finite
std::expected<double, std::string> payload_lap_time_ms(const PayloadValue& v);  // finite
std::expected<bool, std::string> payload_is_valid(const PayloadValue& v);
// `channelDescriptors`: an array (else "...: channelDescriptors"), each
// element passed through `normalize` (a PayloadValue in, the rebuilt
// descriptor or its message out) in order; the first failure is the result.
template <class Normalize>
std::expected<PayloadValue, std::string> payload_channel_descriptors(const PayloadValue& v,
                                                                     Normalize&& normalize) {
  if (v.kind() != PayloadValue::Kind::List) {
    return std::unexpected(std::string("Invalid analysis payload: channelDescriptors"));
  }
  PayloadValue::List out;
  out.reserve(v.as_list().size());
  for (const PayloadValue& e : v.as_list()) {
    std::expected<PayloadValue, std::string> d = normalize(e);
    if (!d) return std::unexpected(std::move(d.error()));
    out.push_back(std::move(*d));
  }
  return PayloadValue(std::move(out));
}
// An object of texts: "__proto__" entries dropped; a value that is not an
// object names `field`, an entry that is not a text names `item`.
std::expected<PayloadValue, std::string> read_text_map(const PayloadValue& v,
                                                       std::string_view field,
                                                       std::string_view item);
// The items of `nativeChannelKeys`: texts only, else "...: string".
std::expected<std::vector<std::string>, std::string> read_payload_text_list(
    std::span<const PayloadValue> items);

// The key-pair agreement test: for each (first, second) pair, the map's
// value under `first` and the payload's member `second` (a payload that is
// no object has none) are both missing, or both present and equal scalars
// (numbers by value, NaN equal to nothing; arrays and objects never agree).
bool payload_keys_agree(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                        const json::KeyedMap<PayloadValue>& map, const PayloadValue& payload);

// The column lists built from a payload's `rawChannelColumns`: a measured
// series names its time array by position; an alias repeats the samples of
// the series it names. Both keep the order of `series`; the values point
// into the payload.
struct ColumnSeries {
  std::string name;
  std::span<const double> values;
  std::size_t time_array = 0;
};
struct ColumnAlias {
  std::string name;
  std::string target;
};
struct PayloadColumns {
  std::span<const std::vector<double>> times;
  std::vector<ColumnSeries> series;
  std::vector<ColumnAlias> aliases;
};

// A lap's checked plain fields, in their fixed order, only those present.
using LapFields = std::vector<std::pair<std::string, PayloadValue>>;

// The native channel keys of a lap with columns: the provenance, the
// `nativeChannelKeys` texts or the native descriptors give the candidates;
// only those naming a series or an alias of the columns are kept.
std::vector<std::string> native_channel_keys(const LapFields& fields,
                                             std::span<const ColumnSeries> series,
                                             std::span<const ColumnAlias> aliases);

// The payload value of a parsed or buffered value tree.
PayloadValue payload_value_of(const json::Value& v);

// The payload value as a record member: any JSON value, read whole.
struct PayloadValueCodec {
  template <class Src>
  static json::Result<PayloadValue> read(Src& src) {
    if constexpr (Src::kHasPositions) {
      if (src.parse_whitespace() == '"') {  // texts (payload chunks) skip the value tree
        auto s = src.owned_string();
        if (!s) return json::fail(std::move(s.error()));
        return PayloadValue(std::move(*s));
      }
      return read_payload_value(src);
    } else {
      return payload_value_of(src.current());
    }
  }
  static void write(json::Writer& w, const PayloadValue& v);
};

// An optional payload value: null or a missing member is absent.
struct OptionalPayloadValueCodec {
  template <class Src>
  static json::Result<std::optional<PayloadValue>> read(Src& src) {
    auto null = src.take_null();
    if (!null) return json::fail(std::move(null.error()));
    if (*null) return std::optional<PayloadValue>();
    auto v = PayloadValueCodec::read(src);
    if (!v) return json::fail(std::move(v.error()));
    return std::optional<PayloadValue>(std::move(*v));
  }
  static void write(json::Writer& w, const std::optional<PayloadValue>& v);
};

// Writes a payload value: numbers as floats (null when not finite), object
// members in numeric-first order.
void write_payload_value(json::Writer& w, const PayloadValue& v);

}  // namespace telemetry
