// The pull reader over JSON text. It reads one token at a time straight from
// the text (no tree is built), knows the byte offset of every token, and
// reports failures with " at line {} column {}": the column is the byte
// position within the line of the character at which the fault was found
// (0 for an empty text). It holds the nesting budget of a request: 127
// arrays and objects may be open at once, the 128th gives "recursion limit
// exceeded"; values skipped with skip_value() are walked iteratively, do not
// count against the budget and may nest to any depth.
//
// The generic record reader (json/schema.h) drives it; a hand-written reader
// may use the same operations:
//
//   TextSource src(text);
//   if (auto s = src.open_map(kExpectMap); !s) return fail(s.error());
//   for (;;) {
//     auto key = src.next_key();             // absent at '}'
//     if (!key) return fail(src.container_error(Form::Object, key.error()));
//     if (!*key) break;
//     if (**key == "x") { src.member_value(); auto v = src.number(kExpectF64); ... }
//     else src.skip_member_value();
//   }
//   src.close(Form::Object);
//   src.end();                               // "trailing characters"
//
// Views returned by string() and next_key() stay valid until the next call.
//
// A reader may record the large containers it checks into a
// json::ContainerIndex (record_containers()), and a later reader over the
// same bytes may pass over them in one step (use_index()): see
// json/container_index.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "telemetry/json/core.h"
#include "telemetry/json/value.h"

namespace telemetry::json {

class ContainerIndex;

// The two forms of a record: the object form and the positional (array) form.
enum class Form : std::uint8_t { Object, Array };

// An enumeration's identity as the readers need it: its name and its texts
// in declaration order (variant i is texts[i]).
struct EnumInfo {
  std::string_view name;
  std::span<const std::string_view> texts;
};

// Index of `text` among `names`, compared whole, byte for byte; -1 when
// none is equal.
int find_name(std::span<const std::string_view> names, std::string_view text);

class TextSource {
 public:
  static constexpr int kDepthBudget = 128;

  explicit TextSource(std::string_view text)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}

  // True: the reader reports positions (text); value sources answer false.
  static constexpr bool kHasPositions = true;

  // Values skipped from here on (skip_value(), raw_value(), unknown members)
  // that are containers `index` holds are passed over in one step. The index
  // must have been recorded over these same bytes.
  void use_index(const ContainerIndex* index) { index_ = index; }
  // The containers of values skipped from here on are recorded into `index`
  // as they are checked.
  void record_containers(ContainerIndex* index) { recording_ = index; }

  // ---- Tokens ----------------------------------------------------------------
  // Skips whitespace (space, tab, line feed, carriage return) and returns the
  // next byte without consuming it, or -1 at the end of the text.
  int parse_whitespace() {
    while (cur_ < end_) {
      const char c = *cur_;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++cur_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }
  int peek() const { return cur_ < end_ ? static_cast<unsigned char>(*cur_) : -1; }
  void eat() { ++cur_; }
  std::size_t offset() const { return static_cast<std::size_t>(cur_ - begin_); }
  std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

  // An error positioned after the last consumed byte.
  Error error(std::string_view msg) const { return positioned(Error{std::string(msg)}, offset()); }
  // An error positioned at the next byte (the last byte at the end).
  Error peek_error(std::string_view msg) const;
  // Gives a positionless error the current position.
  Error fix(Error e) const {
    if (e.has_position()) return e;
    return positioned(std::move(e), offset());
  }

  // ---- Values ----------------------------------------------------------------
  // Any JSON number, with its written kind; another value gives the
  // invalid-type message naming `exp`.
  Result<Number> number(const Expecting& exp) {
    const int c = parse_whitespace();
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto n = scan_number();
      if (!n) return fail(std::move(n.error()));
      return *n;
    }
    return fail(value_kind_error(c, exp));
  }
  Result<bool> boolean();
  Result<std::string_view> string(const Expecting& exp = kExpectString);
  // As string(), as an owned text: one that had to be unescaped is handed
  // over as it was written, without a copy.
  Result<std::string> owned_string(const Expecting& exp = kExpectString);
  // The literal null was read (true) or another value follows (false, nothing
  // consumed). A misspelt null fails with "expected ident".
  Result<bool> take_null();
  // Reads a value for well-formedness only and drops it, at any depth.
  Status skip_value();
  // Reads one value into a tree (counting nesting): a parsed value (members
  // sorted, last repeated key wins) or a buffered value (text order).
  Result<Value> value(bool buffered = false);
  // Reads one value for well-formedness and returns its exact text.
  Result<std::string_view> raw_value();
  // Reads an enumeration: a string naming a variant, or an object with one
  // member whose key names it and whose value is null.
  Result<std::size_t> variant(const EnumInfo& info);

