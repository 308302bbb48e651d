/*
 * Checks that decoding a frame record keeps payload, class and id for any frame, and fills in the
 * message only for data frames.
 */
#include "telemetry/racebox/frame_record.h"

#include <gtest/gtest.h>

namespace telemetry {
namespace {

TEST(RaceBoxFrameRecord, MessageOnlyForDataFrames) {
  struct Case {
    std::uint8_t cls, id;
    std::size_t len;
    bool message;
  };
  // Both data ids need class 0xFF and exactly 80 bytes; the last three rows each break one of
  // these conditions.
  const std::vector<Case> cases{{0xFF, 0x21, 80, true},
                                {0xFF, 0x01, 80, true},
                                {0xFF, 0x21, 79, false},
                                {0xFF, 0x02, 80, false},
                                {0x0A, 0x21, 80, false}};
  for (const auto& c : cases) {
    RaceBoxPacket p{c.cls, c.id, std::vector<std::uint8_t>(c.len, 0x11)};
    const auto r = decode_racebox_frame_record(p);
    EXPECT_EQ(r.message.has_value(), c.message) << int(c.cls) << " " << int(c.id) << " " << c.len;
    EXPECT_EQ(r.payload, p.payload);
    EXPECT_EQ(r.message_class, c.cls);
    EXPECT_EQ(r.id, c.id);
  }
}

}  // namespace
}  // namespace telemetry
