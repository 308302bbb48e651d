/*
 * Hashes bytes with OpenSSL's EVP interface, either in one call or piece by piece through a
 * stream. The stream owns one EVP context behind an untyped pointer: construction readies it,
 * updates feed it, and finishing yields the digest and readies it for the next message. Moving
 * hands the context over and leaves null behind.
 */
#include "telemetry/util/sha256.h"

#include <openssl/evp.h>

namespace telemetry {

Sha256Digest sha256(const void* data, std::size_t size) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

namespace {
EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) { reset(); }

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(as_ctx(ctx_)); }

Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept : ctx_(other.ctx_) {
  other.ctx_ = nullptr;
}

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(as_ctx(ctx_));
    ctx_ = other.ctx_;
    other.ctx_ = nullptr;
  }
  return *this;
}

void Sha256Stream::reset() {
  // A moved-from stream has no context; reset() gives it a new one, so call it before using such a
  // stream again.
  if (ctx_ == nullptr) ctx_ = EVP_MD_CTX_new();
  EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr);
}

void Sha256Stream::update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(as_ctx(ctx_), data, size);
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(as_ctx(ctx_), digest.data(), &length);
  // A finalised context takes no more data until it is initialised again.
  reset();
  return digest;
}

}  // namespace telemetry
