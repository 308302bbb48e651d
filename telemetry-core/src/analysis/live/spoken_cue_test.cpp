/*
 * Pins the exact wording of spoken cues, since a change of one word or hyphen alters what is
 * heard. Most tests run a table of inputs against literal strings, with values picked at rounding
 * steps, unit conversions and fallbacks. The last one covers word counting and the written lap
 * time formats.
 */
#include "telemetry/analysis/live/spoken_cue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "telemetry/analysis/live/live_coach.h"

namespace telemetry {
namespace {

// Covers each branch of the speller: the plain table, tens with and without a unit, the three
// forms of hundreds, and the cap that turns 1500 into 999.
TEST(SpokenCue, NumberWords) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "zero"},
                                                         {19, "nineteen"},
                                                         {20, "twenty"},
                                                         {21, "twenty-one"},
                                                         {100, "one-hundred"},
                                                         {101, "one-oh-one"},
                                                         {110, "one-ten"},
                                                         {245, "two-forty-five"},
                                                         {999, "nine-ninety-nine"},
                                                         {1500, "nine-ninety-nine"}};
  for (const auto& [n, words] : cases) EXPECT_EQ(number_words(n), words) << n;
}

TEST(SpokenCue, TurnLabels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 5.04 leaves 0.4 of a letter step and rounds to none, so the plain number is spoken. 5.96
  // rounds to a tenth step, past the last letter; 1000 is too large, and 0.5, -3 and NaN fail the
  // lower bound, so these all return the label.
  const std::pair<double, const char*> cases[] = {
      {5, "Turn five"},    {5.1, "Turn five A"}, {12.3, "Turn twelve C"},
      {5.04, "Turn five"}, {5.96, "Hairpin"},    {1000, "Hairpin"},
      {0.5, "Hairpin"},    {-3, "Hairpin"},      {nan, "Hairpin"}};
  for (const auto& [ref, text] : cases) EXPECT_EQ(spoken_turn_label(ref, "Hairpin"), text) << ref;
}

TEST(SpokenCue, SentencesByKindAndUnit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CueKind kind;
    double value;
    SpeedUnit unit;
    std::optional<std::int64_t> lap;
    const char* text;
  };
  // Halves round away from zero (3.5 to four, 250 ms to three tenths), and values too small to
  // show are raised to one step. For markers the sign of the value is ignored, as with -12.5: the
  // kind alone decides between before and past. The lap times cover a two-digit second, a
  // single-digit one with "oh", a time under a minute, and 59999 ms, which must carry into the
  // next minute.
  const Case cases[] = {
      {CueKind::ExitSpeed, 2.0, SpeedUnit::Kph, {}, "Turn five, exit speed up two."},
      {CueKind::ExitSpeed, 3.218688, SpeedUnit::Mph, {}, "Turn five, exit speed up two."},
      {CueKind::EntrySpeed, 0.4, SpeedUnit::Kph, {}, "Turn five, entry speed up one."},
      {CueKind::MinSpeed, -0.4, SpeedUnit::Kph, {}, "Turn five, minimum speed down one."},
      {CueKind::MinSpeed, 3.5, SpeedUnit::Kph, {}, "Turn five, minimum speed up four."},
      {CueKind::Time, 40.0, SpeedUnit::Kph, {}, "Turn five, one tenth quicker."},
      {CueKind::Time, -150.0, SpeedUnit::Kph, {}, "Turn five, two tenths slower."},
      {CueKind::Gain, 250.0, SpeedUnit::Kph, {}, "Turn five, new best, three tenths."},
      {CueKind::ReferenceSet, 0.0, SpeedUnit::Kph, {}, "Turn five, reference set."},
      {CueKind::PastMarker,
       2.0,
       SpeedUnit::Kph,
       {},
       "Turn five, braked five meters past your marker."},
      {CueKind::BeforeMarker,
       -12.5,
       SpeedUnit::Kph,
       {},
       "Turn five, braked fifteen meters before your marker."},
      {CueKind::PastMarker,
       12.0,
       SpeedUnit::Mph,
       {},
       "Turn five, braked forty feet past your marker."},
      {CueKind::LapTime, 200.0, SpeedUnit::Kph, 84300,
       "One twenty-four point three, two tenths quicker."},
      {CueKind::LapTime, nan, SpeedUnit::Kph, 52300, "Fifty-two point three, new best."},
      {CueKind::LapTime, -100.0, SpeedUnit::Kph, 64300,
       "One oh four point three, one tenth slower."},
      {CueKind::LapTime, nan, SpeedUnit::Kph, 59999, "One oh zero point zero, new best."},
      {CueKind::LapTime, nan, SpeedUnit::Kph, 500, "Zero point five, new best."},
  };
  // The expected text is also the failure message, so a failing row can be found without an index.
  for (const auto& c : cases) {
    EXPECT_EQ(cue_utterance("Turn five", c.kind, c.value, c.unit, c.lap), c.text) << c.text;
  }
}

// The two counters differ on hyphens: "twenty-two" is one word when written but two when spoken,
// hence 6 against 7. The written lap time pads seconds to two digits and keeps a zero minute,
// while format_seconds does not split off minutes, so 65250 ms stays "65.250".
TEST(SpokenCue, WordCountsAndLapTimeTexts) {
  EXPECT_EQ(count_words("Turn five, exit speed up twenty-two."), 6u);
  EXPECT_EQ(count_spoken_words("Turn five, exit speed up twenty-two."), 7u);
  EXPECT_EQ(count_spoken_words(""), 0u);
  EXPECT_EQ(count_words("  Kurve\u00a0drei  "), 2u);  // no-break space separates
  EXPECT_EQ(format_lap_time(65250), "1:05.250");
  EXPECT_EQ(format_lap_time(60000), "1:00.000");
  EXPECT_EQ(format_lap_time(600000), "10:00.000");
  EXPECT_EQ(format_lap_time(5123), "0:05.123");
  EXPECT_EQ(format_seconds(65250), "65.250");
}

}  // namespace
}  // namespace telemetry
