/*
 * Works out, for each point of a lap, the update that adds the raw channels' values at the point's
 * time, pedal percentages where the points carry none, and G values scaled to g. A builder first
 * prepares what all points share from the whole request, then derives each update from that state
 * alone. The vector answer and the JSON answer both use it; the JSON one checks the request's
 * bounds on the text before parsing. A field left unset in an update keeps the point's own value
 * in the merge.
 */
#include "telemetry/analysis/cockpit/cockpit_lap_channels_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "analysis/cockpit/cockpit_lap_channels_internal.h"
#include "telemetry/channels/keyed_tables.h"
#include "telemetry/channels/units.h"
#include "telemetry/json/writer.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry {
namespace {

constexpr double kExactHitMs = 1e-7;
constexpr double kGapMultiplier = 3.0;
constexpr double kGThreshold = 3.5;
constexpr double kGUnitQuantile = 0.98;
// One over 9.80665, which turns m/s² into g: 35 becomes about 3.57.
constexpr double kGFactor = 0.10197162129779283;
constexpr double kPedalPresence = 2.0;
// A pedal trace that peaks no higher than this is taken as a fraction of 1. The margin lets a
// slight overshoot count too: 1.05 becomes 105 and is clamped to 100.
constexpr double kFractionCeiling = 1.2;
constexpr double kFlatRange = 0.001;

constexpr std::array<std::string_view, 29> kAccelerationNames = {
    "latG",        "lateralG",       "GPS LatAcc", "GPS_LatAcc",     "gps_latacc",
    "lat_accel_g", "LatA",           "ALAT",       "lateral_g",      "lat_g",
    "Lateral G",   "LatAcc",         "LateralAcc", "longG",          "longitudinalG",
    "GPS LonAcc",  "GPS_LonAcc",     "gps_lonacc", "long_accel_g",   "InlA",
    "ALON",        "longitudinal_g", "long_g",     "lon_g",          "Longitudinal G",
    "LonAcc",      "LongAcc",        "InlineAcc",  "LongitudinalAcc"};

struct DescriptorContext {
  std::vector<CockpitChannelDescriptor> descriptors;
  ChannelDescriptorTable table;
};

// Table entries are added in the order of `descriptors`, because descriptor_for uses an index
// found in the table to address that list.
DescriptorContext descriptor_context(const LapChannelsRequest& request) {
  DescriptorContext ctx;
  if (request.channel_descriptors) ctx.descriptors = *request.channel_descriptors;
  for (const auto& d : ctx.descriptors) {
    ctx.table.descriptors.push_back(
        DescriptorFields{d.key, d.short_name, d.long_name, d.interpolation, d.sample_period_us});
  }
  // Points into the request, which must therefore outlive the context.
  ctx.table.aliases = request.channel_alias_sources ? &*request.channel_alias_sources : nullptr;
  return ctx;
}

const CockpitChannelDescriptor* descriptor_for(const DescriptorContext& ctx,
                                               std::string_view name) {
  const auto i = find_channel_index_with_alias(ctx.table, name);
  return i ? &ctx.descriptors[*i] : nullptr;
}

// The nearest sample's time: the first at or after t (at most the last),
// or the one before it when that is at least as close.
double nearest_sample_time(const PreparedRawChannel& ch, double t) {
  const auto& s = ch.samples;
  auto it = std::lower_bound(s.begin(), s.end(), t,
                             [](const ChannelSample& a, double v) { return a.timestamp_ms < v; });
  // The channel must hold samples, since size() − 1 wraps round on an empty one; the builder skips
  // empty channels. With samples at 100 and 200, a time of 150 is equally far from both and gives
  // 100.
  std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(it - s.begin()), s.size() - 1);
  if (k > 0 && std::abs(s[k - 1].timestamp_ms - t) <= std::abs(s[k].timestamp_ms - t)) {
    --k;
    while (k > 0 && s[k - 1].timestamp_ms == s[k].timestamp_ms) --k;
  }
  return s[k].timestamp_ms;
}

