// The JSON form of the records in cockpit_lap_channels.h: their schemas and codecs, for
// the files that read or write them.
#pragma once

#include "telemetry/records/channel_sample_json.h"
#include "telemetry/analysis/cockpit/cockpit_lap_channels.h"
#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/schema.h"

namespace telemetry::json {

// Maps four cockpit records to JSON at compile time, each schema pairing member pointers with
// camelCase keys and marking every key required or defaulted. A request nests the descriptor and
// point records, so text for it passes through all three schemas, while the update schema
// describes the answer's elements. The macro list at the end then hands the same four records to
// the extern declaration.
template <>
struct Schema<CockpitChannelDescriptor> {
  using R = CockpitChannelDescriptor;
  static constexpr std::string_view name = "ChannelDescriptor";
  // Only the key is required. An absent unit is left out when written, whereas the other optional
  // members carry no such mark.
  static constexpr auto fields =
      field_list(field<&R::key>("key", kRequired), field<&R::short_name>("shortName", kDefaulted),
                 field<&R::long_name>("longName", kDefaulted),
                 field<&R::sample_period_us>("samplePeriodUs", kDefaulted),
                 field<&R::interpolation>("interpolation", kDefaulted),
                 field<&R::unit>("unit", kDefaulted).omit_when_empty());
};

template <>
struct Schema<CockpitPoint> {
  using R = CockpitPoint;
  static constexpr std::string_view name = "CockpitPoint";
  // The time is a plain double with no empty state, so it needs NullAsNan to accept a null; the
  // other members are optionals and can be empty themselves.
  static constexpr auto fields = field_list(
      field<&R::t, NullAsNan>("t", kRequired), field<&R::brake>("brake", kDefaulted),
      field<&R::throttle>("throttle", kDefaulted), field<&R::lateral_g>("lateralG", kDefaulted),
      field<&R::longitudinal_g>("longitudinalG", kDefaulted),
      field<&R::channels>("channels", kDefaulted));
};

template <>
struct Schema<LapChannelsRequest> {
  using R = LapChannelsRequest;
  static constexpr std::string_view name = "LapChannelsRequest";
  // Only the lap number and the points are required, so a request may come without raw channels,
  // descriptors or aliases.
  static constexpr auto fields = field_list(
      field<&R::lap_number>("lapNumber", kRequired), field<&R::is_valid>("isValid", kDefaulted),
      field<&R::points>("points", kRequired), field<&R::raw_channels>("rawChannels", kDefaulted),
      field<&R::channel_descriptors>("channelDescriptors", kDefaulted),
      field<&R::channel_alias_sources>("channelAliasSources", kDefaulted),
      field<&R::max_raw_acceleration_offset_ms>("maxRawAccelerationOffsetMs", kDefaulted));
};

template <>
struct Schema<CockpitPointUpdate> {
  using R = CockpitPointUpdate;
  static constexpr std::string_view name = "CockpitPointUpdate";
  // Every member is dropped when empty, so an update with just a brake value writes just "brake",
  // and a point with nothing computed still gives an element with no members, keeping updates
  // aligned with points.
  static constexpr auto fields =
      field_list(field<&R::brake>("brake", kDefaulted).omit_when_empty(),
                 field<&R::throttle>("throttle", kDefaulted).omit_when_empty(),
                 field<&R::lateral_g>("lateralG", kDefaulted).omit_when_empty(),
                 field<&R::longitudinal_g>("longitudinalG", kDefaulted).omit_when_empty(),
                 field<&R::channels>("channels", kDefaulted).omit_when_empty());
};

// The records above, compiled once in the library (see TELEMETRY_JSON_EXTERN_RECORD).
#define TELEMETRY_ANALYSIS_COCKPIT_COCKPIT_LAP_CHANNELS_JSON_RECORDS(X) \
  X(CockpitChannelDescriptor)                                           \
  X(CockpitPoint)                                                       \
  X(LapChannelsRequest)                                                 \
  X(CockpitPointUpdate)
// Keep this below the schemas, since a specialization must be declared before anything
// instantiates it.
TELEMETRY_ANALYSIS_COCKPIT_COCKPIT_LAP_CHANNELS_JSON_RECORDS(TELEMETRY_JSON_EXTERN_RECORD)

}  // namespace telemetry::json
