// Large pages for large fresh buffers. A reader that fills hundreds of
// megabytes of fixes and samples pays one page fault every 4 KiB of fresh
// memory; backed by 2 MiB pages the same buffer faults 512 times less.
#pragma once

#include <cstddef>
#include <vector>

namespace telemetry {

// Asks the system to back [data, data + bytes) with large pages where it can,
// before the memory is first written. Only whole large pages inside the range
// are advised; a refusal, or a system without them, changes nothing.
void advise_large_pages(void* data, std::size_t bytes);

// v.reserve(n), then the vector's storage advised as above.
template <class T>
void reserve_in_large_pages(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  advise_large_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace telemetry
