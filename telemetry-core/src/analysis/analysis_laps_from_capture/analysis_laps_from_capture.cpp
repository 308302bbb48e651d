#include "telemetry/analysis/analysis_laps_from_capture/analysis_laps_from_capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "capture/analysis_laps_from_stored/analysis_laps_from_stored_internal.h"
#include "channels/apply.h"
#include "channels/catalogue.h"
#include "gps/fix_rules.h"
#include "gps/gps_channels.h"
#include "telemetry/analysis/corners/corners.h"
#include "telemetry/analysis/corners/lateral_g.h"
#include "telemetry/capture/analysis_laps_from_stored/analysis_laps_from_stored.h"
#include "telemetry/lap_stream/channel_streams.h"
#include "telemetry/math/units.h"
#include "util/large_pages.h"
#include "util/numeric.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

constexpr double kDecided = 1e-9;
// A sign is only called reversed over a few corners, never on one or two.
constexpr std::size_t kMinComparedCorners = 3;
// A first or last lap under this share of the others' median time is partial.
constexpr double kPartialShare = 0.9;
// A lap whose path is this many times the others' median, nearer two rounds
// than one, holds more than one round of the circuit; a last lap under this
// share of it stops short of a round.
constexpr double kSeveralRoundsShare = 1.75;
constexpr double kFullRoundShare = 0.97;
// A last lap beyond this share of the others' round where the recording
// stops ran on past the line without crossing it (into the pits and on to
// the paddock, as a rule): no crossing closes it. Within the two shares it
// may be a round closed at the line just as the recording stopped.
constexpr double kPastRoundShare = 1.03;
// A host's lap time within this many fix intervals of its record's span is
// the lap's own: a timing system (a transponder, a logger's beacon) times
// the line crossing itself, which lies between the fixes around it, and a
// fix missed at either end widens the gap by an interval.
constexpr std::int64_t kOfficialTimeIntervals = 3;
// A recording whose fixes stop short of a lap's start or end by more than
// this does not cover the lap (a fix interval or two is no such gap).
constexpr std::int64_t kCoverSlackMs = 1000;
// The laps together read at most this many times the recording's samples.
// Each lap copies its window of every chosen channel and gets a point per fix
// of its window, so records that overlap cost the sum of their windows; laps
// end to end, a few seconds over at most, read the recording about once.
constexpr std::size_t kWindowsPerRecording = 2;
// A lap a host's capture counts not valid without a reason, and that none
// of the route's own tests explains.
constexpr std::string_view kNoReasonText =
    "the capture counts it not valid without saying why (no reason came with the lap)";

// One role of the stored lap record: the target the standardisation knows it
// by, the catalogue key whose aliases name it, and the stored series it fills.
struct Role {
  std::string_view target;
  std::string_view standard_key;
  AnalysisChannel series;
};
constexpr std::array<Role, 7> kRoles{{
    {"speed", "speed", kSpeedMps},
    {"brake", "brake", kBrake},
    {"throttle", "throttle", kThrottle},
    {"latG", "lateral_g", kLatG},
    {"longG", "longitudinal_g", kLonG},
    {"steeringAngle", "steering", kSteering},
    {"yawRate", "yaw_rate", kYawRate},
}};

// What the route tells a host about a role left without a channel: what the
// analyses read in its place, where they infer it.
constexpr std::array<std::string_view, 7> kMissingRoleText{{
    "speed: no channel; the analyses take the speed of the GPS fixes",
    "brake: no channel; the analyses infer braking from deceleration",
    "throttle: no channel; the analyses infer throttle from longitudinal G",
    "latG: no channel, and no GPS path to derive it from",
    "longG: no channel, and no GPS path to derive it from",
    "steeringAngle: no channel; the analyses infer turn-in from lateral G",
    "yawRate: no channel; the balance reads steering and lateral G without it",
}};

// Export columns the catalogue does not list, in order of preference per
// role, with the sign that turns them to the analyses' convention (right
// turns and acceleration positive). RaceChrono's exports count lateral
// acceleration positive in left turns; of their two throttle columns the
// accelerator pedal is the driver's input, as the catalogue too ranks a
// pedal position above a throttle position.
struct KnownColumn {
  std::string_view name;  // plain form
  std::string_view target;
  double sign;
};
constexpr std::array<KnownColumn, 5> kKnownColumns{{
    {"lateral_acc", "latG", -1.0},
    {"longitudinal_acc", "longG", 1.0},
    {"accelerator_pos", "throttle", 1.0},
    {"throttle_pos", "throttle", 1.0},
    {"brake_pos", "brake", 1.0},
}};

double known_column_sign(std::string_view name) {
  const std::string plain = normalize_channel_name(name);
  for (const auto& k : kKnownColumns) {
    if (k.name == plain) return k.sign;
  }
  return 1.0;
}

struct Choice {
  CaptureRoleSource source;
  const Role* role = nullptr;
  const std::vector<TimedSample>* samples = nullptr;
  double sign = 1.0;
  bool from_path = false;  // the G the route derives from the GPS path
};

