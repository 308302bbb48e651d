/*
 * Reads legacy samples by visiting every ")(" in the buffer and letting the wire reader catch up
 * before the same bytes are decoded here. The counters carry the state from one boundary to the
 * next: the budgets used so far, and a skip position that keeps bytes already taken from being
 * read as new records. The boundaries must therefore be visited in ascending order. Records are
 * sorted by time once the scan is over, and a separate helper condenses a series of values into
 * its statistics.
 */
#include "parsers/xrk/legacy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/large_pages.h"

namespace telemetry::xrk {

// Counts the values but not the record, which the caller adds once the record is certain. On
// failure the counters stay as they were.
std::expected<void, ParseError> charge_legacy_budget(LegacyCounters& counters, std::uint64_t n,
                                                     std::uint64_t q) {
  if (n == 0) return {};
  if (counters.records >= kMaxLegacyRecords)
    return std::unexpected(ParseError::invalid_format(std::string(kLegacyRecordBudgetText), q));
  // Written as a subtraction so that no sum can overflow, with the minimum keeping the difference
  // from going below zero. At 3,999,999 values one more passes and two fail.
  if (n > kMaxLegacyValues - std::min(counters.values, kMaxLegacyValues))
    return std::unexpected(ParseError::invalid_format(std::string(kLegacyValueBudgetText), q));
  counters.values += n;
  return {};
}

std::vector<double> legacy_values(Bytes bytes) {
  std::vector<double> out(bytes.size() / 2);
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(load_i16(p + 2 * i));
  return out;
}

std::expected<std::optional<LegacyRecord>, ParseError> legacy_steps_at(
    std::uint64_t q, std::uint64_t E, LegacyCounters& counters, WireReader& reader,
    const ByteWindow& window, const void* context, SectionProbe probe) {
  // A ")(" before skip lies inside bytes that are already taken, such as the values of a run.
  if (q < counters.skip) return std::nullopt;
  const auto progress = read_wire(reader, window, q + 1, context, probe);
  if (!progress) return std::unexpected(progress.error());
  if (progress->replayed_at_limit) {
    // One less than the replayed end, so that a boundary on that last byte is still tried.
    counters.skip = progress->replayed_end - 1;
    return std::nullopt;
  }
  // Offsets from q: the letter at 2, the time at 3 to 6, the channel at 7, and at 9 and 10 either
  // the single value or the count of a run.
  if (q + 11 > E) return std::nullopt;
  const Bytes head = window_slice(window, q, q + 11);
  const std::uint8_t letter = head[2];
  const std::int64_t time = load_u32(head.data() + 3);
  const std::uint8_t channel = head[7];
  std::uint64_t value_begin = 0;
  std::uint64_t value_end = 0;
  if (letter == 'S') {
    if (auto charged = charge_legacy_budget(counters, 1, q); !charged)
      return std::unexpected(charged.error());
    // Points at the byte after the value, where the closing ")" can form the next boundary.
    counters.skip = q + 11;
    value_begin = q + 9;
    value_end = q + 11;
  } else if (letter == 'M') {
    const std::uint64_t n = load_u16(head.data() + 9);
    const std::uint64_t avail = (E - (q + 11)) / 2;
    std::uint64_t k = std::min(n, avail);
    counters.skip = q + 11 + 2 * k;
    if (n > avail) {
      // The run is cut off by the end of the data: stop it at the first
      // complete record found inside the cut-off bytes, if any.
      const Bytes rest = window_slice(window, q + 11, E);
      std::size_t from = 0;
      while (true) {
        const std::size_t h = find_bytes(rest, from, rest.size(), ")(");
        if (h >= rest.size()) break;
        from = h + 1;
        const std::uint64_t remaining = rest.size() - h;
        if (remaining < 11) continue;
        const std::uint8_t l = rest[h + 2];
        bool counts = l == 'S';
        if (l == 'M') {
          const std::uint64_t m = load_u16(rest.data() + h + 9);
          // A run inside the cut-off bytes counts only when it has values and they all fit: with
          // 31 bytes remaining, up to 10 values do.
          counts = m > 0 && (remaining - 11) / 2 >= m;
        }
        if (counts) {
          // With h = 8 the cut-off run keeps four values, and skip lands on the recovered ")", so
          // the scan takes that record next.
          counters.skip = q + 11 + h;
          k = h / 2;
          counters.recovered = true;
          break;
        }
      }
    }
    if (k > 0) {
      if (auto charged = charge_legacy_budget(counters, k, q); !charged)
        return std::unexpected(charged.error());
    }
    value_begin = q + 11;
    value_end = q + 11 + 2 * k;
  } else {
    return std::nullopt;
  }
  // An empty run yields no record, but skip has already moved past its header.
  if (value_begin == value_end) return std::nullopt;
  ++counters.records;
  LegacyRecord record;
  record.values = legacy_values(window_slice(window, value_begin, value_end));
  record.time_ms = time;
  record.channel_id = channel;
  return record;
}

std::expected<LegacyScan, ParseError> read_legacy_records(const SectionBuffer& buffer,
                                                          WireReader& reader) {
  LegacyScan scan;
  const Bytes data = buffer.data();
  if (data.empty()) return scan;
  const ByteWindow window{data, 0, data.size()};
  LegacyCounters counters;
  std::size_t from = 0;
  while (true) {
    const std::size_t q = find_bytes(data, from, data.size(), ")(");
    if (q >= data.size()) break;
    from = q + 1;
    auto taken =
        legacy_steps_at(q, data.size(), counters, reader, window, &buffer, probe_section_in_buffer);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) push_back_prefaulted(scan.records, std::move(**taken));
  }
  std::stable_sort(
      scan.records.begin(), scan.records.end(),
      [](const LegacyRecord& a, const LegacyRecord& b) { return a.time_ms < b.time_ms; });
  scan.end = counters.skip;
  scan.recovered = counters.recovered;
  return scan;
}

std::optional<SeriesSummary> summarize_series(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  SeriesSummary s;
  s.count = values.size();
  // NaN marks that no number has been seen yet, so a series of NaN alone keeps NaN for both
  // limits. The sum includes NaN values, which makes the mean and deviation NaN too.
  s.min = std::numeric_limits<double>::quiet_NaN();
  s.max = std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  for (double v : values) {
    sum += v;
    if (!std::isnan(v)) {
      if (std::isnan(s.min) || v < s.min) s.min = v;
      if (std::isnan(s.max) || v > s.max) s.max = v;
    }
  }
  s.mean = sum / static_cast<double>(values.size());
  double sq = 0.0;
  for (double v : values) sq += (v - s.mean) * (v - s.mean);
  s.std_dev = std::sqrt(sq / static_cast<double>(values.size()));
  return s;
}

}  // namespace telemetry::xrk
