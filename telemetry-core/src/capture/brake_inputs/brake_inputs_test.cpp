// Reached through the public header, as a host reaches them.
#include "telemetry/capture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "telemetry/capture/lap_binding/receipts.h"
#include "telemetry/json/json.h"
#include "telemetry/records/capture_binding_json.h"

namespace telemetry {
namespace {

// The short and long names are the same, so a lookup by either cannot tell them apart.
Channel header(std::uint16_t index, std::string name, std::optional<std::string> unit) {
  Channel c;
  c.index = index;
  c.short_name = name;
  c.long_name = name;
  c.unit = std::move(unit);
  return c;
}

// Brake in percent at 0..1000 ms every 100 ms (value = t / 10), a pressure
// channel in bar, and a throttle.
CaptureTelemetry capture() {
  CaptureTelemetry c;
  // "Odd" carries a unit that is no brake unit, for the refusal case in ItemReasons.
  c.channels = {header(1, "Brake", "%"), header(2, "BrkP", "bar"), header(3, "Throttle", "%"),
                header(4, "Odd", "furlong")};
  // Eleven samples, so a sample's ordinal is its time divided by 100. The tests below rely on this
  // when they name ordinals.
  for (std::int64_t t = 0; t <= 1000; t += 100) {
    c.channel_series["Brake"].push_back({t, static_cast<double>(t) / 10.0});
    c.channel_series["BrkP"].push_back({t, static_cast<double>(t) / 100.0});
    c.channel_series["Throttle"].push_back({t, 50.0});
    c.channel_series["Odd"].push_back({t, 1.0});
  }
  return c;
}

// The name must resolve to exactly one channel, because the optional is dereferenced unchecked.
// The identity comes from the same function that check_channel uses, so an unchanged source
// matches.
BrakeSourceIdentity identity_of(const CaptureTelemetry& c, std::string_view name) {
  const CaptureChannelLookup lookup(c);
  return source_identity_for_selection(*lookup.capture_channel_by_name(name));
}

// An accepted window [origin, origin + 400] with the channel's occurrences.
AcceptedBrakeSource source(const CaptureTelemetry& c, std::string key, std::string target,
                           std::string channel, std::int64_t origin = 200) {
  AcceptedBrakeSource s;
  s.accepted_key = std::move(key);
  s.source_revision = "r";
  s.payload_generation = "g";
  s.origin_ms = origin;
  s.end_ms = origin + 400;
  // The axis ends at 400, exactly the length of the window, which is the last time axis_valid
  // accepts.
  s.axis = {"axis", {0, 400}, {0.0, 10.0}};
  const auto& samples = c.channel_series.at(channel);
  // With the default origin 200 the range is [2, 7): raw times 200 to 600, stored below as 0 to
  // 400, with brake values 20 to 60.
  const auto [a, b] = bracket_sample_window(samples, origin, origin + 400);
  AcceptedBrakeChannel ch{std::move(target), identity_of(c, channel), {}};
  for (std::size_t i = a; i < b; ++i)
    ch.occurrences.push_back({i, samples[i].timestamp_ms - origin, samples[i].value});
  s.channels.push_back(std::move(ch));
  return s;
}

// The digest "sha" is a plain label here: prepare_brake_inputs takes the digest as an argument and
// does not compare it with the request's. Only the entry over the file's bytes does.
CaptureBrakeRequest request(std::vector<AcceptedBrakeSource> accepted,
                            std::vector<RoleAssignment> assignments = {
                                {"brake", "Brake", std::nullopt}}) {
  return {1, "sha", std::move(assignments), std::move(accepted)};
}

// Joins status and reason into one string, so a single comparison checks both. A prepared item
// shows no reason.
std::string status(const PreparedBrakeItem& item) {
  switch (item.status) {
    case PreparedBrakeStatus::Prepared:
      return "prepared";
    case PreparedBrakeStatus::Refused:
      return std::string("refused:") + std::string(json::enum_text(item.reason));
    case PreparedBrakeStatus::Unavailable:
      return std::string("unavailable:") + std::string(json::enum_text(item.reason));
  }
  return "";
}

TEST(BrakeAssignments, CheckedOrderedAndDefaulted) {
  const CaptureTelemetry c = capture();
  const CaptureChannelLookup lookup(c);
  // Without the pressure channel, "Brake" is the one the standard key must find when no
  // assignments are given.
  CaptureTelemetry brake_only = c;
  brake_only.channel_series.erase("BrkP");
  const auto standard = check_brake_assignments(CaptureChannelLookup(brake_only), {});
  ASSERT_TRUE(standard);
  EXPECT_EQ(*standard, (std::vector<RoleAssignment>{{"brake", "Brake", std::nullopt}}));
  const std::vector<RoleAssignment> both = {{"brake pressure", "BrkP", std::nullopt},
                                            {"brake", "Brake", "%"}};
  // The pressure role is given first but comes back second, which shows that the result is ordered
  // and not just copied.
  EXPECT_EQ(check_brake_assignments(lookup, both).value()[0].target, "brake");
  // In turn: wrong case, an underscore in place of the space, an empty source, and the same target
  // twice.
  for (const std::vector<RoleAssignment>& bad : std::vector<std::vector<RoleAssignment>>{
           {{"Brake", "Brake", std::nullopt}},
           {{"brake_pressure", "BrkP", std::nullopt}},
           {{"brake", "", std::nullopt}},
           {{"brake", "Brake", std::nullopt}, {"brake", "BrkP", std::nullopt}}}) {
    EXPECT_FALSE(check_brake_assignments(lookup, bad));
  }
  // A capture without a brake channel yields an empty list, not an error.
  CaptureTelemetry none;
  none.channel_series["RPM"] = {{0, 1}};
  EXPECT_TRUE(check_brake_assignments(CaptureChannelLookup(none), {}).value().empty());
}

TEST(BrakeInputs, PreparedSamplesCarryReceipts) {
  const CaptureTelemetry c = capture();
  const auto r = prepare_brake_inputs(c, request({source(c, "a", "brake", "Brake")}), "sha");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 1u);
  const PreparedBrakeItem& item = r->items[0];
  ASSERT_EQ(status(item), "prepared");
  EXPECT_EQ(item.unit, "%");
  // The window 200 to 600 holds the raw samples at 200, 300, 400, 500 and 600.
  ASSERT_EQ(item.samples.size(), 5u);
  EXPECT_EQ(item.samples[0].timestamp_ms, 0);
  // Times are relative to the origin while values keep their raw percent: the sample at 200 ms had
  // the value 20.
  EXPECT_DOUBLE_EQ(item.samples[0].value, 20.0);
  EXPECT_EQ(item.axis_receipt, axis_receipt({"axis", {0, 400}, {0.0, 10.0}}));
  // The source is built afresh here, so this also shows that equal contents give an equal receipt.
  const std::string accepted = brake_accepted_receipt(source(c, "a", "brake", "Brake")).value();
  EXPECT_EQ(item.input_receipt,
            input_receipt(1, "sha", r->selection_receipt, accepted, item.samples));

