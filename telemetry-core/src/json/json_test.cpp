/*
 * Pins down the JSON engine through exact values, output texts and error messages with their
 * positions. Small record types come first, are tied to their keys by Schema specializations in
 * telemetry::json, and are then read and written by the tests. The same records are read from
 * text, from parsed trees and from buffered trees, because messages, member order and the handling
 * of repeated keys differ between those sources. The specializations have to stand before the
 * first test that uses them, since a template may not be specialized after it has been
 * instantiated. Failures become plain strings, so a table can list inputs beside their expected
 * messages.
 */
#include "telemetry/json/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/canonical_numbers.h"
#include "telemetry/json/container_index.h"
#include "telemetry/records/coaching_json.h"
#include "telemetry/records/lap_telemetry_json.h"
#include "util/parse.h"

namespace telemetry {
namespace {

// A small record with every presence class: the optional-member examples.
struct FinalFive {
  std::optional<double> median;
  std::optional<double> spread;
  std::uint64_t n = 0;
  std::optional<double> resolution;
  // Memberwise equality lets a test compare a whole record at once, so a value landing in the
  // wrong member fails too; two empty optionals compare equal.
  friend bool operator==(const FinalFive&, const FinalFive&) = default;
};

// A record that rejects unknown keys, with a defaulted member.
struct Strict {
  std::uint32_t lap = 0;
  bool thinned = false;
  std::optional<double> extra;
  friend bool operator==(const Strict&, const Strict&) = default;
};

// A record whose every member is defaulted.
struct AllDefault {
  std::optional<double> a;
  std::vector<double> b;
  friend bool operator==(const AllDefault&, const AllDefault&) = default;
};

// The enumerators stand in the order of the texts given to TELEMETRY_JSON_ENUM below ("light",
// then "dark"); changing one list without the other would pair a text with the wrong value.
enum class Shade : std::uint8_t { Light, Dark };

// A struct-shaped variant with one member, rejecting unknown keys.
struct ExistingLayouts {
  std::vector<double> layouts;
  friend bool operator==(const ExistingLayouts&, const ExistingLayouts&) = default;
};

// A member with an alias key.
struct Fix {
  double t = 0.0;
  std::optional<double> speed_mps;
  friend bool operator==(const Fix&, const Fix&) = default;
};

// A record that flattens another: its unknown keys belong to Inner.
struct Inner {
  std::optional<double> a;
  std::vector<std::string> keys;
  friend bool operator==(const Inner&, const Inner&) = default;
};
struct Outer {
  bool own = false;
  Inner inner;
  friend bool operator==(const Outer&, const Outer&) = default;
};

}  // namespace
}  // namespace telemetry

namespace telemetry::json {
// Schema is specialized in the namespace of its primary template, so the unnamed namespace is
// closed above and opened again below. The record types are still found by their short names,
// because telemetry::json is nested in telemetry.
template <>
struct Schema<FinalFive> {
  using R = FinalFive;
  static constexpr std::string_view name = "FinalFive";
  // The tuple order is the order of the positional form: "[1.5,null,3,null]" fills median, spread,
  // n and resolution. An optional member may be absent from an object, but its place in an array
  // may not be: "[1.5,null,3]" is refused for want of the fourth.
  static constexpr auto fields = std::make_tuple(
      field<&R::median>("median", kOptional), field<&R::spread>("spread", kOptional),
      field<&R::n>("n", kRequired), field<&R::resolution>("resolution", kOptional));
};
template <>
struct Schema<Strict> {
  using R = Strict;
  static constexpr std::string_view name = "Strict";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  // Messages quote the JSON key and not the C++ member, so a refusal lists `lapNumber` although
  // the member is `lap`. A defaulted last member may be left off an array, which is why "[4,true]"
  // is a complete Strict.
  static constexpr auto fields = std::make_tuple(field<&R::lap>("lapNumber", kRequired),
                                                 field<&R::thinned>("thinned", kRequired),
                                                 field<&R::extra>("extra", kDefaulted));
};
template <>
struct Schema<AllDefault> {
  using R = AllDefault;
  static constexpr std::string_view name = "AllDefault";
  static constexpr auto fields =
      std::make_tuple(field<&R::a>("a", kDefaulted), field<&R::b>("b", kDefaulted));
};
TELEMETRY_JSON_ENUM(Shade, "light", "dark");
template <>
struct Schema<ExistingLayouts> {
  // Takes the place of the usual "struct " before the name, giving "struct variant
  // CaptureTimingV1::ExistingLayouts" in messages.
  static constexpr std::string_view expecting_head = "struct variant ";
  static constexpr std::string_view name = "CaptureTimingV1::ExistingLayouts";
  static constexpr UnknownKeys unknown = UnknownKeys::Reject;
  static constexpr auto fields =
      std::make_tuple(field<&ExistingLayouts::layouts>("layouts", kRequired));
};
template <>
struct Schema<Fix> {
  static constexpr std::string_view name = "Fix";
  // Both keys lead to member index 1, so an object holding "speed" and "speed_mps" counts as
  // repeating one member.
  static constexpr auto fields =
      std::make_tuple(field<&Fix::t>("timestamp_ms", kRequired),
                      field<&Fix::speed_mps>("speed_mps", kOptional).alias("speed"));
};
template <>
struct Schema<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::make_tuple(field<&Inner::a>("a", kOptional), field<&Inner::keys>("keys", kDefaulted));
};
template <>
struct Schema<Outer> {
  static constexpr std::string_view name = "Outer";
  // Only the record's own members are listed; the keys of Inner are not repeated here but reached
  // through `flatten`. On writing, the own members come first and those of Inner follow in the
  // same object.
  static constexpr auto fields = std::make_tuple(field<&Outer::own>("own", kDefaulted));
  static constexpr auto flatten = &Outer::inner;
};
}  // namespace telemetry::json

