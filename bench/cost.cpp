// What a hostile or merely unusual input costs: every JSON entry point and
// every capture reader, over the families of inputs that make work grow
// faster than the input (many laps, many corners, long and zig-zag lines,
// wide files, extreme numbers), each at two sizes n and 4n. Each case runs in
// its own child process (see cost_harness.h) and the table gives, per case,
// the best CPU time, the peak memory the run added and their growth from n to
// 4n, the time against a linear pass over the same input (simdjson's parse
// of the same text, or a SHA-256 pass over the same bytes), and whether the
// case is within the aim: at most 5x more time for 4x the input (judged
// where the time at 4n is long enough to tell the work from the machine),
// and at most 16x the input plus 64 MB of added memory at the larger size.
// The numbered inputs carry their number and a hard check beside: an answer or
// a refusal within 1 s and 512 MB. The cases at one of the library's bounds
// (item B) carry the bound's own check: an answer or a refusal within 10 s
// of CPU and 512 MB beyond the input.
//
//   bench_cost [--limit SECONDS] [--only TEXT] [--scale X] [--once]
//
// --limit is the CPU time a case's answer may spend before it is stopped
// (30 s: room over the bounds' 10 s, so that a case past its bound shows by
// how much; the building of its input is not counted); --only
// runs the cases whose item, entry or family contains TEXT; --scale
// multiplies every case's n by X, to see where a growth settles (a growth
// that falls back to 4x at a larger n came from the small size: a cache, a
// ring still filling, fixed costs; one that stays is the work's own);
// --once runs each case once, to count its instructions under a profiler
// (valgrind --tool=callgrind --toggle-collect=ENTRY), a growth that the
// machine's load cannot disturb.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>
#include <variant>
#include <string>
#include <vector>

#include "analysis/coaching/optimal_internal.h"
#include "telemetry/analysis/focus/session_metrics_json.h"
#include "telemetry/analysis/reference/reference_records_json.h"
#include "cost_harness.h"
#include "telemetry/gps/lap_geometry.h"
#include "telemetry/json/json.h"
#include "telemetry/json/writer.h"
#include "telemetry/racebox/packets.h"
#include "telemetry/records/capture_binding_json.h"
#include "telemetry/records/lap_telemetry_json.h"
#include "telemetry/telemetry.h"
#include "testing/xrk_writer.h"
#include "track/stitch_scored.h"

