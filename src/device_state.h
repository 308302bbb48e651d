// The companion's one piece of mutable state: the recording device and the
// recordings of the last successful list, behind a one-holder lock.
//
// Handlers only ever try the lock; they never wait for it. The guard they get
// is movable and may be released on any thread, so it travels with the device
// job onto the blocking pool and is released when that job ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "recording_device.h"

namespace dravik {

struct DeviceState {
  std::unique_ptr<RecordingDevice> device;
  // Name to size in bytes of every recording of the last successful list.
  std::map<std::string, std::uint64_t, std::less<>> known_recordings;
};

class DeviceMutex;

// Exclusive access to the device state; releases the lock when destroyed.
class DeviceGuard {
 public:
  DeviceGuard(DeviceGuard&& other) noexcept : owner_(std::move(other.owner_)) {}
  DeviceGuard& operator=(DeviceGuard&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::move(other.owner_);
    }
    return *this;
  }
  DeviceGuard(const DeviceGuard&) = delete;
  DeviceGuard& operator=(const DeviceGuard&) = delete;
  ~DeviceGuard() { release(); }

  DeviceState& state() const;
  DeviceState* operator->() const { return &state(); }

 private:
  friend class DeviceMutex;
  explicit DeviceGuard(std::shared_ptr<DeviceMutex> owner) : owner_(std::move(owner)) {}
  void release() noexcept;

  std::shared_ptr<DeviceMutex> owner_;
};

class DeviceMutex {
 public:
  explicit DeviceMutex(DeviceState state) : state_(std::move(state)) {}
  DeviceMutex(const DeviceMutex&) = delete;
  DeviceMutex& operator=(const DeviceMutex&) = delete;

  // The guard when nobody holds the lock, otherwise nothing; never waits.
  static std::optional<DeviceGuard> try_lock(const std::shared_ptr<DeviceMutex>& mutex) {
    bool expected = false;
    if (!mutex->held_.compare_exchange_strong(expected, true, std::memory_order_acquire))
      return std::nullopt;
    return DeviceGuard(mutex);
  }

 private:
  friend class DeviceGuard;
  std::atomic<bool> held_{false};
  DeviceState state_;
};

inline DeviceState& DeviceGuard::state() const { return owner_->state_; }

inline void DeviceGuard::release() noexcept {
  if (owner_) {
    owner_->held_.store(false, std::memory_order_release);
    owner_.reset();
  }
}

}  // namespace dravik
