/*
 * Reads a recording piece by piece while holding only a sliding part of it in memory. A
 * WindowScanner drives the legacy, wire and slot readers over a SlidingWindow, and the bytes below
 * the slowest reader can be released. A counting scan adds up totals, which take_collect_sizes
 * turns into reservations for the collecting scan. KeyedCollector runs that second scan: pieces go
 * to feed in stream order, finish ends the pass, and the take functions then hand out the results
 * or the error that stopped the scan.
 */
#include "parsers/xrk/window_scan.h"

#include <algorithm>
#include <cstring>

#include "parsers/xrk/definitions.h"
#include "parsers/xrk/inflate.h"
#include "util/large_pages.h"

namespace telemetry::xrk {

namespace {

// Every sample kind of the reader shares this limit (legacy plus slot
// samples, and wire samples each).
constexpr std::uint64_t kMaxSlotSamples = 4'000'000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

}  // namespace

// The readers take this as a plain function with an untyped context, so the context passed along
// with it must point to a StreamIndex.
std::optional<ProbedSection> probe_section_in_index(const void* context, std::uint64_t position) {
  const auto& index = *static_cast<const StreamIndex*>(context);
  const auto s = stream_section_at(index, position);
  if (!s) return std::nullopt;
  return ProbedSection{s->tag, s->length};
}

// The storage may come from an earlier scan; its contents are dropped, but its capacity is used
// again.
SlidingWindow::SlidingWindow(std::uint64_t total, ByteBuffer storage, std::size_t room)
    : bytes_(std::move(storage)), total_(total) {
  bytes_.resize_uninitialized(0);
  bytes_.reserve(room);
}

ByteBuffer SlidingWindow::take_storage() {
  bytes_.resize_uninitialized(0);
  head_ = 0;
  room_end_ = 0;
  base_ = 0;
  return std::move(bytes_);
}

// The live bytes start at head_, and base_ is the absolute offset of that byte, so moving them to
// the front leaves base_ unchanged. With capacity 100, size 90 and head_ 60, a request for 40
// moves 30 bytes down and needs no growth. Only when that is not enough does the buffer grow, at
// least doubling so that repeated growth stays rare.
void SlidingWindow::make_room(std::size_t n) {
  if (bytes_.capacity() - bytes_.size() >= n) return;
  if (head_ > 0) {
    const std::size_t kept = held();
    std::memmove(bytes_.data(), bytes_.data() + head_, kept);
    bytes_.resize_uninitialized(kept);
    head_ = 0;
  }
  if (bytes_.capacity() - bytes_.size() < n)
    bytes_.reserve(std::max(bytes_.size() + n, 2 * bytes_.capacity()));
}

// Lets the caller write the next bytes straight into the window. They do not count until append is
// called with them, and the pointer is valid only until the buffer is next moved or grown.
std::uint8_t* SlidingWindow::room(std::size_t n) {
  make_room(n);
  room_end_ = bytes_.size() + n;
  return bytes_.data() + bytes_.size();
}

void SlidingWindow::append(Bytes piece) {
  if (piece.empty()) return;
  const std::size_t size = bytes_.size();
  // The piece was already written into the room handed out, so only the size changes. The bound
  // keeps the size within what was granted. room_end_ stays set, so a room of 100 can be taken up
  // by a piece of 60 and then one of 40.
  if (piece.data() == bytes_.data() + size && size + piece.size() <= room_end_) {
    bytes_.resize_uninitialized(size + piece.size());
    return;
  }
  // Making room may move the buffer, so an earlier grant no longer holds.
  room_end_ = 0;
  make_room(piece.size());
  std::memcpy(bytes_.data() + bytes_.size(), piece.data(), piece.size());
  bytes_.resize_uninitialized(bytes_.size() + piece.size());
}

void SlidingWindow::release_below(std::uint64_t offset) {
  if (offset <= base_) return;
  const std::uint64_t drop = std::min<std::uint64_t>(offset - base_, held());
  // Waiting until at least half of the held bytes can go keeps moves of the remainder rare: with
  // 100 held, an offset 40 above base_ releases nothing, while 50 does. Only head_ and base_
  // advance here; the bytes are moved later by make_room.
  if (2 * drop < held()) return;
  head_ += static_cast<std::size_t>(drop);
  base_ += drop;
}

// The slowest reader decides. A finished slot reader is left out, since its position would
// otherwise hold bytes in the window for good.
std::uint64_t WindowScanner::needed_from() const {
  std::uint64_t m = std::min(legacy_position, reader.position);
  if (slots && !slots->done()) m = std::min(m, slots->position());
  return m;
}

WindowScanner prepare_stream_wire_scan(const StreamIndex& index, bool counting,
                                       ByteBuffer storage) {
  DefinitionMap definitions;
  GroupMap groups;
  scan_config_sections(index, definitions, groups);
  const LayoutMap layouts = build_group_layouts(index);

  // The longest record that may still be cut at the window's end.
  std::uint64_t widest = 0;
  for (const auto& [i, d] : definitions) widest = std::max<std::uint64_t>(widest, d.value_width);
  std::uint64_t widest_group = 0;
  for (const auto& [id, members] : groups) {
    std::uint64_t sum = 0;
    // Members without a definition add no width to their group.
    for (std::uint16_t m : members)
      if (const auto it = definitions.find(m); it != definitions.end())
        sum += it->second.value_width;
    widest_group = std::max(widest_group, sum);
  }
  std::uint64_t widest_layout = 0;
  for (const auto& [id, layout] : layouts)
    widest_layout = std::max(widest_layout, layout.total_width);
  // With a widest value of 4 bytes, F is 11 + 262140 = 262151 and the margin 262168. With a widest
  // value of 1 and small groups and layouts, the sum stays below 131097 and that minimum applies.
  const std::uint64_t F = std::max<std::uint64_t>(11 + 65'535 * widest, 9 + widest_group);
  const std::uint64_t G = 10 + widest_layout;
  const std::uint64_t margin =
      std::max<std::uint64_t>(std::max({F + 1, std::uint64_t{265}, G}) + 16, 131'097);

  // The window holds up to two margins before it releases the first, and a
  // piece arrives on top; never more than the stream.
  const std::uint64_t room =
      std::min<std::uint64_t>(index.stream_length, 2 * margin + 2 * kMaxConsumerPiece);
  WindowScanner scanner{
      .error = std::nullopt,
      .window =
          SlidingWindow(index.stream_length, std::move(storage), static_cast<std::size_t>(room)),
      .legacy_position = 0,
      .legacy = {},
      .legacy_records = {},
      .reader = WireReader(std::move(definitions), std::move(groups),
                           counting ? SampleStore::Mode::Counting : SampleStore::Mode::Storing),
      .slots = std::nullopt,
      .margin = margin,
      .counting = counting,
  };
  if (!layouts.empty())
    scanner.slots.emplace(layouts, kMaxSlotSamples, counting, index.first_wire_offset);
  return scanner;
}

namespace {

// The steps both scans share; the counting scan (counts set) only adds up
// what the collecting scan keeps.
void scan_records(WindowScanner& scanner, const StreamIndex& index, std::uint64_t limit,
                  WindowCounts* counts) {
  // An error is final: later calls return here and leave the readers where they stopped.
  if (scanner.error) return;
  const ByteWindow window = scanner.window.view();
  const std::uint64_t total = window.total;

  // Legacy records at the ")(" boundaries before the limit; the wire reader
  // catches up to each boundary first.
  const std::uint64_t S = std::min(saturating_add(limit, 1), window.end());
  if (scanner.legacy_position < S) {
    const std::uint64_t start = std::max(scanner.legacy_position, window.base);
    scanner.legacy_position = std::max(scanner.legacy_position, limit);
    const Bytes searched = window_slice(window, start, S);
    std::size_t from = 0;
    while (true) {
      const std::size_t hit = find_bytes(searched, from, searched.size(), ")(");
      if (hit >= searched.size()) break;
      from = hit + 1;
      const std::uint64_t q = start + hit;
      auto taken = legacy_steps_at(q, total, scanner.legacy, scanner.reader, window, &index,
                                   probe_section_in_index);
      if (!taken) {
        scanner.error = std::move(taken.error());
        return;
      }
      if (!*taken) continue;
      if (counts != nullptr) {
        const std::uint64_t k = (*taken)->values.size();
        ++counts->legacy_records;
        counts->legacy_values += k;
        if (counts->flags[(*taken)->channel_id] == 1) counts->flagged_values += k;
      } else {
        scanner.legacy_records.push_back(std::move(**taken));
      }
    }
  }

  // The wire reader is held one byte short of the limit, and finish_window_scan reads the rest. At
  // limit 0 the unsigned subtraction would wrap around.
  if (limit > 0) {
    if (auto read = read_wire(scanner.reader, window, limit - 1, &index, probe_section_in_index);
        !read) {
      scanner.error = std::move(read.error());
      return;
    }
  }

  if (scanner.slots && !scanner.slots->done() && scanner.slots->position() < limit) {
    // sample_count is a running total, so only the difference made by this call is added.
    const std::uint64_t before = scanner.slots->sample_count();
    if (auto ran = scanner.slots->run(window, limit); !ran) {
      scanner.error = std::move(ran.error());
      return;
    }
    if (counts != nullptr) counts->slot_samples += scanner.slots->sample_count() - before;
  }
}

}  // namespace

void scan_window_records(WindowScanner& scanner, const StreamIndex& index, std::uint64_t limit) {
  scan_records(scanner, index, limit, nullptr);
}

// Counts are added to what is already there, so one WindowCounts serves a whole pass.
void count_window_records(WindowScanner& scanner, const StreamIndex& index, std::uint64_t limit,
                          WindowCounts& counts) {
  scan_records(scanner, index, limit, &counts);
}

std::expected<void, ParseError> finish_window_scan(WindowScanner& scanner, const StreamIndex& index,
                                                   WindowCounts* counts) {
  scan_records(scanner, index, index.stream_length, counts);
  if (scanner.error) return std::unexpected(*scanner.error);
  // The shared steps stop the wire reader at stream_length - 1, so it is run once more up to the
  // full length.
  auto read = read_wire(scanner.reader, scanner.window.view(), index.stream_length, &index,
                        probe_section_in_index);
  if (!read) return std::unexpected(std::move(read.error()));
  return {};
}

// Takes the window's buffer away, so this is called only once the counting scan is over.
CollectSizes take_collect_sizes(WindowScanner& counting_scanner, const WindowCounts& counts) {
  CollectSizes sizes;
  sizes.window_storage = counting_scanner.window.take_storage();
  sizes.wire_samples = counting_scanner.reader.store().counts();
  if (counting_scanner.slots) sizes.slot_records = counting_scanner.slots->counted_records();
  sizes.legacy_records = counts.legacy_records;
  return sizes;
}

KeyedCollector::KeyedCollector(const StreamIndex& index, CollectSizes sizes)
    : scanner_(prepare_stream_wire_scan(index, false, std::move(sizes.window_storage))),
      ranges_(list_gps_payloads(index)) {
  // Room for what the counting pass counted (no more samples than the store
  // may hold), so that long series are not grown by copying into fresh memory.
  std::uint64_t room = kMaxWireSamples;
  // Channels share one budget in list order: with room for 10 samples, counts of 6, 7 and 2 become
  // 6, 4 and 0.
  for (auto& [channel, samples] : sizes.wire_samples) {
    samples = std::min(samples, room);
    room -= samples;
  }
  scanner_.reader.store().reserve(sizes.wire_samples);
  if (scanner_.slots && !sizes.slot_records.empty()) scanner_.slots->expect(sizes.slot_records);
  scanner_.legacy_records.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(sizes.legacy_records, kMaxLegacyRecords)));
  entries_.reserve(ranges_.size());
  // entries_ runs parallel to ranges_: the same index means the same payload.
  for (const auto& r : ranges_) entries_.emplace_back(r.begin, std::vector<std::uint8_t>());
}

// Offsets come only from the piece sizes, so pieces must arrive in order and without gaps. Payload
// bytes are collected before the error check and therefore continue after a failed scan.
void KeyedCollector::feed(const StreamIndex& index, Bytes piece) {
  const std::uint64_t f = next_offset_;
  const std::uint64_t g = f + piece.size();
  // Payload bytes of the GPS and GNFI sections. Ranges may nest in a damaged
  // recording, so every unfinished range that begins before g takes its part.
  for (std::size_t i = cursor_; i < ranges_.size() && ranges_[i].begin < g; ++i) {
    const PayloadRange& r = ranges_[i];
    auto& bytes = entries_[i].second;
    if (r.end <= r.begin) continue;
    // Copying resumes where the range left off. For a range of 100 to 200 and pieces meeting at
    // 150, the first gives 50 bytes and the second starts at 150. A range that is already complete
    // yields nothing.
    const std::uint64_t from = std::max(r.begin + bytes.size(), f);
    const std::uint64_t to = std::min(r.end, g);
    if (from < to) {
      if (bytes.empty()) bytes.reserve(static_cast<std::size_t>(r.end - r.begin));
      const auto* p = piece.data() + (from - f);
      bytes.insert(bytes.end(), p, p + (to - from));
    }
  }
  // The cursor passes only finished ranges at the front, so a finished range nested in an open one
  // is visited again.
  while (cursor_ < ranges_.size() &&
         (ranges_[cursor_].end <= g || ranges_[cursor_].end <= ranges_[cursor_].begin))
    ++cursor_;
  next_offset_ = g;

  if (scanner_.error) return;
  scanner_.window.append(piece);
  SlidingWindow& w = scanner_.window;
  if (w.end() >= w.total()) return;  // the end of the pass scans the rest
  // Keeping a margin unscanned means that a record starting before the limit lies whole in the
  // window. With the end at 1000000 and a margin of 131097, scanning stops at 868903.
  if (w.end() - w.start() > scanner_.margin) {
    scan_window_records(scanner_, index, w.end() - scanner_.margin);
    w.release_below(scanner_.needed_from());
  }
}

// After an error feed no longer fills the window, so there is no room to offer and the caller
// needs a buffer of its own.
std::uint8_t* KeyedCollector::room(std::size_t n) {
  return scanner_.error ? nullptr : scanner_.window.room(n);
}

void KeyedCollector::finish(StreamIndex& index) {
  if (!scanner_.error) {
    if (auto done = finish_window_scan(scanner_, index, nullptr); !done) {
      failure_ = std::move(done.error());
    } else {
      // The wire series are assembled when the section reading asks for
      // them, knowing which native series it already holds.
      wire_ready_ = true;
    }
  } else {
    failure_ = *scanner_.error;
  }
  // The window is freed before the payloads are handed over, and each payload buffer right after
  // its own turn, to keep peak memory down. The payloads go to the index even when the scan
  // failed.
  scanner_.window = SlidingWindow();
  for (auto& [start, bytes] : entries_) {
    retain_stream_piece(index, start, bytes);
    std::vector<std::uint8_t>().swap(bytes);
  }
}

std::expected<LegacyScan, ParseError> KeyedCollector::take_legacy_records() {
  if (failure_) return std::unexpected(*failure_);
  LegacyScan scan;
  scan.records = std::move(scanner_.legacy_records);
  // A stable sort keeps records with equal times in stream order.
  std::stable_sort(
      scan.records.begin(), scan.records.end(),
      [](const LegacyRecord& a, const LegacyRecord& b) { return a.time_ms < b.time_ms; });
  scan.end = scanner_.legacy.skip;
  scan.recovered = scanner_.legacy.recovered;
  return scan;
}

std::expected<SlotSamples, ParseError> KeyedCollector::take_slot_samples(std::uint64_t budget) {
  if (failure_) return std::unexpected(*failure_);
  if (!scanner_.slots) return SlotSamples{};
  // The budget is checked before anything is taken, so a refusal leaves the samples in place.
  if (scanner_.slots->sample_count() > budget)
    return std::unexpected(ParseError::invalid_format(std::string(kLegacySampleBudgetText)));
  return scanner_.slots->take();
}

std::expected<WireChannels, ParseError> KeyedCollector::take_wire_result(const StreamIndex& index,
                                                                         const NativeByKey& held) {
  if (failure_) return std::unexpected(*failure_);
  if (!wire_ready_) return WireChannels{};
  // The result is handed out once; a second call returns empty channels.
  wire_ready_ = false;
  // Every record was read by the end of the pass: no byte is needed.
  const ByteWindow read_through{{}, index.stream_length, index.stream_length};
  return assemble_wire_channels(scanner_.reader, read_through, &index, probe_section_in_index,
                                &held);
}

// Counts bytes in use, not the capacity reserved for them.
std::uint64_t KeyedCollector::held_bytes() const {
  std::uint64_t n = scanner_.window.held();
  for (const auto& [start, bytes] : entries_) n += bytes.size();
  return n;
}

}  // namespace telemetry::xrk
