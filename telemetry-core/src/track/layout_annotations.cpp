/*
 * Turns a circuit's GeoJSON line and a document of track features into turn numbers, positions
 * along the lap, labels and distance windows. Feature positions such as "apexP" count segments of
 * the line, so 2.25 means a quarter of the way along segment 2. They are converted to fractions of
 * total length, and fractions back to coordinates, through one AnnotationLine. Resolving all the
 * corners together sorts them from the start/finish and numbers the unnumbered ones, and it fails
 * as a whole on one bad marker. The two label builders then fall back to reading each corner on
 * its own. The windows at the end work from table distances and do not use the line.
 */
#include "telemetry/track/layout_annotations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <span>

#include "math/constants.h"
#include "records/value_lists.h"
#include "telemetry/math/sample_math.h"
#include "track/layout_annotations_internal.h"
#include "util/parse.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {
namespace {

// The largest double below 1: an open line's end is not the next lap's start.
constexpr double kBelowOne = 0.9999999999999998;
// Ends at most this many metres apart make the line a closed loop, which then gets one extra
// segment joining the last point to the first.
constexpr double kClosingGapM = 50.0;
// Apexes no further apart than this count as the same position when sorting, and the turn number
// then decides.
constexpr double kPositionKeyTolerance = 2.220446049250313e-16;
// Turn keys are rounded to tenths, so different turns lie about 0.1 apart; this margin absorbs
// floating-point noise without mixing up neighbours.
constexpr double kOverrideKeyTolerance = 1e-6;
// The narrowest turn window in metres; shorter ones are widened equally on both sides.
constexpr double kMinWindowM = 60.0;

// Returns null for a value that is not an object, so callers may pass an unchecked array item.
const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

// Takes null so that the result of member() can be passed straight in. The number is not checked
// for being finite; callers that need that test it themselves.
std::optional<double> number_of(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_number().as_f64();
}

bool type_is(const json::Value& feature, std::string_view type) {
  const json::Value* t = member(feature, "type");
  return t && t->is_string() && t->as_string() == type;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 9 for "a" to "i" in either case; 0 for anything else.
int letter_value(std::string_view suffix) {
  if (suffix.size() != 1) return 0;
  // Setting this bit turns an ASCII capital into its small letter. No character other than the two
  // cases of "a" to "i" lands in the accepted range.
  const char c = static_cast<char>(suffix[0] | 0x20);
  return c >= 'a' && c <= 'i' ? c - 'a' + 1 : 0;
}

// Digits, then nothing or one letter "a" to "i".
std::optional<TurnNumber> read_turn_digits(std::string_view s) {
  // "12B" gives n = 2 and one character left over, so the result is 12 with suffix "b". "12 b" and
  // "12j" are both refused.
  std::size_t n = 0;
  while (n < s.size() && is_ascii_digit(s[n])) ++n;
  if (n == 0) return std::nullopt;
  std::string suffix;
  if (s.size() == n + 1) {
    if (letter_value(s.substr(n)) == 0) return std::nullopt;
    suffix.push_back(static_cast<char>(s[n] | 0x20));
  } else if (s.size() != n) {
    return std::nullopt;
  }
  const auto parsed = parse_double(s.substr(0, n));
  if (!parsed) return std::nullopt;
  const double value = *parsed;
  // Refuses "0", and a run of digits so long that its value is not finite.
  if (!std::isfinite(value) || !(value > 0.0)) return std::nullopt;
  return TurnNumber{value, std::move(suffix)};
}

std::string_view trim_leading_whitespace(std::string_view s) {
  // The trimmed view points into the same text, so its offset from s is the amount of leading
  // whitespace to drop.
  const std::string_view t = trim_unicode_whitespace(s);
  // trim_unicode_whitespace trims both ends; keep the original end.
  return t.empty() ? t : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// Position of a corner's default apex: halfway along its span.
double span_middle(double s, double e, const AnnotationLine& line) {
  // A start beyond the end means the span crosses the end of the line. On a closed line of 100
  // segments, 95 to 15 gives (95 + 15 + 100) / 2 = 105, which fmod brings back to 5.
  const double count = static_cast<double>(line.segment_count);
  double mid = s > e ? (s + e + count) / 2.0 : (s + e) / 2.0;
  if (line.closed) mid = std::fmod(mid, count);
  return mid;
}

// Passes a missing fraction through as a missing point, so the caller has one check for both.
std::optional<std::pair<double, double>> point_of_fraction(const AnnotationLine& line,
                                                           std::optional<double> fraction) {
  if (!fraction) return std::nullopt;
  return annotation_point_at(line, *fraction);
}

}  // namespace

// ---- Turn numbers -------------------------------------------------------------------

std::optional<TurnNumber> parse_turn_number(std::string_view text) {
  // Accepts forms such as "Turn 5", "t5a" and "5A".
  const std::string_view trimmed = trim_unicode_whitespace(text);
  std::string_view candidate = trimmed;
  const std::string lower = ascii_lower(trimmed.substr(0, 4));
  // "turn" has to be tested before "t"; otherwise "Turn 5" would lose just its first letter and
  // leave "urn 5", which has no leading digits.
  if (lower.starts_with("turn")) {
    candidate = trimmed.substr(4);
  } else if (lower.starts_with("t")) {
    candidate = trimmed.substr(1);
  }
  candidate = trim_leading_whitespace(candidate);
  if (auto t = read_turn_digits(candidate)) return t;
  return read_turn_digits(trimmed);
}

// Has three outcomes: a number, an empty optional when the feature gives none, and an error when
// "ref" or "suffix" is malformed. A "ref" that is present takes precedence over the name, and a
// bad one is an error instead of a reason to try the name.
std::expected<std::optional<TurnNumber>, InvalidTurnNumber> read_feature_turn_number(
    const json::Value& feature) {
  if (const json::Value* ref = member(feature, "ref")) {
    const auto n = number_of(ref);
    // "ref" must be a whole number of at least 1; the negated comparison keeps the test strict for
    // odd values too.
    if (!n || !std::isfinite(*n) || !(*n >= 1.0) || std::floor(*n) != *n)
      return std::unexpected(InvalidTurnNumber{});
    std::string suffix;
    if (const json::Value* s = member(feature, "suffix")) {
      if (!s->is_string()) return std::unexpected(InvalidTurnNumber{});
      suffix = ascii_lower(s->as_string());
      // An empty suffix is accepted and means a plain turn number.
      if (!suffix.empty() && letter_value(suffix) == 0) return std::unexpected(InvalidTurnNumber{});
    }
    return TurnNumber{*n, std::move(suffix)};
  }
  const json::Value* name = member(feature, "name");
  if (!name || !name->is_string()) return std::optional<TurnNumber>{};
  return parse_turn_number(name->as_string());
}

// Folds number and suffix into one sortable value: 5 with suffix "c" becomes 5.3. The last letter,
// "i", adds 0.9, so a lettered turn stays below the next whole number. Rounding to tenths lets
// equal turns compare equal as doubles, which the duplicate check in annotation_line_features
// relies on.
double turn_number_key(const TurnNumber& turn) {
  return std::round((turn.number + letter_value(turn.suffix) / 10.0) * 10.0) / 10.0;
}

std::string turn_number_label(const TurnNumber& turn) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, turn.number);
  std::string out = "T";
  out.append(buf, r.ptr);
  // Suffixes are held in small letters and shown as capitals, so 7 with "a" reads "T7A".
  for (char c : turn.suffix) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  return out;
}