namespace telemetry::bench::cost {
namespace {

constexpr std::size_t kMB = 1 << 20;

// ---- stitched ways ---------------------------------------------------------------

// `ways` ways of 100 m in a row along a parallel, 30 m apart, each of
// `points` evenly spaced points, stitched from way `seed` with a fill spacing
// of `spacing_m`: every gap asks for 30 m / spacing filler points, which the
// stitch caps per gap.
Prepared stitched_ways(std::size_t ways, double spacing_m, std::size_t points = 11,
                       std::size_t seed = 0) {
  auto input = std::make_shared<std::vector<ScoredWay>>();
  std::string text = "[";
  json::Writer w;
  for (std::size_t k = 0; k < ways; ++k) {
    ScoredWay way;
    for (std::size_t i = 0; i < points; ++i) {
      const double x = 130.0 * static_cast<double>(k) +
                       100.0 * static_cast<double>(i) / static_cast<double>(points - 1);
      way.points.emplace_back(7.0 + x / 78'630.0, 45.0);
    }
    input->push_back(std::move(way));
  }
  w.begin_array();
  for (const ScoredWay& way : *input) {
    for (const auto& [lon, lat] : way.points) {
      w.begin_array();
      w.f64(lon);
      w.f64(lat);
      w.end_array();
    }
  }
  w.end_array();
  Prepared p;
  p.input_bytes = ways * points * sizeof(LonLat);
  p.floor_text = w.take();
  p.run = [input, spacing_m, seed] {
    const auto s = stitch_scored_ways(*input, seed, {.fill_spacing_m = spacing_m});
    if (!s) return Answer{false, s.error()};
    return Answer{true, std::to_string(s->points.size()) + " points"};
  };
  return p;
}

// The most ways the stitch accepts.
std::size_t max_stitched_ways() { return kMaxScoredWays; }

// ---- small helpers -------------------------------------------------------------

std::string num(double v) {
  json::Writer w;
  w.f64(v);
  return w.take();
}

template <class T, class E>
Answer answer_of(const std::expected<T, E>& r) {
  if (r) return {true, "answered"};
  if constexpr (std::is_same_v<E, std::string>) {
    return {false, r.error()};
  } else if constexpr (std::is_same_v<E, CaptureBindingError>) {
    return {false, std::string(display_capture_binding_error(r.error()))};
  } else if constexpr (std::is_same_v<E, CaptureBrakeError>) {
    return {false, std::string(display_capture_brake_error(r.error()))};
  } else {
    return {false, r.error().to_string()};
  }
}

// An entry point as a function of its input: request text or file bytes.
using JsonEntry = std::function<Answer(std::string_view)>;

// A case over one input held once, run by `entry`.
Prepared input_case(std::string input, Floor floor, JsonEntry entry) {
  auto shared = std::make_shared<std::string>(std::move(input));
  Prepared p;
  p.input_bytes = shared->size();
  p.floor_text = *shared;
  p.floor = floor;
  p.run = [shared, entry] { return entry(*shared); };
  return p;
}

Prepared json_case(std::string text, JsonEntry entry) {
  return input_case(std::move(text), Floor::Json, std::move(entry));
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- the JSON entry points -----------------------------------------------------

struct NamedEntry {
  const char* name;
  JsonEntry run;
};

const std::vector<NamedEntry>& json_entries() {
  static const std::vector<NamedEntry> entries = {
      {"balance_json", [](std::string_view t) { return answer_of(balance_json(t)); }},
      {"balance_snapshot_json",
       [](std::string_view t) { return answer_of(balance_snapshot_json(t)); }},
      {"cockpit_lap_channels_json",
       [](std::string_view t) { return answer_of(cockpit_lap_channels_json(t)); }},
      {"coaching_focus_from_json",
       [](std::string_view t) { return answer_of(coaching_focus_from_json(t)); }},
      {"coaching_turn_windows_json",
       [](std::string_view t) { return answer_of(coaching_turn_windows_json(t)); }},
      {"compare_focus_json", [](std::string_view t) { return answer_of(compare_focus_json(t)); }},
      {"compare_lines_json", [](std::string_view t) { return answer_of(compare_lines_json(t)); }},
      {"corner_metrics_entries_json",
       [](std::string_view t) { return answer_of(corner_metrics_entries_json(t)); }},
      {"corner_options_json", [](std::string_view t) { return answer_of(corner_options_json(t)); }},
      {"detect_segments_from_json",
       [](std::string_view t) { return answer_of(detect_segments_from_json(t)); }},
      {"focus_session_metrics_json",
       [](std::string_view t) { return answer_of(focus_session_metrics_json(t)); }},
      {"focus_spec_json", [](std::string_view t) { return answer_of(focus_spec_json(t)); }},
      {"layout_distance_map_json",
       [](std::string_view t) { return answer_of(layout_distance_map_json(t)); }},
      {"layout_turn_bounds_json",
       [](std::string_view t) { return answer_of(layout_turn_bounds_json(t)); }},
      {"live_session_new", [](std::string_view t) { return answer_of(live_session_new(t)); }},
      {"preview_cue_utterance",
       [](std::string_view t) { return answer_of(preview_cue_utterance(t)); }},
      {"reference_consistency_json",
       [](std::string_view t) { return answer_of(reference_consistency_json(t)); }},
      {"reference_events_json",
       [](std::string_view t) { return answer_of(reference_events_json(t)); }},
      {"reference_stats_json",
       [](std::string_view t) { return answer_of(reference_stats_json(t)); }},
      {"saved_session_cockpit_laps_json",
       [](std::string_view t) { return answer_of(saved_session_cockpit_laps_json(t)); }},
      {"session_summary_json",
       [](std::string_view t) { return answer_of(session_summary_json(t)); }},
      {"json::parse", [](std::string_view t) { return answer_of(json::parse(t)); }},
      {"produce_capture_binding (options)",
       [](std::string_view t) {
         static const std::string csv =
             "Time (s),Latitude,Longitude,Speed (km/h)\n0,48,11,50\n1,48.0001,11,50\n";
         return answer_of(produce_capture_binding(bytes_of(csv), "a.csv", t));
       }},
      {"replay_capture (request)",
       [](std::string_view t) {
         static const std::string csv =
             "Time (s),Latitude,Longitude,Speed (km/h)\n0,48,11,50\n1,48.0001,11,50\n";
         return answer_of(replay_capture(bytes_of(csv), "a.csv", t));
       }},
      {"prepare_capture_brake_inputs (request)",
       [](std::string_view t) {
         static const std::string csv =
             "Time (s),Latitude,Longitude,Speed (km/h)\n0,48,11,50\n1,48.0001,11,50\n";
         return answer_of(prepare_capture_brake_inputs(bytes_of(csv), "a.csv", t));
       }},
      {"match_racebox_layout (candidates)",
       [](std::string_view t) {
         static const std::vector<std::uint8_t> none;
         return answer_of(match_racebox_layout(none, t));
       }},
  };
  return entries;
}

// The families every JSON entry point gets: the shapes a JSON reader must
// bound whatever record it reads (size parameter: bytes of text).
struct TextFamily {
  const char* name;
  std::string (*make)(std::size_t bytes);
};

std::string deep_nesting(std::size_t bytes) {
  return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
}
std::string many_keys(std::size_t bytes) {
  std::string s = "{";
  for (std::size_t i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += "\"k" + std::to_string(i) + "\":0";
  }
  return s + "}";
}
std::string long_string(std::size_t bytes) {
  return "{\"laps\":\"" + std::string(bytes, 'a') + "\"}";
}
std::string extreme_numbers(std::size_t bytes) {
  static const char* const kNumbers[] = {"1e308",
                                         "-1e308",
                                         "1e-320",
                                         "-0",
                                         "9223372036854775808",
                                         "-9223372036854775809",
                                         "1e400",
                                         "123456789012345678901234567890"};
  std::string s = "{\"laps\":[";
  for (std::size_t i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += kNumbers[i % 8];
  }
  return s + "]}";
}
std::string many_empty_laps(std::size_t bytes) {
  std::string s = "{\"laps\":[";
  for (std::size_t i = 0; s.size() < bytes; ++i) s += i ? ",{}" : "{}";
  return s + "]}";
}

const TextFamily kTextFamilies[] = {
    {"deep nesting", deep_nesting},       {"many keys", many_keys},
    {"long string", long_string},         {"extreme numbers", extreme_numbers},
    {"many empty laps", many_empty_laps},
};

// ---- laps as telemetry -------------------------------------------------------------

// A lap round a circle of `length_m` at 20 Hz: `samples` samples, corners of
// braking, a slow middle and throttle every `corner_every` samples.
LapTelemetryData circle_lap(std::size_t samples, double length_m, std::size_t corner_every,
                            std::uint16_t number) {
  LapTelemetryData lap;
  lap.lap_number = number;
  lap.lap_time_ms = static_cast<std::int64_t>(samples) * 50;
  lap.track_length = length_m;
  const double radius = length_m / (2 * std::numbers::pi);
  for (std::size_t i = 0; i < samples; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(samples);
    const double phase = static_cast<double>(i % corner_every) / static_cast<double>(corner_every);
    const double sign = (i / corner_every) % 2 == 0 ? 1.0 : -1.0;
    const bool braking = phase > 0.45 && phase < 0.6;
    const bool turning = phase >= 0.6 && phase < 0.8;
    const double speed = turning ? 45.0 : (braking ? 100.0 - (phase - 0.45) / 0.15 * 55.0 : 100.0);
    const double a = 2 * std::numbers::pi * x;
    lap.t.push_back(static_cast<std::int64_t>(i) * 50);
    lap.d.push_back(x * length_m);
    lap.speed.push_back(speed + 0.01 * static_cast<double>(number % 7));
    lap.brake.push_back(braking ? 70.0 : 0.0);
    lap.throttle.push_back(turning || braking ? 5.0 : 100.0);
    lap.lat_g.push_back(sign * (turning ? 1.1 : 0.02));
    lap.lon_g.push_back(braking ? -0.9 : (turning ? 0.0 : 0.25));
    lap.steering.push_back(sign * (turning ? 60.0 : 0.5));
    lap.lat.push_back(45.0 + radius * std::sin(a) / 111195.0);
    lap.lon.push_back(7.0 + radius * (1 - std::cos(a)) /
                                (111195.0 * std::cos(45.0 * std::numbers::pi / 180)));
  }
  lap.channel_roles = {true, true, true, true, true};
  return lap;
}

std::size_t lap_bytes(const LapTelemetryData& lap) { return lap.t.size() * 11 * sizeof(double); }

// Laps as the reference and segment requests carry them.
std::string laps_request(std::size_t laps, std::size_t samples, std::size_t corner_every) {
  std::string s = "{\"laps\":[";
  for (std::size_t i = 0; i < laps; ++i) {
    if (i) s += ',';
    s += json::to_json_text(
        circle_lap(samples, 3000.0, corner_every, static_cast<std::uint16_t>(i + 1)));
  }
  return s + "],\"reference_index\":0}";
}

// ---- the numbered inputs ----------------------------------------------------

// 1. A lap-timer CSV: lap 1 of `first` rows at 50 ms, then `laps` laps of
// 21 rows each, columns timestamp,lap_number,latitude,longitude,speed,Brake,c1..c8.
std::string lap_timer_csv(std::size_t first, std::size_t laps) {
  std::string t = "timestamp,lap_number,latitude,longitude,speed,Brake,c1,c2,c3,c4,c5,c6,c7,c8\n";
  t.reserve((first + laps * 21) * 90);
  char buf[200];
  std::size_t row = 0;
  const auto put = [&](std::size_t lap) {
    const double a = static_cast<double>(row) * 0.001;
    std::snprintf(buf, sizeof buf,
                  "%zu.%03zu,%zu,%.7f,%.7f,%.2f,%zu,%.3f,%.3f,%.3f,%.3f,%.2f,%.2f,%.2f,%.2f\n",
                  row / 20, row % 20 * 50, lap, 48.0 + 0.001 * std::sin(a),
                  11.0 + 0.001 * std::cos(a), 60.0 + static_cast<double>(row % 40), row % 100,
                  std::sin(a), std::cos(a), 1.5 * std::sin(a), 2.0, 3.0, 4.0, 5.0, 6.0);
    t += buf;
    ++row;
  };
  for (std::size_t i = 0; i < first; ++i) put(1);
  for (std::size_t lap = 2; lap < 2 + laps; ++lap)
    for (int i = 0; i < 21; ++i) put(lap);
  return t;
}

// 2. A VBO file of 240 channel columns where one row in 25,000 is complete and
// the rest are short rows the reader skips.
std::string wide_vbo(std::size_t rows) {
  std::string t =
      "File created on 01/03/2024 at 10:00:00\r\n\r\n[header]\r\nsatellites\r\ntime\r\n"
      "latitude\r\nlongitude\r\nvelocity kmh\r\nheading\r\nheight\r\n";
  for (int c = 0; c < 233; ++c) t += "ch" + std::to_string(c) + "\r\n";
  t += "\r\n[column names]\r\nsats time lat long velocity heading height";
  for (int c = 0; c < 233; ++c) t += " ch" + std::to_string(c);
  t += "\r\n\r\n[data]\r\n";
  char buf[64];
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t cs = 3'600'000 + i * 5;
    std::snprintf(buf, sizeof buf, "009 %02zu%02zu%02zu.%02zu +03090.00000", cs / 360000,
                  cs / 6000 % 60, cs / 100 % 60, cs % 100);
    t += buf;
    if (i % 25'000 == 0) {
      t += " -00007.00000 080.000 090.00 +0012.00";
      for (int c = 0; c < 233; ++c) t += " 1.5";
    }
    t += "\r\n";
  }
  return t;
}

// 3. The zig-zag line: 2,000 points jumping 1.2 degrees back and forth.
std::string zigzag_coordinates(std::size_t points) {
  std::string s = "[";
  for (std::size_t i = 0; i < points; ++i) {
    if (i) s += ',';
    const double z = 1.2 * static_cast<double>(i % 2);
    s += "[" + num(8 + z) + "," + num(45 + z + static_cast<double>(i) * 1e-6) + "]";
  }
  return s + "]";
}
std::string stored_zigzag_request(std::size_t points) {
  return R"({"laps":[],"storedLayout":{"centerlineGeoJson":{"type":"LineString","coordinates":)" +
         zigzag_coordinates(points) + "}}}";
}
std::string resolved_zigzag_layout(std::size_t points) {
  std::string line;
  double d = 0;
  for (std::size_t i = 0; i < points; ++i) {
    const double z = 1.2 * static_cast<double>(i % 2);
    if (i) {
      line += ",";
      d += 160'000.0;
    }
    line += "{\"lat\":" + num(45 + z + static_cast<double>(i) * 1e-6) + ",\"lon\":" + num(8 + z) +
            ",\"d\":" + num(d) + "}";
  }
  return R"({"referenceLayout":{"lengthMeters":)" + num(d) + R"(,"centerline":[)" + line +
         R"(]},"turns":[{"ref":1,"distance":1000,"startDistance":900,"endDistance":1100,"label":"T1"}]})";
}
// With one short lap on the line, so that the lap is aligned to it.
std::string resolved_zigzag_request(std::size_t points) {
  return R"({"laps":[{"lapNumber":1,"trackLengthMeters":3000,"points":[)"
         R"({"t":0,"d":0,"lat":45,"lon":8},{"t":1000,"d":1500,"lat":45.001,"lon":8.001},)"
         R"({"t":2000,"d":3000,"lat":45.002,"lon":8.002}]}],"resolvedLayout":)" +
         resolved_zigzag_layout(points) + "}";
}

// 4. Corner sequences: `count` corners a lap, one every 40 m.
Prepared corner_alignment(std::size_t count, bool wrap) {
  auto first = std::make_shared<std::vector<CornerSequenceKey>>();
  auto second = std::make_shared<std::vector<CornerSequenceKey>>();
  for (std::size_t i = 0; i < count; ++i) {
    first->push_back({std::nullopt, 40.0 * static_cast<double>(i) + 5});
    second->push_back({std::nullopt, 40.0 * static_cast<double>(i) + 12});
  }
  const double length = 40.0 * static_cast<double>(count) + 40;
  Prepared p;
  p.input_bytes = count * 2 * sizeof(CornerSequenceKey);
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + num(40.0 * i + 5);
  p.floor_text = text + "]";
  p.run = [first, second, wrap, length] {
    const auto pairs = align_corner_sequences(
        *first, *second, wrap ? std::optional<double>(length) : std::nullopt, 20.0);
    return Answer{true, std::to_string(pairs.size()) + " pairs"};
  };
  return p;
}

// 5. A supplied reference event table: `laps` laps, `turns` turns, every
// metric measured on every lap and drifting from lap to lap.
std::string reference_table_request(std::size_t laps, std::size_t turns) {
  ReferenceStatsRequest r;
  ReferenceEventTable& t = r.events;
  t.axis.length_m = 3000;
  t.axis.reference_trace_spacing_m = 2.0;
  for (std::size_t l = 1; l <= laps; ++l)
    t.laps.push_back({"lap" + std::to_string(l), static_cast<std::uint16_t>(l), true, {}});
  for (std::size_t k = 0; k < turns; ++k) {
    const double ref = static_cast<double>(k + 1);
    t.axis.turns.push_back({ref, 40.0 * ref, false});
    ReferenceEventTurn turn;
    turn.turn_ref = ref;
    turn.turn_id = "t" + std::to_string(k + 1);
    turn.label = "T" + std::to_string(k + 1);
    turn.start_frac = (40.0 * ref - 10) / 3000;
    turn.end_frac = (40.0 * ref + 10) / 3000;
    for (std::size_t l = 1; l <= laps; ++l) {
      ReferenceTurnLap lap;
      lap.lap_id = "lap" + std::to_string(l);
      lap.lap_number = static_cast<std::uint16_t>(l);
      const double drift = 0.01 * static_cast<double>(l) + 0.3 * std::sin(static_cast<double>(l));
      ReferenceLapMetric m;
      m.input = ReferenceMetricInput::MeasuredBrake;
      m.event = ReferenceEvent{drift, std::nullopt, 30.0, 50.0, std::nullopt, 1.5};
      m.search_resolution_m = 1.5;
      lap.events = {m, m, m, m, m};
      lap.min_speed_mph = 50 + drift;
      lap.min_speed_resolution_mph = 0.4;
      turn.laps.push_back(std::move(lap));
    }
    t.turns.push_back(std::move(turn));
  }
  return json::to_json_text(r);
}

// 6. Focus session metrics over `laps` laps and one turn, half the laps
// excluded from the turn and the other half measured.
std::string focus_metrics_request(std::size_t laps) {
  FocusSessionRequest r;
  ReferenceConsistencyResult rc;
  ReferenceTurn turn;
  turn.turn_ref = 1;
  turn.turn_id = "t1";
  turn.label = "T1";
  ReferenceMetric m;
  m.status = ReferenceMetricStatus::Measured;
  m.input = ReferenceMetricInput::MeasuredBrake;
  m.median_offset_m = 3;
  m.spread_m = 2;
  m.resolution_m = 1.5;
  for (std::size_t l = 1; l <= laps; ++l) {
    const auto number = static_cast<std::uint16_t>(l);
    const std::string id = "lap" + std::to_string(l);
    rc.laps.push_back({id, number, true, {}});
    if (l % 2)
      turn.excluded_laps.push_back({id, number, LapExclusion::InvalidLap});
    else
      m.per_lap.push_back({id, number, 0.01 * static_cast<double>(l % 100), false, 1.5});
    r.lap_times.push_back(
        {number, 90000.0 + static_cast<double>(l % 50), true, std::nullopt, std::nullopt});
  }
  m.n = m.per_lap.size();
  turn.metrics.brake_on = m;
  turn.metrics.turn_in = m;
  turn.metrics.brake_off = m;
  turn.metrics.min_speed = m;
  turn.metrics.throttle_on = m;
  rc.turns.push_back(std::move(turn));
  r.reference_consistency = std::move(rc);
  return json::to_json_text(r);
}

// 7. A balance request of `laps` short laps.
std::string balance_many_laps(std::size_t laps) {
  std::string s = "{\"laps\":[";
  for (std::size_t l = 1; l <= laps; ++l) {
    if (l > 1) s += ',';
    s += "{\"lapNumber\":" + std::to_string(l % 65536) +
         ",\"lapTimeMs\":90000,\"isValid\":true,\"points\":[{\"t\":0,\"lat\":45,\"lon\":7},"
         "{\"t\":50,\"lat\":45.0001,\"lon\":7.0001},{\"t\":100,\"lat\":45.0002,\"lon\":7.0002}]}";
  }
  return s + "]}";
}

// 8. A lap of `samples` samples that brakes every 100 samples, and two
// straight laps of `fixes` fixes 6 cm apart, 100 m to the side of each other.
Prepared braking_zones(std::size_t samples) {
  auto lap = std::make_shared<LapTelemetryData>(
      circle_lap(samples, static_cast<double>(samples) * 2.0, 100, 1));
  Prepared p;
  p.input_bytes = lap_bytes(*lap);
  p.floor_text = json::to_json_text(*lap);
  p.run = [lap] {
    const auto zones = detect_lap_braking_zones(*lap, {});
    return Answer{true, std::to_string(zones.size()) + " zones"};
  };
  return p;
}
// A lap of 10 samples a corner at 5 Hz (a straight, braking on the pedal,
// the turn, the drive out; left and right in turn) and one turn window over
// each corner: `corners` windows on one lap. The per-corner work must not go
// over the whole lap again for every corner.
Prepared braking_events_many_windows(std::size_t corners) {
  auto lap = std::make_shared<LapTelemetryData>();
  double d = 0.0;
  std::vector<std::pair<double, double>> spans;
  for (std::size_t c = 0; c < corners; ++c) {
    const double sign = c % 2 == 0 ? 1.0 : -1.0;
    double from = 0.0;
    for (std::size_t j = 0; j < 10; ++j) {
      const bool braking = j >= 4 && j <= 6;
      const bool turning = j == 7 || j == 8;
      const double v = braking ? 100.0 - 15.0 * static_cast<double>(j - 3)
                               : (turning ? 45.0 : (j == 9 ? 60.0 : 100.0));
      if (j == 3) from = d;
      lap->t.push_back(static_cast<std::int64_t>(lap->t.size()) * 200);
      lap->d.push_back(d);
      lap->speed.push_back(v);
      lap->brake.push_back(braking ? 70.0 : 0.0);
      lap->throttle.push_back(braking || turning ? 5.0 : 100.0);
      lap->lat_g.push_back(turning ? sign * 1.1 : 0.02);
      lap->lon_g.push_back(braking ? -0.9 : (turning ? 0.0 : 0.25));
      lap->steering.push_back(turning ? sign * 60.0 : 0.5);
      d += v * 0.44704 * 0.2;
    }
    spans.emplace_back(from, d);
  }
  lap->track_length = d;
  lap->lap_time_ms = static_cast<std::int64_t>(lap->t.size()) * 200;
  lap->channel_roles = {true, true, true, true, true};
  for (std::size_t c = 0; c < corners; ++c) {
    TrackTurnWindow w;
    w.turn_ref = static_cast<double>(c + 1);
    w.label = std::to_string(c + 1);
    w.start_frac = spans[c].first / d;
    w.end_frac = spans[c].second / d;
    lap->turn_windows.push_back(std::move(w));
  }
  Prepared p;
  p.input_bytes = lap_bytes(*lap);
  p.floor_text = json::to_json_text(*lap);
  p.run = [lap] {
    const auto events = lap_braking_events(*lap);
    return Answer{true, std::to_string(events.size()) + " events"};
  };
  return p;
}

LapTelemetryData straight_lap(std::size_t fixes, double side_m) {
  LapTelemetryData lap;
  lap.lap_number = side_m > 0 ? 2 : 1;
  for (std::size_t i = 0; i < fixes; ++i) {
    const double d = 0.06 * static_cast<double>(i);
    lap.t.push_back(static_cast<std::int64_t>(i) * 10);
    lap.d.push_back(d);
    lap.speed.push_back(13.4);
    lap.lat.push_back(45.0 + d / 111195.0);
    lap.lon.push_back(7.0 + side_m / 78600.0);
  }
  lap.lap_time_ms = lap.t.back();
  lap.track_length = lap.d.back();
  return lap;
}
Prepared position_delta(std::size_t fixes) {
  auto a = std::make_shared<LapTelemetryData>(straight_lap(fixes, 0));
  auto b = std::make_shared<LapTelemetryData>(straight_lap(fixes, 100));
  Prepared p;
  p.input_bytes = 2 * fixes * 5 * sizeof(double);
  p.floor_text = json::to_json_text(*a) + json::to_json_text(*b);
  p.run = [a, b] {
    const auto trace = position_delta_trace(*a, *b);
    return Answer{trace.has_value(), trace ? std::to_string(trace->size()) + " points" : "none"};
  };
  return p;
}

// 9. Extreme values: times at the ends of the 64-bit range, a distance of
// 1e300.
Prepared extreme_time_at_distance(std::size_t) {
  Prepared p;
  p.input_bytes = 64;
  p.floor_text = "[[-9223372036854775808,0],[9223372036854775807,10]]";
  p.run = [] {
    const TimedPoint points[] = {{std::numeric_limits<std::int64_t>::min(), 0.0},
                                 {std::numeric_limits<std::int64_t>::max(), 10.0}};
    const auto t = time_at_distance(points, 5.0);
    return Answer{true, t ? num(*t) : "none"};
  };
  return p;
}
Prepared extreme_distances_from_speed(std::size_t) {
  Prepared p;
  p.input_bytes = 64;
  p.floor_text = "[[-9223372036854775808,10],[9223372036854775807,10]]";
  p.run = [] {
    const std::pair<std::int64_t, double> samples[] = {
        {std::numeric_limits<std::int64_t>::min(), 10.0},
        {std::numeric_limits<std::int64_t>::max(), 10.0}};
    const auto d = distances_from_speed(samples);
    return Answer{true, std::to_string(d.size()) + " distances"};
  };
  return p;
}
Prepared extreme_aggregate(std::size_t) {
  Prepared p;
  p.input_bytes = 64;
  p.floor_text = "{\"d\":[0,1e300]}";
  p.run = [] {
    std::vector<LapTelemetryData> laps(2);
    for (auto& lap : laps) {
      lap.t = {0, 1000};
      lap.d = {0.0, 1e300};
      lap.speed = {50.0, 50.0};
      lap.lap_time_ms = 1000;
    }
    laps[1].lap_number = 1;
    const auto a = aggregate_laps(laps, {true, true});
    benchmark::DoNotOptimize(a);
    return Answer{true, "answered"};
  };
  return p;
}

// ---- readers ----------------------------------------------------------------------

Prepared open_file(std::string bytes, std::string name) {
  return input_case(std::move(bytes), Floor::Bytes, [name](std::string_view b) {
    return answer_of(open_capture_file(bytes_of(b), name));
  });
}

// The binding of a CSV export's laps as the parser gives them.
Prepared bind_file(std::string csv) {
  return input_case(std::move(csv), Floor::Bytes, [](std::string_view b) {
    return answer_of(produce_capture_binding(bytes_of(b), "laps.csv",
                                             R"({"version":1,"timing":{"kind":"parsed"}})"));
  });
}

// A CSV export with `columns` channel columns and `rows` rows.
std::string wide_csv(std::size_t rows, std::size_t columns) {
  std::string t = "Time (s),Latitude,Longitude,Speed (km/h)";
  for (std::size_t c = 0; c < columns; ++c) t += ",c" + std::to_string(c);
  t += "\n";
  char buf[96];
  for (std::size_t i = 0; i < rows; ++i) {
    std::snprintf(buf, sizeof buf, "%zu.%02zu,%.7f,%.7f,%.1f", i / 20, i % 20 * 5,
                  48.0 + 0.001 * std::sin(static_cast<double>(i) * 0.001),
                  11.0 + 0.001 * std::cos(static_cast<double>(i) * 0.001), 60.0);
    t += buf;
    for (std::size_t c = 0; c < columns; ++c) t += ",1.5";
    t += "\n";
  }
  return t;
}
// A CSV export whose channel cells hold extreme numbers.
std::string extreme_csv(std::size_t rows) {
  static const char* const kCells[] = {
      "1e308", "-1e308", "1e-320", "nan", "inf", "-0", "99999999999999999999999"};
  std::string t = "Time (s),Latitude,Longitude,Speed (km/h),a,b,c\n";
  for (std::size_t i = 0; i < rows; ++i) {
    t += std::to_string(i) + "," + kCells[i % 7] + "," + kCells[(i + 1) % 7] + "," +
         kCells[(i + 2) % 7] + "," + kCells[(i + 3) % 7] + "," + kCells[(i + 4) % 7] + "," +
         kCells[(i + 5) % 7] + "\n";
  }
  return t;
}
// A VBO file of `rows` full rows at 20 Hz.
std::string long_vbo(std::size_t rows) {
  std::string t =
      "File created on 01/03/2024 at 10:00:00\r\n\r\n[header]\r\nsatellites\r\ntime\r\n"
      "latitude\r\nlongitude\r\nvelocity kmh\r\n\r\n[column names]\r\nsats time lat long "
      "velocity\r\n\r\n[data]\r\n";
  char buf[96];
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t cs = 3'600'000 + i * 5;
    std::snprintf(buf, sizeof buf, "009 %02zu%02zu%02zu.%02zu %+012.5f %+012.5f %07.3f\r\n",
                  cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100,
                  3090.0 + 0.3 * std::sin(static_cast<double>(i) * 0.001),
                  -7.0 - 0.3 * std::cos(static_cast<double>(i) * 0.001), 80.0);
    t += buf;
  }
  return t;
}
// An XRK recording with `laps` lap records of one second each.
std::string xrk_many_laps(std::size_t laps) {
  testing::XrkWriter w;
  w.config([](testing::XrkWriter& c) {
    testing::ChannelSpec s;
    s.index = 1;
    s.short_name = s.long_name = "RPM";
    s.code = 15;
    s.decoder = 1;
    s.width = 2;
    s.source_id = 7;
    s.period_us = 50'000;
    c.channel(s);
    c.group(100, {1});
  });
  for (std::size_t i = 0; i < laps * 20; ++i) {
    std::vector<std::uint8_t> v;
    testing::put_u16(v, static_cast<std::uint16_t>(4000 + i % 300));
    w.group_sample(static_cast<std::uint32_t>(i * 50), 100, v);
  }
  for (std::size_t lap = 1; lap <= laps; ++lap)
    w.lap(static_cast<std::uint16_t>(lap % 65536), 1000, static_cast<std::uint32_t>(lap * 1000));
  const auto bytes = w.take();
  return std::string(bytes.begin(), bytes.end());
}

// ---- the live feed, RaceBox recordings and the chunked replay --------------------

constexpr double kMetresPerDegree = 111194.92664455873;

// A RaceBox data-message payload (80 bytes) at `x`, `y` metres from the
// circle's centre, GPS time `itow_ms`, speed `kmh`.
std::vector<std::uint8_t> racebox_payload(std::uint32_t itow_ms, double x, double y, double kmh) {
  std::vector<std::uint8_t> p(80, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, itow_ms);
  p[4] = 0xE9;  // 2025
  p[5] = 0x07;
  p[6] = 6;
  p[7] = 1;
  p[8] = static_cast<std::uint8_t>(itow_ms / 3'600'000 % 24);
  p[9] = static_cast<std::uint8_t>(itow_ms / 60'000 % 60);
  p[10] = static_cast<std::uint8_t>(itow_ms / 1000 % 60);
  p[11] = 0x03;
  put32(16, itow_ms % 1000 * 1'000'000);
  p[20] = 3;
  p[21] = 1;
  p[23] = 14;
  const double lon = 7.0 + x / (kMetresPerDegree * std::cos(45.0 * std::numbers::pi / 180.0));
  const double lat = 45.0 + y / kMetresPerDegree;
  put32(24, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(lon * 1e7))));
  put32(28, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(lat * 1e7))));
  put32(40, 600);
  put32(48, static_cast<std::uint32_t>(static_cast<std::int32_t>(kmh / 0.0036)));
  return p;
}

