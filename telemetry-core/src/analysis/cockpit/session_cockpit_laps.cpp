/*
 * Turns the text of a saved session into the laps answer, also as text. The parsed rows are first
 * sorted into legacy, unloaded and taken-up laps; then a reference lap is picked, distances are
 * re-measured along it, lap summaries are merged with the remaining laps, and a selection is
 * chosen for display. Lap entries hold no lap data of their own but an index into the processed
 * laps, so that vector must keep its order once entries exist. Lap numbers stay payload values
 * throughout, and the hashed lookups work only while lap_number_hash_key agrees with
 * lap_numbers_equal.
 */
#include "telemetry/analysis/cockpit/session_cockpit_laps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "analysis/cockpit/session_cockpit_laps_internal.h"
#include "json/number_texts.h"
#include "telemetry/analysis/cockpit/cockpit_lap_json.h"
#include "telemetry/json/writer.h"
#include "telemetry/lap_stream/lap_stream.h"
#include "telemetry/stored/capture_identity.h"

namespace telemetry {

namespace {

using Kind = PayloadValue::Kind;

constexpr std::string_view kErrorPrefix = "Invalid saved session: ";

const PayloadValue* row_member(const PayloadValue& row, std::string_view key) {
  return payload_member(&row, key);
}

// A row's lap number, null when it has none.
PayloadValue row_lap_number(const PayloadValue& row) {
  // A row without the member yields a null value rather than an error, so such a row is still
  // listed, as null, among the legacy or unloaded laps.
  const PayloadValue* v = row_member(row, "lapNumber");
  return v != nullptr ? *v : PayloadValue(nullptr);
}

// Each coordinate is an optional inside an optional, so both levels are tested here. Callers
// dereference with ** only after this has returned true.
bool has_position(const PayloadPoint& p) {
  return p.lat && *p.lat && p.lon && *p.lon;  // both given as numbers
}

// The lap geometry of a taken-up lap's positioned points.
LapGeometryValue taken_up_geometry(const TakenUpLap& lap) {
  std::vector<TimedPosition> points;
  for (const PayloadPoint& p : lap.points)
    if (has_position(p)) points.push_back({std::nullopt, **p.lat, **p.lon, p.t});
  if (points.empty()) return {};
  // The window runs from the first to the last positioned point, so points without a position at
  // either end do not widen it. front() and back() need a non-empty vector, which the return above
  // ensures.
  return lap_geometry_value(points, points.front().time_ms, points.back().time_ms);
}

// A linear search is enough here, since the only list searched this way is the selection of at
// most three laps.
bool seen_contains(const std::vector<PayloadValue>& seen, const PayloadValue& n) {
  for (const auto& s : seen)
    if (lap_numbers_equal(s, n)) return true;
  return false;
}

// ---- Writing ---------------------------------------------------------------

void write_cockpit_lap_entry(json::Writer& w, const CockpitLapEntry& e,
                             std::span<const TakenUpLap> processed, json::NumberTexts& texts) {
  // The view only points at values owned by the entry, the processed lap and the shared number
  // texts, so all of them must stay alive until the write below is done.
  CockpitLapView view{&e.lap_number, &e.lap_time_ms, &e.is_valid, &e.max_speed_mph};
  view.number_texts = &texts;
  if (e.lap) {
    const TakenUpLap& lap = processed[*e.lap];
    const auto ptr = [](const std::optional<PayloadValue>& v) { return v ? &*v : nullptr; };
    // A lap can have data and still not show points: a summary whose matching lap holds a single
    // point gets its channels and units written, but its points stay empty.
    if (e.has_points) view.points = lap.points;
    view.has_data = true;
    view.raw_channels = lap.raw_channels ? &*lap.raw_channels : nullptr;
    view.channel_units = lap.field("channelUnits");
    view.channel_alias_sources = lap.field("channelAliasSources");
    view.channel_descriptors = lap.field("channelDescriptors");
    view.channel_provenance = lap.field("channelProvenance");
    view.native_channel_keys = ptr(lap.native_channel_keys);
    view.accepted_capture_association = ptr(lap.accepted_capture_association);
    view.timing_source = ptr(lap.timing_source);
    view.timing_resolution_ms = ptr(lap.timing_resolution_ms);
  }
  write_cockpit_lap(w, view);
}

void write_lap_number_list(json::Writer& w, const std::vector<PayloadValue>& list) {
  w.begin_array();
  for (const auto& v : list) write_payload_value(w, v);
  w.end_array();
}

}  // namespace

// A text that two lap numbers share exactly when they are equal (NaN equal
// to NaN, -0 to 0); none for arrays and objects, which equal nothing. Lets
// the lists of a large session be searched through a hash set.
std::optional<std::string> lap_number_hash_key(const PayloadValue& v) {
  // The leading letter keeps the kinds apart: null gives "z", while the string "z" gives "sz", so
  // values of different kinds never share a key.
  switch (v.kind()) {
    case Kind::Null:
      return std::string("z");
    case Kind::Bool:
      return std::string(v.as_bool() ? "t" : "f");
    case Kind::Number: {
      double x = v.as_number();
      // NaN has many bit patterns, so all of them are folded into one text. It is four characters
      // long and cannot meet a number's key, which is the letter plus the bytes of a double.
      if (std::isnan(x)) return std::string("nNaN");
      // This is not a no-op: -0.0 compares equal to 0.0 but differs in its sign bit, and the
      // assignment gives both the same bytes before they are copied.
      if (x == 0.0) x = 0.0;
      // The key holds the raw bytes of the double, not digits, so it is exact but fit only for
      // lookups within this process.
      std::string k(1 + sizeof x, 'n');
      std::memcpy(k.data() + 1, &x, sizeof x);
      return k;
    }
    case Kind::String:
      return "s" + v.as_string();
    default:
      return std::nullopt;
  }
}

// A list or object has no key and so is never reported as seen, however often it was added.
bool SeenLapNumbers::contains(const PayloadValue& n) const {
  const auto k = lap_number_hash_key(n);
  return k && keys_.contains(*k);
}

void SeenLapNumbers::add(const PayloadValue& n) {
  if (auto k = lap_number_hash_key(n)) keys_.insert(std::move(*k));
}

// ---- Pieces -------------------------------------------------------------------

std::optional<std::vector<const PayloadValue*>> complete_row_summaries(
    std::span<const PayloadValue> rows) {
  // All or nothing: rows that are not valid telemetry rows are skipped, but one valid row with a
  // missing member or a differing source makes the whole result none. The pointers returned refer
  // to the caller's rows, which must outlive them.
  std::vector<const PayloadValue*> out;
  for (const PayloadValue& row : rows) {
    if (!is_valid_telemetry_row(row)) continue;
    if (row_member(row, "lapLengthM") == nullptr || row_member(row, "hasGpsDropout") == nullptr)
      return std::nullopt;
    const PayloadValue* generation = row_member(row, "payloadGenerationId");
    // The source text must name the row's present state. Generation 7 expects "generation:7";
    // without a truthy generation, revision 3 expects "row:3", and a missing revision expects
    // "row:undefined".
    const std::string expected = payload_truthy(generation)
                                     ? "generation:" + payload_display_text(generation)
                                     : "row:" + payload_display_text(row_member(row, "revision"));
    const PayloadValue* source = row_member(row, "lapSummarySource");
    if (source == nullptr || source->kind() != Kind::String || source->as_string() != expected)
      return std::nullopt;
    out.push_back(&row);
  }
  // No valid row at all counts as incomplete too, which sends the caller to the reference choice
  // based on measured geometry.
  if (out.empty()) return std::nullopt;
  return out;
}

CockpitLapEntry lap_summary_entry(const PayloadValue& summary) {
  CockpitLapEntry e;
  e.lap_number = row_lap_number(summary);
  const PayloadValue* time = row_member(summary, "lapTime");
  // Summaries give the lap time in seconds and entries hold milliseconds, so 60.5 becomes 60500. A
  // missing time becomes 0.
  e.lap_time_ms = PayloadValue(time != nullptr ? payload_number(time) * 1000.0 : 0.0);
  // A summary that does not say otherwise counts as valid, and its top speed falls back to 0.
  e.is_valid = payload_value_or(row_member(summary, "isValid"), PayloadValue(true));
  e.max_speed_mph = payload_value_or(row_member(summary, "maxSpeedMph"), PayloadValue(0.0));
  return e;
}

RowLapFacts row_reference_candidate(const PayloadValue& row) {
  RowLapFacts f;
  f.key = lap_time_key(payload_number(row_member(row, "lapTimeMs")));
  f.valid = payload_truthy(row_member(row, "valid"));
  f.length_m = payload_number(row_member(row, "lapLengthM"));
  f.dropout = payload_truthy(row_member(row, "hasGpsDropout"));
  return f;
}

std::optional<std::size_t> representative_row_lap(std::span<const RowLapFacts> candidates) {
  std::vector<LapCandidate> c;
  c.reserve(candidates.size());
  for (const RowLapFacts& f : candidates) {
    // An ineligible row keeps its slot, with length 0, instead of being left out. The position
    // returned therefore indexes the caller's candidates directly.
    const bool eligible = f.valid && f.key > 0;
    c.push_back({f.key, eligible ? f.length_m : 0.0, eligible, f.dropout});
  }
  return pick_representative_lap(c);
}

// A point without a position still gets a row, marked absent, so row i belongs to point i.
// cockpit_lap_step relies on this when it writes distances back by index.
std::vector<LapRow> lap_rows_of(std::span<const PayloadPoint> points) {
  std::vector<LapRow> out;
  out.reserve(points.size());
  for (const PayloadPoint& p : points) {
    if (has_position(p)) {
      out.push_back({true, **p.lat, **p.lon, p.t});
    } else {
      out.push_back({false, 0.0, 0.0, p.t});
    }
  }
  return out;
}

void cockpit_lap_step(std::vector<TakenUpLap>& laps,
                      const std::optional<std::vector<LapRow>>& reference,
                      const std::optional<PayloadValue>& capture_context) {
  for (TakenUpLap& lap : laps) {
    if (reference) {
      // Only a valid lap with a number above 0 is re-measured; a number that reads as NaN fails
      // the comparison too. Other laps keep their stored distances.
      const bool qualifies = payload_truthy(row_member(lap.row, "valid")) &&
                             payload_number(row_member(lap.row, "lapNumber")) > 0.0;
      if (qualifies) {
        // When no distances come back the stored ones stay. The reference lap passes through here
        // as well and is measured along its own rows.
        if (auto d = assemble_lap_rows(lap_rows_of(lap.points), *reference, true)) {
          for (std::size_t i = 0; i < lap.points.size() && i < d->size(); ++i)
            lap.points[i].d = (*d)[i];
        }
      }
    }
    // The association is only ever removed here, never added or altered. A missing page header or
    // capture context is passed on as null for the comparison to judge.
    if (lap.accepted_capture_association) {
      const PayloadValue* header = lap.page_header ? &*lap.page_header : nullptr;
      const PayloadValue* context = capture_context ? &*capture_context : nullptr;
      if (!same_capture_identity(&*lap.accepted_capture_association, header, &lap.row, context))
        lap.accepted_capture_association.reset();
    }
    // The timing facts are taken from the row for each lap, whether or not it was re-measured, and
    // replace what the lap held before.
    RowTimingFacts facts = row_timing_facts(lap.row);
    lap.timing_source = std::move(facts.timing_source);
    lap.timing_resolution_ms = std::move(facts.timing_resolution_ms);
  }
}

std::optional<std::size_t> payload_for_lap_number(std::span<const TakenUpLap> laps,
                                                  const PayloadValue& lap_number) {
  // The loop runs to the end on purpose, so that the last of several equal lap numbers wins, as it
  // does in merge_lap_summaries.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const PayloadValue* n = laps[i].field("lapNumber");
    if (n != nullptr && lap_numbers_equal(*n, lap_number)) found = i;
  }
  return found;
}

