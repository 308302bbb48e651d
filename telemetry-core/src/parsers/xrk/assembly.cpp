/*
 * Turns the reader's sample store into per-channel series, hashes a recording up to its closing
 * trailer run, and prices a parse from counters. The three jobs share no state. Channel assembly
 * must finish the wire read before it drains the store, since each channel's samples are taken out
 * of the store once and then moved or copied. The digest walks the framed sections from front to
 * back and keeps only the latest unbroken trailer run.
 */
#include "parsers/xrk/assembly.h"

#include <algorithm>
#include <cstring>

#include "parsers/xrk/channels.h"
#include "telemetry/util/sha256.h"
#include "util/large_pages.h"
#include "util/numeric.h"

namespace telemetry::xrk {

std::expected<WireChannels, ParseError> assemble_wire_channels(WireReader& reader,
                                                               const ByteWindow& window,
                                                               const void* context,
                                                               SectionProbe probe,
                                                               const NativeByKey* held) {
  if (auto progress = read_wire(reader, window, window.total, context, probe); !progress)
    return std::unexpected(std::move(progress.error()));
  // A read can return without an error and still have hit a limit, so this is tested before
  // samples are taken.
  if (reader.limit_reached)
    return std::unexpected(ParseError::invalid_format(reader.limit_text()));
  std::vector<const ChannelDefinition*> definitions;
  definitions.reserve(reader.definitions().size());
  for (const auto& [index, d] : reader.definitions()) definitions.push_back(&d);
  // The order decides more than the layout of out.channels: when channels share a display name,
  // the last one with samples owns the name.
  std::stable_sort(
      definitions.begin(), definitions.end(),
      [](const ChannelDefinition* a, const ChannelDefinition* b) { return a->index < b->index; });
  WireChannels out;
  out.channels.reserve(definitions.size());
  // Named series that copy a native series (by name: the native series'
  // place in out.channels), made once the loop is done so that the copies
  // are reserved together.
  std::map<std::string, std::size_t> copies;
  for (const ChannelDefinition* d : definitions) {
    NativeChannelSeries series;
    series.descriptor = build_channel_descriptor(*d);
    std::vector<TimedSample> samples = reader.store().take_series(d->index);
    const bool native_samples = series.descriptor.interpolation != "unsupported" &&
                                !(held != nullptr && held->contains(series.descriptor.key));
    if (!samples.empty()) {
      const std::string& name = d->display_name();
      out.keys.insert_or_assign(name, series.descriptor.key);
      if (native_samples) {
        // The series is pushed at the end of this pass, so the current size is the place it will
        // get.
        copies.insert_or_assign(name, out.channels.size());
        out.samples.insert_or_assign(name, std::vector<TimedSample>());
      } else {
        // An earlier channel of the same name may have asked for a copy; left in place, it would
        // overwrite these samples in the fill below.
        copies.erase(name);
        out.samples.insert_or_assign(name, std::move(samples));
      }
    }
    if (native_samples) series.samples = std::move(samples);
    out.channels.push_back(std::move(series));
  }
  std::vector<std::vector<TimedSample>*> targets;
  std::vector<std::size_t> sizes;
  for (const auto& [name, from] : copies) {
    // The loop above already made an entry for each of these names, so the lookup inserts nothing
    // and the stored pointers stay valid.
    targets.push_back(&out.samples[name]);
    sizes.push_back(out.channels[from].samples.size());
  }
  reserve_prefaulted_together(targets, sizes);
  std::size_t i = 0;
  // copies is unchanged since targets was filled, so the same walk pairs each target with its
  // source.
  for (const auto& [name, from] : copies) {
    const auto& source = out.channels[from].samples;
    targets[i++]->assign(source.begin(), source.end());
  }
  out.last_end = reader.last_end;
  return out;
}

namespace {

bool is_trailer_tag(const SectionTag& tag) {
  if (tag.bytes[3] != 0) return false;
  const std::string_view t(reinterpret_cast<const char*>(tag.bytes.data()), 3);
  return t == "CMP" || t == "NTE" || t == "RCR" || t == "VEH" || t == "VTY";
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> digest_recording(bool holds_telemetry,
                                                             const SectionBuffer& buffer,
                                                             std::uint64_t start_bound) {
  if (!holds_telemetry) return std::nullopt;
  const Bytes data = buffer.data();
  const std::size_t n = data.size();
  std::size_t floor = 0;
  bool last_trailer = false;
  std::size_t run_start = 0;
  std::size_t run_end = 0;
  std::size_t from = 0;
  while (from < n) {
    // A frame-valid section starts with "<h", so no other "<" needs a look.
    const std::size_t p = buffer.next_tag("<h", from);
    if (p >= n) break;
    from = p + 1;
    if (p < floor) continue;
    const auto s = frame_section(data, p);
    if (!s) continue;
    // Tags inside a framed section are payload, so the search resumes at its end.
    floor = s->end();
    from = std::max(from, floor);
    if (p < start_bound) {
      last_trailer = false;
    } else if (is_trailer_tag(s->tag) && checksum_matches(buffer, *s)) {
      // A run grows only when sections touch. With trailers at 23..47 and 47..n, the second keeps
      // run_start at 23; a gap of even one byte starts a new run.
      if (!(last_trailer && run_end == p)) run_start = p;
      run_end = s->end();
      last_trailer = true;
    } else {
      last_trailer = false;
    }
  }
  // Bytes after the run make it part of the data, and then the whole buffer is hashed.
  const std::size_t covered = (last_trailer && run_end == n) ? run_start : n;
  return sha256(data.data(), covered);
}

std::uint64_t estimate_parse_cost(const CostModel& model,
                                  const std::array<std::uint64_t, 12>& counters) {
  std::uint64_t total = model.base;
  for (std::size_t i = 0; i < 12; ++i)
    total = saturating_add(total, saturating_mul(counters[i], model.unit_costs[i]));
  return total;
}

}  // namespace telemetry::xrk
