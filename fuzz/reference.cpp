// The three reference consistency entry points over one input text: each
// either fails with a message or answers a JSON text; the events and the
// consistency entries agree on the members they share; a table the events
// entry answers reads back through the statistics entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/consistency.h"

namespace {

// Whether the first byte after JSON whitespace opens an array.
bool starts_array(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '[';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto table = telemetry::reference_events_json(text);
  if (!table && table.error().message.empty()) std::abort();
  const auto result = telemetry::reference_consistency_json(text);
  if (!result && result.error().message.empty()) std::abort();
  // The consistency request is the events request with two more keys:
  // every object the consistency entry reads, the events entry reads too
  // (it skips `lap_numbers` and `targets`, whatever they hold), and every
  // array the events entry reads is a consistency array whose last two
  // elements are left off. The other way round each may refuse alone.
  if (starts_array(text) ? (table && !result) : (result && !table)) std::abort();
  const auto stats = telemetry::reference_stats_json(text);
  if (!stats && stats.error().to_string().empty()) std::abort();
  if (table) {
    const auto back = telemetry::reference_stats_json("{\"events\":" + *table + "}");
    // A built table holds only finite numbers and passes every check, unless
    // a non-finite value made it unreadable (written as null).
    if (!back && std::holds_alternative<telemetry::ReferenceTableError>(back.error().error))
      std::abort();
  }
  return 0;
}