struct PedalChannel {
  bool present = false;
  PreparedRawChannel prepared;
};

// An empty channel is passed over, so a later one of the same name that has samples is still
// found.
const std::vector<ChannelSample>* first_named(
    const std::vector<std::pair<std::string, const std::vector<ChannelSample>*>>& usable,
    std::string_view name) {
  for (const auto& [n, samples] : usable) {
    if (n == name && !samples->empty()) return samples;
  }
  return nullptr;
}

// Brings a pedal to percent, judging its unit from the range of the whole trace so that every
// sample is converted the same way. With `rescale_range`, a trace that leaves 0 to 100 is
// stretched from its own minimum and maximum: over −5 to 45, a reading of 20 becomes 50. Without
// it, values count as fractions only when they all lie within 0 to 1.2; otherwise they are clamped
// as percent.
PedalChannel pedal_channel(
    const std::vector<std::pair<std::string, const std::vector<ChannelSample>*>>& usable,
    std::string_view lower, std::string_view upper, bool rescale_range) {
  const auto* samples = first_named(usable, lower);
  if (!samples) samples = first_named(usable, upper);
  if (!samples) return {};
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  bool any = false;
  for (const auto& s : *samples) {
    // Values that are not finite would spoil the range; they are left out of it but stay in the
    // channel.
    if (!std::isfinite(s.value)) continue;
    any = true;
    lo = std::min(lo, s.value);
    hi = std::max(hi, s.value);
  }
  if (!any) return {};
  std::vector<ChannelSample> out = *samples;
  for (auto& s : out) {
    if (rescale_range && (lo < 0.0 || hi > 100.0)) {
      const double range = hi - lo;
      // A nearly constant trace has no range to divide by, so a pedal stuck at 120 reads 0
      // throughout.
      s.value = range <= kFlatRange ? zero_percent(s.value) : percent_of_range(s.value, lo, range);
    } else if (rescale_range ? hi > kFractionCeiling : !(hi <= kFractionCeiling && lo >= 0.0)) {
      s.value = clamp_percent(s.value);
    } else {
      s.value = clamp_percent(s.value * 100.0);
    }
  }
  return {true, prepare_raw_channel(out)};
}

// One point above the threshold is enough to keep the raw pedal channel out. A trace that stays
// between 0 and 1 does not count as carried.
bool points_carry(const std::vector<CockpitPoint>& points,
                  std::optional<double> CockpitPoint::*member) {
  return std::any_of(points.begin(), points.end(), [&](const CockpitPoint& p) {
    const auto& v = p.*member;
    return v && std::isfinite(*v) && clamp_percent(*v) > kPedalPresence;
  });
}

double finite_g_scale(const std::vector<CockpitPoint>& points,
                      std::optional<double> CockpitPoint::*member) {
  std::vector<double> values;
  for (const auto& p : points) {
    const auto& v = p.*member;
    if (v && std::isfinite(*v)) values.push_back(*v);
  }
  return g_unit_scale(values);
}

// The factor that puts a G channel on g: its descriptor's unit when that
// is an acceleration unit (a channel the capture names in g stays in g,
// however many of its samples pass 3.5), else what its values say.
double channel_g_scale(const DescriptorContext& ctx, std::string_view name,
                       std::span<const double> values) {
  // A blank unit says nothing about the values, so it falls through to the judgement by magnitude.
  if (const auto* d = descriptor_for(ctx, name); d && d->unit) {
    if (const auto scale = unit_scale_and_offset(UnitFamily::Acceleration, *d->unit);
        scale && !trim_unicode_whitespace(*d->unit).empty())
      return scale->scale;
  }
  return g_unit_scale(values);
}

bool starts_with_gps(std::string_view name) {
  const std::string_view trimmed = trim_blanks(name);
  return trimmed.size() >= 3 && equals_ascii_lowercase(trimmed.substr(0, 3), "gps");
}

}  // namespace