// Reverses turn_number_key: 12.2 splits into 12 and digit 2, giving suffix "b".
std::optional<TurnNumber> turn_number_from_decimal(double x) {
  if (!std::isfinite(x) || !(x >= 1.0)) return std::nullopt;
  const double whole = std::floor(x);
  // Rounding is needed because 12.2 - 12 is not exactly 0.2 in binary.
  const double digit = std::round((x - whole) * 10.0);
  // A fraction such as that of 12.96 rounds to ten tenths, which has no letter, so the value is
  // refused instead of becoming turn 13.
  if (digit >= 10.0) return std::nullopt;
  TurnNumber t{whole, {}};
  if (digit >= 1.0) t.suffix.push_back(static_cast<char>('a' + static_cast<int>(digit) - 1));
  return t;
}

bool is_corner_feature(const json::Value& feature) {
  return type_is(feature, "turn") || type_is(feature, "chicane");
}

bool is_start_finish_feature(const json::Value& feature) {
  return type_is(feature, "start-finish");
}

bool is_finite_number(const json::Value* value) {
  const auto n = number_of(value);
  return n && std::isfinite(*n);
}

// ---- Coordinates -----------------------------------------------------------------

std::optional<std::pair<double, double>> coordinate_pair_item(const json::Value& item) {
  // Further entries, such as an elevation, are ignored. The order is GeoJSON's: longitude, then
  // latitude.
  if (!item.is_array() || item.as_array().size() < 2) return std::nullopt;
  const auto x = number_of(&item.as_array()[0]);
  const auto y = number_of(&item.as_array()[1]);
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  return std::pair{*x, *y};
}

