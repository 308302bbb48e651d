/*
 * Checks the slicing on short hand-made traces whose results can be worked out by hand. Most cases
 * build anchors with a helper, then call slice_trace for the rebased window or
 * trace_boundary_sample for one end with its time left as it was. They cover ends between samples,
 * on samples, across wide gaps and on a sample that lacks a coordinate.
 */
#include "analysis/trace_slice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telemetry {
namespace {

// The coordinates are t and 2t, so an interpolated position shows the time it was made for: at 50
// ms it is (50, 100).
TraceSample anchor(std::int64_t t, double progress, std::map<std::string, double> ch = {}) {
  return {static_cast<double>(t), static_cast<double>(t) * 2, t, progress, std::move(ch)};
}

std::vector<std::int64_t> times(const std::vector<SlicedSample>& s) {
  std::vector<std::int64_t> out;
  for (const auto& x : s) out.push_back(x.time_ms);
  return out;
}

TEST(TraceSlice, InterpolatedBoundaries) {
  const std::vector<TraceSample> trace = {anchor(0, 0, {{"rpm", 1000}}),
                                          anchor(100, 10, {{"rpm", 2000}}),
                                          anchor(200, 20, {{"rpm", 3000}})};
  // Both ends fall halfway between anchors, giving boundaries with progress 5 and 15 around the
  // sample at 10. Less the first 5, that is 0, 5 and 10.
  const auto s = slice_trace(trace, 50, 150);
  EXPECT_EQ(times(s), (std::vector<std::int64_t>{0, 50, 100}));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].source_index, 1u);  // f = 0.5 is not below 0.5: the later sample is the nearest
  EXPECT_DOUBLE_EQ(*s[0].coord_x, 50.0);
  EXPECT_DOUBLE_EQ(s[0].channels.at("rpm"), 1500.0);
  EXPECT_EQ(s[1].source_index, 1u);
  EXPECT_DOUBLE_EQ(s[1].progress, 5.0);  // 10 - 5
  EXPECT_DOUBLE_EQ(s[2].progress, 10.0);
  EXPECT_EQ(s[0].progress, 0.0);

  // Both ends lie on anchors, so nothing is interpolated and the samples themselves are kept.
  const auto on_samples = slice_trace(trace, 100, 200);
  EXPECT_EQ(times(on_samples), (std::vector<std::int64_t>{0, 100}));
  EXPECT_EQ(on_samples[0].source_index, 1u);
  EXPECT_EQ(on_samples[1].progress, 10.0);
}

TEST(TraceSlice, NoBoundaryAcrossWideGaps) {
  const std::vector<TraceSample> trace = {anchor(0, 0), anchor(3000, 1), anchor(3100, 2)};
  EXPECT_FALSE(trace_boundary_sample(trace, 1000));
  // Before the first anchor nothing surrounds the time.
  EXPECT_FALSE(trace_boundary_sample(trace, -50));
  // The anchors around 1000 are 3000 ms apart, over the limit of 2000, so the slice opens with the
  // sample at 3000, which is 2000 after the window start.
  EXPECT_EQ(times(slice_trace(trace, 1000, 3100)), (std::vector<std::int64_t>{2000, 2100}));
  EXPECT_TRUE(slice_trace(trace, 5000, 6000).empty());
}

TEST(TraceSlice, ExactSampleWithoutCoordinates) {
  // One missing coordinate is enough to stop this being an anchor. Its progress of 99 must not
  // reach the result, which takes 5 from the anchors.
  TraceSample mid{std::nullopt, 7.0, 50, 99.0, {{"own", 1.0}, {"rpm", 42.0}}};
  const std::vector<TraceSample> trace = {
      anchor(0, 0, {{"rpm", 1000}, {"gear", 2}, {"only_prev", 5}}), mid,
      anchor(100, 10, {{"rpm", 2000}, {"gear", 3}})};
  const auto b = trace_boundary_sample(trace, 50);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->source_index, 1u);
  EXPECT_EQ(b->channels.at("own"), 1.0);
  EXPECT_EQ(b->channels.at("rpm"), 42.0);         // the exact sample's own value wins
  EXPECT_DOUBLE_EQ(b->channels.at("gear"), 2.5);  // filled from the anchors
  EXPECT_FALSE(b->channels.contains("only_prev"));
  EXPECT_DOUBLE_EQ(*b->coord_y, 100.0);
  EXPECT_DOUBLE_EQ(b->progress, 5.0);

  // In a slice the boundary replaces the exact sample.
  const auto s = slice_trace(trace, 50, 100);
  ASSERT_EQ(s.size(), 2u);
  // The sample at 50 has no coord_x, so a value here shows that the boundary took its place.
  EXPECT_TRUE(s[0].coord_x);
  EXPECT_EQ(s[1].source_index, 2u);
}

TEST(TraceSlice, NearestSampleChannelsAndProgressFloor) {
  const std::vector<TraceSample> trace = {anchor(0, 10, {{"a", 1}, {"b", 2}}),
                                          anchor(100, 12, {{"a", 3}}), anchor(200, 15, {})};
  // f is 0.2, so "a" becomes 1 + 2 × 0.2 = 1.4.
  const auto b = trace_boundary_sample(trace, 20);  // nearest: the first sample
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->channels.at("a"), 1.4);
  EXPECT_EQ(b->channels.at("b"), 2.0);                 // not in next: the nearest sample's value
  const auto late = trace_boundary_sample(trace, 80);  // nearest: the second, which lacks "b"
  EXPECT_FALSE(late->channels.contains("b"));

  const auto s = slice_trace(trace, 0, 200);
  std::vector<double> progress;
  for (const auto& x : s) progress.push_back(x.progress);
  EXPECT_EQ(progress, (std::vector<double>{0, 2, 5}));

  // Progress 7 lies below the first progress of 10, and the difference of -3 is floored.
  SlicedSample below{1.0, 1.0, 1000, 7.0, {}, 0};
  rebased_trace_sample(below, 1000, 10.0);
  EXPECT_EQ(below.time_ms, 0);
  EXPECT_EQ(below.progress, 0.0);
  SlicedSample nan{1.0, 1.0, 5, std::nan(""), {}, 0};
  rebased_trace_sample(nan, 0, 0.0);
  EXPECT_EQ(nan.progress, 0.0);
}

}  // namespace
}  // namespace telemetry
