#include "manifest/local_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/runtime.hpp"
#include "support/sha256.hpp"

namespace tarnwick {
namespace {

TEST(LeadsOutside, RefusesDrivesRootsAndParentComponents) {
    for (const char* path : {"../x.dll", "..\\x.dll", "C:\\x.dll", "c:x.dll", "/x.dll", "\\x.dll",
                             "\\\\server\\share\\x", "data/../../x", "data\\..", ".."}) {
        EXPECT_TRUE(leads_outside(path)) << path;
    }
    for (const char* path : {"Tarnwick.exe", "data/maps/harbour.pak", "data\\x.pak", "..x", "x..",
                             "a/.../b", "./x", "1:x", "data/c:x", ""}) {
        EXPECT_FALSE(leads_outside(path)) << path;
    }
}

class CompareLocalFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("tarnwick-compare-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "data");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void write(const std::string& path, const std::string& content) {
        std::ofstream{root / path, std::ios::binary} << content;
    }

    std::expected<std::vector<OutOfDateFile>, RunError> compare(
        const Manifest& manifest, const InstallRecord* record = nullptr,
        std::vector<RecordedFile>* verified = nullptr) {
        Runtime runtime;
        asio::io_context context;
        std::expected<std::vector<OutOfDateFile>, RunError> result;
        asio::co_spawn(context,
                       compare_local_files(manifest, root.string(), false, {}, record, verified),
                       [&](std::exception_ptr, auto value) { result = std::move(value); });
        context.run();
        return result;
    }

    std::filesystem::path root;
};

TEST_F(CompareLocalFiles, ListsMissingDifferentAndUnreadableFilesInPathOrder) {
    write("current.pak", "same");
    write("data/changed.pak", "new content");
    write("empty.pak", "");
    std::filesystem::create_directories(root / "folder.pak");
    std::string upper = sha256_hex("same");
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    write("upper.pak", "same");
    ManifestBuilder builder;
    builder.add("current.pak", sha256_hex("same"));
    builder.add("data/changed.pak", sha256_hex("old content"));
    builder.add("empty.pak", sha256_hex(""));
    builder.add("missing.pak", sha256_hex("x"));
    builder.add("folder.pak", sha256_hex(""));
    builder.add("upper.pak", upper);
    const Manifest manifest = std::move(builder).finish();

    auto out = compare(manifest);
    ASSERT_TRUE(out);
    std::vector<std::string> paths;
    for (const auto& file : *out) paths.emplace_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"data/changed.pak", "folder.pak", "missing.pak",
                                               "upper.pak"}));
    EXPECT_EQ((*out)[0].entry.hash, sha256_hex("old content"));
}

TEST_F(CompareLocalFiles, DigestsFilesLargerThanOneChunk) {
    std::string big(3 * (1 << 20) + 17, 'q');
    write("big.pak", big);
    ManifestBuilder builder;
    builder.add("big.pak", sha256_hex(big));
    const Manifest manifest = std::move(builder).finish();
    auto out = compare(manifest);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
}

TEST_F(CompareLocalFiles, AFileOfAnotherSizeThanListedIsOutOfDateUnread) {
    // The digest listed is the file's own: only its size can make it out of date, which
    // shows that it was judged by its size alone.
    write("sized.pak", "twelve bytes");
    write("resized.pak", "twelve bytes");
    write("unsized.pak", "twelve bytes");
    ManifestBuilder builder;
    builder.add("resized.pak", sha256_hex("twelve bytes"), 13);
    builder.add("sized.pak", sha256_hex("twelve bytes"), 12);
    builder.add("unsized.pak", sha256_hex("twelve bytes"));
    const Manifest manifest = std::move(builder).finish();
    auto out = compare(manifest);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].path, "resized.pak");
}

