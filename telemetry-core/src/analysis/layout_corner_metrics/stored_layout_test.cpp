/*
 * Checks how a stored layout document becomes a resolved layout, from reading single annotation
 * features up to the turn bounds a whole request returns. The tests build GeoJSON text in which
 * one metre east is a fixed number of degrees, so an expected position is simply metres divided by
 * line length. Most of them pass that text through one helper that parses and derives it and hands
 * back the layout with its document. The last test, and the one on oversized centrelines, go
 * through the JSON entry point instead, so they also cover how refusals and precedence reach the
 * caller. The tests share no state.
 */
#include "analysis/layout_corner_metrics/stored_layout.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

#include "analysis/layout_corner_metrics/annotation_features.h"
#include "telemetry/analysis/layout_corner_metrics/turn_bounds.h"
#include "telemetry/json/json.h"

namespace telemetry::layout_metrics {
namespace {

// A parse failure is reported with the text itself, and a default value is returned so that the
// calling test carries on without dereferencing an empty result.
json::Value parse_layout_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value{};
}

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// coordinates put into the JSON lose nothing. That text fits well within 40 characters, which is
// why the error code is not looked at.
std::string num(double x) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// Degrees of longitude per metre on the equator in the layouts' flat frame.
constexpr double kLon = 1.0 / kMetresPerDegree;

// An open line due east along the equator, `metres` long, a point every
// `step` metres, as GeoJSON coordinates.
std::string east_coordinates(double metres, double step = 100.0) {
  std::string out = "[";
  // The tolerance keeps the end point when adding up a fractional step lands just past `metres`.
  // With 1000 and 100 the loop gives 11 points, which are ten segments.
  for (double m = 0.0; m <= metres + 1e-9; m += step) {
    // The opening bracket is already one character, so a longer text means that a point precedes
    // this one and a comma is due.
    if (out.size() > 1) out += ",";
    out += "[" + num(m * kLon) + ",0]";
  }
  return out + "]";
}

std::string line_string(double metres, double step = 100.0) {
  return R"({"type":"LineString","coordinates":)" + east_coordinates(metres, step) + "}";
}

// Two outcomes are told apart: a refusal, which carries an error text, and success without a
// layout. Both fail the test here, and the empty layout returned then lets the later checks run.
// Tests that expect either outcome call the underlying functions directly.
DerivedLayout derive(const std::string& stored) {
  const auto r = derive_stored_layout(parse_layout_json(stored));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  EXPECT_TRUE(r && r->has_value()) << stored;
  return r && *r ? **r : DerivedLayout{};
}

std::vector<std::string> labels(const ResolvedLayout& l) {
  std::vector<std::string> out;
  for (const LayoutTurn& t : l.turns) out.push_back(t.label);
  return out;
}

TEST(AnnotationFeatures, KindsNamesAndKeys) {
  // The kind is trimmed and lower-cased. As the next checks show, a type inside the properties
  // goes before the feature's own, and a null kind reads as empty text.
  EXPECT_EQ(feature_kind_text(parse_layout_json(R"({"properties": {"featureType": " Turn "}})")),
            "turn");
  EXPECT_EQ(feature_kind_text(parse_layout_json(R"({"type": "Feature"})")), "feature");
  EXPECT_EQ(feature_kind_text(
                parse_layout_json(R"({"type": "Feature", "properties": {"type": "turn-marker"}})")),
            "turn-marker");
  EXPECT_EQ(feature_kind_text(parse_layout_json(R"({"properties": {"featureType": null}})")), "");

  const auto numbered = parse_layout_json(R"({"properties": {"turnNumber": 4}})");
  EXPECT_EQ(feature_display_name(numbered, 0), "4");
  // The key's prefix says what identifies the feature: its number when it has one, else its label.
  // Labels are trimmed and lower-cased, so "Hairpin " and "hairpin" meet under one key.
  EXPECT_EQ(feature_lookup_key(numbered, 0), "ref:4");
  const auto hairpin = parse_layout_json(R"({"properties": {"label": "Hairpin "}})");
  EXPECT_EQ(feature_lookup_key(hairpin, 0), "label:hairpin");
  const auto bare = parse_layout_json(R"({"type": "Feature"})");
  // A feature with neither number nor label is named after its zero-based index plus one, so index
  // 2 gives T3.
  EXPECT_EQ(feature_display_name(bare, 2), "T3");
  EXPECT_EQ(feature_lookup_key(bare, 2), "label:t3");
}

TEST(AnnotationFeatures, PointsAndCornerObjects) {
  const auto line = parse_layout_json(
      R"({"geometry": {"type": "LineString", "coordinates": [[0,0],[1,1],"x",[2,2],[3,3]]}})");
  // The unreadable "x" is dropped before the middle is taken: four points remain and index 4 / 2 =
  // 2 is [2,2]. Counted over the raw list of five, index 2 would be "x" itself.
  EXPECT_EQ(feature_point(line), (CoordinatePair{2, 2}));
  EXPECT_EQ(feature_line_coordinates(line).size(), 4u);
  const auto point =
      parse_layout_json(R"({"geometry": {"type": "Point", "coordinates": ["8.5", "47.25"]}})");
  EXPECT_EQ(feature_point(point), (CoordinatePair{8.5, 47.25}));

  // The kind "finish" alone does not mark a start/finish, even with a readable point.
  EXPECT_FALSE(start_finish_point(parse_layout_json(
      R"({"type": "finish", "geometry": {"type": "Point", "coordinates": [1, 2]}})")));
  // For a line the point is halfway between its two ends, (0 + 2) / 2 and (0 + 4) / 2, and the
  // middle vertex [5,5] plays no part. This differs from the middle vertex that feature_point
  // takes.
  EXPECT_EQ(start_finish_point(parse_layout_json(
                R"({"properties": {"featureType": "start_finish"},
                    "geometry": {"type": "LineString", "coordinates": [[0, 0], [5, 5], [2, 4]]}})")),
            (CoordinatePair{1, 2}));

  // A turn named by its number takes the point of its marker.
  const auto marker =
      parse_layout_json(R"({"properties": {"featureType": "turn-marker", "ref": " 3 "},
                               "geometry": {"type": "Point", "coordinates": [7, 8]}})");
  const auto turn =
      parse_layout_json(R"({"properties": {"featureType": "turn", "ref": 3, "extra": true},
                             "geometry": {"type": "LineString", "coordinates": [[1, 1], [2, 2], [3, 3]]}})");
  // The text " 3 " and the number 3 must give the same key, or the turn would miss its marker. The
  // lookup holds a pointer, so the marker has to outlive it.
  FeatureLookup lookup{{feature_lookup_key(marker, 0), &marker}};
  // The coordinate comes from the marker, not from the line's middle vertex [2,2], while start and
  // end still come from the line. Unknown properties such as "extra" are kept. The comparison is
  // on text, so member order and the ".0" of whole coordinates count too.
  EXPECT_EQ(
      json::to_json_text(annotation_feature_properties(turn, 0, lookup)),
      R"({"coordinate":[7.0,8.0],"endCoordinate":[3.0,3.0],"extra":true,"featureType":"turn",)"
      R"("name":"3","ref":3,"startCoordinate":[1.0,1.0]})");
  // A feature with nothing in it still carries the three coordinate members, as null, and gets no
  // name.
  EXPECT_EQ(json::to_json_text(annotation_feature_properties(parse_layout_json("{}"), 0, {})),
            R"({"coordinate":null,"endCoordinate":null,"startCoordinate":null})");
}

