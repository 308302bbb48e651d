/*
 * Drives a recording through three passes, with one State object carrying everything that must
 * survive from chunk to chunk and from pass to pass. Chunks go through the inflater, which hands
 * pieces to the consumer of the current phase: the section decoder, the counting scanner or the
 * keyed collector. Each end-of-pass step turns its consumer's result into the input of the next
 * one, so the order is push chunks, end the pass, begin the next. The twelve cost counters are
 * filled along the way, and an estimate above the budget diverts the stream to OverBudget instead
 * of a capture.
 */
#include "parsers/xrk/stream.h"

#include <algorithm>

#include "parsers/xrk/definitions.h"
#include "parsers/xrk/gps.h"
#include "parsers/xrk/section_reading.h"
#include "parsers/xrk/stream_decoder.h"
#include "parsers/xrk/window_scan.h"

namespace telemetry::xrk {

// Whether the bytes fed so far are a plain XRK or an XRZ. Outside the
// anonymous namespace because XrkStream::State holds one: a file-local type
// in a member of a named class is a -Wsubobject-linkage warning once this file
// is compiled inside a unity batch.
enum class StreamCompression : std::uint8_t { Undecided, Raw, Compressed };

namespace {

// The accelerometer and gyroscope axes: their values are counted apart.
constexpr std::uint16_t kImuCodes[] = {4355, 4357, 4483, 4485, 4611, 4613};

// The records of pass 2 as the section reading takes them.
class CollectedRecords final : public RecordReads {
 public:
  // Keeps references, so the collector and the index must outlive this object. It is built once
  // the collector has finished, and each call takes out what was already gathered.
  CollectedRecords(KeyedCollector& collector, const StreamIndex& index)
      : collector_(collector), index_(index) {}
  std::expected<LegacyScan, ParseError> legacy() override {
    return collector_.take_legacy_records();
  }
  // The layout map is not needed here, since the samples were already collected during pass 2.
  std::expected<SlotSamples, ParseError> slots(const LayoutMap&, std::uint64_t budget) override {
    return collector_.take_slot_samples(budget);
  }
  std::expected<WireChannels, ParseError> wire(const NativeByKey& held) override {
    return collector_.take_wire_result(index_, held);
  }

