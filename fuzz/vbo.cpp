// Fuzz target for the VBO reader: the bytes go the dispatcher's way (text
// decoding, byte-order mark, reader) and then line by line through the
// replay's row decoder in each of its modes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parsers/text/capture_text.h"
#include "parsers/vbo/vbo.h"
#include "parsers/vbo/columns.h"
#include "parsers/vbo/rows.h"
#include "parsers/vbo/sections.h"

namespace {

void replay(std::string_view text, telemetry::VboRowDecoder decoder) {
  telemetry::VboReaderState state = telemetry::new_vbo_state(true);
  bool stop = false;
  telemetry::for_each_vbo_line(text, [&](std::string_view line) {
    telemetry::collect_vbo_line(state, decoder, stop, std::string(line));
    return !stop;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = telemetry::decode_capture_text(bytes, telemetry::kMaxCaptureTextBytes);
  if (!decoded) return 0;
  const std::string_view text = telemetry::strip_byte_order_mark(decoded->text());
  (void)telemetry::sniff_vbo(text);
  (void)telemetry::read_vbo(text, size);

  // The replay: count widths, then build the layout and decode with it.
  telemetry::VboReaderState state = telemetry::new_vbo_state(true);
  telemetry::VboRowDecoder widths = telemetry::VboWidthCountMode{};
  bool stop = false;
  telemetry::for_each_vbo_line(text, [&](std::string_view line) {
    telemetry::collect_vbo_line(state, widths, stop, std::string(line));
    return !stop;
  });
  auto built =
      telemetry::build_vbo_channels(state, std::get<telemetry::VboWidthCountMode>(widths).widths);
  if (!built) return 0;
  telemetry::VboScanMode scan;
  scan.scan.minimum_width = built->expected_cells;
  scan.layout = built->layout;
  replay(text, std::move(scan));
  telemetry::VboSampleDecodeMode sample;
  sample.layout = built->layout;
  sample.clock.minimum_width = built->expected_cells;
  sample.clock.use_row_clock = true;
  sample.fix_times.emplace();
  replay(text, std::move(sample));
  telemetry::VboCursorDecodeMode cursor;
  cursor.layout = built->layout;
  cursor.clock.minimum_width = built->expected_cells;
  replay(text, std::move(cursor));
  return 0;
}
