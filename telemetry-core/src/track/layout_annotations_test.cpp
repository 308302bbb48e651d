/*
 * Checks the layout annotation functions from turn numbers up to finished labels and turn windows.
 * Small builders make the input: straight_line and loop produce longitude-latitude points,
 * line_string wraps them as a GeoJSON geometry, and parse turns literal text into documents. The
 * first tests cover turn numbers, then lines and the positions on them, and the later ones resolve
 * whole documents against such a line. Positions in the documents count segments, while most
 * results are fractions of the line's length, so the expected values are mostly a position divided
 * by the segment count.
 */
#include "telemetry/track/layout_annotations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "telemetry/json/json.h"

namespace telemetry {
namespace {

// Text that does not parse records a failure without stopping the test, and the caller goes on
// with a default value.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value{};
}

// Each pair is longitude first, the order GeoJSON uses for coordinates.
json::Value line_string(const std::vector<std::pair<double, double>>& lonlat) {
  json::Array coordinates;
  for (const auto& [lon, lat] : lonlat) coordinates.push_back(json::Array{lon, lat});
  json::Value v{json::Object{}};
  v.set("type", "LineString");
  v.set("coordinates", json::Value(std::move(coordinates)));
  return v;
}

// An open line due east along the equator: `segments` equal segments of
// about 111 m, so line position p lies at lap fraction p / segments.
std::vector<std::pair<double, double>> straight_line(int segments) {
  // The bound is inclusive because n segments need n + 1 points: straight_line(4) ends at
  // longitude 0.004.
  std::vector<std::pair<double, double>> v;
  for (int i = 0; i <= segments; ++i) v.emplace_back(i * 0.001, 0.0);
  return v;
}

// `n` points round a circle of 60 m: closed (the ends lie 47 m apart), with
// n equal segments.
std::vector<std::pair<double, double>> loop(int n) {
  std::vector<std::pair<double, double>> v;
  // per_deg is metres per degree of latitude. A degree of longitude is shorter by the cosine of
  // the latitude, so the longitude offset below is divided by it to keep the shape round.
  const double lat0 = 47.0, per_deg = 6371000.0 * std::numbers::pi / 180.0;
  for (int i = 0; i < n; ++i) {
    // The angle stops one step short of a full turn, so the first point is not repeated. The
    // closing segment is left to the line builder, which is how n points give n segments.
    const double a = 2.0 * std::numbers::pi * i / n;
    v.emplace_back(8.0 + 60.0 * std::sin(a) / (per_deg * std::cos(lat0 * std::numbers::pi / 180.0)),
                   lat0 + 60.0 * std::cos(a) / per_deg);
  }
  return v;
}

TEST(TurnNumbers, ParsedFromNames) {
  struct Case {
    const char* text;
    std::optional<TurnNumber> want;
  };
  // The whole text has to be a number with an optional prefix and at most one suffix letter. Case,
  // outer blanks and leading zeros do not matter, but trailing words, a zero and a suffix of j
  // refuse it.
  const Case cases[] = {
      {"Turn 5", TurnNumber{5, ""}},
      {"T5", TurnNumber{5, ""}},
      {"turn12B", TurnNumber{12, "b"}},
      {"007", TurnNumber{7, ""}},
      {"  t 3  ", TurnNumber{3, ""}},
      {"5a", TurnNumber{5, "a"}},
      {"5th", std::nullopt},
      {"Turn 5 left", std::nullopt},
      {"T10j", std::nullopt},
      {"T0", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"Hairpin", std::nullopt},
      {"T", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_turn_number(c.text), c.want) << c.text;
  // Hundreds of digits overflow the float: no turn number, no crash.
  EXPECT_FALSE(parse_turn_number(std::string(400, '9')).has_value());
}

TEST(TurnNumbers, ReadFromFeatures) {
  struct Case {
    const char* feature;
    bool invalid;
    std::optional<TurnNumber> want;
  };
  // A feature without a usable number is not the same as an invalid one. A ref decides whenever it
  // is present: a good one beats the name, so 3.0 with "T9" gives 3, and a bad one is an error
  // instead of a fall back to the name.
  const Case cases[] = {
      {R"({"ref": 3, "suffix": "A"})", false, TurnNumber{3, "a"}},
      {R"({"ref": 3.0, "name": "T9"})", false, TurnNumber{3, ""}},
      {R"({"name": "Turn 4"})", false, TurnNumber{4, ""}},
      {R"({"name": "Hairpin"})", false, std::nullopt},
      {R"({"name": 4})", false, std::nullopt},
      {R"({})", false, std::nullopt},
      {R"({"ref": 2.5})", true, std::nullopt},
      {R"({"ref": 0})", true, std::nullopt},
      {R"({"ref": "3"})", true, std::nullopt},
      {R"({"ref": null})", true, std::nullopt},
      {R"({"ref": 3, "suffix": "ab"})", true, std::nullopt},
      {R"({"ref": 3, "suffix": "j"})", true, std::nullopt},
      {R"({"ref": 3, "suffix": 1})", true, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = read_feature_turn_number(parse(c.feature));
    // A mismatch has to stop the test here, because the check below reads the value only where one
    // exists.
    ASSERT_EQ(!r.has_value(), c.invalid) << c.feature;
    if (r) {
      EXPECT_EQ(*r, c.want) << c.feature;
    }
  }
}

TEST(TurnNumbers, KeysLabelsAndDecimals) {
  // The key is the number plus one tenth per suffix letter, so 5, 5a and 5b give 5.0, 5.1 and 5.2
  // and sort before 6. The letter i reaches .9, and a tenth letter would collide with the next
  // whole number.
  EXPECT_LT(turn_number_key({5, ""}), turn_number_key({5, "a"}));
  EXPECT_LT(turn_number_key({5, "a"}), turn_number_key({5, "b"}));
  EXPECT_LT(turn_number_key({5, "b"}), turn_number_key({6, ""}));
  EXPECT_DOUBLE_EQ(turn_number_key({12, "i"}), 12.9);
  EXPECT_EQ(turn_number_label({12, "b"}), "T12B");
  EXPECT_EQ(turn_number_label({5, ""}), "T5");
  EXPECT_EQ(turn_number_from_decimal(5.2), (TurnNumber{5, "b"}));
  EXPECT_EQ(turn_number_from_decimal(7.0), (TurnNumber{7, ""}));
  // 5.96 lies nearer to 6.0 than to 5.9 and so matches no suffix letter, while 0.5 has the whole
  // part 0, which is no turn number.
  EXPECT_FALSE(turn_number_from_decimal(5.96).has_value());
  EXPECT_FALSE(turn_number_from_decimal(0.5).has_value());
  EXPECT_FALSE(turn_number_from_decimal(std::nan("")).has_value());
}

TEST(AnnotationLine, ClosingAndPositions) {
  // Two points are no loop, even when they lie only about 11 m apart.
  EXPECT_FALSE(is_closed_loop({{8.0, 47.0}, {8.0, 47.0001}}));
  // Three points whose ends lie about 50 m apart (under the limit): closed.
  const double d50 = 49.9 / 111195.0;
  const auto tri = build_annotation_line({{8.0, 47.0}, {8.001, 47.0005}, {8.0, 47.0 + d50}});
  ASSERT_TRUE(tri);
  EXPECT_TRUE(tri->closed);
  // The segment back to the first point counts too, so three points give three segments.
  // cumulative_m holds a distance for each segment boundary, which is one more than the segments.
  EXPECT_EQ(tri->segment_count, 3u);
  EXPECT_EQ(tri->cumulative_m.size(), 4u);

  const auto open = build_annotation_line(straight_line(4));
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->closed);
  // The far end of an open line gives the double 1 - 2^-52 and not 1, so the fraction stays below
  // 1.
  EXPECT_EQ(annotation_fraction_at(*open, 4.0), 0.9999999999999998);
  // Positions past either end and NaN give no fraction; they are not clamped to the nearest end.
  EXPECT_FALSE(annotation_fraction_at(*open, 4.0001));
  EXPECT_FALSE(annotation_fraction_at(*open, -0.1));
  EXPECT_FALSE(annotation_fraction_at(*open, std::nan("")));
  EXPECT_NEAR(*annotation_fraction_at(*open, 1.5), 0.375, 1e-9);
  // Segments of one and two lengths: halfway along the second is 2/3 of the line.
  const auto uneven = build_annotation_line({{0.0, 0.0}, {0.001, 0.0}, {0.003, 0.0}});
  ASSERT_TRUE(uneven);
  EXPECT_NEAR(*annotation_fraction_at(*uneven, 1.5), 2.0 / 3.0, 1e-9);
  EXPECT_NEAR(annotation_point_at(*uneven, 2.0 / 3.0)->first, 0.002, 1e-12);

  const auto closed = build_annotation_line(loop(8));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->closed);
  EXPECT_EQ(closed->segment_count, 8u);
  // On a closed line position 8 is the start point again, so the fraction is exactly 0 and not
  // just under 1.
  EXPECT_EQ(annotation_fraction_at(*closed, 8.0), 0.0);
  // The chords of the loop are only nearly equal in length once laid out in degrees, so two
  // segments of eight make a quarter only within a small tolerance.
  EXPECT_NEAR(*annotation_fraction_at(*closed, 2.0), 0.25, 1e-5);

  // Without any length there is nothing to take a fraction of, so coinciding points and an empty
  // list both give no line.
  EXPECT_FALSE(build_annotation_line({{8.0, 47.0}, {8.0, 47.0}}));
  EXPECT_FALSE(build_annotation_line({}));
}

TEST(AnnotationLine, SpansAndPoints) {
  const auto open = build_annotation_line(straight_line(8));
  const auto closed = build_annotation_line(loop(8));
  ASSERT_TRUE(open && closed);
  // A span whose start lies after its end has to wrap, which only a closed line allows. On the
  // loop, 7.5 to 0.5 is one segment long and its middle is position 8, the same as 0.
  EXPECT_FALSE(annotation_span_fraction(*open, 7.5, 0.5));
  EXPECT_EQ(annotation_span_fraction(*closed, 7.5, 0.5), annotation_fraction_at(*closed, 0.0));
  // The span from 1 to 3 has its middle at position 2, and 2 of 8 segments is 0.25.
  EXPECT_NEAR(*annotation_span_fraction(*open, 1.0, 3.0), 0.25, 1e-9);

  const auto mid = annotation_point_at(*open, 0.5);
  ASSERT_TRUE(mid);
  EXPECT_NEAR(mid->first, 0.004, 1e-9);
  // Fraction 1 is accepted here and gives the last point exactly, although annotation_fraction_at
  // stops just short of it.
  EXPECT_EQ(annotation_point_at(*open, 1.0), (std::pair{0.008, 0.0}));
  EXPECT_FALSE(annotation_point_at(*open, 1.01));
  // A closed line's last segment runs back to the first point.
  const auto before_end = annotation_point_at(*closed, 0.9375);
  const auto pts = loop(8);
  ASSERT_TRUE(before_end);
  // 0.9375 is 7.5 / 8, halfway between the last listed point and the first.
  EXPECT_NEAR(before_end->first, (pts[7].first + pts[0].first) / 2.0, 1e-7);
  // Repeated leading points: fraction 0 lands on the first real segment.
  const auto repeated = build_annotation_line({{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.001, 0.0}});
  ASSERT_TRUE(repeated);
  EXPECT_EQ(annotation_point_at(*repeated, 0.0), (std::pair{0.0, 0.0}));
  // The repeated points add segments but no length, so half the line is half of the one real
  // segment.
  EXPECT_NEAR(annotation_point_at(*repeated, 0.5)->first, 0.0005, 1e-12);
}

TEST(AnnotationLine, CoordinatesFromGeoJson) {
  const auto fc = parse(R"({"type": "FeatureCollection", "features": [
      {"geometry": {"type": "Point", "coordinates": [1, 2]}},
      {"geometry": {"type": "LineString", "coordinates": [[3, 4, 100], [5, 6]]}}]})");
  // The Point feature is passed over, and the third number of a coordinate is dropped.
  EXPECT_EQ(read_line_coordinates(fc), (std::vector<std::pair<double, double>>{{3, 4}, {5, 6}}));
  const auto feature = parse(
      R"({"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[1, 2], [3, 4]]}})");
  EXPECT_TRUE(read_line_coordinates(feature));
  // One bad item refuses the whole line instead of being skipped, since skipping it would shift
  // the positions that count segments. A line also needs two points and the right geometry type.
  for (const char* bad :
       {R"({"type": "LineString", "coordinates": [[1, 2]]})",
        R"({"type": "LineString", "coordinates": [[1, 2], [3, "4"]]})",
        R"({"type": "LineString", "coordinates": [[1, 2], [3]]})",
        R"({"type": "Point", "coordinates": [1, 2]})", R"({"coordinates": []})"}) {
    EXPECT_FALSE(read_line_coordinates(parse(bad))) << bad;
  }
  EXPECT_EQ(read_coordinate_pairs(nullptr), std::nullopt);
  // An item keeps its first two numbers (an altitude is ignored).
  EXPECT_EQ(coordinate_pair_item(parse("[8.5, 47.25, 430]")), std::pair(8.5, 47.25));
  for (const char* bad : {"[8.5]", R"([8.5, "47.25"])", "[8.5, null]", "{}"})
    EXPECT_FALSE(coordinate_pair_item(parse(bad))) << bad;
}

