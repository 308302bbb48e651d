// The RaceBox data message (80 bytes: GPS time, date, position, speed,
// heading, accuracies, acceleration and rotation rates) decoded into
// engineering units, its date and time as Unix milliseconds and ISO text, and
// the import of RaceBox capture files: one recording into the capture record,
// the split of a memory read-out into its recordings, and the capture's lap
// stream for capture binding.
//
// Captures are refused whole when any frame is damaged: a bad frame, stray
// bytes or a truncated end are never skipped. Input is limited to 52,428,800
// bytes and 500,000 samples.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/error/error.h"
#include "telemetry/lap_stream/lap_stream.h"  // LapStreamRow
#include "telemetry/racebox/packets.h"
#include "telemetry/records/capture.h"

namespace telemetry {

inline constexpr std::uint64_t kRaceBoxMaxCaptureBytes = 52'428'800;
inline constexpr std::size_t kRaceBoxMaxSamples = 500'000;

struct RaceBoxDataMessage {
  std::uint32_t itow_ms = 0;
  std::uint16_t year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint8_t validity_flags = 0;  // bit 0 date valid, bit 1 time valid
  std::int32_t nanoseconds = 0;
  std::uint8_t fix_status = 0;  // 3: 3-D fix
  std::uint8_t fix_flags = 0;   // bit 0: fix valid
  std::uint8_t satellites = 0;
  double longitude_deg = 0, latitude_deg = 0;
  double altitude_m = 0;  // above the WGS-84 ellipsoid
  double altitude_msl_m = 0;
  double horizontal_accuracy_m = 0, vertical_accuracy_m = 0;
  double speed_kmh = 0;
  double heading_deg = 0;
  std::uint8_t status_byte = 0;
  double g_x = 0, g_y = 0, g_z = 0;                                   // g
  double rotation_x_dps = 0, rotation_y_dps = 0, rotation_z_dps = 0;  // deg/s
  bool position_valid = false;
  friend bool operator==(const RaceBoxDataMessage&, const RaceBoxDataMessage&) = default;
};

// The decoded message, or nothing when the packet is not class 0xFF, id 0x01
// or 0x21, with an 80-byte payload.
std::optional<RaceBoxDataMessage> decode_racebox_data_message(const RaceBoxPacket& packet);

// Unix time in ms when the date and time are flagged valid and form a real
// calendar date and time of day.
std::optional<std::int64_t> racebox_utc_ms(const RaceBoxDataMessage& m);

// "2024-05-01T12:34:56.789Z", under the same conditions.
std::optional<std::string> racebox_utc_text(const RaceBoxDataMessage& m);

struct CivilTime {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Year, month, day, hour and minute of a Unix time (UTC, proleptic Gregorian).
CivilTime civil_from_unix_seconds(std::int64_t seconds);

struct RaceBoxSample {
  std::int64_t elapsed_ms = 0;  // 0 at the first sample
  RaceBoxDataMessage message;
};

struct RaceBoxRecording {
  std::vector<RaceBoxSample> samples;
  std::optional<std::string> created_at;
  std::optional<std::uint32_t> sample_period_ms;
};

std::expected<RaceBoxRecording, ParseError> parse_racebox_recording(
    std::span<const std::uint8_t> bytes);
std::expected<std::vector<RaceBoxSample>, ParseError> parse_racebox_samples(
    std::span<const std::uint8_t> bytes);

// One recording into the capture record: GPS points for valid positions, nine
// channels (speed, heading and altitude of valid positions; acceleration and
// rotation rates of every sample), metadata and the untimed-trace warning.
std::expected<CaptureTelemetry, ParseError> import_racebox_session(
    std::span<const std::uint8_t> bytes);

// The recordings of a capture or memory read-out, each as its bytes.
std::expected<std::vector<std::vector<std::uint8_t>>, ParseError> read_racebox_packets(
    std::span<const std::uint8_t> bytes);

struct RaceBoxLapStream {
  std::vector<LapStreamRow> rows;
  std::int64_t end_ms = 0;
};

// The capture's lap stream for capture binding: one row per sample of the
// longitudinal acceleration; nothing without that channel.
std::optional<RaceBoxLapStream> racebox_capture_channels(const CaptureTelemetry& capture);

inline constexpr std::string_view kRaceBoxSplitFirst =
    "Split RaceBox memory into individual recordings before parsing";
inline constexpr std::string_view kRaceBoxTooManySamples = "Too many RaceBox samples";
inline constexpr std::string_view kRaceBoxBadWeekTime = "Invalid RaceBox GPS week time";
inline constexpr std::string_view kRaceBoxOutOfOrder =
    "RaceBox samples are out of chronological order";
inline constexpr std::string_view kRaceBoxAmbiguous = "RaceBox time is ambiguous without valid UTC";
inline constexpr std::string_view kRaceBoxDamaged =
    "RaceBox capture contains damaged or incomplete packets";
inline constexpr std::string_view kRaceBoxNoTelemetry = "RaceBox capture contains no telemetry";
inline constexpr std::string_view kRaceBoxUntimedWarning =
    "RaceBox capture is an untimed trace; no lap timing markers are present.";

}  // namespace telemetry
