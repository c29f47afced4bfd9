#include "patch/block_fingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "patch/patch_test_support.hpp"

namespace tarnwick {
namespace {

std::string hex(const Fingerprint& value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : value) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

TEST(BlockFingerprint, PiecesOfAnySizeGiveTheOneShotValue) {
    // The publisher feeds a block as reads return it; the updater takes it whole. Lengths
    // around the 32-byte round, cut at every point into two pieces and, further on, three.
    const std::string data = random_bytes(300, 21);
    BlockFingerprint fingerprint;  // reused: finish starts afresh
    for (const std::size_t length : {0u, 1u, 31u, 32u, 33u, 64u, 95u, 300u}) {
        const std::string_view bytes = std::string_view{data}.substr(0, length);
        const Fingerprint whole = block_fingerprint(bytes);
        for (std::size_t first = 0; first <= length; ++first) {
            const std::size_t second = first + (length - first) / 3;
            fingerprint.update(bytes.substr(0, first));
            fingerprint.update(bytes.substr(first, second - first));
            fingerprint.update(bytes.substr(second));
            ASSERT_EQ(fingerprint.finish(), whole)
                << "length " << length << " cut at " << first << " and " << second;
        }
        for (const char c : bytes) fingerprint.update(std::string_view{&c, 1});
        ASSERT_EQ(fingerprint.finish(), whole) << "length " << length << " byte by byte";
    }
}

TEST(BlockFingerprint, EveryBitAndTheOrderOfPiecesCount) {
    // Random data, zeros (which leave the lanes' mixing alone to tell positions apart), and
    // lengths that end inside a round, where zero padding must not hide a change.
    for (const std::string& data : {random_bytes(200, 22), std::string(130, '\0')}) {
        std::set<Fingerprint> seen{block_fingerprint(data)};
        std::size_t variants = 1;
        for (std::size_t bit = 0; bit < data.size() * 8; ++bit) {
            std::string changed = data;
            changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
            seen.insert(block_fingerprint(changed));
            ++variants;
        }
        // Zero bytes appended up to the next round and beyond: only the length tells.
        for (std::size_t extra = 1; extra <= 40; ++extra) {
            seen.insert(block_fingerprint(data + std::string(extra, '\0')));
            ++variants;
        }
        EXPECT_EQ(seen.size(), variants) << "data of " << data.size() << " bytes";
    }
    // Pieces of 16 bytes swapped: within a round, between the lanes, between rounds.
    const std::string data = random_bytes(160, 23);
    std::set<Fingerprint> seen{block_fingerprint(data)};
    std::size_t variants = 1;
    for (std::size_t i = 0; i < 10; ++i) {
        for (std::size_t j = i + 1; j < 10; ++j) {
            std::string swapped = data;
            std::copy_n(data.begin() + 16 * i, 16, swapped.begin() + 16 * j);
            std::copy_n(data.begin() + 16 * j, 16, swapped.begin() + 16 * i);
            seen.insert(block_fingerprint(swapped));
            ++variants;
        }
    }
    EXPECT_EQ(seen.size(), variants);
}

TEST(BlockFingerprint, KnownValues) {
    // Published indexes hold these values: a change here needs a new index version.
    std::string counting(1000, '\0');
    for (std::size_t i = 0; i < counting.size(); ++i) {
        counting[i] = static_cast<char>(i * 7);
    }
    const struct {
        std::string input;
        const char* fingerprint;
    } cases[] = {
        {"", "5a53b3304eea29a22ed8419ef1f25e2b"},
        {"a", "cec97539d4aebb0ec344177f87b3d1c2"},
        {"Tarnwick block 0", "6f1a5de549040b8a76df15fb45a33cf4"},
        {std::string(32, '\xff'), "e8902670b2c4494ce5a0bf277e60f95f"},
        {std::string(65536, '\0'), "cfe3ba1fad39d5a7f7bca570202a8112"},
        {counting, "c182f32ea427730986585d5f7ce33842"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(block_fingerprint(c.input)), c.fingerprint) << c.input.size() << " bytes";
    }
}

}  // namespace
}  // namespace tarnwick
