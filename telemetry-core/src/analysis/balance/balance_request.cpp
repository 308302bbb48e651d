#include "analysis/balance/balance_request.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "analysis/balance/lap_lookups.h"
#include "analysis/balance/session_balance.h"
#include "analysis/prepared_brake/prepared_brake.h"
#include "channels/keyed_tables.h"
#include "json/container_index.h"
#include "json/text_source.h"
#include "json/writer.h"
#include "capture/analysis_laps/analysis_laps.h"

namespace telemetry {

namespace {

constexpr std::string_view kPrefix = "Invalid balance request: ";

using json::raw_member;
using json::RawMembers;

std::string object_text_without_keys(const RawMembers& members,
                                     std::initializer_list<std::string_view> keys) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : members) {
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    if (!first) out += ',';
    first = false;
    out += json::to_json_text(k);
    out += ':';
    out += v;
  }
  out += '}';
  return out;
}

std::string prefixed(const json::Error& e) { return std::string(kPrefix) + e.to_string(); }

std::optional<double> number_of(const std::optional<json::Value>& v) {
  if (v && v->is_number()) return v->as_number().as_f64();
  return std::nullopt;
}

MappingPoint decoded_native_point(const NativePoint& p) {
  MappingPoint m;
  m.t = p.t && p.t->is_number() ? p.t->as_number().as_f64()
                                : std::numeric_limits<double>::quiet_NaN();
  m.lat = number_of(p.lat);
  m.lon = number_of(p.lon);
  return m;
}

std::uint16_t lap_number_u16(const BalanceLap& lap) {
  const double x = lap.lap.lap_number.value_or(0.0);
  if (!(x > 0.0)) return 0;
  if (x >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(x);
}

bool selectable_number(const std::optional<double>& x) {
  return x && *x >= 0.0 && *x <= 65535.0 && std::trunc(*x) == *x;
}

std::size_t finite_fix_count(const BalanceLap& lap) {
  std::size_t n = 0;
  for (const MappingPoint& p : lap.lap.points)
    n += (p.lat && p.lon && std::isfinite(*p.lat) && std::isfinite(*p.lon));
  return n;
}

// Of two laps of one number, a later one takes the place of the one chosen
// so far only with more finite fixes.
bool replaces_chosen_lap(const BalanceLap& later, const BalanceLap& chosen) {
  return finite_fix_count(later) > finite_fix_count(chosen);
}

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
      brake.emplace_back(std::nullopt);
    }
  }
  std::vector<std::optional<CaptureAssociation>> assoc;
  for (const BalanceLap* l : chosen) assoc.push_back(l->accepted_capture_association);
  const PreparedBrakeRows rows = prepared_brake_rows(brake, assoc, *decoded);
  if (std::holds_alternative<std::monostate>(rows)) return std::nullopt;
  std::vector<StoredLapJson> out = stored;
  if (std::holds_alternative<PreparationWithheld>(rows)) {
    for (StoredLapJson& s : out) {
      s.brake_unit.reset();
      if (!s.channels) s.channels = LapChannelsJson{};
      s.channels->brake.reset();
    }
    return out;
  }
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

bool withheld_text(const json::Value& prep) {
  const json::Value* w = prep.find("withheld");
  return w && w->is_string() && !w->as_string().empty();
}

