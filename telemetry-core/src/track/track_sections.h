// Track sections: where a centreline bends and how sharply. A curvature
// profile (heading change per metre at every vertex) and a division of the
// line into left turns, right turns and straights, with short pieces absorbed
// into their neighbours and gentle bends treated as straight. Closed lines
// wrap distances around the lap and add whole turns of heading per wrap.
// Unusable inputs give empty results, never errors.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace telemetry {

struct TrackLinePoint {
  double longitude = 0.0;
  double latitude = 0.0;
  double distance_m = 0.0;   // along the line
  double bearing_deg = 0.0;  // not used here
};

struct TrackLine {
  std::vector<TrackLinePoint> points;
  double length_m = 0.0;
  bool closed = false;
};

// Distances (non-decreasing) and unwrapped headings (radians, clockwise from
// north, consecutive values within pi).
struct HeadingTable {
  std::vector<double> distances;
  std::vector<double> headings;
};

struct CurvatureSample {
  double distance_m = 0.0;
  double curvature = 0.0;  // rad/m, positive turning right
  friend bool operator==(const CurvatureSample&, const CurvatureSample&) = default;
};

struct SectionParams {
  double window_m = 0.0;
  double min_radius_m = 0.0;
  double min_heading_change_deg = 0.0;
  double min_straight_m = 0.0;
  double min_turn_m = 0.0;
};

enum class SectionKind : std::uint8_t { LeftTurn, RightTurn, Straight };

struct TrackSection {
  double start_m = 0.0;
  double end_m =
      0.0;  // smaller than start_m for a section running across the start of a closed line
  SectionKind kind = SectionKind::Straight;
  friend bool operator==(const TrackSection&, const TrackSection&) = default;
};

HeadingTable line_headings(std::span<const TrackLinePoint> points);
double heading_winding(const HeadingTable& table, bool closed);
double heading_at_distance(const HeadingTable& table, double length_m, bool closed, double winding,
                           double x);
std::vector<CurvatureSample> curvature_profile(const TrackLine& line, double window_m);
std::vector<TrackSection> split_track_sections(const TrackLine& line, const SectionParams& params);

}  // namespace telemetry
