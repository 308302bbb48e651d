// Locale-independent number parsing of exact texts. std::from_chars for
// floats is missing from some standard libraries (libc++ 16, used by the
// fuzz build); parse_double hides that difference.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace telemetry {

// The whole text as a decimal float in the from_chars "general" syntax
// (no leading '+', no spaces, no hex, no "inf"/"nan" unless allow_special).
// Returns absent when the text is empty, malformed, or not consumed whole.
// Out-of-range values give absent.
std::optional<double> parse_double(std::string_view text);

// The whole text as a decimal integer (optional leading '-'); absent on any
// other text or on overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace telemetry
