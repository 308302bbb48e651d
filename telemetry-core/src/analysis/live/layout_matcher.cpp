/*
 * Ranks candidate track layouts by how well a recorded drive follows them, and returns the answer
 * as JSON. Candidates are checked and deduplicated first, then evaluate replays the recording
 * against the route of each remaining one, once through a live session to get its laps and once
 * fix by fix to measure lateral distance, continuity, direction and coverage. The scored results
 * are sorted, and a layout is selected when it scores high and clearly leads the next viable one.
 * Evaluated holds pointers into the candidate list, so that list must stay unchanged until the
 * JSON is written.
 */
#include "telemetry/analysis/live/layout_matcher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "analysis/live/coach_setup_internal.h"
#include "analysis/live/live_steps.h"
#include "math/constants.h"
#include "telemetry/analysis/live/coaching_config_json.h"
#include "telemetry/analysis/live/live_enums_json.h"
#include "records/capture_members.h"
#include "telemetry/analysis/live/coach_setup.h"
#include "telemetry/analysis/live/live_session.h"
#include "telemetry/json/json.h"

namespace telemetry {

namespace {

constexpr std::size_t kMaxCandidatesBytes = 16'777'216;
constexpr std::size_t kMaxCandidates = 64;
constexpr std::size_t kMaxCoordinates = 4096;
constexpr std::uint64_t kMaxWork = 50'000'000;
constexpr std::size_t kRanked = 10;
constexpr std::string_view kInvalidCandidates = "Invalid RaceBox timing candidates";

// Rounding to six decimals happens before ranking, so scores that differ by less than that can tie
// and are then ordered by their ids. Non-finite values pass through unchanged.
double round6(double v) {
  if (!std::isfinite(v)) return v;
  return std::round(v * 1e6) / 1e6;
}

// A NaN accuracy or speed fails its comparison, so such a fix is rejected as well.
bool usable_fix(const RaceBoxDataMessage& m) {
  return m.position_valid && m.horizontal_accuracy_m <= 10.0 && m.satellites >= 6 &&
         m.speed_kmh >= 0.0;
}

struct Diagnostics {
  double corridor_fit = 0.0, median_lateral = 0.0, p95_lateral = 0.0, continuous = 0.0;
  std::string_view inferred = "UNKNOWN";
  double direction_agreement = 0.0, coverage = 0.0;
  std::uint64_t valid_laps = 0;
};

struct Evaluated {
  const CandidateInput* input = nullptr;
  double score = 0.0;
  bool viable = false;
  Diagnostics d;
  std::vector<CompletedLap> laps;
};

// One projected fix. A record is counted when it follows the previous one closely enough to form a
// step; the first fix, or one after a long gap, adds to the lateral figures but not to the
// continuity or direction fractions.
struct Record {
  bool counted = false;
  double step = 0.0;
  double time = 0.0;
  double progress = 0.0;
  double lateral = 0.0;
  bool continuous = true;
};

// Returns nothing when the coordinates give no route, which drops the candidate from the ranking.
// A route without a valid lap still gets a score, but is not viable and cannot be selected.
std::optional<Evaluated> evaluate(const CandidateInput& candidate,
                                  const RaceBoxRecording& recording) {
  TimingConfig config;
  for (const auto& [lon, lat] : candidate.coordinates) config.coordinates.emplace_back(lon, lat);
  config.start_finish_position = candidate.start_finish_position;
  auto route = build_circuit_route(config);
  if (!route) return std::nullopt;
  Evaluated e;
  e.input = &candidate;
  const double length = route->length_m;
  const double o = route->orientation;

  LiveSession session;
  session.route = *route;
  // The session gets the whole recording, including fixes that usable_fix rejects below, so lap
  // detection and the fit measurement work on different sets of samples.
  for (const auto& sample : recording.samples) ingest_live_sample(session, sample.message);
  for (std::size_t i = 0; i < session.completed_laps.size(); ++i)
    e.laps.push_back(session.completed_laps[i]);
  for (const auto& lap : e.laps) e.d.valid_laps += lap.valid ? 1 : 0;
  e.viable = e.d.valid_laps > 0;

  std::vector<Record> records;
  // A flag beside a plain record rather than an optional one: GCC 12 reports the
  // optional's members as maybe uninitialised where they are read only when set.
  bool has_previous = false;
  Record previous;
  RouteVector previous_point{};
  for (const auto& sample : recording.samples) {
    const RaceBoxDataMessage& m = sample.message;
    if (!usable_fix(m)) continue;
    const double time = static_cast<double>(sample.elapsed_ms);
    const RouteVector p = route_local_point(*route, m.longitude_deg, m.latitude_deg);
    const double gap = has_previous ? time - previous.time : 0.0;
    // A step needs 1 to 2000 ms between fixes. A repeat less than 1 ms later or a longer outage
    // starts afresh, so an outage is not judged as one huge step.
    const bool continuation = has_previous && gap >= 1.0 && gap <= 2000.0;
    // The search window allows 120 m/s plus 5 m of slack: a 100 ms gap gives 17 m around the
    // previous progress. It keeps the projection from jumping to another part of the track that
    // runs close by.
    const double window = continuation ? gap * 120.0 / 1000.0 + 5.0 : kInf;
    std::optional<RouteProjection> restricted;
    if (continuation) restricted = project_on_route(*route, p, previous.progress, window);
    std::optional<RouteProjection> projection = restricted;
    // Falling back to the whole route still yields a lateral distance for a fix that left the
    // window, but the step is marked broken further down.
    if (!projection) projection = project_on_route(*route, p, std::nullopt, kInf);
    if (!projection) {
      has_previous = false;
      continue;
    }
    Record r;
    r.time = time;
    r.progress = projection->distance_m;
    r.lateral = projection->lateral_m;
    if (continuation && restricted) {
      r.counted = true;
      r.step = lap_step(previous.progress, r.progress, length);
      const double straight = std::hypot(p.x - previous_point.x, p.y - previous_point.y);
      // The fix may not have moved further than the window, and progress may not run far ahead of
      // the straight-line movement: 14 m on the ground allows at most 26 m along the route.
      bool ok = window >= straight && std::fabs(r.step) <= 1.5 * straight + 5.0;
      // Three points on the chord must also project inside the corridor, within 5 m of the
      // progress expected there. This catches a step whose two ends fit the route while the path
      // between them cuts across a bend.
      for (const double f : {0.25, 0.5, 0.75}) {
        if (!ok) break;
        const RouteVector probe{previous_point.x + f * (p.x - previous_point.x),
                                previous_point.y + f * (p.y - previous_point.y)};
        const auto q = project_on_route(*route, probe, previous.progress + f * r.step, 5.0);
        ok = q && q->lateral_m <= kCorridorM;
      }
      r.continuous = ok;
    } else if (continuation) {
      // The restricted projection failed: a counted record whose step is not continuous.
      r.counted = true;
      r.step = lap_step(previous.progress, r.progress, length);
      r.continuous = false;
    }
    records.push_back(r);
    // After a broken step the previous fix stays the anchor, so the next fix is measured from the
    // last good position. Once the anchor is more than 2000 ms old, the next fix that projects
    // starts a new chain.
    if (!r.counted || r.continuous) {
      previous = r;
      has_previous = true;
      previous_point = p;
    }
  }

  // With at least one valid lap, records outside the valid laps are dropped, so driving in the
  // pits or on an out-lap does not lower the fit. Without one, the whole trace is judged.
  if (e.d.valid_laps > 0) {
    std::vector<Record> kept;
    for (const Record& r : records) {
      for (const auto& lap : e.laps) {
        if (!lap.valid) continue;
        const double start = static_cast<double>(lap.completed_at_ms - lap.time_ms);
        if (r.time >= start && r.time <= static_cast<double>(lap.completed_at_ms)) {
          kept.push_back(r);
          break;
        }
      }
    }
    records = std::move(kept);
  }
  // No record means score 0, yet the candidate keeps its laps and its viable flag.
  if (records.empty()) return e;

  const double n = static_cast<double>(records.size());
  std::vector<double> laterals;
  std::size_t in_corridor = 0, counted = 0, continuous = 0, agree = 0;
  double net = 0.0;
  bool summed = false;
  std::array<bool, 64> bins{};
  for (const Record& r : records) {
    laterals.push_back(std::max(r.lateral, 0.0));
    if (r.lateral <= kCorridorM) {
      ++in_corridor;
      // The lap is split into 64 equal bins for coverage. Progress equal to the full length would
      // give bin 64, hence the cap at 63.
      const auto bin = std::min<std::size_t>(
          static_cast<std::size_t>(std::floor(r.progress / length * 64.0)), 63);
      bins[bin] = true;
    }
    if (!r.counted) continue;
    ++counted;
    if (!r.continuous) continue;
    ++continuous;
    net += r.step;
    summed = true;
    // The sign of the step times the route's orientation gives the driven sense: negative is
    // clockwise, positive counterclockwise. A standing step gives 0 and agrees with neither,
    // though it stays in the denominator.
    const double s = (r.step > 0.0 ? 1.0 : r.step < 0.0 ? -1.0 : 0.0) * o;
    if ((candidate.direction == Direction::Clockwise && s < 0.0) ||
        (candidate.direction == Direction::Counterclockwise && s > 0.0)) {
      ++agree;
    }
  }
  std::sort(laterals.begin(), laterals.end());
  // Picks the nearest rank in the sorted list: with 21 values, 0.95 gives index 19.
  auto at = [&](double q) { return laterals[static_cast<std::size_t>(std::round(q * (n - 1.0)))]; };
  e.d.corridor_fit = round6(static_cast<double>(in_corridor) / n);
  e.d.median_lateral = round6(at(0.5));
  e.d.p95_lateral = round6(at(0.95));
  e.d.continuous =
      round6(counted == 0 ? 0.0 : static_cast<double>(continuous) / static_cast<double>(counted));
  const double net_sign = summed ? (net > 0.0 ? 1.0 : net < 0.0 ? -1.0 : 0.0) : -1.0;
  const double inferred = net_sign * o;
  e.d.inferred = inferred < 0.0 ? "CLOCKWISE" : inferred > 0.0 ? "COUNTERCLOCKWISE" : "UNKNOWN";
  if (candidate.direction == Direction::Both) {
    e.d.direction_agreement = 1.0;
  } else {
    e.d.direction_agreement =
        round6(counted == 0 ? 0.0 : static_cast<double>(agree) / static_cast<double>(counted));
  }
  e.d.coverage = round6(static_cast<double>(std::count(bins.begin(), bins.end(), true)) / 64.0);
  // The weights add up to 1, so a perfect trace scores 1.0.
  e.score = round6(std::max(0.0, 0.4 * e.d.corridor_fit + 0.25 * e.d.continuous +
                                     0.15 * e.d.direction_agreement + 0.2 * e.d.coverage));
  return e;
}

// The candidate's "diagnostics" member.
void serialize_diagnostics_field(json::Writer& w, const Diagnostics& d) {
  w.key("diagnostics");
  w.begin_object();
  w.key("corridor_fit_fraction");
  w.f64(d.corridor_fit);
  w.key("median_lateral_distance_m");
  w.f64(d.median_lateral);
  w.key("p95_lateral_distance_m");
  w.f64(d.p95_lateral);
  w.key("continuous_projected_progress_fraction");
  w.f64(d.continuous);
  w.key("inferred_direction");
  w.string(d.inferred);
  w.key("direction_agreement_fraction");
  w.f64(d.direction_agreement);
  w.key("circuit_coverage_fraction");
  w.f64(d.coverage);
  w.key("valid_lap_count");
  w.uint(d.valid_laps);
  w.end_object();
}

void write_candidate(json::Writer& w, const Evaluated& e) {
  w.begin_object();
  w.key("track_id");
  w.string(e.input->track_id);
  w.key("layout_id");
  w.string(e.input->layout_id);
  w.key("track_name");
  w.string(e.input->track_name);
  w.key("layout_name");
  w.string(e.input->layout_name);
  w.key("score");
  w.f64(e.score);
  w.key("viable");
  w.boolean(e.viable);
  serialize_diagnostics_field(w, e.d);
  w.end_object();
}

void write_laps(json::Writer& w, const std::vector<CompletedLap>& laps) {
  for (const CompletedLap& lap : laps) {
    w.begin_object();
    w.key("lap_number");
    w.uint(lap.lap_number);
    w.key("started_at_ms");
    w.sint(lap.completed_at_ms - lap.time_ms);
    w.key("time_ms");
    w.sint(lap.time_ms);
    w.key("completed_at_ms");
    w.sint(lap.completed_at_ms);
    w.key("valid");
    w.boolean(lap.valid);
    serialize_timing_source_field(w, LapTimingSource::GpsCrossing);
    w.key("timing_resolution_ms");
    const auto& a = lap.start_crossing_interval_ms;
    const double b = lap.end_crossing_interval_ms;
    // The resolution is the mean of the sample gaps around the two line crossings; 100 ms at both
    // ends gives 100 ms. If either gap is missing or not positive, null is written.
    if (a && std::isfinite(*a) && *a > 0.0 && std::isfinite(b) && b > 0.0) {
      w.f64((*a + b) / 2.0);
    } else {
      w.null();
    }
    w.end_object();
  }
}

// The match result's "completed_laps" member: the chosen layout's laps, or
// none.
void serialize_completed_laps_field(json::Writer& w, const std::vector<CompletedLap>* laps) {
  w.key("completed_laps");
  w.begin_array();
  if (laps) write_laps(w, *laps);
  w.end_array();
}

}  // namespace

// Errors come back as text. An empty candidate array is valid and gives no_match, but a non-empty
// one with no usable entry is an error.
std::expected<std::string, std::string> match_racebox_layout(std::span<const std::uint8_t> capture,
                                                             std::string_view candidates_json) {
  if (candidates_json.size() > kMaxCandidatesBytes) {
    return std::unexpected(std::string("RaceBox timing candidates are too large"));
  }
  auto tree = json::parse(candidates_json);
  if (!tree || !tree->is_array()) return std::unexpected(std::string(kInvalidCandidates));
  const auto& elements = tree->as_array();
  if (elements.size() > kMaxCandidates)
    return std::unexpected(std::string("Too many RaceBox timing candidates"));
  std::vector<CandidateInput> candidates;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& element : elements) {
    auto c = candidate_input_from_value(element);
    if (!c) continue;
    const bool usable = !c->track_id.empty() && c->track_id.size() <= 256 &&
                        !c->layout_id.empty() && c->layout_id.size() <= 256 &&
                        c->track_name.size() <= 512 && c->layout_name.size() <= 512 &&
                        c->coordinates.size() <= kMaxCoordinates;
    if (!usable) continue;
    // The first of two usable entries with the same ids wins. Unusable entries never reach the
    // set, so they cannot block a later good one.
    if (!seen.insert({c->track_id, c->layout_id}).second) continue;
    candidates.push_back(std::move(*c));
  }
  if (!elements.empty() && candidates.empty())
    return std::unexpected(std::string(kInvalidCandidates));
  auto recording = parse_racebox_recording(capture);
  if (!recording) return std::unexpected(recording.error().to_string());
  std::uint64_t coordinates = 0;
  for (const auto& c : candidates) coordinates += c.coordinates.size();
  const std::uint64_t samples = recording->samples.size();
  // Dividing the limit instead of multiplying the counts avoids overflow. With 262,144 coordinates
  // in total, 190 samples are still accepted and 191 are refused.
  if (coordinates != 0 && samples > kMaxWork / coordinates) {
    return std::unexpected(std::string("RaceBox timing candidate work exceeds the limit"));
  }

