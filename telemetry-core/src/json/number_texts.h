// The texts of numbers written earlier in one text, found by their bits: a
// logger repeats values (a channel holding still, a few speeds or gears,
// its GPS channels repeating the fix's position and speed, a lap's native
// samples repeating its points' values), and copying a number's text is
// several times cheaper than making it. A table of slots chosen by a hash
// of the bits, each marked once filled; a slot taken by another number is
// overwritten, which only costs a write. A text depends on the bits alone,
// so a slot is never wrong, only absent.
//
//   const auto texts = json::NumberTexts::make();
//   p = texts->put(p, v);   // as json::put_f64(p, v)
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "telemetry/json/writer.h"

namespace telemetry::json {

class NumberTexts {
 public:
  // The longest text of a number ("-1.2345678901234567e-308").
  static constexpr std::size_t kText = 24;
  static_assert(kText <= kMaxFloatText);

  // An empty table (about 320 KB), for one lap's text. Each call that
  // writes gets its own: the library keeps no state between calls.
  static std::unique_ptr<NumberTexts> make() { return std::make_unique<NumberTexts>(); }

  // The number's text (null when not finite) at p, which has room for
  // kMaxFloatText bytes; returns its end.
  char* put(char* p, double v) {
    const auto b = std::bit_cast<std::uint64_t>(v);
    Slot& s = slots_[(b * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits)];
    if (s.filled && s.bits == b) {
      std::memcpy(p, s.text, kText);
      return p + s.size;
    }
    char* const end = put_f64(p, v);
    if (end - p > static_cast<std::ptrdiff_t>(kText)) return end;
    s.bits = b;
    s.filled = true;
    s.size = static_cast<std::uint8_t>(end - p);
    std::memcpy(s.text, p, kText);
    return end;
  }

 private:
  static constexpr int kSlotBits = 13;
  struct Slot {
    std::uint64_t bits = 0;
    char text[kText] = {};
    bool filled = false;
    std::uint8_t size = 0;
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
};

}  // namespace telemetry::json