  // The accepted receipt writes values and distances by their bits.
  AcceptedBrakeSource tiny;
  tiny.accepted_key = "k";
  tiny.axis = {"i", {0}, {1.0}};
  // With no origin, end or channels, the text shows two nulls and an empty list, which pins down
  // how absent parts are written.
  EXPECT_EQ(
      brake_accepted_receipt(tiny).value(),
      json::sha256_hex(
          R"(["capture_brake_accepted",1,"k","","",null,null,[],"i",[0],[4607182418800017408]])"));

  // A pressure channel in bar is prepared as percent of its full scale.
  const auto pressure = prepare_brake_inputs(c,
                                             request({source(c, "p", "brake pressure", "BrkP")},
                                                     {{"brake pressure", "BrkP", std::nullopt}}),
                                             "sha");
  ASSERT_EQ(status(pressure->items[0]), "prepared");
  // Only the range is checked, so the test does not fix which full scale the conversion uses.
  for (const PreparedBrakeSample& s : pressure->items[0].samples)
    EXPECT_TRUE(s.value >= 0.0 && s.value <= 100.0);

  // No accepted sources is still a valid request, and the selection receipt is written all the
  // same: 64 hex digits of SHA-256.
  const auto empty = prepare_brake_inputs(c, request({}), "sha");
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->selection_receipt.size(), 64u);
}

