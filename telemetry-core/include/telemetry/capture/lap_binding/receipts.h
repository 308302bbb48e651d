// Receipts of capture binding: the SHA-256 (lowercase hex) of canonical
// positional JSON arrays. Texts, integers and embedded records are written as
// the compact writer writes them; every double of the array itself is written
// as the unsigned decimal of its IEEE-754 bits, so the sign of zero and NaN
// payloads change a receipt. Also the physical sample windows of one lap
// window and the full-window binding with its producer lap token.
#pragma once

#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/capture/lap_binding/channel_lookup.h"
#include "telemetry/json/writer.h"
#include "telemetry/records/capture_binding.h"
#include "telemetry/util/sha256.h"

namespace telemetry {

// Largest integer a double holds exactly: the bound of lap windows.
inline constexpr std::int64_t kMaxSafeInteger = (std::int64_t{1} << 53) - 1;

// How far a row's time may lie from the window's origin: within 2^53 - 1 for
// receipts (a host reads their numbers as doubles), or anywhere signed 64-bit
// arithmetic reaches for the accepted occurrences of the replay side.
enum class RowTimeBound : std::uint8_t { SafeInteger, Int64 };

// time_ms - origin_ms, or none when it overflows or leaves the bound.
template <RowTimeBound kBound = RowTimeBound::SafeInteger>
inline std::optional<std::int64_t> occurrence_row_time(std::int64_t time_ms,
                                                       std::int64_t origin_ms) {
  std::int64_t dt;
  if (__builtin_sub_overflow(time_ms, origin_ms, &dt)) return std::nullopt;
  if constexpr (kBound == RowTimeBound::SafeInteger) {
    if (dt < -kMaxSafeInteger || dt > kMaxSafeInteger) return std::nullopt;
  }
  return dt;
}

// The occurrence rows of a window: for each ordinal i of `range` in
// ascending order, row(i, samples[i].timestamp_ms - origin_ms,
// samples[i].value). Rows are handed over as they are checked, so no row
// list is ever held: a range past the samples ends the call with code 4
// before any row, and a row whose time fails its bound ends it with code 4
// at that row, after which the caller drops whatever it made of the rows
// before it.
template <RowTimeBound kBound = RowTimeBound::SafeInteger, class RowVisitor>
std::expected<void, CaptureBindingError> window_occurrence_rows(
    std::span<const TimedSample> samples, std::pair<std::size_t, std::size_t> range,
    std::int64_t origin_ms, RowVisitor&& row) {
  if (range.second > samples.size()) return std::unexpected(CaptureBindingError::BindingMismatch);
  if (range.first >= range.second) return {};
  // Walked by pointer: the receipt's formatting loop stays as tight as when
  // it walked the samples itself.
  const TimedSample* const end = samples.data() + range.second;
  std::uint64_t i = range.first;
  for (const TimedSample* s = samples.data() + range.first; s < end; ++s, ++i) {
    const std::optional<std::int64_t> dt = occurrence_row_time<kBound>(s->timestamp_ms, origin_ms);
    if (!dt) return std::unexpected(CaptureBindingError::BindingMismatch);
    row(i, *dt, s->value);
  }
  return {};
}

// A double as its bit pattern, inside a canonical array.
inline void write_bits(json::Writer& w, double v) { w.uint(std::bit_cast<std::uint64_t>(v)); }

std::string sha256_hex_of_bytes(std::span<const std::uint8_t> bytes);

// A running SHA-256 over a canonical array whose elements arrive one by one,
// so that a long array is never held as text: "[" is fed at the start, a
// comma before every element but the first, "]" at the end. An element that
// cannot be written fails the digest for good.
struct ArrayDigest {
  Sha256Stream state;
  bool first = true;
  bool failed = false;
};

ArrayDigest array_digest_start();
// One occurrence [ordinal, time - origin, value bits]; fails the digest when
// the difference overflows or exceeds 2^53 - 1 in magnitude.
void array_digest_occurrence(ArrayDigest& digest, std::uint64_t ordinal, std::int64_t time_ms,
                             std::int64_t origin_ms, double value);
// The occurrences [i, time - origin, value bits] of samples[i] for i in
// [first, last), as many calls of the above would feed them, in batches; a
// range past the samples fails the digest.
void array_digest_occurrences(ArrayDigest& digest, std::span<const TimedSample> samples,
                              std::size_t first, std::size_t last, std::int64_t origin_ms);
// The lowercase hexadecimal digest of the whole array, or none when an
// element failed. The digest is spent afterwards.
std::optional<std::string> array_digest_finish(ArrayDigest& digest);

std::expected<std::string, CaptureBindingError> make_timing_context_receipt(
    const CaptureTimingV1& timing, std::uint32_t version);

// One capture channel chosen for physical windows.
struct WindowSelection {
  std::string selection_key;
  CaptureChannelRecord record;
  // The record's source identity receipt when already made (it is the same
  // for every window of the record); made afresh when empty.
  std::string source_identity_receipt = {};
};

struct BindingContext {
  std::vector<WindowSelection> selections;  // ascending selection_key
  std::string capture_sha256;
  std::string timing_context_receipt;
};

// The identity of a selected channel: its key, descriptor, header and alias key.
BrakeSourceIdentity source_identity_for_selection(const CaptureChannelRecord& record);

// The window record over a range and receipt already made; code 2 when the
// identity's receipt cannot be made.
std::expected<CapturePhysicalWindowV1, CaptureBindingError> make_physical_window(
    std::string_view selection_key, const BrakeSourceIdentity& identity,
    std::uint64_t ordinal_start, std::uint64_t ordinal_end_exclusive,
    std::string occurrence_receipt);

std::expected<CapturePhysicalWindowV1, CaptureBindingError> physical_window_for_selection(
    const WindowSelection& selection, std::int64_t origin_ms, std::int64_t end_ms);

// |origin|, |end| <= 2^53 - 1 and 1 <= end - origin <= 2^53 - 1.
bool lap_window_valid(std::int64_t origin_ms, std::int64_t end_ms);

// Checks the lap window, makes one physical window per selection (the first
// failure ends the call) and then the binding.
std::expected<CaptureLapBindingV1, CaptureBindingError> full_window_binding(
    const BindingContext& context, std::int64_t origin_ms, std::int64_t end_ms,
    std::uint64_t lap_index);

// The binding of one lap over physical windows already made (in selection
// order): code 4 for an invalid lap window.
std::expected<CaptureLapBindingV1, CaptureBindingError> make_full_window_binding(
    std::string_view capture_sha256, std::string_view timing_context_receipt,
    std::int64_t origin_ms, std::int64_t end_ms, std::uint64_t lap_index,
    std::vector<CapturePhysicalWindowV1> windows);

// The accepted occurrences of a window (no 2^53 bound); code 4 on overflow.
std::expected<std::vector<BrakeOccurrence>, CaptureBindingError> window_occurrences(
    std::span<const TimedSample> samples, std::pair<std::size_t, std::size_t> range,
    std::int64_t origin_ms);

}  // namespace telemetry