namespace telemetry {
namespace {

// Reads `text` as a T and gives the complete error text, position included. Success gives "<ok>",
// which lets one table mix accepted and refused inputs.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_json_text<T>(text);
  if (r) return "<ok>";
  return r.error().to_string();
}

// One input and its full expected error text. Both are C strings, so an input with an embedded
// zero byte would be cut short there and needs another form.
struct MessageCase {
  const char* text;
  const char* message;
};

// Syntax messages of the reader, with the position of the fault.
TEST(JsonTextReader, SyntaxMessagesCarryTheirPosition) {
  // Columns count bytes from 1. In {"median":nul} the brace that breaks the word is byte 14, so
  // the message says 14; when the text ends early, the column is that of its last byte, as in the
  // 12 bytes of {"median":nu. A newline restarts the count. The key "x" is unknown to FinalFive,
  // so its value is only skipped: lone surrogates pass there, and "[1,]" gives "expected value"
  // where a typed list gives "trailing comma".
  const MessageCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"median\":nul}", "expected ident at line 1 column 14"},
      {"{\"median\":nu", "EOF while parsing a value at line 1 column 12"},
      {"{\"median\":NULL,\"n\":1}", "expected value at line 1 column 11"},
      {"{\"median\":nullx}", "expected `,` or `}` at line 1 column 15"},
      {"{\"n\":1 \"median\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"n\" 1}", "expected `:` at line 1 column 6"},
      {"{\"n\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"n\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1.5,null", "EOF while parsing a list at line 1 column 9"},
      {"[1.5 null]", "expected `,` or `]` at line 1 column 6"},
      {"[1.5,null,3,]", "trailing comma at line 1 column 13"},
      {"[1.5,null,3,null,7]", "trailing characters at line 1 column 18"},
      {"[1.5,null,3,null,]", "trailing comma at line 1 column 18"},
      {"{\"n\":1} x", "trailing characters at line 1 column 9"},
      {"{\"n\":01}", "invalid number at line 1 column 7"},
      {"{\"n\":-x}", "invalid number at line 1 column 7"},
      {"{\"median\":1.,\"n\":1}", "invalid number at line 1 column 13"},
      {"{\"median\":1e,\"n\":1}", "invalid number at line 1 column 13"},
      {"{\"median\":1e400,\"n\":1}", "number out of range at line 1 column 15"},
      {"{\"n\":1,\"x\":\"a\\qb\"}", "invalid escape at line 1 column 15"},
      {"{\"n\":1,\"x\":\"\\ud800x\\udc00\"}", "<ok>"},
      {"{\"n\":1,\"x\":\"\\u12", "EOF while parsing a string at line 1 column 16"},
      {"{\"n\":1,\"x\":[1,]}", "expected value at line 1 column 15"},
      {"{\"n\":1,\"x\":{\"a\":1,}}", "key must be a string at line 1 column 19"},
      {"{\"n\":1,\n\"x\":[1,\n2 3]}", "expected `,` or `]` at line 3 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<FinalFive>(c.text), c.message) << c.text;
  }
}

TEST(JsonTextReader, StringEscapesAndControlCharacters) {
  auto r = json::from_json_text<std::string>("\"a\\tb\\\"c\\u00e9\\ud83d\\ude00/\"");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "a\tb\"c\xc3\xa9\xf0\x9f\x98\x80/");
  // Byte 1 is the quote, byte 2 the letter and byte 3 the control character, which is the one
  // named when a string is read.
  EXPECT_EQ(error_of<std::string>("\"a\x01\""),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
  // One message serves both surrogate faults: a low half that comes first, and below a high half
  // followed by an ordinary escape. The column is that of the last hex digit read, 7 here and 13
  // after the second escape.
  EXPECT_EQ(error_of<std::string>("\"\\udc00\""),
            "lone leading surrogate in hex escape at line 1 column 7");
  EXPECT_EQ(error_of<std::string>("\"\\ud800\\u0041\""),
            "lone leading surrogate in hex escape at line 1 column 13");
  // A bad byte is reported at the string's closing quote, not where it stands: the byte is column
  // 2 and the message says 3.
  EXPECT_EQ(error_of<std::string>("\"\xff\""), "invalid unicode code point at line 1 column 3");
  EXPECT_EQ(error_of<std::string>("\"abc"), "EOF while parsing a string at line 1 column 4");
}

// Fractions of 16 to 19 digits whose digits exceed 2^53 are read without
// the general conversion: each must give the very double it does, ties to
// even included.
TEST(JsonTextReader, LongFractionsReadAsTheNearestDouble) {
  // The halfway cases lie between 2^50 and 2^51, where neighbouring doubles are 0.25 apart.
  // 1801439850948198.125 lies between .0, whose significand is even, and .25, whose significand is
  // odd, so it goes down; .375 goes up to .5. Always rounding half up, or always down, would fail
  // one of the two.
  std::vector<std::string> texts = {
      "0.010004283755437815", "-0.010004283755437815", "0.49999999999999994", "90.12345678901234",
      "9007199254740993.0", "900719925474099.3", "0.9007199254740993", "18446744073709551.61",
      "1.8446744073709551615", "0.000000000000000001e0",
      // Halfway between two doubles (ulp 0.25 there): to even, both ways.
      "1801439850948198.125", "1801439850948198.375", "1801439850948198.625",
      "1801439850948198.875", "-1801439850948198.125",
      // Just beside a halfway point.
      "1801439850948198.124", "1801439850948198.126",
      // The largest and smallest exponents taken, and one either side.
      "9.007199254740993e-17", "9.007199254740993e-18", "9007199254740993e-18",
      "9007199254740993e-19", "9007199254740993e-1", "9007199254740993e0"};
  // A fixed seed makes every run try the same texts, so a failure can be repeated. It must not be
  // zero, since shifts and exclusive-ors would keep a zero state at zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 20'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The sum runs from 2^53 to just under 10^19, so it has 16 to 19 digits and still fits in 64
    // unsigned bits.
    std::string text = std::to_string((std::uint64_t{1} << 53) + x % 9'990'000'000'000'000'000ULL);
    // The position runs from 1 to size - 1, so the point has at least one digit on either side; at
    // position 0 or at the end the text would not be a JSON number.
    text.insert(1 + (x >> 40) % (text.size() - 1), 1, '.');
    texts.push_back(std::move(text));
  }
  for (const std::string& t : texts) {
    const auto read = json::from_json_text<double>(t);
    const auto expected = parse_double(t);
    ASSERT_TRUE(read && expected) << t;
    // The bits are compared rather than the values, because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(*expected)) << t;
  }
}

