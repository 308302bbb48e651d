/*
 * Turns legacy records into converted samples per channel name, and channel definitions into
 * descriptors. The build first makes lookups from the channel list (id to name; name to code,
 * scale and period), then walks the records in their given order. A run record has its conversion
 * chosen by code, id or name, its values unwrapped and, for accelerometers, its spikes repaired;
 * other records give at most one value, scaled by name or definition. Both paths share the last
 * time reached per name, so where records overlap in time the earlier record wins.
 */
#include "parsers/xrk/channels.h"

#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include "parsers/xrk/sample_store.h"
#include "parsers/xrk/averages.h"
#include "channels/xrk_units.h"
#include "util/numeric.h"
#include "util/text.h"
#include "util/unicode.h"

namespace telemetry::xrk {

namespace {

// Id 12 is left out, so a record with that id takes the single-value path and gives only its first
// value, however many it holds.
bool is_multi_sample_id(std::uint8_t id) { return (id >= 8 && id <= 11) || (id >= 13 && id <= 28); }

std::pair<double, double> id_table(std::uint8_t id) {
  switch (id) {
    case 8:
    case 10:
    case 11:
      return {-1.0 / 3.0, 0.0};
    case 9:
      return {1.0 / 3.0, 0.0};
    case 12:
    case 13:
    case 14:
    case 15:
      return {1.0, 0.0};
    case 16:
    case 17:
    case 18:
      return {-1.0 / 2048.0, -9.5};
    case 19:
    case 20:
    case 21:
      return {1.0 / 1024.0, -14.0};
    default:
      return {1.0, 0.0};
  }
}

// The order of the rules matters: exact code, then low byte, then name. 4483 has low byte 131 and
// 4517 has low byte 165, so testing the low byte first would give them -9.5 and -1/3 in place of
// -11.2564 and +1/3.
std::pair<double, double> code_table(std::uint16_t code, std::uint8_t id, std::string_view name) {
  const std::uint8_t low = static_cast<std::uint8_t>(code & 0xFF);
  switch (code) {
    case 4355:
    case 4611:
      return {-1.0 / 2048.0, -9.5};
    case 4483:
      return {-1.0 / 2048.0, -11.2564};
    case 4357:
    case 4485:
    case 4613:
      return {1.0 / 1024.0, -14.0};
    case 4517:
      return {1.0 / 3.0, 0.0};
    case 4389:
    case 4645:
      return {-1.0 / 3.0, 0.0};
    default:
      break;
  }
  // Each pair is one 7-bit quantity with bit 7 clear or set: 131 = 128 + 3, 133 = 128 + 5, 165 =
  // 128 + 37.
  if (low == 3 || low == 131) return {-1.0 / 2048.0, -9.5};
  if (low == 5 || low == 133) return {1.0 / 1024.0, -14.0};
  if (low == 37 || low == 165) return {-1.0 / 3.0, 0.0};
  // A "CH_" name matches no entry of the name table, so the id picks the scale instead.
  if (name.size() >= 3 && name.substr(0, 3) == "CH_") return id_table(id);
  return sensor_scale_for_name(name);
}

bool is_accelerometer_code(std::uint16_t c) { return (c & 0x7F) == 3; }
bool is_gyroscope_code(std::uint16_t c) { return (c & 0x7F) == 5; }
bool is_magnetometer_code(std::uint16_t c) { return (c & 0x7F) == 37; }

// Null when the key is absent. The pointer refers into the map, so it must not outlive the entry.
template <class Map, class Key>
const typename Map::mapped_type* find_in(const Map& m, const Key& k) {
  const auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// The rules run from strongest to weakest: a gear name gives "step" even for a decoder outside the
// list, then the quantity decides, then the decoder. Quantity 26 is therefore "unsupported" even
// with decoder 11.
std::string_view descriptor_interpolation(const ChannelDefinition& d) {
  if (is_gear_name(d.long_name)) return "step";
  switch (d.decoder_type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
    case 20:
    case 21:
    case 24:
    case 26:
    case 27:
    case 32:
    case 33:
    case 37:
    case 38:
    case 39:
    case 40: {
      // The low 7 bits hold the quantity; higher bits must not affect the choice.
      const std::uint32_t q = d.measurement_code & 0x7F;
      if (q == 6 || q == 11 || q == 31 || q == 44) return "step";
      if (q == 26) return "unsupported";
      if (d.decoder_type == 11 || d.decoder_type == 13 || d.decoder_type == 15) return "step";
      return "linear";
    }
    default:
      return "unsupported";
  }
}

ChannelDescriptor build_channel_descriptor(const ChannelDefinition& d) {
  ChannelDescriptor c;
  c.key = native_key(d.source_id, d.index);
  c.index = d.index;
  c.source_id = d.source_id;
  c.short_name = d.short_name;
  c.long_name = d.long_name;
  c.unit = channel_unit_for_code_owned(d.measurement_code, d.short_name, d.long_name);
  c.sample_period_us = d.sample_period_us;
  c.decoder_type = d.decoder_type;
  c.measurement_code = d.measurement_code;
  c.interpolation = std::string(descriptor_interpolation(d));
  return c;
}

// Matches the whole name, not a part of it. The identity pair for an unknown name also tells
// build_xrk_channels to fall back to the definition's own scale.
std::pair<double, double> sensor_scale_for_name(std::string_view name) {
  const std::string u = unicode_upper(name);
  if (u == "AVER" || u == "ALON" || u == "INLINEACC" || u == "VERTICALACC")
    return {-1.0 / 2048.0, -9.5};
  if (u == "ALAT" || u == "LATERALACC") return {-1.0 / 2048.0, -11.256};
  if (u == "WYAW" || u == "WROLL" || u == "WPITCH" || u == "YAWRATE" || u == "ROLLRATE" ||
      u == "PITCHRATE")
    return {1.0 / 1024.0, -14.0};
  if (u == "INTERNAL BATTERY") return {0.00013145, 0.0};
  if (u == "EXTERNAL VOLTAGE") return {0.000479838, 0.0};
  return {1.0, 0.0};
}

// An empty reading stays empty. The limits are strict, so a value exactly on one is not moved, and
// at most one shift is applied before scaling.
std::optional<double> xrk_raw_to_value(std::optional<double> raw, const RawConversion& c) {
  if (!raw) return std::nullopt;
  double d = *raw;
  if (d < -10240.0 && c.gyroscope) {
    d += 32768.0;
  } else if ((c.accelerometer && d > 0.0 && !c.calibrated) || (d > 20000.0 && c.magnetometer)) {
    // An uncalibrated accelerometer shifts on any positive count, a magnetometer only above 20000.
    d -= 32768.0;
  }
  return d * c.scale + c.offset;
}

// Works left to right in place, so a repaired value serves as the good left neighbour of the next
// one: {0.1, 9, 9, 0.3} becomes {0.1, 0.1, 0.2, 0.3}. Empty and NaN entries are left as they are
// and never count as good neighbours.
void repair_accelerometer_run(std::vector<std::optional<double>>& v) {
  constexpr double kThreshold = 5.0;
  auto good = [](const std::optional<double>& x) { return x && std::fabs(*x) <= kThreshold; };
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    // NaN needs its own test: it fails the <= comparison and would otherwise be handled as a
    // spike.
    if (!v[i] || std::isnan(*v[i]) || std::fabs(*v[i]) <= kThreshold) continue;
    if (i == 0) {
      if (n > 1 && good(v[1])) {
        v[0] = v[1];
      } else {
        v[0] = std::nullopt;
      }
      continue;
    }
    const bool prev_good = good(v[i - 1]);
    const bool next_good = i + 1 < n && good(v[i + 1]);
    const double prev = prev_good ? *v[i - 1] : 0.0;
    const double next = next_good ? *v[i + 1] : 0.0;
    if (prev_good && next_good) {
      v[i] = half_value(prev + next);
    } else if (prev_good) {
      v[i] = prev;
    } else if (next_good) {
      v[i] = next;
    } else {
      v[i] = std::nullopt;
    }
  }
}

// Gear channels are left out, so their values are not checked for non-finite halves. Indices of
// 256 and above cannot appear as a legacy id and would not fit the bitset.
HalfFloatIds half_float_channel_ids(const DefinitionMap& definitions) {
  HalfFloatIds ids;
  for (const auto& [index, d] : definitions)
    if (index < ids.size() && d.decoder_type == kHalfFloatDecoder && !is_gear_name(d.long_name))
      ids.set(index);
  return ids;
}

ChannelSeriesMap build_xrk_channels(const std::vector<LegacyRecord>& records,
                                    const std::vector<Channel>& channels,
                                    const ImuCalibrationTable& calibration, DiagnosticLog& log,
                                    const HalfFloatIds& half_float_ids) {
  // Name map: channel id (index <= 200, column 1 or 4) -> long name, first wins.
  std::array<const std::string*, 201> names{};
  std::size_t name_count = 0;
  std::unordered_map<std::string, std::uint16_t> codes;
  std::unordered_map<std::string, double> scales;
  std::unordered_map<std::string, std::int64_t> periods;
  // Names keep the first definition of an id, while codes, scales and periods keep the last one
  // for a name. The name pointers refer into `channels`, which must stay unchanged during the
  // build.
  for (const auto& c : channels) {
    if (c.index <= 200 && (c.column_index == 1 || c.column_index == 4) &&
        names[c.index] == nullptr) {
      names[c.index] = &c.long_name;
      ++name_count;
    }
    codes.insert_or_assign(c.short_name, c.some_id);
    codes.insert_or_assign(c.long_name, c.some_id);
    const double scale = channel_value_scale(c.some_id, c.short_name, c.long_name);
    scales.insert_or_assign(c.short_name, scale);
    scales.insert_or_assign(c.long_name, scale);
  }
  // Microseconds to milliseconds: 50000 gives 50. Anything below 1000 becomes 20, so the step is
  // never 0 and can be divided by below.
  for (const auto& c : channels)
    periods.insert_or_assign(
        c.long_name, c.sample_rate < 1000 ? std::int64_t{20} : std::int64_t{c.sample_rate / 1000});
  // The range check keeps ids 201 to 255 from reading past the 201 entries.
  auto name_of = [&](std::uint8_t id) -> const std::string* {
    return id <= 200 ? names[id] : nullptr;
  };

  const bool calibrated_mode = calibration.present;
  // First raw value seen for each accelerometer code, the baseline of the calibrated conversion.
  // It takes a pass of its own, ahead of the conversion, and channels that share a code share the
  // baseline.
  std::unordered_map<std::uint16_t, double> first_values;
  if (calibrated_mode) {
    for (const auto& r : records) {
      if (!is_multi_sample_id(r.channel_id) || r.values.empty()) continue;
      const std::string* name = name_of(r.channel_id);
      if (name == nullptr) continue;
      const std::uint16_t* code = find_in(codes, *name);
      if (code == nullptr) continue;
      const std::uint8_t low = static_cast<std::uint8_t>(*code & 0xFF);
      if (low == 3 || low == 131) first_values.try_emplace(*code, r.values[0]);
    }
    log.append(cat("Found calibration data for ", calibration.offsets.size(),
                   " accelerometer sensors (using positive scale)"));
  }
  if (name_count > 0)
    log.append(cat("Mapped ", name_count, " channels from ", channels.size(),
                   " definitions (direct header mapping)"));

  ChannelSeriesMap out;
  std::unordered_map<std::string, std::int64_t> last_time;
  std::vector<std::optional<double>> converted;
  // The legacy view holds the half's 16 bits as an integer, so truncating to 16 bits gives the
  // pattern back: 31744 is 0x7C00, infinity as a half.
  const auto refused_by_wire = [&](const LegacyRecord& r, double raw) {
    return half_float_ids[r.channel_id] &&
           is_non_finite_half(static_cast<std::uint16_t>(truncate_to<std::int16_t>(raw)));
  };
  for (const auto& r : records) {
    const std::size_t n = r.values.size();
    if (n == 0) continue;
    // A run id with a single value falls through to the single-value path, which scales by name
    // rather than by code.
    if (is_multi_sample_id(r.channel_id) && n >= 2) {
      const std::string* name = name_of(r.channel_id);
      if (name == nullptr) continue;
      const std::uint16_t* code_entry = find_in(codes, *name);
      const std::uint16_t code = code_entry ? *code_entry : 0;
      const double* first_raw = find_in(first_values, code);
      const double first = first_raw ? *first_raw * (1.0 / 2048.0) : 0.0;
      RawConversion conv;
      const std::uint8_t low = static_cast<std::uint8_t>(code & 0xFF);
      if (calibrated_mode && (low == 3 || low == 131)) {
        const auto it = calibration.offsets.find(code);
        // The baseline is subtracted, so the first reading lands on the calibration offset. With
        // raw 2048 then 4096 and an offset of 0.25, first is 1.0 and the values are 0.25 and 1.25.
        conv.scale = 1.0 / 2048.0;
        conv.offset =
            (it != calibration.offsets.end() ? static_cast<double>(it->second) : 0.0) - first;
        // Stops xrk_raw_to_value from shifting positive counts, which are real readings at this
        // positive scale.
        conv.calibrated = true;
      } else {
        std::tie(conv.scale, conv.offset) = code_table(code, r.channel_id, *name);
      }
      conv.accelerometer = is_accelerometer_code(code);
      conv.gyroscope = is_gyroscope_code(code);
      conv.magnetometer = is_magnetometer_code(code);
      const std::int64_t* period = find_in(periods, *name);
      const std::int64_t step = period ? *period : 20;
      converted.resize(n);
      // A refused value keeps its place as an empty entry, because a sample's time comes from its
      // position.
      for (std::size_t i = 0; i < n; ++i)
        converted[i] =
            refused_by_wire(r, r.values[i]) ? std::nullopt : xrk_raw_to_value(r.values[i], conv);
      // Runs before the overlap is cut, so the first sample kept can still be repaired from a left
      // neighbour that is then dropped.
      if (conv.accelerometer) repair_accelerometer_run(converted);
      std::size_t i0 = 0;
      const auto lt = last_time.find(*name);
      if (lt != last_time.end() && lt->second >= r.time_ms) {
        // Counts the leading samples at or before the last time reached; the + 1 also drops one
        // that falls exactly on it. A record wholly in the past is skipped and leaves last_time
        // alone.
        const std::int64_t skip = (lt->second - r.time_ms) / step + 1;
        if (skip >= static_cast<std::int64_t>(n)) continue;
        i0 = static_cast<std::size_t>(skip);
      }
      // Moves to the nominal end of the run even if its last samples are empty, so a later record
      // cannot fill those times.
      last_time[*name] = r.time_ms + static_cast<std::int64_t>(n - 1) * step;
      std::vector<TimedSample>* series = nullptr;
      for (std::size_t i = i0; i < n; ++i) {
        if (!converted[i]) continue;
        // The entry is made at the first real sample, so a run of empty values does not create an
        // empty channel.
        if (series == nullptr) series = &out[*name];
        series->push_back({r.time_ms + static_cast<std::int64_t>(i) * step, *converted[i]});
      }
      continue;
    }
    for (std::size_t j = 0; j < n; ++j) {
      const double raw = r.values[j];
      const std::int16_t bits = truncate_to<std::int16_t>(raw);
      // These readings are dropped before last_time is touched, so they do not block a later
      // record at the same time.
      if (bits >= -12291 && bits <= -12289) continue;
      if (j != 0) continue;  // only slot 0 carries a name
      if (refused_by_wire(r, raw)) continue;
      const std::string* name = name_of(r.channel_id);
      if (name == nullptr) continue;
      const auto lt = last_time.find(*name);
      if (lt != last_time.end() && lt->second >= r.time_ms) continue;
      last_time[*name] = r.time_ms;
      const auto [scale, offset] = sensor_scale_for_name(*name);
      double value = raw * scale + offset;
      // The definition's scale applies only where the name gave none; the two are never multiplied
      // together.
      if (scale == 1.0 && offset == 0.0) {
        if (const double* s = find_in(scales, *name)) value *= *s;
      }
      out[*name].push_back({r.time_ms, value});
    }
  }
  if (out.size() > 20) log.append(cat("Extracted ", out.size(), " telemetry channels total"));
  return out;
}

}  // namespace telemetry::xrk