TakenUpLapKey taken_up_lap_key(const TakenUpLap& lap) {
  return {lap_time_key(payload_number(row_member(lap.row, "lapTimeMs"))),
          payload_truthy(row_member(lap.row, "valid"))};
}

std::vector<PayloadValue> first_three_lap_numbers(
    std::span<const CockpitLapEntry* const> candidates) {
  std::vector<PayloadValue> out;
  for (std::size_t i = 0; i < candidates.size() && i < 3; ++i)
    out.push_back(candidates[i]->lap_number);
  return out;
}

void merge_lap_summaries(std::vector<CockpitLapEntry> summaries, SeenLapNumbers& seen,
                         std::span<const TakenUpLap> processed,
                         std::vector<CockpitLapEntry>& laps) {
  // The last processed lap of each lap number, by key.
  std::unordered_map<std::string, std::size_t> last_lap;
  for (std::size_t i = 0; i < processed.size(); ++i) {
    // A later lap overwrites an earlier one with the same key, so the last wins. The field is
    // dereferenced unchecked because the take-up requires a lap number.
    if (auto k = lap_number_hash_key(*processed[i].field("lapNumber"))) last_lap[*k] = i;
  }
  for (auto& e : summaries) {
    // Summaries are not checked against `seen`, so two with the same number both stay listed.
    // Recording the number keeps the caller from listing a processed lap with that number again.
    seen.add(e.lap_number);
    e.lap.reset();
    if (auto k = lap_number_hash_key(e.lap_number)) {
      if (auto it = last_lap.find(*k); it != last_lap.end()) e.lap = it->second;
    }
    // One point draws no line, so an entry needs at least two to become a selection candidate.
    e.has_points = e.lap && processed[*e.lap].points.size() >= 2;
    laps.push_back(std::move(e));
  }
}

