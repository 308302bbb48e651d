/*
 * Reads the JSON text of a stored analysis payload into typed records, checks and writes its
 * free-form values, and rebuilds sample series from channel columns. Reading goes down through one
 * TextSource, whose position all readers share: drive opens an object, a members function handles
 * its keys through walk or map_members, and nested objects come back to drive. Points and samples
 * first try a fixed-layout pass that rewinds on failure. Members kept as PayloadValue are not
 * checked while reading; separate functions do that on request. Assembling the series and choosing
 * the native keys work on data already read.
 */
#include "telemetry/stored/analysis_payload.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "stored/analysis_payload_internal.h"
#include "telemetry/json/schema.h"

namespace telemetry {

using json::Error;
using json::fail;
using json::Form;
using json::Result;
using json::Status;
using json::TextSource;

// Accepts a key only if it is the shortest decimal text of an array index as JavaScript defines
// one: "0" and "10" pass, while "", "07", "-1" and "1.5" give nothing.
std::optional<std::uint32_t> parse_canonical_index(std::string_view key) {
  // Ten characters hold at most 9999999999, which fits 64 bits, so the loop below cannot overflow
  // before the range test.
  if (key.empty() || key.size() > 10) return std::nullopt;
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The greatest array index is 4294967294; 4294967295 and above remain ordinary names.
  if (v >= 4294967295ull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

namespace {

// On a JavaScript object literal this name sets the prototype instead of a member; map_members and
// read_text_map leave such entries out.
constexpr std::string_view kProto = "__proto__";

template <class T>
void numeric_first(json::KeyedMap<T>& m) {
  order_numeric_first(m);
}

}  // namespace

// Copies a parsed value depth first, so children are already converted, and nested objects already
// ordered, when their parent takes them.
PayloadValue payload_value_of(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Array: {
      PayloadValue::List out;
      out.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) out.push_back(payload_value_of(e));
      return PayloadValue(std::move(out));
    }
    case json::Value::Kind::Object: {
      PayloadValue::Map out;
      // A later member of the same name replaces the earlier value, and ordering waits until all
      // the names are in.
      for (const auto& m : v.as_object()) out.insert_or_replace(m.key, payload_value_of(m.value));
      numeric_first(out);
      return PayloadValue(std::move(out));
    }
    default:
      return json::any_value_of(v);
  }
}

namespace {

// Opens the object, runs `members` up to its closing brace and closes it. An
// error without position takes the reader's position; the reader's own error
// wins over the end check's.
template <class T, class Members>
Result<T> drive(TextSource& src, std::string_view expecting, Members members) {
  if (auto o = src.open_map(json::Expecting{expecting}); !o)
    return fail(src.fix(std::move(o.error())));
  // Members that the text does not give keep these initial values; a members function that
  // requires one has to notice its absence itself.
  T out{};
  if (auto s = members(src, out); !s)
    return fail(src.container_error(Form::Object, std::move(s.error())));
  if (auto c = src.close(Form::Object); !c) return fail(std::move(c.error()));
  return out;
}

// Walks the keys of an open object: `on_key(key)` returns true when it read
// the member's value; otherwise the value is skipped.
template <class OnKey>
Status walk(TextSource& src, OnKey on_key) {
  for (;;) {
    auto key = src.next_key();
    if (!key) return fail(std::move(key.error()));
    if (!*key) return {};
    auto taken = on_key(**key);
    if (!taken) return fail(std::move(taken.error()));
    // A callback that returns false must not have touched the value, because the skip starts right
    // behind the key.
    if (!*taken) {
      if (auto s = src.skip_member_value(); !s) return s;
    }
  }
}

// Writes to the slot only on success, so a failed read leaves its former value in place.
template <class T>
Status assign(Result<T> r, T& slot) {
  if (!r) return fail(std::move(r.error()));
  slot = std::move(*r);
  return {};
}

// T has to be deduced alike from both arguments, so a Result<PayloadValue> with an
// optional<PayloadValue> slot matches this overload and not the one above.
template <class T>
Status assign(Result<T> r, std::optional<T>& slot) {
  if (!r) return fail(std::move(r.error()));
  slot = std::move(*r);
  return {};
}

Result<double> read_f64(TextSource& src) { return json::Codec<double>::read(src); }

// A number as Codec<double> reads it, a plain one without its general steps.
struct QuickF64Codec {
  static Result<double> read(TextSource& src) {
    // The fallback reads the same number again, so it depends on take_f64 not moving the position
    // when it refuses.
    if (double v; src.take_f64(v)) return v;
    return read_f64(src);
  }
};

Result<std::optional<double>> read_nullable_f64(TextSource& src) {
  return json::Codec<std::optional<double>>::read(src);
}

// A payload map: "__proto__" entries dropped, repeated names replaced in
// place, numeric-first order at the end.
template <class T, class ReadValue>
Status map_members(TextSource& src, json::KeyedMap<T>& out, ReadValue read_value) {
  for (;;) {
    auto key = src.next_key();
    if (!key) return fail(std::move(key.error()));
    if (!*key) break;
    // The value still has to be consumed, or the next key would be looked for in the middle of it.
    if (**key == kProto) {
      if (auto s = src.skip_member_value(); !s) return s;
      continue;
    }
    // The name is copied before the value is read, so it stays valid whatever the reader does with
    // its key in the meantime.
    std::string name(**key);
    if (auto s = src.member_value(); !s) return s;
    auto v = read_value(src);
    if (!v) return fail(std::move(v.error()));
    out.insert_or_replace(std::move(name), std::move(*v));
  }
  numeric_first(out);
  return {};
}

// Calls element once for each item, with the reader placed at that item. One failing item fails
// the whole list; an empty array gives an empty vector.
template <class T, class Element>
Result<std::vector<T>> read_list(TextSource& src, Element element) {
  if (auto o = src.open_seq(json::kExpectSequence); !o) return fail(std::move(o.error()));
  std::vector<T> out;
  for (;;) {
    auto more = src.next_element();
    if (!more) return fail(src.container_error(Form::Array, std::move(more.error())));
    if (!*more) break;
    auto v = element(src);
    if (!v) return fail(src.container_error(Form::Array, std::move(v.error())));
    out.push_back(std::move(*v));
  }
  if (auto c = src.close(Form::Array); !c) return fail(std::move(c.error()));
  return out;
}

Status sample_members(TextSource& src, PayloadSample& out) {
  // A double cannot show whether it was ever set, so presence is tracked apart: a written 0
  // counts, a missing member does not.
  bool has_t = false, has_v = false;
  auto s = walk(src, [&](std::string_view k) -> Result<bool> {
    if (k == "timestampMs") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(read_f64(src), out.timestamp_ms); !a) return fail(std::move(a.error()));
      has_t = true;
      return true;
    }
    if (k == "value") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(read_f64(src), out.value); !a) return fail(std::move(a.error()));
      has_v = true;
      return true;
    }
    return false;
  });
  if (!s) return s;
  // Tested only after the closing brace, since members may come in any order. An empty object is
  // reported as missing timestampMs, not value.
  if (!has_t) return fail(json::missing_field("timestampMs"));
  if (!has_v) return fail(json::missing_field("value"));
  return {};
}

