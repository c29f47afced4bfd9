/*
 * Hashes bytes in one pass and spells the digest as hex text.
 */
#include "support/sha256.hpp"

namespace tarnwick {

std::string to_hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(digest.size() * 2, '\0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Byte 0xa7 at i = 1 puts 'a' in text[2] and '7' in text[3].
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes);
    return to_hex(sha.finish());
}

}  // namespace tarnwick
