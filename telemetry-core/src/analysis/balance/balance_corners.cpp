/*
 * Gives the corner rows of a session keys that match across laps, hashes the resulting set of
 * corners, and judges whether a lap is sampled densely enough inside its corners.
 * assign_session_corner_keys passes the rows, lap numbers and median lap length to
 * assign_corner_keys, which clusters the rows without a finite turn reference and leaves the final
 * key list to corner_keys_for_lap. session_corner_set_hash reads those keys, so they have to be
 * assigned first. The sampling check stands apart: corner_sampling_ok cuts each corner into runs
 * of samples and puts the time span of each run to native_coverage_good and speed_coverage_ok.
 */
#include "analysis/balance/balance_corners.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "analysis/balance/balance_signals_internal.h"
#include "analysis/balance/sample_rules.h"
#include "telemetry/analysis/coaching/lap_coaching.h"
#include "telemetry/analysis/corners/alignment.h"
#include "telemetry/analysis/corners/corner_analysis.h"
#include "telemetry/analysis/source_interval/source_interval.h"
#include "telemetry/math/statistics.h"
#include "telemetry/track/gps_quality.h"

namespace telemetry {

double session_lap_length(std::span<const LapTelemetryData* const> laps) {
  std::vector<double> lengths;
  for (const LapTelemetryData* lap : laps) {
    const double l = usable_lap_length(*lap);
    if (std::isfinite(l) && l > 0.0) lengths.push_back(l);
  }
  // The fallback 0 is what assign_corner_keys takes as no usable length; it then compares
  // positions along a line instead of round a loop.
  return median(lengths).value_or(0.0);
}

namespace {

using Cluster = LayoutlessCluster;

// fmod keeps the sign of x, so a negative remainder is lifted by L: with L = 800, -30 becomes 770.
// L must be positive.
double wrap_into(double x, double L) {
  double r = std::fmod(x, L);
  if (r < 0.0) r += L;
  return r;
}

double cluster_centre(const Cluster& c, double L, bool valid) {
  // The divisor is at least 1, so a cluster that has no members yet has its base as its centre
  // instead of 0 / 0.
  const double centre = c.base + c.sum / std::max<double>(c.count, 1.0);
  return valid ? wrap_into(centre, L) : centre;
}

bool row_has_turn_ref(const CornerCoachingOutput& row) {
  return row.turn_ref && std::isfinite(*row.turn_ref);
}

}  // namespace

std::vector<std::size_t> layoutless_corner_indices(std::span<const CornerCoachingOutput> rows,
                                                   std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t r = from; r < to; ++r) {
    if (!row_has_turn_ref(rows[r])) out.push_back(r);
  }
  return out;
}

std::vector<std::size_t> occupied_cluster_indices(std::span<const LayoutlessCluster> clusters,
                                                  std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t c = from; c < to; ++c) {
    if (clusters[c].count > 0) out.push_back(c);
  }
  return out;
}

std::vector<CornerSequenceKey> corner_lap_positions(std::span<const CornerCoachingOutput> rows,
                                                    std::span<const std::size_t> indices) {
  std::vector<CornerSequenceKey> out;
  out.reserve(indices.size());
  for (std::size_t r : indices) out.push_back({std::nullopt, rows[r].apex_distance});
  return out;
}

std::vector<CornerKey> corner_keys_for_lap(std::span<const CornerCoachingOutput> rows,
                                           std::span<const std::optional<std::size_t>> assignments,
                                           std::span<const std::int64_t> cluster_ids) {
  std::vector<CornerKey> out;
  const std::size_t n = std::min(rows.size(), assignments.size());
  out.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    if (row_has_turn_ref(rows[r])) {
      // Turn references are compared in thousandths, so 3.4567 becomes 3457 and tiny float
      // differences between laps do not split a corner.
      out.push_back({CornerKey::Kind::TurnRef, rounded_signed(*rows[r].turn_ref * 1000.0)});
    } else {
      // Every layoutless row is assigned before its keys are made; a row
      // that somehow is not gets cluster identifier 0 rather than a read
      // past the list.
      const auto c = assignments[r];
      const std::int64_t id = c && *c < cluster_ids.size() ? cluster_ids[*c] : 0;
      out.push_back({CornerKey::Kind::Cluster, id});
    }
  }
  return out;
}