// The selection receipt's canonical text: per selection the assignment (unit
// null when absent), the capture channel's identity (null when unresolved) and
// the effective unit; then the accepted receipts in request order.
TEST(BrakeInputs, SelectionReceiptHashesItsCanonicalArray) {
  const CaptureTelemetry c = capture();
  const AcceptedBrakeSource a = source(c, "a", "brake", "Brake");
  const AcceptedBrakeSource b = source(c, "b", "brake", "Brake", 300);
  // The roles are passed with pressure first, while the expected text lists brake first, because
  // the receipt is taken after ordering. "Nope" resolves to nothing, so its identity and effective
  // unit are null although the assignment says bar.
  const auto r = prepare_brake_inputs(
      c, request({a, b}, {{"brake pressure", "Nope", "bar"}, {"brake", "Brake", std::nullopt}}),
      "sha");
  ASSERT_TRUE(r);
  const std::string text =
      R"([1,"sha",[[{"target":"brake","source":"Brake","unit":null},)" +
      json::to_json_text(identity_of(c, "Brake")) +
      R"(,"%"],[{"target":"brake pressure","source":"Nope","unit":"bar"},null,null]],[")" +
      brake_accepted_receipt(a).value() + R"(",")" + brake_accepted_receipt(b).value() + R"("]])";
  // Spelling out the text pins the key order and the nesting; a change to either would break
  // receipts that callers already hold.
  EXPECT_EQ(r->selection_receipt, json::sha256_hex(text));
}