std::optional<std::vector<std::pair<double, double>>> read_coordinate_pairs(
    const json::Value* value) {
  if (!value || !value->is_array() || value->as_array().size() < 2) return std::nullopt;
  std::vector<std::pair<double, double>> out;
  out.reserve(value->as_array().size());
  for (const json::Value& item : value->as_array()) {
    const auto pair = coordinate_pair_item(item);
    // One bad item rejects the whole list. Skipping it would shift the segment numbers after it,
    // and the feature positions count those segments.
    if (!pair) return std::nullopt;
    out.push_back(*pair);
  }
  return out;
}

// Accepts a bare LineString, a Feature holding one, or a FeatureCollection.
std::optional<std::vector<std::pair<double, double>>> read_line_coordinates(
    const json::Value& geojson) {
  const json::Value* type = member(geojson, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string& t = type->as_string();
  if (t == "LineString") return read_coordinate_pairs(member(geojson, "coordinates"));
  if (t == "Feature") {
    const json::Value* g = member(geojson, "geometry");
    if (!g || !g->is_object() || !type_is(*g, "LineString")) return std::nullopt;
    return read_coordinate_pairs(member(*g, "coordinates"));
  }
  if (t == "FeatureCollection") {
    const json::Value* features = member(geojson, "features");
    if (!features || !features->is_array()) return std::nullopt;
    for (const json::Value& f : features->as_array()) {
      const json::Value* g = member(f, "geometry");
      // The first LineString in the collection decides the result; if its coordinates are
      // unusable, later features are not tried.
      if (g && g->is_object() && type_is(*g, "LineString"))
        return read_coordinate_pairs(member(*g, "coordinates"));
    }
  }
  return std::nullopt;
}

// Gives the middle of from and to, provided that both lie in order inside the span from origin to
// end, and NaN otherwise. Measuring from origin makes a span across the line's end comparable.
// With origin 95, end 15 and modulus 100, the apexes 98 and 6 become 3 and 11 within 20, so the
// middle is 95 + 7 = 102, wrapped to 2.
double span_midpoint(double from, double to, double origin, double end, double modulus, bool wrap) {
  double a = from - origin, b = to - origin, e = end - origin;
  if (wrap) {
    const auto w = [modulus](double v) {
      // fmod keeps the sign of its first argument, so the modulus is added and taken again: -80
      // with modulus 100 becomes 20.
      return std::fmod(std::fmod(v, modulus) + modulus, modulus);
    };
    a = w(a);
    b = w(b);
    e = w(e);
  }
  // NaN needs no separate handling by the caller, because annotation_fraction_at refuses it.
  if (a > b || a < 0.0 || a > e || b > e) return kNaN;
  const double mid = origin + (a + b) * 0.5;
  return wrap ? std::fmod(mid, modulus) : mid;
}

// ---- The annotation line ---------------------------------------------------------------

bool is_closed_loop(const std::vector<std::pair<double, double>>& p) {
  if (p.size() < 3) return false;
  // Points are stored longitude first while the distance function takes latitude first, hence
  // second before first.
  return haversine_distance_m(p.front().second, p.front().first, p.back().second, p.back().first) <=
         kClosingGapM;
}

// Prepares the lengths that the fraction and point lookups share. A closed line of 4 points has 4
// segments and an open one has 3; cumulative_m holds one entry more than there are segments,
// starting at 0.
std::optional<AnnotationLine> build_annotation_line(std::vector<std::pair<double, double>> lonlat) {
  if (lonlat.empty()) return std::nullopt;
  AnnotationLine line;
  line.closed = is_closed_loop(lonlat);
  line.points = std::move(lonlat);
  const std::size_t n = line.points.size();
  line.segment_count = n - 1 + (line.closed ? 1 : 0);
  line.segment_m.reserve(line.segment_count);
  line.cumulative_m.reserve(line.segment_count + 1);
  line.cumulative_m.push_back(0.0);
  // The segment count serves as "none found yet" until a segment with a length above zero turns
  // up.
  line.first_positive_segment = line.segment_count;
  for (std::size_t k = 0; k < line.segment_count; ++k) {
    const auto& a = line.points[k];
    // The modulo matters for the joining segment of a closed line, whose end is point 0.
    const auto& b = line.points[(k + 1) % n];
    const double m = haversine_distance_m(a.second, a.first, b.second, b.first);
    if (m > 0.0 && line.first_positive_segment == line.segment_count)
      line.first_positive_segment = k;
    line.segment_m.push_back(m);
    line.cumulative_m.push_back(line.cumulative_m.back() + m);
  }
  line.total_length_m = line.cumulative_m.back();
  // Refusing a zero or non-finite length here lets the lookups divide by total_length_m without a
  // check. It also covers a single point.
  if (!std::isfinite(line.total_length_m) || !(line.total_length_m > 0.0)) return std::nullopt;
  return line;
}

// Converts a position counted in segments to a fraction of the length. With segments of 100, 300
// and 200 m, position 1.5 is (100 + 0.5 * 300) / 600, about 0.417.
std::optional<double> annotation_fraction_at(const AnnotationLine& line, double p) {
  const double count = static_cast<double>(line.segment_count);
  if (!std::isfinite(p) || p < 0.0 || p > count) return std::nullopt;
  // The end position has no segment of its own, so it must be handled before the index below. On a
  // closed line it is the start again.
  if (p == count) return line.closed ? 0.0 : kBelowOne;
  const auto k = static_cast<std::size_t>(std::floor(p));
  const double f = (line.cumulative_m[k] + (p - static_cast<double>(k)) * line.segment_m[k]) /
                   line.total_length_m;
  // On an open line, the minimum stops a result rounded up to 1 from standing for the next lap's
  // start.
  return line.closed ? wrap_unit(f) : std::min(f, kBelowOne);
}

std::optional<double> annotation_value_fraction(const AnnotationLine& line,
                                                const json::Value* value) {
  const auto n = number_of(value);
  if (!n) return std::nullopt;
  return annotation_fraction_at(line, *n);
}

// Takes the middle in segment positions, not in metres, and converts it afterwards. A start beyond
// the end is accepted on a closed line, where the span wraps.
std::optional<double> annotation_span_fraction(const AnnotationLine& line, double a, double b) {
  if (!annotation_fraction_at(line, a) || !annotation_fraction_at(line, b)) return std::nullopt;
  const double count = static_cast<double>(line.segment_count);
  double mid = 0.0;
  if (a > b) {
    if (!line.closed) return std::nullopt;
    mid = std::fmod((a + b + count) / 2.0, count);
  } else {
    mid = (a + b) / 2.0;
    if (line.closed) mid = std::fmod(mid, count);
  }
  return annotation_fraction_at(line, mid);
}

// Goes back from a fraction to a longitude and latitude pair by interpolating within one segment.
// With segments of 100, 300 and 200 m, 0.5 gives a target of 300 m, which falls in segment 1 at t
// = (300 - 100) / 300, about 0.67.
std::optional<std::pair<double, double>> annotation_point_at(const AnnotationLine& line, double f) {
  if (!std::isfinite(f) || f < 0.0 || f > 1.0) return std::nullopt;
  if (line.points.empty()) return std::nullopt;
  const std::size_t count = line.segment_count;
  if (count == 0) return line.points.back();
  const double target = f * line.total_length_m;
  // The first segment whose end reaches the target; cumulative lengths never
  // decrease, so a binary search finds it.
  const auto ends = std::span(line.cumulative_m).subspan(1);
  std::size_t k =
      static_cast<std::size_t>(std::lower_bound(ends.begin(), ends.end(), target) - ends.begin());
  // Rounding can put the target just past the last cumulative length, so the index is held to the
  // last segment.
  if (k >= count) k = count - 1;
  if (!(line.segment_m[k] > 0.0)) {
    // Only repeated leading points (a zero target) or a degenerate last
    // segment land here.
    if (k == 0 && line.first_positive_segment < count) {
      // Repeated leading points have zero length; moving on to the first real segment avoids
      // dividing by zero and still yields the starting point, since t comes out as 0.
      k = line.first_positive_segment;
    } else {
      return line.points.back();
    }
  }
  const double t = std::clamp((target - line.cumulative_m[k]) / line.segment_m[k], 0.0, 1.0);
  const auto& a = line.points[k];
  const auto& b = line.points[(k + 1) % line.points.size()];
  return std::pair{a.first + t * (b.first - a.first), a.second + t * (b.second - a.second)};
}

// ---- Markers ------------------------------------------------------------------------

std::vector<std::pair<std::uint64_t, const json::Value*>> marker_features(
    const json::Value& document) {
  // The pointers refer into the document, which must outlive the result. Each index is the
  // feature's place in the whole "features" array, not among the kept ones.
  std::vector<std::pair<std::uint64_t, const json::Value*>> out;
  const json::Value* features = member(document, "features");
  if (!features || !features->is_array()) return out;
  bool markers = false;
  const json::Array& items = features->as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value& f = items[i];
    if (!f.is_object()) continue;
    if (is_corner_feature(f)) {
      out.emplace_back(i, &f);
      for (std::string_view key : {"startP", "apexP", "apex2P", "exitP"})
        markers = markers || member(f, key) != nullptr;
    } else if (is_start_finish_feature(f)) {
      out.emplace_back(i, &f);
      markers = markers || member(f, "pos") != nullptr;
    }
  }
  // If no kept feature has a position field, the result is empty, even when corners exist.
  // annotation_line_features reports that as NoMarkers.
  if (!markers) out.clear();
  return out;
}