 private:
  KeyedCollector& collector_;
  const StreamIndex& index_;
};

}  // namespace

// The twelve unit costs pair by position with State::counters, so reordering either one means
// reordering the other.
CostModel replay_cost_model() {
  return {182'452'224, {5, 320, 2, 2, 2, 40, 12, 45, 31, 1'700, 1, 256}};
}

// The working state behind XrkStream. The optional members mark which stage is alive: decoder in
// pass 0, index from the end of pass 0 onward, scanner in pass 1 while within budget, collector in
// pass 2.
struct XrkStream::State {
  CostModel model;
  std::uint64_t budget = kParseCostBudget;
  // By slot: 0 input bytes, 1 sections, 2 retained bytes, 3 GPS payload bytes, 4 inflater scratch,
  // 5 legacy records, 6 legacy values, 7 slot samples, 8 samples counted by the store, 9 GPS
  // records, 10 accelerometer and gyroscope values, 11 group members that have a slot definition.
  std::array<std::uint64_t, 12> counters{};
  bool estimate_settled = false;
  std::uint64_t estimate = 0;

  StreamCompression compression = StreamCompression::Undecided;
  // Pass 0 bytes kept back until two are known and the compression can be decided.
  std::vector<std::uint8_t> held;
  XrzInflater inflater = XrzInflater::pass_through();
  std::uint64_t bytes_fed = 0;
  bool exceeded = false;  // pass 0: the section reader receives nothing more
  // Warnings from inflating in pass 0, kept until pass 2 passes them to the section reading as its
  // first lines.
  std::vector<std::string> log;
  Phase phase = Phase::SectionPass;

  std::optional<StreamSectionDecoder> decoder;
  std::optional<StreamIndex> index;

  // Pass 1.
  bool wire_exceeded = false;
  // The running estimate of pass 1. It stays out of `estimate` until the pass ends, so estimate()
  // does not move while the records are being counted.
  std::uint64_t wire_estimate = 0;
  std::optional<WindowScanner> scanner;
  WindowCounts counts;
  std::vector<std::uint16_t> imu_channels;

  // Pass 2.
  std::optional<KeyedCollector> collector;

  std::optional<CaptureTelemetry> capture;
  std::optional<ParseError> error;

  std::uint64_t estimate_now() const { return estimate_parse_cost(model, counters); }

  // Ends the parse with an error and frees the stage objects at once. Later chunks and pass ends
  // are then ignored, because the phase is no longer a pass.
  void fail(ParseError e) {
    error = std::move(e);
    phase = Phase::Failed;
    decoder.reset();
    index.reset();
    scanner.reset();
    collector.reset();
  }
  void over_budget(std::uint64_t value) {
    estimate_settled = true;
    estimate = value;
    phase = Phase::OverBudget;
    decoder.reset();
    index.reset();
    scanner.reset();
    collector.reset();
  }

  // Pass 0: one piece for the section decoder, guarded by the estimate.
  void feed_sections(Bytes piece) {
    // Once `exceeded` is set it stays set, so the remaining pieces of the same chunk are dropped
    // here, and later chunks are inflated without a consumer.
    if (exceeded || !decoder) return;
    decoder->feed(piece);
    counters[1] = decoder->section_count();
    counters[2] = decoder->retained_bytes();
    estimate = estimate_now();
    if (estimate > budget) exceeded = true;
  }

  // Pass 1: one piece for the counting scan's window; the cost is estimated
  // again after every piece.
  void feed_xrk_wire_window(Bytes piece) {
    if (!scanner || wire_exceeded) return;
    // After a scan error the window takes no more bytes, but the estimate below is still computed
    // from what was counted so far.
    if (!scanner->error) {
      scanner->window.append(piece);
      SlidingWindow& w = scanner->window;
      // Scanning stops `margin` bytes before the window's end, so a record cut by a piece boundary
      // waits for its remaining bytes. With a window end at 10,000 and a margin of 100, records
      // are counted up to 9,900. Once the whole stream is in the window, the rest is left to
      // finish_window_scan.
      if (w.end() < w.total() && w.end() - w.start() > scanner->margin) {
        count_window_records(*scanner, *index, w.end() - scanner->margin, counts);
        w.release_below(scanner->needed_from());
      }
    }
    fill_pass1_counters();
    wire_estimate = estimate_now();
    wire_exceeded = wire_estimate > budget;
  }

  // Reads the sample store through the scanner, so it must run before the scanner is reset. The
  // counters are overwritten rather than added to, which makes repeated calls harmless.
  void fill_pass1_counters() {
    counters[5] = counts.legacy_records;
    counters[6] = counts.legacy_values;
    counters[7] = counts.slot_samples;
    const SampleStore& store = scanner->reader.store();
    counters[8] = store.counted();
    std::uint64_t imu = counts.flagged_values;
    for (std::uint16_t i : imu_channels) imu += store.count_of(i);
    counters[10] = imu;
  }

  void decide(bool compressed) {
    compression = compressed ? StreamCompression::Compressed : StreamCompression::Raw;
    if (compressed) inflater = XrzInflater::inflating();
  }

  // The chunk drivers of the passes: each inflates a chunk (or takes a raw
  // file's bytes as they are) and hands what it yields on in pieces.
  // Pass 0 once over budget: only counts.
  void inflate_xrz_chunk(Bytes chunk) { inflater.push(chunk, {}); }
  // Pass 0: to the section reader, decoded straight into the bytes it
  // holds, the cost estimated after every piece.
  void inflate_xrz_chunk_into_stream(Bytes chunk) {
    inflater.push(
        chunk, [this](Bytes piece) { feed_sections(piece); }, room());
  }
  // Pass 1: to the counting scan's window, decoded straight into it.
  void inflate_xrz_chunk_into_window(Bytes chunk) {
    inflater.push(
        chunk, [this](Bytes piece) { feed_xrk_wire_window(piece); }, room());
  }
  // Pass 2: to the keyed collector, decoded straight into its window.
  void inflate_xrz_chunk_into_collector(Bytes chunk) {
    inflater.push(
        chunk, [this](Bytes piece) { collector->feed(*index, piece); }, room());
  }

  // Where each pass decodes: at the end of the bytes that the pieces are
  // appended to (the section decoder's, the window's), while they take them.
  XrzRoom room() {
    // The lambdas test the state on each call, not once here, because an earlier piece of the same
    // chunk may already have gone over budget or hit a scan error. Their conditions match those
    // under which the consumers ignore a piece.
    switch (phase) {
      case Phase::SectionPass:
        return [this](std::size_t n) -> std::uint8_t* {
          if (exceeded || !decoder) return nullptr;
          return decoder->room(n);
        };
      case Phase::WirePass:
        return [this](std::size_t n) -> std::uint8_t* {
          if (!scanner || wire_exceeded || scanner->error) return nullptr;
          return scanner->window.room(n);
        };
      case Phase::CollectPass:
        return [this](std::size_t n) { return collector->room(n); };
      default:
        return {};
    }
  }

  // The same destinations as the chunk drivers, used at a pass's end for the bytes the inflater
  // still delivers when finished.
  XrzConsumer consumer() {
    switch (phase) {
      case Phase::SectionPass:
        return [this](Bytes piece) { feed_sections(piece); };
      case Phase::WirePass:
        return [this](Bytes piece) { feed_xrk_wire_window(piece); };
      case Phase::CollectPass:
        return [this](Bytes piece) { collector->feed(*index, piece); };
      default:
        return {};
    }
  }

  void push(Bytes chunk) {
    if (phase != Phase::SectionPass && phase != Phase::WirePass && phase != Phase::CollectPass)
      return;
    bytes_fed += chunk.size();
    if (phase == Phase::SectionPass) {
      // Starts at the declared length and can only grow: declared 1,000 but fed 1,200 gives 1,200,
      // so a declaration that is too small does not keep the estimate low.
      counters[0] = std::max(counters[0], bytes_fed);
      if (compression == StreamCompression::Undecided) {
        held.insert(held.end(), chunk.begin(), chunk.end());
        // A first chunk of a single byte cannot settle the signature. The bytes are kept and later
        // pushed as a whole, so the first two also reach the inflater.
        if (held.size() < 2) return;
        decide(has_xrz_signature(held));
        std::vector<std::uint8_t> first = std::move(held);
        held.clear();
        push_through(first);
      } else {
        push_through(chunk);
      }
      // The input and scratch counters change outside feed_sections, so the estimate is computed
      // once more after the chunk.
      counters[4] = inflater.scratch_size();
      if (!exceeded) {
        estimate = estimate_now();
        if (estimate > budget) exceeded = true;
      }
      if (exceeded) estimate_settled = true;
      return;
    }
    if (phase == Phase::WirePass) {
      // Over budget in pass 1, chunks are not even inflated, since the outcome no longer depends
      // on them.
      if (!wire_exceeded) inflate_xrz_chunk_into_window(chunk);
      return;
    }
    inflate_xrz_chunk_into_collector(chunk);
  }

  // Over budget, pass 0 still inflates the rest without a consumer, so that end_section_pass can
  // tell a damaged compressed stream from one that is merely expensive.
  void push_through(Bytes chunk) {
    if (exceeded) {
      inflate_xrz_chunk(chunk);
    } else {
      inflate_xrz_chunk_into_stream(chunk);
    }
  }

  void end_section_pass() {
    // A recording of fewer than two bytes never reached the decision in push. It is taken as raw
    // and its held bytes are delivered now.
    if (compression == StreamCompression::Undecided) {
      decide(false);
      std::vector<std::uint8_t> first = std::move(held);
      held.clear();
      push_through(first);
    }
    const bool compressed = compression == StreamCompression::Compressed;
    if (compressed && inflater.outcome().status == InflateStatus::Running)
      inflater.finish(exceeded ? XrzConsumer{} : consumer(), false, exceeded ? XrzRoom{} : room());
    // A parse error takes precedence over the budget outcome. The warnings are local and dropped,
    // because no capture will carry them.
    if (exceeded) {
      counters[4] = inflater.scratch_size();
      const std::uint64_t value = estimate_now();
      estimate_settled = true;
      estimate = value;
      std::vector<std::string> warnings;
      if (auto ok = classify_inflate_outcome(compressed, inflater.compressed_fed(),
                                             inflater.outcome(), inflater.delivered(), warnings);
          !ok) {
        fail(std::move(ok.error()));
      } else {
        over_budget(value);
      }
      return;
    }
    // Finishing consumes the decoder. The counters are then taken again from the finished index,
    // which includes the sections and pieces settled only at the stream's end.
    StreamIndex built = std::move(*decoder).finish();
    decoder.reset();
    counters[0] = std::max(counters[0], bytes_fed);
    counters[1] = built.section_count();
    counters[2] = built.retained_bytes;
    counters[4] = inflater.scratch_size();
    if (auto ok = classify_inflate_outcome(compressed, inflater.compressed_fed(),
                                           inflater.outcome(), built.stream_length, log);
        !ok) {
      fail(std::move(ok.error()));
      return;
    }
    index = std::move(built);

    // The configuration through the index.
    for (const Channel& c : read_channel_list(*index)) {
      if (std::find(std::begin(kImuCodes), std::end(kImuCodes), c.some_id) == std::end(kImuCodes))
        continue;
      imu_channels.push_back(c.index);
      if (c.index <= 200 && (c.column_index == 1 || c.column_index == 4)) counts.flags[c.index] = 1;
    }
    // std::unique removes adjacent duplicates only, hence the sort. A channel listed twice would
    // otherwise have its store count added twice to counter 10.
    std::sort(imu_channels.begin(), imu_channels.end());
    imu_channels.erase(std::unique(imu_channels.begin(), imu_channels.end()), imu_channels.end());
    std::uint64_t gps_records = 0;
    for (const auto& ref : select_gps_sections(*index))
      if (const auto range = stream_payload_range(*index, ref.position))
        gps_records += (range->second - range->first) / kGpsRecordSize;
    counters[9] = gps_records;
    // An empty or reversed range adds nothing; subtracting it directly would wrap around to a huge
    // unsigned value.
    std::uint64_t payload_bytes = 0;
    for (const auto& r : list_gps_payloads(*index))
      payload_bytes += r.end > r.begin ? r.end - r.begin : 0;
    counters[3] = payload_bytes;
    const auto slot_definitions = collect_slot_definitions(*index);
    // A member is counted once per group that lists it, so one shared by two groups adds 2.
    std::uint64_t members_with_slot = 0;
    for (const auto& [id, members] : collect_group_members(*index))
      for (std::uint16_t m : members) members_with_slot += slot_definitions.contains(m) ? 1 : 0;
    counters[11] = members_with_slot;

    const std::uint64_t value = estimate_now();
    // The configuration alone may go over budget. The phase still moves to WirePass, but without a
    // scanner, and end_wire_pass then reports the estimate.
    wire_exceeded = value > budget;
    wire_estimate = value;
    if (!wire_exceeded) scanner.emplace(prepare_stream_wire_scan(*index, true));
    phase = Phase::WirePass;
  }

  void end_wire_pass() {
    if (!wire_exceeded) inflater.finish(consumer(), true, room());
    // The inflater is capped at pass 0's stream length, so going over the cap means that this pass
    // delivered more bytes than the index was built from.
    if (inflater.over_cap()) {
      fail(ParseError::invalid_format(std::string(kStreamPassDiffersText)));
      return;
    }
    if (wire_exceeded) {
      over_budget(wire_estimate);
      return;
    }
    // The scanner exists here, because end_section_pass creates it whenever wire_exceeded is
    // false. A scan error does not end the parse; it only leaves the estimate unsettled, as the
    // counts may be incomplete.
    bool set_aside = scanner->error.has_value();
    if (!set_aside) set_aside = !finish_window_scan(*scanner, *index, &counts).has_value();
    // finish_window_scan has counted the tail that the margin held back, so the budget is tested
    // again with the final numbers.
    fill_pass1_counters();
    const std::uint64_t value = estimate_now();
    if (value > budget) {
      over_budget(value);
      return;
    }
    if (!set_aside) {
      estimate_settled = true;
      estimate = value;
    }
    // The sizes are taken out before the scanner goes, and the scanner's window is freed before
    // the collector is set up.
    CollectSizes sizes = take_collect_sizes(*scanner, counts);
    scanner.reset();
    collector.emplace(*index, std::move(sizes));
    phase = Phase::CollectPass;
  }

  void end_collect_pass() {
    inflater.finish(consumer(), true, room());
    if (inflater.over_cap()) {
      fail(ParseError::invalid_format(std::string(kStreamPassDiffersText)));
      return;
    }
    // The collector must be finished before the section reading takes records from it, and both it
    // and the index stay alive until that reading returns.
    collector->finish(*index);
    CollectedRecords reads(*collector, *index);
    SectionReadFacts facts;
    auto read = read_sections(*index, DiagnosticLog(std::move(log)), reads, facts);
    if (!read) {
      fail(std::move(read.error()));
      return;
    }
    capture = std::move(*read);
    phase = Phase::Finished;
    collector.reset();
    index.reset();
  }
};

// The decoder is created here, so pass 0 can be fed without a call to begin_pass.
XrkStream::XrkStream(std::uint64_t declared_length, CostModel model, std::uint64_t budget)
    : state_(std::make_unique<State>()) {
  state_->model = model;
  state_->budget = budget;
  state_->counters[0] = declared_length;
  state_->decoder.emplace();
}
// Defaulted here because State is incomplete in the header. A moved-from stream has no state and
// may only be assigned to or destroyed.
XrkStream::XrkStream(XrkStream&&) noexcept = default;
XrkStream& XrkStream::operator=(XrkStream&&) noexcept = default;
XrkStream::~XrkStream() = default;

// Replaces the inflater but leaves the phase alone, so it belongs after the previous pass has been
// ended and before the next chunk is pushed.
void XrkStream::begin_pass() {
  State& s = *state_;
  s.bytes_fed = 0;
  std::optional<std::uint64_t> cap;
  if ((s.phase == Phase::WirePass || s.phase == Phase::CollectPass) && s.index)
    cap = s.index->stream_length;
  s.inflater = s.compression == StreamCompression::Compressed ? XrzInflater::inflating(cap)
                                                        : XrzInflater::pass_through(cap);
}

void push_replay_chunk(XrkStream& stream, Bytes chunk) { stream.state_->push(chunk); }

void stream_xrk(XrkStream& stream) {
  XrkStream::State& s = *stream.state_;
  switch (s.phase) {
    case XrkStream::Phase::SectionPass:
      s.end_section_pass();
      break;
    case XrkStream::Phase::WirePass:
      s.end_wire_pass();
      break;
    case XrkStream::Phase::CollectPass:
      s.end_collect_pass();
      break;
    default:
      break;
  }
}

XrkStream::Phase XrkStream::phase() const { return state_->phase; }
bool XrkStream::estimate_settled() const { return state_->estimate_settled; }
std::uint64_t XrkStream::estimate() const { return state_->estimate; }
const std::array<std::uint64_t, 12>& XrkStream::counters() const { return state_->counters; }

std::uint64_t XrkStream::held_bytes() const {
  const State& s = *state_;
  std::uint64_t n = s.held.size() + s.inflater.scratch_held();
  if (s.decoder) n += s.decoder->buffered_bytes() + s.decoder->retained_bytes();
  if (s.index) n += s.index->retained_bytes;
  if (s.scanner) n += s.scanner->window.held();
  if (s.collector) n += s.collector->held_bytes();
  return n;
}

// The capture is moved out, so a second call on a finished stream returns the unfinished-stream
// error. An error or an estimate can be read repeatedly.
std::variant<CaptureTelemetry, ParseError, std::uint64_t> XrkStream::take_outcome() {
  State& s = *state_;
  switch (s.phase) {
    case Phase::Finished:
      if (s.capture) {
        CaptureTelemetry c = std::move(*s.capture);
        s.capture.reset();
        return c;
      }
      break;
    case Phase::Failed:
      if (s.error) return *s.error;
      break;
    case Phase::OverBudget:
      return s.estimate;
    default:
      break;
  }
  return ParseError::invalid_format(std::string(kStreamUnfinishedText));
}

std::variant<CaptureTelemetry, ParseError, std::uint64_t> stream_xrk_recording(
    Bytes bytes, std::size_t chunk_size) {
  // Zero means one chunk for the whole recording. For 10 bytes and a chunk size of 4 the pushes
  // are 4, 4 and 2 bytes. All three rounds run even after a failure, since an ended stream ignores
  // them.
  if (chunk_size == 0) chunk_size = bytes.size() == 0 ? 1 : bytes.size();
  XrkStream stream(bytes.size());
  for (int pass = 0; pass < 3; ++pass) {
    if (pass > 0) stream.begin_pass();
    for (std::size_t off = 0; off < bytes.size(); off += chunk_size)
      push_replay_chunk(stream, bytes.subspan(off, std::min(chunk_size, bytes.size() - off)));
    stream_xrk(stream);
  }
  return stream.take_outcome();
}

}  // namespace telemetry::xrk
