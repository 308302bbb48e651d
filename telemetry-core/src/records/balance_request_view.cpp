/*
 * Reads a balance request in stages, so that large lists are decoded only when asked for.
 * BalanceRequestView::check goes over the whole text once, splits it into raw members and fills an
 * index of its containers; laps, heads, channels and points are then read from the raw texts. That
 * index is shared by the view, the lap list, the opened laps and the heads. Lists of points and
 * samples are first tried in one plain form and otherwise go to the record readers, so both ways
 * must give the same values.
 */
#include "telemetry/records/balance_request_view_json.h"

#include <algorithm>
#include <array>

#include "records/balance_request_view_internal.h"
#include "telemetry/json/writer.h"

namespace telemetry {

namespace {

// Absent, null and any other type all give nothing; the string "3" is not taken as a number.
std::optional<double> number_of(const std::optional<json::Value>& v) {
  if (v && v->is_number()) return v->as_number().as_f64();
  return std::nullopt;
}

// A t that is no number keeps the initial value of LapFix, while the direct reader writes NaN. The
// two ways agree only as long as that initial value is the same NaN.
LapFix fix_of(const NativePoint& p) {
  LapFix f;
  if (p.t && p.t->is_number()) f.t = p.t->as_number().as_f64();
  f.lat = number_of(p.lat);
  f.lon = number_of(p.lon);
  return f;
}

// The object of `members` written again without the members of `keys`.
std::string object_text_without_keys(const json::RawMembers& members,
                                     std::initializer_list<std::string_view> keys) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : members) {
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    // The comma goes before each kept member but the first, so dropping the first or last member
    // leaves no stray comma.
    if (!first) out += ',';
    first = false;
    out += json::to_json_text(k);
    out += ':';
    out += v;
  }
  out += '}';
  return out;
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
  // The callbacks may already have run for earlier objects when this returns false, so a caller
  // must throw away what it has collected.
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
      // The quotes are part of the match, so "t" cannot match the start of "timestampMs". A key
      // written with escapes matches nothing here and is left to the record reader.
      std::size_t k = 0;
      while (k < N && !rest.starts_with(keys[k])) ++k;
      if (k == N || seen[k]) return false;
      seen[k] = true;
      for (std::size_t i = 0; i < keys[k].size(); ++i) src.eat();
      if (src.parse_whitespace() != ':') return false;
      src.eat();
      // Only null can start with n. Anything else has to read as a number, so a string or a nested
      // list ends the direct reading.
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
      // A comma must be followed by another key, which refuses {"t":1,}. The character held in c
      // then decides whether the inner loop goes on.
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
  // Text after the closing bracket also counts as a failure.
  return src.close(json::Form::Array) && src.end();
}

// Serves only to reserve space: 0 stands for no index or a text it does not hold, and the vector
// then grows as needed.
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
  // One sample is reused for all objects. No value can carry over from the one before, because an
  // object lacking either key is refused.
  ChannelSample sample;
  const bool read = read_flat_number_objects(
      text, kKeys,
      [&](std::size_t k, std::optional<double> v) {
        (k == 0 ? sample.timestamp_ms : sample.value) =
            v.value_or(std::numeric_limits<double>::quiet_NaN());
      },
      [&](const std::array<bool, 2>& seen) {
        // A missing member is left to the record reader, which decides whether it is an error.
        if (!seen[0] || !seen[1]) return false;
        out.push_back(sample);
        return true;
      });
  if (!read) return std::nullopt;
  return out;
}

// The points in their usual form, as fix_of gives them.
std::optional<std::vector<LapFix>> fixes_in_usual_form(std::string_view text,
                                                       const json::ContainerIndex* index) {
  static constexpr std::array<std::string_view, 3> kKeys = {"\"t\"", "\"lat\"", "\"lon\""};
  std::vector<LapFix> out;
  out.reserve(indexed_count(text, index));
  LapFix fix;
  const bool read = read_flat_number_objects(
      text, kKeys,
      [&](std::size_t k, std::optional<double> v) {
        // k follows the order of kKeys: 0 is t, 1 is lat, 2 is lon.
        if (k == 0)
          fix.t = v.value_or(std::numeric_limits<double>::quiet_NaN());
        else
          (k == 1 ? fix.lat : fix.lon) = v;
      },
      [&](const std::array<bool, 3>& seen) {
        // Unlike a channel sample, a point may lack members: {"t":1} gives a fix with neither
        // latitude nor longitude.
        if (!seen[0]) fix.t = std::numeric_limits<double>::quiet_NaN();
        if (!seen[1]) fix.lat.reset();
        if (!seen[2]) fix.lon.reset();
        out.push_back(fix);
        fix = LapFix{};
        return true;
      });
  if (!read) return std::nullopt;
  return out;
}

