#include "patch/rolling_checksum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "patch/block_index_writer.hpp"
#include "patch/patch_test_support.hpp"

namespace tarnwick {
namespace {

// The checksum as defined, term by term: the sum of the bytes and the sum weighted by each
// byte's distance from the block's end, each cut to 16 bits.
std::uint32_t direct(std::string_view block) {
    std::uint64_t a = 0, b = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const auto x = static_cast<unsigned char>(block[i]);
        a += x;
        b += (block.size() - i) * x;
    }
    return static_cast<std::uint32_t>((a % 65536) | ((b % 65536) << 16));
}

TEST(RollingChecksum, EqualsTheDirectComputationAtEveryOffset) {
    // Bytes of 0xff as well as random ones: the sums must wrap exactly as the direct ones.
    std::string data = random_bytes(20000, 7) + std::string(3000, '\xff');
    for (const std::size_t length : {1u, 3u, 64u, 1000u, 4096u}) {
        RollingChecksum sum{std::string_view{data}.substr(0, length)};
        for (std::size_t at = 0;; ++at) {
            ASSERT_EQ(sum.value(), direct(std::string_view{data}.substr(at, length)))
                << "length " << length << " offset " << at;
            if (at + length >= data.size()) break;
            sum.roll(static_cast<unsigned char>(data[at]),
                     static_cast<unsigned char>(data[at + length]));
        }
    }
}

TEST(BlockSums, EqualTheDirectSumsAtEveryLengthAndAlignment) {
    // The vector pass takes 16 bytes at a time, settles its columns every 2 KiB and leaves a
    // scalar tail: every length around those steps, at every alignment, and runs of 0xff
    // that fill the columns to their limit and wrap both sums past 2^32.
    const std::string random = random_bytes(70000, 13);
    const std::string ones((std::size_t{17} << 20) + 32, '\xff');
    struct Case {
        const std::string& data;
        std::vector<std::size_t> lengths;
        std::size_t alignments;  // offsets 0 to this - 1 in `data`
    };
    std::vector<std::size_t> short_lengths;
    for (std::size_t n = 0; n <= 70; ++n) short_lengths.push_back(n);
    const Case cases[] = {
        {random, short_lengths, 16},
        {random, {255, 256, 257, 4095, 4096, 4097, 65536, 65537 + 15}, 16},
        {ones, {100, 70000}, 16},
        // 17 MiB of 0xff: the plain sum wraps too.
        {ones, {ones.size() - 31}, 2},
    };
    for (const auto& c : cases) {
        for (const std::size_t length : c.lengths) {
            for (std::size_t offset = 0; offset < c.alignments; ++offset) {
                const std::string_view piece = std::string_view{c.data}.substr(offset, length);
                std::uint64_t sum = 0, weighted = 0;
                for (std::size_t i = 0; i < piece.size(); ++i) {
                    sum += static_cast<unsigned char>(piece[i]);
                    weighted += i * static_cast<unsigned char>(piece[i]);
                }
                const BlockSums sums = block_sums(piece);
                ASSERT_EQ(sums.sum, static_cast<std::uint32_t>(sum))
                    << "length " << length << " offset " << offset;
                ASSERT_EQ(sums.weighted, static_cast<std::uint32_t>(weighted))
                    << "length " << length << " offset " << offset;
                ASSERT_EQ(weak_checksum(piece), direct(piece))
                    << "length " << length << " offset " << offset;
            }
        }
    }
}

TEST(RollingChecksum, TheIndexWriterGivesTheSameChecksumsWhateverThePieces) {
    // The publisher sums blocks from the pieces a read returns, never a block at once.
    const std::string data = random_bytes(10000, 11);
    for (const std::size_t piece : {1u, 777u, 10000u}) {
        BlockIndexWriter writer{4096};
        for (std::size_t at = 0; at < data.size(); at += piece) {
            writer.update(std::string_view{data}.substr(at, piece));
        }
        const BlockIndex index = writer.finish();
        ASSERT_EQ(index.file_size, data.size());
        ASSERT_EQ(index.blocks.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto block =
                std::string_view{data}.substr(index.offset_of(i), index.length_of(i));
            EXPECT_EQ(index.blocks[i].weak, direct(block)) << "piece " << piece << " block " << i;
        }
    }
}

}  // namespace
}  // namespace tarnwick
