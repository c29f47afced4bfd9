/*
 * Runs scans over small files of fixed pseudo-random bytes and compares the blocks handed on with
 * the index they were looked up in. The old file goes to disk, since a scan reads through a
 * FileReader, while the new file stays in memory. The fixture's scan helper covers the threaded
 * cases and checks what must hold for each of them. The tests of earlier finds, claims, stops and
 * failures build their own StripedScan and run it on the test's thread alone, so their callbacks
 * take no lock.
 */
#include "patch/striped_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "patch/block_index_writer.hpp"
#include "patch/patch_test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class StripedScanTest : public ::testing::Test {
  protected:
    static constexpr std::uint32_t block = 512;
    // The constructor raises anything less to four blocks, so with a smaller value here the stripe
    // edges that the tests compute would not be the scan's own.
    static constexpr std::uint64_t stripe = 4 * block;  // the shortest a stripe may be

    void TearDown() override {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

    // Writes the old file where a scan reads it, and opens it there.
    std::optional<FileReader> write_old(const std::string& old_file) {
        // The stream truncates what an earlier scan of the same test left, and closes at the end
        // of the statement, before the file is opened for reading.
        std::ofstream{path_, std::ios::binary} << old_file;
        auto opened = FileReader::open(path_.string());
        if (!opened) return std::nullopt;
        return std::move(*opened);
    }

    static BlockIndex index_of(const std::string& new_file) {
        BlockIndexWriter writer{block};
        writer.update(new_file);
        return writer.finish();
    }

    // Scans `old_file` for the blocks of `new_file` on `threads` threads; every block handed
    // on must be the new file's block of that number, once, and every byte scanned told once.
    std::vector<bool> scan(const std::string& old_file, const std::string& new_file,
                           std::size_t threads) {
        const auto file = write_old(old_file);
        EXPECT_TRUE(file);
        if (!file) return {};
        const BlockIndex index = index_of(new_file);
        std::mutex mutex;
        // Counts rather than flags, so that a block handed on twice shows as 2 in the comparison
        // at the end.
        std::vector<int> told(index.blocks.size(), 0);
        // Atomic because its callback runs on whichever thread scanned the bytes, outside the
        // mutex.
        std::atomic<std::uint64_t> scanned{0};
        StripedScan striped{index, *file,
                            [&](std::uint32_t number, std::string_view bytes) {
                                std::lock_guard lock{mutex};
                                EXPECT_EQ(bytes,
                                          std::string_view{new_file}.substr(
                                              index.offset_of(number), index.length_of(number)))
                                    << "block " << number;
                                ++told[number];
                                return std::expected<void, std::string>{};
                            },
                            stripe, [&](std::uint64_t bytes) { scanned += bytes; }};
        // The last stripe takes the rest of the file, so only whole stripes count: 21180 bytes in
        // stripes of 2048 make 10. An old file passed here must be at least one stripe long, or
        // this would expect 0 where the scan gives 1.
        EXPECT_EQ(striped.threads(threads),
                  std::min<std::size_t>(threads, old_file.size() / stripe));
        const std::atomic<bool> stop{false};
        std::vector<std::thread> running;
        // Starts at 1 because the calling thread does a part too. There may be more threads than
        // stripes: one that finds none left returns at once, with success.
        for (std::size_t i = 1; i < threads; ++i) {
            running.emplace_back([&] { EXPECT_TRUE(striped.run(stop)); });
        }
        EXPECT_TRUE(striped.run(stop));
        for (auto& thread : running) thread.join();
        // Every byte of the old file is told as scanned once, whichever stripe read it.
        EXPECT_EQ(scanned, old_file.size());
        // Read only after the joins: the flags are settled then, and `told` needs no lock any
        // more.
        const std::vector<bool> found = striped.found();
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i], found[i] ? 1 : 0) << "block " << i;
        }
        return found;
    }

    fs::path path_ = fs::temp_directory_path() /
                     (std::string{"tarnwick-striped-"} +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                      std::to_string(std::random_device{}()));
};

