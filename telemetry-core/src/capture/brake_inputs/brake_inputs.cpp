/*
 * Turns accepted lap windows over a capture's brake channels into samples in percent, each bound
 * to its inputs by SHA-256 receipts. The request is parsed and the file's digest checked before
 * the capture is opened; each role assignment then becomes one selection, converted once over the
 * whole series and shared by all accepted sources. Each source is checked against the raw samples,
 * and its values are picked from the converted ones by sample ordinal. A malformed request fails
 * the whole call, while trouble with one source stays in its own item as a status and reason. The
 * replay entry point builds accepted sources from lap bindings instead.
 */
#include "telemetry/capture/brake_inputs/brake_inputs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "capture/brake_inputs/brake_inputs_internal.h"
#include "channels/apply.h"
#include "channels/catalogue.h"
#include "telemetry/capture/lap_binding/receipts.h"
#include "telemetry/json/json.h"
#include "telemetry/parsers/capture_file.h"
#include "telemetry/records/capture_binding_json.h"
#include "telemetry/records/capture_json.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

using Reason = CaptureBrakeReason;
// Targets are compared exactly, so "Brake" or "brake_pressure" makes the request invalid.
constexpr std::string_view kBrakeTarget = "brake";
constexpr std::string_view kBrakePressureTarget = "brake pressure";

bool is_blank(std::string_view s) { return trim_unicode_whitespace(s).empty(); }

// One checked role assignment with the channel it resolved to. It is built once per request and
// only read afterwards, whatever the number of accepted sources.
struct BrakeSelection {
  RoleAssignment assignment;
  std::optional<ResolvedCaptureChannel> channel;
  std::optional<std::string> unit;  // effective unit
  // Indexed by raw sample ordinal, with nullopt where the conversion gave no value. It stays empty
  // when build_selection returns early, so readers must check the size first.
  std::vector<std::optional<double>> converted;
  // Read only when an item finds no converted value for this selection. The default covers the
  // early returns for an unresolved channel and for unusable sample times.
  Reason status = Reason::SourceUnavailable;
};

// A descriptor takes precedence over the header: if its unit is missing or blank, the assignment's
// unit is used and the header is not consulted. Without a descriptor, the header's unit wins over
// the assignment's.
std::optional<std::string> effective_unit(const CaptureChannelRecord& r, const RoleAssignment& a) {
  if (r.descriptor) {
    if (r.descriptor->unit && !is_blank(*r.descriptor->unit)) return r.descriptor->unit;
    return a.unit;
  }
  if (r.header && r.header->unit) return r.header->unit;
  return a.unit;
}

