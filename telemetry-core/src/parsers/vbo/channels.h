// VBO channel records. After the rows are decoded the VBO reader holds two
// sample tables: the channels of the file's columns and the GPS channels
// computed from the fixes. This module merges them, writes the capture's
// Channel records (names, index, unit, sample rate), settles clashes between
// a column and a GPS channel of the same name, and records where the GPS and
// acceleration channels' values come from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gps/gps_channels.h"
#include "parsers/vbo/columns.h"
#include "telemetry/records/capture.h"

namespace telemetry {

// Where the accelerometer channels' values come from: measured for files a
// RaceBox generated, derived from GPS for a VBOX Sport, unknown otherwise.
ChannelOrigin vbo_source_kind(std::span<const std::string> comment_lines,
                              const std::optional<std::string>& device_type);

struct VboChannelAssignment {
  std::vector<Channel> channels;
  std::vector<std::pair<std::string, std::string>> name_changes;  // (old, new) of clashing columns
  std::map<std::string, ChannelOrigin> origins;
};

// Merges the GPS table into the column table (a column that clashes with a
// GPS channel moves to "name (k)", in the layout too) and makes the Channel
// records: column channels in byte order of their names, then the GPS
// channels in their fixed order. `units` is the router's map of lower-cased
// channel name to unit.
VboChannelAssignment assign_vbo_units(ChannelSampleTable& columns, ChannelSampleTable gps,
                                      VboColumnLayout& layout,
                                      const std::unordered_map<std::string, std::string>& units,
                                      std::uint32_t sample_rate,
                                      ChannelOrigin accelerometer_origin);

}  // namespace telemetry
