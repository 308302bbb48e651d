// The sentences the live coach hands to the host's speech engine: English
// number words, the spoken name of a turn, and one short template per cue
// kind. Words only, no digits, so that a speech engine reads them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/analysis/live/coaching_config.h"

namespace telemetry {

enum class CueKind : std::uint8_t {
  ReferenceSet,
  Gain,
  ExitSpeed,
  EntrySpeed,
  MinSpeed,
  Time,
  BeforeMarker,
  PastMarker,
  LapTime
};

// 0 … 999 in words ("twenty-one", "one-oh-five", "two-forty-five"); larger
// numbers are spoken as 999.
std::string number_words(std::uint64_t n);

// "Turn five", "Turn five A" for 5.1; the configured label for a reference
// below 1, not finite, with a tenth above 9 or a whole part above 999.
std::string spoken_turn_label(double ref, std::string_view label);

// The sentence of a cue. `value`: ms for gain, time and lap time; a speed
// difference in km/h for the speed kinds; metres for the marker kinds. The
// unit also picks metres or feet. `lap_time_ms` is read by the lap-time kind.
std::string cue_utterance(std::string_view label, CueKind kind, double value, SpeedUnit unit,
                          std::optional<std::int64_t> lap_time_ms);

}  // namespace telemetry
