#!/usr/bin/env python3
"""Writes the AiM CSV export fixtures of this folder (run from the folder).

A kart's session on a 377 m circle at 20 Hz: an out-lap from the pit exit,
three laps, and an in-lap the recording ends inside. The lap beacon fires
where the path crosses the line (east of the centre); the preamble's Beacon
Markers and Segment Times are those crossings, to the millisecond. Every
cell is unquoted and the preamble padded with empty cells to the width of the
data rows; the tests make the quoted and trimmed forms of it themselves.
"""
import math

RATE_HZ = 20
RADIUS_M = 60.0
CIRCUMFERENCE_M = 2 * math.pi * RADIUS_M
LAT0, LON0 = 48.0, 11.0
M_PER_DEG_LAT = 111_320.0
M_PER_DEG_LON = M_PER_DEG_LAT * math.cos(math.radians(LAT0))
START_M = 0.35 * CIRCUMFERENCE_M  # the pit exit
PACE = [0.7, 1.0, 0.97, 1.02, 0.6]  # out-lap, laps 1-3, in-lap
DURATION_S = 104

def speed(s):
    lap = min(int(s // CIRCUMFERENCE_M), len(PACE) - 1)
    phase = 2 * math.pi * (s % CIRCUMFERENCE_M) / CIRCUMFERENCE_M
    return PACE[lap] * (16.0 + 4.0 * math.cos(2 * phase))

def main():
    dt = 1.0 / RATE_HZ
    rows, crossings = [], []
    s = START_M
    for i in range(DURATION_S * RATE_HZ + 1):
        t = i * dt
        v = speed(s)
        angle = s / RADIUS_M
        lat = LAT0 + RADIUS_M * math.sin(angle) / M_PER_DEG_LAT
        lon = LON0 + RADIUS_M * math.cos(angle) / M_PER_DEG_LON
        rows.append((t, v * 3.6, 9, v * v / RADIUS_M / 9.80665, lat, lon, 512.0))
        s_next = s + v * dt
        line = (math.floor(s / CIRCUMFERENCE_M) + 1) * CIRCUMFERENCE_M
        if s < line <= s_next:
            crossings.append(round((t + (line - s) / (s_next - s) * dt) * 1000))
        s = s_next
    markers_ms = crossings + [DURATION_S * 1000]
    bounds = [0] + markers_ms
    segments = [bounds[i + 1] - bounds[i] for i in range(len(markers_ms))]

    def seg_text(ms):
        return f"{ms // 60000}:{ms // 1000 % 60:02}.{ms % 1000:03}"

    preamble = [
        ["Format", "AiM CSV File"], ["Venue", "Test Circle"], ["Vehicle", "Kart"],
        ["Racer", "Test Driver"], ["Championship"], ["Comment"], ["Date", "15/12/2026"],
        ["Time", "10:42"], ["Sample Rate", str(RATE_HZ)], ["Duration", str(DURATION_S)],
        ["Segment"],
        ["Beacon Markers"] + [f"{m / 1000:g}" for m in markers_ms],
        ["Segment Times"] + [seg_text(m) for m in segments],
    ]
    header = ["Time", "GPS Speed", "GPS Nsat", "GPS LatAcc", "GPS Latitude", "GPS Longitude",
              "GPS Altitude"]
    units = ["s", "km/h", "#", "g", "deg", "deg", "m"]
    data = [[f"{t:.3f}", f"{kmh:.2f}", str(n), f"{g:.3f}", f"{lat:.8f}", f"{lon:.8f}", f"{alt:.1f}"]
            for t, kmh, n, g, lat, lon, alt in rows]
    width = len(header)

    with open("kart_session.csv", "w", newline="") as f:
        for row in preamble:
            f.write(",".join(row + [""] * (width - len(row))) + "\r\n")
        f.write("\r\n")
        f.write(",".join(header) + "\r\n")
        f.write(",".join(units) + "\r\n")
        f.write("\r\n")
        for row in data:
            f.write(",".join(row) + "\r\n")
    print("markers", markers_ms, "segments", segments)

main()