TEST(StoredLayout, CentrelineForms) {
  // The first LineString of a collection; Points before it are passed over.
  const auto fc = derive(R"({"centerlineGeoJson": {"type": "FeatureCollection", "features": [
      {"geometry": {"type": "Point", "coordinates": [5, 5]}},
      {"geometry": {"type": "LineString", "coordinates": )" +
                         east_coordinates(300) + "}}]}}");
  EXPECT_NEAR(fc.layout.length_meters, 300.0, 1e-6);
  EXPECT_EQ(fc.layout.centerline.front().lon, 0.0);

  // Lenient items: a number text reads as its number, null as 0; an item
  // without a second number is dropped.
  const auto lenient = derive(R"({"centerlineGeoJson": {"type": "LineString", "coordinates":
      [[0, 0], ["0.0001", 0], [null, 0.0001], [8.0]]}})");
  const double leg = 0.0001 * kMetresPerDegree;
  // Three points survive: (0, 0), one leg east and one leg north. The length is the first leg, the
  // diagonal between the last two, and the closing gap of one leg, about 11 m and so short enough
  // to be added.
  EXPECT_NEAR(lenient.layout.length_meters, leg + std::hypot(leg, leg) + leg, 1e-6);

  // None of these holds a line of at least two points. Each must give success without a layout,
  // not an error, since a document without a centreline is an ordinary case.
  for (const char* none :
       {R"({})", R"({"centerlineGeoJson": {"type": "LineString", "coordinates": [[0, 0]]}})",
        R"({"centerlineGeoJson": {"type": "Point", "coordinates": [0, 0]}})",
        R"({"centerlineGeoJson": {"type": "Feature", "geometry": null}})"}) {
    const auto r = derive_stored_layout(parse_layout_json(none));
    ASSERT_TRUE(r.has_value()) << none;
    EXPECT_FALSE(r->has_value()) << none;
  }
}

