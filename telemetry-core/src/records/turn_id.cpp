#include "records/turn_id.h"

#include <array>
#include <charconv>

namespace telemetry {

std::string turn_id(double turn_ref) {
  if (turn_ref == 0.0) return "turn-0";
  // The longest shortest fixed text of a double: a sign and 309 digits
  // before the point, or "0." and 324 digits after it.
  std::array<char, 400> buf{};
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), turn_ref, std::chars_format::fixed);
  return "turn-" + std::string(buf.data(), r.ptr);
}

}  // namespace telemetry