TEST(BrakeInputs, ItemReasons) {
  const CaptureTelemetry c = capture();
  // Runs a single source through the preparation. "error" would mean that the whole request
  // failed, which none of these cases expects.
  const auto item_status = [&](AcceptedBrakeSource s, std::vector<RoleAssignment> assignments = {
                                                          {"brake", "Brake", std::nullopt}}) {
    const auto r = prepare_brake_inputs(c, request({std::move(s)}, std::move(assignments)), "sha");
    return r ? status(r->items.at(0)) : "error";
  };
  const AcceptedBrakeSource good = source(c, "a", "brake", "Brake");
  // Changes a copy of the good source, so each case breaks one thing and its reason can be traced
  // to one check.
  auto with = [&](auto change) {
    AcceptedBrakeSource s = good;
    change(s);
    return s;
  };
  // A missing end gives the same reason as a missing origin, since both are tested together.
  EXPECT_EQ(item_status(with([](auto& s) { s.end_ms.reset(); })), "unavailable:missing_origin");
  // A window of zero length is not valid.
  EXPECT_EQ(item_status(with([](auto& s) { s.end_ms = s.origin_ms; })),
            "unavailable:invalid_interval");
  // 2^53 is one more than the largest safe integer, 2^53 - 1.
  EXPECT_EQ(item_status(with([](auto& s) { s.end_ms = std::int64_t{1} << 53; })),
            "unavailable:invalid_interval");
  // The length of this window does not fit in 64 bits, so it must be rejected before prepare_item
  // subtracts the ends.
  EXPECT_EQ(item_status(with([](auto& s) {
              s.origin_ms = std::numeric_limits<std::int64_t>::min();
              s.end_ms = std::numeric_limits<std::int64_t>::max();
            })),
            "unavailable:invalid_interval");
  EXPECT_EQ(item_status(with([](auto& s) { s.payload_generation.clear(); })),
            "unavailable:missing_identity");
  // The axis time 100 is repeated, and times must rise strictly.
  EXPECT_EQ(item_status(with([](auto& s) {
              s.axis = {"axis", {0, 100, 100}, {0, 1, 2}};
            })),
            "unavailable:invalid_axis");
  EXPECT_EQ(item_status(with([](auto& s) {
              s.axis = {"axis", {0, 100}, {0, -1}};
            })),
            "unavailable:invalid_axis");
  // The window is 400 ms long, so an axis time of 500 lies past its end.
  EXPECT_EQ(item_status(with([](auto& s) {
              s.axis = {"axis", {0, 500}, {0, 1}};
            })),
            "unavailable:invalid_axis");
  // Negative zero is not less than zero, so it passes as a distance, and the step from -0.0 to 0.0
  // does not count as going back.
  EXPECT_EQ(item_status(with([](auto& s) {
              s.axis = {"axis", {0, 100}, {-0.0, 0.0}};
            })),
            "prepared");
  // No selection has this target, so the channel cannot be matched to one.
  EXPECT_EQ(item_status(with([](auto& s) { s.channels[0].target = "throttle"; })),
            "unavailable:source_mismatch");
  // The copy is correct in itself; only the repeated target makes the item fail.
  EXPECT_EQ(item_status(with([](auto& s) { s.channels.push_back(s.channels[0]); })),
            "unavailable:source_mismatch");
  // The samples still match here. The identity alone differs, and it is checked before any
  // occurrence.
  EXPECT_EQ(item_status(with([](auto& s) { s.channels[0].source.alias_key = "x"; })),
            "unavailable:source_mismatch");
  EXPECT_EQ(item_status(with([](auto& s) { s.channels[0].occurrences[1].ordinal.reset(); })),
            "unavailable:reconciliation_unavailable");
  // Flipping the lowest bit makes the smallest possible change to the value, which a comparison
  // with a tolerance would let through.
  EXPECT_EQ(item_status(with([](auto& s) {
              double& v = s.channels[0].occurrences[1].value;
              v = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ 1);
            })),
            "unavailable:occurrence_mismatch");
  // Ordinal 3 is the raw sample at 300 ms, but the occurrence now claims 301.
  EXPECT_EQ(item_status(with([](auto& s) { s.channels[0].occurrences[1].timestamp_ms += 1; })),
            "unavailable:occurrence_mismatch");
  // Both occurrences are still true to their raw samples, but the ordinals now run 3, 2 and no
  // longer rise.
  EXPECT_EQ(item_status(with([](auto& s) {
              std::swap(s.channels[0].occurrences[0], s.channels[0].occurrences[1]);
            })),
            "unavailable:occurrence_mismatch");
  // The relative time is checked against the safe range before the origin is added to it.
  EXPECT_EQ(item_status(with([](auto& s) {
              s.channels[0].occurrences[0].timestamp_ms = std::numeric_limits<std::int64_t>::max();
            })),
            "unavailable:occurrence_mismatch");
  // A raw sample just outside the window, with its own time and value, is no
  // occurrence of the window.
  const auto& brake = c.channel_series.at("Brake");
  // For this window first is 2 and end is 7, so the samples just outside are ordinals 1 and 7, at
  // 100 and 700 ms. The two assertions below make sure that both exist.
  const auto [first, end] = bracket_sample_window(brake, 200, 600);
  ASSERT_GT(first, 0u);
  ASSERT_LT(end, brake.size());
  for (const std::size_t outside : {first - 1, end}) {
    EXPECT_EQ(item_status(with([&](auto& s) {
                auto& o = s.channels[0].occurrences;
                const BrakeOccurrence extra{outside, brake[outside].timestamp_ms - 200,
                                            brake[outside].value};
                // The extra occurrence goes in where the ordinals keep rising, so only the window
                // check can reject it.
                if (outside < first) {
                  o.insert(o.begin(), extra);
                } else {
                  o.push_back(extra);
                }
              })),
              "unavailable:occurrence_mismatch")
        << outside;
  }
  // With no channels there is nothing to verify, and the item keeps the initial reason NoSamples.
  EXPECT_EQ(item_status(with([](auto& s) { s.channels.clear(); })), "unavailable:no_samples");
  // The source itself is good, but the assigned name resolves to no channel.
  EXPECT_EQ(item_status(good, {{"brake", "Nothing", std::nullopt}}),
            "unavailable:source_unavailable");
  // A unit that is no brake unit refuses the item.
  EXPECT_EQ(item_status(source(c, "a", "brake", "Odd"), {{"brake", "Odd", std::nullopt}}),
            "refused:unsupported_quantity");
}

