/*
 * Checks the two list readers and the copying of a capture's public members against small inputs
 * written in place. The reader tests parse JSON text through items and compare both the values and
 * the point at which reading stops. The capture test fills one record and copies it with the flag
 * off and on.
 */
#include "records/value_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "telemetry/json/json.h"
#include "telemetry/records/capture_json.h"

namespace telemetry {
namespace {

// Returns a copy of the array, since the parsed value it comes from is gone once this function
// returns.
json::Array items(std::string_view text) { return json::parse(text)->as_array(); }

TEST(LonLatPositions, ReadsPairsAndStopsAtTheFirstBadItem) {
  auto ok = read_lon_lat_positions(items("[[7.0,50.5],[7.1,50.6,210.0],[7,50]]"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::pair<double, double>>{{7.0, 50.5}, {7.1, 50.6}, {7.0, 50.0}}));
  // A wrong first element is reported before the second is looked at, and in the last row the good
  // pair [1,2] does not save the list from [3].
  const std::pair<const char*, const char*> failures[] = {
      {"[5]", "Invalid coordinate"},    {R"(["x"])", "Invalid coordinate"},
      {"[{}]", "Invalid coordinate"},   {"[[],[7,50]]", "Invalid lon"},
      {R"([["7",50]])", "Invalid lon"}, {"[[7]]", "Invalid lat"},
      {"[[7,null]]", "Invalid lat"},    {"[[1,2],[3]]", "Invalid lat"},
  };
  for (const auto& [text, message] : failures)
    EXPECT_EQ(read_lon_lat_positions(items(text)).error(), message) << text;
  EXPECT_TRUE(read_lon_lat_positions({})->empty());
}

TEST(AnnotationCorners, NumbersCornerFeaturesOnly) {
  const json::Array features = items(
      R"([{"type":"start-finish"},{"type":"turn"},{"type":"trackSegments"},{"type":"chicane"},{"type":"turn"}])");
  std::vector<std::pair<std::uint64_t, const json::Value*>> entries;
  // The entries point into features, so that array has to outlive them and keep its size.
  for (std::size_t i = 0; i < features.size(); ++i) entries.emplace_back(i, &features[i]);
  auto is_corner = [](const json::Value& f) {
    const std::string& t = f.find("type")->as_string();
    return t == "turn" || t == "chicane";
  };
  using Corner = std::pair<std::uint64_t, std::uint64_t>;
  auto place = [](std::uint64_t index, std::uint64_t ordinal, const json::Value&) {
    return std::optional<std::pair<std::uint64_t, std::uint64_t>>({index, ordinal});
  };
  auto corners = collect_annotation_corners<std::pair<std::uint64_t, std::uint64_t>>(
      entries, is_corner, place);
  ASSERT_TRUE(corners);
  // Indexes 0 and 2 are no corners: they use up no ordinal, yet the indexes handed on still count
  // them, hence {3, 1}.
  EXPECT_EQ(*corners,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 0}, {3, 1}, {4, 2}}));
  int tried = 0;
  auto refuse_second = [&](std::uint64_t index, std::uint64_t ordinal, const json::Value&) {
    ++tried;
    return ordinal == 1 ? std::nullopt
                        : std::optional<std::pair<std::uint64_t, std::uint64_t>>({index, ordinal});
  };
  EXPECT_FALSE((collect_annotation_corners<Corner>(entries, is_corner, refuse_second)));
  // The corners at indexes 1 and 3 are tried; the refusal at ordinal 1 ends the loop before index
  // 4.
  EXPECT_EQ(tried, 2);
}

TEST(PublicCapture, CopiesThePublicMembersOnly) {
  CaptureTelemetry c;
  c.gps_points.push_back(GPSPoint{});
  c.warnings.push_back("w");
  c.native_series.push_back(NativeChannelSeries{});
  c.time_origin_ms = 5;
  // With false the points and native series stay out and the time origin is back at 0, while the
  // warnings are still copied.
  const CaptureTelemetry without = copy_public_capture(c, false);
  EXPECT_TRUE(without.gps_points.empty());
  EXPECT_TRUE(without.native_series.empty());
  EXPECT_EQ(without.time_origin_ms, 0);
  EXPECT_EQ(without.warnings, c.warnings);
  EXPECT_EQ(copy_public_capture(c, true).gps_points.size(), 1u);
  EXPECT_NE(serialize_capture_telemetry(without).find(R"("gps_points":[])"), std::string::npos);
}

}  // namespace
}  // namespace telemetry
