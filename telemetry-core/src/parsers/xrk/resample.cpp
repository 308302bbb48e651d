/*
 * Fills gaps in a fixed list of GPS series with interpolated samples every 10 ms and replaces
 * those series in the map. Each series first gets a typical step from its own timestamps, and that
 * step decides which of its gaps are filled. The final sizes are worked out before anything is
 * written, so that all the buffers can be reserved in one call. Sizing and writing share the same
 * gap test, which keeps the predicted counts equal to what is written.
 */
#include "parsers/xrk/resample.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "util/large_pages.h"

namespace telemetry::xrk {

namespace {

constexpr const char* kLinearChannels[] = {"GPS Speed",       "GPS Altitude", "GPS LonAcc",
                                           "GPS LatAcc",      "GPS Gyro",     "GPS Slope",
                                           "GPS Radius",      "GPS Nsat",     "GPS PosAccuracy",
                                           "GPS SpdAccuracy", "GPS Latitude", "GPS Longitude"};
constexpr const char* kHeadingChannel = "GPS Heading";

// The typical step: the upper middle of the qualifying differences among the
// first 500 samples, or none.
std::optional<std::int64_t> typical_step(const std::vector<TimedSample>& s) {
  const std::size_t c = std::min<std::size_t>(s.size(), 500);
  std::vector<std::uint64_t> diffs;
  diffs.reserve(c);
  for (std::size_t i = 1; i < c; ++i) {
    // The unsigned cast turns a backward step into a huge number, so the range test drops it
    // together with zero steps and steps of 1000 ms or more.
    const std::uint64_t d = static_cast<std::uint64_t>(s[i].timestamp_ms - s[i - 1].timestamp_ms);
    if (d >= 1 && d <= 999) diffs.push_back(d);
  }
  if (diffs.empty()) return std::nullopt;
  // For differences 40 and 100 the index is 2 / 2 = 1, which picks 100.
  std::nth_element(diffs.begin(), diffs.begin() + static_cast<std::ptrdiff_t>(diffs.size() / 2),
                   diffs.end());
  return static_cast<std::int64_t>(diffs[diffs.size() / 2]);
}

// With m = 100 a gap of 200 ms is filled and one of 201 ms stays open. A gap of 10 ms or less has
// no grid point strictly inside it.
bool fills(std::int64_t tA, std::int64_t tB, std::int64_t m) {
  const std::int64_t g = tB - tA;
  return g <= 2 * m && g >= 11 && tA + 10 < tB;
}

// Grid points added between two samples (a + 10, a + 20, … before b).
std::size_t fill_count(std::int64_t tA, std::int64_t tB, std::int64_t m) {
  // The minus one keeps a point from landing on b: a 20 ms gap gives 19 / 10 = 1 point, a 21 ms
  // gap gives 2. This must match the rounds of the loop in resample_into.
  return fills(tA, tB, m) ? static_cast<std::size_t>((tB - tA - 1) / 10) : 0;
}

// Samples of the resampled series: the samples and the grid points between them.
std::size_t resampled_size(const std::vector<TimedSample>& in, std::int64_t m) {
  std::size_t total = in.size();
  for (std::size_t i = 0; i + 1 < in.size(); ++i)
    total += fill_count(in[i].timestamp_ms, in[i + 1].timestamp_ms, m);
  return total;
}

// Appends the resampled series to `out`, which has room for it.
void resample_into(const std::vector<TimedSample>& in, std::int64_t m, bool heading,
                   std::vector<TimedSample>& out) {
  for (std::size_t i = 0; i + 1 < in.size(); ++i) {
    const TimedSample& a = in[i];
    const TimedSample& b = in[i + 1];
    out.push_back(a);
    if (!fills(a.timestamp_ms, b.timestamp_ms, m)) continue;
    const double g = static_cast<double>(b.timestamp_ms - a.timestamp_ms);
    double d = b.value - a.value;
    if (heading) {
      // From 350 to 10 the difference is -340, which becomes 20; halfway the value is 360, and the
      // wrap below makes it 0.
      if (d > 180.0) d -= 360.0;
      if (d < -180.0) d += 360.0;
    }
    for (std::int64_t s = 10; a.timestamp_ms + s < b.timestamp_ms; s += 10) {
      double z = a.value + (static_cast<double>(s) / g) * d;
      if (heading) {
        if (z < 0.0) z += 360.0;
        if (z >= 360.0) z -= 360.0;
      }
      out.push_back({a.timestamp_ms + s, z});
    }
  }
  // The loop appends only the left end of each pair, so the last sample is added here; this needs
  // a non-empty input.
  out.push_back(in.back());
}

template <class Fn>
void for_each_treated(const ChannelSeriesMap& series, Fn fn) {
  for (const char* name : kLinearChannels) fn(name, false);
  fn(kHeadingChannel, true);
  (void)series;
}

}  // namespace

void resample_xrk_channels(ChannelSeriesMap& series) {
  if (series.empty()) return;
  // The resampled series are reserved together, from their known sizes, so
  // that they share large pages: each alone is too short for one.
  struct Job {
    std::vector<TimedSample>* in;
    std::int64_t step;
    bool heading;
  };
  std::vector<Job> jobs;
  std::vector<std::size_t> sizes;
  for_each_treated(series, [&](const char* name, bool heading) {
    const auto it = series.find(name);
    if (it == series.end() || it->second.size() < 2) return;
    const auto m = typical_step(it->second);
    if (!m) return;
    jobs.push_back({&it->second, *m, heading});
    sizes.push_back(resampled_size(it->second, *m));
  });
  // Sized once and not grown afterwards, so the pointers in lists stay valid. Entry i of jobs,
  // sizes, lists and out belongs to the same channel.
  std::vector<std::vector<TimedSample>> out(jobs.size());
  std::vector<std::vector<TimedSample>*> lists;
  for (auto& o : out) lists.push_back(&o);
  reserve_prefaulted_together(lists, sizes);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    resample_into(*jobs[i].in, jobs[i].step, jobs[i].heading, out[i]);
    *jobs[i].in = std::move(out[i]);
  }
}

std::uint64_t resampled_sample_count(const ChannelSeriesMap& series) {
  std::uint64_t total = 0;
  for_each_treated(series, [&](const char* name, bool) {
    const auto it = series.find(name);
    if (it == series.end()) return;
    const auto& s = it->second;
    // Series that resampling leaves alone, with fewer than two samples or no typical step, count
    // at their present size.
    const auto m = s.size() < 2 ? std::nullopt : typical_step(s);
    total += m ? resampled_size(s, *m) : s.size();
  });
  return total;
}

}  // namespace telemetry::xrk
