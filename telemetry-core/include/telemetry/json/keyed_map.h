// KeyedMap: an ordered map from text keys to values of one type, the form in
// which hosts send keyed tables (channel aliases, raw channel series, units).
// Entries keep the order in which their keys first appeared; a key given
// again replaces the earlier value in place and never fails. Keys are
// compared byte for byte, with no normalisation ("3" stays text).
//
// Lookups go through a hash index once the map holds more than a handful of
// entries, so reading an object of n keys costs O(n), not O(n^2).
//
// Read from JSON text, a parsed value or a buffered value with
// KeyedMapCodec<T> (json/keyed_map_codec.h) ("an object" when the value is no object); each value
// is read by the value type's codec, so the rule for null follows that type: std::optional<T> gives
// an empty entry, std::string fails ("a string"), a list fails ("a sequence"), RawJson keeps the
// text null, Value keeps null.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/json/core.h"

namespace telemetry::json {

template <class T>
struct KeyedEntry {
  std::string key;
  T value;
  friend bool operator==(const KeyedEntry&, const KeyedEntry&) = default;
};

template <class T>
class KeyedMap {
 public:
  using Entry = KeyedEntry<T>;

  KeyedMap() = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  const std::vector<Entry>& entries() const { return entries_; }

  // The value under `key`, or null.
  const T* find(std::string_view key) const {
    const std::size_t i = position(key);
    return i == kNone ? nullptr : &entries_[i].value;
  }
  T* find(std::string_view key) {
    const std::size_t i = position(key);
    return i == kNone ? nullptr : &entries_[i].value;
  }

  // Appends the entry, or replaces the value of the entry that already holds
  // `key` (which keeps its place).
  void insert_or_replace(std::string key, T value) {
    const std::size_t i = position(key);
    if (i != kNone) {
      entries_[i].value = std::move(value);
      return;
    }
    entries_.push_back(Entry{std::move(key), std::move(value)});
    if (!slots_.empty()) {
      index_insert(entries_.size() - 1);
    } else if (entries_.size() > kLinearLimit) {
      rebuild_index();
    }
  }

  // Reorders the entries by `less`, keeping equal entries in their order.
  template <class Less>
  void stable_sort(Less less) {
    std::stable_sort(entries_.begin(), entries_.end(), less);
    if (!slots_.empty()) rebuild_index();
  }

  friend bool operator==(const KeyedMap& a, const KeyedMap& b) { return a.entries_ == b.entries_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kLinearLimit = 8;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

  static std::size_t hash(std::string_view k) { return std::hash<std::string_view>{}(k); }

  std::size_t position(std::string_view key) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].key == key) return i;
      }
      return kNone;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      const std::uint32_t e = slots_[s];
      if (e == kEmpty) return kNone;
      if (entries_[e].key == key) return e;
    }
  }

  void index_insert(std::size_t entry) {
    if ((entries_.size() + 1) * 2 > slots_.size()) {
      rebuild_index();
      return;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(entries_[entry].key) & mask;
    while (slots_[s] != kEmpty) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(entry);
  }

  void rebuild_index() {
    std::size_t cap = 16;
    while (cap < entries_.size() * 4) cap *= 2;
    slots_.assign(cap, kEmpty);
    const std::size_t mask = cap - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      std::size_t s = hash(entries_[e].key) & mask;
      while (slots_[s] != kEmpty) s = (s + 1) & mask;
      slots_[s] = static_cast<std::uint32_t>(e);
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // empty until the map outgrows a linear search
};

}  // namespace telemetry::json