// Resolves and converts one assignment. It has no error path: an early return leaves converted
// empty and status holding the reason that prepare_item reports later.
BrakeSelection build_selection(const CaptureChannelLookup& lookup,
                               const RoleAssignment& assignment) {
  BrakeSelection sel;
  sel.assignment = assignment;
  sel.channel = lookup.resolve_capture_channel(assignment.source);
  if (!sel.channel) return sel;
  const CaptureChannelRecord& r = sel.channel->record;
  sel.unit = effective_unit(r, assignment);
  // Only channels with a descriptor are stopped here for want of a unit. A channel without one
  // goes on, and the conversion decides whether its unit fits.
  if (r.descriptor &&
      (!sel.unit || is_blank(*sel.unit) || r.descriptor->interpolation == "unsupported")) {
    sel.status = Reason::UnsupportedQuantity;
    return sel;
  }
  // The whole series is checked, not just the accepted windows, so one time out of range or going
  // back anywhere makes the channel unusable for every item. Equal neighbouring times pass.
  for (std::size_t i = 0; i < r.samples.size(); ++i) {
    const std::int64_t t = r.samples[i].timestamp_ms;
    if (t < -kMaxSafeInteger || t > kMaxSafeInteger) return sel;
    if (i > 0 && t < r.samples[i - 1].timestamp_ms) return sel;
  }
  // The conversion is given ordinals in place of timestamps, so each result can be traced to its
  // raw sample even when times repeat: samples at 100, 200, 200 are numbered 0, 1, 2.
  std::vector<TimedSample> numbered;
  numbered.reserve(r.samples.size());
  for (std::size_t i = 0; i < r.samples.size(); ++i) {
    numbered.push_back({static_cast<std::int64_t>(i), r.samples[i].value});
  }
  const ChannelKind kind =
      assignment.target == kBrakeTarget ? ChannelKind::Brake : ChannelKind::BrakePressure;
  const SupplyingLap supplying{0, numbered, sel.unit};
  AssignedSamples converted =
      convert_assigned_samples(kind, assignment, std::span(&supplying, 1), 1);
  // Every slot starts empty, so a sample that the conversion drops stays distinguishable from one
  // converted to zero.
  sel.converted.assign(r.samples.size(), std::nullopt);
  for (const TimedSample& s : converted.laps.front()) {
    // The timestamp here is the ordinal set above; it is bounded before it is used as an index.
    if (s.timestamp_ms >= 0 && static_cast<std::uint64_t>(s.timestamp_ms) < sel.converted.size()) {
      sel.converted[static_cast<std::size_t>(s.timestamp_ms)] = s.value;
    }
  }
  // NoSamples is also set when the conversion succeeded. It matters only if none of an item's
  // occurrences has a converted value; a unit mismatch instead leads to a refusal.
  sel.status =
      converted.failure && converted.failure->as<ConversionFailure::UnitMismatch>() != nullptr
          ? Reason::UnsupportedQuantity
          : Reason::NoSamples;
  return sel;
}

// Times must rise strictly within [0, span]; distances must be finite, not negative and never
// fall. With a span of 400, times {0, 400} and distances {0, 10} pass, while times {0, 100, 100}
// or {0, 500} fail.
bool axis_valid(const CaptureBrakeAxis& axis, std::int64_t span) {
  if (axis.identity.empty() || axis.t.empty() || axis.t.size() != axis.d.size()) return false;
  for (std::size_t i = 0; i < axis.t.size(); ++i) {
    if (axis.t[i] < 0 || axis.t[i] > span) return false;
    if (i > 0 && axis.t[i] <= axis.t[i - 1]) return false;
    const double d = axis.d[i];
    if (!std::isfinite(d) || d < 0.0) return false;
    if (i > 0 && d < axis.d[i - 1]) return false;
  }
  return true;
}

// Targets are unique once check_brake_assignments has run, so the first match is the only one. The
// pointer refers into the caller's span and lives no longer than it.
const BrakeSelection* find_selection_for_target(std::span<const BrakeSelection> selections,
                                                std::string_view target) {
  for (const BrakeSelection& sel : selections)
    if (sel.assignment.target == target) return &sel;
  return nullptr;
}

const AcceptedBrakeChannel* find_accepted_channel_for_target(const AcceptedBrakeSource& source,
                                                             std::string_view target) {
  for (const AcceptedBrakeChannel& ch : source.channels)
    if (ch.target == target) return &ch;
  return nullptr;
}

// Keeps the key, revision and generation already set, so the caller can still tell which source
// failed.
PreparedBrakeItem unavailable(PreparedBrakeItem item, Reason r) {
  item.status = PreparedBrakeStatus::Unavailable;
  item.reason = r;
  return item;
}

