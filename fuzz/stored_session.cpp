// The stored-session passes on sessions built from the input: thinning to the
// byte budget, reopening the thinned session and stored laps, the size
// estimate, and the series selections and checks. A session is a synthetic
// series (so that a short input can describe thousands of fixes and samples)
// with individual rows and samples overwritten by arbitrary values.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "stored/roles.h"
#include "stored/size.h"
#include "telemetry/stored/records.h"
#include "telemetry/stored/reopen.h"
#include "telemetry/stored/series.h"
#include "telemetry/stored/thin.h"

namespace {

using namespace telemetry;

void require(bool ok) {
  if (!ok) std::abort();
}

double special(FuzzedDataProvider& in) {
  // Several values sit on a boundary: 1e21 and 1e-7 are where ECMAScript switches to exponent
  // form, 9007199254740992 is 2 to the 53rd with the next double after it, 3.5e38 overflows a
  // float, and -90.000001 and 180.000001 lie just outside the coordinate limits.
  static constexpr double kValues[] = {std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       0.0,
                                       -0.0,
                                       0.5,
                                       -0.5,
                                       1e21,
                                       1e-7,
                                       123456789012345678.0,
                                       9007199254740992.0,
                                       9007199254740994.0,
                                       90.0,
                                       -90.000001,
                                       180.0,
                                       180.000001,
                                       3.4028235e38,
                                       3.5e38,
                                       std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::denorm_min(),
                                       1e-300,
                                       0.1};
  return in.PickValueInArray(kValues);
}

// Mostly ordinary values, sometimes an edge value or any 64 bits.
double value(FuzzedDataProvider& in, double ordinary) {
  // Six draws in eight keep the ordinary value. Once the input is used up, a range draw returns
  // its minimum, so this takes case 0 and the first table entry, NaN.
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return special(in);
    case 1:
      // This draws from the finite range of double, so NaN and the infinities come only from the
      // table in case 0.
      return in.ConsumeFloatingPoint<double>();
    default:
      return ordinary;
  }
}

std::string channel_name(FuzzedDataProvider& in) {
  // The list mixes case, spelling, an empty name and one with a trailing space. Nothing stops two
  // channels of a session from getting the same name.
  static constexpr const char* kNames[] = {
      "speed",    "VSPD",     "GPS Speed", "gps_spd", "brake",          "BrkP",
      "throttle", "TPS",      "lateral_g", "LatA",    "longitudinal_g", "alon",
      "RPM",      "steering", "yaw_rate",  "",        "Speed "};
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(16);
  return in.PickValueInArray(kNames);
}

std::vector<StoredSample> samples(FuzzedDataProvider& in, std::size_t max_count) {
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, max_count);
  double t = in.ConsumeIntegralInRange<std::int32_t>(-100000, 100000);
  const double dt = in.ConsumeIntegralInRange<int>(-3, 250);  // equal and falling times too
  const double v0 = in.ConsumeIntegralInRange<int>(-500, 500);
  std::vector<StoredSample> out;
  out.reserve(n);
  // Values climb by one and drop back every 97 samples, so a long series has repeated peaks
  // instead of one flat line. A start of 100 with a step of -3 gives the times 100, 97, 94.
  for (std::size_t i = 0; i < n; ++i, t += dt) out.push_back({t, v0 + static_cast<double>(i % 97)});
  for (int edits = in.ConsumeIntegralInRange<int>(0, 6); edits > 0 && !out.empty(); --edits) {
    auto& s = out[in.ConsumeIntegralInRange<std::size_t>(0, out.size() - 1)];
    // Even an ordinary edit changes the sample: the time moves by half a millisecond, so it is no
    // longer whole, and the value changes sign.
    s.timestamp_ms = value(in, s.timestamp_ms + 0.5);
    s.value = value(in, -s.value);
  }
  return out;
}

