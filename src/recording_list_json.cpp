#include "recording_list_json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "util/text.h"

namespace telemetry {

namespace {

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Shortest round-trip digits, laid out in plain notation when the leading
// digit's decimal exponent is from -5 to 15 (whole numbers keep ".0"), and as
// d.ddde<exp> otherwise (no '+', no leading zeros in the exponent).
void write_float(std::string& out, double value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out.append(digits);
        out.append(whole - digits.size(), '0');
        out.append(".0");
      } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
      }
    } else {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits);
    }
    return;
  }
  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.append(cat(exponent));
}

void write_optional_float(std::string& out, const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) {
    out.append("null");
    return;
  }
  write_float(out, *value);
}

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }

  void member(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    write_string(out_, key);
    out_.push_back(':');
  }
  void string(std::string_view key, std::string_view value) {
    member(key);
    write_string(out_, value);
  }
  void integer(std::string_view key, std::uint64_t value) {
    member(key);
    out_.append(cat(value));
  }
  void number(std::string_view key, const std::optional<double>& value) {
    member(key);
    write_optional_float(out_, value);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_row(std::string& out, const DeviceSession& row) {
  ObjectWriter o(out);
  o.string("name", row.name);
  o.integer("size", row.size);
  o.string("date", row.date);
  o.string("time", row.time);
  o.integer("laps", row.laps);
  o.integer("best_lap", row.best_lap);
  o.integer("best_time_ms", row.best_time_ms);
  o.string("driver", row.driver);
  o.string("track", row.track);
  o.string("vehicle", row.vehicle);
  o.string("championship", row.championship);
  o.string("venue_type", row.venue_type);
  o.string("vehicle_type", row.vehicle_type);
  o.string("mode", row.mode);
  o.string("track_type", row.track_type);
  o.string("test_duration", row.test_duration);
  o.number("max_speed", row.max_speed);
  o.string("max_speed_raw", row.max_speed_raw);
  o.string("end_reason", row.end_reason);
  o.number("track_lat", row.track_lat);
  o.number("track_lon", row.track_lon);
  o.string("race_mode", row.race_mode);
  o.string("partial_lap_name", row.partial_lap_name);
  o.string("partial_lap_type", row.partial_lap_type);
  o.string("partial_lap_time", row.partial_lap_time);
  o.string("partial_lap_distance", row.partial_lap_distance);
  o.string("partial_lap_max_speed", row.partial_lap_max_speed);
}

}  // namespace

std::string write_recording_list(std::span<const DeviceSession> rows) {
  std::string out;
  out.push_back('[');
  bool first = true;
  for (const DeviceSession& row : rows) {
    if (!first) out.push_back(',');
    first = false;
    write_row(out, row);
  }
  out.push_back(']');
  return out;
}

}  // namespace telemetry