Status point_members(TextSource& src, PayloadPoint& out) {
  bool has_t = false, has_d = false;
  auto s = walk(src, [&](std::string_view k) -> Result<bool> {
    PayloadNumber* slot = nullptr;
    double* plain = nullptr;
    bool channels = false;
    // Branching on the length first leaves at most three names to compare, and a key sets at most
    // one of slot, plain and channels.
    switch (k.size()) {
      case 1:
        if (k == "t")
          plain = &out.t, has_t = true;
        else if (k == "d")
          plain = &out.d, has_d = true;
        break;
      case 3:
        if (k == "lat")
          slot = &out.lat;
        else if (k == "lon")
          slot = &out.lon;
        else if (k == "rpm")
          slot = &out.rpm;
        break;
      case 4:
        if (k == "gear") slot = &out.gear;
        break;
      case 5:
        if (k == "speed")
          slot = &out.speed;
        else if (k == "brake")
          slot = &out.brake;
        break;
      case 8:
        if (k == "throttle")
          slot = &out.throttle;
        else if (k == "lateralG")
          slot = &out.lateral_g;
        else if (k == "channels")
          channels = true;
        break;
      case 13:
        if (k == "longitudinalG") slot = &out.longitudinal_g;
        break;
      default:
        break;
    }
    // An unknown key has to leave here before member_value is called, as walk then skips the value
    // itself.
    if (!slot && !plain && !channels) return false;
    if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
    if (plain) {
      if (auto a = assign(read_f64(src), *plain); !a) return fail(std::move(a.error()));
    } else if (slot) {
      // A written null is stored as a present null, which differs from a member that never
      // appeared.
      auto v = read_nullable_f64(src);
      if (!v) return fail(std::move(v.error()));
      *slot = *v;
    } else {
      auto null = src.take_null();
      if (!null) return fail(std::move(null.error()));
      // Unlike the number members, a null here counts as absent. It also clears channels read from
      // an earlier member of the same name.
      if (*null) {
        out.channels.reset();
      } else if (auto a = assign(deserialize_point_channels_object(src), out.channels); !a) {
        return fail(std::move(a.error()));
      }
    }
    return true;
  });
  if (!s) return s;
  if (!has_t) return fail(json::missing_field("t"));
  if (!has_d) return fail(json::missing_field("d"));
  return {};
}

