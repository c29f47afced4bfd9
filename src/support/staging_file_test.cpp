// The staging-file seam on the real file system of the platform the tests run on.
#include "support/staging_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Bytes that differ by position, so a block written twice, dropped or misplaced shows.
std::string pattern(std::size_t size, std::size_t seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
    return bytes;
}

std::string read_back_all(StagingFile& file, std::uint64_t length) {
    std::string text;
    auto read = file.read_back(length, [&](std::string_view piece) { text.append(piece); });
    EXPECT_TRUE(read.has_value()) << to_string(read.error());
    return text;
}

// The program's text (UTF-8) as a path of the standard library, and back.
fs::path native(const std::string& text) {
    return fs::path{std::u8string{text.begin(), text.end()}};
}
std::string text_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string{text.begin(), text.end()};
}

void expect_os_error(const FileError& error) {
    const std::string text = to_string(error);
    EXPECT_NE(error.os_code, 0) << text;
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(error.os_code) + ")")) << text;
}

class StagingFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("tarnwick-staging-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string path(const std::string& name) const { return text_of(folder_ / native(name)); }
    std::string folder() const { return text_of(folder_); }

    static std::string contents(const std::string& file) {
        std::ifstream in{native(file), std::ios::binary};
        return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    }

    fs::path folder_;
};

TEST_F(StagingFileTest, AppendsAtTheEndWhateverWasReadBack) {
    const std::string part = path(".tarnwick-0.part");
    auto opened = StagingFile::open(part);
    ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
    StagingFile file = std::move(*opened);
    EXPECT_EQ(file.size(), 0u);
    EXPECT_TRUE(fs::exists(native(part)));

    // More than one piece of the platform's reads and writes, and an odd tail.
    const std::string first = pattern((std::size_t{5} << 19) + 7, 1);
    const std::string second = pattern(1000, 2);
    ASSERT_TRUE(file.append(first).has_value());
    EXPECT_EQ(file.size(), first.size());
    EXPECT_EQ(read_back_all(file, first.size()), first);
    EXPECT_EQ(read_back_all(file, 10), first.substr(0, 10));
    // From an offset on, across the platform's pieces.
    const std::size_t from = (std::size_t{1} << 17) - 5;
    std::string tail;
    auto read = file.read_back(
        first.size() - 3, [&](std::string_view piece) { tail.append(piece); }, from);
    ASSERT_TRUE(read.has_value()) << to_string(read.error());
    EXPECT_EQ(tail, first.substr(from, first.size() - 3 - from));

    // Reading from the start must not move where the next block goes.
    ASSERT_TRUE(file.append(second).has_value());
    ASSERT_TRUE(file.append("").has_value());
    EXPECT_EQ(file.size(), first.size() + second.size());
    EXPECT_EQ(read_back_all(file, file.size()), first + second);

    // More than the file holds is a failure, not a short read.
    std::string ignored;
    auto past_end =
        file.read_back(file.size() + 1, [&](std::string_view piece) { ignored.append(piece); });
    ASSERT_FALSE(past_end.has_value());
    expect_os_error(past_end.error());

    ASSERT_TRUE(file.flush_and_close().has_value());
    EXPECT_EQ(contents(part), first + second);
}

TEST_F(StagingFileTest, WritesAtOffsetsInAnyOrder) {
    // A patched file is assembled from local blocks and fetched ranges as they come: the
    // pieces land where they belong, the file grows to its furthest byte, a gap reads as
    // zeros until it is filled.
    auto opened = StagingFile::open(path(".tarnwick-0.patch"));
    ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
    StagingFile file = std::move(*opened);
    const std::string whole = pattern((std::size_t{3} << 19) + 5, 3);  // beyond one write
    const std::size_t cut = 70000;
    ASSERT_TRUE(file.write_at(cut, std::string_view{whole}.substr(cut)).has_value());
    EXPECT_EQ(file.size(), whole.size());
    EXPECT_EQ(read_back_all(file, 10), std::string(10, '\0'));
    ASSERT_TRUE(file.write_at(0, std::string_view{whole}.substr(0, cut)).has_value());
    EXPECT_EQ(file.size(), whole.size());
    EXPECT_EQ(read_back_all(file, whole.size()), whole);
}

