// An owned byte buffer that grows without zero-filling and, for large sizes,
// without copying: past 1 MiB it lives in its own mapping, which grows by
// remapping the pages and asks for huge pages, so that an inflated recording
// of hundreds of megabytes costs few page faults and no copies. It would
// otherwise spend more time in page faults, memset and memmove than in zlib.
//
// A writer that fills the mapping in order can also ask for its huge pages a
// few megabytes ahead of the write (populate): on a virtual machine the first
// write to a page that was faulted in one by one costs far more than writing
// to pages asked for in runs, and the run ahead is at most 4 MiB beyond what
// is written, so the memory held barely grows.
#pragma once

#include <cstdint>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace telemetry::xrk {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)),
        populated_(std::exchange(o.populated_, 0)),
        mapped_(std::exchange(o.mapped_, false)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
      populated_ = std::exchange(o.populated_, 0);
      mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
  }
  ~ByteBuffer() { release(); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const { return span(); }

  // Makes room for at least n bytes; the content up to size() is kept.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    if (n < kMapThreshold) {
      void* p = std::realloc(data_, n);
      if (p == nullptr) throw std::bad_alloc();
      data_ = static_cast<std::uint8_t*>(p);
      capacity_ = n;
      return;
    }
    const std::size_t mapped_size = (n + kMapGranule - 1) / kMapGranule * kMapGranule;
    void* p;
    if (mapped_) {
      p = ::mremap(data_, capacity_, mapped_size, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
      p = ::mmap(nullptr, mapped_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(p, data_, size_);
      std::free(data_);
      mapped_ = true;
    }
    ::madvise(p, mapped_size, MADV_HUGEPAGE);  // advice only: failure changes nothing
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = mapped_size;
  }
  // Asks for the pages of the mapping up to `through` (rounded up to the next
  // 4 MiB, within the capacity) when they were not asked for yet. Advice only:
  // contents never change, and a buffer that is not mapped is left alone.
  void populate(std::size_t through) {
#ifdef MADV_POPULATE_WRITE
    if (!mapped_ || through <= populated_) return;
    const std::size_t end =
        std::min(capacity_, (through + kPopulateRun - 1) / kPopulateRun * kPopulateRun);
    if (end <= populated_) return;
    ::madvise(data_ + populated_, end - populated_, MADV_POPULATE_WRITE);
    populated_ = end;
#else
    (void)through;
#endif
  }
  // Sets the size; new bytes are left uninitialised.
  void resize_uninitialized(std::size_t n) {
    reserve(n);
    size_ = n;
  }

 private:
  static constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
  static constexpr std::size_t kMapGranule = std::size_t{2} << 20;  // one huge page
  static constexpr std::size_t kPopulateRun = std::size_t{4} << 20;

  void release() {
    if (mapped_) {
      ::munmap(data_, capacity_);
    } else {
      std::free(data_);
    }
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t populated_ = 0;  // pages asked for below this offset (mapped only)
  bool mapped_ = false;
};

}  // namespace telemetry::xrk
