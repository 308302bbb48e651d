#include "channels/unique_names.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "util/text.h"

namespace telemetry {

namespace {

// The first free suffix from `n` on; `n` is left at the number returned.
std::string free_suffix_from(std::string_view base, std::uint32_t& n,
                             const UsedChannelNames& used) {
  for (;;) {
    std::string candidate = cat(base, " (", n, ")");
    if (is_unlisted_name(used, candidate)) return candidate;
    if (n == std::numeric_limits<std::uint32_t>::max()) {
      std::fputs("an unused suffix exists\n", stderr);
      std::abort();
    }
    ++n;
  }
}

}  // namespace

bool is_unlisted_name(const UsedChannelNames& used, std::string_view name) {
  return !used.contains(ascii_lower(name));
}

std::string next_free_suffix(std::string_view base, std::uint32_t first,
                             const UsedChannelNames& used) {
  return free_suffix_from(base, first, used);
}

std::vector<std::string> make_unique_channel_names(std::span<const std::string> names) {
  UsedChannelNames used;
  // Per lowercased base, the number the last suffix search ended at. The used
  // set only grows, so every number below it stays taken and the next search
  // for the same base may start there: the answer is the same as searching
  // from 2, without the quadratic walk over many equal names.
  std::unordered_map<std::string, std::uint32_t> next_number;
  std::vector<std::string> out;
  out.reserve(names.size());
  used.reserve(names.size());
  for (const auto& name : names) {
    std::string lowered = ascii_lower(name);
    if (!used.contains(lowered)) {
      used.insert(std::move(lowered));
      out.push_back(name);
      continue;
    }
    auto it = next_number.try_emplace(std::move(lowered), 2).first;
    std::string chosen = free_suffix_from(name, it->second, used);
    used.insert(ascii_lower(chosen));
    out.push_back(std::move(chosen));
  }
  return out;
}

}  // namespace telemetry
