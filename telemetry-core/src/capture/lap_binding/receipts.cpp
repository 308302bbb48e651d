/*
 * Hashes sample windows and timing layouts into SHA-256 receipts and builds lap bindings on top of
 * them. An ArrayDigest is fed the text of a JSON array piece by piece, so a window can be hashed
 * without holding its whole text; it goes from start through elements or occurrences to finish,
 * and its failed flag stops further work. A physical window joins such a receipt with an identity
 * receipt and a half-open ordinal range. A lap binding collects physical windows and hashes them
 * with the capture, the timing context and the lap bounds into one token.
 */
#include "telemetry/capture/lap_binding/receipts.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "capture/lap_binding/receipts_internal.h"
#include "telemetry/records/capture_binding_json.h"
#include "telemetry/util/sha256.h"
#include "util/decimal_text.h"
#include "util/text.h"

namespace telemetry {

namespace {

// The builtin returns true when the result does not fit in 64 bits, so INT64_MIN - 1 gives nullopt
// instead of undefined signed overflow.
std::optional<std::int64_t> safe_difference(std::int64_t a, std::int64_t b) {
  std::int64_t d;
  if (__builtin_sub_overflow(a, b, &d)) return std::nullopt;
  return d;
}

bool within_safe(std::int64_t v) { return v >= -kMaxSafeInteger && v <= kMaxSafeInteger; }

}  // namespace

std::string sha256_hex_of_bytes(std::span<const std::uint8_t> bytes) {
  const Sha256Digest d = sha256(bytes.data(), bytes.size());
  return hex_lower(d.data(), d.size());
}

// The opening bracket is hashed here and the closing one in array_digest_finish, so a digest
// without elements covers the text "[]".
ArrayDigest array_digest_start() {
  ArrayDigest d;
  d.state.update("[", 1);
  return d;
}

void array_digest_element(ArrayDigest& digest, std::string_view element) {
  if (digest.failed) return;
  // The comma goes before an element, not after it, so nothing has to be taken back when the array
  // ends.
  if (!digest.first) digest.state.update(",", 1);
  digest.first = false;
  digest.state.update(element.data(), element.size());
}

namespace {

// "[" ordinal "," difference "," bits "]": at most 1 + 20 + 1 + 20 + 1 + 20 + 1 bytes.
constexpr std::size_t kMaxOccurrenceText = 72;
// Digits are stored eight at a time: a text may run up to 8 bytes past its end.
constexpr std::size_t kDigitSlack = kDecimalSlack;

// Writes one occurrence at p, which has room for kMaxOccurrenceText +
// kDigitSlack bytes.
char* write_occurrence(char* p, std::uint64_t ordinal, std::int64_t dt, double value) {
  *p++ = '[';
  p = put_decimal(p, ordinal);
  *p++ = ',';
  p = put_signed_decimal(p, dt);
  *p++ = ',';
  // The value goes in as the integer of its bits, so no decimal rounding enters the receipt: 1.0
  // is written as 4607182418800017408, and 0.0 and -0.0 give different texts.
  p = put_decimal(p, std::bit_cast<std::uint64_t>(value));
  *p++ = ']';
  return p;
}

// The decimal texts of value bits met lately. A channel's values mostly
// come from a small set (a lap counter, a throttle in whole percent), so
// most texts are copied instead of written again.
class BitsTexts {
 public:
  // Writes the text of `bits` at p, which has room for 24 bytes.
  char* put(char* p, std::uint64_t bits) {
    // The shift keeps the top 8 bits of the product, so the slot is 0 to 255 and fits kSlots;
    // another slot count needs another shift.
    const std::size_t h = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 56);
    // The size is tested first because keys_ starts without values. The text of bits 0 is "0" with
    // size 1, so that key cannot be confused with an empty slot.
    if (sizes_[h] != 0 && keys_[h] == bits) {
      // Copies the whole slot whatever the text's length; the returned end tells where the digits
      // stop, and the caller's next write goes over the rest.
      std::memcpy(p, texts_[h], kTextRoom);
      return p + sizes_[h];
    }
    char* const end = put_decimal(p, bits);
    // A miss replaces the slot's former value. Colliding values cost a rewrite but not a wrong
    // text, since the full key is compared on each lookup.
    keys_[h] = bits;
    sizes_[h] = static_cast<std::uint8_t>(end - p);
    std::memcpy(texts_[h], p, kTextRoom);
    return end;
  }