TEST_F(StagingFileTest, ReopeningKeepsWhatWasWrittenAndTruncatingDropsIt) {
    const std::string part = path(".tarnwick-1.part");
    {
        auto file = StagingFile::open(part);
        ASSERT_TRUE(file.has_value()) << to_string(file.error());
        ASSERT_TRUE(file->append("kept ").has_value());
        // Closed without a flush, as a failed attempt leaves it.
    }
    auto reopened = StagingFile::open(part);
    ASSERT_TRUE(reopened.has_value()) << to_string(reopened.error());
    EXPECT_EQ(reopened->size(), 5u);
    ASSERT_TRUE(reopened->append("and more").has_value());
    EXPECT_EQ(read_back_all(*reopened, reopened->size()), "kept and more");

    ASSERT_TRUE(reopened->truncate().has_value());
    EXPECT_EQ(reopened->size(), 0u);
    EXPECT_EQ(read_back_all(*reopened, 0), "");
    ASSERT_TRUE(reopened->append("fresh").has_value());
    EXPECT_EQ(read_back_all(*reopened, reopened->size()), "fresh");
    ASSERT_TRUE(reopened->flush_and_close().has_value());
    EXPECT_EQ(contents(part), "fresh");
}

TEST_F(StagingFileTest, ReplacesAnExistingTargetAndLeavesNoStagedName) {
    const std::string target = path("Zo\xC3\xAB.pak");
    const std::string part = path(".tarnwick-2.part");
    std::ofstream{native(target), std::ios::binary} << "the old version, longer than the new";
    {
        auto file = StagingFile::open(part);
        ASSERT_TRUE(file.has_value()) << to_string(file.error());
        ASSERT_TRUE(file->append("new").has_value());
        ASSERT_TRUE(file->flush_and_close().has_value());
    }
    auto replaced = replace_file(part, target);
    ASSERT_TRUE(replaced.has_value()) << to_string(replaced.error());
    EXPECT_EQ(contents(target), "new");

    auto names = folder_entry_names(folder());
    EXPECT_EQ(names, std::vector<std::string>{"Zo\xC3\xAB.pak"});

    // Nothing left to rename: the system's message.
    auto again = replace_file(part, target);
    ASSERT_FALSE(again.has_value());
    expect_os_error(again.error());
}

#ifndef _WIN32
TEST_F(StagingFileTest, TheNewVersionKeepsTheOldOnesPermissions) {
    // A game's program, or this updater, must stay executable once replaced.
    const std::string target = path("game");
    const std::string part = path(".tarnwick-5.part");
    std::ofstream{native(target)} << "old";
    fs::permissions(native(target),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::ofstream{native(part)} << "new";
    ASSERT_TRUE(replace_file(part, target).has_value());
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(fs::status(native(target)).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}
#endif

TEST_F(StagingFileTest, TheRunningProgramsFileIsReplacedAndOnWindowsSetAside) {
    const std::string target = path("tarnwick-updater.exe");
    const std::string aside = path(".tarnwick-old-0123456789abcdef.exe");
    const std::string part = path(".tarnwick-6.part");
    std::ofstream{native(target), std::ios::binary} << "old program";
    std::ofstream{native(part), std::ios::binary} << "new program";

    auto replaced = replace_running_program(part, target, aside);
    ASSERT_TRUE(replaced.has_value()) << to_string(replaced.error());
    EXPECT_EQ(contents(target), "new program");
    EXPECT_FALSE(fs::exists(native(part)));
#ifdef _WIN32
    // The old file steps aside, hidden, for a later run to remove.
    EXPECT_EQ(contents(aside), "old program");
    EXPECT_TRUE(fs::exists(native(aside)));
    ASSERT_TRUE(remove_file(aside).has_value());
#else
    EXPECT_FALSE(fs::exists(native(aside)));
#endif

    // Nothing to put in place: the program's file stays where it was, under its name.
    auto missing = replace_running_program(path(".tarnwick-7.part"), target, aside);
    ASSERT_FALSE(missing.has_value());
    expect_os_error(missing.error());
    EXPECT_EQ(missing.error().kind, FileErrorKind::missing);
    EXPECT_EQ(contents(target), "new program");
    EXPECT_FALSE(fs::exists(native(aside)));
}

TEST_F(StagingFileTest, RemovingAFileThatIsNotThereIsNoFailure) {
    const std::string part = path(".tarnwick-3.part");
    std::ofstream{native(part)} << "x";
    ASSERT_TRUE(remove_file(part).has_value());
    EXPECT_FALSE(fs::exists(native(part)));
    EXPECT_TRUE(remove_file(part).has_value());
    EXPECT_TRUE(remove_file(path("missing/.tarnwick-3.part")).has_value());
}

TEST_F(StagingFileTest, ListsTheFolderWithoutItsDotEntries) {
    std::ofstream{folder_ / ".tarnwick-4.part"} << "x";
    std::ofstream{folder_ / ".tarnwick-4.validator"} << "\"v1\"";
    fs::create_directories(folder_ / "maps");
    auto names = folder_entry_names(folder());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{".tarnwick-4.part", ".tarnwick-4.validator", "maps"}));
    EXPECT_TRUE(folder_entry_names(path("missing")).empty());
}

