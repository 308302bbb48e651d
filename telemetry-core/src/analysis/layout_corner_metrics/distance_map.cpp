/*
 * Converts distances between the reference layout and a driven lap, and derives layout fractions
 * and turn bounds from them. AnchorMap interpolates linearly between anchor pairs, and LapAxis
 * wraps one such map per direction with the start/finish shift, the reversal and the lap offset.
 * An axis belongs to one lap length, geometry and alignment, so callers with many distances build
 * it once and reuse it. Lengths used as a modulus or divisor are mostly raised to at least 1,
 * which keeps empty layouts from producing NaN.
 */
#include "telemetry/analysis/layout_corner_metrics/distance_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/layout_corner_metrics/distance_map_internal.h"
#include "analysis/layout_corner_metrics/layout_internal.h"
#include "telemetry/analysis/layout_corner_metrics/requests_json.h"
#include "math/constants.h"
#include "telemetry/json/json.h"

namespace telemetry::layout_metrics {

namespace {

// Turn windows narrower than this are replaced by one of exactly this width, centred on the apex.
constexpr double kMinWindowM = 60.0;

// Clamped to [0, top]: NaN stays NaN, below 0 (and -0) gives +0, a NaN top
// gives NaN, above top gives top.
double clamp_to(double v, double top) {
  if (std::isnan(v)) return v;
  // The equality test catches -0, which is not less than 0. It comes before the NaN test of top,
  // so a value at or below zero gives 0 whatever top is.
  if (v < 0.0 || v == 0.0) return 0.0;
  if (std::isnan(top)) return kNaN;
  return v > top ? top : v;
}

// max(v, 1), NaN when v is NaN.
double at_least_one(double v) { return std::isnan(v) ? kNaN : std::max(v, 1.0); }

}  // namespace

// For a positive m the result lies in [0, m), also for negative v: wrap(-20, 5000) computes -20 +
// 5000 = 4980. The outer fmod brings values that were already positive back down, as 20 + 5000
// becomes 20 again. A zero or NaN modulus gives NaN.
double wrap(double v, double m) {
  if (m == 0.0 || std::isnan(m)) return kNaN;
  return std::fmod(std::fmod(v, m) + m, m);
}

// With keep_order the map runs from reference to lap, otherwise the pairs are swapped and it runs
// from lap to reference. The origin and the given end enclose the pairs, so there are always at
// least two points and one segment.
AnchorMap::AnchorMap(std::span<const Anchor> pairs, bool keep_order, double end_input,
                     double end_output) {
  points_.reserve(pairs.size() + 2);
  points_.emplace_back(0.0, 0.0);
  for (const Anchor& a : pairs) {
    points_.push_back(keep_order ? std::pair{a.reference_m, a.lap_m}
                                 : std::pair{a.lap_m, a.reference_m});
  }
  points_.emplace_back(end_input, end_output);
  // The inputs may be out of order, so a running maximum is stored for the binary search, which
  // needs a non-decreasing sequence. Inputs 500, 400, 900 become 500, 500, 900. The first maximum
  // >= x sits at the first input >= x, and a NaN input never raises the maximum.
  double running = -std::numeric_limits<double>::infinity();
  running_max_.reserve(pairs.size());
  for (std::size_t i = 1; i + 1 < points_.size(); ++i) {
    if (points_[i].first > running) running = points_[i].first;
    running_max_.push_back(running);
  }
}

double AnchorMap::operator()(double x) const {
  // Points: (0, 0), the pairs, (end input, end output); nothing is sorted.
  // k is the first inner point whose input is >= x, else the last point.
  std::size_t k = points_.size() - 1;
  // NaN skips the search, which would otherwise stop at the first element, and takes the last
  // segment.
  if (!std::isnan(x)) {
    const auto it = std::lower_bound(running_max_.begin(), running_max_.end(), x);
    if (it != running_max_.end()) k = static_cast<std::size_t>(it - running_max_.begin()) + 1;
  }
  const auto p = points_[k - 1], q = points_[k];
  const double width = q.first - p.first;
  // With points (500, 510) and (1000, 1000), x = 750 gives 490 * 250 / 500 + 510 = 755. An x
  // outside the end points is extrapolated along the nearest segment, not clamped.
  if (width > 0.0) return (q.second - p.second) * (x - p.first) / width + p.second;
  // Segments of zero, negative or NaN width return the earlier point's output, which also avoids
  // dividing by zero.
  return p.second;
}

double interpolate_anchor_map(double x, std::span<const Anchor> pairs, bool keep_order,
                              double end_input, double end_output) {
  // Builds the whole map for a single value; for many values keep one AnchorMap, as
  // anchor_mapped_distances does.
  return AnchorMap(pairs, keep_order, end_input, end_output)(x);
}

std::vector<Anchor> anchors_within_lengths(std::span<const Anchor> pairs, double reference_bound,
                                           double lap_bound) {
  std::vector<Anchor> out;
  for (const Anchor& a : pairs) {
    // The bounds are strict, so a pair lying on either length is dropped, and so is a pair with a
    // NaN. Order is kept and there is no lower bound.
    if (a.reference_m < reference_bound && a.lap_m < lap_bound) out.push_back(a);
  }
  return out;
}

namespace {

std::vector<Anchor> kept_anchors(const LayoutAlignment& a, double reference_bound,
                                 double lap_bound) {
  return a.anchors ? anchors_within_lengths(*a.anchors, reference_bound, lap_bound)
                   : std::vector<Anchor>{};
}

}  // namespace

// Members initialise in declaration order, and the two maps read re_ and le_, so those must be
// declared before forward_ and backward_. Each map filters the anchors against its own pair of
// lengths.
LapAxis::LapAxis(double lap_length, const LayoutGeometry& g, const LayoutAlignment& a)
    : lap_length_(lap_length),
      length_(g.length_meters),
      sf_(g.start_finish_position.value_or(0.0)),
      re_(at_least_one(g.length_meters)),
      le_(at_least_one(lap_length)),
      reversed_(a.reversed),
      offset_(a.offset_m),
      forward_(kept_anchors(a, re_, lap_length), true, re_, lap_length),
      backward_(kept_anchors(a, g.length_meters, le_), false, le_, g.length_meters) {}

double LapAxis::to_lap(double r) const {
  // With 5000 m and start/finish at 0.1, r = 700 lies 200 past the line, or 4800 when reversed.
  // The s > 0 test keeps the line itself at 0 instead of moving it to the full length.
  double s = wrap(r - length_ * sf_, re_);
  if (reversed_ && s > 0.0) s = re_ - s;
  const double m = forward_(s);
  if (lap_length_ <= 0.0) return 0.0;
  return wrap(m + offset_, lap_length_);
}

// Undoes to_lap in the opposite order: offset, anchor map, reversal, then start/finish. On an
// equally long reversed 5000 m lap without anchors or offset, 4800 mirrors to 200 and, with the
// line at 500, returns 700.
double LapAxis::to_reference(double d) const {
  const double f = wrap(d - offset_, le_);
  // The anchor map can extrapolate beyond the layout, so its result is clamped before it is
  // mirrored.
  const double gv = clamp_to(backward_(f), length_);
  if (length_ <= 0.0) return 0.0;
  const double h = (reversed_ && gv > 0.0) ? length_ - gv : gv;
  return wrap(sf_ * length_ + h, length_);
}

double reference_to_lap_distance(double r, double lap_length, const LayoutGeometry& g,
                                 const LayoutAlignment& a) {
  return LapAxis(lap_length, g, a).to_lap(r);
}

double lap_to_reference_distance(double d, double lap_length, const LayoutGeometry& g,
                                 const LayoutAlignment& a) {
  return LapAxis(lap_length, g, a).to_reference(d);
}

std::vector<double> anchor_mapped_distances(std::span<const double> distances,
                                            std::span<const Anchor> pairs, double end_input,
                                            double end_output, bool keep_order) {
  const AnchorMap map(pairs, keep_order, end_input, end_output);
  std::vector<double> out;
  out.reserve(distances.size());
  for (double x : distances) out.push_back(map(x));
  return out;
}

std::vector<double> lap_distances_from_reference(std::span<const double> reference_distances,
                                                 const LapAxis& axis) {
  std::vector<double> out;
  out.reserve(reference_distances.size());
  for (double r : reference_distances) out.push_back(axis.to_lap(r));
  return out;
}

std::vector<double> reference_distances_from_lap(std::span<const double> lap_distances,
                                                 const LapAxis& axis) {
  std::vector<double> out;
  out.reserve(lap_distances.size());
  for (double d : lap_distances) out.push_back(axis.to_reference(d));
  return out;
}

double layout_fraction_of_distance(double x, const LayoutFrame& frame) {
  const double c = frame.length;
  const double l = at_least_one(c);
  double d = wrap(x - c * frame.start.value_or(0.0), l);
  if (frame.reversed && d > 0.0) d = l - d;
  // Reversing a tiny d can round to l itself; the last fmod turns that 1.0 into 0 and keeps the
  // fraction below 1. With 5000 m and start 0.1, x = 700 gives 0.04, or 0.96 reversed.
  return std::fmod(d / l, 1.0);
}

double layout_fraction(double r, const LayoutGeometry& g, bool reversed) {
  return layout_fraction_of_distance(r, {g.length_meters, g.start_finish_position, reversed});
}

TurnBounds turn_bounds_on_lap(const LayoutTurn& turn, const LayoutGeometry& g, double lap_length,
                              const LayoutAlignment& a) {
  return turn_bounds_on_lap(turn, LapAxis(lap_length, g, a), lap_length, a.reversed);
}

TurnBounds turn_bounds_on_lap(const LayoutTurn& turn, const LapAxis& axis, double lap_length,
                              bool reversed) {
  const double l = lap_length;
  // On a reversed layout the driver enters at the turn's end distance, so start and end trade
  // places.
  double start = clamp_to(axis.to_lap(reversed ? turn.end_distance : turn.start_distance), l);
  double apex = clamp_to(axis.to_lap(turn.distance), l);
  double end = clamp_to(axis.to_lap(reversed ? turn.start_distance : turn.end_distance), l);
  // Two orders are accepted: start, apex, end in sequence, or a window over the lap line with the
  // apex on either side of it, such as 4950, 20, 60. A NaN makes both tests false.
  const bool ordered = (end >= start && start <= apex && apex <= end) ||
                       (end < start && (apex >= start || apex <= end));
  if (!ordered) {
    if (l <= 0.0) {
      apex = (start + end) * 0.5;
    } else {
      // The midpoint replaces an apex outside its window: start 1000, end 1200 and apex 1500 give
      // 1100.
      apex = clamp_to(wrap(((end < start ? l + end : end) - start) * 0.5 + start, l), l);
    }
    // Both new bounds are computed from the old ones before either is overwritten. NaN is tested
    // explicitly because std::max and std::min can return the other operand instead.
    const double new_end =
        (std::isnan(start) || std::isnan(end)) ? kNaN : std::max(start + 1.0, end);
    const double new_start = (std::isnan(start) || std::isnan(end)) ? kNaN : std::min(start, end);
    start = new_start;
    end = new_end;
  }
  const double w = end - start;
  if (l <= 0.0) {
    if (!(w >= kMinWindowM)) start = end = 0.0;
  } else if (!(wrap(w, l) >= kMinWindowM)) {
    // Around an apex at 10 on a 5000 m lap this gives 4980 to 40, so a start greater than the end
    // is a valid result for readers of the bounds.
    start = wrap(apex - kMinWindowM / 2.0, l);
    end = wrap(apex + kMinWindowM / 2.0, l);
  }
  return {start, apex, end};
}

json::Value lap_turn_bounds_entry(const LayoutTurn& turn, const LapAxis& axis, double lap_length,
                                  bool reversed, double lap_number) {
  const TurnBounds b = turn_bounds_on_lap(turn, axis, lap_length, reversed);
  json::Value e{json::Object{}};
  e.set("apexDistance", b.apex);
  e.set("endDistance", b.end);
  e.set("lapNumber", lap_number);
  e.set("startDistance", b.start);
  return e;
}

json::Value layout_distance_map(const LayoutDistanceMapRequest& q) {
  // The centreline is left empty, as these conversions need just the length and the start/finish
  // position.
  const LayoutGeometry g{q.start_finish_position, {}, q.reference_length_meters};
  const double l = q.lap_length_meters;
  const LayoutAlignment a = q.alignment ? read_layout_alignment(*q.alignment) : LayoutAlignment{};
  const LapAxis axis(l, g, a);
  const LayoutFrame frame{g.length_meters, g.start_finish_position, a.reversed};
  std::vector<double> fractions;
  fractions.reserve(q.reference_distances.size());
  for (double r : q.reference_distances) fractions.push_back(layout_fraction_of_distance(r, frame));
  std::vector<double> stretched;
  if (q.stretch) {
    std::vector<Anchor> pairs;
    pairs.reserve(q.stretch->anchors.size());
    for (const json::Value& item : q.stretch->anchors)
      pairs.push_back({number_or_nan(item, "referenceM"), number_or_nan(item, "lapM")});
    // The stretch uses its own anchors and lengths, independent of the alignment and unfiltered. A
    // from value other than "referenceM" selects the lap to reference direction.
    stretched = anchor_mapped_distances(q.stretch->values, pairs, q.stretch->from_length,
                                        q.stretch->to_length, q.stretch->from == "referenceM");
  }
  const auto numbers = [](const std::vector<double>& values) {
    return json::Value(json::Array(values.begin(), values.end()));
  };
  json::Value o{json::Object{}};
  o.set("anchors",
        alignment_anchors_to_json(a.anchors ? anchors_within_lengths(*a.anchors, g.length_meters, l)
                                            : std::vector<Anchor>{}));
  o.set("lapDistances", numbers(lap_distances_from_reference(q.reference_distances, axis)));
  o.set("layoutFractions", numbers(fractions));
  o.set("referenceDistances", numbers(reference_distances_from_lap(q.lap_distances, axis)));
  o.set("stretched", numbers(stretched));
  return o;
}

}  // namespace telemetry::layout_metrics

namespace telemetry {

std::expected<std::string, std::string> layout_distance_map_json(std::string_view request) {
  auto q = json::from_json_text<layout_metrics::LayoutDistanceMapRequest>(request);
  // Decoding is the one step that reports an error here; odd numbers pass through the arithmetic
  // instead.
  if (!q) return std::unexpected("Invalid layout distance map request: " + q.error().to_string());
  json::Writer w;
  w.value(layout_metrics::layout_distance_map(*q));
  return w.take();
}

}  // namespace telemetry