std::optional<LapSelection> choose_lap_selection(std::span<const CockpitLapEntry> laps,
                                                 const std::optional<std::vector<double>>& order) {
  // The candidates are pointers into `laps`, in list order, so the entries must not move while
  // this function runs.
  std::vector<const CockpitLapEntry*> candidates;
  for (const auto& e : laps)
    if (e.has_points) candidates.push_back(&e);
  if (candidates.empty()) return std::nullopt;
  const CockpitLapEntry* ref = nullptr;
  if (order) {
    // The first candidate of each numeric lap number (NaN never matches).
    std::unordered_map<std::string, const CockpitLapEntry*> first;
    for (const CockpitLapEntry* c : candidates) {
      if (c->lap_number.kind() != Kind::Number || std::isnan(c->lap_number.as_number())) continue;
      // emplace leaves an existing key alone, so the first candidate of a repeated number is kept.
      // The key exists because only numbers get this far.
      first.emplace(*lap_number_hash_key(c->lap_number), c);
    }
    // The wanted order decides, not the order of the laps: with laps 1 to 4 and an order of 9, 2,
    // lap 9 is passed over as absent and lap 2 is taken.
    for (double want : *order) {
      if (std::isnan(want)) continue;
      if (auto it = first.find(*lap_number_hash_key(PayloadValue(want))); it != first.end()) {
        ref = it->second;
        break;
      }
    }
  }
  if (ref == nullptr) {
    std::vector<const CockpitLapEntry*> pool;
    for (const CockpitLapEntry* c : candidates)
      if (payload_truthy(&c->is_valid)) pool.push_back(c);
    // If no candidate is marked valid, the quickest of all candidates is used rather than giving
    // up the selection.
    if (pool.empty()) pool = candidates;
    ref = pool.front();
    double best = payload_number(&ref->lap_time_ms);
    for (const CockpitLapEntry* c : pool) {
      const double t = payload_number(&c->lap_time_ms);
      // The strict comparison keeps the earlier lap when times are equal.
      if (best > t) {
        ref = c;
        best = t;
      }
    }
  }
  LapSelection s;
  s.selected_laps = first_three_lap_numbers(candidates);
  // The reference must always be in the selection. With laps 1 to 4 and reference 4, the first
  // three are 1, 2, 3 and become 4, 1, 2; a reference already among them leaves the order as it
  // is.
  if (!seen_contains(s.selected_laps, ref->lap_number)) {
    std::vector<PayloadValue> with_ref{ref->lap_number};
    for (std::size_t i = 0; i < s.selected_laps.size() && i < 2; ++i)
      with_ref.push_back(s.selected_laps[i]);
    s.selected_laps = std::move(with_ref);
  }
  s.ref_lap = ref->lap_number;
  return s;
}