// The quick read of a number in place (take_f64, used by the stored-payload
// readers) must give what the general read gives, bit for bit, and stop
// where it stops, or decline and leave the reader where it was: every split
// of up to 19 digits around the point, followed by another byte or by the
// end of the text, and the forms it leaves to the general read.
TEST(JsonTextReader, NumbersTakenInPlaceMatchTheGeneralRead) {
  // The reference: the value and the offset where the ordinary read stops, or nothing when it
  // refuses the text. The text need not end there, as bytes after the number are left for the next
  // read.
  const auto general =
      [](const std::string& text) -> std::optional<std::pair<double, std::size_t>> {
    json::TextSource src(text);
    auto n = src.number(json::kExpectF64);
    if (!n) return std::nullopt;
    return std::pair{n->as_f64(), src.offset()};
  };
  const auto check = [&](const std::string& text) {
    json::TextSource src(text);
    // A starting value that few of the texts read as, so a take_f64 that claimed success without
    // storing a number would show up in the comparison below.
    double v = -1.0;
    const auto want = general(text);
    // take_f64 has to succeed exactly where the general read does. ASSERT returns from this lambda
    // only, so a failing text does not stop the ones after it.
    ASSERT_EQ(src.take_f64(v), want.has_value()) << text;
    if (!want) {
      // After a refusal the reader must stand at the start of the number, so that the caller can
      // run the general read on the same bytes.
      EXPECT_EQ(src.offset(), 0u) << text;
      return;
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(want->first)) << text;
    EXPECT_EQ(src.offset(), want->second) << text;
    // And both the nearest double to the text read.
    const auto nearest = parse_double(text.substr(0, want->second));
    // Only the bytes the reader consumed are given to parse_double: for "2.5e+2," that is "2.5e+2"
    // without the comma. This third opinion catches a mistake that both reads might share.
    ASSERT_TRUE(nearest) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(*nearest)) << text;
  };
  std::vector<std::string> texts = {
      "0", "-0", "0.0", "-0.0", "7", "-7", "01", "-", "-x", "1.", "1.x", ".5", "1e5", "1.5E-3",
      "2.5e+2,", "0.5.5", "9007199254740992", "9007199254740993", "-9007199254740993",
      "18446744073709551615", "18446744073709551616", "0.1234567890123456789",
      "1234567890123456789.0", "0.010000428976122312,", "80.00999983333416}", "1.5 ",
      "123456789012345678901234567890",
      // Exponents at the ends of the exact powers of ten, and past them.
      "1e-20", "3e20", "7e-22", "7e22", "7e-23", "7e23"};
  std::uint64_t x = 0x243F6A8885A308D3ULL;
  // For each length the point goes in every place: 0 puts "0." in front, and a place equal to the
  // length leaves a whole number. That is 230 layouts, each with four endings, so 920 texts.
  for (std::size_t digits = 1; digits <= 20; ++digits) {
    for (std::size_t point = 0; point <= digits; ++point) {
      for (const char* after : {"", ",", "]x", "}0123456789"}) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::string d = std::to_string(x);
        // A random number may have fewer digits than wanted, so nines are put in front to make up
        // the length; the resize after it cuts longer ones. Either way `d` ends with exactly
        // `digits` digits.
        d = std::string(digits > d.size() ? digits - d.size() : 0, '9') + d;
        d.resize(digits);
        if (point > 1 && d[0] == '0') d[0] = '4';
        if (point == 0) {
          d = "0." + d;
        } else if (point < digits) {
          d.insert(point, 1, '.');
        }
        if (x & 1) d = "-" + d;
        texts.push_back(d + after);
      }
    }
  }
  for (const std::string& t : texts) check(t);
}

// Texts taken as owned strings keep their contents while the reader goes
// on: an unescaped one is handed over, and the next escaped text is built
// in room of its own.
TEST(JsonTextReader, OwnedTextsStayAsTheReaderGoesOn) {
  const std::string long_run(100, 'x');
  const std::string text =
      "[\"a\\\"b\",\"plain\",\"" + long_run + "\\n" + long_run + "\",\"\\u00e9\",\"\\t\"]";
  json::TextSource src(text);
  ASSERT_TRUE(src.open_seq(json::kExpectSequence));
  std::vector<std::string> read;
  for (;;) {
    // Two answers are folded into `more`: the outer one tells whether reading failed, and the
    // inner one whether another element follows. Testing only the outer one would never leave the
    // loop at the closing bracket.
    auto more = src.next_element();
    ASSERT_TRUE(more);
    if (!*more) break;
    auto s = src.owned_string();
    ASSERT_TRUE(s) << s.error().to_string();
    read.push_back(std::move(*s));
  }
  // Compared only after the whole list has been read: a string still sharing room with the reader
  // would by now have been overwritten by a later one.
  EXPECT_EQ(read, (std::vector<std::string>{"a\"b", "plain", long_run + "\n" + long_run, "\xc3\xa9",
                                            "\t"}));
  json::TextSource number("5");
  EXPECT_EQ(number.owned_string().error().to_string(),
            "invalid type: integer `5`, expected a string at line 1 column 1");
}