// Every name a channel with samples answers to, with the series it names: the
// series' own key, and the other name of the channel header behind it (AiM
// recordings name each channel twice, "POS_THROTTLE" and "TPS"). Each name is
// indexed as it stands and in its plain form once, so that looking a name up
// costs its own length, however many channels and overrides there are.
struct ChannelNames {
  std::vector<std::string> names;
  std::vector<const std::string*> series;  // per name, the key in `channel_series`
  std::unordered_map<std::string, std::size_t> exact;  // name -> its index
  std::unordered_map<std::string, std::size_t> plain;  // plain form -> the first name's index
};

ChannelNames channel_names(const CaptureTelemetry& capture) {
  ChannelNames out;
  const auto add = [&](const std::string& name, const std::string& key) {
    if (name.empty() || !out.exact.emplace(name, out.names.size()).second) return;
    out.names.push_back(name);
    out.series.push_back(&key);
  };
  for (const auto& [key, samples] : capture.channel_series) {
    if (!samples.empty()) add(key, key);
  }
  // The headers under each of their names, in header order.
  std::unordered_map<std::string_view, std::vector<std::size_t>> headers;
  for (std::size_t i = 0; i < capture.channels.size(); ++i) {
    const Channel& ch = capture.channels[i];
    headers[ch.long_name].push_back(i);
    if (ch.short_name != ch.long_name) headers[ch.short_name].push_back(i);
  }
  for (const auto& [key, samples] : capture.channel_series) {
    if (samples.empty()) continue;
    const auto it = headers.find(key);
    if (it == headers.end()) continue;
    for (const std::size_t i : it->second) {
      const Channel& ch = capture.channels[i];
      if (ch.long_name == key) add(ch.short_name, key);
      if (ch.short_name == key) add(ch.long_name, key);
    }
  }
  for (std::size_t i = 0; i < out.names.size(); ++i)
    out.plain.emplace(normalize_channel_name(out.names[i]), i);
  return out;
}

// The index of the name `name` is, else of the first name of its plain form.
std::optional<std::size_t> name_index(const ChannelNames& names, std::string_view name) {
  if (const auto it = names.exact.find(std::string(name)); it != names.exact.end())
    return it->second;
  if (const auto it = names.plain.find(normalize_channel_name(name)); it != names.plain.end())
    return it->second;
  return std::nullopt;
}

const std::string* series_named(const ChannelNames& names, std::string_view name) {
  const auto i = name_index(names, name);
  return i ? names.series[*i] : nullptr;
}

// A unit text as a unit: none for an empty one, or for what a writer prints
// for none ("(null)", "null"), which is no unit a role could take or refuse.
std::optional<std::string> named_unit(const std::optional<std::string>& unit) {
  if (!unit) return std::nullopt;
  const std::string_view text = trim_unicode_whitespace(*unit);
  if (text.empty() || equals_ascii_lowercase(text, "(null)") ||
      equals_ascii_lowercase(text, "null"))
    return std::nullopt;
  return unit;
}

// The channel's unit as its header names it.
std::optional<std::string> unit_of(const CaptureTelemetry& capture, const std::string& name) {
  const auto header = find_capture_channel(capture, name, name);
  if (!header) return std::nullopt;
  return named_unit(header->unit);
}


ChannelOrigin origin_of(const CaptureTelemetry& capture, const std::string& name) {
  const auto it = capture.channel_origins.find(name);
  if (it != capture.channel_origins.end()) return it->second;
  if (is_gps_acceleration_channel(name)) return ChannelOrigin::GpsDerived;
  if (is_ambiguous_accel_channel(name)) return ChannelOrigin::Unknown;
  return ChannelOrigin::Measured;
}

// Fills the choice's samples, unit and origin from the series `key`.
void read_series(const CaptureTelemetry& capture, const std::string& key, Choice& c) {
  c.samples = &capture.channel_series.at(key);
  c.source.unit = unit_of(capture, key);
  c.source.origin = origin_of(capture, key);
}

// The capture channel that serves one role: the catalogue's choice among the
// names of the channels with samples, else a known export column.
std::optional<Choice> capture_channel_for(const CaptureTelemetry& capture, const Role& role,
                                          const ChannelNames& names) {
  Choice c;
  c.role = &role;
  c.source.target = std::string(role.target);
  const std::string* key = nullptr;
  if (auto found = find_channel_for_standard_key(role.standard_key, names.names)) {
    key = series_named(names, *found);
    c.source.channel = std::move(*found);
  } else {
    for (const auto& k : kKnownColumns) {
      if (k.target != role.target) continue;
      const auto it = names.plain.find(std::string(k.name));
      if (it == names.plain.end()) continue;
      key = names.series[it->second];
      c.source.channel = names.names[it->second];
      c.sign = k.sign;
      break;
    }
  }
  if (key == nullptr) return std::nullopt;
  c.source.negated = c.sign < 0.0;
  read_series(capture, *key, c);
  return c;
}

// The role a host's override names, and the target it is converted as.
const Role* overridden_role(std::string_view target) {
  if (target == "brake pressure") target = "brake";
  for (const Role& r : kRoles) {
    if (r.target == target) return &r;
  }
  return nullptr;
}

