// Layout annotations: the corners (turns and chicanes), straights and
// start/finish of a track layout, placed along the layout's line. Two JSON
// values describe them: the layout line as GeoJSON and an annotation
// document whose `features` list holds one flat feature object per
// annotation (no `properties` wrapper). Marker members (`startP`, `apexP`,
// `apex2P`, `exitP`, `pos`) are line positions: the integer part names a
// segment of the line, the fraction a share of its length.
//
// This module reads turn numbers (given as `ref`/`suffix` or parsed from a
// name such as "Turn 5" or "t12b"), turns line positions into lap fractions
// and points, resolves a whole document into ordered, numbered corners, and
// builds the labels a map view draws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/json/value.h"

namespace telemetry {

// ---- Turn numbers -------------------------------------------------------------------

struct TurnNumber {
  double number = 0.0;  // positive; whole in practice
  std::string suffix;   // empty or one lower-case letter "a" to "i"
  friend bool operator==(const TurnNumber&, const TurnNumber&) = default;
};

// "Turn 5", "T5", "t12b", "7"; none for "5th", "T10j", "T0".
std::optional<TurnNumber> parse_turn_number(std::string_view text);

// A `ref` (and `suffix`) that breaks the rules: the document is refused,
// while a feature without any turn number is tolerated.
struct InvalidTurnNumber {};
// From `ref` (finite, at least 1, whole) with an optional `suffix`, else
// parsed from a text `name`; none when neither is there.
std::expected<std::optional<TurnNumber>, InvalidTurnNumber> read_feature_turn_number(
    const json::Value& feature);

// Orders turns and finds duplicates: 5 -> 5.0, 5a -> 5.1, 12i -> 12.9.
double turn_number_key(const TurnNumber& turn);
// "T5", "T12B".
std::string turn_number_label(const TurnNumber& turn);
// The key read back: 5.2 -> 5b; none below 1 or just below a whole number.
std::optional<TurnNumber> turn_number_from_decimal(double x);

bool is_corner_feature(const json::Value& feature);        // "turn" or "chicane"
bool is_start_finish_feature(const json::Value& feature);  // "start-finish"

// ---- Coordinates -----------------------------------------------------------------

// One item of a coordinate array: an array whose first two items are finite
// JSON numbers (further items ignored); none for anything else.
std::optional<std::pair<double, double>> coordinate_pair_item(const json::Value& item);

// At least two items, each a `coordinate_pair_item`; one bad item gives none.
// Pairs keep the items' order ([longitude, latitude] for GeoJSON).
std::optional<std::vector<std::pair<double, double>>> read_coordinate_pairs(
    const json::Value* value);

// The coordinates of a LineString, of a Feature holding one, or of the first
// feature of a FeatureCollection whose geometry is a LineString.
std::optional<std::vector<std::pair<double, double>>> read_line_coordinates(
    const json::Value& geojson);

// Midpoint of two positions measured from `origin`, when both lie in order
// within the span from `origin` to `end` (each offset brought into
// [0, modulus) on a wrapping line); NaN otherwise.
double span_midpoint(double from, double to, double origin, double end, double modulus, bool wrap);

// ---- The annotation line ---------------------------------------------------------------

struct AnnotationLine {
  std::vector<std::pair<double, double>> points;  // [longitude, latitude]
  bool closed = false;
  std::size_t segment_count = 0;
  std::vector<double> segment_m;     // the closing segment last on a closed line
  std::vector<double> cumulative_m;  // one more entry than segment_m, from 0
  double total_length_m = 0.0;       // positive and finite
  // First segment with a positive length (points can repeat at the start).
  std::size_t first_positive_segment = 0;
};

// At least 3 points whose ends lie within 50 m of each other.
bool is_closed_loop(const std::vector<std::pair<double, double>>& lonlat);
// None when the line has no positive finite length.
std::optional<AnnotationLine> build_annotation_line(std::vector<std::pair<double, double>> lonlat);

// Lap fraction in [0, 1) of a line position in [0, segment_count].
std::optional<double> annotation_fraction_at(const AnnotationLine& line, double position);
// Lap fraction of the midpoint of two positions (across the closing point
// of a closed line when a > b).
std::optional<double> annotation_span_fraction(const AnnotationLine& line, double a, double b);
// [longitude, latitude] at a lap fraction in [0, 1].
std::optional<std::pair<double, double>> annotation_point_at(const AnnotationLine& line,
                                                             double fraction);

// ---- Markers, corners and labels --------------------------------------------------------

struct AnnotationMarker {
  std::string raw_name;
  std::optional<TurnNumber> given_number;
  std::uint64_t feature_index = 0;
  std::uint64_t corner_ordinal = 0;
  double apex_fraction = 0.0;
  double start_fraction = 0.0;
  double exit_fraction = 0.0;
};

struct AnnotationLineFeature {
  AnnotationMarker marker;
  TurnNumber identity;  // the given number, or the one assigned
};

struct AnnotationLineFeatures {
  std::optional<double> start_finish_fraction;
  std::vector<AnnotationLineFeature> features;  // in lap order
};

// `NoMarkers` is not a fault of the document (it simply places nothing); the
// other three refuse the whole document.
enum class AnnotationFailure { NoMarkers, LineUnusable, InvalidMarker, DuplicateTurn };

std::expected<AnnotationLineFeatures, AnnotationFailure> annotation_line_features(
    const json::Value& layout_line, const json::Value& document);

// One resolved corner as the corner-metrics analysis reads it: `ref` is the
// turn number key, the positions are lap fractions.
struct AnnotationCornerLine {
  double ref = 0.0;
  std::string label;
  std::optional<std::string> name;
  double position = 0.0;
  double start_position = 0.0;
  double end_position = 0.0;
};
std::vector<AnnotationCornerLine> annotation_corner_lines(const AnnotationLineFeatures& features);

// The name to show beside a turn label: none when it only repeats the turn
// number, else the trimmed name (none when empty).
std::optional<std::string> annotation_display_name(std::string_view name, const TurnNumber& turn);

enum class AnnotationLabelKind { Corner, Straight };

struct AnnotationLabel {
  std::string label_text;
  std::optional<std::string> display_name;
  std::uint64_t feature_index = 0;
  double fraction = 0.0;
  std::array<double, 2> lat_lon{};  // latitude first
  AnnotationLabelKind kind = AnnotationLabelKind::Corner;
};

struct AnnotationOverride {
  std::optional<std::string> name;
  double key = 0.0;  // a turn number key
  double fraction = 0.0;
};

// Labels for a map view, in document order. Never fails: an unusable line
// or document gives none, a feature that cannot be placed is left out.
std::vector<AnnotationLabel> build_annotation_features(
    const json::Value& layout_line, const json::Value& document,
    const std::vector<AnnotationOverride>& overrides);

// One entry per element of `features`: the turn label of each corner.
std::vector<std::optional<std::string>> annotation_turn_labels(const json::Value& layout_line,
                                                               const json::Value& document);

struct AnnotationWindowRequest {
  std::string label;
  double carried = 0.0;
  double middle_ref = 0.0;
  double first_ref = 0.0;
  double second_ref = 0.0;
};

struct AnnotationTurnWindow {
  std::string label;
  double carried = 0.0;
  double start_m = 0.0;
  double middle_m = 0.0;
  double end_m = 0.0;
  double widening_m = 0.0;
};

using AnnotationDistanceRow = std::array<std::optional<double>, 3>;

// Turn windows on a reference axis of length `length_m`; a reference r names
// distance r mod 3 of row r / 3. None as soon as a referenced distance is
// absent, not finite, or beyond the table. Windows narrower than 60 m are
// widened evenly.
std::optional<std::vector<AnnotationTurnWindow>> annotation_turn_windows(
    const std::vector<AnnotationWindowRequest>& requests,
    const std::vector<AnnotationDistanceRow>& rows, double length_m, bool reversed);

}  // namespace telemetry
