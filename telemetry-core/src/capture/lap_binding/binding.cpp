#include "telemetry/capture/lap_binding/binding.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>

#include "capture/lap_binding/binding_internal.h"
#include "records/brake_source.h"
#include "telemetry/capture/brake_inputs/brake_inputs.h"
#include "telemetry/gps/fix_windows.h"
#include "telemetry/json/json.h"
#include "telemetry/lap_stream/lap_stream.h"
#include "telemetry/parsers/capture_file.h"
#include "telemetry/parsers/semantic_fingerprint.h"
#include "telemetry/racebox/session.h"
#include "telemetry/records/capture_binding_json.h"
#include "telemetry/records/capture_json.h"
#include "telemetry/track/start_finish.h"
#include "telemetry/util/sha256.h"
#include "util/large_pages.h"
#include "util/numeric.h"
#include "util/text.h"

namespace telemetry {

namespace {

bool racebox_parsed(std::string_view file_name, const CaptureTimingV1& timing) {
  return is_racebox_file_name(file_name) && timing.kind == CaptureTimingV1::Kind::Parsed;
}

std::vector<CaptureLap> racebox_laps(const CaptureTelemetry& capture) {
  std::vector<CaptureLap> out;
  const auto stream = racebox_capture_channels(capture);
  if (!stream || stream->rows.empty()) return out;
  CaptureLap lap;
  const std::int64_t start = stream->rows.front().time_ms;
  lap.lap_number = 0;
  lap.start_time_ms = start;
  lap.lap_time_ms = saturating_sub(stream->end_ms, start);
  lap.valid = false;
  lap.points.reserve(stream->rows.size());
  for (const LapStreamRow& row : stream->rows) {
    CaptureLapPoint p;
    p.t = saturating_sub(row.time_ms, start);
    p.d = row.distance_m;
    p.lat = row.latitude;
    p.lon = row.longitude;
    p.channels = row.values;
    lap.points.push_back(std::move(p));
  }
  out.push_back(std::move(lap));
  return out;
}

// One window over the capture's valid fixes, first to last, without binding;
// none when they span no time. Only the window is made here: its stream is
// written straight into the answer, as a bound lap's is.
std::optional<Lap> fix_span_window(const CaptureTelemetry& capture) {
  const std::vector<GPSPoint> fixes = sorted_valid_fixes(capture.gps_points);
  if (fixes.empty() || fixes.front().timestamp_ms == fixes.back().timestamp_ms)
    return std::nullopt;
  Lap lap;
  lap.number = 0;
  lap.start_time_ms = fixes.front().timestamp_ms;
  lap.end_time_ms = fixes.back().timestamp_ms;
  lap.time_ms = saturating_sub(lap.end_time_ms, lap.start_time_ms);
  lap.cumulative_ms = lap.end_time_ms;
  lap.valid = false;
  return lap;
}

// The binding's text, tens or hundreds of megabytes, is written by one
// writer, every lap straight into it. Its room is made once the first lap
// shows how large a point is (advised for large pages), and the pages of
// each next lap are asked for before it is written. Where the memory was
// given back moments before, asking for the pages in one call costs about
// 0.1 ms per MB against 0.5-2.5 ms per MB for faulting large pages in as
// they are first written; memory that has lain free for seconds (a virtual
// machine's host takes it back) costs 3-5 ms per MB either way.
//
// The room is sized from the points each lap will write, not from the first
// lap times the lap count: one long lap followed by thousands of short ones
// would otherwise ask for the long lap's size thousands of times over. The
// room is advice only: when it cannot be had, the text grows as it is
// written instead.
class ResultTextSink final : public BoundLapSink {
 public:
  explicit ResultTextSink(json::Writer& w) : w_(w) {}
  void bound_lap(const LapStreams& streams, std::size_t i,
                 const CaptureLapBindingV1* binding) override {
    if (refused_ || (lap_bytes_ == 0 && (refused_ = names_past_bound(streams)))) return;
    const std::size_t start = w_.str().size();
    if (lap_bytes_ == 0) room_for_first_lap(streams, i);
    ask_for_pages(start);
    w_.begin_object();
    streams.write_lap_members(w_, i);
    if (binding) {
      w_.key("captureBinding");
      serialize_capture_lap_binding(w_, *binding);
    }
    w_.end_object();
    if (lap_bytes_ == 0) {
      lap_bytes_ = w_.str().size() - start + 1;
      make_room(streams, i);
    }
  }
  void lap(const CaptureLap& lap) override {
    w_.begin_object();
    serialize_capture_lap(w_, lap);
    w_.end_object();
  }
  // The laps would have named their channels past the bound: nothing of
  // them was written.
  bool refused() const { return refused_; }

