// The CSV reader on arbitrary bytes, through the text decoding and guard it
// always sits behind, plus the row-level pieces on the raw text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parsers/text/capture_text.h"
#include "parsers/csv/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telemetry;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  sniff_telemetry_csv(bytes);
  const std::string_view first_line = bytes.substr(0, bytes.find('\n'));
  if (auto row = split_csv_row(first_line)) {
    for (const auto& cell : *row) {
      split_header_cell(cell);
      parse_time_cell(1.0, cell);
    }
    if (auto map = map_csv_columns(*row)) {
      CsvRowState state;
      csv_time_origin(state, parse_row_time(*map, *row).kind, 0.0);
      (void)read_csv_row(state, *map, *row);
      laps_from_lap_marks(state);
    }
  }
  auto text = decode_capture_text(bytes, kMaxCaptureTextBytes);
  if (!text) return 0;
  auto input = guard_text_input(text->text(), size);
  if (!input) return 0;
  (void)read_csv(*input);
  return 0;
}
