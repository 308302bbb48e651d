/*
 * Walks a value tree for a reader and reports mismatches as failures. cur_ is the value being
 * read; open() pushes a frame for a container and close() pops it, so the calls must pair up. The
 * frame's next counts the entries taken so far, which is how close() notices leftovers.
 */
#include "telemetry/json/value_source.h"

#include "util/parse.h"
#include "util/text.h"

namespace telemetry::json {

Result<Form> ValueSource::open(const Expecting& exp, bool object, bool array) {
  if (object && cur_->is_object()) {
    frames_.push_back(Frame{cur_, 0, cur_->as_object().size()});
    return Form::Object;
  }
  if (array && cur_->is_array()) {
    frames_.push_back(Frame{cur_, 0, cur_->as_array().size()});
    return Form::Array;
  }
  return fail(invalid_type(cur_->unexpected(), exp));
}

Status ValueSource::close(Form form) {
  // The frame is copied and popped before the check, so it is gone even when close() fails.
  const Frame f = frames_.back();
  frames_.pop_back();
  if (f.next >= f.size) return {};
  if (mode_ == Mode::Parsed) {
    return fail(invalid_length(f.size, Expecting{form == Form::Array ? "fewer elements in array"
                                                                     : "fewer elements in map"}));
  }
  // Outside parsed mode the message counts what was consumed: two of three elements taken gives
  // length 3 against "2 elements in sequence".
  const std::string expected =
      f.next == 1 ? std::string("1 element in sequence") : cat(f.next, " elements in sequence");
  return fail(invalid_length(f.size, Expecting{expected}));
}

// An enum is written either as its name or as a map with one member, whose key is the name and
// whose value must be null.
Result<std::size_t> ValueSource::variant(const EnumInfo& info) {
  if (cur_->is_string()) {
    const int i = find_name(info.texts, cur_->as_string());
    if (i < 0) return fail(unknown_variant(cur_->as_string(), info.texts));
    return static_cast<std::size_t>(i);
  }
  if (cur_->is_object()) {
    const Object& o = cur_->as_object();
    if (o.size() != 1) {
      return fail(invalid_value(Unexpected::map(), Expecting{"map with a single key"}));
    }
    const int i = find_name(info.texts, o[0].key);
    if (i < 0) return fail(unknown_variant(o[0].key, info.texts));
    if (!o[0].value.is_null()) return fail(invalid_type(o[0].value.unexpected(), kExpectUnit));
    return static_cast<std::size_t>(i);
  }
  return fail(invalid_type(cur_->unexpected(), Expecting{"string or map"}));
}

Result<std::optional<Number>> ValueSource::next_number_key(const Expecting& exp) {
  Frame& f = frames_.back();
  if (f.next >= f.size) return std::nullopt;
  const Member& m = f.container->as_object()[f.next++];
  // The key is consumed and its value made pending before the key is checked, so a failure below
  // leaves the frame already advanced.
  pending_ = &m.value;
  const std::string& k = m.key;
  if (k.empty() || !(k[0] == '-' || (k[0] >= '0' && k[0] <= '9'))) {
    return fail(message("invalid value: expected key to be a number in quotes"));
  }
  // The order decides the kind: unsigned is preferred, then signed, and a float is used only for
  // keys that both integer parsers refuse.
  if (auto u = parse_u64(k)) return std::optional<Number>(Number::of_unsigned(*u));
  if (auto i = parse_i64(k)) return std::optional<Number>(Number::of_signed(*i));
  if (auto d = parse_double(k)) return std::optional<Number>(Number::of_float(*d));
  return fail(invalid_type(Unexpected::str(k), exp));
}

}  // namespace telemetry::json
