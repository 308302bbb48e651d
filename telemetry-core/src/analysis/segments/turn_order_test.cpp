#include "analysis/segments/turn_order_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/segments/comparison_internal.h"
#include "telemetry/math/sample_math.h"

namespace telemetry {
namespace {

// Lists of turns drawn from fractions that meet (the same start twice, a
// window ending where another starts or ends, a bit apart, at 0 and just
// under 1, windows round the line and nearly the whole lap), some without
// a window: every neighbour and every straight's window between any two
// turns as the pass over every turn finds them, and lists the order cannot
// serve (an id twice, a fraction past 1) answered by that pass.
TEST(TurnOrder, AnswersAsThePassOverEveryTurn) {
  std::mt19937 rng(5);
  const double marks[] = {0.0,  0.1,  std::nextafter(0.1, 1.0), 0.25, 0.3,
                          0.5,  0.75, 0.9,                      std::nextafter(1.0, 0.0),
                          0.1 + 1e-10, 0.3 - 3e-10, 0.2, 0.6};
  const auto mark = [&] {
    return rng() % 4 == 0 ? std::uniform_real_distribution<double>(0.0, 1.0)(rng)
                          : marks[rng() % std::size(marks)];
  };
  std::size_t refused = 0, unresolved = 0, found = 0;
  for (int list = 0; list < 400; ++list) {
    std::vector<SegmentDefinition> defs(1 + rng() % 24);
    for (std::size_t i = 0; i < defs.size(); ++i) {
      SegmentDefinition& d = defs[i];
      d.id = "t" + std::to_string(i);
      d.start_frac = mark();
      d.end_frac = rng() % 3 == 0 ? mark() : wrap_unit(d.start_frac + 0.01 * (rng() % 40));
      d.window_unavailable = rng() % 7 == 0;
    }
    if (list % 50 == 1) defs.back().id = defs.front().id;
    if (list % 50 == 2) defs.back().end_frac = 1.5;
    const TurnOrder order(defs);
    for (std::size_t w = 0; w < defs.size(); ++w) {
      ASSERT_EQ(order.neighbours(w), nearest_turns_by_start(defs, w)) << list;
      for (std::size_t v = 0; v < defs.size(); ++v) {
        const auto fast = order.straight_window(defs[w], defs[v]);
        ASSERT_EQ(fast, straight_window_between_turns(defs, defs[w], defs[v]))
            << "list " << list << " from " << w << " to " << v;
        if (fast)
          ++found;
        else
          ++(fast.error() == SegmentExclusionReason::UnresolvedAnnotation ? unresolved : refused);
      }
    }
  }
  // Every answer was met.
  EXPECT_GT(found, 100u);
  EXPECT_GT(unresolved, 100u);
  EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace telemetry