std::optional<AnnotationMarker> annotation_marker_positions(std::uint64_t feature_index,
                                                            std::uint64_t corner_ordinal,
                                                            const json::Value& feature,
                                                            const AnnotationLine& line) {
  const auto s = number_of(member(feature, "startP"));
  const auto e = number_of(member(feature, "exitP"));
  if (!s || !e || !std::isfinite(*s) || !std::isfinite(*e)) return std::nullopt;
  // A start after the exit is a span across the line's end, which makes sense on a closed line
  // alone.
  if (*s > *e && !line.closed) return std::nullopt;
  AnnotationMarker m;
  m.feature_index = feature_index;
  m.corner_ordinal = corner_ordinal;
  const auto sf = annotation_fraction_at(line, *s);
  const auto ef = annotation_fraction_at(line, *e);
  if (!sf || !ef) return std::nullopt;
  m.start_fraction = *sf;
  m.exit_fraction = *ef;

  const json::Value* apex1 = member(feature, "apexP");
  const json::Value* apex2 = member(feature, "apex2P");
  // A chicane with two apexes uses their middle, and one with "apex2P" alone uses that. Other
  // corners ignore "apex2P". With no apex to use, the middle of the span stands in.
  const bool chicane = type_is(feature, "chicane");
  double apex = 0.0;
  if (chicane && apex1 && apex2) {
    const auto a1 = number_of(apex1), a2 = number_of(apex2);
    // An apex that is present but not a number rejects the marker; the default is for absent ones.
    if (!a1 || !a2) return std::nullopt;
    apex = span_midpoint(*a1, *a2, *s, *e, static_cast<double>(line.segment_count), line.closed);
  } else if (chicane && apex2) {
    const auto a2 = number_of(apex2);
    if (!a2) return std::nullopt;
    apex = *a2;
  } else if (apex1) {
    const auto a1 = number_of(apex1);
    if (!a1) return std::nullopt;
    apex = *a1;
  } else {
    apex = span_middle(*s, *e, line);
  }
  // This is also where two chicane apexes outside the span or out of order are refused, since
  // their middle is NaN.
  const auto af = annotation_fraction_at(line, apex);
  if (!af) return std::nullopt;
  m.apex_fraction = *af;

  auto number = read_feature_turn_number(feature);
  // A malformed "ref" rejects the marker, whereas a missing number leaves given_number empty to be
  // filled in later.
  if (!number) return std::nullopt;
  m.given_number = std::move(*number);
  if (const json::Value* n = member(feature, "name"); n && n->is_string())
    m.raw_name = n->as_string();
  return m;
}

