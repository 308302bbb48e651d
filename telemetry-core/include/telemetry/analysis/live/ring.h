// A fixed-capacity ring, oldest first: pushing onto a full ring drops the
// oldest entry. Its room is taken once, when the ring is made.
#pragma once

#include <cstddef>
#include <vector>

namespace telemetry {

template <class T>
class Ring {
 public:
  Ring() = default;
  explicit Ring(std::size_t capacity) : buf_(capacity) {}

  std::size_t size() const { return count_; }
  std::size_t capacity() const { return buf_.size(); }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == buf_.size(); }

  // i = 0 is the oldest entry.
  T& operator[](std::size_t i) { return buf_[(head_ + i) % buf_.size()]; }
  const T& operator[](std::size_t i) const { return buf_[(head_ + i) % buf_.size()]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[count_ - 1]; }
  const T& back() const { return (*this)[count_ - 1]; }

  void push(T value) {
    if (buf_.empty()) return;
    if (count_ == buf_.size()) {
      buf_[head_] = std::move(value);
      head_ = (head_ + 1) % buf_.size();
      return;
    }
    buf_[(head_ + count_) % buf_.size()] = std::move(value);
    ++count_;
  }
  void pop_front() {
    if (count_ == 0) return;
    head_ = (head_ + 1) % buf_.size();
    --count_;
  }
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  std::vector<T> buf_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace telemetry