TEST(StoredLayout, ClosingGapDecidesTheLength) {
  // Three points 100 m apart along the equator and one back towards the
  // start: the closing gap is added when it is at most 50 m.
  for (const double gap : {49.0, 51.0}) {
    // The corners are (0, 0), (100, 0), (100, gap) and (0, gap) in metres, so the way back to the
    // start is exactly `gap`.
    const std::string coords = "[[0,0],[" + num(100 * kLon) + ",0],[" + num(100 * kLon) + "," +
                               num(gap * kLon) + "],[0," + num(gap * kLon) + "]]";
    const auto d =
        derive(R"({"centerlineGeoJson": {"type": "LineString", "coordinates": )" + coords + "}}");
    const double sum = 100.0 + gap + 100.0;
    // With 49 m the length is 249 + 49 = 298 m; with 51 m the line stays open at 251 m.
    EXPECT_NEAR(d.layout.length_meters, gap <= 50.0 ? sum + gap : sum, 1e-6) << gap;
  }
  // Two points lie only about 11 m apart, yet the gap is not added: it would count the single
  // segment twice.
  const auto two =
      derive(R"({"centerlineGeoJson": {"type": "LineString", "coordinates": [[0,0],[0,0.0001]]}})");
  EXPECT_NEAR(two.layout.length_meters, 0.0001 * kMetresPerDegree, 1e-9);
}

TEST(StoredLayout, DensifiesLongSegments) {
  // Segments of 10, 6 and 3 m: 3, 1 and no inserted points.
  const std::vector<LayoutCenterlinePoint> open = {
      {0, 0, 0}, {0, 10 * kLon, 10}, {0, 16 * kLon, 16}, {0, 19 * kLon, 19}};
  // The second argument is the total length. It equals the last point's distance here, which makes
  // the line open; a greater total leaves a closing segment, as for the ring below.
  const auto dense = densify_centerline(open, 19.0);
  ASSERT_TRUE(dense);
  std::vector<double> d;
  for (const auto& p : *dense) d.push_back(p.d);
  // Pieces are at most 3 m long: 10 m needs four of 2.5 m, 6 m two of 3 m, and 3 m stays whole.
  // Distances are spread evenly within a segment.
  EXPECT_EQ(d, (std::vector<double>{0, 2.5, 5, 7.5, 10, 13, 16, 19}));
  // On a straight line the curve stays on it, in order.
  for (std::size_t i = 1; i < dense->size(); ++i) {
    EXPECT_EQ((*dense)[i].lat, 0.0);
    EXPECT_GT((*dense)[i].lon, (*dense)[i - 1].lon);
  }
  // Only the distances are even. The curve through unequally spaced neighbours puts the point with
  // d = 5 about 5.16 m east, so the position is not a linear blend of the segment's ends.
  EXPECT_NEAR((*dense)[2].lon, 5.16 * kLon, 0.01 * kLon);
  // Closed: the closing segment is densified too and the first point is not repeated.
  const std::vector<LayoutCenterlinePoint> ring = {{0, 0, 0}, {0, 6 * kLon, 6}};
  const auto closed = densify_centerline(ring, 12.0);
  ASSERT_TRUE(closed);
  // The total of 12 m leaves 6 m from the last point back to the first. Both segments are halved,
  // giving 0, 3, 6 and 9.
  EXPECT_EQ(closed->size(), 4u);
  EXPECT_EQ(closed->back().d, 9.0);
  // Across ±180 (the seam): the points put between 179.99995 and
  // -179.99995 lie within ±180, on the short way round, in order.
  const std::vector<LayoutCenterlinePoint> seam = {{0, 180.0 - 5 * kLon, 0},
                                                   {0, -180.0 + 5 * kLon, 10}};
  const auto across = densify_centerline(seam, 10.0);
  ASSERT_TRUE(across);
  ASSERT_EQ(across->size(), 5u);
  EXPECT_NEAR((*across)[1].lon, 180.0 - 2.5 * kLon, 0.01 * kLon);
  // The midpoint falls on the seam itself, where rounding may give either sign, so only its
  // absolute value is compared.
  EXPECT_NEAR(std::fabs((*across)[2].lon), 180.0, 0.01 * kLon);
  EXPECT_LE(std::fabs((*across)[2].lon), 180.0);
  EXPECT_NEAR((*across)[3].lon, -180.0 + 2.5 * kLon, 0.01 * kLon);
  // A chord of a million kilometres would need 3e8 points: refused.
  const std::vector<LayoutCenterlinePoint> huge = {{0, 0, 0}, {0, 1, 1e9}};
  EXPECT_FALSE(densify_centerline(huge, 1e9));
}

