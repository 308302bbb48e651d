/*
 * Builds the warning sentences of the stored forms from counts and channel names, and cleans a
 * session's role channels. The text functions keep no state and do not compare their counts, so
 * callers must pass matching numbers. ordered_role_channels works on a copy and calls three of the
 * texts itself while it drops, sorts and deduplicates, in that order, each step relying on the one
 * before. The round-trip test searches warnings for pieces of these sentences, so new wording can
 * fail it.
 */
#include "stored/left_out.h"

#include <algorithm>
#include <cmath>

#include "stored/roles.h"

namespace telemetry {

namespace {
std::string n(std::uint64_t v) { return std::to_string(v); }
// The name goes in as given, neither trimmed nor lowercased, so the quotes make outer spaces
// visible.
std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }
}  // namespace

std::string fixes_without_position_text(std::uint64_t left, std::uint64_t given) {
  return n(left) + " of " + n(given) +
         " fixes left out: no usable position (latitude and longitude finite, within range, not "
         "both 0)";
}

std::string fixes_repeating_a_time_text(std::uint64_t left, std::uint64_t given) {
  return n(left) + " of " + n(given) +
         " fixes left out: each repeats the time of an earlier fix (the first is kept)";
}

std::string samples_not_finite_text(std::string_view channel, std::uint64_t left,
                                    std::uint64_t given) {
  return "channel " + quoted(channel) + ": " + n(left) + " of " + n(given) +
         " samples left out: time or value not finite";
}

std::string samples_out_of_order_text(std::string_view channel) {
  return "channel " + quoted(channel) + ": samples out of time order, kept sorted by time";
}

std::string samples_repeating_a_time_text(std::string_view channel, std::uint64_t left) {
  return "channel " + quoted(channel) + ": " + n(left) +
         " samples repeating a time left out (the first of each time is kept)";
}

std::string thinned_fixes_text(std::uint64_t left, std::uint64_t usable) {
  return "the stored form leaves out " + n(left) + " of " + n(usable) +
         " fixes to fit its byte budget";
}

// Takes the kept count where thinned_fixes_text takes the left-out one: with 600 of 1000 kept,
// this one gets 600 and that one 400.
std::string thinned_samples_text(std::string_view channel, std::uint64_t kept,
                                 std::uint64_t usable) {
  return "the stored form keeps " + quoted(channel) + ": " + n(kept) + " of " + n(usable) +
         " samples, to fit its byte budget";
}

std::string thinned_fixes_for_readings_text(std::uint64_t kept, std::uint64_t allowed,
                                            std::uint64_t samples) {
  return "the stored form keeps " + n(kept) + " fixes rather than " + n(allowed) +
         ", so that the samples each of them reads fit in " + n(samples) +
         " samples of every role channel";
}

std::string thinned_fixes_read_between_text(std::string_view channel, std::uint64_t fixes,
                                            std::uint64_t kept) {
  return "the stored form keeps " + quoted(channel) + " without the samples " + n(fixes) +
         " of its " + n(kept) + " fixes read: they read between samples farther apart";
}

std::string thinned_channels_dropped_text(std::uint64_t channels) {
  return "the stored form leaves out all " + n(channels) +
         " channels: its fixes alone fill its byte budget";
}

std::string block_sifted_fixes_text(std::uint64_t left, std::uint64_t usable,
                                    std::uint32_t rate_hz) {
  return "the full-rate block leaves out " + n(left) + " of " + n(usable) +
         " fixes: they come faster than the " + n(rate_hz) +
         " Hz it keeps channels at, and a role channel's samples each of them reads are not "
         "among those it keeps";
}

std::string block_without_fixes_text(std::uint64_t usable, std::uint64_t stored,
                                     std::string_view why) {
  return "the full-rate block holds none of the " + n(usable) + " fixes (the stored form keeps " +
         n(stored) + "): " + std::string(why);
}

std::string block_without_speeds_text(std::uint64_t speeds, std::uint64_t usable,
                                     std::string_view why) {
  return "the speeds of " + n(speeds) + " of the " + n(usable) +
         " fixes left out: the stored form keeps no speeds, and the full-rate block holds none of "
         "the fixes: " +
         std::string(why);
}

std::string block_samples_text(std::string_view channel, std::uint64_t kept, std::uint64_t usable,
                               std::uint32_t rate_hz) {
  return "the full-rate block keeps " + quoted(channel) + ": " + n(kept) + " of " + n(usable) +
         " samples, at " + n(rate_hz) + " Hz";
}

// Here `stored` comes before `usable`; block_without_fixes_text takes them the other way round.
// Both have the same type, so a swap compiles and shows only in the text.
std::string block_channel_left_out_text(std::string_view channel, std::uint64_t stored,
                                        std::uint64_t usable, std::string_view why) {
  return "the full-rate block leaves out " + quoted(channel) + " (the stored form keeps " +
         n(stored) + " of its " + n(usable) + " samples): " + std::string(why);
}

std::vector<StoredChannel> ordered_role_channels(const std::vector<StoredChannel>& channels,
                                                 std::vector<std::string>& warnings) {
  std::vector<StoredChannel> out = channels;
  // Roles are decided on the channels as given. One without a finite sample gets no role and is
  // passed through untouched, unless it shares its given name with a chosen channel, since the
  // test below compares names alone.
  const auto roles = find_role_channels_in_session(channels);
  for (StoredChannel& c : out) {
    const bool role = std::any_of(roles.begin(), roles.end(),
                                  [&](const RoleChannel& r) { return r.name == c.name; });
    if (!role) continue;
    auto& s = c.samples;
    const std::size_t given = s.size();
    // Must come first. A NaN time would break the ordering that is_sorted and stable_sort require,
    // and a NaN value could win its time in the deduplication: of (5, NaN) and (5, 2) the second
    // has to stay.
    std::erase_if(s, [](const StoredSample& x) {
      return !std::isfinite(x.timestamp_ms) || !std::isfinite(x.value);
    });
    if (s.size() < given) warnings.push_back(samples_not_finite_text(c.name, given - s.size(), given));
    const auto by_time = [](const StoredSample& a, const StoredSample& b) {
      return a.timestamp_ms < b.timestamp_ms;
    };
    // Equal times count as sorted, so a channel that only repeats times gets the repeat warning
    // and not this one.
    if (!std::is_sorted(s.begin(), s.end(), by_time)) {
      // Stable, so samples of one time stay in the order given and the first of them is the one
      // kept below. Times 20, 10a, 10b become 10a, 10b, 20 and then 10a, 20, with both warnings.
      std::stable_sort(s.begin(), s.end(), by_time);
      warnings.push_back(samples_out_of_order_text(c.name));
    }
    const std::size_t sorted = s.size();
    // unique compares neighbours only, hence the sort before it. Times must be exactly equal to
    // count as a repeat: 10 and 10.5 both stay.
    s.erase(std::unique(s.begin(), s.end(),
                        [](const StoredSample& a, const StoredSample& b) {
                          return a.timestamp_ms == b.timestamp_ms;
                        }),
            s.end());
    if (s.size() < sorted) warnings.push_back(samples_repeating_a_time_text(c.name, sorted - s.size()));
  }
  return out;
}

}  // namespace telemetry
