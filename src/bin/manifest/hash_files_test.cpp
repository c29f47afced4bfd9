#include "bin/manifest/hash_files.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

HashOutcome hash(const std::string& root, const std::vector<std::string>& paths,
                 const DigestFile& digest = plain_digest) {
    HashProgress progress;
    return hash_files(
        root, paths, 2, progress, std::chrono::milliseconds{100}, [] {}, digest);
}

// Each way a file can fail, as the publisher's error lists it: what became unlistable
// among the refusals, what could not be read whole among the failures.
TEST(HashFiles, EveryFailureInItsList) {
    const auto digest = [](const std::string& path,
                           const std::function<void(std::size_t)>& progress)
        -> std::expected<FileDigest, DigestFailure> {
        progress(1);
        if (path.ends_with("pipe"))
            return std::unexpected(DigestFailure{DigestFailureKind::not_regular, "a FIFO"});
        if (path.ends_with("locked"))
            return std::unexpected(
                DigestFailure{DigestFailureKind::unreadable, "Permission denied (os error 13)"});
        if (path.ends_with("log"))
            return std::unexpected(DigestFailure{DigestFailureKind::changed, {}});
        return FileDigest{std::string(64, 'a'), 1};
    };
    const HashOutcome outcome =
        hash("rel", {"ok.pak", "run/pipe", "z/log", "a/log", "locked", "\u009b/log"}, digest);
    ASSERT_EQ(outcome.listed.size(), 1u);
    EXPECT_EQ(outcome.listed[0].path, "ok.pak");
    EXPECT_EQ(outcome.listed[0].size, 1u);
    EXPECT_EQ(
        outcome.refusals,
        std::vector<std::string>{
            R"("run/pipe": a FIFO when it was opened to be hashed, not a regular file that a manifest can list)"});
    EXPECT_EQ(outcome.failures, (std::vector<std::string>{
                                    R"("\u{9b}/log": changed while it was read)",
                                    R"("a/log": changed while it was read)",
                                    R"("locked": Permission denied (os error 13))",
                                    R"("z/log": changed while it was read)",
                                }));
}

// A file the walk listed and that is gone when its turn comes fails the publish: players
// would otherwise lose a file of the release.
TEST(HashFiles, AFileGoneSinceTheWalkChangedWhileItWasRead) {
    const fs::path root =
        fs::temp_directory_path() / ("tarnwick-hash-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    std::ofstream{root / "a.txt", std::ios::binary} << "abc";
    const HashOutcome outcome = hash(root.string(), {"a.txt", "gone.txt", "gone/b.txt"});
    fs::remove_all(root);
    ASSERT_EQ(outcome.listed.size(), 1u);
    EXPECT_EQ(outcome.failures, (std::vector<std::string>{
                                    R"("gone.txt": changed while it was read)",
                                    R"("gone/b.txt": changed while it was read)",
                                }));
}

#ifndef _WIN32
// A listed file that a FIFO replaced after the walk: hashing goes on past it, and it fails
// the publish.
TEST(HashFiles, AFifoInAFilesPlaceNeverBlocks) {
    const fs::path root =
        fs::temp_directory_path() / ("tarnwick-hash-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    std::ofstream{root / "a.txt", std::ios::binary} << "abc";
    ASSERT_EQ(::mkfifo((root / "b.txt").c_str(), 0600), 0);
    const HashOutcome outcome = hash(root.string(), {"a.txt", "b.txt"});
    fs::remove_all(root);
    ASSERT_EQ(outcome.listed.size(), 1u);
    EXPECT_EQ(outcome.listed[0].hash,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(outcome.listed[0].size, 3u);
    EXPECT_EQ(
        outcome.refusals,
        std::vector<std::string>{
            R"("b.txt": a FIFO when it was opened to be hashed, not a regular file that a manifest can list)"});
    EXPECT_TRUE(outcome.failures.empty());
}
#endif

}  // namespace
}  // namespace tarnwick