// The host's overrides that the route can follow, one per role, the first
// with a source winning; the others are reported.
std::vector<Choice> override_choices(const CaptureTelemetry& capture,
                                     std::span<const RoleAssignment> overrides,
                                     const ChannelNames& names,
                                     std::vector<std::string>& warnings) {
  std::vector<Choice> out;
  for (const RoleAssignment& o : overrides) {
    if (o.source.empty()) continue;
    const Role* role = overridden_role(o.target);
    if (role == nullptr) {
      warnings.push_back("the override for '" + o.target + "' is ignored: the route fills no such role");
      continue;
    }
    const auto taken = std::find_if(out.begin(), out.end(),
                                    [&](const Choice& c) { return c.role == role; });
    if (taken != out.end()) {
      warnings.push_back("the override for '" + o.target + "' from '" + o.source +
                         "' is ignored: an earlier override gives that role '" +
                         taken->source.channel + "'");
      continue;
    }
    const std::string* key = series_named(names, o.source);
    if (key == nullptr) {
      warnings.push_back("the override for '" + o.target + "' is ignored: the capture has no channel '" +
                         o.source + "' with samples");
      continue;
    }
    Choice c;
    c.role = role;
    c.source.target = o.target;
    c.source.channel = o.source;
    read_series(capture, *key, c);
    if (const auto unit = named_unit(o.unit)) c.source.unit = unit;
    c.sign = known_column_sign(o.source);
    c.source.negated = c.sign < 0.0;
    out.push_back(std::move(c));
  }
  return out;
}

// The samples of [start, end] with times made relative to `start`.
std::vector<TimedSample> lap_window(std::span<const TimedSample> samples, std::int64_t start,
                                    std::int64_t end) {
  const auto lo = std::partition_point(
      samples.begin(), samples.end(), [&](const TimedSample& s) { return s.timestamp_ms < start; });
  auto hi = lo;
  while (hi != samples.end() && hi->timestamp_ms <= end) ++hi;
  std::vector<TimedSample> out;
  reserve_prefaulted(out, static_cast<std::size_t>(hi - lo));
  for (auto it = lo; it != hi; ++it)
    out.push_back({saturating_sub(it->timestamp_ms, start), it->value});
  return out;
}

bool earlier_fix(const GPSPoint& a, const GPSPoint& b) { return a.timestamp_ms < b.timestamp_ms; }

// How many of the time-sorted `items` lie in [start, end], as `lap_window`
// takes them.
template <typename T>
std::size_t count_within(std::span<const T> items, std::int64_t start, std::int64_t end) {
  const auto lo = std::partition_point(items.begin(), items.end(),
                                       [&](const T& s) { return s.timestamp_ms < start; });
  const auto hi =
      std::partition_point(lo, items.end(), [&](const T& s) { return s.timestamp_ms <= end; });
  return static_cast<std::size_t>(hi - lo);
}

// A lap as the route's warnings name it: "lap N (T ms)".
std::string lap_named(const Lap& lap) { return named_lap(lap.number, lap.time_ms); }
std::string lap_named(const LapTelemetryData& lap) {
  return named_lap(lap.lap_number, lap.lap_time_ms);
}

// The middle one of the values of all laps but the `k`-th (the upper middle
// one of an even count), for a lap measured against the others; values that
// are not positive and finite (a path not measured) are passed over.
// Nothing when fewer than `fewest` others remain.
template <typename T>
std::optional<T> median_of_others(std::span<const T> values, std::size_t k,
                                  std::size_t fewest = 1) {
  std::vector<T> others;
  others.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != k && positive_finite(static_cast<double>(values[i]))) others.push_back(values[i]);
  }
  if (others.empty() || others.size() < fewest) return std::nullopt;
  const auto mid = others.begin() + static_cast<std::ptrdiff_t>(others.size() / 2);
  std::nth_element(others.begin(), mid, others.end());
  return *mid;
}

// The laps' paths median_of_others reads, sorted once: each lap's median of
// the others is then read off in a few steps, not by a pass over every lap,
// so that a capture of thousands of laps costs in step with its laps.
class MedianOfOthers {
 public:
  explicit MedianOfOthers(std::span<const double> values) : values_(values) {
    for (const double v : values)
      if (positive_finite(v)) sorted_.push_back(v);
    std::sort(sorted_.begin(), sorted_.end());
  }

  // median_of_others(values, k, fewest): a k past the values, as there,
  // leaves none of them out.
  std::optional<double> of(std::size_t k, std::size_t fewest = 1) const {
    const bool counted = k < values_.size() && positive_finite(values_[k]);
    const std::size_t others = sorted_.size() - (counted ? 1 : 0);
    if (others == 0 || others < fewest) return std::nullopt;
    // The others in order are the sorted values less one of lap k's value:
    // past its place, each sits one further on.
    std::size_t at = others / 2;
    if (counted &&
        at >= static_cast<std::size_t>(
                  std::lower_bound(sorted_.begin(), sorted_.end(), values_[k]) - sorted_.begin()))
      ++at;
    return sorted_[at];
  }

 private:
  std::span<const double> values_;
  std::vector<double> sorted_;
};