TEST_F(CompareLocalFiles, KeepsEveryVerdictInOrderAcrossManySmallAndLargeFiles) {
    // Small files are read many to a trip and large ones nearly alone; every file's verdict
    // must still land on its own path.
    ManifestBuilder builder;
    std::vector<std::string> expected;
    const std::string large(5 * (1 << 20), 'L');
    for (int i = 0; i < 700; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "data/f%04d.pak", i);
        const bool big = i % 150 == 7;
        const std::string content =
            big ? large + std::to_string(i) : "content " + std::to_string(i);
        switch (i % 3) {
            case 0:  // current
                write(name, content);
                builder.add(name, sha256_hex(content));
                break;
            case 1:  // different
                write(name, content + "!");
                builder.add(name, sha256_hex(content));
                expected.push_back(name);
                break;
            default:  // missing
                builder.add(name, sha256_hex(content));
                expected.push_back(name);
        }
    }
    const Manifest manifest = std::move(builder).finish();
    auto out = compare(manifest);
    ASSERT_TRUE(out);
    std::vector<std::string> paths;
    for (const auto& file : *out) paths.emplace_back(file.path);
    EXPECT_EQ(paths, expected);
}

TEST_F(CompareLocalFiles, ListsEveryFileOfAMissingFolderAndStillReadsTheOthers) {
    // After one file of a missing folder, its siblings are known missing without a read;
    // files elsewhere, even later in the same folder tree, are still read and compared.
    write("data/current.pak", "same");
    write("blocker", "a file where a folder should be");
    ManifestBuilder builder;
    for (const char* path : {"new/a.pak", "new/b.pak", "new/deeper/c.pak", "blocker/d.pak",
                             "blocker/e.pak", "data/current.pak", "data/missing.pak"}) {
        builder.add(path, sha256_hex("same"));
    }
    const Manifest manifest = std::move(builder).finish();
    auto out = compare(manifest);
    ASSERT_TRUE(out);
    std::vector<std::string> paths;
    for (const auto& file : *out) paths.emplace_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"blocker/d.pak", "blocker/e.pak", "data/missing.pak",
                                               "new/a.pak", "new/b.pak", "new/deeper/c.pak"}));
}

std::vector<std::string> paths_of(const std::vector<OutOfDateFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.emplace_back(file.path);
    return paths;
}

TEST_F(CompareLocalFiles, TheRecordDecidesUnreadForFilesAsItRecordedThem) {
    // Each file holds other bytes than its record says, so that what is read shows: a file
    // the record vouches for is current unread, one it knows as another version is out of
    // date unread, and only one whose stamp moved is read.
    write("vouched.pak", "not what the record says");
    write("moved.pak", "not what the record says");
    write("other-release.pak", "another release");
    write("resized.pak", "not what the record says");
    InstallRecord record;
    for (const char* path : {"moved.pak", "other-release.pak", "resized.pak", "vouched.pak"}) {
        record.files.push_back({path, sha256_hex("recorded"), *file_stamp((root / path).string())});
    }
    // Changed behind the record, with its size and modification time put back: a tick of
    // the file system's clock later, only its change time tells.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto modified = std::filesystem::last_write_time(root / "moved.pak");
    write("moved.pak", "NOT what the record says");
    std::filesystem::last_write_time(root / "moved.pak", modified);
#ifndef _WIN32
    // (MinGW's library sets whole seconds only; the end-to-end tests put the time back
    // exactly under Wine.)
    ASSERT_EQ(file_stamp((root / "moved.pak").string())->modified, record.files[0].stamp.modified);
#endif

    ManifestBuilder builder;
    builder.add("moved.pak", sha256_hex("recorded"));
    builder.add("other-release.pak", sha256_hex("another release"));
    builder.add("resized.pak", sha256_hex("recorded"), 3);
    builder.add("vouched.pak", sha256_hex("recorded"), record.files[3].stamp.size);
    const Manifest manifest = std::move(builder).finish();
    auto out = compare(manifest, &record);
    ASSERT_TRUE(out);
    EXPECT_EQ(paths_of(*out),
              (std::vector<std::string>{"moved.pak", "other-release.pak", "resized.pak"}));
    // Without a record every file is read.
    auto unvouched = compare(manifest);
    ASSERT_TRUE(unvouched);
    EXPECT_EQ(paths_of(*unvouched),
              (std::vector<std::string>{"moved.pak", "resized.pak", "vouched.pak"}));
}