// The length of a number's ECMAScript text (null for non-finite), built from
// printf's digits rather than the estimate's own digit source. The shortest
// digits are those of the fewest significant digits that read back as the
// number; the correctly rounded ones or a neighbour in the last digit (below
// a power of two the neighbour can read back when the rounded one does not).
std::size_t ecmascript_number_length(double x) {
  if (!std::isfinite(x)) return 4;
  // Negative zero also prints as a plain 0, so it has to return before the sign is counted at the
  // end.
  if (x == 0.0) return 1;
  const double a = std::fabs(x);
  std::string digits;
  long n = 0;  // a = 0.digits x 10^n
  for (int p = 1; p <= 17 && digits.empty(); ++p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, a);
    std::string mantissa;
    const char* e = buf;
    for (; *e != 'e'; ++e)
      if (*e != '.') mantissa.push_back(*e);
    // The digits are read as a whole number, so the exponent drops by the digits after the point:
    // 125 at three digits prints as 1.25e+02 and becomes 125 with exponent 0.
    const long exponent = std::strtol(e + 1, nullptr, 10) - (p - 1);
    const std::uint64_t m = std::stoull(mantissa);
    // The rounded digits are tried before their neighbours. For a mantissa of 1 the lower
    // neighbour is 0, which is skipped because it cannot be the number.
    for (const std::uint64_t candidate : {m, m - 1, m + 1}) {
      if (candidate == 0) continue;
      const std::string text = std::to_string(candidate);
      if (std::strtod((text + "e" + std::to_string(exponent)).c_str(), nullptr) != a) continue;
      digits = text;
      // This counts the digits before trailing zeros are stripped. Stripping leaves it valid
      // because the digits are read as a fraction: 0.10 and 0.1 times the same power are equal.
      n = static_cast<long>(text.size()) + exponent;
      break;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const long k = static_cast<long>(digits.size());
  std::size_t length;
  // A whole number, padded with zeros if needed: 1500 has digits 15 and n = 4, so four characters.
  // 1e20 still fits here with n = 21, while 1e21 has n = 22 and takes the exponent form.
  if (k <= n && n <= 21) {
    length = static_cast<std::size_t>(n);
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits and adds one character: 12.5 has three digits and n = 2,
    // giving four.
    length = static_cast<std::size_t>(k + 1);
  } else if (-6 < n && n <= 0) {
    // Counts the leading "0.", the zeros after the point and the digits: 0.00125 has digits 125
    // and n = -2, so 2 + 2 + 3 = 7.
    length = static_cast<std::size_t>(2 - n + k);
  } else {
    // One digit has no point, more digits have one; then come the e, the exponent's sign and its
    // digits. 1e-7 gives 1 + 2 + 1 = 4, and 1.5e-7 gives 3 + 2 + 1 = 6.
    length =
        (k > 1 ? static_cast<std::size_t>(k + 1) : 1) + 2 + std::to_string(std::labs(n - 1)).size();
  }
  return length + (x < 0 ? 1 : 0);
}

void check_number_size(double x) { require(json_number_size(x) == ecmascript_number_length(x)); }

// `part` keeps the order of `whole` (a subsequence).
template <class T>
bool is_subsequence(const std::vector<T>& part, const std::vector<T>& whole) {
  // Taking the earliest match leaves the most of `whole` for later elements, so no backtracking is
  // needed. Each element is used once: two equal items in `part` need two in `whole`.
  std::size_t j = 0;
  for (const T& x : part) {
    while (j < whole.size() && !(whole[j] == x)) ++j;
    if (j == whole.size()) return false;
    ++j;
  }
  return true;
}

// Used on index lists, where it rules out duplicates and out-of-range entries at once. An empty
// list passes, and with a bound of 0 nothing else does.
bool strictly_increasing(const std::vector<std::uint64_t>& v, std::uint64_t bound) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] >= bound || (i > 0 && v[i] <= v[i - 1])) return false;
  return true;
}

