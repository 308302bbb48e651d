// The reading interface of json/text_source.h over a value tree, so that the
// generic record reader works unchanged on a parsed value or a buffered
// value. Messages carry no position. The two modes differ only where the
// readers differ:
//  - Parsed: object members arrive in ascending byte order of their keys;
//    an array with elements left over gives "invalid length {n}, expected
//    fewer elements in array".
//  - Buffered: members in text order (a repeated key gives "duplicate
//    field"); elements left over give "invalid length {n}, expected {k}
//    elements in sequence".
// Enumerations read from a tree: a string, or an object with exactly one
// member whose value is null ("map with a single key", "string or map").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "telemetry/json/core.h"
#include "telemetry/json/text_source.h"
#include "telemetry/json/value.h"

namespace telemetry::json {

class ValueSource {
 public:
  enum class Mode : std::uint8_t { Parsed, Buffered };

  explicit ValueSource(const Value& root, Mode mode = Mode::Parsed) : mode_(mode), cur_(&root) {}

  static constexpr bool kHasPositions = false;
  Mode mode() const { return mode_; }

  // The value the next read takes.
  const Value& current() const { return *cur_; }

  Error fix(Error e) const { return e; }

  Result<Number> number(const Expecting& exp) {
    if (cur_->is_number()) return cur_->as_number();
    return fail(invalid_type(cur_->unexpected(), exp));
  }
  Result<bool> boolean() {
    if (cur_->is_bool()) return cur_->as_bool();
    return fail(invalid_type(cur_->unexpected(), kExpectBool));
  }
  Result<std::string_view> string(const Expecting& exp = kExpectString) {
    if (cur_->is_string()) return std::string_view(cur_->as_string());
    return fail(invalid_type(cur_->unexpected(), exp));
  }
  Result<bool> take_null() { return cur_->is_null(); }
  Status skip_value() { return {}; }
  Result<Value> value(bool /*buffered*/ = false) { return *cur_; }
  Result<std::size_t> variant(const EnumInfo& info);

  Result<Form> open_record(const Expecting& exp) { return open(exp, true, true); }
  Status open_seq(const Expecting& exp) {
    if (auto r = open(exp, false, true); !r) return fail(std::move(r.error()));
    return {};
  }
  Status open_map(const Expecting& exp) {
    if (auto r = open(exp, true, false); !r) return fail(std::move(r.error()));
    return {};
  }
  // The number of elements of the open array (for reservations).
  std::size_t open_size() const { return frames_.empty() ? 0 : frames_.back().size; }

  Result<bool> next_element() {
    Frame& f = frames_.back();
    if (f.next >= f.size) return false;
    cur_ = &f.container->as_array()[f.next++];
    return true;
  }
  Result<std::optional<std::string_view>> next_key() {
    Frame& f = frames_.back();
    if (f.next >= f.size) return std::nullopt;
    const Member& m = f.container->as_object()[f.next++];
    pending_ = &m.value;
    return std::optional<std::string_view>(m.key);
  }
  Result<std::optional<Number>> next_number_key(const Expecting& exp);
  Status member_value() {
    if (!pending_) return fail(message("value is missing"));
    cur_ = pending_;
    pending_ = nullptr;
    return {};
  }
  Status skip_member_value() {
    if (!pending_) return fail(message("value is missing"));
    pending_ = nullptr;
    return {};
  }
  Status close(Form form);
  Error container_error(Form, Error e) {
    if (!frames_.empty()) frames_.pop_back();
    return e;
  }

 private:
  struct Frame {
    const Value* container;
    std::size_t next;
    std::size_t size;
  };
  Result<Form> open(const Expecting& exp, bool object, bool array);

  Mode mode_;
  const Value* cur_;
  const Value* pending_ = nullptr;
  std::vector<Frame> frames_;
  std::string key_text_;
};

}  // namespace telemetry::json
