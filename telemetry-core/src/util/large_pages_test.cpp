#include "util/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace telemetry {
namespace {

// Buffers carved from one region stand for reservations made one right
// after another; the advice must find the large pages they share, refuse
// buffers that lie apart, and never change a byte.
TEST(LargePages, BuffersSideBySideShareLargePagesAndKeepTheirBytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::vector<std::uint8_t> region(12 * kMiB);
  std::iota(region.begin(), region.end(), std::uint8_t{7});
  const std::vector<std::uint8_t> before = region;

  // Six 1 MiB buffers with a 64-byte header between each: one run of 6 MiB,
  // which wholly holds at least one aligned 2 MiB page.
  std::vector<FreshBuffer> side_by_side;
  for (std::size_t i = 0; i < 6; ++i)
    side_by_side.push_back({region.data() + i * (kMiB + 64), kMiB - 64});
  EXPECT_TRUE(advise_large_pages_together(side_by_side));

  // The same buffers 1 MiB apart: no run reaches a whole large page.
  std::vector<FreshBuffer> apart;
  for (std::size_t i = 0; i < 6; ++i) apart.push_back({region.data() + i * 2 * kMiB, kMiB});
  EXPECT_FALSE(advise_large_pages_together(apart));

  // Overlapping buffers are refused; empty ones are passed over.
  EXPECT_FALSE(advise_large_pages_together(
      {{region.data(), 6 * kMiB}, {region.data() + kMiB, 6 * kMiB}, {nullptr, 0}}));
  EXPECT_FALSE(advise_large_pages_together({}));

  EXPECT_EQ(region, before);
}

TEST(LargePages, ReservingTogetherGivesEachVectorItsRoomAndKeepsItsSamples) {
  std::vector<double> a{1.0, 2.0};
  std::vector<double> b;
  std::vector<double> c;
  reserve_prefaulted_together<double>({&a, &b, &c}, {300'000, 0, 200'000});
  EXPECT_GE(a.capacity(), 300'000u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_GE(c.capacity(), 200'000u);
  EXPECT_EQ(a, (std::vector<double>{1.0, 2.0}));
  EXPECT_TRUE(c.empty());
}

// Populated room is room like any other: the vector keeps its elements and
// takes the rest without moving.
TEST(LargePages, PopulatedRoomKeepsTheElementsAndTakesTheRest) {
  std::vector<double> v{1.0, 2.0};
  reserve_populated_in_large_pages(v, 1'000'000);
  ASSERT_GE(v.capacity(), 1'000'000u);
  EXPECT_EQ(v, (std::vector<double>{1.0, 2.0}));
  const double* data = v.data();
  v.resize(1'000'000, 3.0);
  EXPECT_EQ(v.data(), data);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_EQ(v.back(), 3.0);
  std::vector<double> empty;
  reserve_populated_in_large_pages(empty, 0);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace telemetry
