// The folder walk and the publisher's file operations on the real file system of the
// platform the tests run on.
#include "support/file_digest.hpp"
#include "support/file_write.hpp"

#include <gtest/gtest.h>

#include "support/folder_walk.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <utility>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the system's temporary one, filled by write and read back
// by walked.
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

    // Makes the folders above the file first, since a stream creates only the file, and truncates
    // what was there, so that a test can restore a file by writing it again.
    void write(const fs::path& relative, std::string_view content) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream{root_ / relative, std::ios::binary} << content;
    }

    std::vector<std::pair<std::string, WalkKind>> walked() const {
        // walk_folder promises no order, so the list is sorted before it is compared. EXPECT
        // stands here because a fatal ASSERT cannot return from a function with a result; value_or
        // then gives an empty list after a failed walk.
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
    // u8 literals are taken as UTF-8 whatever the platform's own encoding of paths, and the walk
    // must give the same names back.
    write(fs::path{u8"donn\u00e9es"} / u8"\U0001F642.txt", "smile");
    fs::create_directories(root_ / "data" / "empty");
    // "nothing" holds "here", so only the inner folder counts as empty.
    fs::create_directories(root_ / "nothing" / "here");
    EXPECT_EQ(walked(), (std::vector<std::pair<std::string, WalkKind>>{
                            {"Tarnwick.exe", WalkKind::file},
                            {"data/empty", WalkKind::empty_folder},
                            {"data/maps/harbour.pak", WalkKind::file},
                            {"donn\u00e9es/\U0001F642.txt", WalkKind::file},
                            {"nothing/here", WalkKind::empty_folder},
                        }));
    // A root that is missing and a root that is a file fail the whole walk, unlike a bad entry
    // below it, which is listed.
    EXPECT_FALSE(walk_folder(root() + "/missing").has_value());
    EXPECT_FALSE(walk_folder(walk_entry_path(root(), "Tarnwick.exe")).has_value());
}

#ifndef _WIN32
TEST_F(FolderWalk, LinksInsideFollowedOthersReported) {
    write("a.txt", "a");
    write("sub/b.txt", "b");
    // A relative target is resolved from the link's own folder: "." in sub/up is sub, not the
    // root, and that makes it a loop. The outside link leads to the folder above the root, so
    // following it would reach the root again.
    fs::create_directory_symlink("sub", root_ / "to-sub");
    fs::create_symlink("a.txt", root_ / "to-a");
    fs::create_symlink("missing", root_ / "dangling");
    fs::create_directory_symlink(".", root_ / "sub" / "up");
    fs::create_directory_symlink(fs::temp_directory_path(), root_ / "outside");
    // sub is reached twice, by its own name and by to-sub, and its contents are listed under both.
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

#ifndef _WIN32
TEST_F(FolderWalk, FifosSocketsAndDevicesAreSpecial) {
    write("a.txt", "a");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    fs::create_directories(root_ / "run");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (root_ / "run" / "game.sock").string();
    // Strictly less, and the address starts zeroed: copy adds no terminator, so a zero must be
    // left behind the path.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding makes the socket's file, and closing the descriptor leaves it there for the walk.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listening);
    // to-pipe stays inside the folder, so it takes its target's kind.
    fs::create_symlink("pipe", root_ / "to-pipe");
    // A device outside the folder is refused as a link outside; inside, it is special.
    fs::create_symlink("/dev/null", root_ / "to-null");
    EXPECT_EQ(walked(), (std::vector<std::pair<std::string, WalkKind>>{
                            {"a.txt", WalkKind::file},
                            {"pipe", WalkKind::special},
                            {"run/game.sock", WalkKind::special},
                            {"to-null", WalkKind::link_outside},
                            {"to-pipe", WalkKind::special},
                        }));
}

// A FIFO or a device in a listed file's place since the walk: refused at once, never waited
// on (a plain open of a FIFO waits for a writer that never comes).
TEST_F(FolderWalk, DigestOfNoRegularFileNeverBlocks) {
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    fs::create_directories(root_ / "folder");
    struct Case {
        std::string path;
        std::string kind;
    };
    const Case cases[] = {
        {walk_entry_path(root(), "pipe"), "a FIFO"},
        {"/dev/zero", "a device"},
        {walk_entry_path(root(), "folder"), "a folder"},
    };
    for (const auto& c : cases) {
        const auto digest = file_digest(c.path);
        ASSERT_FALSE(digest.has_value()) << c.path;
        EXPECT_EQ(digest.error().kind, DigestFailureKind::not_regular) << c.path;
        EXPECT_EQ(digest.error().detail, c.kind) << c.path;
    }
}

// A write while the file is read: the digest would match neither version. (On Windows the
// file is opened without write sharing, so no writer gets in meanwhile.)
TEST_F(FolderWalk, DigestOfAFileThatChangesWhileItIsRead) {
    const std::string content(2 * 1024 * 1024 + 3, 'v');
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    // Appending and truncating show in the size. The last change keeps it: in with out opens the
    // file without truncating, and as many bytes are written over, so the size cannot give it
    // away.
    const Case cases[] = {
        {"appended",
         [](const fs::path& path) {
             std::ofstream{path, std::ios::binary | std::ios::app} << "more";
         }},
        {"truncated", [](const fs::path& path) { fs::resize_file(path, 10); }},
        {"rewritten in place at the same size",
         [&](const fs::path& path) {
             std::fstream file{path, std::ios::binary | std::ios::in | std::ios::out};
             file.seekp(0);
             file << std::string(content.size(), 'w');
         }},
    };
    for (const auto& c : cases) {
        // Each round starts from the full content again; the one before left the file changed.
        write("changing", content);
        // Long ago, so that the write below moves the time whatever the clock's grain.
        const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        // The first of the two times is the access time, left as it is; the second sets the
        // modification time to a billion seconds after 1970.
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "changing").c_str(), times, 0), 0);
        bool changed = false;
        const auto digest =
            file_digest(walk_entry_path(root(), "changing"), {.progress = [&](std::size_t) {
                            // The callback runs inside file_digest, so the change lands in the
                            // middle of its work. exchange gives false only on the first call: the
                            // change happens once, not once for each report.
                            if (!std::exchange(changed, true)) {
                                c.change(root_ / "changing");
                            }
                        }});
        ASSERT_FALSE(digest.has_value()) << c.what;
        EXPECT_EQ(digest.error().kind, DigestFailureKind::changed) << c.what;
    }
}
#endif