// `count` payloads at 25 Hz and 150 km/h round a circle of `length_m`.
std::vector<std::vector<std::uint8_t>> circling_payloads(std::size_t count, double length_m) {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(count);
  const double radius = length_m / (2 * std::numbers::pi);
  for (std::size_t i = 0; i < count; ++i) {
    const double a =
        2 * std::numbers::pi * (150.0 / 3.6 * 0.04 * static_cast<double>(i)) / length_m;
    out.push_back(racebox_payload(static_cast<std::uint32_t>(100'000'000 + i * 40),
                                  radius * std::sin(a), radius * (1 - std::cos(a)), 150.0));
  }
  return out;
}

// Payloads whose every field cycles through the ends of its range: times
// that jump back and forth across the week (unless `keep_time`: a recording
// with one bad week time is refused whole), positions at the int32 ends,
// speeds and accelerations at their largest, no fix and a fix.
std::vector<std::vector<std::uint8_t>> extreme_payloads(std::size_t count, bool keep_time) {
  static const std::uint32_t kWords[] = {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 1u};
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto p = racebox_payload(static_cast<std::uint32_t>(i * 40), 0, 0, 100);
    const auto word = [&](std::size_t k) { return kWords[(i + k) % std::size(kWords)]; };
    for (const std::size_t at : {0u, 24u, 28u, 32u, 36u, 40u, 48u, 52u})
      for (int b = 0; b < 4 && !(keep_time && at == 0); ++b)
        p[at + b] = static_cast<std::uint8_t>(word(at) >> (8 * b));
    for (std::size_t at = 68; at < 80; ++at) p[at] = i % 2 ? 0xFF : 0x7F;
    p[21] = static_cast<std::uint8_t>(i % 2);
    out.push_back(std::move(p));
  }
  return out;
}

std::string joined(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::string s;
  for (const auto& p : parts) s.append(p.begin(), p.end());
  return s;
}

// The coordinates of a circular route of `length_m`, 260 points.
std::string circle_coordinates(double length_m) {
  const double radius = length_m / (2 * std::numbers::pi);
  std::string coords = "[";
  for (int i = 0; i < 260; ++i) {
    const double a = 2 * std::numbers::pi * i / 260;
    const double x = radius * std::sin(a), y = radius * (1 - std::cos(a));
    coords += (i ? "," : "") + std::string("[") +
              num(7.0 + x / (kMetresPerDegree * std::cos(45.0 * std::numbers::pi / 180.0))) + "," +
              num(45.0 + y / kMetresPerDegree) + "]";
  }
  return coords + "]";
}

// A live session's timing configuration: a circular route of `length_m`.
std::string circle_config(double length_m) {
  return R"({"coordinates":)" + circle_coordinates(length_m) + R"(,"start_finish_position":0})";
}

// The live session fed every payload one at a time, as a host does. The
// first `warm` payloads are fed before the measure starts and the rest are
// timed, each run from a copy of the warmed session: every snapshot lists
// the completed laps, up to the last 100, so that a feed whose ring is still
// filling costs less a payload than one whose ring is full. With the ring
// full at n and 4n the growth is that of the feed itself.
Prepared live_feed(std::vector<std::vector<std::uint8_t>> payloads, double length_m,
                   std::size_t warm = 0) {
  auto config = std::make_shared<std::string>(circle_config(length_m));
  auto warmed =
      std::make_shared<std::expected<LiveSession, TelemetryError>>(live_session_new(*config));
  warm = std::min(warm, payloads.size());
  if (*warmed)
    for (std::size_t i = 0; i < warm; ++i) (void)push_live_payload(**warmed, payloads[i]);
  payloads.erase(payloads.begin(), payloads.begin() + static_cast<std::ptrdiff_t>(warm));
  auto shared = std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(payloads));
  Prepared p;
  p.input_bytes = shared->size() * 80;
  p.floor_text = joined(*shared);
  p.floor = Floor::Bytes;
  p.run = [shared, warmed] {
    if (!*warmed) return answer_of(*warmed);
    LiveSession session = **warmed;
    std::size_t refused = 0;
    for (const auto& payload : *shared) refused += push_live_payload(session, payload) ? 0 : 1;
    return Answer{true, std::to_string(refused) + " payloads refused"};
  };
  return p;
}

// Payloads enough to complete 101 laps of `length_m` at the circling speed.
std::size_t payloads_for_full_ring(double length_m) {
  return static_cast<std::size_t>(101.0 * length_m / (150.0 / 3.6 * 0.04)) + 1;
}

// A RaceBox recording: every payload in its frame.
std::string racebox_recording(const std::vector<std::vector<std::uint8_t>>& payloads) {
  std::string s;
  for (const auto& p : payloads) {
    const auto frame = encode_racebox_packet(RaceBoxPacket{0xFF, 0x01, p});
    if (frame) s.append(frame->begin(), frame->end());
  }
  return s;
}

// The chunked replay of a CSV capture: every pass the stream asks for, in
// 64 KiB chunks, then its result.
Prepared chunked_replay(std::string csv, std::string_view brake_column) {
  auto shared = std::make_shared<std::string>(std::move(csv));
  const auto digest = hash_capture_bytes(bytes_of(*shared), true);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sha;
  for (std::uint8_t b : *digest) {
    sha += kHex[b >> 4];
    sha += kHex[b & 15];
  }
  auto request = std::make_shared<CaptureReplayRequestV1>(
      json::from_json_text<CaptureReplayRequestV1>(
          R"({"version":1,"expected_capture_sha256":")" + sha +
          R"(","producer_options":{"version":1,"timing":{"kind":"parsed"}},)"
          R"("assignments":[{"target":"brake","source":")" +
          std::string(brake_column) + R"("}],"accepted":[]})")
          .value());
  Prepared p;
  p.input_bytes = shared->size();
  p.floor_text = *shared;
  p.floor = Floor::Bytes;
  p.run = [shared, request] {
    auto stream = new_capture_replay_stream(shared->size(), "replay.csv", *request);
    if (!stream) return Answer{false, "no stream"};
    const auto bytes = bytes_of(*shared);
    for (std::uint32_t pass = 0; pass < stream->pass_count(); ++pass) {
      if (begin_replay_pass(*stream, pass) != 2) return Answer{false, "pass refused"};
      for (std::size_t at = 0; at < bytes.size(); at += 65'536)
        push_replay_bytes(*stream,
                          bytes.subspan(at, std::min<std::size_t>(65'536, bytes.size() - at)));
      if (finish_replay_pass(*stream) != 2) return Answer{false, "pass not accepted"};
    }
    const ReplayOutcome outcome = take_replay_result(*stream);
    if (const auto* e = std::get_if<CaptureBindingError>(&outcome))
      return Answer{false, std::string(display_capture_binding_error(*e))};
    if (std::holds_alternative<ReplayNotReady>(outcome)) return Answer{false, "not ready"};
    return Answer{true, "answered"};
  };
  return p;
}

// A lap of `samples` samples whose steering corrects often, with times at
// the ends of the 64-bit range.
LapTelemetryData extreme_time_lap(std::size_t samples) {
  LapTelemetryData lap = circle_lap(samples, static_cast<double>(samples) * 2.0, 100, 1);
  for (std::size_t i = 0; i < samples; ++i) lap.steering[i] += i % 3 == 0 ? 25.0 : -25.0;
  lap.t.front() = std::numeric_limits<std::int64_t>::min();
  lap.t.back() = std::numeric_limits<std::int64_t>::max();
  return lap;
}

// A lap with a yaw rate, and a yaw fit whose lag was typed as 1e300 ms.
Prepared typed_yaw_lag(std::size_t samples) {
  auto lap = std::make_shared<LapTelemetryData>(
      circle_lap(samples, static_cast<double>(samples) * 2.0, 100, 1));
  for (std::size_t i = 0; i < samples; ++i) lap->yaw_rate.push_back(lap->lat_g[i] * 20.0);
  auto baseline = std::make_shared<BalanceBaseline>();
  baseline->g_ref = 1.0;
  baseline->steering_scale = 1.0;
  baseline->a_deg_m = 10.0;
  baseline->b_deg_per_g = 2.0;
  baseline->units_verified = true;
  auto fit = std::make_shared<YawFit>();
  fit->yaw_lag_ms = 1e300;
  Prepared p;
  p.input_bytes = lap_bytes(*lap);
  p.floor_text = json::to_json_text(*lap);
  p.run = [lap, baseline, fit] {
    const auto trace = lap_balance_trace(*lap, baseline.get(), fit.get(), nullptr);
    return Answer{true, std::to_string(trace.size()) + " points"};
  };
  return p;
}

// ---- the route from a capture to the analysis laps -----------------------------------

// A plain CSV at 10 Hz around a 1.3 km circle: `rows` rows, a new lap number
// every `lap_rows` rows (0: all one lap). With `antipodes`, every other fix
// lies on the far side of the earth, so that no fix is consistent.
std::string route_csv(std::size_t rows, std::size_t lap_rows, bool antipodes) {
  std::string t = "timestamp,lap_number,latitude,longitude,speed,Throttle\n";
  t.reserve(rows * 48);
  char buf[128];
  for (std::size_t i = 0; i < rows; ++i) {
    const double a = static_cast<double>(i) * 2.0 * std::numbers::pi / 2'600.0;
    double lat = 48.0 + 0.0117 * std::sin(a), lon = 11.0 + 0.0175 * std::cos(a);
    if (antipodes && i % 2 == 1) lat = -lat, lon -= 180.0;
    const std::size_t lap = lap_rows == 0 ? 1 : 1 + i / lap_rows;
    std::snprintf(buf, sizeof buf, "%zu.%zu,%zu,%.7f,%.7f,%.1f,%zu\n", i / 10, i % 10, lap, lat,
                  lon, 50.0 + static_cast<double>(i % 30), i % 101);
    t += buf;
  }
  return t;
}

std::string laps_counted(const CaptureAnalysisLaps& r) {
  return std::to_string(r.laps.size()) + " laps";
}

// A case that runs a built capture through the capture route, its floor
// reading `text` (the capture as bytes or rows); `note` words the answer.
Prepared capture_route_case(std::shared_ptr<const CaptureTelemetry> capture, std::string text,
                            std::string (*note)(const CaptureAnalysisLaps&) = laps_counted) {
  Prepared p;
  p.input_bytes = text.size();
  p.floor_text = std::move(text);
  p.floor = Floor::Bytes;
  p.run = [capture, note] {
    const auto r = analysis_laps_from_capture(*capture);
    if (!r) return answer_of(r);
    return Answer{true, note(*r)};
  };
  return p;
}

// The route alone, over a capture opened beforehand from the file `bytes`.
Prepared capture_route(std::string bytes, const char* name = "route.csv") {
  auto capture = std::make_shared<CaptureTelemetry>();
  if (auto c = open_capture_file(bytes_of(bytes), name)) *capture = std::move(*c);
  return capture_route_case(capture, std::move(bytes));
}

// ---- an AiM CSV export at the reader's own bounds ----------------------------------

// An AiM CSV export of `rows` rows 36 ms apart (999,990 of them fill the ten
// hours the reader reads, four columns each within its cell budget) round a
// 1.3 km circle, with 255 Beacon Markers spread over it, the last one at its
// end.
std::string aim_csv_at_bounds(std::size_t rows) {
  constexpr std::size_t kStepMs = 36, kMarkers = 255;
  const std::size_t end_ms = (rows - 1) * kStepMs;
  std::string t = "Format,AiM CSV File\r\nVenue,Test Circle\r\nSample Rate,28\r\n";
  t += "Duration," + std::to_string(end_ms / 1000) + "." + std::to_string(1000 + end_ms % 1000).substr(1);
  t += "\r\nBeacon Markers";
  char buf[128];
  for (std::size_t k = 1; k <= kMarkers; ++k) {
    const std::size_t ms = end_ms * k / kMarkers;
    std::snprintf(buf, sizeof buf, ",%zu.%03zu", ms / 1000, ms % 1000);
    t += buf;
  }
  t += "\r\n\r\nTime,GPS Speed,GPS Latitude,GPS Longitude\r\ns,km/h,deg,deg\r\n\r\n";
  t.reserve(t.size() + rows * 44);
  for (std::size_t i = 0; i < rows; ++i) {
    const double a = static_cast<double>(i) * 2.0 * std::numbers::pi / 3'000.0;
    std::snprintf(buf, sizeof buf, "%zu.%03zu,%.1f,%.7f,%.7f\r\n", i * kStepMs / 1000,
                  i * kStepMs % 1000, 90.0 + static_cast<double>(i % 40),
                  48.0 + 0.0117 * std::sin(a), 11.0 + 0.0175 * std::cos(a));
    t += buf;
  }
  return t;
}

// ---- far-apart samples, many turn windows, a lap across ±180° ---------------------

// A lap of `samples` samples whose distances lie 1,000 km apart, on the
// positions of a 3 km circle: every corner and braking zone spans thousands
// of kilometres of trace.
LapTelemetryData far_apart_lap(std::size_t samples, std::uint16_t number) {
  LapTelemetryData lap = circle_lap(samples, 3000.0, 100, number);
  for (std::size_t i = 0; i < samples; ++i) lap.d[i] = 1e6 * static_cast<double>(i);
  lap.track_length = 1e6 * static_cast<double>(samples);
  return lap;
}

// A lap of 10 x `windows` samples with a turn window round every tenth
// sample's corner.
LapTelemetryData many_windows_lap(std::size_t windows, std::uint16_t number) {
  const std::size_t samples = 10 * windows;
  LapTelemetryData lap = circle_lap(samples, 2.0 * static_cast<double>(samples), 10, number);
  for (std::size_t j = 0; j < windows; ++j) {
    TrackTurnWindow w;
    w.turn_ref = static_cast<double>(j + 1);
    w.start_frac = (10.0 * static_cast<double>(j) + 4.0) / static_cast<double>(samples);
    w.end_frac = (10.0 * static_cast<double>(j) + 8.5) / static_cast<double>(samples);
    lap.turn_windows.push_back(w);
  }
  return lap;
}

// One lap analysed, two compared, or a reference coached against two laps.
enum class CoachingRoad { Analyse, Compare, Evidence };

Prepared coaching_case(CoachingRoad road, std::function<LapTelemetryData(std::uint16_t)> make) {
  auto laps = std::make_shared<std::vector<LapTelemetryData>>();
  laps->push_back(make(1));
  if (road != CoachingRoad::Analyse) laps->push_back(make(2));
  Prepared p;
  p.input_bytes = laps->size() * lap_bytes(laps->front());
  p.floor_text = json::to_json_text(laps->front());
  p.run = [laps, road] {
    switch (road) {
      case CoachingRoad::Analyse: {
        const auto out = analyze_lap_coaching(laps->front());
        benchmark::DoNotOptimize(out);
        return Answer{true, std::to_string(out.corners.size()) + " corners"};
      }
      case CoachingRoad::Compare: {
        const auto out = compare_laps((*laps)[0], (*laps)[1]);
        benchmark::DoNotOptimize(out);
        return Answer{true, "answered"};
      }
      case CoachingRoad::Evidence: {
        const auto out = lap_coaching_with_evidence(laps->front(), *laps);
        benchmark::DoNotOptimize(out);
        return Answer{true, "answered"};
      }
    }
    return Answer{false, "no road"};
  };
  return p;
}

// `laps` laps at 30 m/s and 10 Hz round a circle of 500 m radius at latitude
// 10° whose centre lies on the antimeridian, with a speed channel.
Prepared antimeridian_laps(std::size_t laps) {
  auto capture = std::make_shared<CaptureTelemetry>();
  const double m_lat = metres_per_degree_latitude(10.0);
  const double m_lon = metres_per_degree_longitude(10.0);
  constexpr double kRadius = 500.0, kSpeed = 30.0;
  const auto lap_ms = static_cast<std::int64_t>(2 * std::numbers::pi * kRadius / kSpeed * 1000.0);
  std::string text;
  char buf[96];
  for (std::int64_t t = 0; t <= lap_ms * static_cast<std::int64_t>(laps); t += 100) {
    const double a = kSpeed * static_cast<double>(t) / 1000.0 / kRadius;
    GPSPoint p;
    p.latitude = 10.0 + kRadius * std::cos(a) / m_lat;
    p.longitude = 180.0 + kRadius * std::sin(a) / m_lon;
    if (p.longitude >= 180.0) p.longitude -= 360.0;
    p.timestamp_ms = t;
    p.speed = kSpeed;
    capture->gps_points.push_back(p);
    capture->channel_series["VSPD"].push_back({t, kSpeed * 3.6});
    std::snprintf(buf, sizeof buf, "%lld,%.8f,%.8f,%.1f\n", static_cast<long long>(t), p.latitude,
                  p.longitude, kSpeed * 3.6);
    text += buf;
  }
  Channel speed;
  speed.short_name = speed.long_name = "VSPD";
  speed.unit = "km/h";
  capture->channels = {speed};
  for (std::size_t k = 0; k < laps; ++k) {
    Lap lap;
    lap.number = static_cast<std::uint16_t>(k + 1);
    lap.start_time_ms = lap_ms * static_cast<std::int64_t>(k);
    lap.end_time_ms = lap.start_time_ms + lap_ms;
    lap.time_ms = lap_ms;
    lap.cumulative_ms = lap.end_time_ms;
    lap.valid = true;
    capture->laps.push_back(lap);
  }
  return capture_route_case(capture, std::move(text), [](const CaptureAnalysisLaps& r) {
    char note[64];
    std::snprintf(note, sizeof note, "lap 1: %.2f m", r.laps.front().track_length);
    return std::string(note);
  });
}

// ---- role overrides against many long channel names ----------------------------------

// A 250-byte channel name of two-byte letters that differs from the others
// only in its last bytes, so that every comparison reads it whole.
std::string long_channel_name(char tag, std::size_t k) {
  std::string name;
  for (int i = 0; i < 119; ++i) name += "\xc3\x89";  // É
  char digits[16];
  std::snprintf(digits, sizeof digits, "%c%011zu", tag, k);
  return name + digits;
}

// A capture of one 60 s lap with `columns` channels of long non-ASCII names,
// and `overrides` host overrides each naming a channel the capture lacks,
// so that every one is looked up among all the names.
Prepared overridden_route(std::size_t columns, std::size_t overrides) {
  auto capture = std::make_shared<CaptureTelemetry>();
  std::string text;
  for (std::int64_t t = 0; t <= 60'000; t += 100) {
    GPSPoint p;
    p.latitude = 48.0 + static_cast<double>(t) * 20.0 / 1000.0 / 111'200.0;
    p.longitude = 11.0;
    p.timestamp_ms = t;
    p.speed = 20.0;
    capture->gps_points.push_back(p);
  }
  for (std::size_t c = 0; c < columns; ++c) {
    Channel ch;
    ch.index = static_cast<std::uint16_t>(c);
    ch.long_name = ch.short_name = long_channel_name('c', c);
    ch.unit = "%";
    auto& series = capture->channel_series[ch.long_name];
    for (std::int64_t t = 0; t <= 60'000; t += 1'000) series.push_back({t, 1.0});
    text += ch.long_name;
    capture->channels.push_back(std::move(ch));
  }
  Lap lap;
  lap.number = 1;
  lap.time_ms = lap.end_time_ms = lap.cumulative_ms = 60'000;
  lap.valid = true;
  capture->laps = {lap};
  constexpr std::array<const char*, 7> kTargets{"speed", "brake", "throttle", "latG", "longG",
                                                 "steeringAngle", "yawRate"};
  auto list = std::make_shared<std::vector<RoleAssignment>>();
  for (std::size_t k = 0; k < overrides; ++k) {
    list->push_back({kTargets[k % kTargets.size()], long_channel_name('o', k), std::nullopt});
    text += list->back().source;
  }
  Prepared p;
  p.input_bytes = text.size();
  p.floor_text = std::move(text);
  p.floor = Floor::Bytes;
  p.run = [capture, list] {
    const auto r = analysis_laps_from_capture(*capture, *list);
    if (!r) return answer_of(r);
    return Answer{true, std::to_string(r->warnings.size()) + " warnings"};
  };
  return p;
}

// ---- XRK lap records that overlap ---------------------------------------------------

// An XRK recording at 10 Hz round a 1.8 km circle at 20 m/s, with a throttle
// and a brake channel whose values change with every sample, and `laps` lap
// records. `lap_ms` 0: the recording holds `fixes` fixes and every
// `whole_every`-th record covers all of it, the others each their own
// slice of it, end to end. Otherwise the recording holds `laps` × `lap_ms` of
// fixes and record k ends `overlap_ms` after record k + 1 starts (0: laps end
// to end).
std::string xrk_overlapping_laps(std::size_t laps, std::size_t fixes, std::uint32_t lap_ms,
                                 std::uint32_t overlap_ms, std::size_t whole_every = 1) {
  testing::XrkWriter w;
  w.config([](testing::XrkWriter& c) {
    testing::ChannelSpec s;
    s.short_name = "TPS";
    s.long_name = "POS_THROTTLE";
    s.code = 1;
    s.decoder = 5;
    s.width = 1;
    s.source_id = 7;
    s.period_us = 100'000;
    s.index = 3;
    c.channel(s);
    s.short_name = "BRK";
    s.long_name = "BRAKE_PRESS";
    s.index = 4;
    c.channel(s);
    c.group(100, {3, 4});
  });
  const std::size_t count = lap_ms == 0 ? fixes : laps * lap_ms / 100 + 1;
  const double r = 1800.0 / (2 * std::numbers::pi);
  std::vector<testing::GpsFixSpec> gps;
  gps.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / 900.0;
    testing::GpsFixSpec f;
    f.time_ms = static_cast<std::uint32_t>(i * 100);
    f.latitude = 48.0 + r * std::cos(a) / 111'195.0;
    f.longitude = 11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * std::numbers::pi / 180.0));
    f.speed = 20.0;
    gps.push_back(f);
  }
  w.gps(gps);
  w.raw(")");
  for (std::size_t i = 0; i < count; ++i) {
    const testing::ByteVec v = {static_cast<std::uint8_t>(i % 101),
                                static_cast<std::uint8_t>((i * 7) % 101)};
    w.group_sample(static_cast<std::uint32_t>(i * 100), 100, v);
  }
  const auto total = static_cast<std::uint32_t>((count - 1) * 100);
  for (std::size_t k = 0; k < laps; ++k) {
    const auto number = static_cast<std::uint16_t>(k + 1);
    if (lap_ms == 0 && (k + 1) % whole_every == 0) {
      w.lap(number, total, total);
    } else if (lap_ms == 0) {
      const auto slice = static_cast<std::uint32_t>(total / laps);
      w.lap(number, slice, static_cast<std::uint32_t>((k + 1) * slice));
    } else {
      const auto end = static_cast<std::uint32_t>((k + 1) * lap_ms + overlap_ms);
      w.lap(number, lap_ms + overlap_ms, std::min(end, total));
    }
  }
  const auto bytes = w.take();
  return std::string(bytes.begin(), bytes.end());
}

