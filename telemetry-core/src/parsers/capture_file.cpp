/*
 * Chooses a reader from the file name's extension and gives it either the raw bytes or decoded
 * text. The binary formats leave open_file before any decoding, while the text formats share one
 * size-limited decode. Readers of text get views into the decoded result or the caller's bytes, so
 * both must stay alive during the read. The two public open overloads meet in open_file, where a
 * null digest pointer means that the caller gave none. The name queries at the end never look at
 * content.
 */
#include "telemetry/parsers/capture_file.h"
#include "util/text.h"

#include "parsers/csv/csv.h"
#include "parsers/text/capture_text.h"
#include "parsers/vbo/vbo.h"
#include "parsers/xrk/reader.h"
#include "telemetry/racebox/session.h"
#include "util/unicode.h"

namespace telemetry {

namespace {

// Without a dot the whole name counts as the extension, so "xrk" opens as an XRK file; "session."
// gives an empty one.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// Decoding has already removed one mark; the strip here takes off a second. file_size stays the
// size of the original bytes, not of the decoded text.
std::expected<CaptureTelemetry, ParseError> read_vbo_text(const CaptureText& decoded,
                                                          std::uint64_t file_size) {
  return read_vbo(strip_byte_order_mark(decoded.text()), file_size);
}

}  // namespace

namespace {

std::expected<CaptureTelemetry, ParseError> open_file(std::span<const std::uint8_t> bytes,
                                                      std::string_view file_name,
                                                      const Sha256Digest* bytes_digest) {
  const std::string ext = unicode_lower(extension_of(file_name));
  if (ext == "xrk" || ext == "xrz") return read_xrk_recording(bytes);
  if (ext == "racebox") return import_racebox_session(bytes);
  // Refused before decoding, so a file of an unknown type is never scanned. The error carries the
  // lowercased extension.
  if (ext != "vbo" && ext != "cir" && ext != "csv")
    return std::unexpected(ParseError::unsupported_file_type(ext));

  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto decoded = decode_capture_text(raw, kMaxCaptureTextBytes);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (ext == "vbo") return read_vbo_text(*decoded, bytes.size());
  if (ext == "cir") {
    // For cir the extension alone is not enough: text without a VBO marker gets the same error as
    // an unknown extension.
    if (!sniff_vbo(decoded->text())) return std::unexpected(ParseError::unsupported_file_type(ext));
    return read_vbo_text(*decoded, bytes.size());
  }
  auto input = guard_text_input(decoded->text(), bytes.size());
  if (!input) return std::unexpected(std::move(input.error()));
  // The digest of the bytes is the text's only when the text is the bytes
  // themselves: no mark removed, no line transcoded.
  const bool text_is_bytes = input->text.data() == raw.data() && input->text.size() == raw.size();
  return read_csv(*input, text_is_bytes ? bytes_digest : nullptr);
}

}  // namespace

std::expected<CaptureTelemetry, ParseError> open_capture_file(std::span<const std::uint8_t> bytes,
                                                              std::string_view file_name) {
  return open_file(bytes, file_name, nullptr);
}

std::expected<CaptureTelemetry, ParseError> open_capture_file(std::span<const std::uint8_t> bytes,
                                                              std::string_view file_name,
                                                              const Sha256Digest& bytes_digest) {
  return open_file(bytes, file_name, &bytes_digest);
}

// Judges by name alone, so a cir file counts as Vbo here even if open_file would refuse its
// content. RaceBox names give None and have their own test below.
CaptureContainer capture_container_kind(std::string_view file_name) {
  const std::string ext = ascii_lower(extension_of(file_name));
  if (ext == "xrk" || ext == "xrz") return CaptureContainer::Aim;
  if (ext == "vbo" || ext == "cir") return CaptureContainer::Vbo;
  if (ext == "csv") return CaptureContainer::Csv;
  return CaptureContainer::None;
}

bool is_racebox_file_name(std::string_view file_name) {
  const std::string_view ext = extension_of(file_name);
  return ext.size() == 7 && ascii_lower(ext) == "racebox";
}

}  // namespace telemetry
