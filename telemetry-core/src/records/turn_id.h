// The id text of a turn: "turn-" and its turn reference, as the reference
// consistency turns, the segment comparison's turns of a session summary and
// the balance join's rows name a turn, and as the focus metrics read a turn
// reference back from a segment id.
#pragma once

#include <string>

namespace telemetry {

// "turn-" and the reference in the shortest decimal digits that read back to
// it, never with an exponent (6 gives turn-6, 6.5 turn-6.5, 1e21 its 22
// digits); -0 is written 0. A value that is not finite is written as
// std::to_chars writes it (nan, inf, -inf): it names no turn a number does.
std::string turn_id(double turn_ref);

}  // namespace telemetry