TEST_F(StripedScanTest, FindsEveryBlockWhateverStripeOrThreadHoldsIt) {
    // 10 stripes and a bit; the new file's last block is short.
    const std::string old_file = random_bytes(10 * stripe + 700, 1);
    // A block of the old file at every stripe's edge, each placed otherwise (ending there,
    // across it, starting a byte before it, starting there), interleaved with bytes it does
    // not hold.
    std::string new_file;
    std::size_t expected = 0;
    const std::string filler = random_bytes(block, 2);
    // How far before its edge each block starts. At edge 4096 the block covers 3840 to 4351, so
    // the stripe before the edge must read on into the next. At edge 6144 it starts at 6143, the
    // last offset that belongs to that stripe, and needs all 511 bytes of the overlap.
    const std::uint64_t before[] = {block, block / 2, 1, 0};
    // Ten edges, 2048 to 20480. The last one lies inside the tenth stripe, which runs from 18432
    // to the file's end at 21180.
    for (std::uint64_t edge = stripe; edge + block <= old_file.size(); edge += stripe) {
        new_file += old_file.substr(edge - before[expected % 4], block);
        new_file += filler;
        expected += 1;
    }
    // Only whole blocks come before it, so these 300 bytes become block 20 of the index by
    // themselves. They must be the old file's last bytes, as a short block is looked for only
    // there.
    new_file += old_file.substr(old_file.size() - 300);  // the short last block, at the end
    for (const std::size_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const auto found = scan(old_file, new_file, threads);
        ASSERT_EQ(found.size(), 2 * expected + 1);
        for (std::size_t i = 0; i < found.size(); ++i) {
            // Every even block is one of the old file's; the fillers are not.
            EXPECT_EQ(found[i], i % 2 == 0) << "block " << i;
        }
    }
}

TEST_F(StripedScanTest, AFileShorterThanAStripeIsOneStripe) {
    // 2660 bytes: more than one stripe of 2048 but less than two, so the single stripe takes the
    // rest as well and the second thread finds nothing to do.
    const std::string old_file = random_bytes(stripe + block + 100, 3);
    // Five whole blocks, each 100 bytes off a block boundary in the old file.
    const std::string new_file = old_file.substr(100);
    const auto found = scan(old_file, new_file, 2);
    EXPECT_EQ(std::count(found.begin(), found.end(), true), std::ptrdiff_t(found.size()));
}

TEST_F(StripedScanTest, BlocksFoundInAnotherFileAreNeitherLookedForNorHandedOn) {
    const std::string old_file = random_bytes(6 * stripe + 300, 6);
    const auto file = write_old(old_file);
    ASSERT_TRUE(file);
    // 12588 bytes make 24 full blocks and a short one of 300 bytes, so the three rounds hand on
    // 25, 13 and 0 blocks.
    const BlockIndex index = index_of(old_file);
    // (blocks found before) -> blocks handed on: the rest, every one
    for (const std::size_t before :
         {std::size_t{0}, index.blocks.size() / 2, index.blocks.size()}) {
        SCOPED_TRACE(before);
        std::vector<bool> found_before(index.blocks.size(), false);
        for (std::size_t i = 0; i < before; ++i) found_before[i] = true;
        std::vector<std::uint32_t> told;
        std::uint64_t scanned = 0;
        StripedScan striped{index,
                            *file,
                            [&](std::uint32_t number, std::string_view) {
                                told.push_back(number);
                                return std::expected<void, std::string>{};
                            },
                            stripe,
                            [&](std::uint64_t bytes) { scanned += bytes; },
                            std::make_shared<const BlockLookup>(index),
                            found_before};
        const std::atomic<bool> stop{false};
        EXPECT_TRUE(striped.run(stop));
        EXPECT_EQ(told.size(), index.blocks.size() - before);
        // Stripes passed over once everything is found count as scanned all the same.
        EXPECT_EQ(scanned, old_file.size());
        for (const auto number : told) EXPECT_GE(number, before);
        const auto found = striped.found();
        // Blocks marked beforehand count as found too, so every flag is set in each round, even
        // the one that hands on nothing.
        EXPECT_EQ(std::count(found.begin(), found.end(), true), std::ptrdiff_t(found.size()));
    }
}

