#include "patch/block_matcher.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "patch/block_index_writer.hpp"
#include "patch/patch_test_support.hpp"

namespace tarnwick {
namespace {

struct Scan {
    std::vector<bool> found;
    std::size_t missing = 0;
};

// Scans `old_file` in pieces against the index of `new_file`; every block handed over must
// be the new file's block of that number, once.
Scan scan(const std::string& old_file, const std::string& new_file, std::uint32_t block_size,
          std::size_t piece) {
    BlockIndexWriter writer{block_size};
    writer.update(new_file);
    const BlockIndex index = writer.finish();
    std::vector<int> told(index.blocks.size(), 0);
    BlockMatcher matcher{index, [&](std::uint32_t block, std::string_view bytes) {
                             EXPECT_EQ(bytes, std::string_view{new_file}.substr(
                                                  index.offset_of(block), index.length_of(block)))
                                 << "block " << block;
                             ++told[block];
                             return std::expected<void, std::string>{};
                         }};
    for (std::size_t at = 0; at < old_file.size(); at += piece) {
        EXPECT_TRUE(matcher.feed(std::string_view{old_file}.substr(at, piece)));
    }
    EXPECT_TRUE(matcher.finish());
    Scan result{matcher.found(), 0};
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i], result.found[i] ? 1 : 0) << "block " << i;
        if (!result.found[i]) ++result.missing;
    }
    return result;
}

TEST(BlockMatcher, FindsTheBlocksItHoldsWhereverTheyMoved) {
    constexpr std::uint32_t block = 1024;
    const std::string base = random_bytes(64 * block + 300, 1);  // 65 blocks, the last short
    const std::string other = random_bytes(base.size(), 2);
    auto with = [&](std::size_t at, std::size_t remove, std::string_view insert) {
        std::string changed = base;
        changed.replace(at, remove, insert);
        return changed;
    };
    struct Case {
        const char* what;
        std::string old_file;
        std::string new_file;
        std::size_t most_missing;
        std::size_t least_missing;
    };
    const std::vector<Case> cases = {
        {"the same file", base, base, 0, 0},
        // Two blocks rewritten in place, one of them across a block boundary: three blocks.
        {"changed in place", base, with(5 * block, 10, random_bytes(10, 3)), 1, 1},
        {"changed across a boundary", base, with(9 * block - 5, 10, random_bytes(10, 4)), 2, 2},
        // The new version's front and a hole in its middle shift everything after them.
        {"inserted at the front", base, random_bytes(3000, 5) + base, 3, 3},
        {"removed in the middle", base, with(30 * block + 17, 5000, ""), 1, 1},
        {"truncated", base, base.substr(0, 40 * block + 10), 1, 1},
        {"grown", base, base + random_bytes(5000, 6), 6, 6},
        {"old copy shorter than a block", base.substr(0, 500), base, 65, 65},
        {"entirely different", other, base, 65, 65},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{333}, std::size_t{1} << 20}) {
            const Scan result = scan(c.old_file, c.new_file, block, piece);
            EXPECT_LE(result.missing, c.most_missing) << c.what << ", pieces of " << piece;
            EXPECT_GE(result.missing, c.least_missing) << c.what << ", pieces of " << piece;
        }
    }
}

TEST(BlockMatcher, RepeatedBlocksAreAllFound) {
    // A file of zeros lists one block many times; one copy anywhere serves every one.
    const std::string zeros(8 * 512, '\0');
    const Scan result = scan(std::string(700, '\0'), zeros, 512, 100);
    EXPECT_EQ(result.missing, 0u);
}

TEST(BlockMatcher, BlocksSharingOneChecksumCannotMakeEveryByteCostly) {
    // An index whose blocks all share the checksum of a block of zeros, each with its own
    // fingerprint, against an old copy of zeros: every byte of the copy would hit. Were each
    // hit compared with every block, this scan would take about an hour; such a checksum's
    // blocks are left to the download instead.
    constexpr std::uint32_t block = 64;
    constexpr std::size_t decoys = std::size_t{1} << 18;
    const std::string zeros(block, '\0');
    BlockIndex index;
    index.block_size = block;
    index.file_size = std::uint64_t{decoys + 1} * block;
    for (std::size_t i = 0; i < decoys; ++i) {
        BlockEntry entry{weak_checksum(zeros), {}};
        for (std::size_t b = 0; b < 8; ++b)
            entry.strong[b] = static_cast<unsigned char>(i >> (8 * b));
        entry.strong[15] = 0xA5;
        index.blocks.push_back(entry);
    }
    const std::string old_copy(std::size_t{1} << 20, '\0');
    const auto scan_with = [&](const BlockIndex& listed) {
        std::size_t told = 0;
        BlockMatcher matcher{listed, [&](std::uint32_t, std::string_view bytes) {
                                 EXPECT_EQ(bytes, zeros);
                                 ++told;
                                 return std::expected<void, std::string>{};
                             }};
        EXPECT_TRUE(matcher.feed(old_copy));
        EXPECT_TRUE(matcher.finish());
        return told;
    };
    // The last block stands for a short one: a byte that the zeros never match.
    index.blocks.push_back(BlockEntry{1, {}});
    index.file_size = std::uint64_t{decoys} * block + 1;
    EXPECT_EQ(scan_with(index), 0u);

    // A few blocks that share a checksum by chance: the real one among them is found, with
    // every copy of it the index lists.
    index.blocks.erase(index.blocks.begin() + 6, index.blocks.end() - 1);
    index.blocks.insert(index.blocks.begin() + 3,
                        {BlockEntry{weak_checksum(zeros), block_fingerprint(zeros)},
                         BlockEntry{weak_checksum(zeros), block_fingerprint(zeros)}});
    index.file_size = std::uint64_t{index.blocks.size() - 1} * block + 1;
    EXPECT_EQ(scan_with(index), 2u);
}

TEST(BlockMatcher, AFailureToStoreEndsTheScan) {
    const std::string data = random_bytes(4096, 9);
    BlockIndexWriter writer{1024};
    writer.update(data);
    const BlockIndex index = writer.finish();
    int calls = 0;
    BlockMatcher matcher{index, [&](std::uint32_t, std::string_view) {
                             ++calls;
                             return std::expected<void, std::string>{std::unexpect, "disk full"};
                         }};
    const auto fed = matcher.feed(data);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error(), "disk full");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tarnwick