// read_lap_fixes over the checked points of a lap: the usual form read
// directly, else through the point record in one pass; whenever that pass
// fails, the element-by-element reading decides.
std::vector<LapFix> read_lap_fixes_in(std::string_view points_text,
                                      const json::ContainerIndex& index) {
  // The index only supplies the expected count here; the fixes are the same without it.
  if (auto fixes = fixes_in_usual_form(points_text, &index)) return std::move(*fixes);
  json::TextSource src(points_text);
  std::vector<LapFix> out;
  bool ok = static_cast<bool>(src.open_seq(json::kExpectSequence));
  if (ok) out.reserve(indexed_count(points_text, &index));
  while (ok) {
    auto more = src.next_element();
    if (!more) {
      ok = false;
      break;
    }
    if (!*more) break;
    // Takes the forms the direct reader gives up on, such as points with further members or a
    // latitude given as a string.
    auto p = json::Codec<NativePoint>::read(src);
    if (!p) {
      ok = false;
      break;
    }
    out.push_back(fix_of(*p));
  }
  ok = ok && src.close(json::Form::Array) && src.end();
  // The fixes gathered so far are dropped, not returned in part. The list is read again from its
  // start, and that reading alone decides the result.
  if (!ok) return read_lap_fixes(points_text);
  return out;
}

// The number and validity of a lap's selection record.
LapHead head_of(const BalanceLapSelection& s) {
  // A wrong type leaves the field empty without failing the head. The points are not set here,
  // since the callers differ in whether they have an index to pass along.
  LapHead head;
  head.lap_number = number_of(s.lap_number);
  if (s.is_valid && s.is_valid->is_bool()) head.is_valid = s.is_valid->as_bool();
  return head;
}

}  // namespace

json::Result<BalanceLapSelection> deserialize_selection(std::string_view text) {
  return json::from_json_text<BalanceLapSelection>(text);
}

json::Result<NativePoint> deserialize_native_point(std::string_view text) {
  return json::from_json_text<NativePoint>(text);
}

// All or nothing: one element that is no point, as in [{"t":1},5], empties the whole result, and
// the caller gets no error.
std::vector<LapFix> read_lap_fixes(std::string_view points_text) {
  if (auto fixes = fixes_in_usual_form(points_text, nullptr)) return std::move(*fixes);
  const auto elements = json::read_raw_elements(points_text);
  if (!elements) return {};
  std::vector<LapFix> out;
  out.reserve(elements->size());
  for (std::string_view e : *elements) {
    const auto p = deserialize_native_point(e);
    if (!p) return {};
    out.push_back(fix_of(*p));
  }
  return out;
}

json::Result<std::vector<ChannelSample>> read_channel_samples(std::string_view text,
                                                              const json::ContainerIndex* index) {
  if (auto samples = channel_samples_in_usual_form(text, index)) return std::move(*samples);
  // Here a failure is reported, with its position counted from the start of the channel's own
  // text: [5] fails at column 2.
  return json::from_json_text<std::vector<ChannelSample>>(text);
}

// The points are parsed anew on every call, so a caller that needs them more than once should keep
// the result.
std::vector<LapFix> LapHead::fixes() const {
  if (!points_) return {};
  if (index_) return read_lap_fixes_in(*points_, *index_);
  return read_lap_fixes(*points_);
}

std::optional<LapHead> read_lap_head(std::string_view lap_text) {
  auto s = deserialize_selection(lap_text);
  if (!s) return std::nullopt;
  LapHead head = head_of(*s);
  // A null list is treated like an absent one. No index is set, so fixes() takes the plain
  // reading.
  if (s->points && s->points->text != "null") head.points_ = std::move(s->points->text);
  return head;
}

std::string LazyLap::text_without_lazy_members() const {
  return object_text_without_keys(members_, {"points", "rawChannels", "fullRateBytes"});
}