TEST(StoredLayout, HugeCentrelineIsRefusedByTheEntry) {
  // Eighty degrees of latitude in pieces of 3 m would take millions of points. There are no laps
  // in the request, so the refusal comes from deriving the layout alone.
  const auto out = layout_turn_bounds_json(
      R"({"laps": [], "storedLayout": {"centerlineGeoJson": {"type": "LineString", "coordinates": [[0, 0], [0, 80]]}}})");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), kTooManyPointsText);
  // About 600 km: refused; about 130 km along the equator: kept.
  const auto far = layout_turn_bounds_json(
      R"({"laps": [], "storedLayout": {"centerlineGeoJson": {"type": "LineString", "coordinates": [[5, 0], [0.005, 0], [0.005, 0.004]]}}})");
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error(), kTooManyPointsText);
  // About 130 km needs some 44,000 pieces of 3 m, against roughly 185,000 for the refused line
  // above, so the point bound lies between the two.
  const auto long_line = layout_turn_bounds_json(
      R"({"laps": [], "storedLayout": {"centerlineGeoJson": {"type": "LineString", "coordinates": [[1.2, 0], [0.005, 0], [0.005, 0.004]]}}})");
  ASSERT_TRUE(long_line.has_value()) << long_line.error();
}

TEST(StoredLayout, StoredCornersBecomeTurns) {
  const auto d = derive(R"({"centerlineGeoJson": )" + line_string(1000) + R"(,
      "trackSegments": {"corners": [
        {"position": 0.5, "ref": 4},
        {"position": -0.3, "ref": 4.25},
        {"position": 1.7, "label": "12"},
        {"coordinate": {"lon": 99}, "lon": )" +
                        num(250 * kLon) + R"(, "lat": 0, "label": "Hairpin", "name": " Hairpin "},
        {"label": "skipped, no position"},
        {"position": 0.305},
        {"position": 0.31, "name": "t7a exit"},
        {"position": 0.6, "startCoordinate": [)" +
                        num(580 * kLon) + R"(, 0], "endPosition": 0.65}
      ]}})");
  // Turns come out sorted by position, not in input order. The corners without label or reference
  // are called T3 and T5, which are their places in the final list, after the corner at 0.31 has
  // gone.
  EXPECT_EQ(labels(d.layout),
            (std::vector<std::string>{"T4C", "Hairpin", "T3", "T4", "T5", "T12"}));
  const ResolvedLayout& l = d.layout;
  ASSERT_EQ(l.turns.size(), 6u);
  // The position -0.3 is clamped to 0, as 1.7 is clamped to 1 for the last turn.
  EXPECT_EQ(l.turns[0].position, 0.0);
  // The "coordinate" object has no latitude, so it is passed over for the corner's own lon and
  // lat: 250 m of 1000 m.
  EXPECT_NEAR(l.turns[1].position, 0.25, 1e-9);
  EXPECT_FALSE(l.turns[1].name);  // equal to the label
  EXPECT_EQ(l.turns[1].provenance, TurnProvenance::Marker);
  EXPECT_EQ(l.turns[5].position, 1.0);
  // 0.305 (auto-named, index 5) kept; 0.31 dropped next to it.
  EXPECT_NEAR(l.turns[2].position, 0.305, 1e-12);
  // The two ends of a span may be given in different forms: the start is a coordinate projected
  // onto the line, the end a position, 0.65 of 1000 m.
  EXPECT_NEAR(l.turns[4].start_position, 0.58, 1e-9);
  EXPECT_NEAR(l.turns[4].end_distance, 650.0, 1e-6);
  EXPECT_EQ(l.turns[4].provenance, TurnProvenance::Span);
  // The document counts the turns and names the strongest provenance.
  EXPECT_EQ(*d.document.find("turnCount"), json::Value(std::uint64_t{6}));
  EXPECT_EQ(*d.document.find("turnProvenance"), json::Value("marker"));
}

