// The turns of one lap in their order round the lap, so that each turn's
// neighbours and each straight's window between two turns are found in a
// few steps instead of a pass over every turn: a lap of thousands of turns
// costs in step with its turns, not with their square. Every answer is the
// one the pass over every turn gives (straight_window_between_turns, the
// nearest turn by start), to the last bit and the same turn of equals.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "telemetry/analysis/segments/comparison.h"

namespace telemetry {

class TurnOrder {
 public:
  // Over `turns`, which must outlive it.
  explicit TurnOrder(std::span<const SegmentDefinition> turns);

  // The turns before and after turn w by start fraction round the lap, as
  // (previous, next): of equal distances the first in the list; w itself
  // when no other turn has another id.
  std::pair<std::size_t, std::size_t> neighbours(std::size_t w) const;

  // The first turn of the list with the id; none when no turn has it.
  const SegmentDefinition* find(std::string_view id) const;

  // straight_window_between_turns(turns, a, b) for two turns of the list.
  std::expected<std::pair<double, double>, SegmentExclusionReason> straight_window(
      const SegmentDefinition& a, const SegmentDefinition& b) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The least of `values` over positions [from, to) of the sorted order.
  struct RangeMin {
    std::vector<std::vector<std::uint32_t>> levels;
    void build(std::vector<std::uint32_t> values);
    std::uint32_t least(std::size_t from, std::size_t to) const;
  };
  // The least turn whose window holds a lap fraction well inside it.
  struct Stabbing {
    std::vector<double> marks;
    std::vector<std::uint32_t> tree;
    std::size_t leaves = 0;
    std::uint32_t least(double s) const;
  };

  std::uint32_t least_in_circular(const RangeMin& m, std::size_t from, std::size_t count) const;
  std::uint32_t least_wrapping_past(double s) const;

  std::span<const SegmentDefinition> turns_;
  std::unordered_map<std::string_view, std::uint32_t> by_id_;  // the first of each id
  bool ordered_ = false;  // every fraction in [0, 1) and every id its own
  std::vector<std::uint32_t> by_start_;  // turn indices by (start, index)
  std::vector<double> starts_;           // their starts, in that order
  // Per group of equal starts in that order: its first place, and its
  // least and second least turn index.
  std::vector<std::size_t> group_first_;
  std::vector<std::uint32_t> group_least_, group_second_;
  std::vector<std::size_t> group_of_;  // per place in the order
  RangeMin available_, unavailable_;
  Stabbing deep_;
  std::vector<std::pair<double, std::uint32_t>> available_starts_, available_ends_;
};

}  // namespace telemetry
