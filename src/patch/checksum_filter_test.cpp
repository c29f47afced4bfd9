#include "patch/checksum_filter.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "patch/patch_test_support.hpp"

namespace tarnwick {
namespace {

// Every offset where the filter passes the checksum, rolling from the start.
std::vector<std::size_t> passes(const ChecksumFilter& filter, const std::string& data,
                                std::uint32_t block) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t end = data.size() - block;
    std::vector<std::size_t> at_pass;
    std::size_t at = 0;
    RollingChecksum sum{std::string_view{data}.substr(0, block)};
    while (filter.roll_to_pass(bytes, at, end, sum)) {
        at_pass.push_back(at);
        // The sum handed back is the block's there.
        EXPECT_EQ(sum.value(), weak_checksum(std::string_view{data}.substr(at, block))) << at;
    }
    EXPECT_EQ(at, end);
    EXPECT_EQ(sum.value(), weak_checksum(std::string_view{data}.substr(end, block)));
    return at_pass;
}

TEST(ChecksumFilter, StopsAtEveryListedChecksumWithOrWithoutVectors) {
    // Block lengths whose 16-bit sums wrap in every way (65536 wraps to 0).
    for (const std::uint32_t block : {5u, 64u, 1000u, 65536u}) {
        SCOPED_TRACE(block);
        const std::string data = random_bytes(3 * block + 5000, block);
        // Offsets to list, among them the first and last of a run of eight and the end.
        std::vector<std::size_t> listed_at = {
            1, 2, 7, 8, 9, 16, 17, 1000, 1001, 3999, data.size() - block};
        std::vector<std::uint32_t> listed;
        for (const std::size_t at : listed_at) {
            listed.push_back(weak_checksum(std::string_view{data}.substr(at, block)));
        }
        for (std::uint32_t i = 0; i < 5000; ++i) listed.push_back(i * 0x9E3779B9u);
        ChecksumFilter filter{listed};
        filter.allow_vectors(false);
        const auto plain = passes(filter, data, block);
        for (const std::size_t at : listed_at) {
            EXPECT_TRUE(std::find(plain.begin(), plain.end(), at) != plain.end()) << at;
        }
        if (ChecksumFilter::vectors_available()) {
            filter.allow_vectors(true);
            EXPECT_EQ(passes(filter, data, block), plain);
        } else {
            std::cout << "no AVX2 on this processor: the plain loop alone was run\n";
        }
    }
}

}  // namespace
}  // namespace tarnwick