void check_thinning(const StoredSessionInput& session) {
  const ThinResult result = thin_stored_session(session);
  std::vector<StoredFixRow> rows;
  // Only position rows can become fixes, so the reference list is built from them alone before the
  // thinned result is compared with it.
  for (const auto& r : session.rows)
    if (r.kind == kPositionRowKind) rows.push_back({r.latitude, r.longitude, r.timestamp_ms});
  const ValidFixes valid = collect_valid_fixes(rows);
  const ThinBudget budget;
  require(result.fixes.size() <= budget.fix_cap);
  require(is_subsequence(result.fixes, valid.fixes));
  // Being a subsequence of the same length means being identical, so a result not marked as
  // thinned must have lost no fix.
  if (!result.thinned) require(result.fixes.size() == valid.fixes.size());
  // Whatever is kept fits the budget: the fallback drops the channels and
  // halves the fixes down to a count that always fits.
  const auto* kept_channels = result.channels ? &*result.channels : nullptr;
  require(estimate_stored_size(result.fixes, kept_channels) <= budget.max_bytes);
  // With the check above, this brackets the estimate: the real stored size is at most the
  // estimate, and the estimate is at most the budget, so the real text fits too.
  require(estimate_stored_size(result.fixes, kept_channels) >=
          stored_json_size(result.fixes, kept_channels));
  if (kept_channels && session.channels) {
    // Channels are matched by position, not by name, because names may repeat. Thinning may
    // shorten a channel but must not drop, rename or move one.
    require(kept_channels->size() == session.channels->size());
    for (std::size_t i = 0; i < kept_channels->size(); ++i) {
      const auto& given = (*session.channels)[i];
      require((*kept_channels)[i].name == given.name);
      // A role channel is kept in time order, one sample a time; any other
      // as given.
      std::vector<StoredSample> ordered = given.samples;
      // Non-finite times must go before the sort, since a NaN breaks the strict ordering that
      // std::stable_sort requires.
      std::erase_if(ordered, [](const StoredSample& x) {
        return !std::isfinite(x.timestamp_ms) || !std::isfinite(x.value);
      });
      std::stable_sort(ordered.begin(), ordered.end(),
                       [](const StoredSample& a, const StoredSample& b) {
                         return a.timestamp_ms < b.timestamp_ms;
                       });
      // The stable sort keeps equal times in their given order and unique keeps the first of each
      // run: times 5, 3, 5 become 3 and the first 5.
      ordered.erase(std::unique(ordered.begin(), ordered.end(),
                                [](const StoredSample& a, const StoredSample& b) {
                                  return a.timestamp_ms == b.timestamp_ms;
                                }),
                    ordered.end());
      require(is_subsequence((*kept_channels)[i].samples, given.samples) ||
              is_subsequence((*kept_channels)[i].samples, ordered));
    }
  }
  // Checks at most 16 fixes spread over the result, since working out each text length by trial is
  // slow. With 2000 fixes the stride is 126; with fewer than 16 every fix is checked.
  for (std::size_t i = 0; i < result.fixes.size(); i += 1 + result.fixes.size() / 16) {
    const ThinnedFix& f = result.fixes[i];
    check_number_size(f.latitude);
    check_number_size(f.longitude);
    check_number_size(f.timestamp_ms);
  }

  // Reopen what was kept: one row per fix, distance never falling.
  StoredSessionRecord record{result.fixes,
                             kept_channels ? *kept_channels : std::vector<StoredChannel>{},
                             session.independent_channel_times};
  const double origin = earliest_fix_time(record);
  std::vector<TimeBaseEntry> time_base;
  for (const auto& f : record.fixes) time_base.push_back({f.timestamp_ms, f});
  RoleSeries roles;
  // Channels fill the roles by position, whatever their names, so the reopening code also sees
  // series that do not suit their role. Roles without a channel stay empty.
  std::vector<StoredSample>* slots[] = {&roles.speed, &roles.brake, &roles.throttle,
                                        &roles.lateral_g, &roles.longitudinal_g};
  for (std::size_t i = 0; i < record.channels.size() && i < 5; ++i)
    *slots[i] = record.channels[i].samples;
  const auto reopened =
      build_reopened_rows(time_base, roles, origin, record.independent_channel_times);
  require(reopened.size() == time_base.size());
  for (std::size_t i = 0; i < reopened.size(); ++i) {
    // This must hold even when fixes share a time, go back in time or jump across the globe.
    require(std::isfinite(reopened[i].distance_m) && reopened[i].distance_m >= 0.0);
    if (i > 0) require(reopened[i].distance_m >= reopened[i - 1].distance_m);
  }
}