std::vector<std::vector<CornerKey>> assign_corner_keys(
    std::span<const std::vector<CornerCoachingOutput>* const> rows,
    std::span<const std::uint16_t> lap_numbers, double L) {
  const std::size_t laps = rows.size();
  const bool valid = std::isfinite(L) && L > 0.0;
  std::vector<std::vector<std::size_t>> layoutless(laps);
  for (std::size_t i = 0; i < laps; ++i)
    layoutless[i] = layoutless_corner_indices(*rows[i], 0, rows[i]->size());
  std::vector<std::size_t> order(laps);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Laps with the most layoutless corners go first, so the fullest lap lays down the clusters that
  // later laps are matched to. Lap number breaks ties, which keeps the result independent of the
  // input order when the numbers are distinct.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (layoutless[a].size() != layoutless[b].size())
      return layoutless[a].size() > layoutless[b].size();
    return lap_numbers[a] < lap_numbers[b];
  });
  // Five percent of the lap, but at least 60: a lap of 800 gets 60, one of 4000 gets 200.
  const double tolerance = valid ? std::max(0.05 * L, 60.0) : 60.0;
  std::vector<Cluster> clusters;
  std::vector<std::vector<std::size_t>> assignment(laps);
  // The first pass builds the clusters while their centres still move with each new member. The
  // second assigns every row again, now against fixed positions, so early matches made to an
  // unsettled centre can change.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // The old centre becomes the base and the members are cleared. A cluster that attracts no
      // row in the second pass stays in the list with count 0, so the indices already given out
      // remain valid.
      for (Cluster& c : clusters) c = Cluster{cluster_centre(c, L, valid), 0.0, 0};
    }
    for (std::size_t li : order) {
      const auto& lap_rows = *rows[li];
      std::vector<CornerSequenceKey> cluster_keys;
      for (const Cluster& c : clusters)
        cluster_keys.push_back({std::nullopt, pass == 0 ? cluster_centre(c, L, valid) : c.base});
      const std::vector<CornerSequenceKey> row_keys =
          corner_lap_positions(lap_rows, layoutless[li]);
      std::vector<std::optional<std::size_t>> assigned(layoutless[li].size());
      // ri counts within this lap's layoutless rows, not within all its rows. Rows the alignment
      // leaves out stay empty and found their own cluster below.
      for (auto [ci, ri] : align_corner_sequences(
               cluster_keys, row_keys, valid ? std::optional<double>(L) : std::nullopt, tolerance))
        assigned[ri] = ci;
      assignment[li].assign(layoutless[li].size(), 0);
      for (std::size_t k = 0; k < layoutless[li].size(); ++k) {
        const double apex = lap_rows[layoutless[li][k]].apex_distance;
        if (!assigned[k]) {
          clusters.push_back(Cluster{apex, 0.0, 0});
          assigned[k] = clusters.size() - 1;
        }
        // The reference is taken after the push_back above, which may move the vector's storage.
        Cluster& c = clusters[*assigned[k]];
        double offset = apex - c.base;
        // Takes the shorter way round the lap. With L = 800, base 790 and apex 10, the offset -780
        // becomes 20, so the centre lands near the line and not halfway round the lap.
        if (valid) offset = wrap_into(offset + L / 2.0, L) - L / 2.0;
        c.sum += offset;
        c.count += 1;
        assignment[li][k] = *assigned[k];
      }
    }
  }
  // Number the occupied clusters by centre.
  std::vector<std::size_t> occupied = occupied_cluster_indices(clusters, 0, clusters.size());
  std::stable_sort(occupied.begin(), occupied.end(), [&](std::size_t a, std::size_t b) {
    return total_order_less(cluster_centre(clusters[a], L, valid),
                            cluster_centre(clusters[b], L, valid));
  });
  // Occupied clusters are numbered from 1 in order of position, not of creation; empty ones keep
  // 0.
  std::vector<std::int64_t> number(clusters.size(), 0);
  for (std::size_t k = 0; k < occupied.size(); ++k)
    number[occupied[k]] = static_cast<std::int64_t>(k + 1);

  std::vector<std::vector<CornerKey>> keys(laps);
  for (std::size_t li = 0; li < laps; ++li) {
    // Rows with a finite turn reference stay empty here, and corner_keys_for_lap does not look at
    // their entry.
    std::vector<std::optional<std::size_t>> row_assignment(rows[li]->size());
    for (std::size_t k = 0; k < layoutless[li].size(); ++k)
      row_assignment[layoutless[li][k]] = assignment[li][k];
    keys[li] = corner_keys_for_lap(*rows[li], row_assignment, number);
  }
  return keys;
}