// The array lives as long as the program, so the span stays valid for any caller.
std::span<const std::string_view> acceleration_aliases() { return kAccelerationNames; }

// Letter case counts: "latG" is in the list, "latg" is not.
bool is_acceleration_alias(std::string_view name) {
  return std::find(kAccelerationNames.begin(), kAccelerationNames.end(), name) !=
         kAccelerationNames.end();
}

double g_unit_scale(std::span<const double> values) {
  if (values.empty()) return 1.0;
  std::vector<double> magnitudes;
  magnitudes.reserve(values.size());
  for (double v : values) {
    // A single NaN leaves the whole trace unscaled; the callers here pass finite values only.
    if (std::isnan(v)) return 1.0;
    magnitudes.push_back(std::abs(v));
  }
  // The trace as a whole decides: a lap in m/s² spends far more than one
  // sample in fifty above 3.5 (a third of a g), a lap in g passes 3.5 g in
  // a spike at most. So the magnitude at the 98th percentile (lower rank)
  // is read: below n − 1, it is never the largest alone while there are
  // others.
  const std::size_t n = magnitudes.size();
  // For 100 values the rank is 97, so the two largest are passed over; for two values it is 0, the
  // smaller one.
  const auto rank = static_cast<std::size_t>(kGUnitQuantile * static_cast<double>(n - 1));
  // Only the element at the rank has to be in its sorted place, which costs less than a full sort.
  std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(rank),
                   magnitudes.end());
  return magnitudes[rank] > kGThreshold ? kGFactor : 1.0;
}

// NaN stays NaN instead of becoming a percentage, and sampling later refuses it.
double clamp_percent(double v) { return std::isnan(v) ? v : std::clamp(v, 0.0, 100.0); }

// The range must not be zero; pedal_channel sends flat traces to zero_percent instead.
double percent_of_range(double x, double min, double range) {
  return clamp_percent((x - min) / range * 100.0);
}

double zero_percent(double) { return 0.0; }

// Sorts the samples by time, as the binary searches need, and derives the widest gap to
// interpolate across. The sort is stable, so samples with the same time keep their recorded order.
PreparedRawChannel prepare_raw_channel(std::span<const ChannelSample> samples) {
  PreparedRawChannel out;
  out.samples.assign(samples.begin(), samples.end());
  // Samples without a time go last; the order of the others is by time.
  const auto timed =
      std::stable_partition(out.samples.begin(), out.samples.end(),
                            [](const ChannelSample& s) { return !std::isnan(s.timestamp_ms); });
  std::stable_sort(out.samples.begin(), timed, [](const ChannelSample& a, const ChannelSample& b) {
    return a.timestamp_ms < b.timestamp_ms;
  });
  std::vector<double> steps;
  for (std::size_t k = 0; k + 1 < out.samples.size(); ++k) {
    const double step = out.samples[k + 1].timestamp_ms - out.samples[k].timestamp_ms;
    // Repeated times give steps of 0, which would pull the median down, and a step to a sample
    // without a time is NaN; neither counts.
    if (step > 0.0 && std::isfinite(step)) steps.push_back(step);
  }
  if (!steps.empty()) {
    std::sort(steps.begin(), steps.end());
    // Three times the lower median step: steps of 10, 10, 20 and 500 give 30 ms, so one long
    // dropout does not widen the limit.
    out.default_gap_ms = kGapMultiplier * steps[(steps.size() - 1) / 2];
  }
  return out;
}

