/*
 * Sets up a real installation folder and checks which files count as dropped and which are then
 * deleted. install() puts a file on the disk and into the record, while write() touches the disk
 * alone, so calling it afterwards plays the part of a player's change. The manifest built in each
 * test decides what is still listed.
 */
#include "manifest/dropped_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/file_stamp.hpp"
#include "support/sha256.hpp"

namespace tarnwick {
namespace {

class DroppedFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("tarnwick-dropped-" + std::to_string(::getpid()));
        // Process numbers come round again, and a run that was killed leaves its folder behind, so
        // leftovers are cleared first.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Writes a file and records it as installed.
    void install(const std::string& path, const std::string& content) {
        write(path, content);
        // The stamp is read from the disk, so the file must be written before this; without it
        // there would be no stamp to dereference.
        record.files.push_back(
            {path, sha256_hex(content), *file_stamp((root / path).string())});
    }
    void write(const std::string& path, const std::string& content) {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream{root / path, std::ios::binary} << content;
    }
    bool exists(const std::string& path) const { return std::filesystem::exists(root / path); }

    std::filesystem::path root;
    InstallRecord record;
};

TEST_F(DroppedFiles, RemovesOnlyWhatStillHoldsWhatWasInstalled) {
    install("data/kept.pak", "still listed");
    install("data/old/a.pak", "dropped");
    install("data/old/deeper/b.pak", "dropped too");
    install("data/changed.pak", "dropped, then changed by the player");
    install("data/touched.pak", "dropped, then touched without a change");
    install("gone.pak", "dropped and already deleted");
    write("data/changed.pak", "the player's own version");
    // The same bytes again: whether or not the stamp moves, the digest still matches and the file
    // may go.
    write("data/touched.pak", "dropped, then touched without a change");
    std::filesystem::remove(root / "gone.pak");
    write("saves/slot1.sav", "never installed");
    ManifestBuilder builder;
    builder.add("data/kept.pak", sha256_hex("still listed"));
    // Listed but never recorded, so it must not turn up among the dropped files.
    builder.add("data/new.pak", sha256_hex("new"));
    const Manifest manifest = std::move(builder).finish();

    const auto dropped = dropped_files(record, manifest, root.string());
    std::vector<std::string> paths;
    for (const auto& file : dropped) paths.push_back(file.path);
    // The order is that of the install() calls. The changed and the missing file are here too,
    // because this step does not look at their content; that is left to the removal.
    EXPECT_EQ(paths, (std::vector<std::string>{"data/old/a.pak", "data/old/deeper/b.pak",
                                               "data/changed.pak", "data/touched.pak",
                                               "gone.pak"}));

    const auto removed = remove_dropped_files(dropped, root.string(), false);
    // A file whose stamp moved is hashed: the same content is still what was installed.
    EXPECT_EQ(removed, (std::vector<std::string>{"data/old/a.pak", "data/old/deeper/b.pak",
                                                 "data/touched.pak"}));
    EXPECT_FALSE(exists("data/old"));  // emptied folders go, deepest first
    EXPECT_TRUE(exists("data/changed.pak"));
    EXPECT_TRUE(exists("data/kept.pak"));
    EXPECT_TRUE(exists("saves/slot1.sav"));
    // The walk up from data/old stops here, since kept.pak and changed.pak are still inside.
    EXPECT_TRUE(exists("data"));
}

TEST_F(DroppedFiles, AFolderWithTheFilesOfOthersStays) {
    install("mods/old.pak", "dropped");
    write("mods/mine.pak", "a player's mod");
    // An empty manifest makes every recorded file a dropped one.
    const Manifest manifest = ManifestBuilder{}.finish();
    const auto removed =
        remove_dropped_files(dropped_files(record, manifest, root.string()), root.string(), true);
    EXPECT_EQ(removed, (std::vector<std::string>{"mods/old.pak"}));
    EXPECT_TRUE(exists("mods/mine.pak"));
}

TEST_F(DroppedFiles, NamesAreComparedAsTheSystemComparesThem) {
    install("Data/Old.pak", "renamed in case only");
    // Refused on every system, so it is missing from both results below. Its empty stamp does not
    // matter, as the file is never looked at.
    record.files.push_back({"../outside.pak", sha256_hex("x"), {}});
    ManifestBuilder builder;
    builder.add("data/old.pak", sha256_hex("renamed in case only"));
    const auto dropped = dropped_files(record, std::move(builder).finish(), root.string());
#ifdef _WIN32
    // The same file: removing it would remove the release's own.
    EXPECT_TRUE(dropped.empty());
#else
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].path, "Data/Old.pak");
#endif
}

}  // namespace
}  // namespace tarnwick