TEST(AnnotationLine, SpanMidpoint) {
  // The second point lies before the first along a span that does not wrap, so there is no
  // midpoint and the result is NaN.
  EXPECT_TRUE(std::isnan(span_midpoint(900, 100, 0, 1000, 1000, true)));
  EXPECT_EQ(span_midpoint(100, 300, 0, 1000, 1000, false), 200.0);
  // Across the wrap: apexes at 950 and 50 within the span 900 -> 100.
  EXPECT_EQ(span_midpoint(950, 50, 900, 100, 1000, true), 0.0);
  // 150 lies outside the span from 0 to 100, which also gives NaN.
  EXPECT_TRUE(std::isnan(span_midpoint(50, 150, 0, 100, 1000, false)));
}

// A document over an open line of 20 segments; position p is fraction p/20.
class Markers : public ::testing::Test {
 protected:
  json::Value line = line_string(straight_line(20));
  // Takes only the text of the features array and resolves it against the fixture's line, so each
  // case shows just what differs.
  std::expected<AnnotationLineFeatures, AnnotationFailure> resolve(std::string_view features) {
    return annotation_line_features(
        line, parse(std::string(R"({"features": )") + std::string(features) + "}"));
  }
};

TEST_F(Markers, WholeDocumentOutcomes) {
  struct Case {
    const char* name;
    const char* features;
    AnnotationFailure failure;
  };
  // One bad feature refuses the whole document, even beside a valid one. Turns that carry numbers
  // but no positions give NoMarkers instead. A number read from a name counts like a ref, so "T5"
  // clashes with ref 5.
  const Case cases[] = {
      {"numbers only", R"([{"type": "turn", "ref": 1}, {"type": "turn", "ref": 2}])",
       AnnotationFailure::NoMarkers},
      {"one corner without startP",
       R"([{"type": "turn", "startP": 1, "exitP": 2}, {"type": "turn", "exitP": 4}])",
       AnnotationFailure::InvalidMarker},
      {"start-finish without pos",
       R"([{"type": "start-finish"}, {"type": "turn", "startP": 1, "exitP": 2}])",
       AnnotationFailure::InvalidMarker},
      {"ref 5 twice",
       R"([{"type": "turn", "ref": 5, "startP": 1, "exitP": 2},
           {"type": "turn", "ref": 5, "startP": 3, "exitP": 4}])",
       AnnotationFailure::DuplicateTurn},
      {"ref 5 and T5",
       R"([{"type": "turn", "ref": 5, "startP": 1, "exitP": 2},
           {"type": "turn", "name": "T5", "startP": 3, "exitP": 4}])",
       AnnotationFailure::DuplicateTurn},
      {"wrapping span on an open line", R"([{"type": "turn", "startP": 7, "exitP": 1}])",
       AnnotationFailure::InvalidMarker},
      {"chicane apexes out of order",
       R"([{"type": "chicane", "startP": 1, "exitP": 5, "apexP": 2, "apex2P": 0.5}])",
       AnnotationFailure::InvalidMarker},
      {"apex not a number", R"([{"type": "turn", "startP": 1, "exitP": 5, "apexP": "2"}])",
       AnnotationFailure::InvalidMarker},
      {"invalid ref", R"([{"type": "turn", "ref": 2.5, "startP": 1, "exitP": 5}])",
       AnnotationFailure::InvalidMarker},
  };
  for (const Case& c : cases) {
    const auto r = resolve(c.features);
    // error() may only be read when there is no value, so this check must end the test when it
    // fails.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.failure) << c.name;
  }
  // The two points coincide, so the line has no length and the failure names the line and not the
  // markers.
  const auto bad_line = annotation_line_features(
      parse(R"({"type": "LineString", "coordinates": [[1, 1], [1, 1]]})"),
      parse(R"({"features": [{"type": "turn", "startP": 0, "exitP": 1}]})"));
  EXPECT_EQ(bad_line.error(), AnnotationFailure::LineUnusable);
  // 5 and 5a are different turns.
  EXPECT_TRUE(resolve(R"([{"type": "turn", "ref": 5, "startP": 1, "exitP": 2},
                          {"type": "turn", "ref": 5, "suffix": "a", "startP": 3, "exitP": 4}])"));
}