// The brake channel is usable while its sample times stay within the safe
// integer range and never go back (equal neighbours allowed); then every raw
// sample is converted, the first as well, up to the range's own ends.
TEST(BrakeInputs, RawSampleTimesDecideWhetherTheChannelIsUsable) {
  constexpr std::int64_t kSafe = (std::int64_t{1} << 53) - 1;
  // One series of raw times with one window over it. The want string has the form that status()
  // returns.
  struct Case {
    const char* what;
    std::vector<std::int64_t> times;  // of the brake samples, value = index
    std::int64_t origin;              // of the accepted window [origin, origin + 400]
    std::string want;
    std::size_t samples;  // prepared samples
  };
  // The unusable series have their fault in different places: 150 lies inside the window, while
  // the times beyond the safe range lie outside it. All three fail because the whole series is
  // checked. The repeated 200 counts twice, so the window 100 to 500 has 6 samples instead of 5.
  const Case cases[] = {
      {"from the first sample", {0, 100, 200, 300, 400, 500}, 0, "prepared", 5},
      {"a repeated time", {0, 100, 200, 200, 300, 400, 500}, 100, "prepared", 6},
      {"a time going back",
       {0, 100, 200, 150, 300, 400, 500},
       100,
       "unavailable:source_unavailable",
       0},
      {"a time past the safe range",
       {0, 100, 200, 300, 400, 500, kSafe + 1},
       100,
       "unavailable:source_unavailable",
       0},
      {"a time before the safe range",
       {-kSafe - 1, 0, 100, 200, 300, 400, 500},
       100,
       "unavailable:source_unavailable",
       0},
      {"the safe range's first time",
       {-kSafe, -kSafe + 100, -kSafe + 200, -kSafe + 300, -kSafe + 400},
       -kSafe,
       "prepared",
       5},
  };
  for (const Case& c : cases) {
    CaptureTelemetry capture;
    capture.channels = {header(1, "Brake", "%")};
    for (std::size_t i = 0; i < c.times.size(); ++i)
      capture.channel_series["Brake"].push_back({c.times[i], static_cast<double>(i)});
    // The window's occurrences as a host accepted them.
    AcceptedBrakeSource s;
    s.accepted_key = "a";
    s.source_revision = "r";
    s.payload_generation = "g";
    s.origin_ms = c.origin;
    s.end_ms = c.origin + 400;
    s.axis = {"axis", {0, 400}, {0.0, 10.0}};
    AcceptedBrakeChannel ch{"brake", identity_of(capture, "Brake"), {}};
    const auto& samples = capture.channel_series.at("Brake");
    // Occurrences are chosen by testing each time on its own, which also works for the series
    // whose times go back, where a search in sorted order could not be relied on.
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Both ends belong to the window, which is why times 0 to 400 in steps of 100 give 5
      // samples.
      if (samples[i].timestamp_ms >= c.origin && samples[i].timestamp_ms <= c.origin + 400)
        ch.occurrences.push_back({i, samples[i].timestamp_ms - c.origin, samples[i].value});
    }
    s.channels.push_back(std::move(ch));
    const auto r = prepare_brake_inputs(capture, request({s}), "sha");
    // Bad sample times are a matter for the item; the request as a whole still succeeds.
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(status(r->items.at(0)), c.want) << c.what;
    EXPECT_EQ(r->items.at(0).samples.size(), c.samples) << c.what;
  }
}

