#include "analysis/balance/balance_request.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>

#include "analysis/balance/lap_lookups.h"
#include "analysis/balance/session_balance.h"
#include "analysis/prepared_brake/prepared_brake.h"
#include "channels/keyed_tables.h"
#include "json/text_source.h"
#include "json/writer.h"
#include "parsers/analysis_laps/analysis_laps.h"

namespace telemetry {

namespace {

constexpr std::string_view kPrefix = "Invalid balance request: ";

// The members of one JSON object in text order, values as their exact text;
// a key given twice keeps its first place and takes the later value.
using RawMembers = std::vector<std::pair<std::string, std::string_view>>;

json::Result<RawMembers> read_raw_members(std::string_view text) {
  json::TextSource src(text);
  if (auto o = src.open_map(json::kExpectObject); !o) return json::fail(std::move(o.error()));
  RawMembers out;
  std::unordered_map<std::string, std::size_t> seen;
  for (;;) {
    auto key = src.next_key();
    if (!key) return json::fail(src.container_error(json::Form::Object, std::move(key.error())));
    if (!*key) break;
    std::string k(**key);
    if (auto s = src.member_value(); !s) return json::fail(std::move(s.error()));
    auto v = src.raw_value();
    if (!v) return json::fail(std::move(v.error()));
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == k; });
    if (it != out.end())
      it->second = *v;
    else
      out.emplace_back(std::move(k), *v);
  }
  if (auto c = src.close(json::Form::Object); !c) return json::fail(std::move(c.error()));
  if (auto e = src.end(); !e) return json::fail(std::move(e.error()));
  return out;
}

json::Result<std::vector<std::string_view>> read_raw_array(std::string_view text) {
  json::TextSource src(text);
  if (auto o = src.open_seq(json::kExpectSequence); !o) return json::fail(std::move(o.error()));
  std::vector<std::string_view> out;
  for (;;) {
    auto more = src.next_element();
    if (!more) return json::fail(std::move(more.error()));
    if (!*more) break;
    auto v = src.raw_value();
    if (!v) return json::fail(std::move(v.error()));
    out.push_back(*v);
  }
  if (auto c = src.close(json::Form::Array); !c) return json::fail(std::move(c.error()));
  if (auto e = src.end(); !e) return json::fail(std::move(e.error()));
  return out;
}

// Elements of a JSON array counted without reading them into values; 0 for
// anything that is not an array.
std::size_t element_count(std::string_view text) {
  json::TextSource src(text);
  if (!src.open_seq(json::kExpectSequence)) return 0;
  std::size_t n = 0;
  for (;;) {
    auto more = src.next_element();
    if (!more || !*more) break;
    if (!src.skip_value()) break;
    ++n;
  }
  return n;
}

const std::string_view* member(const RawMembers& m, std::string_view key) {
  for (const auto& [k, v] : m) {
    if (k == key) return &v;
  }
  return nullptr;
}

// ---- The request's structure, found once ----------------------------------
// Once the first read has checked the whole request text, one plain scan
// finds where each of its large containers ends and how many elements or
// members it holds. The later reads of the laps, their members, points and
// raw channels walk the checked text with it instead of reading every value
// they pass over again. Each walker answers only for text the first read
// accepted; anything else goes to the reader above, which decides as before.

struct ContainerSpan {
  const char* open;   // '[' or '{'
  const char* end;    // just after the matching ']' or '}'
  std::size_t count;  // elements or members
};

class RequestIndex {
 public:
  // Containers of `min_bytes` or more opened at a nesting depth below
  // `max_depth` (the whole text is depth 0): request 0, laps 1, a lap 2, its
  // points and rawChannels 3, a channel 4.
  static constexpr std::size_t kMinBytes = 512;
  static constexpr std::size_t kMaxDepth = 5;

