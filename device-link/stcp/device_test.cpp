/*
 * Checks the record splitter, the tag comparison, the text conversion and the field parser on byte
 * strings built in memory, with no client involved. The helpers build nested records from the
 * inside out: the result of one call can be the value of the next.
 */
#include "stcp/device.h"

#include <gtest/gtest.h>

namespace dravik {
namespace {

// A tagged record as the logger nests it; the checksum bytes are not examined.
Bytes record(std::string_view tag4, const Bytes& value, std::string_view closing = {}) {
  // A different closing tag can be passed to build a record that the splitter must reject.
  const std::string_view close = closing.empty() ? tag4 : closing;
  const auto n = static_cast<std::uint32_t>(value.size());
  Bytes out;
  out.reserve(value.size() + 20);
  auto put = [&](std::uint8_t b) { out.push_back(b); };
  put('<');
  put('h');
  for (char c : tag4) put(static_cast<std::uint8_t>(c));
  // Writes the length lowest byte first, so 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(n >> (8 * i)));
  put(0);
  put('>');
  for (std::uint8_t b : value) put(b);
  put('<');
  for (char c : close) put(static_cast<std::uint8_t>(c));
  put(0xEE);
  put(0xEE);
  put('>');
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DeviceRecords, SplitStepsOverBrokenRecords) {
  // The explicit length 4 keeps the zero padding, which a plain literal would lose at its first
  // zero byte.
  const Bytes inner = record(std::string_view("N\0\0\0", 4), text("x"));
  // A record whose closing tag differs is not taken; the one inside it is.
  const Bytes broken = record("FLE ", inner, "FLX ");
  // The splitter steps over "junk", rejects the outer record at its closing tag, then moves on
  // byte by byte until it meets the "N" record inside. That makes two records with "SZ".
  const Bytes data = join({text("junk"), broken, record("SZ  ", text("12"))});
  const auto records = split_device_records(data);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(record_tag_is(records[0].tag, "N"));
  EXPECT_TRUE(record_tag_is(records[1].tag, "SZ"));
  EXPECT_FALSE(record_tag_is(records[1].tag, "S"));
  EXPECT_TRUE(record_tag_is(text("\0abc"), ""));
  EXPECT_TRUE(split_device_records(text("<h")).empty());
}

TEST(DeviceRecords, FileEntryFields) {
  struct Case {
    Bytes size_value;
    std::uint64_t size;
  };
  // Covers both readings of a size: binary when a 4 or 8 byte value has an unprintable byte,
  // otherwise decimal text, where a bad digit or an overflow gives 0.
  const Case cases[] = {
      {{0x10, 0x27, 0x00, 0x00}, 10000},
      {text("1234"), 1234},
      {text("12a4"), 0},
      {text("12345678"), 12345678},  // 8 printable bytes are read as text
      {{1, 0, 0, 0, 0, 0, 0, 1}, 0x0100000000000001ull},
      {text("99999999999999999999"), 0},
      {text(" 77 "), 77},
  };
  for (const auto& c : cases) {
    const Bytes fle =
        join({record(std::string_view("N\0\0\0", 4), text("a.xrz")), record("SZ  ", c.size_value)});
    const auto entry = parse_device_records(fle);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->size, c.size);
  }
  // The second "N" must replace the first, and with no "SZ" record the size keeps its default of
  // 0.
  const Bytes fle = join({record("N   ", Bytes{'c', 'a', 'f', 0xE9, ' ', 0, 0, ' '}),
                          record("TMD ", text(" 01/02/2024 ")), record("TMT ", text("10:11")),
                          record("N   ", text("later"))});
  const auto entry = parse_device_records(fle);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry, (DeviceFileEntry{"later", "01/02/2024", "10:11", 0}));
  EXPECT_EQ(device_text(Bytes{'c', 'a', 'f', 0xE9, ' ', 0, 'x'}), "caf\xC3\xA9");
  EXPECT_FALSE(parse_device_records(record("SZ  ", text("1"))).has_value());
  // A name of spaces only is trimmed to nothing and counts as missing.
  EXPECT_FALSE(parse_device_records(record("N   ", text("  "))).has_value());
}

}  // namespace
}  // namespace dravik
