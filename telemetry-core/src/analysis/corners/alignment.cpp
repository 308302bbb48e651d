#include "analysis/corners/alignment.h"

#include <algorithm>
#include <cmath>

namespace telemetry {

namespace {

constexpr double kSameTurnRef = 1e-6;
constexpr double kCompareToleranceM = 60.0;
constexpr double kFullThrottle = 95.0;

struct Candidate {
  std::size_t index = 0;
  double position = 0.0;
};

struct Cell {
  std::size_t pairs = 0;
  double cost = 0.0;
};

bool better(const Cell& a, const Cell& b) {
  return a.pairs > b.pairs || (a.pairs == b.pairs && a.cost < b.cost);
}
bool same(const Cell& a, const Cell& b) { return a.pairs == b.pairs && a.cost == b.cost; }

double period_mod(double x, double p) {
  double r = std::fmod(x, p);
  if (r < 0.0) r += std::fabs(p);
  return r;
}

void sort_candidates(std::vector<Candidate>& c) {
  std::sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) {
    return a.position < b.position || (a.position == b.position && a.index < b.index);
  });
}

// Order-preserving pairing within the tolerance: most pairs, then least cost.
struct TableResult {
  Cell final;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
};

TableResult run_table(const std::vector<Candidate>& a, const std::vector<Candidate>& b,
                      double tolerance) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<Cell> table((n + 1) * (m + 1));
  auto cell = [&](std::size_t i, std::size_t j) -> Cell& { return table[i * (m + 1) + j]; };
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      Cell choice = cell(i - 1, j);
      if (better(cell(i, j - 1), choice)) choice = cell(i, j - 1);
      const double diff = std::fabs(a[i - 1].position - b[j - 1].position);
      if (diff <= tolerance) {
        const Cell diag{cell(i - 1, j - 1).pairs + 1, cell(i - 1, j - 1).cost + diff};
        if (better(diag, choice)) choice = diag;
      }
      cell(i, j) = choice;
    }
  }
  TableResult out{cell(n, m), {}};
  std::size_t i = n, j = m;
  while (i > 0 && j > 0) {
    if (same(cell(i, j), cell(i - 1, j))) {
      --i;
    } else if (same(cell(i, j), cell(i, j - 1))) {
      --j;
    } else {
      out.pairs.emplace_back(a[i - 1].index, b[j - 1].index);
      --i;
      --j;
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> align_corner_sequences(
    std::span<const CornerSequenceKey> first, std::span<const CornerSequenceKey> second,
    std::optional<double> lap_length_m, double tolerance_m) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> first_free(first.size(), true), second_free(second.size(), true);
  const bool by_ref = std::any_of(second.begin(), second.end(),
                                  [](const auto& k) { return k.turn_ref.has_value(); });
  if (by_ref) {
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (!first[i].turn_ref) continue;
      first_free[i] = false;
      for (std::size_t j = 0; j < second.size(); ++j) {
        if (second_free[j] && second[j].turn_ref &&
            std::fabs(*second[j].turn_ref - *first[i].turn_ref) < kSameTurnRef) {
          second_free[j] = false;
          pairs.emplace_back(i, j);
          break;
        }
      }
    }
  }
  std::vector<Candidate> a, b;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first_free[i] && std::isfinite(first[i].position_m)) a.push_back({i, first[i].position_m});
  }
  for (std::size_t j = 0; j < second.size(); ++j) {
    if (second_free[j] && std::isfinite(second[j].position_m))
      b.push_back({j, second[j].position_m});
  }
  if (!a.empty() && !b.empty()) {
    const bool wrap = lap_length_m && std::isfinite(*lap_length_m) && *lap_length_m > 0.0;
    if (!wrap) {
      sort_candidates(a);
      sort_candidates(b);
      auto table = run_table(a, b, tolerance_m);
      pairs.insert(pairs.end(), table.pairs.begin(), table.pairs.end());
    } else {
      const double length = *lap_length_m;
      std::vector<double> values;
      for (const auto& c : a) values.push_back(period_mod(c.position, length));
      for (const auto& c : b) values.push_back(period_mod(c.position, length));
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      std::optional<TableResult> best;
      const double tolerance = std::min(tolerance_m, length / 2.0);
      for (std::size_t k = 0; k < values.size(); ++k) {
        const double next = k + 1 < values.size() ? values[k + 1] : values[0] + length;
        const double cut = period_mod((values[k] + next) / 2.0, length);
        auto shift = [&](std::vector<Candidate> list) {
          for (auto& c : list) c.position = period_mod(c.position - cut, length);
          sort_candidates(list);
          return list;
        };
        auto table = run_table(shift(a), shift(b), tolerance);
        if (!best || better(table.final, best->final)) best = std::move(table);
      }
      pairs.insert(pairs.end(), best->pairs.begin(), best->pairs.end());
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::vector<LapCornerComparison> compare_lap_corners(std::span<const CornerAnalysis> first,
                                                     std::span<const CornerAnalysis> second) {
  auto keys = [](std::span<const CornerAnalysis> list) {
    std::vector<CornerSequenceKey> k;
    k.reserve(list.size());
    for (const auto& c : list) k.push_back({c.corner.turn_ref, c.corner.apex_distance});
    return k;
  };
  const auto ka = keys(first), kb = keys(second);
  std::vector<LapCornerComparison> out;
  for (const auto& [i, j] : align_corner_sequences(ka, kb, std::nullopt, kCompareToleranceM)) {
    const auto& a = first[i];
    const auto& b = second[j];
    LapCornerComparison c;
    c.corner_number = a.corner_number;
    if (a.braking_zone && b.braking_zone) {
      c.braking_start_delta_m = b.braking_zone->start_distance - a.braking_zone->start_distance;
      c.braking_duration_delta_s = b.braking_zone->duration_s - a.braking_zone->duration_s;
    }
    if (a.trail_braking && b.trail_braking) {
      c.corner_brake_percentage_delta =
          b.trail_braking->corner_brake_percentage - a.trail_braking->corner_brake_percentage;
    }
    if (a.turn_in && b.turn_in)
      c.turn_in_distance_delta_m = b.turn_in->turn_in_distance - a.turn_in->turn_in_distance;
    if (a.exit && b.exit) {
      if (a.exit->has_throttle_data == b.exit->has_throttle_data &&
          (!a.exit->has_throttle_data ||
           (a.exit->max_throttle >= kFullThrottle && b.exit->max_throttle >= kFullThrottle))) {
        c.time_to_full_throttle_delta_s =
            b.exit->time_to_full_throttle - a.exit->time_to_full_throttle;
      }
      c.exit_start_speed_delta_mph = b.exit->start_speed - a.exit->start_speed;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace telemetry