  explicit RequestIndex(std::string_view checked) {
    struct Open {
      const char* at;
      std::size_t commas;
      bool any;
    };
    // Only quotes, brackets and commas shape the scan; every other byte of
    // checked text is passed over in one tight loop.
    static constexpr auto kShaping = [] {
      std::array<bool, 256> t{};
      for (const unsigned char c : std::string_view("\"[]{},")) t[c] = true;
      return t;
    }();
    std::vector<Open> open;
    const char* p = checked.data();
    const char* const e = p + checked.size();
    for (;;) {
      while (p < e && !kShaping[static_cast<unsigned char>(*p)]) ++p;
      if (p == e) break;
      const char c = *p;
      if (c == '"') {
        p = string_end(p + 1, e);
        continue;
      }
      if (c == '[' || c == '{') {
        // Empty when only whitespace stands before the closing bracket.
        const char* q = skip_ws(p + 1, e);
        const bool any = q < e && *q != (c == '[' ? ']' : '}');
        open.push_back({p, 0, any});
      } else if (c == ']' || c == '}') {
        if (open.empty()) break;
        const Open o = open.back();
        open.pop_back();
        if (open.size() < kMaxDepth && static_cast<std::size_t>(p + 1 - o.at) >= kMinBytes)
          spans_.push_back({o.at, p + 1, o.any ? o.commas + 1 : 0});
      } else if (!open.empty()) {  // ','
        ++open.back().commas;
      }
      ++p;
    }
    std::sort(spans_.begin(), spans_.end(), [](const ContainerSpan& a, const ContainerSpan& b) {
      return std::less<const char*>{}(a.open, b.open);
    });
  }

  const ContainerSpan* find(const char* open) const {
    const auto it = std::lower_bound(
        spans_.begin(), spans_.end(), open,
        [](const ContainerSpan& s, const char* p) { return std::less<const char*>{}(s.open, p); });
    if (it == spans_.end() || it->open != open) return nullptr;
    return &*it;
  }

  // Just after the closing quote of a string whose contents start at p.
  static const char* string_end(const char* p, const char* e) {
    while (p < e) {
      if (*p == '\\') {
        p += 2;
      } else if (*p++ == '"') {
        return p;
      }
    }
    return e;
  }

  // Just after the value that starts at p.
  const char* value_end(const char* p, const char* e) const {
    if (p >= e) return e;
    const char c = *p;
    if (c == '"') return string_end(p + 1, e);
    if (c == '[' || c == '{') {
      if (const ContainerSpan* s = find(p)) return s->end;
      int depth = 0;
      while (p < e) {
        const char d = *p;
        if (d == '"') {
          p = string_end(p + 1, e);
          continue;
        }
        if (d == '[' || d == '{') {
          ++depth;
        } else if ((d == ']' || d == '}') && --depth == 0) {
          return p + 1;
        }
        ++p;
      }
      return e;
    }
    while (p < e && !(*p == ',' || *p == ']' || *p == '}' || *p == ' ' || *p == '\n' ||
                      *p == '\t' || *p == '\r'))
      ++p;
    return p;
  }

  static const char* skip_ws(const char* p, const char* e) {
    while (p < e && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
    return p;
  }

  // Calls f(key text with its quotes, value text) for each member of the
  // checked object `obj`, in text order.
  template <class F>
  void for_each_member(std::string_view obj, F&& f) const {
    const char* const e = obj.data() + obj.size();
    const char* p = skip_ws(obj.data() + 1, e);
    while (p < e && *p == '"') {
      const char* const key_end = string_end(p + 1, e);
      const std::string_view key(p, static_cast<std::size_t>(key_end - p));
      const char* v = skip_ws(skip_ws(key_end, e) + 1, e);
      const char* const v_end = value_end(v, e);
      f(key, std::string_view(v, static_cast<std::size_t>(v_end - v)));
      p = skip_ws(v_end, e);
      if (p < e && *p == ',') p = skip_ws(p + 1, e);
    }
  }

  // Calls f(element text) for each element of the checked array `arr`.
  template <class F>
  void for_each_element(std::string_view arr, F&& f) const {
    const char* const e = arr.data() + arr.size();
    const char* p = skip_ws(arr.data() + 1, e);
    while (p < e && *p != ']') {
      const char* const v_end = value_end(p, e);
      f(std::string_view(p, static_cast<std::size_t>(v_end - p)));
      p = skip_ws(v_end, e);
      if (p < e && *p == ',') p = skip_ws(p + 1, e);
    }
  }

 private:
  std::vector<ContainerSpan> spans_;
};

// A member key as text: the quoted text decoded only when it holds an escape.
std::string key_text(std::string_view quoted) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto decoded = json::from_json_text<std::string>(quoted);
  return decoded ? std::move(*decoded) : std::string(inner);
}