// Requires no member: an empty object gives a column with nothing set, and unknown names are
// skipped.
Status column_members(TextSource& src, ChannelColumn& out) {
  return walk(src, [&](std::string_view k) -> Result<bool> {
    if (k == "timebase" || k == "alias") {
      auto& slot = k == "timebase" ? out.timebase : out.alias;
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(read_payload_value(src), slot); !a) return fail(std::move(a.error()));
      return true;
    }
    if (k == "values") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      // Values of the wrong type do not fail the column; they leave values empty. Only text the
      // reader cannot parse is an error.
      auto v = read_lenient_number_array(src);
      if (!v) return fail(std::move(v.error()));
      out.values = std::move(*v);
      return true;
    }
    return false;
  });
}

Status channel_columns_members(TextSource& src, ChannelColumns& out) {
  bool has_times = false, has_series = false;
  auto s = walk(src, [&](std::string_view k) -> Result<bool> {
    if (k == "times") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      // A list of lists of numbers. The inner codec tries the quick number step first, as time
      // arrays can be long.
      if (auto a = assign(
              json::ListCodec<std::vector<double>, json::ListCodec<double, QuickF64Codec>>::read(
                  src),
              out.times);
          !a) {
        return fail(std::move(a.error()));
      }
      has_times = true;
      return true;
    }
    if (k == "series") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(deserialize_channel_columns_object(src), out.series); !a)
        return fail(std::move(a.error()));
      has_series = true;
      return true;
    }
    return false;
  });
  if (!s) return s;
  if (!has_times) return fail(json::missing_field("times"));
  if (!has_series) return fail(json::missing_field("series"));
  return {};
}

// The position of a name here is the index of its slot in payload_lap_members. A name added,
// removed or moved must be changed at the same place in value_slots, or values land in the wrong
// member.
constexpr std::string_view kLapValueKeys[] = {"acceptedCaptureAssociation",
                                              "nativeChannelKeys",
                                              "channelUnits",
                                              "channelAliasSources",
                                              "channelProvenance",
                                              "channelDescriptors",
                                              "lapNumber",
                                              "lapTimeMs",
                                              "isValid"};

// Requires nothing and keeps the nine listed members as they come, so a lapNumber given as text is
// still read here and is refused only when payload_lap_number is asked for it.
Status payload_lap_members(TextSource& src, PayloadLap& out) {
  std::optional<PayloadValue>* const value_slots[] = {&out.accepted_capture_association,
                                                      &out.native_channel_keys,
                                                      &out.channel_units,
                                                      &out.channel_alias_sources,
                                                      &out.channel_provenance,
                                                      &out.channel_descriptors,
                                                      &out.lap_number,
                                                      &out.lap_time_ms,
                                                      &out.is_valid};
  return walk(src, [&](std::string_view k) -> Result<bool> {
    const int i = json::find_name(kLapValueKeys, k);
    // A negative result means the key is none of the listed names and may still be points or
    // rawChannels.
    if (i >= 0) {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(read_payload_value(src), *value_slots[i]); !a)
        return fail(std::move(a.error()));
      return true;
    }
    if (k == "points") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(read_list<PayloadPoint>(src, deserialize_payload_point), out.points);
          !a) {
        return fail(std::move(a.error()));
      }
      return true;
    }
    if (k == "rawChannels") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(deserialize_lap_series_object(src), out.raw_channels); !a) {
        return fail(std::move(a.error()));
      }
      return true;
    }
    return false;
  });
}

