// The segment comparison over a request built from the input: the first
// bytes choose the switches and up to 8 turn definitions, the rest is read
// as a JSON array of laps (each a LapTelemetryData). Any request either is
// refused with the one message or gives a result in which every lap occurs
// once per segment, as a traversal or as an exclusion. A flag adds layout
// edges drawn either side of the first lap's positions, so the laps' own
// turn windows can register the lines on them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "telemetry/analysis/segments/comparison.h"
#include "telemetry/json/json.h"
#include "telemetry/records/lap_telemetry_json.h"

namespace {

double fraction(std::uint8_t b) { return static_cast<double>(b) / 256.0; }

template <class Result>
void check_partition(const Result& r, std::size_t laps) {
  if (r.individual.size() + r.exclusions.size() != laps) std::abort();
  if (r.average.has_value() != !r.individual.empty()) std::abort();
  for (const auto& t : r.individual) {
    if (t.trace.size() != telemetry::kTracePointCount) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  telemetry::SegmentComparisonRequest req;
  const std::uint8_t flags = data[0];
  req.request_valid = (flags & 1) != 0;
  req.include_straights = (flags & 2) != 0;
  const std::size_t turns = std::min<std::size_t>(data[1] & 7, (size - 2) / 4);
  std::size_t pos = 2;
  for (std::size_t k = 0; k < turns; ++k, pos += 4) {
    telemetry::SegmentDefinition d;
    d.id = "t" + std::to_string(k);
    d.label = "Turn " + std::to_string(k);
    d.start_frac = fraction(data[pos]);
    d.apex_frac = fraction(data[pos + 1]);
    d.end_frac = fraction(data[pos + 2]);
    d.marker_only = (data[pos + 3] & 1) != 0;
    if (data[pos + 3] & 2) d.turn_number = data[pos + 3] >> 2;
    req.definitions.push_back(d);
  }
  const std::string_view text(reinterpret_cast<const char*>(data + pos), size - pos);
  auto laps = telemetry::json::from_json_text<std::vector<telemetry::LapTelemetryData>>(text);
  if (!laps) return 0;
  for (std::size_t k = 0; k < laps->size() && k < 16; ++k) {
    telemetry::SegmentLapInput in;
    in.lap_id = "lap" + std::to_string(k);
    in.lap_number = (*laps)[k].lap_number;
    in.is_valid = in.is_complete = in.alignment_compatible = true;
    in.telemetry = std::move((*laps)[k]);
    req.laps.push_back(std::move(in));
  }
  if (flags & 4) req.reference_lap_id = "lap0";
  if ((flags & 8) != 0 && !req.laps.empty()) {
    const auto& first = req.laps.front().telemetry;
    const double offset = static_cast<double>(flags >> 5) * 1e-5;  // degrees of longitude
    std::vector<telemetry::LonLat> left, right;
    for (std::size_t i = 0; i < first.lat.size() && i < first.lon.size(); ++i) {
      left.push_back({first.lon[i] - offset, first.lat[i]});
      right.push_back({first.lon[i] + offset, first.lat[i]});
    }
    req.layout_edges =
        telemetry::SegmentLayoutEdges{{left}, {right}, (flags & 16) != 0 ? "editor" : "reference"};
  }
  const auto out = telemetry::compare_segments(req);
  if (!out) {
    if (out.error() != telemetry::kInvalidSegmentComparisonRequest) std::abort();
    return 0;
  }
  if (out->segments.size() != req.definitions.size()) std::abort();
  if (out->line_quality && out->line_quality->absolute_available &&
      !out->line_quality->registration)
    std::abort();
  for (const auto& r : out->segments) check_partition(r, req.laps.size());
  if (out->straights) {
    for (const auto& r : *out->straights) check_partition(r, req.laps.size());
  }
  return 0;
}