void assign_session_corner_keys(std::span<BalanceLapSignals* const> laps) {
  std::vector<const LapTelemetryData*> lap_data;
  std::vector<const std::vector<CornerCoachingOutput>*> rows;
  std::vector<std::uint16_t> numbers;
  for (BalanceLapSignals* s : laps) {
    lap_data.push_back(s->lap);
    rows.push_back(&s->corners);
    numbers.push_back(s->lap->lap_number);
  }
  auto keys = assign_corner_keys(rows, numbers, session_lap_length(lap_data));
  for (std::size_t i = 0; i < laps.size(); ++i) laps[i]->corner_keys = std::move(keys[i]);
}

// Sorts a copy first, so the order of the entries does not affect the hash. Entries compare by
// number, then those without a finite position first, then by the same rounded position that is
// written out; entries that tie therefore give identical text. Number 1 at 2.0 and number 2
// without a position become "2;1,2000;2,-".
std::string corner_set_hash(std::span<const CornerSetEntry> entries) {
  std::vector<CornerSetEntry> sorted(entries.begin(), entries.end());
  const auto has_pos = [](const CornerSetEntry& e) {
    return e.position && std::isfinite(*e.position);
  };
  std::stable_sort(
      sorted.begin(), sorted.end(), [&](const CornerSetEntry& a, const CornerSetEntry& b) {
        if (a.number != b.number) return a.number < b.number;
        if (has_pos(a) != has_pos(b)) return !has_pos(a);
        if (!has_pos(a)) return false;
        return rounded_signed(*a.position * 1000.0) < rounded_signed(*b.position * 1000.0);
      });
  std::string text = std::to_string(sorted.size());
  for (const CornerSetEntry& e : sorted) {
    text += ';';
    text += std::to_string(e.number);
    text += ',';
    if (!has_pos(e)) {
      text += '-';
    } else {
      text += std::to_string(rounded_signed(*e.position * 1000.0));
    }
  }
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string session_corner_set_hash(std::span<const LapTelemetryData* const> laps,
                                    std::span<const std::vector<CornerCoachingOutput>* const> rows,
                                    std::span<const std::vector<CornerKey>* const> keys) {
  std::vector<std::size_t> order(laps.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return laps[a]->lap_number < laps[b]->lap_number;
  });
  // The first row met for a key, in lap number order, supplies its entry. Later laps cannot change
  // it, even if their row carries another corner_number.
  std::map<CornerKey, CornerSetEntry> seen;
  for (std::size_t li : order) {
    const auto& r = *rows[li];
    const auto& k = *keys[li];
    for (std::size_t i = 0; i < std::min(r.size(), k.size()); ++i) {
      if (seen.contains(k[i])) continue;
      // A cluster's identifier is shared by all laps, so it stands in for the row's own number.
      const std::uint32_t number = k[i].kind == CornerKey::Kind::Cluster
                                       ? static_cast<std::uint32_t>(k[i].value)
                                       : r[i].corner_number;
      seen.emplace(k[i], CornerSetEntry{r[i].turn_ref, number});
    }
  }
  std::vector<CornerSetEntry> entries;
  for (const auto& [key, e] : seen) entries.push_back(e);
  return corner_set_hash(entries);
}

