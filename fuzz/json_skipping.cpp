// Records that skip unknown keys, whose skipped values may nest without
// limit, read from text, from a parsed tree and from a buffered tree; and the
// value tree's own writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/records/coaching_focus_json.h"
#include "telemetry/json/json.h"
#include "telemetry/records/coaching_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = telemetry::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json::from_json_text<telemetry::RoleAssignment>(text);
  (void)json::from_json_text<telemetry::CoachingFocusRequest>(text);
  auto tree = json::parse(text);
  if (tree) {
    (void)json::from_value<telemetry::RoleAssignment>(*tree);
    (void)json::from_value<telemetry::CoachingInsight>(*tree);
    // A parsed tree writes back to a text that parses to the same tree.
    auto again = json::parse(json::to_json_text(*tree));
    if (!again || !(*again == *tree)) std::abort();
  }
  auto buffered = json::parse(text, true);
  if (buffered) (void)json::from_buffered<telemetry::CoachingFocusRequest>(*buffered);
  return 0;
}
