/*
 * Turns binding and brake records into JSON text and SHA-256 receipts, and reads and writes the
 * tagged timing choice. The receipts built here hash the exact bytes given to a writer, so member
 * order and number form are part of their value. Timing is read in two steps: the text and the
 * value entry each separate the tag from the rest, then both pass that rest to `timing_variant`,
 * which decodes it according to the tag. Writing goes the other way in one step and uses the
 * object form.
 */
#include "telemetry/records/capture_binding_json.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telemetry {

std::string_view display_capture_binding_error(CaptureBindingError e) {
  static constexpr std::array<std::string_view, 5> kTexts = {"unsupported_version",
                                                             "capture_mismatch", "invalid_request",
                                                             "parse_failed", "binding_mismatch"};
  const auto i = static_cast<std::size_t>(e);
  // The texts stand in the order of the enum's codes, so 4 gives "binding_mismatch"; a code past
  // the table, such as 7, falls back to "invalid_request".
  return i < kTexts.size() ? kTexts[i] : std::string_view("invalid_request");
}

std::string_view display_capture_brake_error(CaptureBrakeError e) {
  const auto i = static_cast<std::uint8_t>(e);
  // The limit is 3, not the table's end: code 4 has a text for the binding error but is no brake
  // error, so it reads "invalid_request" here.
  return i <= 3 ? display_capture_binding_error(static_cast<CaptureBindingError>(i))
                : "invalid_request";
}

void serialize_brake_source_identity(json::Writer& w, const BrakeSourceIdentity& identity) {
  json::Codec<BrakeSourceIdentity>::write(w, identity);
}

std::string source_identity_receipt(const BrakeSourceIdentity& identity) {
  return json::receipt(identity);
}

std::string axis_receipt(const CaptureBrakeAxis& axis) {
  // Key order and number form feed the hash, so any change to them changes the receipt of an
  // unchanged axis.
  json::Writer w;
  w.begin_object();
  w.key("identity");
  w.string(axis.identity);
  w.key("t");
  w.begin_array();
  // Written as integers, so times beyond 2^53 keep every digit, which a double could not promise.
  for (std::int64_t t : axis.t) w.sint(t);
  w.end_array();
  w.key("d");
  w.begin_array();
  for (double d : axis.d) w.f64(d);
  w.end_array();
  w.end_object();
  return json::sha256_hex(w.str());
}