std::expected<AnnotationLineFeatures, AnnotationFailure> annotation_line_features(
    const json::Value& layout_line, const json::Value& document) {
  // Markers are looked for before the line is read, so a document without them gives NoMarkers
  // even when the line is unusable too.
  const auto features = marker_features(document);
  if (features.empty()) return std::unexpected(AnnotationFailure::NoMarkers);
  auto pairs = read_line_coordinates(layout_line);
  if (!pairs) return std::unexpected(AnnotationFailure::LineUnusable);
  const auto line = build_annotation_line(std::move(*pairs));
  if (!line) return std::unexpected(AnnotationFailure::LineUnusable);

  AnnotationLineFeatures out;
  for (const auto& [index, f] : features) {
    // The first start/finish feature settles the lap's origin, and one without a usable "pos"
    // fails the whole document.
    if (!is_start_finish_feature(*f)) continue;
    const auto pos = number_of(member(*f, "pos"));
    const auto fraction = pos ? annotation_fraction_at(*line, *pos) : std::nullopt;
    if (!fraction) return std::unexpected(AnnotationFailure::InvalidMarker);
    out.start_finish_fraction = *fraction;
    break;
  }

  auto markers = collect_annotation_corners<AnnotationMarker>(
      features, [](const json::Value& f) { return is_corner_feature(f); },
      [&](std::uint64_t index, std::uint64_t ordinal, const json::Value& f) {
        return annotation_marker_positions(index, ordinal, f, *line);
      });
  if (!markers) return std::unexpected(AnnotationFailure::InvalidMarker);

  // Measures the apex from the start/finish when there is one, so the order follows the lap and
  // not the first point of the line. An apex at 0.1 with the start/finish at 0.9 gives -0.8, which
  // wraps to 0.2.
  const auto position_key = [&](const AnnotationMarker& m) {
    return out.start_finish_fraction ? wrap_unit(m.apex_fraction - *out.start_finish_fraction)
                                     : m.apex_fraction;
  };
  std::stable_sort(markers->begin(), markers->end(),
                   [&](const AnnotationMarker& a, const AnnotationMarker& b) {
                     const double ka = position_key(a), kb = position_key(b);
                     if (std::fabs(ka - kb) > kPositionKeyTolerance) return ka < kb;
                     // For apexes at the same position, numbered corners come first, then the
                     // lower turn key, then the lower corner ordinal.
                     if (a.given_number.has_value() != b.given_number.has_value())
                       return a.given_number.has_value();
                     if (a.given_number) {
                       const double ta = turn_number_key(*a.given_number);
                       const double tb = turn_number_key(*b.given_number);
                       if (ta != tb) return ta < tb;
                     }
                     return a.corner_ordinal < b.corner_ordinal;
                   });

  // The set used holds the numbers the counter must skip, while keys detects duplicates. Turn 3a
  // enters used as both 3 and 3.1, so no unnumbered corner becomes a plain 3 beside it.
  std::set<double> used;
  std::set<double> keys;
  for (const AnnotationMarker& m : *markers) {
    if (!m.given_number) continue;
    // Turns 3 and 3a have different keys and may coexist; a second 3a fails the document.
    if (!keys.insert(turn_number_key(*m.given_number)).second)
      return std::unexpected(AnnotationFailure::DuplicateTurn);
    used.insert(m.given_number->number);
    used.insert(turn_number_key(*m.given_number));
  }
  // Unnumbered corners take the lowest free numbers in lap order. With 1 and 3a given, the first
  // one becomes 2 and the next one 4.
  double counter = 1.0;
  out.features.reserve(markers->size());
  for (AnnotationMarker& m : *markers) {
    TurnNumber identity;
    if (m.given_number) {
      identity = *m.given_number;
    } else {
      while (used.contains(counter)) counter += 1.0;
      identity = TurnNumber{counter, {}};
      used.insert(counter);
      counter += 1.0;
    }
    // The marker is moved from here, so the identity has to be copied out of given_number first.
    out.features.push_back({std::move(m), std::move(identity)});
  }
  return out;
}

