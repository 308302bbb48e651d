// The live session fed one payload at a time through its public entry
// points. The input's first byte picks the road: raw 80-byte chunks of the
// input as payloads, or well-formed messages of a car driving round the
// configured circuit whose fields the input overwrites with hostile values
// (positions, times, speeds, accuracies, dates). Host calls (interrupt,
// reset, delivery reports, mute) are mixed in. Every answer must be JSON,
// and the session must never stop answering.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "telemetry/json/json.h"
#include "telemetry/live.h"

namespace {

using namespace telemetry;

constexpr double kMetresPerDegree = 111194.92664455873;

// A stadium of 400 m straights and 80 m bends round (7.0, 45.0), with the
// two bends configured as corners and a focus on the first.
std::string config_text() {
  std::string coords = "[";
  const double L = 800.0 + 2.0 * std::numbers::pi * 80.0;
  for (int i = 0; i < 130; ++i) {
    double s = L * i / 130.0, x, y;
    const double arc = std::numbers::pi * 80.0;
    if (s < 200) {
      x = s;
      y = 0;
    } else if ((s -= 200) < arc) {
      x = 200 + 80 * std::sin(s / 80);
      y = 80 - 80 * std::cos(s / 80);
    } else if ((s -= arc) < 400) {
      x = 200 - s;
      y = 160;
    } else if ((s -= 400) < arc) {
      x = -200 - 80 * std::sin(s / 80);
      y = 80 + 80 * std::cos(s / 80);
    } else {
      s -= arc;
      x = -200 + s;
      y = 0;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s[%.8f,%.8f]", i ? "," : "",
                  7.0 + x / (kMetresPerDegree * std::cos(45.0 * std::numbers::pi / 180.0)),
                  45.0 + y / kMetresPerDegree);
    coords += buf;
  }
  coords += "]";
  return R"({"coordinates":)" + coords +
         R"(,"start_finish_position":0,"coaching":{"version":1,"mode":"focus_turn","focus_turn_ref":1,)"
         R"("delta_reference":"session_optimal","corners":[)"
         R"({"ref":1,"label":"A","position":0.25,"start_position":0.15,"end_position":0.35},)"
         R"({"ref":2,"label":"B","position":0.75,"start_position":0.65,"end_position":0.85}]}})";
}

const std::string& config() {
  static const std::string text = config_text();
  return text;
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void check(const std::string& snapshot) {
  auto v = json::parse(snapshot);
  if (!v || !v->is_object() || !v->find("status")) std::abort();
}

// A well-formed message of the car at distance `s` on the lower straight's
// line, moving east, at time `t` ms.
std::vector<std::uint8_t> message(double x, double y, std::uint32_t t, double kph) {
  std::vector<std::uint8_t> p(80, 0);
  put32(&p[0], t);
  p[4] = 0xE9;
  p[5] = 0x07;
  p[6] = 12;
  p[7] = 31;
  p[8] = 10;
  p[9] = static_cast<std::uint8_t>((t / 60000) % 60);
  p[10] = static_cast<std::uint8_t>((t / 1000) % 60);
  p[11] = 0x03;
  put32(&p[16], (t % 1000) * 1'000'000);
  p[20] = 3;
  p[21] = 1;
  p[23] = 12;
  put32(&p[24],
        static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(
            (7.0 + x / (kMetresPerDegree * std::cos(45.0 * std::numbers::pi / 180.0))) * 1e7))));
  put32(&p[28], static_cast<std::uint32_t>(
                    static_cast<std::int32_t>(std::lround((45.0 + y / kMetresPerDegree) * 1e7))));
  put32(&p[40], 500);
  put32(&p[48], static_cast<std::uint32_t>(static_cast<std::int32_t>(kph / 0.0036)));
  put32(&p[52], 9'000'000);
  return p;
}

void host_call(LiveSession& s, std::uint8_t op, std::uint32_t seq) {
  switch (op % 8) {
    case 0:
      check(interrupt_live_session(s));
      break;
    case 1:
      check(reset_live_session(s));
      break;
    case 2:
      report_cue_delivery(s, seq, "finished");
      break;
    case 3:
      report_cue_delivery(s, seq, "muted");
      break;
    case 4:
      set_coach_muted(s, (op & 0x10) != 0);
      break;
    case 5:
      check(coach_summary_json(s));
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto session = live_session_new(config());
  if (!session) std::abort();
  const std::uint8_t road = data[0];
  ++data;
  --size;
  if (road & 1) {
    // Raw payloads: any 80 bytes, with a host call between them.
    for (std::size_t at = 0; at + 80 <= size; at += 81) {
      const auto r = push_live_payload(*session, std::span<const std::uint8_t>(data + at, 80));
      if (r) check(*r);
      if (at + 80 < size) host_call(*session, data[at + 80], data[at + 80]);
    }
    return 0;
  }
  // Messages of a car driving the lower straight; each 8 input bytes patch
  // one message: a field index, a value and a host call.
  double x = -150.0;
  std::uint32_t t = 1000;
  for (std::size_t at = 0; at + 8 <= size && at < 8 * 4000; at += 8) {
    x += 1.1;
    if (x > 190.0) x = -150.0;
    t += 40;
    auto p = message(x, 0.0, t, 100.0);
    const std::uint8_t field = data[at];
    std::uint32_t value;
    std::memcpy(&value, data + at + 1, 4);
    // Overwrite one field (aligned on the message's own layout) with the value.
    static constexpr std::size_t kOffsets[] = {0,  4,  16, 24, 28, 40, 48, 52,
                                               68, 70, 6,  11, 20, 21, 23, 66};
    const std::size_t offset = kOffsets[field % 16];
    const std::size_t width =
        offset >= 66 || (offset >= 4 && offset < 16) || (offset >= 20 && offset < 24) ? 1 : 4;
    if (field & 0x80) std::memcpy(&p[offset], &value, width);
    if (field & 0x40) t += value % 5000;  // time jumps
    const auto r = push_live_payload(*session, p);
    if (r) check(*r);
    host_call(*session, data[at + 5], data[at + 6]);
  }
  check(timing_snapshot(*session));
  return 0;
}