// Returns the sample itself on an exact hit, otherwise a value from the two neighbours. The
// channel must come from prepare_raw_channel, since the search relies on its order.
std::optional<double> sample_raw_channel_at(const PreparedRawChannel& channel, double t,
                                            const CockpitChannelDescriptor* descriptor) {
  const std::optional<std::string> interpolation =
      descriptor ? descriptor->interpolation : std::nullopt;
  if (!std::isfinite(t) || interpolation == "unsupported") return std::nullopt;
  const auto& s = channel.samples;
  const std::size_t n = s.size();
  const std::size_t i = static_cast<std::size_t>(
      std::lower_bound(s.begin(), s.end(), t,
                       [](const ChannelSample& a, double v) { return a.timestamp_ms < v; }) -
      s.begin());
  const auto finite = [](double v) -> std::optional<double> {
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  };
  // Hits are tested before the gap, so a sample beside a dropout still gives its value. Both
  // neighbours are tried because rounding can put the matching sample just before t.
  if (i < n && std::abs(s[i].timestamp_ms - t) < kExactHitMs) return finite(s[i].value);
  // Nothing is extrapolated: a time before the first sample has no value.
  if (i == 0) return std::nullopt;
  if (std::abs(s[i - 1].timestamp_ms - t) < kExactHitMs) return finite(s[i - 1].value);
  if (i == n) return std::nullopt;
  double max_gap = channel.default_gap_ms;
  // A stated sample period takes precedence over the measured steps: 20000 µs allows gaps up to 60
  // ms.
  if (descriptor && descriptor->sample_period_us && *descriptor->sample_period_us > 0.0) {
    max_gap = kGapMultiplier * *descriptor->sample_period_us / 1000.0;
  }
  const double v0 = s[i - 1].value, v1 = s[i].value;
  const double span = s[i].timestamp_ms - s[i - 1].timestamp_ms;
  if (!std::isfinite(v0) || !std::isfinite(v1) || span > max_gap) return std::nullopt;
  // A step channel holds the earlier value until the next sample.
  if (interpolation == "step") return v0;
  // Between 10 at 100 ms and 20 at 200 ms, a time of 130 ms gives 13.
  return v0 + (t - s[i - 1].timestamp_ms) * (v1 - v0) / span;
}

namespace {

// What every point's update shares, worked out once from the whole request
// (the usable raw channels prepared, the pedal channels, the scales), and
// then each point's update on its own: the JSON answer is written point by
// point without holding every update at once.
class LapChannelsBuilder {
 public:
  explicit LapChannelsBuilder(const LapChannelsRequest& request)
      : points_(request.points),
        limit_(request.max_raw_acceleration_offset_ms.value_or(
            std::numeric_limits<double>::infinity())),
        lap_zero_(request.lap_number == 0.0 && request.is_valid == false),
        ctx_(descriptor_context(request)) {
    if (request.raw_channels) {
      for (const auto& e : *request.raw_channels) {
        // Keeps pointers to the request's samples, not copies of them.
        if (channel_name_sampleable(ctx_.table, e.key)) usable_.emplace_back(e.key, &e.value);
      }
    }
    // `usable_` must be complete before this loop: `raws_` holds views of its names, and growing
    // the vector could move the strings.
    for (const auto& [name, samples] : usable_) {
      if (samples->empty()) continue;
      double scale = 1.0;
      if (is_acceleration_alias(name)) {
        std::vector<double> finite;
        for (const auto& s : *samples) {
          // The scale is judged once over the whole channel, so neighbouring points cannot end up
          // in different units.
          if (std::isfinite(s.value)) finite.push_back(s.value);
        }
        if (!finite.empty()) scale = channel_g_scale(ctx_, name, finite);
      }
      raws_.push_back({name, prepare_raw_channel(*samples), descriptor_for(ctx_, name), scale});
    }
    brake_ = pedal_channel(usable_, "brake", "Brake", true);
    throttle_ = pedal_channel(usable_, "throttle", "Throttle", false);

    // The points' own values get scales apart from those of the raw channels, even under the same
    // name, as the two may differ in unit.
    for (std::string_view name : kAccelerationNames) {
      std::vector<double> values;
      for (const auto& p : points_) {
        if (!p.channels) continue;
        const auto* v = p.channels->find(name);
        if (v && *v && std::isfinite(**v)) values.push_back(**v);
      }
      if (!values.empty()) point_scales_.emplace_back(name, channel_g_scale(ctx_, name, values));
    }
    carry_brake_ = points_carry(points_, &CockpitPoint::brake);
    carry_throttle_ = points_carry(points_, &CockpitPoint::throttle);
    lateral_ = finite_g_scale(points_, &CockpitPoint::lateral_g);
    longitudinal_ = finite_g_scale(points_, &CockpitPoint::longitudinal_g);
  }
  // The descriptors and the names are pointed at from the prepared channels.
  LapChannelsBuilder(const LapChannelsBuilder&) = delete;
  LapChannelsBuilder& operator=(const LapChannelsBuilder&) = delete;

