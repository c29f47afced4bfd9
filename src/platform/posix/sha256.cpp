/*
 * Computes SHA-256 digests incrementally through libcrypto, whose context stays hidden behind
 * Impl. A context is started on construction and again after each finish, so one object can hash
 * several messages in turn.
 */
#include "support/sha256.hpp"

#include <openssl/evp.h>

#include <new>

namespace tarnwick {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {

const EVP_MD* sha256_md() {
    // Fetched once: the implicit per-call lookup of EVP_sha256 costs more than a small file.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

void start(EVP_MD_CTX* ctx) {
    // A context that could not be allocated and a digest that could not be started both surface as
    // bad_alloc.
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) throw std::bad_alloc{};
}

}  // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { start(impl_->ctx); }
// Defaulted here because deleting Impl needs its complete type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length);
    // A finalised context takes no more data until it is initialised again.
    start(impl_->ctx);
    return digest;
}

}  // namespace tarnwick
