#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

using Digest = std::array<unsigned char, 32>;

// An incremental SHA-256 digest (the processor's hash instructions where present).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything given so far; the object starts over afterwards.
    Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// 64 lower-case hexadecimal characters, high nibble first.
std::string to_hex(const Digest& digest);

// The digest text of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace tarnwick