TEST(BrakeInputs, BrakeIsPreferredAndUnsupportedDescriptorsRefuse) {
  CaptureTelemetry c = capture();
  AcceptedBrakeSource both = source(c, "a", "brake", "Brake");
  // The source now holds both channels, each valid by itself, so the choice between them is left
  // to the order of the selections.
  both.channels.push_back(source(c, "a", "brake pressure", "BrkP").channels[0]);
  // Pressure is listed first on purpose: the brake channel must win because of its role and not
  // its place in the request.
  const std::vector<RoleAssignment> assignments = {{"brake pressure", "BrkP", std::nullopt},
                                                   {"brake", "Brake", std::nullopt}};
  const auto r = prepare_brake_inputs(c, request({both}, assignments), "sha");
  ASSERT_EQ(status(r->items[0]), "prepared");
  EXPECT_EQ(r->items[0].target, "brake");

  // A native series whose interpolation is unsupported gives its selection "unsupported_quantity".
  CaptureTelemetry native;
  NativeChannelSeries s;
  s.descriptor.key = "Brake";
  s.descriptor.short_name = "Brake";
  // The unit is a proper brake unit, so the interpolation alone can cause the refusal.
  s.descriptor.unit = "%";
  s.descriptor.interpolation = "unsupported";
  s.samples = {{0, 1.0}, {100, 2.0}};
  native.native_series = {s};
  AcceptedBrakeSource a;
  a.accepted_key = "a";
  a.source_revision = "r";
  a.payload_generation = "g";
  a.origin_ms = 0;
  a.end_ms = 100;
  a.axis = {"axis", {0}, {0.0}};
  // The occurrence repeats ordinal 0 with its time and value, so it passes the comparison with the
  // raw samples. The refusal then comes from the selection's status.
  a.channels = {{"brake", identity_of(native, "Brake"), {{0, 0, 1.0}}}};
  const auto refused = prepare_brake_inputs(native, request({a}), "sha");
  EXPECT_EQ(status(refused->items[0]), "refused:unsupported_quantity");
}

