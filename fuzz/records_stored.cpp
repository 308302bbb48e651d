// The readers of what a host stored earlier and hands back, possibly damaged:
// the lap payload readers, the balance lap, the loose value trees, and the
// stored lap, preparation and live configuration records, the lap and the
// layout request records read from a parsed value. Any input either fails
// with a message or reads a value that writes back to text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "telemetry/analysis/balance/balance_lap_json.h"
#include "telemetry/analysis/layout_corner_metrics/requests_json.h"
#include "telemetry/analysis/live/coaching_config_json.h"
#include "telemetry/records/capture_association_json.h"
#include "telemetry/stored/stored_lap_json.h"
#include "telemetry/analysis/cockpit/cockpit_lap_json.h"
#include "telemetry/json/any_value.h"
#include "telemetry/json/json.h"
#include "telemetry/records/lap_telemetry_json.h"
#include "telemetry/stored/analysis_payload.h"

namespace {

template <class R>
void check(const R& r) {
  if (!r && r.error().message.empty()) std::abort();
}

template <class T>
void from_tree(const telemetry::json::Value& v) {
  auto r = telemetry::json::from_value<T>(v);
  check(r);
  if (r) (void)telemetry::json::to_json_text(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto payload = analysis_payload_from_text(text);
  check(payload);
  if (payload && payload->lap) {
    // Whatever was read writes out as a cockpit lap.
    const PayloadLap& pl = *payload->lap;
    CockpitLap cl;
    if (pl.lap_number) cl.lap_number = *pl.lap_number;
    CockpitLapData d;
    if (pl.points) d.points = *pl.points;
    d.write_points = true;
    d.raw_channels = pl.raw_channels;
    d.channel_units = pl.channel_units;
    d.channel_descriptors = pl.channel_descriptors;
    d.native_channel_keys = pl.native_channel_keys;
    cl.data = std::move(d);
    json::Writer w;
    write_cockpit_lap(w, cl);
    if (!json::parse(w.str())) std::abort();
  }

  auto lap = json::from_json_text<BalanceLap>(text);
  check(lap);
  if (lap) {
    // A balance lap writes back to a text that reads again (NaN goes out as
    // null and comes back as NaN).
    auto again = json::from_json_text<BalanceLap>(json::to_json_text(*lap));
    if (!again) std::abort();
  }

  auto any = json::from_json_text<json::AnyValue>(text);
  check(any);
  if (any) {
    auto again = json::from_json_text<json::AnyValue>(json::to_json_text(*any));
    if (!again || !(*again == *any)) std::abort();
  }

  auto tree = json::parse(text);
  check(tree);
  if (tree) {
    from_tree<StoredLapJson>(*tree);
    if (auto stored = stored_lap_from_value(*tree)) {
      // The stored lap's value tree reads back as a stored lap, as it is.
      if (!stored_lap_from_value(stored_lap_to_value(*stored)))
        std::abort();
    }
    from_tree<Preparation>(*tree);
    from_tree<StoredBrakeLap>(*tree);
    from_tree<CoachingConfig>(*tree);
    from_tree<CandidateInput>(*tree);
    from_tree<CaptureAssociation>(*tree);
    from_tree<LapTelemetryData>(*tree);
    from_tree<TrackTurnWindow>(*tree);
    from_tree<layout_metrics::Lap>(*tree);
    from_tree<layout_metrics::LapPoint>(*tree);
    from_tree<layout_metrics::LayoutOffset>(*tree);
    from_tree<layout_metrics::CoachingWindowLap>(*tree);
  }
  return 0;
}
