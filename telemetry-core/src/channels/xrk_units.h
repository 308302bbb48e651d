// Unit texts of XRK channels. The logger writes no unit, so the reader derives
// one from the channel's measurement code (quantity in bits 0-6, sub-code in
// bits 7-14, variant in bits 15-19) and, when the code gives none, from
// keywords in the channel's names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telemetry::xrk {

// True when the text, upper-cased with full Unicode case mapping, has a maximal
// run of ASCII letters and digits that is exactly "RPM" ("Engine RPM", "rpm",
// "RPM-2"; not "ERPM" or "RPM2").
bool name_has_rpm_token(std::string_view text);

// The unit the measurement code gives (with the RPM-token override), or none.
std::optional<std::string_view> channel_unit_for_code(std::uint32_t code,
                                                      std::string_view short_name,
                                                      std::string_view long_name);

// The unit the keyword rules give for the two names, or none.
std::optional<std::string> channel_unit_from_names(std::string_view short_name,
                                                   std::string_view long_name);

// Owned copies for other modules.
std::optional<std::string> channel_unit_for_code_owned(std::uint32_t code,
                                                       std::string_view short_name,
                                                       std::string_view long_name);

// Code first, names when the code gives none (the unit of a capture channel).
std::optional<std::string> channel_unit(std::uint32_t code, std::string_view short_name,
                                        std::string_view long_name);

}  // namespace telemetry::xrk
