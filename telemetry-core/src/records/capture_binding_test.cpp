/*
 * Checks the JSON forms of the capture binding, replay and brake records: reading from keyed
 * objects and from positional arrays, the wording and place of read errors, the text written back,
 * and the receipts hashed from such text. Failing inputs go through read_error, which folds
 * success and failure into one string so that tables of cases can be checked in a loop. The two
 * constant texts serve as input and, for the binding, as expected output too, so their key order
 * and spacing matter. The tests change no shared state and can run in any order.
 */
#include "telemetry/records/capture_binding_json.h"

#include <gtest/gtest.h>

#include "telemetry/json/json.h"

namespace telemetry {
namespace {

// Drops the value that was read and keeps only the outcome: "(read)" on success, otherwise the
// full message with its position. T cannot be deduced from the text, so callers have to name the
// record.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_json_text<T>(text);
  return r ? std::string("(read)") : r.error().to_string();
}

// Must stay above kBinding, which appends this string while it is being initialised; within one
// source file such constants are set up in order of definition.
const std::string kWindow =
    R"({"selection_key":"Brake","source_identity_receipt":"s","ordinal_start":1,"ordinal_end_exclusive":3,"occurrence_receipt":"o"})";
// Holds the keys in the order the writer emits them, without spaces, because the first test
// compares written output with this text exactly. The negative origin shows that origin_ms is
// signed.
const std::string kBinding =
    R"({"version":1,"producer_policy":"p","capture_sha256":"c","timing_context_receipt":"t",)"
    R"("producer_lap_token":"k","origin_ms":-5,"end_ms":10,"physical_windows":[)" +
    kWindow + "]}";

// The same binding is given once by key and once by position. In the array form the window is
// positional too, so nesting is covered, and comparing the two results ties each position to its
// key.
TEST(CaptureBindingRecords, BindingReadsFromObjectsAndArrays) {
  const auto object = json::from_json_text<CaptureLapBindingV1>(kBinding);
  ASSERT_TRUE(object) << object.error().to_string();
  EXPECT_EQ(object->origin_ms, -5);
  // The checked at() makes an empty window list fail the test by exception instead of reading out
  // of bounds.
  EXPECT_EQ(object->physical_windows.at(0).ordinal_end_exclusive, 3u);
  const auto array = json::from_json_text<CaptureLapBindingV1>(
      R"([1,"p","c","t","k",-5,10,[["Brake","s",1,3,"o"]]])");
  ASSERT_TRUE(array) << array.error().to_string();
  EXPECT_EQ(*array, *object);
  // Closes the round trip: writing the value that was read must give back the same bytes, in
  // object form.
  EXPECT_EQ(json::to_json_text(*object), kBinding);
}

TEST(CaptureBindingRecords, ReadingErrorsNameTheRecordAndKey) {
  struct Case {
    std::string text;
    std::string_view contains;
  };
  // An array that is too short reports its length, while a ninth element after the eight expected
  // ones is reported as trailing characters. In the fourth row, substr drops the closing brace so
  // that an extra key can be added at the top level. 4294967296 is 2^32, one past the largest
  // unsigned 32-bit number: an integer out of range is an invalid value, whereas the fraction 1.5
  // is an invalid type.
  for (const Case& c : std::vector<Case>{
           {R"([1,"p","c","t","k",-5,10])",
            "invalid length 7, expected struct CaptureLapBindingV1 with 8 elements"},
           {R"([1,"p","c","t","k",-5,10,[],1])", "trailing characters"},
           {R"({"version":1})", "missing field `producer_policy`"},
           {kBinding.substr(0, kBinding.size() - 1) + R"(,"comment":1})",
            "unknown field `comment`"},
           {R"({"version":4294967296})", "invalid value"},
           {R"({"version":1,"origin_ms":1.5})", "invalid type"},
           {R"({"version":1,"version":1})", "duplicate field `version`"},
       }) {
    const std::string e = read_error<CaptureLapBindingV1>(c.text);
    EXPECT_NE(e.find(c.contains), std::string::npos) << c.text << " -> " << e;
  }
  // The ordinals are unsigned, so -1 gives the out-of-range message rather than a type error. It
  // is met before the two absent fields could be reported as missing.
  EXPECT_NE(read_error<CapturePhysicalWindowV1>(
                R"({"selection_key":"a","source_identity_receipt":"s","ordinal_start":-1})")
                .find("invalid value"),
            std::string::npos);
}

// Every record names itself when its positional form is too short, and no
// field of a versioned record takes null.
TEST(CaptureBindingRecords, ShortArraysNameTheirRecordAndNullIsRefused) {
  // The rows store the finished message instead of the input, because each row may read a
  // different record type and the type must be fixed at compile time. The loop below then needs no
  // template.
  struct Case {
    std::string error;
    std::string_view contains;
  };
  // The reported length counts the elements present, and a null counts when its field accepts it:
  // ["k",null,null] gives length 3 of 4. In the rows that put null into a required field, the type
  // error comes first, before the absent fields are considered.
  for (const Case& c : std::vector<Case>{
           {read_error<CaptureProducerOptionsV1>("[1]"),
            "invalid length 1, expected struct CaptureProducerOptionsV1 with 2 elements"},
           {read_error<CapturePhysicalWindowV1>(R"(["k","s",0,0])"),
            "invalid length 4, expected struct CapturePhysicalWindowV1 with 5 elements"},
           {read_error<CaptureReplayItemV1>(R"(["a","r","g"])"),
            "invalid length 3, expected struct CaptureReplayItemV1 with 6 elements"},
           {read_error<CaptureReplayRequestV1>(R"([1,"sha"])"),
            "invalid length 2, expected struct CaptureReplayRequestV1 with 5 elements"},
           {read_error<CaptureBrakeAxis>(R"(["i",[0]])"),
            "invalid length 2, expected struct CaptureBrakeAxis with 3 elements"},
           {read_error<BrakeSourceIdentity>(R"(["k",null,null])"),
            "invalid length 3, expected struct BrakeSourceIdentity with 4 elements"},
           {read_error<BrakeOccurrence>("[null,5]"),
            "invalid length 2, expected struct BrakeOccurrence with 3 elements"},
           {read_error<AcceptedBrakeChannel>(R"(["brake"])"),
            "invalid length 1, expected struct AcceptedBrakeChannel with 3 elements"},
           {read_error<AcceptedBrakeSource>(R"(["a","r","g",null,null,[]])"),
            "invalid length 6, expected struct AcceptedBrakeSource with 7 elements"},
           {read_error<CaptureLapBindingV1>(
                R"({"version":1,"producer_policy":null,"capture_sha256":"c"})"),
            "invalid type: null"},
           {read_error<CapturePhysicalWindowV1>(R"(["k","s",null,0,"o"])"), "invalid type: null"},
           {read_error<CaptureProducerOptionsV1>(R"({"version":1,"timing":null})"),
            "invalid type: null"},
           {read_error<LayoutLine>(R"({"coordinates":[[1,2]]})"),
            "missing field `start_finish_position`"},
       }) {
    EXPECT_NE(c.error.find(c.contains), std::string::npos) << c.error;
  }
  // Optional members of the brake records take null in both forms; an axis
  // distance may be any number.
  EXPECT_EQ(read_error<BrakeSourceIdentity>(R"(["k",null,null,null])"), "(read)");
  // Uses the object form, where the timestamp may be negative and the value may be a very large
  // finite double.
  EXPECT_EQ(read_error<BrakeOccurrence>(R"({"ordinal":null,"timestamp_ms":-3,"value":1e300})"),
            "(read)");
  // The distances mix an integer and a fraction in one array, and both are read as doubles.
  EXPECT_EQ(json::from_json_text<CaptureBrakeAxis>(R"(["i",[0,5],[0,2.5]])")->d[1], 2.5);
}

// The timing is read in two steps: the tagged value with its tag first,
// whose faults are reported where the reader meets them, then the variant
// from what stood beside the tag, in arrival order, reported after the
// whole value. A buffered value tree gives the same messages without a
// position.
TEST(CaptureBindingRecords, TimingMessagesAndTheirPlaces) {
  // Here the whole message is compared, not a part of it, so both wording and column are fixed.
  // The column is that of the last character consumed: in {"kind":1} the digit is the ninth
  // character, hence 9.
  struct Case {
    std::string_view text;
    std::string_view message;  // " at line 1 column {column}" follows
    int column;
    bool well_formed;  // also read from a buffered value tree
  };
  // A wrong or repeated tag is reported at once, even if broken syntax follows: {"kind":1,] still
  // gives column 9. Faults in the variant wait for the end of the value: with "layouts":null
  // followed by "extra":1, the null ends at column 41 but the message says 52, the closing brace.
  // Swapping those two keys changes which fault is reported, since the first to arrive wins.
  // Broken syntax met before that end takes precedence over a pending length fault, as the row
  // with {]] shows.
  for (const Case& c : std::vector<Case>{
           {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier", 9, true},
           {R"({"kind":null})", "invalid type: null, expected variant identifier", 12, true},
           {R"([1])", "invalid type: integer `1`, expected variant identifier", 2, true},
           {R"({"kind":1,])", "invalid type: integer `1`, expected variant identifier", 9, false},
           {R"({"kind":"Parsed"})",
            "unknown variant `Parsed`, expected `parsed` or `existing_layouts`", 16, true},
           {R"({"kind":"parsed","kind":"parsed"})", "duplicate field `kind`", 23, true},
           {R"({"kind":"parsed","kind":])", "duplicate field `kind`", 23, false},
           {R"({})", "missing field `kind`", 2, true},
           {R"([])", "missing field `kind`", 2, true},
           {R"("parsed")",
            "invalid type: string \"parsed\", expected internally tagged enum CaptureTimingV1", 8,
            true},
           {R"(["parsed",{}])", "invalid length 1, expected 0 elements in sequence", 13, true},
           {R"(["existing_layouts",[],3])", "invalid length 2, expected 1 element in sequence", 25,
            true},
           {R"(["existing_layouts",[],{]])", "key must be a string", 25, false},
           {R"(["existing_layouts"])",
            "invalid length 0, expected struct variant CaptureTimingV1::ExistingLayouts with 1 "
            "element",
            20, true},
           {R"({"kind":"existing_layouts","layouts":null,"extra":1})",
            "invalid type: null, expected a sequence", 52, true},
           {R"({"extra":1,"kind":"existing_layouts","layouts":null})",
            "unknown field `extra`, expected `layouts`", 52, true},
           {R"({"layouts":[],"kind":"existing_layouts","layouts":[]})", "duplicate field `layouts`",
            53, true},
           {R"({"kind":"existing_layouts","layouts":[{"coordinates":[[1,2,3]]}]})",
            "invalid length 3, expected 2 elements in sequence", 65, true},
       }) {
    const std::string want =
        std::string(c.message) + " at line 1 column " + std::to_string(c.column);
    EXPECT_EQ(read_error<CaptureTimingV1>(c.text), want) << c.text;
    // Text with broken syntax cannot become a value tree, so those rows stop after the direct
    // read.
    if (!c.well_formed) continue;
    // The tree has to keep repeated keys and their order; otherwise the duplicate rows could not
    // give the same message here as in the direct read.
    auto tree = json::parse(c.text, true);
    ASSERT_TRUE(tree) << c.text;
    auto buffered = json::from_buffered<CaptureTimingV1>(*tree);
    ASSERT_FALSE(buffered) << c.text;
    EXPECT_EQ(buffered.error().to_string(), c.message) << c.text;
  }
  // Inside the options the second step's message stands after the options'
  // closing brace; the first step's stays where it was met.
  EXPECT_EQ(read_error<CaptureProducerOptionsV1>(R"({"version":1,"timing":["parsed",{}]})"),
            "invalid length 1, expected 0 elements in sequence at line 1 column 36");
  // The tag's digit is the 31st character of the text, ahead of both closing braces.
  EXPECT_EQ(read_error<CaptureProducerOptionsV1>(R"({"version":1,"timing":{"kind":1}})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 31");
}

TEST(CaptureBindingRecords, TimingIsInternallyTagged) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // "(read)" or part of the message
  };
  // The parsed variant ignores extra keys in object form, so a stray "layouts" is accepted, while
  // existing_layouts requires that key and refuses others. The options themselves refuse unknown
  // keys whichever variant is used. Version 2 is read without complaint: the reader checks the
  // type of the version, not its number.
  for (const Case& c : std::vector<Case>{
           {R"({"version":1,"timing":{"kind":"parsed","layouts":[]}})", "(read)"},
           {R"({"version":1,"timing":["parsed"]})", "(read)"},
           {R"({"version":1,"timing":{"kind":"existing_layouts"}})", "missing field `layouts`"},
           {R"({"version":1,"timing":{"kind":"existing_layouts","layouts":[],"x":1}})",
            "unknown field `x`, expected `layouts`"},
           {R"({"version":1,"timing":{"kind":"existing_layouts","layouts":[],"layouts":[]}})",
            "duplicate field `layouts`"},
           {R"({"version":1,"timing":{"kind":"parsed","kind":"parsed"}})",
            "duplicate field `kind`"},
           {R"({"version":1,"timing":{"layouts":[]}})", "missing field `kind`"},
           {R"({"version":1,"timing":{"kind":"gps"}})",
            "unknown variant `gps`, expected `parsed` or `existing_layouts`"},
           {R"({"version":1,"timing":3})", "expected internally tagged enum CaptureTimingV1"},
           {R"({"version":1,"timing":["existing_layouts"]})",
            "invalid length 0, expected struct variant CaptureTimingV1::ExistingLayouts with 1 "
            "element"},
           {R"({"version":1,"timing":{"kind":"parsed"},"extra":0})",
            "unknown field `extra`, expected `version` or `timing`"},
           {R"({"version":2,"timing":{"kind":"parsed"}})", "(read)"},
       }) {
    const std::string e = read_error<CaptureProducerOptionsV1>(c.text);
    if (c.expected == "(read)") {
      EXPECT_EQ(e, "(read)") << c.text;
    } else {
      EXPECT_NE(e.find(c.expected), std::string::npos) << c.text << " -> " << e;
    }
  }
  // Reads the tagged value in positional form, with the layouts as its second element. The layout
  // inside is more lenient than its surroundings: the unknown "name" is skipped, a null gate width
  // becomes empty, and the integer 4 is read as 4.0.
  const auto layouts = json::from_json_text<CaptureProducerOptionsV1>(
      R"({"version":1,"timing":["existing_layouts",[{"coordinates":[[1,2],[3.5,4]],"start_finish_position":0,"gate_width_m":null,"name":"skip"}]]})");
  ASSERT_TRUE(layouts) << layouts.error().to_string();
  // Stops the test on a wrong count, so that the indexing below stays in range.
  ASSERT_EQ(layouts->timing.layouts.size(), 1u);
  EXPECT_EQ(layouts->timing.layouts[0].coordinates[1], (std::pair<double, double>{3.5, 4.0}));
  EXPECT_FALSE(layouts->timing.layouts[0].gate_width_m);
}

// The lap has no start time of its own at first, so the written startTimeMs of 120500 must come
// from the binding's origin_ms.
TEST(CaptureBindingRecords, BoundLapWritesWithAStartTime) {
  BoundCaptureLap bound;
  bound.lap.lap_number = 2;
  bound.lap.lap_time_ms = 61000;
  bound.lap.valid = true;
  bound.lap.timing_source = LapTimingSource::LoggerRecord;
  CaptureLapBindingV1 binding;
  binding.origin_ms = 120500;
  bound.binding = binding;
  const CaptureLap lap = to_capture_lap(bound);
  json::Writer w;
  // serialize_capture_lap writes members only; the caller opens and closes the object, and without
  // these calls the text would not be a complete JSON object.
  w.begin_object();
  serialize_capture_lap(w, lap);
  w.end_object();
  EXPECT_EQ(w.str(),
            R"({"lapNumber":2,"lapTimeMs":61000,"startTimeMs":120500,"valid":true,"points":[],)"
            R"("timingSource":"logger_record"})");
  // With neither a binding nor a start time of its own, the lap starts at 0.
  bound.binding.reset();
  EXPECT_EQ(to_capture_lap(bound).start_time_ms, 0);
  bound.lap.start_time_ms = 7;  // the lap's own start time wins
  bound.binding = binding;
  EXPECT_EQ(to_capture_lap(bound).start_time_ms, 7);
}

// The axis carries an extra "comment" key and must still be read, while the same key at the top
// level of the request must be refused.
TEST(CaptureBindingRecords, ReplayRequestRejectsUnknownKeysExceptInTheAxis) {
  const std::string item =
      R"({"accepted_key":"a","source_revision":"r","payload_generation":"g","binding":)" +
      kBinding +
      R"(,"population":"full_producer_window","axis":{"identity":"i","t":[0],"d":[0],"comment":1}})";
  const std::string request =
      R"({"version":1,"expected_capture_sha256":"x","producer_options":{"version":1,"timing":{"kind":"parsed"}},"assignments":[],"accepted":[)" +
      item + "]}";
  // The unchanged request has to read first; only then can the failures below be put down to the
  // single edit each of them makes.
  const auto r = json::from_json_text<CaptureReplayRequestV1>(request);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->accepted[0].axis.identity, "i");
  const std::string with_comment = request.substr(0, request.size() - 1) + R"(,"comment":1})";
  EXPECT_NE(
      read_error<CaptureReplayRequestV1>(with_comment)
          .find("unknown field `comment`, expected one of `version`, `expected_capture_sha256`, "
                "`producer_options`, `assignments`, `accepted`"),
      std::string::npos);
  std::string stored = request;
  // The count 20 is the length of full_producer_window, so the quotes around it stay in place and
  // only the variant name changes.
  stored.replace(stored.find("full_producer_window"), 20, "stored_projection");
  EXPECT_NE(read_error<CaptureReplayRequestV1>(stored).find(
                "unknown variant `stored_projection`, expected `full_producer_window`"),
            std::string::npos);
}