 private:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t kTextRoom = 24;  // 20 digits, rounded up
  std::uint64_t keys_[kSlots];
  std::uint8_t sizes_[kSlots] = {};  // 0: empty
  char texts_[kSlots][kTextRoom];
};

// The decimal text of a counter that goes up by one at a time (the
// ordinals of a window), kept as text: a step changes its last digits.
class DecimalCounter {
 public:
  explicit DecimalCounter(std::uint64_t v) {
    char buf[24];
    len_ = static_cast<std::size_t>(put_decimal(buf, v) - buf);
    std::memcpy(digits_, buf, len_);
  }
  // Writes the text at p, which has room for kRoom bytes.
  char* put(char* p) const {
    std::memcpy(p, digits_, kRoom);
    return p + len_;
  }
  // Adds one as on paper: trailing nines turn to zeros and the digit before them goes up, so "199"
  // becomes "200". With nothing but nines, "99" first becomes "00", then the leading digit is set
  // to 1 and a zero is appended, giving "100".
  void next() {
    std::size_t j = len_;
    while (j > 0 && digits_[j - 1] == '9') digits_[--j] = '0';
    if (j > 0) {
      ++digits_[j - 1];
    } else {  // all nines: one digit more
      digits_[0] = '1';
      digits_[len_++] = '0';
    }
  }
  static constexpr std::size_t kRoom = 24;

 private:
  char digits_[kRoom] = {};
  std::size_t len_ = 0;
};

}  // namespace

