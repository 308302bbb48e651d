#include "telemetry/json/container_index.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/json/keyed_map_codec.h"
#include "telemetry/json/text_source.h"

namespace telemetry::json {

namespace {

bool opens_before(const ContainerSpan& s, const char* p) {
  return std::less<const char*>{}(s.open, p);
}

// The places of the members' keys in their list, by the keys' hashes: one
// flat table of (hash, place) probed in turn, so that a look-up reads a slot
// or two and the key behind a matching hash only, where a table of nodes
// reads a node of its own per key; an object of a million keys then keeps
// to a few cache misses a key.
class KeyPlaces {
 public:
  bool empty() const { return count_ == 0; }

  // The place of `key` in `members`, and false; or, when no member has
  // it, `fresh`, noted as its place, and true.
  std::pair<std::size_t, bool> try_emplace(const RawMembers& members, std::string_view key,
                                           std::size_t fresh) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t hash = std::hash<std::string_view>{}(key);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.place == kFree) {
        slot = {hash, fresh};
        ++count_;
        return {fresh, true};
      }
      if (slot.hash == hash && members[slot.place].first == key) return {slot.place, false};
    }
  }

 private:
  static constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t hash = 0;
    std::size_t place = kFree;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.place == kFree) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].place != kFree) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

Result<RawMembers> raw_members_of(TextSource& src) {
  if (auto o = src.open_map(kExpectObject); !o) return fail(std::move(o.error()));
  RawMembers out;
  // A repeated key keeps its first place and takes the later value. Small
  // objects look back along the list; past kScanned members an index of the
  // keys keeps an object of many keys linear.
  constexpr std::size_t kScanned = 16;
  KeyPlaces places;
  for (;;) {
    auto key = src.next_key();
    if (!key) return fail(src.container_error(Form::Object, std::move(key.error())));
    if (!*key) break;
    std::string k(**key);
    if (auto s = src.member_value(); !s) return fail(std::move(s.error()));
    auto v = src.raw_value();
    if (!v) return fail(std::move(v.error()));
    if (out.size() == kScanned && places.empty()) {
      for (std::size_t i = 0; i < out.size(); ++i) places.try_emplace(out, out[i].first, i);
    }
    if (places.empty()) {
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& m) { return m.first == k; });
      if (it != out.end()) {
        it->second = *v;
        continue;
      }
    } else {
      const auto [at, fresh] = places.try_emplace(out, k, out.size());
      if (!fresh) {
        out[at].second = *v;
        continue;
      }
    }
    out.emplace_back(std::move(k), *v);
  }
  if (auto c = src.close(Form::Object); !c) return fail(std::move(c.error()));
  if (auto e = src.end(); !e) return fail(std::move(e.error()));
  return out;
}

}  // namespace

const ContainerSpan* ContainerIndex::find(const char* open) const {
  const auto it = std::lower_bound(spans_.begin(), spans_.end(), open, opens_before);
  if (it == spans_.end() || it->open != open) return nullptr;
  return &*it;
}

// Containers close inner first, so a span recorded earlier whose opening
// bracket comes later lies inside this one: only those move.
void ContainerIndex::add(const ContainerSpan& s) {
  const auto at = std::lower_bound(spans_.begin(), spans_.end(), s.open, opens_before);
  spans_.insert(at, s);
}

Result<RawMembers> read_raw_members(std::string_view text, const ContainerIndex* index) {
  TextSource src(text);
  src.use_index(index);
  return raw_members_of(src);
}

Result<RawMembers> check_raw_members(std::string_view text, ContainerIndex& index) {
  TextSource src(text);
  src.record_containers(&index);
  return raw_members_of(src);
}

Result<std::vector<std::string_view>> read_raw_elements(std::string_view text,
                                                        const ContainerIndex* index) {
  TextSource src(text);
  src.use_index(index);
  if (auto o = src.open_seq(kExpectSequence); !o) return fail(std::move(o.error()));
  std::vector<std::string_view> out;
  if (index != nullptr) {
    if (const ContainerSpan* s = index->find(src.text().data() + src.offset() - 1))
      out.reserve(s->count);
  }
  for (;;) {
    auto more = src.next_element();
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    auto v = src.raw_value();
    if (!v) return fail(std::move(v.error()));
    out.push_back(*v);
  }
  if (auto c = src.close(Form::Array); !c) return fail(std::move(c.error()));
  if (auto e = src.end(); !e) return fail(std::move(e.error()));
  return out;
}

const std::string_view* raw_member(const RawMembers& members, std::string_view key) {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::size_t element_count(std::string_view text, const ContainerIndex* index) {
  if (index != nullptr && !text.empty() && text.front() == '[') {
    if (const ContainerSpan* s = index->find(text)) return s->count;
  }
  TextSource src(text);
  src.use_index(index);
  if (!src.open_seq(kExpectSequence)) return 0;
  std::size_t n = 0;
  for (;;) {
    auto more = src.next_element();
    if (!more || !*more) break;
    if (!src.skip_value()) break;
    ++n;
  }
  return n;
}

}  // namespace telemetry::json
