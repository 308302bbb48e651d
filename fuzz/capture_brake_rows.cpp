// The capture brake rows over typed arguments read from one JSON value:
// {"assignments":…, "units":…, "laps":[[lap, point count], …],
//  "rows":[{"revision", "lapId", "generationId", "status", "reason",
//           "label", "samples" (text bytes)}, …], "finished": bool}.
// Whatever the rows say, the answer is "pending", nothing, or rows whose
// canonical text is a JSON array: three elements when ready (with one channel
// per distinct lap id at most), two texts when unavailable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/braking.h"
#include "telemetry/json.h"

namespace {

using telemetry::json::Value;

std::optional<std::string> text(const Value& o, std::string_view key) {
  const Value* v = o.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = telemetry::json::parse(input);
  if (!parsed || !parsed->is_object()) return 0;
  const Value& root = *parsed;
  telemetry::CaptureBrakeRowsRequest request;
  if (const Value* a = root.find("assignments")) request.assignments = *a;
  if (const Value* u = root.find("units")) request.units = *u;
  if (const Value* laps = root.find("laps"); laps != nullptr && laps->is_array()) {
    for (const Value& item : laps->as_array()) {
      telemetry::MeasuredLap lap;
      if (item.is_array() && item.as_array().size() == 2) {
        lap.value = item.as_array()[0];
        const Value& n = item.as_array()[1];
        if (n.is_number())
          lap.point_count = static_cast<std::uint64_t>(n.as_number().as_f64() > 0 ? 2 : 0);
      }
      request.laps.push_back(std::move(lap));
    }
  }
  std::vector<telemetry::PreparedBrakeRow> rows;
  if (const Value* list = root.find("rows"); list != nullptr && list->is_array()) {
    for (const Value& item : list->as_array()) {
      if (!item.is_object()) continue;
      telemetry::PreparedBrakeRow row;
      if (const Value* r = item.find("revision"); r != nullptr && r->is_number())
        row.revision = r->as_number().as_f64();
      row.lap_id = text(item, "lapId");
      row.generation_id = text(item, "generationId");
      row.status = text(item, "status");
      row.reason = text(item, "reason");
      row.channel_label = text(item, "label");
      if (const auto s = text(item, "samples"))
        row.samples = std::vector<std::uint8_t>(s->begin(), s->end());
      rows.push_back(std::move(row));
    }
  }
  const Value* finished = root.find("finished");
  const bool done = finished != nullptr && finished->is_bool() && finished->as_bool();

  const auto answer = telemetry::capture_brake_rows_json(request, rows, done);
  if (const auto* pending = std::get_if<std::string>(&answer)) {
    if (*pending != "pending") std::abort();
    return 0;
  }
  const auto& out = std::get<1>(answer);
  if (!out) return 0;
  const auto canonical = telemetry::json::parse(out->text);
  if (!canonical || !canonical->is_array()) std::abort();
  if (out->reason) {
    if (canonical->as_array().size() != 2 || !out->channels.empty()) std::abort();
  } else if (canonical->as_array().size() != 3 || out->channels.size() > rows.size()) {
    std::abort();
  }
  return 0;
}