TEST_F(FolderWalk, DigestsIdentitiesAndWholeReplacement) {
    const std::string big(3 * 1024 * 1024 + 5, 'x');
    write("empty", "");
    write("abc", "abc");
    write("big", big);
    std::atomic<std::size_t> counted{0};
    const auto count = [&](std::size_t n) { counted += n; };
    // An empty file gets a digest and a size of zero, not a failure.
    const auto empty = file_digest(walk_entry_path(root(), "empty"), {.progress = count});
    ASSERT_TRUE(empty.has_value()) << empty.error().detail;
    EXPECT_EQ(empty->hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(empty->size, 0u);
    const auto abc = file_digest(walk_entry_path(root(), "abc"), {.progress = count});
    ASSERT_TRUE(abc.has_value()) << abc.error().detail;
    EXPECT_EQ(abc->hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(abc->size, 3u);
    const auto big_digest = file_digest(walk_entry_path(root(), "big"), {.progress = count});
    ASSERT_TRUE(big_digest.has_value()) << big_digest.error().detail;
    EXPECT_EQ(big_digest->hash.size(), 64u);
    EXPECT_EQ(big_digest->size, big.size());
    // Progress reports add up to the bytes read: 0 for the empty file, 3 for abc and 3145733 for
    // the big one.
    EXPECT_EQ(counted, big.size() + 3);
    const auto missing = file_digest(walk_entry_path(root(), "missing"), {.progress = count});
    ASSERT_FALSE(missing.has_value());
    // Only a walk lists what is digested: a missing file is one that went since.
    EXPECT_EQ(missing.error().kind, DigestFailureKind::changed);

    EXPECT_EQ(file_identity(walk_entry_path(root(), "abc")), file_identity(root() + "/./abc"));
    // Two empty results compare equal, so this also fails when neither file can be reached.
    EXPECT_NE(file_identity(walk_entry_path(root(), "abc")),
              file_identity(walk_entry_path(root(), "big")));
    EXPECT_FALSE(file_identity(walk_entry_path(root(), "missing")).has_value());

    const std::string target = walk_entry_path(root(), "manifest.json");
    // The first round creates the file, the second replaces it with a shorter text, where any tail
    // of the old one would show.
    for (std::string_view text : {"first version, longer", "second"}) {
        ASSERT_TRUE(replace_file_whole(target, text).has_value());
        // Closed at the end of each round, before the next rename over the same name.
        std::ifstream in{root_ / "manifest.json", std::ios::binary};
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>{in}, {}), text);
    }
    // The missing folders are not made here, unlike in write_file_creating_folders.
    EXPECT_FALSE(replace_file_whole(walk_entry_path(root(), "no/such/folder.json"), "x"));
    // Nothing but the files themselves: no temporary file stays behind.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator{root_})
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    // "no" is not among the names either: the refused write made no folder.
    EXPECT_EQ(names, (std::vector<std::string>{"abc", "big", "empty", "manifest.json"}));
}

}  // namespace
}  // namespace tarnwick
