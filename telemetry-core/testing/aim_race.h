// An AiM CSV export as the logger's software writes it, for the tests of
// its readers: a preamble whose Beacon Markers row holds a cell a lap.
#pragma once

#include <cstddef>
#include <cstdio>
#include <numbers>
#include <string>

namespace telemetry::testing {

// An AiM CSV export of a kart session on a 377 m circle at 10 Hz: an out-lap
// of 20 s, `laps` laps of 40 s and an in-lap of 20 s the recording ends
// inside. Its Beacon Markers are the line crossings and the recording's end,
// to the millisecond, one cell each, and its Segment Times one a piece.
inline std::string aim_race(std::size_t laps) {
  constexpr double kRadiusM = 60.0, kLapS = 40.0, kOutS = 20.0;
  const double end_s = kOutS + kLapS * static_cast<double>(laps) + 20.0;
  std::string text =
      "Format,AiM CSV File\r\nVenue,Test Circle\r\nVehicle,Kart\r\nRacer,Test Driver\r\n"
      "Championship\r\nComment\r\nDate,15/12/2026\r\nTime,10:42\r\nSample Rate,10\r\n";
  text += "Duration," + std::to_string(static_cast<int>(end_s)) + "\r\nSegment\r\n";
  std::string markers = "Beacon Markers", segments = "Segment Times";
  for (std::size_t k = 0; k <= laps + 1; ++k) {
    const double s = k <= laps ? kOutS + kLapS * static_cast<double>(k) : end_s;
    char buf[64];
    std::snprintf(buf, sizeof buf, ",%.3f", s);
    markers += buf;
    const double piece = k == 0 || k == laps + 1 ? 20.0 : kLapS;
    std::snprintf(buf, sizeof buf, ",0:%06.3f", piece);
    segments += buf;
  }
  text += markers + "\r\n" + segments + "\r\n\r\n";
  text += "Time,GPS Speed,GPS Latitude,GPS Longitude\r\ns,km/h,deg,deg\r\n\r\n";
  const double speed = 2.0 * std::numbers::pi * kRadiusM / kLapS;
  char buf[128];
  for (std::size_t i = 0; i <= static_cast<std::size_t>(end_s * 10); ++i) {
    const double t = static_cast<double>(i) / 10.0;
    const double a = 2.0 * std::numbers::pi * (t - kOutS) / kLapS;
    std::snprintf(
        buf, sizeof buf, "%.3f,%.2f,%.8f,%.8f\r\n", t, speed * 3.6,
        48.0 + kRadiusM * std::sin(a) / 111'320.0,
        11.0 + kRadiusM * std::cos(a) / (111'320.0 * std::cos(48.0 * std::numbers::pi / 180)));
    text += buf;
  }
  return text;
}

}  // namespace telemetry::testing
