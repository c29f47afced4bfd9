/*
 * Tests the block index from both ends: a made-up index is written and read back, then damaged in
 * different ways to see which check refuses it. The block-size and range tests need no real file,
 * just sizes and flags. Many expected numbers follow from one sample, 10000 bytes in blocks of
 * 4096, which gives three entries and an index of 84 bytes.
 */
#include "patch/block_index.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarnwick {
namespace {

// The count comes from block_count, so the header is consistent. Entries differ from block to
// block, so that entries read back in the wrong order would not compare equal.
BlockIndex sample(std::uint32_t block_size, std::uint64_t file_size) {
    BlockIndex index;
    index.block_size = block_size;
    index.file_size = file_size;
    index.blocks.resize(block_count(file_size, block_size));
    for (std::size_t i = 0; i < index.blocks.size(); ++i) {
        index.blocks[i].weak = static_cast<std::uint32_t>(0x01020304u * (i + 1));
        index.blocks[i].strong.fill(static_cast<unsigned char>(i));
    }
    return index;
}

// The type is named at each call because it sets how many bytes are overwritten: eight for the
// file size at offset 12, four for the other fields changed here.
template <class T>
void poke(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);  // little-endian machines only
}

TEST(BlockIndex, ReadsWhatItWrites) {
    const BlockIndex index = sample(4096, 10000);
    const std::string bytes = block_index_bytes(index);
    ASSERT_EQ(bytes.size(), 24u + 3 * 20);
    EXPECT_EQ(bytes.substr(0, 4), "TWBI");
    // The whole index is passed, yet only its first 24 bytes count.
    EXPECT_EQ(block_index_length(bytes), bytes.size());
    EXPECT_EQ(block_index_length(bytes, 10000), bytes.size());
    EXPECT_FALSE(block_index_length(bytes, 10001));
    const auto read = read_block_index(bytes, 10000);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, index);
    // The last block holds what two full ones leave: 1808 bytes.
    EXPECT_EQ(read->length_of(2), 10000u - 8192);
    // An empty file has no blocks, and its index only a header.
    EXPECT_TRUE(read_block_index(block_index_bytes(sample(4096, 0)), 0));
}

// Each case pairs an input with a piece of the expected message, so that a refusal by another
// check than the intended one fails the test.
TEST(BlockIndex, RefusesWhatDoesNotFitTogether) {
    const std::string good = block_index_bytes(sample(4096, 10000));
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t listed;
        const char* reason;
    };
    std::vector<Case> cases;
    auto changed = [&](auto edit) {
        std::string bytes = good;
        edit(bytes);
        return bytes;
    };
    cases.push_back({"empty", "", 10000, "shorter than its header"});
    cases.push_back({"header cut", good.substr(0, 23), 10000, "shorter than its header"});
    cases.push_back({"magic", changed([](auto& b) { b[0] = 'X'; }), 10000, "\"TWBI\""});
    // Version 1 held SHA-256 prefixes where fingerprints now stand: it must not be matched.
    cases.push_back({"version 1", changed([](auto& b) { poke<std::uint32_t>(b, 4, 1); }), 10000,
                     "index version 1"});
    cases.push_back({"version 3", changed([](auto& b) { poke<std::uint32_t>(b, 4, 3); }), 10000,
                     "index version 3"});
    cases.push_back({"block size 0", changed([](auto& b) { poke<std::uint32_t>(b, 8, 0); }), 10000,
                     "block size 0"});
    cases.push_back({"block size too large",
                     changed([](auto& b) { poke<std::uint32_t>(b, 8, (16u << 20) + 1); }), 10000,
                     "block size 16777217"});
    cases.push_back({"count", changed([](auto& b) { poke<std::uint32_t>(b, 20, 4); }), 10000,
                     "lists 4 blocks where its file size needs 3"});
    // 9000 bytes still need three blocks, so the count check passes and the comparison with the
    // listed size is what refuses this.
    cases.push_back({"file size", changed([](auto& b) { poke<std::uint64_t>(b, 12, 9000); }), 10000,
                     "of 9000 bytes, the manifest lists 10000"});
    cases.push_back({"listed size", good, 10001, "the manifest lists 10001"});
    // One byte short of 24 + 3 * 20.
    cases.push_back({"entries cut", good.substr(0, good.size() - 1), 10000, "need 84"});
    cases.push_back({"trailing", good + "x", 10000, "85 bytes long"});
    // A huge file in tiny blocks would need an index of gigabytes.
    cases.push_back({"too many blocks", changed([](auto& b) {
                         // File size, count and listed size are all 1048577, which agree for
                         // blocks of one byte, so the cap on blocks is the check reached.
                         poke<std::uint32_t>(b, 8, 1);
                         poke<std::uint64_t>(b, 12, (1u << 20) + 1);
                         poke<std::uint32_t>(b, 20, (1u << 20) + 1);
                     }),
                     (1u << 20) + 1, "more than 1048576"});
    for (const auto& c : cases) {
        const auto read = read_block_index(c.bytes, c.listed);
        ASSERT_FALSE(read) << c.what;
        EXPECT_NE(read.error().find(c.reason), std::string::npos) << c.what << ": " << read.error();
        if (c.bytes.size() >= 24) {
            // The length a download may take follows the header alone.
            const auto length = block_index_length(c.bytes);
            // Some cases have a header that is fine by itself, such as the one with a trailing
            // byte; their length must stay within 2^20 entries.
            if (length) {
                EXPECT_LE(*length, 24u + std::uint64_t{20} * (1u << 20)) << c.what;
            }
        }
    }
}

