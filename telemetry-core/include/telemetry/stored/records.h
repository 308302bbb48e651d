// The records of a stored session as the thinning, the reopen and the
// full-rate fix container see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telemetry {

// (timestamp ms, value); series are in the caller's order unless said otherwise.
struct StoredSample {
  double timestamp_ms = 0.0;
  double value = 0.0;
  friend bool operator==(const StoredSample&, const StoredSample&) = default;
};

// One channel of a stored session: a name and its samples.
struct StoredChannel {
  std::string name;
  std::vector<StoredSample> samples;
  friend bool operator==(const StoredChannel&, const StoredChannel&) = default;
};

// A named series with its retained-role code (0 = speed).
struct ChannelSeries {
  std::string name;
  std::uint8_t kind = 0;
  std::vector<StoredSample> samples;
  friend bool operator==(const ChannelSeries&, const ChannelSeries&) = default;
};

// A session's channels together with its independent-channel-times flag.
struct ChannelList {
  const std::vector<StoredChannel>* channels = nullptr;
  bool independent_channel_times = false;
};

// The role channel as the container build receives it.
struct FullRateChannelItem {
  std::string name;
  std::uint8_t kind = 0;
  std::vector<StoredSample> full_samples;
  std::vector<StoredSample> stored_samples;
};

// One stored GPS fix as a caller hands it in.
struct StoredFixRow {
  std::optional<double> latitude;
  std::optional<double> longitude;
  double timestamp_ms = 0.0;
};

// A kept fix: position and a whole-millisecond time.
struct ThinnedFix {
  double latitude = 0.0;
  double longitude = 0.0;
  double timestamp_ms = 0.0;
  friend bool operator==(const ThinnedFix&, const ThinnedFix&) = default;
};

// A session in its stored form.
struct StoredSessionRecord {
  std::vector<ThinnedFix> fixes;
  std::vector<StoredChannel> channels;
  bool independent_channel_times = false;
};

}  // namespace telemetry