namespace {

// Shared by `input_receipt` and the serialized result, so the samples in the output have the same
// form as the samples that were hashed.
void write_samples(json::Writer& w, const std::vector<PreparedBrakeSample>& samples) {
  w.begin_array();
  for (const PreparedBrakeSample& s : samples) {
    w.begin_object();
    w.key("timestamp_ms");
    w.sint(s.timestamp_ms);
    w.key("value");
    w.f64(s.value);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

std::string input_receipt(std::uint32_t version, std::string_view capture_sha256,
                          std::string_view selection_receipt, std::string_view accepted_receipt,
                          const std::vector<PreparedBrakeSample>& samples) {
  json::Writer w;
  // The array has no keys, so position alone tells the three texts apart; swapping the selection
  // and accepted receipts gives a different hash.
  w.begin_array();
  w.uint(version);
  w.string(capture_sha256);
  w.string(selection_receipt);
  w.string(accepted_receipt);
  write_samples(w, samples);
  w.end_array();
  return json::sha256_hex(w.str());
}

std::string serialize_prepared_capture_brake_inputs(const PreparedCaptureBrakeInputs& inputs) {
  // Indexed by the status value, so the order must follow `PreparedBrakeStatus`.
  static constexpr std::array<std::string_view, 3> kStatus = {"prepared", "refused", "unavailable"};
  json::Writer w;
  w.begin_object();
  w.key("version");
  w.uint(inputs.version);
  w.key("capture_sha256");
  w.string(inputs.capture_sha256);
  w.key("selection_receipt");
  w.string(inputs.selection_receipt);
  w.key("items");
  w.begin_array();
  for (const PreparedBrakeItem& item : inputs.items) {
    w.begin_object();
    w.key("accepted_key");
    w.string(item.accepted_key);
    w.key("source_revision");
    w.string(item.source_revision);
    w.key("payload_generation");
    w.string(item.payload_generation);
    w.key("status");
    w.string(kStatus[static_cast<std::size_t>(item.status)]);
    // The status decides which members appear: a prepared item never shows its defaulted `reason`,
    // and a refused or unavailable one shows nothing but the reason after its status.
    if (item.status == PreparedBrakeStatus::Prepared) {
      w.key("target");
      w.string(item.target);
      w.key("source");
      serialize_brake_source_identity(w, item.source);
      w.key("unit");
      w.string(item.unit);
      w.key("samples");
      write_samples(w, item.samples);
      w.key("axis_receipt");
      w.string(item.axis_receipt);
      w.key("input_receipt");
      w.string(item.input_receipt);
    } else {
      w.key("reason");
      w.string(json::enum_text(item.reason));
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

void serialize_brake_selection(json::Writer& w,
                               const std::vector<CapturePhysicalWindowV1>& windows) {
  json::Codec<std::vector<CapturePhysicalWindowV1>>::write(w, windows);
}

CaptureLap to_capture_lap(const BoundCaptureLap& bound) {
  CaptureLap lap = bound.lap;
  // Fills only a missing start, on the copy: with a binding whose origin is 5000 the lap gets
  // 5000, without a binding 0.
  if (!lap.start_time_ms) lap.start_time_ms = bound.binding ? bound.binding->origin_ms : 0;
  return lap;
}

void serialize_capture_lap_binding(json::Writer& w, const CaptureLapBindingV1& binding) {
  json::Codec<CaptureLapBindingV1>::write(w, binding);
}

}  // namespace telemetry

namespace telemetry::json {

namespace {

// The members of the existing-layouts variant, read from what stood beside
// the tag: a map in arrival order (other keys rejected) or the sequence of
// the elements after the tag.
struct ExistingLayoutsMembers {
  std::vector<LayoutLine> layouts;
};

}  // namespace

template <>
struct Schema<ExistingLayoutsMembers> {
  static constexpr std::string_view expecting_head = "struct variant ";
  static constexpr std::string_view name = "CaptureTimingV1::ExistingLayouts";
  // The tag is taken out before this schema sees the members, so "kind" needs no field here and
  // does not count as an unknown key.
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields =
      field_list(field<&ExistingLayoutsMembers::layouts>("layouts", kRequired));
};

namespace {

// The index is the `Kind` value both when reading and when writing, so a new tag must take the
// same place here as in the enum.
constexpr std::array<std::string_view, 2> kTimingTags = {"parsed", "existing_layouts"};
constexpr std::string_view kTagKey = "kind";
constexpr Expecting kTimingExpecting{"internally tagged enum ", "CaptureTimingV1"};
constexpr Expecting kVariantIdentifier{"variant identifier"};

using Kind = CaptureTimingV1::Kind;

Result<Kind> tag_from_text(std::string_view text) {
  const int i = find_name(kTimingTags, text);
  if (i < 0) return fail(unknown_variant(text, kTimingTags));
  return static_cast<Kind>(i);
}

Result<Kind> tag_from_value(const Value& tag) {
  if (!tag.is_string()) return fail(invalid_type(tag.unexpected(), kVariantIdentifier));
  return tag_from_text(tag.as_string());
}

// The variant decoded from the buffered members beside the tag (an object
// of the remaining members or an array of the remaining elements).
Result<CaptureTimingV1> timing_variant(Kind kind, const Value& rest) {
  CaptureTimingV1 out;
  out.kind = kind;
  if (kind == Kind::Parsed) {
    // Members beside the tag are dropped; elements after it are refused.
    if (rest.is_array()) {
      // Opening the sequence and closing it without reading is the whole check: ["parsed"] leaves
      // nothing and passes, ["parsed",1] leaves one element and fails at the close.
      ValueSource src(rest, ValueSource::Mode::Buffered);
      if (auto o = src.open_seq(kExpectSequence); !o) return fail(std::move(o.error()));
      if (auto c = src.close(Form::Array); !c) return fail(std::move(c.error()));
    }
    return out;
  }
  // Unlike the parsed case, an extra key beside "layouts" fails here, through the schema's
  // rejection of unknown keys.
  auto members = from_buffered<ExistingLayoutsMembers>(rest);
  if (!members) return fail(std::move(members.error()));
  out.layouts = std::move(members->layouts);
  return out;
}

// The tag and the buffered rest of an object in text, up to its closing
// brace (not consumed).
Status split_tagged_object(TextSource& src, std::optional<Kind>& kind, Object& rest) {
  for (;;) {
    auto key = src.next_key();
    if (!key) return fail(std::move(key.error()));
    // The end of the object is a success even when no tag was met; the caller checks `kind` for
    // that.
    if (!*key) return {};
    if (**key == kTagKey) {
      // A second tag fails even if it repeats the same text.
      if (kind) return fail(duplicate_field(kTagKey));
      if (auto s = src.member_value(); !s) return s;
      auto text = src.string(kVariantIdentifier);
      if (!text) return fail(std::move(text.error()));
      auto k = tag_from_text(*text);
      if (!k) return fail(src.fix(std::move(k.error())));
      kind = *k;
      continue;
    }
    // The key is copied before the source moves on to the value, so the buffered member owns its
    // text.
    std::string k(**key);
    if (auto s = src.member_value(); !s) return s;
    auto v = src.value(true);
    if (!v) return fail(std::move(v.error()));
    rest.push_back(Member{std::move(k), std::move(*v)});
  }
}

// The tag (the first element) and the buffered elements after it, up to the
// array's closing bracket (not consumed).
Status split_tagged_array(TextSource& src, std::optional<Kind>& kind, Array& rest) {
  auto first = src.next_element();
  if (!first) return fail(std::move(first.error()));
  // An empty array has no place for the tag, so it fails as a missing "kind", like an object
  // without one.
  if (!*first) return fail(missing_field(kTagKey));
  auto text = src.string(kVariantIdentifier);
  if (!text) return fail(std::move(text.error()));
  auto k = tag_from_text(*text);
  if (!k) return fail(src.fix(std::move(k.error())));
  kind = *k;
  // Only the first element is read as the tag; ["existing_layouts",[]] leaves one buffered
  // element, the empty list.
  for (;;) {
    auto more = src.next_element();
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
    auto v = src.value(true);
    if (!v) return fail(std::move(v.error()));
    rest.push_back(std::move(*v));
  }
}

}  // namespace

Result<CaptureTimingV1> capture_timing_from_text(TextSource& src) {
  auto form = src.open_record(kTimingExpecting);
  if (!form) return fail(std::move(form.error()));
  std::optional<Kind> kind;
  Value rest;
  Status split;
  if (*form == Form::Object) {
    Object members;
    split = split_tagged_object(src, kind, members);
    // Only the object form needs this check, since the array split either sets `kind` or fails. A
    // split error is kept rather than replaced by the missing tag.
    if (split && !kind) split = fail(missing_field(kTagKey));
    rest = Value(std::move(members));
  } else {
    Array elements;
    split = split_tagged_array(src, kind, elements);
    rest = Value(std::move(elements));
  }
  if (!split) return fail(src.container_error(*form, std::move(split.error())));
  // The container is closed before the variant is decoded, so a syntax error at its end is
  // reported ahead of a bad layout. Past this point `kind` is set in both forms.
  if (auto c = src.close(*form); !c) return fail(std::move(c.error()));
  return timing_variant(*kind, rest);
}

Result<CaptureTimingV1> capture_timing_from_value(const Value& v) {
  if (v.is_object()) {
    std::optional<Kind> kind;
    Object rest;
    // The tag may come after other members, so all of them are gathered first, in their order, and
    // decoded only once the tag is known.
    for (const Member& m : v.as_object()) {
      if (m.key != kTagKey) {
        rest.push_back(m);
        continue;
      }
      if (kind) return fail(duplicate_field(kTagKey));
      auto k = tag_from_value(m.value);
      if (!k) return fail(std::move(k.error()));
      kind = *k;
    }
    if (!kind) return fail(missing_field(kTagKey));
    return timing_variant(*kind, Value(std::move(rest)));
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    // Must come before `a[0]` is read, and it also keeps `a.begin() + 1` below within the array.
    if (a.empty()) return fail(missing_field(kTagKey));
    auto kind = tag_from_value(a[0]);
    if (!kind) return fail(std::move(kind.error()));
    // Dropping the tag shifts the rest by one: ["existing_layouts",[L]] becomes [[L]], whose first
    // element fills `layouts` by position.
    return timing_variant(*kind, Value(Array(a.begin() + 1, a.end())));
  }
  return fail(invalid_type(v.unexpected(), kTimingExpecting));
}

void Codec<CaptureTimingV1>::write(Writer& w, const CaptureTimingV1& t) {
  w.begin_object();
  w.key("kind");
  w.string(kTimingTags[static_cast<std::size_t>(t.kind)]);
  // Layouts held by a parsed timing are not written, so they are lost on a round trip although
  // equality compares them.
  if (t.kind == CaptureTimingV1::Kind::ExistingLayouts) {
    w.key("layouts");
    Codec<std::vector<LayoutLine>>::write(w, t.layouts);
  }
  w.end_object();
}

}  // namespace telemetry::json