TEST(StoredLayout, TurnFeaturesWithMarkers) {
  const auto d = derive(R"({"centerlineGeoJson": )" + line_string(1000) + R"(,
      "trackSegments": [
        {"properties": {"featureType": "turn-marker", "ref": 2},
         "geometry": {"type": "Point", "coordinates": [)" +
                        num(700 * kLon) + R"(, 0]}},
        {"properties": {"featureType": "turn", "ref": 2},
         "geometry": {"type": "LineString", "coordinates": [[)" +
                        num(650 * kLon) + R"(, 0], [)" + num(750 * kLon) + R"(, 0]]}},
        {"properties": {"featureType": "start-finish"},
         "geometry": {"type": "Point", "coordinates": [)" +
                        num(100 * kLon) + R"(, 0.0001]}}
      ]})");
  // Three features give one turn: the marker only lends its point to the turn with the same
  // reference, and the start/finish is kept apart.
  ASSERT_EQ(d.layout.turns.size(), 1u);
  EXPECT_EQ(d.layout.turns[0].label, "T2");
  // The turn's line has no vertex at 700 m, so this position can only come from the marker.
  EXPECT_NEAR(d.layout.turns[0].position, 0.7, 1e-9);
  EXPECT_NEAR(d.layout.turns[0].start_position, 0.65, 1e-9);
  EXPECT_NEAR(d.layout.turns[0].end_position, 0.75, 1e-9);
  // The start/finish 11 m off the line projects onto it.
  ASSERT_TRUE(d.layout.start_finish_position);
  EXPECT_NEAR(*d.layout.start_finish_position, 0.1, 1e-9);
}

TEST(StoredLayout, StartFinishSources) {
  const std::string line = line_string(1000);
  // `extra` is spliced into the document as further members; an empty `want` means that no
  // start/finish may be found.
  struct Case {
    std::string extra;
    std::optional<double> want;
  };
  // Positions are clamped to 0..1 and may be texts. The coaching annotations win over the track
  // segments unless they are null. A point counts only near the line: 10 m to the side is
  // projected onto it, 30 m is not.
  const Case cases[] = {
      {R"("trackSegments": {"startFinishPosition": 1.7})", 1.0},
      {R"("trackSegments": {"startFinishPosition": -0.2})", 0.0},
      {R"("trackSegments": {"startFinishPosition": "0.25"})", 0.25},
      {R"("coachingAnnotations": {"startFinishPosition": 0.4}, "trackSegments": {"startFinishPosition": 0.2})",
       0.4},
      {R"("coachingAnnotations": null, "trackSegments": {"startFinishPosition": 0.2})", 0.2},
      {R"("startFinishPoint": {"latitude": )" + num(10 * kLon) + R"(, "longitude": )" +
           num(300 * kLon) + "}",
       0.3},
      {R"("startFinishPoint": {"latitude": )" + num(30 * kLon) + R"(, "longitude": )" +
           num(300 * kLon) + "}",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The comma is written only when members follow, since a trailing one would make the JSON
    // invalid.
    const auto d =
        derive(R"({"centerlineGeoJson": )" + line + (c.extra.empty() ? "" : ",") + c.extra + "}");
    // Presence must match before the value is read, because the check below dereferences the
    // position.
    ASSERT_EQ(d.layout.start_finish_position.has_value(), c.want.has_value()) << c.extra;
    if (c.want) {
      EXPECT_NEAR(*d.layout.start_finish_position, *c.want, 1e-9) << c.extra;
    }
  }
}

TEST(StoredLayout, MarkerFeaturesSynthesiseTheDocument) {
  // Flat annotation features on the same line: line positions are segment
  // indices, ten segments of 100 m.
  const auto d = derive(R"({"id": 7, "name": "Ring", "centerlineKind": "racingLine",
      "centerlineGeoJson": )" +
                        line_string(1000) + R"(,
      "trackSegments": {"features": [
        {"type": "start-finish", "pos": 1},
        {"type": "turn", "ref": 5, "startP": 2, "exitP": 4},
        {"type": "turn", "ref": 5, "suffix": "b", "startP": 5, "exitP": 6, "name": "Esses"},
        {"type": "turn", "startP": 7, "exitP": 9}]}})");
  // The suffix joins the reference in the label, and the turn without a reference becomes T1
  // although it stands third.
  EXPECT_EQ(labels(d.layout), (std::vector<std::string>{"T5", "T5B", "T1"}));
  ASSERT_TRUE(d.layout.start_finish_position);
  EXPECT_NEAR(*d.layout.start_finish_position, 0.1, 1e-9);
  EXPECT_EQ(d.layout.turns[1].name, "Esses");
  // The suffix letter is stored as tenths of the reference, so "b" turns 5 into 5.2.
  EXPECT_NEAR(*d.layout.turns[1].ref, 5.2, 1e-12);
  // The turn runs from index 2 to index 4, that is 200 m to 400 m, and its distance is halfway.
  EXPECT_NEAR(d.layout.turns[0].distance, 300.0, 0.5);
  EXPECT_EQ(d.layout.turns[0].provenance, TurnProvenance::Annotation);
  // Distinct whole references: 5 and 1.
  EXPECT_EQ(*d.document.find("turnCount"), json::Value(std::uint64_t{2}));
  EXPECT_EQ(*d.document.find("turnProvenance"), json::Value("annotation"));
  EXPECT_EQ(*d.document.find("centerlineKind"), json::Value("racingLine"));
  const json::Value* ref = d.document.find("referenceLayout");
  ASSERT_TRUE(ref);
  // The document has a single name, which serves as both track and layout name.
  EXPECT_EQ(*ref->find("trackName"), json::Value("Ring"));
  EXPECT_EQ(*ref->find("layoutName"), json::Value("Ring"));
  // The reference layout carries the densified centreline, not the eleven stored points.
  EXPECT_EQ(ref->find("centerline")->as_array().size(), d.layout.centerline.size());
  // 100 m segments split into 34 pieces each.
  EXPECT_EQ(d.layout.centerline.size(), 10u * 34u + 1u);
}

TEST(StoredLayout, TurnBoundsUseTheDerivedLayout) {
  const std::string stored = R"({"centerlineGeoJson": )" + line_string(1000) +
                             R"(, "trackSegments": {"startFinishPosition": 0,
                                 "corners": [{"position": 0.5, "startPosition": 0.45, "endPosition": 0.55, "ref": 3}]}})";
  // Without laps or given alignments the representative alignment keeps its defaults, so the
  // bounds are just positions times the representative length: 0.5 of 1000 m is 500 m.
  const auto out = layout_turn_bounds_json(
      R"({"laps": [], "representativeLengthMeters": 1000, "storedLayout": )" + stored + "}");
  ASSERT_TRUE(out) << out.error();
  // The parsed value is kept in a variable because the pointers taken from it below point into it.
  const auto v = parse_layout_json(*out);
  const json::Value* layout = v.find("layout");
  ASSERT_TRUE(layout && layout->is_object());
  EXPECT_EQ(*layout->find("turnProvenance"), json::Value("span"));
  const auto& turns = v.find("turns")->as_array();
  ASSERT_EQ(turns.size(), 1u);
  const json::Value* rep = turns[0].find("representative");
  EXPECT_NEAR(rep->find("apexDistance")->as_number().as_f64(), 500.0, 1e-6);
  EXPECT_NEAR(rep->find("startDistance")->as_number().as_f64(), 450.0, 1e-6);
  EXPECT_EQ(*turns[0].find("label"), json::Value("T3"));

  // A resolved layout, even an unreadable one, wins over the stored one.
  const auto both = layout_turn_bounds_json(
      R"({"laps": [], "representativeLengthMeters": 1000, "resolvedLayout": {}, "storedLayout": )" +
      stored + "}");
  ASSERT_TRUE(both);
  const auto bv = parse_layout_json(*both);
  // Only a stored layout yields a derived document, so null shows that it was never consulted.
  EXPECT_TRUE(bv.find("layout")->is_null());
  EXPECT_TRUE(bv.find("turns")->as_array().empty());
}

}  // namespace
}  // namespace telemetry::layout_metrics