  std::size_t size() const { return points_.size(); }

  // Starts from the point's own channels, then fills the holes from the raw ones. It changes no
  // shared state, so points can be asked for in any order.
  CockpitPointUpdate update(std::size_t k) const {
    const CockpitPoint& p = points_[k];
    const double t = p.t;
    PointChannels working;
    if (p.channels) {
      working = *p.channels;
      retain_resolvable_channels(working, ctx_.table);
    }
    // Must come before the raw channels are added: those bring their own scale and would otherwise
    // be scaled twice.
    for (const auto& [name, f] : point_scales_) {
      if (f == 1.0) continue;
      auto* v = working.find(name);
      if (v && *v && std::isfinite(**v)) **v *= f;
    }
    for (const auto& raw : raws_) {
      // A value the point already holds wins over the raw channel; an entry without a value is
      // filled.
      if (const auto* held = working.find(raw.name); held && *held) continue;
      auto value = sample_raw_channel_at(raw.prepared, t, raw.descriptor);
      if (!value) continue;
      // Limits the distance to the nearest sample, not the gap: with a limit of 20 ms and samples
      // at 0 and 100, a point at 50 gets no value, even where interpolation would give one.
      if (is_acceleration_alias(raw.name) && std::isfinite(limit_) &&
          std::abs(nearest_sample_time(raw.prepared, t) - t) > limit_) {
        continue;
      }
      // On such a lap a GPS channel counts only where a sample lies exactly at the point's time.
      if (lap_zero_ && starts_with_gps(raw.name) && nearest_sample_time(raw.prepared, t) != t)
        continue;
      if (raw.scale != 1.0) *value *= raw.scale;
      working.insert_or_replace(std::string(raw.name), value);
    }
    CockpitPointUpdate u;
    // No descriptor is passed, so pedals are interpolated linearly within the gap measured from
    // their own samples.
    if (brake_.present && !carry_brake_) u.brake = sample_raw_channel_at(brake_.prepared, t, nullptr);
    if (throttle_.present && !carry_throttle_)
      u.throttle = sample_raw_channel_at(throttle_.prepared, t, nullptr);
    // Set even when empty if the point had channels, so that the merge also removes the ones
    // dropped above.
    if (!working.empty() || p.channels) u.channels = std::move(working);
    if (lateral_ != 1.0 && p.lateral_g && std::isfinite(*p.lateral_g))
      u.lateral_g = *p.lateral_g * lateral_;
    if (longitudinal_ != 1.0 && p.longitudinal_g && std::isfinite(*p.longitudinal_g))
      u.longitudinal_g = *p.longitudinal_g * longitudinal_;
    return u;
  }

 private:
  // `name` views a string in `usable_` and `descriptor` points into `ctx_`, so both must stay
  // unchanged while the builder lives.
  struct Raw {
    std::string_view name;
    PreparedRawChannel prepared;
    const CockpitChannelDescriptor* descriptor;
    double scale;
  };

  // A reference into the request, which must outlive the builder.
  const std::vector<CockpitPoint>& points_;
  // Infinity when the request sets no limit, which switches the offset test off.
  double limit_;
  bool lap_zero_;
  DescriptorContext ctx_;
  // The usable raw channels; the prepared ones below are named from here.
  std::vector<std::pair<std::string, const std::vector<ChannelSample>*>> usable_;
  std::vector<Raw> raws_;
  PedalChannel brake_, throttle_;
  std::vector<std::pair<std::string_view, double>> point_scales_;
  bool carry_brake_ = false, carry_throttle_ = false;
  double lateral_ = 1.0, longitudinal_ = 1.0;
};

}  // namespace