// The form for callers that meet samples one at a time. Its text must stay identical to what
// array_digest_occurrences writes, or a window hashed row by row and the same window hashed in
// blocks would get different receipts.
void array_digest_occurrence(ArrayDigest& digest, std::uint64_t ordinal, std::int64_t time_ms,
                             std::int64_t origin_ms, double value) {
  if (digest.failed) return;
  // A row without a usable relative time fails the whole digest; leaving the row out would give a
  // receipt for different content.
  const auto dt = occurrence_row_time(time_ms, origin_ms);
  if (!dt) {
    digest.failed = true;
    return;
  }
  char buf[kMaxOccurrenceText + kDigitSlack];
  const char* const end = write_occurrence(buf, ordinal, *dt, value);
  array_digest_element(digest, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void array_digest_occurrences(ArrayDigest& digest, std::span<const TimedSample> samples,
                              std::size_t first, std::size_t last, std::int64_t origin_ms) {
  if (digest.failed) return;
  // Elements with their separators are gathered into a block and fed a
  // block at a time: one update per few hundred elements instead of two
  // per element.
  char block[8192];
  std::size_t used = 0;
  BitsTexts texts;
  // Rows come in ordinal order, one apart.
  DecimalCounter ordinal(first);
  const auto rows = window_occurrence_rows(
      samples, {first, last}, origin_ms, [&](std::uint64_t, std::int64_t dt, double value) {
        // Flushes while there is still room for a comma, the longest element and the digit
        // writer's slack, so the writes below need no bounds checks of their own.
        if (used + 1 + kMaxOccurrenceText + kDigitSlack > sizeof block) {
          digest.state.update(block, used);
          used = 0;
        }
        // The separator flag is shared with array_digest_element, so a digest that already has
        // elements gets its comma here too.
        if (!digest.first) block[used++] = ',';
        digest.first = false;
        char* p = block + used;
        *p++ = '[';
        p = ordinal.put(p);
        // Advanced once the text is written, so the counter holds the next row's ordinal. The
        // ordinal passed to the lambda is not read, so a skipped row would shift the ones after
        // it.
        ordinal.next();
        *p++ = ',';
        p = put_signed_decimal(p, dt);
        *p++ = ',';
        p = texts.put(p, std::bit_cast<std::uint64_t>(value));
        *p++ = ']';
        used = static_cast<std::size_t>(p - block);
      });
  // Blocks already fed cannot be withdrawn from the hash state, so the digest is marked failed
  // rather than rolled back.
  if (!rows) {
    digest.failed = true;
    return;
  }
  if (used > 0) digest.state.update(block, used);
}

// A digest gives one receipt: the flag set here makes a second call return nullopt and later
// elements be ignored.
std::optional<std::string> array_digest_finish(ArrayDigest& digest) {
  if (digest.failed) return std::nullopt;
  digest.failed = true;  // spent
  digest.state.update("]", 1);
  const Sha256Digest d = digest.state.finish();
  return hex_lower(d.data(), d.size());
}

// Hashes [version,"parsed"] for parsed timing, or [version,"existing_layouts",[layout,...]], where
// a layout is its coordinate pairs, the start/finish position and the gate width. The layouts are
// not looked at for parsed timing.
std::expected<std::string, CaptureBindingError> make_timing_context_receipt(
    const CaptureTimingV1& timing, std::uint32_t version) {
  json::Writer w;
  w.begin_array();
  w.uint(version);
  if (timing.kind == CaptureTimingV1::Kind::Parsed) {
    w.string("parsed");
  } else {
    // Each number is checked before the layouts are written, so the writing loop needs no error
    // path.
    for (const LayoutLine& line : timing.layouts) {
      for (const auto& [x, y] : line.coordinates) {
        if (!std::isfinite(x) || !std::isfinite(y))
          return std::unexpected(CaptureBindingError::InvalidRequest);
      }
      if (!std::isfinite(line.start_finish_position) ||
          (line.gate_width_m && !std::isfinite(*line.gate_width_m))) {
        return std::unexpected(CaptureBindingError::InvalidRequest);
      }
    }
    w.string("existing_layouts");
    w.begin_array();
    for (const LayoutLine& line : timing.layouts) {
      w.begin_array();
      w.begin_array();
      for (const auto& [x, y] : line.coordinates) {
        w.begin_array();
        write_bits(w, x);
        write_bits(w, y);
        w.end_array();
      }
      w.end_array();
      write_bits(w, line.start_finish_position);
      // A missing width still takes its place as null, so a layout without one differs from a
      // layout whose width is zero.
      if (line.gate_width_m) {
        write_bits(w, *line.gate_width_m);
      } else {
        w.null();
      }
      w.end_array();
    }
    w.end_array();
  }
  w.end_array();
  return json::sha256_hex(w.str());
}

BrakeSourceIdentity source_identity_for_selection(const CaptureChannelRecord& record) {
  return BrakeSourceIdentity{record.key, record.descriptor, record.header, record.alias_key};
}

std::expected<CapturePhysicalWindowV1, CaptureBindingError> physical_window_for_selection(
    const WindowSelection& selection, std::int64_t origin_ms, std::int64_t end_ms) {
  const std::span<const TimedSample> samples = selection.record.samples;
  const auto range = bracket_sample_window(samples, origin_ms, end_ms);
  ArrayDigest digest = array_digest_start();
  array_digest_occurrences(digest, samples, range.first, range.second, origin_ms);
  std::optional<std::string> receipt = array_digest_finish(digest);
  if (!receipt) return std::unexpected(CaptureBindingError::BindingMismatch);
  // A selection that already carries its identity receipt is not hashed again, which saves work
  // when one selection serves many laps.
  if (!selection.source_identity_receipt.empty()) {
    CapturePhysicalWindowV1 out;
    out.selection_key = selection.selection_key;
    out.source_identity_receipt = selection.source_identity_receipt;
    out.ordinal_start = range.first;
    out.ordinal_end_exclusive = range.second;
    out.occurrence_receipt = std::move(*receipt);
    return out;
  }
  return make_physical_window(selection.selection_key,
                              source_identity_for_selection(selection.record), range.first,
                              range.second, std::move(*receipt));
}

std::expected<CapturePhysicalWindowV1, CaptureBindingError> make_physical_window(
    std::string_view selection_key, const BrakeSourceIdentity& identity,
    std::uint64_t ordinal_start, std::uint64_t ordinal_end_exclusive,
    std::string occurrence_receipt) {
  // The compact writer writes every identity (a non-finite number as null),
  // so its receipt is always made.
  CapturePhysicalWindowV1 out;
  out.selection_key = std::string(selection_key);
  out.source_identity_receipt = source_identity_receipt(identity);
  out.ordinal_start = ordinal_start;
  out.ordinal_end_exclusive = ordinal_end_exclusive;
  out.occurrence_receipt = std::move(occurrence_receipt);
  return out;
}

// The difference is limited as well as the bounds: an origin of -kMaxSafeInteger with an end of
// kMaxSafeInteger passes the first check but spans twice the limit. Empty and reversed windows
// fail, since the span must be at least 1 ms.
bool lap_window_valid(std::int64_t origin_ms, std::int64_t end_ms) {
  if (!within_safe(origin_ms) || !within_safe(end_ms)) return false;
  const auto span = safe_difference(end_ms, origin_ms);
  return span && *span >= 1 && *span <= kMaxSafeInteger;
}

// Makes one window per selection, in the order of context.selections; the first failure ends the
// whole binding with its error. The bounds are checked first so that no samples are hashed for a
// bad lap.
std::expected<CaptureLapBindingV1, CaptureBindingError> full_window_binding(
    const BindingContext& context, std::int64_t origin_ms, std::int64_t end_ms,
    std::uint64_t lap_index) {
  if (!lap_window_valid(origin_ms, end_ms))
    return std::unexpected(CaptureBindingError::BindingMismatch);
  std::vector<CapturePhysicalWindowV1> windows;
  windows.reserve(context.selections.size());
  for (const WindowSelection& s : context.selections) {
    auto window = physical_window_for_selection(s, origin_ms, end_ms);
    if (!window) return std::unexpected(window.error());
    windows.push_back(std::move(*window));
  }
  return make_full_window_binding(context.capture_sha256, context.timing_context_receipt, origin_ms,
                                  end_ms, lap_index, std::move(windows));
}

std::expected<CaptureLapBindingV1, CaptureBindingError> make_full_window_binding(
    std::string_view capture_sha256, std::string_view timing_context_receipt,
    std::int64_t origin_ms, std::int64_t end_ms, std::uint64_t lap_index,
    std::vector<CapturePhysicalWindowV1> windows) {
  // Repeated here because the replay calls this function directly with windows it has already
  // made.
  if (!lap_window_valid(origin_ms, end_ms))
    return std::unexpected(CaptureBindingError::BindingMismatch);
  CaptureLapBindingV1 b;
  // Moved before the token is computed; from here on the windows must be read from b, as the
  // serializer below does.
  b.physical_windows = std::move(windows);
  json::Writer w;
  w.begin_array();
  // The order of these fields is part of the token, so moving, adding or dropping one changes the
  // tokens. The lap index is among them, so two laps with equal bounds and windows still get
  // different tokens.
  w.string(kFullWindowPolicy);
  w.string(capture_sha256);
  w.string(timing_context_receipt);
  w.uint(lap_index);
  w.sint(origin_ms);
  w.sint(end_ms);
  serialize_brake_selection(w, b.physical_windows);
  w.end_array();
  b.version = 1;
  b.producer_policy = std::string(kFullWindowPolicy);
  b.capture_sha256 = std::string(capture_sha256);
  b.timing_context_receipt = std::string(timing_context_receipt);
  b.producer_lap_token = json::sha256_hex(w.str());
  b.origin_ms = origin_ms;
  b.end_ms = end_ms;
  return b;
}

std::expected<std::vector<BrakeOccurrence>, CaptureBindingError> window_occurrences(
    std::span<const TimedSample> samples, std::pair<std::size_t, std::size_t> range,
    std::int64_t origin_ms) {
  std::vector<BrakeOccurrence> out;
  // The guard keeps a reversed range such as {5, 3} from wrapping the unsigned difference into a
  // huge reservation; judging the range is left to window_occurrence_rows.
  if (range.second <= samples.size() && range.second > range.first)
    out.reserve(range.second - range.first);
  const auto rows = window_occurrence_rows<RowTimeBound::Int64>(
      samples, range, origin_ms, [&out](std::uint64_t i, std::int64_t dt, double value) {
        out.push_back({i, dt, value});
      });
  if (!rows) return std::unexpected(rows.error());
  return out;
}

}  // namespace telemetry
