#include "util/large_pages.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace telemetry {

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
#if !defined(MADV_COLLAPSE)
#define MADV_COLLAPSE 25
#endif
// Large pages for [first, last) (aligned to large pages) now. The advice
// alone gives none where a 4 KiB page is already present in a large page's
// range, as the allocator's headers between buffers reserved one after
// another are; collapsing gives none where nothing is present yet. So each
// large page's first 4 KiB is asked for (a large page at once where the
// range was empty, the advice being in place), then the rest is collapsed.
// A system that cannot collapse keeps the advice.
void collapse_into_large_pages(std::uintptr_t first, std::uintptr_t last) {
  constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
  for (std::uintptr_t p = first; p < last; p += kLargePage)
    madvise(reinterpret_cast<void*>(p), 4096, MADV_POPULATE_WRITE);
#endif
  madvise(reinterpret_cast<void*>(first), last - first, MADV_COLLAPSE);
}
#endif

}  // namespace

void advise_large_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
  if (data == nullptr || bytes < 2 * kLargePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

bool advise_large_pages_together(std::vector<FreshBuffer> buffers) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kLargePage = 2 * 1024 * 1024;
  constexpr std::uintptr_t kPage = 4096;
  std::erase_if(buffers, [](const FreshBuffer& b) { return b.data == nullptr || b.bytes == 0; });
  std::sort(buffers.begin(), buffers.end(),
            [](const FreshBuffer& a, const FreshBuffer& b) { return a.data < b.data; });
  for (std::size_t i = 1; i < buffers.size(); ++i)
    if (static_cast<std::uint8_t*>(buffers[i - 1].data) + buffers[i - 1].bytes >
        static_cast<std::uint8_t*>(buffers[i].data))
      return false;  // overlapping buffers are no fresh buffers of their own
  // Runs of buffers side by side: up to a page between two buffers is the
  // allocator's header and rounding.
  bool advised = false;
  for (std::size_t i = 0; i < buffers.size();) {
    const auto begin = reinterpret_cast<std::uintptr_t>(buffers[i].data);
    std::uintptr_t end = begin + buffers[i].bytes;
    std::size_t j = i + 1;
    for (; j < buffers.size(); ++j) {
      const auto next = reinterpret_cast<std::uintptr_t>(buffers[j].data);
      if (next - end > kPage) break;
      end = next + buffers[j].bytes;
    }
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = end & ~(kLargePage - 1);
    if (last > first) {
      collapse_into_large_pages(first, last);
      advised = true;
    }
    const std::uintptr_t page_begin = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t page_end = end & ~(kPage - 1);
    if (page_end > page_begin)
      madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
    i = j;
  }
  return advised;
#else
  (void)buffers;
  return false;
#endif
}

void prefault(void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  const auto b = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
  const auto e = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kPage - 1);
  if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)bytes;
#endif
}

}  // namespace telemetry
