// The route from an opened capture to the laps the analyses read. A host
// hands over the capture record and gets one `LapTelemetryData` per lap,
// with speed, brake, throttle, lateral and longitudinal G, steering and yaw
// rate found among the capture's channels by name, converted to the units
// the analyses use, and given the analyses' sign conventions; it never picks
// channels or converts units itself.
//
// The steps: each of the seven roles takes the channel the host names for it,
// else the capture channel that the standard channel catalogue names for it
// (by either of a channel's two names, long and short), else a known export
// column that the catalogue does not list; a lap without lateral or
// longitudinal G takes the G derived from its GPS path instead. Every lap's samples of those
// channels are standardised together (one unit decision and one pedal scale
// for the whole capture), laid into stored lap records with the lap's GPS
// fixes, and prepared as analysis laps. The warnings begin with the capture's
// own (what its reader left out or doubted), then say each lap the route
// leaves out and why (a lap numbered 0, which lies outside the numbered laps:
// a logger's lap before the first start/finish crossing; a lap whose record
// ends before or where it starts, or spans more than the 64-bit time range;
// a second record of one number; a lap with under two usable fixes and under
// two speed samples; a lap whose window would take the samples the laps read
// past twice the recording's own), each lap whose time cannot be its own (0
// or less, or more than three fix intervals from its record's span; the
// readers write the span, a host's timing system the crossing itself): its
// samples are those of the span, which is taken as its time (a time within
// three fix intervals of the span is the host's, and kept), each lap whose
// record overlaps an earlier-begun lap's (each keeps its own samples of the
// shared time), what the route could not use (an override among them), each
// role left without a channel (and what the analyses infer it from), each
// lap not valid and why (the capture marks it, and its reader says why; of a
// lap without a reason, a partial lap or the last lap the recording ends
// inside, else that the capture gives no reason; or its path
// holds about two or more of the other valid laps' rounds: a line crossing
// missed, or one record over several laps, which the route marks not valid
// itself when at least two other valid laps give a round), and a lateral G
// that turns the other way from the GPS path on most corners. Every warning
// names a lap as "lap N (T ms)". Laps marked not valid are returned all the
// same.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/error/error.h"
#include "telemetry/records/capture.h"
#include "telemetry/records/lap_telemetry.h"
#include "telemetry/records/role_assignment.h"

namespace telemetry {

// Where one role's samples came from.
struct CaptureRoleSource {
  std::string target;               // "speed", "brake", "throttle", "latG", "longG",
                                    // "steeringAngle" or "yawRate"
  std::string channel;              // the capture channel's name that matched (its long or
                                    // short name), or "GPS LatAcc" / "GPS LonAcc"
  std::optional<std::string> unit;  // the unit the channel was read in
  ChannelOrigin origin = ChannelOrigin::Unknown;
  bool negated = false;  // the source counts left turns positive; its sign was turned
  friend bool operator==(const CaptureRoleSource&, const CaptureRoleSource&) = default;
};

struct CaptureAnalysisLaps {
  std::vector<LapTelemetryData> laps;  // ascending lap number
  std::vector<bool> lap_valid;         // per lap: the capture counts it valid
  std::vector<CaptureRoleSource> sources;
  std::vector<std::string> warnings;
};

// The analysis laps of every lap of the capture with a number and a positive
// time or span. Refused with "No laps found" when the capture has no such lap. When it
// has such laps but every one is left out (no usable fixes, say), the answer
// holds no lap, and its warnings name each lap and why.
//
// Each lap reads its own window of the recording, so lap records that
// overlap would cost the sum of their windows: the largest windows first (a
// record over the whole recording is no lap a driver drove), a lap whose
// window would bring the samples the laps read (their fixes and the chosen
// channels' samples) past twice the recording's own is left out with a
// warning. Laps end to end read the recording about once: a window counts
// from its start up to its end, so a sample two laps share counts once.
//
// `overrides` names channels the catalogue cannot know: each entry's target is
// a role ("speed", "brake", "brake pressure" (the brake role, read as a
// pressure), "throttle", "latG", "longG", "steeringAngle", "yawRate") and its
// source a capture channel's long or short name; `unit`, when given, is the
// unit the channel was logged in. The first entry with a source for a role
// wins. An entry for a target the route does not fill, for a channel the
// capture does not hold, or for a role an earlier entry fills, is ignored
// with a warning. The list needs no bound:
// the channels' names are indexed once, so each entry costs its own length,
// whatever the number and length of the capture's names.
std::expected<CaptureAnalysisLaps, TelemetryError> analysis_laps_from_capture(
    const CaptureTelemetry& capture, std::span<const RoleAssignment> overrides = {});

// The corners of a lap on which its lateral G and the turning of its GPS path
// disagree in sign, and the corners on which both could be compared (the
// corners are those of the lap's own lateral G, whatever its sign).
struct LateralSignCheck {
  std::size_t disagreeing = 0;
  std::size_t compared = 0;
};
LateralSignCheck lateral_sign_against_path(const LapTelemetryData& lap);

}  // namespace telemetry
