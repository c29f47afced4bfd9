/*
 * Checks hex digests against fixed values, and a Sha256 object fed in parts against the one-call
 * sha256_hex.
 */
#include "support/sha256.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, IncrementalEqualsWholeAndRestarts) {
    std::string data(100000, 'x');
    Sha256 sha;
    // The cut at 333 falls 13 bytes into a 64-byte SHA-256 block (5 * 64 = 320), so a partial
    // block must carry over.
    sha.update(std::string_view{data}.substr(0, 333));
    sha.update(std::string_view{data}.substr(333));
    EXPECT_EQ(to_hex(sha.finish()), sha256_hex(data));
    EXPECT_EQ(to_hex(sha.finish()), sha256_hex(""));
}

}  // namespace
}  // namespace tarnwick