// A list of flat objects in their usual form: every member's key one of
// `keys` (given with their quotes, matched unescaped, each at most once per
// object) and its value a number or null. `member(k, v)` takes the value of
// keys[k] (absent for null); `close(seen)` ends an object, given which keys
// it held, and answers false to give up. Anything else gives false, whether
// a fault or another form a record reader accepts: the caller's reader
// decides it then.
template <std::size_t N, class Member, class Close>
bool read_flat_number_objects(std::string_view text, const std::array<std::string_view, N>& keys,
                              Member&& member, Close&& close) {
  json::TextSource src(text);
  if (!src.open_seq(json::kExpectSequence)) return false;
  for (;;) {
    const auto more = src.next_element();
    if (!more) return false;
    if (!*more) break;
    if (src.parse_whitespace() != '{') return false;
    src.eat();
    std::array<bool, N> seen{};
    int c = src.parse_whitespace();
    while (c != '}') {
      if (c != '"') return false;
      const std::string_view rest = src.text().substr(src.offset());
      std::size_t k = 0;
      while (k < N && !rest.starts_with(keys[k])) ++k;
      if (k == N || seen[k]) return false;
      seen[k] = true;
      for (std::size_t i = 0; i < keys[k].size(); ++i) src.eat();
      if (src.parse_whitespace() != ':') return false;
      src.eat();
      if (src.parse_whitespace() == 'n') {
        const auto null = src.take_null();
        if (!null || !*null) return false;
        member(k, std::optional<double>());
      } else {
        const auto n = src.number(json::kExpectF64);
        if (!n) return false;
        member(k, std::optional<double>(n->as_f64()));
      }
      c = src.parse_whitespace();
      if (c == ',') {
        src.eat();
        c = src.parse_whitespace();
        if (c != '"') return false;
      } else if (c != '}') {
        return false;
      }
    }
    src.eat();
    if (!close(seen)) return false;
  }
  return src.close(json::Form::Array) && src.end();
}

std::size_t indexed_count(std::string_view text, const json::ContainerIndex* index) {
  if (index == nullptr) return 0;
  const json::ContainerSpan* s = index->find(text);
  return s ? s->count : 0;
}

// The samples in their usual form: both members present (null reads NaN).
std::optional<std::vector<ChannelSample>> channel_samples_in_usual_form(
    std::string_view text, const json::ContainerIndex* index) {
  static constexpr std::array<std::string_view, 2> kKeys = {"\"timestampMs\"", "\"value\""};
  std::vector<ChannelSample> out;
  out.reserve(indexed_count(text, index));
  ChannelSample sample;
  const bool read = read_flat_number_objects(
      text, kKeys,
      [&](std::size_t k, std::optional<double> v) {
        (k == 0 ? sample.timestamp_ms : sample.value) =
            v.value_or(std::numeric_limits<double>::quiet_NaN());
      },
      [&](const std::array<bool, 2>& seen) {
        if (!seen[0] || !seen[1]) return false;
        out.push_back(sample);
        return true;
      });
  if (!read) return std::nullopt;
  return out;
}