std::vector<AnnotationCornerLine> annotation_corner_lines(const AnnotationLineFeatures& features) {
  std::vector<AnnotationCornerLine> out;
  out.reserve(features.features.size());
  for (const AnnotationLineFeature& f : features.features) {
    out.push_back({turn_number_key(f.identity), turn_number_label(f.identity),
                   annotation_display_name(f.marker.raw_name, f.identity), f.marker.apex_fraction,
                   f.marker.start_fraction, f.marker.exit_fraction});
  }
  return out;
}

std::optional<std::string> annotation_display_name(std::string_view name, const TurnNumber& turn) {
  // A name that merely restates the number is dropped: "Turn 5" on turn 5 gives none, but on turn
  // 6 it is kept because the two differ.
  if (const auto parsed = parse_turn_number(name); parsed && *parsed == turn) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// ---- Labels -----------------------------------------------------------------------

namespace {

// The resolved result for one feature, stored under the feature's index so that labels can be
// produced in document order.
struct ResolvedSlot {
  TurnNumber identity;
  double fraction = 0.0;
  std::optional<std::string> display_name;
};

// A corner read on its own, when the document as a whole did not resolve.
std::optional<double> own_corner_fraction(const json::Value& f, const AnnotationLine& line) {
  const json::Value* apex1 = member(f, "apexP");
  const json::Value* apex2 = member(f, "apex2P");
  const auto a1 = number_of(apex1), a2 = number_of(apex2);
  const bool chicane = type_is(f, "chicane");
  // Unlike the joint reading, this does not need "startP" and "exitP" when the apexes are given.
  if (chicane && a1 && a2) return annotation_span_fraction(line, *a1, *a2);
  if (chicane && a2 && !apex1) return annotation_fraction_at(line, *a2);
  // An "apexP" that is present but not a number leaves the corner without a position; it does not
  // fall back to the span.
  if (apex1) return a1 ? annotation_fraction_at(line, *a1) : std::nullopt;
  const auto s = number_of(member(f, "startP")), e = number_of(member(f, "exitP"));
  if (!s || !e || !annotation_fraction_at(line, *s) || !annotation_fraction_at(line, *e))
    return std::nullopt;
  if (*s > *e && !line.closed) return std::nullopt;
  return annotation_fraction_at(line, span_middle(*s, *e, line));
}

}  // namespace

// Emits labels in document order, for corners and named straights. An unusable line or feature
// list gives an empty result, while a single unusable feature is just left out.
std::vector<AnnotationLabel> build_annotation_features(
    const json::Value& layout_line, const json::Value& document,
    const std::vector<AnnotationOverride>& overrides) {
  std::vector<AnnotationLabel> out;
  auto pairs = read_line_coordinates(layout_line);
  if (!pairs) return out;
  for (const auto& [lon, lat] : *pairs) {
    // Values outside the longitude and latitude ranges cannot be degrees, so the line yields no
    // labels.
    if (std::fabs(lon) > 180.0 || std::fabs(lat) > 90.0) return out;
  }
  const auto line = build_annotation_line(std::move(*pairs));
  if (!line) return out;
  const json::Value* features = member(document, "features");
  if (!features || !features->is_array()) return out;
  const json::Array& items = features->as_array();

  // The slots stay empty when the joint reading fails, which sends every corner below to its own
  // reading.
  std::vector<std::optional<ResolvedSlot>> slots(items.size());
  if (const auto resolved = annotation_line_features(layout_line, document)) {
    for (const AnnotationLineFeature& f : resolved->features) {
      if (f.marker.feature_index >= slots.size()) continue;
      slots[f.marker.feature_index] =
          ResolvedSlot{f.identity, f.marker.apex_fraction,
                       annotation_display_name(f.marker.raw_name, f.identity)};
    }
  }

  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value& f = items[i];
    if (!f.is_object()) continue;
    if (is_corner_feature(f)) {
      TurnNumber identity;
      std::optional<double> fraction;
      std::optional<std::string> display;
      if (slots[i]) {
        identity = slots[i]->identity;
        fraction = slots[i]->fraction;
        display = slots[i]->display_name;
      } else {
        auto number = read_feature_turn_number(f);
        // Without the joint order there is no counter to hand out numbers, so a corner with no
        // number of its own gets no label.
        if (!number || !*number) continue;
        identity = std::move(**number);
        if (const json::Value* n = member(f, "name"); n && n->is_string())
          display = annotation_display_name(n->as_string(), identity);
        fraction = own_corner_fraction(f, *line);
      }
      const double key = turn_number_key(identity);
      for (const AnnotationOverride& o : overrides) {
        // The first matching override replaces the position and, if it has one, the name. It can
        // therefore place a corner that has no usable position itself.
        if (std::fabs(o.key - key) < kOverrideKeyTolerance) {
          fraction = o.fraction;
          if (o.name) display = o.name;
          break;
        }
      }
      // Drops the corner when it has no position or when an override's fraction lies outside 0 to
      // 1. Past this check, fraction is known to hold a value.
      const auto point = point_of_fraction(*line, fraction);
      if (!point) continue;
      out.push_back({turn_number_label(identity),
                     std::move(display),
                     i,
                     *fraction,
                     {point->second, point->first},
                     AnnotationLabelKind::Corner});
    } else if (type_is(f, "straight")) {
      const json::Value* n = member(f, "name");
      if (!n || !n->is_string()) continue;
      const std::string_view name = trim_unicode_whitespace(n->as_string());
      if (name.empty()) continue;
      const auto s = annotation_value_fraction(*line, member(f, "startP"));
      const auto e = annotation_value_fraction(*line, member(f, "exitP"));
      if (!s || !e) continue;
      double fraction = 0.0;
      if (line->closed) {
        // The middle is taken by length here, not by segment count. An end before the start lies
        // in the next lap: 0.9 to 0.2 gives (0.9 + 1.2) / 2 = 1.05, which wraps to 0.05.
        fraction = wrap_unit((*s + (*e < *s ? *e + 1.0 : *e)) / 2.0);
      } else {
        fraction = (*s + *e) / 2.0;
      }
      const auto point = annotation_point_at(*line, fraction);
      if (!point) continue;
      // Points are longitude first, and the label takes latitude first, so the two are swapped as
      // for corners.
      out.push_back({std::string(name),
                     std::nullopt,
                     i,
                     fraction,
                     {point->second, point->first},
                     AnnotationLabelKind::Straight});
    }
  }
  return out;
}

