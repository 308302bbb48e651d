/*
 * Tests the metadata reader on recordings built section by section. Small tables pair the written
 * sections with the expected date, device type and serial number, and one larger recording checks
 * the texts, including repeated and empty sections.
 */
#include "parsers/xrk/metadata.h"

#include <gtest/gtest.h>

#include "testing/xrk_writer.h"

namespace telemetry::xrk {
namespace {

using testing::ByteVec;
using testing::XrkWriter;

TEST(Metadata, CreatedAt) {
  struct Case {
    const char* date;
    const char* time;
    std::optional<std::string> created_at;
  };
  // A date without a time is kept alone. Nine characters, dashes in place of slashes, or a fourth
  // part all leave created_at unset.
  const Case cases[] = {
      {"03/15/2024", "10:22:05", "2024-03-15T10:22:05"}, {"03/15/2024", nullptr, "2024-03-15"},
      {"3/15/2024", "10:22:05", std::nullopt},           {"03-15-2024", "10:22:05", std::nullopt},
      {"03/15/2024/1", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    XrkWriter w;
    w.text("TMD", c.date);
    if (c.time) w.text("TMT", c.time);
    EXPECT_EQ(read_xrk_metadata(w.data()).created_at, c.created_at) << c.date;
  }
}

TEST(Metadata, TextsCommentsAndSession) {
  XrkWriter w;
  w.text("NTE", "old")
      .text("VTY", "GT")
      .text("MAN", "Acme")
      .text("MOD", "R1")
      .text("CMP", "Race 2");
  // The second note replaces "old". The empty vehicle text counts as absent, yet the session still
  // exists because the name is set.
  w.text("NTE", "new").text("VEH", "");
  const SessionMetadata m = read_xrk_metadata(w.data());
  EXPECT_EQ(m.comments, (std::vector<std::string>{"Vehicle Type: GT", "Manufacturer: Acme",
                                                  "Model: R1", "Note: new"}));
  ASSERT_TRUE(m.session_data);
  EXPECT_EQ(m.session_data->name, "Race 2");
  EXPECT_FALSE(m.session_data->vehicle);
  EXPECT_FALSE(m.software_version);
  EXPECT_FALSE(read_xrk_metadata(ByteVec{}).session_data);
}

TEST(Metadata, DeviceTypeAndSerial) {
  struct Case {
    const char* ndv;
    std::uint16_t model;
    std::size_t payload;
    std::optional<std::string> device;
    std::optional<std::string> serial;
  };
  // The text "My Logger" wins over code 649, and code 100 gives no type but keeps the serial
  // number. A payload of 15 bytes is one too short, so both fields stay unset.
  const Case cases[] = {
      {"My Logger", 649, 16, "My Logger", "77"},
      {nullptr, 649, 16, "MXP 1.3", "77"},
      {nullptr, 793, 20, "MXm", "77"},
      {nullptr, 100, 16, std::nullopt, "77"},
      {nullptr, 649, 15, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    XrkWriter w;
    if (c.ndv) w.text("NDV", c.ndv);
    w.source(c.model, 77, c.payload);
    const SessionMetadata m = read_xrk_metadata(w.data());
    EXPECT_EQ(m.device_type, c.device) << c.model;
    EXPECT_EQ(m.serial_number, c.serial) << c.model;
  }
  XrkWriter other;
  // Long enough, but it does not begin with "idn", so no serial number may be read from it.
  ByteVec payload(16, 0);
  payload[0] = 'x';
  other.section("SRC", payload);
  EXPECT_FALSE(read_xrk_metadata(other.data()).serial_number);
}

}  // namespace
}  // namespace telemetry::xrk