// ---- host-built captures whose lap records disagree or overlap ------------------------

// A capture at 10 Hz round a 1.8 km circle at 20 m/s with a speed channel:
// `laps` laps, lap k spanning `lap_fixes` fixes from fix k x `stride`, each
// record's time its span; `edit` then changes lap k as a host might.
Prepared host_laps(std::size_t laps, std::size_t lap_fixes, std::size_t stride,
                   std::function<void(std::size_t, Lap&, std::int64_t)> edit = {}) {
  auto capture = std::make_shared<CaptureTelemetry>();
  const std::size_t count = (laps - 1) * stride + lap_fixes;
  const double r = 1800.0 / (2 * std::numbers::pi);
  std::string text;
  char buf[96];
  for (std::size_t i = 0; i < count; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / 900.0;
    GPSPoint p;
    p.latitude = 48.0 + r * std::cos(a) / 111'195.0;
    p.longitude = 11.0 + r * std::sin(a) / (111'195.0 * std::cos(48.0 * std::numbers::pi / 180.0));
    p.timestamp_ms = static_cast<std::int64_t>(i) * 100;
    p.speed = 20.0;
    capture->gps_points.push_back(p);
    capture->channel_series["VSPD"].push_back({p.timestamp_ms, 72.0});
    std::snprintf(buf, sizeof buf, "%lld,%.8f,%.8f,72.0\n",
                  static_cast<long long>(p.timestamp_ms), p.latitude, p.longitude);
    text += buf;
  }
  Channel speed;
  speed.short_name = speed.long_name = "VSPD";
  speed.unit = "km/h";
  capture->channels = {speed};
  const std::int64_t recording = static_cast<std::int64_t>(count - 1) * 100;
  for (std::size_t k = 0; k < laps; ++k) {
    Lap lap;
    lap.number = static_cast<std::uint16_t>(k + 1);
    lap.start_time_ms = static_cast<std::int64_t>(k * stride) * 100;
    lap.end_time_ms = lap.cumulative_ms =
        lap.start_time_ms + static_cast<std::int64_t>(lap_fixes - 1) * 100;
    lap.time_ms = lap.end_time_ms - lap.start_time_ms;
    lap.valid = true;
    if (edit) edit(k, lap, recording);
    capture->laps.push_back(lap);
  }
  return capture_route_case(capture, std::move(text));
}

// `laps` laps of 104 samples round a 600 m circle, lap k's braking points
// moved by k mod 9 samples: the offsets of every reference point take nine
// values.
Prepared reference_many_laps(std::size_t laps) {
  auto request = std::make_shared<ReferenceConsistencyRequest>();
  for (std::size_t k = 0; k < laps; ++k) {
    LapTelemetryData lap = circle_lap(104, 600.0, 26, static_cast<std::uint16_t>(k + 1));
    const std::size_t shift = k % 9;
    std::rotate(lap.brake.begin(), lap.brake.end() - static_cast<std::ptrdiff_t>(shift),
                lap.brake.end());
    std::rotate(lap.lon_g.begin(), lap.lon_g.end() - static_cast<std::ptrdiff_t>(shift),
                lap.lon_g.end());
    request->laps.push_back(std::move(lap));
  }
  Prepared p;
  p.input_bytes = laps * lap_bytes(request->laps.front());
  p.floor_text = json::to_json_text(request->laps.front());
  p.run = [request] {
    const auto r = reference_consistency(*request);
    return Answer{true, std::to_string(r.turns.size()) + " turns"};
  };
  return p;
}

// The median of the pairwise slopes of n points at x = 1..n whose y take
// `values` values.
Prepared slopes_case(std::size_t n, std::size_t values) {
  auto x = std::make_shared<std::vector<double>>();
  auto y = std::make_shared<std::vector<double>>();
  for (std::size_t i = 0; i < n; ++i) {
    x->push_back(static_cast<double>(i + 1));
    y->push_back(0.37 * static_cast<double>((i * 7919) % values));
  }
  Prepared p;
  p.input_bytes = 2 * n * sizeof(double);
  p.floor_text = std::string(p.input_bytes, 'x');
  p.floor = Floor::Bytes;
  p.run = [x, y] {
    const auto m = median_pairwise_slope(*x, *y);
    return Answer{true, m ? num(*m) : "none"};
  };
  return p;
}

// ---- the cases ------------------------------------------------------------------------

// The summary request of `laps` with the first as the reference.
Prepared summary_request_case(std::shared_ptr<std::vector<LapTelemetryData>> laps) {
  Prepared p;
  p.input_bytes = laps->size() * lap_bytes(laps->front());
  p.floor_text = json::to_json_text(laps->front());
  p.run = [laps] { return answer_of(session_summary_request_of_laps(*laps, 0)); };
  return p;
}

// ---- segment definitions and window geometry -----------------------------------------

using AddCase = std::function<void(std::string, std::string, std::string, std::size_t,
                                   std::function<Prepared(std::size_t)>)>;

// A lap of a 1,118 m circuit of 12 bends logged at 1 kHz: 31,846 fixes.
constexpr std::size_t kKiloHertzFixes = 31'846;
LapTelemetryData kilohertz_lap(std::uint16_t number) {
  LapTelemetryData lap = circle_lap(kKiloHertzFixes, 1'118.0, kKiloHertzFixes / 24, number);
  for (std::size_t i = 0; i < lap.t.size(); ++i) lap.t[i] = static_cast<std::int64_t>(i);
  lap.lap_time_ms = static_cast<std::int64_t>(kKiloHertzFixes);
  return lap;
}

// The segment comparison of `req`, its input counted as its laps' channels
// and its definitions.
Prepared segments_case(std::shared_ptr<SegmentComparisonRequest> req) {
  Prepared p;
  p.input_bytes = req->laps.size() * lap_bytes(req->laps.front().telemetry) +
                  req->definitions.size() * sizeof(SegmentDefinition);
  p.floor_text = json::to_json_text(req->laps.front().telemetry);
  p.run = [req] { return answer_of(compare_segments(*req)); };
  return p;
}

// The segment comparison, traced as a host asks for it, of `laps` 1 kHz laps
// at `definitions` bends spread evenly round the lap, each 4 % of it long.
Prepared kilohertz_segments_case(std::size_t laps, std::size_t definitions) {
  auto req = std::make_shared<SegmentComparisonRequest>();
  req->request_valid = req->include_straights = true;
  for (std::size_t j = 0; j < definitions; ++j) {
    SegmentDefinition d;
    d.id = "t" + std::to_string(j + 1);
    d.label = "Turn " + std::to_string(j + 1);
    const double middle = (static_cast<double>(j) + 0.5) / static_cast<double>(definitions);
    d.start_frac = middle - 0.02;
    d.apex_frac = middle;
    d.end_frac = middle + 0.02;
    req->definitions.push_back(d);
  }
  for (std::size_t i = 0; i < laps; ++i) {
    SegmentLapInput in;
    in.telemetry = kilohertz_lap(static_cast<std::uint16_t>(i + 1));
    in.lap_id = "lap" + std::to_string(i + 1);
    in.lap_number = static_cast<std::uint16_t>(i + 1);
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    req->laps.push_back(std::move(in));
  }
  return segments_case(req);
}

// 4 laps of 12 turn windows, each window's line `points` geometry points long.
Prepared geometry_summary_case(std::size_t points) {
  auto laps = std::make_shared<std::vector<LapTelemetryData>>();
  for (std::uint16_t n = 1; n <= 4; ++n) {
    LapTelemetryData lap = circle_lap(2'000, 1'118.0, 2'000 / 24, n);
    const double radius = 1'118.0 / (2 * std::numbers::pi);
    for (std::size_t j = 0; j < 12; ++j) {
      TrackTurnWindow w;
      w.turn_ref = static_cast<double>(j + 1);
      w.label = "T" + std::to_string(j + 1);
      w.start_frac = (static_cast<double>(j) + 0.3) / 12;
      w.end_frac = (static_cast<double>(j) + 0.8) / 12;
      for (std::size_t k = 0; k < points; ++k) {
        const double f = w.start_frac + (w.end_frac - w.start_frac) * static_cast<double>(k) /
                                            static_cast<double>(points);
        const double a = 2 * std::numbers::pi * f;
        w.geometry.push_back({45.0 + radius * std::sin(a) / 111195.0,
                              7.0 + radius * (1 - std::cos(a)) /
                                        (111195.0 * std::cos(45.0 * std::numbers::pi / 180)),
                              f, std::nullopt});
      }
      w.geometry_kind = LineKind::Centerline;
      lap.turn_windows.push_back(std::move(w));
    }
    laps->push_back(std::move(lap));
  }
  Prepared p = summary_request_case(laps);
  p.input_bytes += 4 * 12 * points * sizeof(TrackGeometryPoint);
  return p;
}

void add_segment_and_geometry_cases(const AddCase& add) {
  // One definition against eight on the same 16 laps of 1 kHz (509,536
  // fixes): a segment's neighbours span the rest of the lap when it has no
  // other, and cost no more than eight segments' do.
  add("", "compare_segments", "16 1 kHz laps, 1 definition", 0,
      [](std::size_t) { return kilohertz_segments_case(16, 1); });
  add("", "compare_segments", "16 1 kHz laps, 8 definitions", 0,
      [](std::size_t) { return kilohertz_segments_case(16, 8); });
  // 8 laps and 32, and at the fixes bound (131 laps of 31,846 fixes:
  // 4,171,826), traced.
  add("", "compare_segments", "n 1 kHz laps, 1 definition", 8,
      [](std::size_t k) { return kilohertz_segments_case(k, 1); });
  add("", "compare_segments", "the fixes bound: 131 1 kHz laps, 1 def", 0,
      [](std::size_t) { return kilohertz_segments_case(kMaxSessionFixes / kKiloHertzFixes, 1); });
  // Windows that carry long lines: 4 laps of 12 windows of n points each,
  // answered at the bound on the geometry points (4 x 12 x 87,380) and
  // refused past it, before the work, at 200,000 points a window.
  add("", "session_summary_request_of_laps", "4 laps x 12 windows of n geometry points", 21'845,
      geometry_summary_case);
  add("", "session_summary_request_of_laps", "4 laps x 12 windows of 200,000 points", 0,
      [](std::size_t) { return geometry_summary_case(200'000); });
}

// ---- the summary and the turn windows at the session bounds ----------------------

// Window j of `turns` spread evenly round a lap, a metre or two either side
// from lap to lap (by `lap`), as laps run.
TrackTurnWindow spread_window(std::size_t j, std::size_t turns, std::size_t lap, double turn_ref) {
  TrackTurnWindow w;
  w.turn_ref = turn_ref;
  w.label = "T" + std::to_string(j + 1);
  const double wobble = 0.001 * static_cast<double>((lap * 7 + j) % 5) / static_cast<double>(turns);
  w.start_frac = (static_cast<double>(j) + 0.3) / static_cast<double>(turns) + wobble;
  w.end_frac = (static_cast<double>(j) + 0.8) / static_cast<double>(turns) + wobble;
  return w;
}

// A lap of a 1,118 m kart circuit of 12 bends (31.8 s) at `fixes` fixes, as a
// logger at 1 kHz (31,846 fixes), 25 Hz (796) or 20 Hz (637) records it,
// carrying `turns` windows spread evenly round it, a metre or two either side
// from lap to lap as laps run.
LapTelemetryData kart_lap(std::size_t fixes, std::size_t turns, std::uint16_t number) {
  constexpr double kLapMs = 31'846.0;
  LapTelemetryData lap = circle_lap(fixes, 1'118.0, std::max<std::size_t>(2, fixes / 12), number);
  for (std::size_t i = 0; i < fixes; ++i)
    lap.t[i] = std::llround(static_cast<double>(i) * kLapMs / static_cast<double>(fixes));
  lap.lap_time_ms = static_cast<std::int64_t>(kLapMs);
  for (std::size_t j = 0; j < turns; ++j)
    lap.turn_windows.push_back(spread_window(j, turns, number, static_cast<double>(j + 1)));
  return lap;
}

std::shared_ptr<std::vector<LapTelemetryData>> kart_session(std::size_t laps, std::size_t fixes,
                                                            std::size_t turns) {
  auto out = std::make_shared<std::vector<LapTelemetryData>>();
  out->reserve(laps);
  for (std::size_t i = 0; i < laps; ++i)
    out->push_back(kart_lap(fixes, turns, static_cast<std::uint16_t>(i % 65'535 + 1)));
  return out;
}

// The kart circuit's layout made from its first lap at `fixes` fixes, with
// its first `turns` turns kept.
std::shared_ptr<json::Value> kart_layout(std::size_t fixes, std::size_t turns) {
  auto layout = std::make_shared<json::Value>(*session_layout_from_lap(kart_lap(fixes, 0, 1)));
  json::Array all = layout->find("turns")->as_array();
  all.resize(std::min(all.size(), turns));
  layout->set("turns", json::Value(std::move(all)));
  return layout;
}

// The turn windows of `layout` set on `laps`.
Prepared layout_windows_case(std::shared_ptr<std::vector<LapTelemetryData>> laps,
                             std::shared_ptr<json::Value> layout) {
  Prepared p;
  p.input_bytes = laps->size() * lap_bytes(laps->front());
  p.floor_text = json::to_json_text(laps->front());
  p.run = [laps, layout] {
    const auto set = set_layout_turn_windows(*laps, *layout);
    if (!set) return Answer{false, set.error()};
    return Answer{true, std::to_string(laps->front().turn_windows.size()) + " turns on " +
                            std::to_string(set->laps_with_windows) + " laps"};
  };
  return p;
}

Prepared kart_windows_case(std::size_t laps, std::size_t fixes, std::size_t turns) {
  return layout_windows_case(kart_session(laps, fixes, 0), kart_layout(fixes, turns));
}

// Appends to `cases` the cases of one item: each with its family, size,
// input and entry point.
auto case_adder(std::vector<Case>& cases, std::string item) {
  return [&cases, item = std::move(item)](std::string family, std::size_t n,
                                          std::function<Prepared(std::size_t)> prepare,
                                          const char* entry) {
    cases.push_back({item, entry, std::move(family), n, std::move(prepare)});
  };
}

// A layout made from one kart lap of `fixes` fixes.
Prepared layout_from_lap_case(std::size_t fixes) {
  auto lap = std::make_shared<LapTelemetryData>(kart_lap(fixes, 0, 1));
  Prepared p;
  p.input_bytes = lap_bytes(*lap);
  p.floor_text = json::to_json_text(*lap);
  p.run = [lap] {
    const auto layout = session_layout_from_lap(*lap);
    if (!layout) return Answer{false, layout.error()};
    return Answer{true, std::to_string(layout->find("turns")->as_array().size()) + " turns"};
  };
  return p;
}

// Sessions at the bounds on the fixes, the windows and the laps, each as n
// laps and 4n, 4n at the bound: the summary at 1 kHz and 20 Hz, with the
// windows each lap carries and with every lap's windows off the agreed
// stretch at one turn (so that the optimal lap drops windows), a 24-hour
// race at 25 Hz, and the turn windows set from a layout over the same laps.
void add_session_bound_cases(std::vector<Case>& cases) {
  const auto add = case_adder(cases, "");
  constexpr const char* kSummary = "session_summary_request_of_laps";
  constexpr const char* kWindows = "set_layout_turn_windows";
  // 128 laps of 31,846 fixes: 4.08 million fixes, the most whole laps of
  // 1 kHz under the fixes bound.
  add("n laps of 31,846 fixes (1 kHz), 1 turn", 32,
      [](std::size_t k) { return summary_request_case(kart_session(k, 31'846, 1)); }, kSummary);
  add("n laps of 31,846 fixes (1 kHz), 256 turns", 32,
      [](std::size_t k) { return summary_request_case(kart_session(k, 31'846, 256)); }, kSummary);
  // 6,584 laps of 637 fixes: 4,194,008 fixes.
  add("n laps of 637 fixes (20 Hz), 1 turn", 1'646,
      [](std::size_t k) { return summary_request_case(kart_session(k, 637, 1)); }, kSummary);
  // 16,384 laps of 256 fixes, 2 turns each: the laps and the windows bounds.
  add("n laps of 256 fixes (20 Hz), 2 turns", 4'096,
      [](std::size_t k) { return summary_request_case(kart_session(k, 256, 2)); }, kSummary);
  // A 24-hour kart race: 1,200 laps of 12 turns at 25 Hz (955,200 fixes);
  // the same with one lap in three placing T5 100 m on.
  add("24-hour race: n laps x 12 turns, 25 Hz", 300,
      [](std::size_t k) { return summary_request_case(kart_session(k, 796, 12)); }, kSummary);
  add("24-hour race, a window off the stretch", 300,
      [](std::size_t k) {
        auto laps = kart_session(k, 796, 12);
        for (std::size_t i = 1; i < laps->size(); i += 3) {
          TrackTurnWindow& w = (*laps)[i].turn_windows[4];
          w.start_frac += 0.09;
          w.end_frac += 0.09;
        }
        return summary_request_case(laps);
      },
      kSummary);
  add("n laps of 31,846 fixes (1 kHz), 1 turn", 32,
      [](std::size_t k) { return kart_windows_case(k, 31'846, 1); }, kWindows);
  add("n laps of 31,846 fixes (1 kHz), 12 turns", 32,
      [](std::size_t k) { return kart_windows_case(k, 31'846, 12); }, kWindows);
  add("n laps of 637 fixes (20 Hz), 1 turn", 1'646,
      [](std::size_t k) { return kart_windows_case(k, 637, 1); }, kWindows);
  add("24-hour race: n laps x 12 turns, 25 Hz", 300,
      [](std::size_t k) { return kart_windows_case(k, 796, 12); }, kWindows);
  // A layout made from one lap of n fixes, 4n at the fixes bound; and one
  // fix past it, refused before any is read.
  add("a layout from one lap of n fixes", kMaxSessionFixes / 4,
      [](std::size_t k) { return layout_from_lap_case(k); }, "session_layout_from_lap");
  add("a layout from one lap of n fixes, 4n past the fixes bound", kMaxSessionFixes / 4 + 1,
      [](std::size_t k) { return layout_from_lap_case(k); }, "session_layout_from_lap");
}
// ---- end of the summary and the turn windows at the session bounds ----

// ---- shapes inside the bounds whose work once followed where the fixes lie ----

// Every position of `laps` moved into one box of `side_m` metres, as a
// receiver that froze or a kart parked with the logger on gives them: each
// fix a step of the box's own pseudo-random walk, the lap distances as the
// speeds ran.
void park_in_one_box(std::vector<LapTelemetryData>& laps, double side_m) {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  const auto unit = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  const double east = 111195.0 * std::cos(45.0 * std::numbers::pi / 180);
  for (LapTelemetryData& lap : laps) {
    for (std::size_t i = 0; i < lap.lat.size(); ++i) {
      lap.lat[i] = 45.0 + side_m * unit() / 111195.0;
      lap.lon[i] = 7.0 + side_m * unit() / east;
    }
  }
}

// A lap at 1 kHz round a circle of 175 m radius whose radius swings 8 m
// either way six times round (twelve bends, 1.1 km), `fixes` fixes, as a
// kart logged on a course unlike the circle of the other cases.
LapTelemetryData swinging_circle_lap(std::size_t fixes, std::uint16_t number) {
  constexpr double kRadius = 175.0, kSwing = 8.0;
  LapTelemetryData lap = circle_lap(fixes, 2 * std::numbers::pi * kRadius, fixes / 24, number);
  const double east = 111195.0 * std::cos(45.0 * std::numbers::pi / 180);
  for (std::size_t i = 0; i < fixes; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(fixes);
    const double r = kRadius + kSwing * std::sin(6.0 * a);
    lap.lat[i] = 45.0 + r * std::sin(a) / 111195.0;
    lap.lon[i] = 7.0 + (kRadius - r * std::cos(a)) / east;
    lap.t[i] = static_cast<std::int64_t>(i);
  }
  lap.lap_time_ms = static_cast<std::int64_t>(fixes);
  return lap;
}

// One lap of `fixes` fixes at 1 kHz round a circle of 100 km at the most,
// 256 bends round it.
LapTelemetryData one_long_lap(std::size_t fixes) {
  const double length = 100'000.0 * static_cast<double>(fixes) / static_cast<double>(kMaxSessionFixes);
  LapTelemetryData lap = circle_lap(fixes, length, std::max<std::size_t>(2, fixes / 256), 1);
  for (std::size_t i = 0; i < fixes; ++i) lap.t[i] = static_cast<std::int64_t>(i);
  lap.lap_time_ms = static_cast<std::int64_t>(fixes);
  return lap;
}

void add_shape_cases(std::vector<Case>& cases) {
  const auto add = case_adder(cases, "");
  constexpr const char* kSummary = "session_summary_request_of_laps";
  // A 24-hour race whose receiver froze: 1,200 laps of 796 fixes and 12
  // turns, every position in one 5 m box; and the same at the fixes bound
  // (6,584 laps of 637 fixes) with 4 turns a lap (26,336 windows, under
  // their bound).
  const auto parked = [](std::size_t laps, std::size_t fixes, std::size_t turns) {
    auto session = kart_session(laps, fixes, turns);
    park_in_one_box(*session, 5.0);
    return summary_request_case(session);
  };
  add("n laps x 12 turns, 25 Hz, all in a 5 m box", 300,
      [=](std::size_t k) { return parked(k, 796, 12); }, kSummary);
  add("n laps of 637 fixes x 4 turns, in a 5 m box", 1'646,
      [=](std::size_t k) { return parked(k, 637, 4); }, kSummary);
  // One lap at 1 kHz of n fixes, 4n at the fixes bound (4,194,304 fixes,
  // 100 km, 256 turns): summarised, and its turn windows set from the
  // layout made from it.
  const auto long_lap = [](std::size_t fixes) {
    auto laps = std::make_shared<std::vector<LapTelemetryData>>();
    laps->push_back(one_long_lap(fixes));
    return laps;
  };
  add("one lap of n fixes (1 kHz, 256 bends)", kMaxSessionFixes / 4,
      [=](std::size_t k) { return summary_request_case(long_lap(k)); }, kSummary);
  add("one lap of n fixes (1 kHz, 256 bends)", kMaxSessionFixes / 4,
      [=](std::size_t k) {
        auto laps = long_lap(k);
        auto layout = std::make_shared<json::Value>(*session_layout_from_lap(laps->front()));
        return layout_windows_case(laps, layout);
      },
      "set_layout_turn_windows");
  // n laps at 1 kHz of one turn on a circle whose radius swings: 132 laps
  // of 31,775 fixes (4,194,300) at 4n.
  add("n 1 kHz laps, 1 turn, a circle whose radius swings", 33,
      [](std::size_t k) {
        auto laps = std::make_shared<std::vector<LapTelemetryData>>();
        const std::size_t fixes = kMaxSessionFixes / 132;
        for (std::size_t i = 0; i < k; ++i) {
          laps->push_back(swinging_circle_lap(fixes, static_cast<std::uint16_t>(i + 1)));
          laps->back().turn_windows.push_back(spread_window(0, 1, i, 1.0));
        }
        return summary_request_case(laps);
      },
      kSummary);
  // One 1 kHz lap against n definitions with straights, 4n at the windows
  // bound (16,384).
  add("1 1 kHz lap, n definitions with straights", 4'096,
      [](std::size_t k) {
        auto req = std::make_shared<SegmentComparisonRequest>();
        req->request_valid = req->include_straights = true;
        for (std::size_t j = 0; j < k; ++j) {
          SegmentDefinition d;
          d.id = "t" + std::to_string(j + 1);
          d.label = "Turn " + std::to_string(j + 1);
          const double at = static_cast<double>(j), all = static_cast<double>(k);
          d.start_frac = (at + 0.3) / all;
          d.apex_frac = (at + 0.5) / all;
          d.end_frac = (at + 0.7) / all;
          req->definitions.push_back(d);
        }
        SegmentLapInput in;
        in.telemetry = kilohertz_lap(1);
        in.lap_id = "lap1";
        in.lap_number = 1;
        in.is_valid = in.is_complete = in.alignment_compatible = true;
        req->laps.push_back(std::move(in));
        return segments_case(req);
      },
      "compare_segments");
}
// ---- end of shapes inside the bounds ----
// ---- the cockpit lap channels and the capture binding at their bounds -------------

// A cockpit request: `points` points 10 ms apart, each with `own` channel
// values of its own, and `raws` raw channels of `samples` samples each over
// the same time (positional samples when `positional`).
std::string cockpit_request(std::size_t points, std::size_t own, std::size_t raws,
                            std::size_t samples, bool positional = false) {
  std::string s = "{\"lapNumber\":3,\"points\":[";
  s.reserve(points * (16 + own * 14) + raws * samples * 30 + 64);
  char buf[96];
  for (std::size_t i = 0; i < points; ++i) {
    std::snprintf(buf, sizeof buf, "%s{\"t\":%zu", i ? "," : "", i * 10);
    s += buf;
    if (own > 0) {
      s += ",\"channels\":{";
      for (std::size_t k = 0; k < own; ++k) {
        std::snprintf(buf, sizeof buf, "%s\"k%zu\":%zu", k ? "," : "", k, k % 97);
        s += buf;
      }
      s += "}";
    }
    s += "}";
  }
  s += "],\"rawChannels\":{";
  const double span = static_cast<double>(points) * 10.0;
  for (std::size_t c = 0; c < raws; ++c) {
    std::snprintf(buf, sizeof buf, "%s\"%s\":[", c ? "," : "",
                  c == 0 ? "brake" : ("ch" + std::to_string(c)).c_str());
    s += buf;
    for (std::size_t j = 0; j < samples; ++j) {
      const double t = span * static_cast<double>(j) / static_cast<double>(samples);
      const double v = static_cast<double>((j * 37 + c) % 100);
      if (positional)
        std::snprintf(buf, sizeof buf, "%s[%.1f,%.0f]", j ? "," : "", t, v);
      else
        std::snprintf(buf, sizeof buf, "%s{\"timestampMs\":%.1f,\"value\":%.0f}", j ? "," : "",
                      t, v);
      s += buf;
    }
    s += "]";
  }
  return s + "}}";
}

// An answer's size and the head of its digest, to set beside another
// build's.
Answer text_answer(const std::string& text) {
  return {true, std::to_string(text.size() >> 20) + " MB of text, sha256 " +
                    json::sha256_hex(text).substr(0, 16)};
}

// A generic CSV of `rows` rows at 20 Hz and 4 columns, each cell with its
// full digits (a logger's export rather than a rounded one): 49 bytes a row.
std::string generic_csv(std::size_t rows) {
  std::string t = "Time (s),Latitude,Longitude,Speed (km/h)\n";
  t.reserve(rows * 50 + t.size());
  char buf[128];
  for (std::size_t i = 0; i < rows; ++i) {
    const double a = static_cast<double>(i) * 2.0 * std::numbers::pi / 1'800.0;
    std::snprintf(buf, sizeof buf, "%zu.%03zu,%.10f,%.10f,%.3f\n", i / 20, i % 20 * 50,
                  48.0 + 0.0117 * std::sin(a), 11.0 + 0.0175 * std::cos(a),
                  80.0 + 40.0 * std::sin(3.0 * a));
    t += buf;
  }
  return t;
}

Prepared cockpit_case(std::string text) {
  return json_case(std::move(text), [](std::string_view t) {
    const auto r = cockpit_lap_channels_json(t);
    if (!r) return Answer{false, r.error()};
    return text_answer(*r);
  });
}

void add_cockpit_and_binding_cases(std::vector<Case>& cases) {
  const auto add = case_adder(cases, kAtBound);
  constexpr const char* kCockpit = "cockpit_lap_channels_json";
  // Points times raw channels: the values the answer gives. 200,000 points
  // of 200 raw channels (40 million values) are refused before the work; n
  // points of 99 raw channels of 1,000 samples, 4n at the bound.
  add("200,000 points x 200 raw channels", 0,
      [](std::size_t) { return cockpit_case(cockpit_request(200'000, 0, 200, 1'000)); }, kCockpit);
  add("n points x 99 raw channels, 4n at the bound", 5'242,
      [](std::size_t k) { return cockpit_case(cockpit_request(k, 0, 99, 1'000)); }, kCockpit);
  // The shapes that cost the most memory a byte of request: points with
  // nothing else (4n at the bound), one point with channel values of its own
  // (4n at the bound), a raw brake channel of positional samples filling the
  // request text; and a point of 8 million values, past the text bound.
  add("n bare points, 4n at the bound", 524'287,
      [](std::size_t k) { return cockpit_case(cockpit_request(k, 0, 0, 0)); }, kCockpit);
  add("one point of n own values, 4n at the bound", 524'287,
      [](std::size_t k) { return cockpit_case(cockpit_request(1, k, 0, 0)); }, kCockpit);
  add("one point, a brake channel of n samples", 800'000,
      [](std::size_t k) { return cockpit_case(cockpit_request(1, 0, 1, k, true)); }, kCockpit);
  add("one point of 8,000,000 own values", 0,
      [](std::size_t) { return cockpit_case(cockpit_request(1, 8'000'000, 0, 0)); }, kCockpit);
  // An XRZ that inflates to exactly the inflated-size bound (zeros, about
  // 510 KB compressed).
  add("XRZ inflating to the bound (zeros)", 0,
      [](std::size_t) {
        const auto z = testing::zlib_compress(std::vector<std::uint8_t>(524'288'000, 0));
        return open_file(std::string(z.begin(), z.end()), "zeros.xrz");
      },
      "open_capture_file (XRZ)");
  // The binding of a generic CSV at the row bound: 999,999 rows of 4 columns.
  add("generic CSV of n rows x 4 columns, 4n at the row bound", 250'000,
      [](std::size_t k) {
        return input_case(generic_csv(std::min<std::size_t>(k, 999'999)), Floor::Bytes,
                          [](std::string_view b) {
                            const auto r = produce_capture_binding(
                                bytes_of(b), "laps.csv", R"({"version":1,"timing":{"kind":"parsed"}})");
                            if (!r) return answer_of(r);
                            return text_answer(*r);
                          });
      },
      "produce_capture_binding");
  // Every point names each channel again: a 60,000-byte column name on
  // 2,200 rows, just within the names bound (132 MB of names), and on 4,000
  // rows, past it, refused before any lap is written.
  const auto long_name = [](std::size_t rows) {
    std::string t = "Time,Latitude,Longitude," + std::string(60'000, 'n') + "\n";
    for (std::size_t i = 0; i < rows; ++i)
      t += std::to_string(i / 10) + "." + std::to_string(i % 10) + "," +
           num(48.0 + 1e-5 * static_cast<double>(i)) + ",11.0,72\n";
    return bind_file(std::move(t));
  };
  add("CSV of 2,200 rows, a 60,000-byte column name", 0,
      [=](std::size_t) { return long_name(2'200); }, "produce_capture_binding");
  add("CSV of 4,000 rows, a 60,000-byte column name", 0,
      [=](std::size_t) { return long_name(4'000); }, "produce_capture_binding");
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  const auto add = [&](std::string item, std::string entry, std::string family, std::size_t n,
                       std::function<Prepared(std::size_t)> prepare) {
    cases.push_back({std::move(item), std::move(entry), std::move(family), n, std::move(prepare)});
  };
  const auto json_entry = [](const char* name) {
    for (const auto& e : json_entries())
      if (std::string_view(e.name) == name) return e.run;
    std::abort();
  };

  // The numbered inputs; each at the size it names (4n) and a quarter of it.
  add("1", "produce_capture_binding", "many laps after a long first lap (CSV)", 750,
      [](std::size_t k) { return bind_file(lap_timer_csv(k * 20'000 / 3'000, k)); });
  add("2", "open_capture_file (VBO)", "wide file, short rows skipped", 64'500,
      [](std::size_t k) { return open_file(wide_vbo(k), "wide.vbo"); });
  add("3", "layout_turn_bounds_json", "zig-zag stored layout line", 500, [=](std::size_t k) {
    return json_case(stored_zigzag_request(k), json_entry("layout_turn_bounds_json"));
  });
  add("3", "layout_turn_bounds_json", "zig-zag resolved layout", 100, [=](std::size_t k) {
    return json_case(resolved_zigzag_request(k), json_entry("layout_turn_bounds_json"));
  });
  add("4", "align_corner_sequences", "many corners", 2'000,
      [](std::size_t k) { return corner_alignment(k, false); });
  add("4", "align_corner_sequences (wrap)", "many corners round the lap", 400,
      [](std::size_t k) { return corner_alignment(k, true); });
  add("5", "reference_stats_json", "many laps, one turn", 500, [=](std::size_t k) {
    return json_case(reference_table_request(k, 1), json_entry("reference_stats_json"));
  });
  add("5", "reference_stats_json", "2,000 laps, many turns", 16, [=](std::size_t k) {
    return json_case(reference_table_request(2'000, k), json_entry("reference_stats_json"));
  });
  add("6", "focus_session_metrics_json", "many laps", 8'000, [=](std::size_t k) {
    return json_case(focus_metrics_request(k), json_entry("focus_session_metrics_json"));
  });
  add("7", "balance_json", "many laps", 16'000,
      [=](std::size_t k) { return json_case(balance_many_laps(k), json_entry("balance_json")); });
  add("8", "detect_lap_braking_zones", "long lap, many zones", 100'000,
      [](std::size_t k) { return braking_zones(k); });
  add("8", "position_delta_trace", "long laps that never match", 25'000,
      [](std::size_t k) { return position_delta(k); });
  add("9", "time_at_distance", "extreme numbers: 64-bit time ends", 0, extreme_time_at_distance);
  add("9", "distances_from_speed", "extreme numbers: 64-bit time ends", 0,
      extreme_distances_from_speed);
  add("9", "aggregate_laps", "extreme numbers: distance 1e300", 0, extreme_aggregate);

  // Structured families of the other entry points.
  add("", "reference_events_json", "many laps", 16, [=](std::size_t k) {
    return json_case(laps_request(k, 1800, 150), json_entry("reference_events_json"));
  });
  add("", "reference_events_json", "long lap, many corners", 25'000, [=](std::size_t k) {
    return json_case(laps_request(2, k, 150), json_entry("reference_events_json"));
  });
  add("48.2", "lap_braking_events", "many turn windows", 1'000, braking_events_many_windows);
  add("", "reference_consistency_json", "many laps", 16, [=](std::size_t k) {
    return json_case(laps_request(k, 1800, 150), json_entry("reference_consistency_json"));
  });
  add("", "layout_distance_map_json", "many distances", 250'000, [=](std::size_t k) {
    std::string d = "[";
    for (std::size_t i = 0; i < k; ++i) d += (i ? "," : "") + num(3000.0 * i / k);
    d += "]";
    return json_case(
        R"({"referenceLengthMeters":3000,"lapLengthMeters":3010,"referenceDistances":)" + d +
            R"(,"lapDistances":)" + d + "}",
        json_entry("layout_distance_map_json"));
  });
  add("", "coaching_turn_windows_json", "zig-zag resolved layout", 100, [=](std::size_t k) {
    return json_case(
        R"({"laps":[{"lapLengthMeters":3000}],"resolvedLayout":)" + resolved_zigzag_layout(k) + "}",
        json_entry("coaching_turn_windows_json"));
  });
  add("", "balance_json", "many laps, up to the chosen-lap bound", 1'250,
      [=](std::size_t k) { return json_case(balance_many_laps(k), json_entry("balance_json")); });
  add("", "reference_stats_json", "500 laps, up to the turn-lap bound", 16, [=](std::size_t k) {
    return json_case(reference_table_request(500, k), json_entry("reference_stats_json"));
  });
  add("", "balance_json", "one long lap", 50'000, [=](std::size_t k) {
    std::string s = "{\"laps\":[{\"lapNumber\":1,\"lapTimeMs\":90000,\"isValid\":true,\"points\":[";
    for (std::size_t i = 0; i < k; ++i)
      s += (i ? "," : "") + std::string("{\"t\":") + std::to_string(i * 50) +
           ",\"lat\":" + num(45 + 1e-6 * static_cast<double>(i)) + ",\"lon\":7}";
    return json_case(s + "]}]}", json_entry("balance_json"));
  });
  add("", "compare_segments", "many laps", 16, [](std::size_t k) {
    auto req = std::make_shared<SegmentComparisonRequest>();
    req->request_valid = req->include_straights = true;
    std::string text = "[";
    for (int t = 0; t < 12; ++t) {
      SegmentDefinition d;
      d.id = "t" + std::to_string(t + 1);
      d.label = "Turn " + std::to_string(t + 1);
      d.turn_number = static_cast<std::uint32_t>(t + 1);
      d.start_frac = (t + 0.55) / 12;
      d.apex_frac = (t + 0.7) / 12;
      d.end_frac = (t + 0.85) / 12;
      req->definitions.push_back(d);
    }
    for (std::size_t i = 0; i < k; ++i) {
      SegmentLapInput in;
      in.telemetry = circle_lap(1800, 3000, 150, static_cast<std::uint16_t>(i + 1));
      in.lap_id = "lap" + std::to_string(i + 1);
      in.lap_number = static_cast<std::uint16_t>(i + 1);
      in.is_valid = in.is_complete = in.alignment_compatible = true;
      text += (i ? "," : "") + json::to_json_text(in.telemetry);
      req->laps.push_back(std::move(in));
    }
    Prepared p;
    p.input_bytes = k * lap_bytes(req->laps.front().telemetry);
    p.floor_text = text + "]";
    p.run = [req] { return answer_of(compare_segments(*req)); };
    return p;
  });
  add("", "produce_capture_binding", "long file, one lap (CSV)", 50'000,
      [](std::size_t k) { return bind_file(lap_timer_csv(k, 0)); });

  // Readers.
  add("", "open_capture_file (CSV)", "long file", 240'000,
      [](std::size_t k) { return open_file(wide_csv(k, 0), "long.csv"); });
  add("", "open_capture_file (CSV)", "wide file", 63,
      [](std::size_t k) { return open_file(wide_csv(200, k), "wide.csv"); });
  add("", "open_capture_file (CSV)", "extreme numbers", 100'000,
      [](std::size_t k) { return open_file(extreme_csv(k), "extreme.csv"); });
  add("", "open_capture_file (VBO)", "long file", 120'000,
      [](std::size_t k) { return open_file(long_vbo(k), "long.vbo"); });
  add("", "open_capture_file (XRK)", "many laps", 2'000,
      [](std::size_t k) { return open_file(xrk_many_laps(k), "laps.xrk"); });

  // Over the aim by design: one banded table per cut is quadratic in the
  // corners, and the bound that stops it (cuts x (corners + band cells) at
  // most 4,194,304) is what keeps the largest accepted lap near 0.1 s.
  add("", "align_corner_sequences (wrap)", "round the lap, the largest accepted", 205,
      [](std::size_t k) { return corner_alignment(k, true); });

  // The live feed, RaceBox recordings and the chunked replay.
  add("", "push_live_payload", "long input (1.3 km laps), ring full", 25'000, [](std::size_t k) {
    const std::size_t warm = payloads_for_full_ring(1300.0);
    return live_feed(circling_payloads(warm + k, 1300.0), 1300.0, warm);
  });
  add("", "push_live_payload", "many laps (200 m laps), ring full", 50'000, [](std::size_t k) {
    const std::size_t warm = payloads_for_full_ring(200.0);
    return live_feed(circling_payloads(warm + k, 200.0), 200.0, warm);
  });
  add("", "push_live_payload", "extreme numbers", 25'000,
      [](std::size_t k) { return live_feed(extreme_payloads(k, false), 1300.0); });
  add("", "open_capture_file (RaceBox)", "long file", 120'000, [](std::size_t k) {
    return open_file(racebox_recording(circling_payloads(k, 1300.0)), "long.racebox");
  });
  add("", "open_capture_file (RaceBox)", "many laps (200 m laps)", 120'000, [](std::size_t k) {
    return open_file(racebox_recording(circling_payloads(k, 200.0)), "laps.racebox");
  });
  add("", "open_capture_file (RaceBox)", "extreme numbers", 120'000, [](std::size_t k) {
    return open_file(racebox_recording(extreme_payloads(k, true)), "extreme.racebox");
  });
  add("", "match_racebox_layout", "long recording", 25'000, [](std::size_t k) {
    const std::string candidates =
        R"([{"track_id":"t","layout_id":"a","track_name":"T","layout_name":"A",)"
        R"("direction":"BOTH","coordinates":)" +
        circle_coordinates(1300.0) + R"(,"start_finish_position":0}])";
    return input_case(racebox_recording(circling_payloads(k, 1300.0)), Floor::Bytes,
                      [candidates](std::string_view b) {
                        return answer_of(match_racebox_layout(bytes_of(b), candidates));
                      });
  });
  add("", "capture replay in chunks (CSV)", "long file, one lap", 50'000,
      [](std::size_t k) { return chunked_replay(lap_timer_csv(k, 0), "Brake"); });
  add("", "capture replay in chunks (CSV)", "many laps", 750,
      [](std::size_t k) { return chunked_replay(lap_timer_csv(k * 20'000 / 3'000, k), "Brake"); });
  add("", "capture replay in chunks (CSV)", "extreme numbers", 100'000,
      [](std::size_t k) { return chunked_replay(extreme_csv(k), "a"); });

  // Filler points across the gaps of a stitched line: the count per gap is
  // capped, so that a finer spacing costs nothing more (the same work at n
  // and 4n), and a spacing whose quotient overflows is answered too.
  add("", "stitch_scored_ways", "16 ways, fill spacing 1/n m", 1 << 18,
      [](std::size_t k) { return stitched_ways(16, 1.0 / static_cast<double>(k)); });
  add("", "stitch_scored_ways", "extreme numbers: fill spacing 5e-324 m", 0,
      [](std::size_t) { return stitched_ways(16, std::numeric_limits<double>::denorm_min()); });
  // Every growth step weighs every way left, so the number of ways is
  // bounded: the largest list accepted is stitched, four times as many are
  // refused before any way is looked at.
  add("", "stitch_scored_ways", "many ways in a row, from the bound", max_stitched_ways(),
      [](std::size_t k) { return stitched_ways(k, 20.0); });
  // Ways at the bound, each of n points, all but the first joined by the
  // line's start: each is put in front in the time of its own points.
  add("", "stitch_scored_ways", "1,024 ways of n points, grown in front", 64, [](std::size_t k) {
    return stitched_ways(max_stitched_ways(), 20.0, k, max_stitched_ways() - 1);
  });

  // The extreme-value sites reached through whole requests.
  // The extreme value at the size its check is for; its growth is
  // read on the row below. The trace's work is linear (its instructions
  // grow 4.1x from n to 4n), but at 25,000 samples its ~10 MB of working
  // data stays in the cache and in blocks the allocator keeps from run to
  // run, while at 100,000 the allocator maps its blocks afresh for every
  // run: from 100,000 samples both sizes pay for fresh pages alike.
  add("9", "lap_balance_trace", "extreme numbers: yaw lag typed as 1e300", 25'000, typed_yaw_lag);
  add("", "lap_balance_trace", "yaw lag typed as 1e300, past the cache", 100'000, typed_yaw_lag);
  add("9", "analyze_lap_coaching", "extreme numbers: 64-bit time ends", 25'000, [](std::size_t k) {
    auto lap = std::make_shared<LapTelemetryData>(extreme_time_lap(k));
    Prepared p;
    p.input_bytes = lap_bytes(*lap);
    p.floor_text = json::to_json_text(*lap);
    p.run = [lap] {
      const auto out = analyze_lap_coaching(*lap);
      benchmark::DoNotOptimize(out);
      return Answer{true, "answered"};
    };
    return p;
  });

  // The route from a capture to the analysis laps: one long lap (48.5), and
  // laps whose every fix is inconsistent (48.4), through the route and
  // through the capture binding that cleans the same windows.
  add("48.5", "analysis_laps_from_capture", "one lap of n rows at 10 Hz (CSV)", 90'000,
      [](std::size_t k) { return capture_route(route_csv(k, 0, false)); });
  add("48.4", "analysis_laps_from_capture", "fixes at antipodes, laps of 1,000 rows", 60'000,
      [](std::size_t k) { return capture_route(route_csv(k, 1'000, true)); });
  add("48.4", "produce_capture_binding", "fixes at antipodes, laps of 1,000 rows", 60'000,
      [](std::size_t k) { return bind_file(route_csv(k, 1'000, true)); });

  // Bounded work per lap. 48.1: samples 1,000 km apart, each corner and
  // zone asking for a trace of thousands of kilometres (the lap's traces
  // share 100,000 points). 48.2: 10n samples with n turn windows, each
  // corner's phase times found in the lap's shared tables. 48.3: laps round
  // a 3.1 km circle across ±180°, measured as anywhere else.
  add("48.1", "analyze_lap_coaching", "samples 1,000 km apart", 8'000, [](std::size_t k) {
    return coaching_case(CoachingRoad::Analyse,
                         [k](std::uint16_t n) { return far_apart_lap(k, n); });
  });
  add("48.1", "compare_laps", "samples 1,000 km apart", 8'000, [](std::size_t k) {
    return coaching_case(CoachingRoad::Compare,
                         [k](std::uint16_t n) { return far_apart_lap(k, n); });
  });
  add("48.1", "lap_coaching_with_evidence", "samples 1,000 km apart", 8'000, [](std::size_t k) {
    return coaching_case(CoachingRoad::Evidence,
                         [k](std::uint16_t n) { return far_apart_lap(k, n); });
  });
  add("48.2", "analyze_lap_coaching", "10n samples, n turn windows", 1'000, [](std::size_t k) {
    return coaching_case(CoachingRoad::Analyse,
                         [k](std::uint16_t n) { return many_windows_lap(k, n); });
  });
  add("48.2", "compare_laps", "10n samples, n turn windows", 1'000, [](std::size_t k) {
    return coaching_case(CoachingRoad::Compare,
                         [k](std::uint16_t n) { return many_windows_lap(k, n); });
  });
  add("48.3", "analysis_laps_from_capture", "laps round a circle across +-180", 10,
      [](std::size_t k) { return antimeridian_laps(k); });

  // ---- role overrides (55.2): overrides x channels x name length. Each
  // override is looked up among 250-byte non-ASCII channel names; n overrides
  // against 254 channels, and 10,000 overrides against n channels.
  add("55.2", "analysis_laps_from_capture", "n overrides, 254 names of 250 bytes", 2'500,
      [](std::size_t k) { return overridden_route(254, k); });
  add("55.2", "analysis_laps_from_capture", "10,000 overrides, n names of 250 bytes", 254,
      [](std::size_t k) { return overridden_route(k, 10'000); });
  // ---- XRK lap records that overlap (55.1) ----
  // n lap records over one recording of 6,000 fixes, each record covering
  // all of it (40 and 160 records, 1,000 and 4,000, and up to the 65,535
  // lap numbers), or every other one covering all of it and the others a
  // slice each (250 and 1,000): the laps read at most twice the recording,
  // those past it are left out. Laps of 60 s, each record 2 s longer than
  // the gap to the next; and the same laps end to end, the recording both
  // compare with.
  for (const std::size_t n : {40, 1'000, 16'383}) {
    add("55.1", "analysis_laps_from_capture", "XRK: n laps, each the whole recording", n,
        [](std::size_t k) {
          return capture_route(xrk_overlapping_laps(k, 6'000, 0, 0), "laps.xrk");
        });
  }
  add("55.1", "analysis_laps_from_capture", "XRK: n laps, every other the whole recording", 250,
      [](std::size_t k) {
        return capture_route(xrk_overlapping_laps(k, 6'000, 0, 0, 2), "laps.xrk");
      });
  add("55.1", "analysis_laps_from_capture", "XRK: n laps of 60 s, each 2 s over", 10,
      [](std::size_t k) { return capture_route(xrk_overlapping_laps(k, 0, 60'000, 2'000), "laps.xrk"); });
  add("", "analysis_laps_from_capture", "XRK: n laps of 60 s end to end", 10,
      [](std::size_t k) { return capture_route(xrk_overlapping_laps(k, 0, 60'000, 0), "laps.xrk"); });
  // ---- end of 55.1 ----

  // ---- layouts with many turns ----
  // Twenty laps round a circle with a bend every 20 samples (1 s) and a
  // straight to the line after the last; the layout made from the first of
  // them has a turn per bend, and is set on all twenty: n bends and 4n, the
  // larger at the bound of 256 turns. Then a
  // host's layout whose turns repeat to n (1,600 and 6,400), refused before
  // any lap is aligned.
  {
    const auto winding_laps = [](std::size_t bends) {
      auto laps = std::make_shared<std::vector<LapTelemetryData>>();
      for (std::uint16_t n = 1; n <= 20; ++n)
        laps->push_back(
            circle_lap(bends * 20 + 12, static_cast<double>(bends * 20 + 12) * 3.0, 20, n));
      return laps;
    };
    add("", "session_layout_from_lap, set_layout_turn_windows", "20 laps of n bends", 64,
        [=](std::size_t k) {
          auto laps = winding_laps(k);
          Prepared p;
          p.input_bytes = laps->size() * lap_bytes(laps->front());
          p.floor_text = json::to_json_text(laps->front());
          p.run = [laps] {
            const auto layout = session_layout_from_lap(laps->front());
            if (!layout) return Answer{false, layout.error()};
            const auto set = set_layout_turn_windows(*laps, *layout);
            if (!set) return Answer{false, set.error()};
            return Answer{true, std::to_string(laps->front().turn_windows.size()) + " turns on " +
                                    std::to_string(set->laps_with_windows) + " laps"};
          };
          return p;
        });
    add("", "set_layout_turn_windows", "a host's layout of n repeated turns", 1'600,
        [=](std::size_t k) {
          auto laps = winding_laps(64);
          auto layout = std::make_shared<json::Value>(*session_layout_from_lap(laps->front()));
          const json::Array turns = layout->find("turns")->as_array();
          json::Array repeated;
          for (std::size_t i = 0; i < k; ++i) repeated.push_back(turns[i % turns.size()]);
          layout->set("turns", json::Value(std::move(repeated)));
          Prepared p;
          p.floor_text = json::to_json_text(*layout);
          p.input_bytes = p.floor_text.size();
          p.run = [laps, layout] {
            const auto set = set_layout_turn_windows(*laps, *layout);
            if (!set) return Answer{false, set.error()};
            return Answer{true, std::to_string(set->laps_with_windows) + " laps"};
          };
          return p;
        });
  }
  // ---- end of layouts with many turns ----

  // ---- a layout where the spatial grid once stopped: 82 degrees north, across 180 ----
  // A circle of n centreline points 1 m apart centred on (82 N, 180) and
  // three laps of 400 fixes round it (100,000 points at 4n): each lap's
  // projections find their segments through the grid, as at 47 degrees,
  // rather than each scanning the whole line.
  add("", "layout_turn_bounds_json", "n points at 82 N across 180, 3 laps", 25'000,
      [=](std::size_t k) {
        const double length = static_cast<double>(k), spacing = 1.0;
        const double radius = length / (2.0 * std::numbers::pi);
        const double east_degree = 111320.0 * std::cos(82.0 * std::numbers::pi / 180.0);
        const auto at = [&](double s) {
          const double a = s / radius;
          double lon = 180.0 + radius * std::cos(a) / east_degree;
          if (lon > 180.0) lon -= 360.0;
          return std::pair{82.0 + radius * std::sin(a) / 111320.0, lon};
        };
        std::string line;
        for (std::size_t i = 0; i < k; ++i) {
          const double d = spacing * static_cast<double>(i);
          const auto [lat, lon] = at(d);
          line += std::string(i ? "," : "") + "{\"lat\":" + num(lat) + ",\"lon\":" + num(lon) +
                  ",\"d\":" + num(d) + "}";
        }
        std::string laps;
        for (std::size_t lap = 0; lap < 3; ++lap) {
          std::string pts;
          for (int i = 0; i <= 400; ++i) {
            const double d = length * i / 400.0;
            const auto [lat, lon] = at(d + 3.0 * static_cast<double>(lap));
            pts += std::string(i ? "," : "") + "{\"t\":" + num(100.0 * i) + ",\"d\":" + num(d) +
                   ",\"lat\":" + num(lat) + ",\"lon\":" + num(lon) + "}";
          }
          laps += std::string(lap ? "," : "") + "{\"lapNumber\":" + std::to_string(lap + 1) +
                  ",\"trackLengthMeters\":" + num(length) + ",\"points\":[" + pts + "]}";
        }
        return json_case(
            "{\"laps\":[" + laps +
                "],\"representativeLengthMeters\":" + num(length) +
                ",\"resolvedLayout\":{\"referenceLayout\":{\"lengthMeters\":" + num(length) +
                ",\"centerline\":[" + line +
                "]},\"startFinishPosition\":0.1,\"turns\":[{\"ref\":1,\"position\":0.3,"
                "\"startPosition\":0.28,\"endPosition\":0.32}]}}",
            json_entry("layout_turn_bounds_json"));
      });
  // ---- end of 82 degrees north, across 180 ----

  // ---- the summary request from laps: laps x turns ----
  // Three 2 km laps at 20 Hz, each carrying n turn windows, one on each
  // corner of its trace: every window of every lap is measured and compared
  // turn by turn, so the work grows with laps x turns. A quarter of the
  // bound and the bound are answered; four times the bound is refused before
  // any lap is looked at.
  const auto summary_laps = [](std::size_t turns) {
    constexpr std::size_t kSamples = 2'000;
    auto laps = std::make_shared<std::vector<LapTelemetryData>>();
    const std::size_t every = std::max<std::size_t>(1, kSamples / turns);
    for (std::uint16_t number = 1; number <= 3; ++number) {
      LapTelemetryData lap = circle_lap(kSamples, 2'000.0, every, number);
      for (std::size_t j = 0; j < turns; ++j) {
        TrackTurnWindow w;
        w.turn_ref = static_cast<double>(j + 1);
        w.label = "T" + std::to_string(j + 1);
        const double first = static_cast<double>(j * every);
        w.start_frac = (first + 0.4 * static_cast<double>(every)) / kSamples;
        w.end_frac = (first + 0.85 * static_cast<double>(every)) / kSamples;
        lap.turn_windows.push_back(std::move(w));
      }
      laps->push_back(std::move(lap));
    }
    return summary_request_case(std::move(laps));
  };
  add("", "session_summary_request_of_laps", "three 2 km laps, n turn windows",
      kMaxLayoutTurns / 4, summary_laps);
  add("", "session_summary_request_of_laps", "three 2 km laps, turns from the bound",
      kMaxLayoutTurns, summary_laps);
  // ---- end of the summary request from laps ----

  // ---- host-built lap records, reference consistency over many laps (67) ----
  // 67.3: host laps of 6 s end to end whose times claim the whole recording
  // (each mended to its record's span, with a warning), and laps over every
  // 64-bit time written first (left out, the others kept). 67.5: two
  // whole-recording records written first (the largest windows go first, the
  // real laps stay), and XRK laps of 500 ms (6 fixes) starting every 250 ms,
  // whose windows add up to twice the recording only by the fixes two laps
  // share at a boundary (counted once, every lap stays).
  add("67.3", "analysis_laps_from_capture", "n 6 s laps timed as the whole recording", 250,
      [](std::size_t k) {
        return host_laps(k, 61, 60, [](std::size_t, Lap& l, std::int64_t all) { l.time_ms = all; });
      });
  add("67.3", "analysis_laps_from_capture", "n 6 s laps, the first 3 over all 64-bit time", 250,
      [](std::size_t k) {
        return host_laps(k, 61, 60, [](std::size_t i, Lap& l, std::int64_t) {
          if (i >= 3) return;
          l.start_time_ms = std::numeric_limits<std::int64_t>::min();
          l.end_time_ms = l.cumulative_ms = l.time_ms = std::numeric_limits<std::int64_t>::max();
        });
      });
  add("67.5", "analysis_laps_from_capture", "n 6 s laps, the first 2 the whole recording", 250,
      [](std::size_t k) {
        return host_laps(k, 61, 60, [](std::size_t i, Lap& l, std::int64_t all) {
          if (i >= 2) return;
          l.start_time_ms = 0;
          l.end_time_ms = l.cumulative_ms = l.time_ms = all;
        });
      });
  add("67.5", "analysis_laps_from_capture", "XRK: n laps of 6 fixes, each half over the next",
      4'000, [](std::size_t k) {
        return capture_route(xrk_overlapping_laps(k, 0, 250, 250), "laps.xrk");
      });
  // ---- an AiM CSV export at the reader's own bounds ----
  // An AiM export of n rows and 4n (999,988 rows: the ten hours the reader
  // reads, with 255 beacon laps) opened, the route over the opened capture,
  // and both as a host calls them one after the other: the route's peak
  // against its file's parse.
  add("", "open_capture_file", "AiM CSV: n rows x 4 columns, 255 markers", 249'997,
      [](std::size_t k) { return open_file(aim_csv_at_bounds(k), "session.csv"); });
  add("", "analysis_laps_from_capture", "AiM CSV: n rows x 4 columns, 255 markers", 249'997,
      [](std::size_t k) { return capture_route(aim_csv_at_bounds(k), "session.csv"); });
  add("", "open_capture_file + route", "AiM CSV: n rows x 4 columns, 255 markers", 249'997,
      [](std::size_t k) {
        return input_case(aim_csv_at_bounds(k), Floor::Bytes, [](std::string_view b) {
          const auto capture = open_capture_file(bytes_of(b), "session.csv");
          if (!capture) return answer_of(capture);
          const auto r = analysis_laps_from_capture(*capture);
          if (!r) return answer_of(r);
          return Answer{true, laps_counted(*r)};
        });
      });
  // ---- end of the AiM CSV export ----
  // 67.4: the reference points' offsets take nine values, so most pairwise
  // slopes of their drift are tied at zero; the same slopes alone over more
  // points, and over points whose y all differ.
  add("67.4", "reference_consistency", "n laps of 104 samples", 2'500, reference_many_laps);
  add("", "median_pairwise_slope", "n points, y of nine values", 25'000,
      [](std::size_t k) { return slopes_case(k, 9); });
  add("", "median_pairwise_slope", "n points, y of n values", 25'000,
      [](std::size_t k) { return slopes_case(k, k); });
  // ---- end of 67 ----

  // ---- the summary request over many laps, and one turn number shared ----
  // `laps` circle laps of `samples` samples over `length_m`, each carrying
  // `turns` windows spread evenly round the lap; with `shared` every window
  // has turn reference 1, as a host that sets the windows itself may send.
  const auto summary_session = [](std::size_t laps, std::size_t samples, double length_m,
                                  std::size_t turns, bool shared) {
    auto out = std::make_shared<std::vector<LapTelemetryData>>();
    const std::size_t every = std::max<std::size_t>(2, samples / std::max<std::size_t>(turns, 8));
    for (std::size_t i = 0; i < laps; ++i) {
      LapTelemetryData lap =
          circle_lap(samples, length_m, every, static_cast<std::uint16_t>(i + 1));
      for (std::size_t j = 0; j < turns; ++j)
        lap.turn_windows.push_back(
            spread_window(j, turns, i, shared ? 1.0 : static_cast<double>(j + 1)));
      out->push_back(std::move(lap));
    }
    return out;
  };
  // Laps of 64 samples at the turn bound: 8 laps and 32; 250 laps of 256
  // turns, past the turn windows a session measures in all, are refused
  // before any lap is measured.
  add("67.1", "session_summary_request_of_laps", "n laps of 64 samples, 256 turns each", 8,
      [=](std::size_t k) {
        return summary_request_case(summary_session(k, 64, 1'000.0, 256, false));
      });
  // The same at a 12.9 km course at 10 Hz (2,580 samples a lap).
  add("67.1", "session_summary_request_of_laps", "n 12.9 km laps, 256 turns each", 8,
      [=](std::size_t k) {
        return summary_request_case(summary_session(k, 2'580, 12'900.0, 256, false));
      });
  add("67.1", "session_summary_request_of_laps", "250 laps of 256 turns", 0, [=](std::size_t) {
    return summary_request_case(summary_session(250, 64, 1'000.0, 256, false));
  });
  // Laps without turn windows are not bounded by laps x turns: 1,000 laps of
  // 64 samples and 4,000.
  add("67.1", "session_summary_request_of_laps", "n laps of 64 samples, no turn windows", 1'000,
      [=](std::size_t k) {
        return summary_request_case(summary_session(k, 64, 1'000.0, 0, false));
      });
  // A realistic session: 2 km laps at 20 Hz with 20 turns, 50 laps and 200.
  add("67.1", "session_summary_request_of_laps", "n 2 km laps of 20 turns", 50, [=](std::size_t k) {
    return summary_request_case(summary_session(k, 2'000, 2'000.0, 20, false));
  });
  // Every window of every lap on turn 1: the agreed-stretch vote alone, over
  // 12 and 48 laps and over 300 and 1,200 (past the laps whose windows all
  // stand for the stretch), and the whole request.
  const auto agreed_of = [](std::shared_ptr<std::vector<LapTelemetryData>> laps) {
    Prepared p;
    p.input_bytes = laps->size() * lap_bytes(laps->front());
    p.floor_text = json::to_json_text(laps->front());
    p.run = [laps] {
      const auto keep = windows_on_agreed_stretch(*laps, 0);
      std::size_t kept = 0;
      for (const auto& lap : keep)
        kept += static_cast<std::size_t>(std::count(lap.begin(), lap.end(), true));
      return Answer{true, std::to_string(kept) + " kept"};
    };
    return p;
  };
  const auto agreed_case = [=](std::size_t k) {
    return agreed_of(summary_session(k, 64, 1'000.0, 256, true));
  };
  add("67.2", "windows_on_agreed_stretch", "n laps x 256 windows, one turn number", 12,
      agreed_case);
  add("67.2", "windows_on_agreed_stretch", "n laps x 256 windows, one turn number", 300,
      agreed_case);
  add("67.2", "session_summary_request_of_laps", "n laps x 256 windows, one turn number", 8,
      [=](std::size_t k) {
        return summary_request_case(summary_session(k, 64, 1'000.0, 256, true));
      });
  // ---- end of the summary request over many laps ----

  // ---- a whole race summarised: bounds on the fixes and the windows ----
  // A 24-hour race: laps of 57.6 s at 20 Hz (1,152 fixes) on a 1.6 km
  // circuit of 15 turns, 375 laps and 1,500 (1.73 million fixes), answered
  // in time and memory that follow the fixes; 8,192 laps of one turn (laps
  // of 64 fixes, as the laps of a short track at a low rate), and 40 laps
  // of which one carries 256 windows: each answered, not refused.
  add("", "session_summary_request_of_laps", "24-hour race: n laps x 15 turns, 20 Hz", 375,
      [=](std::size_t k) {
        return summary_request_case(summary_session(k, 1'152, 1'600.0, 15, false));
      });
  add("", "session_summary_request_of_laps", "n laps x 1 turn", 2'048, [=](std::size_t k) {
    return summary_request_case(summary_session(k, 64, 1'000.0, 1, false));
  });
  add("", "session_summary_request_of_laps", "40 laps, one of 256 windows", 0, [=](std::size_t) {
    auto laps = summary_session(40, 800, 1'120.0, 12, false);
    (*laps)[7].turn_windows = (*summary_session(1, 800, 1'120.0, 256, false))[0].turn_windows;
    return summary_request_case(laps);
  });
  // The segment comparison over a session's laps as a host asks for it
  // (traces, averages and racing lines): n laps of 256 turns and of 12.
  const auto segment_laps_case = [=](std::size_t laps, std::size_t samples, std::size_t turns) {
    auto session = summary_session(laps, samples, 1'120.0, turns, false);
    auto req = std::make_shared<SegmentComparisonRequest>();
    req->request_valid = true;
    for (const TrackTurnWindow& w : session->front().turn_windows) {
      SegmentDefinition d;
      d.id = w.label;
      d.label = w.label;
      d.start_frac = w.start_frac;
      d.end_frac = w.end_frac;
      d.apex_frac = (w.start_frac + w.end_frac) / 2;
      req->definitions.push_back(d);
    }
    for (LapTelemetryData& lap : *session) {
      SegmentLapInput in;
      in.lap_id = std::to_string(lap.lap_number);
      in.lap_number = lap.lap_number;
      in.is_valid = in.is_complete = in.alignment_compatible = true;
      in.telemetry = std::move(lap);
      req->laps.push_back(std::move(in));
    }
    return segments_case(req);
  };
  add("", "compare_segments", "n laps x 256 turns", 32,
      [=](std::size_t k) { return segment_laps_case(k, 797, 256); });
  add("", "compare_segments", "n laps x 12 turns", 300,
      [=](std::size_t k) { return segment_laps_case(k, 797, 12); });
  // Turn windows on 4 laps of a 15.4 km circuit of 256 turns: 9,604 fixes in
  // all and 38,416; and the same 38,416 fixes with 64 of the turns and 256.
  {
    const auto circuit = [](std::size_t turns) {
      // A turn every 20 fixes 3 m apart, as a lap of 256 bends lays them;
      // `turns` of them kept, evenly, on the same line.
      const LapTelemetryData lap = circle_lap(256 * 20 + 12, (256 * 20 + 12) * 3.0, 20, 1);
      auto layout = std::make_shared<json::Value>(*session_layout_from_lap(lap));
      const json::Array all = layout->find("turns")->as_array();
      json::Array kept;
      for (std::size_t i = 0; i < turns; ++i) kept.push_back(all[i * all.size() / turns]);
      layout->set("turns", json::Value(std::move(kept)));
      return layout;
    };
    const auto windows_case = [=](std::size_t fixes, std::size_t turns) {
      auto layout = circuit(turns);
      auto laps = std::make_shared<std::vector<LapTelemetryData>>();
      for (std::uint16_t n = 1; n <= 4; ++n)
        laps->push_back(circle_lap(fixes / 4, (256 * 20 + 12) * 3.0, 20, n));
      return layout_windows_case(laps, layout);
    };
    add("", "set_layout_turn_windows", "4 laps of 256 turns, n fixes in all", 9'604,
        [=](std::size_t k) { return windows_case(k, 256); });
    add("", "set_layout_turn_windows", "4 laps, 38,416 fixes, n turns", 64,
        [=](std::size_t k) { return windows_case(38'416, k); });
  }
  // The agreed-stretch vote under a pattern with its own stride: of n laps,
  // those at the places the vote once took past 256 (j x n / 256) carry one
  // stretch of a turn (the reference lap's among them) and all the others
  // another, 100 m along; the others' stretch is the agreed one (744 of
  // 1,000 laps).
  add("", "windows_on_agreed_stretch", "n laps, the vote's stride on another stretch", 250,
      [=](std::size_t k) {
        auto laps = summary_session(k, 64, 1'000.0, 1, false);
        std::vector<bool> strided(k, false);
        for (std::size_t j = 0; j < 256; ++j) strided[j * k / 256] = true;
        for (std::size_t i = 0; i < k; ++i) {
          TrackTurnWindow& w = (*laps)[i].turn_windows.front();
          w.start_frac = strided[i] ? 0.30 : 0.40;
          w.end_frac = strided[i] ? 0.35 : 0.45;
        }
        return agreed_of(laps);
      });
  // ---- end of a whole race summarised ----
  add_session_bound_cases(cases);
  add_shape_cases(cases);
  add_cockpit_and_binding_cases(cases);

  add_segment_and_geometry_cases(add);

  // Every JSON entry point over the shapes any reader must bound.
  for (const auto& e : json_entries()) {
    for (const auto& f : kTextFamilies) {
      const JsonEntry run = e.run;
      const auto make = f.make;
      add("", e.name, f.name, 1 * kMB,
          [run, make](std::size_t k) { return json_case(make(k), run); });
    }
  }
  return cases;
}

// ---- the table ------------------------------------------------------------------------

const char* end_text(const Measure& m) {
  switch (m.end) {
    case Measure::End::Answered:
      return "answered";
    case Measure::End::Refused:
      return "refused";
    case Measure::End::OverTime:
      return "OVER TIME";
    case Measure::End::Crashed:
      return "CRASHED";
    case Measure::End::Threw:
      return "THREW";
  }
  return "?";
}

bool finished(const Measure& m) {
  return m.end == Measure::End::Answered || m.end == Measure::End::Refused;
}

// The best time of `m`, or its first run's when `first`.
std::string time_text(const Measure& m, bool first = false) {
  char b[32];
  const double s = first ? m.first_seconds : m.seconds;
  if (m.end == Measure::End::OverTime)
    std::snprintf(b, sizeof b, ">%.0fs", m.seconds);
  else if (!finished(m))
    return "-";
  else if (s >= 1)
    std::snprintf(b, sizeof b, "%.2fs", s);
  else if (s >= 1e-3)
    std::snprintf(b, sizeof b, "%.2fms", s * 1e3);
  else
    std::snprintf(b, sizeof b, "%.1fus", s * 1e6);
  return b;
}

std::string mb_text(double mb) {
  char b[32];
  std::snprintf(b, sizeof b, mb >= 10 ? "%.0fM" : "%.1fM", mb);
  return b;
}

// Growth of a time from n to 4n; times under 20 us are timer noise, and
// are compared as 20 us.
double growth(double a, double b) { return std::max(b, 2e-5) / std::max(a, 2e-5); }

// The shortest time at 4n whose growth the aim judges. Under it the growth
// of a case answered in a few milliseconds follows the machine more than the
// work: on a shared machine the same run takes one time or twice it as the
// core it lands on is busy or not, and a 1 MB text stays in the caches where
// the 4 MB one does not. Such a case whose growth passes 5 is marked "short"
// and counted apart, so that it stays in sight; --scale shows whether the
// growth holds at a size worth judging.
constexpr double kJudgedSeconds = 0.05;

int run(double limit_s, std::string_view only, double scale) {
  constexpr double kCapGb = 4.0;
  std::printf(
      "bench_cost: each case in its own process, stopped after %.0f s of CPU for its answer\n"
      "(its input's building apart) or %.0f GB;\n",
      limit_s, kCapGb);
  std::printf(
      "aim: time(4n)/time(n) <= 5 and memory added at 4n <= 16 x input + 64 MB; the growth is\n"
      "judged where t(4n) >= %.0f ms (\"short\": a growth over 5 under it, counted apart);\n",
      kJudgedSeconds * 1e3);
  std::printf("check (numbered inputs): an answer or a refusal within 1 s and 512 MB;\n");
  std::printf("check (B, at a bound): an answer or a refusal within %.0f s of CPU and %.0f MB\n",
              kBoundSeconds, kBoundMb);
  std::printf("beyond the input.\n\n");
  std::printf("times: the best CPU time of warm runs; t1(4n): the first run at 4n, from fresh\n");
  std::printf("pages, on which the check is judged.\n\n");
  std::printf("%-4s %-38s %-40s %8s %9s %9s %9s %6s %6s %8s %8s %8s %5s %-5s %-5s %s\n", "item",
              "entry", "family", "in(4n)", "t(n)", "t(4n)", "t1(4n)", "t-grow", "f-grow", "x floor",
              "mem(n)", "mem(4n)", "m/in", "aim", "check", "end (4n)");
  int over_aim = 0, failed = 0, short_grown = 0;
  for (const Case& c : all_cases()) {
    const std::string key = c.item + " " + c.entry + " " + c.family;
    if (!only.empty() && key.find(only) == std::string::npos) continue;
    const bool fixed = c.n == 0;
    const auto n =
        std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(c.n) * scale));
    const Measure small = fixed ? Measure{} : measure(c, n, limit_s, kCapGb);
    const Measure large = measure(c, fixed ? 0 : 4 * n, limit_s, kCapGb);
    const double tg = fixed ? 1.0 : growth(small.seconds, large.seconds);
    const bool judged = large.seconds >= kJudgedSeconds;
    const bool grown = !fixed && finished(small) && tg > 5.0;
    const bool time_ok = finished(large) && (fixed || finished(small)) && !(grown && judged);
    const bool mem_ok = large.peak_added_mb <= 16 * large.input_mb + 64;
    const bool aim = time_ok && mem_ok;
    const bool short_growth = aim && grown;
    over_aim += aim ? 0 : 1;
    short_grown += short_growth ? 1 : 0;
    std::string check = "";
    if (!c.item.empty()) {
      // Judged on the first run, which pays for its fresh pages as a host's
      // single call does, not on the best of the warm runs.
      const bool at_bound = c.item == kAtBound;
      const bool pass = finished(large) &&
                        large.first_seconds <= (at_bound ? kBoundSeconds : 1.0) &&
                        large.peak_added_mb <= (at_bound ? kBoundMb : 512.0);
      check = pass ? "PASS" : "FAIL";
      failed += pass ? 0 : 1;
    }
    // The growth against the floor's own growth from n to 4n, scaled to 4x:
    // a linear pass that slows down for the cache or a busy machine slows
    // its floor down alike, so that this figure stays near the growth of
    // the work itself where the raw growth does not.
    char fgrow[16] = "-";
    if (!fixed && finished(small) && finished(large) && small.floor_seconds > 0 &&
        large.floor_seconds > 0)
      std::snprintf(fgrow, sizeof fgrow, "%.1f",
                    tg * 4.0 * small.floor_seconds / large.floor_seconds);
    char grow[16], fl[16];
    std::snprintf(grow, sizeof grow,
                  fixed                                  ? "-"
                  : (finished(small) && finished(large)) ? "%.1f"
                                                         : "?",
                  tg);
    if (finished(large) && large.floor_seconds > 0)
      std::snprintf(fl, sizeof fl, "%.1f", large.seconds / large.floor_seconds);
    else
      std::snprintf(fl, sizeof fl, "-");
    const double ratio = large.peak_added_mb / std::max(large.input_mb, 1e-9);
    char mr[16];
    std::snprintf(mr, sizeof mr, "%.1f", ratio);
    std::printf("%-4s %-38s %-40s %8s %9s %9s %9s %6s %6s %8s %8s %8s %5s %-5s %-5s %s%s%s\n",
                c.item.c_str(), c.entry.substr(0, 38).c_str(), c.family.substr(0, 40).c_str(),
                mb_text(large.input_mb).c_str(), fixed ? "-" : time_text(small).c_str(),
                time_text(large).c_str(), time_text(large, true).c_str(), grow, fgrow, fl,
                fixed ? "-" : mb_text(small.peak_added_mb).c_str(),
                mb_text(large.peak_added_mb).c_str(), mr,
                !aim ? "OVER" : (short_growth ? "short" : "ok"), check.c_str(),
                end_text(large), large.note.empty() ? "" : ": ", large.note.c_str());
  }
  std::printf(
      "\n%d case(s) over the aim; %d short case(s) whose growth over 5 is not judged; %d checked "
      "case(s) failing their check\n",
      over_aim, short_grown, failed);
  return 0;
}

}  // namespace
}  // namespace telemetry::bench::cost

int main(int argc, char** argv) {
  double limit = 30.0, scale = 1.0;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--once") {
      telemetry::bench::cost::one_run = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--limit") limit = std::atof(argv[i + 1]);
    if (a == "--only") only = argv[i + 1];
    if (a == "--scale") scale = std::atof(argv[i + 1]);
    ++i;
  }
  if (!(scale > 0.0)) scale = 1.0;
  return telemetry::bench::cost::run(limit, only, scale);
}
