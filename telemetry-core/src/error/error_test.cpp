/*
 * Fixes the exact error texts and what makes two errors equal. The main table is used twice, first
 * to compare each row's text and then to compare each row with all the others. Smaller tests cover
 * the optional offset, system error numbers and the numeric kind codes. Texts are compared in
 * full, so a changed prefix or separator in to_string needs the matching rows changed here.
 */
#include "telemetry/error/error.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(ErrorText, RendersEveryVariantWithItsPrefix) {
  struct Case {
    // Holding the outer type makes the ParseError and AnalysisError rows convert on entry, so
    // their texts carry both the outer and the inner prefix.
    TelemetryError error;
    const char* text;
  };
  // The first size is one byte above 100 * 1024 * 1024 = 104857600. The csv_parse row keeps the
  // space after the last colon although its message is empty, and the invalid_format row passes
  // offset 7, which must not show in the text.
  const Case cases[] = {
      {ParseError::file_too_large(104857601, 104857600),
       "Parse error: File too large: 104857601 bytes (max: 104857600)"},
      {ParseError::csv_parse(0, ""), "Parse error: CSV parse error at line 0: "},
      {ParseError::vbo_parse(12, "bad row"), "Parse error: VBO parse error at line 12: bad row"},
      {ParseError::invalid_section("GPS", 4096),
       "Parse error: Invalid section: GPS at offset 4096"},
      {ParseError::invalid_format("XRZ file too small", 7),
       "Parse error: Invalid file format: XRZ file too small"},
      {ParseError::decompression("corrupt deflate stream"),
       "Parse error: Decompression failed: corrupt deflate stream"},
      {ParseError::missing_data("laps"), "Parse error: Missing required data: laps"},
      {ParseError::invalid_coordinate("lat"), "Parse error: Invalid coordinate: lat"},
      {ParseError::unsupported_file_type("cir"), "Parse error: Unsupported file type: cir"},
      {AnalysisError::no_laps(), "Analysis error: No laps found in session"},
      {AnalysisError::no_gps_data(), "Analysis error: No GPS data available"},
      {AnalysisError::centerline_required(),
       "Analysis error: Centerline required for this analysis"},
      {AnalysisError::insufficient_data("laps"), "Analysis error: Insufficient data: laps"},
      {AnalysisError::channel_not_available("Brake"),
       "Analysis error: Channel not available: Brake"},
      {TelemetryError::io("Connection refused (os error 111)"),
       "IO error: Connection refused (os error 111)"},
      {TelemetryError::json("trailing characters at line 1 column 3"),
       "JSON error: trailing characters at line 1 column 3"},
      {TelemetryError::connection("Wake-up failed - device not responding"),
       "Connection error: Wake-up failed - device not responding"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
  // Each error equals itself and no other: the variant and every field count.
  for (const auto& a : cases) {
    // The addresses match only when both loops stand on the same row, so equality is expected
    // there and nowhere else. Rows must therefore hold distinct errors; a repeated one would fail
    // this check.
    for (const auto& b : cases) EXPECT_EQ(a.error == b.error, &a == &b) << a.text << " " << b.text;
  }
}

TEST(ErrorText, CopiedInvalidFormatKeepsItsOptionalValue) {
  const ParseError with = ParseError::invalid_format("x", 42);
  const ParseError without = ParseError::invalid_format("x");
  // Copies are examined rather than the originals, to show that a set offset and an absent one
  // both survive copying.
  ParseError a = with, b = without;
  EXPECT_EQ(a.as<ParseError::InvalidFormat>()->offset, 42u);
  EXPECT_FALSE(b.as<ParseError::InvalidFormat>()->offset.has_value());
  EXPECT_EQ(a.to_string(), b.to_string());
  // The same text, yet different errors: the offset takes part in ==.
  EXPECT_EQ(a, with);
  // Only the offset differs between these two, as their texts were just found equal.
  EXPECT_NE(a, b);
  // Both errors hold the same line and message, so the variant alone must tell them apart; in the
  // next check it is the line alone.
  EXPECT_NE(ParseError::csv_parse(1, "x"), ParseError::vbo_parse(1, "x"));
  EXPECT_NE(ParseError::csv_parse(1, "x"), ParseError::csv_parse(2, "x"));
}

TEST(ErrorText, IoErrnoUsesThePlatformText) {
  // The number and wording are those of Linux, where 111 is ECONNREFUSED and the text comes from
  // strerror.
  EXPECT_EQ(TelemetryError::io_errno(111).to_string(),
            "IO error: Connection refused (os error 111)");
}

TEST(ErrorText, KindCodesMapToVariants) {
  struct Case {
    std::uint8_t kind;
    const char* text;
  };
  // 0, 1 and 200 all take the default branch. Code 5 is the one row whose text lacks the message
  // "m", because FileTooLarge has no place for it.
  const Case cases[] = {
      {0, "Invalid file format: m"},       {1, "Invalid file format: m"},
      {2, "Decompression failed: m"},      {3, "Invalid section: m at offset 0"},
      {4, "Missing required data: m"},     {5, "File too large: 0 bytes (max: 0)"},
      {6, "Invalid coordinate: m"},        {7, "Unsupported file type: m"},
      {8, "CSV parse error at line 0: m"}, {9, "VBO parse error at line 0: m"},
      {200, "Invalid file format: m"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error_of_kind(c.kind, "m").to_string(), c.text);
}

}  // namespace
}  // namespace telemetry