// The points in their usual form, as decoded_native_point gives them.
std::optional<std::vector<MappingPoint>> native_points_in_usual_form(
    std::string_view text, const json::ContainerIndex* index) {
  static constexpr std::array<std::string_view, 3> kKeys = {"\"t\"", "\"lat\"", "\"lon\""};
  std::vector<MappingPoint> out;
  out.reserve(indexed_count(text, index));
  MappingPoint point;
  const bool read = read_flat_number_objects(
      text, kKeys,
      [&](std::size_t k, std::optional<double> v) {
        if (k == 0)
          point.t = v.value_or(std::numeric_limits<double>::quiet_NaN());
        else
          (k == 1 ? point.lat : point.lon) = v;
      },
      [&](const std::array<bool, 3>& seen) {
        if (!seen[0]) point.t = std::numeric_limits<double>::quiet_NaN();
        if (!seen[1]) point.lat.reset();
        if (!seen[2]) point.lon.reset();
        out.push_back(point);
        point = MappingPoint{};
        return true;
      });
  if (!read) return std::nullopt;
  return out;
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
json::Result<Selection> deserialize_selection(std::string_view text) {
  return json::from_json_text<Selection>(text);
}
json::Result<NativePoint> deserialize_native_point(std::string_view text) {
  return json::from_json_text<NativePoint>(text);
}

std::vector<MappingPoint> read_native_points(std::optional<std::string_view> points_text) {
  if (!points_text) return {};
  if (auto points = native_points_in_usual_form(*points_text, nullptr)) return std::move(*points);
  const auto elements = json::read_raw_elements(*points_text);
  if (!elements) return {};
  std::vector<MappingPoint> out;
  out.reserve(elements->size());
  for (std::string_view e : *elements) {
    const auto p = deserialize_native_point(e);
    if (!p) return {};
    out.push_back(decoded_native_point(*p));
  }
  return out;
}

BalanceLap read_lap_selection(std::string_view lap_text) {
  BalanceLap lap;
  const auto s = deserialize_selection(lap_text);
  if (!s) return lap;
  lap.lap.lap_number = number_of(s->lap_number);
  if (s->is_valid && s->is_valid->is_bool()) lap.lap.is_valid = s->is_valid->as_bool();
  lap.lap.points = read_native_points(s->points ? std::optional<std::string_view>(s->points->text)
                                                : std::nullopt);
  return lap;
}

json::Result<std::vector<ChannelSample>> read_channel_samples(std::string_view text,
                                                              const json::ContainerIndex* index) {
  if (auto samples = channel_samples_in_usual_form(text, index)) return std::move(*samples);
  return json::from_json_text<std::vector<ChannelSample>>(text);
}

namespace {

// read_native_points over the checked points of a lap: the usual form read
// directly, else through the point record in one pass; whenever that pass
// fails, the element-by-element reading decides.
std::vector<MappingPoint> read_native_points_in(std::string_view points_text,
                                                const json::ContainerIndex& index) {
  if (auto points = native_points_in_usual_form(points_text, &index)) return std::move(*points);
  json::TextSource src(points_text);
  std::vector<MappingPoint> out;
  bool ok = static_cast<bool>(src.open_seq(json::kExpectSequence));
  if (ok) {
    if (const json::ContainerSpan* s = index.find(points_text)) out.reserve(s->count);
  }
  while (ok) {
    auto more = src.next_element();
    if (!more) {
      ok = false;
      break;
    }
    if (!*more) break;
    auto p = json::Codec<NativePoint>::read(src);
    if (!p) {
      ok = false;
      break;
    }
    out.push_back(decoded_native_point(*p));
  }
  ok = ok && src.close(json::Form::Array) && src.end();
  if (!ok) return read_native_points(points_text);
  return out;
}

// The head of a checked lap of the request (number and validity), when the
// selection can choose it, with the text of its points: the members the
// selection does not read are passed over through the index.
struct ChoosableLap {
  BalanceLap lap;
  std::optional<std::string> points;
};
std::optional<ChoosableLap> read_choosable_lap_in(const BalanceRequest& request,
                                                  std::string_view lap_text,
                                                  const json::ContainerIndex& index) {
  json::TextSource src(lap_text);
  src.use_index(&index);
  auto s = json::Codec<Selection>::read(src);
  if (!s || !src.end()) return std::nullopt;
  ChoosableLap out;
  BalanceLap& lap = out.lap;
  lap.lap.lap_number = number_of(s->lap_number);
  if (!selectable_number(lap.lap.lap_number) || !lap_admitted_by_alignment(request, lap))
    return std::nullopt;
  if (s->is_valid && s->is_valid->is_bool()) lap.lap.is_valid = s->is_valid->as_bool();
  if (s->points && s->points->text != "null") out.points = std::move(s->points->text);
  return out;
}

}  // namespace

bool lap_admitted_by_alignment(const BalanceRequest& request, const BalanceLap& lap) {
  return balance_lap_eligible(request, lap);
}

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
  std::sort(survivors.begin(), survivors.end());
  return survivors;
}

std::optional<std::string> balance_lap_count_fault(std::size_t chosen_laps) {
  if (chosen_laps <= kMaxBalanceLaps) return std::nullopt;
  return "Balance request too large: " + std::to_string(chosen_laps) +
         " laps to analyse (max: " + std::to_string(kMaxBalanceLaps) + ")";
}

