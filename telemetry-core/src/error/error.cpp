/*
 * Builds the error values and renders them as text. Each factory wraps its arguments in one
 * alternative of the object's kind, and to_string visits kind with one lambda for each
 * alternative. A TelemetryError that holds a ParseError or AnalysisError calls that error's own
 * to_string and puts a prefix in front. parse_error_of_kind reaches the ParseError factories from
 * a numeric code.
 */
#include "telemetry/error/error.h"

#include <cstring>
#include "util/text.h"

namespace telemetry {

namespace {
// Joins several lambdas into one callable by inheriting from each and exposing all their call
// operators. std::visit then picks one by overload resolution, so a new alternative without a
// matching lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets the compiler deduce the base types from the braced list, as the types of lambdas cannot be
// written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

// The optional offset is stored for callers and comparisons, but to_string does not print it.
ParseError ParseError::invalid_format(std::string m, std::optional<std::uint64_t> off) {
  return {InvalidFormat{std::move(m), off}};
}
ParseError ParseError::decompression(std::string m) { return {Decompression{std::move(m)}}; }
ParseError ParseError::invalid_section(std::string s, std::uint64_t off) {
  return {InvalidSection{std::move(s), off}};
}
ParseError ParseError::missing_data(std::string w) { return {MissingData{std::move(w)}}; }
ParseError ParseError::file_too_large(std::uint64_t size, std::uint64_t max) {
  return {FileTooLarge{size, max}};
}
ParseError ParseError::invalid_coordinate(std::string m) {
  return {InvalidCoordinate{std::move(m)}};
}
ParseError ParseError::unsupported_file_type(std::string t) {
  return {UnsupportedFileType{std::move(t)}};
}
ParseError ParseError::csv_parse(std::uint64_t line, std::string m) {
  return {CsvParse{line, std::move(m)}};
}
ParseError ParseError::vbo_parse(std::uint64_t line, std::string m) {
  return {VboParse{line, std::move(m)}};
}

std::string ParseError::to_string() const {
  // All lambdas must return the same type, which std::visit requires. A changed text here also
  // changes what TelemetryError::to_string gives, since it builds on this result.
  return std::visit(
      Overloaded{
          [](const InvalidFormat& e) { return "Invalid file format: " + e.message; },
          [](const Decompression& e) { return "Decompression failed: " + e.message; },
          [](const InvalidSection& e) {
            return cat("Invalid section: ", e.section, " at offset ", e.offset);
          },
          [](const MissingData& e) { return "Missing required data: " + e.what; },
          [](const FileTooLarge& e) {
            return cat("File too large: ", e.size, " bytes (max: ", e.max, ")");
          },
          [](const InvalidCoordinate& e) { return "Invalid coordinate: " + e.message; },
          [](const UnsupportedFileType& e) { return "Unsupported file type: " + e.file_type; },
          [](const CsvParse& e) {
            return cat("CSV parse error at line ", e.line, ": ", e.message);
          },
          [](const VboParse& e) {
            return cat("VBO parse error at line ", e.line, ": ", e.message);
          },
      },
      kind);
}

// Codes 2 to 9 choose a variant; 0, 1 and all others become InvalidFormat without an offset, so an
// unknown code still yields an error that keeps its message. A code carries no numbers, so
// offsets, sizes and line numbers are set to 0: code 3 with "m" reads "Invalid section: m at
// offset 0".
ParseError parse_error_of_kind(std::uint8_t kind, std::string message) {
  switch (kind) {
    case 2:
      return ParseError::decompression(std::move(message));
    case 3:
      return ParseError::invalid_section(std::move(message), 0);
    case 4:
      return ParseError::missing_data(std::move(message));
    case 5:
      // FileTooLarge holds two sizes and no text, so the message is dropped and the result reads
      // "File too large: 0 bytes (max: 0)".
      return ParseError::file_too_large(0, 0);
    case 6:
      return ParseError::invalid_coordinate(std::move(message));
    case 7:
      return ParseError::unsupported_file_type(std::move(message));
    case 8:
      return ParseError::csv_parse(0, std::move(message));
    case 9:
      return ParseError::vbo_parse(0, std::move(message));
    default:
      return ParseError::invalid_format(std::move(message));
  }
}

AnalysisError AnalysisError::insufficient_data(std::string w) {
  return {InsufficientData{std::move(w)}};
}
AnalysisError AnalysisError::no_laps() { return {NoLaps{}}; }
AnalysisError AnalysisError::no_gps_data() { return {NoGpsData{}}; }
AnalysisError AnalysisError::centerline_required() { return {CenterlineRequired{}}; }
AnalysisError AnalysisError::channel_not_available(std::string c) {
  return {ChannelNotAvailable{std::move(c)}};
}

std::string AnalysisError::to_string() const {
  // The fixed texts are wrapped in std::string because a bare literal would make those lambdas
  // return const char*, and the return types would no longer agree.
  return std::visit(
      Overloaded{
          [](const InsufficientData& e) { return "Insufficient data: " + e.what; },
          [](const NoLaps&) { return std::string("No laps found in session"); },
          [](const NoGpsData&) { return std::string("No GPS data available"); },
          [](const CenterlineRequired&) {
            return std::string("Centerline required for this analysis");
          },
          [](const ChannelNotAvailable& e) { return "Channel not available: " + e.channel; },
      },
      kind);
}

TelemetryError TelemetryError::io(std::string m) { return TelemetryError(Kind{Io{std::move(m)}}); }
// Turns a system error number into an Io error. strerror may reuse its buffer on a later call, so
// its text is put into the message at once. On Linux, 111 gives "Connection refused (os error
// 111)".
TelemetryError TelemetryError::io_errno(int err) {
  return io(cat(std::strerror(err), " (os error ", err, ")"));
}
TelemetryError TelemetryError::json(std::string m) {
  return TelemetryError(Kind{Json{std::move(m)}});
}
TelemetryError TelemetryError::connection(std::string m) {
  return TelemetryError(Kind{Connection{std::move(m)}});
}

std::string TelemetryError::to_string() const {
  return std::visit(Overloaded{
                        [](const ParseError& e) { return "Parse error: " + e.to_string(); },
                        [](const AnalysisError& e) { return "Analysis error: " + e.to_string(); },
                        [](const Io& e) { return "IO error: " + e.message; },
                        [](const Json& e) { return "JSON error: " + e.message; },
                        [](const Connection& e) { return "Connection error: " + e.message; },
                    },
                    kind);
}

}  // namespace telemetry