// No member is required, and the version is stored without being compared with anything, so an
// empty object reads as a payload with nothing set.
Status analysis_payload_members(TextSource& src, AnalysisPayload& out) {
  return walk(src, [&](std::string_view k) -> Result<bool> {
    if (k == "version") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(read_payload_value(src), out.version); !a)
        return fail(std::move(a.error()));
      return true;
    }
    if (k == "lap") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(deserialize_payload_lap(src), out.lap); !a)
        return fail(std::move(a.error()));
      return true;
    }
    if (k == "rawChannelColumns") {
      if (auto m = src.member_value(); !m) return fail(std::move(m.error()));
      if (auto a = assign(deserialize_payload_channel_columns(src), out.raw_channel_columns); !a) {
        return fail(std::move(a.error()));
      }
      return true;
    }
    return false;
  });
}

}  // namespace

Result<PayloadValue> read_payload_value(TextSource& src) {
  auto v = src.value(true);
  if (!v) return fail(std::move(v.error()));
  return payload_value_of(*v);
}

// Has three outcomes: a list when each element is a number, an empty optional when the value is
// something else or holds something else, and an error when the text itself cannot be read. An
// empty array is a present, empty list.
Result<std::optional<std::vector<double>>> read_lenient_number_array(TextSource& src) {
  if (src.parse_whitespace() != '[') {
    auto v = src.value(true);  // counts nesting like every payload value
    if (!v) return fail(std::move(v.error()));
    return std::optional<std::vector<double>>();
  }
  if (auto o = src.open_seq(json::kExpectSequence); !o) return fail(std::move(o.error()));
  std::vector<double> out;
  bool numbers = true;
  for (;;) {
    auto more = src.next_element();
    if (!more) return fail(src.container_error(Form::Array, std::move(more.error())));
    if (!*more) break;
    // Looks at the first character of the element without consuming it; the branches below choose
    // by it.
    const int c = src.parse_whitespace();
    if (double x; numbers && src.take_f64(x)) {
      out.push_back(x);
      continue;
    }
    // Text that starts like a number but was refused by the quick step goes to the general number
    // reader, so a malformed number is an error and not merely a non-number.
    if (numbers && (c == '-' || (c >= '0' && c <= '9'))) {
      auto n = src.number(json::kExpectF64);
      if (!n) return fail(src.container_error(Form::Array, std::move(n.error())));
      out.push_back(n->as_f64());
      continue;
    }
    // From here on the elements are read and dropped, because the position still has to reach the
    // closing bracket and faults further on still count. With [1,"x",2] the 1 is stored, "x"
    // clears the flag, 2 is read as a plain value, and the result is an empty optional.
    numbers = false;
    auto v = src.value(true);
    if (!v) return fail(src.container_error(Form::Array, std::move(v.error())));
  }
  if (auto c = src.close(Form::Array); !c) return fail(std::move(c.error()));
  if (!numbers) return std::optional<std::vector<double>>();
  return std::optional<std::vector<double>>(std::move(out));
}