// Compares one accepted channel with the raw capture and returns the first disagreement, or
// nullopt when all occurrences match. The caller must already have checked that the channel,
// origin and end are present, as they are dereferenced here.
std::optional<Reason> check_channel(const AcceptedBrakeSource& s, const AcceptedBrakeChannel& ch,
                                    const BrakeSelection& sel) {
  const CaptureChannelRecord& r = sel.channel->record;
  // The identities are compared through their receipts, so a difference in any field the receipt
  // covers, such as the alias key, is a mismatch.
  if (source_identity_receipt(ch.source) !=
      source_identity_receipt(source_identity_for_selection(r))) {
    return Reason::SourceMismatch;
  }
  // A half-open ordinal range. It can take in a neighbour on either side when the window's ends
  // fall between samples: times 10, 20, 30, 40 with window 15 to 35 give [0, 4).
  const auto [start, end] = bracket_sample_window(r.samples, *s.origin_ms, *s.end_ms);
  std::optional<std::uint64_t> previous;
  for (const BrakeOccurrence& o : ch.occurrences) {
    if (!o.ordinal) return Reason::ReconciliationUnavailable;
    const std::uint64_t i = *o.ordinal;
    if (o.timestamp_ms < -kMaxSafeInteger || o.timestamp_ms > kMaxSafeInteger)
      return Reason::OccurrenceMismatch;
    if (i < start || i >= end) return Reason::OccurrenceMismatch;
    // Ordinals must rise strictly, which rejects both repeated and swapped occurrences.
    if (previous && i <= *previous) return Reason::OccurrenceMismatch;
    previous = i;
    std::int64_t t;
    // Occurrence times are relative to the origin. With origin 200, a time of 100 must name the
    // raw sample at 300.
    if (__builtin_add_overflow(*s.origin_ms, o.timestamp_ms, &t) || t < -kMaxSafeInteger ||
        t > kMaxSafeInteger) {
      return Reason::OccurrenceMismatch;
    }
    const TimedSample& raw = r.samples[static_cast<std::size_t>(i)];
    if (t != raw.timestamp_ms) return Reason::OccurrenceMismatch;
    // The bits are compared because == would treat 0.0 and -0.0 as equal. NaN is excluded first,
    // since two NaNs can share the same bits.
    if (!std::isfinite(o.value) ||
        std::bit_cast<std::uint64_t>(o.value) != std::bit_cast<std::uint64_t>(raw.value)) {
      return Reason::OccurrenceMismatch;
    }
  }
  return std::nullopt;
}

// Checks one accepted source and fills its item. The checks run in a fixed order, and the first
// that fails gives the reason, so moving one changes what a caller sees for a source with several
// faults.
PreparedBrakeItem prepare_item(const AcceptedBrakeSource& s,
                               std::span<const BrakeSelection> selections,
                               std::string_view capture_sha256,
                               std::string_view selection_receipt) {
  PreparedBrakeItem item;
  item.accepted_key = s.accepted_key;
  item.source_revision = s.source_revision;
  item.payload_generation = s.payload_generation;
  if (!s.origin_ms || !s.end_ms) return unavailable(std::move(item), Reason::MissingOrigin);
  if (!lap_window_valid(*s.origin_ms, *s.end_ms))
    return unavailable(std::move(item), Reason::InvalidInterval);
  if (s.source_revision.empty() || s.payload_generation.empty()) {
    return unavailable(std::move(item), Reason::MissingIdentity);
  }
  // The subtraction relies on the window check above: extreme ends such as the int64 minimum and
  // maximum would overflow it.
  if (!axis_valid(s.axis, *s.end_ms - *s.origin_ms))
    return unavailable(std::move(item), Reason::InvalidAxis);
  std::set<std::string_view> targets;
  // Every channel is verified before any is prepared, so a mismatch in the pressure channel
  // rejects the item even if the brake channel alone would have served.
  for (const AcceptedBrakeChannel& ch : s.channels) {
    if (!targets.insert(ch.target).second)
      return unavailable(std::move(item), Reason::SourceMismatch);
    const BrakeSelection* sel = find_selection_for_target(selections, ch.target);
    if (sel == nullptr) return unavailable(std::move(item), Reason::SourceMismatch);
    if (!sel->channel) return unavailable(std::move(item), Reason::SourceUnavailable);
    if (auto r = check_channel(s, ch, *sel)) return unavailable(std::move(item), *r);
  }
  Reason reason = Reason::NoSamples;
  // Selections come in the order set by order_assignments, brake before brake pressure. The first
  // with at least one converted sample supplies the whole item; samples of two channels are never
  // mixed.
  for (const BrakeSelection& sel : selections) {
    const AcceptedBrakeChannel* ch = find_accepted_channel_for_target(s, sel.assignment.target);
    if (ch == nullptr) continue;
    std::vector<PreparedBrakeSample> samples;
    for (const BrakeOccurrence& o : ch->occurrences) {
      const auto i = static_cast<std::size_t>(*o.ordinal);
      if (i < sel.converted.size() && sel.converted[i])
        samples.push_back({o.timestamp_ms, *sel.converted[i]});
    }
    if (samples.empty()) {
      // A later selection without samples overwrites the reason, so the item reports the last one
      // tried.
      reason = sel.status;
      continue;
    }
    auto accepted = brake_accepted_receipt(s);
    if (!accepted) return unavailable(std::move(item), Reason::OccurrenceMismatch);
    item.status = PreparedBrakeStatus::Prepared;
    item.target = ch->target;
    item.source = ch->source;
    // The unit is fixed and does not follow the selection's source unit, such as bar.
    item.unit = "%";
    item.axis_receipt = axis_receipt(s.axis);
    // The receipt is taken before the samples are moved into the item; the other way round it
    // would hash a moved-from vector.
    item.input_receipt = input_receipt(1, capture_sha256, selection_receipt, *accepted, samples);
    item.samples = std::move(samples);
    return item;
  }
  // A quantity that cannot be converted counts as a refusal; the other reasons mean that the data
  // was unavailable.
  if (reason == Reason::UnsupportedQuantity) {
    item.status = PreparedBrakeStatus::Refused;
    item.reason = reason;
    return item;
  }
  return unavailable(std::move(item), reason);
}

}  // namespace