void check_series(FuzzedDataProvider& in, const std::vector<StoredSample>& s,
                  const std::vector<StoredSample>& other) {
  const std::uint64_t n = in.ConsumeIntegralInRange<std::uint64_t>(0, 100000);
  const std::uint64_t k = in.ConsumeIntegralInRange<std::uint64_t>(0, 2000);
  const auto even = evenly_spaced_indices(n, k);
  require(even.size() == std::min(n, k) && strictly_increasing(even, n));
  // Both ends can only be required from two picks up, since a single index cannot be first and
  // last. For n = 10 and k = 4 the four indices must start at 0 and end at 9.
  if (k >= 2 && n >= 2) require(even.front() == 0 && even.back() == n - 1);

  for (const auto& x : other) {
    // The query times, and the times in the series itself, may be unordered or non-finite. Finding
    // nothing is accepted; an index past the end is not.
    if (const auto p = nearest_sample_index(s, x.timestamp_ms)) require(*p < s.size());
    (void)sample_value_near(s, x.timestamp_ms);
  }
  std::vector<double> anchors;
  for (const auto& x : other) anchors.push_back(x.timestamp_ms);
  const std::uint64_t cap = in.ConsumeIntegralInRange<std::uint64_t>(0, 2000);
  const bool speed = in.ConsumeBool();
  require(strictly_increasing(thin_channel_at_fixes(s, anchors, cap, speed), s.size()));
  // Unlike the call above, this one gives back samples rather than indices, so only their number
  // is compared with the source.
  const auto at_anchors = thin_channel_at_anchors(s, other, cap, speed);
  require(at_anchors.size() <= s.size());
  require(strictly_increasing(last_of_equal_time_runs(s), s.size()));
  (void)dedup_samples_by_time(s);

  const auto rate = in.ConsumeIntegral<std::uint32_t>();
  // The rate is any 32-bit value, zero included, and the cap must stay within this limit for all
  // of them.
  require(full_rate_sample_cap(rate, s) <= 225000);
  const FullRateChannelItem item{"speed", 0, s, other};
  // A full-rate series is worth choosing only if it has more samples than the one already held, so
  // an equal or smaller one must not come back.
  if (const auto chosen = select_full_rate_channel(rate, in.ConsumeBool(), item)) {
    require(chosen->samples.size() > other.size());
    require(chosen->samples.size() <= full_rate_sample_cap(rate, s));
  }
}