// read_raw_members over a checked part of the request.
json::Result<RawMembers> read_raw_members_in(std::string_view text, const RequestIndex& index) {
  if (text.empty() || text.front() != '{') return read_raw_members(text);
  RawMembers out;
  index.for_each_member(text, [&](std::string_view quoted, std::string_view value) {
    std::string k = key_text(quoted);
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == k; });
    if (it != out.end())
      it->second = value;
    else
      out.emplace_back(std::move(k), value);
  });
  return out;
}

// read_raw_array over a checked part of the request.
json::Result<std::vector<std::string_view>> read_raw_array_in(std::string_view text,
                                                              const RequestIndex& index) {
  if (text.empty() || text.front() != '[') return read_raw_array(text);
  std::vector<std::string_view> out;
  if (const ContainerSpan* s = index.find(text.data())) out.reserve(s->count);
  index.for_each_element(text, [&](std::string_view v) { out.push_back(v); });
  return out;
}

std::size_t element_count_in(std::string_view text, const RequestIndex& index) {
  if (!text.empty() && text.front() == '[') {
    if (const ContainerSpan* s = index.find(text.data())) return s->count;
  }
  return element_count(text);
}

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
      for (const SampleJson& x : *s.channels->brake) t.push_back(x.timestamp_ms);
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
    } else if (unit->is_string()) {
      s.brake_unit = unit->as_string();
    } else {
      return std::unexpected("Invalid stored lap: invalid type: brake_unit, expected a string");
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
  const auto elements = read_raw_array(*points_text);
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

namespace {

// read_native_points over the checked points of a lap, read in one pass;
// whenever that pass fails, the element-by-element reading decides.
std::vector<MappingPoint> read_native_points_in(std::string_view points_text,
                                                const RequestIndex& index) {
  json::TextSource src(points_text);
  std::vector<MappingPoint> out;
  bool ok = static_cast<bool>(src.open_seq(json::kExpectSequence));
  if (ok) {
    if (const ContainerSpan* s = index.find(points_text.data())) out.reserve(s->count);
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

// read_lap_selection over a checked lap of the request. Only the object form
// with scalar (or null) lap number and validity is read here; any other lap
// goes to read_lap_selection.
BalanceLap read_lap_selection_in(std::string_view lap_text, const RequestIndex& index) {
  if (lap_text.empty() || lap_text.front() != '{') return read_lap_selection(lap_text);
  std::optional<std::string_view> number, valid, points;
  bool repeated = false;
  index.for_each_member(lap_text, [&](std::string_view quoted, std::string_view value) {
    const std::string key = key_text(quoted);
    std::optional<std::string_view>* slot = key == "lapNumber" ? &number
                                            : key == "isValid" ? &valid
                                            : key == "points"  ? &points
                                                               : nullptr;
    if (slot == nullptr) return;
    if (*slot) repeated = true;
    *slot = value;
  });
  const auto nested = [](const std::optional<std::string_view>& v) {
    return v && !v->empty() && (v->front() == '[' || v->front() == '{');
  };
  if (nested(number) || nested(valid)) return read_lap_selection(lap_text);
  BalanceLap lap;
  if (repeated) return lap;  // "duplicate field": the selection fails
  const auto scalar = [](const std::optional<std::string_view>& v) -> std::optional<json::Value> {
    if (!v) return std::nullopt;
    auto r = json::from_json_text<std::optional<json::Value>>(*v);
    return r ? std::move(*r) : std::nullopt;
  };
  lap.lap.lap_number = number_of(scalar(number));
  if (const auto v = scalar(valid); v && v->is_bool()) lap.lap.is_valid = v->as_bool();
  if (points && *points != "null") lap.lap.points = read_native_points_in(*points, index);
  return lap;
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
    } else if (finite_fix_count(lap) > finite_fix_count(request.laps[survivors[it->second]])) {
      survivors[it->second] = i;
    }
  }
  std::sort(survivors.begin(), survivors.end());
  return survivors;
}

std::expected<PreparedBalanceLaps, std::string> prepare_balance_laps(
    const BalanceRequest& request, const FullRateBytesSource& source) {
  const std::vector<std::size_t> chosen_index = select_balance_laps(request);
  const ChannelMappings no_mappings;
  const ChannelMappings& mappings = request.mappings ? *request.mappings : no_mappings;
  std::vector<const BalanceLap*> chosen;
  std::vector<StoredLapJson> stored;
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
  std::vector<LapTelemetryData> analysis =
      prepare_analysis_laps(stored, unit ? std::optional<std::string_view>(*unit) : std::nullopt);
  if (prep && !first_form) {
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
  std::vector<LapTelemetryData> unique;
  for (LapTelemetryData& l : analysis) {
    auto it = std::find_if(unique.begin(), unique.end(),
                           [&](const LapTelemetryData& u) { return u.lap_number == l.lap_number; });
    if (it != unique.end())
      *it = std::move(l);
    else
      unique.push_back(std::move(l));
  }
  for (const BalanceLap* lap : chosen) {
    const double n = *lap->lap.lap_number;
    auto it = std::find_if(unique.begin(), unique.end(), [&](const LapTelemetryData& u) {
      return static_cast<double>(u.lap_number) == n;
    });
    if (it == unique.end()) continue;
    // Lap numbers of the chosen laps differ, so each analysed lap is taken once.
    LapTelemetryData copy = std::move(*it);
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
    std::map<std::uint16_t, std::vector<BalanceTracePoint>> traces;
    for (const LapTelemetryData* lap : laps) {
      const bool excluded = std::any_of(
          s.excluded_laps.begin(), s.excluded_laps.end(),
          [&](const BalanceLapExclusion& e) { return e.lap_number == lap->lap_number; });
      if (excluded) continue;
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
  auto members = read_raw_members(request_text);
  if (!members) return std::unexpected(prefixed(members.error()));
  // The whole text is well-formed from here on.
  const RequestIndex index(request_text);
  if (const auto* sc = member(*members, "sessionComplete"); sc && *sc == "false")
    return std::string("null");
  std::vector<std::string_view> raw_laps;
  if (const auto* laps = member(*members, "laps")) {
    auto arr = read_raw_array_in(*laps, index);
    if (!arr) return std::unexpected(prefixed(arr.error()));
    raw_laps = std::move(*arr);
  }
  auto request = deserialize_balance_request(object_text_without_keys(*members, {"laps"}));
  if (!request) return std::unexpected(prefixed(request.error()));
  if (request->session_complete == std::optional<bool>(false)) return std::string("null");
  request->laps.reserve(raw_laps.size());
  for (std::string_view raw : raw_laps) request->laps.push_back(read_lap_selection_in(raw, index));
  const ChannelMappings no_mappings;
  const ChannelMappings& mappings = request->mappings ? *request->mappings : no_mappings;
  for (std::size_t i : select_balance_laps(*request)) {
    auto lap_members = read_raw_members_in(raw_laps[i], index);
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
    if (const auto* rc = member(*lap_members, "rawChannels"); rc && *rc != "null") {
      auto cm = read_raw_members_in(*rc, index);
      if (!cm) return std::unexpected(prefixed(cm.error()));
      channel_members = std::move(*cm);
      // Until a channel is decoded it holds as many placeholder samples as its
      // array has elements: the role search asks only whether it has any.
      json::KeyedMap<std::vector<ChannelSample>> raw;
      for (const auto& [name, value] : channel_members)
        raw.insert_or_replace(name, std::vector<ChannelSample>(element_count_in(value, index)));
      lap->lap.raw_channels = std::move(raw);
      for (const std::string& name : collect_role_sources(lap->lap, mappings)) {
        const auto* value = member(channel_members, name);
        if (value == nullptr) continue;
        auto samples = json::from_json_text<std::vector<ChannelSample>>(*value);
        if (!samples) return std::unexpected(prefixed(samples.error()));
        lap->lap.raw_channels->insert_or_replace(name, std::move(*samples));
      }
    }
    request->laps[i] = std::move(*lap);
  }
  const auto full_rate_of_row = [&](std::size_t i) -> std::optional<std::vector<std::uint8_t>> {
    if (i >= raw_laps.size()) return std::nullopt;
    const auto lm = read_raw_members_in(raw_laps[i], index);
    if (!lm) return std::nullopt;
    const auto* bytes = member(*lm, "fullRateBytes");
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
