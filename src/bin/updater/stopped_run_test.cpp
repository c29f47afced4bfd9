/*
 * Checks the text of the stop report and the search for kept staging files. The report test needs
 * only values in memory, while the search runs on real files in a temporary folder that the
 * fixture makes and removes around the test. Staging names come from the same function the search
 * uses, so the test does not depend on their format.
 */
#include "bin/updater/stopped_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "download/staging.hpp"
#include "support/sha256.hpp"

namespace tarnwick {
namespace {

TEST(StopReport, OneLinePerKeptFileOrOneSayingNothingWasKept) {
    // The division cuts 1.8 GiB down to a whole byte and the added 1 puts the size just above it,
    // so the expected "1.8 GiB" does not hang on a value that falls short.
    const std::vector<KeptFile> kept{{"data/world.pak", (std::uint64_t{18} << 30) / 10 + 1},
                                     {"maps/\x1b]0;x\x07.pak", 2048}};
    EXPECT_EQ(stop_report(kept, false),
              "Stopped: 1.8 GiB of data/world.pak kept; run again to continue.\n"
              "Stopped: 2.0 KiB of maps/\x1b]0;x\x07.pak kept; run again to continue.\n");
    // The manifest's paths reach a terminal harmless.
    EXPECT_EQ(stop_report({kept[1]}, true),
              "Stopped: 2.0 KiB of maps/\xEF\xBF\xBD]0;x\xEF\xBF\xBD.pak kept; run again to "
              "continue.\n");
    EXPECT_EQ(stop_report({}, true),
              "Stopped before the update completed; run again to finish it.\n");
}

class KeptStagingFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root = std::filesystem::temp_directory_path() /
               ("tarnwick-kept-" + std::to_string(::getpid()));
        // A run that died before TearDown may have left files under the same id.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "data");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void write(const std::filesystem::path& path, std::size_t size) {
        std::ofstream{root / path, std::ios::binary} << std::string(size, 'x');
    }

    std::filesystem::path root;
};

TEST_F(KeptStagingFiles, NamesTheListedVersionsWhoseStagingFilesHoldBytes) {
    const std::string world = sha256_hex("world");
    const std::string harbour = sha256_hex("harbour");
    const std::string empty = sha256_hex("empty");
    // `data/none.pak` shares its hash with `data/world.pak` but has no staging file, so it would
    // be reported too if the search went by hash alone.
    auto manifest = parse_manifest(R"({"files": {"data/world.pak": {"hash": ")" + world +
                                   R"("}, "data/empty.pak": {"hash": ")" + empty +
                                   R"("}, "harbour.pak": {"hash": ")" + harbour +
                                   R"("}, "data/none.pak": {"hash": ")" + world + R"("}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    write(std::filesystem::path{"data"} / staging_name("data/world.pak", world), 3000);
    write(std::filesystem::path{"data"} / staging_name("data/empty.pak", empty), 0);
    // Another version's staging file is no part of this release.
    write(staging_name("harbour.pak", sha256_hex("an older harbour")), 500);
    // The suffix fits, but the name belongs to no listed file.
    write(std::filesystem::path{"data"} / "notes.part", 100);

    const auto kept = kept_staging_files(*manifest, root.string());

    // An assertion, because the lines below index the first element.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "data/world.pak");
    EXPECT_EQ(kept[0].bytes, 3000u);
}

}  // namespace
}  // namespace tarnwick
