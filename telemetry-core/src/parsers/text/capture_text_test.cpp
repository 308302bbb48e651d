#include "parsers/text/capture_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "util/unicode.h"

namespace telemetry {
namespace {

std::string decoded(std::string_view bytes) {
  auto r = decode_capture_text(bytes, kMaxCaptureTextBytes);
  EXPECT_TRUE(r.has_value());
  return r ? std::string(r->text()) : std::string();
}

TEST(DecodeCaptureText, SizeLimitIsInclusive) {
  const std::string at_limit(kMaxCaptureTextBytes, 'a');
  auto ok = decode_capture_text(at_limit, kMaxCaptureTextBytes);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_view());
  EXPECT_EQ(ok->text().size(), kMaxCaptureTextBytes);

  const std::string over(kMaxCaptureTextBytes + 1, 'a');
  auto too_large = decode_capture_text(over, kMaxCaptureTextBytes);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().to_string(), "File too large: 104857601 bytes (max: 104857600)");
}

TEST(DecodeCaptureText, Utf8WithByteOrderMarkIsAViewWithoutTheMark) {
  const std::string bytes =
      "\xEF\xBB\xBF"
      "caf\xC3\xA9\n";
  auto r = decode_capture_text(bytes, 100);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_view());
  EXPECT_EQ(r->text(), "caf\xC3\xA9\n");
  EXPECT_EQ(r->text().data(), bytes.data() + 3);
}

TEST(DecodeCaptureText, Latin1LinesAreWidenedAndUtf8LinesKept) {
  // A UTF-8 degree sign on the first line, a Latin-1 one on the second.
  EXPECT_EQ(decoded("a\xC2\xB0\nb\xB0\r\nc"), "a\xC2\xB0\nb\xC2\xB0\r\nc");
  // A lone E9 and an ASCII line after it.
  EXPECT_EQ(decoded("x\xE9y\nplain\n"), "x\xC3\xA9y\nplain\n");
}

TEST(DecodeCaptureText, TruncatedByteOrderMarkIsReadAsLatin1) {
  EXPECT_EQ(decoded("\xEF\xBB"
                    "A\n"),
            "\xC3\xAF\xC2\xBB"
            "A\n");
}

TEST(DecodeCaptureText, OnlyTheFirstByteOrderMarkIsRemoved) {
  EXPECT_EQ(decoded("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(strip_byte_order_mark(decoded("\xEF\xBB\xBF\xEF\xBB\xBFx")), "x");
}

TEST(DecodeCaptureText, WideningPastTheLimitIsRefusedWithTheRunningTotal) {
  // Three lines of 4 bytes, each with two high bytes: 6, 12, 18 bytes widened.
  const std::string bytes =
      "a\xE9\xE9\n"
      "b\xE9\xE9\n"
      "c\xE9\xE9\n";
  ASSERT_TRUE(decode_capture_text(bytes, 18));
  auto r = decode_capture_text(bytes, 17);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "File too large: 18 bytes (max: 17)");
  auto early = decode_capture_text(bytes, 11);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().to_string(), "File too large: 12 bytes (max: 11)");
}

TEST(IsValidUtf8, RejectsMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is long"));
  EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC \xF0\x9F\x98\x80"));
  for (std::string_view bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                               "\xC3", "\xE2\x82", "\x80", "\xF5\x80\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(GuardTextInput, StripsMarkAndChecksBothSizes) {
  auto ok = guard_text_input("\xEF\xBB\xBFTime,Lap\n", 42);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "Time,Lap\n");
  EXPECT_EQ(ok->file_size, 42u);
  auto big = guard_text_input("x", kMaxCaptureTextBytes + 5);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(), "File too large: 104857605 bytes (max: 104857600)");
}

TEST(SniffVbo, LooksForAMarkerInTheFirst500Bytes) {
  EXPECT_TRUE(sniff_vbo("[data]\n1 2 3\n"));
  EXPECT_TRUE(sniff_vbo("File created on 18/06/2010\n"));
  EXPECT_FALSE(sniff_vbo("[HEADER]\n[DATA]\n"));
  EXPECT_FALSE(sniff_vbo("Time,Lap\n1,2\n"));
  // A marker that starts at byte 498 is cut.
  EXPECT_FALSE(sniff_vbo(std::string(498, 'x') + "[header]"));
  EXPECT_TRUE(sniff_vbo(std::string(492, 'x') + "[header]"));
  // The cut never splits a character: an e-acute across byte 500 is dropped whole.
  std::string s = std::string(494, 'x') + "[data]";
  s.insert(499, "\xC3\xA9");
  EXPECT_FALSE(sniff_vbo(s));
}

