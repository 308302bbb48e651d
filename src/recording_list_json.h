// The recording list as the web application reads it: one compact JSON array
// with one object of 27 members per recording, in row order. The text this
// writes is both what the list job measures against its limit and what it
// sends.
#pragma once

#include <span>
#include <string>

#include "stcp/device_session.h"

namespace dravik {

std::string write_recording_list(std::span<const DeviceSession> rows);

}  // namespace dravik