std::expected<PreparedBalanceLaps, std::string> prepare_balance_laps(
    const BalanceRequest& request, const FullRateBytesSource& source) {
  const std::vector<std::size_t> chosen_index = select_balance_laps(request);
  if (auto fault = balance_lap_count_fault(chosen_index.size())) return std::unexpected(*fault);
  const ChannelMappings no_mappings;
  const ChannelMappings& mappings = request.mappings ? *request.mappings : no_mappings;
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
      if (auto bytes = source(i)) s.full_rate_fixes = std::move(*bytes);
    }
    stored.push_back(std::move(s));
  }
  std::vector<const MappingLap*> mapping_laps;
  mapping_laps.reserve(chosen.size());
  for (const BalanceLap* l : chosen) mapping_laps.push_back(&l->lap);
  PreparedBalanceLaps out;
  out.steering_provenance = steering_unit_provenance(mapping_laps, mappings);
  std::optional<std::string> unit;
  if (out.steering_provenance && !out.steering_provenance->declared_unit.empty())
    unit = out.steering_provenance->declared_unit;

  const json::Value* prep = request.brake_preparation && !request.brake_preparation->is_null()
                                ? &*request.brake_preparation
                                : nullptr;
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
  std::vector<LapTelemetryData> analysis = stored_read_again
                                               ? prepare_analysis_laps(stored, unit_view)
                                               : prepare_analysis_laps(std::move(stored), unit_view);
  if (stored_read_again) {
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
    if (!(n >= 0.0 && n < static_cast<double>(place.size()) && n == std::trunc(n))) continue;
    const std::size_t at = place[static_cast<std::size_t>(n)];
    if (at == kNoPlace) continue;
    // Lap numbers of the chosen laps differ, so each analysed lap is taken once.
    LapTelemetryData copy = std::move(analysis[at]);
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
    if (lap->lap.is_valid == std::optional<bool>(false))
      out.invalid_lap_numbers.push_back(lap_number_u16(*lap));
  }
  return out;
}

