// Which of a list of track layouts a RaceBox recording was driven on: the
// recording is replayed against every candidate through the same route and
// live timing as a live session, every usable fix is projected onto the
// candidate's route, and how well the trace follows the route is scored.
// The answer is tagged "racebox-layout-v1".
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace telemetry {

inline constexpr std::string_view kLayoutMatcherVersion = "racebox-layout-v1";

// The match result JSON, or an error text.
std::expected<std::string, std::string> match_racebox_layout(std::span<const std::uint8_t> capture,
                                                             std::string_view candidates_json);

}  // namespace telemetry