TEST_F(CompareLocalFiles, HandsOnTheStampsOfCurrentFilesThatSettled) {
    write("settled.pak", "same");
    write("data/changed.pak", "new content");
    std::vector<RecordedFile> verified;
    ManifestBuilder builder;
    builder.add("data/changed.pak", sha256_hex("old content"));
    builder.add("settled.pak", sha256_hex("same"));
    const Manifest manifest = std::move(builder).finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto out = compare(manifest, nullptr, &verified);
    ASSERT_TRUE(out);
    EXPECT_EQ(paths_of(*out), (std::vector<std::string>{"data/changed.pak"}));
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0].path, "settled.pak");
    EXPECT_EQ(verified[0].hash, sha256_hex("same"));
    EXPECT_EQ(verified[0].stamp, *file_stamp((root / "settled.pak").string()));
}

TEST(FileStamp, OnlyAStampTakenATickAfterTheLastChangeVouches) {
    // A stamp taken within the file system's clock tick of a change could not tell a second
    // change in that tick.
    constexpr std::int64_t ms = 1'000'000;
    const std::int64_t taken = 5'000 * ms;
    const struct {
        std::int64_t modified, changed;
        bool settled;
    } cases[] = {
        {taken - 1'000 * ms, taken - 1'000 * ms, true}, {taken - 100 * ms, taken - 100 * ms, true},
        {taken - 99 * ms, taken - 1'000 * ms, false},   {taken - 1'000 * ms, taken - 99 * ms, false},
        {taken, taken, false},                          {taken + ms, taken - 1'000 * ms, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stamp_settled({1, c.modified, c.changed, 1, 1}, taken), c.settled)
            << c.modified << " " << c.changed;
    }
}

TEST_F(CompareLocalFiles, RefusesOutsideAndNulPathsBeforeReadingAnything) {
    const std::pair<std::string, std::string> cases[] = {
        {"../escape.dll",
         "Refusing manifest path that leads outside the installation folder: ../escape.dll"},
        {std::string{"evil\0.txt", 9},
         std::string{"Refusing manifest path that contains a NUL character: evil\0.txt", 63}},
    };
    for (const auto& [path, message] : cases) {
        ManifestBuilder builder;
        builder.add("a.pak", "x");
        builder.add(path, "x");
        const Manifest manifest = std::move(builder).finish();
        auto out = compare(manifest);
        ASSERT_FALSE(out) << message;
        EXPECT_EQ(out.error().message, message);
    }
    EXPECT_FALSE(refused_path_reason("evil.txt"));
}

#ifndef _WIN32
// FIFOs and device links are POSIX fixtures.
TEST_F(CompareLocalFiles, OnlyRegularFilesAreReadAndAnythingElseIsOutOfDate) {
    // A FIFO would block the read for a writer, and /dev/zero never ends; neither may hang.
    ASSERT_EQ(::mkfifo((root / "fifo.pak").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", root / "zero.pak");
    std::filesystem::create_symlink(root / "data", root / "linked.pak");
    write("data/real.pak", "same");
    std::filesystem::create_symlink(root / "data/real.pak", root / "link-to-file.pak");
    ManifestBuilder builder;
    for (const char* path : {"fifo.pak", "zero.pak", "linked.pak", "link-to-file.pak"}) {
        builder.add(path, sha256_hex("same"));
    }
    const Manifest manifest = std::move(builder).finish();
    auto out = compare(manifest);
    ASSERT_TRUE(out);
    std::vector<std::string> paths;
    for (const auto& file : *out) paths.emplace_back(file.path);
    // A link to a regular file is followed and read like the file itself.
    EXPECT_EQ(paths, (std::vector<std::string>{"fifo.pak", "linked.pak", "zero.pak"}));
}
#endif

}  // namespace
}  // namespace tarnwick