std::expected<std::optional<SessionBalanceRun>, std::string> run_session_balance(
    const BalanceRequest& request, const FullRateBytesSource& source) {
  if (request.session_complete == std::optional<bool>(false)) return std::nullopt;
  auto prepared = prepare_balance_laps(request, source);
  if (!prepared) return std::unexpected(prepared.error());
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
  if (s.tier != BalanceTier::None && !laps.empty() && (s.baseline || s.yaw_fit)) {
    std::vector<std::uint16_t> excluded;
    excluded.reserve(s.excluded_laps.size());
    for (const BalanceLapExclusion& e : s.excluded_laps) excluded.push_back(e.lap_number);
    std::sort(excluded.begin(), excluded.end());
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

std::expected<std::string, std::string> balance_json(std::string_view request_text) {
  // One pass checks the whole text and records where its large containers
  // stand; the later reads pass over them instead of reading them again.
  json::ContainerIndex index;
  auto members = json::check_raw_members(request_text, index);
  if (!members) return std::unexpected(prefixed(members.error()));
  if (const auto* sc = raw_member(*members, "sessionComplete"); sc && *sc == "false")
    return std::string("null");
  std::vector<std::string_view> raw_laps;
  if (const auto* laps = raw_member(*members, "laps")) {
    auto arr = json::read_raw_elements(*laps, &index);
    if (!arr) return std::unexpected(prefixed(arr.error()));
    raw_laps = std::move(*arr);
  }
  auto request = deserialize_balance_request(object_text_without_keys(*members, {"laps"}));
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
  candidates.reserve(std::min(raw_laps.size(), kMaxBalanceLaps));
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t kOnlyCounted = kNone - 1;
  std::vector<std::size_t> by_number(std::size_t{1} << 16, kNone);
  std::size_t numbers = 0;
  for (std::size_t k = 0; k < raw_laps.size(); ++k) {
    auto head = read_choosable_lap_in(*request, raw_laps[k], index);
    if (!head) continue;
    std::size_t& slot = by_number[static_cast<std::size_t>(*head->lap.lap.lap_number)];
    if (slot == kOnlyCounted) continue;
    if (slot == kNone && numbers++ >= kMaxBalanceLaps) {
      slot = kOnlyCounted;
      continue;
    }
    if (head->points) head->lap.lap.points = read_native_points_in(*head->points, index);
    if (slot == kNone) {
      slot = candidates.size();
      candidates.push_back({std::move(head->lap), k});
    } else if (replaces_chosen_lap(head->lap, candidates[slot].lap)) {
      candidates[slot] = {std::move(head->lap), k};
    }
  }
  if (auto fault = balance_lap_count_fault(numbers)) return std::unexpected(*fault);
  const auto by_place = [](const Candidate& a, const Candidate& b) { return a.place < b.place; };
  if (!std::is_sorted(candidates.begin(), candidates.end(), by_place))
    std::sort(candidates.begin(), candidates.end(), by_place);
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
  for (std::size_t i : select_balance_laps(*request)) {
    auto lap_members = json::read_raw_members(raw_laps[raw_place[i]], &index);
    if (!lap_members) return std::unexpected(prefixed(lap_members.error()));
    const std::string rebuilt =
        object_text_without_keys(*lap_members, {"points", "rawChannels", "fullRateBytes"});
    json::TextSource src(rebuilt);
    auto lap = deserialize_balance_lap(src);
    if (!lap) return std::unexpected(prefixed(lap.error()));
    if (auto e = src.end(); !e) return std::unexpected(prefixed(e.error()));
    // The selection read these points from the same lap text already.
    lap->lap.points = std::move(request->laps[i].lap.points);
    lap->full_rate_bytes.reset();
    lap->lap.raw_channels.reset();
    RawMembers channel_members;
    if (const auto* rc = raw_member(*lap_members, "rawChannels"); rc && *rc != "null") {
      auto cm = json::read_raw_members(*rc, &index);
      if (!cm) return std::unexpected(prefixed(cm.error()));
      channel_members = std::move(*cm);
      // Until a channel is decoded it holds as many placeholder samples as its
      // array has elements: the role search asks only whether it has any.
      json::KeyedMap<std::vector<ChannelSample>> raw;
      for (const auto& [name, value] : channel_members)
        raw.insert_or_replace(name, std::vector<ChannelSample>(json::element_count(value, &index)));
      lap->lap.raw_channels = std::move(raw);
      for (const std::string& name : collect_role_sources(lap->lap, mappings)) {
        const auto* value = raw_member(channel_members, name);
        if (value == nullptr) continue;
        auto samples = read_channel_samples(*value, &index);
        if (!samples) return std::unexpected(prefixed(samples.error()));
        lap->lap.raw_channels->insert_or_replace(name, std::move(*samples));
      }
    }
    request->laps[i] = std::move(*lap);
  }
  const auto full_rate_of_row = [&](std::size_t i) -> std::optional<std::vector<std::uint8_t>> {
    if (i >= raw_place.size()) return std::nullopt;
    const auto lm = json::read_raw_members(raw_laps[raw_place[i]], &index);
    if (!lm) return std::nullopt;
    const auto* bytes = raw_member(*lm, "fullRateBytes");
    if (bytes == nullptr) return std::nullopt;
    auto v = json::from_json_text<std::vector<std::uint8_t>>(*bytes);
    if (!v) return std::nullopt;
    return std::move(*v);
  };
  auto run = run_session_balance(*request, full_rate_of_row);
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::string("null");
  json::Writer w;
  w.begin_object();
  serialize_session_balance(w, "session", (*run)->session);
  w.key("traces");
  w.begin_object();
  for (const auto& [n, points] : (*run)->traces) {
    w.key(std::to_string(n));
    json::Codec<std::vector<BalanceTracePoint>>::write(w, points);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace telemetry
