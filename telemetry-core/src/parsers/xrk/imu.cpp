/*
 * Picks out inertial channels by measurement code, reads their zero offsets from calibration
 * records and repairs spikes in their sample values. The low seven bits of a channel's code give
 * its quantity, and that number decides whether a series is inertial and which limits apply.
 * repair_imu_spikes looks up each series by channel short name, copies its values into a scratch
 * vector, has repair_spikes mend them and writes them back, leaving the times alone.
 */
#include "parsers/xrk/imu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace telemetry::xrk {

ImuCalibrationTable read_imu_calibration(const std::vector<Bytes>& records) {
  ImuCalibrationTable table;
  for (const Bytes r : records) {
    // The float read at offset 36 ends at byte 40, so a shorter record cannot be read in full.
    if (r.size() < 40) continue;
    const std::uint16_t code = load_u16(r.data() + 12);
    const bool accel = code == 4355 || code == 4483 || code == 4611;
    const bool gyro = code == 4357 || code == 4485 || code == 4613;
    if (!accel && !gyro) continue;
    const float x = load_f32(r.data() + 36);
    // The limit itself is excluded, and NaN fails the comparison, so neither is stored. A rejected
    // record leaves an earlier offset for the same code in place.
    if (std::fabs(x) < (accel ? 1.0f : 20.0f)) table.offsets[code] = x;
  }
  table.present = !table.offsets.empty();
  return table;
}

bool is_imu_axis_code(std::uint16_t code) {
  for (int i = 0; i < 3; ++i)
    if (code == kAccelerometerAxisCodes[i] || code == kGyroscopeAxisCodes[i]) return true;
  return false;
}

std::unordered_map<std::string, std::uint16_t> imu_code_by_short_name(
    const std::vector<Channel>& channels) {
  std::unordered_map<std::string, std::uint16_t> lookup;
  lookup.reserve(channels.size());
  for (const auto& c : channels) lookup.insert_or_assign(c.short_name, c.some_id);
  return lookup;
}

namespace {

int quantity_of(const std::unordered_map<std::string, std::uint16_t>& lookup,
                std::string_view name) {
  const auto it = lookup.find(std::string(name));
  // An unknown name gives -1, which can never equal a quantity because the mask yields 0 to 127.
  if (it == lookup.end()) return -1;
  // Drops the bits that tell axes apart: 4355, 4483 and 4611 all give 3, while 4357, 4485 and 4613
  // all give 5.
  return it->second & 0x7F;
}

// IEEE 754 total order on doubles.
bool total_less(double a, double b) {
  std::int64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  // For negative numbers this flips every bit except the sign, since larger magnitudes must sort
  // lower; positive numbers stay as they are. The integer comparison then also puts -0.0 before
  // 0.0.
  x ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(x >> 63) >> 1);
  y ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(y >> 63) >> 1);
  return x < y;
}

}  // namespace

bool is_imu_motion_series(const std::unordered_map<std::string, std::uint16_t>& lookup,
                          std::string_view name) {
  const int q = quantity_of(lookup, name);
  return q == 3 || q == 5;
}

bool is_imu_series(const std::unordered_map<std::string, std::uint16_t>& lookup,
                   std::string_view name) {
  const int q = quantity_of(lookup, name);
  return q == 3 || q == 5 || q == 37;
}

// Works in three passes: flag non-finite values and those beyond the hard limit, flag values too
// far from the median of their neighbours, then fill flagged places from unflagged ones. Fewer
// than seven values are left untouched.
void repair_spikes(std::vector<double>& v, double hard_limit, double median_limit) {
  const std::size_t n = v.size();
  if (n < 7) return;
  std::vector<bool> flagged(n, false);
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i]) || std::fabs(v[i]) > hard_limit) flagged[i] = true;
  double neighbours[6];
  for (std::size_t i = 0; i < n; ++i) {
    if (flagged[i]) continue;
    std::size_t count = 0;
    const std::size_t lo = i >= 3 ? i - 3 : 0;
    const std::size_t hi = std::min(n, i + 4);
    // Takes up to three neighbours on each side, at most six. Values already flagged are left out,
    // including those flagged earlier in this same pass, so a spike does not distort the median of
    // later samples.
    for (std::size_t j = lo; j < hi; ++j)
      if (j != i && !flagged[j]) neighbours[count++] = v[j];
    if (count < 3) continue;
    for (std::size_t a = 1; a < count; ++a) {
      const double x = neighbours[a];
      std::size_t b = a;
      while (b > 0 && total_less(x, neighbours[b - 1])) {
        neighbours[b] = neighbours[b - 1];
        --b;
      }
      neighbours[b] = x;
    }
    // With an even count this is the upper of the two middle values, for example the fourth
    // smallest of six.
    const double median = neighbours[count / 2];
    if (std::fabs(v[i] - median) > median_limit) flagged[i] = true;
  }
  for (int run = 0; run < 3; ++run) {
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!flagged[i]) continue;
      std::size_t p = i;
      bool has_p = false;
      while (p > 0) {
        --p;
        if (!flagged[p]) {
          has_p = true;
          break;
        }
      }
      std::size_t q = i + 1;
      bool has_q = false;
      while (q < n) {
        if (!flagged[q]) {
          has_q = true;
          break;
        }
        ++q;
      }
      double repaired;
      if (has_p && has_q) {
        // Linear interpolation by index, not by time. In 0, bad, bad, 3 the first bad value
        // becomes 0 + 3 * 1 / 3 = 1.
        repaired = v[p] + (v[q] - v[p]) * static_cast<double>(i - p) / static_cast<double>(q - p);
      } else if (has_p) {
        repaired = v[p];
      } else if (has_q) {
        repaired = v[q];
      } else {
        // Reached only when every value is flagged; there is nothing to copy from, so the values
        // stay as they are.
        continue;
      }
      // Written as a negated equality so that replacing a NaN counts as a change; the sign test
      // tells 0.0 from -0.0, which compare equal.
      if (!(repaired == v[i]) || std::signbit(repaired) != std::signbit(v[i])) changed = true;
      v[i] = repaired;
      // Clearing the flag at once lets the next bad value use this one as its left neighbour. In
      // the example above the second becomes 1 + 2 * 1 / 2 = 2, still on the straight line.
      flagged[i] = false;
    }
    if (!changed) break;
  }
}

void repair_imu_spikes(ChannelSeriesMap& series, const std::vector<Channel>& channels) {
  const auto lookup = imu_code_by_short_name(channels);
  std::vector<double> values;
  for (auto& [name, samples] : series) {
    const int q = quantity_of(lookup, name);
    if (q != 3 && q != 5 && q != 37) continue;
    if (samples.size() < 7) continue;
    values.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) values[i] = samples[i].value;
    // Quantity 3 has tighter limits than 5 and 37, which share one pair.
    if (q == 3) {
      repair_spikes(values, 5.0, 1.5);
    } else {
      repair_spikes(values, 28.0, 15.0);
    }
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i].value = values[i];
  }
}

}  // namespace telemetry::xrk
