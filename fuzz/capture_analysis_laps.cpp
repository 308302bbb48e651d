// The route from capture bytes to analysis laps: the capture is opened by the
// reader the first byte picks, and its laps go through the channel choice,
// the standardisation and the gate walk with a few role overrides the input
// names.
//
// Input: byte 0 the reader; byte 1 the number of overrides (0-3); then three
// bytes per override (target, source, unit); the rest is the capture file.
// An override's source is one of the opened capture's channels (long or short
// name, at times in another case), a name no channel has, or none, so that
// most overrides meet a real channel.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/capture.h"

namespace {

using namespace telemetry;

constexpr const char* kNames[] = {"a.csv", "a.vbo", "a.xrk", "a.xrz", "a.racebox", "a.cir"};
constexpr const char* kTargets[] = {"speed",  "brake",         "brake pressure", "throttle",
                                    "latG",   "longG",         "steeringAngle",  "yawRate",
                                    "Speed",  "rpm",           ""};
constexpr const char* kUnits[] = {"km/h", "mph", "m/s", "kph",   "knots", "g",     "m/s^2",
                                  "m/s2", "bar", "psi", "kPa",   "%",     "deg",   "rad",
                                  "deg/s", "rad/s", "G",  "",    "furlongs"};

template <typename T, std::size_t N>
constexpr std::size_t count(const T (&)[N]) {
  return N;
}

std::string source_name(const CaptureTelemetry& capture, std::uint8_t pick) {
  const std::size_t channels = capture.channels.size();
  const std::size_t k = pick & 0x3F;
  if (k == 0x3F) return "";
  if (k >= channels) return "no such channel";
  const Channel& c = capture.channels[k];
  std::string name = (pick & 0x40) != 0 ? c.short_name : c.long_name;
  if ((pick & 0x80) != 0)
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const char* name = kNames[data[0] % count(kNames)];
  const std::size_t n_overrides = data[1] % 4;
  const std::size_t head = 2 + 3 * n_overrides;
  if (size < head) return 0;
  auto capture = open_capture_file(std::span<const std::uint8_t>(data + head, size - head), name);
  if (!capture) return 0;

  std::vector<RoleAssignment> overrides;
  for (std::size_t i = 0; i < n_overrides; ++i) {
    const std::uint8_t* o = data + 2 + 3 * i;
    RoleAssignment a;
    a.target = kTargets[o[0] % count(kTargets)];
    a.source = source_name(*capture, o[1]);
    const std::size_t unit = o[2] % (count(kUnits) + 1);
    if (unit < count(kUnits)) a.unit = kUnits[unit];
    overrides.push_back(std::move(a));
  }

  auto laps = analysis_laps_from_capture(*capture, overrides);
  if (!laps) return 0;
  // One validity per lap, in ascending lap number.
  if (laps->lap_valid.size() != laps->laps.size()) std::abort();
  for (std::size_t i = 1; i < laps->laps.size(); ++i)
    if (laps->laps[i - 1].lap_number > laps->laps[i].lap_number) std::abort();
  for (const LapTelemetryData& lap : laps->laps) (void)lateral_sign_against_path(lap);
  return 0;
}