TEST_F(Markers, LapOrderFromTheStartFinish) {
  const char* corners = R"({"type": "turn", "name": "A", "startP": 18.5, "exitP": 19.5},
                           {"type": "turn", "name": "B", "startP": 0.5, "exitP": 1.5})";
  const auto with_sf =
      resolve(std::string("[{\"type\": \"start-finish\", \"pos\": 18},") + corners + "]");
  ASSERT_TRUE(with_sf);
  // Position 18 of 20 is 0.9. The apex of A is midway at 19, or 0.95, and that of B at 1, or 0.05.
  // Counted from the start-finish, A comes after 0.05 of a lap and B after 0.15, so A leads
  // although its fraction is larger.
  EXPECT_NEAR(*with_sf->start_finish_fraction, 0.9, 1e-12);
  ASSERT_EQ(with_sf->features.size(), 2u);
  EXPECT_EQ(with_sf->features[0].marker.raw_name, "A");
  EXPECT_NEAR(with_sf->features[0].marker.apex_fraction, 0.95, 1e-12);
  // feature_index counts the start-finish feature as well, while corner_ordinal counts corners
  // only. That makes them 1 and 0 for the same corner.
  EXPECT_EQ(with_sf->features[0].marker.feature_index, 1u);
  EXPECT_EQ(with_sf->features[0].marker.corner_ordinal, 0u);
  EXPECT_EQ(with_sf->features[0].identity, (TurnNumber{1, ""}));
  const auto without = resolve(std::string("[") + corners + "]");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->start_finish_fraction);
  // With no start-finish the order starts at fraction 0, so B at 0.05 comes before A at 0.95.
  EXPECT_EQ(without->features[0].marker.raw_name, "B");
}

