/*
 * Tests the object store against real files in a temporary folder. A fixture builds a small
 * release, lists it with digests taken from memory, and reads the store back as a map from path to
 * content, so each test can compare the whole of objects/ at once. The tests cover writing two
 * releases in turn, a file altered after it was listed, and pruning by release records. Every
 * release() call replaces the previous release's files, so its objects must be written before the
 * next call.
 */
#include "bin/manifest/object_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "manifest/manifest.hpp"
#include "support/sha256.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

class ObjectStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random number keeps test processes that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() /
                ("tarnwick-store-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "release");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string folder() const { return (root_ / "release").string(); }
    std::string store() const { return (root_ / "store").string(); }

    // Writes the release's files and lists them as the publisher would.
    std::vector<ListedFile> release(const std::map<std::string, std::string>& files) {
        fs::remove_all(root_ / "release");
        std::vector<ListedFile> listed;
        for (const auto& [path, content] : files) {
            fs::create_directories((root_ / "release" / path).parent_path());
            // The temporary stream closes at the end of the statement, so the content is on disk
            // before anything reads it.
            std::ofstream{root_ / "release" / path, std::ios::binary} << content;
            // The digest comes from the string, not the file, so a test can later alter the file
            // and leave the listing as it was.
            listed.push_back({path, sha256_hex(content), content.size()});
        }
        return listed;
    }

    // Every file of the store below objects/, by its path there, with its content.
    std::map<std::string, std::string> objects() const {
        std::map<std::string, std::string> found;
        // The iterator's constructor would throw on a missing folder; a store without objects/
        // counts as empty.
        if (!fs::exists(root_ / "store" / "objects")) return found;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "store" / "objects")) {
            // Only folders and special files are skipped: a leftover temporary file would appear
            // in the map and fail the comparison.
            if (!entry.is_regular_file()) continue;
            std::ostringstream content;
            content << std::ifstream{entry.path(), std::ios::binary}.rdbuf();
            // Forward slashes on every platform, so that the keys compare equal to what
            // object_path returns.
            found[fs::relative(entry.path(), root_ / "store").generic_string()] = content.str();
        }
        return found;
    }

    fs::path root_;
};

TEST_F(ObjectStore, IdenticalContentOnceAndASecondReleaseAddsOnlyWhatChanged) {
    const auto first = release({{"a.txt", "same"}, {"b/c.txt", "same"}, {"d.pak", "old"}});
    const auto written = write_objects(store(), folder(), first, 2);
    EXPECT_TRUE(written.failures.empty());
    EXPECT_EQ(written.objects, 2u);
    // Three files but two contents: "same" (4 bytes) counts once, plus "old" (3 bytes).
    EXPECT_EQ(written.bytes, 7u);
    const std::map<std::string, std::string> expected{{object_path(sha256_hex("same")), "same"},
                                                      {object_path(sha256_hex("old")), "old"}};
    EXPECT_EQ(objects(), expected);

    // An object already there is never written again: its file stays the very same one.
    const fs::path kept = root_ / "store" / object_path(sha256_hex("same"));
    const auto stamp = fs::last_write_time(kept);
    // Set back an hour so that a rewrite would show even where file times are coarse.
    fs::last_write_time(kept, stamp - std::chrono::hours{1});
    const auto second = release({{"a.txt", "same"}, {"b/c.txt", "same"}, {"d.pak", "new"}});
    const auto added = write_objects(store(), folder(), second, 2);
    EXPECT_TRUE(added.failures.empty());
    EXPECT_EQ(added.objects, 1u);
    EXPECT_EQ(added.bytes, 3u);
    EXPECT_EQ(fs::last_write_time(kept), stamp - std::chrono::hours{1});
    auto both = expected;
    // "old" stays in the expected map, since writing a release removes nothing.
    both[object_path(sha256_hex("new"))] = "new";
    EXPECT_EQ(objects(), both);
}

TEST_F(ObjectStore, ContentChangedSinceItWasHashedIsNeverStored) {
    auto listed = release({{"a.txt", "as hashed"}});
    // Both the size (9 bytes to 13) and the digest now differ from the listing.
    std::ofstream{root_ / "release" / "a.txt", std::ios::binary} << "changed since";
    const auto written = write_objects(store(), folder(), listed, 1);
    EXPECT_EQ(written.failures, std::vector<std::string>{"\"a.txt\": changed while it was read"});
    EXPECT_EQ(written.objects, 0u);
    EXPECT_TRUE(objects().empty());  // no object, and no temporary file left behind
}

TEST_F(ObjectStore, PruneKeepsWhatTheLastReleasesList) {
    // ASSERT_TRUE leaves only this lambda, not the test. Each record must be written before the
    // next path is asked for, as the number follows from the records present.
    const auto record = [&](const std::vector<ListedFile>& files) {
        const auto path = next_release_record(store());
        ASSERT_TRUE(path) << path.error();
        std::ofstream{*path, std::ios::binary} << manifest_text(files);
    };
    const auto one = release({{"a", "1"}, {"b", "kept"}});
    write_objects(store(), folder(), one, 1);
    record(one);
    const auto two = release({{"a", "2"}, {"b", "kept"}});
    write_objects(store(), folder(), two, 1);
    record(two);
    const auto three = release({{"a", "3"}, {"b", "kept"}});
    write_objects(store(), folder(), three, 1);
    record(three);
    // An index of the first release's content, and files the store does not own.
    fs::create_directories(root_ / "store" / ".tarnwick-blocks");
    std::ofstream{root_ / "store" / block_index_path(sha256_hex("1")), std::ios::binary} << "i";
    std::ofstream{root_ / "store" / "objects" / "README", std::ios::binary} << "not ours";

    // Records 2 and 3 are kept, so only the content "1" is unlisted; "kept" is in both.
    const Pruned pruned = prune_store(store(), 2);
    EXPECT_TRUE(pruned.problems.empty());
    EXPECT_EQ(pruned.objects, 1u);
    EXPECT_EQ(pruned.indexes, 1u);
    EXPECT_EQ(pruned.releases, 1u);
    // One byte of object "1" and one of its index; the removed record's bytes are not counted.
    EXPECT_EQ(pruned.bytes, 2u);
    std::map<std::string, std::string> expected{{object_path(sha256_hex("2")), "2"},
                                                {object_path(sha256_hex("3")), "3"},
                                                {object_path(sha256_hex("kept")), "kept"},
                                                {"objects/README", "not ours"}};
    EXPECT_EQ(objects(), expected);
    EXPECT_FALSE(fs::exists(root_ / "store" / "releases" / "00000001.json"));
    EXPECT_TRUE(fs::exists(root_ / "store" / "releases" / "00000003.json"));
    // Two records remain, yet the next number is 4: it follows the highest, not the count.
    EXPECT_EQ(*next_release_record(store()),
              (root_ / "store" / "releases" / "00000004.json").string());

    // A kept record that cannot be read stops the prune before anything goes.
    std::ofstream{root_ / "store" / "releases" / "00000003.json", std::ios::binary} << "{";
    // With only the broken record kept, going ahead would have removed object "2" and record 2.
    const Pruned refused = prune_store(store(), 1);
    EXPECT_EQ(refused.problems.size(), 1u);
    EXPECT_EQ(refused.objects + refused.releases, 0u);
    EXPECT_EQ(objects(), expected);
}

}  // namespace
}  // namespace tarnwick