TEST(BrakeInputs, RequestLevelCodes) {
  const CaptureTelemetry c = capture();
  CaptureBrakeRequest v2 = request({});
  v2.version = 2;
  EXPECT_EQ(prepare_brake_inputs(c, v2, "sha").error(), CaptureBindingError::UnsupportedVersion);
  // Two sources with the same key fail the whole request, because their items could not be told
  // apart.
  EXPECT_EQ(
      prepare_brake_inputs(
          c, request({source(c, "a", "brake", "Brake"), source(c, "a", "brake", "Brake")}), "sha")
          .error(),
      CaptureBindingError::InvalidRequest);
  EXPECT_EQ(prepare_brake_inputs(c, request({source(c, "", "brake", "Brake")}), "sha").error(),
            CaptureBindingError::InvalidRequest);

  // A small file that the CSV parser accepts. The digest below covers exactly these bytes, so any
  // edit to the text changes it too.
  const std::string csv = "Time,Latitude,Longitude,Brake (%)\n0,48,11,0\n0.1,48.0001,11,50\n";
  const std::vector<std::uint8_t> bytes(csv.begin(), csv.end());
  const std::string sha = sha256_hex_of_bytes(bytes);
  // The same digest in upper case stands for the same bytes but is different text, and must be
  // refused.
  std::string upper = sha;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Goes through the JSON entry point, so parsing, version, digest and file opening are all
  // exercised in their real order.
  const auto entry = [&](std::string_view name, const std::string& text) {
    auto r = prepare_capture_brake_inputs(bytes, name, text);
    return r ? std::string("ok") : std::string(display_capture_brake_error(r.error()));
  };
  EXPECT_EQ(entry("a.csv", R"({"version":1,"expected_capture_sha256":")" + sha +
                               R"(","assignments":[],"accepted":[]})"),
            "ok");
  // Both the version and the digest are wrong here; the answer shows that the version is checked
  // first.
  EXPECT_EQ(entry("a.csv",
                  R"({"version":2,"expected_capture_sha256":"x","assignments":[],"accepted":[]})"),
            "unsupported_version");
  EXPECT_EQ(entry("a.csv", R"({"version":1,"expected_capture_sha256":")" + upper +
                               R"(","assignments":[],"accepted":[]})"),
            "capture_mismatch");
  // The digest is right, so the failure comes from opening the file under a name ending in .bin.
  EXPECT_EQ(entry("a.bin", R"({"version":1,"expected_capture_sha256":")" + sha +
                               R"(","assignments":[],"accepted":[]})"),
            "parse_failed");
  // Fields are missing, so the JSON does not become a request and no later check runs.
  EXPECT_EQ(entry("a.csv", R"({"version":1})"), "invalid_request");
}

TEST(CaptureChannelLookup, NamesResolveExactlyThenIgnoringCase) {
  CaptureTelemetry c;
  c.channel_series["Brake"] = {{0, 1}};
  c.channel_series["BRAKE"] = {{0, 1}};
  // Two names match when case is ignored and neither matches exactly, so nothing is chosen.
  EXPECT_FALSE(CaptureChannelLookup(c).resolve_capture_channel("brake"));
  c.channel_series["brake"] = {{0, 1}};
  // The exact name wins even though two others differ from it only in case.
  EXPECT_EQ(CaptureChannelLookup(c).resolve_capture_channel("brake")->name, "brake");
  c.channel_series.erase("brake");
  c.channel_series.erase("BRAKE");
  // With a single candidate left, a difference in case no longer matters.
  EXPECT_EQ(CaptureChannelLookup(c).resolve_capture_channel("brake")->name, "Brake");

  // gps_derived origins, shared native keys and ambiguous headers give no record.
  c.channel_origins["Brake"] = ChannelOrigin::GpsDerived;
  EXPECT_FALSE(CaptureChannelLookup(c).capture_channel_by_name("Brake"));
  CaptureTelemetry twins;
  NativeChannelSeries s;
  s.descriptor.key = "k";
  // Both series have the key "k", so the name does not point to one of them.
  twins.native_series = {s, s};
  EXPECT_FALSE(CaptureChannelLookup(twins).capture_channel_by_name("k"));
  CaptureTelemetry ambiguous;
  // Two headers named X leave it open which one describes the series, so no record is given
  // although the series itself is unique.
  ambiguous.channels = {header(1, "X", std::nullopt), header(2, "X", std::nullopt)};
  ambiguous.channel_series["X"] = {{0, 1}};
  EXPECT_FALSE(CaptureChannelLookup(ambiguous).capture_channel_by_name("X"));
}

