// Whether the brake channel prepared from a capture may stand in for the
// brake samples stored with a set of laps: the measured laps that belong to
// one capture, the one-for-one check of a preparation against the laps, and
// the tests of lap objects that the session summary shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "telemetry/json/value.h"
#include "telemetry/records/capture_association.h"
#include "telemetry/stored/stored_lap.h"

namespace telemetry {

// A measured lap as the host keeps it: its JSON value and its point count.
struct MeasuredLap {
  std::optional<json::Value> value;
  std::uint64_t point_count = 0;
};

enum class PreparedBrakeDataStatus : std::uint8_t { Ready = 0, Absent = 1, Withheld = 2 };

struct PreparationWithheld {};
// Absent (monostate), withheld, or the matched prepared lap ids in lap order.
using PreparedBrakeRows =
    std::variant<std::monostate, PreparationWithheld, std::vector<std::string>>;

std::optional<std::vector<std::size_t>> prepared_brake_laps(std::span<const MeasuredLap> laps);
PreparedBrakeRows prepared_brake_rows(
    std::span<const std::optional<std::vector<double>>> stored_brake,
    std::span<const std::optional<CaptureAssociation>> associations,
    const std::optional<Preparation>& preparation);
PreparedBrakeDataStatus prepared_brake_status(
    std::span<const std::optional<CaptureAssociation>> associations,
    const std::optional<std::vector<std::optional<std::vector<double>>>>& stored_brake,
    const std::optional<Preparation>& preparation);

bool json_lap_is_timed(const json::Value& lap);
bool json_lap_is_usable(const json::Value& lap);
bool json_scalars_equal(const json::Value* a, const json::Value* b);

}  // namespace telemetry
