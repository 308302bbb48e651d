#include "analysis/coaching/optimal_internal.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

#include "telemetry/math/sample_math.h"
#include "util/numeric.h"

namespace telemetry {

namespace {

// ---- Windows on the agreed stretch --------------------------------------------

// Laps run a few metres either side of the line and take their own lines, so
// one turn's windows differ by a few metres from lap to lap (up to 10 m at
// the edges of a 150 m turn, 2 m in length, on a kart track's three laps);
// a misplaced window is off by a turn or more, a squeezed one by a good
// part of its length.
constexpr double kEdgeSlackM = 15.0;
constexpr double kEdgeShare = 0.2;
constexpr double kLengthSlackM = 6.0;
constexpr double kLengthShare = 0.1;

// The most windows of one turn that stand for the agreed stretch. Every lap
// votes, so a vote costs the laps times the windows that stand: up to this
// many laps every lap's window stands; past it the reference lap's and those
// spread evenly over the windows in order along the lap, which keeps the
// vote linear in the laps (after a sort). A stretch that many laps agree on
// fills a like share of that order, so it stands whatever laps carry it; a
// choice by the laps' places in the session would let a pattern of laps at
// the chosen places decide. Above any real session's laps of a turn.
constexpr std::size_t kMaxStretchCandidates = 256;

// A lap's turn window with what judging it needs; always made whole.
struct PlacedWindow {
  const TrackTurnWindow* window;
  double lap_length;
  std::size_t lap;
  std::size_t index;
};

bool same_stretch(const PlacedWindow& a, const PlacedWindow& b) {
  if (!positive_finite(a.lap_length) || !positive_finite(b.lap_length)) return false;
  const double length = std::max(a.lap_length, b.lap_length);
  const TrackTurnWindow& x = *a.window;
  const TrackTurnWindow& y = *b.window;
  for (double f : {x.start_frac, x.end_frac, y.start_frac, y.end_frac}) {
    if (!std::isfinite(f)) return false;
  }
  const double span_x = wrap_unit(x.end_frac - x.start_frac) * length;
  const double span_y = wrap_unit(y.end_frac - y.start_frac) * length;
  const double span = std::max(span_x, span_y);
  const double edge = std::max(kEdgeSlackM, kEdgeShare * span);
  const double start_off = wrap_lap_distance_delta((x.start_frac - y.start_frac) * length, length);
  const double end_off = wrap_lap_distance_delta((x.end_frac - y.end_frac) * length, length);
  return std::fabs(start_off) <= edge && std::fabs(end_off) <= edge &&
         std::fabs(span_x - span_y) <= std::max(kLengthSlackM, kLengthShare * span);
}

// The windows that stand for the agreed stretch, by their place in `votes`:
// all of them up to kMaxStretchCandidates, else that many spread evenly over
// the windows ordered by start and end along the lap (those without finite
// edges last, as they agree with none).
std::vector<bool> standing_windows(std::span<const PlacedWindow* const> votes) {
  const std::size_t n = votes.size();
  std::vector<bool> stands(n, n <= kMaxStretchCandidates);
  if (n <= kMaxStretchCandidates) return stands;
  const auto key = [&](std::size_t c) {
    const TrackTurnWindow& w = *votes[c]->window;
    const bool placed = std::isfinite(w.start_frac) && std::isfinite(w.end_frac);
    return std::tuple(!placed, placed ? wrap_unit(w.start_frac) : 0.0,
                      placed ? wrap_unit(w.end_frac) : 0.0, c);
  };
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  for (std::size_t j = 0; j < kMaxStretchCandidates; ++j)
    stands[order[j * n / kMaxStretchCandidates]] = true;
  return stands;
}

}  // namespace

std::vector<std::vector<bool>> windows_on_agreed_stretch(std::span<const LapTelemetryData> laps,
                                                         std::size_t reference_index) {
  std::vector<std::vector<bool>> keep(laps.size());
  // The windows of each turn, in lap order.
  std::map<double, std::vector<PlacedWindow>> turns;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const LapTelemetryData& lap = laps[i];
    keep[i].assign(lap.turn_windows.size(), false);
    for (std::size_t k = 0; k < lap.turn_windows.size(); ++k) {
      const TrackTurnWindow& w = lap.turn_windows[k];
      if (std::isnan(w.turn_ref)) continue;
      turns[w.turn_ref].push_back(PlacedWindow{&w, lap.lap_length(), i, k});
    }
  }
  std::vector<const PlacedWindow*> votes;
  for (const auto& [turn_ref, windows] : turns) {
    // Each lap votes once, with its first window of the turn: a lap that
    // gives one turn number to many windows does not outvote the others.
    votes.clear();
    for (const PlacedWindow& w : windows) {
      if (votes.empty() || votes.back()->lap != w.lap) votes.push_back(&w);
    }
    const std::size_t n = votes.size();
    const std::vector<bool> stands = standing_windows(votes);
    const PlacedWindow* agreed = nullptr;
    std::size_t most = 0;
    for (std::size_t c = 0; c < n; ++c) {
      const PlacedWindow& a = *votes[c];
      if (!stands[c] && a.lap != reference_index) continue;
      const auto agreeing = static_cast<std::size_t>(std::count_if(
          votes.begin(), votes.end(), [&](const PlacedWindow* b) { return same_stretch(a, *b); }));
      if (agreeing > most || (agreeing == most && a.lap == reference_index)) {
        most = agreeing;
        agreed = &a;
      }
    }
    if (agreed == nullptr) continue;
    for (const PlacedWindow& w : windows) keep[w.lap][w.index] = same_stretch(w, *agreed);
  }
  return keep;
}

}  // namespace telemetry