// The record-level messages of the object and positional forms.
// Strings and digits are passed over several bytes at a time: the stop
// (a quote, a backslash, a control character, the first non-digit) is found
// at every distance from the start, both when skipping and when reading.
TEST(JsonTextReader, RunsEndAtTheirFirstStopAtAnyLength) {
  // Lengths 0 to 39 place the stop at every offset of an 8, 16 or 32 byte block and past the end
  // of the first one, so an error in handling the tail of a block cannot hide behind one lucky
  // length.
  for (std::size_t k = 0; k < 40; ++k) {
    const std::string run(k, 'a');
    // Skipping names the last byte it passed, not the control character itself. With k = 3 the
    // text is a bracket, a quote and three letters, so the control character is byte 6 and the
    // message says 5. Reading the string, further down, names the character's own column.
    const std::string col = std::to_string(k + 2);
    // Gives the number of elements or the error as text, so both outcomes compare as strings. The
    // elements are passed over as raw text and not decoded.
    const auto skipped = [](const std::string& text) {
      const auto r = json::read_raw_elements(text);
      return r ? std::to_string(r->size()) : r.error().to_string();
    };
    EXPECT_EQ(
        skipped("[\"" + run + "\x01" + "aaaaaaaaa\"]"),
        "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col)
        << k;
    // The second string holds an escaped quote and an escaped backslash. Taking that quote for the
    // end of the string, or losing step after the doubled backslash, would change the count of 2
    // or give an error.
    EXPECT_EQ(skipped("[\"" + run + "\",\"" + run + "\\\"\xc3\xa9\\\\" + run + "\"]"), "2") << k;
    // The column is that of the letter after the backslash: bracket, quote, k letters and the
    // backslash make k + 3 bytes, and the letter is the next.
    EXPECT_EQ(skipped("[\"" + run + "\\x\"]"),
              "invalid escape at line 1 column " + std::to_string(k + 4))
        << k;
    // Read, not skipped: every one-letter escape decoded after a run of any
    // length, and a bad UTF-8 byte caught just before the run's stop.
    const auto read = json::from_json_text<std::string>(
        "\"" + run + "\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041" + run + "\xc3\xa9\"");
    ASSERT_TRUE(read) << k << read.error().to_string();
    EXPECT_EQ(*read, run + "\"\\/\b\f\n\r\tA" + run + "\xc3\xa9") << k;
    // The bad byte is column k + 2, but the message again names the closing quote, k + 5, because
    // a backslash and a letter lie between them.
    EXPECT_EQ(error_of<std::string>("\"" + run + "\xff\\n\""),
              "invalid unicode code point at line 1 column " + std::to_string(k + 5))
        << k;
    // After a first escape the runs are copied a block at a time while the
    // text goes on: each stop, and a bad byte just before it, at any distance.
    using Strings = std::vector<std::string>;
    // A second, long string follows the one under test, so its stops lie far from the end of the
    // text. The single strings further down put the same stops in the last few bytes.
    const std::string more = ",\"" + std::string(40, 'z') + "\"]";
    const auto strings = json::from_json_text<Strings>("[\"\\n" + run + "\xc3\xa9\\t" + run +
                                                       "\\u0041" + run + "\"" + more);
    ASSERT_TRUE(strings) << k << strings.error().to_string();
    EXPECT_EQ(strings->front(), "\n" + run + "\xc3\xa9\t" + run + "A" + run) << k;
    EXPECT_EQ(error_of<Strings>("[\"\\n" + run + "\xff\"" + more),
              "invalid unicode code point at line 1 column " + std::to_string(k + 6))
        << k;
    EXPECT_EQ(error_of<Strings>("[\"\\n" + run + "\x1f\"" + more),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(k + 5))
        << k;
    EXPECT_EQ(error_of<Strings>("[\"\\n" + run + "\\q\"" + more),
              "invalid escape at line 1 column " + std::to_string(k + 6))
        << k;
    // A lone continuation byte, the least byte with its top bit set, in the
    // last bytes of the text, which are passed one at a time.
    EXPECT_EQ(error_of<std::string>("\"" + run + "\x80" + "b\""),
              "invalid unicode code point at line 1 column " + std::to_string(k + 4))
        << k;
    EXPECT_EQ(error_of<std::string>("\"" + run + "\\q\""),
              "invalid escape at line 1 column " + std::to_string(k + 3))
        << k;
    const std::string digits(k, '7');
    EXPECT_EQ(skipped("[1" + digits + "x2222222222]"),
              "expected `,` or `]` at line 1 column " + std::to_string(k + 3))
        << k;
    // A skipped number is checked for its form alone. For k = 3 the first element is 1.0777e7775,
    // far beyond any double, yet it passes; the typed read of 1e400 is refused as out of range.
    EXPECT_EQ(skipped("[1.0" + digits + "e" + digits + "5,0]"), "2") << k;
    // The whole part is held to 16 digits while the fraction grows to 40, so the digits soon
    // exceed what 64 bits can hold and the value must still be the nearest double.
    const auto number = json::from_json_text<double>("1" + digits.substr(0, 15) + ".5" + digits);
    ASSERT_TRUE(number) << k;
    EXPECT_EQ(*number, *parse_double("1" + digits.substr(0, 15) + ".5" + digits)) << k;
    EXPECT_EQ(json::from_json_text<double>("1" + digits + "x").error().to_string(),
              "trailing characters at line 1 column " + std::to_string(k + 2))
        << k;
  }
}

TEST(JsonRecordReader, ObjectAndPositionalForms) {
  // A scalar of the wrong type is consumed before it is reported, so the column is its last byte:
  // 9 for the null in {"n":null}. A list or object is reported before it is entered, which leaves
  // the column on the byte before it, 5 for {"n":[1]}. A repeated key is reported at its own
  // closing quote. The right kind of number out of range is an "invalid value", another kind an
  // "invalid type".
  const MessageCase cases[] = {
      {"{}", "missing field `n` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct FinalFive with 4 elements at line 1 column 2"},
      {"[1.5,null,3]",
       "invalid length 3, expected struct FinalFive with 4 elements at line 1 column 12"},
      {"{\"median\":null,\"median\":1,\"n\":1}", "duplicate field `median` at line 1 column 23"},
      {"{\"n\":null}", "invalid type: null, expected usize at line 1 column 9"},
      {"{\"n\":-1}", "invalid value: integer `-1`, expected usize at line 1 column 7"},
      {"{\"n\":2.0}", "invalid type: floating point `2.0`, expected usize at line 1 column 8"},
      {"{\"n\":\"3\"}", "invalid type: string \"3\", expected usize at line 1 column 8"},
      {"{\"n\":1,\"median\":\"x\\ty\"}",
       "invalid type: string \"x\\ty\", expected f64 at line 1 column 22"},
      {"{\"n\":[1]}", "invalid type: sequence, expected usize at line 1 column 5"},
      {"\"x\"", "invalid type: string \"x\", expected struct FinalFive at line 1 column 3"},
      {"7", "invalid type: integer `7`, expected struct FinalFive at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected struct FinalFive at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<FinalFive>(c.text), c.message) << c.text;
  }
  auto r = json::from_json_text<FinalFive>("[1.5,null,3,null]");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (FinalFive{1.5, std::nullopt, 3, std::nullopt}));
  // Whitespace is allowed around every token, and the unknown key "other" is skipped with all that
  // is nested in its value.
  auto o = json::from_json_text<FinalFive>(
      " {\"median\" :\t\r\n null , \"n\":7, \"other\":[{\"deep\":[1,{}]}]} ");
  ASSERT_TRUE(o) << o.error().to_string();
  EXPECT_EQ(*o, (FinalFive{std::nullopt, std::nullopt, 7, std::nullopt}));
}

TEST(JsonRecordReader, RejectingAndDefaultedRecords) {
  // The required `thinned` is absent as well, but missing members are looked for only once the
  // object has ended, so the unknown key is reported first.
  EXPECT_EQ(error_of<Strict>("{\"lapNumber\":1,\"lap_number\":2}"),
            "unknown field `lap_number`, expected one of `lapNumber`, `thinned`, `extra` at line 1 "
            "column 27");
  EXPECT_EQ(error_of<Strict>("[1]"),
            "invalid length 1, expected struct Strict with 3 elements at line 1 column 3");
  auto s = json::from_json_text<Strict>("[4,true]");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Strict{4, true, std::nullopt}));
  auto d = json::from_json_text<AllDefault>("[]");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, AllDefault{});
  ASSERT_TRUE(json::from_json_text<AllDefault>("{}"));
  // Two members are all there is to fill, so a third element is refused at its first byte, column
  // 10, and not counted as a wrong length.
  EXPECT_EQ(error_of<AllDefault>("[null,[],1]"), "trailing characters at line 1 column 10");
}