void check_lookups(const std::vector<StoredChannel>& channels, bool independent) {
  // The list points at the caller's vector, which must outlive it and must not be reallocated
  // while lookups run.
  const ChannelList list{&channels, independent};
  for (const auto& c : channels) {
    for (std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{3}}) {
      // What the lookups hand back is always fit to be stored.
      if (auto found = find_channel_series(list, c.name, kind))
        require(channel_samples_valid(found->samples));
      if (auto found = find_unique_channel_series(list, c.name, kind))
        require(channel_samples_valid(found->samples));
    }
    (void)json_string_size(c.name);
    (void)find_role_channels(c.name);
  }
  (void)find_role_channels_in_session(channels);
  (void)find_role_channels_in_stored(channels);
  (void)find_role_channels_for_thin(&channels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  StoredSessionInput session;
  session.independent_channel_times = in.ConsumeBool();

  // The fixes: a drive from a start point with a fixed step, then edits.
  // Most sessions are small, so that the fuzzer runs many; one in eight is
  // large enough for the thinning's caps (2000 fixes, 500 samples) to bite.
  const bool large = in.ConsumeIntegral<std::uint8_t>() >= 224;
  // A large session has up to 3200 fixes in multiples of eight, so its draw must exceed 250 to
  // pass the 2000-fix cap.
  const std::size_t fix_count = in.ConsumeIntegralInRange<std::size_t>(0, 400) * (large ? 8 : 1);
  const double lat0 = in.ConsumeIntegralInRange<int>(-9000, 9000) / 100.0;
  const double lon0 = in.ConsumeIntegralInRange<int>(-18000, 18000) / 100.0;
  // Nothing keeps the drive inside the valid range: from latitude 90 with a step of 0.0005 the
  // second row is already at 90.0005. A step of zero gives a car standing still.
  const double step = in.ConsumeIntegralInRange<int>(-50, 50) * 1e-5;
  const double dt =
      in.ConsumeIntegralInRange<int>(-5, 1000) + in.ConsumeIntegralInRange<int>(0, 9) / 10.0;
  for (std::size_t i = 0; i < fix_count; ++i) {
    const double d = static_cast<double>(i);
    session.rows.push_back(
        {kPositionRowKind, lat0 + step * d, lon0 + step * d * 0.7, 1000.0 + dt * d});
  }
  for (int edits = in.ConsumeIntegralInRange<int>(0, 8); edits > 0 && !session.rows.empty();
       --edits) {
    auto& r = session.rows[in.ConsumeIntegralInRange<std::size_t>(0, session.rows.size() - 1)];
    // The edited row may get any kind byte, which can take it out of the set of position rows.
    r.kind = in.ConsumeBool() ? kPositionRowKind : in.ConsumeIntegral<std::uint8_t>();
    if (in.ConsumeBool())
      r.latitude = value(in, -r.latitude.value_or(lat0));
    else
      r.latitude.reset();
    // Only the latitude can be removed by an edit; the longitude is either left alone or
    // overwritten.
    if (in.ConsumeBool()) r.longitude = value(in, r.longitude.value_or(lon0) + 1.0);
    r.timestamp_ms = value(in, r.timestamp_ms);
  }
  if (in.ConsumeBool()) {
    // The list may stay empty after this, so a session without channels and one with an empty list
    // are both tried.
    session.channels.emplace();
    // Braced initialisation evaluates left to right, so the name is always drawn before the
    // samples and one input describes the same session under every compiler.
    for (int c = in.ConsumeIntegralInRange<int>(0, 4); c > 0; --c)
      session.channels->push_back({channel_name(in), samples(in, large ? 1500 : 300)});
  }

  check_thinning(session);

  // The same rows under a budget of the input's choosing.
  ThinBudget budget;
  // The limits are drawn independently and may contradict each other, such as a minimum fix cap of
  // 100 with a fix cap of 0 or a budget of no bytes. The result is not inspected; the call only
  // has to finish cleanly.
  budget.max_bytes = in.ConsumeIntegralInRange<std::uint64_t>(0, 600000);
  budget.fix_cap = in.ConsumeIntegralInRange<std::uint64_t>(0, 3000);
  budget.role_fix_cap = in.ConsumeIntegralInRange<std::uint64_t>(0, 3000);
  budget.sample_cap = in.ConsumeIntegralInRange<std::uint64_t>(0, 1000);
  budget.min_fix_cap = in.ConsumeIntegralInRange<std::uint64_t>(0, 100);
  budget.min_sample_cap = in.ConsumeIntegralInRange<std::uint64_t>(0, 50);
  budget.independent_channel_times = session.independent_channel_times;
  std::vector<StoredFixRow> rows;
  // Rows of every kind go in here, not just the position rows that check_thinning compares
  // against.
  for (const auto& r : session.rows) rows.push_back({r.latitude, r.longitude, r.timestamp_ms});
  (void)thin_to_budget(rows, session.channels ? &*session.channels : nullptr, budget);

  // Stored laps: the rows cut into laps, with the session's channels.
  std::vector<StoredLap> laps(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (std::size_t i = 0; i < session.rows.size(); ++i) {
    if (laps.empty()) break;
    const auto& r = session.rows[i];
    // Splits the rows into consecutive, nearly equal runs: ten rows over three laps go 4, 3, 3. As
    // i stays below the row count, the lap index stays in range.
    laps[i * laps.size() / session.rows.size()].positions.push_back(
        {r.latitude.value_or(0.0), r.longitude.value_or(0.0), r.timestamp_ms});
  }
  for (auto& lap : laps) {
    // Each lap gets the whole session's channels, not the part that falls within its own time.
    if (session.channels) lap.channels = *session.channels;
    // Leaves the option unset, false or true, so all three states are reached.
    if (in.ConsumeBool()) lap.merge_channel_times = in.ConsumeBool();
  }
  const auto reopened = reopen_stored_laps(laps);
  // A lap without positions still needs its entry: with three laps and one row, two laps are empty
  // and three results must come back.
  require(reopened.size() == laps.size());

  // A named vector gives the choice below a lasting object on both sides, so `channels` refers to
  // the session's list without copying it.
  const std::vector<StoredChannel> none;
  const auto& channels = session.channels ? *session.channels : none;
  check_lookups(channels, session.independent_channel_times);
  // The first channel is reused when there is one, so the series checks also run on data that went
  // through thinning. The second series is drawn fresh and supplies the query times and anchors.
  const std::vector<StoredSample> a =
      channels.empty() ? samples(in, 300) : channels.front().samples;
  const std::vector<StoredSample> b = samples(in, 300);
  check_series(in, a, b);
  for (const auto& s : b) {
    check_number_size(s.timestamp_ms);
    check_number_size(s.value);
  }
  return 0;
}
