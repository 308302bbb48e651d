/*
 * Writes capture records as JSON text and reads two single values leniently. A whole capture goes
 * through a writer borrowed from the thread and is then copied out; a role assignment, being
 * small, is written directly. The lap and field functions append to a writer the caller owns, so
 * the caller must already have an object open.
 */
#include "telemetry/records/capture_json.h"

#include "records/capture_json_internal.h"
#include "records/capture_members.h"

#include <cstring>

#include "util/large_pages.h"

namespace telemetry {

CaptureTelemetry copy_public_capture(const CaptureTelemetry& capture, bool keep_fixes) {
  return capture.public_copy(keep_fixes);
}

namespace {
// A text of many megabytes: written into this thread's reused room (no
// growth, its pages already in memory), then copied once into fresh memory
// of its exact size, advised into large pages before the copy touches it.
template <class T>
std::string large_text(const T& v) {
  // No scratch writer may be available; the plain path then gives the text without reuse.
  json::Writer* scratch = json::detail::borrow_scratch_writer();
  if (scratch == nullptr) return json::to_json_text(v);
  // Returns the writer on every exit, including an exception. The view taken below points into
  // that writer, so the copy has to be finished before this destructor runs.
  struct Giveback {
    json::Writer* w;
    ~Giveback() { json::detail::return_scratch_writer(w); }
  } giveback{scratch};
  json::Codec<T>::write(*scratch, v);
  const std::string_view text = scratch->str();
  std::string out;
  // Unlike resize, this does not zero the new bytes first, which would touch the pages before the
  // advice is given. The returned n becomes the string's length.
  out.resize_and_overwrite(text.size(), [&](char* p, std::size_t n) {
    advise_large_pages(p, n);
    std::memcpy(p, text.data(), n);
    return n;
  });
  return out;
}
}  // namespace

std::string serialize_capture_telemetry(const CaptureTelemetry& capture) {
  return large_text(capture);
}

void serialize_capture_lap(json::Writer& w, const CaptureLap& lap) { json::write_members(w, lap); }

std::string serialize_role_assignment(const RoleAssignment& assignment) {
  return json::to_json_text(assignment);
}

namespace {
template <class T>
void write_member(json::Writer& w, std::string_view key, const T& v) {
  w.key(key);
  json::Codec<T>::write(w, v);
}
}  // namespace

// These field writers use snake_case keys, whereas serialize_capture_lap writes timingSource for a
// lap.
void serialize_sector_times_field(json::Writer& w, const std::vector<SectorTime>& v) {
  write_member(w, "sector_times", v);
}
void serialize_timing_source_field(json::Writer& w, const std::optional<LapTimingSource>& v) {
  write_member(w, "timing_source", v);
}
void serialize_session_data_field(json::Writer& w, const std::optional<Session>& v) {
  write_member(w, "session_data", v);
}
void serialize_circuit_details_field(json::Writer& w, const std::optional<CircuitDetails>& v) {
  write_member(w, "circuit_details", v);
}
void serialize_video_field(json::Writer& w, const std::optional<VideoInfo>& v) {
  write_member(w, "video", v);
}
void serialize_offset_field(json::Writer& w, const std::optional<std::uint64_t>& v) {
  write_member(w, "offset", v);
}
void serialize_week_number_field(json::Writer& w, const std::optional<std::uint16_t>& v) {
  write_member(w, "week_number", v);
}

std::optional<LapTimingSource> deserialize_lap_timing_source(const json::Value& value) {
  // Dereferenced without a check, which relies on LenientEnum turning unknown values into empty
  // instead of an error.
  return *json::from_value<std::optional<LapTimingSource>, json::LenientEnum<LapTimingSource>>(
      value);
}

json::Result<std::optional<double>> positive_number_from_value(const json::Value& value) {
  return json::from_value<std::optional<double>, json::PositiveF64>(value);
}

}  // namespace telemetry
