/*
 * Turns a coaching result (a kind, a signed value, a unit and sometimes a lap time) into one short
 * English sentence for speech. cue_utterance picks the sentence by kind and hands the value to a
 * phrase helper, which rounds the magnitude, takes any direction word from the sign and spells the
 * figure through number_words. Zero counts as positive, so it reads as "up" or "quicker". Nothing
 * here keeps state, so calls can come in any order.
 */
#include "telemetry/analysis/live/spoken_cue.h"

#include <array>
#include <cmath>

#include "analysis/live/spoken_cue_internal.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

constexpr std::array<std::string_view, 20> kUnits{
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 10> kTens{"",      "",      "twenty",  "thirty", "forty",
                                                 "fifty", "sixty", "seventy", "eighty", "ninety"};

constexpr double kKmPerMile = 1.609344;
constexpr double kFeetPerMetre = 3.28084;

// The floor keeps a small but real change from being spoken as zero: 0.4 rounds to 0 and is raised
// to 1.
std::uint64_t rounded_at_least(double v, std::uint64_t floor_value) {
  const std::uint64_t n = round_to<std::uint64_t>(v);
  return n < floor_value ? floor_value : n;
}

// Takes milliseconds and drops the sign, so callers that need a direction add time_direction
// themselves. 250 ms gives 2.5, spoken as "three tenths"; 40 ms is raised to "one tenth".
std::string tenths(double v) {
  const std::uint64_t k = rounded_at_least(std::fabs(v) / 100.0, 1);
  if (k == 1) return "one tenth";
  return number_words(k) + " tenths";
}

// The value is in km/h whatever the unit; only Mph converts it, so 3.218688 becomes 2. The
// direction comes from the unrounded value, so -0.4 is still "down one".
std::string speed_phrase(double v, SpeedUnit unit, std::string_view name) {
  const double magnitude = unit == SpeedUnit::Mph ? std::fabs(v) / kKmPerMile : std::fabs(v);
  const std::uint64_t n = rounded_at_least(magnitude, 1);
  std::string out(name);
  out += v >= 0.0 ? " up " : " down ";
  out += number_words(n);
  return out;
}

// The value is in metres. Rounding counts whole steps and multiplies back, 10 feet or 5 metres at
// a time, and at least one step is spoken: 12 m is 39.4 ft and becomes "forty feet", while 2 m
// becomes "five meters".
std::string distance_phrase(double v, SpeedUnit unit) {
  if (unit == SpeedUnit::Mph) {
    const std::uint64_t f = rounded_at_least(std::fabs(v) * kFeetPerMetre / 10.0, 1) * 10;
    return number_words(f) + " feet";
  }
  const std::uint64_t m = rounded_at_least(std::fabs(v) / 5.0, 1) * 5;
  return number_words(m) + " meters";
}

std::string_view time_direction(double v) { return v >= 0.0 ? "quicker" : "slower"; }

// Rounds to whole tenths before splitting into minutes and seconds, so that a carry reaches the
// minutes: 59999 ms becomes 600 tenths and reads "One oh zero point zero", not sixty seconds. A
// missing, zero or negative time reads "Zero point zero".
std::string lap_time_words(std::optional<std::int64_t> lap_time_ms) {
  std::uint64_t t = 0;
  if (lap_time_ms && *lap_time_ms > 0)
    t = round_to<std::uint64_t>(static_cast<double>(*lap_time_ms) / 100.0);
  const std::uint64_t minutes = t / 600;
  const std::uint64_t w = t % 600;
  const std::uint64_t seconds = w / 10;
  const std::uint64_t tenth = w % 10;
  std::string out;
  if (t < 600) {
    out = number_words(seconds) + " point " + number_words(tenth);
  } else if (seconds < 10) {
    out = number_words(minutes) + " oh " + number_words(seconds) + " point " + number_words(tenth);
  } else {
    out = number_words(minutes) + " " + number_words(seconds) + " point " + number_words(tenth);
  }
  // The lap time opens its sentence, so the first letter is raised here; number_words returns
  // lower case.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

std::string_view cue_kind_text(CueKind kind) {
  switch (kind) {
    case CueKind::ReferenceSet:
      return "reference_set";
    case CueKind::Gain:
      return "gain";
    case CueKind::ExitSpeed:
      return "exit_speed";
    case CueKind::EntrySpeed:
      return "entry_speed";
    case CueKind::MinSpeed:
      return "min_speed";
    case CueKind::Time:
      return "time";
    case CueKind::BeforeMarker:
      return "before_marker";
    case CueKind::PastMarker:
      return "past_marker";
    case CueKind::LapTime:
      return "lap_time";
  }
  return "reference_set";
}

// Reads hundreds digit by digit, as race numbers are spoken: 101 is "one-oh-one" and 245 is
// "two-forty-five". Larger input is capped at 999, which also keeps every table index in range.
std::string number_words(std::uint64_t n) {
  if (n > 999) n = 999;
  if (n < 20) return std::string(kUnits[n]);
  if (n < 100) {
    std::string out(kTens[n / 10]);
    if (n % 10 != 0) {
      out += '-';
      out += kUnits[n % 10];
    }
    return out;
  }
  const std::uint64_t h = n / 100, r = n % 100;
  std::string out(kUnits[h]);
  if (r == 0) return out + "-hundred";
  if (r < 10) return out + "-oh-" + std::string(kUnits[r]);
  // Here r is 10 to 99, so the recursion goes one level deep.
  return out + "-" + number_words(r);
}

// The first decimal of the reference selects a letter: 5.1 is "Turn five A" and 12.3 is "Turn
// twelve C". A reference that cannot be spoken this way falls back to the given label.
std::string spoken_turn_label(double ref, std::string_view label) {
  // Written as a negated condition so that NaN also takes the fallback; the later casts need a
  // finite value.
  if (!(std::isfinite(ref) && ref >= 1.0)) return std::string(label);
  const double d = std::floor(ref);
  const std::int64_t t = std::max<std::int64_t>(round_to<std::int64_t>((ref - d) * 10.0), 0);
  // A fraction such as 0.96 rounds to 10, which has no letter, and turn numbers above 999 would be
  // capped by number_words.
  if (t > 9 || d > 999.0) return std::string(label);
  std::string out = "Turn " + number_words(static_cast<std::uint64_t>(d));
  if (t > 0) {
    out += ' ';
    out += static_cast<char>('A' + (t - 1));
  }
  return out;
}

std::string cue_utterance(std::string_view label, CueKind kind, double value, SpeedUnit unit,
                          std::optional<std::int64_t> lap_time_ms) {
  const std::string l(label);
  switch (kind) {
    case CueKind::ReferenceSet:
      return l + ", reference set.";
    case CueKind::Gain:
      return l + ", new best, " + tenths(value) + ".";
    case CueKind::ExitSpeed:
      return l + ", " + speed_phrase(value, unit, "exit speed") + ".";
    case CueKind::EntrySpeed:
      return l + ", " + speed_phrase(value, unit, "entry speed") + ".";
    case CueKind::MinSpeed:
      return l + ", " + speed_phrase(value, unit, "minimum speed") + ".";
    case CueKind::Time:
      return l + ", " + tenths(value) + " " + std::string(time_direction(value)) + ".";
    case CueKind::BeforeMarker:
      return l + ", braked " + distance_phrase(value, unit) + " before your marker.";
    case CueKind::PastMarker:
      return l + ", braked " + distance_phrase(value, unit) + " past your marker.";
    case CueKind::LapTime:
      // NaN marks a lap time with no earlier one to compare against, so no difference is spoken.
      if (std::isnan(value)) return lap_time_words(lap_time_ms) + ", new best.";
      return lap_time_words(lap_time_ms) + ", " + tenths(value) + " " +
             std::string(time_direction(value)) + ".";
  }
  return l;
}

}  // namespace telemetry
