#include "capture/lap_binding/replay_stream/replay_stream.h"

#include <algorithm>
#include <cctype>

#include "parsers/capture_file.h"
#include "capture/lap_binding/binding.h"
#include "util/text.h"

namespace telemetry {

namespace {

constexpr std::uint64_t kMaxReplayBytes = 104'857'600;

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

CaptureReplayStream::CaptureReplayStream(std::uint64_t declared_length, std::string file_name,
                                         ReplayFileKind kind, CaptureReplayRequestV1 request)
    : declared_length_(declared_length),
      kind_(kind),
      file_name_(std::move(file_name)),
      request_(std::move(request)) {}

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
  if (pass == 0) {
    next_pass_ = 0;
    mismatch_ = false;
    xrk_.reset();
    csv_.reset();
    vbo_.reset();
    if (declared_length_ <= kMaxReplayBytes) {
      if (kind_ == ReplayFileKind::Xrk) {
        xrk_.emplace(declared_length_);
      } else if (kind_ == ReplayFileKind::Csv) {
        const CaptureProducerOptionsV1& options = request_.producer_options;
        auto timing = make_timing_context_receipt(options.timing, options.version);
        csv_.emplace(request_.expected_capture_sha256, timing ? *timing : std::string(),
                     options.timing, assignment_sources(request_));
        csv_->begin_pass(0);
      } else {
        vbo_.emplace(kind_ == ReplayFileKind::Cir, declared_length_,
                     request_.producer_options.timing, assignment_sources(request_));
        vbo_->begin_pass(0);
      }
    }
  } else if (open_ || pass != next_pass_ || pass >= pass_count()) {
    return kReplayRefused;
  } else if (xrk_) {
    xrk_->begin_pass();
  } else if (csv_ && !csv_->begin_pass(pass)) {
    csv_.reset();
  } else if (vbo_ && !vbo_->begin_pass(pass)) {
    vbo_.reset();
  }
  open_ = true;
  pass_ = pass;
  fed_ = 0;
  digest_.reset();
  return kReplayAccepted;
}

std::uint8_t CaptureReplayStream::push_bytes(std::span<const std::uint8_t> chunk) {
  if (!open_) return kReplayRefused;
  if (chunk.size() > declared_length_ - fed_) return kReplaySizeMismatch;
  fed_ += chunk.size();
  digest_.update(chunk.data(), chunk.size());
  if (xrk_) xrk::push_replay_chunk(*xrk_, chunk);
  if (csv_) csv_->feed(chunk);
  if (vbo_) vbo_->feed(chunk);
  return kReplayAccepted;
}

std::uint8_t CaptureReplayStream::finish_pass() {
  if (!open_) return kReplayRefused;
  if (fed_ != declared_length_) return kReplaySizeMismatch;
  open_ = false;
  next_pass_ = pass_ + 1;
  if (xrk_) xrk::stream_xrk(*xrk_);
  if (csv_ && !csv_->end_pass()) csv_.reset();
  if (vbo_ && !vbo_->end_pass()) vbo_.reset();
  const Sha256Digest d = digest_.finish();
  const std::string hex = hex_lower(d.data(), d.size());
  if (hex != request_.expected_capture_sha256) mismatch_ = true;
  return kReplayAccepted;
}

ReplayOutcome CaptureReplayStream::take_result() {
  if (open_ || next_pass_ != pass_count()) return ReplayNotReady{};
  std::optional<xrk::XrkStream> xrk = std::move(xrk_);
  xrk_.reset();
  std::optional<CsvReplayReader> csv = std::move(csv_);
  csv_.reset();
  std::optional<VboReplayReader> vbo = std::move(vbo_);
  vbo_.reset();
  next_pass_ = 0;
  if (request_.version != 1) return CaptureBindingError::UnsupportedVersion;
  if (mismatch_) return CaptureBindingError::CaptureMismatch;
  const CaptureProducerOptionsV1& options = request_.producer_options;
  if (options.version != 1) return CaptureBindingError::UnsupportedVersion;
  auto timing = make_timing_context_receipt(options.timing, options.version);
  if (!timing) return timing.error();
  if (kind_ != ReplayFileKind::Xrk) {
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
  if (const auto* cost = std::get_if<std::uint64_t>(&outcome)) return ReplayNotReady{*cost};
  auto* capture = std::get_if<CaptureTelemetry>(&outcome);
  if (capture == nullptr) return CaptureBindingError::ParseFailed;
  auto inputs = prepare_brake_inputs_for_replay(*capture, file_name_, request_, *timing);
  if (!inputs) return inputs.error();
  return std::move(*inputs);
}

}  // namespace telemetry