// Why the capture counts a lap not valid. The reader that judged the lap
// says why (`Lap::invalid_reason`): the rule and its figure, or the file's
// own mark. A lap without a reason (a capture a host built) is explained as
// far as its laps, the paths of the laps it counts valid (per lap, NaN for
// the others and where not measured), the lap's own path and the fixes
// tell: a lap the recording does not cover whole, or a first or last lap
// far shorter than the others, is a partial lap; a last lap whose path
// stops short of the others' round, or runs on past it, where the
// recording stops is the lap the recording ends inside; of any other the
// route cannot tell why, and says so rather than guess.
std::string invalid_lap_reason(std::span<const Lap* const> laps, std::size_t k,
                               std::span<const GPSPoint> fixes, const MedianOfOthers& rounds,
                               double path) {
  const Lap& lap = *laps[k];
  if (lap.invalid_reason && !lap.invalid_reason->empty()) return *lap.invalid_reason;
  if (!fixes.empty() &&
      (fixes.front().timestamp_ms > saturating_add(lap.start_time_ms, kCoverSlackMs) ||
       fixes.back().timestamp_ms < saturating_sub(lap.end_time_ms, kCoverSlackMs)))
    return "partial lap: the recording does not cover it whole";
  if (k == 0 || k + 1 == laps.size()) {
    std::vector<std::int64_t> times;
    for (const Lap* l : laps) times.push_back(l->time_ms);
    const auto median = median_of_others(std::span<const std::int64_t>(times), k);
    if (median && static_cast<double>(lap.time_ms) < kPartialShare * static_cast<double>(*median))
      return "partial lap: far shorter than the others, begun before the recording or cut "
             "short by its end";
  }
  if (k + 1 == laps.size() && !fixes.empty() &&
      fixes.back().timestamp_ms <= saturating_add(lap.end_time_ms, kCoverSlackMs)) {
    const auto round = rounds.of(k);
    if (round && positive_finite(path) && path < kFullRoundShare * *round)
      return "the recording ends inside it: its path stops short of the other laps' round "
             "where the recording stops";
    if (round && positive_finite(path) && path > kPastRoundShare * *round)
      return "the recording ends inside it: its path runs on past the other laps' round with no "
             "line crossing before the recording stops";
  }
  return std::string(kNoReasonText);
}

// Why a lap otherwise valid holds more than one round of the circuit (a line
// crossing missed, or one record over several laps), when its path is
// nearer two or more of the other valid laps' rounds (`rounds`, as for
// invalid_lap_reason) than one: nothing when it holds one, or when fewer
// than two other valid laps have a path to measure it against.
std::optional<std::string> several_rounds_reason(const MedianOfOthers& rounds, std::size_t k,
                                                 double path) {
  const auto others = rounds.of(k, 2);
  if (!others || !positive_finite(path)) return std::nullopt;
  const double round = *others;
  if (!(path >= kSeveralRoundsShare * round)) return std::nullopt;
  return cat("its path of ", round_to<std::int64_t>(path), " m holds about ",
             round_to<std::int64_t>(path / round), " rounds of the other valid laps' ",
             round_to<std::int64_t>(round),
             " m (their median): a line crossing missed, or one record over several laps");
}

// The name a driver finds in the file for a channel the route names by its
// series: a reader that files a column under the catalogue's token (a CSV's
// "GPS Speed" as VSPD) keeps the column's own header as the long name.
std::string file_column(const CaptureTelemetry& capture, const std::string& name) {
  for (const Channel& ch : capture.channels) {
    if (ch.short_name == name && !ch.long_name.empty() && ch.long_name != name &&
        !capture.channel_series.contains(ch.long_name))
      return ch.long_name;
  }
  return name;
}

std::string diagnostic_text(const CaptureTelemetry& capture, const ApplyDiagnostic& d) {
  std::string why;
  if (const auto* u = std::get_if<ConversionFailure::UnitMismatch>(&d.failure.kind)) {
    why = "its unit '" + u->unit + "' is not one the role takes";
  } else if (std::holds_alternative<ConversionFailure::NoSamples>(d.failure.kind)) {
    why = "it has no samples in any lap";
  } else if (std::holds_alternative<ConversionFailure::GpsDerivedSource>(d.failure.kind)) {
    why = "it is derived from GPS";
  } else {
    why = "its origin cannot be told";
  }
  return d.target + " from '" + file_column(capture, d.source) + "' is not used: " + why;
}

// The series a role's channel was stored under by the standardisation.
std::vector<TimedSample>* standardised(ChannelLap& lap, const Role& role) {
  std::vector<std::string> names;
  for (const auto& [name, _] : lap.channels) names.push_back(name);
  const auto found = role.target == "speed"
                         ? std::optional<std::string>("speed")
                         : find_channel_for_standard_key(role.standard_key, names);
  if (!found) return nullptr;
  const auto it = lap.channels.find(*found);
  return it == lap.channels.end() ? nullptr : &it->second;
}

// Why the route leaves a lap of the capture out, or nothing when it takes it.
// A lap numbered 0 is the capture's mark for a lap outside the numbered
// laps: a logger's first lap, driven before the first start/finish
// crossing, or a window a reader could not number. A lap is timed by its
// record's span when its own time cannot be right, so only a record
// without a span is left out for its time.
std::optional<std::string> left_out_reason(const Lap& lap) {
  if (lap.number == 0)
    return "a lap numbered 0 lies outside the numbered laps (the lap before the first "
           "start/finish crossing, as a rule)";
  const std::string_view no_time = lap.time_ms <= 0 ? "it has no positive lap time, and " : "";
  if (lap.end_time_ms < lap.start_time_ms) return cat(no_time, "its record ends before it starts");
  std::int64_t span = 0;
  if (__builtin_sub_overflow(lap.end_time_ms, lap.start_time_ms, &span))
    return cat(no_time, "its record spans more than the 64-bit time range");
  if (span == 0) return cat(no_time, "its record ends where it starts");
  return std::nullopt;
}

