// Any timing configuration text through the live entry points that read it:
// a session (and a short drive round its own route when one is built), the
// corner options and the spoken preview. Each either fails with a message or
// answers JSON / a sentence.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/json/json.h"
#include "telemetry/live.h"

namespace {

using namespace telemetry;

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A fix at route distance d at time of week t.
std::vector<std::uint8_t> fix_at(const CircuitRoute& r, double d, std::uint32_t t) {
  const RouteVector p = route_point_at(r, d);
  const double lat = r.origin_latitude + p.y / kRouteMetresPerDegree;
  const double lon =
      r.origin_longitude +
      p.x / (kRouteMetresPerDegree * std::cos(r.origin_latitude * 0.017453292519943295));
  std::vector<std::uint8_t> m(80, 0);
  put32(&m[0], t);
  m[20] = 3;
  m[21] = 1;
  m[23] = 10;
  put32(&m[24], static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(lon * 1e7))));
  put32(&m[28], static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(lat * 1e7))));
  put32(&m[40], 800);
  put32(&m[48], 25'000);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto options = corner_options_json(text); options && !json::parse(*options)) std::abort();
  if (auto preview = preview_cue_utterance(text); preview && preview->empty()) std::abort();
  auto session = live_session_new(text);
  if (!session) return 0;
  if (!json::parse(coach_summary_json(*session))) std::abort();
  // Two laps in 1600 fixes a second apart (a route of 30 km at most, so at
  // most 37.5 m a step, inside the 125 m a second allows).
  const double length = session->route.length_m;
  const double step = length / 800.0;
  std::uint32_t t = 5000;
  for (int i = 0; i < 1600; ++i) {
    t += 1000;
    auto r = push_live_payload(
        *session, fix_at(session->route, session->route.finish_distance_m - 30.0 + step * i, t));
    if (!r || !json::parse(*r)) std::abort();
  }
  if (!json::parse(coach_summary_json(*session))) std::abort();
  return 0;
}
