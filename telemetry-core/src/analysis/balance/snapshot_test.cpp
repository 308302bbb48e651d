/*
 * Checks the balance snapshot at three depths: decoding the request text, the helpers that turn
 * laps and layouts into inputs for ranking and matching, and the layout model built from them.
 * Some tests send request JSON through balance_snapshot_json and see errors and output text as a
 * host would; others build records directly and call a single stage. Much of the expected JSON is
 * compared as exact text, so member order, null against an empty list, and 7 against 7.0 all
 * count. Several tests change their request between checks, so the order of statements inside them
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/balance/snapshot_model.h"
#include "telemetry/analysis/balance/snapshot_records_json.h"
#include "math/constants.h"
#include "telemetry/balance.h"
#include "telemetry/json/json.h"
#include "util/text.h"

namespace telemetry {
namespace {

// A parse failure is recorded without ending the test, and the caller goes on with a default
// value.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// std::to_string writes six decimals, so coordinates are rounded to a millionth of a degree, about
// 0.1 m of latitude. That is fine enough for the circles drawn here.
std::string num(double x) {
  std::string s = std::to_string(x);
  return s;
}

// A lap of `n` + 1 points, `step_ms` apart and 5 m apart, round a circle of
// 500 m at (47, 8), with a speed that fits the steps.
std::string lap_json(const std::string& number, double step_ms, const std::string& extra = "",
                     int n = 100) {
  // The number goes in as raw JSON text, which lets callers write 3.5 or 70000. The lap time is
  // step_ms * n, so a 100 ms step gives 10000 ms, and the speed is 5 m per 0.1 s = 50 m/s, written
  // as about 111.8 mph. Extra text must start with its own comma, because it is placed straight
  // after lapTimeMs.
  std::string pts;
  const double length = 5.0 * n;
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * M_PI * (5.0 * i) / length;
    pts += cat(i ? "," : "", R"({"t":)", num(step_ms * i), R"(,"d":)", num(5.0 * i), R"(,"lat":)",
               num(47 + 0.0007 * std::sin(a)), R"(,"lon":)", num(8 + 0.001 * std::cos(a)),
               R"(,"speed":)", num(5.0 / (step_ms / 1000.0) * 2.2369362920544), "}");
  }
  return R"({"lapNumber":)" + number + R"(,"lapTimeMs":)" + num(step_ms * n) + extra +
         R"(,"points":[)" + pts + "]}";
}

// Returns an empty text when the snapshot fails, after recording the error message. The failure
// does not stop the calling test.
std::string run_ok(const std::string& request) {
  const auto out = balance_snapshot_json(request);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : "";
}

TEST(BalanceSnapshotRecords, DecodingRules) {
  auto empty = deserialize_balance_snapshot_request(R"({"laps": []})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, BalanceSnapshotRequest{});
  // A record may also come as an array of its members in schema order. Here the inner [] is laps
  // and the eight members left out take their defaults; a bare [] fails below because laps is
  // required.
  EXPECT_EQ(*deserialize_balance_snapshot_request("[[]]"), BalanceSnapshotRequest{});
  // Null is accepted for steps because the member is optional. The trackLayouts case below fails
  // on null: its default covers only an absent member, and a plain list has no null state.
  EXPECT_TRUE(deserialize_balance_snapshot_request(R"({"laps": [], "steps": null})"));

  struct Failure {
    const char* text;
    const char* message;
  } failures[] = {
      {"{}", "missing field `laps`"},
      {"[]", "invalid length 0, expected struct BalanceSnapshotRequest with 9 elements"},
      {R"({"laps": [], "trackLayouts": null})", "invalid type: null, expected a sequence"},
      {R"({"laps": [], "laps": []})", "duplicate field `laps`"},
      {R"({"laps": [{"isValid": 1}]})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const Failure& f : failures) {
    // The search with rfind from position 0 is a starts-with test, so the decoder may add text,
    // such as a position, after the expected message.
    const auto out = balance_snapshot_json(f.text);
    ASSERT_FALSE(out) << f.text;
    EXPECT_EQ(out.error().rfind(std::string("Invalid balance snapshot request: ") + f.message, 0),
              0u)
        << out.error();
  }

  // An unknown member is ignored, not refused, and a point that gives only t leaves its other four
  // members empty.
  auto extra =
      deserialize_balance_snapshot_request(R"({"laps": [{"points": [{"t": 0}]}], "extra": 1})");
  ASSERT_TRUE(extra);
  ASSERT_EQ(extra->laps.size(), 1u);
  EXPECT_EQ(extra->laps[0].points, std::vector<SnapshotPoint>{SnapshotPoint{.t = 0.0}});

  auto overrides = deserialize_balance_snapshot_request(
      R"({"laps": [], "cornerTypeOverridesByRef": {"5": 1, "6": 2, "5": 3}})");
  ASSERT_TRUE(overrides);
  // A repeated key is allowed in this map, while a repeated record member such as laps is an
  // error. Key 5 is given as 1 and later as 3, so it stays first and holds 3.
  const auto& by_ref = *overrides->corner_type_overrides_by_ref;
  ASSERT_EQ(by_ref.size(), 2u);
  EXPECT_EQ(by_ref[0].key, "5");
  EXPECT_EQ(by_ref[0].value, json::Value(3));
  EXPECT_EQ(by_ref[1].key, "6");

  // This tests whether the optional holds anything: null decodes to empty, which counts as a valid
  // lap. The next line compares the value held, so an explicit false stays distinct from null.
  EXPECT_FALSE(deserialize_snapshot_lap(R"({"isValid": null})")->is_valid);
  EXPECT_EQ(deserialize_snapshot_lap(R"({"isValid": false})")->is_valid, false);
  // Speed is the fifth member in the schema, so moving a member there changes what positional
  // input means.
  EXPECT_EQ(deserialize_snapshot_point(R"([1, 2, 3, 4, 5])")->speed, 5.0);
}

TEST(BalanceSnapshot, StagesChosenBySteps) {
  // Without a steps member an empty lap list is an error, while the reference stage alone accepts
  // it and returns an empty ranking.
  const auto none = balance_snapshot_json(R"({"laps": []})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Cannot build analysis cockpit without laps");
  EXPECT_EQ(
      run_ok(R"({"laps": [], "steps": "reference"})"),
      R"({"order":[],"referenceLap":null,"referenceSelectedLaps":null,"match":null,"resolvedLayouts":[],"model":null})");
  // A step name is compared case-sensitively: "Model" runs only the layout resolution.
  const std::string two_points =
      R"({"laps": [{"points": [{"d": 0}, {"d": 1}]}], "steps": "Model"})";
  // A null order means that the ranking did not run; the empty list in the check above means that
  // it ran and found no lap to rank.
  EXPECT_EQ(
      run_ok(two_points),
      R"({"order":null,"referenceLap":null,"referenceSelectedLaps":null,"match":null,"resolvedLayouts":[],"model":null})");
  // The model stage copies the request's match.
  const json::Value model = parse(run_ok(
      R"({"laps": [{"points": [{"d": 0}, {"d": 1}]}], "steps": "model", "layoutMatch": {"fits": [], "best_fit": "x"}})"));
  // The request gives fits before best_fit and the output has them the other way round: the match
  // is decoded into a record and written in the record's own order.
  EXPECT_EQ(json::to_json_text(*model.find("match")), R"({"best_fit":"x","fits":[]})");
  EXPECT_TRUE(model.find("order")->is_null());
  EXPECT_TRUE(model.find("model")->is_object());
}

TEST(BalanceSnapshot, ReferenceRankingAndSelectedLaps) {
  // Lap 7 is the fastest; 4 is slower; laps 3.5, 70000 and one without a time
  // are not ranked.
  const std::string laps = lap_json("4", 110) + "," + lap_json("7", 100) + "," +
                           lap_json("3.5", 90) + "," + lap_json("70000", 90) + "," +
                           R"({"lapNumber": 2, "points": []})";
  // The laps take 11000 ms (lap 4), 10000 ms (lap 7) and 9000 ms (laps 3.5 and 70000). The last
  // two would lead the ranking if their numbers were accepted; 3.5 is not whole and 70000 is
  // beyond 16 bits.
  const auto request = [&](const std::string& more) {
    return parse(run_ok(R"({"steps": "reference", "laps": [)" + laps + "]" + more + "}"));
  };
  const json::Value plain = request("");
  EXPECT_EQ(json::to_json_text(*plain.find("order")), "[7,4]");
  // Without a refLapSource of "default" the ranking is still given, but no reference lap is picked
  // from it.
  EXPECT_TRUE(plain.find("referenceLap")->is_null());

  // The automatic reference lap, 7, is put in front of the host's selection and null entries keep
  // their place. The result is null when there is nothing to change, as 7 is already selected, or
  // when no selection was sent. The last case holds twelve laps and is cut to ten in all: 7 and
  // the first nine of the selection.
  struct Case {
    const char* selected;
    const char* expected;
  } cases[] = {
      {"[3, null, 5]", "[7.0,3.0,null,5.0]"},
      {"[3, 7]", "null"},
      {"[]", "[7.0]"},
      {"null", "null"},
      {"[1,2,3,4,5,6,8,9,10,11,12,13]", "[7.0,1.0,2.0,3.0,4.0,5.0,6.0,8.0,9.0,10.0]"},
  };
  for (const Case& c : cases) {
    const json::Value v =
        request(R"(, "refLapSource": "default", "selectedLaps": )" + std::string(c.selected));
    EXPECT_EQ(json::to_json_text(*v.find("referenceLap")), "7");
    EXPECT_EQ(json::to_json_text(*v.find("referenceSelectedLaps")), c.expected) << c.selected;
  }
  // "default" is the only source text with a meaning.
  EXPECT_TRUE(request(R"(, "refLapSource": "Default")").find("referenceLap")->is_null());

  // A point time beyond the 64-bit range leaves the ranking out.
  const json::Value broken =
      parse(run_ok(R"({"steps": "reference", "laps": [)" + lap_json("7", 100) +
                   R"(, {"lapNumber": 8, "lapTimeMs": 1, "points": [{"t": 1e19}]}]})"));
  // The result is null and not [7]: one lap whose times cannot be converted drops the whole
  // ranking, even though lap 7 could be ranked by itself.
  EXPECT_TRUE(broken.find("order")->is_null());
}

TEST(BalanceSnapshot, LapTelemetryConversion) {
  SnapshotLap lap;
  lap.lap_number = 70000.7;
  lap.lap_time_ms = 1000.5;
  lap.points = {SnapshotPoint{.t = std::nullopt, .d = std::nullopt, .speed = kNaN},
                SnapshotPoint{.t = 10.5, .d = 3.0, .speed = 20.0},
                SnapshotPoint{.t = -0.5, .d = std::nullopt}, SnapshotPoint{.t = 12.4, .d = 9.0}};
  const auto data = snapshot_lap_telemetry(lap);
  ASSERT_TRUE(data);
  // 70000.7 is above the 16-bit range and is held at its top instead of being refused.
  EXPECT_EQ(data->lap_number, 65535);
  EXPECT_EQ(data->lap_time_ms, 1001);
  // Halves round upwards, so 10.5 gives 11 and -0.5 gives 0, not -1. The missing first time takes
  // the value that follows it.
  EXPECT_EQ(data->t, (std::vector<std::int64_t>{11, 11, 0, 12}));
  // A gap at the start takes the next known distance, 3, and a later gap repeats the one before
  // it, also 3.
  EXPECT_EQ(data->d, (std::vector<double>{3, 3, 3, 9}));
  // Speeds are not filled from their neighbours: a missing or NaN speed becomes -1.
  EXPECT_EQ(data->speed, (std::vector<double>{-1, 20, -1, -1}));
  EXPECT_EQ(data->track_length, 9.0);
  // 9.3e18 ms is above the largest 64-bit integer, about 9.22e18, so the whole lap is refused,
  // unlike the lap number, which is clamped.
  lap.lap_time_ms = 9.3e18;
  EXPECT_FALSE(snapshot_lap_telemetry(lap));

  // The upper bound must exclude 2^63 itself, which a double can hold but a signed 64-bit integer
  // cannot; -2^63 fits and is accepted. This conversion cuts towards zero, so -1.9 gives -1, where
  // the lap times above are rounded.
  EXPECT_FALSE(convert_f64s_to_i64(std::vector<double>{9223372036854775808.0}));
  EXPECT_EQ(convert_f64s_to_i64(std::vector<double>{-9223372036854775808.0, -1.9}),
            (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), -1}));
}

TEST(BalanceSnapshot, MatchLapsAndTrackPoints) {
  std::vector<SnapshotLap> laps(4);
  const SnapshotPoint fix{.lat = 47.0, .lon = 8.0};
  for (SnapshotLap& lap : laps)
    lap.points = {fix, SnapshotPoint{.lat = 0.0, .lon = 0.0},
                  SnapshotPoint{.lat = 0.0, .lon = 8.0}};
  laps[0].lap_number = -3.7;
  laps[1].lap_number = 5e9;
  laps[2].lap_number = 12.9;
  laps[2].is_valid = false;
  laps[3].points.resize(1);  // one point: not a match lap
  const auto match = snapshot_match_laps(laps);
  ASSERT_TRUE(match);
  ASSERT_EQ(match->size(), 3u);
  // Lap numbers are cut to whole ones, 12.9 to 12. A negative number, or one too large for 32 bits
  // such as 5e9, becomes 0 and the lap stays in the list.
  EXPECT_EQ((*match)[0].lap_number, 0u);
  EXPECT_EQ((*match)[1].lap_number, 0u);
  EXPECT_EQ((*match)[2].lap_number, 12u);
  // An invalid lap is passed on with its flag cleared, not dropped; only the lap with a single
  // point is missing from the three.
  EXPECT_FALSE((*match)[2].valid);
  EXPECT_TRUE((*match)[0].valid);
  // The fix at (0, 0) is missing; one coordinate 0 counts.
  EXPECT_EQ((*match)[0].points, (std::vector<std::pair<double, double>>{{47.0, 8.0}, {0.0, 8.0}}));
  // A number beyond the 64-bit range is treated differently from 5e9: it fails the conversion of
  // the whole list.
  laps[1].lap_number = 9.3e18;
  EXPECT_FALSE(snapshot_match_laps(laps));
}

// The middle point has a text as its latitude, so a reader of the centreline has to skip it and
// keep the two around it.
std::string centerline(double last_d) {
  return R"([{"lat": 1, "lon": 2, "d": 0}, {"lat": "x", "lon": 3, "d": 10}, {"lat": 4, "lon": 5, "d": )" +
         num(last_d) + "}]";
}

TEST(BalanceSnapshot, LayoutCandidates) {
  const json::Value open =
      parse(R"({"id": "a", "referenceLayout": {"lengthMeters": 5000, "centerline": )" +
            centerline(4980) + "}}");
  const json::Value closed =
      parse(R"({"id": "b", "referenceLayout": {"lengthMeters": 4980, "centerline": )" +
            centerline(4980) + "}}");
  using Points = std::vector<std::pair<double, double>>;
  // The open line ends at 4980 m of a 5000 m lap, so its first point is repeated at the end to
  // close the loop. The other layout is 4980 m long, its line already reaches the full length, and
  // no point is added.
  EXPECT_EQ(layout_centerline_points(open), (Points{{1, 2}, {4, 5}, {1, 2}}));
  EXPECT_EQ(layout_centerline_points(closed), (Points{{1, 2}, {4, 5}}));
  EXPECT_TRUE(
      layout_centerline_points(parse(R"({"referenceLayout": {"centerline": {}}})")).empty());

  const std::vector<json::Value> layouts{open, closed, parse(R"({"id": 3})")};
  // The result points into the list that was passed in, as the comparison with the element's
  // address shows, so that list must outlive it.
  EXPECT_EQ(layouts_with_id(layouts, "b"), (std::vector<const json::Value*>{&layouts[1]}));
  EXPECT_TRUE(layouts_with_id(layouts, "c").empty());
  // No id selects no layout; it does not mean all of them.
  EXPECT_TRUE(layouts_with_id(layouts, std::nullopt).empty());

  // The first stored entry of an id decides whether it is the default.
  const std::vector<json::Value> stored{
      parse(R"({"id": "a"})"), parse(R"({"id": "a", "isDefault": true})"),
      parse(R"({"id": "b", "isDefault": 1})"), parse(R"({"isDefault": true})"),
      parse(R"({"id": 3.0, "isDefault": true})")};
  // The first stored "a" has no isDefault, so the later "a" that sets it is not consulted. For "b"
  // the flag is the number 1, which does not count as true.
  EXPECT_FALSE(layout_is_default(stored, open));
  EXPECT_FALSE(layout_is_default(stored, closed));
  // A layout without an id is matched with the stored entry that has none, and that entry is
  // marked as default.
  EXPECT_TRUE(layout_is_default(stored, parse("{}")));
  EXPECT_FALSE(layout_is_default(stored, layouts[2]));  // 3 and 3.0 are different JSON values
  EXPECT_TRUE(layout_is_default(stored, parse(R"({"id": 3.0})")));
  EXPECT_FALSE(layout_is_default({}, parse("{}")));
  const std::vector<const json::Value*> pointers{&layouts[0], &layouts[2]};
  const auto candidates = layout_candidates(pointers, stored);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].id, "a");
  // The numeric id 3 is not a text, so the candidate is kept with an empty id.
  EXPECT_EQ(candidates[1].id, "");
  EXPECT_EQ(candidates[0].is_default, false);
}

// The cases expect the longest lap that does not stand far above the others: 1300 is passed over
// beside 1000 to 1020, and 1400 beside 1000 and 1100. A very short lap does not pull the result
// down, and lengths that are negative or NaN leave 0.
TEST(BalanceSnapshotModel, TrackLengthAndFastestLap) {
  struct Case {
    std::vector<double> lengths;
    double expected;
  } cases[] = {{{1300, 1000, 1020, 1010}, 1020},
               {{100, 1000}, 1000},
               {{-5, kNaN}, 0},
               {{1000, 1100, 1400}, 1100}};
  for (const Case& c : cases) {
    std::vector<ModelLap> laps;
    for (double l : c.lengths) laps.push_back(ModelLap{.last_distance = l});
    EXPECT_EQ(representative_track_length(laps), c.expected);
  }
  // A lap without a time does not stop a later, faster lap from being chosen.
  std::vector<ModelLap> laps{ModelLap{.lap_time_ms = kNaN}, ModelLap{.lap_time_ms = 90},
                             ModelLap{.lap_time_ms = 95}, ModelLap{.lap_time_ms = 90}};
  std::vector<const ModelLap*> pool;
  for (const ModelLap& l : laps) pool.push_back(&l);
  // The result is an index into the pool. Laps 1 and 3 share the time 90 and the earlier one wins.
  EXPECT_EQ(fastest_model_lap(pool), 1u);
  std::vector<const ModelLap*> untimed{&laps[0], &laps[0]};
  // With no timed lap at all the first entry is chosen, so the caller still gets an index it can
  // use.
  EXPECT_EQ(fastest_model_lap(untimed), 0u);
}

TEST(BalanceSnapshotModel, PointsSortedByDistance) {
  SnapshotLap lap;
  const std::optional<double> distances[] = {30.0, 10.0, kNaN, 20.0, std::nullopt};
  for (const auto& d : distances) {
    // Each time is the point's position in the input, so the times read after sorting show where
    // every point came from.
    lap.points.push_back(SnapshotPoint{.t = static_cast<double>(lap.points.size()), .d = d});
  }
  // Points without a (usable) distance first, in their order; the rest by distance.
  const auto laps = model_laps(std::span<const SnapshotLap>(&lap, 1));
  ASSERT_EQ(laps.size(), 1u);
  std::vector<double> times;
  for (const SnapshotPoint& p : laps[0].points) times.push_back(*p.t);
  EXPECT_EQ(times, (std::vector<double>{2, 4, 1, 3, 0}));
  // The last point in the input has no distance; 30 comes from the end of the sorted order.
  EXPECT_EQ(laps[0].last_distance, 30.0);
  EXPECT_TRUE(laps[0].valid);
  EXPECT_TRUE(std::isnan(laps[0].lap_number));

  // Many points with and without distances: a sort that is not a strict
  // weak order could fail here; this one keeps every point.
  SnapshotLap big;
  // Every third point has no distance, and the multiplier scatters the others over 0 to 999 with
  // many repeats, which mixes missing and equal keys throughout the sort.
  for (int i = 0; i < 5000; ++i) {
    SnapshotPoint p;
    if (i % 3) p.d = static_cast<double>((i * 7919) % 1000);
    big.points.push_back(p);
  }
  const auto sorted = model_laps(std::span<const SnapshotLap>(&big, 1));
  ASSERT_EQ(sorted[0].points.size(), big.points.size());
  // Missing distances compare as -1, below every real distance made here, so the check also proves
  // that they come first.
  EXPECT_TRUE(std::is_sorted(
      sorted[0].points.begin(), sorted[0].points.end(),
      [](const auto& a, const auto& b) { return (a.d ? *a.d : -1.0) < (b.d ? *b.d : -1.0); }));
}

TEST(BalanceSnapshotModel, PriorityOverrides) {
  json::KeyedMap<json::Value> by_ref;
  by_ref.insert_or_replace("0x0A", json::Value(2));
  by_ref.insert_or_replace("10", json::Value(3));
  by_ref.insert_or_replace("7", json::Value(4));
  by_ref.insert_or_replace("abc", json::Value(1));
  by_ref.insert_or_replace("-0", json::Value(2.0));
  by_ref.insert_or_replace("8", json::Value("1"));
  by_ref.insert_or_replace("Infinity", json::Value(1));
  const auto overrides = priority_overrides(by_ref);
  // "0x0A" and "10" both name turn 10, so they share one entry, which keeps the first place and
  // takes the later priority 3. "-0" with 2.0 gives turn 0 with priority 2. The others fall out:
  // priority 4, the key abc, the priority given as a text, and the infinite turn.
  ASSERT_EQ(overrides.size(), 2u);
  EXPECT_EQ(overrides[0].turn_ref, 10.0);
  EXPECT_EQ(overrides[0].priority, 3);
  EXPECT_EQ(overrides[1].turn_ref, 0.0);
  EXPECT_FALSE(std::signbit(overrides[1].turn_ref));

  const std::vector<json::Value> windows{parse(R"({"turn_ref": 10})"),
                                         parse(R"({"turn_ref": "10"})"), json::Value(5),
                                         parse(R"({"priority_override": 1, "turn_ref": -0.0})")};
  // Windows keep their count and order. A new priority_override is appended, while an existing one
  // is replaced where it stands. The reference must be a JSON number, so "10" does not match, but
  // -0.0 equals turn 0. The value 5 is not an object and comes out as an empty one.
  const auto out = apply_priority_overrides(windows, overrides);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(json::to_json_text(out[0]), R"({"turn_ref":10,"priority_override":3})");
  EXPECT_EQ(json::to_json_text(out[1]), R"({"turn_ref":"10"})");
  EXPECT_EQ(json::to_json_text(out[2]), "{}");
  EXPECT_EQ(json::to_json_text(out[3]), R"({"priority_override":2,"turn_ref":-0.0})");
}

// Two points, at 0 and at the full length, are the fewest that make a model lap; the next test
// removes one to have a lap left out.
SnapshotLap model_lap(double number, double time, std::optional<bool> valid, double length = 1000) {
  SnapshotLap lap;
  lap.lap_number = number;
  lap.lap_time_ms = time;
  lap.is_valid = valid;
  lap.points = {SnapshotPoint{.t = 0.0, .d = 0.0}, SnapshotPoint{.t = time, .d = length}};
  return lap;
}

TEST(BalanceSnapshotModel, ReferenceLapAndNoLayout) {
  BalanceSnapshotRequest request;
  request.laps = {model_lap(1, 100, false), model_lap(2, 90, true), model_lap(3, 95, std::nullopt),
                  model_lap(2, 99, true, 1010), model_lap(4, 1, true)};
  // Lap 4 has a time of 1 ms and is valid, so it would win every choice below if it were not
  // dropped for its single point.
  request.laps[4].points.pop_back();  // one point: no model lap
  const auto ref_of = [&](std::optional<double> requested) {
    auto m = balance_snapshot_model(request, {}, std::nullopt, requested);
    EXPECT_TRUE(m);
    return m ? m->model_ref_lap : kNaN;
  };
  // Lap 2 with 90 ms is the fastest valid one; lap 3, whose validity is absent, also counts as
  // valid.
  EXPECT_EQ(ref_of(std::nullopt), 2.0);
  EXPECT_EQ(ref_of(3.0), 3.0);
  EXPECT_EQ(ref_of(1.0), 2.0);  // invalid while a valid lap exists
  EXPECT_EQ(ref_of(9.0), 2.0);  // names no lap
  // Lap 4 keeps its valid flag, yet it is no model lap and so does not stop invalid laps from
  // being accepted.
  request.laps[1].is_valid = request.laps[2].is_valid = request.laps[3].is_valid = false;
  EXPECT_EQ(ref_of(1.0), 1.0);  // no lap is valid

  // All model laps are invalid here, so the fastest of them, lap 2 at 90 ms, is the reference. The
  // two laps numbered 2 share one key in the output, and lap 4 has none.
  const auto model = balance_snapshot_model(request, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(model);
  EXPECT_EQ(
      json::to_json_text(*model),
      R"({"selectedLayoutIndex":null,"modelRefLap":2.0,"trackLengthMeters":1010.0,"offset":null,)"
      R"("representative":{"source":"logger-sf","offsetM":0,"confidence":0,"reversed":false},)"
      R"("alignment":{"source":"logger-sf","offsetM":0,"confidence":0,"reversed":false},)"
      R"("lapAlignments":{},"coachingTurnWindows":[],"coachingTurnWindowsByLap":{"1":[],"2":[],"3":[]}})");
}

// A resolved layout of 3200 m on a circle, with the given id and turns.
std::string resolved_layout(const std::string& id, const std::string& turns) {
  // The id is pasted in as JSON text, so a text id must arrive with its own quotes. The 64 points
  // lie 50 m apart and end at 3150 m, one step short of the full 3200 m.
  std::string line;
  for (int i = 0; i < 64; ++i) {
    const double a = 2 * M_PI * i / 64;
    line += cat(i ? "," : "", R"({"lat":)", num(47 + 0.0045 * std::sin(a)), R"(,"lon":)",
                num(8 + 0.0066 * std::cos(a)), R"(,"d":)", num(3200.0 * i / 64), "}");
  }
  return R"({"id":)" + id + R"(,"referenceLayout":{"lengthMeters":3200,"centerline":[)" + line +
         R"(]},"startFinishPosition":0,"turnCount":2,"turns":)" + turns + "}";
}

const std::string kTurns =
    R"([{"ref":1,"distance":500,"startDistance":480,"endDistance":520,"label":"A"},)"
    R"({"ref":2,"distance":1500,"startDistance":1400,"endDistance":1600,"label":"B"}])";

TEST(BalanceSnapshotModel, ChosenLayoutWindowsAndOffset) {
  BalanceSnapshotRequest request;
  request.laps = {model_lap(5, 100, true, 3200), model_lap(6, 99, true, 3150),
                  model_lap(5, 98, true, 3100)};
  request.corner_type_overrides_by_ref.emplace();
  request.corner_type_overrides_by_ref->insert_or_replace("2", json::Value(1));
  request.track_layouts = {parse(R"({"id": "b", "isDefault": true})")};
  const std::vector<json::Value> layouts{parse(resolved_layout(R"("a")", kTurns)),
                                         parse(resolved_layout(R"("b")", kTurns)),
                                         parse(resolved_layout(R"("c")", "[]"))};
  LayoutMatch match;
  match.fits = {LayoutFit{.id = "a",
                          .offset = LayoutOffset{1e-5, 2e-5, 2.5, 3, 4},
                          .mean_distance_m = std::nullopt},
                LayoutFit{.id = "a",
                          .offset = LayoutOffset{3e-5, 4e-5, 4.5, 2, 2},
                          .mean_distance_m = std::nullopt},
                LayoutFit{.id = "a", .offset = std::nullopt, .mean_distance_m = std::nullopt}};
  match.best_fit = "a";

  const auto chosen = [&](const std::optional<std::string>& selected,
                          const std::optional<LayoutMatch>& m) {
    request.selected_track_layout_id = selected;
    auto out = balance_snapshot_model(request, layouts, m, std::nullopt);
    EXPECT_TRUE(out);
    // The value 99 marks a failed build; it cannot be mistaken for one of the three layout
    // indexes.
    return out ? *out->selected_layout_index : 99;
  };
  EXPECT_EQ(chosen("c", match), 2u);                  // the host's selection first
  EXPECT_EQ(chosen("z", match), 0u);                  // then the best fit
  EXPECT_EQ(chosen(std::nullopt, std::nullopt), 1u);  // then the stored default
  request.track_layouts.clear();
  EXPECT_EQ(chosen(std::nullopt, std::nullopt), 0u);  // then the first

  request.selected_track_layout_id.reset();
  // Lap 6 is asked for and is valid, so it is the reference although the second lap 5 is faster,
  // at 98 ms against 99.
  const auto model = balance_snapshot_model(request, layouts, match, 6.0);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->model_ref_lap, 6.0);
  EXPECT_EQ(model->track_length_meters, 3200.0);
  // The last fit of the layout that has an offset.
  ASSERT_TRUE(model->offset);
  // The three fits for "a" are searched from the back: the last has no offset, so the second
  // supplies 4.5 m from 2 laps and the first, with 2.5 m, is not used.
  EXPECT_EQ(model->offset->distance_m, 4.5);
  EXPECT_EQ(model->offset->laps_used, 2u);
  // The GPS offset is written into the alignment but not into the representative, so the two
  // objects are not interchangeable.
  EXPECT_EQ(model->alignment.find("gpsOffsetM")->as_number().as_f64(), 4.5);
  EXPECT_EQ(model->representative.find("gpsOffsetM"), nullptr);
  // One key per lap number, the later lap 5 replacing the earlier in place.
  const auto& by_lap = model->coaching_turn_windows_by_lap;
  ASSERT_EQ(by_lap.size(), 2u);
  EXPECT_EQ(by_lap[0].key, "5");
  EXPECT_EQ(by_lap[1].key, "6");
  ASSERT_EQ(by_lap[0].value.size(), 2u);
  ASSERT_EQ(model->coaching_turn_windows.size(), 2u);
  // The override is keyed by turn reference 2, which is the second window; the window of turn 1
  // stays without the member. The per-lap windows receive the same override.
  EXPECT_EQ(model->coaching_turn_windows[1].find("priority_override")->as_number().as_f64(), 1.0);
  EXPECT_EQ(model->coaching_turn_windows[0].find("priority_override"), nullptr);
  EXPECT_EQ(by_lap[1].value[1].find("priority_override")->as_number().as_f64(), 1.0);

  // A layout without turns gives no windows, but every lap keeps its key.
  request.selected_track_layout_id = "c";
  const auto bare = balance_snapshot_model(request, layouts, match, std::nullopt);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->coaching_turn_windows.empty());
  ASSERT_EQ(bare->coaching_turn_windows_by_lap.size(), 2u);
  EXPECT_TRUE(bare->coaching_turn_windows_by_lap[0].value.empty());
  // The match holds fits for "a" only, so choosing "c" leaves the model without an offset.
  EXPECT_FALSE(bare->offset);

  // A layout without an id is passed over when the host's selection is
  // looked up.
  std::string unnamed = resolved_layout("0", kTurns);
  // Cuts out the id member by its exact text, which works only while resolved_layout writes the id
  // first and without spaces.
  unnamed.replace(0, std::string(R"({"id":0,)").size(), "{");
  const std::vector<json::Value> with_unnamed{parse(unnamed),
                                              parse(resolved_layout(R"("c")", "[]"))};
  // The request still selects "c" from the step above. The index returned is the position in the
  // list passed in, with the unnamed layout counted, hence 1.
  const auto picked = balance_snapshot_model(request, with_unnamed, std::nullopt, std::nullopt);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->selected_layout_index, 1u);
}

}  // namespace
}  // namespace telemetry
