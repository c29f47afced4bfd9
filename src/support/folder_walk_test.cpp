// The folder walk and the publisher's file operations on the real file system of the
// platform the tests run on.
#include "support/folder_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class FolderWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("tarnwick-walk-" + std::to_string(random()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The root as the program's text (UTF-8; the tests use ASCII roots).
    std::string root() const { return root_.string(); }

    void write(const fs::path& relative, std::string_view content) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream{root_ / relative, std::ios::binary} << content;
    }

    std::vector<std::pair<std::string, WalkKind>> walked() const {
        auto entries = walk_folder(root());
        EXPECT_TRUE(entries.has_value()) << entries.error();
        std::vector<std::pair<std::string, WalkKind>> out;
        for (const auto& entry : entries.value_or(std::vector<WalkEntry>{}))
            out.emplace_back(entry.path, entry.kind);
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root_;
};

TEST_F(FolderWalk, FilesAndEmptyFoldersWithSlashes) {
    write("Tarnwick.exe", "game");
    write(fs::path{"data"} / "maps" / "harbour.pak", "map");
    write(fs::path{u8"donn\u00e9es"} / u8"\U0001F642.txt", "smile");
    fs::create_directories(root_ / "data" / "empty");
    fs::create_directories(root_ / "nothing" / "here");
    EXPECT_EQ(walked(), (std::vector<std::pair<std::string, WalkKind>>{
                            {"Tarnwick.exe", WalkKind::file},
                            {"data/empty", WalkKind::empty_folder},
                            {"data/maps/harbour.pak", WalkKind::file},
                            {"donn\u00e9es/\U0001F642.txt", WalkKind::file},
                            {"nothing/here", WalkKind::empty_folder},
                        }));
    EXPECT_FALSE(walk_folder(root() + "/missing").has_value());
    EXPECT_FALSE(walk_folder(walk_entry_path(root(), "Tarnwick.exe")).has_value());
}

#ifndef _WIN32
TEST_F(FolderWalk, LinksInsideFollowedOthersReported) {
    write("a.txt", "a");
    write("sub/b.txt", "b");
    fs::create_directory_symlink("sub", root_ / "to-sub");
    fs::create_symlink("a.txt", root_ / "to-a");
    fs::create_symlink("missing", root_ / "dangling");
    fs::create_directory_symlink(".", root_ / "sub" / "up");
    fs::create_directory_symlink(fs::temp_directory_path(), root_ / "outside");
    EXPECT_EQ(walked(), (std::vector<std::pair<std::string, WalkKind>>{
                            {"a.txt", WalkKind::file},
                            {"dangling", WalkKind::link_broken},
                            {"outside", WalkKind::link_outside},
                            {"sub/b.txt", WalkKind::file},
                            {"sub/up", WalkKind::link_loop},
                            {"to-a", WalkKind::file},
                            {"to-sub/b.txt", WalkKind::file},
                            {"to-sub/up", WalkKind::link_loop},
                        }));
}
#endif

TEST_F(FolderWalk, DigestsIdentitiesAndWholeReplacement) {
    const std::string big(3 * 1024 * 1024 + 5, 'x');
    write("empty", "");
    write("abc", "abc");
    write("big", big);
    std::atomic<std::size_t> counted{0};
    const auto count = [&](std::size_t n) { counted += n; };
    EXPECT_EQ(file_sha256_hex(walk_entry_path(root(), "empty"), count),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(file_sha256_hex(walk_entry_path(root(), "abc"), count),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(file_sha256_hex(walk_entry_path(root(), "big"), count)->size(), 64u);
    EXPECT_EQ(counted, big.size() + 3);
    EXPECT_FALSE(file_sha256_hex(walk_entry_path(root(), "missing"), count).has_value());

    EXPECT_EQ(file_identity(walk_entry_path(root(), "abc")), file_identity(root() + "/./abc"));
    EXPECT_NE(file_identity(walk_entry_path(root(), "abc")),
              file_identity(walk_entry_path(root(), "big")));
    EXPECT_FALSE(file_identity(walk_entry_path(root(), "missing")).has_value());

    const std::string target = walk_entry_path(root(), "manifest.json");
    for (std::string_view text : {"first version, longer", "second"}) {
        ASSERT_TRUE(replace_file_whole(target, text).has_value());
        std::ifstream in{root_ / "manifest.json", std::ios::binary};
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>{in}, {}), text);
    }
    EXPECT_FALSE(replace_file_whole(walk_entry_path(root(), "no/such/folder.json"), "x"));
    // Nothing but the files themselves: no temporary file stays behind.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator{root_})
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"abc", "big", "empty", "manifest.json"}));
}

}  // namespace
}  // namespace tarnwick
