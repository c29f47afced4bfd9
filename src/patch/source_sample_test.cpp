/*
 * Writes a local file to the temporary directory, indexes the wanted bytes in memory and checks
 * how many blocks the sample counts. The table of cases gives a range where the file is only
 * sampled, as the count depends on how the blocks fall in the places, and an exact number where it
 * is read whole.
 */
#include "patch/source_sample.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "patch/block_index_writer.hpp"
#include "patch/patch_test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t block = 512;

BlockIndex index_of(const std::string& bytes) {
    BlockIndexWriter writer{block};
    writer.update(bytes);
    return writer.finish();
}

class SourceSampleTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // With an error code given, a file that cannot be removed does not throw out of the
        // teardown.
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

    std::size_t sampled(const std::string& local, const std::string& wanted,
                        std::size_t places = sample_places) {
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the file is opened for reading.
        std::ofstream{path_, std::ios::binary} << local;
        auto file = FileReader::open(path_.string());
        EXPECT_TRUE(file);
        if (!file) return 0;
        const BlockIndex index = index_of(wanted);
        auto count =
            sampled_blocks(index, std::make_shared<const BlockLookup>(index), *file, places);
        EXPECT_TRUE(count);
        return count ? *count : 0;
    }

    fs::path path_ = fs::temp_directory_path() /
                     (std::string{"tarnwick-sample-"} +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                      std::to_string(std::random_device{}()));
};

TEST_F(SourceSampleTest, CountsTheBlocksAFewPlacesHold) {
    const std::string big = random_bytes(400 * block + 77, 1);
    const std::string other = random_bytes(400 * block, 2);
    // 20 full blocks and one of 5 bytes make the 21 expected below. Its 10245 bytes are under the
    // 32768 (16 places of 1024 bytes, doubled) up to which a file is read whole.
    const std::string small = random_bytes(20 * block + 5, 3);
    struct Case {
        const char* what;
        std::string local, wanted;
        std::size_t places;
        std::size_t least, most;
    };
    const Case cases[] = {
        // Two blocks a place, each holding one whole block wherever the blocks stand.
        {"the same bytes", big, big, 16, 16, 32},
        {"the same bytes shifted", big.substr(100), big, 16, 16, 32},
        {"half of it, renamed", big.substr(0, big.size() / 2), big, 8, 8, 16},
        {"nothing in common", other, big, 16, 0, 0},
        // Read whole: every block, the short last one too.
        {"a file shorter than the places together", small, small, 16, 21, 21},
        {"a small file within a large one", small, big.substr(0, 100 * block) + small, 16, 21, 21},
    };
    for (const auto& c : cases) {
        const std::size_t count = sampled(c.local, c.wanted, c.places);
        EXPECT_GE(count, c.least) << c.what;
        EXPECT_LE(count, c.most) << c.what;
    }
}

}  // namespace
}  // namespace tarnwick