// Validates the role assignments and returns them in canonical order, which both the selection
// receipt and the preference for brake depend on.
std::expected<std::vector<RoleAssignment>, CaptureBindingError> check_brake_assignments(
    const CaptureChannelLookup& lookup, std::span<const RoleAssignment> assignments) {
  std::vector<RoleAssignment> out(assignments.begin(), assignments.end());
  // Only an empty list gets the default. If the capture has no standard brake channel either, the
  // list stays empty, which is valid.
  if (out.empty()) {
    if (auto name = find_channel_for_standard_key(
            "brake", std::span<const std::string>(lookup.capture_channel_names()))) {
      out.push_back({std::string(kBrakeTarget), std::move(*name), std::nullopt});
    }
  }
  std::set<std::string_view> seen;
  for (const RoleAssignment& a : out) {
    if ((a.target != kBrakeTarget && a.target != kBrakePressureTarget) || a.source.empty() ||
        !seen.insert(a.target).second) {
      return std::unexpected(CaptureBindingError::InvalidRequest);
    }
  }
  return order_assignments(out);
}

// Hashes a JSON array holding the source's fields in a fixed order. The order, the nesting and the
// nulls are all part of the digest, so changing any of them changes every receipt.
std::expected<std::string, CaptureBindingError> brake_accepted_receipt(
    const AcceptedBrakeSource& s) {
  json::Writer w;
  w.begin_array();
  w.string("capture_brake_accepted");
  w.sint(1);
  w.string(s.accepted_key);
  w.string(s.source_revision);
  w.string(s.payload_generation);
  if (s.origin_ms)
    w.sint(*s.origin_ms);
  else
    w.null();
  if (s.end_ms)
    w.sint(*s.end_ms);
  else
    w.null();
  w.begin_array();
  for (const AcceptedBrakeChannel& ch : s.channels) {
    w.begin_array();
    w.string(ch.target);
    serialize_brake_source_identity(w, ch.source);
    w.begin_array();
    for (const BrakeOccurrence& o : ch.occurrences) {
      w.begin_array();
      if (o.ordinal)
        w.uint(*o.ordinal);
      else
        w.null();
      w.sint(o.timestamp_ms);
      // Values are written as their bit patterns, 1.0 as 4607182418800017408, so the digest does
      // not depend on decimal formatting.
      write_bits(w, o.value);
      w.end_array();
    }
    w.end_array();
    w.end_array();
  }
  w.end_array();
  w.string(s.axis.identity);
  w.begin_array();
  for (std::int64_t t : s.axis.t) w.sint(t);
  w.end_array();
  w.begin_array();
  for (double d : s.axis.d) write_bits(w, d);
  w.end_array();
  w.end_array();
  return json::sha256_hex(w.str());
}