TEST_F(StripedScanTest, ClaimedBlocksAreNotHandedOnAndPassedFollowsTheStripesDone) {
    const std::string old_file = random_bytes(4 * stripe, 7);
    const auto file = write_old(old_file);
    ASSERT_TRUE(file);
    const BlockIndex index = index_of(old_file);
    const std::uint32_t per_stripe = stripe / block;
    std::vector<std::uint32_t> told;
    std::vector<std::uint64_t> passed_at;  // passed() as each stripe's first block is told
    // The callback asks the scan it belongs to, so it goes through a pointer that is set once the
    // scan is built. It is not called before run().
    StripedScan* running = nullptr;
    StripedScan striped{index, *file,
                        [&](std::uint32_t number, std::string_view) {
                            told.push_back(number);
                            // Block 0 of each stripe is claimed, so block 1 is the first one told.
                            // Its stripe is not done yet, so passed() gives that stripe's start:
                            // 2048 for block 5. Calling passed() here is allowed because a single
                            // thread runs the scan.
                            if (number % per_stripe == 1) passed_at.push_back(running->passed());
                            return std::expected<void, std::string>{};
                        },
                        stripe};
    running = &striped;
    EXPECT_EQ(striped.passed(), 0u);
    // The first block of every stripe is fetched instead.
    for (std::uint32_t i = 0; i < index.blocks.size(); i += per_stripe)
        EXPECT_TRUE(striped.claim(i));
    EXPECT_FALSE(striped.claim(0));  // once
    const std::atomic<bool> stop{false};
    EXPECT_TRUE(striped.run(stop));
    // 16 blocks less the 4 claimed leave 12.
    EXPECT_EQ(told.size(), index.blocks.size() - 4);
    for (const auto number : told) EXPECT_NE(number % per_stripe, 0u);
    EXPECT_EQ(passed_at, (std::vector<std::uint64_t>{0, stripe, 2 * stripe, 3 * stripe}));
    EXPECT_EQ(striped.passed(), old_file.size());
    EXPECT_FALSE(striped.claim(1));  // found
    // A claim sets the same flag as a find, so the claimed blocks show here as well.
    const auto found = striped.found();
    EXPECT_EQ(std::count(found.begin(), found.end(), true), std::ptrdiff_t(found.size()));
}

TEST_F(StripedScanTest, AStoppedScanTakesNoStripe) {
    const std::string old_file = random_bytes(4 * stripe, 4);
    const auto file = write_old(old_file);
    ASSERT_TRUE(file);
    const BlockIndex index = index_of(old_file);
    StripedScan striped{
        index, *file,
        [](std::uint32_t, std::string_view) { return std::expected<void, std::string>{}; }, stripe};
    const std::atomic<bool> stop{true};
    // A set stop flag is no failure: run() returns success with nothing scanned, so a caller
    // cannot tell from the result alone that the scan was complete.
    EXPECT_TRUE(striped.run(stop));
    const auto found = striped.found();
    EXPECT_EQ(std::count(found.begin(), found.end(), true), 0);
}

TEST_F(StripedScanTest, AFailureToHandOnABlockEndsTheScanWithIt) {
    const std::string old_file = random_bytes(4 * stripe, 5);
    const auto file = write_old(old_file);
    ASSERT_TRUE(file);
    const BlockIndex index = index_of(old_file);
    StripedScan striped{index, *file,
                        [](std::uint32_t, std::string_view) {
                            return std::expected<void, std::string>{std::unexpect, "disk full"};
                        },
                        stripe};
    const std::atomic<bool> stop{false};
    const auto outcome = striped.run(stop);
    ASSERT_FALSE(outcome);
    // The callback's own error comes back unchanged, without the words that run() puts before a
    // read error.
    EXPECT_EQ(outcome.error(), "disk full");
}

}  // namespace
}  // namespace tarnwick