Result<AnalysisPayload> deserialize_analysis_payload(TextSource& src) {
  return drive<AnalysisPayload>(src, "an analysis payload", analysis_payload_members);
}
Result<PayloadLap> deserialize_payload_lap(TextSource& src) {
  return drive<PayloadLap>(src, "a lap", payload_lap_members);
}
Result<ChannelColumns> deserialize_payload_channel_columns(TextSource& src) {
  return drive<ChannelColumns>(src, "channel columns", channel_columns_members);
}
Result<ChannelColumn> deserialize_payload_column(TextSource& src) {
  return drive<ChannelColumn>(src, "a column", column_members);
}
namespace {

// A lap holds thousands of points and samples, nearly always written by the
// writer: members in its order, no whitespace. That layout is read in one
// pass; anything else (another order, whitespace, a repeated or unknown
// member, escapes in a key, a fault) is read from the same place by the
// member-by-member reader.

// An optional number member `key` (its text with comma, quotes and colon):
// absent, null or a number. False on a malformed value.
bool quick_point_number(TextSource& src, std::string_view key, PayloadNumber& slot) {
  if (!src.take_literal(key)) return true;
  if (src.take_literal("null")) {
    // Filled but without a number: this marks a written null, while a slot left alone marks an
    // absent member.
    slot.emplace();
    return true;
  }
  double v;
  if (!src.take_f64(v)) return false;
  slot.emplace(v);
  return true;
}

bool quick_point(TextSource& src, PayloadPoint& out) {
  // This pass matches the braces as plain text and never opens an object through the reader, so it
  // asks beforehand. If the answer is no, drive makes the attempt and reports the error.
  if (!src.can_open()) return false;
  const char* const mark = src.mark();
  // The chain follows the written order, and each optional member may be left out:
  // {"t":1,"d":2,"lat":null,"gear":3} passes with lat null, gear 3 and the rest absent. A point
  // with channels fails at the closing brace and goes to point_members.
  const bool read = src.take_literal("{\"t\":") && src.take_f64(out.t) &&
                    src.take_literal(",\"d\":") && src.take_f64(out.d) &&
                    quick_point_number(src, ",\"lat\":", out.lat) &&
                    quick_point_number(src, ",\"lon\":", out.lon) &&
                    quick_point_number(src, ",\"speed\":", out.speed) &&
                    quick_point_number(src, ",\"brake\":", out.brake) &&
                    quick_point_number(src, ",\"throttle\":", out.throttle) &&
                    quick_point_number(src, ",\"lateralG\":", out.lateral_g) &&
                    quick_point_number(src, ",\"longitudinalG\":", out.longitudinal_g) &&
                    quick_point_number(src, ",\"gear\":", out.gear) &&
                    quick_point_number(src, ",\"rpm\":", out.rpm) && src.take_literal("}");
  // Only the reader's position is restored. The record may be half filled by now, so the caller
  // must throw it away on false.
  if (!read) src.rewind(mark);
  return read;
}

bool quick_sample(TextSource& src, PayloadSample& out) {
  if (!src.can_open()) return false;
  const char* const mark = src.mark();
  const bool read = src.take_literal("{\"timestampMs\":") && src.take_f64(out.timestamp_ms) &&
                    src.take_literal(",\"value\":") && src.take_f64(out.value) &&
                    src.take_literal("}");
  if (!read) src.rewind(mark);
  return read;
}

}  // namespace

Result<PayloadPoint> deserialize_payload_point(TextSource& src) {
  // Whitespace in front of the object is passed first, so that the quick pass and its rewind mark
  // start at the brace.
  src.parse_whitespace();
  // The quick attempt has a record of its own, so members it set before failing cannot leak into
  // the one drive builds. Without that, a stale lat could survive in a point that has none.
  if (PayloadPoint p; quick_point(src, p)) return p;
  return drive<PayloadPoint>(src, "a point", point_members);
}
Result<PayloadSample> deserialize_payload_sample(TextSource& src) {
  src.parse_whitespace();
  if (PayloadSample s; quick_sample(src, s)) return s;
  return drive<PayloadSample>(src, "a sample", sample_members);
}
// Maps each channel name to its list of samples. A repeated name replaces the whole earlier list;
// the two are not joined.
Result<RawChannelSeries> deserialize_lap_series_object(TextSource& src) {
  return drive<RawChannelSeries>(src, "an object", [](TextSource& s, RawChannelSeries& out) {
    return map_members(s, out, [](TextSource& t) {
      return read_list<PayloadSample>(t, deserialize_payload_sample);
    });
  });
}
Result<json::KeyedMap<ChannelColumn>> deserialize_channel_columns_object(TextSource& src) {
  return drive<json::KeyedMap<ChannelColumn>>(
      src, "an object", [](TextSource& s, json::KeyedMap<ChannelColumn>& out) {
        return map_members(s, out, deserialize_payload_column);
      });
}
Result<json::KeyedMap<double>> deserialize_point_channels_object(TextSource& src) {
  return drive<json::KeyedMap<double>>(
      src, "an object",
      [](TextSource& s, json::KeyedMap<double>& out) { return map_members(s, out, read_f64); });
}

