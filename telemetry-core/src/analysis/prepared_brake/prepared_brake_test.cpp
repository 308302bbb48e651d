/*
 * Exercises the choice of laps from one capture, the matching of a preparation with stored
 * samples, and the loose JSON tests on lap objects. The matching test starts from one lap that
 * gives Ready and then varies the association, the samples or the preparation, so each Absent can
 * be traced to its cause. The JSON tests run tables of small texts through the predicates and
 * print the text on failure.
 */
#include "telemetry/analysis/prepared_brake/prepared_brake.h"

#include <gtest/gtest.h>

#include "telemetry/json/json.h"

namespace telemetry {
namespace {

// A text that does not parse is recorded as a failure but does not stop the test: the caller goes
// on with a default value.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value{};
}

TEST(PreparedBrake, MeasuredLapsOfOneCapture) {
  const std::vector<MeasuredLap> laps{{parsed(R"({"lapId":"a","captureSha256":"x"})"), 0},
                                      {parsed(R"({"lapId":"b","captureSha256":"x"})"), 5},
                                      {parsed(R"({"lapId":"c","captureSha256":"x"})"), 5}};
  // Lap 0 has no points and is left out, so the result holds indices into the input, 1 and 2, and
  // not positions among the picked laps.
  EXPECT_EQ(prepared_brake_laps(laps), (std::vector<std::size_t>{1, 2}));
  std::vector<MeasuredLap> other = laps;
  other[2].value = parsed(R"({"lapId":"c","captureSha256":"y"})");
  EXPECT_FALSE(prepared_brake_laps(other));
  other[2].value = std::nullopt;  // no association agrees only without a digest
  EXPECT_FALSE(prepared_brake_laps(other));
  // Lap 1 is now the first picked lap and has no digest, so lap 2, still without a value, no
  // longer conflicts with it.
  other[1].value = parsed(R"({"lapId":"b"})");
  EXPECT_EQ(prepared_brake_laps(other), (std::vector<std::size_t>{1, 2}));
  // The single lap has one point, and more than one is needed, so nothing is picked and its value
  // is not even looked at.
  EXPECT_FALSE(prepared_brake_laps(std::vector<MeasuredLap>{{parsed("{}"), 1}}));
}

TEST(PreparedBrake, PreparationMustMatchLapForLap) {
  Preparation prep;
  // This is the baseline: lap L1 at revision 2, generation g, with samples at 0, 5 and 10 ms. The
  // cases below depart from it.
  prep.laps.insert_or_replace("L1", PreparedLap{2.0, "g", {{0.0}, {5.0}, {10.0}}});
  const std::vector<std::optional<CaptureAssociation>> assoc{
      CaptureAssociation{"L1", 2.0, "g", std::nullopt}};
  std::vector<std::optional<std::vector<double>>> stored{std::vector<double>{0.0, 5.0, 10.0}};
  EXPECT_EQ(prepared_brake_status(assoc, stored, prep), PreparedBrakeDataStatus::Ready);
  const auto rows = prepared_brake_rows(stored, assoc, prep);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(rows));

