// The racing-line comparison over any request text: it is refused with the
// reader's message, gives nothing, or gives three point comparisons in the
// order turn-in, apex, track-out whose deltas stand exactly beside verdicts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/corners_segments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto r = telemetry::compare_lines_json(text);
  if (!r) {
    if (r.error().empty()) std::abort();
    return 0;
  }
  if (!r->has_value()) return 0;
  const auto& c = **r;
  if (c.mode != "relative") std::abort();
  const telemetry::LinePointKind order[] = {telemetry::LinePointKind::TurnIn,
                                            telemetry::LinePointKind::Apex,
                                            telemetry::LinePointKind::TrackOut};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = c.points[i];
    if (p.point != order[i]) std::abort();
    if (p.along.has_value() != p.along_delta_m.has_value()) std::abort();
    if (p.across.has_value() != p.across_delta_m.has_value()) std::abort();
  }
  return 0;
}
