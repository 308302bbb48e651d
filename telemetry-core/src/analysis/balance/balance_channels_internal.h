// The module's own helpers behind telemetry/analysis/balance/balance_channels.h: no host calls
// them, so they are declared here rather than in the public header.
#pragma once

#include "telemetry/analysis/balance/balance_channels.h"

namespace telemetry {

std::string_view role_target_name(std::string_view role);

std::optional<std::string_view> stored_channel_name(std::string_view role);

RoleSource resolve_role_source(const LapContext& ctx, std::string_view role,
                               const ChannelMappings& mappings);

std::optional<RoleChannel> resolve_role_channel(const LapContext& ctx, std::string_view role,
                                                const ChannelMappings& mappings);

bool is_gps_acceleration_name(std::string_view text);

std::optional<std::optional<std::string>> steering_declared_unit(const MappingLap& lap,
                                                                 const ChannelMappings& mappings);

std::optional<SteeringUnitProvenance> steering_unit_provenance(
    std::span<const MappingLap* const> laps, const ChannelMappings& mappings);

std::vector<std::string> collect_role_sources(const MappingLap& lap,
                                              const ChannelMappings& mappings);

}  // namespace telemetry
