// The writer's number and string forms against plain references: floats
// against std::to_chars' shortest scientific digits laid out by the notation
// rules, strings against a byte-by-byte escape, and long texts across growth.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "telemetry/json/json.h"
#include "testing/float_text_reference.h"

namespace telemetry {
namespace {

std::string written(double v) {
  json::Writer w;
  w.f64(v);
  return std::string(w.str());
}

// Millions of values from every region the formatter treats apart: any bit
// pattern, the exact range (binary exponents -20..53, both signs), powers of
// two and their lower neighbours, short decimals and their neighbours, whole
// numbers and halves, powers of ten and their neighbours.
TEST(FloatText, ShortestDigitsInTheSystemsNotation) {
  std::mt19937_64 rng(20261214);
  std::size_t checked = 0;
  std::size_t failures = 0;
  const auto check = [&](double v) {
    ++checked;
    const std::string want = testing::reference_float_text(v);
    const std::string got = written(v);
    if (got != want && ++failures <= 10) {
      ADD_FAILURE() << std::hexfloat << v << ": " << got << " instead of " << want;
    }
  };
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t r = rng();
    check(std::bit_cast<double>(r));
    const std::uint64_t biased = 1023 - 20 + rng() % 74;
    const double v = std::bit_cast<double>((biased << 52) | (r & ((std::uint64_t{1} << 52) - 1)));
    check(v);
    check(-v);
    const double power = std::bit_cast<double>(biased << 52);
    check(power);
    check(std::nextafter(power, 0.0));
    const auto k = static_cast<std::int64_t>(rng() % 2000000000) - 1000000000;
    const double d = static_cast<double>(k) / std::pow(10.0, static_cast<int>(rng() % 12));
    check(d);
    check(std::nextafter(d, 1e300));
    check(std::nextafter(d, -1e300));
    const double whole = static_cast<double>(rng() >> (rng() % 64));
    check(whole);
    check(whole + 0.5);
    check(std::nextafter(whole, 1e300));
  }
  for (int p = -330; p <= 308; ++p) {
    const double v = std::pow(10.0, p);
    check(v);
    check(std::nextafter(v, 0.0));
    check(std::nextafter(v, 1e308));
  }
  for (const double v : {0x1p53, 0x1p53 - 1, 0x1p53 + 2, 0x1p52 + 0.5, 0x1p-16, 0x1p-17, 1.5e-5,
                         0.00001, 0.000099999999999999991, 1e15 + 0.5, 9.999999999999998e15}) {
    check(v);
  }
  EXPECT_GT(checked, std::size_t{2000000});
  EXPECT_EQ(failures, 0u);
}

// Strings, values and keys alike: a plain start copied whole, then
// byte-by-byte escapes.
TEST(JsonWriter, StringsEscapeWhereverTheBytesAre) {
  const std::string long_plain(300, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain/\xc3\xa9\x7f", "\"plain/\xc3\xa9\x7f\""},
      {"end\"", "\"end\\\"\""},
      {"\\start", "\"\\\\start\""},
      {"mid\x01"
       "dle\x1f",
       "\"mid\\u0001dle\\u001f\""},
      {long_plain + "\n", "\"" + long_plain + "\\n\""},
      {long_plain, "\"" + long_plain + "\""},
  };
  for (const auto& [text, want] : cases) {
    json::Writer w;
    w.string(text);
    EXPECT_EQ(w.str(), want);
    json::Writer k;
    k.begin_object();
    k.key(text);
    k.null();
    k.key("b");
    k.null();
    k.end_object();
    EXPECT_EQ(k.str(), "{" + want + ":null,\"b\":null}");
  }
}

// A text of many megabytes keeps every byte across the writer's growth (and
// its moves into fresh room in large pages); reused room gives the same text.
TEST(JsonWriter, LargeTextsKeepTheirBytesAcrossGrowth) {
  std::string reference = "[";
  json::Writer grown;
  json::Writer reused;
  reused.string("an earlier text");
  reused.clear();
  grown.begin_array();
  reused.begin_array();
  for (int i = 0; i < 600000; ++i) {
    const std::string s = "item " + std::to_string(i);
    if (i != 0) reference += ",";
    reference += "\"" + s + "\"," + std::to_string(i) + ".5";
    for (json::Writer* w : {&grown, &reused}) {
      w->string(s);
      w->f64(i + 0.5);
    }
  }
  reference += "]";
  grown.end_array();
  reused.end_array();
  EXPECT_GT(reference.size(), std::size_t{8} << 20);
  EXPECT_EQ(grown.str(), reference);
  EXPECT_EQ(reused.str(), reference);
  EXPECT_EQ(grown.take(), reference);
}

}  // namespace
}  // namespace telemetry