  std::vector<Evaluated> evaluated;
  for (const auto& c : candidates) {
    if (auto e = evaluate(c, *recording)) evaluated.push_back(std::move(*e));
  }
  std::stable_sort(evaluated.begin(), evaluated.end(), [](const Evaluated& a, const Evaluated& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.input->track_id != b.input->track_id) return a.input->track_id < b.input->track_id;
    return a.input->layout_id < b.input->layout_id;
  });
  // These pointers are taken after the sort because sorting moves the elements.
  std::vector<const Evaluated*> viable;
  for (const auto& e : evaluated) {
    if (e.viable) viable.push_back(&e);
  }
  LayoutMatchStatus status = LayoutMatchStatus::NoMatch;
  const Evaluated* selected = nullptr;
  const std::vector<CompletedLap>* laps = nullptr;
  if (!viable.empty()) {
    const Evaluated& best = *viable.front();
    const double second = viable.size() > 1 ? viable[1]->score : 0.0;
    // The lead of 0.1 is measured against viable candidates alone. A single viable one is compared
    // with 0, so the two absolute limits decide.
    if (best.score >= 0.9 && best.d.corridor_fit >= 0.95 && best.score >= second + 0.1) {
      status = LayoutMatchStatus::HighConfidence;
      selected = &best;
      laps = &best.laps;
    } else {
      status = LayoutMatchStatus::Ambiguous;
      // An uncertain match still reports laps if there was just one layout to evaluate, since
      // there is no doubt about which layout they belong to.
      if (evaluated.size() == 1) laps = &best.laps;
    }
  }

  json::Writer w;
  w.begin_object();
  w.key("matcher_version");
  w.string(kLayoutMatcherVersion);
  serialize_field_match_status(w, status);
  w.key("selected");
  if (selected) {
    write_candidate(w, *selected);
  } else {
    w.null();
  }
  w.key("ranked_candidates");
  w.begin_array();
  for (std::size_t i = 0; i < evaluated.size() && i < kRanked; ++i)
    write_candidate(w, evaluated[i]);
  w.end_array();
  serialize_completed_laps_field(w, laps);
  w.end_object();
  return w.take();
}

}  // namespace telemetry