Result<AnalysisPayload> analysis_payload_from_text(std::string_view text) {
  TextSource src(text);
  auto r = deserialize_analysis_payload(src);
  if (!r) return fail(src.fix(std::move(r.error())));
  // The payload has to be the whole text: content left over behind its closing brace is an error
  // even though the payload itself was read.
  if (auto e = src.end(); !e) return fail(std::move(e.error()));
  return r;
}

namespace {
std::string payload_error(std::string_view what) {
  return "Invalid analysis payload: " + std::string(what);
}

// Tests the kind before reading the number, and does not convert: the text "5" is refused like NaN
// or an infinity. The error names the field, as in "Invalid analysis payload: lapNumber".
std::expected<double, std::string> finite_number(const PayloadValue& v, std::string_view field) {
  if (v.kind() != PayloadValue::Kind::Number || !std::isfinite(v.as_number())) {
    return std::unexpected(payload_error(field));
  }
  return v.as_number();
}
}  // namespace

// The match is exact and case-sensitive. A value of another kind and an unknown text give the same
// "enum" error.
std::expected<ChannelProvenanceKind, std::string> payload_provenance_kind(const PayloadValue& v) {
  if (v.kind() == PayloadValue::Kind::String) {
    if (v.as_string() == "point-grid") return ChannelProvenanceKind::PointGrid;
    if (v.as_string() == "native") return ChannelProvenanceKind::Native;
  }
  return std::unexpected(payload_error("enum"));
}

std::expected<double, std::string> payload_lap_number(const PayloadValue& v) {
  return finite_number(v, "lapNumber");
}

std::expected<double, std::string> payload_lap_time_ms(const PayloadValue& v) {
  return finite_number(v, "lapTimeMs");
}

// Takes a real boolean only; 1, "true" and null are errors.
std::expected<bool, std::string> payload_is_valid(const PayloadValue& v) {
  if (v.kind() != PayloadValue::Kind::Bool) return std::unexpected(payload_error("isValid"));
  return v.as_bool();
}

// Gives two different errors: one named by field when v is no object, one named by item when an
// entry is not text. The copy keeps the entries in their given order.
std::expected<PayloadValue, std::string> read_text_map(const PayloadValue& v,
                                                       std::string_view field,
                                                       std::string_view item) {
  if (v.kind() != PayloadValue::Kind::Object) return std::unexpected(payload_error(field));
  PayloadValue::Map out;
  for (const auto& e : v.as_map()) {
    // Dropped before its kind is tested, so an entry of this name does not fail the map even when
    // it holds no text.
    if (e.key == kProto) continue;
    if (e.value.kind() != PayloadValue::Kind::String) return std::unexpected(payload_error(item));
    out.insert_or_replace(e.key, e.value);
  }
  return PayloadValue(std::move(out));
}

std::expected<std::vector<std::string>, std::string> read_payload_text_list(
    std::span<const PayloadValue> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& v : items) {
    if (v.kind() != PayloadValue::Kind::String) return std::unexpected(payload_error("string"));
    out.push_back(v.as_string());
  }
  return out;
}