  // ---- Common layouts --------------------------------------------------------
  // A reader of a value it meets many times may first try the layout that
  // value usually has (its members in one order, no whitespace) with the
  // operations below, and on anything else go back to the mark and read the
  // same bytes with the operations above, which then report any fault. They
  // consume nothing when they answer false.
  const char* mark() const { return cur_; }
  void rewind(const char* mark) { cur_ = mark; }
  // Room to open one more container (opening would not exceed the budget).
  bool can_open() const { return remaining_depth_ > 1; }
  // Exactly these bytes next, with no whitespace before them.
  bool take_literal(std::string_view bytes) {
    if (static_cast<std::size_t>(end_ - cur_) < bytes.size() ||
        std::memcmp(cur_, bytes.data(), bytes.size()) != 0)
      return false;
    cur_ += bytes.size();
    return true;
  }
  // A well-formed number next, with no whitespace before it, read as
  // number(...)->as_f64() would.
  bool take_f64(double& out);

  // ---- Containers --------------------------------------------------------------
  // Opens a record: '{' (object form) or '[' (positional form); anything else
  // gives the invalid-type message naming `exp`.
  Result<Form> open_record(const Expecting& exp) { return open(exp, true, true); }
  Status open_seq(const Expecting& exp) { return as_status(open(exp, false, true)); }
  Status open_map(const Expecting& exp) { return as_status(open(exp, true, false)); }

  // In an open array: true when an element follows (the reader stands before
  // it), false at ']' (not consumed).
  Result<bool> next_element() {
    const int c = parse_whitespace();
    std::uint8_t& first = first_[depth_index()];
    if (c == ']') return false;
    if (first) {
      if (c < 0) return fail(peek_error("EOF while parsing a list"));
      first = 0;
      return true;
    }
    if (c == ',') return after_comma();
    if (c < 0) return fail(peek_error("EOF while parsing a list"));
    return fail(peek_error("expected `,` or `]`"));
  }
  // In an open object: the next key, or absent at '}' (not consumed).
  Result<std::optional<std::string_view>> next_key();
  // In an open object: the number as the next key ("\"5\""), for maps keyed by
  // numbers; absent at '}'.
  Result<std::optional<Number>> next_number_key(const Expecting& exp);
  // After a key: the colon; the value follows.
  Status member_value();
  // After a key: the colon and the value, skipped.
  Status skip_member_value() {
    if (auto s = member_value(); !s) return s;
    return skip_value();
  }
  // Closes the container: ']' or '}' must follow. After the last member of a
  // positional record a further element gives "trailing characters".
  Status close(Form form);
  // The error of a container read that failed inside: a positionless error
  // (a record-level message) takes the position after the reader has looked
  // for the container's end, as the closing check would.
  Error container_error(Form form, Error e);

  // After the top-level value: only whitespace may follow.
  Status end();

 private:
  static Error positioned(Error e, std::size_t index_in_text, const char* begin);
  Error positioned(Error e, std::size_t index) const {
    return positioned(std::move(e), index, begin_);
  }
  static Status as_status(Result<Form> r) {
    if (!r) return fail(std::move(r.error()));
    return {};
  }
  std::size_t depth_index() const {
    return static_cast<std::size_t>(kDepthBudget - remaining_depth_);
  }
  Result<bool> after_comma();
  // Consumes the separator before an object's next key: false at the
  // object's end, true when the next byte opens the key's string.
  Result<bool> member_key_start();
  Result<Form> open(const Expecting& exp, bool object, bool array);
  Error value_kind_error(int c, const Expecting& exp);
  Result<Number> scan_number();
  Status parse_ident(std::string_view rest);
  // After the opening quote: the string's contents.
  Result<std::string_view> parse_str();
  // The rest of a string found to hold escapes: [start, s) is its plain
  // beginning and s stands at its first backslash. Unescaped into scratch_.
  Result<std::string_view> parse_escaped_str(const char* start, const char* s, bool high);
  Status ignore_str();
  Status ignore_number();
  Status hex4(std::uint16_t& out);
  Status parse_escape(std::string& out);
  Result<Value> value_at_depth(bool buffered);
  template <bool kRecord>
  Status skip_walk();

  const char* begin_;
  const char* cur_;
  const char* end_;
  int remaining_depth_ = kDepthBudget;
  // first_[d]: no element or member read yet in the container at depth d.
  std::array<std::uint8_t, kDepthBudget + 1> first_{};
  std::string scratch_;
  std::string skip_stack_;
  const ContainerIndex* index_ = nullptr;
  ContainerIndex* recording_ = nullptr;
};

}  // namespace telemetry::json
