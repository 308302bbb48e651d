// Legacy channel samples. At every ")(" boundary between two records the
// reader first lets the wire reader catch up to the boundary, then reads the
// record after it once more as a legacy record ("S": one value, "M": a run),
// under budgets of 500,000 records and 4,000,000 values. A run cut off by the
// end of the data keeps what fits, or stops at a complete record found inside
// the cut-off bytes (a recovered boundary).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "parsers/xrk/wire.h"
#include "telemetry/error/error.h"
#include "telemetry/records/legacy_record.h"

namespace telemetry::xrk {

inline constexpr std::uint64_t kMaxLegacyRecords = 500'000;
inline constexpr std::uint64_t kMaxLegacyValues = 4'000'000;
inline constexpr std::string_view kLegacyRecordBudgetText =
    "XRK legacy telemetry record budget exceeded";
inline constexpr std::string_view kLegacyValueBudgetText =
    "XRK legacy telemetry value budget exceeded";

struct LegacyCounters {
  std::uint64_t records = 0;
  std::uint64_t values = 0;
  std::uint64_t skip = 0;
  bool recovered = false;
};

struct LegacyScan {
  std::vector<LegacyRecord> records;  // ascending time_ms, equal times in the order found
  std::uint64_t end = 0;
  bool recovered = false;
};

// Charges n values of the record at q against the budgets (the record budget
// first). n = 0 always succeeds.
std::expected<void, ParseError> charge_legacy_budget(LegacyCounters& counters, std::uint64_t n,
                                                     std::uint64_t q);

// Each pair of bytes as a signed 16-bit integer; a trailing odd byte is ignored.
std::vector<double> legacy_values(Bytes bytes);

// The legacy steps at the boundary whose ")" is at q, with the data ending at
// E. Returns the record taken there, if any.
std::expected<std::optional<LegacyRecord>, ParseError> legacy_steps_at(
    std::uint64_t q, std::uint64_t E, LegacyCounters& counters, WireReader& reader,
    const ByteWindow& window, const void* context, SectionProbe probe);

// The whole-buffer legacy pass. The wire reader is advanced in lockstep and
// must not have been handed to the final wire read yet.
std::expected<LegacyScan, ParseError> read_legacy_records(const SectionBuffer& buffer,
                                                          WireReader& reader);

// Minimum, maximum, mean and population standard deviation of values (NaN
// values are passed over by the minimum and maximum).
struct SeriesSummary {
  double min = 0.0;
  double max = 0.0;
  double mean = 0.0;
  double std_dev = 0.0;
  std::size_t count = 0;
};
std::optional<SeriesSummary> summarize_series(const std::vector<double>& values);

}  // namespace telemetry::xrk