// Each pair names a key in map and the key to compare it with in payload. Stops at the first
// disagreement; with no pairs the two agree.
bool payload_keys_agree(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                        const json::KeyedMap<PayloadValue>& map, const PayloadValue& payload) {
  for (const auto& [first, second] : pairs) {
    const PayloadValue* a = map.find(first);
    // A payload that is no object has no members, so it agrees only where map lacks the first key
    // too.
    const PayloadValue* b =
        payload.kind() == PayloadValue::Kind::Object ? payload.as_map().find(second) : nullptr;
    // Absent on both sides agrees, but absent against a written null does not, as the next test
    // shows.
    if (a == nullptr && b == nullptr) continue;
    if (a == nullptr || b == nullptr || a->kind() != b->kind()) return false;
    switch (a->kind()) {
      case PayloadValue::Kind::Null:
        break;
      case PayloadValue::Kind::Bool:
        if (a->as_bool() != b->as_bool()) return false;
        break;
      case PayloadValue::Kind::Number:
        // Plain number equality: 0 and -0 agree, while NaN does not agree even with itself.
        if (!(a->as_number() == b->as_number())) return false;
        break;
      case PayloadValue::Kind::String:
        if (a->as_string() != b->as_string()) return false;
        break;
      // Lists and objects are not compared in depth; they count as disagreeing even when their
      // contents are equal.
      default:
        return false;
    }
  }
  return true;
}

void PayloadValueCodec::write(json::Writer& w, const PayloadValue& v) { write_payload_value(w, v); }

// An absent value and a present null come out as the same text, so the difference is lost on
// writing.
void OptionalPayloadValueCodec::write(json::Writer& w, const std::optional<PayloadValue>& v) {
  if (v) {
    write_payload_value(w, *v);
  } else {
    w.null();
  }
}

void write_payload_value(json::Writer& w, const PayloadValue& v) {
  switch (v.kind()) {
    case PayloadValue::Kind::List:
      w.begin_array();
      for (const auto& e : v.as_list()) write_payload_value(w, e);
      w.end_array();
      return;
    case PayloadValue::Kind::Object: {
      const auto& m = v.as_map();
      // Positions are sorted instead of the entries, because the map is const and copying nested
      // values would be costly.
      std::vector<std::size_t> order(m.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      // Index keys come first in ascending number order, and the stable sort leaves the other
      // names in their given order: "b", "10", "a", "2" are written as "2", "10", "b", "a". Two
      // names without an index compare as equal, which is what keeps their order.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto ia = parse_canonical_index(m[a].key);
        const auto ib = parse_canonical_index(m[b].key);
        if (ia && ib) return *ia < *ib;
        return ia.has_value() && !ib.has_value();
      });
      w.begin_object();
      for (std::size_t i : order) {
        w.key(m[i].key);
        write_payload_value(w, m[i].value);
      }
      w.end_object();
      return;
    }
    default:
      json::write_any_value(w, v);  // the writer puts null for a non-finite float
      return;
  }
}

}  // namespace telemetry