// The length in these messages is the index, from 0, of the first required place left empty, not
// the number of elements given. CoachingInsight below gets eight elements, may default places 8
// and 9, and so reports 10.
TEST(JsonRecordReader, RecordsOfTheRequestSubsystem) {
  EXPECT_EQ(error_of<RoleAssignment>("[\"rpm\"]"),
            "invalid length 1, expected struct RoleAssignment with 3 elements at line 1 column 7");
  EXPECT_EQ(error_of<RoleAssignment>("[\"rpm\",\"RPM\",null,4]"),
            "trailing characters at line 1 column 19");
  EXPECT_EQ(error_of<RoleAssignment>("{\"target\":\"a\",\"target\":\"b\"}"),
            "duplicate field `target` at line 1 column 22");
  auto ra = json::from_json_text<RoleAssignment>("[\"rpm\",\"RPM\"]");
  ASSERT_TRUE(ra);
  EXPECT_EQ(*ra, (RoleAssignment{"rpm", "RPM", std::nullopt}));
  // Positions 8 and 9 are defaulted, position 10 is not.
  EXPECT_EQ(
      error_of<CoachingInsight>("[\"i\",\"Balance\",\"Neutral\",\"t\",\"d\",null,null,null]"),
      "invalid length 10, expected struct CoachingInsight with 21 elements at line 1 column 48");
}