// Returns one update per point, in the order of the points.
std::vector<CockpitPointUpdate> build_cockpit_lap_channels(const LapChannelsRequest& request) {
  const LapChannelsBuilder builder(request);
  std::vector<CockpitPointUpdate> updates;
  updates.reserve(builder.size());
  for (std::size_t k = 0; k < builder.size(); ++k) updates.push_back(builder.update(k));
  return updates;
}

CockpitPoint merge_cockpit_point_update(const CockpitPoint& point,
                                        const CockpitPointUpdate& update) {
  CockpitPoint out = point;
  if (update.brake) out.brake = update.brake;
  if (update.throttle) out.throttle = update.throttle;
  if (update.lateral_g) out.lateral_g = update.lateral_g;
  if (update.longitudinal_g) out.longitudinal_g = update.longitudinal_g;
  // Replaces the whole set instead of merging by name; the update began as a copy of the point's
  // channels, so those it kept are still there.
  if (update.channels) out.channels = update.channels;
  return out;
}

void retain_resolvable_channels(PointChannels& channels, const ChannelDescriptorTable& table) {
  bool all = true;
  // A first pass looks for anything to drop, so the usual set with nothing to remove is not
  // rebuilt.
  for (const auto& e : channels) all = all && channel_name_sampleable(table, e.key);
  if (all) return;
  PointChannels kept;
  for (const auto& e : channels) {
    if (channel_name_sampleable(table, e.key)) kept.insert_or_replace(e.key, e.value);
  }
  channels = std::move(kept);
}

// Returns the refusal message, or nothing when the request may go on. The byte size is tested
// first, so an oversized text is not even scanned for its counts.
std::optional<std::string> cockpit_request_past_bounds(std::string_view request_text) {
  if (request_text.size() > kMaxCockpitRequestBytes)
    return cat("Cockpit lap channels read a request of at most ", kMaxCockpitRequestBytes,
               " bytes; this one holds ", request_text.size());
  const std::optional<CockpitRequestCounts> counts = count_cockpit_request(request_text);
  // A text that yields no counts is not refused here; it goes on to the parser.
  if (!counts) return std::nullopt;
  const std::size_t values = counts->point_values();
  if (values > kMaxCockpitPointValues)
    return cat("Cockpit lap channels give at most ", kMaxCockpitPointValues,
               " point values (the points, their own channel values and one per raw channel on "
               "every point); this request asks for ",
               values, ": ", counts->points, " points, ", counts->own_values,
               " channel values of their own, ", counts->raw_channels, " raw channels");
  // Each point's channels hold their names as strings of their own, so long names multiply with
  // the points even when the number of values is within its bound.
  const std::size_t names = counts->repeated_name_bytes();
  if (names > kMaxCockpitRepeatedNameBytes)
    return cat("Cockpit lap channels repeat at most ", kMaxCockpitRepeatedNameBytes,
               " bytes of raw channel names on the points; this request asks for ", names, ": ",
               counts->points, " points, ", counts->raw_name_bytes, " bytes of names");
  return std::nullopt;
}

std::expected<std::string, std::string> cockpit_lap_channels_json(std::string_view request_text) {
  if (auto refused = cockpit_request_past_bounds(request_text)) return std::unexpected(*refused);
  auto request = json::from_json_text<LapChannelsRequest>(request_text);
  if (!request)
    return std::unexpected("Invalid cockpit lap channels request: " + request.error().to_string());
  // Written point by point: the answer holds its text, not every update too.
  const LapChannelsBuilder builder(*request);
  json::Writer w;
  w.begin_array();
  for (std::size_t k = 0; k < builder.size(); ++k)
    json::Codec<CockpitPointUpdate>::write(w, builder.update(k));
  w.end_array();
  return w.take();
}

}  // namespace telemetry