// A host's record whose time cannot be the lap's (the readers write the
// span): a time of 0 or less, or one more than `tolerance_ms` from the
// record's span. The lap's samples are those of its span, so the span
// becomes its time. A time within the tolerance is the host's timing of the
// lap, kept as it is.
std::optional<std::string> mended_time(Lap& lap, std::int64_t tolerance_ms) {
  const std::int64_t span = lap.end_time_ms - lap.start_time_ms;
  const std::int64_t off = lap.time_ms > span ? saturating_sub(lap.time_ms, span)
                                              : saturating_sub(span, lap.time_ms);
  if (lap.time_ms > 0 && off <= tolerance_ms) return std::nullopt;
  std::string why;
  if (lap.time_ms <= 0)
    why = "is no lap time";
  else if (tolerance_ms == 0)
    why = cat("lies ", off, " ms from its record's span");
  else
    why = cat("lies ", off, " ms from its record's span, more than ", kOfficialTimeIntervals,
              " fix intervals (", tolerance_ms, " ms)");
  std::string text = cat(lap_named(lap), ": its time ", why, "; the span of ", span,
                         " ms from its start to its end is taken as its time");
  lap.time_ms = span;
  return text;
}

// The gap between the fixes as a rule (their median step), 0 with fewer
// than two fixes at distinct times.
std::int64_t fix_interval_ms(std::span<const GPSPoint> fixes) {
  std::vector<std::int64_t> steps;
  steps.reserve(fixes.size());
  for (std::size_t i = 1; i < fixes.size(); ++i) {
    const std::int64_t step = saturating_sub(fixes[i].timestamp_ms, fixes[i - 1].timestamp_ms);
    if (step > 0) steps.push_back(step);
  }
  return median_of_others(std::span<const std::int64_t>(steps), steps.size()).value_or(0);
}

// The capture's laps the analyses take, in capture order: numbered, timed,
// the first of each number. Every other lap is said with why it is left out.
// A lap whose time is mended lies in `mended` (room for every lap is made
// first, so that the pointers stay).
std::vector<const Lap*> laps_to_analyse(const CaptureTelemetry& capture,
                                        std::span<const GPSPoint> fixes, std::vector<Lap>& mended,
                                        std::vector<std::string>& warnings) {
  const std::int64_t tolerance_ms = saturating_mul(fix_interval_ms(fixes), kOfficialTimeIntervals);
  std::vector<const Lap*> out;
  std::unordered_set<std::uint16_t> numbers;
  mended.reserve(capture.laps.size());
  for (const Lap& lap : capture.laps) {
    if (const auto why = left_out_reason(lap)) {
      warnings.push_back(lap_named(lap) + " is left out: " + *why);
    } else if (!numbers.insert(lap.number).second) {
      warnings.push_back("a second " + lap_named(lap) +
                         " is left out: the first lap of each number is kept");
    } else if (Lap copy = lap; const auto why_mended = mended_time(copy, tolerance_ms)) {
      warnings.push_back(*why_mended);
      mended.push_back(std::move(copy));
      out.push_back(&mended.back());
    } else {
      out.push_back(&lap);
    }
  }
  return out;
}

// Lap records that claim the same stretch of time (a logger's records whose
// lap times run past the next lap's start): each such lap is said, with the
// earlier-begun lap it overlaps. Each lap keeps its own samples of the
// shared time.
void warn_overlapping_records(std::span<const Lap* const> laps,
                              std::vector<std::string>& warnings) {
  std::vector<const Lap*> by_start(laps.begin(), laps.end());
  std::stable_sort(by_start.begin(), by_start.end(), [](const Lap* a, const Lap* b) {
    return a->start_time_ms < b->start_time_ms;
  });
  const Lap* reaching = nullptr;  // of the laps begun so far, the one that ends last
  for (const Lap* lap : by_start) {
    if (reaching != nullptr && lap->start_time_ms < reaching->end_time_ms &&
        lap->start_time_ms < lap->end_time_ms) {
      const std::int64_t shared =
          saturating_sub(std::min(reaching->end_time_ms, lap->end_time_ms), lap->start_time_ms);
      warnings.push_back(lap_named(*lap) + " overlaps " + lap_named(*reaching) +
                         ": their records share " +
                         std::to_string(shared) +
                         " ms, and each lap keeps its own samples of that time");
    }
    if (reaching == nullptr || lap->end_time_ms > reaching->end_time_ms) reaching = lap;
  }
}

