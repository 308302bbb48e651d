/*
 * Walks a cockpit request's text once and counts its points, their own channel values and the raw
 * channels with samples, without storing any of them. The request and each point may be an object,
 * matched by key, or an array, matched by position. The helpers share one TextSource, each leaving
 * it just past the value it read, and a false from any of them ends the walk with no counts at
 * all.
 */
#include <cstddef>
#include <optional>
#include <string_view>

#include "analysis/cockpit/cockpit_lap_channels_internal.h"
#include "telemetry/json/text_source.h"

namespace telemetry {
namespace {

using json::Form;
using json::TextSource;

// Sticks at the largest size_t on overflow: a wrapped sum could come out small and pass for a
// count within the limits.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? static_cast<std::size_t>(-1) : out;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) {
  std::size_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? static_cast<std::size_t>(-1) : out;
}

// Each member of an object (null has none): `member(key)` reads its value.
template <class Member>
bool each_member(TextSource& src, Member&& member) {
  auto null = src.take_null();
  if (!null) return false;
  // Null is taken as an object without members, so the callback isn't run and the walk goes on.
  if (*null) return true;
  if (!src.open_map(json::kExpectMap)) return false;
  for (;;) {
    auto key = src.next_key();
    if (!key) return false;
    if (!*key) break;
    // The callback must consume the member's value, by reading or skipping it, before the next key
    // can be read.
    if (!member(**key)) return false;
  }
  return static_cast<bool>(src.close(Form::Object));
}

// The members of an object (null counts none).
bool count_members(TextSource& src, std::size_t& count) {
  return each_member(src, [&](std::string_view) {
    ++count;
    return static_cast<bool>(src.skip_member_value());
  });
}

// One point: its `channels` (object form) or its sixth element.
bool count_point(TextSource& src, CockpitRequestCounts& counts) {
  auto form = src.open_record(json::kExpectSequence);
  if (!form) return false;
  if (*form == Form::Object) {
    for (;;) {
      auto key = src.next_key();
      if (!key) return false;
      if (!*key) break;
      const bool channels = **key == "channels";
      if (!(channels ? src.member_value() && count_members(src, counts.own_values)
                     : static_cast<bool>(src.skip_member_value())))
        return false;
    }
    return static_cast<bool>(src.close(Form::Object));
  }
  // In the array form the position stands for the name: index 5 holds the channels, and elements
  // before or after it are skipped.
  for (std::size_t i = 0;; ++i) {
    auto more = src.next_element();
    if (!more) return false;
    if (!*more) break;
    if (!(i == 5 ? count_members(src, counts.own_values) : static_cast<bool>(src.skip_value())))
      return false;
  }
  return static_cast<bool>(src.close(Form::Array));
}

bool count_points(TextSource& src, CockpitRequestCounts& counts) {
  if (!src.open_seq(json::kExpectSequence)) return false;
  for (;;) {
    auto more = src.next_element();
    if (!more) return false;
    if (!*more) break;
    if (!count_point(src, counts)) return false;
    ++counts.points;
  }
  return static_cast<bool>(src.close(Form::Array));
}

// The raw channels that hold a sample, and their names.
bool count_raw_channels(TextSource& src, CockpitRequestCounts& counts) {
  return each_member(src, [&](std::string_view key) {
    const std::size_t name = key.size();
    if (!src.member_value()) return false;
    auto samples = src.raw_value();
    if (!samples) return false;
    // Index 1 is just past the opening bracket, so the first character there that isn't white
    // space tells whether the list is empty: `[ ]` finds the closing bracket and isn't counted,
    // `[[0,1]]` finds another bracket and is.
    const std::size_t inside = samples->find_first_not_of(" \t\r\n", 1);
    if (inside != std::string_view::npos && (*samples)[inside] != ']') {
      ++counts.raw_channels;
      counts.raw_name_bytes = saturating_add(counts.raw_name_bytes, name);
    }
    return true;
  });
}

}  // namespace

std::size_t CockpitRequestCounts::point_values() const {
  // With 3 points, 4 values of their own and 2 raw channels this is 3 + 4 + 3 * 2 = 13.
  return saturating_add(saturating_add(points, own_values), saturating_mul(points, raw_channels));
}

std::size_t CockpitRequestCounts::repeated_name_bytes() const {
  // Two raw channels with names of 3 and 5 bytes on 1000 points give 8000.
  return saturating_mul(points, raw_name_bytes);
}

std::optional<CockpitRequestCounts> count_cockpit_request(std::string_view request_text) {
  TextSource src(request_text);
  CockpitRequestCounts counts;
  auto form = src.open_record(json::kExpectSequence);
  if (!form) return std::nullopt;
  if (*form == Form::Object) {
    for (;;) {
      auto key = src.next_key();
      if (!key) return std::nullopt;
      if (!*key) break;
      bool ok = false;
      if (**key == "points")
        ok = src.member_value() && count_points(src, counts);
      else if (**key == "rawChannels")
        ok = src.member_value() && count_raw_channels(src, counts);
      else
        ok = static_cast<bool>(src.skip_member_value());
      // Counts gathered before a failure are dropped, so a caller never sees a partial result.
      if (!ok) return std::nullopt;
    }
    if (!src.close(Form::Object)) return std::nullopt;
  } else {
    for (std::size_t i = 0;; ++i) {
      auto more = src.next_element();
      if (!more) return std::nullopt;
      if (!*more) break;
      // In the array form the third element holds the points and the fourth the raw channels.
      const bool ok = i == 2   ? count_points(src, counts)
                      : i == 3 ? count_raw_channels(src, counts)
                               : static_cast<bool>(src.skip_value());
      if (!ok) return std::nullopt;
    }
    if (!src.close(Form::Array)) return std::nullopt;
  }
  return counts;
}

}  // namespace telemetry
