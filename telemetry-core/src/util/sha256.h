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

}  // namespace telemetry