// ---- The pipeline -------------------------------------------------------------

CockpitLapsResult build_session_cockpit_laps(const SavedSession& session) {
  CockpitLapsResult out;
  static const SessionPayload kEmptyPayload{};
  // 1. Classify the rows and take the payloads up.
  std::vector<TakenUpLap> taken;
  for (std::size_t i = 0; i < session.rows.size(); ++i) {
    const PayloadValue& row = session.rows[i];
    if (row.kind() != Kind::Object || !payload_truthy(row_member(row, "hasTelemetry"))) continue;
    if (!payload_truthy(row_member(row, "payloadGenerationId"))) {
      out.legacy.push_back(row_lap_number(row));
      continue;
    }
    // Payloads belong to rows by position. A row past the end of the payloads gets the empty
    // payload, whose chunk count is 0.
    const SessionPayload& payload =
        i < session.payloads.size() ? session.payloads[i] : kEmptyPayload;
    // The count must match the chunks at hand, or the lap is listed as unloaded. Lists and objects
    // are refused before the number conversion, so [2] fails where the text " 2 " passes, and a
    // count reading as NaN matches nothing.
    const PayloadValue* count = row_member(row, "chunkCount");
    if (count == nullptr || count->kind() == Kind::List || count->kind() == Kind::Object ||
        !(payload_number(count) == static_cast<double>(payload.chunks.size()))) {
      out.unloaded.push_back(row_lap_number(row));
      continue;
    }
    auto lap = take_up_stored_lap(row, payload);
    if (!lap) {
      out.unloaded.push_back(row_lap_number(row));
      continue;
    }
    taken.push_back(std::move(*lap));
  }

  // 2-3. The reference lap.
  std::optional<PayloadValue> reference_number;
  // With complete summaries the reference comes from the rows alone, even if its lap could not be
  // taken up. Otherwise it is picked from the geometry of the laps that were.
  const auto summaries = complete_row_summaries(session.rows);
  if (summaries) {
    std::vector<RowLapFacts> candidates;
    std::vector<const PayloadValue*> rows;
    for (const PayloadValue* row : *summaries) {
      if (!json_lap_number(*row)) continue;
      // Both vectors grow together, so the position picked among the candidates also finds its
      // row.
      candidates.push_back(row_reference_candidate(*row));
      rows.push_back(row);
    }
    if (auto pick = representative_row_lap(candidates)) {
      reference_number = row_lap_number(*rows[*pick]);
      // `out.reference` has three states: unset when the summaries are incomplete, set but empty
      // when no candidate was picked, and set with a number. They are written as null, {} and
      // {"lapNumber":n}.
      out.reference = std::optional<PayloadValue>(*reference_number);
      bool any = false;
      for (const auto& lap : taken)
        any = any || lap_numbers_equal(row_lap_number(lap.row), *reference_number);
      // If the picked reference is not among the taken-up laps, all of them are dropped, and only
      // entries from the lap summaries remain in the list.
      if (!any) taken.clear();
    } else {
      out.reference = std::optional<PayloadValue>();
    }
  } else {
    std::vector<LapCandidate> candidates;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const TakenUpLap& lap = taken[i];
      if (!json_lap_number(lap.row)) continue;
      const TakenUpLapKey k = taken_up_lap_key(lap);
      LapCandidate c;
      c.key = k.key;
      c.eligible = k.valid && c.key > 0;
      // Geometry is measured only for eligible laps; the others keep the default length but still
      // take a slot.
      if (c.eligible) {
        const LapGeometryValue g = taken_up_geometry(lap);
        c.value = g.length_m;
        c.has_gap = g.has_gap;
      }
      candidates.push_back(c);
      // Laps without a JSON lap number are skipped, so candidate positions differ from those in
      // `taken` and need this translation.
      positions.push_back(i);
    }
    if (auto pick = pick_representative_lap(candidates))
      reference_number = row_lap_number(taken[positions[*pick]].row);
  }

  // 4-5. Reference points and the per-lap step.
  std::optional<std::vector<LapRow>> reference_points;
  if (reference_number) {
    for (const auto& lap : taken) {
      // The first lap with the reference number supplies the rows. They are copied before the step
      // below changes the laps.
      if (lap_numbers_equal(row_lap_number(lap.row), *reference_number)) {
        reference_points = lap_rows_of(lap.points);
        break;
      }
    }
  }
  cockpit_lap_step(taken, reference_points, session.capture_context);
  out.processed = std::move(taken);
  const std::vector<TakenUpLap>& processed = out.processed;

  // 6. The laps list: summaries first, then the other processed laps.
  std::vector<CockpitLapEntry> summary_entries;
  summary_entries.reserve(session.lap_summaries.size());
  for (const auto& s : session.lap_summaries) summary_entries.push_back(lap_summary_entry(s));
  bool out_lap = false;
  // `out_lap` tells whether some lap has a number above 0. The processed laps are asked only when
  // no summary settles it.
  for (const auto& e : summary_entries) out_lap = out_lap || payload_number(&e.lap_number) > 0.0;
  if (!out_lap) {
    for (const auto& lap : processed)
      out_lap = out_lap || payload_number(lap.field("lapNumber")) > 0.0;
  }
  SeenLapNumbers seen;
  merge_lap_summaries(std::move(summary_entries), seen, processed, out.laps);
  for (std::size_t i = 0; i < processed.size(); ++i) {
    const TakenUpLap& lap = processed[i];
    const PayloadValue number = *lap.field("lapNumber");  // required by the take-up
    // This skips laps already listed by a summary or by an earlier processed lap, and laps with
    // fewer than two points.
    if (seen.contains(number) || lap.points.size() < 2) continue;
    // Lap 0 is left out once a positively numbered lap exists, but kept when it is all there is. A
    // summary for lap 0 is listed either way, since it does not pass through here.
    if (out_lap && number.kind() == Kind::Number && number.as_number() == 0.0) continue;
    seen.add(number);
    CockpitLapEntry e;
    e.lap_number = number;
    e.lap_time_ms = *lap.field("lapTimeMs");
    e.is_valid = payload_value_or(lap.field("isValid"), PayloadValue(true));
    // Points with a missing or null speed are ignored, and a lap without speeds reports 0.
    double top = 0.0;
    for (const PayloadPoint& p : lap.points)
      if (p.speed && *p.speed && **p.speed > top) top = **p.speed;
    e.max_speed_mph = PayloadValue(top);
    e.lap = i;
    e.has_points = true;
    out.laps.push_back(std::move(e));
  }

  // 7. Selection.
  out.selection = choose_lap_selection(out.laps, session.reference_order);
  return out;
}

