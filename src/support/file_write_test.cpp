/*
 * Drives write_all with scripted writers, parent_folder with literal paths and, outside Windows,
 * the file functions on a real temporary folder. The scripted writers need no disk, so partial,
 * empty and failed writes come on demand. The file tests share a fixture that makes a fresh folder
 * for each test and removes it afterwards; they compare exact system messages, with the numbers
 * Linux gives.
 */
#include "support/file_write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#endif

namespace tarnwick {
namespace {

TEST(WriteAll, RepeatsPartialWritesUntilEveryByteIsTaken) {
    std::string out;
    std::vector<std::size_t> sizes;
    // Takes at most three bytes a call, so the ten arrive as 3, 3, 3 and 1 and the calls see 10,
    // 7, 4 and 1 bytes left.
    auto result = write_all("abcdefghij", [&](std::string_view rest) {
        std::size_t n = std::min<std::size_t>(3, rest.size());
        out.append(rest.substr(0, n));
        sizes.push_back(rest.size());
        return std::expected<std::size_t, FileError>{n};
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(out, "abcdefghij");
    EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 7, 4, 1}));
}

TEST(WriteAll, AWriteThatTakesNothingOrFailsEndsTheLoop) {
    int calls = 0;
    auto zero = write_all("abc", [&](std::string_view) {
        ++calls;
        // One byte is taken, then none: the second call must end the loop, which would otherwise
        // offer "bc" for ever.
        return std::expected<std::size_t, FileError>{calls == 1 ? 1u : 0u};
    });
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(to_string(zero.error()), "write zero");
    EXPECT_EQ(calls, 2);

    // The writer's own error comes back with its text and code unchanged.
    auto failed = write_all("abc", [](std::string_view) {
        return std::expected<std::size_t, FileError>{
            std::unexpect, FileError{FileErrorKind::other, "disk on fire", 5}};
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().detail, "disk on fire");
    EXPECT_EQ(failed.error().os_code, 5);

    // Nothing to write is no write at all.
    EXPECT_TRUE(write_all("", [](std::string_view) {
                    ADD_FAILURE() << "called for an empty buffer";
                    return std::expected<std::size_t, FileError>{0u};
                }).has_value());
}

TEST(FileWrite, ParentFolderOfJoinedPaths) {
    // The path without a separator and the one with only a leading separator are the two edges:
    // "." and the root.
    const std::pair<const char*, const char*> cases[] = {
        {"./data/maps/harbour.pak", "./data/maps"},
        {"./Tarnwick.exe", "."},
        {".\\data\\x.pak", ".\\data"},
        {"x.pak", "."},
        {"/x.pak", "/"},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(parent_folder(path), parent) << path;
}

#ifndef _WIN32
// The system's own messages and codes, as POSIX gives them.
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

class FileWriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in the string it is given, so root_ is set only after it. A
        // fatal failure here keeps the test body from running.
        std::string pattern = (fs::temp_directory_path() / "tarnwick-write-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

TEST_F(FileWriteTest, CreatesMissingFoldersAndWritesTheFile) {
    ASSERT_TRUE(create_folders(at("data/maps")).has_value());
    ASSERT_TRUE(create_folders(at("data/maps")).has_value()) << "existing folders are fine";
    ASSERT_TRUE(write_file_creating_folders(at("data/maps/harbour.pak"), "harbour").has_value());
    EXPECT_EQ(read_all(root_ / "data/maps/harbour.pak"), "harbour");
}

TEST_F(FileWriteTest, TruncatesALongerFileAndWritesEmptyFiles) {
    // The temporary stream closes at the end of the statement, so the 5000 bytes are on file
    // before the shorter write; without truncation 4995 of them would follow "short".
    std::ofstream{at("long.bin"), std::ios::binary} << std::string(5000, 'x');
    ASSERT_TRUE(write_file_creating_folders(at("long.bin"), "short").has_value());
    EXPECT_EQ(read_all(root_ / "long.bin"), "short");

    ASSERT_TRUE(write_file_creating_folders(at("long.bin"), "").has_value());
    EXPECT_EQ(fs::file_size(root_ / "long.bin"), 0u);
}

TEST_F(FileWriteTest, RefusalsCarryTheSystemMessageAndCode) {
    fs::create_directories(root_ / "folder");
    auto on_folder = write_file_creating_folders(at("folder"), "x");
    ASSERT_FALSE(on_folder.has_value());
    EXPECT_EQ(to_string(on_folder.error()), "Is a directory (os error 21)");
    // A folder in the file's place is not_regular, while a file in a folder's place, further down,
    // is missing: nothing can exist below it.
    EXPECT_EQ(on_folder.error().kind, FileErrorKind::not_regular);
    EXPECT_TRUE(fs::is_directory(root_ / "folder")) << "the folder is left alone";

    std::ofstream{at("plain")} << "keep";
    auto under_file = create_folders(at("plain/sub"));
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(to_string(under_file.error()), "Not a directory (os error 20)");
    EXPECT_EQ(under_file.error().kind, FileErrorKind::missing);
    EXPECT_EQ(read_all(root_ / "plain"), "keep");
}

TEST_F(FileWriteTest, CreatesOnlyTheFoldersThatAreMissingWhenWritingAFile) {
    ASSERT_TRUE(write_file_creating_folders(at("Tarnwick.exe"), "exe").has_value());
    // data/maps is made by the first of these two writes and found by the second.
    ASSERT_TRUE(write_file_creating_folders(at("data/maps/harbour.pak"), "harbour").has_value());
    ASSERT_TRUE(write_file_creating_folders(at("data/maps/coast.pak"), "coast").has_value());
    EXPECT_EQ(read_all(root_ / "Tarnwick.exe"), "exe");
    EXPECT_EQ(read_all(root_ / "data/maps/harbour.pak"), "harbour");
    EXPECT_EQ(read_all(root_ / "data/maps/coast.pak"), "coast");

    std::ofstream{at("plain")} << "keep";
    // The file blocks both as the direct parent and as a folder further up, where "plain/sub"
    // would have to be made first.
    for (const char* blocked : {"plain/x.pak", "plain/sub/x.pak"}) {
        auto written = write_file_creating_folders(at(blocked), "x");
        ASSERT_FALSE(written.has_value()) << blocked;
        EXPECT_EQ(to_string(written.error()), "Not a directory (os error 20)") << blocked;
    }
    EXPECT_EQ(read_all(root_ / "plain"), "keep");
}

TEST_F(FileWriteTest, AFailedWriteIsReported) {
    // Over the file-size limit the write fails with EFBIG once the signal that would
    // otherwise end the process is ignored, as the program ignores it.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit goes down; the hard one stays, so that the process may raise it again.
    rlimit lowered = limit;
    lowered.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    // The first 4096 bytes fit and the rest of the 100000 is refused.
    auto too_big = write_file_creating_folders(at("big.pak"), std::string(100000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    // Checked once the limit and the signal's handling are back: a failed ASSERT leaves the test
    // at once and would keep them changed for later tests.
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(to_string(too_big.error()), "File too large (os error 27)");
    EXPECT_EQ(fs::file_size(root_ / "big.pak"), 4096u) << "what was written so far stays";
}

TEST_F(FileWriteTest, SomethingOtherThanARegularFileFailsWithoutBlocking) {
    // A FIFO nobody reads would block the open; a device would swallow the bytes.
    ASSERT_EQ(::mkfifo(at("fifo.pak").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root_ / "zero.pak");
    // ENXIO (6) is what a non-blocking open for writing gives on a FIFO without a reader.
    const std::pair<const char*, const char*> cases[] = {
        {"fifo.pak", "No such device or address (os error 6)"},
        {"zero.pak", "Operation not supported (os error 95)"},
    };
    for (const auto& [name, message] : cases) {
        auto written = write_file_creating_folders(at(name), "x");
        ASSERT_FALSE(written.has_value()) << name;
        EXPECT_EQ(to_string(written.error()), message) << name;
    }
    // Neither is replaced by a regular file: is_symlink looks at the link itself, not at its
    // target.
    EXPECT_TRUE(fs::is_fifo(root_ / "fifo.pak"));
    EXPECT_TRUE(fs::is_symlink(root_ / "zero.pak"));
}

#endif

}  // namespace
}  // namespace tarnwick