// Leaves out the laps whose windows would take the samples the laps read
// (the fixes of their windows and the chosen channels' samples there) past
// `kWindowsPerRecording` times the recording's own, and says each. The
// largest windows go first (a record over the whole recording is no lap a
// driver drove), so the laps kept are the shortest, in capture order among
// equals. A window is counted from its start up to its end, so that a
// sample two laps end to end share is counted once.
void bound_lap_windows(std::vector<const Lap*>& laps, std::span<const GPSPoint> fixes,
                       std::span<const Choice> choices, std::vector<std::string>& warnings) {
  std::size_t own = fixes.size();
  for (const Choice& c : choices) own += c.samples->size();
  const std::size_t budget = saturating_mul(own, kWindowsPerRecording);
  std::vector<std::size_t> window(laps.size());
  for (std::size_t k = 0; k < laps.size(); ++k) {
    const std::int64_t start = laps[k]->start_time_ms, before_end = laps[k]->end_time_ms - 1;
    window[k] = count_within(fixes, start, before_end);
    for (const Choice& c : choices)
      window[k] += count_within(std::span<const TimedSample>(*c.samples), start, before_end);
  }
  std::vector<std::size_t> by_size(laps.size());
  for (std::size_t k = 0; k < laps.size(); ++k) by_size[k] = k;
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return window[a] < window[b]; });
  std::vector<bool> kept(laps.size(), false);
  std::size_t read = 0;
  for (const std::size_t k : by_size) {
    if (window[k] > budget - read) break;
    read += window[k];
    kept[k] = true;
  }
  std::size_t k = 0;
  std::erase_if(laps, [&](const Lap* lap) {
    if (kept[k++]) return false;
    warnings.push_back(lap_named(*lap) + " is left out: with it the laps' windows would hold " +
                       "more than twice the recording's samples (lap records that overlap)");
    return true;
  });
}

// The channel of each role: the host's names first; then, per role left, the
// catalogue and the known columns; G derived from the route's fixes (kept in
// `path_g`) stands in for a G channel the capture lacks.
std::vector<Choice> choose_channels(const CaptureTelemetry& capture,
                                    std::span<const GPSPoint> fixes,
                                    std::span<const RoleAssignment> overrides,
                                    const ChannelNames& names, ChannelSampleTable& path_g,
                                    std::vector<std::string>& warnings) {
  std::vector<Choice> choices = override_choices(capture, overrides, names, warnings);
  for (const Role& role : kRoles) {
    const bool overridden = std::any_of(choices.begin(), choices.end(),
                                        [&](const Choice& c) { return c.role == &role; });
    if (overridden) continue;
    if (auto c = capture_channel_for(capture, role, names)) {
      choices.push_back(std::move(*c));
      continue;
    }
    if (role.series != kLatG && role.series != kLonG) continue;
    if (path_g.empty())
      add_gps_acceleration_channels(fixes, path_g, FixSpeedUnit::Mps);
    const std::string_view name = role.series == kLatG ? kGpsLatAccChannel : kGpsLonAccChannel;
    const auto it = path_g.find(std::string(name));
    if (it == path_g.end() || it->second.empty()) continue;
    Choice c;
    c.role = &role;
    c.source = {std::string(role.target), std::string(name), "G", ChannelOrigin::GpsDerived, false};
    c.samples = &it->second;
    c.from_path = true;
    choices.push_back(std::move(c));
  }
  return choices;
}

// Every lap's raw table of the chosen channels, then one standardisation
// over all laps (one unit decision and one pedal scale for the capture).
// The G derived from the GPS path over the whole recording (`path_g`) goes
// back once it has been cut into the laps' windows, before the
// standardisation makes its converted copies of them: a ten-hour recording's
// is tens of megabytes.
ApplyResult standardise_channels(std::span<const Lap* const> laps,
                                 std::span<const Choice> choices, ChannelSampleTable& path_g) {
  std::vector<ChannelLap> raw(laps.size());
  std::vector<RoleAssignment> assignments;
  for (const auto& c : choices) {
    assignments.push_back({c.source.target, c.source.channel, c.source.unit});
    for (std::size_t k = 0; k < laps.size(); ++k) {
      auto window = lap_window(*c.samples, laps[k]->start_time_ms, laps[k]->end_time_ms);
      if (window.empty()) continue;
      raw[k].channels[c.source.channel] = std::move(window);
      if (c.source.unit) raw[k].channel_units[c.source.channel] = *c.source.unit;
    }
  }
  path_g = {};
  return apply_channel_assignments(std::move(raw), assignments);
}

// The stored lap record of each lap: its timing, and the standardised series
// of each role in the stored record's units and sign.
std::vector<AnalysisStoredLap> stored_laps(std::span<const Lap* const> laps,
                                           std::span<const Choice> choices,
                                           ApplyResult& applied) {
  std::vector<AnalysisStoredLap> stored;
  stored.reserve(laps.size());
  std::vector<std::vector<TimedSample>*> lap_series(choices.size());
  for (std::size_t k = 0; k < laps.size(); ++k) {
    const Lap& lap = *laps[k];
    AnalysisStoredLap s;
    s.number = lap.number;
    s.time_ms = lap.time_ms;
    s.start_ms = lap.start_time_ms;
    s.valid = lap.valid;
    s.timing_source = lap.timing_source;
    s.timing_resolution_ms = lap.timing_resolution_ms;
    for (std::size_t i = 0; i < choices.size(); ++i)
      lap_series[i] = standardised(applied.laps[k], *choices[i].role);
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const Choice& c = choices[i];
      const Role* role = c.role;
      std::vector<TimedSample>* series = lap_series[i];
      if (series == nullptr) continue;
      // Speed leaves the standardisation in mph; the stored record holds m/s.
      const double scale = role->series == kSpeedMps ? kMpsPerMph : c.sign;
      auto& dst = s.channels[role->series];
      // A series that no other role reads is taken over and scaled where it
      // lies; one that two roles read is copied.
      if (std::count(lap_series.begin(), lap_series.end(), series) == 1 && dst.empty()) {
        dst = std::move(*series);
        for (auto& smp : dst) smp.value = smp.value * scale;
      } else {
        dst.reserve(dst.size() + series->size());
        for (const auto& smp : *series) dst.push_back({smp.timestamp_ms, smp.value * scale});
      }
      if (role->series == kBrake) s.brake_unit = "%";
      if (role->series == kLatG) {
        s.g_channel_sources.lat_g = c.source.channel;
        s.g_channel_sources.lat_g_origin = c.source.origin;
      }
      if (role->series == kLonG) {
        s.g_channel_sources.lon_g = c.source.channel;
        s.g_channel_sources.lon_g_origin = c.source.origin;
      }
    }
    stored.push_back(std::move(s));
  }
  return stored;
}

