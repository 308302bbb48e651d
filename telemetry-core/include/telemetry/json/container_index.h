// Where the large arrays and objects of a checked JSON text stand. A reader
// that checks a text (json::TextSource with record_containers()) records,
// in the same pass, every array and object of at least `min_bytes` bytes
// opened at fewer than `max_depth` enclosing containers: its opening
// bracket, the end of its closing bracket and its element (or member)
// count. A later reader over the same bytes (use_index()) passes over such a
// container in one step wherever it would skip it, and knows its count
// before reading it, instead of reading it again.
//
// Only containers the recording reader walked to their closing bracket are
// recorded, so every one of them is well-formed: skipping it gives the same
// result, and the same reader position, as walking it. Anything the index
// does not hold (a small or deep container, another text) is read as before.
// Spans point into the recorded text, which must outlive the index unchanged.
//
//   json::ContainerIndex index;
//   auto members = json::check_raw_members(text, index);   // one pass
//   ...
//   auto laps = json::read_raw_elements(*json::raw_member(*members, "laps"), &index);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/json/core.h"

namespace telemetry::json {

struct ContainerSpan {
  const char* open;   // the '[' or '{'
  const char* end;    // just after the matching ']' or '}'
  std::size_t count;  // elements or members
};

class ContainerIndex {
 public:
  static constexpr std::size_t kMinBytes = 512;
  static constexpr std::size_t kMaxDepth = 5;

  explicit ContainerIndex(std::size_t min_bytes = kMinBytes, std::size_t max_depth = kMaxDepth)
      : min_bytes_(min_bytes), max_depth_(max_depth) {}

  // The container whose opening bracket is the byte at `open`, if recorded.
  const ContainerSpan* find(const char* open) const;
  // The recorded container that is the value text `value` (which starts
  // with its opening bracket), if any.
  const ContainerSpan* find(std::string_view value) const {
    return value.empty() ? nullptr : find(value.data());
  }
  std::size_t size() const { return spans_.size(); }
  const std::vector<ContainerSpan>& spans() const { return spans_; }  // ascending by `open`

  // ---- Recording, driven by the reader's skip -----------------------------
  // `depth` is the number of containers enclosing the one concerned. Calls
  // nest as the text does; begin() drops what an abandoned walk left open.
  void begin() { open_.clear(); }
  void opened(const char* at, std::size_t depth) {
    if (depth < max_depth_) open_.push_back({at, 0});
  }
  // A value (element or member) ended inside the container at `depth`.
  void completed(std::size_t depth) {
    if (depth < max_depth_ && !open_.empty()) ++open_.back().count;
  }
  void closed(const char* end, std::size_t depth) {
    if (depth >= max_depth_ || open_.empty()) return;
    const Open o = open_.back();
    open_.pop_back();
    if (static_cast<std::size_t>(end - o.at) >= min_bytes_) add({o.at, end, o.count});
  }

 private:
  struct Open {
    const char* at;
    std::size_t count;
  };
  void add(const ContainerSpan& s);

  std::size_t min_bytes_;
  std::size_t max_depth_;
  std::vector<ContainerSpan> spans_;
  std::vector<Open> open_;
};

// The members of one JSON object in text order, each value as its exact
// text; a key given twice keeps its first place and takes the later value.
// Keys are decoded (escapes resolved).
using RawMembers = std::vector<std::pair<std::string, std::string_view>>;

// Reads `text` as one object (only whitespace after it), its values kept as
// text; containers `index` holds are passed over in one step.
Result<RawMembers> read_raw_members(std::string_view text, const ContainerIndex* index = nullptr);
// read_raw_members that also records the large containers of the values it
// checks into `index`: one pass both checks the text and indexes it.
Result<RawMembers> check_raw_members(std::string_view text, ContainerIndex& index);
// Reads `text` as one array (only whitespace after it), its elements kept as
// text.
Result<std::vector<std::string_view>> read_raw_elements(std::string_view text,
                                                        const ContainerIndex* index = nullptr);
// The value of `key` among `members`, or null.
const std::string_view* raw_member(const RawMembers& members, std::string_view key);
// The elements of the array `text`: from the index when it holds the array,
// else counted by skipping them; 0 for anything that is not an array.
std::size_t element_count(std::string_view text, const ContainerIndex* index = nullptr);

}  // namespace telemetry::json
