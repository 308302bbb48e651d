// An AiM CSV export as the logger's software writes it, for the tests of
// its readers: a preamble whose Beacon Markers row holds a cell a lap.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace telemetry::testing {

// What the export holds: a kart session on a 377 m circle, an out-lap of
// 20 s, `laps` laps of `lap_s` and an in-lap of 20 s the recording ends
// inside, sampled at `rate_hz`, with `extra_channels` logged channels beside
// GPS Speed and the position. Its Beacon Markers are the line crossings and
// the recording's end, to the millisecond, unless `markers` (seconds) are
// given; its Segment Times one a piece. Rows stop at `rows_end_s` when given.
struct AimExportShape {
  std::size_t laps = 0;
  double lap_s = 40.0;
  int rate_hz = 10;
  std::size_t extra_channels = 0;
  std::optional<std::vector<double>> markers;
  std::optional<double> rows_end_s;
};

inline std::string aim_export(const AimExportShape& shape) {
  constexpr double kRadiusM = 60.0, kOutS = 20.0;
  const double lap_s = shape.lap_s;
  const double end_s = kOutS + lap_s * static_cast<double>(shape.laps) + 20.0;
  std::string text =
      "Format,AiM CSV File\r\nVenue,Test Circle\r\nVehicle,Kart\r\nRacer,Test Driver\r\n"
      "Championship\r\nComment\r\nDate,15/12/2026\r\nTime,10:42\r\nSample Rate," +
      std::to_string(shape.rate_hz) + "\r\n";
  text += "Duration," + std::to_string(static_cast<int>(end_s)) + "\r\nSegment\r\n";
  std::string markers = "Beacon Markers", segments = "Segment Times";
  char buf[512];
  if (shape.markers) {
    for (const double s : *shape.markers) {
      std::snprintf(buf, sizeof buf, ",%.3f", s);
      markers += buf;
    }
  }
  for (std::size_t k = 0; k <= shape.laps + 1; ++k) {
    const double s = k <= shape.laps ? kOutS + lap_s * static_cast<double>(k) : end_s;
    if (!shape.markers) {
      std::snprintf(buf, sizeof buf, ",%.3f", s);
      markers += buf;
    }
    const double piece = k == 0 || k == shape.laps + 1 ? 20.0 : lap_s;
    std::snprintf(buf, sizeof buf, ",%d:%06.3f", static_cast<int>(piece / 60),
                  std::fmod(piece, 60.0));
    segments += buf;
  }
  text += markers + "\r\n" + segments + "\r\n\r\n";
  std::string header = "Time,GPS Speed,GPS Latitude,GPS Longitude", units = "s,km/h,deg,deg";
  for (std::size_t c = 1; c <= shape.extra_channels; ++c) {
    header += ",Channel " + std::to_string(c);
    units += ",V";
  }
  text += header + "\r\n" + units + "\r\n\r\n";
  const double speed = 2.0 * std::numbers::pi * kRadiusM / lap_s;
  const double rows_end = shape.rows_end_s.value_or(end_s);
  const auto rows = static_cast<std::size_t>(std::llround(rows_end * shape.rate_hz));
  text.reserve(text.size() + (rows + 1) * (40 + 7 * shape.extra_channels));
  for (std::size_t i = 0; i <= rows; ++i) {
    const double t = static_cast<double>(i) / shape.rate_hz;
    const double a = 2.0 * std::numbers::pi * (t - kOutS) / lap_s;
    int n = std::snprintf(
        buf, sizeof buf, "%.3f,%.2f,%.8f,%.8f", t, speed * 3.6,
        48.0 + kRadiusM * std::sin(a) / 111'320.0,
        11.0 + kRadiusM * std::cos(a) / (111'320.0 * std::cos(48.0 * std::numbers::pi / 180)));
    text.append(buf, static_cast<std::size_t>(n));
    for (std::size_t c = 1; c <= shape.extra_channels; ++c) {
      n = std::snprintf(buf, sizeof buf, ",%.2f",
                        100.0 + 50.0 * std::sin(a + static_cast<double>(c)));
      text.append(buf, static_cast<std::size_t>(n));
    }
    text += "\r\n";
  }
  return text;
}

// The shape of `laps` laps of `lap_s` at 10 Hz, every other member as it
// stands (set them on the result).
inline AimExportShape aim_shape(std::size_t laps, double lap_s = 40.0) {
  AimExportShape shape;
  shape.laps = laps;
  shape.lap_s = lap_s;
  return shape;
}

// aim_export of `laps` laps of 40 s at 10 Hz.
inline std::string aim_race(std::size_t laps) { return aim_export(aim_shape(laps)); }

}  // namespace telemetry::testing