std::vector<std::optional<std::string>> annotation_turn_labels(const json::Value& layout_line,
                                                               const json::Value& document) {
  std::vector<std::optional<std::string>> out;
  const json::Value* features = member(document, "features");
  if (!features || !features->is_array()) return out;
  // One entry per feature, so the result lines up with the document's array; features without a
  // turn label stay empty.
  out.resize(features->as_array().size());
  if (const auto resolved = annotation_line_features(layout_line, document)) {
    for (const AnnotationLineFeature& f : resolved->features) {
      if (f.marker.feature_index < out.size())
        out[f.marker.feature_index] = turn_number_label(f.identity);
    }
    return out;
  }
  // If the joint reading fails, corners keep the numbers they carry and no new ones are assigned.
  // Without position fields marker_features is empty, so no entry gets a label.
  for (const auto& [index, f] : marker_features(document)) {
    if (!is_corner_feature(*f)) continue;
    const auto number = read_feature_turn_number(*f);
    if (number && *number) out[index] = turn_number_label(**number);
  }
  return out;
}

// References index the rows as one flat list with three distances per row, so 7 means row 2,
// column 1. One missing or non-finite distance rejects the whole result instead of leaving out
// that window.
std::optional<std::vector<AnnotationTurnWindow>> annotation_turn_windows(
    const std::vector<AnnotationWindowRequest>& requests,
    const std::vector<AnnotationDistanceRow>& rows, double length_m, bool reversed) {
  const auto distance = [&](double r) -> std::optional<double> {
    // Negative and NaN references count as 0, fractions are truncated.
    const double whole = std::isnan(r) || r < 0.0 ? 0.0 : std::trunc(r);
    // Checked as doubles before the cast, because converting a value too large for std::size_t is
    // undefined. Infinity is refused here as well.
    if (!(whole < 3.0 * static_cast<double>(rows.size()))) return std::nullopt;
    const auto index = static_cast<std::size_t>(whole);
    const std::optional<double>& v = rows[index / 3][index % 3];
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v;
  };
  std::vector<AnnotationTurnWindow> out;
  out.reserve(requests.size());
  for (const AnnotationWindowRequest& q : requests) {
    // When reversed, the second reference is reached first, so start and end change places; the
    // middle stays.
    const double start_ref = reversed ? q.second_ref : q.first_ref;
    const double end_ref = reversed ? q.first_ref : q.second_ref;
    const auto s = distance(start_ref), m = distance(q.middle_ref), e = distance(end_ref);
    if (!s || !m || !e) return std::nullopt;
    AnnotationTurnWindow w{q.label,
                           q.carried,
                           wrap_to_period(*s, length_m),
                           wrap_to_period(*m, length_m),
                           wrap_to_period(*e, length_m),
                           0.0};
    // Wrapping the difference gives the right width across the lap's end. On a 5000 m lap, 4980 to
    // 20 is 40 m wide, so each side gains 10 m and the window becomes 4970 to 30.
    const double width = wrap_to_period(w.end_m - w.start_m, length_m);
    if (width < kMinWindowM) {
      // This is the amount added to each side, not the total, and the middle distance is left
      // unchanged.
      w.widening_m = (kMinWindowM - width) / 2.0;
      w.start_m = wrap_to_period(w.start_m - w.widening_m, length_m);
      w.end_m = wrap_to_period(w.end_m + w.widening_m, length_m);
    }
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace telemetry