 private:
  // Every point of every lap naming every channel, quoted with its colon.
  static bool names_past_bound(const LapStreams& streams) {
    std::size_t key_bytes = 0, points = 0, names = 0;
    for (const std::string& k : streams.channel_keys()) key_bytes += k.size() + 3;
    for (std::size_t k = 0; k < streams.size(); ++k) points += streams.point_count(k);
    return __builtin_mul_overflow(points, key_bytes, &names) ||
           names > kMaxBindingRepeatedNameBytes;
  }

  static constexpr std::size_t kLeastRun = std::size_t{4} << 20;
  // Room for the first lap at the most a point can take: a long first lap
  // then never moves the text that is already written, which would hold the
  // old and the new room at once. Room beyond what is written is never
  // touched, so the excess costs no memory.
  void room_for_first_lap(const LapStreams& streams, std::size_t first) {
    double point_bound = 128.0 + 4.0 * json::kMaxFloatText;
    for (const std::string& k : streams.channel_keys())
      point_bound += static_cast<double>(k.size() + 4 + json::kMaxFloatText);
    const double want = static_cast<double>(w_.str().size()) + 4096.0 +
                        point_bound * static_cast<double>(streams.point_count(first));
    reserve_if_possible(want);
  }
  // Room for the laps after `first`, each estimated by its points at the
  // first lap's bytes per point (its whole text where it had no point), and
  // never more than the first lap's size for every lap.
  void make_room(const LapStreams& streams, std::size_t first) {
    const double first_points = static_cast<double>(streams.point_count(first));
    double by_points = 0.0;
    for (std::size_t k = first + 1; k < streams.size(); ++k)
      by_points +=
          first_points > 0.0 ? static_cast<double>(streams.point_count(k)) / first_points : 1.0;
    const double laps_after = static_cast<double>(streams.size() - first - 1);
    const double more = static_cast<double>(lap_bytes_) * std::min(by_points, laps_after) * 1.05;
    const double want = static_cast<double>(w_.str().size()) + more + 4096.0;
    reserve_if_possible(want);
    populated_ = w_.str().size();
  }
  // Room made ahead is only an aid: without the memory, or past what a text
  // can hold, the text grows as it is written instead.
  void reserve_if_possible(double want) {
    if (!(want < static_cast<double>(std::numeric_limits<std::size_t>::max() / 2))) return;
    try {
      w_.reserve(static_cast<std::size_t>(want));
    } catch (const std::exception&) {
    }
  }
  // Asks for the pages of the next two laps' worth of room beyond `end`.
  void ask_for_pages(std::size_t end) {
    if (lap_bytes_ == 0) return;
    const std::size_t want = std::min(w_.room(), end + std::max(2 * lap_bytes_, kLeastRun));
    if (want <= populated_ || want - populated_ < kLeastRun / 2) return;
    prefault(const_cast<char*>(w_.str().data()) + populated_, want - populated_);
    populated_ = want;
  }

