// The library-wide error values. Every fallible operation of the readers, the
// analyses and the device link returns its result or one TelemetryError; the
// texts below are part of the interface (the companion prints them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace telemetry {

// Reader failures.
struct ParseError {
  struct InvalidFormat {
    std::string message;
    std::optional<std::uint64_t> offset;
    friend bool operator==(const InvalidFormat&, const InvalidFormat&) = default;
  };
  struct Decompression {
    std::string message;
    friend bool operator==(const Decompression&, const Decompression&) = default;
  };
  struct InvalidSection {
    std::string section;
    std::uint64_t offset = 0;
    friend bool operator==(const InvalidSection&, const InvalidSection&) = default;
  };
  struct MissingData {
    std::string what;
    friend bool operator==(const MissingData&, const MissingData&) = default;
  };
  struct FileTooLarge {
    std::uint64_t size = 0;
    std::uint64_t max = 0;
    friend bool operator==(const FileTooLarge&, const FileTooLarge&) = default;
  };
  struct InvalidCoordinate {
    std::string message;
    friend bool operator==(const InvalidCoordinate&, const InvalidCoordinate&) = default;
  };
  struct UnsupportedFileType {
    std::string file_type;
    friend bool operator==(const UnsupportedFileType&, const UnsupportedFileType&) = default;
  };
  struct CsvParse {
    std::uint64_t line = 0;
    std::string message;
    friend bool operator==(const CsvParse&, const CsvParse&) = default;
  };
  struct VboParse {
    std::uint64_t line = 0;
    std::string message;
    friend bool operator==(const VboParse&, const VboParse&) = default;
  };

  using Kind = std::variant<InvalidFormat, Decompression, InvalidSection, MissingData, FileTooLarge,
                            InvalidCoordinate, UnsupportedFileType, CsvParse, VboParse>;
  Kind kind;

  static ParseError invalid_format(std::string message,
                                   std::optional<std::uint64_t> offset = std::nullopt);
  static ParseError decompression(std::string message);
  static ParseError invalid_section(std::string section, std::uint64_t offset);
  static ParseError missing_data(std::string what);
  static ParseError file_too_large(std::uint64_t size, std::uint64_t max);
  static ParseError invalid_coordinate(std::string message);
  static ParseError unsupported_file_type(std::string file_type);
  static ParseError csv_parse(std::uint64_t line, std::string message);
  static ParseError vbo_parse(std::uint64_t line, std::string message);

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
  std::string to_string() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// A reader's failure from a numeric kind code and a text: 2 decompression,
// 3 invalid section (offset 0), 4 missing data, 5 file too large (0, 0; the
// text is dropped), 6 invalid coordinate, 7 unsupported file type, 8 CSV and
// 9 VBO parse (line 0); any other code is an invalid format.
ParseError parse_error_of_kind(std::uint8_t kind, std::string message);

// Analysis failures: an analysis lacks the data it needs.
struct AnalysisError {
  struct InsufficientData {
    std::string what;
    friend bool operator==(const InsufficientData&, const InsufficientData&) = default;
  };
  struct NoLaps {
    friend bool operator==(const NoLaps&, const NoLaps&) = default;
  };
  struct NoGpsData {
    friend bool operator==(const NoGpsData&, const NoGpsData&) = default;
  };
  struct CenterlineRequired {
    friend bool operator==(const CenterlineRequired&, const CenterlineRequired&) = default;
  };
  struct ChannelNotAvailable {
    std::string channel;
    friend bool operator==(const ChannelNotAvailable&, const ChannelNotAvailable&) = default;
  };

  using Kind =
      std::variant<InsufficientData, NoLaps, NoGpsData, CenterlineRequired, ChannelNotAvailable>;
  Kind kind;

  static AnalysisError insufficient_data(std::string what);
  static AnalysisError no_laps();
  static AnalysisError no_gps_data();
  static AnalysisError centerline_required();
  static AnalysisError channel_not_available(std::string channel);

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
  std::string to_string() const;
  friend bool operator==(const AnalysisError&, const AnalysisError&) = default;
};

struct TelemetryError {
  struct Io {
    std::string message;
    friend bool operator==(const Io&, const Io&) = default;
  };  // the platform's text of the I/O error
  struct Json {
    std::string message;
    friend bool operator==(const Json&, const Json&) = default;
  };  // the JSON reader's or writer's message
  struct Connection {
    std::string message;
    friend bool operator==(const Connection&, const Connection&) = default;
  };  // protocol and device conditions

  using Kind = std::variant<ParseError, AnalysisError, Io, Json, Connection>;
  Kind kind;

  TelemetryError(ParseError e) : kind(std::move(e)) {}
  TelemetryError(AnalysisError e) : kind(std::move(e)) {}
  static TelemetryError io(std::string message);
  // The text of errno `err` (strerror) with the OS error code, as the platform reports it.
  static TelemetryError io_errno(int err);
  static TelemetryError json(std::string message);
  static TelemetryError connection(std::string message);

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
  std::string to_string() const;
  friend bool operator==(const TelemetryError&, const TelemetryError&) = default;

 private:
  explicit TelemetryError(Kind k) : kind(std::move(k)) {}
};

}  // namespace telemetry