// Lenient means that unknown keys are skipped and an absent ordinal stays empty. It does not
// extend to required fields or number types: a missing timestamp, a fractional timestamp and a
// negative ordinal still fail.
TEST(BrakeRecords, RequestReadsLeniently) {
  const auto array = json::from_json_text<CaptureBrakeRequest>(R"([1,"sha",[],[]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->expected_capture_sha256, "sha");
  EXPECT_NE(read_error<CaptureBrakeRequest>(R"([1,"sha",[]])")
                .find("invalid length 3, expected struct CaptureBrakeRequest with 4 elements"),
            std::string::npos);
  const auto occurrence =
      json::from_json_text<BrakeOccurrence>(R"({"timestamp_ms":5,"value":3,"comment":"x"})");
  ASSERT_TRUE(occurrence);
  EXPECT_FALSE(occurrence->ordinal);
  EXPECT_EQ(occurrence->value, 3.0);
  EXPECT_NE(read_error<BrakeOccurrence>(R"({"value":3})").find("missing field `timestamp_ms`"),
            std::string::npos);
  EXPECT_NE(read_error<BrakeOccurrence>(R"({"timestamp_ms":1.5,"value":3})").find("invalid type"),
            std::string::npos);
  EXPECT_NE(read_error<BrakeOccurrence>(R"({"ordinal":-1,"timestamp_ms":1,"value":3})")
                .find("invalid value"),
            std::string::npos);
}

// Fixes the output byte for byte, because the receipts are hashes of JSON text and a change in key
// order or number format would change them.
TEST(BrakeRecords, ResultAndReceiptTexts) {
  PreparedCaptureBrakeInputs r;
  r.capture_sha256 = "c";
  r.selection_receipt = "s";
  PreparedBrakeItem refused;
  refused.accepted_key = "a";
  refused.source_revision = "r";
  refused.payload_generation = "g";
  refused.status = PreparedBrakeStatus::Refused;
  refused.reason = CaptureBrakeReason::UnsupportedQuantity;
  // The copy keeps the refusal reason, yet the expected text for the prepared item has no "reason"
  // key: the status decides which members are written, not whether they are filled in.
  PreparedBrakeItem prepared = refused;
  prepared.status = PreparedBrakeStatus::Prepared;
  prepared.target = "brake";
  prepared.source.key = "Brake";
  prepared.unit = "%";
  // JSON has no NaN, so the second sample is written as null and keeps its timestamp, which leaves
  // the number of samples unchanged.
  prepared.samples = {{5, 12.5}, {6, std::nan("")}};
  prepared.axis_receipt = "x";
  prepared.input_receipt = "i";
  r.items = {refused, prepared};
  EXPECT_EQ(
      serialize_prepared_capture_brake_inputs(r),
      R"({"version":1,"capture_sha256":"c","selection_receipt":"s","items":[)"
      R"({"accepted_key":"a","source_revision":"r","payload_generation":"g","status":"refused","reason":"unsupported_quantity"},)"
      R"({"accepted_key":"a","source_revision":"r","payload_generation":"g","status":"prepared","target":"brake",)"
      R"("source":{"key":"Brake","descriptor":null,"header":null,"alias_key":null},"unit":"%",)"
      R"("samples":[{"timestamp_ms":5,"value":12.5},{"timestamp_ms":6,"value":null}],"axis_receipt":"x","input_receipt":"i"}]})");
  // The hash is taken over the compact object text with absent members written as null, so leaving
  // them out would give a different receipt.
  EXPECT_EQ(
      source_identity_receipt(prepared.source),
      json::sha256_hex(R"({"key":"Brake","descriptor":null,"header":null,"alias_key":null})"));
  // Times are hashed as integers and distances as doubles, so a zero distance appears as 0.0 and a
  // zero time as 0.
  EXPECT_EQ(axis_receipt({"ax", {0, 1500}, {0.0, 2.0}}),
            json::sha256_hex(R"({"identity":"ax","t":[0,1500],"d":[0.0,2.0]})"));
  // Hashes a positional array instead of an object, with the arguments in call order and the NaN
  // sample as null.
  EXPECT_EQ(
      input_receipt(1, "c", "s", "a", prepared.samples),
      json::sha256_hex(
          R"([1,"c","s","a",[{"timestamp_ms":5,"value":12.5},{"timestamp_ms":6,"value":null}]])"));
  // Only the third argument differs, which shows that it takes part in the hash.
  EXPECT_NE(input_receipt(1, "c", "t", "a", prepared.samples),
            input_receipt(1, "c", "s", "a", prepared.samples));
  EXPECT_EQ(display_capture_binding_error(CaptureBindingError::BindingMismatch),
            "binding_mismatch");
  EXPECT_EQ(display_capture_brake_error(CaptureBrakeError::ParseFailed), "parse_failed");
}

}  // namespace
}  // namespace telemetry