std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> prepare_brake_inputs(
    const CaptureTelemetry& capture, const CaptureBrakeRequest& request,
    std::string_view capture_sha256) {
  if (request.version != 1) return std::unexpected(CaptureBindingError::UnsupportedVersion);
  // Keys must be present and unique, since they tell a caller which item belongs to which source.
  // The views point into the request, which outlives the set.
  std::set<std::string_view> keys;
  for (const AcceptedBrakeSource& s : request.accepted) {
    if (s.accepted_key.empty() || !keys.insert(s.accepted_key).second) {
      return std::unexpected(CaptureBindingError::InvalidRequest);
    }
  }
  const CaptureChannelLookup lookup(capture);
  auto assignments = check_brake_assignments(lookup, request.assignments);
  if (!assignments) return std::unexpected(assignments.error());
  std::vector<BrakeSelection> selections;
  selections.reserve(assignments->size());
  // The full series is converted here once, and each item later picks its own ordinals from it.
  for (const RoleAssignment& a : *assignments) selections.push_back(build_selection(lookup, a));

  json::Writer w;
  w.begin_array();
  w.sint(1);
  w.string(capture_sha256);
  w.begin_array();
  for (const BrakeSelection& sel : selections) {
    w.begin_array();
    w.raw(serialize_role_assignment(sel.assignment));
    if (sel.channel) {
      serialize_brake_source_identity(w, source_identity_for_selection(sel.channel->record));
    } else {
      w.null();
    }
    // An unresolved channel writes null here even if its assignment names a unit; that unit is
    // already in the serialized assignment.
    if (sel.channel && sel.unit)
      w.string(*sel.unit);
    else
      w.null();
    w.end_array();
  }
  w.end_array();
  w.begin_array();
  for (const AcceptedBrakeSource& s : request.accepted) {
    auto r = brake_accepted_receipt(s);
    if (!r) return std::unexpected(CaptureBindingError::InvalidRequest);
    w.string(*r);
  }
  w.end_array();
  w.end_array();

  PreparedCaptureBrakeInputs out;
  out.version = 1;
  out.capture_sha256 = std::string(capture_sha256);
  // This must be set before the items are built, because each prepared item's input receipt
  // includes it.
  out.selection_receipt = json::sha256_hex(w.str());
  out.items.reserve(request.accepted.size());
  for (const AcceptedBrakeSource& s : request.accepted) {
    // Each accepted source yields one item in request order, whether or not it could be prepared.
    out.items.push_back(prepare_item(s, selections, capture_sha256, out.selection_receipt));
  }
  return out;
}

