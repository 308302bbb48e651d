// One RaceBox frame kept as a record: its bytes, class and id beside its
// decoded data message (present only for a data message frame).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "telemetry/racebox/packets.h"
#include "telemetry/racebox/session.h"

namespace telemetry {

struct RaceBoxFrameRecord {
  std::vector<std::uint8_t> payload;
  std::uint8_t message_class = 0;
  std::uint8_t id = 0;
  std::optional<RaceBoxDataMessage> message;
};

RaceBoxFrameRecord decode_racebox_frame_record(RaceBoxPacket frame);

}  // namespace telemetry
