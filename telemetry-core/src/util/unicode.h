// Unicode text helpers over UTF-8 (ICU's C API): full case mapping and white
// space trimming. Invalid UTF-8 sequences are kept as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace telemetry {

// Full Unicode lower-case / upper-case mapping (root locale), so "ß" upper-cases to "SS".
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// The text without leading and trailing Unicode white space (the White_Space property).
std::string_view trim_unicode_whitespace(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True when the code point has the White_Space property.
bool is_unicode_whitespace(char32_t c);

}  // namespace telemetry
