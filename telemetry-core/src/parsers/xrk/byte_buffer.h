// An owned byte buffer that grows without zero-filling and, for large sizes,
// without copying: past 1 MiB it lives in its own mapping, which grows by
// remapping the pages and asks for huge pages, so that an inflated recording
// of hundreds of megabytes costs few page faults and no copies. It would
// otherwise spend more time in page faults, memset and memmove than in zlib.
#pragma once

#include <cstdint>
#include <sys/mman.h>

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
        mapped_(std::exchange(o.mapped_, false)) {}
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
      mapped_ = std::exchange(o.mapped_, false);
    }
    return *this;
  }
  ~ByteBuffer() { release(); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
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
  // Sets the size; new bytes are left uninitialised.
  void resize_uninitialized(std::size_t n) {
    reserve(n);
    size_ = n;
  }

 private:
  static constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
  static constexpr std::size_t kMapGranule = std::size_t{2} << 20;  // one huge page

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
  bool mapped_ = false;
};

}  // namespace telemetry::xrk