bool native_coverage_good(std::span<const std::int64_t> times, std::int64_t t0, std::int64_t t1) {
  const auto stats = native_interval_stats(times, t0, t1);
  return stats && stats->median_ms <= 105.0 && stats->max_ms <= 150.0;
}

// Splits the window into runs of samples with the same GPS flag. Runs from GPS are checked on the
// lap's own times, the others on the native speed times. If the flag turns on at sample 100, a
// window over samples 90 to 110 is checked as 90 to 99 and 100 to 110.
bool speed_coverage_ok(const LapTelemetryData& lap, std::int64_t t0, std::int64_t t1) {
  const auto& native = lap.channel_source_t.speed;
  const std::span<const std::int64_t> speed_times =
      native ? std::span<const std::int64_t>(*native) : std::span<const std::int64_t>(lap.t);
  if (lap.speed_from_gps) {
    const auto& flags = *lap.speed_from_gps;
    std::optional<std::size_t> run_first;
    bool run_flag = false;
    std::int64_t run_t0 = 0, run_t1 = 0;
    bool any = false;
    const auto check = [&]() {
      return run_flag ? native_coverage_good(lap.t, run_t0, run_t1)
                      : native_coverage_good(speed_times, run_t0, run_t1);
    };
    for (std::size_t i = 0; i < lap.t.size(); ++i) {
      if (lap.t[i] < t0 || lap.t[i] > t1) continue;
      any = true;
      const bool flag = i < flags.size() && flags[i];
      if (run_first && flag == run_flag) {
        run_t1 = lap.t[i];
        continue;
      }
      // A run is checked once the flag flips; the last run has no flip after it and is checked
      // after the loop.
      if (run_first && !check()) return false;
      run_first = i;
      run_flag = flag;
      run_t0 = run_t1 = lap.t[i];
    }
    if (any) return check();
  }
  return native_coverage_good(speed_times, t0, t1);
}

bool corner_sampling_ok(const LapTelemetryData& lap, double interval_ms,
                        std::span<const CornerCoachingOutput> rows, std::span<const int> channels) {
  return corner_sampling_ok(lap, interval_ms, rows, channels,
                            [&] { return measure_fix_rate(lap); });
}

bool corner_sampling_ok(const LapTelemetryData& lap, double interval_ms,
                        std::span<const CornerCoachingOutput> rows, std::span<const int> channels,
                        const std::function<std::optional<double>()>& fix_rate) {
  // Written as a negation so that a NaN interval fails too.
  if (!(interval_ms <= 105.0)) return false;
  const auto rate = fix_rate();
  // 1000 / 105 is about 9.52 fixes per second, the same limit as the interval above.
  if (!rate || *rate < 1000.0 / 105.0) return false;
  const std::size_t n = std::min(lap.d.size(), lap.t.size());
  for (const CornerCoachingOutput& row : rows) {
    const auto inside = [&](double d) { return in_corner_range(row, d); };
    std::size_t i = 0;
    // Each unbroken run of samples inside the corner is checked by itself. A corner across the
    // line, such as 780 to 20 on a lap of 800, gives one run at each end of the lap; a single span
    // would cover the whole lap between them.
    while (i < n) {
      if (!inside(lap.d[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j + 1 < n && inside(lap.d[j + 1])) ++j;
      const std::int64_t a = lap.t[i], b = lap.t[j];
      if (!native_coverage_good(lap.t, a, b)) return false;
      for (int code : channels) {
        if (code == 0) {
          if (!speed_coverage_ok(lap, a, b)) return false;
          continue;
        }
        const auto* times = native_times(lap, static_cast<SourceChannel>(code));
        if (times == nullptr || !native_coverage_good(*times, a, b)) return false;
      }
      i = j + 1;
    }
  }
  return true;
}

}  // namespace telemetry