  struct Case {
    const char* what;
    std::optional<CaptureAssociation> a;
    std::optional<std::vector<double>> s;
  };
  // Every row differs from the baseline in one respect only, so a row that came out Ready would
  // point to the check that let it through.
  const std::vector<Case> cases{
      {"last value differs", CaptureAssociation{"L1", 2.0, "g", {}},
       std::vector<double>{0.0, 5.0, 11.0}},
      {"revision differs", CaptureAssociation{"L1", 3.0, "g", {}},
       std::vector<double>{0.0, 5.0, 10.0}},
      {"generation missing", CaptureAssociation{"L1", 2.0, {}, {}},
       std::vector<double>{0.0, 5.0, 10.0}},
      {"unknown lap", CaptureAssociation{"L2", 2.0, "g", {}}, std::vector<double>{0.0, 5.0, 10.0}},
      {"no stored samples", CaptureAssociation{"L1", 2.0, "g", {}}, std::nullopt},
      {"NaN never equal", CaptureAssociation{"L1", 2.0, "g", {}},
       std::vector<double>{0.0, 5.0, NAN}},
      {"revision only in the preparation", CaptureAssociation{"L1", {}, "g", {}},
       std::vector<double>{0.0, 5.0, 10.0}},
      {"no lap id", CaptureAssociation{{}, 2.0, "g", {}}, std::vector<double>{0.0, 5.0, 10.0}},
      {"no association", std::nullopt, std::vector<double>{0.0, 5.0, 10.0}},
  };
  for (const auto& c : cases) {
    const std::vector<std::optional<CaptureAssociation>> a{c.a};
    const std::vector<std::optional<std::vector<double>>> s{c.s};
    EXPECT_EQ(prepared_brake_status(a, s, prep), PreparedBrakeDataStatus::Absent) << c.what;
  }
  // Here the whole list of stored samples is absent, while the "no stored samples" row above has a
  // list whose one entry is empty.
  EXPECT_EQ(prepared_brake_status(assoc, std::nullopt, prep), PreparedBrakeDataStatus::Absent);
  // A revision counts only when both sides carry the same one, or neither does.
  Preparation unrevised;
  // The preparation now lacks the revision that assoc still carries, the reverse of the "revision
  // only in the preparation" row.
  unrevised.laps.insert_or_replace("L1", PreparedLap{std::nullopt, "g", {{0.0}, {5.0}, {10.0}}});
  EXPECT_EQ(prepared_brake_status(assoc, stored, unrevised), PreparedBrakeDataStatus::Absent);
  const std::vector<std::optional<CaptureAssociation>> plain{
      CaptureAssociation{"L1", std::nullopt, "g", std::nullopt}};
  EXPECT_EQ(prepared_brake_status(plain, stored, unrevised), PreparedBrakeDataStatus::Ready);
  EXPECT_EQ(prepared_brake_status(assoc, stored, std::nullopt), PreparedBrakeDataStatus::Absent);
  // Withheld is decided before the stored samples are looked at, so it is reported even though
  // none are passed.
  prep.withheld = "too large";
  EXPECT_EQ(prepared_brake_status(assoc, std::nullopt, prep), PreparedBrakeDataStatus::Withheld);
}

TEST(PreparedBrake, LapObjectTests) {
  struct Case {
    const char* json;
    bool timed, usable;
  };
  // The less obvious rows: "valid":[] passes because an array is true even when empty, while
  // "lapTimeMs":[1] fails because an array is not a positive number. With "valid":0 the lap is
  // timed but not usable. A lap number of "0.25" passes, as it only has to be above zero and need
  // not be whole.
  const std::vector<Case> cases{
      {R"({"lapNumber":" 7 ","lapTimeMs":1,"hasTelemetry":true,"valid":1})", true, true},
      {R"({"lapNumber":"","lapTimeMs":1,"hasTelemetry":true,"valid":1})", false, false},
      {R"({"lapNumber":true,"lapTimeMs":"90000","hasTelemetry":"y","valid":[]})", true, true},
      {R"({"lapNumber":3,"lapTimeMs":[1],"hasTelemetry":true,"valid":true})", false, false},
      {R"({"lapNumber":3,"lapTimeMs":1,"hasTelemetry":true,"valid":0})", true, false},
      {R"({"lapNumber":-3,"lapTimeMs":1})", false, false},
      {R"({"lapNumber":"0","lapTimeMs":1,"hasTelemetry":true,"valid":1})", false, false},
      {R"({"lapNumber":"0.25","lapTimeMs":1,"hasTelemetry":true,"valid":1})", true, true},
      {R"({"lapNumber":"seven","lapTimeMs":1,"hasTelemetry":true,"valid":1})", false, false},
      {R"([1,2])", false, false},
  };
  for (const auto& c : cases) {
    const json::Value v = parsed(c.json);
    EXPECT_EQ(json_lap_is_timed(v), c.timed) << c.json;
    EXPECT_EQ(json_lap_is_usable(v), c.usable) << c.json;
  }
  // One element of each kind: text, number, null and array. Comparing an element with itself shows
  // that the array is unequal because of its kind, not its content.
  const json::Value a = parsed(R"(["x",1,null,[]])");
  const auto& arr = a.as_array();
  EXPECT_TRUE(json_scalars_equal(nullptr, nullptr));
  EXPECT_TRUE(json_scalars_equal(&arr[0], &arr[0]));
  EXPECT_FALSE(json_scalars_equal(&arr[0], &arr[1]));
  EXPECT_TRUE(json_scalars_equal(&arr[2], &arr[2]));
  EXPECT_FALSE(json_scalars_equal(&arr[3], &arr[3]));
  EXPECT_FALSE(json_scalars_equal(&arr[1], nullptr));
}

}  // namespace
}  // namespace telemetry
