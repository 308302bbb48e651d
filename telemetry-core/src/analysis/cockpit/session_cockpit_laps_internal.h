// The module's own helpers behind telemetry/analysis/cockpit/session_cockpit_laps.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/cockpit/session_cockpit_laps.h"

namespace telemetry {

std::string cockpit_laps_result_json(const CockpitLapsResult& result);

// (lap number, lap time in ms, validity, top speed) of one summary element.
CockpitLapEntry lap_summary_entry(const PayloadValue& summary);

RowLapFacts row_reference_candidate(const PayloadValue& row);

// The position of the representative row among `candidates`, or none.
std::optional<std::size_t> representative_row_lap(std::span<const RowLapFacts> candidates);

// The per-lap step: distances re-measured along the reference rows (when
// given and the row qualifies), the association kept only when it agrees
// with the lap's page header, row and the session's capture context, and
// the row's timing facts set.
void cockpit_lap_step(std::vector<TakenUpLap>& laps,
                      const std::optional<std::vector<LapRow>>& reference,
                      const std::optional<PayloadValue>& capture_context);

// One row per point: present when both its latitude and longitude are numbers.
std::vector<LapRow> lap_rows_of(std::span<const PayloadPoint> points);

// A text that two lap numbers share exactly when they are equal (NaN equal
// to NaN, -0 to 0); none for arrays and objects, which equal nothing. Lets
// the lists of a large session be searched through hash sets.
std::optional<std::string> lap_number_hash_key(const PayloadValue& v);

TakenUpLapKey taken_up_lap_key(const TakenUpLap& lap);

// The lap numbers of the first three selection candidates.
std::vector<PayloadValue> first_three_lap_numbers(
    std::span<const CockpitLapEntry* const> candidates);

// One entry per summary entry, in order, appended to `laps`: its lap number
// joins `seen`, and it carries the taken-up data of the last processed lap
// with an equal lap number (points flag when that lap has 2 points or more).
void merge_lap_summaries(std::vector<CockpitLapEntry> summaries, SeenLapNumbers& seen,
                         std::span<const TakenUpLap> processed, std::vector<CockpitLapEntry>& laps);

// The last lap whose `lapNumber` field equals `lap_number`, or none.
std::optional<std::size_t> payload_for_lap_number(std::span<const TakenUpLap> laps,
                                                  const PayloadValue& lap_number);

}  // namespace telemetry