// The sources the standardisation used, and a warning for each role left
// without one.
void report_sources(const CaptureTelemetry& capture, std::span<const Choice> choices,
                    const ApplyResult& applied, CaptureAnalysisLaps& out) {
  for (const auto& d : applied.diagnostics) out.warnings.push_back(diagnostic_text(capture, d));
  for (const auto& c : choices) {
    const bool used =
        std::any_of(applied.applied.begin(), applied.applied.end(),
                    [&](const RoleAssignment& a) { return a.target == c.source.target; });
    if (!used) continue;
    out.sources.push_back(c.source);
    out.sources.back().channel = file_column(capture, c.source.channel);
  }
  for (std::size_t r = 0; r < kRoles.size(); ++r) {
    const bool found = std::any_of(out.sources.begin(), out.sources.end(), [&](const auto& s) {
      return overridden_role(s.target) == &kRoles[r];
    });
    if (!found) out.warnings.emplace_back(kMissingRoleText[r]);
  }
}

// The capture's fixes in time order, one a time, without rows that write
// the fix before them again while it moves (each said with its count): a
// lap's points are one a fix. Of two fixes of one time (a row stamped early
// onto another's time, two fixes written under one stamp) the first in the
// file stays. Recordings come sorted, one a time and without such copies,
// so only another list pays for a copy (held in `sorted_copy`).
std::span<const GPSPoint> fixes_in_time_order(const CaptureTelemetry& capture,
                                              std::vector<GPSPoint>& sorted_copy,
                                              std::vector<std::string>& warnings) {
  std::span<const GPSPoint> fixes(capture.gps_points);
  const auto same_time = [](const GPSPoint& a, const GPSPoint& b) {
    return a.timestamp_ms == b.timestamp_ms;
  };
  std::size_t copies = 0;
  const auto copy = [&](std::size_t k) {
    return is_usable_gps_fix(fixes[k]) && copied_while_moving(fixes, k, FixSpeedUnit::Mps);
  };
  for (std::size_t k = 1; k < fixes.size(); ++k) copies += copy(k);
  if (copies == 0 && std::is_sorted(fixes.begin(), fixes.end(), earlier_fix) &&
      std::adjacent_find(fixes.begin(), fixes.end(), same_time) == fixes.end())
    return fixes;
  sorted_copy.clear();
  sorted_copy.reserve(fixes.size() - copies);
  for (std::size_t k = 0; k < fixes.size(); ++k)
    if (k == 0 || !copy(k)) sorted_copy.push_back(fixes[k]);
  std::stable_sort(sorted_copy.begin(), sorted_copy.end(), earlier_fix);
  // The first usable fix of each time stays (unusable ones take no part).
  std::size_t shared = 0;
  std::optional<std::int64_t> last_usable;
  std::erase_if(sorted_copy, [&](const GPSPoint& f) {
    if (!is_usable_gps_fix(f)) return false;
    if (last_usable == f.timestamp_ms) return ++shared, true;
    last_usable = f.timestamp_ms;
    return false;
  });
  if (copies > 0)
    warnings.push_back(std::to_string(copies) +
                       " GPS row(s) left out: each writes the fix before it again (position, "
                       "speed and heading) under a later stamp while it moves");
  if (shared > 0)
    warnings.push_back(std::to_string(shared) +
                       " GPS fix(es) left out: each shares its time with a fix before it in the "
                       "file, and a lap has one point a time");
  return sorted_copy;
}

// Each prepared lap's validity as the capture counts it, a warning with the
// reason for each lap not valid, and one for each lap the preparation could
// not build.
void report_validity(std::span<const Lap* const> laps, std::span<const GPSPoint> fixes,
                     CaptureAnalysisLaps& out) {
  std::map<std::uint16_t, std::size_t> lap_of_number;
  for (std::size_t k = 0; k < laps.size(); ++k) lap_of_number.emplace(laps[k]->number, k);
  std::unordered_set<std::uint16_t> built;
  // The path of each capture lap the capture counts valid, where the route
  // built it: a round of the circuit, as a rule.
  std::vector<double> rounds(laps.size(), std::numeric_limits<double>::quiet_NaN());
  for (const auto& lap : out.laps) {
    if (const auto it = lap_of_number.find(lap.lap_number);
        it != lap_of_number.end() && laps[it->second]->valid)
      rounds[it->second] = lap.lap_length();
  }
  const MedianOfOthers round_of_others(rounds);
  for (const LapTelemetryData& lap : out.laps) {
    built.insert(lap.lap_number);
    const auto it = lap_of_number.find(lap.lap_number);
    std::optional<std::string> why;
    if (it == lap_of_number.end())
      why = std::string();
    else if (!laps[it->second]->valid)
      why = invalid_lap_reason(laps, it->second, fixes, round_of_others, lap.lap_length());
    else
      why = several_rounds_reason(round_of_others, it->second, lap.lap_length());
    out.lap_valid.push_back(!why);
    if (why && !why->empty()) out.warnings.push_back(lap_named(lap) + " is not valid: " + *why);
  }
  for (const Lap* lap : laps) {
    if (!built.contains(lap->number))
      out.warnings.push_back(lap_named(*lap) + " is left out: " + std::string(kTooFewPointsText));
  }
}

