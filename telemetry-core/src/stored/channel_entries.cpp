/*
 * Looks up a logger channel's canonical key and its unit from its names and hands the results out
 * as owned strings, the entry functions only forwarding their arguments.
 */
#include "stored/channel_entries.h"

#include "channels/catalogue.h"
#include "channels/xrk_units.h"

namespace telemetry {

std::optional<std::string> canonical_channel_name(std::string_view short_name,
                                                  std::string_view long_name) {
  // The short name wins when both names are known aliases; the long name is tried only if the
  // short one finds nothing.
  for (auto name : {short_name, long_name})
    if (const StandardChannel* c = standard_channel_for_alias(name)) return std::string(c->key);
  return std::nullopt;
}

std::optional<std::string> channel_canonical_name_entry(std::string_view short_name,
                                                        std::string_view long_name) {
  return canonical_channel_name(short_name, long_name);
}

std::optional<std::string> channel_unit_entry(std::uint32_t measurement_code,
                                              std::string_view short_name,
                                              std::string_view long_name) {
  return xrk::channel_unit_for_code_owned(measurement_code, short_name, long_name);
}

}  // namespace telemetry