json::Result<std::optional<RawChannelCounts>> LazyLap::channel_counts() {
  // channel_samples looks names up in channels_, so this method has to run before it. Clearing
  // first means that a call that fails or finds no channels leaves none from an earlier call.
  channels_.clear();
  const auto* rc = json::raw_member(members_, "rawChannels");
  // Absent and null are a success without counts, unlike an empty object, which gives an empty
  // list. A value such as 7 is an error.
  if (rc == nullptr || *rc == "null") return std::optional<RawChannelCounts>();
  auto members = json::read_raw_members(*rc, index_.get());
  if (!members) return json::fail(std::move(members.error()));
  channels_ = std::move(*members);
  RawChannelCounts out;
  out.reserve(channels_.size());
  // Elements are counted without being decoded, so [5] counts 1 here and fails only when its
  // samples are read.
  for (const auto& [name, value] : channels_)
    out.emplace_back(name, json::element_count(value, index_.get()));
  return std::optional<RawChannelCounts>(std::move(out));
}

std::optional<json::Result<std::vector<ChannelSample>>> LazyLap::channel_samples(
    std::string_view name) const {
  const auto* value = json::raw_member(channels_, name);
  // An unknown name, or channels not yet opened, gives no result at all; a known channel that does
  // not decode gives a result holding the error.
  if (value == nullptr) return std::nullopt;
  return read_channel_samples(*value, index_.get());
}

std::optional<LapHead> LazyLapList::head(std::size_t k) const {
  if (k >= laps_.size()) return std::nullopt;
  json::TextSource src(laps_[k]);
  src.use_index(index_.get());
  auto s = json::Codec<BalanceLapSelection>::read(src);
  // The record must take up the lap's whole text, or the lap has no head.
  if (!s || !src.end()) return std::nullopt;
  LapHead head = head_of(*s);
  if (s->points && s->points->text != "null") {
    head.points_ = std::move(s->points->text);
    // Sharing ownership keeps the index alive for fixes() after the view and the list are gone.
    head.index_ = index_;
  }
  return head;
}

json::Result<LazyLap> LazyLapList::open(std::size_t k) const {
  if (k >= laps_.size()) return json::fail(json::Error{"no such lap"});
  // Splits only the lap's own members; their values stay raw until asked for.
  auto members = json::read_raw_members(laps_[k], index_.get());
  if (!members) return json::fail(std::move(members.error()));
  LazyLap lap;
  lap.index_ = index_;
  lap.members_ = std::move(*members);
  return lap;
}

std::optional<std::vector<std::uint8_t>> LazyLapList::full_rate_bytes(std::size_t k) const {
  if (k >= laps_.size()) return std::nullopt;
  const auto members = json::read_raw_members(laps_[k], index_.get());
  if (!members) return std::nullopt;
  const auto* bytes = json::raw_member(*members, "fullRateBytes");
  if (bytes == nullptr) return std::nullopt;
  // Every failure ends as an empty result, with no reason given: a list holding 256 is refused
  // like a string or a missing member.
  auto v = json::from_json_text<std::vector<std::uint8_t>>(*bytes);
  if (!v) return std::nullopt;
  return std::move(*v);
}

json::Result<BalanceRequestView> BalanceRequestView::check(std::string_view text) {
  BalanceRequestView view;
  view.index_ = std::make_shared<json::ContainerIndex>();
  // Fills the index while checking, so a fault anywhere in the text is reported here, with its
  // position in the whole request.
  auto members = json::check_raw_members(text, *view.index_);
  if (!members) return json::fail(std::move(members.error()));
  view.members_ = std::move(*members);
  return view;
}

bool BalanceRequestView::session_complete_is_false() const {
  const auto* sc = json::raw_member(members_, "sessionComplete");
  // Compares raw text, so the string "false" does not count because its quotes belong to it.
  // Absent, null and true all answer false.
  return sc != nullptr && *sc == "false";
}

json::Result<LazyLapList> BalanceRequestView::laps() const {
  LazyLapList list;
  list.index_ = index_;
  // A request without laps gives an empty list, while a value such as 5 is an error. The elements
  // are not looked at yet: [1,{},[]] counts as three laps.
  if (const auto* laps = json::raw_member(members_, "laps")) {
    auto elements = json::read_raw_elements(*laps, index_.get());
    if (!elements) return json::fail(std::move(elements.error()));
    list.laps_ = std::move(*elements);
  }
  return list;
}

std::string BalanceRequestView::text_without(std::initializer_list<std::string_view> keys) const {
  return object_text_without_keys(members_, keys);
}

}  // namespace telemetry