// A lateral G whose source convention is not known to the route can still
// be checked against the turning of the GPS path; so can one derived from
// GPS by the logger or app, whose sign is theirs to choose. (The G the route
// derives itself turns with the path by construction and is not checked.)
void warn_lateral_sign(CaptureAnalysisLaps& out) {
  const auto lat = std::find_if(out.sources.begin(), out.sources.end(),
                                [](const CaptureRoleSource& s) { return s.target == "latG"; });
  if (lat == out.sources.end()) return;
  for (const auto& lap : out.laps) {
    if (lap.channel_roles.lat_g != true) continue;
    const auto check = lateral_sign_against_path(lap);
    if (check.compared < kMinComparedCorners || check.disagreeing * 2 <= check.compared) continue;
    out.warnings.push_back(
        lap_named(lap) + ": lateral G from '" + lat->channel +
        "' turns against the GPS path in " + std::to_string(check.disagreeing) + " of " +
        std::to_string(check.compared) + " corners; the analyses read right turns as positive");
  }
}

}  // namespace

LateralSignCheck lateral_sign_against_path(const LapTelemetryData& lap) {
  LateralSignCheck out;
  if (lap.t.size() != lap.d.size()) return out;
  const std::vector<double> path = gps_path_lateral_g(lap);
  std::vector<TelemetrySample> points;
  points.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    TelemetrySample p;
    if (i < lap.speed.size() && std::isfinite(lap.speed[i]) && lap.speed[i] >= 0.0)
      p.speed = lap.speed[i];
    if (i < lap.lat_g.size() && std::isfinite(lap.lat_g[i])) p.lat_g = lap.lat_g[i];
    p.timestamp_ms = saturating_sub(lap.t[i], lap.t[0]);
    p.distance = lap.d[i];
    points.push_back(p);
  }
  for (const auto& c : detect_lateral_g_corners(points)) {
    double measured = 0.0, turning = 0.0;
    for (std::size_t k = c.entry; k <= c.exit; ++k) {
      if (k < lap.lat_g.size() && std::isfinite(lap.lat_g[k])) measured += lap.lat_g[k];
      if (std::isfinite(path[k])) turning += path[k];
    }
    if (std::fabs(measured) <= kDecided || std::fabs(turning) <= kDecided) continue;
    ++out.compared;
    if ((measured > 0.0) != (turning > 0.0)) ++out.disagreeing;
  }
  return out;
}

std::expected<CaptureAnalysisLaps, TelemetryError> analysis_laps_from_capture(
    const CaptureTelemetry& capture, std::span<const RoleAssignment> overrides) {
  CaptureAnalysisLaps out;
  out.warnings = capture.warnings;  // what the reader said comes first
  std::vector<GPSPoint> sorted_copy;
  const std::span<const GPSPoint> fixes = fixes_in_time_order(capture, sorted_copy, out.warnings);
  std::vector<Lap> mended;
  std::vector<const Lap*> laps = laps_to_analyse(capture, fixes, mended, out.warnings);
  if (laps.empty()) return std::unexpected(TelemetryError(AnalysisError::no_laps()));

  ChannelSampleTable path_g;
  std::vector<std::string> choice_warnings;
  const std::vector<Choice> choices =
      choose_channels(capture, fixes, overrides, channel_names(capture), path_g, choice_warnings);
  bound_lap_windows(laps, fixes, choices, out.warnings);
  warn_overlapping_records(laps, out.warnings);
  out.warnings.insert(out.warnings.end(), std::make_move_iterator(choice_warnings.begin()),
                      std::make_move_iterator(choice_warnings.end()));

  // From here on the choices' samples are not read: those derived from the
  // path are gone with `path_g`.
  ApplyResult applied = standardise_channels(laps, choices, path_g);
  std::vector<AnalysisStoredLap> stored = stored_laps(laps, choices, applied);
  report_sources(capture, choices, applied, out);
  applied.laps = {};

  std::vector<std::int64_t> ends;
  ends.reserve(laps.size());
  for (const Lap* lap : laps) ends.push_back(lap->end_time_ms);
  out.laps = prepare_analysis_laps_on_capture_fixes(std::move(stored), fixes, ends);
  report_validity(laps, fixes, out);
  const bool lat_from_path = std::any_of(choices.begin(), choices.end(), [](const Choice& c) {
    return c.from_path && c.role->series == kLatG;
  });
  if (!lat_from_path) warn_lateral_sign(out);
  return out;
}

}  // namespace telemetry