  json::Writer& w_;
  bool refused_ = false;
  std::size_t lap_bytes_ = 0;  // the first lap's text and its comma
  std::size_t populated_ = 0;  // bytes of room whose pages were asked for
};

std::expected<std::string, CaptureBindingError> write_binding_result(
    const PreparedCapture& prepared, std::string_view file_name, const CaptureTimingV1& timing) {
  json::Writer w;
  w.begin_object();
  w.key("session");
  json::Codec<CaptureTelemetry>::write(w, copy_public_capture(prepared.capture, false));
  w.key("telemetry");
  w.begin_array();
  ResultTextSink sink(w);
  build_bound_laps(prepared, file_name, timing, sink);
  if (sink.refused()) return std::unexpected(CaptureBindingError::InvalidRequest);
  w.end_array();
  if (prepared.fingerprint) {
    w.key("canonicalSessionId");
    w.string(*prepared.fingerprint);
  }
  if (prepared.timing_layout_index) {
    w.key("timing_layout_index");
    w.uint(*prepared.timing_layout_index);
  }
  w.end_object();
  return w.take();
}

}  // namespace

std::expected<PreparedCapture, CaptureBindingError> prepare_capture_for_binding(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const CaptureProducerOptionsV1& options, bool want_fingerprint) {
  if (options.version != 1) return std::unexpected(CaptureBindingError::UnsupportedVersion);
  PreparedCapture out;
  const Sha256Digest digest = sha256(bytes.data(), bytes.size());
  out.capture_sha256 = hex_lower(digest.data(), digest.size());
  auto timing = make_timing_context_receipt(options.timing, options.version);
  if (!timing) return std::unexpected(timing.error());
  out.timing_context_receipt = std::move(*timing);
  auto capture = open_capture_file(bytes, file_name, digest);
  if (!capture) return std::unexpected(CaptureBindingError::ParseFailed);
  out.capture = std::move(*capture);
  if (want_fingerprint) {
    const CaptureContainer container = capture_container_kind(file_name);
    if (container != CaptureContainer::None)
      out.fingerprint = semantic_fingerprint(out.capture, container);
  }
  if (options.timing.kind == CaptureTimingV1::Kind::ExistingLayouts) {
    out.timing_layout_index = detect_laps_for_capture(out.capture, options.timing.layouts);
  }
  return out;
}

std::optional<WindowSelection> window_selection_for_channel(const CaptureChannelLookup& lookup,
                                                            const std::string& name) {
  auto record = lookup.capture_channel_by_name(name);
  if (!record) return std::nullopt;
  if (!usable_candidate_stream(record->samples, record->descriptor ? &*record->descriptor : nullptr,
                               record->header.has_value()))
    return std::nullopt;
  std::string identity = source_identity_receipt(source_identity_for_selection(*record));
  return WindowSelection{name, std::move(*record), std::move(identity)};
}

std::vector<WindowSelection> window_selections(const CaptureChannelLookup& lookup) {
  std::vector<WindowSelection> out;
  for (const std::string& name : lookup.capture_channel_names()) {
    if (auto selection = window_selection_for_channel(lookup, name))
      out.push_back(std::move(*selection));
  }
  return out;
}

std::optional<CaptureLapBindingV1> bind_lap_full_window(const BindingContext& context,
                                                        const Lap& lap, std::uint64_t lap_key) {
  auto b = full_window_binding(context, lap.start_time_ms, lap.end_time_ms, lap_key);
  if (!b) return std::nullopt;
  return std::move(*b);
}

std::vector<Lap> qualifying_laps(const CaptureTelemetry& capture) {
  std::vector<Lap> out;
  for (const Lap& l : capture.laps) {
    if (l.number != 0 && l.time_ms > 0) out.push_back(l);
  }
  return out;
}

std::vector<CaptureLapBindingV1> capture_lap_bindings(const CaptureTelemetry& capture,
                                                      std::string_view file_name,
                                                      const CaptureTimingV1& timing,
                                                      std::string_view capture_sha256,
                                                      std::string_view timing_context_receipt) {
  std::vector<CaptureLapBindingV1> out;
  if (racebox_parsed(file_name, timing)) return out;
  const std::vector<Lap> laps = qualifying_laps(capture);
  if (laps.empty()) return out;
  const CaptureChannelLookup lookup(capture);
  BindingContext context{window_selections(lookup), std::string(capture_sha256),
                         std::string(timing_context_receipt)};
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (auto b = bind_lap_full_window(context, laps[i], i)) out.push_back(std::move(*b));
  }
  return out;
}

void build_bound_lap_streams(const CaptureTelemetry& capture, std::span<const Lap> laps,
                             const BindingContext& context, BoundLapSink& sink) {
  const LapStreams streams(capture, laps);
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const std::optional<CaptureLapBindingV1> binding = bind_lap_full_window(context, laps[i], i);
    sink.bound_lap(streams, i, binding ? &*binding : nullptr);
  }
}