// Long lines are scanned a block at a time: pieces must come out as a code
// point by code point split gives them, wherever white space, control bytes,
// multi-byte characters and malformed bytes fall against the blocks.
TEST(TextHelpers, SplitOfLongLinesMatchesACodePointSplit) {
  const auto reference = [](std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_piece = false;
    while (i < text.size()) {
      std::size_t next = i;
      const bool space = is_unicode_whitespace(next_code_point(text, next));
      if (space && in_piece) out.push_back(text.substr(start, i - start));
      if (!space && !in_piece) start = i;
      in_piece = !space;
      i = next;
    }
    if (in_piece) out.push_back(text.substr(start));
    return out;
  };
  const std::string_view alphabet[] = {"a",
                                       "7",
                                       "+",
                                       ".",
                                       " ",
                                       "  ",
                                       "\t",
                                       "\r",
                                       "\x01",
                                       "\x7F",
                                       "\xE2\x80\x83",
                                       "\xC2\xA0",
                                       "\xC3\xA9",
                                       "\xFF",
                                       "\xE2\x80"};
  // Lines of ASCII alone (the first ten letters) are split from bit masks of
  // 64 bytes; one late multi-byte letter sends a line back to the decoding
  // split after pieces were taken. Lengths run past several chunks, and the
  // piece limit and the count must agree with the full split.
  constexpr std::size_t kAscii = 10;
  std::mt19937 rng(5);
  for (int k = 0; k < 40'000; ++k) {
    std::string line;
    const bool ascii = k % 2 == 1;
    const std::size_t parts = rng() % (ascii ? 200 : 60);
    for (std::size_t p = 0; p < parts; ++p)
      line += alphabet[rng() % 4 == 0 ? rng() % (ascii ? kAscii : std::size(alphabet)) : rng() % 4];
    if (ascii && k % 8 == 1) line.resize(64 * (1 + rng() % 3), 'a');
    if (ascii && k % 16 == 3) line.insert(rng() % (line.size() + 1), alphabet[10 + rng() % 5]);
    const std::vector<std::string_view> whole = reference(line);
    EXPECT_EQ(split_unicode_whitespace(line), whole) << line;
    const std::size_t limit = rng() % (whole.size() + 2);
    std::vector<std::string_view> out{"kept"};
    EXPECT_EQ(split_unicode_whitespace(line, limit, out), std::min(limit, whole.size()));
    ASSERT_EQ(out.size(), 1 + std::min(limit, whole.size())) << line;
    EXPECT_EQ(out.front(), "kept");
    EXPECT_TRUE(std::equal(out.begin() + 1, out.end(), whole.begin())) << line;
    EXPECT_EQ(count_unicode_whitespace_pieces(line, limit), std::min(limit, whole.size())) << line;
  }
}

TEST(TextHelpers, SplitAtUnicodeWhiteSpaceAndAsciiCase) {
  EXPECT_EQ(split_unicode_whitespace("a  b\xE2\x80\x83"
                                     "c\td\xC2\xA0"),
            (std::vector<std::string_view>{"a", "b", "c", "d"}));
  // A malformed byte is part of a piece, never a separator.
  EXPECT_EQ(split_unicode_whitespace("x\xFF y"), (std::vector<std::string_view>{"x\xFF", "y"}));
  std::vector<std::string_view> out;
  EXPECT_EQ(split_unicode_whitespace(" a b c ", 2, out), 2u);
  EXPECT_EQ(out, (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(ascii_lower("\xC3\x89"
                        "Ab"),
            "\xC3\x89"
            "ab");
  EXPECT_TRUE(equals_ascii_lowercase("END", "end"));
  EXPECT_FALSE(equals_ascii_lowercase("ENDS", "end"));
  EXPECT_TRUE(is_unicode_alphanumeric(U'\u00E9'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'\u00B2'));  // superscript two: a number
  EXPECT_FALSE(is_unicode_alphanumeric(U'-'));
}

}  // namespace
}  // namespace telemetry