TEST_F(StagingFileTest, FreeSpaceIsKnownForAnExistingFolder) {
    auto space = free_disk_space(folder());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(*space, 0u);
}

TEST_F(StagingFileTest, WhatStandsInTheStagingFilesPlaceIsReplacedNeverWrittenThrough) {
    // A file outside the staging folder, reached by another name planted where the staging
    // file goes: it must keep its bytes, and the staging file must be a file of its own.
    const fs::path outside = folder_ / "outside";
    fs::create_directories(outside);
    const std::string victim = text_of(outside / "victim.txt");
    struct Case {
        const char* name;
        void (*plant)(const fs::path& target, const fs::path& at);
    } cases[] = {
        {"hard link", [](const fs::path& target, const fs::path& at) {
             fs::create_hard_link(target, at);
         }},
#ifndef _WIN32
        // (Wine follows a Unix link like the system does; Windows' own links are reparse
        // points, which the open does not follow.)
        {"symbolic link", [](const fs::path& target, const fs::path& at) {
             fs::create_symlink(target, at);
         }},
        {"dangling link", [](const fs::path& target, const fs::path& at) {
             fs::create_symlink(target.string() + ".missing", at);
         }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream{native(victim), std::ios::binary} << "not yours";
        const std::string staged = path(std::string{"staged-"} + c.name);
        c.plant(native(victim), native(staged));
        auto opened = StagingFile::open(staged);
        ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
        EXPECT_EQ(opened->size(), 0u);
        ASSERT_TRUE(opened->append("new content"));
        ASSERT_TRUE(opened->flush_and_close());
        EXPECT_EQ(contents(victim), "not yours");
        EXPECT_FALSE(fs::is_symlink(native(staged)));
        EXPECT_EQ(contents(staged), "new content");
        EXPECT_EQ(fs::hard_link_count(native(victim)), 1u);
    }
}

TEST_F(StagingFileTest, OneWriterAtATime) {
    auto first = StagingFile::open(path("shared.part"));
    ASSERT_TRUE(first.has_value()) << to_string(first.error());
    auto second = StagingFile::open(path("shared.part"));
    ASSERT_FALSE(second.has_value());
    expect_os_error(second.error());
    ASSERT_TRUE(first->flush_and_close());
    first = std::unexpected(FileError{});
    EXPECT_TRUE(StagingFile::open(path("shared.part")).has_value());
}

TEST_F(StagingFileTest, AFolderInTheWayIsNoStagingFile) {
    fs::create_directories(folder_ / "in-the-way");
    auto opened = StagingFile::open(path("in-the-way"));
    ASSERT_FALSE(opened.has_value());
    expect_os_error(opened.error());
    EXPECT_EQ(opened.error().kind, FileErrorKind::not_regular);
}

}  // namespace
}  // namespace tarnwick