TEST_F(Markers, TiesAndAssignedNumbers) {
  // All four share the apex at position 5.
  const auto r = resolve(R"([
      {"type": "turn", "name": "u1", "startP": 4, "exitP": 6},
      {"type": "turn", "ref": 3, "suffix": "a", "startP": 4, "exitP": 6},
      {"type": "turn", "name": "u2", "startP": 4, "exitP": 6},
      {"type": "turn", "ref": 2, "startP": 4, "exitP": 6},
      {"type": "turn", "name": "u3", "startP": 8, "exitP": 9}])");
  ASSERT_TRUE(r);
  std::vector<std::string> labels, names;
  for (const auto& f : r->features) {
    labels.push_back(turn_number_label(f.identity));
    names.push_back(f.marker.raw_name);
  }
  // At equal apexes the numbered turns come first in order of their key, 2 before 3A, then the
  // unnumbered ones in document order. Unnumbered turns take the lowest free whole numbers: u1
  // gets 1, and u2 gets 4 because 3A already uses up 3.
  EXPECT_EQ(labels, (std::vector<std::string>{"T2", "T3A", "T1", "T4", "T5"}));
  EXPECT_EQ(names, (std::vector<std::string>{"", "", "u1", "u2", "u3"}));
}

TEST(AnnotationMarkers, WrappingCornerAndChicaneApex) {
  const auto closed_line = line_string(loop(8));
  const auto wrap = annotation_line_features(
      closed_line, parse(R"({"features": [{"type": "turn", "startP": 7, "exitP": 1}]})"));
  ASSERT_TRUE(wrap);
  // From 7 round to 1 is two segments, so the apex falls on position 8, which is 0 on a closed
  // line.
  EXPECT_NEAR(wrap->features[0].marker.apex_fraction, 0.0, 1e-12);
  EXPECT_NEAR(wrap->features[0].marker.start_fraction, 0.875, 1e-5);

  const auto open_line = line_string(straight_line(8));
  const auto chicane = annotation_line_features(
      open_line,
      parse(
          R"({"features": [{"type": "chicane", "startP": 1, "exitP": 5, "apexP": 2, "apex2P": 4}]})"));
  ASSERT_TRUE(chicane);
  // Apexes at positions 2 and 4 give position 3 of 8.
  EXPECT_NEAR(chicane->features[0].marker.apex_fraction, 3.0 / 8.0, 1e-9);
  const auto lines = annotation_corner_lines(*chicane);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].label, "T1");
  EXPECT_EQ(lines[0].ref, 1.0);
  // The corner lines carry fractions of the line, not the segment positions of the document.
  EXPECT_NEAR(lines[0].start_position, 1.0 / 8.0, 1e-9);
  EXPECT_NEAR(lines[0].end_position, 5.0 / 8.0, 1e-9);
}

