/*
 * Turns a balance request, typed or as JSON text, into a session balance with per-lap traces. Laps
 * are first narrowed to one per lap number, then built into stored laps, given their brake
 * preparation, converted to analysis laps and handed to the session analysis; the traces are
 * computed last from its baseline and yaw fit. Typed and text callers share that path and differ
 * in where a lap's full-rate bytes come from, which a callback taking an index into the request's
 * laps supplies. The text path also selects laps while reading, so that it decodes in full just
 * the laps and channels the analysis uses.
 */
#include "telemetry/analysis/balance/balance_request_json.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "analysis/balance/balance_channels_internal.h"
#include "telemetry/analysis/balance/balance_lap_json.h"
#include "analysis/balance/balance_request_internal.h"
#include "telemetry/analysis/balance/balance_result_json.h"
#include "telemetry/stored/stored_lap_json.h"
#include "telemetry/analysis/balance/lap_lookups.h"
#include "telemetry/analysis/balance/session_balance.h"
#include "telemetry/analysis/prepared_brake/prepared_brake.h"
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/channels/keyed_tables.h"
#include "telemetry/json/any_value_codec.h"
#include "telemetry/json/writer.h"

namespace telemetry {

namespace {

// Put before errors met while reading the request text. Errors from preparing the laps go back to
// the caller without it.
constexpr std::string_view kPrefix = "Invalid balance request: ";

std::string prefixed(const json::Error& e) { return std::string(kPrefix) + e.to_string(); }

// Clamps instead of casting blindly, because converting an out-of-range double to an integer is
// undefined. A missing number, NaN, zero or a negative gives 0, and 70000 gives 65535.
std::uint16_t lap_number_u16(const BalanceLap& lap) {
  const double x = lap.lap.lap_number.value_or(0.0);
  if (!(x > 0.0)) return 0;
  if (x >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(x);
}

// Accepts whole numbers from 0 to 65535, so 3.5, -1, NaN and infinity fail. The tables of 65536
// entries indexed by lap number rely on this range.
bool selectable_number(const std::optional<double>& x) {
  return x && *x >= 0.0 && *x <= 65535.0 && std::trunc(*x) == *x;
}

// A fix counts when both coordinates are present and finite; a point with a latitude alone adds
// nothing.
std::size_t finite_fix_count(const BalanceLap& lap) {
  std::size_t n = 0;
  for (const MappingPoint& p : lap.lap.points)
    n += (p.lat && p.lon && std::isfinite(*p.lat) && std::isfinite(*p.lon));
  return n;
}

// Of two laps of one number, a later one takes the place of the one chosen
// so far only with more finite fixes.
bool replaces_chosen_lap(const BalanceLap& later, const BalanceLap& chosen) {
  // The comparison is strict, so on a tie the earlier lap stays: 120 fixes against 120 changes
  // nothing, 121 against 120 does.
  return finite_fix_count(later) > finite_fix_count(chosen);
}

// The index counts the request's laps, not the chosen ones. Out of range answers like a lap
// without bytes.
std::optional<std::vector<std::uint8_t>> typed_full_rate_bytes(const BalanceRequest& r,
                                                               std::size_t i) {
  if (i >= r.laps.size()) return std::nullopt;
  return r.laps[i].full_rate_bytes;
}

// The brake preparation applied to the stored laps: withheld strips their
// brake channel, rows set it from the prepared laps. Absent: nothing changes.
std::expected<std::optional<std::vector<StoredLapJson>>, std::string> apply_brake_preparation(
    const std::vector<StoredLapJson>& stored, const std::vector<const BalanceLap*>& chosen,
    const json::Value& prep) {
  // There are three outcomes: an error, an empty optional meaning the caller keeps its laps as
  // they are, or a full replacement list in the same order. A preparation that does not decode
  // counts as nothing to apply, not as an error.
  const auto decoded = preparation_from_value(prep);
  if (!decoded) return std::nullopt;
  std::vector<std::optional<std::vector<double>>> brake;
  for (const StoredLapJson& s : stored) {
    if (s.channels && s.channels->brake) {
      std::vector<double> t;
      // A sample without a time matches no prepared time.
      for (const SampleJson& x : *s.channels->brake)
        t.push_back(x.timestamp_ms.value_or(std::numeric_limits<double>::quiet_NaN()));
      brake.emplace_back(std::move(t));
    } else {
      // A lap without a brake channel still takes a place, so that entry i here, in the
      // associations and in the stored laps means the same lap.
      brake.emplace_back(std::nullopt);
    }
  }
  std::vector<std::optional<CaptureAssociation>> assoc;
  for (const BalanceLap* l : chosen) assoc.push_back(l->accepted_capture_association);
  const PreparedBrakeRows rows = prepared_brake_rows(brake, assoc, *decoded);
  if (std::holds_alternative<std::monostate>(rows)) return std::nullopt;
  // Works on a copy, so an error halfway through the rows leaves the caller's laps untouched.
  std::vector<StoredLapJson> out = stored;
  if (std::holds_alternative<PreparationWithheld>(rows)) {
    for (StoredLapJson& s : out) {
      // The unit goes together with the samples, so no unit is left describing a channel that has
      // been removed.
      s.brake_unit.reset();
      if (!s.channels) s.channels = LapChannelsJson{};
      s.channels->brake.reset();
    }
    return out;
  }
  // Key i names the entry under "laps" that belongs to stored lap i. A key with no entry there
  // leaves both lookups below null, which clears that lap's unit and brake channel.
  const auto& keys = std::get<std::vector<std::string>>(rows);
  const json::Value* laps = prep.find("laps");
  for (std::size_t i = 0; i < std::min(keys.size(), out.size()); ++i) {
    const json::Value* lap = laps ? laps->find(keys[i]) : nullptr;
    const json::Value* unit = lap ? lap->find("unit") : nullptr;
    const json::Value* samples = lap ? lap->find("samples") : nullptr;
    StoredLapJson& s = out[i];
    if (unit == nullptr || unit->is_null()) {
      s.brake_unit.reset();
    } else {
      // The stored lap's reader decides what a unit may be, and its message.
      auto text = json::from_value<std::string>(*unit);
      if (!text) return std::unexpected("Invalid stored lap: " + text.error().to_string());
      s.brake_unit = std::move(*text);
    }
    if (!s.channels) s.channels = LapChannelsJson{};
    // Missing or null samples remove the stored brake channel; they do not fall back to the
    // samples the lap came with.
    if (samples == nullptr || samples->is_null()) {
      s.channels->brake.reset();
    } else {
      auto v = json::from_value<std::vector<SampleJson>>(*samples);
      if (!v) return std::unexpected("Invalid stored lap: " + v.error().to_string());
      s.channels->brake = std::move(*v);
    }
  }
  return std::optional<std::vector<StoredLapJson>>(std::move(out));
}

// Decides when the preparation is applied: a non-empty "withheld" string means before the laps are
// converted, anything else means after.
bool withheld_text(const json::Value& prep) {
  const json::Value* w = prep.find("withheld");
  return w && w->is_string() && !w->as_string().empty();
}

// Carries over time and position alone; the other fields of a point keep their defaults.
std::vector<MappingPoint> mapping_points_of(const std::vector<LapFix>& fixes) {
  std::vector<MappingPoint> out;
  out.reserve(fixes.size());
  for (const LapFix& f : fixes) {
    MappingPoint& p = out.emplace_back();
    p.t = f.t;
    p.lat = f.lat;
    p.lon = f.lon;
  }
  return out;
}

// A light balance lap: the head's number and validity, no points yet.
BalanceLap light_lap_of(const LapHead& head) {
  // In balance_json the alignment check runs on this light lap, before any points are set, so a
  // lap that is turned away costs no reading of its fixes.
  BalanceLap lap;
  lap.lap.lap_number = head.lap_number;
  lap.lap.is_valid = head.is_valid;
  return lap;
}

}  // namespace

json::Result<BalanceRequest> deserialize_balance_request(std::string_view text) {
  return json::from_json_text<BalanceRequest>(text);
}
json::Result<SessionAlignment> deserialize_session_alignment(std::string_view text) {
  return json::from_json_text<SessionAlignment>(text);
}
json::Result<BalanceLapAlignment> deserialize_lap_alignment(std::string_view text) {
  return json::from_json_text<BalanceLapAlignment>(text);
}

// No text gives no points, the same answer as a text without fixes.
std::vector<MappingPoint> read_native_points(std::optional<std::string_view> points_text) {
  if (!points_text) return {};
  return mapping_points_of(read_lap_fixes(*points_text));
}

BalanceLap read_lap_selection(std::string_view lap_text) {
  const auto head = read_lap_head(lap_text);
  // A lap whose head cannot be read comes back as a default lap, not as an error.
  if (!head) return {};
  BalanceLap lap = light_lap_of(*head);
  lap.lap.points = mapping_points_of(head->fixes());
  return lap;
}

// The one admission rule for both selections, the typed one and the one made while reading text.
// Keeping them on the same rule matters because balance_json runs the second over the result of
// the first.
bool lap_admitted_by_alignment(const BalanceRequest& request, const BalanceLap& lap) {
  return balance_lap_eligible(request, lap);
}

// Returns ascending indexes into request.laps, one for each lap number. With laps numbered 3, 4, 3
// holding 100, 90 and 120 fixes, the survivors go from {0, 1} to {2, 1} and come back as {1, 2}.
std::vector<std::size_t> select_balance_laps(const BalanceRequest& request) {
  std::vector<std::size_t> survivors;
  std::map<double, std::size_t> by_number;  // lap number → position in survivors
  for (std::size_t i = 0; i < request.laps.size(); ++i) {
    const BalanceLap& lap = request.laps[i];
    if (!selectable_number(lap.lap.lap_number) || !lap_admitted_by_alignment(request, lap))
      continue;
    const double n = *lap.lap.lap_number;
    auto it = by_number.find(n);
    if (it == by_number.end()) {
      by_number.emplace(n, survivors.size());
      survivors.push_back(i);
    } else if (replaces_chosen_lap(lap, request.laps[survivors[it->second]])) {
      survivors[it->second] = i;
    }
  }
  // A replacement sits in the place of the lap it beat, so the indexes can be out of request order
  // until sorted.
  std::sort(survivors.begin(), survivors.end());
  return survivors;
}

// Gives the error text, or nothing when the count is within the bound; exactly kMaxBalanceLaps
// laps still pass.
std::optional<std::string> balance_lap_count_fault(std::size_t chosen_laps) {
  if (chosen_laps <= kMaxBalanceLaps) return std::nullopt;
  return "Balance request too large: " + std::to_string(chosen_laps) +
         " laps to analyse (max: " + std::to_string(kMaxBalanceLaps) + ")";
}

// Any fault in a chosen lap's channels, brake rows or coaching windows fails the whole request;
// laps that were not selected are not built and cannot cause one.
std::expected<PreparedBalanceLaps, std::string> prepare_balance_laps(
    const BalanceRequest& request, const FullRateBytesSource& source) {
  const std::vector<std::size_t> chosen_index = select_balance_laps(request);
  // Checked before any channel is built, so an oversized request fails without that work.
  if (auto fault = balance_lap_count_fault(chosen_index.size())) return std::unexpected(*fault);
  const ChannelMappings no_mappings;
  const ChannelMappings& mappings = request.mappings ? *request.mappings : no_mappings;
  // chosen and stored are filled in step and must stay so: the brake preparation pairs them by
  // index. The pointers lead into request.laps, which is const here and outlives them.
  std::vector<const BalanceLap*> chosen;
  std::vector<StoredLapJson> stored;
  chosen.reserve(chosen_index.size());
  stored.reserve(chosen_index.size());
  for (std::size_t i : chosen_index) {
    const BalanceLap& lap = request.laps[i];
    chosen.push_back(&lap);
    auto built = build_balance_lap_channels(lap.lap, mappings);
    if (!built) return std::unexpected(built.error());
    StoredLapJson s = std::move(built->lap);
    if (built->full_rate_ready && !request.laps.empty()) {
      // Asks with the index into request.laps, not the position among the chosen: if laps 1 and 4
      // are chosen, the second one asks for 4. Without bytes the lap goes on with the fixes it was
      // built with.
      if (auto bytes = source(i)) s.full_rate_fixes = std::move(*bytes);
    }
    stored.push_back(std::move(s));
  }
  std::vector<const MappingLap*> mapping_laps;
  mapping_laps.reserve(chosen.size());
  for (const BalanceLap* l : chosen) mapping_laps.push_back(&l->lap);
  PreparedBalanceLaps out;
  out.steering_provenance = steering_unit_provenance(mapping_laps, mappings);
  // Stays empty when the provenance declares an empty unit, so the conversion sees no unit instead
  // of a blank one.
  std::optional<std::string> unit;
  if (out.steering_provenance && !out.steering_provenance->declared_unit.empty())
    unit = out.steering_provenance->declared_unit;

  // A JSON null counts the same as no preparation.
  const json::Value* prep = request.brake_preparation && !request.brake_preparation->is_null()
                                ? &*request.brake_preparation
                                : nullptr;
  // The first form changes the stored laps before conversion, so the analysis laps are built from
  // the changed brake channel. The second needs the analysis laps to exist, since the prepared
  // brake is measured against them.
  const bool first_form = prep && withheld_text(*prep);
  if (first_form) {
    auto applied = apply_brake_preparation(stored, chosen, *prep);
    if (!applied) return std::unexpected(applied.error());
    if (*applied) stored = std::move(**applied);
  }
  const std::optional<std::string_view> unit_view =
      unit ? std::optional<std::string_view>(*unit) : std::nullopt;
  // The stored laps are read again only to apply the second form of the
  // brake preparation; otherwise each goes back once it is converted.
  const bool stored_read_again = prep && !first_form;
  std::vector<LapTelemetryData> analysis =
      stored_read_again ? prepare_analysis_laps(stored, unit_view)
                        : prepare_analysis_laps(std::move(stored), unit_view);
  if (stored_read_again) {
    // The results below are paired by index, so both lists must hold the same lap numbers in the
    // same order. If the conversion dropped or moved a lap, the second form is not applied and the
    // analysed laps keep the brake they have.
    bool lined_up = analysis.size() == chosen.size();
    for (std::size_t i = 0; lined_up && i < chosen.size(); ++i) {
      lined_up = chosen[i]->lap.lap_number && *chosen[i]->lap.lap_number == analysis[i].lap_number;
    }
    if (lined_up) {
      auto applied = apply_brake_preparation(stored, chosen, *prep);
      if (!applied) return std::unexpected(applied.error());
      if (*applied) {
        auto measured = prepare_analysis_lap_channels(**applied, analysis);
        if (!measured) return std::unexpected(measured.error());
        for (std::size_t i = 0; i < std::min(measured->size(), analysis.size()); ++i) {
          // Takes over the brake and its source samples together, as they describe one channel;
          // the other channels stay as first converted.
          analysis[i].brake = (*measured)[i].lap.brake;
          analysis[i].channel_source_samples.brake =
              (*measured)[i].lap.channel_source_samples.brake;
        }
      }
    }
  }
  // The stored laps are not read again: their memory goes back before the
  // analysed laps are handed on.
  stored = {};
  // One analysed lap per lap number: a later lap of the same number takes
  // the place of the first. Lap numbers are 16-bit, so the last analysed lap
  // of each number is kept in a table by number instead of searched for.
  constexpr std::size_t kNoPlace = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> place(std::size_t{1} << 16, kNoPlace);
  for (std::size_t k = 0; k < analysis.size(); ++k) place[analysis[k].lap_number] = k;
  out.laps.reserve(chosen.size());
  for (const BalanceLap* lap : chosen) {
    const double n = *lap->lap.lap_number;
    // Keeps the cast below in range. A chosen lap that has no analysed counterpart is passed over,
    // so the output can hold fewer laps than were chosen.
    if (!(n >= 0.0 && n < static_cast<double>(place.size()) && n == std::trunc(n))) continue;
    const std::size_t at = place[static_cast<std::size_t>(n)];
    if (at == kNoPlace) continue;
    // Lap numbers of the chosen laps differ, so each analysed lap is taken once.
    LapTelemetryData copy = std::move(analysis[at]);
    // Whatever windows the conversion left are dropped, so the ones a lap carries come from the
    // request alone; a missing or null entry leaves the lap with none.
    copy.turn_windows.clear();
    const std::string key = lap_number_key(n);
    if (const json::Value* v = request.coaching_turn_windows_by_lap.find(key); v && !v->is_null()) {
      auto windows = read_track_turn_windows_from_value(*v);
      if (!windows) {
        return std::unexpected("Invalid coaching windows for lap " + plain_shortest_number(n) +
                               ": " + windows.error().to_string());
      }
      copy.turn_windows = std::move(*windows);
    }
    out.laps.push_back(std::move(copy));
  }
  for (const BalanceLap* lap : chosen) {
    // Invalid laps stay in out.laps and are reported by number beside them, leaving the exclusion
    // to the session analysis. A lap with no validity given is not listed.
    if (lap->lap.is_valid == std::optional<bool>(false))
      out.invalid_lap_numbers.push_back(lap_number_u16(*lap));
  }
  return out;
}

// An error means the request could not be prepared; an empty optional means the session is marked
// as not complete. An absent mark counts as complete enough to go on.
std::expected<std::optional<SessionBalanceRun>, std::string> run_session_balance(
    const BalanceRequest& request, const FullRateBytesSource& source) {
  if (request.session_complete == std::optional<bool>(false)) return std::nullopt;
  auto prepared = prepare_balance_laps(request, source);
  if (!prepared) return std::unexpected(prepared.error());
  // Points into prepared->laps, and the memos are looked up by these same pointers, so that vector
  // must not grow or be reordered until the traces are done.
  std::vector<const LapTelemetryData*> laps;
  for (const LapTelemetryData& l : prepared->laps) laps.push_back(&l);
  SessionBalanceRun run;
  BalanceLapMemos memos;
  run.session =
      session_balance(laps, prepared->invalid_lap_numbers,
                      prepared->steering_provenance
                          ? std::optional<std::string>(prepared->steering_provenance->declared_unit)
                          : std::nullopt,
                      &memos);
  const SessionBalance& s = run.session;
  // A trace is computed from the baseline, the yaw fit or both. With neither, the session still
  // goes back, with no traces.
  if (s.tier != BalanceTier::None && !laps.empty() && (s.baseline || s.yaw_fit)) {
    std::vector<std::uint16_t> excluded;
    excluded.reserve(s.excluded_laps.size());
    for (const BalanceLapExclusion& e : s.excluded_laps) excluded.push_back(e.lap_number);
    // binary_search below needs sorted numbers, and the exclusions are not assumed to come in that
    // order.
    std::sort(excluded.begin(), excluded.end());
    // The map puts the traces in ascending numeric order whatever order the laps had: laps 10 and
    // 2 come out as 2, then 10.
    std::map<std::uint16_t, std::vector<BalanceTracePoint>> traces;
    for (const LapTelemetryData* lap : laps) {
      if (std::binary_search(excluded.begin(), excluded.end(), lap->lap_number)) continue;
      traces[lap->lap_number] = lap_balance_trace(*lap, s.baseline ? &*s.baseline : nullptr,
                                                  s.yaw_fit ? &*s.yaw_fit : nullptr, &memos[lap]);
    }
    for (auto& [n, t] : traces) run.traces.emplace_back(n, std::move(t));
  }
  return std::optional<SessionBalanceRun>(std::move(run));
}

// For a request already in memory, where the full-rate bytes are held by the laps themselves.
std::expected<std::optional<SessionBalanceRun>, std::string> balance_from_request(
    const BalanceRequest& request) {
  return run_session_balance(request,
                             [&](std::size_t i) { return typed_full_rate_bytes(request, i); });
}

std::expected<PreparedBalanceLaps, std::string> prepare_balance_request(
    const BalanceRequest& request) {
  return prepare_balance_laps(request,
                              [&](std::size_t i) { return typed_full_rate_bytes(request, i); });
}

// Answers the text "null" for a session marked as not complete, otherwise an object with "session"
// and "traces". The laps are read apart from the rest of the request and put into it once
// selected.
std::expected<std::string, std::string> balance_json(std::string_view request_text) {
  // One pass checks the whole text and records where its large containers
  // stand; the later reads pass over them instead of reading them again.
  auto view = BalanceRequestView::check(request_text);
  if (!view) return std::unexpected(prefixed(view.error()));
  // Answers before the laps are looked at, so an unfinished session costs just the check of its
  // text.
  if (view->session_complete_is_false()) return std::string("null");
  auto laps = view->laps();
  if (!laps) return std::unexpected(prefixed(laps.error()));
  auto request = view->read_rest(&deserialize_balance_request);
  if (!request) return std::unexpected(prefixed(request.error()));
  if (request->session_complete == std::optional<bool>(false)) return std::string("null");
  // The selection as the laps are read: only the lap chosen so far for each
  // number is held, with its place among the request's laps, so a lap that
  // cannot be chosen, or loses to another of its number, costs no more than
  // its text. Past the bound, further numbers are only counted.
  struct Candidate {
    BalanceLap lap;
    std::size_t place;
  };
  std::vector<Candidate> candidates;
  // The bound caps the reservation, so a request listing a huge number of laps does not claim
  // memory for all of them.
  candidates.reserve(std::min(laps->size(), kMaxBalanceLaps));
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t kOnlyCounted = kNone - 1;
  // A slot is kNone for a number not yet seen, kOnlyCounted for one past the bound, and otherwise
  // the position in candidates.
  std::vector<std::size_t> by_number(std::size_t{1} << 16, kNone);
  std::size_t numbers = 0;
  for (std::size_t k = 0; k < laps->size(); ++k) {
    const auto head = laps->head(k);
    if (!head) continue;
    BalanceLap lap = light_lap_of(*head);
    if (!selectable_number(lap.lap.lap_number) || !lap_admitted_by_alignment(*request, lap))
      continue;
    std::size_t& slot = by_number[static_cast<std::size_t>(*lap.lap.lap_number)];
    if (slot == kOnlyCounted) continue;
    // The count goes up only for a number not seen before, because the left side is tested first.
    // Past the bound the slot is marked, so a repeat of that number is not counted again and the
    // error below names the true count of distinct numbers.
    if (slot == kNone && numbers++ >= kMaxBalanceLaps) {
      slot = kOnlyCounted;
      continue;
    }
    // Points are read only now, after the cheap checks, since they are needed just to compare laps
    // of one number.
    lap.lap.points = mapping_points_of(head->fixes());
    if (slot == kNone) {
      slot = candidates.size();
      candidates.push_back({std::move(lap), k});
    } else if (replaces_chosen_lap(lap, candidates[slot].lap)) {
      candidates[slot] = {std::move(lap), k};
    }
  }
  if (auto fault = balance_lap_count_fault(numbers)) return std::unexpected(*fault);
  const auto by_place = [](const Candidate& a, const Candidate& b) { return a.place < b.place; };
  // A winner that came later sits in an earlier slot. For numbers 3, 4, 3 with the last one
  // winning, the places read 2, 1 and must become 1, 2 to follow the request's order.
  if (!std::is_sorted(candidates.begin(), candidates.end(), by_place))
    std::sort(candidates.begin(), candidates.end(), by_place);
  // Entry i is the place in the request text of request->laps[i]. Both are filled in the same
  // loop, and the lookups by row below depend on that.
  std::vector<std::size_t> raw_place;
  raw_place.reserve(candidates.size());
  request->laps.reserve(candidates.size());
  for (Candidate& c : candidates) {
    request->laps.push_back(std::move(c.lap));
    raw_place.push_back(c.place);
  }
  candidates = {};
  const ChannelMappings no_mappings;
  const ChannelMappings& mappings = request->mappings ? *request->mappings : no_mappings;
  // The selection is complete before the loop starts, so replacing request->laps[i] inside it does
  // not disturb it.
  for (std::size_t i : select_balance_laps(*request)) {
    auto opened = laps->open(raw_place[i]);
    if (!opened) return std::unexpected(prefixed(opened.error()));
    auto lap = opened->read_rest(&deserialize_balance_lap);
    if (!lap) return std::unexpected(prefixed(lap.error()));
    // The selection read these points from the same lap text already.
    lap->lap.points = std::move(request->laps[i].lap.points);
    // Both are supplied separately: the bytes on demand through full_rate_of_row, the channels
    // from the counts and samples below.
    lap->full_rate_bytes.reset();
    lap->lap.raw_channels.reset();
    auto counts = opened->channel_counts();
    if (!counts) return std::unexpected(prefixed(counts.error()));
    if (*counts) {
      // Until a channel is decoded it holds as many placeholder samples as its
      // list has elements: the role search asks only whether it has any.
      json::KeyedMap<std::vector<ChannelSample>> raw;
      for (const auto& [name, count] : **counts)
        raw.insert_or_replace(name, std::vector<ChannelSample>(count));
      lap->lap.raw_channels = std::move(raw);
      // Decodes just the channels the mappings and the lap give a role; the others keep their
      // placeholders, which hold a count but no real values.
      for (const std::string& name : collect_role_sources(lap->lap, mappings)) {
        auto samples = opened->channel_samples(name);
        if (!samples) continue;
        if (!*samples) return std::unexpected(prefixed(samples->error()));
        lap->lap.raw_channels->insert_or_replace(name, std::move(**samples));
      }
    }
    request->laps[i] = std::move(*lap);
  }
  // run_session_balance asks by row of the reduced request, so the row is translated back to the
  // lap's place in the text. Reading here keeps the bytes out of memory until their lap is built.
  const auto full_rate_of_row = [&](std::size_t i) -> std::optional<std::vector<std::uint8_t>> {
    if (i >= raw_place.size()) return std::nullopt;
    return laps->full_rate_bytes(raw_place[i]);
  };
  auto run = run_session_balance(*request, full_rate_of_row);
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::string("null");
  json::Writer w;
  w.begin_object();
  serialize_session_balance(w, "session", (*run)->session);
  w.key("traces");
  w.begin_object();
  // Each lap number becomes a text key. The order is the numeric one set by run_session_balance,
  // which keeps the output the same for the same result.
  for (const auto& [n, points] : (*run)->traces) {
    w.key(std::to_string(n));
    json::Codec<std::vector<BalanceTracePoint>>::write(w, points);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace telemetry