void build_bound_laps(const PreparedCapture& prepared, std::string_view file_name,
                      const CaptureTimingV1& timing, BoundLapSink& sink) {
  const CaptureTelemetry& capture = prepared.capture;
  if (racebox_parsed(file_name, timing)) {
    for (const CaptureLap& lap : racebox_laps(capture)) sink.lap(lap);
  } else if (const std::vector<Lap> qualifying = qualifying_laps(capture); !qualifying.empty()) {
    const CaptureChannelLookup lookup(capture);
    const BindingContext context{window_selections(lookup), prepared.capture_sha256,
                                 prepared.timing_context_receipt};
    build_bound_lap_streams(capture, qualifying, context, sink);
  } else if (const std::optional<Lap> window = fix_span_window(capture)) {
    // The lap's record is never made: a capture at the row bound would hold
    // its million points twice, as records and as text.
    const LapStreams streams(capture, std::span(&*window, 1));
    sink.bound_lap(streams, 0, nullptr);
  }
}

std::expected<std::string, CaptureBindingError> produce_capture_binding(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    std::string_view options_json) {
  auto options = json::from_json_text<CaptureProducerOptionsV1>(options_json);
  if (!options) return std::unexpected(CaptureBindingError::InvalidRequest);
  auto prepared = prepare_capture_for_binding(bytes, file_name, *options, true);
  if (!prepared) return std::unexpected(prepared.error());
  // Memory running out while the text is written is a failure of the
  // writer, which the caller gets as its code instead of an exception.
  try {
    return write_binding_result(*prepared, file_name, options->timing);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CaptureBindingError::InvalidRequest);
  }
}

std::optional<std::array<std::uint8_t, 32>> hash_capture_bytes(std::span<const std::uint8_t> bytes,
                                                               bool wanted) {
  if (!wanted) return std::nullopt;
  return sha256(bytes.data(), bytes.size());
}

std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> prepare_brake_inputs_for_replay(
    CaptureTelemetry& capture, std::string_view file_name, const CaptureReplayRequestV1& request,
    std::string_view timing_context_receipt) {
  const CaptureTimingV1& timing = request.producer_options.timing;
  if (timing.kind == CaptureTimingV1::Kind::ExistingLayouts)
    detect_laps_for_capture(capture, timing.layouts);
  return prepare_brake_inputs_from_replay(capture, file_name, request, timing_context_receipt);
}

std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> prepare_brake_inputs_from_replay(
    const CaptureTelemetry& capture, std::string_view file_name,
    const CaptureReplayRequestV1& request, std::string_view timing_context_receipt) {
  const std::vector<CaptureLapBindingV1> bindings =
      capture_lap_bindings(capture, file_name, request.producer_options.timing,
                           request.expected_capture_sha256, timing_context_receipt);
  return prepare_brake_inputs_from_bindings(capture, bindings, request);
}

std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> prepare_brake_inputs_from_bindings(
    const CaptureTelemetry& capture, const std::vector<CaptureLapBindingV1>& bindings,
    const CaptureReplayRequestV1& request) {
  const CaptureChannelLookup lookup(capture);
  auto accepted = accept_replay_brake_sources(lookup, bindings, request);
  if (!accepted) return std::unexpected(accepted.error());
  CaptureBrakeRequest brake{1, request.expected_capture_sha256, request.assignments,
                            std::move(*accepted)};
  return prepare_brake_inputs(capture, brake, request.expected_capture_sha256);
}

std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> replay_capture_request(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const CaptureReplayRequestV1& request) {
  if (request.version != 1) return std::unexpected(CaptureBindingError::UnsupportedVersion);
  if (sha256_hex_of_bytes(bytes) != request.expected_capture_sha256) {
    return std::unexpected(CaptureBindingError::CaptureMismatch);
  }
  auto prepared = prepare_capture_for_binding(bytes, file_name, request.producer_options, false);
  if (!prepared) return std::unexpected(prepared.error());
  // The preparation already detected the laps that the timing asks for.
  return prepare_brake_inputs_from_replay(prepared->capture, file_name, request,
                                          prepared->timing_context_receipt);
}

std::expected<std::string, CaptureBindingError> replay_capture(std::span<const std::uint8_t> bytes,
                                                               std::string_view file_name,
                                                               std::string_view request_json) {
  auto request = json::from_json_text<CaptureReplayRequestV1>(request_json);
  if (!request) return std::unexpected(CaptureBindingError::InvalidRequest);
  auto inputs = replay_capture_request(bytes, file_name, *request);
  if (!inputs) return std::unexpected(inputs.error());
  return serialize_prepared_capture_brake_inputs(*inputs);
}

}  // namespace telemetry