namespace telemetry {

namespace {

// The alias names of the assignable channel targets: never native keys.
constexpr std::string_view kAssignableAliases[] = {
    "speed",          "throttle",      "Throttle",       "brake", "Brake",
    "latG",           "longG",         "gear",           "rpm",   "heading",
    "Heading",        "steeringAngle", "Steering Angle", "STAN",  "brake pressure",
    "Brake pressure", "BRAKE_PRESS",   "yawRate"};

bool is_assignable_alias(std::string_view k) {
  for (std::string_view a : kAssignableAliases)
    if (a == k) return true;
  return false;
}

// With a repeated key the earliest field wins, unlike the maps above, where the last one does. The
// pointer refers into fields and is valid no longer than they are.
const PayloadValue* first_field(const LapFields& fields, std::string_view key) {
  for (const auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

void insert_keyed_series(RawChannelSeries& series, std::string name,
                         std::vector<PayloadSample> samples) {
  series.insert_or_replace(std::move(name), std::move(samples));
}

// Returns nothing only when both sources are absent. With columns present, their series are built
// apart and then laid over a copy of raw_channels, so on a shared name the columns win.
std::optional<RawChannelSeries> assemble_raw_channels(const RawChannelSeries* raw_channels,
                                                      const PayloadColumns* columns) {
  if (columns == nullptr) {
    if (raw_channels == nullptr) return std::nullopt;
    return *raw_channels;
  }
  RawChannelSeries out = raw_channels != nullptr ? *raw_channels : RawChannelSeries{};
  RawChannelSeries from_columns;
  for (const ColumnSeries& s : columns->series) {
    const std::vector<double>& times = columns->times[s.time_array];
    // Values pair with times by position and the longer side is cut: 5 times and 3 values give 3
    // samples.
    const std::size_t n = std::min(times.size(), s.values.size());
    std::vector<PayloadSample> pairs(n);
    for (std::size_t i = 0; i < n; ++i) pairs[i] = {times[i], s.values[i]};
    insert_keyed_series(from_columns, s.name, std::move(pairs));
  }
  // Runs after all series are in, so an alias can point at any of them, or at an alias placed
  // before it. An unknown target gives an empty series under the alias name, and an alias named
  // like a series replaces it.
  for (const ColumnAlias& a : columns->aliases) {
    // The samples are copied into the argument before the insert begins, so it does no harm if
    // inserting moves the entry that target points to.
    const auto* target = from_columns.find(a.target);
    insert_keyed_series(from_columns, a.name,
                        target != nullptr ? *target : std::vector<PayloadSample>{});
  }
  order_numeric_first(from_columns);
  // The samples are moved out, which is fine as from_columns is not used again.
  for (auto& e : from_columns) insert_keyed_series(out, e.key, std::move(e.value));
  order_numeric_first(out);
  return out;
}

// Picks candidate names by the first rule that fits: none for "point-grid", then the
// nativeChannelKeys list, then the descriptors when the provenance is "native". Any other case
// gives no names. A last filter keeps only names the columns hold.
std::vector<std::string> native_channel_keys(const LapFields& fields,
                                             std::span<const ColumnSeries> series,
                                             std::span<const ColumnAlias> aliases) {
  const auto find_series = [&](std::string_view name) -> const ColumnSeries* {
    for (const auto& s : series)
      if (s.name == name) return &s;
    return nullptr;
  };
  const auto find_alias = [&](std::string_view name) -> const ColumnAlias* {
    for (const auto& a : aliases)
      if (a.name == name) return &a;
    return nullptr;
  };
  std::optional<std::string_view> provenance;
  if (const PayloadValue* p = first_field(fields, "channelProvenance");
      p != nullptr && p->kind() == PayloadValue::Kind::String) {
    provenance = p->as_string();
  }
  std::vector<std::string> candidates;
  const PayloadValue* keys = first_field(fields, "nativeChannelKeys");
  // An absent provenance compares unequal to both texts, so such a lap can still supply keys
  // through its list.
  if (provenance == "point-grid") {
    // none
  } else if (keys != nullptr && keys->kind() == PayloadValue::Kind::List) {
    // An empty list is also an answer: it gives no keys and does not fall back to the descriptors.
    // Entries that are not text are passed over.
    for (const auto& k : keys->as_list())
      if (k.kind() == PayloadValue::Kind::String) candidates.push_back(k.as_string());
  } else if (provenance == "native") {
    const PayloadValue* descriptors = first_field(fields, "channelDescriptors");
    if (descriptors != nullptr && descriptors->kind() == PayloadValue::Kind::List) {
      for (const auto& d : descriptors->as_list()) {
        if (d.kind() != PayloadValue::Kind::Object) continue;
        const PayloadValue* key = d.as_map().find("key");
        if (key == nullptr || key->kind() != PayloadValue::Kind::String) continue;
        const std::string& k = key->as_string();
        if (is_assignable_alias(k)) continue;
        const PayloadValue* interp = d.as_map().find("interpolation");
        if (interp != nullptr && interp->kind() == PayloadValue::Kind::String &&
            interp->as_string() == "unsupported") {
          continue;
        }
        // An alias is followed one step, and before the series of the same name. The target serves
        // only to check that there are values; the key returned is the descriptor's own.
        std::string_view resolved = k;
        if (const ColumnAlias* a = find_alias(k)) resolved = a->target;
        const ColumnSeries* s = find_series(resolved);
        if (s == nullptr || s->values.empty()) continue;
        candidates.push_back(k);
      }
    }
  }
  std::vector<std::string> out;
  // Order and repeats of the candidates are kept. Only the name has to exist here, so a listed key
  // with an empty series stays, while the descriptor branch has already dropped such a key.
  for (auto& c : candidates)
    if (find_series(c) != nullptr || find_alias(c) != nullptr) out.push_back(std::move(c));
  return out;
}

}  // namespace telemetry
