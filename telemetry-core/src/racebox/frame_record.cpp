#include "telemetry/racebox/frame_record.h"

#include <utility>

namespace telemetry {

RaceBoxFrameRecord decode_racebox_frame_record(RaceBoxPacket frame) {
  // Decoded before the bytes are taken over.
  auto message = decode_racebox_data_message(frame);
  return {std::move(frame.payload), frame.message_class, frame.id, std::move(message)};
}

}  // namespace telemetry