TEST(AnnotationLabels, DisplayNamesOverridesAndStraights) {
  // A name that merely spells out the turn number adds nothing to the label, so it is dropped, as
  // is a blank one. Other names lose their outer blanks.
  EXPECT_EQ(annotation_display_name("Turn 3", {3, ""}), std::nullopt);
  EXPECT_EQ(annotation_display_name(" Hairpin ", {3, ""}), "Hairpin");
  EXPECT_EQ(annotation_display_name("  ", {3, ""}), std::nullopt);

  const auto line = line_string(straight_line(10));
  // No marker members on the corners: only the override places one.
  const auto doc = parse(R"({"features": [
      {"type": "turn", "ref": 5, "apexP": "x"},
      {"type": "turn", "ref": 5, "suffix": "a"},
      {"type": "straight", "name": " Back straight ", "startP": 2, "exitP": 4},
      {"type": "straight", "name": "   ", "startP": 2, "exitP": 4},
      {"type": "straight", "startP": 2, "exitP": 4},
      7]})");
  // The decimal 5.1 stands for turn 5A, so the override names and places the second feature. Turn
  // 5 has no usable place, two straights have no name, and the last entry is not an object; none
  // of these gives a label.
  const auto labels = build_annotation_features(line, doc, {{"Esses", 5.1, 0.75}});
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].label_text, "T5A");
  EXPECT_EQ(labels[0].display_name, "Esses");
  EXPECT_EQ(labels[0].feature_index, 1u);
  // 0.75 of a line that ends at longitude 0.010 is 0.0075.
  EXPECT_NEAR(labels[0].lat_lon[1], 0.0075, 1e-12);  // longitude second
  EXPECT_EQ(labels[1].label_text, "Back straight");
  EXPECT_EQ(labels[1].kind, AnnotationLabelKind::Straight);
  EXPECT_NEAR(labels[1].fraction, 0.3, 1e-12);

  // Resolved documents place every corner, numbering the unnumbered ones.
  const auto resolved = parse(R"({"features": [
      {"type": "turn", "name": "Hairpin", "startP": 6, "exitP": 8},
      {"type": "turn", "name": "Turn 2", "startP": 1, "exitP": 3}]})");
  const auto placed = build_annotation_features(line, resolved, {});
  ASSERT_EQ(placed.size(), 2u);
  // Labels follow the document, not the lap: Hairpin at 0.7 is listed before Turn 2 at 0.2.
  // Hairpin gets number 1 because 2 is already taken.
  EXPECT_EQ(placed[0].label_text, "T1");
  EXPECT_EQ(placed[0].display_name, "Hairpin");
  EXPECT_NEAR(placed[0].fraction, 0.7, 1e-12);
  EXPECT_EQ(placed[1].label_text, "T2");
  EXPECT_EQ(placed[1].display_name, std::nullopt);
  EXPECT_EQ(annotation_turn_labels(line, resolved),
            (std::vector<std::optional<std::string>>{"T1", "T2"}));

  // Coordinates out of range: nothing is placed.
  const auto wild = line_string({{190.0, 0.0}, {191.0, 0.0}});
  // Longitudes of 190 and more are no places on a map, so even a document that resolves gives no
  // labels.
  EXPECT_TRUE(build_annotation_features(wild, resolved, {}).empty());
}

