// Numbers and JSON values converted to text and to numbers the way a script
// engine does: the layout inputs are built by a web application with script
// semantics (labels and references may be numbers, strings or arrays; lap
// numbers travel as number texts).
#pragma once

#include <string>
#include <string_view>

#include "telemetry/json/value.h"

namespace telemetry {

// Number-to-string with radix 10: "NaN", "Infinity", "0" for -0, plain digits
// for exponents up to 21, "1e+21" and "1e-7" beyond.
std::string format_number_text(double x);
// null, true, false, numbers by `format_number_text`, strings unchanged,
// arrays joined with "," (null items empty), objects "[object Object]".
std::string value_to_text(const json::Value& v);
// No value: NaN; null and false 0; true 1; strings and arrays through
// `parse_number_text`; objects NaN.
double value_to_number(const json::Value* v);
// A text read as a number the way a script engine converts it: Unicode white
// space and byte order marks around it are ignored; empty gives 0;
// "Infinity", "+Infinity" and "-Infinity" (case as written) the infinities;
// 0x, 0o and 0b (either case) unsigned integers up to 2^64 - 1, with at most
// one "+" after the prefix; otherwise a plain decimal of digits, signs, "."
// and an exponent letter. Anything else, an empty prefixed integer included,
// is NaN. Never fails.
double parse_number_text(std::string_view text);

}  // namespace telemetry
