// Saved sessions, round trip: a session stored in every form the library
// offers (thinned alone, compacted with its full-rate block, the block made
// for a stored record) and reopened gives the answers of the same laps kept
// whole: every fix the block's rule keeps, the same position, speed and G at
// every kept point and at each lap's first and last point, the same layout
// and the same optimal lap; what a form leaves out is named in its warnings,
// with counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/analysis/layout_corner_metrics/laps_turn_windows.h"
#include "telemetry/analysis/summary/laps_summary.h"
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/json/value.h"
#include "telemetry/json/writer.h"
#include "telemetry/stored/full_rate_fixes.h"
#include "telemetry/stored/thin.h"
#include "telemetry/math/units.h"
#include "testing/close_turns_session.h"
#include "testing/realdata.h"
#include "testing/testdata.h"

namespace telemetry {
namespace {
namespace round_trip {

enum class Disorder { None, OutOfOrder, RepeatedTime };

struct Cell {
  int minutes = 1;
  int fix_period_ms = 100;  // 0: a phone app's log, rows at steps of 1 to 31 ms
  int channel_hz = 50;      // the role channels' rate; a phone log logs them on its rows
  double channel_phase_ms = 0.0;  // the channels' clock against the fixes'
  Disorder disorder = Disorder::None;
};

std::string phase_text(double ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%g", ms);
  return text;
}

std::string name_of(const Cell& c) {
  char text[128];
  std::snprintf(text, sizeof text, "%d min, %s, channels %s%s", c.minutes,
                c.fix_period_ms == 0 ? "phone rows 1-31 ms"
                                     : (std::to_string(1000 / c.fix_period_ms) + " Hz fixes").c_str(),
                c.fix_period_ms == 0 ? "on the rows"
                                     : (std::to_string(c.channel_hz) + " Hz +" +
                                        phase_text(c.channel_phase_ms) + " ms")
                                           .c_str(),
                c.disorder == Disorder::OutOfOrder     ? ", LatAcc out of order"
                : c.disorder == Disorder::RepeatedTime ? ", LonAcc repeating times"
                                                       : "");
  return text;
}

float f32(double v) { return static_cast<float>(v); }

struct LapWindow {
  std::uint16_t number = 0;
  std::int64_t start = 0, end = 0;
};

// A session as a logger records it: the circuit of close turns driven lap
// after lap at paces a little apart (each lap the fastest somewhere), fixes
// with their speed, and speed, lateral and longitudinal G as the logger
// gives them (values a logger keeps as 32-bit floats). `truth` holds the
// channels in time order, one sample a time; `given` as logged.
struct Session {
  std::vector<FullRateFixRecord> fixes;
  std::vector<StoredChannel> truth, given;
  std::vector<LapWindow> laps;
  std::size_t repeats = 0;  // samples logged twice at one time
};

Session record_session(const Cell& c) {
  using testing::circuit_at;
  const std::vector<testing::CircuitPiece> pieces = testing::close_turns_circuit();
  const double length = testing::circuit_length(pieces);
  std::vector<double> v_at;  // every metre
  for (double s = 0.0; s <= length + 1.0; s += 1.0)
    v_at.push_back(testing::circuit_speed_at(pieces, s));
  const auto speed_at = [&](double s) {
    const double x = std::clamp(s, 0.0, length);
    const auto i = static_cast<std::size_t>(x);
    const double w = x - static_cast<double>(i);
    return v_at[i] * (1.0 - w) + v_at[std::min(i + 1, v_at.size() - 1)] * w;
  };
  const double lat0 = 45.6, lon0 = 9.3;
  const double m_per_deg_lon = 111320.0 * std::cos(lat0 * std::numbers::pi / 180.0);

  Session out;
  out.truth = {{"Speed", {}}, {"LatAcc", {}}, {"LonAcc", {}}};
  const std::int64_t end_ms = static_cast<std::int64_t>(c.minutes) * 60'000;
  const std::int64_t channel_period = c.fix_period_ms == 0 ? 0 : 1000 / c.channel_hz;
  // A channel off the fixes' clock by a fraction of a millisecond logs at
  // times between the fixes' whole milliseconds.
  const auto phase_ms = static_cast<std::int64_t>(std::floor(c.channel_phase_ms));
  const double phase_fraction = c.channel_phase_ms - static_cast<double>(phase_ms);
  std::uint32_t seed = 88;
  std::int64_t next_row = 0;
  bool g_row = true;
  // The recording starts 40 m before the line, so that a minute holds a lap.
  double travelled = -40.0, v_before = speed_at(0.0);
  std::int64_t lap_start = 0;
  std::uint16_t lap_number = 1;
  for (std::int64_t t = 0; t <= end_ms; ++t) {
    const double lap_at = std::floor(travelled / length);
    const double s = travelled - lap_at * length;
    const double pace = 1.2 + 0.02 * std::sin(0.9 * lap_at) +
                        0.015 * std::sin(6.0 * std::numbers::pi * s / length + 1.7 * lap_at);
    const double v = speed_at(s) * pace;
    const testing::CircuitPose p = circuit_at(pieces, s);
    const double lat_g = v * v * p.curvature / 9.80665;
    const double lon_g = (v - v_before) * 1000.0 / 9.80665;
    const bool row = c.fix_period_ms == 0 ? t == next_row : t % c.fix_period_ms == 0;
    if (row) {
      FullRateFixRecord f;
      f.time_ms = t;
      f.latitude = lat0 + p.y / 111320.0;
      f.longitude = lon0 + p.x / m_per_deg_lon;
      if (c.fix_period_ms != 0) f.speed = f32(v);
      out.fixes.push_back(f);
    }
    const auto add = [&](std::size_t k, double value) {
      const double at = static_cast<double>(t) + (c.fix_period_ms == 0 ? 0.0 : phase_fraction);
      out.truth[k].samples.push_back({at, f32(value)});
    };
    if (c.fix_period_ms == 0) {
      if (row) {
        add(0, v);
        if (g_row) {
          add(1, lat_g);
          add(2, lon_g);
        }
        g_row = !g_row;
        seed = seed * 1664525u + 1013904223u;
        next_row = t + 1 + static_cast<std::int64_t>((seed >> 16) % 25);
        if ((seed >> 8) % 7 == 0) next_row += 6;
      }
    } else if (t % channel_period == phase_ms % channel_period) {
      add(0, v);
      add(1, lat_g);
      add(2, lon_g);
    }
    v_before = v;
    const double next = travelled + v / 1000.0;
    if (std::floor(next / length) > lap_at) {
      if (lap_at >= 0.0) out.laps.push_back({lap_number++, lap_start, t + 1});
      lap_start = t + 1;
    }
    travelled = next;
  }
  out.given = out.truth;
  if (c.disorder == Disorder::OutOfOrder) {
    auto& s = out.given[1].samples;
    for (std::size_t i = 3; i + 1 < s.size(); i += 7) std::swap(s[i], s[i + 1]);
  } else if (c.disorder == Disorder::RepeatedTime) {
    auto& s = out.given[2].samples;
    std::vector<StoredSample> with;
    for (std::size_t i = 0; i < s.size(); ++i) {
      with.push_back(s[i]);
      if (i % 11 == 5) {
        with.push_back(s[i]);
        ++out.repeats;
      }
    }
    s = std::move(with);
  }
  return out;
}

bool mentions(const std::vector<std::string>& warnings, const std::string& part) {
  return std::any_of(warnings.begin(), warnings.end(),
                     [&](const std::string& w) { return w.find(part) != std::string::npos; });
}
std::string joined(const std::vector<std::string>& warnings) {
  std::string out;
  for (const std::string& w : warnings) out += "\n  " + w;
  return out;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The samples of `given` at times in [from, to], `origin` made time 0.
std::vector<StoredChannel> channels_in(const std::vector<StoredChannel>& given, std::int64_t from,
                                       std::int64_t to, std::int64_t origin) {
  std::vector<StoredChannel> out;
  for (const StoredChannel& c : given) {
    StoredChannel k{c.name, {}};
    for (const StoredSample& s : c.samples)
      if (s.timestamp_ms >= static_cast<double>(from) && s.timestamp_ms <= static_cast<double>(to))
        k.samples.push_back({s.timestamp_ms - static_cast<double>(origin), s.value});
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<SampleJson> json_samples(const StoredChannel& c) {
  std::vector<SampleJson> out;
  for (const StoredSample& x : c.samples) out.push_back({x.timestamp_ms, x.value});
  return out;
}

// A stored lap as a host keeps it: its number and time, its fixes, its
// speed and G (the G named as their channels), and the block when given.
StoredLapJson stored_lap(const LapWindow& w, const std::vector<ThinnedFix>& fixes,
                         const std::vector<StoredChannel>& channels,
                         const std::optional<std::vector<std::uint8_t>>& block) {
  StoredLapJson lap;
  lap.number = w.number;
  lap.time_ms = static_cast<double>(w.end - w.start);
  lap.full_rate_fixes = block;
  lap.fixes.emplace();
  for (const ThinnedFix& f : fixes)
    lap.fixes->push_back({f.timestamp_ms, f.latitude, f.longitude, std::nullopt});
  lap.channels.emplace();
  for (const StoredChannel& c : channels) {
    auto& series = c.name == "LatAcc"   ? lap.channels->lat_g
                   : c.name == "LonAcc" ? lap.channels->lon_g
                                        : lap.channels->speed_mps;
    series = json_samples(c);
  }
  lap.g_channel_sources = GChannelSources{"LatAcc", "LonAcc", std::nullopt, std::nullopt};
  return lap;
}

// A lap stored in every form: whole (its fixes with their speeds, and
// `whole_channels`), thinned alone, and compacted beside its block.
struct LapForms {
  StoredLapJson whole, thinned;
  std::expected<StoredLapJson, std::string> compacted;
};

LapForms lap_in_every_form(const LapWindow& w, const FullRateSource& source,
                           const std::vector<StoredChannel>& whole_channels) {
  std::vector<ThinnedFix> all;
  for (const FullRateFixRecord& f : source.fixes)
    all.push_back({f.latitude, f.longitude, static_cast<double>(f.time_ms)});
  LapForms out{stored_lap(w, all, whole_channels, std::nullopt), {}, {}};
  for (std::size_t i = 0; i < out.whole.fixes->size(); ++i)
    (*out.whole.fixes)[i].speed_mps = source.fixes[i].speed;
  StoredSessionInput input;
  for (const ThinnedFix& f : all)
    input.rows.push_back({kPositionRowKind, f.latitude, f.longitude, f.timestamp_ms});
  input.channels = source.channels;
  input.lap_ends_ms = source.lap_ends_ms;
  const ThinResult t = thin_stored_session(input);
  out.thinned = stored_lap(w, t.fixes, t.channels.value_or(std::vector<StoredChannel>{}), std::nullopt);
  const auto c = compact_stored_session(source);
  if (c)
    out.compacted = stored_lap(w, c->stored.fixes, c->stored.channels, c->full_rate_fixes);
  else
    out.compacted = std::unexpected(c.error());
  return out;
}

struct Answers {
  std::optional<std::string> layout;
  std::size_t turns = 0;
  std::optional<std::int64_t> optimal_ms;
};

Answers answers_of(std::vector<LapTelemetryData> laps) {
  Answers a;
  if (laps.empty()) return a;
  const auto layout = session_layout_from_lap(laps[0]);
  if (!layout) return a;
  json::Writer w;
  w.value(*layout);
  a.layout = std::string(w.str());
  if (const json::Value* turns = layout->find("turns")) a.turns = turns->as_array().size();
  if (!set_layout_turn_windows(laps, *layout)) return a;
  const auto request = session_summary_request_of_laps(laps, 0);
  if (request) a.optimal_ms = build_session_summary(request->request).optimal_ms;
  return a;
}

// What one cell measured, printed as the table's row.
struct FormCounts {
  std::size_t points = 0, same = 0, ends = 0, ends_same = 0;
};
struct Counts {
  std::size_t fixes = 0, block_fixes = 0;
  FormCounts thinned, compacted;
  bool layout_same = false, optimal_same = false;
};

bool same_value(double x, double y) { return same_bits(x, y) || (std::isnan(x) && std::isnan(y)); }

bool same_point(const LapTelemetryData& a, std::size_t i, const LapTelemetryData& b, std::size_t j) {
  return a.t[i] == b.t[j] && same_value(a.lat[i], b.lat[j]) && same_value(a.lon[i], b.lon[j]) &&
         same_value(a.speed[i], b.speed[j]) && same_value(a.lat_g[i], b.lat_g[j]) &&
         same_value(a.lon_g[i], b.lon_g[j]);
}

std::string point_text(const LapTelemetryData& a, std::size_t i) {
  char text[160];
  std::snprintf(text, sizeof text, "t %lld speed %.9g lat_g %.9g lon_g %.9g lat %.12g",
                static_cast<long long>(a.t[i]), a.speed[i], a.lat_g[i], a.lon_g[i], a.lat[i]);
  return text;
}

enum class Expect { EndsOnly, Same };

// Every point of `back` at a time the route has a point compared with the
// route's (a point the route lacks fails); the lap's first and last points
// besides, which every form keeps as the route has them.
void compare_lap(const std::string& what, const LapTelemetryData& route,
                 const LapTelemetryData& back, Expect expect, FormCounts& n) {
  ASSERT_FALSE(back.t.empty()) << what;
  for (const auto& [i, j] : {std::pair{std::size_t{0}, std::size_t{0}},
                             std::pair{back.t.size() - 1, route.t.size() - 1}}) {
    ++n.ends;
    const bool same = same_point(back, i, route, j);
    n.ends_same += same ? 1 : 0;
    EXPECT_TRUE(same) << what << ": the lap's " << (i == 0 ? "first" : "last") << " point\n  "
                      << point_text(back, i) << "\n  route " << point_text(route, j);
  }
  std::size_t reported = 0;
  for (std::size_t i = 0, j = 0; i < back.t.size(); ++i) {
    while (j < route.t.size() && route.t[j] < back.t[i]) ++j;
    if (j == route.t.size() || route.t[j] != back.t[i]) {
      ADD_FAILURE() << what << ": a point at " << back.t[i] << " ms the route lacks";
      continue;
    }
    ++n.points;
    const bool same = same_point(back, i, route, j);
    n.same += same ? 1 : 0;
    if (expect == Expect::Same && !same && reported++ < 3)
      ADD_FAILURE() << what << "\n  " << point_text(back, i) << "\n  route " << point_text(route, j);
  }
}

void run_cell(const Cell& c) {
  const std::string cell = name_of(c);
  SCOPED_TRACE(cell);
  const Session session = record_session(c);
  const bool phone = c.fix_period_ms == 0;
  Counts n;
  n.fixes = session.fixes.size();

  // ---- The whole session compacted at once ----
  FullRateSource source{session.fixes, session.given, false};
  const auto compacted_or = compact_stored_session(source);
  ASSERT_TRUE(compacted_or) << compacted_or.error();
  const CompactedSession& compacted = *compacted_or;
  const FullRateContents block = compacted.full_rate_fixes
                                     ? decode_full_rate_fixes(*compacted.full_rate_fixes)
                                     : FullRateContents{};
  // The fixes the session keeps: the block's, else the stored form's.
  std::vector<FullRateFixRecord> kept_fixes;
  if (block.fixes) {
    kept_fixes = *block.fixes;
  } else {
    for (const ThinnedFix& f : compacted.stored.fixes)
      kept_fixes.push_back({std::nullopt, static_cast<std::int64_t>(f.timestamp_ms), f.latitude,
                            f.longitude});
  }
  n.block_fixes = kept_fixes.size();
  const auto payload = encode_fix_payload(session.fixes);
  const bool fixes_fit = payload && payload->size() + 16 <= kFullRateContainerMax;
  if (!phone && fixes_fit) {
    // Fixes no faster than the block's channels: every one, bit for bit.
    ASSERT_EQ(kept_fixes.size(), session.fixes.size()) << joined(compacted.warnings);
    for (std::size_t i = 0; i < session.fixes.size(); ++i) {
      const FullRateFixRecord& a = session.fixes[i];
      const FullRateFixRecord& b = kept_fixes[i];
      ASSERT_TRUE(a.time_ms == b.time_ms && same_bits(a.latitude, b.latitude) &&
                  same_bits(a.longitude, b.longitude) && (!block.fixes || a.speed == b.speed))
          << "fix " << i;
    }
  } else if (!phone) {
    // Past the block's bytes: none of them, and the warnings say so.
    EXPECT_FALSE(block.fixes);
    EXPECT_TRUE(mentions(compacted.warnings, "the full-rate block holds none of the " +
                                                 std::to_string(session.fixes.size()) + " fixes"))
        << joined(compacted.warnings);
  } else {
    // A phone log's rows come faster than the block keeps channels: the
    // block keeps the rows whose samples every channel keeps whole, and
    // says how many it left out.
    // Its speed, logged on every row, keeps one sample a step of its rate
    // and every kept row reads its own: the rows it keeps come at close to
    // that rate, chosen alike for every channel.
    ASSERT_TRUE(block.fixes && block.channel_rate_hz) << joined(compacted.warnings);
    EXPECT_GT(static_cast<double>(block.fixes->size()),
              0.98 * *block.channel_rate_hz * c.minutes * 60.0)
        << *block.channel_rate_hz << " Hz";
    for (const FullRateFixRecord& f : *block.fixes) {
      for (std::size_t k = 0; k < session.truth.size(); ++k) {
        const auto& all = session.truth[k].samples;
        const auto t = static_cast<double>(f.time_ms);
        const bool own = std::binary_search(all.begin(), all.end(), StoredSample{t, 0.0},
                                            [](const StoredSample& a, const StoredSample& b) {
                                              return a.timestamp_ms < b.timestamp_ms;
                                            });
        if (!own) continue;
        const auto kept = std::find_if(block.channels.begin(), block.channels.end(),
                                       [&](const ChannelSeries& s) { return s.name == session.truth[k].name; });
        ASSERT_NE(kept, block.channels.end()) << session.truth[k].name;
        ASSERT_TRUE(std::any_of(kept->samples.begin(), kept->samples.end(),
                                [&](const StoredSample& s) { return s.timestamp_ms == t; }))
            << "a kept fix at " << f.time_ms << " ms without its own " << session.truth[k].name;
      }
    }
    const std::size_t left = session.fixes.size() - block.fixes->size();
    EXPECT_TRUE(mentions(compacted.warnings, std::to_string(left) + " of " +
                                                 std::to_string(session.fixes.size()) + " fixes"))
        << joined(compacted.warnings);
  }
  // Every role channel is kept whatever the order of its samples: whole,
  // or in the block, or its loss named with its counts.
  for (const StoredChannel& truth : session.truth) {
    const auto kept = std::find_if(block.channels.begin(), block.channels.end(),
                                   [&](const ChannelSeries& s) { return s.name == truth.name; });
    const auto stored = std::find_if(compacted.stored.channels.begin(), compacted.stored.channels.end(),
                                     [&](const StoredChannel& s) { return s.name == truth.name; });
    if (kept != block.channels.end()) {
      if (kept->samples.size() < truth.samples.size()) {
        EXPECT_TRUE(mentions(compacted.warnings, "'" + truth.name + "': " +
                                                     std::to_string(kept->samples.size()) + " of " +
                                                     std::to_string(truth.samples.size()) + " samples"))
            << joined(compacted.warnings);
      }
    } else if (stored == compacted.stored.channels.end() || stored->samples.size() < truth.samples.size()) {
      EXPECT_TRUE(mentions(compacted.warnings, "leaves out '" + truth.name + "'"))
          << joined(compacted.warnings);
    }
  }
  if (c.disorder == Disorder::OutOfOrder) {
    EXPECT_TRUE(mentions(compacted.warnings, "'LatAcc': samples out of time order"))
        << joined(compacted.warnings);
  }
  if (c.disorder == Disorder::RepeatedTime) {
    EXPECT_TRUE(mentions(compacted.warnings, "'LonAcc': " + std::to_string(session.repeats) +
                                                 " samples repeating a time"))
        << joined(compacted.warnings);
  }
  EXPECT_EQ(full_rate_fixes_for_session(source), compacted.full_rate_fixes);
  // The block made for the stored record holds the same fixes, and says
  // what it leaves out (rows sifted, samples beyond its rate, a channel out
  // of order or repeating times) as the compaction does.
  if (block.fixes && compacted.stored.fixes.size() < session.fixes.size()) {
    const auto record = block_for_stored_record(session.fixes, session.given, compacted.stored);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->warnings, compacted.warnings);
    const auto& for_record = record->full_rate_fixes;
    ASSERT_TRUE(for_record);
    const FullRateContents record_block = decode_full_rate_fixes(*for_record);
    ASSERT_TRUE(record_block.fixes);
    // The same block: the same fixes, bit for bit, and the same samples of
    // every role channel, so it reopens as the compacted session does.
    EXPECT_EQ(record_block.fixes->size(), block.fixes->size());
    std::size_t same_fixes = 0;
    for (std::size_t i = 0; i < std::min(record_block.fixes->size(), block.fixes->size()); ++i) {
      const FullRateFixRecord& a = (*record_block.fixes)[i];
      const FullRateFixRecord& b = (*block.fixes)[i];
      same_fixes += a.time_ms == b.time_ms && same_bits(a.latitude, b.latitude) &&
                            same_bits(a.longitude, b.longitude) && a.speed == b.speed
                        ? 1
                        : 0;
    }
    EXPECT_EQ(same_fixes, block.fixes->size());
    EXPECT_EQ(record_block.channel_rate_hz, block.channel_rate_hz);
    ASSERT_EQ(record_block.channels.size(), block.channels.size());
    for (std::size_t k = 0; k < block.channels.size(); ++k) {
      EXPECT_EQ(record_block.channels[k].name, block.channels[k].name);
      EXPECT_TRUE(record_block.channels[k].samples == block.channels[k].samples)
          << block.channels[k].name << ": " << record_block.channels[k].samples.size() << " vs "
          << block.channels[k].samples.size();
    }
  }
  // The thinned form alone says what it leaves out.
  StoredSessionInput input;
  for (const FullRateFixRecord& f : session.fixes)
    input.rows.push_back({kPositionRowKind, f.latitude, f.longitude, static_cast<double>(f.time_ms)});
  input.channels = session.given;
  const ThinResult thinned = thin_stored_session(input);
  EXPECT_EQ(thinned.fixes, compacted.stored.fixes);
  if (thinned.fixes.size() < session.fixes.size()) {
    EXPECT_TRUE(mentions(thinned.warnings, std::to_string(session.fixes.size() - thinned.fixes.size()) +
                                               " of " + std::to_string(session.fixes.size()) + " fixes"))
        << joined(thinned.warnings);
  }

  // ---- Laps stored one by one and reopened ----
  {
    std::vector<StoredLapJson> whole, thin_only, compact;
    std::vector<std::vector<StoredChannel>> truths;
    const std::size_t laps = std::min<std::size_t>(session.laps.size(), 3);
    for (std::size_t k = 0; k < laps; ++k) {
      const LapWindow& w = session.laps[k];
      const std::int64_t from = w.start - 200, to = w.end + 200;
      FullRateSource lap_source;
      for (const FullRateFixRecord& f : session.fixes) {
        if (f.time_ms < from || f.time_ms > to) continue;
        FullRateFixRecord g = f;
        g.time_ms -= w.start;
        lap_source.fixes.push_back(g);
      }
      lap_source.channels = channels_in(session.given, from, to, w.start);
      lap_source.lap_ends_ms = {0.0, static_cast<double>(w.end - w.start)};
      truths.push_back(channels_in(session.truth, from, to, w.start));
      LapForms forms = lap_in_every_form(w, lap_source, truths.back());
      ASSERT_TRUE(forms.compacted) << forms.compacted.error();
      whole.push_back(std::move(forms.whole));
      thin_only.push_back(std::move(forms.thinned));
      compact.push_back(std::move(*forms.compacted));
    }
    const std::vector<LapTelemetryData> route = prepare_analysis_laps(std::span<const StoredLapJson>(whole), std::nullopt);
    ASSERT_EQ(route.size(), laps);
    const Answers expected = answers_of(route);
    for (const auto& [form, stored] : {std::pair{"thinned", &thin_only}, std::pair{"compacted", &compact}}) {
      const std::vector<LapTelemetryData> back =
          prepare_analysis_laps(std::span<const StoredLapJson>(*stored), std::nullopt);
      ASSERT_EQ(back.size(), laps) << form;
      const bool full = std::string(form) == "compacted";
      // Either form keeps the samples each kept fix reads (the one at its
      // time, else both either side), on the fixes' clock or off it: every
      // kept point is the route's.
      const Expect expect = Expect::Same;
      for (std::size_t k = 0; k < laps; ++k) {
        const std::string what = std::string(form) + ", lap " + std::to_string(route[k].lap_number);
        compare_lap(what, route[k], back[k], expect, full ? n.compacted : n.thinned);
        if (full && !phone) {
          EXPECT_EQ(back[k].t, route[k].t) << what;
        }
      }
      const Answers got = answers_of(back);
      if (full && !phone) {
        n.layout_same = got.layout == expected.layout;
        n.optimal_same = got.optimal_ms == expected.optimal_ms;
        EXPECT_EQ(got.layout, expected.layout) << form;
        EXPECT_EQ(got.optimal_ms, expected.optimal_ms) << form;
      }
      EXPECT_EQ(got.turns, expected.turns) << form;
    }
  }
  std::printf("| %-70s | %6zu | %6zu | %5zu/%-5zu %2zu/%-2zu | %5zu/%-5zu %2zu/%-2zu | %-4s | %-4s |\n",
              cell.c_str(), n.fixes, n.block_fixes, n.thinned.same, n.thinned.points,
              n.thinned.ends_same, n.thinned.ends, n.compacted.same, n.compacted.points,
              n.compacted.ends_same, n.compacted.ends, n.layout_same ? "same" : "-",
              n.optimal_same ? "same" : "-");
}

// The grid: every fix clock and channel rate, on and off the fixes' clock,
// both disorders, at every session length. The whole session is compacted
// at once (an hour of three channels at 200 Hz or more passes the
// compaction's bound and is refused: its laps are compacted one by one);
// three laps of it are stored one by one and reopened. The heaviest cells
// (an hour at the highest rates) are left to the shorter cells, which take
// the same paths.
TEST(StoredRoundTrip, EveryFormReopensWithTheRoutesAnswersOrSaysWhatItLeftOut) {
  const Cell cells[] = {
      {1, 1000, 10, 0, Disorder::None},
      {1, 100, 200, 0, Disorder::None},
      {1, 40, 1000, 3, Disorder::None},
      {1, 0, 0, 0, Disorder::None},
      {1, 40, 50, 7, Disorder::None},
      {1, 40, 100, 3, Disorder::None},
      {1, 40, 1000, 0.5, Disorder::None},
      {10, 100, 100, 0, Disorder::None},
      {10, 100, 50, 5, Disorder::OutOfOrder},
      {10, 40, 200, 2, Disorder::RepeatedTime},
      {10, 1000, 1000, 4, Disorder::None},
      {10, 0, 0, 0, Disorder::OutOfOrder},
      {20, 100, 200, 0, Disorder::None},
      {20, 1000, 10, 3, Disorder::RepeatedTime},
      {20, 40, 100, 0, Disorder::OutOfOrder},
      {20, 0, 0, 0, Disorder::None},
      {60, 100, 50, 4, Disorder::RepeatedTime},
      {60, 40, 10, 0, Disorder::None},
      {60, 1000, 100, 2, Disorder::OutOfOrder},
  };
  std::printf("| %-70s | %6s | %6s | %-17s | %-17s | %-4s | %-4s |\n", "cell", "fixes", "kept",
              "thinned: pts ends", "compacted: pts ends", "layout", "optimal");
  for (const Cell& c : cells) run_cell(c);
}



// ---- Real sessions ----

// A real export's valid laps as the capture's route reads them, each saved
// as a host keeps a lap: the capture's fixes of its window and 200 ms either
// side, its speed and G at its points, its start on the recording's clock;
// whole, thinned alone, or compacted beside its full-rate block.
struct RealForms {
  std::vector<StoredLapJson> whole, thinned, compacted;
};

RealForms saved_forms(const CaptureTelemetry& capture, const std::vector<LapTelemetryData>& laps) {
  RealForms out;
  for (const LapTelemetryData& lap : laps) {
    const auto record = std::find_if(capture.laps.begin(), capture.laps.end(),
                                     [&](const Lap& l) { return l.number == lap.lap_number; });
    if (record == capture.laps.end()) continue;
    const std::int64_t start = record->start_time_ms;
    const LapWindow w{lap.lap_number, start, start + lap.lap_time_ms};
    FullRateSource source;
    for (const GPSPoint& p : capture.gps_points) {
      if (p.timestamp_ms < start - 200 || p.timestamp_ms > record->end_time_ms + 200) continue;
      source.fixes.push_back({p.speed, p.timestamp_ms - start, p.latitude, p.longitude});
    }
    StoredChannel speed{"Speed", {}}, lat{"LatAcc", {}}, lon{"LonAcc", {}};
    for (std::size_t i = 0; i < lap.t.size(); ++i) {
      const auto t = static_cast<double>(lap.t[i]);
      if (lap.speed[i] >= 0.0) speed.samples.push_back({t, lap.speed[i] / kMphPerMps});
      if (std::isfinite(lap.lat_g[i])) lat.samples.push_back({t, lap.lat_g[i]});
      if (std::isfinite(lap.lon_g[i])) lon.samples.push_back({t, lap.lon_g[i]});
    }
    source.channels = {speed, lat, lon};
    source.lap_ends_ms = {0.0, static_cast<double>(lap.lap_time_ms)};
    LapForms forms = lap_in_every_form(w, source, source.channels);
    EXPECT_TRUE(forms.compacted) << forms.compacted.error();
    const auto with_start = [&](StoredLapJson stored) {
      stored.start_ms = static_cast<double>(start);
      return stored;
    };
    out.whole.push_back(with_start(std::move(forms.whole)));
    out.thinned.push_back(with_start(std::move(forms.thinned)));
    if (forms.compacted) out.compacted.push_back(with_start(std::move(*forms.compacted)));
  }
  return out;
}

struct RealCounts {
  std::size_t points = 0, differ = 0, lacks = 0, missing = 0;
};

// A point read back from the samples the route read: its time, position and
// G, and its speed within the rounding of its trip through m/s; the block
// keeps values as 32-bit floats, which its points read.
bool same_real_point(const LapTelemetryData& a, std::size_t i, const LapTelemetryData& b,
                     std::size_t j, bool f32_values) {
  const auto same_g = [&](double x, double y) {
    return same_value(x, y) || (f32_values && same_value(x, static_cast<double>(f32(y))));
  };
  return a.t[i] == b.t[j] && same_value(a.lat[i], b.lat[j]) && same_value(a.lon[i], b.lon[j]) &&
         std::fabs(a.speed[i] - b.speed[j]) <= (f32_values ? 1e-4 : 1e-9) &&
         same_g(a.lat_g[i], b.lat_g[j]) && same_g(a.lon_g[i], b.lon_g[j]);
}

void count_points(const LapTelemetryData& route, const LapTelemetryData& back, bool f32_values,
                  RealCounts& n) {
  std::size_t j = 0, found = 0;
  for (std::size_t i = 0; i < back.t.size(); ++i) {
    while (j < route.t.size() && route.t[j] < back.t[i]) ++j;
    if (j == route.t.size() || route.t[j] != back.t[i]) {
      ++n.lacks;
      continue;
    }
    ++found;
    ++n.points;
    if (!same_real_point(back, i, route, j, f32_values)) ++n.differ;
  }
  n.missing += route.t.size() - found;
}

// The real sessions in the test data (the two Tianma exports and the
// three-lap session made of them, that one also with lap times 25 ms past
// their records' spans, as a timing system's may be), each stored in every
// form and reopened: every point a form keeps is the route's, and a whole
// save gives the route's every point, layout and optimal. The table prints
// what each form keeps and the answers it gives.
TEST(StoredRoundTrip, RealSessionsReopenWithTheRoutesPoints) {
  struct Session {
    const char* file;
    std::int64_t lap_time_past_span_ms;
  };
  const Session sessions[] = {{"session_20251231_111318_tianma_lap9_v3.csv", 0},
                              {"session_20251231_111959_tianma_lap13_v3.csv", 0},
                              {"tianma_session_of_three_laps.csv", 0},
                              {"tianma_session_of_three_laps.csv", 25}};
  std::printf("| %-48s | %-9s | %6s | %6s | %5s | %7s | %5s | %8s |\n", "session", "form", "points",
              "differ", "lacks", "missing", "turns", "optimal");
  for (const Session& session : sessions) {
    const std::string name = std::string(session.file) +
                             (session.lap_time_past_span_ms ? ", times +25 ms" : "");
    SCOPED_TRACE(name);
    auto capture = testing::open_racechrono_export(testing::testdata_dir(), session.file);
    ASSERT_TRUE(capture);
    for (Lap& l : capture->laps)
      if (l.valid) l.time_ms += session.lap_time_past_span_ms;
    const auto route_or = analysis_laps_from_capture(*capture);
    ASSERT_TRUE(route_or);
    std::vector<LapTelemetryData> route;
    for (std::size_t i = 0; i < route_or->laps.size(); ++i)
      if (route_or->lap_valid[i]) route.push_back(route_or->laps[i]);
    ASSERT_FALSE(route.empty());
    const Answers expected = answers_of(route);
    std::printf("| %-48s | %-9s | %6s | %6s | %5s | %7s | %5zu | %8lld |\n", name.c_str(), "route",
                "", "", "", "", expected.turns,
                static_cast<long long>(expected.optimal_ms.value_or(-1)));
    const RealForms forms = saved_forms(*capture, route);
    for (const auto& [form, stored] :
         {std::pair{"whole", &forms.whole}, std::pair{"thinned", &forms.thinned},
          std::pair{"compacted", &forms.compacted}}) {
      const auto back = prepare_analysis_laps(std::span<const StoredLapJson>(*stored), std::nullopt);
      ASSERT_EQ(back.size(), route.size()) << form;
      const bool block = stored == &forms.compacted;
      RealCounts n;
      for (std::size_t k = 0; k < back.size(); ++k) count_points(route[k], back[k], block, n);
      const Answers got = answers_of(back);
      std::printf("| %-48s | %-9s | %6zu | %6zu | %5zu | %7zu | %5zu | %8lld |\n", name.c_str(), form,
                  n.points, n.differ, n.lacks, n.missing, got.turns,
                  static_cast<long long>(got.optimal_ms.value_or(-1)));
      EXPECT_EQ(n.differ, 0u) << form;
      EXPECT_EQ(n.lacks, 0u) << form;
      EXPECT_EQ(got.turns, expected.turns) << form;
      if (stored == &forms.whole) {
        EXPECT_EQ(n.missing, 0u) << form;
        EXPECT_EQ(got.layout, expected.layout) << form;
        EXPECT_EQ(got.optimal_ms, expected.optimal_ms) << form;
      }
    }
  }
}

}  // namespace round_trip
}  // namespace
}  // namespace telemetry