namespace {

// A generous guess at the written size: points and samples dominate.
std::size_t estimated_text_size(const CockpitLapsResult& result) {
  // With 200 points and no raw channels, one lap gives 4096 + 256 + 200 * 256 = 55552 bytes. The
  // figure only sizes the buffer and does not affect the text.
  std::size_t n = 4096;
  for (const auto& e : result.laps) {
    n += 256;
    if (!e.lap) continue;
    const TakenUpLap& lap = result.processed[*e.lap];
    n += lap.points.size() * 256;
    if (lap.raw_channels) {
      for (const auto& s : *lap.raw_channels) n += 64 + s.value.size() * 64;
    }
  }
  return n;
}

}  // namespace

std::string cockpit_laps_result_json(const CockpitLapsResult& result) {
  // One writer with room for about the whole text made at once (advised for
  // large pages): the text is written in place, never moved while it grows
  // nor copied out of a second buffer.
  json::Writer w;
  w.reserve(estimated_text_size(result));
  w.begin_object();
  w.key("unloaded");
  write_lap_number_list(w, result.unloaded);
  w.key("legacy");
  write_lap_number_list(w, result.legacy);
  w.key("reference");
  // The outer optional decides between null and an object; the inner one, possibly empty, is left
  // to write_cockpit_reference.
  if (!result.reference) {
    w.null();
  } else {
    write_cockpit_reference(w, *result.reference);
  }
  w.key("laps");
  w.begin_array();
  // The laps of a session repeat values too (sample times, a channel's
  // resting values), and one table for all of them is made once.
  const auto texts = json::NumberTexts::make();
  for (const CockpitLapEntry& e : result.laps)
    write_cockpit_lap_entry(w, e, result.processed, *texts);
  w.end_array();
  w.key("selection");
  if (!result.selection) {
    w.null();
  } else {
    w.begin_object();
    w.key("selectedLaps");
    write_lap_number_list(w, result.selection->selected_laps);
    w.key("refLap");
    write_payload_value(w, result.selection->ref_lap);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

std::expected<std::string, std::string> saved_session_cockpit_laps_json(std::string_view text) {
  // A text that cannot be read yields an error with the fixed prefix; nothing is built from a
  // partly read session.
  auto session = saved_session_from_text(text);
  if (!session) return std::unexpected(std::string(kErrorPrefix) + session.error().to_string());
  return cockpit_laps_result_json(build_session_cockpit_laps(*session));
}

}  // namespace telemetry