TEST(BlockIndex, BlockSizeGrowsOnlyForHugeFiles) {
    // 20 GiB makes 327680 blocks, well under the limit of 1048576; 100 GiB needs one doubling.
    EXPECT_EQ(block_size_for(std::uint64_t{20} << 30, 64 << 10), 64u << 10);
    EXPECT_EQ(block_size_for(std::uint64_t{100} << 30, 64 << 10), 128u << 10);
    EXPECT_EQ(block_size_for(std::uint64_t{1} << 20, 4096), 4096u);
    // 2^60 bytes leave 2^36 blocks even at 16 MiB.
    EXPECT_FALSE(block_size_for(std::uint64_t{1} << 60, 64 << 10));
}

TEST(BlockIndex, ThePublishersBlockSizeIsAsFineAsTheFileAllows) {
    constexpr std::uint64_t mib = 1 << 20;
    // file size -> block size: 8 KiB up to 2 GiB, coarser up to 64 KiB, then larger only
    // where a file has more than `most_blocks` of those
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {1, 8 << 10},
        {100 * mib, 8 << 10},
        {2048 * mib, 8 << 10},
        {2048 * mib + 1, 16 << 10},
        {4096 * mib, 16 << 10},
        {8192 * mib, 32 << 10},
        {20480 * mib, 64 << 10},
        {100 * 1024 * mib, 128 << 10},
    };
    for (const auto& [size, block] : cases) {
        EXPECT_EQ(chosen_block_size(size), block) << size;
        // The index stays at most a quarter percent of its file.
        if (size >= mib) {
            // An entry of 20 bytes per 8192 is about 0.244 percent. Files under 1 MiB are left
            // out, since a single byte already needs a whole entry.
            EXPECT_LE(block_count(size, block) * block_entry_size, size / 400) << size;
        }
    }
    EXPECT_FALSE(chosen_block_size(std::uint64_t{1} << 60));
}

TEST(MissingRanges, MergesNeighboursUpToTheLongestRange) {
    const BlockIndex index = sample(100, 950);  // 10 blocks, the last of 50 bytes
    struct Case {
        std::vector<bool> found;
        std::uint64_t longest;
        std::vector<ByteRange> ranges;
    };
    // In the last case the found blocks 1 and 4 to 8 break the run, and block 9 ends at 949, where
    // the file does.
    const std::vector<Case> cases = {
        {std::vector<bool>(10, true), 1000, {}},
        {std::vector<bool>(10, false), 1000, {{0, 949}}},
        {std::vector<bool>(10, false), 300, {{0, 299}, {300, 599}, {600, 899}, {900, 949}}},
        // A longest range below a block still fetches whole blocks.
        {{true, false, false, true, true, true, true, true, true, true},
         10,
         {{100, 199}, {200, 299}}},
        {{false, true, false, false, true, true, true, true, true, false},
         1000,
         {{0, 99}, {200, 399}, {900, 949}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(missing_ranges(index, c.found, c.longest), c.ranges);
    }
}

}  // namespace
}  // namespace tarnwick
