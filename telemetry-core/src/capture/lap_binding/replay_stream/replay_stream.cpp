/*
 * Drives a chunked replay of a capture file whose bytes the host sends several times over, once
 * per pass. The file name picks the kind, and the kind picks the reader and the number of passes.
 * Every pass runs begin, push and finish; it must hold exactly the declared number of bytes and is
 * hashed on its own. Reader failures don't stop the passes: the reader is dropped and the failure
 * shows when the result is taken. Taking the result uses up the readers, so another one needs a
 * new run from pass 0.
 */
#include "telemetry/capture/lap_binding/replay_stream/replay_stream.h"

#include <algorithm>
#include <cctype>

#include "capture/lap_binding/replay_stream/csv_replay.h"
#include "capture/lap_binding/replay_stream/vbo_replay.h"
#include "parsers/xrk/stream.h"
#include "telemetry/capture/lap_binding/binding.h"
#include "telemetry/parsers/capture_file.h"
#include "util/text.h"

namespace telemetry {

namespace {

// This is 100 * 1024 * 1024. A file of exactly this size still gets a reader; a larger one runs
// through its passes without one and can only end in an error.
constexpr std::uint64_t kMaxReplayBytes = 104'857'600;

// Only the text after the last dot counts, so "lap.csv.gz" has no kind. A name without a dot is
// taken as the extension itself: "vbo" is a VBO file.
std::optional<ReplayFileKind> kind_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const std::string ext =
      ascii_lower(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  if (ext == "csv") return ReplayFileKind::Csv;
  if (ext == "vbo") return ReplayFileKind::Vbo;
  if (ext == "cir") return ReplayFileKind::Cir;
  if (ext == "xrk" || ext == "xrz") return ReplayFileKind::Xrk;
  return std::nullopt;
}

std::vector<std::string> assignment_sources(const CaptureReplayRequestV1& request) {
  std::vector<std::string> sources;
  for (const RoleAssignment& a : request.assignments) sources.push_back(a.source);
  return sources;
}

}  // namespace

// At most one of the three is present, chosen by the file kind in pass 0.
struct CaptureReplayStream::Readers {
  // The streamed reader of an XRK or XRZ file (absent when too large).
  std::optional<xrk::XrkStream> xrk;
  // The streamed reader of a CSV export (absent when too large or failed).
  std::optional<CsvReplayReader> csv;
  // The streamed reader of a VBO or CIR file (absent when too large or failed).
  std::optional<VboReplayReader> vbo;
};

// The moves and the destructor are defined here because they need `Readers` to be complete. A
// moved-from stream has no `readers_` any more and may only be destroyed or assigned to.
CaptureReplayStream::CaptureReplayStream(CaptureReplayStream&&) noexcept = default;
CaptureReplayStream& CaptureReplayStream::operator=(CaptureReplayStream&&) noexcept = default;
CaptureReplayStream::~CaptureReplayStream() = default;

CaptureReplayStream::CaptureReplayStream(std::uint64_t declared_length, std::string file_name,
                                         ReplayFileKind kind, CaptureReplayRequestV1 request)
    : declared_length_(declared_length),
      kind_(kind),
      file_name_(std::move(file_name)),
      request_(std::move(request)),
      readers_(std::make_unique<Readers>()) {}

// Only an unknown file kind is refused here; size, versions and timing are judged later.
std::optional<CaptureReplayStream> CaptureReplayStream::create(std::uint64_t declared_length,
                                                               std::string_view file_name,
                                                               CaptureReplayRequestV1 request) {
  const auto kind = kind_of(file_name);
  if (!kind) return std::nullopt;
  return CaptureReplayStream(declared_length, std::string(file_name), *kind, std::move(request));
}

std::optional<CaptureReplayStream> new_capture_replay_stream(std::uint64_t declared_length,
                                                             std::string_view file_name,
                                                             CaptureReplayRequestV1 request) {
  return CaptureReplayStream::create(declared_length, file_name, std::move(request));
}

std::uint32_t CaptureReplayStream::pass_count() const {
  switch (kind_) {
    case ReplayFileKind::Csv:
      return 2;
    case ReplayFileKind::Vbo:
    case ReplayFileKind::Cir:
      return 4;
    case ReplayFileKind::Xrk:
      return 3;
  }
  return 0;
}

std::uint8_t CaptureReplayStream::begin_pass(std::uint32_t pass) {
  // Pass 0 is accepted at any time, even while a pass is open, and throws away all earlier
  // progress.
  if (pass == 0) {
    next_pass_ = 0;
    mismatch_ = false;
    readers_->xrk.reset();
    readers_->csv.reset();
    readers_->vbo.reset();
    if (declared_length_ <= kMaxReplayBytes) {
      if (kind_ == ReplayFileKind::Xrk) {
        readers_->xrk.emplace(declared_length_);
      } else if (kind_ == ReplayFileKind::Csv) {
        const CaptureProducerOptionsV1& options = request_.producer_options;
        // A failed receipt becomes an empty string for now; `take_result` makes the receipt again
        // and returns the error.
        auto timing = make_timing_context_receipt(options.timing, options.version);
        readers_->csv.emplace(request_.expected_capture_sha256, timing ? *timing : std::string(),
                              options.timing, assignment_sources(request_));
        readers_->csv->begin_pass(0);
      } else {
        readers_->vbo.emplace(kind_ == ReplayFileKind::Cir, declared_length_,
                              request_.producer_options.timing, assignment_sources(request_));
        readers_->vbo->begin_pass(0);
      }
    }
  } else if (open_ || pass != next_pass_ || pass >= pass_count()) {
    // A refusal changes nothing, so a pass that is open stays open.
    return kReplayRefused;
  } else if (readers_->xrk) {
    readers_->xrk->begin_pass();
  } else if (readers_->csv && !readers_->csv->begin_pass(pass)) {
    // The pass is still accepted without the reader, and the missing state later becomes
    // `ParseFailed`.
    readers_->csv.reset();
  } else if (readers_->vbo && !readers_->vbo->begin_pass(pass)) {
    readers_->vbo.reset();
  }
  open_ = true;
  pass_ = pass;
  fed_ = 0;
  digest_.reset();
  return kReplayAccepted;
}

std::uint8_t CaptureReplayStream::push_bytes(std::span<const std::uint8_t> chunk) {
  if (!open_) return kReplayRefused;
  // Since `fed_` never exceeds the declared length, the subtraction can't wrap, while a sum could.
  // With 100 declared and 90 fed, 11 more bytes are refused whole and unhashed, and the pass stays
  // open for a fitting chunk.
  if (chunk.size() > declared_length_ - fed_) return kReplaySizeMismatch;
  fed_ += chunk.size();
  digest_.update(chunk.data(), chunk.size());
  if (readers_->xrk) xrk::push_replay_chunk(*readers_->xrk, chunk);
  if (readers_->csv) readers_->csv->feed(chunk);
  if (readers_->vbo) readers_->vbo->feed(chunk);
  return kReplayAccepted;
}

std::uint8_t CaptureReplayStream::finish_pass() {
  if (!open_) return kReplayRefused;
  // The pass stays open here, so the host can push the rest and finish again.
  if (fed_ != declared_length_) return kReplaySizeMismatch;
  open_ = false;
  next_pass_ = pass_ + 1;
  if (readers_->xrk) xrk::stream_xrk(*readers_->xrk);
  if (readers_->csv && !readers_->csv->end_pass()) readers_->csv.reset();
  if (readers_->vbo && !readers_->vbo->end_pass()) readers_->vbo.reset();
  const Sha256Digest d = digest_.finish();
  const std::string hex = hex_lower(d.data(), d.size());
  // The comparison is by text, so the expected digest must be in lower case. The flag is cleared
  // only by pass 0: one differing pass spoils the whole run.
  if (hex != request_.expected_capture_sha256) mismatch_ = true;
  return kReplayAccepted;
}

ReplayOutcome CaptureReplayStream::take_result() {
  if (open_ || next_pass_ != pass_count()) return ReplayNotReady{};
  // The readers move into locals, so every return below frees them. The resets are needed because
  // a moved-from optional still counts as holding a value.
  std::optional<xrk::XrkStream> xrk = std::move(readers_->xrk);
  readers_->xrk.reset();
  std::optional<CsvReplayReader> csv = std::move(readers_->csv);
  readers_->csv.reset();
  std::optional<VboReplayReader> vbo = std::move(readers_->vbo);
  readers_->vbo.reset();
  // A second call now reports not ready, and only pass 0 can follow.
  next_pass_ = 0;
  // The order decides which error wins: an unsupported request version is reported even when the
  // digest differs too.
  if (request_.version != 1) return CaptureBindingError::UnsupportedVersion;
  if (mismatch_) return CaptureBindingError::CaptureMismatch;
  const CaptureProducerOptionsV1& options = request_.producer_options;
  if (options.version != 1) return CaptureBindingError::UnsupportedVersion;
  auto timing = make_timing_context_receipt(options.timing, options.version);
  if (!timing) return timing.error();
  if (kind_ != ReplayFileKind::Xrk) {
    // The state belongs to the local reader, so the pointer is good only until this function
    // returns.
    ReplayState* state = csv ? csv->state() : vbo ? vbo->state() : nullptr;
    if (state == nullptr) return CaptureBindingError::ParseFailed;
    const std::vector<CaptureLapBindingV1> bindings = replay_lap_bindings(
        *state, replay_channel_identities(*state), request_.expected_capture_sha256, *timing);
    auto inputs = prepare_brake_inputs_from_bindings(state->capture, bindings, request_);
    if (!inputs) return inputs.error();
    return std::move(*inputs);
  }
  if (!xrk) return CaptureBindingError::ParseFailed;
  auto outcome = xrk->take_outcome();
  // The readers are already used up here, so after a reported cost the host has to start again
  // from pass 0.
  if (const auto* cost = std::get_if<std::uint64_t>(&outcome)) return ReplayNotReady{*cost};
  auto* capture = std::get_if<CaptureTelemetry>(&outcome);
  if (capture == nullptr) return CaptureBindingError::ParseFailed;
  auto inputs = prepare_brake_inputs_for_replay(*capture, file_name_, request_, *timing);
  if (!inputs) return inputs.error();
  return std::move(*inputs);
}

}  // namespace telemetry