// A raw sample list that the capture aliases to a native series stands for
// that series only while it holds exactly the series' samples: any other
// list would bind or prepare samples the logger never recorded under it.
TEST(CaptureChannelLookup, AliasedStreamsMustRepeatTheirSeriesBitForBit) {
  const std::vector<TimedSample> series = {{0, 1.0}, {100, 0.0}, {200, 3.0}};
  // Each raw list but the first differs from the series in one respect, and found tells whether
  // the lookup may still return a record.
  struct Case {
    const char* what;
    std::vector<TimedSample> raw;
    bool found;
  };
  // The zero of the other sign is the case that needs a comparison by bits: 0.0 == -0.0 holds, so
  // comparing values would accept it. The short list agrees with the series as far as it goes, so
  // its length has to be checked as well.
  for (const Case& c : std::vector<Case>{
           {"the same samples", series, true},
           {"first value", {{0, 1.5}, {100, 0.0}, {200, 3.0}}, false},
           {"first time", {{1, 1.0}, {100, 0.0}, {200, 3.0}}, false},
           {"a zero of the other sign", {{0, 1.0}, {100, -0.0}, {200, 3.0}}, false},
           {"last value", {{0, 1.0}, {100, 0.0}, {200, 3.5}}, false},
           {"one sample short", {{0, 1.0}, {100, 0.0}}, false},
       }) {
    CaptureTelemetry capture;
    NativeChannelSeries native;
    native.descriptor.key = "Brake";
    native.descriptor.short_name = "BrakeP";
    native.descriptor.long_name = "Brake pressure";
    native.descriptor.index = 3;
    native.descriptor.interpolation = "linear";
    native.samples = series;
    capture.native_series = {native};
    // The index 3 matches the descriptor's index, which lets the record below carry this header.
    capture.channels = {header(3, "BrakeP", "bar")};
    capture.channel_series["brk"] = c.raw;
    // Ties the raw list "brk" to the native series with the key "Brake". The lookup itself uses a
    // third name, "BrakeP".
    capture.channel_keys["brk"] = "Brake";
    const auto record = CaptureChannelLookup(capture).capture_channel_by_name("BrakeP");
    ASSERT_EQ(record.has_value(), c.found) << c.what;
    if (!record) continue;
    EXPECT_EQ(record->key, "Brake");
    EXPECT_EQ(record->alias_key, "brk");
    // Comparing the pointers shows that the record views the native series in place, neither a
    // copy nor the raw list. The capture must therefore outlive the record.
    EXPECT_EQ(record->samples.data(), capture.native_series[0].samples.data());
    ASSERT_TRUE(record->header);
    EXPECT_EQ(record->header->index, 3);
  }
}

TEST(CaptureChannelLookup, BracketingTable) {
  // The range is half-open, from the first ordinal to one past the last, for the window from a to
  // b.
  struct Case {
    std::vector<std::int64_t> times;
    std::int64_t a, b;
    std::pair<std::size_t, std::size_t> range;
  };
  // An end that hits a sample stops there: 20 to 30 gives [1, 3). An end between samples takes the
  // neighbour beyond it: 5 to 15 gives [0, 2), which includes the sample at 20. Windows wholly
  // before or after the samples, reversed windows and an empty series all give {0, 0}.
  for (const Case& c : std::vector<Case>{{{10, 20, 30, 40}, 15, 35, {0, 4}},
                                         {{10, 20, 30, 40}, 20, 30, {1, 3}},
                                         {{10, 20, 30, 40}, 45, 50, {0, 0}},
                                         {{10, 20, 30, 40}, 0, 5, {0, 0}},
                                         {{10, 20, 30, 40}, 5, 15, {0, 2}},
                                         {{10, 20, 30, 40}, 5, 10, {0, 1}},
                                         {{10, 20, 30, 40}, 30, 20, {0, 0}},
                                         {{990, 1010, 1020, 1100}, 1000, 1050, {0, 4}},
                                         {{990, 1000, 1050, 1100}, 1000, 1050, {1, 3}},
                                         {{}, 0, 10, {0, 0}}}) {
    std::vector<TimedSample> s;
    // Bracketing depends on the times alone, so the values can all be zero.
    for (std::int64_t t : c.times) s.push_back({t, 0.0});
    EXPECT_EQ(bracket_sample_window(s, c.a, c.b), c.range) << c.a << ".." << c.b;
  }
}

}  // namespace
}  // namespace telemetry
