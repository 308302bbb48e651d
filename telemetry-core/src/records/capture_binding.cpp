#include "records/capture_binding.h"

#include <array>

namespace telemetry {

std::string_view display_capture_binding_error(CaptureBindingError e) {
  static constexpr std::array<std::string_view, 5> kTexts = {"unsupported_version",
                                                             "capture_mismatch", "invalid_request",
                                                             "parse_failed", "binding_mismatch"};
  const auto i = static_cast<std::size_t>(e);
  return i < kTexts.size() ? kTexts[i] : std::string_view("invalid_request");
}

std::string_view display_capture_brake_error(CaptureBrakeError e) {
  const auto i = static_cast<std::uint8_t>(e);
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
  json::Writer w;
  w.begin_object();
  w.key("identity");
  w.string(axis.identity);
  w.key("t");
  w.begin_array();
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
  if (!lap.start_time_ms) lap.start_time_ms = bound.binding ? bound.binding->origin_ms : 0;
  return lap;
}

void serialize_capture_lap_binding(json::Writer& w, const CaptureLapBindingV1& binding) {
  json::Codec<CaptureLapBindingV1>::write(w, binding);
}

}  // namespace telemetry

namespace telemetry::json {

namespace {

constexpr std::array<std::string_view, 2> kTimingTags = {"parsed", "existing_layouts"};
constexpr std::array<std::string_view, 1> kLayoutsKey = {"layouts"};
constexpr Expecting kTimingExpecting{"internally tagged enum ", "CaptureTimingV1"};
constexpr Expecting kExistingLayoutsLength{
    "struct variant CaptureTimingV1::ExistingLayouts with 1 element"};

Result<CaptureTimingV1::Kind> timing_tag(const Value& tag) {
  if (!tag.is_string()) return fail(invalid_type(tag.unexpected(), kExpectString));
  const int i = find_name(kTimingTags, tag.as_string());
  if (i < 0) return fail(unknown_variant(tag.as_string(), kTimingTags));
  return static_cast<CaptureTimingV1::Kind>(i);
}

}  // namespace

Result<CaptureTimingV1> capture_timing_from_value(const Value& v) {
  CaptureTimingV1 out;
  if (v.is_object()) {
    const Value* tag = nullptr;
    for (const Member& m : v.as_object()) {
      if (m.key != "kind") continue;
      if (tag != nullptr) return fail(duplicate_field("kind"));
      tag = &m.value;
    }
    if (tag == nullptr) return fail(missing_field("kind"));
    auto kind = timing_tag(*tag);
    if (!kind) return fail(std::move(kind.error()));
    out.kind = *kind;
    if (out.kind == CaptureTimingV1::Kind::Parsed) return out;
    const Value* layouts = nullptr;
    for (const Member& m : v.as_object()) {
      if (m.key == "kind") continue;
      if (m.key != "layouts") return fail(unknown_field(m.key, kLayoutsKey));
      if (layouts != nullptr) return fail(duplicate_field("layouts"));
      layouts = &m.value;
    }
    if (layouts == nullptr) return fail(missing_field("layouts"));
    auto lines = from_buffered<std::vector<LayoutLine>>(*layouts);
    if (!lines) return fail(std::move(lines.error()));
    out.layouts = std::move(*lines);
    return out;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.empty()) return fail(missing_field("kind"));
    auto kind = timing_tag(a[0]);
    if (!kind) return fail(std::move(kind.error()));
    out.kind = *kind;
    if (out.kind == CaptureTimingV1::Kind::Parsed) {
      if (a.size() > 1) return fail(message("trailing characters"));
      return out;
    }
    if (a.size() < 2) return fail(invalid_length(0, kExistingLayoutsLength));
    if (a.size() > 2) return fail(message("trailing characters"));
    auto lines = from_buffered<std::vector<LayoutLine>>(a[1]);
    if (!lines) return fail(std::move(lines.error()));
    out.layouts = std::move(*lines);
    return out;
  }
  return fail(invalid_type(v.unexpected(), kTimingExpecting));
}

void Codec<CaptureTimingV1>::write(Writer& w, const CaptureTimingV1& t) {
  w.begin_object();
  w.key("kind");
  w.string(kTimingTags[static_cast<std::size_t>(t.kind)]);
  if (t.kind == CaptureTimingV1::Kind::ExistingLayouts) {
    w.key("layouts");
    Codec<std::vector<LayoutLine>>::write(w, t.layouts);
  }
  w.end_object();
}

}  // namespace telemetry::json