// Rebuilds accepted sources from lap bindings. The windows stored in a binding are computed again
// from the capture and must agree, so a binding made from other samples is rejected rather than
// replayed.
std::expected<std::vector<AcceptedBrakeSource>, CaptureBindingError> accept_replay_brake_sources(
    const CaptureChannelLookup& lookup, std::span<const CaptureLapBindingV1> bindings,
    const CaptureReplayRequestV1& request) {
  std::map<std::string_view, const CaptureLapBindingV1*> by_token;
  for (const CaptureLapBindingV1& b : bindings) {
    if (!by_token.emplace(b.producer_lap_token, &b).second) {
      return std::unexpected(CaptureBindingError::BindingMismatch);
    }
  }
  auto assignments = check_brake_assignments(lookup, request.assignments);
  if (!assignments) return std::unexpected(assignments.error());
  std::vector<AcceptedBrakeSource> out;
  std::set<std::string_view> keys;
  std::set<std::string_view> tokens;
  for (const CaptureReplayItemV1& item : request.accepted) {
    if (item.accepted_key.empty() || !keys.insert(item.accepted_key).second ||
        !tokens.insert(item.binding.producer_lap_token).second) {
      return std::unexpected(CaptureBindingError::InvalidRequest);
    }
    const auto found = by_token.find(item.binding.producer_lap_token);
    // Finding the token is not enough: the item's own copy of the binding must equal the supplied
    // one in full.
    if (found == by_token.end() || !(*found->second == item.binding)) {
      return std::unexpected(CaptureBindingError::BindingMismatch);
    }
    const CaptureLapBindingV1& b = item.binding;
    AcceptedBrakeSource s;
    s.accepted_key = item.accepted_key;
    s.source_revision = item.source_revision;
    s.payload_generation = item.payload_generation;
    s.origin_ms = b.origin_ms;
    s.end_ms = b.end_ms;
    s.axis = item.axis;
    for (const RoleAssignment& a : *assignments) {
      auto resolved = lookup.resolve_capture_channel(a.source);
      // A role whose channel is unresolved, or has no window in the binding, is skipped. The
      // source may thus end up with no channels, which prepare_item reports as NoSamples.
      if (!resolved) continue;
      const auto window = std::find_if(
          b.physical_windows.begin(), b.physical_windows.end(),
          [&](const CapturePhysicalWindowV1& w) { return w.selection_key == resolved->name; });
      if (window == b.physical_windows.end()) continue;
      const WindowSelection selection{resolved->name, resolved->record};
      auto computed = physical_window_for_selection(selection, b.origin_ms, b.end_ms);
      if (!computed) return std::unexpected(computed.error());
      // This comparison must come before the stored ordinals are used below to index the samples.
      if (!(*computed == *window)) return std::unexpected(CaptureBindingError::BindingMismatch);
      auto occurrences =
          window_occurrences(resolved->record.samples,
                             {static_cast<std::size_t>(window->ordinal_start),
                              static_cast<std::size_t>(window->ordinal_end_exclusive)},
                             b.origin_ms);
      if (!occurrences) return std::unexpected(occurrences.error());
      s.channels.push_back(
          {a.target, source_identity_for_selection(resolved->record), std::move(*occurrences)});
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<PreparedCaptureBrakeInputs, CaptureBrakeError> prepare_brake_inputs_for_capture_bytes(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const CaptureBrakeRequest& request) {
  if (request.version != 1) return std::unexpected(CaptureBrakeError::UnsupportedVersion);
  const std::string digest = sha256_hex_of_bytes(bytes);
  // The digest is compared as text, so the same digest in upper case does not match.
  if (digest != request.expected_capture_sha256)
    return std::unexpected(CaptureBrakeError::CaptureMismatch);
  auto capture = open_capture_file(bytes, file_name);
  if (!capture) return std::unexpected(CaptureBrakeError::ParseFailed);
  auto prepared = prepare_brake_inputs(*capture, request, digest);
  // The cast carries the numeric value across, so the codes of the two enums must stay aligned.
  if (!prepared) return std::unexpected(static_cast<CaptureBrakeError>(prepared.error()));
  return std::move(*prepared);
}

std::expected<std::string, CaptureBrakeError> prepare_capture_brake_inputs(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    std::string_view request_json) {
  auto request = json::from_json_text<CaptureBrakeRequest>(request_json);
  if (!request) return std::unexpected(CaptureBrakeError::InvalidRequest);
  auto prepared = prepare_brake_inputs_for_capture_bytes(bytes, file_name, *request);
  if (!prepared) return std::unexpected(prepared.error());
  return serialize_prepared_capture_brake_inputs(*prepared);
}

}  // namespace telemetry