TEST(AnnotationLabels, TurnLabelsFallBackToEachFeature) {
  const auto line = line_string(straight_line(10));
  // Duplicate 5s refuse the document; each corner then keeps its own label.
  const auto doc = parse(R"({"features": [
      {"type": "turn", "ref": 5, "startP": 1, "exitP": 2},
      {"type": "straight", "name": "S"},
      {"type": "turn", "ref": 5, "startP": 3, "exitP": 4},
      {"type": "turn", "name": "Kink", "startP": 5, "exitP": 6}]})");
  // The list holds an entry for each feature, so its indexes match the document. The straight gets
  // an empty one, and so does Kink, because numbers are handed out only when the document
  // resolves.
  EXPECT_EQ(annotation_turn_labels(line, doc),
            (std::vector<std::optional<std::string>>{"T5", std::nullopt, "T5", std::nullopt}));
  const auto numbers_only = parse(R"({"features": [{"type": "turn", "ref": 4}]})");
  // Turns without positions get no label here, even with a valid ref.
  EXPECT_EQ(annotation_turn_labels(line, numbers_only),
            (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(annotation_turn_labels(line, parse("{}")).empty());
}

TEST(AnnotationTurnWindows, WideningAndWrapping) {
  const std::vector<AnnotationDistanceRow> rows = {
      {100.0, 110.0, 120.0},  // a 20 m window
      {200.0, 230.0, 260.0},  // a 60 m window
      {990.0, 0.0, 10.0},     // across the end of a 1000 m axis
      {std::nullopt, 5.0, 6.0},
  };
  // The three numbers after the decimal refer to the middle, start and end distances, counted
  // through the rows at three to a row: 4, 3 and 5 pick 230, 200 and 260.
  const auto w = annotation_turn_windows(
      {{"a", 1.0, 1, 0, 2}, {"b", 2.0, 4, 3, 5}, {"c", 3.0, 7, 6, 8}}, rows, 1000.0, false);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->size(), 3u);
  // The 20 m window grows by 20 m at each end and reaches 60 m, the length the second window
  // already has, which is why that one is not widened.
  EXPECT_DOUBLE_EQ((*w)[0].widening_m, 20.0);
  EXPECT_DOUBLE_EQ((*w)[0].start_m, 80.0);
  EXPECT_DOUBLE_EQ((*w)[0].end_m, 140.0);
  EXPECT_DOUBLE_EQ((*w)[0].middle_m, 110.0);
  EXPECT_EQ((*w)[0].label, "a");
  EXPECT_DOUBLE_EQ((*w)[1].widening_m, 0.0);
  EXPECT_DOUBLE_EQ((*w)[2].widening_m, 20.0);
  // 990 to 10 is 20 m across the end of the axis. Widened by 20 m each way it runs from 970 to
  // 1030, which wraps to 30.
  EXPECT_DOUBLE_EQ((*w)[2].start_m, 970.0);
  EXPECT_DOUBLE_EQ((*w)[2].end_m, 30.0);
  // Reversed: the ends swap.
  const auto r = annotation_turn_windows({{"b", 0.0, 4, 3, 5}}, rows, 1000.0, true);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ((*r)[0].start_m, 260.0);
  EXPECT_DOUBLE_EQ((*r)[0].end_m, 200.0 + 0.0);
  // Absent distances and rows beyond the table give nothing.
  EXPECT_FALSE(annotation_turn_windows({{"d", 0.0, 10, 9, 11}}, rows, 1000.0, false));
  // 1e300 fits no integer type, so the reference has to be checked against the table before it can
  // become an index.
  EXPECT_FALSE(annotation_turn_windows({{"e", 0.0, 1e300, 0, 2}}, rows, 1000.0, false));
  // A negative reference counts as row 0, distance 0.
  EXPECT_TRUE(annotation_turn_windows({{"f", 0.0, -5, 0, 2}}, rows, 1000.0, false));
}

}  // namespace
}  // namespace telemetry