// The kind follows from how a number is written, not from its value: 1e2 equals 100 but is a
// float, so an integer target calls it a wrong type, while 300 is an integer that does not fit.
// 2^63 still fits the unsigned kind and is a wrong value for i64; 2^64 fits no integer kind and
// becomes a float. Messages show the writer's text of the number, so 1e2 appears as 100.0.
TEST(JsonRecordReader, NumberKinds) {
  EXPECT_EQ(error_of<std::uint8_t>("300"),
            "invalid value: integer `300`, expected u8 at line 1 column 3");
  EXPECT_EQ(error_of<std::uint8_t>("1e2"),
            "invalid type: floating point `100.0`, expected u8 at line 1 column 3");
  EXPECT_EQ(error_of<std::uint32_t>("2.0"),
            "invalid type: floating point `2.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(error_of<std::uint16_t>("70000"),
            "invalid value: integer `70000`, expected u16 at line 1 column 5");
  EXPECT_EQ(error_of<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(error_of<std::int64_t>("-0"),
            "invalid type: floating point `-0.0`, expected i64 at line 1 column 2");
  EXPECT_EQ(error_of<std::int64_t>("1e16"),
            "invalid type: floating point `1e+16`, expected i64 at line 1 column 4");
  EXPECT_EQ(*json::from_json_text<std::int64_t>("-9223372036854775808"),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*json::from_json_text<std::uint64_t>("18446744073709551615"),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(
      error_of<std::uint64_t>("18446744073709551616"),
      "invalid type: floating point `1.8446744073709552e+19`, expected usize at line 1 column 20");
  // A double accepts each kind of number, so a whole number needs no point. Precision beyond a
  // double is rounded away without an error.
  EXPECT_EQ(*json::from_json_text<double>("7"), 7.0);
  EXPECT_EQ(*json::from_json_text<double>("-12345678901234567890"), -12345678901234567890.0);
  EXPECT_EQ(*json::from_json_text<double>("0.1"), 0.1);
  EXPECT_EQ(*json::from_json_text<double>("1.7976931348623157e308"), 1.7976931348623157e308);
  EXPECT_EQ(*json::from_json_text<double>("2.2250738585072014e-308"), 2.2250738585072014e-308);
  EXPECT_EQ(*json::from_json_text<double>("0.30000000000000004"), 0.30000000000000004);
  EXPECT_EQ(*json::from_json_text<double>("123456789012345678901234567890e-10"),
            12345678901234567890.123456789);
  // Too small a number is read as zero, whereas too large a one (1e400) is refused.
  EXPECT_EQ(*json::from_json_text<double>("1e-400"), 0.0);
}

TEST(JsonEnumReader, StringAndOneMemberObjectForms) {
  using json::from_json_text;
  EXPECT_EQ(*from_json_text<Shade>("\"dark\""), Shade::Dark);
  EXPECT_EQ(*from_json_text<Shade>(" { \"dark\" : null } "), Shade::Dark);
  EXPECT_EQ(*from_json_text<Shade>("\"\\u0064ark\""), Shade::Dark);
  // The object form must hold exactly one member whose value is null. Reading from text gives only
  // "expected value" for the wrong shapes; a parsed tree describes them more closely, as the
  // `shade` cases further down show.
  const MessageCase cases[] = {
      {"\"Dark\"", "unknown variant `Dark`, expected `light` or `dark` at line 1 column 6"},
      {"{\"dark\":1}", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {"{\"dark\":null,\"light\":null}", "expected value at line 1 column 12"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {"{\"dark\"", "EOF while parsing an object at line 1 column 7"},
      {"{\"dark\":null", "EOF while parsing an object at line 1 column 12"},
      {"1", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"[\"dark\"]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Shade>(c.text), c.message) << c.text;
  // The bare enum refuses null, but the optional around it takes null as its empty value.
  EXPECT_EQ(*from_json_text<std::optional<Shade>>("null"), std::nullopt);
}

TEST(JsonMessages, NameListsAndDescriptions) {
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(json::name_list(one), "`a`");
  EXPECT_EQ(json::name_list(two), "`a` or `b`");
  EXPECT_EQ(json::name_list(three), "one of `a`, `b`, `c`");
  // An empty list of names has its own wording, as there is nothing to follow "expected".
  EXPECT_EQ(json::unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(json::unknown_field("x", {}).message, "unknown field `x`, there are no fields");
  EXPECT_EQ(json::Unexpected::str("q\"\\\t\r\n\x01\x7f").describe(),
            "string \"q\\\"\\\\\\t\\r\\n\\u{1}\\u{7f}\"");
  // The length is given explicitly: built from the literal alone, the view would stop at the zero
  // byte and be empty.
  EXPECT_EQ(json::Unexpected::str(std::string_view("\0", 1)).describe(), "string \"\\0\"");
  EXPECT_EQ(json::struct_length_text("Timestamp", 1), "struct Timestamp with 1 element");
}

// 127 open brackets are read; the 128th is refused. A skipped value may
// nest without limit and is walked without recursion.
TEST(JsonTextReader, NestingBudget) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::from_json_text<json::Value>(nested(127)));
  EXPECT_EQ(error_of<json::Value>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // The same nesting that a typed read refuses at 128 is accepted here a million deep, since
  // "skip" is no member of FinalFive. A walk that called itself for each level would risk running
  // out of stack.
  const std::string deep = "{\"n\":1,\"skip\":" + nested(1000000) + "}";
  auto r = json::from_json_text<FinalFive>(deep);
  ASSERT_TRUE(r) << r.error().to_string();
  // The text before the brackets is 14 bytes, so the last of the million brackets is column
  // 1000014, where the text ends.
  const std::string open_only = "{\"n\":1,\"skip\":" + std::string(1000000, '[');
  EXPECT_EQ(error_of<FinalFive>(open_only), "EOF while parsing a list at line 1 column 1000014");
}

TEST(JsonValueTree, ParsedValuesSortKeysAndKeepTheLastRepeat) {
  // Keys sort by their bytes: capitals come before small letters, and "a" before "a_x", of which
  // it is a prefix. The second "b" replaces the value of the first.
  auto v = json::parse("{\"b\":1,\"A\":2,\"a_x\":3,\"a\":4,\"b\":5}");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_json_text(*v), "{\"A\":2,\"a\":4,\"a_x\":3,\"b\":5}");
  // With `true` the tree keeps the members as written, in order and with repeats. Readers that
  // must notice a duplicate depend on this form.
  auto buffered = json::parse("{\"b\":1,\"a\":2,\"b\":3}", true);
  ASSERT_TRUE(buffered);
  EXPECT_EQ(json::to_json_text(*buffered), "{\"b\":1,\"a\":2,\"b\":3}");
}

TEST(JsonValueReader, RecordsFromParsedAndBufferedValues) {
  // Runs one text through both tree forms. No error from the tree has a position, as the values no
  // longer know where they stood in the text.
  auto read = [](std::string_view text, bool buffered) -> std::string {
    auto v = json::parse(text, buffered);
    if (!v) return "parse: " + v.error().to_string();
    auto r = buffered ? json::from_buffered<FinalFive>(*v) : json::from_value<FinalFive>(*v);
    return r ? "<ok>" : r.error().to_string();
  };
  EXPECT_EQ(read("[1,2,3,4,5]", false), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read("[1,2,3,4,5]", true), "invalid length 5, expected 4 elements in sequence");
  // The parsed tree has already merged the two members, so nothing is left to object to; the
  // buffered tree on the next line still holds both.
  EXPECT_EQ(read("{\"n\":1,\"n\":2}", false), "<ok>");
  EXPECT_EQ(read("{\"n\":1,\"n\":2}", true), "duplicate field `n`");
  // Members are visited in key order: "median" sorts before "n".
  EXPECT_EQ(read("{\"n\":true,\"median\":\"x\"}", false),
            "invalid type: string \"x\", expected f64");
  // The buffered tree is visited as written, so "n" is met first and its fault is the one
  // reported.
  EXPECT_EQ(read("{\"n\":true,\"median\":\"x\"}", true),
            "invalid type: boolean `true`, expected usize");
  EXPECT_EQ(read("[1,null,3]", false),
            "invalid length 3, expected struct FinalFive with 4 elements");
  EXPECT_EQ(read("{}", false), "missing field `n`");
  EXPECT_EQ(read("\"s\"", false), "invalid type: string \"s\", expected struct FinalFive");

  auto shade = [](std::string_view text) -> std::string {
    auto v = json::parse(text);
    auto r = json::from_value<Shade>(*v);
    return r ? std::string(json::enum_text(*r)) : r.error().to_string();
  };
  EXPECT_EQ(shade("\"dark\""), "dark");
  EXPECT_EQ(shade("{\"dark\":null}"), "dark");
  EXPECT_EQ(shade("{\"dark\":0}"), "invalid type: integer `0`, expected unit");
  EXPECT_EQ(shade("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(shade("{\"dark\":null,\"light\":null}"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(shade("5"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(shade("\"x\""), "unknown variant `x`, expected `light` or `dark`");
}

TEST(JsonValueReader, PairsFromEachSource) {
  using Pair = std::array<double, 2>;
  EXPECT_EQ(*json::from_json_text<Pair>("[1,2]"), (Pair{1.0, 2.0}));
  EXPECT_EQ(error_of<Pair>("[1]"),
            "invalid length 1, expected an array of length 2 at line 1 column 3");
  EXPECT_EQ(error_of<Pair>("[1,2,3]"), "trailing characters at line 1 column 6");
  EXPECT_EQ(error_of<Pair>("[1,2,]"), "trailing comma at line 1 column 6");
  EXPECT_EQ(error_of<Pair>("{}"),
            "invalid type: map, expected an array of length 2 at line 1 column 0");
  auto v = json::parse("[1,2,3]");
  // A tree knows how many elements it holds, so the message gives the true count of 3; the text
  // reader stops at the first element too many and speaks of trailing characters.
  EXPECT_EQ(json::from_value<Pair>(*v).error().message,
            "invalid length 3, expected fewer elements in array");
  auto s = json::parse("[1,\"2\"]");
  EXPECT_EQ(json::from_value<Pair>(*s).error().message, "invalid type: string \"2\", expected f64");
}

TEST(JsonMaps, TextAndNumberKeys) {
  auto m = json::from_json_text<std::map<std::string, double>>("{\"b\":1,\"a\":2,\"b\":3}");
  ASSERT_TRUE(m);
  // The last value given for a repeated key wins. Whole doubles are written with ".0", so they
  // read back as floats and not as integers.
  EXPECT_EQ(json::to_json_text(*m), "{\"a\":2.0,\"b\":3.0}");
  // The extra parentheses around the call are needed: the comma in the template arguments would
  // otherwise split it into two macro arguments.
  EXPECT_EQ((error_of<std::map<std::string, double>>("[]")),
            "invalid type: sequence, expected a map at line 1 column 0");
  auto n = json::from_json_text<std::map<std::uint32_t, bool>>("{\"7\":true,\"12\":false}");
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(n->at(12), false);
  EXPECT_EQ((error_of<std::map<std::uint32_t, bool>>("{\"x\":true}")),
            "invalid value: expected key to be a number in quotes at line 1 column 3");
  // The digit is taken as the key and the closing quote is expected right after it, so the fault
  // is at the "x", column 4.
  EXPECT_EQ((error_of<std::map<std::uint32_t, bool>>("{\"7x\":true}")),
            "expected `\"` at line 1 column 4");
}

TEST(JsonRecordReader, StructVariantsNameThemselves) {
  EXPECT_EQ(error_of<ExistingLayouts>("[]"),
            "invalid length 0, expected struct variant CaptureTimingV1::ExistingLayouts with 1 "
            "element at line 1 "
            "column 2");
  EXPECT_EQ(error_of<ExistingLayouts>("\"x\""),
            "invalid type: string \"x\", expected struct variant CaptureTimingV1::ExistingLayouts "
            "at line 1 column 3");
  EXPECT_EQ(error_of<ExistingLayouts>("{\"layouts\":[],\"gate\":1}"),
            "unknown field `gate`, expected `layouts` at line 1 column 20");
}

TEST(JsonRecordReader, AliasesNameTheSameMember) {
  EXPECT_EQ(json::from_json_text<Fix>("{\"timestamp_ms\":1,\"speed\":2}")->speed_mps, 2.0);
  EXPECT_EQ(error_of<Fix>("{\"speed\":1,\"speed_mps\":2}"),
            "duplicate field `speed_mps` at line 1 column 22");
  // The tree keeps both members because their keys differ; only the record's schema knows that
  // they name the same one, so the clash is found on reading the record.
  auto both = json::parse("{\"timestamp_ms\":1,\"speed\":1,\"speed_mps\":2}");
  EXPECT_EQ(json::from_value<Fix>(*both).error().message, "duplicate field `speed_mps`");
  // A key is matched by its exact bytes, and an alias gives the index of the member it stands for.
  EXPECT_EQ(json::field_index<Fix>("speed"), 1u);
  EXPECT_EQ(json::field_index<Fix>("Speed"), std::nullopt);
}

// Outer has to hold back keys it does not know until its object has ended, and only then read
// Inner from them. Held values are kept in full, so they count against the nesting budget: the
// object is level 1, and the 127th bracket, at column 5 + 127 = 132, would be level 128.
TEST(JsonRecordReader, FlattenedRecordsBufferTheOtherKeys) {
  auto r = json::from_json_text<Outer>("{\"a\":1.5,\"own\":true,\"x\":[1,{\"y\":null}]}");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (Outer{true, Inner{1.5, {}}}));
  EXPECT_EQ(json::to_json_text(*r), "{\"own\":true,\"a\":1.5,\"keys\":[]}");
  // There is no positional form for a record that flattens another, since an array has no keys to
  // divide between the two.
  EXPECT_EQ(error_of<Outer>("[]"),
            "invalid type: sequence, expected struct Outer at line 1 column 0");
  EXPECT_EQ(error_of<Outer>("{\"a\":\"s\"}"),
            "invalid type: string \"s\", expected f64 at line 1 column 9");
  // The repeat is noticed when Inner is read, so the column is that of the closing brace, 13, and
  // not of the second key, as it would be in an ordinary record.
  EXPECT_EQ(error_of<Outer>("{\"a\":1,\"a\":2}"), "duplicate field `a` at line 1 column 13");
  // Buffered values count against the nesting budget.
  EXPECT_EQ(error_of<Outer>("{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}"),
            "recursion limit exceeded at line 1 column 132");
}

TEST(JsonRawText, KeptExactlyAndWrittenAsIs) {
  auto r = json::from_json_text<json::RawJson>(" [1, {\"a\":2}] ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "[1, {\"a\":2}]");
  EXPECT_EQ(error_of<json::RawJson>("[1,]"), "expected value at line 1 column 4");
  // Raw text is copied without inspection, but it counts as an element, so the writer still puts
  // the comma between the two.
  json::Writer w;
  w.begin_array();
  w.raw(r->text);
  w.raw("null");
  w.end_array();
  EXPECT_EQ(w.str(), "[[1, {\"a\":2}],null]");
  // A tree has no source text to keep, so the raw text is written anew, with sorted keys. The kind
  // of each number survives: 1.0 keeps its point and -2 stays an integer.
  auto tree = json::parse("{\"b\":[1.0,-2],\"a\":\"x\"}");
  EXPECT_EQ(json::from_value<json::RawJson>(*tree)->text, "{\"a\":\"x\",\"b\":[1.0,-2]}");
}

// A hand-written reader on the same pull reader: an object whose "x" member
// is summed and every other member skipped, with the reader's own messages.
json::Result<double> sum_of_x(std::string_view text) {
  // The calls have a fixed order: open the map, then for each key either read or skip its value,
  // then close the object, and last check that nothing follows. A key whose value was neither read
  // nor skipped would leave the reader standing in front of a colon.
  json::TextSource src(text);
  if (auto s = src.open_map(json::kExpectMap); !s) return json::fail(std::move(s.error()));
  double sum = 0;
  for (;;) {
    auto key = src.next_key();
    if (!key) return json::fail(src.container_error(json::Form::Object, std::move(key.error())));
    // An empty key means that no members are left, which is not an error; a failed read was
    // handled just above.
    if (!*key) break;
    if (**key == "x") {
      if (auto s = src.member_value(); !s) return json::fail(std::move(s.error()));
      auto v = src.number(json::kExpectF64);
      if (!v) return json::fail(std::move(v.error()));
      // Repeated keys are not refused here, so each "x" adds to the sum: 1 and 2.5 give 3.5.
      sum += v->as_f64();
    } else if (auto s = src.skip_member_value(); !s) {
      return json::fail(std::move(s.error()));
    }
  }
  if (auto s = src.close(json::Form::Object); !s) return json::fail(std::move(s.error()));
  // Without this check the second brace in {"x":1}{ would go unnoticed.
  if (auto s = src.end(); !s) return json::fail(std::move(s.error()));
  return sum;
}

TEST(JsonTextReader, HandWrittenReadersUseTheSameOperations) {
  EXPECT_EQ(*sum_of_x("{\"x\":1,\"y\":[{}],\"x\":2.5}"), 3.5);
  EXPECT_EQ(sum_of_x("{\"x\":true}").error().to_string(),
            "invalid type: boolean `true`, expected f64 at line 1 column 9");
  EXPECT_EQ(sum_of_x("[]").error().to_string(),
            "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(sum_of_x("{\"x\":1}{").error().to_string(), "trailing characters at line 1 column 8");
  // A default value turns into an object at its first set. Setting "b" again replaces its value
  // instead of adding a second member, and the members are written in sorted order.
  json::Value tree;
  tree.set("b", json::Value(1));
  tree.set("A", json::Value(2.0));
  tree.set("a_x", json::Value("s"));
  tree.set("a", json::Value(nullptr));
  tree.set("b", json::Value(true));
  EXPECT_EQ(json::to_json_text(tree), "{\"A\":2.0,\"a\":null,\"a_x\":\"s\",\"b\":true}");
}

// The writer's table, byte for byte.
TEST(JsonWriter, FloatAndStringForms) {
  // The pairs 1e15 and 1e16, and 1e-5 and 1e-6, stand on either side of the switch between plain
  // and exponent notation. JSON has no form for NaN or the infinities, so they are written as
  // null.
  const std::pair<double, const char*> floats[] = {
      {3.0, "3.0"},
      {12.5, "12.5"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e-5, "0.00001"},
      {0.0001, "0.0001"},
      {1e-6, "1e-6"},
      {1.2345e-7, "1.2345e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : floats) {
    json::Writer w;
    w.f64(v);
    EXPECT_EQ(w.str(), text) << text;
  }
  json::Writer w;
  w.begin_array();
  w.string("\t\"\x01\x1f\x7f/\xc3\xa9\\\b\f\n\r");
  w.uint(18446744073709551615u);
  w.sint(-5);
  w.boolean(true);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  EXPECT_EQ(w.str(),
            "[\"\\t\\\"\\u0001\\u001f\x7f/"
            "\xc3\xa9\\\\\\b\\f\\n\\r\",18446744073709551615,-5,true,null,{},[]]");
}

// Reserved room keeps the text written so far and is written into without
// moving, small and large (a large room is made fresh in large pages).
TEST(JsonWriter, ReservedRoomKeepsTheTextAndHoldsWhatFollows) {
  for (const std::size_t bytes : {std::size_t{1000}, std::size_t{5} << 20}) {
    json::Writer w;
    w.begin_array();
    w.string("head");
    w.reserve(bytes);
    // The loop below counts the head already written against `bytes`, so the figure is treated as
    // a total length and not as room beyond the text.
    ASSERT_GE(w.room(), bytes);
    // Taken after the reserve, which may itself move the text. An unchanged address at the end
    // shows that none of the later writes moved it.
    const char* const start = w.str().data();
    std::string want = "[\"head\"";
    // A number asks for room for its longest text (24 bytes) before it is
    // written; the comma and the closing bracket need one byte each.
    while (w.str().size() + 1 + 24 + 1 <= bytes) {
      w.uint(1234567);
      want += ",1234567";
    }
    w.end_array();
    want += "]";
    EXPECT_EQ(w.str().data(), start);
    EXPECT_EQ(w.str(), want);
    w.reserve(10);  // less than held: nothing changes
    EXPECT_EQ(w.str().data(), start);
  }
}

TEST(JsonWriter, ReceiptIsSha256OfTheExactText) {
  // A fixed digest checks the hash itself. The receipt below is compared with a result of the same
  // function, so it checks only which text is hashed: no spaces, members in schema order, and null
  // for the absent unit.
  EXPECT_EQ(json::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(json::receipt(RoleAssignment{"rpm", "RPM", std::nullopt}),
            json::sha256_hex("{\"target\":\"rpm\",\"source\":\"RPM\",\"unit\":null}"));
  // An empty list is written "[]", so its receipt is the digest of those two bytes.
  EXPECT_EQ(json::receipt(std::vector<RoleAssignment>{}),
            "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
}

TEST(JsonValue, CanonicalNumbersTurnWholeFloatsIntoIntegers) {
  auto text_of = [](const json::Value& v) {
    json::Writer w;
    w.value(json::canonical_json_numbers(v));
    return w.take();
  };
  // Whole floats below 2^53 in size become integers, so 9007199254740991.0 loses its point and the
  // next double keeps it. Negative zero becomes plain 0 and loses its sign. Arrays are converted
  // element by element, and what is not a number passes through unchanged.
  const std::pair<json::Value, const char*> cases[] = {
      {json::Value(3.0), "3"},
      {json::Value(-2.0), "-2"},
      {json::Value(-0.0), "0"},
      {json::Value(2.5), "2.5"},
      {json::Value(9007199254740992.0), "9007199254740992.0"},  // 2^53 stays a float
      {json::Value(9007199254740991.0), "9007199254740991"},
      {json::Value(std::nan("")), "null"},
      {json::Value(json::Array{json::Value(1.0), json::Value("x"), json::Value(json::Object{})}),
       "[1,\"x\",{}]"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(text_of(v), want);
  json::Value tree{json::Object{}};
  tree.set("b", json::Value(7.0));
  // 1e300 is a whole number too, but far past the limit, so it stays a float even inside an array
  // within an object.
  tree.set("a", json::Value(json::Array{json::Value(1e300)}));
  EXPECT_EQ(text_of(tree), "{\"a\":[1e+300],\"b\":7}");
}

}  // namespace
}  // namespace telemetry
