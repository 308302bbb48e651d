// The module's own helpers behind telemetry/capture/lap_binding/binding.h: no host calls them, so
// they are declared here rather than in the public header.
#pragma once

#include "telemetry/capture/lap_binding/binding.h"

namespace telemetry {

std::expected<PreparedCapture, CaptureBindingError> prepare_capture_for_binding(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const CaptureProducerOptionsV1& options, bool want_fingerprint);

// The selection of one capture channel name: the channel must be found, be
// described (a descriptor whose interpolation is not "unsupported", or else
// a header) and have sample times that never decrease.
std::optional<WindowSelection> window_selection_for_channel(const CaptureChannelLookup& lookup,
                                                            const std::string& name);

// The channels that get physical windows, in ascending name order.
std::vector<WindowSelection> window_selections(const CaptureChannelLookup& lookup);

// One lap's full-window binding under its key, or none when a physical
// window or the lap window cannot be bound.
std::optional<CaptureLapBindingV1> bind_lap_full_window(const BindingContext& context,
                                                        const Lap& lap, std::uint64_t lap_key);

// The lap streams of the given laps in their order, each with its
// full-window binding under its position as lap index; a lap whose binding
// fails is still handed on, without binding.
void build_bound_lap_streams(const CaptureTelemetry& capture, std::span<const Lap> laps,
                             const BindingContext& context, BoundLapSink& sink);

// The telemetry laps of a prepared capture: a RaceBox file under "parsed"
// timing gives its one stream without binding; a capture with qualifying
// laps gives those, bound; any other gives one unbound window over its valid
// fixes, first to last (none when they span no time).
void build_bound_laps(const PreparedCapture& prepared, std::string_view file_name,
                      const CaptureTimingV1& timing, BoundLapSink& sink);

// The same over a capture whose laps are already as the timing wants them:
// the capture's own bindings are re-derived under the request's expected
// digest and the timing-context receipt, then the items are accepted against
// them (codes 2 and 4; 0 for a bad request version).
std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> prepare_brake_inputs_from_replay(
    const CaptureTelemetry& capture, std::string_view file_name,
    const CaptureReplayRequestV1& request, std::string_view timing_context_receipt);

// A replay over a request already read: the version (code 0), the file's
// digest (code 1), the capture prepared as the producer prepared it (codes
// 0, 2, 3), then the brake inputs of the accepted items (codes 2, 4).
std::expected<PreparedCaptureBrakeInputs, CaptureBindingError> replay_capture_request(
    std::span<const std::uint8_t> bytes, std::string_view file_name,
    const CaptureReplayRequestV1& request);

}  // namespace telemetry
