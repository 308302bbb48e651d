// SHA-256 of bytes (OpenSSL), the one digest the library uses for receipts,
// fingerprints and capture digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace telemetry {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(const void* data, std::size_t size);
inline Sha256Digest sha256(std::string_view text) { return sha256(text.data(), text.size()); }

// A running digest over bytes that arrive in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  Sha256Stream(Sha256Stream&& other) noexcept;
  Sha256Stream& operator=(Sha256Stream&& other) noexcept;

  void update(const void* data, std::size_t size);
  // The digest of everything fed since the last reset; the stream starts over.
  Sha256Digest finish();
  void reset();

 private:
  void* ctx_ = nullptr;
};

}  // namespace telemetry
