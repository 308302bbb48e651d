/*
 * Decides whether a stored payload can be taken up as a lap for a given row, and builds that lap.
 * take_up_stored_lap joins the chunks, parses them, checks the lap's fields, resolves the channel
 * columns, then compares the lap's identity with the row before it assembles the channels. A
 * failed check ends the work with an empty optional and no reason given. Checked fields are kept
 * as a key and value list, which the later steps read back through TakenUpLap::field.
 */
#include "telemetry/stored/stored_lap_checks.h"

#include <cmath>
#include <string>

#include "stored/analysis_payload_internal.h"
#include "stored/capture_association.h"
#include "stored/channel_descriptors.h"
#include "stored/stored_lap_checks_internal.h"

namespace telemetry {

namespace {

using Kind = PayloadValue::Kind;

// Both missing, or both present and equal scalars (NaN equal to nothing).
bool identity_equal(const PayloadValue* a, const PayloadValue* b) {
  // With at least one pointer null, they are equal only when both are.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->kind() != b->kind()) return false;
  switch (a->kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a->as_bool() == b->as_bool();
    case Kind::Number:
      // Plain comparison, so a NaN lap number or time never matches, unlike in lap_numbers_equal.
      return a->as_number() == b->as_number();
    case Kind::String:
      return a->as_string() == b->as_string();
    default:
      return false;
  }
}

std::optional<PayloadValue> check_descriptors(const PayloadValue& v) {
  auto d = payload_channel_descriptors(
      v, [](const PayloadValue& e) -> std::expected<PayloadValue, std::string> {
        // The message serves only the callback's result type; a failure reaches the caller as an
        // empty optional.
        auto n = normalize_channel_descriptor(e);
        if (!n) return std::unexpected(std::string("Invalid analysis payload: channelDescriptors"));
        return std::move(*n);
      });
  if (!d) return std::nullopt;
  return std::move(*d);
}

// Gives headers a text form to compare, since identity_equal calls any two lists or objects
// unequal.
std::string header_text(const PayloadValue& v) {
  json::Writer w;
  write_payload_value(w, v);
  return w.take();
}

}  // namespace

// Returns a pointer into fields, so it is valid only until that list is changed; nullptr means the
// field was not stored.
const PayloadValue* TakenUpLap::field(std::string_view key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

// One element that is not text refuses the whole list; an empty list passes.
std::optional<PayloadValue> read_channel_key_texts(const PayloadValue& v) {
  if (v.kind() != Kind::List) return std::nullopt;
  for (const auto& e : v.as_list())
    if (e.kind() != Kind::String) return std::nullopt;
  return v;
}

// Optional fields may be absent, but most refuse the lap when present and malformed. Lap number
// and lap time are required. The accepted capture association is the exception: whatever its
// reader returns is stored and the lap goes on.
std::optional<LapFields> check_lap_fields(const PayloadLap& lap) {
  LapFields out;
  if (lap.accepted_capture_association) {
    out.emplace_back("acceptedCaptureAssociation",
                     read_accepted_capture_association(*lap.accepted_capture_association));
  }
  if (lap.native_channel_keys) {
    auto keys = read_channel_key_texts(*lap.native_channel_keys);
    if (!keys) return std::nullopt;
    out.emplace_back("nativeChannelKeys", std::move(*keys));
  }
  if (lap.channel_units) {
    auto m = read_text_map(*lap.channel_units, "channelUnits", "unit");
    if (!m) return std::nullopt;
    out.emplace_back("channelUnits", std::move(*m));
  }
  if (lap.channel_alias_sources) {
    auto m = read_text_map(*lap.channel_alias_sources, "channelAliasSources", "alias");
    if (!m) return std::nullopt;
    out.emplace_back("channelAliasSources", std::move(*m));
  }
  if (lap.channel_provenance) {
    if (!payload_provenance_kind(*lap.channel_provenance)) return std::nullopt;
    // The kind is only a check here; the value is stored as it was read.
    out.emplace_back("channelProvenance", *lap.channel_provenance);
  }
  if (lap.channel_descriptors) {
    auto d = check_descriptors(*lap.channel_descriptors);
    if (!d) return std::nullopt;
    out.emplace_back("channelDescriptors", std::move(*d));
  }
  if (!lap.lap_number || !payload_lap_number(*lap.lap_number)) return std::nullopt;
  out.emplace_back("lapNumber", *lap.lap_number);
  if (!lap.lap_time_ms || !payload_lap_time_ms(*lap.lap_time_ms)) return std::nullopt;
  out.emplace_back("lapTimeMs", *lap.lap_time_ms);
  if (lap.is_valid) {
    if (!payload_is_valid(*lap.is_valid)) return std::nullopt;
    out.emplace_back("isValid", *lap.is_valid);
  }
  return out;
}

// Absent and null both leave a fact unset, and so does a row that is not an object, because
// payload_member finds nothing in it.
RowTimingFacts row_timing_facts(const PayloadValue& row) {
  RowTimingFacts out;
  const PayloadValue* s = payload_member(&row, "timingSource");
  if (s != nullptr && !s->is_null()) out.timing_source = *s;
  const PayloadValue* r = payload_member(&row, "timingResolutionMs");
  if (r != nullptr && !r->is_null()) out.timing_resolution_ms = *r;
  return out;
}

std::optional<RowTimingFacts> check_lap_identity(const PayloadValue* lap_number,
                                                 const PayloadValue* lap_time_ms,
                                                 const PayloadValue& row) {
  if (row.kind() == Kind::Object) {
    // Both values must match in kind as well as content: a row with the text "2" does not match
    // the lap number 2.
    if (!identity_equal(payload_member(&row, "lapNumber"), lap_number) ||
        !identity_equal(payload_member(&row, "lapTimeMs"), lap_time_ms)) {
      return std::nullopt;
    }
  } else if (lap_number != nullptr || lap_time_ms != nullptr) {
    // A row without members can only agree with a lap that has neither value. Laps from
    // check_lap_fields carry both, so for them such a row is refused.
    return std::nullopt;
  }
  return row_timing_facts(row);
}

std::optional<TakenUpLap> take_up_stored_lap(const PayloadValue& row,
                                             const SessionPayload& payload) {
  // 1-2. Size first, then one text.
  std::size_t total = 0;
  for (const auto& c : payload.chunks) {
    if (c.kind() != Kind::String) return std::nullopt;
    total += c.as_string().size();
    // Checked after each chunk, so an oversized payload is refused before any text is joined or
    // parsed.
    if (total > kMaxStoredPayloadBytes) return std::nullopt;
  }
  std::string text;
  if (payload.chunks.size() == 1) {
    text = payload.chunks.front().as_string();
  } else {
    text.reserve(total);
    for (const auto& c : payload.chunks) text += c.as_string();
  }
  // 3-7. Read and check the payload and its lap.
  auto parsed = analysis_payload_from_text(text);
  if (!parsed) return std::nullopt;
  AnalysisPayload& p = *parsed;
  // Only the number 1 passes; an absent version or the text "1" is refused.
  if (!p.version || p.version->kind() != Kind::Number || p.version->as_number() != 1.0)
    return std::nullopt;
  if (!p.lap) return std::nullopt;
  PayloadLap& lap = *p.lap;
  auto fields = check_lap_fields(lap);
  if (!fields) return std::nullopt;
  if (!lap.points) return std::nullopt;

  TakenUpLap out;
  // Moved in early because the steps below read through out.field and hold pointers into this
  // list; it must not change after this.
  out.fields = std::move(*fields);
  // 8. Columns.
  std::optional<PayloadColumns> columns;
  if (p.raw_channel_columns) {
    const ChannelColumns& cc = *p.raw_channel_columns;
    PayloadColumns cols;
    cols.times = cc.times;
    for (const auto& e : cc.series) {
      const ChannelColumn& col = e.value;
      // Stays empty when the timebase is absent or not a whole number, and the entry can then pass
      // only as an alias.
      std::optional<std::size_t> position;
      if (col.timebase) {
        if (auto n = read_whole_number(*col.timebase)) position = static_cast<std::size_t>(*n);
      }
      // Values with a usable timebase win over an alias on the same entry. An entry with neither
      // refuses the whole lap instead of being skipped.
      if (col.values && position) {
        cols.series.push_back({e.key, *col.values, *position});
      } else if (col.alias && col.alias->kind() == Kind::String) {
        cols.aliases.push_back({e.key, col.alias->as_string()});
      } else {
        return std::nullopt;
      }
    }
    for (const auto& s : cols.series) {
      // The range test comes first so that the index is valid when the lengths are compared. Each
      // value needs a time, so unequal lengths refuse the lap.
      if (s.time_array >= cc.times.size() || cc.times[s.time_array].size() != s.values.size())
        return std::nullopt;
    }
    if (!cols.aliases.empty()) {
      if (cols.series.empty()) return std::nullopt;
      // An alias must name a series that has values. One that points to another alias is refused,
      // so aliases cannot form chains.
      for (const auto& a : cols.aliases) {
        bool found = false;
        for (const auto& s : cols.series) found = found || s.name == a.target;
        if (!found) return std::nullopt;
      }
    }
    columns = std::move(cols);
  }
  // 9. Native channel keys.
  if (columns) {
    PayloadValue::List keys;
    // With columns present the keys are worked out from them and the checked fields; only without
    // columns is the stored list copied as it stands.
    for (auto& k : native_channel_keys(out.fields, columns->series, columns->aliases))
      keys.emplace_back(std::move(k));
    out.native_channel_keys = PayloadValue(std::move(keys));
  } else if (const PayloadValue* k = out.field("nativeChannelKeys")) {
    out.native_channel_keys = *k;
  }
  // 10. Identity.
  auto facts = check_lap_identity(out.field("lapNumber"), out.field("lapTimeMs"), row);
  if (!facts) return std::nullopt;
  out.timing_source = std::move(facts->timing_source);
  out.timing_resolution_ms = std::move(facts->timing_resolution_ms);
  // 11. Raw channel series.
  out.raw_channels = assemble_raw_channels(lap.raw_channels ? &*lap.raw_channels : nullptr,
                                           columns ? &*columns : nullptr);
  // 12. Page header: only when every header writes the same text.
  if (!payload.page_headers.empty()) {
    const std::string first = header_text(payload.page_headers.front());
    bool same = true;
    // Stops at the first header that differs. Differing headers leave page_header unset but do not
    // refuse the lap.
    for (std::size_t i = 1; i < payload.page_headers.size() && same; ++i)
      same = header_text(payload.page_headers[i]) == first;
    if (same) out.page_header = payload.page_headers.front();
  }
  // 13. Accepted capture association.
  if (const PayloadValue* a = out.field("acceptedCaptureAssociation");
      a != nullptr && !a->is_null())
    out.accepted_capture_association = *a;
  // Taken by move, which empties the parsed lap's points, so nothing after this may read them from
  // lap.
  out.points = std::move(*lap.points);
  out.row = row;
  return out;
}

}  // namespace telemetry
