/*
 * Checks which local files a patch may draw on: first the order and size cut of the candidate
 * list, with made-up paths, then the sampling that picks files worth a whole scan. The second part
 * writes real files to a temporary directory, indexes a new version pieced together from their
 * contents, and compares the chosen paths.
 */
#include "download/patch_sources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "patch/block_index_writer.hpp"
#include "patch/patch_test_support.hpp"
#include "support/paths.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(PatchSources, DroppedFilesFirstThenCurrentOnesEachTheLargestFirst) {
    ManifestBuilder builder;
    builder.add("fetched.pak", std::string(64, 'a'), 900);
    builder.add("current.pak", std::string(64, 'b'), 500);
    builder.add("larger.pak", std::string(64, 'c'), 700);
    builder.add("small.txt", std::string(64, 'd'), 10);
    builder.add("unsized.pak", std::string(64, 'e'));
    const Manifest manifest = std::move(builder).finish();
    const std::vector<OutOfDateFile> out_of_date{{"fetched.pak", FileEntry{"", 900}}};
    // A dropped file is not in the manifest, so its size comes from the stamp of its record.
    const auto dropped_file = [](const char* path, std::uint64_t size) {
        RecordedFile file{path, std::string(64, 'f'), {}};
        file.stamp.size = size;
        return file;
    };
    const std::vector<RecordedFile> dropped{dropped_file("old/a.pak", 100),
                                            dropped_file("old/b.pak", 300),
                                            dropped_file("old/tiny.txt", 5)};

    const auto sources = patch_sources_of(manifest, out_of_date, dropped, "game", 50);

    // Kind goes before size: the dropped files of 300 and 100 bytes precede the listed ones of 700
    // and 500. fetched.pak is out of date, and small.txt (10) and old/tiny.txt (5) are under the
    // 50 asked for.
    const std::vector<PatchSource> expected{
        {join_local_path("game", "old/b.pak"), 300},
        {join_local_path("game", "old/a.pak"), 100},
        {join_local_path("game", "larger.pak"), 700},
        {join_local_path("game", "current.pak"), 500},
    };
    EXPECT_EQ(sources, expected);
}

class ChooseSources : public ::testing::Test {
  protected:
    static constexpr std::uint32_t block = 512;

    void SetUp() override { fs::create_directories(root_); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (root_ / name).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is used. Binary mode keeps newline bytes from being translated, which would
        // change the blocks.
        std::ofstream{path, std::ios::binary} << bytes;
        return path;
    }

    fs::path root_ =
        fs::temp_directory_path() / ("tarnwick-sources-" + std::to_string(std::random_device{}()));
};

TEST_F(ChooseSources, OnlyFilesWhoseSampleHoldsABlockTheOwnCopyFirstThenTheBestFew) {
    // The new version: pieces of six other files.
    std::vector<std::string> parts;
    std::string wanted;
    for (unsigned i = 0; i < 6; ++i) {
        // Forty whole blocks a part, so that every part starts on a block boundary of the new
        // version.
        parts.push_back(random_bytes(40 * block, 10 + i));
        wanted += parts.back();
    }
    BlockIndexWriter writer{block};
    writer.update(wanted);
    const BlockIndex index = writer.finish();
    const auto lookup = std::make_shared<const BlockLookup>(index);

    // Without the first 7 bytes, the part's second block starts at 512 - 7 = 505, so its blocks
    // have to be found at offsets that are no multiple of 512.
    const std::string own = write("own", parts[0].substr(7));
    std::vector<PatchSource> others;
    // Holds only a few of the blocks, at its start: sampled all the same, last among those
    // that hold some.
    const std::string few = random_bytes(200 * block, 30);
    others.push_back({write("few", parts[1].substr(0, 3 * block) + few), 0});
    others.push_back({write("unrelated", random_bytes(80 * block, 31)), 0});
    // Never written. Its size is given here because a 0 would send it to fs::file_size below,
    // which throws for a missing file.
    others.push_back({(root_ / "gone").string(), 80 * block});
    others.push_back({write("shorter than a block", parts[2].substr(0, block - 1)), 0});
    for (unsigned i = 2; i < 6; ++i) {
        others.push_back({write("part" + std::to_string(i), parts[i]), 0});
    }
    for (auto& other : others) {
        if (other.size == 0) other.size = fs::file_size(other.local_path);
    }

    const auto chosen = choose_sources(own, others, index, lookup);

    std::vector<std::string> paths;
    for (const auto& source : chosen) {
        paths.push_back(source.local_path);
        EXPECT_GT(source.sampled, 0u) << source.local_path;
    }
    // Four at most besides the own copy: the parts, whose samples hold the most blocks.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0], own);
    for (std::size_t i = 1; i < paths.size(); ++i) {
        EXPECT_EQ(paths[i].substr(paths[i].size() - 5, 4), "part") << paths[i];
    }

    // An own copy that holds nothing is not scanned; without any source, nothing is.
    const std::string unrelated_own = write("own2", random_bytes(80 * block, 32));
    EXPECT_TRUE(choose_sources(unrelated_own, {others[1]}, index, lookup).empty());
    // Chosen when it stands alone, which shows that it lost its place above to the limit of four,
    // not for want of sampled blocks.
    const auto few_only = choose_sources(unrelated_own, {others[0]}, index, lookup);
    ASSERT_EQ(few_only.size(), 1u);
    EXPECT_EQ(few_only[0].local_path, others[0].local_path);
}

}  // namespace
}  // namespace tarnwick
