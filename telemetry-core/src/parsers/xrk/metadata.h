// Metadata sections of an XRK recording: date and time, vehicle, session name,
// driver, device and notes (short text sections; the last structurally valid
// section of each tag wins), and the source-identification section with the
// logger's model code and serial number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "parsers/xrk/bytes.h"
#include "parsers/xrk/sections.h"
#include "telemetry/records/capture.h"

namespace telemetry::xrk {

// The text of the last such section: payload bytes up to the first NUL,
// decoded lossily; none when absent or empty.
std::optional<std::string> find_tag_text(const SectionBuffer& buffer, std::string_view pattern);

SessionMetadata read_xrk_metadata(const SectionBuffer& buffer);
SessionMetadata read_xrk_metadata(Bytes data);

}  // namespace telemetry::xrk
